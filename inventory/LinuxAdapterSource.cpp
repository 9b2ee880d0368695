/*
 * Builds the adapter list from one pass over the system. TakeSnapshot dumps devices and addresses
 * over netlink, adds what sysfs says of each device, and hands both lists with the parsed leases
 * to Assemble, which joins them by interface index. Assemble, TypeCode and MaskOfPrefix work on
 * their arguments alone, so they can be run on made-up devices without touching the system. The
 * name servers come separately from the resolver and belong to no adapter.
 */
#include "inventory/LinuxAdapterSource.h"

#include <algorithm>
#include <cstring>
#include <map>

#include <arpa/inet.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "inventory/IpHelperRecords.h"
#include "inventory/RtNetlink.h"
#include "platform/PeerAddress.h"

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The driver's name is the last component of the path that the device/driver link points to: a
// target of "../../drivers/abc" gives "abc". Devices without that link, such as purely virtual
// ones, make readlink fail and give an empty string.
std::string DriverName(const std::string& dir) {
    char target[4096];
    // readlink writes no terminator, so one byte of the buffer is held back for the one added
    // below.
    const ssize_t n = readlink((dir + "/device/driver").c_str(), target, sizeof target - 1);
    if (n <= 0)
        return std::string();
    target[n] = '\0';
    const char* slash = std::strrchr(target, '/');
    return slash != nullptr ? slash + 1 : target;
}

// The alias as the adapter's title: its first line without trailing blanks,
// as the kernel shows it in /sys/class/net/<name>/ifalias.
std::string Title(const std::string& alias) {
    // Without a newline, find returns npos and substr takes the whole alias. "Lab port \r\nrack 2"
    // is cut to "Lab port \r" and then trimmed to "Lab port"; an alias of blanks alone ends up
    // empty, which Assemble treats as no title.
    std::string line = alias.substr(0, alias.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

} // namespace

LinuxAdapterSource::LinuxAdapterSource(Places places) : places_(std::move(places)) {}

// The wireless flag wins over the link-layer type, because Wi-Fi devices in normal use report
// ARPHRD_ETHER and would otherwise be listed as Ethernet. Types without a case, including the -1
// of a Link that was never filled, become IF_TYPE_OTHER.
uint32_t LinuxAdapterSource::TypeCode(int arphrd, bool wireless) {
    if (wireless)
        return IF_TYPE_IEEE80211;
    switch (arphrd) {
    case ARPHRD_ETHER:
    case ARPHRD_EETHER:
        return IF_TYPE_ETHERNET_CSMACD;
    case ARPHRD_LOOPBACK:
        return IF_TYPE_SOFTWARE_LOOPBACK;
    case ARPHRD_PPP:
        return IF_TYPE_PPP;
    case ARPHRD_IEEE802:
    case ARPHRD_IEEE802_TR:
        return IF_TYPE_ISO88025_TOKENRING;
    case ARPHRD_FDDI:
        return IF_TYPE_FDDI;
    case ARPHRD_SLIP:
    case ARPHRD_CSLIP:
    case ARPHRD_SLIP6:
    case ARPHRD_CSLIP6:
        return IF_TYPE_SLIP;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_PRISM:
    case ARPHRD_IEEE80211_RADIOTAP:
        return IF_TYPE_IEEE80211;
    default:
        return IF_TYPE_OTHER;
    }
}

std::string LinuxAdapterSource::MaskOfPrefix(unsigned prefix) {
    // Prefix 0 needs its own case: shifting a 32-bit value by 32 is undefined in C++. Prefix 24
    // shifts the ones left by 8, giving 0xFFFFFF00, or 255.255.255.0. Lengths above 32 are treated
    // as 32.
    const uint32_t mask = prefix == 0    ? 0
                          : prefix >= 32 ? ~uint32_t{0}
                                         : ~uint32_t{0} << (32 - prefix);
    return DottedQuad(mask);
}

std::vector<AdapterFacts> LinuxAdapterSource::Assemble(const std::vector<Link>& links,
                                                       const std::vector<Address>& addresses,
                                                       const DhcpLeaseReader::Leases& leases) {
    // By index: a device listed twice (the kernel's dump was interrupted)
    // counts once, as last seen.
    std::map<uint32_t, const Link*> by_index;
    // The map holds pointers into links, so links must stay unchanged until the loop below is
    // done. Its key order is also what puts the result in index order.
    for (const Link& link : links)
        by_index[link.index] = &link;
    std::map<uint32_t, std::vector<AdapterAddress>> addresses_of;
    for (const Address& a : addresses)
        if (by_index.count(a.index) != 0)
            addresses_of[a.index].push_back({a.address, a.mask});

    std::vector<AdapterFacts> adapters;
    adapters.reserve(by_index.size());
    for (const auto& [index, link] : by_index) {
        AdapterFacts facts;
        facts.name = link->name;
        facts.index = index;
        facts.hardware_address = link->hardware_address;
        facts.type = TypeCode(link->arphrd, link->wireless);
        const std::string title = Title(link->alias);
        // The description falls back from the alias to "name (driver)" and then to the bare name,
        // so it is empty only if the name is.
        facts.description = !title.empty()          ? title
                            : !link->driver.empty() ? link->name + " (" + link->driver + ")"
                                                    : link->name;
        if (const auto it = addresses_of.find(index); it != addresses_of.end())
            facts.addresses = it->second;

        // The lease lookup gets the device's current addresses along with its name and index. An
        // adapter for which Find returns nothing keeps the DHCP fields at their defaults.
        std::vector<std::string> own;
        for (const AdapterAddress& a : facts.addresses)
            own.push_back(a.address);
        if (std::optional<DhcpLease> lease = leases.Find(facts.name, index, own)) {
            facts.dhcp_enabled = true;
            facts.dhcp_server = lease->server;
            facts.lease_obtained = DhcpLeaseReader::RecordTime(lease->obtained);
            facts.lease_expires = DhcpLeaseReader::RecordTime(lease->expires);
        }
        adapters.push_back(std::move(facts));
    }
    return adapters;
}

LinuxAdapterSource::Snapshot LinuxAdapterSource::TakeSnapshot() const {
    Snapshot snapshot;
    rtnetlink::Dump dump;
    if (!rtnetlink::Read(dump))
        return snapshot;
    // Set as soon as the kernel has answered, so that a system with no devices can be told apart
    // from a failed dump, which returns early with listed false and both lists empty.
    snapshot.listed = true;

    std::vector<Link> links;
    links.reserve(dump.links.size());
    for (rtnetlink::Link& k : dump.links) {
        Link link;
        link.index = k.index;
        link.name = std::move(k.name);
        link.arphrd = k.type;
        link.hardware_address = std::move(k.hardware_address);
        link.alias = std::move(k.alias);
        // A name is never "." or "..", nor holds a '/'; the kernel sees to that.
        if (!places_.sysfs_net.empty()) {
            // Built from link.name, since k.name has been moved from by now. With an empty
            // sysfs_net these lookups are skipped and the device counts as wired and driverless.
            const std::string dir = places_.sysfs_net + "/" + link.name;
            link.wireless = Exists(dir + "/wireless") || Exists(dir + "/phy80211");
            link.driver = DriverName(dir);
        }
        links.push_back(std::move(link));
    }
    std::vector<Address> addresses;
    addresses.reserve(dump.addresses.size());
    // The kernel gives the address in network byte order and DottedQuad is fed host order here, as
    // it is in MaskOfPrefix, hence the ntohl.
    for (const rtnetlink::Address& k : dump.addresses)
        addresses.push_back({k.index, DottedQuad(ntohl(k.local)), MaskOfPrefix(k.prefix)});

    snapshot.adapters = Assemble(links, addresses, DhcpLeaseReader(places_.leases).ReadAll());
    snapshot.dns_servers = ReadDnsServers();
    return snapshot;
}

std::vector<AdapterFacts> LinuxAdapterSource::ReadAdapters() const {
    return TakeSnapshot().adapters;
}

std::vector<std::string> LinuxAdapterSource::ReadDnsServers() {
    std::vector<std::string> servers;
    struct __res_state state;
    // res_ninit expects a zeroed state on first use. Once it succeeds, the state must be released
    // with res_nclose, so the loop below has no early return.
    std::memset(&state, 0, sizeof state);
    if (res_ninit(&state) != 0)
        return servers;
    for (int i = 0; i < state.nscount && i < MAXNS; ++i) {
        const sockaddr_in& server = state.nsaddr_list[i];
        if (server.sin_family != AF_INET)
            continue; // IPv6 servers have no place in the 16-character fields
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &server.sin_addr, text, sizeof text) != nullptr)
            servers.push_back(text);
    }
    res_nclose(&state);
    return servers;
}
