#include "inventory/DhclientLeaseFile.h"

#include <optional>
#include <string_view>

#include "inventory/CivilTime.h"
#include "inventory/LeaseText.h"
#include "platform/PeerAddress.h"

namespace {

using lease_text::WholeNumber;

constexpr int64_t kNever = DhcpLease::kNever;

struct Token {
    enum Kind { kWord, kString, kOpen, kClose, kSemicolon } kind;
    std::string text;
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The character that the escape at text[i] (just after its backslash) stands
// for, as dhclient reads it; i moves past the escape.
char Unescape(const std::string& text, std::size_t& i) {
    const std::size_t n = text.size();
    const char e = text[i++];
    switch (e) {
    case 't':
        return '\t';
    case 'r':
        return '\r';
    case 'n':
        return '\n';
    case 'b':
        return '\b';
    case 'x': {
        // Up to two hex digits, as dhclient reads them.
        int v = 0;
        int digits = 0;
        while (digits < 2 && i < n && HexValue(text[i]) >= 0)
            v = v * 16 + HexValue(text[i++]), ++digits;
        return digits > 0 ? static_cast<char>(v) : 'x';
    }
    default:
        break;
    }
    if (e < '0' || e > '3')
        return e; // \" \\ \' \$ ... stand for themselves
    // Up to three octal digits; dhclient writes exactly three.
    int v = e - '0';
    int digits = 1;
    while (digits < 3 && i < n && text[i] >= '0' && text[i] <= '7')
        v = v * 8 + (text[i++] - '0'), ++digits;
    return static_cast<char>(v);
}

// The string that starts at text[i] (just after its opening '"'), with its
// escapes read; none when the text ends before the closing '"'. i moves past it.
std::optional<std::string> QuotedString(const std::string& text, std::size_t& i) {
    std::string value;
    while (i < text.size()) {
        const char s = text[i++];
        if (s == '"')
            return value;
        if (s != '\\')
            value += s;
        else if (i < text.size())
            value += Unescape(text, i);
    }
    return std::nullopt;
}

bool EndsWord(char c) {
    return IsSpace(c) || c == '#' || c == '{' || c == '}' || c == ';' || c == '"';
}

// dhclient's lexer, as far as its lease files need it: white space separates,
// '#' starts a comment outside strings, '{' '}' ';' stand alone, a string runs
// from '"' to the next unescaped '"'. Everything else is a word. Calls take
// for each token; an unterminated string ends the text.
template <typename Take> void Tokenize(const std::string& text, Take take) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (IsSpace(c)) {
            ++i;
        } else if (c == '#') {
            while (i < n && text[i] != '\n')
                ++i;
        } else if (c == '{' || c == '}' || c == ';') {
            take(Token{c == '{' ? Token::kOpen : c == '}' ? Token::kClose : Token::kSemicolon, {}});
            ++i;
        } else if (c == '"') {
            std::optional<std::string> value = QuotedString(text, ++i);
            if (!value)
                return;
            take(Token{Token::kString, std::move(*value)});
        } else {
            const std::size_t start = i;
            while (i < n && !EndsWord(text[i]))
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
        block.lease.server = s.size() == 3 && AllWords(s, 2) && ExactDottedQuad(s[2].text)
                                 ? s[2].text
                                 : std::string();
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
            plain ? DhclientLeaseFile::ParseTime(words) : std::optional<int64_t>();
    }
}

// The start is the end less the lease's length; the file's time stands in
// when the block does not give both (or the lease never ends). When a field
// it is reckoned from is malformed, so is the start.
std::optional<int64_t> ObtainedAt(const DhclientBlock& block, const std::optional<int64_t>& expires,
                                  int64_t written) {
    if (!block.has_length || (block.length && (!block.has_expire || expires == kNever)))
        return written;
    if (!block.length || !expires)
        return std::nullopt;
    int64_t start = 0;
    if (__builtin_sub_overflow(*expires, *block.length, &start))
        return std::nullopt;
    return start;
}

DhcpLease FinishBlock(const DhclientBlock& block, int64_t written) {
    DhcpLease lease = block.lease;
    if (!block.has_expire)
        lease.expires = std::nullopt;
    lease.obtained = ObtainedAt(block, lease.expires, written);
    return lease;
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

} // namespace

std::vector<DhcpLease> DhclientLeaseFile::Parse(const std::string& text, int64_t written) {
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

std::optional<int64_t> DhclientLeaseFile::ParseTime(const std::vector<std::string>& w) {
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
    return SecondsSinceEpoch({date[0], date[1], date[2], clock[0], clock[1], clock[2]});
}
