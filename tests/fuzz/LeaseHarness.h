#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Feeds one arbitrary text to the lease parsers (dhclient's and
// systemd-networkd's formats) and checks what must hold whatever the text
// is: no undefined behaviour (under the sanitizers), a server is a dotted
// address or nothing, times reach the records as the inventory's texts expect
// (negative exactly when missing or before 1970), every lease read back from
// a block written the way dhclient writes it comes out the same, the text
// quoted as a dhclient string inside a lease block yields that one block
// and no other, and a time written in dhclient's date form reads back as
// itself. Stateless; any thread. Returns an empty text, or what went wrong.
namespace leasefuzz {

std::string RunOne(const uint8_t* data, std::size_t size);

} // namespace leasefuzz
