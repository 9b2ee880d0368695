#pragma once

#include <string>
#include <vector>

#include "discovery/DeviceDirectory.h"
#include "secure/TrustList.h"

namespace quillpost::discovery {

// The peer list's view of a trust list: announced IDs parsed as device IDs
// (whole, case-insensitive, dashes optional) and looked up. Keeps a copy of
// the list it was made from.
class TrustListDirectory : public DeviceDirectory {
public:
    explicit TrustListDirectory(secure::TrustList list) : list_(std::move(list)) {}

    DeviceLookup Look(const std::string& id_text) const override;
    std::vector<std::string> TrustedNames() const override;

private:
    secure::TrustList list_;
};

} // namespace quillpost::discovery
