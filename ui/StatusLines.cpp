/*
 * Turns one worker's snapshot into its display line. TakeFigures copies the fields and settles the
 * file size; the formatters then work from those figures alone, sharing PercentDone. Nothing is
 * kept between calls.
 */
#include "ui/StatusLines.h"

#include <cstdio>

#include "engine/worker_snapshot.h"
#include "platform/PeerAddress.h"

TransferFigures TakeFigures(const vell::worker_snapshot& worker) {
    TransferFigures f;
    f.failed = worker.failed;
    f.succeeded = worker.succeeded;
    f.bytes = worker.bytes;
    f.name = worker.name;
    // The field holds the low 32 bits of the size; the sender's own file gives
    // the rest, and elsewhere the bytes that arrived say how much was cut off.
    f.size = worker.receiving ? ShownSize(static_cast<uint32_t>(worker.announced_size), f.bytes)
                              : worker.local_size;
    // Only the pointer is kept, so the text must outlive f.
    f.state_name = worker.state_name;
    f.peer_address = worker.peer_address;
    f.peer_port = worker.peer_port;
    return f;
}

int64_t ShownSize(uint32_t low_bits, int64_t bytes) {
    constexpr int64_t kWrap = int64_t{1} << 32;
    int64_t size = low_bits;
    // Adds whole wraps, rounded up: low_bits 100 with 5000000000 bytes needs 2, giving 8589934692.
    if (bytes > size)
        size += (bytes - size + kWrap - 1) / kWrap * kWrap;
    return size;
}

double PercentDone(const TransferFigures& f) {
    // Keeps zero out of the division below.
    if (f.size == 0)
        return f.succeeded ? 100.0 : 0.0;
    return static_cast<double>(f.bytes) * 100.0 / static_cast<double>(f.size);
}

std::string FormatSendingLine(const TransferFigures& f) {
    // The extra byte holds the terminating null; snprintf cuts at the end, so a long name loses
    // its tail and the figures before it stay.
    char line[kSendingLineMax + 1];
    if (f.failed)
        std::snprintf(line, sizeof line, "@ %s -- %s", f.state_name, f.name.c_str());
    else
        std::snprintf(line, sizeof line, "@ %3.0f%% %lld/%lld bytes <%s>", PercentDone(f),
                      static_cast<long long>(f.bytes), static_cast<long long>(f.size),
                      f.name.c_str());
    return line;
}

std::string FormatReceptionLine(const TransferFigures& f) {
    char line[kReceptionLineMax + 1];
    if (f.failed) {
        std::snprintf(line, sizeof line, "@ %s -- [%s]", f.state_name, f.name.c_str());
    } else {
        // The peer comes last, so a very long name can push it out of the line.
        std::snprintf(line, sizeof line, "@ %3.0f%% %lld/%lld bytes [%s]<-[%s::%d]", PercentDone(f),
                      static_cast<long long>(f.bytes), static_cast<long long>(f.size),
                      f.name.c_str(), DottedQuad(f.peer_address).c_str(),
                      static_cast<int>(f.peer_port));
    }
    return line;
}
