#pragma once

#include <cstdint>
#include <vector>

#include "discovery/FoundService.h"

namespace quillpost::discovery {

// What a browse has found so far, taken in one look.
struct BrowseSnapshot {
    BrowseState state = BrowseState::kNoDaemon;
    std::vector<FoundService> services; // resolved instances, at most kMaxServices
    int resolving = 0;                  // names seen and not resolved yet
    uint64_t generation = 0;            // changes whenever anything above does
};

// The front ends' view of a browse for our service type; a seam, so that the
// window can be tested with a fake. snapshot() and Restart() may be called
// from any thread.
class ServiceBrowser {
public:
    static constexpr std::size_t kMaxServices = 256;
    static constexpr int kMaxResolving = 16;

    virtual ~ServiceBrowser() = default;
    virtual BrowseSnapshot snapshot() const = 0;
    // Forgets what was found and asks the network again.
    virtual void Restart() = 0;
};

} // namespace quillpost::discovery
