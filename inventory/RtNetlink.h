#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The kernel's view of the network devices and their IPv4 addresses, read
// from the routing netlink socket (RTM_GETLINK and RTM_GETADDR dumps) of the
// calling thread's network namespace. An address names its device by index;
// its label (what getifaddrs and `ip addr ... label` show as a name) is kept
// apart and never taken for a device. Any thread.
namespace rtnetlink {

struct Link {
    uint32_t index = 0;
    std::string name;
    uint16_t type = 0;                     // ARPHRD_...
    std::vector<uint8_t> hardware_address; // as many bytes as the kernel reports
    std::string alias;                     // IFLA_IFALIAS, as set; empty when none
};

struct Address {
    uint32_t index = 0; // the device's
    uint32_t local = 0; // the address, network byte order
    uint8_t prefix = 0; // 0..32
    std::string label;  // IFA_LABEL; for information only
};

struct Dump {
    std::vector<Link> links;        // in the kernel's order
    std::vector<Address> addresses; // IPv4 only, in the kernel's order
};

// Both dumps, taken one after the other on one socket; a dump that the
// kernel marks as interrupted by a change is taken again (a few times). False
// when the kernel cannot be asked or answers with an error.
bool Read(Dump& dump);

// The parts that read the kernel's messages, apart for tests: every
// RTM_NEWLINK / RTM_NEWADDR message in a buffer of them, checked against the
// buffer's length and their own. False for a malformed buffer.
bool ParseLinks(const void* data, std::size_t size, std::vector<Link>& links);
bool ParseAddresses(const void* data, std::size_t size, std::vector<Address>& addresses);

} // namespace rtnetlink
