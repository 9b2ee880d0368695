#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vell {
class socket_thread;
}

namespace quillpost::cli {

// What one ended transfer did, taken from its worker before it is deleted.
struct Outcome {
    std::string name;
    bool ok = false;
    int64_t bytes = 0;
    double rate = 0.0; // bytes per second over the worker's life
    std::string state; // where a failure stopped
    std::string code;
    std::string peer;      // "a.b.c.d:port", receiving side only
    std::string stored_as; // receiving side: the path the data landed under
};

Outcome OutcomeOf(const vell::socket_thread& worker, bool receiving);

// Prints one line per ended transfer and the summary; counts successes.
class TransferReport {
public:
    TransferReport(std::FILE* out, bool receiving) : out_(out), receiving_(receiving) {}

    void Add(const Outcome& outcome);
    void PrintSummary(double elapsed_seconds) const;

    int succeeded() const { return succeeded_; }
    int failed() const { return failed_; }
    int ended() const { return succeeded_ + failed_; }
    int64_t bytes() const { return bytes_; }

private:
    std::FILE* out_;
    bool receiving_;
    int succeeded_ = 0;
    int failed_ = 0;
    int64_t bytes_ = 0;
    double log_rate_sum_ = 0.0;
    int rated_ = 0;
};

// "1.5 MiB"-style text of a byte count or rate.
std::string HumanBytes(double bytes);

} // namespace quillpost::cli
