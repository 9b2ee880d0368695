#pragma once

// Called once at the start of each program, before any thread starts.

// A file-size limit (ulimit -f) turns a receiver's write past it into SIGXFSZ,
// which ends the whole process and leaves its files behind; ignored, the write
// fails with EFBIG and only that transfer ends, as a failure. SIGPIPE needs no
// such care: every send passes MSG_NOSIGNAL, and worker threads block it for
// sendfile and splice.
void IgnoreTransferEndingSignals();

// Every connection costs a descriptor (two more for a receiver's splice pipe);
// the usual soft limit of 1024 would stop a listener at a few hundred
// connections. Raises the soft limit on open files to the hard limit.
void RaiseOpenFileLimit();
