/*
 * Plays the other side of a TCP connection on loopback with plain socket calls. Listen and Accept
 * make the receiving side, while Connect joins NewSocket and ConnectSocket for the sending side.
 * SendAll, ReadExactly and ReadToEnd loop over partial transfers and retry after a signal.
 * Transfer combines these into one complete file upload: it connects, sends a Record and the data,
 * half-closes, then waits for the receiver to close.
 */
#include "tests/support/RawPeer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace rawpeer {

// The address is given as a number in host order: 0x7F000001 is 127.0.0.1.
PeerAddress Loopback(uint16_t port) {
    PeerAddress a;
    a.Set(0x7F000001, port);
    return a;
}

static sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

int Listen(uint16_t* port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The value in *port is read as well as written: 0 lets the kernel choose and anything else
    // asks for that port, so callers must set it first.
    sockaddr_in sa = LoopbackAddress(port ? *port : 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    if (port)
        *port = LocalPort(fd);
    return fd;
}

int Accept(int listening_fd, int timeout_ms) {
    pollfd p = {listening_fd, POLLIN, 0};
    // A time-out gives 0 and a failure gives -1, so anything but 1 means there is no connection to
    // accept.
    if (::poll(&p, 1, timeout_ms) != 1)
        return -1;
    return ::accept4(listening_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

int NewSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // On Linux the send time-out also limits connect, so it has to be set before the socket is
    // connected.
    const timeval ten_seconds = {10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &ten_seconds, sizeof ten_seconds);
    SetReceiveTimeout(fd, 10000);
    return fd;
}

// Leaves fd open on failure, because the caller owns it; Connect closes it in that case.
bool ConnectSocket(int fd, uint16_t port) {
    sockaddr_in sa = LoopbackAddress(port);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

int Connect(uint16_t port) {
    const int fd = NewSocket();
    if (fd >= 0 && !ConnectSocket(fd, port)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns 0 when no socket could be bound. Nothing reserves the port once it is released, so use
// it soon.
uint16_t FreePort() {
    uint16_t port = 0;
    const int fd = Listen(&port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

uint16_t LocalPort(int fd) {
    sockaddr_in sa = {};
    socklen_t length = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

void SetReceiveTimeout(int fd, int timeout_ms) {
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. A time-out of
    // 0 means waiting without limit.
    timeval tv = {timeout_ms / 1000, static_cast<suseconds_t>(timeout_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool HasLoopbackSocket(SocketEnd end, uint16_t port, const char* state) {
    std::ifstream tcp("/proc/net/tcp");
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    for (std::string line; std::getline(tcp, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, st;
        fields >> slot >> local >> remote >> st;
        // The heading line of the table goes through this test too, but its words never equal an
        // address.
        if ((end == SocketEnd::kLocal ? local : remote) == wanted && st == state)
            return true;
    }
    return false;
}

bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the test program.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadExactly(int fd, std::size_t count, std::string* out) {
    out->clear();
    char buffer[65536];
    while (out->size() < count) {
        // Never asks for more than is still missing, so bytes after count stay in the socket for
        // the next read. For 70000 bytes the first call asks for 65536.
        const std::size_t want = std::min(sizeof buffer, count - out->size());
        const ssize_t n = ::recv(fd, buffer, want, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // On failure, out keeps the bytes that did arrive.
        if (n <= 0)
            return false;
        out->append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

Drained ReadToEnd(int fd) {
    Drained d;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            d.orderly_end = true;
            return d;
        }
        if (n < 0) {
            // A receive time-out ends up here as EAGAIN and a reset as ECONNRESET; the bytes read
            // before it are kept.
            d.error = errno;
            return d;
        }
        d.bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

void HalfClose(int fd) {
    ::shutdown(fd, SHUT_WR);
}

void ResetClose(int fd) {
    // Linger on with zero seconds makes close drop unsent data and send a reset.
    linger hard = {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

std::string Record(const std::string& name, uint32_t size, uint16_t tag, uint16_t record_size) {
    // 2 bytes of tag, 2 of record size, 256 of name and 4 of size make 264. The length stays 264
    // whatever record_size says, so a test can announce a false one.
    std::string r(264, '\0');
    r[0] = static_cast<char>(tag & 0xFF);
    r[1] = static_cast<char>(tag >> 8);
    r[2] = static_cast<char>(record_size & 0xFF);
    r[3] = static_cast<char>(record_size >> 8);
    // Replaces as many bytes as it inserts, so the size field stays at offset 260. A 5-byte name
    // leaves 251 zeros after it.
    r.replace(4, std::min<std::size_t>(name.size(), 256), name.substr(0, 256));
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    for (std::size_t i = 0; i < 4; ++i)
        r[260 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    return r;
}

bool Transfer(uint16_t port, const std::string& name, const std::string& data) {
    const int fd = Connect(port);
    if (fd < 0)
        return false;
    const bool sent = SendAll(fd, Record(name, static_cast<uint32_t>(data.size())) + data);
    // Ends only the sending direction, so the receiver sees the end of the data while its own
    // close can still be read here.
    HalfClose(fd);
    // Reading is skipped when sending failed. A receiver that stays silent for 10 seconds counts
    // as a failure, because the read then ends with a time-out.
    const bool orderly = sent && ReadToEnd(fd).orderly_end;
    ::close(fd);
    return orderly;
}

} // namespace rawpeer
