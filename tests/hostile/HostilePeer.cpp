/*
 * Opens loopback TCP connections as plain descriptors and ends them, leaving the reset and the
 * record's bytes to rawpeer.
 */
#include "tests/hostile/HostilePeer.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace hostile {

int NewSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Set before connecting, because on Linux the send time-out bounds a blocking connect too.
    timeval tv = {10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

// On failure the descriptor stays open and is still the caller's to close.
bool ConnectSocket(int fd, uint16_t port) {
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

int Connect(uint16_t port) {
    const int fd = NewSocket();
    // A descriptor of -1 skips this and is returned as it is.
    if (fd >= 0 && !ConnectSocket(fd, port)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void Close(int fd) {
    if (fd >= 0)
        ::close(fd);
}

void Reset(int fd) {
    if (fd >= 0)
        rawpeer::ResetClose(fd);
}

std::string Record(const std::string& name_bytes, uint32_t size, uint16_t tag,
                   uint16_t record_size) {
    return rawpeer::Record(name_bytes, size, tag, record_size);
}

} // namespace hostile
