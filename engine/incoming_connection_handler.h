#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/authentycryptor.h"
#include "engine/rthread.h"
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
// setup_failed() is true when setting up failed; setup_error() then holds the
// errno.
class incoming_connection_handler : public rthread, public thread_bundle {
public:
    // hook (not owned, outliving the listener; nullptr: the null hook) is
    // in place before the first connection is accepted: a listener meant to
    // protect its transfers never takes one without.
    incoming_connection_handler(const char* folder, PeerAddress local,
                                const worker_settings& settings = {},
                                authentycryptor* hook = nullptr);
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

    bool setup_failed() const { return failed.load() != 0; }
    int setup_error() const { return setup_error_; }
    const worker_settings& settings() const { return settings_; }
    // The port actually listened on (the one asked for, or the kernel's pick for 0).
    uint16_t port() const { return listening_socket_.BoundPort(); }
    const char* folder() const { return folder_.c_str(); }

private:
    static void accept_body(rthread* self);
    void run_accept_loop();

    authentycryptor default_hook_;
    // Read by the accept thread for every connection; set_hook may come from
    // the owner's thread while it runs. The hook itself must outlive the listener.
    std::atomic<authentycryptor*> hook_{&default_hook_};
    TcpSocket listening_socket_;
    const worker_settings settings_;
    // Kept whole: a folder cut short would be another folder.
    std::string folder_;
    int setup_error_ = 0;
};

} // namespace vell
