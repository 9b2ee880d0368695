#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One DHCP lease as the system's DHCP client keeps it.
struct DhcpLease {
    std::string interface; // interface name, where the lease file says
    std::string address;   // the leased address, dotted quad
    std::string server;    // the DHCP server's address, dotted quad
    int64_t obtained = 0;  // seconds since the Unix epoch, UTC
    int64_t expires = 0;   // likewise; INT64_MAX for a lease that never ends
};

// Finds the lease that the system's DHCP client holds for an interface, in the
// files that dhclient, systemd-networkd and NetworkManager keep. A lease only
// counts when its address is one the interface has now, so that a file left
// over from an earlier configuration is not taken for the current one.
// Reads files only; any thread.
class DhcpLeaseReader {
public:
    struct Places {
        // systemd-networkd: one file per interface, named by its index.
        std::string networkd_dir;
        // dhclient's *.leases / *.lease files (NetworkManager's dhclient-*.lease
        // and internal-*-<name>.lease files live in one of these too).
        std::vector<std::string> lease_dirs;
    };

    // The places on a Debian system.
    static Places SystemPlaces();

    explicit DhcpLeaseReader(Places places);

    // The lease of the interface with that name and index whose address is one
    // of addresses; the one that lasts longest when there are several.
    std::optional<DhcpLease> Find(const std::string& name, uint32_t index,
                                  const std::vector<std::string>& addresses) const;

    // Every "lease { ... }" block of a dhclient lease file, in file order.
    // written (the file's modification time) stands in for the time the lease
    // was obtained when the block does not give its length.
    static std::vector<DhcpLease> ParseDhclient(const std::string& text, int64_t written);
    // The lease of a systemd-networkd lease file (also NetworkManager's
    // internal client). It gives no start time: written stands in for it.
    static std::optional<DhcpLease> ParseNetworkd(const std::string& text, int64_t written);
    // A duration in seconds: a plain number, or a span such as "1d 2h 30min".
    static std::optional<int64_t> ParseSeconds(const std::string& text);

private:
    Places places_;
};
