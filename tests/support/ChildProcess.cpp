/*
 * Runs a program as a separate process and follows it to its end. Start forks, sends the child's
 * streams to files and leaves the parent with just the pid. Wait does all the reaping, and the
 * reaped_ flag it sets keeps Signal and the destructor from signalling a pid that the system may
 * have given to another process. The port functions search the captured text, so they work while
 * the child is still running.
 */
#include "tests/support/ChildProcess.h"

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TestSupport.h"

namespace testsupport {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& output_path)
    : files_{output_path, {}} {
    Start(argv, {});
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Files& files,
                           const std::function<bool()>& before_exec)
    : files_(files) {
    Start(argv, before_exec);
}

void ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::function<bool()>& before_exec) {
    // Everything the child needs is made before the fork: between fork and
    // exec, a child of a threaded process may only make async-signal-safe
    // calls (before_exec aside, which the caller vouches for).
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* out = files_.output.c_str();
    const char* err = files_.errors.empty() ? nullptr : files_.errors.c_str();
    // Empties the stdio buffers first. Otherwise the child would inherit a copy of the pending
    // text, and a flush in before_exec would write it twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    // Also taken when fork fails: pid_ is then -1, started() is false and Wait returns false at
    // once.
    if (pid != 0) {
        pid_ = pid;
        return;
    }
    // The descriptors opened here close at exec, while the copies dup2 makes on 0, 1 and 2 do not
    // carry that flag and stay open.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    const int in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out_fd = ::open(out, kFlags, 0644);
    // Sharing one descriptor gives both streams one file offset. Opening the same file twice would
    // let them overwrite each other.
    const int err_fd = err != nullptr ? ::open(err, kFlags, 0644) : out_fd;
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::dup2(in_fd, STDIN_FILENO) < 0 ||
        ::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0)
        _exit(kCannotSetUp);
    if (before_exec && !before_exec())
        _exit(kCannotSetUp);
    ::execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers copied from the parent.
    _exit(127);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(10));
    }
}

void ChildProcess::Signal(int sig) const {
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, sig);
}

bool ChildProcess::Wait(std::chrono::milliseconds bound) {
    if (pid_ <= 0)
        return false;
    return wait_for(
        [this] {
            // Once the child is reaped, waitpid would fail for this pid, so the flag answers later
            // calls and status_ keeps its value.
            if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_)
                reaped_ = true;
            return reaped_;
        },
        bound);
}

std::optional<int> ChildProcess::ExitCode(std::chrono::milliseconds bound) {
    if (!Wait(bound))
        return std::nullopt;
    // A child ended by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

std::string ChildProcess::Output() const {
    return read_file(files_.output);
}

std::string ChildProcess::Errors() const {
    return files_.errors.empty() ? std::string() : read_file(files_.errors);
}

uint16_t ListeningPort(const std::string& text) {
    const auto at = text.find("Listening on ");
    if (at == std::string::npos)
        return 0;
    unsigned a = 0, b = 0, c = 0, d = 0, port = 0;
    if (std::sscanf(text.c_str() + at, "Listening on %u.%u.%u.%u:%u", &a, &b, &c, &d, &port) != 5 ||
        port > 65535)
        return 0;
    return static_cast<uint16_t>(port);
}

uint16_t WaitForListeningPort(ChildProcess& child, std::chrono::milliseconds bound) {
    uint16_t port = 0;
    wait_for(
        [&] {
            // Looked at once more after the end: the line may have come just before it.
            const bool ended = child.Wait(std::chrono::milliseconds(0));
            port = ListeningPort(child.Output() + child.Errors());
            // Stops early when the child has ended, since no further output can come; port is then
            // whatever the last look found.
            return port != 0 || ended;
        },
        bound);
    return port;
}

} // namespace testsupport
