#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vell {
struct worker_snapshot;
}

namespace quillpost::cli {

// What one ended transfer did, taken from its worker before it is deleted.
// Texts are as the worker holds them (raw bytes); printing escapes them.
struct Outcome {
    std::string name;
    bool ok = false;
    bool receiving = false;
    int64_t bytes = 0;
    // The size the record announced (its low 32 bits on the wire); a sender
    // gives its local file's size instead, which may be larger. -1: unknown.
    int64_t announced = -1;
    double rate = 0.0;       // bytes per second over the worker's life (AVERAGE_RATE)
    double seconds = 0.0;    // the worker's life, from construction to its end
    double ended_at = 0.0;   // PerfClock reading when the end was seen
    std::string state;       // where a failure stopped
    std::string code;        // empty on success
    bool data_phase = false; // failed during the data transfer
    int system_error = 0;    // errno of the failing call, 0 when none
    std::string reason;      // why it failed, in words; empty when ok
    std::string peer;        // "a.b.c.d:port": the destination or the sender
    std::string stored_as;   // receiving side: the path the data landed under
    std::string local_path;  // sending side: the file as given on the command line
    bool secure = false;     // protected and authenticated (send/listen --secure)
    std::string peer_id;     // the other side's device ID, when one was seen
    int attempts = 1;        // sending side: how often the file was sent (send --retries)
};

// What the front end knows about a worker that the worker does not.
struct OutcomeContext {
    bool receiving = false;
    bool stopped = false;   // the front end asked it to stop (a signal, an output error)
    std::string local_path; // sender: the path as given
    int timeout_ms = 0;     // the workers' send and receive time-out, for the reason text
};

// From the ended worker's snapshot.
Outcome OutcomeOf(const vell::worker_snapshot& worker, const OutcomeContext& context);

// Prints one line (or, with json, one JSON object a line) per ended transfer
// and a summary, and counts. Every line is flushed at once; a failed write is
// remembered (output_error) and later lines are still tried. One thread.
class TransferReport {
public:
    TransferReport(std::FILE* out, bool receiving, bool json)
        : out_(out), receiving_(receiving), json_(json) {}

    // Quiet: of the lines, only failures are printed, and no summary; JSON
    // objects are all printed still, being the output asked for.
    void set_quiet(bool quiet) { quiet_ = quiet; }

    void Add(const Outcome& outcome);
    // A file of the command line that never got a worker (the run was stopped).
    void AddNotStarted(const std::string& path);
    // elapsed_seconds is the figure printed as "in T s" and divided into the
    // bytes for the throughput.
    void PrintSummary(double elapsed_seconds);

    int succeeded() const { return succeeded_; }
    int failed() const { return failed_; }
    int not_started() const { return not_started_; }
    int ended() const { return succeeded_ + failed_; }
    // The geometric mean of the ended transfers' average rates, computed as the
    // engine's bundle computes average_rate() over its completed workers: every
    // ended transfer counts in n, only rates above 0 enter the product. So it
    // equals what the bundle would give had no worker been reaped.
    double mean_rate() const;
    // From the first transfer's start to the last one's end, in seconds; 0
    // before any ended.
    double transfer_span() const;
    // errno of the first failed write, 0 when every write succeeded.
    int output_error() const { return output_error_; }

private:
    void PrintLine(const std::string& line);

    std::FILE* out_;
    bool receiving_;
    bool json_;
    bool quiet_ = false;
    int succeeded_ = 0;
    int failed_ = 0;
    int not_started_ = 0;
    int64_t bytes_ = 0;
    int attempts_ = 0;
    double log_rate_sum_ = 0.0;
    double first_start_ = 0.0;
    double last_end_ = 0.0;
    int output_error_ = 0;
};

// "1.5 MiB"-style text of a byte count or rate.
std::string HumanBytes(double bytes);

} // namespace quillpost::cli
