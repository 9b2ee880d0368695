#pragma once

// Called once at the start of each program, before any thread starts.
// A file-size limit (ulimit -f) turns a receiver's write past it into SIGXFSZ,
// which ends the whole process and leaves its files behind; ignored, the write
// fails with EFBIG and only that transfer ends, as a failure. SIGPIPE needs no
// such care: every send passes MSG_NOSIGNAL.
void IgnoreTransferEndingSignals();
