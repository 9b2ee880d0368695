#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace quillpost::cli {

// A one-line live display for a terminal: bytes, percent, rate and time left,
// redrawn at most ten times a second and never wider than the terminal, so
// that Clear erases all of it. Disabled, it prints nothing. Whoever writes
// anything else to the terminal calls Clear first.
class ProgressDisplay {
public:
    ProgressDisplay(std::FILE* out, bool enabled);

    // total 0 means unknown (no percent, no time left).
    void Update(int64_t done, int64_t total, int active);
    // Erases the line so that a normal line can be printed in its place.
    void Clear();

private:
    // The terminal's width in columns, 0 when unknown.
    std::size_t Columns() const;

    std::FILE* out_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

} // namespace quillpost::cli
