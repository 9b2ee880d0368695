#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "secure/DeviceId.h"
#include "secure/TrustList.h"

namespace quillpost::secure {
class DeviceIdentity;
}

// The window's side of secure transfers: whether they are on (the user's
// choice, kept in the settings; nothing else of it is), this device's
// identity (made on first secure use, its key only ever in its 0600 file),
// the trusted devices (the trust list file the command line uses too) and
// the devices refused lately, so that the user can trust one without typing
// its ID. Owned by the window; user-interface thread only.
class SecureTransfers {
public:
    // A device a secure transfer refused because it is not trusted.
    struct Refused {
        quillpost::secure::DeviceId id;
        uint32_t address = 0; // host order
        uint16_t port = 0;
        bool receiving = true; // it sent to our listener; false: we sent to it
        std::time_t when = 0;
    };
    // The refused devices kept, newest first, one entry per device.
    static constexpr std::size_t kMaxRefused = 16;

    // folder holds the identity and the trust list; empty: none is known
    // (no home folder), and nothing secure can be done.
    explicit SecureTransfers(std::string folder);
    ~SecureTransfers();
    SecureTransfers(const SecureTransfers&) = delete;
    SecureTransfers& operator=(const SecureTransfers&) = delete;

    // The choice as the settings hold it (off when they hold none).
    bool enabled() const { return enabled_; }
    // Turning it on makes or loads the identity first; false with a message
    // in error when that fails, and the choice stays off.
    bool SetEnabled(bool on, std::string& error);

    // This device's identity, made when there is none yet; nullptr with a
    // message in error when it cannot be made or the key file is refused.
    std::shared_ptr<const quillpost::secure::DeviceIdentity> Identity(std::string& error);

    const std::string& folder() const { return folder_; }
    std::string TrustListPath() const;
    bool LoadTrusted(quillpost::secure::TrustList& list, std::string& error) const;
    // Adds (or renames) a device and forgets its refusals; removes one.
    bool Trust(const quillpost::secure::DeviceId& id, const std::string& name, std::string& error);
    bool Distrust(const quillpost::secure::DeviceId& id, std::string& error);

    // Remembers a refusal; one already known moves to the front.
    void NoteRefused(const Refused& refused);
    const std::vector<Refused>& refused() const { return refused_; }

private:
    const std::string folder_;
    bool enabled_ = false;
    std::shared_ptr<const quillpost::secure::DeviceIdentity> identity_;
    std::vector<Refused> refused_;
};
