#pragma once

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

// Numbers as the lease files write them, shared by the readers of each format.
namespace lease_text {

inline bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole text as a decimal integer of type T: digits only, with a leading
// '-' where allowed; none when anything else is in it or it does not fit.
template <typename T> std::optional<T> WholeNumber(std::string_view text, bool allow_minus) {
    std::string_view digits = text;
    if (allow_minus && !digits.empty() && digits.front() == '-')
        digits.remove_prefix(1);
    if (!AllDigits(digits))
        return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace lease_text
