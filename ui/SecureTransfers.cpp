/*
 * Keeps the user's state for secure transfers: the on/off choice in the settings, the device
 * identity and trust list under folder_, and the latest refusals in memory only. No copy of the
 * trust list is held; it is loaded or updated in its file on each request. An empty folder_ means
 * that nothing can be kept, and the methods that load or change those files test for it first.
 */
#include "ui/SecureTransfers.h"

#include <algorithm>

#include <QSettings>

#include "secure/ConfigFolder.h"
#include "secure/DeviceIdentity.h"

namespace {

// Only the choice is kept in the settings; the key stays in its own file.
constexpr char kSettingsKey[] = "SecureTransfers";

QSettings UserSettings() {
    return QSettings("Ornwick", "Quillpost");
}

} // namespace

SecureTransfers::SecureTransfers(std::string folder) : folder_(std::move(folder)) {
    // Off until the user has chosen. The identity is not tried here, so enabled() may be true
    // while Identity still fails later.
    enabled_ = UserSettings().value(kSettingsKey, false).toBool();
}

SecureTransfers::~SecureTransfers() = default;

bool SecureTransfers::SetEnabled(bool on, std::string& error) {
    // The identity comes first: if it cannot be had, neither the flag nor the stored choice
    // changes. Turning off needs none.
    if (on && !Identity(error))
        return false;
    enabled_ = on;
    UserSettings().setValue(kSettingsKey, on);
    return true;
}

std::shared_ptr<const quillpost::secure::DeviceIdentity>
SecureTransfers::Identity(std::string& error) {
    if (identity_)
        return identity_;
    if (folder_.empty()) {
        error = "no home folder is known (set HOME or XDG_CONFIG_HOME), so this device has no "
                "identity";
        return nullptr;
    }
    // Only success is cached; after a null result the next call tries again.
    identity_ = quillpost::secure::DeviceIdentity::LoadOrCreate(folder_, error);
    return identity_;
}

std::string SecureTransfers::TrustListPath() const {
    return quillpost::secure::TrustList::PathIn(folder_);
}

bool SecureTransfers::LoadTrusted(quillpost::secure::TrustList& list, std::string& error) const {
    if (folder_.empty())
        return true; // nothing trusted where nothing can be kept
    return quillpost::secure::TrustList::Load(TrustListPath(), list, error);
}

bool SecureTransfers::Trust(const quillpost::secure::DeviceId& id, const std::string& name,
                            std::string& error) {
    if (folder_.empty() || !quillpost::secure::MakePrivateFolder(folder_, error)) {
        if (error.empty())
            error = "no home folder is known (set HOME or XDG_CONFIG_HOME)";
        return false;
    }
    const bool saved = quillpost::secure::TrustList::Update(
        TrustListPath(),
        [&](quillpost::secure::TrustList& list, std::string&) {
            list.Add({id, name, static_cast<int64_t>(std::time(nullptr))});
            return true;
        },
        error);
    // Only a saved change clears the refusal; after a failed one it stays listed for another try.
    if (saved)
        std::erase_if(refused_, [&](const Refused& r) { return r.id == id; });
    return saved;
}

bool SecureTransfers::Distrust(const quillpost::secure::DeviceId& id, std::string& error) {
    if (folder_.empty())
        return true;
    return quillpost::secure::TrustList::Update(
        TrustListPath(),
        [&](quillpost::secure::TrustList& list, std::string& why) {
            if (list.Remove(id))
                return true;
            // Reached when the ID is no longer in the list, for instance because it was removed
            // after the caller's view was filled.
            why = "that device is not trusted (any more)";
            return false;
        },
        error);
}

void SecureTransfers::NoteRefused(const Refused& refused) {
    if (refused.id.empty())
        return;
    // Each redraw shows the same refused worker again: it keeps its place and time.
    const auto known = std::find_if(refused_.begin(), refused_.end(),
                                    [&](const Refused& r) { return r.id == refused.id; });
    // Any difference makes it news: the same device refused from port 5000 and then 5001 ends as
    // one entry, with 5001 and the new time, at the front.
    if (known != refused_.end() && known->address == refused.address &&
        known->port == refused.port && known->receiving == refused.receiving)
        return;
    std::erase_if(refused_, [&](const Refused& r) { return r.id == refused.id; });
    refused_.insert(refused_.begin(), refused);
    // The newest stands first, so the cut falls on the oldest.
    if (refused_.size() > kMaxRefused)
        refused_.resize(kMaxRefused);
}
