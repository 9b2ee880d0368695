#include "engine/incoming_connection_handler.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>
#include <thread>

#include <sys/socket.h>

#include "engine/PerfClock.h"
#include "platform/FileChannel.h"

namespace vell {

incoming_connection_handler::incoming_connection_handler(const char* folder, PeerAddress local,
                                                         const worker_settings& settings,
                                                         authentycryptor* hook,
                                                         const listener_limits& limits)
    : settings_(settings), folder_(folder ? folder : ""),
      slots_(limits.max_per_peer, limits.overall()) {
    set_hook(hook);
    bool ok = listening_socket_.Create(SOCK_STREAM, 0) == TcpSocket::kOk;
    if (ok) {
        // Connections of an earlier listener may linger in TIME_WAIT on this
        // port; without this a new listener could not bind for a minute. Linux
        // still refuses a second socket listening on the same port.
        listening_socket_.SetOption(SO_REUSEADDR, 1);
        ok = listening_socket_.Bind(local) == TcpSocket::kOk && listening_socket_.Listen();
    }
    // Partial files that a dead receiver left (where the file system had no
    // unnamed files) are removed before anything is received; those that a
    // live receiver of another listener still writes are locked and stay.
    if (ok)
        SweepAbandonedParts(folder_.c_str());
    if (ok && !start(&incoming_connection_handler::accept_body)) {
        listening_socket_.SetLastError(EAGAIN);
        ok = false;
    }
    if (!ok) {
        setup_error_ = listening_socket_.LastError();
        listening_socket_.Close();
        failed.store(1);
        finished.store(true, std::memory_order_release);
    }
}

incoming_connection_handler::~incoming_connection_handler() {
    shutdown();
}

void incoming_connection_handler::shutdown(const std::function<void(const socket_thread&)>& visit) {
    request_stop();
    listening_socket_.Close();
    // The loop leaves Accept at once; at worst it is still handing over one
    // connection, which never waits on a peer. The list must not change under
    // stop_all, and this object must outlive the loop, so the wait has no
    // bound of its own.
    while (!wait_finished(5.0)) {
    }
    stop_all(visit);
}

void incoming_connection_handler::set_hook(authentycryptor* h) {
    hook_ = h ? h : &default_hook_;
}

double incoming_connection_handler::average_rate() const {
    return geometric_mean(AVERAGE_RATE, false);
}

double incoming_connection_handler::current_rate() const {
    return geometric_mean(CURRENT_RATE, true);
}

listener_snapshot incoming_connection_handler::admission() const {
    listener_snapshot s;
    s.max_per_peer = slots_.per_address_cap();
    s.max_connections = slots_.overall_cap();
    s.connections = slots_.held();
    s.refused_per_peer = refusals_.refused_per_address();
    s.refused_overall = refusals_.refused_overall();
    return s;
}

std::vector<refusal_notice> incoming_connection_handler::take_refusal_notices() {
    return refusals_.take(PerfClock::Instance().Elapsed());
}

void incoming_connection_handler::accept_body(rthread* self) {
    static_cast<incoming_connection_handler*>(self)->run_accept_loop();
}

void incoming_connection_handler::run_accept_loop() {
    begin_body();
    while (!stop_requested.load()) {
        PeerAddress peer;
        std::unique_ptr<TcpSocket> s = listening_socket_.Accept(&peer);
        if (!s) {
            // Out of descriptors or memory, the connection stays queued and an
            // immediate retry fails the same way: a peer opening connections
            // would keep this thread spinning on a core. A short pause keeps it
            // idle until descriptors are released; other failures retry at once.
            const int error = listening_socket_.LastError();
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        connection_slots::refusal why = connection_slots::kNone;
        std::unique_ptr<connection_slot> slot = slots_.try_take(peer.HostOrderAddress(), &why);
        if (!slot) {
            // Over a cap: reset at once, before a thread or a file exists for
            // it. A reset, not an orderly close, so that the sender cannot
            // take our end for the word that its file was stored.
            s->Abort();
            refusals_.record(peer.HostOrderAddress(), why,
                             why == connection_slots::kPerAddress ? slots_.per_address_cap()
                                                                  : slots_.overall_cap(),
                             PerfClock::Instance().Elapsed());
            continue;
        }
        start_receiver(std::move(s), peer, std::move(slot));
    }
    failed.store(0, std::memory_order_relaxed);
    end_body();
}

void incoming_connection_handler::start_receiver(std::unique_ptr<TcpSocket> s,
                                                 const PeerAddress& peer,
                                                 std::unique_ptr<connection_slot> slot) {
    std::unique_ptr<socket_thread> w = make_worker(*hook_.load(), settings_);
    if (!w) {
        // No memory for this connection: refuse it and keep serving.
        s->Abort();
        return;
    }
    w->admission = std::move(slot);
    w->space = space_;
    w->start_receiver(folder_.c_str(), std::move(s), peer, settings_.block_size);
    add(std::move(w));
}

} // namespace vell
