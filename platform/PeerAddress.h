#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <netinet/in.h>

// One end of a connection: an IPv4 socket address (port and address in network
// byte order), the host name found by the last successful resolution and the
// outcome of the last resolution. A plain value: copy it whole to hand it on.
// Resolution runs on the caller's thread and blocks on the system resolver.
struct PeerAddress {
    static constexpr int kHostNameSize = 128;

    char host_name[kHostNameSize] = {};
    sockaddr_in address = {};
    bool valid = false;
    // The resolver's code (an EAI_* value) after a failed resolution.
    int32_t error = 0;

    PeerAddress();

    // Family IPv4, address given in host order (first dotted number in the top
    // byte), port given in host order. Name, valid and error are left alone.
    void Set(uint32_t host_order_address, uint16_t port);

    // A dotted address is looked up in reverse (it must have a name); any other
    // text is resolved by name, the empty text meaning this host.
    bool Resolve(const char* name, uint16_t port);
    bool ResolveAddress(uint32_t host_order_address, uint16_t port);
    // This host's own address. Where the host name maps to a loopback address
    // (common on Linux), the first IPv4 address of an interface that is up and
    // not loopback is taken instead, when there is one.
    bool ResolveLocalHost(uint16_t port);

    // Convenience readers, both in host order.
    uint32_t HostOrderAddress() const;
    uint16_t Port() const;
};

// The IPv4 address at the start of text ("192.168.1.5", also " 192.168.1.5 -
// Mask: ..."), most significant byte first: the first four pieces between dots
// read as "%ld" numbers, a missing or non-numeric piece as 0. Looks at no more
// than 60 characters. Pieces are expected in 0..255; others are not masked.
uint32_t ParseDottedQuad(const char* text);

// The address, in host order, when the whole text is the four-part dotted form
// (each part 0-255 in decimal, no leading zeros, nothing before or after), as
// inet_pton reads it; none for anything else, "127.1" and "010.0.0.1" too.
std::optional<uint32_t> ExactDottedQuad(std::string_view text);

// "a.b.c.d" for an address in host order (first dotted number in the top byte).
std::string DottedQuad(uint32_t host_order_address);

// The sockets interface needs no start-up on this platform; both calls are kept
// so that callers bracket their use of the network the same way everywhere.
bool NetworkStartup();
void NetworkCleanup();
