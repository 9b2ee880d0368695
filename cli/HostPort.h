#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "PeerAddress.h"

namespace quillpost::cli {

struct HostPort {
    std::string host; // empty when only ":PORT" was given
    uint16_t port = 0;
};

// Splits "HOST[:PORT]" (or ":PORT"); nullopt for a port that is not a number in
// range (1..65535, or 0..65535 when allow_zero).
std::optional<HostPort> ParseHostPort(const std::string& text, uint16_t default_port,
                                      bool allow_zero);

// A dotted IPv4 address is used as it stands; any other text is resolved to its
// first IPv4 address. Fills out (family, address, port); false when unknown.
bool ToPeerAddress(const HostPort& where, const std::string& default_host, PeerAddress* out,
                   std::string* error);

} // namespace quillpost::cli
