#pragma once

#include <cstdint>

namespace vell {

// How many connections a listener serves at once: per peer address, and in
// all. A connection beyond either cap is refused as soon as it is accepted,
// before a thread or a file exists for it.
struct listener_limits {
    static constexpr int32_t kDefaultMaxPerPeer = 64;

    int32_t max_per_peer = kDefaultMaxPerPeer;
    // 0: DefaultMaxConnections() when the listener is made.
    int32_t max_connections = 0;

    // What the process's open-file limit allows: a receiver holds at most five
    // descriptors at once (its connection, its file, a pipe's two ends, the
    // folder while it syncs it), and an eighth of the limit (at least 64) stays
    // free for the listener's own descriptors and whatever else the process
    // runs, so that accepting never meets a full descriptor table.
    static int32_t DefaultMaxConnections();
    // The cap a listener made with these limits applies in all.
    int32_t overall() const {
        return max_connections > 0 ? max_connections : DefaultMaxConnections();
    }
};

} // namespace vell
