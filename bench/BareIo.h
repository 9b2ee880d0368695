#pragma once

// The plain POSIX pieces the benchmarks' bare programs share: the engine's
// design with nothing of the engine, so that they measure only the design.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace bare {

constexpr std::size_t kRecordSize = 264;
constexpr std::size_t kNameSize = 256;

inline void SetTimeouts(int fd, int timeout_ms) {
    timeval tv;
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(timeout_ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

inline sockaddr_in Loopback(int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Every byte out, with send (MSG_NOSIGNAL) on a socket or write on a file.
inline bool PutAll(int fd, const void* data, std::size_t length, bool socket) {
    auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = socket ? ::send(fd, p, length, MSG_NOSIGNAL) : ::write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}
inline bool SendAll(int fd, const uint8_t* p, std::size_t length) {
    return PutAll(fd, p, length, true);
}
inline bool WriteAll(int fd, const uint8_t* p, std::size_t length) {
    return PutAll(fd, p, length, false);
}

// Exactly length bytes, or false when the stream ends or fails first.
inline bool ReadAll(int fd, void* data, std::size_t length) {
    auto* p = static_cast<uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = ::read(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Little-endian like the engine's record: tag 4, record size 264, name, size.
inline void EncodeRecord(uint8_t* out, const char* name, uint32_t size) {
    std::memset(out, 0, kRecordSize);
    out[0] = 4;
    out[2] = static_cast<uint8_t>(kRecordSize & 0xFF);
    out[3] = static_cast<uint8_t>(kRecordSize >> 8);
    std::strncpy(reinterpret_cast<char*>(out + 4), name, kNameSize - 1);
    for (int i = 0; i < 4; ++i)
        out[4 + kNameSize + i] = static_cast<uint8_t>(size >> (8 * i));
}

} // namespace bare
