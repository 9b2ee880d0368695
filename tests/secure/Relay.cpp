/*
 * Runs a one-connection TCP relay on a background thread, so that a test can record, delay, alter
 * or cut the traffic between two real endpoints. The constructor opens the listening socket before
 * it starts the thread, which accepts the client, connects to the target and copies until both
 * directions end or the bound passes. The recordings are shared with the test's thread under a
 * mutex, and an atomic flag reports the end. Destruction joins the thread, so it can block until
 * the copying is over.
 */
#include "tests/secure/Relay.h"

#include <chrono>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace securetest {

namespace {
// Bounds the wait for a client and, counted afresh, the copy loop.
constexpr int kBoundMs = 30000;
}

Relay::Relay(uint16_t target_port, Options options) : target_port_(target_port), options_(options) {
    listening_ = rawpeer::Listen(&port_);
    thread_ = std::thread([this] { Run(); });
}

Relay::~Relay() {
    // Join before closing: the thread may still be accepting on the listening socket.
    thread_.join();
    if (listening_ >= 0)
        ::close(listening_);
}

bool Relay::WaitDone(double seconds) {
    return testsupport::wait_for([&] { return done_.load(); },
                                 std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

std::string Relay::forward() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return forward_;
}

std::string Relay::backward() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return backward_;
}

void Relay::Run() {
    int client = listening_ >= 0 ? rawpeer::Accept(listening_, kBoundMs) : -1;
    const int target = client >= 0 ? rawpeer::Connect(target_port_) : -1;
    if (client >= 0 && target >= 0)
        Pump(client, target);
    if (client >= 0)
        ::close(client);
    if (target >= 0)
        ::close(target);
    // Set last and on every path, a failed accept or connect included, so once WaitDone returns
    // true the recordings no longer change.
    done_.store(true);
}

void Relay::Pump(int& client, int target) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    bool client_open = true, target_open = true, forward_cut = false;
    int64_t forwarded = 0;
    char chunk[65536];
    while ((client_open || target_open) && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[2] = {{client, static_cast<short>(client_open ? POLLIN : 0), 0},
                         {target, static_cast<short>(target_open ? POLLIN : 0), 0}};
        // The short poll lets the loop check its deadline even when both sides are silent.
        if (::poll(fds, 2, 100) <= 0)
            continue;
        if (options_.delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.delay_ms));
        if (fds[0].revents) {
            const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
            if (n <= 0) {
                client_open = false;
                if (!forward_cut)
                    ::shutdown(target, SHUT_WR);
                forward_cut = true;
            } else {
                // Recorded before any flip or cut, so forward() also holds bytes the target never
                // got.
                std::lock_guard<std::mutex> lock(mutex_);
                forward_.append(chunk, static_cast<std::size_t>(n));
            }
            if (n > 0 && !forward_cut) {
                std::string piece(chunk, static_cast<std::size_t>(n));
                int64_t take = n;
                // With cut_at 600, 500 bytes forwarded and a piece of 200, take becomes 100 and
                // the target's stream ends there.
                if (options_.cut_at >= 0 && forwarded + n > options_.cut_at)
                    take = options_.cut_at - forwarded;
                // The offset counts from the stream's start: flip_at 300 in a first piece of 500
                // inverts piece[300]. The default of -1 never matches.
                if (options_.flip_at >= forwarded && options_.flip_at < forwarded + take)
                    piece[static_cast<std::size_t>(options_.flip_at - forwarded)] ^= '\xff';
                piece.resize(static_cast<std::size_t>(take));
                if (!rawpeer::SendAll(target, piece))
                    forward_cut = true;
                forwarded += take;
                if (take < n) {
                    ::shutdown(target, SHUT_WR); // an orderly end, early
                    // From here the client is still read and recorded but no longer forwarded,
                    // while the target's answers keep flowing back.
                    forward_cut = true;
                }
            }
        }
        if (fds[1].revents) {
            const ssize_t n = ::recv(target, chunk, sizeof chunk, 0);
            if (n < 0 && options_.disguise_reset) {
                target_open = false;
                ::shutdown(client, SHUT_WR);
                continue;
            }
            if (n < 0) {
                rawpeer::ResetClose(client); // the target's reset reaches the client
                // Tells Run that this descriptor is already closed, so it is not closed twice.
                client = -1;
                return;
            }
            if (n == 0) {
                target_open = false;
                ::shutdown(client, SHUT_WR);
            } else {
                {
                    // The lock ends before the send, so a slow client does not block a test
                    // reading the recordings.
                    std::lock_guard<std::mutex> lock(mutex_);
                    backward_.append(chunk, static_cast<std::size_t>(n));
                }
                rawpeer::SendAll(client, std::string(chunk, static_cast<std::size_t>(n)));
            }
        }
    }
}

} // namespace securetest
