// The fastest plain transfer of the engine's design, as a yardstick for it:
// blocking sockets, one thread per side, the same 264-byte record first, then
// B bytes a call on whichever data path each side is told to take. It has none
// of the engine's bookkeeping (states, counters, hooks, temporary names), so
// the gap between the two is what that bookkeeping costs.
//
//   transfer_ceiling listen --block-size N [--path copy|splice] --out FILE PORT
//       accepts one connection on 127.0.0.1:PORT, prints "Listening on ..."
//       once ready, stores the stream after the record into FILE and exits.
//       copy: recv(B) -> write; splice: socket -> pipe (sized B) -> file.
//   transfer_ceiling send --block-size N [--path copy|sendfile] PORT FILE
//       sends the record and FILE to 127.0.0.1:PORT, then waits for the
//       receiver's close so that its end means the data landed.
//       copy: read(B) -> send; sendfile: sendfile(B) from the file's position.
//
// With --thread, either side runs on a thread of its own while the first waits
// for it, as the engine's workers do. A process with more than one thread pays
// more per system call on Linux (file references counted, the file position
// locked, the C library's cancellation points armed), so this is the floor for
// a program built around worker threads; without it, a single-threaded one.
//
// Exit status 0 on success, 1 on a failure, 2 on a usage error.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/BareIo.h"
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using namespace bare;

// The engine's socket time-out; set for the same system-call path, never reached here.
constexpr int kTimeoutMs = 10000;

int Fail(const char* what) {
    std::fprintf(stderr, "transfer_ceiling: %s: %s\n", what, std::strerror(errno));
    return 1;
}

// The file from its position to its end, a block a call; the bytes sent or -1.
int64_t CopyLoop(int file, int fd, std::vector<uint8_t>& buffer, std::size_t block) {
    int64_t sent = 0;
    for (;;) {
        const ssize_t n = ::read(file, buffer.data(), block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return sent;
        if (!SendAll(fd, buffer.data(), static_cast<std::size_t>(n)))
            return -1;
        sent += n;
    }
}

int64_t SendFileLoop(int file, int fd, std::size_t block) {
    int64_t sent = 0;
    for (;;) {
        const ssize_t n = ::sendfile(fd, file, nullptr, block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return sent;
        sent += n;
    }
}

int RunSend(std::size_t block, bool zero_copy, int port, const char* path) {
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return Fail(path);
    struct stat st;
    if (fstat(file, &st) != 0)
        return Fail("fstat");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Fail("socket");
    SetTimeouts(fd, kTimeoutMs);
    const sockaddr_in peer = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
        return Fail("connect");

    std::vector<uint8_t> buffer(block < kRecordSize ? kRecordSize : block);
    const char* slash = std::strrchr(path, '/');
    EncodeRecord(buffer.data(), slash ? slash + 1 : path, static_cast<uint32_t>(st.st_size));
    if (!SendAll(fd, buffer.data(), kRecordSize))
        return Fail("send record");

    const int64_t sent =
        zero_copy ? SendFileLoop(file, fd, block) : CopyLoop(file, fd, buffer, block);
    if (sent < 0)
        return Fail(zero_copy ? "sendfile" : "read or send");
    const int64_t remaining = st.st_size - sent;
    ::close(file);

    // Our end of the stream, then the receiver's: it closes after its last write.
    ::shutdown(fd, SHUT_WR);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
    }
    ::close(fd);
    return remaining == 0 ? 0 : 1;
}

// The stream to its end into the file, a block a call; the bytes stored or -1.
int64_t StoreLoop(int fd, int file, std::vector<uint8_t>& buffer, std::size_t block) {
    int64_t stored = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), block, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return stored;
        if (!WriteAll(file, buffer.data(), static_cast<std::size_t>(n)))
            return -1;
        stored += n;
    }
}

// Moves count bytes from the pipe into the file.
bool DrainPipe(int pipe_in, int file, ssize_t count) {
    while (count > 0) {
        const ssize_t n = ::splice(pipe_in, nullptr, file, nullptr, static_cast<std::size_t>(count),
                                   SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        count -= n;
    }
    return true;
}

int64_t SpliceLoop(int fd, int file, std::size_t block) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
        return -1;
    ::fcntl(p[1], F_SETPIPE_SZ, static_cast<int>(block));
    int64_t stored = 0;
    for (;;) {
        const ssize_t n = ::splice(fd, nullptr, p[1], nullptr, block, SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !DrainPipe(p[0], file, n)) {
            ::close(p[0]);
            ::close(p[1]);
            return n == 0 ? stored : -1;
        }
        stored += n;
    }
}

int RunListen(std::size_t block, bool zero_copy, int port, const char* out_path) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0)
        return Fail("socket");
    const int yes = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in local = Loopback(port);
    if (::bind(server, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return Fail("bind");
    if (::listen(server, SOMAXCONN) != 0)
        return Fail("listen");
    std::printf("Listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);

    int fd;
    do {
        fd = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Fail("accept");
    ::close(server);
    SetTimeouts(fd, kTimeoutMs);

    std::vector<uint8_t> buffer(block < kRecordSize ? kRecordSize : block);
    std::size_t got = 0;
    while (got < kRecordSize) {
        const ssize_t n = ::recv(fd, buffer.data() + got, kRecordSize - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Fail("receive record");
        got += static_cast<std::size_t>(n);
    }
    uint32_t announced = 0;
    for (int i = 0; i < 4; ++i)
        announced |= static_cast<uint32_t>(buffer[4 + kNameSize + i]) << (8 * i);

    const int file = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        return Fail(out_path);
    const int64_t stored =
        zero_copy ? SpliceLoop(fd, file, block) : StoreLoop(fd, file, buffer, block);
    if (stored < 0)
        return Fail(zero_copy ? "splice" : "recv or write");
    if (::close(file) != 0)
        return Fail("close");
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    return static_cast<uint32_t>(stored) == announced ? 0 : 1;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: transfer_ceiling listen --block-size N [--path copy|splice] [--thread] --out FILE "
        "PORT\n"
        "       transfer_ceiling send --block-size N [--path copy|sendfile] [--thread] PORT "
        "FILE\n");
    return 2;
}

// The side's whole body, on a thread of its own when asked.
template <typename Body> int Run(bool on_thread, Body body) {
    if (!on_thread)
        return body();
    int status = 1;
    std::thread worker([&] { status = body(); });
    worker.join();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    const std::string mode = argv[1];
    std::size_t block = 65536;
    std::string out;
    std::string path = "copy";
    bool on_thread = false;
    std::vector<std::string> rest;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--block-size" && i + 1 < argc)
            block = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--path" && i + 1 < argc)
            path = argv[++i];
        else if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (a == "--thread")
            on_thread = true;
        else
            rest.push_back(a);
    }
    if (block < 1 || block > (1u << 30))
        return Usage();
    // sendfile cannot be told MSG_NOSIGNAL; a receiver gone makes it fail with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    if (mode == "listen" && rest.size() == 1 && !out.empty() &&
        (path == "copy" || path == "splice"))
        return Run(on_thread, [&] {
            return RunListen(block, path == "splice", std::atoi(rest[0].c_str()), out.c_str());
        });
    if (mode == "send" && rest.size() == 2 && (path == "copy" || path == "sendfile"))
        return Run(on_thread, [&] {
            return RunSend(block, path == "sendfile", std::atoi(rest[0].c_str()), rest[1].c_str());
        });
    return Usage();
}
