#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/authentycryptor.h"
#include "engine/connection_slots.h"
#include "engine/listener_limits.h"
#include "engine/listener_snapshot.h"
#include "engine/refusal_log.h"
#include "engine/rthread.h"
#include "engine/space_ledger.h"
#include "engine/thread_bundle.h"
#include "engine/worker_settings.h"
#include "platform/PeerAddress.h"
#include "platform/TcpSocket.h"

namespace vell {

// The receiving side's front door: binds and listens on an address and runs an
// accept loop on its own thread; every accepted connection becomes a receiving
// worker kept in this bundle. Deleting it stops accepting, then stops and
// deletes every worker, and frees the port.
//
// Admission: at most limits.max_per_peer connections from one address and
// limits.overall() in all are served at once; one beyond is reset as soon as
// it is accepted, counted, and told through take_refusal_notices(). Every
// receiver checks its announced size against the folder's free space, less
// what the other receivers of this listener have announced and not written
// (see space_ledger).
//
// setup_failed() is true when setting up failed; setup_error() then holds the
// errno.
class incoming_connection_handler : public rthread, public thread_bundle {
public:
    // hook (not owned, outliving the listener; nullptr: the null hook) is
    // in place before the first connection is accepted: a listener meant to
    // protect its transfers never takes one without.
    incoming_connection_handler(const char* folder, PeerAddress local,
                                const worker_settings& settings = {},
                                authentycryptor* hook = nullptr,
                                const listener_limits& limits = {});
    ~incoming_connection_handler() override;

    void set_hook(authentycryptor* h);
    // The destructor's teardown, callable earlier: stops accepting (the port is
    // free when it returns), then stops and deletes every receiving worker;
    // visit (when given) sees each worker with its final values just before it
    // is deleted. Later calls do nothing. Blocks until the accept loop and
    // every worker have ended: closing the socket ends the loop at once, and
    // workers still running after about 5 s are woken from their blocking
    // calls, so only their bounded last steps (storing a file) come after.
    void shutdown(const std::function<void(const socket_thread&)>& visit = {});
    double average_rate() const;
    double current_rate() const;

    // The admission figures; any thread may call it.
    listener_snapshot admission() const;
    // Refusal notices due now (at most one per address and minute, see
    // refusal_log), for a front end to show; each is given once.
    std::vector<refusal_notice> take_refusal_notices();

    bool setup_failed() const { return failed.load() != 0; }
    int setup_error() const { return setup_error_; }
    const worker_settings& settings() const { return settings_; }
    // The port actually listened on (the one asked for, or the kernel's pick for 0).
    uint16_t port() const { return listening_socket_.BoundPort(); }
    const char* folder() const { return folder_.c_str(); }

private:
    static void accept_body(rthread* self);
    void run_accept_loop();
    // Starts a receiver for an admitted connection, which keeps its slot.
    void start_receiver(std::unique_ptr<TcpSocket> s, const PeerAddress& peer,
                        std::unique_ptr<connection_slot> slot);

    authentycryptor default_hook_;
    // Read by the accept thread for every connection; set_hook may come from
    // the owner's thread while it runs. The hook itself must outlive the listener.
    std::atomic<authentycryptor*> hook_{&default_hook_};
    TcpSocket listening_socket_;
    const worker_settings settings_;
    // Kept whole: a folder cut short would be another folder.
    std::string folder_;
    int setup_error_ = 0;
    connection_slots slots_;
    refusal_log refusals_;
    std::shared_ptr<space_ledger> space_ = std::make_shared<space_ledger>();
};

} // namespace vell
