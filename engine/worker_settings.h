#pragma once

#include <cstdint>

namespace vell {

// What a bundle hands every worker it starts: the bytes one read, send or
// receive moves, and how long a connection may go without progress. The
// ranges are the engine's; front ends check what a user types against them.
struct worker_settings {
    // A worker's buffer is never smaller than the minimum, whatever it is
    // given; the maximum is the largest block the front ends offer.
    static constexpr int32_t kMinBlockSize = 1024;
    static constexpr int32_t kMaxBlockSize = 1048576;
    static constexpr int32_t kDefaultBlockSize = 65536;
    // Milliseconds. 0 would be no bound at all, which no front end offers.
    static constexpr int kMinTimeoutMs = 1;
    static constexpr int kMaxTimeoutMs = 3600000;
    static constexpr int kDefaultTimeoutMs = 10000;

    int32_t block_size = kDefaultBlockSize;
    int timeout_ms = kDefaultTimeoutMs;
    // A receiver syncs every file to the disk before it names it and the
    // folder after, before its sender hears that the file is stored. Off only
    // for scratch folders, where speed matters more than a power cut.
    bool durable = true;
};

} // namespace vell
