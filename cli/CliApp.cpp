#include "CliApp.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "HostPort.h"
#include "ProgressDisplay.h"
#include "TransferReport.h"
#include "incoming_connection_handler.h"
#include "sending_bundle.h"
#if __has_include("InterfaceTreeText.h")
#include "AdapterInventory.h"
#include "InterfaceTreeText.h"
#define QUILLPOST_CLI_INTERFACES 1
#endif

#ifndef QUILLPOST_VERSION
#define QUILLPOST_VERSION "unknown"
#endif

namespace quillpost::cli {

namespace {

constexpr uint16_t kDefaultPort = 20000;
constexpr int kDefaultBlockSize = 65536;

struct Options {
    int block_size = kDefaultBlockSize;
    int parallel = 8;
    int timeout_ms = vell::socket_thread::kDefaultTimeoutMs;
    int count = 0;
    std::string dir = "./ZADirodava";
    std::string target;
    std::vector<std::string> files;
};

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Waits up to milliseconds for SIGINT or SIGTERM; true when one came. The
// signals are blocked in every thread, so they queue for this call alone.
bool WaitForStopSignal(int milliseconds) {
    const sigset_t set = StopSignals();
    timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    return sigtimedwait(&set, nullptr, &ts) > 0;
}

std::string DottedQuad(uint32_t a) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                  a & 0xFF);
    return text;
}

int64_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}

// Bytes moved so far by the workers still in the bundle.
int64_t RunningBytes(const vell::thread_bundle& bundle, int* active) {
    *active = bundle.count_active();
    const int n = bundle.count();
    int64_t sum = 0;
    for (int i = 0; i < n; ++i)
        if (const vell::socket_thread* w = bundle.at(i))
            sum += w->bytes_transferred.load(std::memory_order_relaxed);
    return sum;
}

void StopEveryWorker(const vell::thread_bundle& bundle) {
    const int n = bundle.count();
    for (int i = 0; i < n; ++i)
        if (vell::socket_thread* w = bundle.at(i))
            w->stop_requested.store(true);
}

int RunSend(const Options& options) {
    const auto where = ParseHostPort(options.target, kDefaultPort, false);
    if (!where || where->host.empty()) {
        std::fprintf(stderr, "quillpost-cli: bad destination '%s' (HOST[:PORT], port 1-65535)\n",
                     options.target.c_str());
        return kUsage;
    }
    PeerAddress destination;
    std::string error;
    if (!ToPeerAddress(*where, "", &destination, &error)) {
        std::fprintf(stderr, "quillpost-cli: %s\n", error.c_str());
        return kFailed;
    }

    const auto started = std::chrono::steady_clock::now();
    int64_t total = 0;
    for (const auto& f : options.files)
        total += FileSize(f);

    TransferReport report(stdout, false);
    ProgressDisplay progress(stdout, isatty(STDOUT_FILENO) == 1);
    int64_t ended_bytes = 0;
    auto visit = [&](const vell::socket_thread& w) {
        progress.Clear();
        const Outcome o = OutcomeOf(w, false);
        ended_bytes += o.bytes;
        report.Add(o);
    };

    vell::sending_bundle bundle;
    bundle.worker_timeout_ms = options.timeout_ms;
    std::size_t next = 0;
    bool interrupted = false;
    for (;;) {
        while (!interrupted && next < options.files.size() &&
               bundle.count_active() < options.parallel) {
            const std::filesystem::path path(options.files[next++]);
            const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
            bundle.start_sending(folder.c_str(), path.filename().c_str(), destination,
                                 options.block_size);
        }
        bundle.reap_finished(visit);
        int active = 0;
        const int64_t running = RunningBytes(bundle, &active);
        if (active == 0 && (interrupted || next >= options.files.size())) {
            bundle.reap_finished(visit);
            break;
        }
        progress.Update(ended_bytes + running, total, active);
        if (WaitForStopSignal(10) && !interrupted) {
            interrupted = true;
            StopEveryWorker(bundle);
        }
    }
    progress.Clear();
    int not_started = 0;
    for (; next < options.files.size(); ++next, ++not_started)
        std::printf("FAILED %s: not started (interrupted)\n",
                    std::filesystem::path(options.files[next]).filename().c_str());
    report.PrintSummary(std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                            .count());
    return report.failed() == 0 && not_started == 0 ? kAllSucceeded : kFailed;
}

int RunListen(const Options& options) {
    const auto where = ParseHostPort(options.target, kDefaultPort, true);
    if (!where) {
        std::fprintf(stderr, "quillpost-cli: bad listen address '%s' ([ADDRESS][:PORT])\n",
                     options.target.c_str());
        return kUsage;
    }
    PeerAddress local;
    std::string error;
    if (!ToPeerAddress(*where, "0.0.0.0", &local, &error)) {
        std::fprintf(stderr, "quillpost-cli: %s\n", error.c_str());
        return kFailed;
    }

    std::error_code ec;
    std::filesystem::create_directories(options.dir, ec);
    const std::string folder = std::filesystem::absolute(options.dir, ec).lexically_normal().string();
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "quillpost-cli: cannot use download folder %s: %s\n", folder.c_str(),
                     std::strerror(errno ? errno : ENOTDIR));
        return kFailed;
    }

    const auto started = std::chrono::steady_clock::now();
    vell::incoming_connection_handler listener(folder.c_str(), local, options.block_size,
                                               options.timeout_ms);
    if (listener.failed.load()) {
        std::fprintf(stderr, "quillpost-cli: cannot listen on %s:%u: %s\n",
                     DottedQuad(local.HostOrderAddress()).c_str(), local.Port(),
                     std::strerror(listener.setup_error()));
        return kFailed;
    }
    std::printf("Listening on %s:%u, storing into %s\n",
                DottedQuad(local.HostOrderAddress()).c_str(), listener.port(), folder.c_str());
    std::fflush(stdout);

    TransferReport report(stdout, true);
    ProgressDisplay progress(stdout, isatty(STDOUT_FILENO) == 1);
    int64_t ended_bytes = 0;
    auto visit = [&](const vell::socket_thread& w) {
        progress.Clear();
        const Outcome o = OutcomeOf(w, true);
        ended_bytes += o.bytes;
        report.Add(o);
    };
    for (;;) {
        listener.reap_finished(visit);
        if (options.count > 0 && report.ended() >= options.count)
            break;
        int active = 0;
        const int64_t running = RunningBytes(listener, &active);
        progress.Update(ended_bytes + running, 0, active);
        if (WaitForStopSignal(20))
            break;
    }
    progress.Clear();
    // Orderly teardown: no new connection, active receivers stop and remove
    // their temporary files; each is reported.
    listener.shutdown(visit);
    report.PrintSummary(std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                            .count());
    return report.failed() == 0 ? kAllSucceeded : kFailed;
}

} // namespace

int Run(int argc, char** argv) {
    // Blocked before any thread starts, so every worker inherits the mask and
    // only the main thread's sigtimedwait sees the signals.
    const sigset_t stop = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    Options options;
    CLI::App app{"Quillpost: send and receive files over plain TCP.", "quillpost-cli"};
    app.set_version_flag("--version", std::string("quillpost-cli ") + QUILLPOST_VERSION);
    app.require_subcommand(1);

    CLI::App* send = app.add_subcommand("send", "Send files to a listening Quillpost");
    send->add_option("--block-size", options.block_size, "Bytes per read and send (1024-1048576)")
        ->check(CLI::Range(1024, 1048576));
    send->add_option("--parallel", options.parallel, "Files sent at the same time")
        ->check(CLI::Range(1, 1024));
    send->add_option("--timeout", options.timeout_ms, "Socket time-out in milliseconds")
        ->check(CLI::Range(1, 3600000));
    send->add_option("destination", options.target, "HOST[:PORT], port 20000 by default")
        ->required();
    send->add_option("files", options.files, "Files to send")->required();

    CLI::App* listen = app.add_subcommand("listen", "Receive files into a folder");
    listen->add_option("--block-size", options.block_size, "Bytes per receive (1024-1048576)")
        ->check(CLI::Range(1024, 1048576));
    listen->add_option("--dir", options.dir, "Download folder, created when missing");
    listen->add_option("--count", options.count, "Stop after this many transfers have ended")
        ->check(CLI::Range(1, 1 << 30));
    listen->add_option("--timeout", options.timeout_ms, "Socket time-out in milliseconds")
        ->check(CLI::Range(1, 3600000));
    listen->add_option("address", options.target, "[ADDRESS][:PORT], 0.0.0.0:20000 by default");

#ifdef QUILLPOST_CLI_INTERFACES
    app.add_subcommand("interfaces", "Print this machine's network adapters as a tree");
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0)
            return app.exit(e);
        std::fprintf(stderr, "quillpost-cli: %s (see --help)\n", e.what());
        return kUsage;
    }

    if (send->parsed())
        return RunSend(options);
    if (listen->parsed())
        return RunListen(options);
#ifdef QUILLPOST_CLI_INTERFACES
    AdapterInventory inventory;
    std::fputs(InterfaceTreeText(inventory).c_str(), stdout);
    return kAllSucceeded;
#else
    return kUsage;
#endif
}

} // namespace quillpost::cli
