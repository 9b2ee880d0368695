#pragma once

#include <cstdint>

#include "engine/thread_bundle.h"
#include "engine/worker_settings.h"

namespace vell {

// The sending side's bundle: starts one sending worker per file. Used by one
// thread (the owner's).
class sending_bundle : public thread_bundle {
public:
    explicit sending_bundle(const worker_settings& settings = {});
    ~sending_bundle();

    void set_hook(authentycryptor* h);
    // Taken by every worker started from now on.
    void set_settings(const worker_settings& settings) { settings_ = settings; }
    const worker_settings& settings() const { return settings_; }
    // Creates, prepares, starts and adds one sending worker; its outcome shows
    // in the worker's own fields. False when no worker could be made or kept
    // (no memory): nothing was added for this file.
    bool start_sending(const char* folder, const char* name, const PeerAddress& peer);
    double average_rate() const;
    double current_rate() const;

    // Not owned; when set, every new worker gets a copy.
    AuthData* auth_data = nullptr;

    // At most this many connections to one receiver at a time: half of what a
    // listener lets one host hold by default, so that the window, which
    // starts every file it is given, is never refused by a receiver with the
    // defaults, and another program on this host has room too. Files beyond
    // it wait to connect. Read when the bundle is made.
    static constexpr int32_t kDefaultInFlightPerPeer = 32;

private:
    authentycryptor default_hook_;
    authentycryptor* hook_ = &default_hook_;
    worker_settings settings_;
    std::shared_ptr<connection_slots> in_flight_ =
        std::make_shared<connection_slots>(kDefaultInFlightPerPeer, 0);
};

} // namespace vell
