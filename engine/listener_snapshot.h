#pragma once

#include <cstdint>

namespace vell {

// A listener's admission figures as a value, taken in one look.
struct listener_snapshot {
    int32_t max_per_peer = 0;
    int32_t max_connections = 0;
    int32_t connections = 0; // admitted and not yet ended
    // Connections refused since the listener started, by the cap they met.
    int64_t refused_per_peer = 0;
    int64_t refused_overall = 0;
};

} // namespace vell
