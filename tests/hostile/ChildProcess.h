#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

// A program run as a separate process, its standard output and error going to
// a file (never a pipe: a child that outlives our reading must not die of
// SIGPIPE). The destructor kills and reaps a child that is still running.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& output_path);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void Signal(int sig) const;
    // Waits at most bound for the end; true once reaped. status() is the
    // waitpid status.
    bool Wait(std::chrono::milliseconds bound);
    int status() const { return status_; }
    std::string Output() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string output_path_;
};

// The port in "Listening on A.B.C.D:PORT" once quillpost-cli listen printed it
// into its output, waiting at most bound; 0 otherwise.
unsigned short WaitForListeningPort(const ChildProcess& child, std::chrono::milliseconds bound);
