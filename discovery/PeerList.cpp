#include "discovery/PeerList.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace quillpost::discovery {

namespace {

std::string Folded(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

std::string ShortHost(const std::string& host_name) {
    return Folded(host_name.substr(0, host_name.find('.')));
}

} // namespace

std::vector<PeerEntry> BuildPeerList(const std::vector<FoundService>& services,
                                     const std::vector<LocalAddress>& local, bool include_own) {
    std::vector<PeerEntry> entries;
    std::set<std::tuple<std::string, uint32_t, uint16_t>> seen;
    std::map<std::string, std::set<std::string>> hosts_of_name;
    for (const auto& s : services) {
        hosts_of_name[Folded(s.name)].insert(Folded(s.host_name));
        if (!seen.insert({s.name, s.address, s.port}).second)
            continue;
        PeerEntry e;
        e.service = s;
        e.loopback = (s.address >> 24) == 127;
        e.this_computer = s.local;
        for (const auto& a : local) {
            if (a.address == s.address)
                e.this_computer = true;
            if (a.interface_index == s.interface_index && a.loopback)
                e.loopback = true;
        }
        e.outside_subnet = !e.loopback && !InInterfaceSubnet(s.address, s.interface_index, local);
        const std::string named_host = DefaultNameHost(s.name);
        e.host_mismatch = !named_host.empty() && Folded(named_host) != ShortHost(s.host_name);
        e.incompatible = !s.txt.compatible;
        entries.push_back(std::move(e));
    }
    for (auto& e : entries)
        e.name_on_several = hosts_of_name[Folded(e.service.name)].size() > 1;
    if (!include_own)
        std::erase_if(entries, [](const PeerEntry& e) { return e.this_computer || e.loopback; });
    std::sort(entries.begin(), entries.end(), [](const PeerEntry& a, const PeerEntry& b) {
        return std::tie(a.service.name, a.service.address, a.service.port) <
               std::tie(b.service.name, b.service.address, b.service.port);
    });
    if (entries.size() > kMaxPeers)
        entries.resize(kMaxPeers);
    return entries;
}

std::vector<PeerEntry> MatchingName(const std::vector<PeerEntry>& entries,
                                    const std::string& name) {
    std::vector<PeerEntry> out;
    const std::string want = Folded(name);
    for (const auto& e : entries)
        if (Folded(e.service.name) == want)
            out.push_back(e);
    return out;
}

std::vector<std::string> Warnings(const PeerEntry& entry) {
    std::vector<std::string> out;
    if (entry.this_computer)
        out.push_back("this computer");
    if (entry.loopback)
        out.push_back("loopback");
    if (entry.name_on_several)
        out.push_back("same name on several hosts");
    if (entry.host_mismatch)
        out.push_back("name does not match its host");
    if (entry.outside_subnet)
        out.push_back("address outside the interface's subnet");
    if (entry.incompatible)
        out.push_back("other protocol");
    return out;
}

} // namespace quillpost::discovery
