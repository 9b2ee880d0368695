#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/connection_slots.h"

namespace vell {

// What a front end tells its user about refused connections: one notice per
// address at its first refusal, then at most one per interval with the count
// since the previous one, so that a host opening thousands of connections
// gives a line a minute, not a line a connection.
struct refusal_notice {
    uint32_t address = 0; // host order
    connection_slots::refusal reason = connection_slots::kNone;
    int32_t cap = 0;      // the cap that was reached
    int64_t refused = 0;  // refused from this address since the previous notice
    double seconds = 0.0; // the span those refusals came in (0 for the first)
};

// Counts refusals and decides when a notice is due. Threading: the accept
// thread records, a front end takes; both take the log's lock. Times are
// PerfClock seconds.
class refusal_log {
public:
    explicit refusal_log(double interval_seconds = 60.0) : interval_(interval_seconds) {}

    void record(uint32_t address, connection_slots::refusal reason, int32_t cap, double now);
    // The notices due by now, oldest first; each is given once.
    std::vector<refusal_notice> take(double now);

    int64_t refused_per_address() const;
    int64_t refused_overall() const;

private:
    struct entry {
        double last_notice = 0.0;
        int64_t pending = 0;
        connection_slots::refusal reason = connection_slots::kNone;
        int32_t cap = 0;
    };
    // Notices that nobody takes (a front end that shows none) must not pile up.
    static constexpr std::size_t kMaxDue = 1024;
    static constexpr std::size_t kPruneAbove = 4096;
    // Gives the held-back count of every address whose interval is over, and
    // forgets the addresses that have been quiet for one.
    void flush(double now);

    mutable std::mutex mutex_;
    double interval_;
    std::unordered_map<uint32_t, entry> entries_;
    std::vector<refusal_notice> due_;
    int64_t per_address_ = 0;
    int64_t overall_ = 0;
};

} // namespace vell
