#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

// A program run as a separate process, its standard output and error going to
// files (never a pipe: a child that outlives our reading must not die of
// SIGPIPE), its standard input from /dev/null. The destructor kills and reaps
// a child that is still running.
class ChildProcess {
public:
    struct Files {
        std::string output;
        std::string errors; // empty: standard error goes to output too
    };

    // argv[0] is the program's path. Both streams go to output_path.
    ChildProcess(const std::vector<std::string>& argv, const std::string& output_path);
    // before_exec runs in the child after the redirections (it may replace
    // them); when it returns false, the child exits with kCannotSetUp.
    ChildProcess(const std::vector<std::string>& argv, const Files& files,
                 const std::function<bool()>& before_exec = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit status of a child whose before_exec step failed.
    static constexpr int kCannotSetUp = 77;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void Signal(int sig) const;
    // Waits at most bound for the end; true once reaped. status() is the
    // waitpid status.
    bool Wait(std::chrono::milliseconds bound);
    int status() const { return status_; }
    // The exit code once the child ended within bound (128 + the signal's
    // number when a signal ended it); none while it runs.
    std::optional<int> ExitCode(std::chrono::milliseconds bound = std::chrono::seconds(120));
    // What the child wrote to standard output (and error, when they share a file).
    std::string Output() const;
    // What it wrote to standard error, when that has a file of its own.
    std::string Errors() const;

private:
    void Start(const std::vector<std::string>& argv, const std::function<bool()>& before_exec);

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    Files files_;
};

// The port of the first "Listening on A.B.C.D:PORT" line in text; 0 when
// there is none.
uint16_t ListeningPort(const std::string& text);
// That port once the child printed the line (on standard output or error),
// waiting at most bound; 0 when it did not come or the child ended first.
uint16_t WaitForListeningPort(ChildProcess& child,
                              std::chrono::milliseconds bound = std::chrono::seconds(10));

} // namespace testsupport
