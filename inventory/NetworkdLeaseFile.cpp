#include "inventory/NetworkdLeaseFile.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/PeerAddress.h"

namespace {

constexpr int64_t kNever = DhcpLease::kNever;

// KEY=VALUE assignments as systemd's parse_env_file reads them: comments
// ('#' or ';' first on a line), values unquoted (backslash escapes, trailing
// blanks dropped), in double quotes (\" \\ \` \$ escaped) or in single quotes,
// possibly over several lines. An unterminated quote drops its assignment.
template <typename Take> void ReadEnvFile(const std::string& text, Take take) {
    enum State {
        kPreKey,
        kKey,
        kPreValue,
        kValue,
        kValueEscape,
        kSingle,
        kDouble,
        kDoubleEscape,
        kComment,
        kCommentEscape
    } state = kPreKey;
    std::string key, value;
    std::size_t last_kept = 0; // value's length up to its last character not to be trimmed
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
    };
    auto emit = [&] {
        while (!key.empty() && blank(key.back()))
            key.pop_back();
        value.resize(last_kept);
        take(key, value);
        key.clear();
        value.clear();
        last_kept = 0;
    };
    for (const char c : text) {
        switch (state) {
        case kPreKey:
            if (c == '#' || c == ';')
                state = kComment;
            else if (!blank(c) && c != '\n')
                key += c, state = kKey;
            break;
        case kKey:
            if (c == '\n')
                key.clear(), state = kPreKey;
            else if (c == '=')
                state = kPreValue;
            else
                key += c;
            break;
        case kPreValue:
        case kValue:
            if (c == '\n') {
                emit();
                state = kPreKey;
            } else if (c == '\\') {
                state = kValueEscape;
            } else if (c == '"') {
                state = kDouble;
            } else if (c == '\'') {
                state = kSingle;
            } else if (state == kPreValue && blank(c)) {
                // leading blanks are dropped
            } else {
                value += c;
                if (!blank(c))
                    last_kept = value.size();
                state = kValue;
            }
            break;
        case kValueEscape:
            if (c != '\n') {
                value += c;
                last_kept = value.size();
            }
            state = kValue;
            break;
        case kSingle:
            if (c == '\'')
                state = kValue;
            else
                value += c, last_kept = value.size();
            break;
        case kDouble:
            if (c == '"')
                state = kValue;
            else if (c == '\\')
                state = kDoubleEscape;
            else
                value += c, last_kept = value.size();
            break;
        case kDoubleEscape:
            if (c == '"' || c == '\\' || c == '`' || c == '$')
                value += c;
            else if (c != '\n')
                value += '\\', value += c;
            last_kept = value.size();
            state = kDouble;
            break;
        case kComment:
            if (c == '\\')
                state = kCommentEscape;
            else if (c == '\n')
                state = kPreKey;
            break;
        case kCommentEscape:
            state = kComment;
            break;
        }
    }
    if (state == kPreValue || state == kValue || state == kValueEscape)
        emit();
}

} // namespace

std::optional<int64_t> NetworkdLeaseFile::ParseSeconds(const std::string& text) {
    static const std::pair<const char*, int64_t> kUnits[] = {
        {"us", 0},         {"usec", 0},       {"ms", 0},      {"msec", 0},        {"s", 1},
        {"sec", 1},        {"second", 1},     {"seconds", 1}, {"m", 60},          {"min", 60},
        {"minute", 60},    {"minutes", 60},   {"h", 3600},    {"hr", 3600},       {"hour", 3600},
        {"hours", 3600},   {"d", 86400},      {"day", 86400}, {"days", 86400},    {"w", 604800},
        {"week", 604800},  {"weeks", 604800}, {"M", 2629800}, {"month", 2629800}, {"y", 31557600},
        {"year", 31557600}};
    if (text == "infinity")
        return kNever;
    int64_t total = 0;
    std::size_t i = 0;
    bool any = false;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    while (i < text.size()) {
        if (space(text[i])) {
            ++i;
            continue;
        }
        if (!digit(text[i]))
            return std::nullopt;
        int64_t number = 0;
        while (i < text.size() && digit(text[i])) {
            if (__builtin_mul_overflow(number, 10, &number) ||
                __builtin_add_overflow(number, text[i] - '0', &number))
                return std::nullopt;
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && alpha(text[i]))
            ++i;
        const std::string unit = text.substr(start, i - start);
        int64_t factor = 1;
        if (!unit.empty()) {
            const auto* found = std::find_if(std::begin(kUnits), std::end(kUnits),
                                             [&](const auto& u) { return unit == u.first; });
            if (found == std::end(kUnits))
                return std::nullopt;
            factor = found->second;
        }
        int64_t part = 0;
        if (__builtin_mul_overflow(number, factor, &part) ||
            __builtin_add_overflow(total, part, &total))
            return std::nullopt;
        any = true;
    }
    if (!any || total == kNever)
        return std::nullopt;
    return total;
}

std::optional<DhcpLease> NetworkdLeaseFile::Parse(const std::string& text, int64_t written) {
    std::optional<std::string> address, server, lifetime;
    ReadEnvFile(text, [&](const std::string& key, const std::string& value) {
        if (key == "ADDRESS")
            address = value;
        else if (key == "SERVER_ADDRESS")
            server = value;
        else if (key == "LIFETIME")
            lifetime = value;
    });
    if (!address || address->empty())
        return std::nullopt;
    DhcpLease lease;
    lease.address = *address;
    lease.server = server && ExactDottedQuad(*server) ? *server : std::string();
    lease.obtained = written;
    if (lifetime) {
        if (const std::optional<int64_t> length = ParseSeconds(*lifetime)) {
            int64_t end = 0;
            if (*length == kNever)
                lease.expires = kNever;
            else if (!__builtin_add_overflow(written, *length, &end) && end != kNever)
                lease.expires = end;
        }
    }
    return lease;
}
