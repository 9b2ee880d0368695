#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/PeerAddress.h"

namespace quillpost::cli {

struct HostPort {
    std::string host; // empty when only ":PORT" was given
    uint16_t port = 0;
};

// Splits "HOST[:PORT]" (or ":PORT"); nullopt for a port that is not a number in
// range (1..65535, or 0..65535 when allow_zero).
std::optional<HostPort> ParseHostPort(const std::string& text, uint16_t default_port,
                                      bool allow_zero);

// True for a host text that can only be meant as a numeric address: its last
// label (after one trailing dot is dropped) is all digits, which no host name's
// top-level label is ("999.1.1.1", "10.1", "0x7f.0.0.1", "3232235777"). Such a
// text must be a dotted address of four parts 0-255 (ExactDottedQuad), or it is refused rather
// than handed to the resolver, which would read some of these as other
// addresses (octal, hexadecimal, fewer parts).
bool HasAddressShape(const std::string& host);

// A dotted IPv4 address is used as it stands; any other text is resolved to its
// first IPv4 address. Fills out (family, address, port); false when unknown.
bool ToPeerAddress(const HostPort& where, const std::string& default_host, PeerAddress* out,
                   std::string* error);

} // namespace quillpost::cli
