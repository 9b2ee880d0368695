#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost::secure {

// A device's ID: the SHA-256 of its certificate's public key (the DER of the
// SubjectPublicKeyInfo). A plain value, safe to copy between threads.
//
// People see it in base32 (RFC 4648 alphabet, no padding), 52 characters in
// dash-separated groups of four. Parse() takes that text back in either
// case, with or without the dashes; equality always compares all 32 bytes,
// so a short form shown beside a name can never stand in for the whole.
class DeviceId {
public:
    static constexpr std::size_t kBytes = 32;
    static constexpr std::size_t kChars = 52; // base32 characters, without dashes

    DeviceId() = default; // the empty ID: no device has it
    explicit DeviceId(const std::array<uint8_t, kBytes>& bytes) : bytes_(bytes), set_(true) {}

    // The ID of a certificate's public key, from the key's SPKI DER.
    static DeviceId FromSpkiDer(const uint8_t* der, std::size_t length);
    // nullopt for anything that is not exactly one whole ID (surrounding
    // white space is ignored).
    static std::optional<DeviceId> Parse(std::string_view text);

    bool empty() const { return !set_; }
    const std::array<uint8_t, kBytes>& bytes() const { return bytes_; }
    // "ABCD-EFGH-...", 13 groups; "" for the empty ID.
    std::string ToString() const;
    // The first two groups, to show beside a name; never enough to trust.
    std::string ShortForm() const;

    friend bool operator==(const DeviceId& a, const DeviceId& b) {
        return a.set_ == b.set_ && a.bytes_ == b.bytes_;
    }

private:
    std::array<uint8_t, kBytes> bytes_{};
    bool set_ = false;
};

} // namespace quillpost::secure
