/*
 * Redraws one status line in place on a terminal. Update overwrites the row and Clear wipes it;
 * the two share drawn_, which says whether there is a line to erase, and last_, which limits how
 * often one is drawn.
 */
#include "cli/ProgressDisplay.h"

#include <cmath>
#include <string>

#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/TransferReport.h"

namespace quillpost::cli {

// Rates are averages from this moment on. last_ starts a second back so that the first Update
// draws at once; it relies on start_ being declared before it.
ProgressDisplay::ProgressDisplay(std::FILE* out, bool enabled)
    : out_(out), enabled_(enabled), start_(std::chrono::steady_clock::now()),
      last_(start_ - std::chrono::seconds(1)) {}

void ProgressDisplay::Update(int64_t done, int64_t total, int active) {
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(100))
        return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    std::string line = HumanBytes(static_cast<double>(done));
    char part[96];
    if (total > 0) {
        std::snprintf(part, sizeof part, " of %s  %3.0f%%",
                      HumanBytes(static_cast<double>(total)).c_str(),
                      100.0 * static_cast<double>(done) / static_cast<double>(total));
        line += part;
    }
    std::snprintf(part, sizeof part, "  %s/s  %d active", HumanBytes(rate).c_str(), active);
    line += part;
    // With 1500 KiB left at 10 KiB/s, left is 150 and prints as "2:30". Nothing is shown once done
    // exceeds total.
    if (total > 0 && rate > 0 && done <= total) {
        const long left = std::lround(static_cast<double>(total - done) / rate);
        std::snprintf(part, sizeof part, "  %ld:%02ld left", left / 60, left % 60);
        line += part;
    }
    // A line wider than the terminal wraps, and the erase that comes before
    // the next output clears only its last row: keep it to one row.
    const std::size_t columns = Columns();
    // At 80 columns a longer line is cut to 79. The text is ASCII, so bytes equal columns.
    if (columns > 1 && line.size() >= columns)
        line.resize(columns - 1);
    std::fprintf(out_, "\r\033[K%s", line.c_str());
    std::fflush(out_);
    drawn_ = true;
}

std::size_t ProgressDisplay::Columns() const {
    // Asked at each redraw, so a resized window is noticed.
    winsize size{};
    if (ioctl(fileno(out_), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

void ProgressDisplay::Clear() {
    if (!enabled_ || !drawn_)
        return;
    std::fputs("\r\033[K", out_);
    drawn_ = false;
    // Force the next update to redraw at once.
    last_ = std::chrono::steady_clock::now() - std::chrono::seconds(1);
}

} // namespace quillpost::cli
