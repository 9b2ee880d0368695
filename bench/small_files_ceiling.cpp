// The fastest plain way of sending many small files with the engine's design,
// as a yardstick for quillpost-cli: one connection per file, the same 264-byte
// record first, a thread per receiving connection that writes into an unnamed
// temporary file and links it to its name once the stream ended with the
// announced size, then closes in order; and a sender that starts a thread per
// file and keeps N of them in flight, each waiting for the receiver's orderly
// close as its word that the file is stored. It has none of the engine's
// bookkeeping (states, counters, hooks, snapshots, progress), so the gap
// between the two is what that bookkeeping and the command line cost.
//
//   small_files_ceiling listen [--sync] --dir DIR PORT
//       accepts connections on 127.0.0.1:PORT until killed, prints
//       "Listening on ..." once ready, stores each file into DIR. With
//       --sync it stores as durably as quillpost-cli's listener does by
//       default: fdatasync of the file before it is named, then fsync of
//       the folder before the orderly close.
//   small_files_ceiling send --parallel N PORT FILE...
//       sends every FILE to 127.0.0.1:PORT, N at a time; prints the number
//       of files sent and exits once the receiver confirmed every one.
//
// Exit status 0 on success, 1 on a failure, 2 on a usage error.

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BareIo.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using namespace bare;

// The command line's default block size and the engine's socket time-out, for
// the same system calls.
constexpr std::size_t kBlock = 1048576;
constexpr int kTimeoutMs = 10000;
// Worker threads ask for the same small stack as the engine's.
#ifndef QUILLPOST_THREAD_STACK_SIZE
#define QUILLPOST_THREAD_STACK_SIZE 8192
#endif

void Warn(const char* what) {
    std::fprintf(stderr, "small_files_ceiling: %s: %s\n", what, std::strerror(errno));
}

bool StartThread(void* (*fn)(void*), void* arg) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    const std::size_t stack = QUILLPOST_THREAD_STACK_SIZE;
    const std::size_t minimum = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attr, stack < minimum ? minimum : stack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    const bool ok = pthread_create(&t, &attr, fn, arg) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

// ---- receiving side ----

std::string g_dir;
bool g_sync = false;

bool SyncData(int file) {
    int rc;
    do {
        rc = ::fdatasync(file);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Opened afresh for every file, as the engine does.
bool SyncDir() {
    const int dir = ::open(g_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    int rc;
    do {
        rc = ::fsync(dir);
    } while (rc != 0 && errno == EINTR);
    const bool ok = rc == 0 || errno == EINVAL;
    ::close(dir);
    return ok;
}

// Where O_TMPFILE is refused: a hidden name in the folder, renamed at the end.
std::atomic<unsigned> g_temp_serial{0};

// Names the received file (ok: it came whole) or drops it, and closes it;
// with --sync the data reaches the disk before the name, and the name before
// the sender is told. True when the file is stored.
bool StoreFile(bool ok, int file, const std::string& temp, const char* name) {
    if (ok && g_sync && !SyncData(file)) {
        Warn("fdatasync");
        ok = false;
    }
    if (ok) {
        const std::string path = g_dir + "/" + name;
        if (temp.empty()) {
            const std::string proc = "/proc/self/fd/" + std::to_string(file);
            ok = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
        } else {
            ok = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
        }
        if (!ok)
            Warn(path.c_str());
    }
    if (!ok && !temp.empty())
        ::unlink(temp.c_str());
    if (file >= 0)
        ::close(file);
    if (ok && g_sync && !SyncDir()) {
        Warn("fsync folder");
        ok = false;
    }
    return ok;
}

void* ReceiveOne(void* arg) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    SetTimeouts(fd, kTimeoutMs);
    // On the heap like the engine's (a worker's stack is a few KiB), and like
    // it left as it comes: only what a file fills is ever touched.
    const std::unique_ptr<uint8_t[]> storage(new uint8_t[kBlock]);
    uint8_t* buffer = storage.get();
    std::size_t got = 0;
    bool ok = true;
    while (ok && got < kRecordSize) {
        const ssize_t n = ::recv(fd, buffer + got, kRecordSize - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            got += static_cast<std::size_t>(n);
    }
    uint32_t announced = 0;
    char name[kNameSize];
    if (ok) {
        for (int i = 0; i < 4; ++i)
            announced |= static_cast<uint32_t>(buffer[4 + kNameSize + i]) << (8 * i);
        std::memcpy(name, buffer + 4, kNameSize);
        name[kNameSize - 1] = '\0';
        ok = name[0] != '\0' && std::strchr(name, '/') == nullptr;
    }
    std::string temp;
    int file = -1;
    if (ok) {
        file = ::open(g_dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (file < 0) {
            temp = g_dir + "/.part-" + std::to_string(getpid()) + "-" +
                   std::to_string(g_temp_serial.fetch_add(1));
            file = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        }
        ok = file >= 0;
    }
    int64_t stored = 0;
    while (ok) {
        const ssize_t n = ::recv(fd, buffer, kBlock, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = WriteAll(file, buffer, static_cast<std::size_t>(n));
        stored += n;
    }
    ok = StoreFile(ok && static_cast<uint32_t>(stored) == announced, file, temp, name);
    if (ok) {
        // Orderly close: the sender's word that the file is stored.
        ::shutdown(fd, SHUT_WR);
    } else {
        // A reset: its word that it is not.
        linger l = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
    return nullptr;
}

int RunListen(int port, const std::string& dir) {
    g_dir = dir;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0)
        return Warn("socket"), 1;
    const int yes = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in local = Loopback(port);
    if (::bind(server, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return Warn("bind"), 1;
    if (::listen(server, SOMAXCONN) != 0)
        return Warn("listen"), 1;
    std::printf("Listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR)
                Warn("accept");
            continue;
        }
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the descriptor rides in the argument's bits.
        if (!StartThread(ReceiveOne, reinterpret_cast<void*>(static_cast<intptr_t>(fd)))) {
            Warn("thread");
            ::close(fd);
        }
    }
}

// ---- sending side ----

struct Sender {
    int port = 0;
    std::mutex mutex;
    std::condition_variable ended;
    int in_flight = 0;
    int failures = 0;
};

struct SendJob {
    Sender* owner;
    const char* path;
};

bool SendFile(int port, const char* path) {
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return Warn(path), false;
    struct stat st;
    if (fstat(file, &st) != 0) {
        ::close(file);
        return Warn("fstat"), false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0;
    if (ok) {
        SetTimeouts(fd, kTimeoutMs);
        const sockaddr_in peer = Loopback(port);
        ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
        if (!ok)
            Warn("connect");
    }
    const std::unique_ptr<uint8_t[]> storage(new uint8_t[kBlock]);
    uint8_t* buffer = storage.get();
    if (ok) {
        const char* slash = std::strrchr(path, '/');
        EncodeRecord(buffer, slash ? slash + 1 : path, static_cast<uint32_t>(st.st_size));
        ok = SendAll(fd, buffer, kRecordSize);
    }
    int64_t remaining = st.st_size;
    while (ok) {
        const ssize_t n = ::read(file, buffer, kBlock);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = SendAll(fd, buffer, static_cast<std::size_t>(n));
        remaining -= n;
    }
    ::close(file);
    if (ok) {
        // Our end of the stream, then the receiver's: an orderly close means
        // stored, a reset means not.
        ::shutdown(fd, SHUT_WR);
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, kBlock, 0);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n == 0;
            break;
        }
    }
    if (fd >= 0)
        ::close(fd);
    return ok && remaining == 0;
}

void* SendOne(void* arg) {
    // Handed over by RunSend; freed before the thread reports its end.
    std::unique_ptr<SendJob> job(static_cast<SendJob*>(arg));
    const bool ok = SendFile(job->owner->port, job->path);
    Sender* s = job->owner;
    job.reset();
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        --s->in_flight;
        if (!ok)
            ++s->failures;
    }
    s->ended.notify_one();
    return nullptr;
}

int RunSend(int parallel, int port, const std::vector<std::string>& files) {
    Sender s;
    s.port = port;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (const std::string& f : files) {
        s.ended.wait(lock, [&] { return s.in_flight < parallel; });
        ++s.in_flight;
        auto job = std::make_unique<SendJob>(SendJob{&s, f.c_str()});
        if (StartThread(SendOne, job.get())) {
            static_cast<void>(job.release()); // the thread owns it now
        } else {
            --s.in_flight;
            ++s.failures;
        }
    }
    s.ended.wait(lock, [&] { return s.in_flight == 0; });
    std::printf("%zu files sent, %d failed\n", files.size(), s.failures);
    return s.failures == 0 ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr, "usage: small_files_ceiling listen [--sync] --dir DIR PORT\n"
                         "       small_files_ceiling send --parallel N PORT FILE...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    const std::string mode = argv[1];
    int parallel = 8;
    std::string dir;
    std::vector<std::string> rest;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--parallel" && i + 1 < argc)
            parallel = std::atoi(argv[++i]);
        else if (a == "--sync")
            g_sync = true;
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else
            rest.push_back(a);
    }
    if (parallel < 1)
        return Usage();
    if (mode == "listen" && rest.size() == 1 && !dir.empty())
        return RunListen(std::atoi(rest[0].c_str()), dir);
    if (mode == "send" && rest.size() >= 2) {
        const int port = std::atoi(rest[0].c_str());
        rest.erase(rest.begin());
        return RunSend(parallel, port, rest);
    }
    return Usage();
}
