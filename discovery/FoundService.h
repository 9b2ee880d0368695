#pragma once

#include <cstdint>
#include <string>

#include "discovery/ServiceText.h"

namespace quillpost::discovery {

// One resolved instance as the browser saw it on one interface. Every text
// came from the network: escape it before showing it.
struct FoundService {
    std::string name;           // the instance name (UTF-8, at most 63 bytes)
    std::string host_name;      // the SRV target, e.g. "qpr-a.local"
    std::string interface_name; // where it was seen, e.g. "eth0"
    int interface_index = 0;
    uint32_t address = 0; // IPv4, host order
    uint16_t port = 0;
    TxtInfo txt;
    bool local = false; // the daemon says it comes from this machine
};

// Where a browse stands, as the front ends show it.
enum class BrowseState {
    kNoDaemon,  // no mDNS daemon answers (servers, containers): nothing to find
    kSearching, // asked the network; the first answers may still be on their way
    kAllForNow, // the daemon has told us everything it expects for now
};

} // namespace quillpost::discovery
