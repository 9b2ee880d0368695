/*
 * Answers the peer list's device questions from a trust list; an announced text is parsed first,
 * and only a parsed ID is looked up.
 */
#include "discovery/TrustListDirectory.h"

namespace quillpost::discovery {

DeviceLookup TrustListDirectory::Look(const std::string& id_text) const {
    DeviceLookup found;
    const auto id = secure::DeviceId::Parse(id_text);
    if (!id)
        return found;
    // valid speaks for the ID's form alone: an untrusted device keeps an empty trusted_name.
    found.valid = true;
    found.id = id->ToString();
    if (const secure::TrustedDevice* device = list_.Find(*id))
        found.trusted_name = device->name;
    return found;
}

std::vector<std::string> TrustListDirectory::TrustedNames() const {
    std::vector<std::string> names;
    for (const auto& device : list_.devices())
        names.push_back(device.name);
    return names;
}

} // namespace quillpost::discovery
