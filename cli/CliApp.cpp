#include "cli/CliApp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "cli/EscapedTreeSink.h"
#include "cli/HostPort.h"
#include "cli/ListenAnnouncement.h"
#include "cli/PeerCommands.h"
#include "cli/ProgressDisplay.h"
#include "cli/TransferReport.h"
#include "engine/incoming_connection_handler.h"
#include "engine/sending_bundle.h"
#include "inventory/AdapterInventory.h"
#include "inventory/InterfaceTree.h"
#include "platform/FileChannel.h"
#include "platform/PeerAddress.h"
#include "platform/TerminalText.h"

#ifndef QUILLPOST_VERSION
#define QUILLPOST_VERSION "unknown"
#endif

namespace quillpost::cli {

namespace {

constexpr uint16_t kDefaultPort = 20000;
constexpr int kDefaultBlockSize = 65536;
constexpr int kDefaultParallel = 8;

struct Options {
    int block_size = kDefaultBlockSize;
    int parallel = kDefaultParallel;
    int timeout_ms = vell::socket_thread::kDefaultTimeoutMs;
    int count = 0;
    bool json = false;
    std::string dir = "./ZADirodava";
    std::string target;
    std::vector<std::string> files;
    bool announce = false;
    std::string name; // announced instance name; empty: the default
    std::string peer; // send --peer: an announced receiver's name
    PeersOptions peers;
};

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Waits up to milliseconds for SIGINT or SIGTERM; true when one came. The
// signals are blocked in every thread, so they queue for this call alone. For
// the waits that have no bundle to watch (looking for receivers).
bool WaitForStopSignal(int milliseconds) {
    const sigset_t set = StopSignals();
    timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    return sigtimedwait(&set, nullptr, &ts) > 0;
}

// Waits until a worker of the bundle ends, SIGINT or SIGTERM comes, or
// milliseconds pass; true when a stop signal came. The signals are blocked in
// every thread, so they queue for this process alone; a signalfd lets one poll
// wait for them and for the bundle's end signal together, so that a freed slot
// is used, and an ended transfer reported, the moment it happens.
bool WaitForEndOrStop(vell::thread_bundle& bundle, int milliseconds) {
    static const int signals = [] {
        const sigset_t set = StopSignals();
        return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    }();
    pollfd fds[2] = {{signals, POLLIN, 0}, {bundle.end_fd(), POLLIN, 0}};
    const int r = ::poll(fds, 2, milliseconds);
    if (r > 0 && (fds[1].revents & POLLIN))
        bundle.drain_ends();
    if (signals < 0) {
        // No signalfd: look for a queued signal without waiting.
        const sigset_t set = StopSignals();
        const timespec none = {0, 0};
        return sigtimedwait(&set, nullptr, &none) > 0;
    }
    if (r > 0 && (fds[0].revents & POLLIN)) {
        signalfd_siginfo info;
        return ::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
    }
    return false;
}

// The size of a regular file, -1 when it is none or cannot be read.
int64_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

// Bytes moved so far by the workers still in the bundle, and how many of them
// run, in one look.
int64_t RunningBytes(const vell::thread_bundle& bundle, int* active) {
    *active = 0;
    int64_t sum = 0;
    for (const vell::worker_snapshot& w : bundle.snapshots()) {
        sum += w.bytes;
        *active += w.finished ? 0 : 1;
    }
    return sum;
}

void StopEveryWorker(const vell::thread_bundle& bundle) {
    const int n = bundle.count();
    for (int i = 0; i < n; ++i)
        if (vell::socket_thread* w = bundle.at(i))
            w->stop_requested.store(true);
}

// With --json, standard output carries the JSON lines alone; progress and
// notices go to standard error.
std::FILE* NoticeStream(const Options& options) {
    return options.json ? stderr : stdout;
}

// A host text with the shape of a numeric address must be one; anything else
// is a host name for the resolver. Prints the usage message when refused.
bool CheckAddressShape(const HostPort& where) {
    if (where.host.empty() || !HasAddressShape(where.host) || ExactDottedQuad(where.host))
        return true;
    std::fprintf(stderr,
                 "quillpost-cli: '%s' is not an IPv4 address (four parts 0-255, as in 10.0.0.1) "
                 "(see --help)\n",
                 Printable(where.host).c_str());
    return false;
}

struct SendJob {
    std::string path;
    int64_t size = -1;
};

int RunSend(const Options& options, int* output_error) {
    const auto where = ParseHostPort(options.target, kDefaultPort, false);
    if (!where || where->host.empty()) {
        std::fprintf(stderr, "quillpost-cli: bad destination '%s' (HOST[:PORT], port 1-65535)\n",
                     Printable(options.target).c_str());
        return kUsage;
    }
    if (!CheckAddressShape(*where))
        return kUsage;
    PeerAddress destination;
    std::string error;
    if (!ToPeerAddress(*where, "", &destination, &error)) {
        std::fprintf(stderr, "quillpost-cli: %s\n", Printable(error).c_str());
        return kFailed;
    }

    const auto started = std::chrono::steady_clock::now();
    int64_t total = 0;
    std::vector<SendJob> jobs;
    for (const auto& f : options.files) {
        jobs.push_back({f, FileSize(f)});
        total += std::max<int64_t>(0, jobs.back().size);
    }

    TransferReport report(stdout, false, options.json);
    std::FILE* notices = NoticeStream(options);
    ProgressDisplay progress(notices, isatty(fileno(notices)) == 1);
    // Each worker's file as the command line gave it, found again when it ends
    // (its size comes from the worker itself).
    std::map<const vell::socket_thread*, const SendJob*> job_of;
    bool interrupted = false;
    int64_t ended_bytes = 0;
    auto visit = [&](const vell::socket_thread& w) {
        progress.Clear();
        OutcomeContext context;
        context.stopped = interrupted;
        context.timeout_ms = options.timeout_ms;
        if (const auto it = job_of.find(&w); it != job_of.end()) {
            context.local_path = it->second->path;
            job_of.erase(it);
        }
        const Outcome o = OutcomeOf(w.snapshot(), context);
        ended_bytes += o.bytes;
        report.Add(o);
    };

    vell::sending_bundle bundle;
    bundle.worker_timeout_ms = options.timeout_ms;
    std::size_t next = 0;
    for (;;) {
        while (!interrupted && next < jobs.size() && bundle.count_active() < options.parallel) {
            const SendJob& job = jobs[next++];
            const std::filesystem::path path(job.path);
            const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
            bundle.start_sending(folder.c_str(), path.filename().c_str(), destination,
                                 options.block_size);
            // The sending bundle is ours alone, so the worker just added is the last.
            job_of[bundle.at(bundle.count() - 1)] = &job;
        }
        bundle.reap_finished(visit);
        int active = 0;
        const int64_t running = RunningBytes(bundle, &active);
        if (active == 0 && (interrupted || next >= jobs.size())) {
            bundle.reap_finished(visit);
            break;
        }
        progress.Update(ended_bytes + running, total, active);
        // Nobody can read what happens next once our output fails: stop as on
        // SIGINT, in order, rather than carry on unreported.
        const bool output_failed = report.output_error() != 0 || std::ferror(stdout);
        // Woken at once by an ended worker; otherwise often enough for the
        // progress line, which redraws at most ten times a second.
        if ((WaitForEndOrStop(bundle, 100) || output_failed) && !interrupted) {
            interrupted = true;
            StopEveryWorker(bundle);
        }
    }
    progress.Clear();
    for (; next < jobs.size(); ++next)
        report.AddNotStarted(jobs[next].path);
    report.PrintSummary(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    *output_error = report.output_error();
    return report.failed() == 0 && report.not_started() == 0 ? kAllSucceeded : kFailed;
}

int RunListen(const Options& options, int* output_error) {
    const auto where = ParseHostPort(options.target, kDefaultPort, true);
    if (!where) {
        std::fprintf(stderr, "quillpost-cli: bad listen address '%s' ([ADDRESS][:PORT])\n",
                     Printable(options.target).c_str());
        return kUsage;
    }
    if (!CheckAddressShape(*where))
        return kUsage;
    PeerAddress local;
    std::string error;
    if (!ToPeerAddress(*where, "0.0.0.0", &local, &error)) {
        std::fprintf(stderr, "quillpost-cli: %s\n", Printable(error).c_str());
        return kFailed;
    }

    std::error_code ec;
    std::filesystem::create_directories(options.dir, ec);
    const std::string folder =
        std::filesystem::path(AbsoluteFolder(options.dir)).lexically_normal().string();
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "quillpost-cli: cannot use download folder %s: %s\n",
                     Printable(folder).c_str(), std::strerror(errno ? errno : ENOTDIR));
        return kFailed;
    }

    vell::incoming_connection_handler listener(folder.c_str(), local, options.block_size,
                                               options.timeout_ms);
    if (listener.failed.load()) {
        std::fprintf(stderr, "quillpost-cli: cannot listen on %s:%u: %s\n",
                     DottedQuad(local.HostOrderAddress()).c_str(), local.Port(),
                     std::strerror(listener.setup_error()));
        return kFailed;
    }
    std::FILE* notices = NoticeStream(options);
    std::fprintf(notices, "Listening on %s:%u, storing into %s\n",
                 DottedQuad(local.HostOrderAddress()).c_str(), listener.port(),
                 Printable(folder).c_str());
    std::fflush(notices);
    std::optional<ListenAnnouncement> announcement;
    if (options.announce)
        announcement.emplace(local.HostOrderAddress(), listener.port(), options.name, notices);

    TransferReport report(stdout, true, options.json);
    ProgressDisplay progress(notices, isatty(fileno(notices)) == 1);
    bool stopping = false;
    int64_t ended_bytes = 0;
    auto visit = [&](const vell::socket_thread& w) {
        progress.Clear();
        OutcomeContext context;
        context.receiving = true;
        context.stopped = stopping;
        context.timeout_ms = options.timeout_ms;
        const Outcome o = OutcomeOf(w.snapshot(), context);
        ended_bytes += o.bytes;
        report.Add(o);
    };
    for (;;) {
        listener.reap_finished(visit);
        if (options.count > 0 && report.ended() >= options.count)
            break;
        // As on SIGTERM when our output fails: nobody would learn of more files.
        if (report.output_error() != 0 || std::ferror(stdout))
            break;
        int active = 0;
        const int64_t running = RunningBytes(listener, &active);
        progress.Update(ended_bytes + running, 0, active);
        if (announcement)
            announcement->Poll();
        if (WaitForEndOrStop(listener, 100))
            break;
    }
    progress.Clear();
    // Orderly teardown: no new connection, active receivers stop and remove
    // their temporary files; each is reported.
    stopping = true;
    announcement.reset(); // withdrawn before the port closes
    listener.shutdown(visit);
    // A listener waits for its first connection for as long as it likes; the
    // figures that matter run from the first transfer's start to the last end.
    report.PrintSummary(report.transfer_span());
    *output_error = report.output_error();
    return report.failed() == 0 ? kAllSucceeded : kFailed;
}

int RunInterfaces() {
    AdapterInventory inventory;
    EscapedTreeSink sink;
    BuildInterfaceTree(inventory, sink);
    std::fputs(sink.Text().c_str(), stdout);
    return kAllSucceeded;
}

// Our own output failing (a full disk, a closed pipe) is a failure of the
// command, whatever the command did otherwise; say so where it can be seen.
int CheckedExit(int status, int earlier_error) {
    int error = earlier_error;
    errno = 0;
    if (std::fflush(stdout) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    if (std::ferror(stdout) && error == 0)
        error = EIO;
    if (error == 0 || status == kUsage)
        return status;
    std::fprintf(stderr, "quillpost-cli: cannot write to standard output: %s\n",
                 std::strerror(error));
    return kFailed;
}

} // namespace

int Run(int argc, char** argv) {
    // Blocked before any thread starts, so every worker inherits the mask and
    // only the main thread's sigtimedwait sees the signals.
    const sigset_t stop = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // A closed pipe on standard output must show as a failed write that we
    // report and turn into exit 1, not as a silent death by signal.
    std::signal(SIGPIPE, SIG_IGN);

    Options options;
    CLI::App app{"Quillpost: send and receive files over plain TCP/IPv4.", "quillpost-cli"};
    app.set_version_flag("--version", std::string("quillpost-cli ") + QUILLPOST_VERSION,
                         "Print the version and exit");
    app.require_subcommand(1);

    CLI::App* send = app.add_subcommand("send", "Send files to a listening Quillpost");
    send->add_option("--block-size", options.block_size, "Bytes per read and send")
        ->check(CLI::Range(1024, 1048576))
        ->capture_default_str();
    send->add_option("--parallel", options.parallel, "Files sent at the same time")
        ->check(CLI::Range(1, 1024))
        ->capture_default_str();
    send->add_option("--timeout", options.timeout_ms,
                     "Connect, send and receive time-out in milliseconds")
        ->check(CLI::Range(1, 3600000))
        ->capture_default_str();
    send->add_flag("--json", options.json,
                   "One JSON object a line per ended transfer, then a summary object, on stdout");
    send->add_option("--peer", options.peer,
                     "Send to the announced receiver of this name (see peers) instead of HOST");
    send->add_option("destination", options.target,
                     "HOST[:PORT]: a dotted IPv4 address or a host name; port 1-65535, 20000 "
                     "by default");
    send->add_option("files", options.files, "Files to send");

    CLI::App* listen = app.add_subcommand("listen", "Receive files into a folder");
    listen->add_option("--block-size", options.block_size, "Bytes per receive")
        ->check(CLI::Range(1024, 1048576))
        ->capture_default_str();
    listen->add_option("--dir", options.dir, "Download folder, created when missing")
        ->capture_default_str();
    listen
        ->add_option("--count", options.count,
                     "Stop after this many transfers have ended; without it, run until "
                     "SIGINT or SIGTERM")
        ->check(CLI::Range(1, 1 << 30));
    listen->add_option("--timeout", options.timeout_ms, "Send and receive time-out in milliseconds")
        ->check(CLI::Range(1, 3600000))
        ->capture_default_str();
    listen->add_flag("--json", options.json,
                     "One JSON object a line per ended transfer, then a summary object, on stdout");
    listen->add_flag("--announce", options.announce,
                     "Announce this receiver on the local network (DNS-SD through avahi-daemon)");
    listen
        ->add_option("--name", options.name,
                     "Name to announce, at most 63 bytes; \"Quillpost on HOST\" by default")
        ->needs("--announce");
    listen->add_option("address", options.target,
                       "[ADDRESS][:PORT]: a local IPv4 address or host name, 0.0.0.0 by default; "
                       "port 0-65535 (0: any free port), 20000 by default");

    CLI::App* peers = app.add_subcommand("peers", "List receivers announced on the local network");
    peers->add_option("--timeout", options.peers.timeout_ms, "How long to look, in milliseconds")
        ->check(CLI::Range(1, 3600000))
        ->capture_default_str();
    peers->add_flag("--all", options.peers.all, "Also this machine's own and loopback entries");
    peers->add_flag("--json", options.peers.json, "One JSON object a line per receiver, on stdout");

    app.add_subcommand("interfaces", "Print this machine's network adapters as a tree");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            // CLI11 writes help and version to std::cout and flushes it there;
            // the errno of that failed flush is the one to report.
            errno = 0;
            const int status = app.exit(e);
            std::cout.flush();
            return CheckedExit(status, std::cout ? 0 : (errno != 0 ? errno : EIO));
        }
        std::fprintf(stderr, "quillpost-cli: %s (see --help)\n", Printable(e.what()).c_str());
        return kUsage;
    }

    int output_error = 0;
    if (send->parsed()) {
        // With --peer every word after the options is a file.
        if (!options.peer.empty() && !options.target.empty())
            options.files.insert(options.files.begin(), options.target);
        if (options.files.empty() || (options.peer.empty() && options.target.empty())) {
            std::fprintf(stderr, "quillpost-cli: send needs HOST[:PORT] or --peer NAME, and "
                                 "files (see --help)\n");
            return kUsage;
        }
        if (!options.peer.empty() &&
            !PeerTarget(options.peer, WaitForStopSignal, NoticeStream(options), &options.target))
            return CheckedExit(kFailed, 0);
        const int status = RunSend(options, &output_error);
        return CheckedExit(status, output_error);
    }
    if (listen->parsed()) {
        const int status = RunListen(options, &output_error);
        return CheckedExit(status, output_error);
    }
    if (peers->parsed())
        return CheckedExit(RunPeers(options.peers, WaitForStopSignal, &output_error), output_error);
    return CheckedExit(RunInterfaces(), 0);
}

} // namespace quillpost::cli
