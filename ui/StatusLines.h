#pragma once

#include <cstdint>
#include <string>

namespace vell {
struct worker_snapshot;
}

// What the live display shows of one worker, read once per refresh.
struct TransferFigures {
    bool failed = false;
    // The worker ended without failing (its line then keeps the progress form).
    bool succeeded = false;
    int64_t bytes = 0;
    // Bytes in the whole file; 0 until the worker knows it.
    int64_t size = 0;
    std::string name;
    const char* state_name = "";
    // Host order.
    uint32_t peer_address = 0;
    uint16_t peer_port = 0;
};

// Longest line of each list; a longer line is cut.
inline constexpr int kSendingLineMax = 63;
inline constexpr int kReceptionLineMax = 255;

// The shown fields of one worker's snapshot. The record's size carries only the
// low 32 bits of a file's size; a sender's snapshot knows its file's whole
// size, and a receiver's shown size follows the bytes that arrived.
TransferFigures TakeFigures(const vell::worker_snapshot& worker);

// The size of a file whose record carries only low_bits: the smallest size
// with those low 32 bits that is not below the bytes moved so far. A file of
// 4 GiB or more then never shows more bytes moved than its size.
int64_t ShownSize(uint32_t low_bits, int64_t bytes);

// "@ %3.0f%% %lld/%lld bytes <%s>" or "@ %s -- %s", at most 63 characters.
std::string FormatSendingLine(const TransferFigures& f);
// "@ %3.0f%% %lld/%lld bytes [%s]<-[%d.%d.%d.%d::%d]" or "@ %s -- [%s]", at
// most 255 characters.
std::string FormatReceptionLine(const TransferFigures& f);

// The percentage shown: bytes against size; with no size yet, 0, and 100 for
// a finished empty file.
double PercentDone(const TransferFigures& f);
