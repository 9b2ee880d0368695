/*
 * Makes a device ID from the SHA-256 digest of the DER bytes given, and converts IDs to and from
 * dash-grouped base32 text. Both directions pass bits through a small accumulator: ToString takes
 * in 8 at a time and gives out 5, Parse does the reverse. The text of a set ID parses back to the
 * same bytes.
 */
#include "secure/DeviceId.h"

#include <cctype>

#include <openssl/evp.h>

namespace quillpost::secure {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::size_t kGroup = 4;

int AlphabetIndex(char c) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u >= 'A' && u <= 'Z') {
        return u - 'A';
    }
    if (u >= '2' && u <= '7') {
        return 26 + (u - '2');
    }
    return -1;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

DeviceId DeviceId::FromSpkiDer(const uint8_t* der, std::size_t length) {
    std::array<uint8_t, kBytes> digest{};
    unsigned int size = 0;
    // A failed digest yields a default-constructed DeviceId, never partly filled bytes.
    if (EVP_Digest(der, length, digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != kBytes) {
        return DeviceId();
    }
    return DeviceId(digest);
}

std::optional<DeviceId> DeviceId::Parse(std::string_view text) {
    text = Trim(text);
    std::array<uint8_t, kBytes> bytes{};
    std::size_t chars = 0;
    uint32_t accumulator = 0;
    int bits = 0;
    std::size_t out = 0;
    for (char c : text) {
        // Dashes are skipped wherever they stand and do not count towards kChars, so ungrouped
        // text parses as well.
        if (c == '-') {
            continue;
        }
        const int value = AlphabetIndex(c);
        if (value < 0 || ++chars > kChars) {
            return std::nullopt;
        }
        accumulator = (accumulator << 5) | static_cast<uint32_t>(value);
        bits += 5;
        // After A and B the accumulator is 1 with 10 bits held: 1 >> 2 gives byte 0, and the mask
        // keeps the low 2 bits, value 1, for the next byte.
        if (bits >= 8) {
            bits -= 8;
            if (out < kBytes) {
                bytes[out++] = static_cast<uint8_t>(accumulator >> bits);
            }
            accumulator &= (1u << bits) - 1;
        }
    }
    // 52 characters carry 260 bits: the four left over must be zero, so that
    // one ID has exactly one spelling.
    if (chars != kChars || out != kBytes || accumulator != 0) {
        return std::nullopt;
    }
    return DeviceId(bytes);
}

std::string DeviceId::ToString() const {
    if (!set_) {
        return "";
    }
    std::string plain;
    uint32_t accumulator = 0;
    int bits = 0;
    for (uint8_t b : bytes_) {
        accumulator = (accumulator << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            plain += kAlphabet[(accumulator >> bits) & 31];
        }
        accumulator &= (1u << bits) - 1;
    }
    // 256 bits fill 51 characters and leave one bit, which is padded with four zero bits below it,
    // so the last character is A or Q. Parse insists on those zeros.
    if (bits > 0) {
        plain += kAlphabet[(accumulator << (5 - bits)) & 31];
    }
    std::string grouped;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (i > 0 && i % kGroup == 0) {
            grouped += '-';
        }
        grouped += plain[i];
    }
    return grouped;
}

std::string DeviceId::ShortForm() const {
    // Two groups and the dash between them make 9 characters; an unset ID gives an empty string.
    return ToString().substr(0, 2 * kGroup + 1);
}

} // namespace quillpost::secure
