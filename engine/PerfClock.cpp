#include "engine/PerfClock.h"

namespace vell {

PerfClock::PerfClock() : start_(std::chrono::steady_clock::now()) {}

double PerfClock::Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

const PerfClock& PerfClock::Instance() {
    // Constructed on first use, which static initialisation of the program
    // triggers; a function-local static is safe to reach from any thread.
    static const PerfClock clock;
    return clock;
}

namespace {
// Make sure the clock starts with the process, not with the first transfer.
const PerfClock& g_start = PerfClock::Instance();
} // namespace

} // namespace vell
