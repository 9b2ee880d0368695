#pragma once

#include <cstdint>
#include <optional>
#include <string>

// One DHCP lease as the system's DHCP client keeps it.
struct DhcpLease {
    std::string interface; // interface name, where the lease file says
    std::string address;   // the leased address; only a dotted quad is ever matched
    std::string server;    // the DHCP server's address: a dotted quad, or empty when the
                           // file gives none or gives something that is not one
    // Seconds since the Unix epoch, UTC; kNever for a lease that never ends;
    // none when the file's field is missing or malformed, which the inventory
    // shows as the lease time's failure text.
    std::optional<int64_t> obtained;
    std::optional<int64_t> expires;

    static constexpr int64_t kNever = INT64_MAX;
};
