#pragma once

#include <string>
#include <vector>

namespace quillpost::discovery {

// What an announced device ID says against the user's trusted devices.
struct DeviceLookup {
    bool valid = false;       // the text is a whole device ID
    std::string id;           // its canonical written form, when valid
    std::string trusted_name; // the user's name for it; empty when not trusted
};

// The user's trusted devices as the peer list sees them, so that discovery
// needs neither the trust store nor the ID format. The front ends hand one
// in; tests a fake. Read on the caller's thread only.
class DeviceDirectory {
public:
    virtual ~DeviceDirectory() = default;
    // id_text is an announced value: network text, possibly anything.
    virtual DeviceLookup Look(const std::string& id_text) const = 0;
    // The names the user gave, one per trusted device.
    virtual std::vector<std::string> TrustedNames() const = 0;
};

} // namespace quillpost::discovery
