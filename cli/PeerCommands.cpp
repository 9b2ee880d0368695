#include "cli/PeerCommands.h"

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/PeerAddress.h"
#include "platform/TerminalText.h"
#ifdef QUILLPOST_HAVE_DISCOVERY
#include "discovery/AvahiBrowser.h"
#include "discovery/AvahiSession.h"
#include "discovery/LocalInterfaces.h"
#include "discovery/PeerList.h"
#endif

namespace quillpost::cli {

namespace {

constexpr const char* kNothingFoundHint =
    "  Receivers must announce themselves (quillpost-cli listen --announce, or \"Announce This\n"
    "  Receiver\" in the window's menu); a firewall must let UDP port 5353 (mDNS) through;\n"
    "  other subnets and VPNs are not reached. The address can always be typed instead.\n";

constexpr const char* kNoDaemon =
    "no mDNS daemon (avahi-daemon) is running on this machine, so receivers cannot be found; "
    "type the receiver's address instead";

} // namespace

#ifdef QUILLPOST_HAVE_DISCOVERY

using namespace quillpost::discovery;

namespace {

// Browses until the daemon has said all it knows and every name is resolved,
// or until the bound; the session and browser end with the call.
BrowseSnapshot Browse(int timeout_ms, const StopWait& wait) {
    AvahiSession session;
    AvahiBrowser browser(session);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        BrowseSnapshot s = browser.snapshot();
        if (s.state == BrowseState::kNoDaemon ||
            (s.state == BrowseState::kAllForNow && s.resolving == 0))
            return s;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || wait(static_cast<int>(std::min<long long>(left, 20))))
            return browser.snapshot();
    }
}

std::string Line(const PeerEntry& e) {
    std::string line = Printable(e.service.name) + "\t" + DottedQuad(e.service.address) + ":" +
                       std::to_string(e.service.port) + "\t" + Printable(e.service.host_name) +
                       "\t" + Printable(e.service.interface_name);
    const auto warnings = Warnings(e);
    for (std::size_t i = 0; i < warnings.size(); ++i)
        line += (i == 0 ? "\t(" : ", ") + warnings[i];
    if (!warnings.empty())
        line += ")";
    return line;
}

std::string Json(const PeerEntry& e) {
    nlohmann::json j;
    j["type"] = "peer";
    j["name"] = e.service.name;
    j["address"] = DottedQuad(e.service.address);
    j["port"] = e.service.port;
    j["host"] = e.service.host_name;
    j["interface"] = e.service.interface_name;
    j["warnings"] = Warnings(e);
    return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

} // namespace

int RunPeers(const PeersOptions& options, const StopWait& wait, int* output_error) {
    const BrowseSnapshot s = Browse(options.timeout_ms, wait);
    if (s.state == BrowseState::kNoDaemon) {
        std::fprintf(stderr, "quillpost-cli: %s\n", kNoDaemon);
        return 1;
    }
    const auto entries = BuildPeerList(s.services, LocalAddresses(), options.all);
    for (const auto& e : entries) {
        const std::string text = options.json ? Json(e) : Line(e);
        if (std::fprintf(stdout, "%s\n", text.c_str()) < 0 && *output_error == 0)
            *output_error = errno;
    }
    if (entries.empty()) {
        std::fprintf(stderr, "No receivers found%s.\n%s",
                     s.state == BrowseState::kAllForNow ? "" : " (the search timed out)",
                     kNothingFoundHint);
        return 1;
    }
    return 0;
}

bool PeerTarget(const std::string& name, const StopWait& wait, std::FILE* notices,
                std::string* target) {
    const BrowseSnapshot s = Browse(kDefaultBrowseMs, wait);
    if (s.state == BrowseState::kNoDaemon) {
        std::fprintf(stderr, "quillpost-cli: --peer: %s\n", kNoDaemon);
        return false;
    }
    auto all = BuildPeerList(s.services, LocalAddresses(), true);
    std::erase_if(all, [](const PeerEntry& e) { return e.loopback; });
    const auto matches = MatchingName(all, name);
    const char* why = nullptr;
    if (matches.empty())
        why = "no receiver of that name was found";
    else if (matches.size() > 1)
        why = "several receivers answer to that name";
    else if (matches[0].name_on_several || matches[0].host_mismatch)
        why = "the name is not trustworthy: it is announced by a host of another name, or by "
              "several hosts";
    else if (matches[0].incompatible)
        why = "that receiver speaks another protocol";
    if (why) {
        std::fprintf(stderr, "quillpost-cli: --peer \"%s\": %s\n", Printable(name).c_str(), why);
        const auto& shown = matches.empty() ? all : matches;
        if (shown.empty())
            std::fputs(kNothingFoundHint, stderr);
        else
            std::fprintf(stderr, "Candidates (use the address to choose one):\n");
        for (const auto& e : shown)
            std::fprintf(stderr, "  %s\n", Line(e).c_str());
        return false;
    }
    const PeerEntry& e = matches[0];
    *target = DottedQuad(e.service.address) + ":" + std::to_string(e.service.port);
    if (!notices)
        return true;
    std::fprintf(notices, "Sending to \"%s\" at %s (%s on %s)\n", Printable(e.service.name).c_str(),
                 target->c_str(), Printable(e.service.host_name).c_str(),
                 Printable(e.service.interface_name).c_str());
    std::fflush(notices);
    return true;
}

#else

int RunPeers(const PeersOptions&, const StopWait&, int*) {
    std::fprintf(stderr, "quillpost-cli: built without discovery; %s\n",
                 "type the receiver's address instead");
    return 1;
}

bool PeerTarget(const std::string&, const StopWait&, std::FILE*, std::string*) {
    std::fprintf(stderr, "quillpost-cli: --peer: built without discovery; type the address\n");
    return false;
}

#endif

} // namespace quillpost::cli
