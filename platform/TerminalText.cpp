/*
 * Turns arbitrary bytes into one line of text in a single left-to-right pass. Printable ASCII and
 * the C0 controls are settled from the byte alone; a byte from 0x80 up goes to SequenceLength,
 * which either rejects it or gives a length and code point. The code point then decides whether
 * the whole sequence is copied or escaped.
 */
#include "platform/TerminalText.h"

#include <cstdint>
#include <cstdio>

namespace {

void AppendHex(std::string& out, unsigned char byte) {
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02x", byte);
    out += text;
}

// Length of the valid UTF-8 sequence at the start of s (2 to 4), 0 when the
// bytes there are not one: overlong forms, surrogates and code points above
// U+10FFFF are invalid too. *cp receives the code point.
std::size_t SequenceLength(std::string_view s, uint32_t* cp) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t n = 0;
    // min is the smallest code point that needs n bytes. The check after the loop uses it to
    // reject overlong forms: E0 80 80 decodes to 0 and fails against 0x800.
    uint32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        *cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        *cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        *cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < n)
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        *cp = (*cp << 6) | (b & 0x3F);
    }
    if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF))
        return 0;
    return n;
}

bool IsBidiControl(uint32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
           cp == 0x200F || cp == 0x061C;
}

} // namespace

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7F) {
            // Doubling the backslash keeps a literal \x41 in the input distinct from an escape
            // written here.
            if (b == '\\')
                out += "\\\\";
            else
                out += static_cast<char>(b);
            ++i;
            continue;
        }
        if (b < 0x80) {
            if (b == '\n')
                out += "\\n";
            else if (b == '\r')
                out += "\\r";
            else if (b == '\t')
                out += "\\t";
            else
                AppendHex(out, b);
            ++i;
            continue;
        }
        uint32_t cp = 0;
        const std::size_t n = SequenceLength(text.substr(i), &cp);
        // Only one byte is consumed, so decoding resumes at the very next one: E2 41 becomes \xe2
        // followed by A.
        if (n == 0) {
            AppendHex(out, b);
            ++i;
            continue;
        }
        // C1 controls are escaped byte by byte: U+009B arrives as C2 9B and comes out as \xc2\x9b.
        if (cp >= 0x80 && cp <= 0x9F) {
            for (std::size_t k = 0; k < n; ++k)
                AppendHex(out, static_cast<unsigned char>(text[i + k]));
        } else if (IsBidiControl(cp)) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(cp));
            out += escaped;
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}
