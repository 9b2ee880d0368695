/*
 * Finds receivers that announce themselves on the network, to list them or to choose one to send
 * to. Browse gathers a snapshot within a time limit, and Entries turns it into a list marked with
 * what the trust list knows. RunPeers prints that list, while PeerTarget narrows it by name and
 * lets Refusal judge the one entry left. The list and the JSON go to standard output, while
 * errors, hints and candidates go to standard error, so a script can read the former undisturbed.
 * Built without discovery, both commands fail with a message.
 */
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
#include "discovery/TrustListDirectory.h"
#include "secure/ConfigFolder.h"
#include "secure/TrustList.h"
#endif

namespace quillpost::cli {

namespace {

// Carries its own indentation and final newline, so callers print it as it stands.
constexpr const char* kNothingFoundHint =
    "  Receivers must announce themselves (quillpost-cli listen --announce, or \"Announce This\n"
    "  Receiver\" in the window's menu); a firewall must let UDP port 5353 (mDNS) through;\n"
    "  other subnets and VPNs are not reached. The address can always be typed instead.\n";

// Starts in lower case and has no full stop because it follows a prefix such as "quillpost-cli:
// --peer: ".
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
    // The browser works on this session, so the session is declared first and destroyed last.
    AvahiSession session;
    AvahiBrowser browser(session);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        BrowseSnapshot s = browser.snapshot();
        // Without a daemon there is nothing to wait for. Otherwise "all for now" is not enough
        // while names are still being resolved, since their entries would lack an address.
        if (s.state == BrowseState::kNoDaemon ||
            (s.state == BrowseState::kAllForNow && s.resolving == 0))
            return s;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        // Waits in slices of at most 20 ms so that a finished search returns early: with 50 ms
        // left it waits 20, 20 and then about 10. A stop signal ends the search like the time
        // limit does, with whatever has been found by then.
        if (left <= 0 || wait(static_cast<int>(std::min<long long>(left, 20))))
            return browser.snapshot();
    }
}

// The trust list, or an empty one (and a message on standard error) when it
// cannot be read: peers still lists what it finds.
TrustListDirectory TrustedDevices(bool* readable) {
    secure::TrustList list;
    std::string error;
    *readable = true;
    // An empty folder name skips the load and still counts as readable, with an empty list. A
    // failed load clears *readable, which PeerTarget needs to tell "not trusted" from "unknown".
    const std::string folder = secure::ConfigFolder();
    if (!folder.empty() &&
        !secure::TrustList::Load(secure::TrustList::PathIn(folder), list, error)) {
        std::fprintf(stderr, "quillpost-cli: %s; trusted devices are not shown\n",
                     Printable(error).c_str());
        *readable = false;
    }
    return TrustListDirectory(std::move(list));
}

std::vector<PeerEntry> Entries(const BrowseSnapshot& s, bool include_own, bool* trust_readable) {
    auto entries = BuildPeerList(s.services, LocalAddresses(), include_own);
    MarkKnownDevices(entries, TrustedDevices(trust_readable));
    return entries;
}

// Empty for a receiver without a device ID, which lets Line leave the column out. The trusted name
// is the one from the trust list, not the announced one.
std::string DeviceText(const PeerEntry& e) {
    if (e.device_id.empty())
        return {};
    if (e.trusted_name.empty())
        return "untrusted device " + e.device_id;
    return "trusted device \"" + Printable(e.trusted_name) + "\" " + e.device_id;
}

// Columns are separated by tabs. Names come from the network, so they pass through Printable
// before they reach a terminal.
std::string Line(const PeerEntry& e) {
    std::string line = Printable(e.service.name) + "\t" + DottedQuad(e.service.address) + ":" +
                       std::to_string(e.service.port) + "\t" + Printable(e.service.host_name) +
                       "\t" + Printable(e.service.interface_name);
    if (const std::string device = DeviceText(e); !device.empty())
        line += "\t" + device;
    const auto warnings = Warnings(e);
    // Two warnings a and b become a last column "(a, b)"; with none, no column is added.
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
    j["secure"] = e.secure;
    // A missing ID is null rather than "", so that a script can tell the two apart.
    j["device_id"] = e.device_id.empty() ? nlohmann::json() : nlohmann::json(e.device_id);
    j["trusted_name"] = e.trusted_name.empty() ? nlohmann::json() : nlohmann::json(e.trusted_name);
    j["warnings"] = Warnings(e);
    // The names above are put in raw because this call makes them harmless: it escapes everything
    // outside ASCII and replaces invalid UTF-8 instead of throwing. Without an indent, each object
    // stays on one line.
    return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// Why the one receiver found may not be sent to; empty when it may.
std::string Refusal(const PeerEntry& e, bool secure, bool by_trusted_name) {
    // The first check that applies gives the reason, so the order matters. This one comes first
    // and holds for plain sends and for matches by trusted name as well.
    if (e.poses_as_trusted)
        return "the name is that of the trusted device \"" + Printable(e.posed_name) +
               "\", but this receiver does not announce that device's ID";
    // The handshake pins a trusted ID; the announced name then matters no more.
    if (!by_trusted_name && (e.name_on_several || e.host_mismatch))
        return "the name is not trustworthy: it is announced by a host of another name, or by "
               "several hosts";
    if (e.incompatible)
        return "that receiver speaks another protocol";
    if (!secure && e.secure)
        return "that receiver takes secure transfers only; send with --secure";
    // A plain send is done here; the checks below concern the device ID, which it does not use.
    if (!secure)
        return {};
    if (!e.secure)
        return "the receiver does not use secure transfers";
    if (e.bad_device_id)
        return "that receiver announces a malformed device ID";
    // An empty trusted name is how an unknown ID shows. Malformed IDs must be refused before this
    // point, because the text offers the ID for pasting into a command.
    if (e.trusted_name.empty())
        return "device ID " + e.device_id +
               " is not trusted. Compare it with the ID the receiver's computer shows "
               "(quillpost-cli id, or Trusted Devices in the window's menu), then: "
               "quillpost-cli trust add " +
               e.device_id + " --name NAME";
    return {};
}

} // namespace

int RunPeers(const PeersOptions& options, const StopWait& wait, int* output_error) {
    const BrowseSnapshot s = Browse(options.timeout_ms, wait);
    if (s.state == BrowseState::kNoDaemon) {
        std::fprintf(stderr, "quillpost-cli: %s\n", kNoDaemon);
        return 1;
    }
    // Not looked at afterwards: an unreadable trust list has already been reported, and the
    // receivers are still worth listing.
    bool trust_readable = true;
    const auto entries = Entries(s, options.all, &trust_readable);
    for (const auto& e : entries) {
        const std::string text = options.json ? Json(e) : Line(e);
        // Keeps the first error and goes on. The return value does not reflect it, so the caller
        // must set *output_error to 0 beforehand and check it afterwards.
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

namespace {

void PrintCandidates(const std::vector<PeerEntry>& shown) {
    if (shown.empty())
        std::fputs(kNothingFoundHint, stderr);
    else
        std::fprintf(stderr, "Candidates (use the address to choose one):\n");
    for (const auto& e : shown)
        std::fprintf(stderr, "  %s\n", Line(e).c_str());
}

} // namespace

bool PeerTarget(const std::string& name, bool secure, const StopWait& wait, std::FILE* notices,
                PeerChoice* choice) {
    const BrowseSnapshot s = Browse(kDefaultBrowseMs, wait);
    if (s.state == BrowseState::kNoDaemon) {
        std::fprintf(stderr, "quillpost-cli: --peer: %s\n", kNoDaemon);
        return false;
    }
    bool trust_readable = true;
    auto all = Entries(s, true, &trust_readable);
    // This machine's own entries were asked for above, so those not on loopback remain as possible
    // targets.
    std::erase_if(all, [](const PeerEntry& e) { return e.loopback; });
    // Announced names are tried only when no trusted name matches. A stranger announcing the same
    // name as a trusted device therefore cannot make the choice ambiguous.
    auto matches = secure ? MatchingTrustedName(all, name) : std::vector<PeerEntry>();
    const bool by_trusted_name = !matches.empty();
    if (!by_trusted_name)
        matches = MatchingName(all, name);
    std::string why;
    // Must come before the other reasons: with the trust list unreadable, "not found" or "not
    // trusted" would mislead.
    if (secure && !trust_readable)
        why = "the trusted devices cannot be read";
    else if (matches.empty())
        why = "no receiver of that name was found";
    else if (matches.size() > 1)
        why = "several receivers answer to that name";
    else
        why = Refusal(matches[0], secure, by_trusted_name);
    if (!why.empty()) {
        std::fprintf(stderr, "quillpost-cli: --peer \"%s\": %s\n", Printable(name).c_str(),
                     why.c_str());
        // Without a match the whole list is shown; otherwise just the entries in question, be it
        // several or the one refused.
        PrintCandidates(matches.empty() ? all : matches);
        return false;
    }
    const PeerEntry& e = matches[0];
    choice->target = DottedQuad(e.service.address) + ":" + std::to_string(e.service.port);
    // With secure, Refusal has passed only an entry that has a trusted name, so this is the ID to
    // pin. A plain send gets an empty one.
    choice->device_id = secure ? e.device_id : std::string();
    if (!notices)
        return true;
    const std::string device = secure ? ", " + DeviceText(e) : std::string();
    std::fprintf(notices, "Sending to \"%s\" at %s (%s on %s%s)\n",
                 Printable(e.service.name).c_str(), choice->target.c_str(),
                 Printable(e.service.host_name).c_str(),
                 Printable(e.service.interface_name).c_str(), device.c_str());
    // Shows the line before the transfer starts, even when the stream is buffered.
    std::fflush(notices);
    return true;
}

#else

int RunPeers(const PeersOptions&, const StopWait&, int*) {
    std::fprintf(stderr, "quillpost-cli: built without discovery; %s\n",
                 "type the receiver's address instead");
    return 1;
}

// Leaves *choice untouched, so callers must go by the return value here too.
bool PeerTarget(const std::string&, bool, const StopWait&, std::FILE*, PeerChoice*) {
    std::fprintf(stderr, "quillpost-cli: --peer: built without discovery; type the address\n");
    return false;
}

#endif

} // namespace quillpost::cli
