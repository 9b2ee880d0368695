#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "inventory/DhcpLease.h"

// Reads the leases that the system's DHCP clients hold, from the files that
// dhclient, systemd-networkd and NetworkManager keep, as those programs write
// them. A lease only counts when its address is one the interface has now,
// so that a file left over from an earlier configuration is not taken for the
// current one. Reads files only; any thread.
class DhcpLeaseReader {
public:
    struct Places {
        // systemd-networkd: one file per interface, named by its index.
        std::string networkd_dir;
        // dhclient's *.leases / *.lease files (NetworkManager's dhclient-*.lease
        // and internal-*-<name>.lease files live in one of these too).
        std::vector<std::string> lease_dirs;
    };

    // Every lease file of the places, each read and parsed once: what the
    // provider keeps for one refresh of the inventory and asks per adapter.
    class Leases {
    public:
        // The lease of the interface with that name and index whose address
        // is one of addresses; the one that lasts longest when there are
        // several (a lease whose end is unknown counts as the shortest).
        std::optional<DhcpLease> Find(const std::string& name, uint32_t index,
                                      const std::vector<std::string>& addresses) const;

    private:
        friend class DhcpLeaseReader;
        struct File {
            std::string name;
            // dhclient's blocks: the last one of each interface, which is its
            // current lease (dhclient appends).
            std::map<std::string, DhcpLease> last_by_interface;
            // Without dhclient blocks: the file read as a networkd lease
            // (NetworkManager's internal client), named by its interface.
            std::optional<DhcpLease> networkd;
        };
        std::map<uint32_t, DhcpLease> networkd_by_index_;
        std::vector<File> files_; // in the order of the places, then of the names
    };

    // The places on a Debian system.
    static Places SystemPlaces();

    explicit DhcpLeaseReader(Places places);

    // Reads every lease file once. Files larger than kMaxFileSize are passed over.
    Leases ReadAll() const;
    // ReadAll().Find(...): for one question only.
    std::optional<DhcpLease> Find(const std::string& name, uint32_t index,
                                  const std::vector<std::string>& addresses) const;

    static constexpr int64_t kMaxFileSize = int64_t{32} * 1024 * 1024;

    // A lease time as the 32-bit record field holds it: a missing one as -1
    // (the inventory's failure text), a negative one as itself or -1 below
    // the field, a later one than the field holds (kNever too) as INT32_MAX.
    static int32_t RecordTime(const std::optional<int64_t>& time);

private:
    Places places_;
};
