/*
 * Thins refusals out into notices. record counts each one in the totals, then either queues a
 * notice or adds to the address's pending count, which flush turns into a notice once the interval
 * is over. take runs flush and empties the queue. All of this state shares one mutex, which flush
 * expects its caller to hold.
 */
#include "engine/refusal_log.h"

#include <new>

namespace vell {

void refusal_log::record(uint32_t address, connection_slots::refusal reason, int32_t cap,
                         double now) {
    std::lock_guard<std::mutex> lock(mutex_);
    (reason == connection_slots::kPerAddress ? per_address_ : overall_) += 1;
    if (entries_.size() > kPruneAbove)
        flush(now);
    try {
        auto [it, fresh] = entries_.try_emplace(address);
        entry& e = it->second;
        e.reason = reason;
        e.cap = cap;
        // With an interval of 60, refusals at 0, 10 and 20 seconds queue one notice and leave 2
        // pending; if no flush comes between, one at 70 reports 3 over 70 seconds.
        if (!fresh && now - e.last_notice < interval_) {
            ++e.pending;
            return;
        }
        const double span = fresh ? 0.0 : now - e.last_notice;
        e.last_notice = now;
        const int64_t refused = e.pending + 1;
        e.pending = 0;
        if (due_.size() < kMaxDue)
            due_.push_back({address, reason, cap, refused, span});
    } catch (const std::bad_alloc&) {
        // Counted above; only the notice is lost.
    }
}

void refusal_log::flush(double now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        entry& e = it->second;
        if (now - e.last_notice < interval_) {
            ++it;
            continue;
        }
        // A notice starts a new interval, so the entry stays. An entry without pending refusals is
        // erased, and that address's next refusal counts as a first one.
        if (e.pending > 0) {
            if (due_.size() < kMaxDue)
                due_.push_back({it->first, e.reason, e.cap, e.pending, now - e.last_notice});
            e.pending = 0;
            e.last_notice = now;
            ++it;
        } else {
            it = entries_.erase(it);
        }
    }
}

std::vector<refusal_notice> refusal_log::take(double now) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Refusals held back during the last interval are told once it is over,
    // also when that address has gone quiet since.
    flush(now);
    std::vector<refusal_notice> out;
    out.swap(due_);
    return out;
}

int64_t refusal_log::refused_per_address() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return per_address_;
}

int64_t refusal_log::refused_overall() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return overall_;
}

} // namespace vell
