/*
 * Carries out the id and trust commands and builds the TLS hook that secure transfers run on. All
 * of them work on the configuration folder, which holds this device's identity and the list of
 * trusted devices. Reading commands load a copy of the list, while adding and removing go through
 * TrustList::Update, whose callback changes the list it is handed. Reasons for failure go to
 * standard error and results to standard output.
 */
#include "cli/SecureCommands.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <nlohmann/json.hpp>

#include "cli/CliApp.h"
#include "platform/TerminalText.h"
#include "secure/ConfigFolder.h"
#include "secure/DeviceIdentity.h"
#include "secure/TrustList.h"

namespace quillpost::cli {

namespace {

using secure::DeviceId;
using secure::DeviceIdentity;
using secure::TrustedDevice;
using secure::TrustList;

// Creates the identity on first use. On null the reason has already been printed, so callers just
// give up.
std::shared_ptr<const DeviceIdentity> LoadIdentity() {
    std::string error;
    auto identity = DeviceIdentity::LoadOrCreate(secure::ConfigFolder(), error);
    if (!identity)
        std::fprintf(stderr, "quillpost-cli: no device identity: %s\n", Printable(error).c_str());
    return identity;
}

std::string TrustPath() {
    return TrustList::PathIn(secure::ConfigFolder());
}

std::string UtcText(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // The "?" stays when gmtime_r cannot represent the time; 86400 gives "1970-01-02 00:00 UTC".
    char text[32] = "?";
    if (gmtime_r(&t, &tm) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    return text;
}

// Base32 letters and digits in dash-separated groups, as an ID is written.
bool LooksLikeAnId(const std::string& text) {
    int dashes = 0;
    for (char c : text) {
        const bool base32 =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7');
        if (c == '-')
            ++dashes;
        else if (!base32)
            return false;
    }
    // Either sign is enough: "abcd-efgh-ijkl-mnop" passes with three dashes, while "my-old-laptop"
    // has two dashes and 13 characters and counts as a name.
    return dashes >= 3 || text.size() >= 20;
}

} // namespace

std::unique_ptr<secure::TlsHook> MakeSecureHook(secure::TlsContext::Role role,
                                                const DeviceId& pin) {
    auto identity = LoadIdentity();
    if (!identity)
        return nullptr;
    // Loading the identity made the configuration folder.
    auto trust = std::make_shared<secure::TrustStore>(TrustPath());
    // The store reports a failed load through error() and not by a null pointer, so it must be
    // asked before the store is handed on.
    if (const std::string list_error = trust->error(); !list_error.empty()) {
        std::fprintf(stderr, "quillpost-cli: cannot use the trust list: %s\n",
                     Printable(list_error).c_str());
        return nullptr;
    }
    std::string error;
    auto context = secure::TlsContext::Make(role, std::move(identity), std::move(trust), error);
    if (!context) {
        std::fprintf(stderr, "quillpost-cli: %s\n", Printable(error).c_str());
        return nullptr;
    }
    return std::make_unique<secure::TlsHook>(std::move(context), pin);
}

std::string OwnDeviceId() {
    std::string error;
    // Does not use LoadIdentity, which would print; here a failure just yields an empty text.
    const auto identity = DeviceIdentity::LoadOrCreate(secure::ConfigFolder(), error);
    return identity ? identity->id().ToString() : "";
}

int RunId() {
    const auto identity = LoadIdentity();
    if (!identity)
        return kFailed;
    std::printf("%s\n", identity->id().ToString().c_str());
    return kAllSucceeded;
}

int RunTrustAdd(const std::string& id_text, const std::string& name_in) {
    const auto id = DeviceId::Parse(id_text);
    if (!id) {
        std::fprintf(stderr,
                     "quillpost-cli: '%s' is not a device ID (52 letters A-Z and digits 2-7, "
                     "dashes optional; quillpost-cli id shows one) (see --help)\n",
                     Printable(id_text).c_str());
        return kUsage;
    }
    // A default name goes through the same check as one that was typed in.
    const std::string name = name_in.empty() ? "device " + id->ShortForm() : name_in;
    // A name that is itself a device ID is refused, which lets RunTrustRemove read its argument as
    // an ID first without ambiguity.
    if (!TrustList::ValidName(name)) {
        std::fprintf(stderr,
                     "quillpost-cli: '%s' cannot be a device's name (no control characters, "
                     "not empty, not a device ID) (see --help)\n",
                     Printable(name).c_str());
        return kUsage;
    }
    std::string error;
    // The folder may not exist yet, as this command does not load the identity that would create
    // it. If making it fails, Update is not run and error holds the folder's reason.
    const bool ok = secure::MakePrivateFolder(secure::ConfigFolder(), error) &&
                    TrustList::Update(
                        TrustPath(),
                        [&](TrustList& list, std::string&) {
                            // Stored as seconds since 1970, the form that UtcText turns into a
                            // date.
                            list.Add({*id, name, static_cast<int64_t>(std::time(nullptr))});
                            return true;
                        },
                        error);
    if (!ok) {
        std::fprintf(stderr, "quillpost-cli: %s\n", Printable(error).c_str());
        return kFailed;
    }
    std::printf("trusted %s as %s\n", id->ToString().c_str(), Printable(name).c_str());
    return kAllSucceeded;
}

int RunTrustList(bool json, int* output_error) {
    TrustList list;
    std::string error;
    if (!TrustList::Load(TrustPath(), list, error)) {
        std::fprintf(stderr, "quillpost-cli: %s\n", Printable(error).c_str());
        return kFailed;
    }
    for (const TrustedDevice& d : list.devices()) {
        std::string line;
        if (json) {
            nlohmann::json j = {{"id", d.id.ToString()}, {"name", d.name}, {"added", d.added}};
            // The name goes in without Printable because the dump escapes all that is not ASCII
            // and replaces invalid UTF-8.
            line = j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
        } else {
            line =
                d.id.ToString() + "  " + Printable(d.name) + "  (added " + UtcText(d.added) + ")";
        }
        // EIO stands in when errno is 0, since a 0 would read as success. The first error is kept,
        // and the caller has to check it, as the return value does not change.
        if (std::printf("%s\n", line.c_str()) < 0 && *output_error == 0)
            *output_error = errno != 0 ? errno : EIO;
    }
    // An empty list is no failure. The hint is left out with JSON, where no lines already means
    // none.
    if (list.devices().empty() && !json)
        std::fprintf(stderr, "quillpost-cli: no trusted devices yet (quillpost-cli trust add ID "
                             "--name NAME adds one)\n");
    return kAllSucceeded;
}

int RunTrustRemove(const std::string& what) {
    // Tried as an ID first; only text that does not parse as one is compared with the names.
    const auto id = DeviceId::Parse(what);
    TrustList current;
    std::string error;
    if (!TrustList::Load(TrustPath(), current, error)) {
        std::fprintf(stderr, "quillpost-cli: %s\n", Printable(error).c_str());
        return kFailed;
    }
    const bool named = !id && std::any_of(current.devices().begin(), current.devices().end(),
                                          [&](const TrustedDevice& d) { return d.name == what; });
    // Comes after the search by name, so a device whose name merely resembles an ID can still be
    // removed. A cut-off ID is a usage error, whereas an unknown device below is a failed command.
    if (!id && !named && LooksLikeAnId(what)) {
        // Shaped as an ID that is cut short or mistyped, and no device's name.
        std::fprintf(stderr, "quillpost-cli: '%s' is not a whole device ID (see --help)\n",
                     Printable(what).c_str());
        return kUsage;
    }
    // A whole ID must be in the list, anything else must have matched a name; otherwise the file
    // is left alone.
    if (id ? !current.Contains(*id) : !named) {
        std::fprintf(stderr, "quillpost-cli: no trusted device %s %s\n", id ? "with ID" : "named",
                     Printable(what).c_str());
        return kFailed;
    }
    int removed = 0;
    const bool ok = TrustList::Update(
        TrustPath(),
        [&](TrustList& list, std::string&) {
            // Removes from the list that Update passes in, not from the copy loaded earlier, so
            // that changes made in between are kept. The count can therefore differ from what the
            // check found, and it is this one that gets printed.
            removed = id ? (list.Remove(*id) ? 1 : 0) : list.RemoveNamed(what);
            return true;
        },
        error);
    if (!ok) {
        std::fprintf(stderr, "quillpost-cli: %s\n", Printable(error).c_str());
        return kFailed;
    }
    std::printf("removed %d trusted device%s\n", removed, removed == 1 ? "" : "s");
    return kAllSucceeded;
}

} // namespace quillpost::cli
