/*
 * Turns host names and dotted text into IPv4 socket addresses and converts addresses between
 * host-order numbers and text. Resolve does the lookups: ResolveAddress reaches it by formatting
 * its number as text, and ResolveLocalHost passes it the machine's name and then swaps a loopback
 * result for an interface address. Addresses and ports sit in network byte order inside
 * PeerAddress and are converted on the way in and out. A failed lookup clears valid, so callers
 * must check the outcome before using the address.
 */
#include "platform/PeerAddress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

bool NetworkStartup() {
    return true;
}
void NetworkCleanup() {}

PeerAddress::PeerAddress() = default;

void PeerAddress::Set(uint32_t host_order_address, uint16_t port) {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host_order_address);
    address.sin_port = htons(port);
}

uint32_t PeerAddress::HostOrderAddress() const {
    return ntohl(address.sin_addr.s_addr);
}
uint16_t PeerAddress::Port() const {
    return ntohs(address.sin_port);
}

static void CopyName(char (&dest)[PeerAddress::kHostNameSize], const char* name) {
    // Cut to what fits: the resolver's official name may be longer.
    std::size_t i = 0;
    for (; name && name[i] != '\0' && i + 1 < sizeof dest; ++i)
        dest[i] = name[i];
    dest[i] = '\0';
}

bool PeerAddress::Resolve(const char* name, uint16_t port) {
    if (!name)
        name = "";
    // This early return leaves address, host_name and error as they were; the later failures leave
    // address zeroed instead.
    if (std::strcmp(name, "255.255.255.255") == 0) {
        valid = false;
        return false;
    }
    std::memset(&address, 0, sizeof address);

    in_addr parsed;
    // inet_aton also takes short forms, so "127.1" goes this way as 127.0.0.1.
    if (inet_aton(name, &parsed) != 0) {
        // A dotted address resolves only when the resolver knows a name for it.
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr = parsed;
        char host[NI_MAXHOST];
        // NI_NAMEREQD makes an address without a name fail here; otherwise the digits themselves
        // would come back as the name.
        const int rc = getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host,
                                   nullptr, 0, NI_NAMEREQD);
        if (rc != 0) {
            error = rc;
            valid = false;
            return false;
        }
        CopyName(host_name, host);
        address.sin_addr = parsed;
    } else {
        char local[256];
        if (name[0] == '\0') {
            if (gethostname(local, sizeof local) != 0)
                local[0] = '\0';
            // gethostname may leave a truncated name unterminated.
            local[sizeof local - 1] = '\0';
            name = local;
        }
        addrinfo hints = {};
        // Asking for AF_INET alone is what makes the cast of ai_addr to sockaddr_in below valid.
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_CANONNAME;
        addrinfo* result = nullptr;
        const int rc = getaddrinfo(name, nullptr, &hints, &result);
        if (rc != 0 || !result) {
            error = rc != 0 ? rc : EAI_NONAME;
            valid = false;
            if (result)
                freeaddrinfo(result);
            return false;
        }
        CopyName(host_name, result->ai_canonname ? result->ai_canonname : name);
        address.sin_addr = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
        freeaddrinfo(result);
    }
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    valid = true;
    return true;
}

namespace {

// A piece read as scanf's "%ld" reads it (strtol skips the same leading
// white space and stops at the same place); 0 when no number starts it.
// strtol saturates where scanf's behaviour on overflow is undefined.
long ReadPiece(const char* piece) {
    if (piece == nullptr)
        return 0;
    char* end = nullptr;
    const long value = std::strtol(piece, &end, 10);
    return end == piece ? 0 : value;
}

} // namespace

uint32_t ParseDottedQuad(const char* text) {
    char copy[61] = {};
    if (text != nullptr)
        std::memcpy(copy, text, strnlen(text, 60));

    const char* pieces[4] = {};
    char* save = nullptr;
    // strtok_r overwrites the dots, hence the copy, and skips empty pieces: "1..2.3" gives 1, 2, 3
    // and a missing fourth, so 1.2.3.0.
    char* piece = strtok_r(copy, ".", &save);
    for (int i = 0; i < 4 && piece != nullptr; ++i) {
        pieces[i] = piece;
        piece = i < 3 ? strtok_r(nullptr, ".", &save) : nullptr;
    }

    uint32_t address = static_cast<uint32_t>(ReadPiece(pieces[0]));
    for (int i = 1; i < 4; ++i)
        address = (address << 8) | static_cast<uint32_t>(ReadPiece(pieces[i]));
    return address;
}

std::optional<uint32_t> ExactDottedQuad(std::string_view text) {
    // inet_pton reads a C string: a NUL inside the text would cut it short.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string terminated(text);
    in_addr a{};
    if (inet_pton(AF_INET, terminated.c_str(), &a) != 1)
        return std::nullopt;
    return ntohl(a.s_addr);
}

std::string DottedQuad(uint32_t a) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF,
                  (a >> 8) & 0xFF, a & 0xFF);
    return text;
}

bool PeerAddress::ResolveAddress(uint32_t a, uint16_t port) {
    return Resolve(DottedQuad(a).c_str(), port);
}

static bool FirstNonLoopbackAddress(in_addr* out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before its family.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        *out = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
        found = true;
    }
    // The list owns the addresses, so out was filled by value before this.
    freeifaddrs(list);
    return found;
}

bool PeerAddress::ResolveLocalHost(uint16_t port) {
    char name[256];
    if (gethostname(name, sizeof name) != 0)
        name[0] = '\0';
    name[sizeof name - 1] = '\0';
    const bool ok = Resolve(name, port);
    // Many Linux systems map the host name to 127.0.1.1; a peer on another machine
    // needs a real interface address.
    if (ok && (ntohl(address.sin_addr.s_addr) >> 24) == 127) {
        // Only the address is replaced: host_name and port stay as resolved, and without a
        // suitable interface the loopback address stands.
        in_addr real;
        if (FirstNonLoopbackAddress(&real))
            address.sin_addr = real;
    }
    return ok;
}
