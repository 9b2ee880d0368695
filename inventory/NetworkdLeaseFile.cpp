/*
 * Turns the text of a lease file into a DhcpLease. Parse runs the text through EnvFileReader, a
 * character-driven state machine that hands over each finished KEY=VALUE pair, and picks out the
 * address, server and lifetime. ParseSeconds turns the lifetime into seconds, which are added to
 * the file's written time to get the expiry. Malformed optional fields are left unset rather than
 * failing the lease; only a missing or empty address does that.
 */
#include "inventory/NetworkdLeaseFile.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/PeerAddress.h"

namespace {

constexpr int64_t kNever = DhcpLease::kNever;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// KEY=VALUE assignments as systemd's parse_env_file reads them: comments
// ('#' or ';' first on a line), values unquoted (backslash escapes, trailing
// blanks dropped), in double quotes (\" \\ \` \$ escaped) or in single quotes,
// possibly over several lines. An unterminated quote drops its assignment.
// Feed it the text a character at a time, then call End.
template <typename Take> class EnvFileReader {
public:
    // take(key, value) is called for each assignment.
    explicit EnvFileReader(Take take) : take_(std::move(take)) {}

    // Each character is consumed by exactly one state, and quotes and escapes return to kValue,
    // not kPreValue. Hence quoted and bare pieces join into one value: a"b c"d gives ab cd, and
    // blanks after a closing quote count as trailing rather than leading.
    void Feed(char c) {
        switch (state_) {
        case kPreKey:
        case kKey:
            InKey(c);
            break;
        case kPreValue:
        case kValue:
            InValue(c);
            break;
        case kValueEscape:
            // A backslash before a newline joins the two lines and adds nothing to the value.
            // Before any other character it keeps that character as it is, so an escaped blank at
            // the end survives trimming.
            if (c != '\n')
                Keep(c);
            state_ = kValue;
            break;
        case kSingle:
        case kDouble:
        case kDoubleEscape:
            InQuotes(c);
            break;
        case kComment:
            // A backslash inside a comment shields the next character, so a comment line ending in
            // one continues on the following line.
            state_ = c == '\\' ? kCommentEscape : c == '\n' ? kPreKey : kComment;
            break;
        case kCommentEscape:
            state_ = kComment;
            break;
        }
    }

    // Needed for a last line without a newline, whose assignment is still pending. A bare key or
    // an open quote is not in the list of states and is dropped.
    void End() {
        if (state_ == kPreValue || state_ == kValue || state_ == kValueEscape)
            Emit();
    }

private:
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
    };

    void InKey(char c) {
        if (state_ == kPreKey) {
            if (c == '#' || c == ';')
                state_ = kComment;
            else if (!IsBlank(c) && c != '\n')
                key_ += c, state_ = kKey;
        } else if (c == '\n') {
            // A line that ends before any '=' is no assignment. Its key is cleared so that it does
            // not run into the key of the next line.
            key_.clear(), state_ = kPreKey;
        } else if (c == '=') {
            state_ = kPreValue;
        } else {
            key_ += c;
        }
    }

    void InValue(char c) {
        if (c == '\n') {
            Emit();
            state_ = kPreKey;
        } else if (c == '\\') {
            state_ = kValueEscape;
        } else if (c == '"') {
            state_ = kDouble;
        } else if (c == '\'') {
            state_ = kSingle;
        } else if (state_ == kPreValue && IsBlank(c)) {
            // leading blanks are dropped
        } else {
            // Blanks are stored but do not move last_kept_, since only a later character shows
            // whether they are inside the value or at its end. "x y  " grows to five characters
            // with last_kept_ at 3, and Emit cuts it to "x y".
            value_ += c;
            if (!IsBlank(c))
                last_kept_ = value_.size();
            state_ = kValue;
        }
    }

    void InQuotes(char c) {
        if (state_ == kSingle) {
            if (c == '\'')
                state_ = kValue;
            else
                Keep(c);
        } else if (state_ == kDouble) {
            if (c == '"')
                state_ = kValue;
            else if (c == '\\')
                state_ = kDoubleEscape;
            else
                Keep(c);
        } else { // just after a backslash inside double quotes
            // Inside double quotes a backslash disappears only before one of these four characters
            // or a newline. Before anything else both characters stay, so "\n" written as
            // backslash and n remains two characters.
            if (c == '"' || c == '\\' || c == '`' || c == '$')
                value_ += c;
            else if (c != '\n')
                value_ += '\\', value_ += c;
            last_kept_ = value_.size();
            state_ = kDouble;
        }
    }

    // A character of the value that trailing-blank trimming keeps.
    void Keep(char c) {
        value_ += c;
        last_kept_ = value_.size();
    }

    // Trims the key's trailing blanks, cuts the value to last_kept_ and resets all three fields
    // for the next assignment. The callback gets references to the buffers that are cleared right
    // after it, so it must copy what it wants to keep.
    void Emit() {
        while (!key_.empty() && IsBlank(key_.back()))
            key_.pop_back();
        value_.resize(last_kept_);
        take_(key_, value_);
        key_.clear();
        value_.clear();
        last_kept_ = 0;
    }

    Take take_;
    State state_ = kPreKey;
    std::string key_, value_;
    std::size_t last_kept_ = 0; // value's length up to its last character not to be trimmed
};

template <typename Take> void ReadEnvFile(const std::string& text, Take take) {
    EnvFileReader<Take> reader(std::move(take));
    for (const char c : text)
        reader.Feed(c);
    reader.End();
}

} // namespace

// Adds up number and unit pairs: "1d 2h 30min" is 86400 + 7200 + 1800 = 95400. A number without a
// unit counts as seconds, so "1h 30" is 3630. The unit must follow its number directly: in "5 min"
// the 5 is taken as seconds and the "m" then fails the digit check. Signs and fractions are
// refused too.
std::optional<int64_t> NetworkdLeaseFile::ParseSeconds(const std::string& text) {
    // Case matters: "m" is a minute and "M" a month of 2629800 seconds, a twelfth of a 365.25-day
    // year. Units below a second have factor 0, so "1500ms" is valid and gives 0.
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
    // Text with no number in it is malformed, not zero. A finite sum that happens to equal kNever
    // is refused, because callers would read it as "infinity".
    if (!any || total == kNever)
        return std::nullopt;
    return total;
}

std::optional<DhcpLease> NetworkdLeaseFile::Parse(const std::string& text, int64_t written) {
    std::optional<std::string> address, server, lifetime;
    // A key that appears more than once keeps its last value; other keys are ignored.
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
    // A server that is not an exact dotted quad is left empty, and the lease still counts.
    lease.server = server && ExactDottedQuad(*server) ? *server : std::string();
    lease.obtained = written;
    if (lifetime) {
        if (const std::optional<int64_t> length = ParseSeconds(*lifetime)) {
            int64_t end = 0;
            // kNever is a marker and must not be added to the written time. A file written at 1000
            // with LIFETIME=3600 expires at 4600. If the lifetime is missing or malformed, or the
            // sum overflows or hits the marker, expires keeps its default.
            if (*length == kNever)
                lease.expires = kNever;
            else if (!__builtin_add_overflow(written, *length, &end) && end != kNever)
                lease.expires = end;
        }
    }
    return lease;
}
