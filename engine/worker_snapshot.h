#pragma once

#include <cstdint>
#include <string>

namespace vell {

// One worker's progress as a value, taken in one look by
// socket_thread::snapshot(), so that a front end never combines fields read at
// different moments. Counts are in bytes, times in seconds, rates in bytes per
// second.
struct worker_snapshot {
    bool receiving = false;
    // finished: the body has ended and every figure below is final.
    bool finished = false;
    // succeeded: finished, not failed and completed (a worker that never ran is
    // not a success).
    bool succeeded = false;
    bool failed = false;
    int32_t state = 0;
    const char* state_name = "";
    int32_t code = 0;           // meaningful when failed
    int32_t system_error = 0;   // errno of the failing call, 0 when there was none
    std::string name;           // the record's name
    int32_t announced_size = 0; // the record's size field: the low 32 bits
    // The sender's file size, whole; for a receiver, the announced size read
    // as unsigned (all it knows).
    int64_t local_size = 0;
    int64_t bytes = 0;
    // The data phase moves the bytes with sendfile or splice, not through the
    // worker's buffer.
    bool zero_copy = false;
    uint32_t peer_address = 0; // host order
    uint16_t peer_port = 0;
    std::string stored_path; // receiver, once finished: where the data landed
    // What the hook reported: the connection was protected, the other side's
    // identity as text when one was seen, and why the hook refused or failed.
    bool secure = false;
    std::string peer_id;
    std::string hook_detail;
    // Running for; once finished, the data phase's length (or, for a worker
    // that ended before it, the time since it was made).
    double seconds = 0.0;
    // While running: bytes over the time so far; once finished: over the data
    // phase (the figure the bundles average).
    double rate = 0.0;
};

} // namespace vell
