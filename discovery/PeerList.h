#pragma once

#include <string>
#include <vector>

#include "discovery/FoundService.h"
#include "discovery/LocalInterfaces.h"

namespace quillpost::discovery {

// One line of a peer list: a resolved instance with what the user should be
// warned about. The address and port are what a transfer would use.
struct PeerEntry {
    FoundService service;
    bool this_computer = false;   // ours: a local result or one of our addresses
    bool loopback = false;        // a 127.x address, or seen on a loopback interface
    bool name_on_several = false; // the same name is announced by different hosts
    bool outside_subnet = false;  // the address is not in the interface's subnet
    bool host_mismatch = false;   // a "Quillpost on X" name announced by a host not named X
    bool incompatible = false;    // its TXT says another protocol
};

// The list a front end shows: one entry per (name, address, port), the first
// interface kept; sorted by name, then address. this_computer and loopback
// entries are left out unless include_own. Capped at kMaxPeers entries.
inline constexpr std::size_t kMaxPeers = 256;
std::vector<PeerEntry> BuildPeerList(const std::vector<FoundService>& services,
                                     const std::vector<LocalAddress>& local, bool include_own);

// The entries whose instance name is name (ASCII case folded, as DNS compares).
std::vector<PeerEntry> MatchingName(const std::vector<PeerEntry>& entries, const std::string& name);

// The warnings of an entry as short words ("this computer", "same name on
// several hosts", ...), for a list line or a JSON array.
std::vector<std::string> Warnings(const PeerEntry& entry);

} // namespace quillpost::discovery
