#include "inventory/DhcpLeaseReader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kNever = DhcpLease::kNever;

// The whole of a regular file of at most limit bytes, and its modification time.
bool ReadWholeFile(const std::string& path, int64_t limit, std::string& text, int64_t& written) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit;
    if (ok) {
        text.clear();
        text.reserve(static_cast<std::size_t>(st.st_size));
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            text.append(chunk, static_cast<std::size_t>(n));
            if (static_cast<int64_t>(text.size()) > limit) { // grew while we read
                ok = false;
                break;
            }
        }
        written = st.st_mtime;
    }
    ::close(fd);
    return ok;
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsDottedQuad(const std::string& text) {
    in_addr a{};
    return text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool AllDigits(std::string_view text) {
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

// --- dhclient's lease files ---------------------------------------------------

struct Token {
    enum Kind { kWord, kString, kOpen, kClose, kSemicolon } kind;
    std::string text;
};

// dhclient's lexer, as far as its lease files need it: white space separates,
// '#' starts a comment outside strings, '{' '}' ';' stand alone, a string runs
// from '"' to the next unescaped '"'. Everything else is a word. Calls take
// for each token; an unterminated string ends the text.
template <typename Take> void Tokenize(const std::string& text, Take take) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    auto hex_value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    while (i < n) {
        const char c = text[i];
        if (is_space(c)) {
            ++i;
        } else if (c == '#') {
            while (i < n && text[i] != '\n')
                ++i;
        } else if (c == '{' || c == '}' || c == ';') {
            take(Token{c == '{' ? Token::kOpen : c == '}' ? Token::kClose : Token::kSemicolon, {}});
            ++i;
        } else if (c == '"') {
            std::string value;
            ++i;
            bool closed = false;
            while (i < n) {
                const char s = text[i++];
                if (s == '"') {
                    closed = true;
                    break;
                }
                if (s != '\\') {
                    value += s;
                    continue;
                }
                if (i == n)
                    break;
                const char e = text[i++];
                switch (e) {
                case 't':
                    value += '\t';
                    break;
                case 'r':
                    value += '\r';
                    break;
                case 'n':
                    value += '\n';
                    break;
                case 'b':
                    value += '\b';
                    break;
                case 'x': {
                    // Up to two hex digits, as dhclient reads them.
                    int v = 0;
                    int digits = 0;
                    while (digits < 2 && i < n && hex_value(text[i]) >= 0)
                        v = v * 16 + hex_value(text[i++]), ++digits;
                    value += digits > 0 ? static_cast<char>(v) : 'x';
                    break;
                }
                default:
                    if (e >= '0' && e <= '3') {
                        // Up to three octal digits; dhclient writes exactly three.
                        int v = e - '0';
                        int digits = 1;
                        while (digits < 3 && i < n && octal(text[i]))
                            v = v * 8 + (text[i++] - '0'), ++digits;
                        value += static_cast<char>(v);
                    } else {
                        value += e; // \" \\ \' \$ ... stand for themselves
                    }
                    break;
                }
            }
            if (!closed)
                return;
            take(Token{Token::kString, std::move(value)});
        } else {
            const std::size_t start = i;
            while (i < n && !is_space(text[i]) && text[i] != '#' && text[i] != '{' &&
                   text[i] != '}' && text[i] != ';' && text[i] != '"')
                ++i;
            take(Token{Token::kWord, text.substr(start, i - start)});
        }
    }
}

struct DhclientBlock {
    DhcpLease lease;
    bool has_length = false;
    std::optional<int64_t> length; // none with has_length: malformed
    bool has_expire = false;
};

bool IsWord(const Token& t, const char* text) {
    return t.kind == Token::kWord && t.text == text;
}

bool AllWords(const std::vector<Token>& s, std::size_t from) {
    for (std::size_t i = from; i < s.size(); ++i)
        if (s[i].kind != Token::kWord)
            return false;
    return true;
}

void TakeStatement(DhclientBlock& block, const std::vector<Token>& s) {
    if (s.empty() || s[0].kind != Token::kWord)
        return;
    const std::string& key = s[0].text;
    if (key == "interface") {
        block.lease.interface =
            s.size() == 2 && (s[1].kind == Token::kString || s[1].kind == Token::kWord)
                ? s[1].text
                : std::string();
    } else if (key == "fixed-address") {
        block.lease.address = s.size() == 2 && AllWords(s, 1) ? s[1].text : std::string();
    } else if (key == "option" && s.size() >= 2 && IsWord(s[1], "dhcp-server-identifier")) {
        block.lease.server =
            s.size() == 3 && AllWords(s, 2) && IsDottedQuad(s[2].text) ? s[2].text : std::string();
    } else if (key == "option" && s.size() >= 2 && IsWord(s[1], "dhcp-lease-time")) {
        block.has_length = true;
        block.length = std::nullopt;
        if (s.size() == 3 && s[2].kind == Token::kWord)
            if (const auto v = WholeNumber<uint32_t>(s[2].text, false))
                block.length = *v;
    } else if (key == "expire") {
        block.has_expire = true;
        std::vector<std::string> words;
        bool plain = AllWords(s, 1);
        for (std::size_t i = 1; i < s.size(); ++i)
            words.push_back(s[i].text);
        block.lease.expires =
            plain ? DhcpLeaseReader::ParseDhclientTime(words) : std::optional<int64_t>();
    }
}

DhcpLease FinishBlock(const DhclientBlock& block, int64_t written) {
    DhcpLease lease = block.lease;
    if (!block.has_expire)
        lease.expires = std::nullopt;
    // The start is the end less the lease's length; the file's time stands
    // in when the block does not give both (or the lease never ends). When a
    // field it is reckoned from is malformed, so is the start.
    if (!block.has_length) {
        lease.obtained = written;
    } else if (!block.length) {
        lease.obtained = std::nullopt;
    } else if (!block.has_expire || lease.expires == kNever) {
        lease.obtained = written;
    } else if (!lease.expires) {
        lease.obtained = std::nullopt;
    } else {
        int64_t start = 0;
        if (__builtin_sub_overflow(*lease.expires, *block.length, &start))
            lease.obtained = std::nullopt;
        else
            lease.obtained = start;
    }
    return lease;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool IsLeapYear(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Splits "a<sep>b<sep>c" into three digit runs of at most widths[i] digits.
bool ThreeNumbers(const std::string& text, char sep, const int (&widths)[3], int64_t (&out)[3]) {
    std::size_t from = 0;
    for (int k = 0; k < 3; ++k) {
        const std::size_t to = k < 2 ? text.find(sep, from) : text.size();
        if (to == std::string::npos)
            return false;
        const std::string_view piece(text.data() + from, to - from);
        if (piece.size() > static_cast<std::size_t>(widths[k]))
            return false;
        const auto v = WholeNumber<int64_t>(piece, false);
        if (!v)
            return false;
        out[k] = *v;
        from = to + 1;
    }
    return true;
}

// --- systemd's environment files ----------------------------------------------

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

DhcpLeaseReader::Places DhcpLeaseReader::SystemPlaces() {
    return Places{"/run/systemd/netif/leases",
                  {"/var/lib/dhcp", "/var/lib/dhclient", "/var/lib/NetworkManager"}};
}

DhcpLeaseReader::DhcpLeaseReader(Places places) : places_(std::move(places)) {}

std::optional<int64_t> DhcpLeaseReader::ParseSeconds(const std::string& text) {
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

std::optional<int64_t> DhcpLeaseReader::ParseDhclientTime(const std::vector<std::string>& w) {
    if (w.size() == 1 && w[0] == "never")
        return kNever;
    if (w.size() == 2 && w[0] == "epoch") {
        const auto v = WholeNumber<int64_t>(w[1], true);
        if (!v || *v == kNever)
            return std::nullopt;
        return v;
    }
    if (w.size() != 3)
        return std::nullopt;
    // "%w %Y/%m/%d %H:%M:%S", the form dhclient writes with gmtime.
    if (w[0].size() != 1 || w[0][0] < '0' || w[0][0] > '6')
        return std::nullopt;
    int64_t date[3] = {};
    int64_t clock[3] = {};
    if (!ThreeNumbers(w[1], '/', {4, 2, 2}, date) || !ThreeNumbers(w[2], ':', {2, 2, 2}, clock))
        return std::nullopt;
    const int64_t year = date[0], month = date[1], day = date[2];
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return std::nullopt;
    const int64_t days_in_month = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    if (day > days_in_month || clock[0] > 23 || clock[1] > 59 || clock[2] > 59)
        return std::nullopt;
    // Four-digit years keep every figure far inside 64 bits.
    return DaysFromCivil(year, month, day) * 86400 + clock[0] * 3600 + clock[1] * 60 + clock[2];
}

int32_t DhcpLeaseReader::RecordTime(const std::optional<int64_t>& time) {
    if (!time)
        return -1;
    if (*time > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (*time < std::numeric_limits<int32_t>::min())
        return -1;
    return static_cast<int32_t>(*time);
}

std::vector<DhcpLease> DhcpLeaseReader::ParseDhclient(const std::string& text, int64_t written) {
    std::vector<DhcpLease> leases;
    // Blocks nest (lease6 holds ia-na holds iaaddr); only top-level "lease"
    // blocks are IPv4 leases. depth counts the open blocks.
    std::size_t depth = 0;
    bool in_lease = false; // the one open top-level block is a "lease"
    DhclientBlock block;
    std::vector<Token> statement;
    Tokenize(text, [&](Token&& t) {
        switch (t.kind) {
        case Token::kOpen:
            if (depth == 0) {
                in_lease = statement.size() == 1 && IsWord(statement[0], "lease");
                block = DhclientBlock{};
            }
            ++depth;
            statement.clear();
            break;
        case Token::kSemicolon:
            if (depth == 1 && in_lease)
                TakeStatement(block, statement);
            statement.clear();
            break;
        case Token::kClose:
            // A statement without its ';' is not one.
            statement.clear();
            if (depth == 0)
                break; // a stray brace
            --depth;
            if (depth == 0 && in_lease) {
                leases.push_back(FinishBlock(block, written));
                in_lease = false;
            }
            break;
        default:
            statement.push_back(std::move(t));
            break;
        }
    });
    return leases;
}

std::optional<DhcpLease> DhcpLeaseReader::ParseNetworkd(const std::string& text, int64_t written) {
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
    lease.server = server && IsDottedQuad(*server) ? *server : std::string();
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

DhcpLeaseReader::Leases DhcpLeaseReader::ReadAll() const {
    Leases leases;
    std::string text;
    int64_t written = 0;
    if (!places_.networkd_dir.empty()) {
        for (const std::string& file : ListDir(places_.networkd_dir)) {
            const auto index = WholeNumber<uint32_t>(file, false);
            if (!index ||
                !ReadWholeFile(places_.networkd_dir + "/" + file, kMaxFileSize, text, written))
                continue;
            if (std::optional<DhcpLease> lease = ParseNetworkd(text, written))
                leases.networkd_by_index_[*index] = std::move(*lease);
        }
    }
    for (const std::string& dir : places_.lease_dirs) {
        for (const std::string& file : ListDir(dir)) {
            if (!EndsWith(file, ".lease") && !EndsWith(file, ".leases"))
                continue;
            if (!ReadWholeFile(dir + "/" + file, kMaxFileSize, text, written))
                continue;
            Leases::File entry;
            entry.name = file;
            std::vector<DhcpLease> blocks = ParseDhclient(text, written);
            for (DhcpLease& lease : blocks)
                entry.last_by_interface[lease.interface] = std::move(lease);
            if (blocks.empty())
                entry.networkd = ParseNetworkd(text, written);
            leases.files_.push_back(std::move(entry));
        }
    }
    return leases;
}

std::optional<DhcpLease>
DhcpLeaseReader::Leases::Find(const std::string& name, uint32_t index,
                              const std::vector<std::string>& addresses) const {
    std::optional<DhcpLease> best;
    auto rank = [](const DhcpLease& l) {
        return l.expires.value_or(std::numeric_limits<int64_t>::min());
    };
    auto consider = [&](const DhcpLease& lease) {
        if (!IsDottedQuad(lease.address) ||
            std::find(addresses.begin(), addresses.end(), lease.address) == addresses.end())
            return;
        if (!best || rank(lease) >= rank(*best))
            best = lease;
    };

    if (const auto it = networkd_by_index_.find(index); it != networkd_by_index_.end())
        consider(it->second);
    for (const File& file : files_) {
        if (!file.last_by_interface.empty()) {
            if (const auto it = file.last_by_interface.find(name);
                it != file.last_by_interface.end())
                consider(it->second);
        } else if (file.networkd && EndsWith(file.name, "-" + name + ".lease")) {
            consider(*file.networkd);
        }
    }
    return best;
}

std::optional<DhcpLease> DhcpLeaseReader::Find(const std::string& name, uint32_t index,
                                               const std::vector<std::string>& addresses) const {
    return ReadAll().Find(name, index, addresses);
}
