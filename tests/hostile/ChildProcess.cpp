/*
 * Spawns a program with its output sent to a file, then follows it by polling: waitpid for its
 * end, the file's text for the port it prints. Once the child is reaped its pid is no longer
 * signalled, since the system may give that number to another process.
 */
#include "tests/hostile/ChildProcess.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TestSupport.h"

extern char** environ;

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& output_path)
    : output_path_(output_path) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Runs after the open above, so both streams share one file offset and neither overwrites the
    // other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // On failure pid_ stays -1, which makes started() false and Signal() do nothing.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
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
    return testsupport::wait_for(
        [this] {
            // A second waitpid on a reaped child would fail, so later calls answer from the flag.
            if (reaped_)
                return true;
            if (waitpid(pid_, &status_, WNOHANG) == pid_)
                reaped_ = true;
            return reaped_;
        },
        bound);
}

std::string ChildProcess::Output() const {
    return testsupport::read_file(output_path_);
}

unsigned short WaitForListeningPort(const ChildProcess& child, std::chrono::milliseconds bound) {
    unsigned port = 0;
    testsupport::wait_for(
        [&] {
            const std::string out = child.Output();
            const auto at = out.find("Listening on ");
            if (at == std::string::npos)
                return false;
            unsigned a, b, c, d;
            return std::sscanf(out.c_str() + at, "Listening on %u.%u.%u.%u:%u", &a, &b, &c, &d,
                               &port) == 5;
        },
        bound);
    return static_cast<unsigned short>(port);
}
