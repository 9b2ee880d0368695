#pragma once

#include <cstdint>

#include "engine/thread_bundle.h"

namespace vell {

// The sending side's bundle: starts one sending worker per file. Used by one
// thread (the owner's).
class sending_bundle : public thread_bundle {
public:
    sending_bundle();
    ~sending_bundle();

    void set_hook(authentycryptor* h);
    // Creates, prepares, starts and adds one sending worker; its outcome shows
    // in the worker's own fields.
    void start_sending(const char* folder, const char* name, const PeerAddress& peer,
                       int32_t block_size);
    double average_rate() const;
    double current_rate() const;

    // Not owned; when set, every new worker gets a copy.
    AuthData* auth_data = nullptr;
    // Socket time-out handed to every new worker.
    int worker_timeout_ms = socket_thread::kDefaultTimeoutMs;

    // At most this many connections to one receiver at a time: half of what a
    // listener lets one host hold by default, so that the window, which
    // starts every file it is given, is never refused by a receiver with the
    // defaults, and another program on this host has room too. Files beyond
    // it wait to connect. Read when the bundle is made.
    static constexpr int32_t kDefaultInFlightPerPeer = 32;

private:
    authentycryptor default_hook_;
    authentycryptor* hook_ = &default_hook_;
    std::shared_ptr<connection_slots> in_flight_ =
        std::make_shared<connection_slots>(kDefaultInFlightPerPeer, 0);
};

} // namespace vell
