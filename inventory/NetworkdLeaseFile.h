#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "inventory/DhcpLease.h"

// systemd-networkd's lease files (also NetworkManager's internal client's):
// KEY=VALUE lines as systemd's environment files have them. Pure functions of
// the text; any thread.
class NetworkdLeaseFile {
public:
    // The file's lease. It gives no start time: written (the file's
    // modification time) stands in for it. None without an ADDRESS.
    static std::optional<DhcpLease> Parse(const std::string& text, int64_t written);
    // A duration in seconds: a plain number, or a span such as "1d 2h 30min";
    // "infinity" is kNever. None when malformed or beyond 64 bits.
    static std::optional<int64_t> ParseSeconds(const std::string& text);
};
