#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace quillpost::cli {

// A one-line live display for a terminal: bytes, percent, rate and time left,
// redrawn at most ten times a second. Disabled, it prints nothing.
class ProgressDisplay {
public:
    ProgressDisplay(std::FILE* out, bool enabled);

    // total 0 means unknown (no percent, no time left).
    void Update(int64_t done, int64_t total, int active);
    // Erases the line so that a normal line can be printed in its place.
    void Clear();

private:
    std::FILE* out_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

} // namespace quillpost::cli
