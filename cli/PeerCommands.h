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

// quillpost-cli peers: browses, prints one line per receiver found (a secure
// receiver's device ID, with the name the user gave it when trusted), and a
// hint on standard error when there is none. 0 when any was found, 1 when
// none or when no mDNS daemon answers.
int RunPeers(const PeersOptions& options, const StopWait& wait, int* output_error);

// Where send --peer sends: "ADDRESS:PORT", and for a secure send the device
// ID the receiver announced, which the handshake must then find.
struct PeerChoice {
    std::string target;
    std::string device_id;
};

// send --peer NAME: browses briefly and, when exactly one receiver of that
// name is found and nothing about it is suspect, fills *choice and says on
// notices (unless null) which address it will use. Otherwise prints why, with
// the candidates, and returns false. With secure, NAME is first the name the
// user gave a trusted device (which the network cannot forge), then an
// announced name; the receiver must announce the ID of a trusted device, and
// not under the name of another trusted device. Without secure, a receiver
// that takes secure transfers only is refused at once.
bool PeerTarget(const std::string& name, bool secure, const StopWait& wait, std::FILE* notices,
                PeerChoice* choice);

} // namespace quillpost::cli
