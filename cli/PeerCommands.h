#pragma once

#include <functional>
#include <string>

namespace quillpost::cli {

// How long peers and send --peer wait for the daemon's "all for now" and the
// resolutions, by default. Answers on a healthy link come within a second.
inline constexpr int kDefaultBrowseMs = 3000;

// Waits up to the given milliseconds for SIGINT or SIGTERM; true when one came.
using StopWait = std::function<bool(int)>;

struct PeersOptions {
    int timeout_ms = kDefaultBrowseMs;
    bool all = false;  // also this machine's own and loopback entries
    bool json = false; // one JSON object a line on stdout
};

// quillpost-cli peers: browses, prints one line per receiver found, and a
// hint on standard error when there is none. 0 when any was found, 1 when
// none or when no mDNS daemon answers.
int RunPeers(const PeersOptions& options, const StopWait& wait, int* output_error);

// send --peer NAME: browses briefly and, when exactly one receiver of that
// name is found and nothing about it is suspect, writes "ADDRESS:PORT" into
// *target and says on notices (unless null) which address it will use. Otherwise prints
// why, with the candidates, and returns false.
bool PeerTarget(const std::string& name, const StopWait& wait, std::FILE* notices,
                std::string* target);

} // namespace quillpost::cli
