/*
 * Copies the system's IPv4 interface addresses into plain structs and answers two questions from
 * such a list: where a listener should be announced, and whether an address belongs to an
 * interface's subnet. Both checks make no system calls, so their answers are only as fresh as the
 * list passed in.
 */
#include "discovery/LocalInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace quillpost::discovery {

std::vector<LocalAddress> LocalAddresses() {
    std::vector<LocalAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // ifa_addr may be null, so that test comes before the family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        LocalAddress a;
        a.interface_name = i->ifa_name;
        a.interface_index = static_cast<int>(if_nametoindex(i->ifa_name));
        a.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        if (i->ifa_netmask)
            a.netmask =
                ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        out.push_back(a);
    }
    freeifaddrs(list);
    return out;
}

AnnounceScope ChooseAnnounceScope(uint32_t listen_address, const std::vector<LocalAddress>& local) {
    AnnounceScope scope;
    if (listen_address == 0)
        return scope;
    if ((listen_address >> 24) == 127) {
        scope.kind = AnnounceScope::kLoopback;
        return scope;
    }
    for (const auto& a : local) {
        if (a.address != listen_address)
            continue;
        scope.kind = a.loopback ? AnnounceScope::kLoopback : AnnounceScope::kOneInterface;
        scope.interface_index = a.interface_index;
        scope.interface_name = a.interface_name;
        return scope;
    }
    scope.kind = AnnounceScope::kNotLocal;
    return scope;
}

bool InInterfaceSubnet(uint32_t address, int interface_index,
                       const std::vector<LocalAddress>& local) {
    bool known = false;
    for (const auto& a : local) {
        if (a.interface_index != interface_index)
            continue;
        known = true;
        if ((a.address & a.netmask) == (address & a.netmask))
            return true;
    }
    return !known;
}

} // namespace quillpost::discovery
