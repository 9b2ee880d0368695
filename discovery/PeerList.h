#pragma once

#include <string>
#include <vector>

#include "discovery/DeviceDirectory.h"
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
    // Set by MarkKnownDevices: the receiver takes secure transfers only and
    // announced device_id (canonical form); bad_device_id when what it
    // announced is no device ID.
    bool secure = false;
    std::string device_id;
    bool bad_device_id = false;
    // The user's name for that device, when it is trusted.
    std::string trusted_name;
    // Its name is the name of a trusted device (the whole instance name, or
    // the host of a "Quillpost on X" name), but it does not announce that
    // device's ID: someone may pose as the device.
    bool poses_as_trusted = false;
    std::string posed_name; // the trusted name it matched
};

// The list a front end shows: one entry per (name, address, port), the first
// interface kept; sorted by name, then address. this_computer and loopback
// entries are left out unless include_own. Capped at kMaxPeers entries.
inline constexpr std::size_t kMaxPeers = 256;
std::vector<PeerEntry> BuildPeerList(const std::vector<FoundService>& services,
                                     const std::vector<LocalAddress>& local, bool include_own);

// Fills the device fields of every entry from its TXT and the directory.
void MarkKnownDevices(std::vector<PeerEntry>& entries, const DeviceDirectory& directory);

// The entries whose instance name is name (ASCII case folded, as DNS compares).
std::vector<PeerEntry> MatchingName(const std::vector<PeerEntry>& entries, const std::string& name);

// The entries that announce the trusted device the user named name (ASCII
// case folded): a name the network cannot forge, since it is the user's own.
std::vector<PeerEntry> MatchingTrustedName(const std::vector<PeerEntry>& entries,
                                           const std::string& name);

// The warnings of an entry as short words ("this computer", "same name on
// several hosts", ...), for a list line or a JSON array.
std::vector<std::string> Warnings(const PeerEntry& entry);

} // namespace quillpost::discovery
