#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inventory/DhcpLease.h"

// dhclient's lease files (also NetworkManager's dhclient-*.lease files), read
// as dhclient writes them. Pure functions of the text; any thread.
class DhclientLeaseFile {
public:
    // Every top-level "lease { ... }" block of the file, in file order.
    // Strings are read with dhclient's escapes (\" \\ \t \r \n \b, octal
    // \ooo, hex \xhh); comments run from '#' to the end of the line. A block
    // that the text does not close is not a lease. written (the file's
    // modification time) stands in for the time the lease was obtained when
    // the block does not give its length.
    static std::vector<DhcpLease> Parse(const std::string& text, int64_t written);
    // A time of an "expire"/"renew"/... statement, the words after the
    // keyword: "never", "epoch <seconds>" or "<weekday> YYYY/MM/DD HH:MM:SS"
    // (UTC). None for anything else, including dates that do not exist.
    static std::optional<int64_t> ParseTime(const std::vector<std::string>& words);
};
