#pragma once

// The plain POSIX pieces the benchmarks' bare programs share: the engine's
// design with nothing of the engine, so that they measure only the design.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <dirent.h>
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

// What this process holds, read from /proc/self: the benchmarks run the
// listener in their own process so that these are the listener's figures.
struct Figures {
    double resident_mib = 0;
    double high_water_mib = 0;
    int descriptors = 0;
    int threads = 0;
};

inline Figures Measure() {
    Figures f;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        long v = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &v) == 1)
            f.resident_mib = static_cast<double>(v) / 1024.0;
        else if (std::sscanf(line.c_str(), "VmHWM: %ld kB", &v) == 1)
            f.high_water_mib = static_cast<double>(v) / 1024.0;
        else if (std::sscanf(line.c_str(), "Threads: %ld", &v) == 1)
            f.threads = static_cast<int>(v);
    }
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                ++f.descriptors;
        ::closedir(d);
        --f.descriptors; // the one opendir holds
    }
    return f;
}

// The entries of a folder, not counting "." and "..".
inline int CountFiles(const std::string& dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        ::closedir(d);
    }
    return n;
}

// Removes a folder of plain files (no subfolders) and the folder itself.
inline void RemoveTree(const std::string& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlink((dir + "/" + e->d_name).c_str());
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

} // namespace bare
