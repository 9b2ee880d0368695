// Many connections held open at once into one listener: what they cost the
// receiving process, and whether it gives everything back.
//
// The listener (vell::incoming_connection_handler) runs in this process; the
// connections come from a child forked before any thread starts, so that the
// figures read from /proc/self are the listener's alone. The child opens N
// connections (10,000 by default) without blocking, sends each the 264-byte
// record of a small file and then trickles it a byte a second, so that every
// receiver stays in its data phase until all of them are open; halfway through
// it also sends one real file of a few MiB whole. Once every connection has
// been open for the hold time, each gets its last byte and a half-close, and
// the child waits for every receiver's orderly close (the word that its file
// is stored).
//
// Printed: the listener's resident size (sampled, and the kernel's high-water
// mark), descriptors and threads before the listener, at their peak and after
// its teardown; how many connections were served and how many receivers used
// the splice path; whether the real file was stored byte-identical.
//
//   many_connections [--connections N] [--hold SECONDS] [--block-size B]
//                    [--file-mib M] [--dir FOLDER]
//
// Exit status 0 when every goal is met or the run was skipped, 1 otherwise,
// 2 on a usage error.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/BareIo.h"
#include "engine/FileRecord.h"
#include "engine/incoming_connection_handler.h"
#include "engine/socket_thread.h"
#include "platform/PeerAddress.h"
#include "platform/ProcessSetup.h"

namespace {

using namespace bare;

using Clock = std::chrono::steady_clock;

// Each trickling file's announced size: one byte a second leaves room for a
// long connect phase and hold; the rest comes at the end.
constexpr uint32_t kTrickleSize = 120;
constexpr uint64_t kMiB = uint64_t{1024} * 1024;
constexpr double kGoalResidentMiB = 256;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// ---- the child: the connections ----

struct Options {
    int connections = 10000;
    int hold_seconds = 5;
    int block_size = 65536; // the engine's default (the command line takes 1 MiB)
    int file_mib = 16;
    std::string dir;
};

// The real file, sent whole on a blocking connection of its own.
bool SendRealFile(int port, const std::vector<uint8_t>& content) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in peer = Loopback(port);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    uint8_t record[kRecordSize];
    EncodeRecord(record, "real.bin", static_cast<uint32_t>(content.size()));
    ok = ok && PutAll(fd, record, sizeof record, true) &&
         PutAll(fd, content.data(), content.size(), true);
    if (ok) {
        ::shutdown(fd, SHUT_WR);
        char c;
        ssize_t n;
        do {
            n = ::recv(fd, &c, 1, 0);
        } while (n < 0 && errno == EINTR);
        ok = n == 0;
    }
    ::close(fd);
    return ok;
}

struct Connection {
    int fd = -1;
    uint32_t sent = 0; // bytes of the file after the record
    bool open = false; // connected and the record sent
};

// Runs in the child; reports "held" once every connection is open and has
// been held for the hold time, then the counts when done. Returns the exit status.
// NOLINTNEXTLINE(readability-function-size): the child's whole run, phase after phase.
int RunConnections(const Options& o, int control, const std::vector<uint8_t>& real) {
    uint16_t port = 0;
    if (!ReadAll(control, &port, sizeof port))
        return 1;
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0)
        return 1;
    const sockaddr_in peer = Loopback(port);
    std::vector<Connection> c(static_cast<std::size_t>(o.connections));
    std::atomic<int> real_ok{-1};
    std::thread real_sender;
    const uint8_t byte = 'x';
    int opened = 0, failed = 0, started = 0, pending = 0;
    // Few enough handshakes at once that the listener's backlog never drops a SYN.
    constexpr int kMaxPending = 256;
    auto tick = Clock::now();
    const auto begin = Clock::now();
    // Keeps every open connection in its data phase: a byte a second, the
    // receivers' time-out counting from their last progress.
    auto trickle = [&] {
        if (Seconds(tick) < 1.0)
            return;
        tick = Clock::now();
        for (Connection& k : c)
            if (k.open && k.sent + 1 < kTrickleSize && ::send(k.fd, &byte, 1, MSG_NOSIGNAL) == 1)
                ++k.sent;
    };
    std::vector<epoll_event> events(512);
    while (opened + failed < o.connections) {
        // Bounded: a listener that stops accepting must not hold the run up.
        if (Seconds(begin) > 60)
            break;
        while (started < o.connections && pending < kMaxPending) {
            Connection& k = c[static_cast<std::size_t>(started)];
            k.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (k.fd < 0) {
                std::fprintf(stderr, "many_connections: socket: %s\n", std::strerror(errno));
                ++failed;
            } else if (::connect(k.fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) !=
                           0 &&
                       errno != EINPROGRESS) {
                ::close(k.fd);
                k.fd = -1;
                ++failed;
            } else {
                epoll_event e = {};
                e.events = EPOLLOUT;
                e.data.u32 = static_cast<uint32_t>(started);
                ::epoll_ctl(ep, EPOLL_CTL_ADD, k.fd, &e);
                ++pending;
            }
            if (++started == o.connections / 2)
                real_sender = std::thread([&] { real_ok = SendRealFile(port, real) ? 1 : 0; });
        }
        const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
        for (int i = 0; i < n; ++i) {
            Connection& k = c[events[static_cast<std::size_t>(i)].data.u32];
            ::epoll_ctl(ep, EPOLL_CTL_DEL, k.fd, nullptr);
            --pending;
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(k.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            uint8_t record[kRecordSize];
            char name[32];
            std::snprintf(name, sizeof name, "t%05u", events[static_cast<std::size_t>(i)].data.u32);
            EncodeRecord(record, name, kTrickleSize);
            if (error == 0 && ::send(k.fd, record, sizeof record, MSG_NOSIGNAL) ==
                                  static_cast<ssize_t>(sizeof record)) {
                k.open = true;
                ++opened;
            } else {
                ::close(k.fd);
                k.fd = -1;
                ++failed;
            }
        }
        trickle();
    }
    const double connect_seconds = Seconds(begin);
    const auto hold_begin = Clock::now();
    while (Seconds(hold_begin) < o.hold_seconds) {
        trickle();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const char held = 'h';
    if (::write(control, &held, 1) != 1)
        return 1;

    // The rest of each file and the end of its stream; then every receiver's answer.
    std::vector<uint8_t> rest(kTrickleSize, 'x');
    for (std::size_t i = 0; i < c.size(); ++i) {
        Connection& k = c[i];
        if (!k.open)
            continue;
        // Blocking for the rest: at most a few dozen bytes, always room for them.
        ::fcntl(k.fd, F_SETFL, 0);
        if (!PutAll(k.fd, rest.data(), kTrickleSize - k.sent, true)) {
            k.open = false;
            ::close(k.fd);
            ++failed;
            continue;
        }
        ::shutdown(k.fd, SHUT_WR);
        epoll_event e = {};
        e.events = EPOLLIN;
        e.data.u32 = static_cast<uint32_t>(i);
        ::epoll_ctl(ep, EPOLL_CTL_ADD, k.fd, &e);
    }
    int stored = 0, refused = 0, waiting = 0;
    for (const Connection& k : c)
        waiting += k.open ? 1 : 0;
    const auto end_begin = Clock::now();
    while (waiting > 0 && Seconds(end_begin) < 60) {
        const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
        for (int i = 0; i < n; ++i) {
            Connection& k = c[events[static_cast<std::size_t>(i)].data.u32];
            char b;
            const ssize_t r = ::recv(k.fd, &b, 1, 0);
            if (r < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            ::epoll_ctl(ep, EPOLL_CTL_DEL, k.fd, nullptr);
            ::close(k.fd);
            k.open = false;
            --waiting;
            ++(r == 0 ? stored : refused);
        }
    }
    if (real_sender.joinable())
        real_sender.join();
    char report[256];
    const int length = std::snprintf(report, sizeof report, "%d %d %d %d %d %.1f\n", opened, failed,
                                     stored, refused + waiting, real_ok.load(), connect_seconds);
    PutAll(control, report, static_cast<std::size_t>(length), false);
    return 0;
}

bool SameContent(const std::string& path, const std::vector<uint8_t>& expected) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<uint8_t> got(expected.size() + 1);
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, got.data() + total, got.size() - total);
        if (n <= 0)
            break;
        total += static_cast<std::size_t>(n);
        if (total == got.size())
            break;
    }
    ::close(fd);
    return total == expected.size() && std::memcmp(got.data(), expected.data(), total) == 0;
}

int Usage() {
    std::fprintf(stderr, "usage: many_connections [--connections N] [--hold SECONDS] "
                         "[--block-size B] [--file-mib M] [--dir FOLDER]\n");
    return 2;
}

} // namespace

// NOLINTNEXTLINE(readability-function-size): the measured run, read as the benchmark's script.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return Usage();
        if (a == "--connections")
            o.connections = std::atoi(argv[++i]);
        else if (a == "--hold")
            o.hold_seconds = std::atoi(argv[++i]);
        else if (a == "--block-size")
            o.block_size = std::atoi(argv[++i]);
        else if (a == "--file-mib")
            o.file_mib = std::atoi(argv[++i]);
        else if (a == "--dir")
            o.dir = argv[++i];
        else
            return Usage();
    }
    if (o.connections < 1 || o.hold_seconds < 0 || o.hold_seconds > 60 || o.block_size < 1 ||
        o.file_mib < 1 || o.file_mib > 1024)
        return Usage();

    IgnoreTransferEndingSignals();
    RaiseOpenFileLimit();
    // Each receiver holds two descriptors: its socket and its file. A splice
    // pipe (two more) is taken only for files large enough to gain from it
    // and only while half of the allowance is free, so the accept loop never
    // runs short. Where the hard limit is lower, a privileged run raises it;
    // the child needs one per connection.
    const rlim_t needed = 2 * static_cast<rlim_t>(o.connections) + 64;
    rlimit limit = {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < needed) {
        const rlimit raised = {needed, std::max(needed, limit.rlim_max)};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            std::printf("Raised the open-file limit from %llu to %llu\n",
                        static_cast<unsigned long long>(limit.rlim_cur),
                        static_cast<unsigned long long>(needed));
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < needed) {
        std::printf(
            "many_connections: skipped: the open-file limit is %llu (hard %llu), "
            "%d connections need %llu; --connections %llu fits\n",
            static_cast<unsigned long long>(limit.rlim_cur),
            static_cast<unsigned long long>(limit.rlim_max), o.connections,
            static_cast<unsigned long long>(needed),
            static_cast<unsigned long long>(limit.rlim_cur > 64 ? (limit.rlim_cur - 64) / 2 : 0));
        return 0;
    }
    std::printf("Open-file limit %llu (hard %llu); %d connections, %d s hold, block size %d, "
                "a %d MiB real file; %u CPUs\n",
                static_cast<unsigned long long>(limit.rlim_cur),
                static_cast<unsigned long long>(limit.rlim_max), o.connections, o.hold_seconds,
                o.block_size, o.file_mib, std::thread::hardware_concurrency());

    std::string root = o.dir;
    if (root.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        root = tmp && *tmp ? tmp : "/tmp";
    }
    std::string folder = root + "/quillpost-many.XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::perror("many_connections: mkdtemp");
        return 1;
    }

    std::vector<uint8_t> real(static_cast<std::size_t>(o.file_mib) * kMiB);
    uint64_t x = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(::getpid());
    for (std::size_t i = 0; i < real.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(real.data() + i, &x, std::min<std::size_t>(8, real.size() - i));
    }

    int control[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
        std::perror("many_connections: socketpair");
        return 1;
    }
    // Before any thread starts, so that the child may run threads of its own.
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("many_connections: fork");
        return 1;
    }
    if (child == 0) {
        ::close(control[0]);
        ::_exit(RunConnections(o, control[1], real));
    }
    ::close(control[1]);
    const int link = control[0];

    const Figures before = Measure();
    int served = 0, refused = 0, spliced = 0, copied = 0;
    bool real_stored = false;
    Figures peak = before;
    Figures at_hold;
    double hold_at = 0;
    int report_opened = 0, report_failed = 0, report_stored = 0, report_refused = 0,
        report_real = -1;
    double connect_seconds = 0;
    bool held = false, reported = false;
    const auto begin = Clock::now();
    {
        PeerAddress local;
        local.Set(INADDR_LOOPBACK, 0);
        // Every connection comes from this one host and is meant to be served:
        // what they cost is measured, not the caps that would refuse them.
        vell::listener_limits limits;
        limits.max_per_peer = o.connections + 1;
        limits.max_connections = o.connections + 1;
        vell::incoming_connection_handler listener(folder.c_str(), local,
                                                   {.block_size = o.block_size}, nullptr, limits);
        if (listener.setup_failed()) {
            std::fprintf(stderr, "many_connections: listen: %s\n",
                         std::strerror(listener.setup_error()));
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            RemoveTree(folder);
            return 1;
        }
        const uint16_t port = listener.port();
        PutAll(link, &port, sizeof port, true);

        auto visit = [&](const vell::socket_thread& w) {
            const vell::worker_snapshot s = w.snapshot();
            ++(s.succeeded ? served : refused);
            ++(s.zero_copy ? spliced : copied);
        };
        std::string text;
        // Sampled as a front end would, reaping ended workers as the command line does.
        while (!reported || served + refused < report_opened + (report_real >= 0 ? 1 : 0)) {
            if (Seconds(begin) > 240) {
                std::fprintf(stderr, "many_connections: gave up waiting after 240 s\n");
                break;
            }
            pollfd p = {link, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buffer[256];
                const ssize_t n = ::read(link, buffer, sizeof buffer);
                if (n <= 0) {
                    if (!reported) {
                        std::fprintf(stderr,
                                     "many_connections: the connecting child ended early\n");
                        break;
                    }
                } else {
                    text.append(buffer, static_cast<std::size_t>(n));
                }
            }
            if (!held && !text.empty() && text[0] == 'h') {
                held = true;
                at_hold = Measure();
                hold_at = Seconds(begin);
                text.erase(0, 1);
            }
            if (!reported && text.find('\n') != std::string::npos) {
                reported = std::sscanf(text.c_str(), "%d %d %d %d %d %lf", &report_opened,
                                       &report_failed, &report_stored, &report_refused,
                                       &report_real, &connect_seconds) == 6;
            }
            const Figures now = Measure();
            peak.resident_mib = std::max(peak.resident_mib, now.resident_mib);
            peak.high_water_mib = std::max(peak.high_water_mib, now.high_water_mib);
            peak.descriptors = std::max(peak.descriptors, now.descriptors);
            peak.threads = std::max(peak.threads, now.threads);
            listener.reap_finished(visit);
        }
        listener.shutdown(visit);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(link);
    // A worker's thread ends just after its last store: give the last few a moment.
    Figures after = Measure();
    for (int i = 0;
         i < 100 && (after.threads > before.threads || after.descriptors > before.descriptors - 1);
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = Measure();
    }
    const int files = CountFiles(folder);
    real_stored = SameContent(folder + "/real.bin", real);
    RemoveTree(folder);

    std::printf(
        "Connections: %d opened in %.1f s, %d not opened; the child saw %d stored, %d not\n",
        report_opened, connect_seconds, report_failed, report_stored, report_refused);
    std::printf("Receivers: %d served, %d failed; %d on the splice path, %d on the copy path; "
                "%d files stored\n",
                served, refused, spliced, copied, files);
    std::printf("Real file (%d MiB) stored byte-identical: %s\n", o.file_mib,
                real_stored ? "yes" : "no");
    std::printf("| %-28s | %8s | %8s | %8s |\n", "listener's process", "before", "peak", "after");
    std::printf("|------------------------------|----------|----------|----------|\n");
    std::printf("| %-28s | %8.1f | %8.1f | %8.1f |\n", "resident MiB (sampled)",
                before.resident_mib, peak.resident_mib, after.resident_mib);
    std::printf("| %-28s | %8.1f | %8.1f | %8.1f |\n", "resident high-water MiB",
                before.high_water_mib, peak.high_water_mib, after.high_water_mib);
    std::printf("| %-28s | %8d | %8d | %8d |\n", "descriptors", before.descriptors,
                peak.descriptors, after.descriptors);
    std::printf("| %-28s | %8d | %8d | %8d |\n", "threads", before.threads, peak.threads,
                after.threads);
    if (held)
        std::printf("At the end of the hold (%.1f s in): %.1f MiB resident, %d descriptors, "
                    "%d threads\n",
                    hold_at, at_hold.resident_mib, at_hold.descriptors, at_hold.threads);
    std::printf("Run time %.1f s\n", Seconds(begin));

    const int expected = o.connections + 1;
    const bool all_served = served == expected && refused == 0 && files == expected;
    const bool memory_ok = peak.high_water_mib <= kGoalResidentMiB;
    // The control socket is closed by now, hence one less.
    const bool returned =
        after.threads == before.threads && after.descriptors == before.descriptors - 1;
    std::printf("Every connection served: %s; peak resident %.1f MiB %s %.0f MiB; descriptors and "
                "threads back to their counts: %s\n",
                all_served ? "yes" : "no", peak.high_water_mib, memory_ok ? "within" : "above",
                kGoalResidentMiB, returned ? "yes" : "no");
    return all_served && real_stored && memory_ok && returned && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0
               ? 0
               : 1;
}
