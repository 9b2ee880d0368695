#include "LinuxAdapterSource.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "IpHelperRecords.h"

namespace {

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (in)
        std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string DriverName(const std::string& dir) {
    char target[4096];
    const ssize_t n = readlink((dir + "/device/driver").c_str(), target, sizeof target - 1);
    if (n <= 0)
        return std::string();
    target[n] = '\0';
    const char* slash = std::strrchr(target, '/');
    return slash != nullptr ? slash + 1 : target;
}

std::string DottedQuad(const sockaddr* address) {
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    if (address != nullptr && address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    }
    return text;
}

// Alias addresses carry their label ("eth0:1") as the name; the interface is
// the part before the colon.
std::string InterfaceOfLabel(const char* label) {
    std::string name = label != nullptr ? label : "";
    const std::size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(0, colon);
}

} // namespace

LinuxAdapterSource::LinuxAdapterSource(Places places) : places_(std::move(places)) {}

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

std::vector<uint8_t> LinuxAdapterSource::ParseHardwareAddress(const std::string& text) {
    std::vector<uint8_t> bytes;
    if (text.empty())
        return bytes;
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::size_t i = 0;
    for (;;) {
        if (i + 2 > text.size() || !hex(text[i]) || !hex(text[i + 1]))
            return {};
        bytes.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
        i += 2;
        if (i == text.size())
            return bytes;
        if (text[i] != ':')
            return {};
        ++i;
    }
}

std::vector<AdapterFacts> LinuxAdapterSource::ReadAdapters() const {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};

    // Keyed by name, keeping getifaddrs' order of addresses within each one.
    std::map<std::string, AdapterFacts> by_name;
    for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        const std::string name = InterfaceOfLabel(ifa->ifa_name);
        if (name.empty())
            continue;
        AdapterFacts& facts = by_name[name];
        facts.name = name;
        if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET)
            facts.addresses.push_back({DottedQuad(ifa->ifa_addr), DottedQuad(ifa->ifa_netmask)});
    }
    freeifaddrs(list);

    const DhcpLeaseReader leases(places_.leases);
    std::vector<AdapterFacts> adapters;
    for (auto& [name, facts] : by_name) {
        const std::string dir = places_.sysfs_net + "/" + name;
        const std::string index_text = FirstLine(dir + "/ifindex");
        facts.index = index_text.empty()
                          ? if_nametoindex(name.c_str())
                          : static_cast<uint32_t>(std::strtoul(index_text.c_str(), nullptr, 10));
        facts.hardware_address = ParseHardwareAddress(FirstLine(dir + "/address"));
        const std::string type_text = FirstLine(dir + "/type");
        const bool wireless = Exists(dir + "/wireless") || Exists(dir + "/phy80211");
        facts.type = TypeCode(type_text.empty() ? -1 : std::atoi(type_text.c_str()), wireless);

        const std::string alias = FirstLine(dir + "/ifalias");
        const std::string driver = DriverName(dir);
        facts.description = !alias.empty()    ? alias
                            : !driver.empty() ? name + " (" + driver + ")"
                                              : name;

        std::vector<std::string> own;
        for (const AdapterAddress& a : facts.addresses)
            own.push_back(a.address);
        if (std::optional<DhcpLease> lease = leases.Find(name, facts.index, own)) {
            // The records hold 32-bit times; a lease beyond them reads as their end.
            auto clamp = [](int64_t t) {
                return static_cast<int32_t>(std::clamp<int64_t>(t, 0, INT32_MAX));
            };
            facts.dhcp_enabled = true;
            facts.dhcp_server = lease->server;
            facts.lease_obtained = clamp(lease->obtained);
            facts.lease_expires = clamp(lease->expires);
        }
        adapters.push_back(std::move(facts));
    }
    std::stable_sort(
        adapters.begin(), adapters.end(),
        [](const AdapterFacts& a, const AdapterFacts& b) { return a.index < b.index; });
    return adapters;
}

std::vector<std::string> LinuxAdapterSource::ReadDnsServers() {
    std::vector<std::string> servers;
    struct __res_state state;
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
