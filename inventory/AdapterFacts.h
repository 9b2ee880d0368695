#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the Linux provider learns about one adapter before it lays the facts
// out as IP_ADAPTER_INFO records. Plain values; copy freely.
struct AdapterAddress {
    std::string address; // dotted quad
    std::string mask;    // dotted quad
};

struct AdapterFacts {
    std::string name;                      // the kernel's interface name
    std::string description;               // shown as the adapter's title
    std::vector<uint8_t> hardware_address; // as many bytes as the kernel reports
    uint32_t index = 0;                    // the kernel's interface index
    uint32_t type = 1;                     // interface type code (IF_TYPE_...)
    std::vector<AdapterAddress> addresses; // IPv4 only, in the kernel's order

    bool dhcp_enabled = false;
    std::string dhcp_server; // dotted quad; empty without DHCP or when the lease gives none
    // Seconds since the Unix epoch, UTC; 0 without DHCP. Negative when the
    // lease's field is missing, malformed or before 1970, which the inventory
    // shows as "[invalid data]"; INT32_MAX for a lease that lasts beyond 2038.
    int32_t lease_obtained = 0;
    int32_t lease_expires = 0;
};
