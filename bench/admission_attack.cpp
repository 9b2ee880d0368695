// One host attacks a listener while another sends it files: what the other
// host still gets, and what the attack costs the listener.
//
// The listener (vell::incoming_connection_handler, with the defaults) runs in
// this process, so that its threads, descriptors and peak memory are read
// from /proc/self. The peers are children forked before any thread starts:
//
//   - a sender on 127.0.0.1 that sends F files (100 by default, of 1 MiB)
//     through a sending bundle, eight at a time as the command line does, in
//     R rounds after one to warm up (5 by default), once with the listener
//     quiet and once during the attack; the median round counts;
//   - an attacker on 127.0.0.2 that keeps N connections (4000 by default)
//     open or opening, each trickling its opening record a byte a second, and
//     opens a new one a second after the listener ends one.
//
// Printed: the second host's files per second quiet and under attack, and
// their ratio; the listener's threads, descriptors and resident high-water
// mark before, quiet and under attack; what became of the attack's
// connections and the listener's refusal counts.
//
//   admission_attack [--attack N] [--files F] [--file-kib K] [--rounds R]
//                    [--dir FOLDER]
//
// Exit status 0 when every file of both runs was stored, 1 otherwise, 2 on a
// usage error.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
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
#include "engine/incoming_connection_handler.h"
#include "engine/sending_bundle.h"
#include "platform/PeerAddress.h"
#include "platform/ProcessSetup.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Options {
    int attack = 4000;
    int files = 100;
    int file_kib = 1024;
    int rounds = 5; // after one round to warm up
    std::string dir;
};

struct Figures {
    double high_water_mib = 0;
    int descriptors = 0;
    int threads = 0;
};

Figures Measure() {
    Figures f;
    if (FILE* s = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, s)) {
            long v = 0;
            if (std::sscanf(line, "VmHWM: %ld kB", &v) == 1)
                f.high_water_mib = v / 1024.0;
            else if (std::sscanf(line, "Threads: %ld", &v) == 1)
                f.threads = static_cast<int>(v);
        }
        std::fclose(s);
    }
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            f.descriptors += e->d_name[0] != '.' ? 1 : 0;
        ::closedir(d);
        --f.descriptors; // the listing's own
    }
    return f;
}

void Peak(Figures* peak, const Figures& now) {
    peak->high_water_mib = std::max(peak->high_water_mib, now.high_water_mib);
    peak->descriptors = std::max(peak->descriptors, now.descriptors);
    peak->threads = std::max(peak->threads, now.threads);
}

std::string FileName(int round, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "r%02df%04d.bin", round, i);
    return name;
}

// ---- children: they wait for a port on their control socket ----

bool ReadPort(int control, uint16_t* port) {
    return bare::ReadAll(control, port, sizeof *port);
}

void Report(int control, const char* format, double a, double b) {
    char text[128];
    const int n = std::snprintf(text, sizeof text, format, a, b);
    bare::PutAll(control, text, static_cast<std::size_t>(n), false);
}

// The legitimate host: every file through a sending bundle, eight at a time,
// in rounds of o.files; a line per round ("files-sent seconds"), then "done".
int RunSender(const Options& o, const std::string& source, int control) {
    uint16_t port = 0;
    if (!ReadPort(control, &port))
        return 1;
    PeerAddress destination;
    destination.Set(INADDR_LOOPBACK, port);
    for (int round = 0; round <= o.rounds; ++round) {
        vell::sending_bundle bundle;
        const auto begin = Clock::now();
        int next = 0;
        for (;;) {
            while (next < o.files && bundle.count_active() < 8)
                bundle.start_sending(source.c_str(), FileName(round, next++).c_str(), destination);
            if (next >= o.files && bundle.count_active() == 0)
                break;
            pollfd p = {bundle.end_fd(), POLLIN, 0};
            if (::poll(&p, 1, 100) > 0)
                bundle.drain_ends();
        }
        const double seconds = Seconds(begin);
        int sent = 0;
        for (const vell::worker_snapshot& s : bundle.snapshots())
            sent += s.succeeded ? 1 : 0;
        Report(control, "%.0f %.6f\n", sent, seconds);
    }
    bare::PutAll(control, "done\n", 5, false);
    return 0;
}

struct Attempt {
    int fd = -1;
    bool connected = false;
    std::size_t sent = 0; // bytes of the record trickled so far
    Clock::time_point since;
};

// The attacking host: N connections from 127.0.0.2, kept up.
int RunAttacker(const Options& o, int control) {
    uint16_t port = 0;
    if (!ReadPort(control, &port))
        return 1;
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    sockaddr_in source = bare::Loopback(0);
    source.sin_addr.s_addr = htonl(0x7F000002);
    const sockaddr_in destination = bare::Loopback(port);
    uint8_t record[bare::kRecordSize];
    bare::EncodeRecord(record, "trickle.bin", 1u << 30);
    std::vector<Attempt> c(static_cast<std::size_t>(o.attack));
    std::vector<Clock::time_point> reopen_at(c.size(), Clock::now());
    long opened = 0, ended_at_once = 0, ended_later = 0;
    bool ready = false;
    auto open = [&](std::size_t i) {
        Attempt& k = c[i];
        k = Attempt{};
        k.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (k.fd < 0)
            return;
        if (::bind(k.fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
            (::connect(k.fd, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) !=
                 0 &&
             errno != EINPROGRESS)) {
            ::close(k.fd);
            k.fd = -1;
            return;
        }
        epoll_event e = {};
        e.events = EPOLLOUT | EPOLLRDHUP;
        e.data.u32 = static_cast<uint32_t>(i);
        ::epoll_ctl(ep, EPOLL_CTL_ADD, k.fd, &e);
        k.since = Clock::now();
        ++opened;
    };
    auto end = [&](std::size_t i) {
        Attempt& k = c[i];
        ::epoll_ctl(ep, EPOLL_CTL_DEL, k.fd, nullptr);
        ::close(k.fd);
        ++(Seconds(k.since) < 1.0 ? ended_at_once : ended_later);
        k.fd = -1;
        reopen_at[i] = Clock::now() + std::chrono::seconds(1);
    };
    auto tick = Clock::now();
    std::vector<epoll_event> events(1024);
    for (;;) {
        // A byte on the control socket ends the attack.
        pollfd stop = {control, POLLIN, 0};
        if (::poll(&stop, 1, 0) > 0)
            break;
        // Few enough handshakes at once that the listener's backlog never
        // drops a SYN of the other host.
        int pending = 0;
        for (const Attempt& k : c)
            pending += k.fd >= 0 && !k.connected ? 1 : 0;
        for (std::size_t i = 0; i < c.size() && pending < 256; ++i)
            if (c[i].fd < 0 && Clock::now() >= reopen_at[i]) {
                open(i);
                ++pending;
            }
        if (!ready && opened >= o.attack) {
            ready = true;
            bare::PutAll(control, "r", 1, false);
        }
        const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 20);
        for (int i = 0; i < n; ++i) {
            const std::size_t at = events[static_cast<std::size_t>(i)].data.u32;
            Attempt& k = c[at];
            if (k.fd < 0)
                continue;
            const uint32_t what = events[static_cast<std::size_t>(i)].events;
            if (what & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                end(at);
                continue;
            }
            if (!k.connected && (what & EPOLLOUT)) {
                k.connected = true;
                epoll_event e = {};
                e.events = EPOLLRDHUP;
                e.data.u32 = static_cast<uint32_t>(at);
                ::epoll_ctl(ep, EPOLL_CTL_MOD, k.fd, &e);
            }
        }
        if (Seconds(tick) >= 1.0) {
            tick = Clock::now();
            for (std::size_t i = 0; i < c.size(); ++i) {
                Attempt& k = c[i];
                if (k.fd >= 0 && k.connected && k.sent < sizeof record &&
                    ::send(k.fd, record + k.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                    ++k.sent;
            }
        }
    }
    for (Attempt& k : c)
        if (k.fd >= 0)
            ::close(k.fd);
    char text[128];
    const int length =
        std::snprintf(text, sizeof text, "%ld %ld %ld\n", opened, ended_at_once, ended_later);
    bare::PutAll(control, text, static_cast<std::size_t>(length), false);
    return 0;
}

// ---- the parent ----

struct Child {
    pid_t pid = -1;
    int control = -1;
};

template <typename Body> Child Fork(Body body) {
    int pair[2];
    Child c;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return c;
    c.pid = ::fork();
    if (c.pid == 0) {
        ::close(pair[0]);
        ::_exit(body(pair[1]));
    }
    ::close(pair[1]);
    c.control = pair[0];
    return c;
}

// Reads a line from a child while the listener's figures are sampled and its
// ended workers reaped, as a front end would.
std::string AwaitLine(const Child& c, vell::incoming_connection_handler& listener, Figures* peak,
                      double bound_seconds, const char* until = "\n") {
    std::string text;
    const auto begin = Clock::now();
    while (Seconds(begin) < bound_seconds) {
        pollfd p = {c.control, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buffer[256];
            const ssize_t n = ::read(c.control, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
            if (text.find(until) != std::string::npos)
                break;
        }
        Peak(peak, Measure());
        listener.reap_finished();
        listener.take_refusal_notices();
    }
    return text;
}

int Usage() {
    std::fprintf(stderr, "usage: admission_attack [--attack N] [--files F] [--file-kib K] "
                         "[--rounds R] [--dir FOLDER]\n");
    return 2;
}

void RemoveTree(const std::string& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlink((dir + "/" + e->d_name).c_str());
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

int CountFiles(const std::string& dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        ::closedir(d);
    }
    return n;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return Usage();
        if (a == "--attack")
            o.attack = std::atoi(argv[++i]);
        else if (a == "--files")
            o.files = std::atoi(argv[++i]);
        else if (a == "--file-kib")
            o.file_kib = std::atoi(argv[++i]);
        else if (a == "--rounds")
            o.rounds = std::atoi(argv[++i]);
        else if (a == "--dir")
            o.dir = argv[++i];
        else
            return Usage();
    }
    if (o.attack < 1 || o.files < 1 || o.file_kib < 0 || o.rounds < 1 || o.rounds > 99)
        return Usage();
    IgnoreTransferEndingSignals();
    RaiseOpenFileLimit();

    std::string root = o.dir;
    if (root.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        root = tmp && *tmp ? tmp : "/tmp";
    }
    std::string work = root + "/quillpost-attack.XXXXXX";
    if (!::mkdtemp(work.data())) {
        std::perror("admission_attack: mkdtemp");
        return 1;
    }
    const std::string source = work + "/source";
    const std::string quiet_dir = work + "/quiet";
    const std::string attack_dir = work + "/attack";
    const std::string again_dir = work + "/again";
    ::mkdir(source.c_str(), 0755);
    ::mkdir(quiet_dir.c_str(), 0755);
    ::mkdir(attack_dir.c_str(), 0755);
    ::mkdir(again_dir.c_str(), 0755);
    std::vector<uint8_t> content(static_cast<std::size_t>(o.file_kib) * 1024, 'q');
    // One file under every name a round sends.
    const std::string first = source + "/" + FileName(0, 0);
    const int fd = ::open(first.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bare::WriteAll(fd, content.data(), content.size());
    ::close(fd);
    for (int round = 0; round <= o.rounds; ++round)
        for (int i = 0; i < o.files; ++i)
            if (round + i > 0 &&
                ::link(first.c_str(), (source + "/" + FileName(round, i)).c_str()) != 0) {
                std::perror("admission_attack: link");
                return 1;
            }

    // Forked before any thread starts, so that each child may run threads.
    const Child quiet = Fork([&](int control) { return RunSender(o, source, control); });
    const Child loud = Fork([&](int control) { return RunSender(o, source, control); });
    const Child again = Fork([&](int control) { return RunSender(o, source, control); });
    const Child attacker = Fork([&](int control) { return RunAttacker(o, control); });
    if (quiet.pid < 0 || loud.pid < 0 || again.pid < 0 || attacker.pid < 0) {
        std::perror("admission_attack: fork");
        return 1;
    }

    const Figures before = Measure();
    Figures quiet_peak = before, attack_peak = before, after_peak = before;
    double quiet_sent = 0, loud_sent = 0, quiet_rate = 0, loud_rate = 0;
    long opened = 0, at_once = 0, later = 0;
    vell::listener_snapshot admission;
    int limit_quiet = 0;
    rlimit files = {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    {
        PeerAddress local;
        local.Set(INADDR_ANY, 0);
        // One listener per run, each with its own folder, all with the
        // defaults: quiet, under attack, quiet again (the quiet figure is the
        // median of both quiet runs' rounds, against the order's own drift).
        std::vector<double> quiet_rates;
        for (int run = 0; run < 3; ++run) {
            const Child& sender = run == 0 ? quiet : run == 1 ? loud : again;
            const std::string& folder = run == 0 ? quiet_dir : run == 1 ? attack_dir : again_dir;
            // The process's high-water mark only grows: the second quiet run's
            // figures would include the attack's.
            Figures& peak = run == 0 ? quiet_peak : run == 1 ? attack_peak : after_peak;
            vell::incoming_connection_handler listener(folder.c_str(), local);
            if (listener.setup_failed()) {
                std::fprintf(stderr, "admission_attack: listen: %s\n",
                             std::strerror(listener.setup_error()));
                return 1;
            }
            const uint16_t port = listener.port();
            if (run == 1) {
                bare::PutAll(attacker.control, &port, sizeof port, true);
                AwaitLine(attacker, listener, &peak, 120, "r");
                // Let the churn of refused and reopened connections begin.
                AwaitLine(attacker, listener, &peak, 3, "never");
            }
            bare::PutAll(sender.control, &port, sizeof port, true);
            const std::string lines = AwaitLine(sender, listener, &peak, 1200, "done");
            std::vector<double> rates;
            int round = 0;
            for (std::size_t at = 0; at < lines.size();) {
                double sent = 0, seconds = 0;
                const std::size_t eol = lines.find('\n', at);
                if (eol == std::string::npos ||
                    std::sscanf(lines.c_str() + at, "%lf %lf", &sent, &seconds) != 2)
                    break;
                at = eol + 1;
                (run == 1 ? loud_sent : quiet_sent) += round > 0 ? sent : 0;
                if (round++ > 0 && seconds > 0)
                    (run == 1 ? rates : quiet_rates).push_back(sent / seconds);
            }
            std::sort(rates.begin(), rates.end());
            std::sort(quiet_rates.begin(), quiet_rates.end());
            if (run == 1)
                loud_rate = rates.empty() ? 0 : rates[rates.size() / 2];
            else
                quiet_rate = quiet_rates.empty() ? 0 : quiet_rates[quiet_rates.size() / 2];
            limit_quiet = listener.admission().max_connections;
            if (run == 1) {
                admission = listener.admission();
                bare::PutAll(attacker.control, "s", 1, true);
                const std::string counts = AwaitLine(attacker, listener, &peak, 60);
                std::sscanf(counts.c_str(), "%ld %ld %ld", &opened, &at_once, &later);
            }
            listener.shutdown();
        }
    }
    for (const Child* c : {&quiet, &loud, &again, &attacker}) {
        ::waitpid(c->pid, nullptr, 0);
        ::close(c->control);
    }
    const int stored_quiet = CountFiles(quiet_dir) + CountFiles(again_dir);
    const int stored_loud = CountFiles(attack_dir);
    for (const std::string& d : {source, quiet_dir, attack_dir, again_dir})
        RemoveTree(d);
    ::rmdir(work.c_str());

    std::printf("Open-file limit %llu; the listener's overall cap %d, per peer %d; %d files of "
                "%d KiB from 127.0.0.1, %d trickling connections from 127.0.0.2; %s\n",
                static_cast<unsigned long long>(files.rlim_cur), limit_quiet,
                admission.max_per_peer, o.files, o.file_kib, o.attack, root.c_str());
    std::printf("| %-28s | %10s | %10s |\n", "second host", "quiet", "attack");
    std::printf("|------------------------------|------------|------------|\n");
    std::printf("| %-28s | %10.0f | %10.0f |\n", "files reported sent (timed)", quiet_sent,
                loud_sent);
    std::printf("| %-28s | %10d | %10d |\n", "files stored (with warm-up)", stored_quiet,
                stored_loud);
    std::printf("| %-28s | %10.1f | %10.1f |\n", "files per second (median)", quiet_rate,
                loud_rate);
    std::printf("Under attack / quiet: %.2f\n", quiet_rate > 0 ? loud_rate / quiet_rate : 0.0);
    std::printf("| %-28s | %10s | %10s | %10s |\n", "listener's process", "before", "quiet",
                "attack");
    std::printf("|------------------------------|------------|------------|------------|\n");
    std::printf("| %-28s | %10d | %10d | %10d |\n", "threads (peak)", before.threads,
                quiet_peak.threads, attack_peak.threads);
    std::printf("| %-28s | %10d | %10d | %10d |\n", "descriptors (peak)", before.descriptors,
                quiet_peak.descriptors, attack_peak.descriptors);
    std::printf("| %-28s | %10.1f | %10.1f | %10.1f |\n", "resident high-water MiB",
                before.high_water_mib, quiet_peak.high_water_mib, attack_peak.high_water_mib);
    std::printf("Attack: %ld connections opened, %ld ended by the listener within a second, %ld "
                "later; listener refused %lld over the per-peer cap, %lld over the overall cap\n",
                opened, at_once, later, static_cast<long long>(admission.refused_per_peer),
                static_cast<long long>(admission.refused_overall));
    const int expected = o.files * (o.rounds + 1);
    return stored_quiet == 2 * expected && stored_loud == expected ? 0 : 1;
}
