#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AdapterFacts.h"
#include "DhcpLeaseReader.h"

// Gathers what the Linux provider reports: the interfaces and their IPv4
// addresses from getifaddrs(), hardware address, type and index from
// /sys/class/net/<name>/, DHCP facts from the DHCP client's lease files, and
// the DNS servers from the resolver's configuration (res_ninit).
// Holds only where to look; any thread.
class LinuxAdapterSource {
public:
    struct Places {
        std::string sysfs_net = "/sys/class/net";
        DhcpLeaseReader::Places leases = DhcpLeaseReader::SystemPlaces();
    };

    LinuxAdapterSource() = default;
    explicit LinuxAdapterSource(Places places);

    // Every interface the kernel has, in the order of their indices; empty
    // when the interfaces cannot be listed.
    std::vector<AdapterFacts> ReadAdapters() const;

    // The resolver's IPv4 name servers, in its order.
    static std::vector<std::string> ReadDnsServers();

    // Interface type code for a link-layer type (ARPHRD_...) of /sys/.../type.
    static uint32_t TypeCode(int arphrd, bool wireless);

    // Bytes of a hardware address text "aa:bb:cc..."; empty when it is not one.
    static std::vector<uint8_t> ParseHardwareAddress(const std::string& text);

private:
    Places places_;
};
