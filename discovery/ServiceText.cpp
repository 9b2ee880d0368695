/*
 * Builds and reads the texts a receiver announces over DNS-SD: its TXT strings and its instance
 * name. BuildTxt and ParseTxt are counterparts, as are DefaultInstanceName and DefaultNameHost,
 * which share kDefaultPrefix; a change to one side must be matched on the other. The functions
 * keep no state, and malformed input shows in the result, not as an error.
 */
#include "discovery/ServiceText.h"

#include <charconv>

namespace quillpost::discovery {

namespace {

constexpr std::string_view kDefaultPrefix = "Quillpost on ";

// A small non-negative decimal without sign or junk, -1 otherwise.
int SmallNumber(std::string_view text) {
    // At most four characters, so the value stays below 10000 and cannot overflow.
    if (text.empty() || text.size() > 4)
        return -1;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit without an error; comparing end with the end of the
    // text rejects "1x".
    if (ec != std::errc() || end != text.data() + text.size() || value < 0)
        return -1;
    return value;
}

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

std::vector<std::string> BuildTxt(std::string_view device_id) {
    std::vector<std::string> txt = {"txtvers=1", "proto=1"};
    if (!device_id.empty())
        txt.push_back("id=" + std::string(device_id));
    return txt;
}

TxtInfo ParseTxt(const std::vector<std::string>& strings) {
    TxtInfo info;
    bool seen_txtvers = false, seen_proto = false, seen_id = false;
    for (const auto& s : strings) {
        const auto eq = s.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        const std::string_view key(s.data(), eq);
        const std::string_view value(s.data() + eq + 1, s.size() - eq - 1);
        // Keys are case-insensitive in DNS-SD; only the first of a key counts.
        auto is = [&](std::string_view want) {
            if (key.size() != want.size())
                return false;
            for (std::size_t i = 0; i < key.size(); ++i)
                if ((key[i] | 0x20) != want[i])
                    return false;
            return true;
        };
        if (is("txtvers") && !seen_txtvers) {
            // Marked as seen even if the number is bad: "txtvers=x" gives -1, and a later
            // "txtvers=1" does not replace it.
            seen_txtvers = true;
            info.txtvers = SmallNumber(value);
        } else if (is("proto") && !seen_proto) {
            seen_proto = true;
            info.proto = SmallNumber(value);
        } else if (is("id") && !seen_id) {
            // Kept even when empty or too long: a receiver that says it is
            // secure but names no usable device must not pass for a plain one.
            seen_id = true;
            info.has_device_id = true;
            if (value.size() <= kMaxDeviceIdText)
                info.device_id = std::string(value);
        }
    }
    // A missing txtvers leaves 0 and fails. seen_proto separates an absent proto, which passes,
    // from an unreadable one, whose -1 fails.
    info.compatible = info.txtvers == 1 && (!seen_proto || info.proto == 1);
    if (info.compatible && !seen_proto)
        info.proto = 1;
    return info;
}

std::string CutUtf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return std::string(text);
    std::size_t cut = max_bytes;
    // text[cut] is the first byte left out; while it continues a sequence, the cut moves back
    // towards that sequence's start. Cutting "aé" (61 C3 A9) to 2 bytes lands on A9, steps back to
    // C3 and leaves "a".
    while (cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut])))
        --cut;
    while (cut > 0 && text[cut - 1] == ' ')
        --cut;
    return std::string(text.substr(0, cut));
}

std::string DefaultInstanceName(std::string_view host_name) {
    const std::string_view short_name = host_name.substr(0, host_name.find('.'));
    // The prefix takes 13 of the 63 bytes, which leaves 50 for the host.
    return CutUtf8(std::string(kDefaultPrefix) + std::string(short_name), kMaxInstanceNameBytes);
}

std::string InstanceName(std::string_view requested, std::string_view host_name) {
    if (requested.empty())
        return DefaultInstanceName(host_name);
    return CutUtf8(requested, kMaxInstanceNameBytes);
}

std::string DefaultNameHost(std::string_view instance_name) {
    if (instance_name.substr(0, kDefaultPrefix.size()) != kDefaultPrefix)
        return {};
    std::string_view host = instance_name.substr(kDefaultPrefix.size());
    // The daemon's conflict renaming appends " #N".
    if (const auto hash = host.rfind(" #"); hash != std::string_view::npos) {
        // Only an all-digit tail is dropped: "lab #12" becomes "lab", while "lab #b" stays whole.
        const std::string_view n = host.substr(hash + 2);
        if (!n.empty() && n.find_first_not_of("0123456789") == std::string_view::npos)
            host = host.substr(0, hash);
    }
    return std::string(host);
}

} // namespace quillpost::discovery
