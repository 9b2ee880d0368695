#pragma once

#include <chrono>

namespace vell {

// The process-wide monotonic clock that every wait, duration and rate reads.
// Immutable after construction, so any thread may read it at any time.
class PerfClock {
public:
    PerfClock();
    // Seconds since the clock was constructed.
    double Elapsed() const;
    static const PerfClock& Instance();

private:
    std::chrono::steady_clock::time_point start_;
};

} // namespace vell
