#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One DHCP lease as the system's DHCP client keeps it.
struct DhcpLease {
    std::string interface; // interface name, where the lease file says
    std::string address;   // the leased address; only a dotted quad is ever matched
    std::string server;    // the DHCP server's address: a dotted quad, or empty when the
                           // file gives none or gives something that is not one
    // Seconds since the Unix epoch, UTC; kNever for a lease that never ends;
    // none when the file's field is missing or malformed, which the inventory
    // shows as the lease time's failure text.
    std::optional<int64_t> obtained;
    std::optional<int64_t> expires;

    static constexpr int64_t kNever = INT64_MAX;
};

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

    static constexpr int64_t kMaxFileSize = 32 * 1024 * 1024;

    // Every top-level "lease { ... }" block of a dhclient lease file, in file
    // order. Strings are read with dhclient's escapes (\" \\ \t \r \n \b,
    // octal \ooo, hex \xhh); comments run from '#' to the end of the line. A
    // block that the text does not close is not a lease. written (the file's
    // modification time) stands in for the time the lease was obtained when
    // the block does not give its length.
    static std::vector<DhcpLease> ParseDhclient(const std::string& text, int64_t written);
    // The lease of a systemd-networkd lease file (also NetworkManager's
    // internal client): KEY=VALUE lines as systemd's environment files have
    // them. It gives no start time: written stands in for it. None without an
    // ADDRESS.
    static std::optional<DhcpLease> ParseNetworkd(const std::string& text, int64_t written);
    // A duration in seconds: a plain number, or a span such as "1d 2h 30min";
    // "infinity" is kNever. None when malformed or beyond 64 bits.
    static std::optional<int64_t> ParseSeconds(const std::string& text);
    // A time of a dhclient "expire"/"renew"/... statement, the words after the
    // keyword: "never", "epoch <seconds>" or "<weekday> YYYY/MM/DD HH:MM:SS"
    // (UTC). None for anything else, including dates that do not exist.
    static std::optional<int64_t> ParseDhclientTime(const std::vector<std::string>& words);
    // A lease time as the 32-bit record field holds it: a missing one as -1
    // (the inventory's failure text), a negative one as itself or -1 below
    // the field, a later one than the field holds (kNever too) as INT32_MAX.
    static int32_t RecordTime(const std::optional<int64_t>& time);

private:
    Places places_;
};
