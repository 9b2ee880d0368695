/*
 * Lists network devices and IPv4 addresses by talking to the kernel's routing netlink socket. Read
 * sends one dump request for links and one for addresses; ReceiveDump gathers each reply into a
 * flat byte buffer, which ParseLinks and ParseAddresses then decode. Both parsers and the receiver
 * walk messages with EachMessage, and attributes with EachAttribute, so the bounds checks sit in
 * those two walkers. Sequence numbers tie replies to requests, and a dump that the kernel marks as
 * interrupted is repeated.
 */
#include "inventory/RtNetlink.h"

#include <cerrno>
#include <cstring>

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace rtnetlink {
namespace {

// Rounds up to a multiple of four, the alignment of netlink messages and attributes: 17 becomes 20
// and 16 stays 16.
constexpr std::size_t Align4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

constexpr std::size_t kHeader = Align4(sizeof(nlmsghdr));
constexpr std::size_t kAttrHeader = Align4(sizeof(rtattr));

// Calls take(header, body, body_size) for each message of a buffer; false
// when a message claims more bytes than the buffer has or fewer than its header.
template <typename Take> bool EachMessage(const uint8_t* p, std::size_t size, Take take) {
    std::size_t off = 0;
    // off never passes size, so size - off cannot wrap around. Fewer bytes left than a header are
    // taken as the end, not as an error.
    while (size - off >= sizeof(nlmsghdr)) {
        nlmsghdr h;
        // Copied out rather than cast, because the bytes need not be aligned for the struct.
        std::memcpy(&h, p + off, sizeof h);
        if (h.nlmsg_len < kHeader || h.nlmsg_len > size - off)
            return false;
        if (!take(h, p + off + kHeader, h.nlmsg_len - kHeader))
            return false;
        // The length in the header leaves out the padding, and the last message may come without
        // it. With 18 bytes left and a length of 18, the aligned step of 20 would run past the
        // end, so it stops at size.
        const std::size_t step = Align4(h.nlmsg_len);
        off = step > size - off ? size : off + step;
    }
    return true;
}

// Calls take(type, payload, payload_size) for each attribute of an area;
// false when one claims more than the area has.
template <typename Take> bool EachAttribute(const uint8_t* p, std::size_t size, Take take) {
    std::size_t off = 0;
    while (size - off >= sizeof(rtattr)) {
        rtattr a;
        std::memcpy(&a, p + off, sizeof a);
        if (a.rta_len < sizeof(rtattr) || a.rta_len > size - off)
            return false;
        const std::size_t payload = a.rta_len >= kAttrHeader ? a.rta_len - kAttrHeader : 0;
        // The mask strips the flag bits that share the type field, so that callers can compare
        // with the plain IFLA_ and IFA_ constants.
        take(static_cast<uint16_t>(a.rta_type & NLA_TYPE_MASK), p + off + kAttrHeader, payload);
        const std::size_t step = Align4(a.rta_len);
        off = step > size - off ? size : off + step;
    }
    return true;
}

// Stops at the first NUL, since the kernel sends names with their terminator; without one, all n
// bytes are taken.
std::string Text(const uint8_t* p, std::size_t n) {
    const void* nul = std::memchr(p, 0, n);
    return std::string(reinterpret_cast<const char*>(p),
                       nul != nullptr ? static_cast<const uint8_t*>(nul) - p : n);
}

// Owns the descriptor and closes it on every return path of Read. Copying is disabled because two
// owners would close it twice.
class Socket {
public:
    Socket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Asks for a full dump of one kind. A link request carries an ifinfomsg and an address request an
// ifaddrmsg, so the length is worked out for the one in use and only that many bytes of the union
// are sent. AF_INET restricts the address dump to IPv4.
bool Request(int fd, uint16_t type, uint32_t seq) {
    struct {
        nlmsghdr h;
        union {
            ifinfomsg link;
            ifaddrmsg address;
        } body;
    } request;
    std::memset(&request, 0, sizeof request);
    const bool link = type == RTM_GETLINK;
    request.h.nlmsg_len =
        static_cast<uint32_t>(NLMSG_LENGTH(link ? sizeof(ifinfomsg) : sizeof(ifaddrmsg)));
    request.h.nlmsg_type = type;
    request.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.h.nlmsg_seq = seq;
    if (link)
        request.body.link.ifi_family = AF_UNSPEC;
    else
        request.body.address.ifa_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        const ssize_t sent = ::sendto(fd, &request, request.h.nlmsg_len, 0,
                                      reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
        if (sent < 0 && errno == EINTR)
            continue;
        return sent == static_cast<ssize_t>(request.h.nlmsg_len);
    }
}

// kInterrupted means that a complete dump arrived but the kernel flagged it as possibly
// inconsistent; its messages can still be parsed.
enum class Outcome { kDone, kInterrupted, kFailed };

// The messages of one dump, copied one after the other (each padded to four
// bytes) into messages, up to its NLMSG_DONE.
Outcome ReceiveDump(int fd, uint32_t seq, std::vector<uint8_t>& messages) {
    std::vector<uint8_t> datagram;
    bool interrupted = false;
    for (;;) {
        // The length of the next datagram, so that none is ever cut.
        ssize_t n = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
        if (n < 0 && errno == EINTR)
            continue;
        // This also covers the receive timeout set in Read, so a kernel that stops answering ends
        // in failure instead of a hang.
        if (n <= 0)
            return Outcome::kFailed;
        // MSG_PEEK left the datagram queued and MSG_TRUNC reported its full length, so the buffer
        // can be sized before the real read.
        datagram.resize(static_cast<std::size_t>(n));
        sockaddr_nl from{};
        socklen_t from_size = sizeof from;
        do {
            n = ::recvfrom(fd, datagram.data(), datagram.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &from_size);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return Outcome::kFailed;
        if (from.nl_pid != 0)
            continue; // not from the kernel
        bool done = false;
        bool failed = false;
        const bool whole =
            EachMessage(datagram.data(), static_cast<std::size_t>(n),
                        [&](const nlmsghdr& h, const uint8_t* body, std::size_t) {
                            // After an attempt is repeated, the socket could still hold replies to
                            // an older request; mixing them in would blend two dumps.
                            if (h.nlmsg_seq != seq || done)
                                return true; // an earlier request's, or after the end
                            // The flag may sit on any message of the dump, so it is remembered
                            // until the end. Reading goes on to NLMSG_DONE even then, which leaves
                            // the socket drained for the next request.
                            if ((h.nlmsg_flags & NLM_F_DUMP_INTR) != 0)
                                interrupted = true;
                            if (h.nlmsg_type == NLMSG_DONE) {
                                done = true;
                            } else if (h.nlmsg_type == NLMSG_ERROR) {
                                failed = true;
                                done = true;
                            } else if (h.nlmsg_type >= NLMSG_MIN_TYPE) {
                                // EachMessage has checked that the whole message is there.
                                const uint8_t* start = body - kHeader;
                                // Types below NLMSG_MIN_TYPE are netlink control messages and are
                                // not copied. The copy includes the header, and padding the buffer
                                // to four bytes puts the next message where EachMessage will look
                                // for it.
                                messages.insert(messages.end(), start, start + h.nlmsg_len);
                                messages.resize(Align4(messages.size()), 0);
                            }
                            return true;
                        });
        if (!whole || failed)
            return Outcome::kFailed;
        if (done)
            return interrupted ? Outcome::kInterrupted : Outcome::kDone;
    }
}

// The buffer is cleared first, so it starts aligned and holds the messages of this dump alone.
Outcome DumpOnce(int fd, uint16_t type, uint32_t seq, std::vector<uint8_t>& messages) {
    messages.clear();
    if (!Request(fd, type, seq))
        return Outcome::kFailed;
    return ReceiveDump(fd, seq, messages);
}

} // namespace

// Appends one Link for each RTM_NEWLINK message that has a positive index and a name; other
// messages are skipped. A message too short for its fixed part, or with a broken attribute, stops
// the walk and returns false, though links may already hold earlier entries.
bool ParseLinks(const void* data, std::size_t size, std::vector<Link>& links) {
    return EachMessage(static_cast<const uint8_t*>(data), size,
                       [&](const nlmsghdr& h, const uint8_t* body, std::size_t body_size) {
                           if (h.nlmsg_type != RTM_NEWLINK)
                               return true;
                           if (body_size < sizeof(ifinfomsg))
                               return false;
                           ifinfomsg info;
                           std::memcpy(&info, body, sizeof info);
                           if (info.ifi_index <= 0)
                               return true;
                           Link link;
                           link.index = static_cast<uint32_t>(info.ifi_index);
                           link.type = info.ifi_type;
                           const std::size_t fixed = Align4(sizeof(ifinfomsg));
                           if (body_size < fixed)
                               return false;
                           const bool whole =
                               EachAttribute(body + fixed, body_size - fixed,
                                             [&](uint16_t type, const uint8_t* p, std::size_t n) {
                                                 if (type == IFLA_IFNAME)
                                                     link.name = Text(p, n);
                                                 else if (type == IFLA_ADDRESS)
                                                     link.hardware_address.assign(p, p + n);
                                                 else if (type == IFLA_IFALIAS)
                                                     link.alias = Text(p, n);
                                             });
                           if (!whole)
                               return false;
                           if (!link.name.empty())
                               links.push_back(std::move(link));
                           return true;
                       });
}

// Works as ParseLinks does, appending IPv4 addresses. Other families, prefixes above 32 and a zero
// index are skipped, while truncated data fails the whole parse.
bool ParseAddresses(const void* data, std::size_t size, std::vector<Address>& addresses) {
    return EachMessage(
        static_cast<const uint8_t*>(data), size,
        [&](const nlmsghdr& h, const uint8_t* body, std::size_t body_size) {
            if (h.nlmsg_type != RTM_NEWADDR)
                return true;
            if (body_size < sizeof(ifaddrmsg))
                return false;
            ifaddrmsg info;
            std::memcpy(&info, body, sizeof info);
            if (info.ifa_family != AF_INET || info.ifa_prefixlen > 32 || info.ifa_index == 0)
                return true;
            Address address;
            address.index = info.ifa_index;
            address.prefix = info.ifa_prefixlen;
            bool has_local = false, has_address = false;
            uint32_t local = 0, peer = 0;
            const std::size_t fixed = Align4(sizeof(ifaddrmsg));
            if (body_size < fixed)
                return false;
            const bool whole = EachAttribute(body + fixed, body_size - fixed,
                                             [&](uint16_t type, const uint8_t* p, std::size_t n) {
                                                 // The length check keeps the four-byte copy inside
                                                 // the payload. The bytes are copied unchanged, so
                                                 // the address stays in network byte order.
                                                 if (type == IFA_LOCAL && n == 4) {
                                                     std::memcpy(&local, p, 4);
                                                     has_local = true;
                                                 } else if (type == IFA_ADDRESS && n == 4) {
                                                     std::memcpy(&peer, p, 4);
                                                     has_address = true;
                                                 } else if (type == IFA_LABEL) {
                                                     address.label = Text(p, n);
                                                 }
                                             });
            if (!whole)
                return false;
            // On a point-to-point device IFA_ADDRESS is the far end; IFA_LOCAL
            // is ours whenever the kernel gives it.
            if (!has_local && !has_address)
                return true;
            address.local = has_local ? local : peer;
            addresses.push_back(std::move(address));
            return true;
        });
}

bool Read(Dump& dump) {
    Socket socket;
    if (socket.fd() < 0)
        return false;
    // Limits each receive to five seconds. The limit applies per call, so a whole dump may take
    // longer.
    timeval bound{5, 0};
    setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    // The port id stays zero, which lets the kernel assign a unique one at bind.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return false;

    // Increased for every request, so each dump of each attempt has its own number for ReceiveDump
    // to match.
    uint32_t seq = 1;
    std::vector<uint8_t> messages;
    // Devices and addresses may change while the kernel walks them; it marks
    // such a dump, and a few more tries settle it. The last one stands.
    constexpr int kTries = 4;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const Outcome links = DumpOnce(socket.fd(), RTM_GETLINK, seq++, messages);
        if (links == Outcome::kFailed)
            return false;
        // Each attempt fills a new Dump, so entries from an interrupted try do not pile up, and
        // the caller's dump is replaced only once both lists have parsed.
        Dump fresh;
        if (!ParseLinks(messages.data(), messages.size(), fresh.links))
            return false;
        const Outcome addresses = DumpOnce(socket.fd(), RTM_GETADDR, seq++, messages);
        if (addresses == Outcome::kFailed)
            return false;
        if (!ParseAddresses(messages.data(), messages.size(), fresh.addresses))
            return false;
        dump = std::move(fresh);
        // Both dumps must be uninterrupted to stop early. If the fourth attempt is still
        // interrupted, its result is kept and Read returns true, so callers must cope with
        // duplicate or missing entries.
        if (links == Outcome::kDone && addresses == Outcome::kDone)
            break;
    }
    return true;
}

} // namespace rtnetlink
