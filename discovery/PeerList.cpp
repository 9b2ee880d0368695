/*
 * Turns raw browse results into the rows a user picks from, and finds rows by name. BuildPeerList
 * merges duplicates and sets the flags that follow from the services and local addresses;
 * MarkKnownDevices then fills the device fields in place. MatchingTrustedName depends on that
 * second step, since trusted_name is empty before it, while MatchingName does not. Lookups by name
 * compare folded text, but entries keep the spelling they came with.
 */
#include "discovery/PeerList.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace quillpost::discovery {

namespace {

// Folds A to Z only, whatever the locale; the bytes of UTF-8 letters such as É pass unchanged.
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
        // Collected before duplicates and own entries are dropped, so a clash with this computer's
        // name still shows on the remote entry.
        hosts_of_name[Folded(s.name)].insert(Folded(s.host_name));
        // The first sighting wins: the same name, address and port on eth0 and then wlan0 gives
        // one entry, checked below with eth0's index.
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
        // "Quillpost on QPR-A" from qpr-a.local compares qpr-a with qpr-a and passes; from
        // other.local it is flagged. A name of another form gives an empty host and is not
        // flagged.
        e.host_mismatch = !named_host.empty() && Folded(named_host) != ShortHost(s.host_name);
        e.incompatible = !s.txt.compatible;
        entries.push_back(std::move(e));
    }
    // Needs a second pass, because a later service can still add a host to a name seen earlier.
    for (auto& e : entries)
        e.name_on_several = hosts_of_name[Folded(e.service.name)].size() > 1;
    if (!include_own)
        std::erase_if(entries, [](const PeerEntry& e) { return e.this_computer || e.loopback; });
    std::sort(entries.begin(), entries.end(), [](const PeerEntry& a, const PeerEntry& b) {
        return std::tie(a.service.name, a.service.address, a.service.port) <
               std::tie(b.service.name, b.service.address, b.service.port);
    });
    // Cut after filtering and sorting, so dropped entries take no places and those kept are the
    // first in sort order.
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

namespace {

// The trusted name (as the user wrote it) that name folds to, or null.
const std::string* TrustedNamed(const std::vector<std::string>& trusted, const std::string& name) {
    // DefaultNameHost gives an empty text for other name forms, and that must match no trusted
    // device.
    if (name.empty())
        return nullptr;
    for (const auto& t : trusted)
        if (Folded(t) == name)
            return &t;
    return nullptr;
}

} // namespace

void MarkKnownDevices(std::vector<PeerEntry>& entries, const DeviceDirectory& directory) {
    const std::vector<std::string> trusted = directory.TrustedNames();
    for (auto& e : entries) {
        e.secure = e.service.txt.has_device_id;
        if (e.secure) {
            const DeviceLookup found = directory.Look(e.service.txt.device_id);
            e.bad_device_id = !found.valid;
            e.device_id = found.valid ? found.id : std::string();
            e.trusted_name = found.valid ? found.trusted_name : std::string();
        }
        // Two spellings of one device: the name as announced, and the host
        // named by a default name.
        for (const std::string& name :
             {Folded(e.service.name), Folded(DefaultNameHost(e.service.name))}) {
            const std::string* match = TrustedNamed(trusted, name);
            // An entry whose ID resolved to that same name is exempt, which is why the lookup
            // comes first. With a trusted "qpr-a", a service called "Quillpost on QPR-A" that
            // announces no ID has an empty trusted_name, so it is marked and posed_name becomes
            // "qpr-a". The first spelling that matches is kept.
            if (match && Folded(e.trusted_name) != name && !e.poses_as_trusted) {
                e.poses_as_trusted = true;
                e.posed_name = *match;
            }
        }
    }
}

std::vector<PeerEntry> MatchingTrustedName(const std::vector<PeerEntry>& entries,
                                           const std::string& name) {
    std::vector<PeerEntry> out;
    const std::string want = Folded(name);
    // Without the empty test, a search for an empty name would return the untrusted entries.
    for (const auto& e : entries)
        if (!e.trusted_name.empty() && Folded(e.trusted_name) == want)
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
    if (entry.bad_device_id)
        out.push_back("malformed device ID");
    if (entry.poses_as_trusted)
        out.push_back("not the trusted device of that name");
    return out;
}

} // namespace quillpost::discovery
