#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillpost::discovery {

// One IPv4 address of this machine, addresses and masks in host order.
struct LocalAddress {
    std::string interface_name;
    int interface_index = 0;
    uint32_t address = 0;
    uint32_t netmask = 0;
    bool loopback = false;
};

// Every IPv4 address of an interface that is up (getifaddrs); empty on failure.
std::vector<LocalAddress> LocalAddresses();

// Where a listener on a given address is announced.
struct AnnounceScope {
    enum Kind {
        kEveryInterface, // 0.0.0.0: on every interface the daemon uses
        kOneInterface,   // a specific address: on the interface that owns it
        kLoopback,       // 127.x: nobody else could connect, so nothing
        kNotLocal,       // an address no interface holds (it went away)
    };
    Kind kind = kEveryInterface;
    int interface_index = 0;
    std::string interface_name;
};
AnnounceScope ChooseAnnounceScope(uint32_t listen_address, const std::vector<LocalAddress>& local);

// True when address lies in the subnet of the interface with that index; true
// as well when we know no IPv4 address for the interface (nothing to compare).
bool InInterfaceSubnet(uint32_t address, int interface_index,
                       const std::vector<LocalAddress>& local);

} // namespace quillpost::discovery
