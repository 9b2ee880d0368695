#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inventory/AdapterFacts.h"
#include "inventory/DhcpLeaseReader.h"

// Gathers what the Linux provider reports: the devices and their IPv4
// addresses from the kernel's routing netlink socket, each address under the
// device whose index it carries (its label is never taken for a device);
// whether a device is wireless and its driver from /sys/class/net/<name>/;
// DHCP facts from the DHCP clients' lease files, each file read once; the DNS
// servers from the resolver's configuration (res_ninit).
// Holds only where to look; any thread.
class LinuxAdapterSource {
public:
    struct Places {
        std::string sysfs_net = "/sys/class/net";
        DhcpLeaseReader::Places leases = DhcpLeaseReader::SystemPlaces();
    };

    // What the kernel says of one device, with the two facts from sysfs.
    struct Link {
        uint32_t index = 0;
        std::string name;
        int arphrd = -1; // link-layer type, ARPHRD_...
        std::vector<uint8_t> hardware_address;
        std::string alias; // as the kernel keeps it
        bool wireless = false;
        std::string driver; // empty when the device has none
    };
    struct Address {
        uint32_t index = 0; // of the device it belongs to
        std::string address;
        std::string mask;
    };

    // One look at the system: everything both provider calls answer from.
    struct Snapshot {
        bool listed = false; // the devices could be listed
        std::vector<AdapterFacts> adapters;
        std::vector<std::string> dns_servers;
    };

    LinuxAdapterSource() = default;
    explicit LinuxAdapterSource(Places places);

    // Reads the kernel's devices and addresses, the sysfs facts, every lease
    // file and the resolver, once each.
    Snapshot TakeSnapshot() const;
    // TakeSnapshot().adapters: every device the kernel has, in the order of
    // their indices; empty when the devices cannot be listed.
    std::vector<AdapterFacts> ReadAdapters() const;

    // The adapters of a set of devices and addresses: one per device, in the
    // order of the indices, each with the addresses that carry its index in
    // their order (addresses of no listed device are dropped) and its lease.
    static std::vector<AdapterFacts> Assemble(const std::vector<Link>& links,
                                              const std::vector<Address>& addresses,
                                              const DhcpLeaseReader::Leases& leases);

    // The resolver's IPv4 name servers, in its order.
    static std::vector<std::string> ReadDnsServers();

    // Interface type code for a link-layer type (ARPHRD_...).
    static uint32_t TypeCode(int arphrd, bool wireless);

    // The dotted-quad mask of a prefix length 0..32.
    static std::string MaskOfPrefix(unsigned prefix);

private:
    Places places_;
};
