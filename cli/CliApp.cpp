#include "cli/CliApp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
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
#include "cli/SecureCommands.h"
#include "cli/TransferReport.h"
#include "engine/incoming_connection_handler.h"
#include "engine/listener_limits.h"
#include "engine/sending_bundle.h"
#include "engine/worker_settings.h"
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
// The fastest block for big files over loopback into ext4 and tmpfs (bench/
// transfer.sh): the largest the engine takes. Small files pay nothing for
// it, since a worker's buffer is touched only as far as a file fills it.
constexpr int kDefaultBlockSize = vell::worker_settings::kMaxBlockSize;
constexpr int kDefaultParallel = 8;

struct Options {
    int block_size = kDefaultBlockSize;
    int parallel = kDefaultParallel;
    // send --retries N: a file that failed is sent again, up to N more times.
    int retries = 0;
    int timeout_ms = vell::worker_settings::kDefaultTimeoutMs;
    int count = 0;
    bool json = false;
    bool quiet = false;       // only failures (and every JSON object) are printed
    bool no_progress = false; // no progress line even on a terminal
    // listen --no-sync: files are not synced to the disk before they are
    // reported received (scratch folders).
    bool no_sync = false;
    std::string dir = "./ZADirodava";
    // listen: what one address, and all of them, may hold at once (0: the
    // default from the open-file limit).
    int max_per_peer = vell::listener_limits::kDefaultMaxPerPeer;
    int max_connections = 0;
    std::string target;
    std::vector<std::string> files;
    bool announce = false;
    std::string name; // announced instance name; empty: the default
    std::string peer; // send --peer: an announced receiver's name
    PeersOptions peers;
    // send/listen --secure: TLS with trusted devices only, never plain.
    bool secure = false;
    // send --secure: the device the sender means to reach (empty: any trusted).
    secure::DeviceId pin;
    std::string trust_id;   // trust add ID, trust remove ID|NAME
    std::string trust_name; // trust add --name
    bool trust_json = false;
};

// The stop signal (SIGINT or SIGTERM) that the waits below took, 0 while none
// came. Main thread only: the signals are blocked in every thread and taken
// by these waits alone.
int g_stop_signal = 0;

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
    const int sig = sigtimedwait(&set, nullptr, &ts);
    if (sig > 0)
        g_stop_signal = sig;
    return sig > 0;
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
        const int sig = sigtimedwait(&set, nullptr, &none);
        if (sig > 0)
            g_stop_signal = sig;
        return sig > 0;
    }
    if (r > 0 && (fds[0].revents & POLLIN)) {
        signalfd_siginfo info;
        if (::read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            return false;
        g_stop_signal = static_cast<int>(info.ssi_signo);
        return true;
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

// With --json, standard output carries the JSON lines alone; progress and
// notices go to standard error.
std::FILE* NoticeStream(const Options& options) {
    return options.json ? stderr : stdout;
}

// Progress is drawn on standard error when that is a terminal, as file
// copiers draw it, so that standard output can go to a file or a pipe.
ProgressDisplay ProgressFor(const Options& options) {
    const bool wanted = !options.quiet && !options.no_progress;
    return ProgressDisplay(stderr, wanted && isatty(STDERR_FILENO) == 1);
}

TransferReport ReportFor(const Options& options, bool receiving) {
    TransferReport report(stdout, receiving, options.json);
    report.set_quiet(options.quiet);
    return report;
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
    int attempts = 0; // started so far
};

// The pause before a file's next attempt: short, and growing with each
// failure so that a receiver that is briefly overloaded gets some air.
std::chrono::milliseconds RetryPause(int attempts_made) {
    constexpr int kFirstMs = 250;
    constexpr int kMostMs = 4000;
    return std::chrono::milliseconds(std::min(kMostMs, kFirstMs << std::min(attempts_made - 1, 4)));
}

// A failure another attempt cannot change: the local file could not be opened,
// or is refused before anything is sent (a 4 GiB file under a long name).
bool WorthRetrying(const vell::worker_snapshot& s) {
    return !(s.code == vell::OPEN_FILE_FAILED && s.state == vell::OPENING_READ_FILE);
}

// The destination of send as a peer address; false with *status set when the
// text is refused or cannot be resolved.
bool SendDestination(const Options& options, PeerAddress* destination, int* status) {
    const auto where = ParseHostPort(options.target, kDefaultPort, false);
    if (!where || where->host.empty()) {
        std::fprintf(stderr, "quillpost-cli: bad destination '%s' (HOST[:PORT], port 1-65535)\n",
                     Printable(options.target).c_str());
        *status = kUsage;
        return false;
    }
    if (!CheckAddressShape(*where)) {
        *status = kUsage;
        return false;
    }
    std::string error;
    if (!ToPeerAddress(*where, "", destination, &error)) {
        std::fprintf(stderr, "quillpost-cli: %s\n", Printable(error).c_str());
        *status = kFailed;
        return false;
    }
    return true;
}

// One job per file of the command line, with the bytes they add up to.
std::vector<SendJob> PlanJobs(const std::vector<std::string>& files, int64_t* total) {
    *total = 0;
    std::vector<SendJob> jobs;
    jobs.reserve(files.size());
    for (const auto& f : files) {
        jobs.push_back({f, FileSize(f)});
        *total += std::max<int64_t>(0, jobs.back().size);
    }
    return jobs;
}

// One run of send: keeps up to --parallel workers going until every file has
// had its turn or a stop came, reporting each worker as it ends.
class SendRun {
public:
    // hook: nullptr for plain transfers; otherwise it outlives the run.
    SendRun(const Options& options, const PeerAddress& destination, vell::authentycryptor* hook)
        : options_(options), destination_(destination), jobs_(PlanJobs(options.files, &total_)),
          report_(ReportFor(options, false)), progress_(ProgressFor(options)) {
        bundle_.set_settings({.block_size = options.block_size, .timeout_ms = options.timeout_ms});
        bundle_.set_hook(hook);
    }

    int Run(int* output_error) {
        while (Turn()) {
        }
        return Finish(output_error);
    }

private:
    // Starts workers for the files due again, then for the next files, while
    // there is room.
    void StartMore() {
        // Pauses grow with a file's failures, so a file that failed later may
        // be due sooner than one ahead of it: every due file goes, not only
        // those at the front.
        const auto now = std::chrono::steady_clock::now();
        for (auto it = retries_.begin();
             !interrupted_ && it != retries_.end() && bundle_.count_active() < options_.parallel;) {
            if (it->due > now) {
                ++it;
                continue;
            }
            SendJob* job = it->job;
            it = retries_.erase(it);
            Start(job);
        }
        while (!interrupted_ && next_ < jobs_.size() && bundle_.count_active() < options_.parallel)
            Start(&jobs_[next_++]);
    }

    void Start(SendJob* job) {
        const std::filesystem::path path(job->path);
        const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
        ++job->attempts;
        if (!bundle_.start_sending(folder.c_str(), path.filename().c_str(), destination_)) {
            ReportNoWorker(*job);
            return;
        }
        // The sending bundle is ours alone, so the worker just added is the last.
        job_of_[bundle_.at(bundle_.count() - 1)] = job;
    }

    // A failed attempt with attempts left is not reported: the file goes
    // back in line after a pause. Safe, since a file whose sender failed is
    // never stored under its name.
    bool Retry(SendJob* job, const vell::worker_snapshot& s, const Outcome& o) {
        if (interrupted_ || !job || job->attempts > options_.retries || !WorthRetrying(s))
            return false;
        retries_.push_back({std::chrono::steady_clock::now() + RetryPause(job->attempts), job, o});
        if (!options_.quiet)
            std::fprintf(stderr, "retrying %s (attempt %d of %d): %s\n", Printable(o.name).c_str(),
                         job->attempts + 1, options_.retries + 1, Printable(o.reason).c_str());
        return true;
    }

    // No memory for a worker: the file fails as a worker that ran out of
    // memory before its first step would.
    void ReportNoWorker(const SendJob& job) {
        vell::worker_snapshot s;
        s.finished = s.failed = true;
        s.state_name = vell::ThreadStateName(s.state);
        s.code = vell::OUT_OF_MEMORY;
        s.system_error = ENOMEM;
        s.name = std::filesystem::path(job.path).filename().string();
        OutcomeContext context;
        context.timeout_ms = options_.timeout_ms;
        context.local_path = job.path;
        progress_.Clear();
        Outcome o = OutcomeOf(s, context);
        o.attempts = job.attempts; // a retried file counts its earlier attempts too
        report_.Add(o);
    }

    void Visit(const vell::socket_thread& w) {
        progress_.Clear();
        OutcomeContext context;
        context.stopped = interrupted_;
        context.timeout_ms = options_.timeout_ms;
        SendJob* job = nullptr;
        if (const auto it = job_of_.find(&w); it != job_of_.end()) {
            job = it->second;
            context.local_path = job->path;
            job_of_.erase(it);
        }
        const vell::worker_snapshot snapshot = w.snapshot();
        Outcome o = OutcomeOf(snapshot, context);
        if (!o.ok && Retry(job, snapshot, o))
            return;
        o.attempts = job ? job->attempts : 1;
        ended_bytes_ += o.bytes;
        report_.Add(o);
    }

    void Reap() {
        bundle_.reap_finished([this](const vell::socket_thread& w) { Visit(w); });
    }

    // One turn of the loop: start, reap, draw, wait. False once nothing runs
    // and nothing more will start.
    bool Turn() {
        StartMore();
        Reap();
        int active = 0;
        const int64_t running = RunningBytes(bundle_, &active);
        if (active == 0 && (interrupted_ || (next_ >= jobs_.size() && retries_.empty()))) {
            Reap();
            return false;
        }
        progress_.Update(ended_bytes_ + running, total_, active);
        // Nobody can read what happens next once our output fails: stop as on
        // SIGINT, in order, rather than carry on unreported.
        const bool output_failed = report_.output_error() != 0 || std::ferror(stdout);
        // Woken at once by an ended worker; otherwise often enough for the
        // progress line, which redraws at most ten times a second.
        if ((WaitForEndOrStop(bundle_, 100) || output_failed) && !interrupted_) {
            interrupted_ = true;
            bundle_.request_stop_all();
        }
        return true;
    }

    int Finish(int* output_error) {
        progress_.Clear();
        // Stopped while files waited for their next attempt: each is reported
        // as its last attempt ended.
        for (Pending& p : retries_) {
            p.last.attempts = p.job->attempts;
            report_.Add(p.last);
        }
        retries_.clear();
        for (; next_ < jobs_.size(); ++next_)
            report_.AddNotStarted(jobs_[next_].path);
        report_.PrintSummary(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
        *output_error = report_.output_error();
        return report_.failed() == 0 && report_.not_started() == 0 ? kAllSucceeded : kFailed;
    }

    const Options& options_;
    const PeerAddress destination_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    int64_t total_ = 0;
    std::vector<SendJob> jobs_;
    // Failed files waiting for their next attempt, in the order they failed.
    struct Pending {
        std::chrono::steady_clock::time_point due;
        SendJob* job;
        Outcome last;
    };
    std::deque<Pending> retries_;
    TransferReport report_;
    ProgressDisplay progress_;
    vell::sending_bundle bundle_;
    // Each worker's file as the command line gave it, found again when it ends
    // (its size comes from the worker itself).
    std::map<const vell::socket_thread*, SendJob*> job_of_;
    std::size_t next_ = 0;
    bool interrupted_ = false;
    int64_t ended_bytes_ = 0;
};

int RunSend(const Options& options, int* output_error) {
    PeerAddress destination;
    int status = kAllSucceeded;
    if (!SendDestination(options, &destination, &status))
        return status;
    std::unique_ptr<secure::TlsHook> hook;
    if (options.secure && !(hook = MakeSecureHook(secure::TlsContext::Role::kSender, options.pin)))
        return kFailed;
    SendRun run(options, destination, hook.get());
    return run.Run(output_error);
}

// The local address listen binds, or false with *status set.
bool ListenAddress(const Options& options, PeerAddress* local, int* status) {
    const auto where = ParseHostPort(options.target, kDefaultPort, true);
    if (!where) {
        std::fprintf(stderr, "quillpost-cli: bad listen address '%s' ([ADDRESS][:PORT])\n",
                     Printable(options.target).c_str());
        *status = kUsage;
        return false;
    }
    if (!CheckAddressShape(*where)) {
        *status = kUsage;
        return false;
    }
    std::string error;
    if (!ToPeerAddress(*where, "0.0.0.0", local, &error)) {
        std::fprintf(stderr, "quillpost-cli: %s\n", Printable(error).c_str());
        *status = kFailed;
        return false;
    }
    return true;
}

// The download folder, created when missing, as an absolute path; empty when
// it cannot be used (said on standard error).
std::string DownloadFolder(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string folder = std::filesystem::path(AbsoluteFolder(dir)).lexically_normal().string();
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "quillpost-cli: cannot use download folder %s: %s\n",
                     Printable(folder).c_str(), std::strerror(errno ? errno : ENOTDIR));
        return {};
    }
    return folder;
}

// One run of listen on a bound listener: reports every ended transfer until
// --count is reached, our output fails or a stop signal comes, then tears
// the listener down in order.
// What the listener says of refused connections: at the first from an
// address, then at most once a minute with the count since.
std::string RefusalText(const vell::refusal_notice& n) {
    std::string text = n.refused == 1 && n.seconds == 0.0
                           ? "refused a connection from " + DottedQuad(n.address)
                           : "refused " + std::to_string(n.refused) + " connections from " +
                                 DottedQuad(n.address) + " in the last " +
                                 std::to_string(std::lround(n.seconds)) + " s";
    if (n.reason == vell::connection_slots::kPerAddress)
        return text + ": " + std::to_string(n.cap) +
               " from one address at a time are served (--max-per-peer)";
    return text + ": " + std::to_string(n.cap) +
           " connections at a time are served in all (--max-connections)";
}

class ListenRun {
public:
    ListenRun(const Options& options, vell::incoming_connection_handler& listener)
        : options_(options), listener_(listener), report_(ReportFor(options, true)),
          progress_(ProgressFor(options)) {}

    // device_id: a secure listener's, announced so that senders can pin it.
    void Announce(uint32_t address, const std::string& device_id) {
        announcement_.emplace(
            address, listener_.port(), options_.name,
            [this](const std::string& line, bool problem) { Notice(line, problem); }, device_id);
    }

    int Run(int* output_error) {
        while (Turn()) {
        }
        return Finish(output_error);
    }

private:
    // A line of the announcement's; -q keeps only its problems. The progress
    // line goes first, or the notice would be glued to it.
    void Notice(const std::string& line, bool problem) {
        if (options_.quiet && !problem)
            return;
        progress_.Clear();
        std::FILE* notices = NoticeStream(options_);
        std::fprintf(notices, "%s\n", line.c_str());
        std::fflush(notices);
    }

    void Visit(const vell::socket_thread& w) {
        progress_.Clear();
        OutcomeContext context;
        context.receiving = true;
        context.stopped = stopping_;
        context.timeout_ms = options_.timeout_ms;
        const Outcome o = OutcomeOf(w.snapshot(), context);
        ended_bytes_ += o.bytes;
        report_.Add(o);
    }

    // One turn of the loop: reap, draw, wait. False when the run should end.
    bool Turn() {
        listener_.reap_finished([this](const vell::socket_thread& w) { Visit(w); });
        if (options_.count > 0 && report_.ended() >= options_.count)
            return false;
        // As on SIGTERM when our output fails: nobody would learn of more files.
        if (report_.output_error() != 0 || std::ferror(stdout))
            return false;
        for (const vell::refusal_notice& n : listener_.take_refusal_notices())
            Notice(RefusalText(n), true);
        int active = 0;
        const int64_t running = RunningBytes(listener_, &active);
        progress_.Update(ended_bytes_ + running, 0, active);
        if (announcement_)
            announcement_->Poll();
        return !WaitForEndOrStop(listener_, 100);
    }

    int Finish(int* output_error) {
        progress_.Clear();
        // Orderly teardown: no new connection, active receivers stop and remove
        // their temporary files; each is reported.
        stopping_ = true;
        announcement_.reset(); // withdrawn before the port closes
        listener_.shutdown([this](const vell::socket_thread& w) { Visit(w); });
        for (const vell::refusal_notice& n : listener_.take_refusal_notices())
            Notice(RefusalText(n), true);
        const vell::listener_snapshot a = listener_.admission();
        if (a.refused_per_peer + a.refused_overall > 0)
            Notice("refused " + std::to_string(a.refused_per_peer + a.refused_overall) +
                       " connections over the caps in all",
                   true);
        // A listener waits for its first connection for as long as it likes; the
        // figures that matter run from the first transfer's start to the last end.
        report_.PrintSummary(report_.transfer_span());
        *output_error = report_.output_error();
        return report_.failed() == 0 ? kAllSucceeded : kFailed;
    }

    const Options& options_;
    vell::incoming_connection_handler& listener_;
    std::optional<ListenAnnouncement> announcement_;
    TransferReport report_;
    ProgressDisplay progress_;
    bool stopping_ = false;
    int64_t ended_bytes_ = 0;
};

int RunListen(const Options& options, int* output_error) {
    PeerAddress local;
    int status = kAllSucceeded;
    if (!ListenAddress(options, &local, &status))
        return status;
    const std::string folder = DownloadFolder(options.dir);
    if (folder.empty())
        return kFailed;
    std::unique_ptr<secure::TlsHook> hook;
    if (options.secure &&
        !(hook = MakeSecureHook(secure::TlsContext::Role::kReceiver, secure::DeviceId())))
        return kFailed;
    vell::listener_limits limits;
    limits.max_per_peer = options.max_per_peer;
    limits.max_connections = options.max_connections;
    vell::incoming_connection_handler listener(folder.c_str(), local,
                                               {.block_size = options.block_size,
                                                .timeout_ms = options.timeout_ms,
                                                .durable = !options.no_sync},
                                               hook.get(), limits);
    if (listener.setup_failed()) {
        std::fprintf(stderr, "quillpost-cli: cannot listen on %s:%u: %s\n",
                     DottedQuad(local.HostOrderAddress()).c_str(), local.Port(),
                     std::strerror(listener.setup_error()));
        return kFailed;
    }
    const std::string device_id = options.secure ? OwnDeviceId() : std::string();
    if (!options.quiet) {
        std::FILE* notices = NoticeStream(options);
        std::fprintf(notices, "Listening on %s:%u, storing into %s\n",
                     DottedQuad(local.HostOrderAddress()).c_str(), listener.port(),
                     Printable(folder).c_str());
        if (options.secure)
            std::fprintf(notices,
                         "Secure transfers from trusted devices only; this device's ID is %s\n",
                         device_id.c_str());
        std::fflush(notices);
    }
    ListenRun run(options, listener);
    if (options.announce)
        run.Announce(local.HostOrderAddress(), device_id);
    return run.Run(output_error);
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

// The command line: the program and its subcommands, bound to the options.
class CommandLine {
public:
    explicit CommandLine(Options& options) : options_(options) {
        app_.require_subcommand(1);
        send_ = AddSend();
        listen_ = AddListen();
        peers_ = AddPeers();
        app_.add_subcommand("interfaces", "Print this machine's network adapters as a tree");
        id_ = app_.add_subcommand("id", "Print this device's ID (made on first use), which "
                                        "another computer trusts to take secure transfers");
        AddTrust();
        AddVersionEverywhere(app_);
    }

    // Parses argv; a status when the run ends here (help, version, a usage
    // error), nothing when a subcommand is to run.
    std::optional<int> Parse(int argc, char** argv) {
        if (const std::optional<int> status = RefuseUnknownCommand(argc, argv))
            return status;
        try {
            app_.parse(argc, argv);
        } catch (const CLI::ParseError& e) {
            if (e.get_exit_code() == 0) {
                // CLI11 writes help and version to std::cout and flushes it there;
                // the errno of that failed flush is the one to report.
                errno = 0;
                const int status = app_.exit(e);
                std::cout.flush();
                return CheckedExit(status, std::cout ? 0 : (errno != 0 ? errno : EIO));
            }
            std::fprintf(stderr, "quillpost-cli: %s (see --help)\n", Printable(e.what()).c_str());
            return kUsage;
        }
        return std::nullopt;
    }

    bool Send() const { return send_->parsed(); }
    bool Listen() const { return listen_->parsed(); }
    bool Peers() const { return peers_->parsed(); }
    bool Id() const { return id_->parsed(); }
    bool TrustAdd() const { return trust_add_->parsed(); }
    bool TrustList() const { return trust_list_->parsed(); }
    bool TrustRemove() const { return trust_remove_->parsed(); }

private:
    // -V and --version wherever --help is: on the program and on every
    // command, however deep.
    static void AddVersionEverywhere(CLI::App& app) {
        app.set_version_flag("-V,--version", std::string("quillpost-cli ") + QUILLPOST_VERSION,
                             "Print the version and exit");
        for (CLI::App* command : app.get_subcommands({}))
            AddVersionEverywhere(*command);
    }

    // What the transfer commands share: how much they say.
    void AddOutputFlags(CLI::App* command) {
        command->add_flag("-q,--quiet", options_.quiet,
                          "Print only failures (and, with --json, every object); the exit "
                          "status tells the rest");
        command->add_flag("--no-progress", options_.no_progress,
                          "No progress line, even when standard error is a terminal");
    }

    // A first word that is neither one of the program's options nor a
    // subcommand is named in the refusal; the parser would only say that a
    // subcommand is required.
    std::optional<int> RefuseUnknownCommand(int argc, char** argv) {
        if (argc < 2)
            return std::nullopt;
        const std::string word = argv[1];
        if (word == "-h" || word == "--help" || word == "-V" || word == "--version")
            return std::nullopt;
        std::string names;
        for (const CLI::App* command : app_.get_subcommands({})) {
            if (command->get_name() == word)
                return std::nullopt;
            names += (names.empty() ? "" : ", ") + command->get_name();
        }
        std::fprintf(stderr, "quillpost-cli: unknown %s '%s' (commands: %s; see --help)\n",
                     !word.empty() && word[0] == '-' ? "option" : "command",
                     Printable(word).c_str(), names.c_str());
        return kUsage;
    }

    CLI::App* AddSend() {
        CLI::App* send = app_.add_subcommand("send", "Send files to a listening Quillpost");
        AddOutputFlags(send);
        send->add_option("--block-size", options_.block_size, "Bytes per read and send")
            ->check(CLI::Range(vell::worker_settings::kMinBlockSize,
                               vell::worker_settings::kMaxBlockSize))
            ->capture_default_str();
        send->add_option("--parallel", options_.parallel, "Files sent at the same time")
            ->check(CLI::Range(1, 1024))
            ->capture_default_str();
        send->add_option("--retries", options_.retries,
                         "Send a file that failed again, up to N more times, after a short pause")
            ->check(CLI::Range(0, 100))
            ->capture_default_str();
        send->add_option("--timeout", options_.timeout_ms,
                         "Connect, send and receive time-out in milliseconds")
            ->check(CLI::Range(vell::worker_settings::kMinTimeoutMs,
                               vell::worker_settings::kMaxTimeoutMs))
            ->capture_default_str();
        send->add_flag("--json", options_.json,
                       "One JSON object a line per ended transfer, then a summary object, on "
                       "stdout");
        send->add_flag("--secure", options_.secure,
                       "TLS 1.3 to a trusted device only (see trust); never falls back to "
                       "plain");
        send->add_option("--peer", options_.peer,
                         "Send to the announced receiver of this name (see peers) instead of "
                         "HOST");
        send->add_option("destination", options_.target,
                         "HOST[:PORT]: a dotted IPv4 address or a host name; port 1-65535, "
                         "20000 by default");
        send->add_option("files", options_.files, "Files to send");
        return send;
    }

    CLI::App* AddListen() {
        CLI::App* listen = app_.add_subcommand("listen", "Receive files into a folder");
        AddOutputFlags(listen);
        listen->add_option("--block-size", options_.block_size, "Bytes per receive")
            ->check(CLI::Range(vell::worker_settings::kMinBlockSize,
                               vell::worker_settings::kMaxBlockSize))
            ->capture_default_str();
        listen->add_option("--dir", options_.dir, "Download folder, created when missing")
            ->capture_default_str();
        listen
            ->add_option("--count", options_.count,
                         "Stop after this many transfers have ended; without it, run until "
                         "SIGINT or SIGTERM")
            ->check(CLI::Range(1, 1 << 30));
        listen
            ->add_option("--timeout", options_.timeout_ms,
                         "Send and receive time-out in milliseconds")
            ->check(CLI::Range(vell::worker_settings::kMinTimeoutMs,
                               vell::worker_settings::kMaxTimeoutMs))
            ->capture_default_str();
        listen
            ->add_option("--max-per-peer", options_.max_per_peer,
                         "Connections served at once from one address; more are refused at "
                         "once")
            ->check(CLI::Range(1, 1 << 20))
            ->capture_default_str();
        const int most = vell::listener_limits::DefaultMaxConnections();
        listen
            ->add_option("--max-connections", options_.max_connections,
                         "Connections served at once in all; more are refused at once. By "
                         "default, and at most, what the open-file limit allows (" +
                             std::to_string(most) + " here)")
            ->check(CLI::Range(1, most));
        listen->add_flag("--json", options_.json,
                         "One JSON object a line per ended transfer, then a summary object, on "
                         "stdout");
        listen->add_flag("--no-sync", options_.no_sync,
                         "Report files received without syncing them to the disk first (fast, "
                         "but a power cut may lose them)");
        listen->add_flag("--secure", options_.secure,
                         "Take TLS 1.3 transfers from trusted devices only (see trust); plain "
                         "transfers are refused");
        listen->add_flag("--announce", options_.announce,
                         "Announce this receiver on the local network (DNS-SD through "
                         "avahi-daemon)");
        listen
            ->add_option("--name", options_.name,
                         "Name to announce, at most 63 bytes; \"Quillpost on HOST\" by default")
            ->needs("--announce");
        listen->add_option("address", options_.target,
                           "[ADDRESS][:PORT]: a local IPv4 address or host name, 0.0.0.0 by "
                           "default; port 0-65535 (0: any free port), 20000 by default");
        return listen;
    }

    CLI::App* AddPeers() {
        CLI::App* peers =
            app_.add_subcommand("peers", "List receivers announced on the local network");
        peers
            ->add_option("--timeout", options_.peers.timeout_ms,
                         "How long to look, in milliseconds")
            ->check(CLI::Range(1, 3600000))
            ->capture_default_str();
        peers->add_flag("--all", options_.peers.all,
                        "Also this machine's own and loopback entries");
        peers->add_flag("--json", options_.peers.json,
                        "One JSON object a line per receiver, on stdout");
        return peers;
    }

    void AddTrust() {
        CLI::App* trust = app_.add_subcommand("trust", "The devices this one takes secure "
                                                       "transfers from and sends them to");
        trust->require_subcommand(1);
        trust_add_ = trust->add_subcommand("add", "Trust a device by its ID");
        trust_add_->add_option("id", options_.trust_id, "The device's ID, as its `id` prints it")
            ->required();
        trust_add_->add_option("--name", options_.trust_name,
                               "A name for it; \"device\" and the ID's first groups by default");
        trust_list_ = trust->add_subcommand("list", "List the trusted devices");
        trust_list_->add_flag("--json", options_.trust_json, "One JSON object a line, on stdout");
        trust_remove_ = trust->add_subcommand("remove", "Stop trusting a device");
        trust_remove_->add_option("device", options_.trust_id, "ID|NAME")->required();
    }

    Options& options_;
    CLI::App app_{"Quillpost: send and receive files over TCP/IPv4, plain or (--secure) "
                  "TLS 1.3 between trusted devices.",
                  "quillpost-cli"};
    CLI::App* send_ = nullptr;
    CLI::App* listen_ = nullptr;
    CLI::App* peers_ = nullptr;
    CLI::App* id_ = nullptr;
    CLI::App* trust_add_ = nullptr;
    CLI::App* trust_list_ = nullptr;
    CLI::App* trust_remove_ = nullptr;
};

// send: the words after the options, an announced name looked up, then the run.
int SendCommand(Options& options) {
    // With --peer every word after the options is a file.
    if (!options.peer.empty() && !options.target.empty())
        options.files.insert(options.files.begin(), options.target);
    if (options.files.empty() || (options.peer.empty() && options.target.empty())) {
        std::fprintf(stderr, "quillpost-cli: send needs HOST[:PORT] or --peer NAME, and "
                             "files (see --help)\n");
        return kUsage;
    }
    if (!options.peer.empty()) {
        PeerChoice choice;
        if (!PeerTarget(options.peer, options.secure, WaitForStopSignal,
                        options.quiet ? nullptr : NoticeStream(options), &choice))
            return CheckedExit(kFailed, 0);
        options.target = choice.target;
        // The handshake must then meet the device that was announced there.
        if (!choice.device_id.empty())
            options.pin = *secure::DeviceId::Parse(choice.device_id);
    }
    int output_error = 0;
    const int status = RunSend(options, &output_error);
    return CheckedExit(status, output_error);
}

int RunCommand(const CommandLine& command_line, Options& options) {
    int output_error = 0;
    if (command_line.Send())
        return SendCommand(options);
    if (command_line.Listen()) {
        const int status = RunListen(options, &output_error);
        // Without --count a signal is how a listener is meant to end, not an
        // interruption.
        if (options.count == 0)
            g_stop_signal = 0;
        return CheckedExit(status, output_error);
    }
    if (command_line.Peers())
        return CheckedExit(RunPeers(options.peers, WaitForStopSignal, &output_error), output_error);
    if (command_line.Id())
        return CheckedExit(RunId(), 0);
    if (command_line.TrustAdd())
        return CheckedExit(RunTrustAdd(options.trust_id, options.trust_name), 0);
    if (command_line.TrustList())
        return CheckedExit(RunTrustList(options.trust_json, &output_error), output_error);
    if (command_line.TrustRemove())
        return CheckedExit(RunTrustRemove(options.trust_id), 0);
    return CheckedExit(RunInterfaces(), 0);
}

void SetUpSignals() {
    // Blocked before any thread starts, so every worker inherits the mask and
    // only the main thread's sigtimedwait sees the signals.
    const sigset_t stop = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // A closed pipe on standard output must show as a failed write that we
    // report and turn into exit 1, not as a silent death by signal.
    std::signal(SIGPIPE, SIG_IGN);
}

// Ends the process as the stop signal would have, once everything is said
// and every transfer has ended in order: the shell then sees 128 plus the
// signal's number (130 after SIGINT, 143 after SIGTERM) and, seeing a death
// by the signal, stops a script's loop as it does for any other program.
[[noreturn]] void EndBySignal(int sig) {
    std::fflush(nullptr);
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::raise(sig); // pending: blocked until the next line
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::_Exit(128 + sig); // not reached unless the signal is ignored by force
}

} // namespace

int Run(int argc, char** argv) {
    SetUpSignals();
    Options options;
    CommandLine command_line(options);
    if (const std::optional<int> status = command_line.Parse(argc, argv))
        return *status;
    const int status = RunCommand(command_line, options);
    if (g_stop_signal != 0)
        EndBySignal(g_stop_signal);
    return status;
}

} // namespace quillpost::cli
