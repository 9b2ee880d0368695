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
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

using bare::CountFiles;
using bare::Figures;
using bare::Measure;
using bare::RemoveTree;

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

// The attacking host: N connections from 127.0.0.2, kept up. Runs in the
// attacking child alone.
class Attacker {
public:
    Attacker(const Options& o, uint16_t port)
        : ep_(::epoll_create1(EPOLL_CLOEXEC)), source_(bare::Loopback(0)),
          destination_(bare::Loopback(port)), c_(static_cast<std::size_t>(o.attack)),
          reopen_at_(c_.size(), Clock::now()) {
        source_.sin_addr.s_addr = htonl(0x7F000002);
        bare::EncodeRecord(record_, "trickle.bin", 1u << 30);
    }
    ~Attacker() {
        for (Attempt& k : c_)
            if (k.fd >= 0)
                ::close(k.fd);
        if (ep_ >= 0)
            ::close(ep_);
    }
    Attacker(const Attacker&) = delete;
    Attacker& operator=(const Attacker&) = delete;

    // One turn: open what may be opened, take the listener's ends, trickle.
    void Turn() {
        OpenMore();
        std::array<epoll_event, 1024> events;
        const int n = ::epoll_wait(ep_, events.data(), static_cast<int>(events.size()), 20);
        for (int i = 0; i < n; ++i)
            OnEvent(events[static_cast<std::size_t>(i)].data.u32,
                    events[static_cast<std::size_t>(i)].events);
        if (Seconds(tick_) >= 1.0) {
            tick_ = Clock::now();
            TrickleAll();
        }
    }
    long opened() const { return opened_; }
    long ended_at_once() const { return ended_at_once_; }
    long ended_later() const { return ended_later_; }

private:
    struct Attempt {
        int fd = -1;
        bool connected = false;
        std::size_t sent = 0; // bytes of the record trickled so far
        Clock::time_point since;
    };

    void OpenMore() {
        // Few enough handshakes at once that the listener's backlog never
        // drops a SYN of the other host.
        int pending = 0;
        for (const Attempt& k : c_)
            pending += k.fd >= 0 && !k.connected ? 1 : 0;
        for (std::size_t i = 0; i < c_.size() && pending < 256; ++i)
            if (c_[i].fd < 0 && Clock::now() >= reopen_at_[i] && Open(i))
                ++pending;
    }
    bool Open(std::size_t i) {
        Attempt& k = c_[i];
        k = Attempt{};
        k.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (k.fd < 0)
            return false;
        if (::bind(k.fd, reinterpret_cast<const sockaddr*>(&source_), sizeof source_) != 0 ||
            (::connect(k.fd, reinterpret_cast<const sockaddr*>(&destination_),
                       sizeof destination_) != 0 &&
             errno != EINPROGRESS)) {
            ::close(k.fd);
            k.fd = -1;
            return false;
        }
        epoll_event e = {};
        e.events = EPOLLOUT | EPOLLRDHUP;
        e.data.u32 = static_cast<uint32_t>(i);
        ::epoll_ctl(ep_, EPOLL_CTL_ADD, k.fd, &e);
        k.since = Clock::now();
        ++opened_;
        return true;
    }
    void OnEvent(uint32_t i, uint32_t what) {
        Attempt& k = c_[i];
        if (k.fd < 0)
            return;
        if (what & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            // Ended by the listener: a new one a second later.
            ::epoll_ctl(ep_, EPOLL_CTL_DEL, k.fd, nullptr);
            ::close(k.fd);
            ++(Seconds(k.since) < 1.0 ? ended_at_once_ : ended_later_);
            k.fd = -1;
            reopen_at_[i] = Clock::now() + std::chrono::seconds(1);
            return;
        }
        if (!k.connected && (what & EPOLLOUT)) {
            k.connected = true;
            epoll_event e = {};
            e.events = EPOLLRDHUP;
            e.data.u32 = i;
            ::epoll_ctl(ep_, EPOLL_CTL_MOD, k.fd, &e);
        }
    }
    void TrickleAll() {
        for (Attempt& k : c_)
            if (k.fd >= 0 && k.connected && k.sent < sizeof record_ &&
                ::send(k.fd, record_ + k.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                ++k.sent;
    }

    int ep_;
    sockaddr_in source_;
    sockaddr_in destination_;
    uint8_t record_[bare::kRecordSize] = {};
    std::vector<Attempt> c_;
    std::vector<Clock::time_point> reopen_at_;
    Clock::time_point tick_ = Clock::now();
    long opened_ = 0, ended_at_once_ = 0, ended_later_ = 0;
};

// Says "r" once every connection was opened, ends at a byte on the control
// socket and reports "opened ended-at-once ended-later".
int RunAttacker(const Options& o, int control) {
    uint16_t port = 0;
    if (!ReadPort(control, &port))
        return 1;
    Attacker attacker(o, port);
    bool ready = false;
    for (;;) {
        pollfd stop = {control, POLLIN, 0};
        if (::poll(&stop, 1, 0) > 0)
            break;
        attacker.Turn();
        if (!ready && attacker.opened() >= o.attack) {
            ready = true;
            bare::PutAll(control, "r", 1, false);
        }
    }
    char text[128];
    const int length = std::snprintf(text, sizeof text, "%ld %ld %ld\n", attacker.opened(),
                                     attacker.ended_at_once(), attacker.ended_later());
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

} // namespace

namespace {

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return false;
        if (a == "--attack")
            o->attack = std::atoi(argv[++i]);
        else if (a == "--files")
            o->files = std::atoi(argv[++i]);
        else if (a == "--file-kib")
            o->file_kib = std::atoi(argv[++i]);
        else if (a == "--rounds")
            o->rounds = std::atoi(argv[++i]);
        else if (a == "--dir")
            o->dir = argv[++i];
        else
            return false;
    }
    return o->attack >= 1 && o->files >= 1 && o->file_kib >= 0 && o->rounds >= 1 && o->rounds <= 99;
}

// The folders of one run: the source with one file under every name a round
// sends, and a download folder per listener.
struct Work {
    std::string root, top, source;
    std::string folders[3]; // quiet, under attack, quiet again
};

bool MakeWork(const Options& o, Work* w) {
    w->root = o.dir;
    if (w->root.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        w->root = tmp && *tmp ? tmp : "/tmp";
    }
    w->top = w->root + "/quillpost-attack.XXXXXX";
    if (!::mkdtemp(w->top.data())) {
        std::perror("admission_attack: mkdtemp");
        return false;
    }
    w->source = w->top + "/source";
    const char* names[3] = {"/quiet", "/attack", "/again"};
    ::mkdir(w->source.c_str(), 0755);
    for (int i = 0; i < 3; ++i) {
        w->folders[i] = w->top + names[i];
        ::mkdir(w->folders[i].c_str(), 0755);
    }
    std::vector<uint8_t> content(static_cast<std::size_t>(o.file_kib) * 1024, 'q');
    const std::string first = w->source + "/" + FileName(0, 0);
    const int fd = ::open(first.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bare::WriteAll(fd, content.data(), content.size());
    ::close(fd);
    for (int round = 0; round <= o.rounds; ++round)
        for (int i = 0; i < o.files; ++i)
            if (round + i > 0 &&
                ::link(first.c_str(), (w->source + "/" + FileName(round, i)).c_str()) != 0) {
                std::perror("admission_attack: link");
                return false;
            }
    return true;
}

struct Results {
    Figures before, quiet_peak, attack_peak, after_peak;
    double quiet_sent = 0, loud_sent = 0, quiet_rate = 0, loud_rate = 0;
    std::vector<double> quiet_rates;
    long opened = 0, at_once = 0, later = 0;
    vell::listener_snapshot admission;
    int stored_quiet = 0, stored_loud = 0;
};

// Per-round lines "sent seconds"; the first round warms up and is left out.
void TakeRounds(const std::string& lines, bool attack, Results* r) {
    std::vector<double> rates;
    int round = 0;
    for (std::size_t at = 0; at < lines.size();) {
        double sent = 0, seconds = 0;
        const std::size_t eol = lines.find('\n', at);
        if (eol == std::string::npos ||
            std::sscanf(lines.c_str() + at, "%lf %lf", &sent, &seconds) != 2)
            break;
        at = eol + 1;
        (attack ? r->loud_sent : r->quiet_sent) += round > 0 ? sent : 0;
        if (round++ > 0 && seconds > 0)
            (attack ? rates : r->quiet_rates).push_back(sent / seconds);
    }
    std::vector<double>& all = attack ? rates : r->quiet_rates;
    std::sort(all.begin(), all.end());
    (attack ? r->loud_rate : r->quiet_rate) = all.empty() ? 0 : all[all.size() / 2];
}

// One run against a listener of its own with the defaults: quiet (0), under
// attack (1), quiet again (2; the quiet figure is the median of both quiet
// runs' rounds, against the order's own drift).
bool RunOne(int run, const Child& sender, const Child& attacker, const Work& w, Results* r) {
    PeerAddress local;
    local.Set(INADDR_ANY, 0);
    // The process's high-water mark only grows: the second quiet run's
    // figures would include the attack's.
    Figures& peak = run == 0 ? r->quiet_peak : run == 1 ? r->attack_peak : r->after_peak;
    vell::incoming_connection_handler listener(w.folders[run].c_str(), local);
    if (listener.setup_failed()) {
        std::fprintf(stderr, "admission_attack: listen: %s\n",
                     std::strerror(listener.setup_error()));
        return false;
    }
    const uint16_t port = listener.port();
    if (run == 1) {
        bare::PutAll(attacker.control, &port, sizeof port, true);
        AwaitLine(attacker, listener, &peak, 120, "r");
        // Let the churn of refused and reopened connections begin.
        AwaitLine(attacker, listener, &peak, 3, "never");
    }
    bare::PutAll(sender.control, &port, sizeof port, true);
    TakeRounds(AwaitLine(sender, listener, &peak, 1200, "done"), run == 1, r);
    r->admission = listener.admission();
    if (run == 1) {
        bare::PutAll(attacker.control, "s", 1, true);
        const std::string counts = AwaitLine(attacker, listener, &peak, 60);
        std::sscanf(counts.c_str(), "%ld %ld %ld", &r->opened, &r->at_once, &r->later);
    }
    listener.shutdown();
    return true;
}

void Print(const Options& o, const Work& w, const Results& r) {
    rlimit files = {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    std::printf("Open-file limit %llu; the listener's overall cap %d, per peer %d; %d files of "
                "%d KiB from 127.0.0.1, %d trickling connections from 127.0.0.2; %s\n",
                static_cast<unsigned long long>(files.rlim_cur), r.admission.max_connections,
                r.admission.max_per_peer, o.files, o.file_kib, o.attack, w.root.c_str());
    std::printf("| %-28s | %10s | %10s |\n", "second host", "quiet", "attack");
    std::printf("|------------------------------|------------|------------|\n");
    std::printf("| %-28s | %10.0f | %10.0f |\n", "files reported sent (timed)", r.quiet_sent,
                r.loud_sent);
    std::printf("| %-28s | %10d | %10d |\n", "files stored (with warm-up)", r.stored_quiet,
                r.stored_loud);
    std::printf("| %-28s | %10.1f | %10.1f |\n", "files per second (median)", r.quiet_rate,
                r.loud_rate);
    std::printf("Under attack / quiet: %.2f\n",
                r.quiet_rate > 0 ? r.loud_rate / r.quiet_rate : 0.0);
    std::printf("| %-28s | %10s | %10s | %10s |\n", "listener's process", "before", "quiet",
                "attack");
    std::printf("|------------------------------|------------|------------|------------|\n");
    std::printf("| %-28s | %10d | %10d | %10d |\n", "threads (peak)", r.before.threads,
                r.quiet_peak.threads, r.attack_peak.threads);
    std::printf("| %-28s | %10d | %10d | %10d |\n", "descriptors (peak)", r.before.descriptors,
                r.quiet_peak.descriptors, r.attack_peak.descriptors);
    std::printf("| %-28s | %10.1f | %10.1f | %10.1f |\n", "resident high-water MiB",
                r.before.high_water_mib, r.quiet_peak.high_water_mib, r.attack_peak.high_water_mib);
    std::printf("Attack: %ld connections opened, %ld ended by the listener within a second, %ld "
                "later; listener refused %lld over the per-peer cap, %lld over the overall cap\n",
                r.opened, r.at_once, r.later, static_cast<long long>(r.admission.refused_per_peer),
                static_cast<long long>(r.admission.refused_overall));
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o))
        return Usage();
    IgnoreTransferEndingSignals();
    RaiseOpenFileLimit();
    Work w;
    if (!MakeWork(o, &w))
        return 1;
    // Forked before any thread starts, so that each child may run threads.
    const Child senders[3] = {Fork([&](int control) { return RunSender(o, w.source, control); }),
                              Fork([&](int control) { return RunSender(o, w.source, control); }),
                              Fork([&](int control) { return RunSender(o, w.source, control); })};
    const Child attacker = Fork([&](int control) { return RunAttacker(o, control); });
    if (senders[0].pid < 0 || senders[1].pid < 0 || senders[2].pid < 0 || attacker.pid < 0) {
        std::perror("admission_attack: fork");
        return 1;
    }
    Results r;
    r.before = Measure();
    r.quiet_peak = r.attack_peak = r.after_peak = r.before;
    vell::listener_snapshot under_attack;
    for (int run = 0; run < 3; ++run) {
        if (!RunOne(run, senders[run], attacker, w, &r))
            return 1;
        if (run == 1)
            under_attack = r.admission;
    }
    r.admission = under_attack;
    for (const Child* c : {&senders[0], &senders[1], &senders[2], &attacker}) {
        ::waitpid(c->pid, nullptr, 0);
        ::close(c->control);
    }
    r.stored_quiet = CountFiles(w.folders[0]) + CountFiles(w.folders[2]);
    r.stored_loud = CountFiles(w.folders[1]);
    RemoveTree(w.source);
    for (const std::string& d : w.folders)
        RemoveTree(d);
    ::rmdir(w.top.c_str());
    Print(o, w, r);
    const int expected = o.files * (o.rounds + 1);
    return r.stored_quiet == 2 * expected && r.stored_loud == expected ? 0 : 1;
}
