#pragma once

namespace quillpost::cli {

// Exit statuses of quillpost-cli.
enum ExitStatus { kAllSucceeded = 0, kFailed = 1, kUsage = 2 };

// The whole command line front end: parses argv, runs send, listen or
// interfaces, prints to stdout/stderr. Call from the main thread before any
// other thread exists (it blocks SIGINT and SIGTERM to wait for them itself).
int Run(int argc, char** argv);

} // namespace quillpost::cli
