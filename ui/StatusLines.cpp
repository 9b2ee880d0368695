#include "StatusLines.h"

#include <cstdio>

#include "FileRecord.h"
#include "socket_thread.h"

TransferFigures TakeFigures(const vell::socket_thread& worker, int64_t local_size) {
    TransferFigures f;
    // finished first: once it reads true, every other field holds its final value.
    const bool finished = worker.finished.load(std::memory_order_acquire);
    f.failed = worker.failed.load() != 0;
    f.succeeded = finished && !f.failed && worker.state.load() == vell::COMPLETED;
    f.bytes = worker.bytes_transferred.load();
    char name[vell::FileRecord::kNameSize];
    int32_t size = 0;
    worker.record_snapshot(name, &size);
    name[sizeof name - 1] = '\0';
    f.name = name;
    // The field holds the low 32 bits of the size; the sender's own file gives
    // the rest, and elsewhere the bytes that arrived say how much was cut off.
    f.size = ShownSize(static_cast<uint32_t>(size), f.bytes);
    if (local_size >= 0 && static_cast<uint32_t>(local_size) == static_cast<uint32_t>(size))
        f.size = local_size;
    f.state_name = worker.state_name();
    f.peer_address = worker.peer_address();
    f.peer_port = worker.peer_port();
    return f;
}

int64_t ShownSize(uint32_t low_bits, int64_t bytes) {
    constexpr int64_t kWrap = int64_t{1} << 32;
    int64_t size = low_bits;
    if (bytes > size)
        size += (bytes - size + kWrap - 1) / kWrap * kWrap;
    return size;
}

double PercentDone(const TransferFigures& f) {
    if (f.size == 0)
        return f.succeeded ? 100.0 : 0.0;
    return static_cast<double>(f.bytes) * 100.0 / static_cast<double>(f.size);
}

std::string FormatSendingLine(const TransferFigures& f) {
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
        const uint32_t a = f.peer_address;
        std::snprintf(line, sizeof line, "@ %3.0f%% %lld/%lld bytes [%s]<-[%d.%d.%d.%d::%d]",
                      PercentDone(f), static_cast<long long>(f.bytes),
                      static_cast<long long>(f.size), f.name.c_str(), static_cast<int>(a >> 24),
                      static_cast<int>((a >> 16) & 0xFF), static_cast<int>((a >> 8) & 0xFF),
                      static_cast<int>(a & 0xFF), static_cast<int>(f.peer_port));
    }
    return line;
}
