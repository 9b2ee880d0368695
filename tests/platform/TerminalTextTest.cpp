/*
 * Pins down how text is made fit to print on a terminal: each table row pairs raw bytes with the
 * exact text expected back, and one parameterised test compares them. Control characters,
 * malformed UTF-8 and a bidirectional override must come out as visible escapes, while plain ASCII
 * and valid multi-byte text must pass unchanged.
 */
#include "platform/TerminalText.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* label;
    std::string raw;
    std::string printed;
};

class PrintableTest : public ::testing::TestWithParam<Case> {};

TEST_P(PrintableTest, EscapesWhatATerminalWouldObey) {
    EXPECT_EQ(Printable(GetParam().raw), GetParam().printed);
}

// Some literals are split because a hex escape swallows every hex digit after it: unsplit,
// "\x9b2K" would start with the oversized escape \x9b2. The NUL row passes its length, 4, since
// otherwise the string would end at the NUL. Doubling the backslash keeps a literal a\x1b distinct
// from an escaped ESC byte.
INSTANTIATE_TEST_SUITE_P(
    Table, PrintableTest,
    ::testing::Values(Case{"plain", "report-2026.pdf", "report-2026.pdf"},
                      Case{"escape_sequence", "x\x1b[2K\rreceived", "x\\x1b[2K\\rreceived"},
                      Case{"newline_and_tab", "a\nb\tc", "a\\nb\\tc"},
                      Case{"backslash_is_doubled", "a\\x1b", "a\\\\x1b"},
                      Case{"nul_and_del", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
                      Case{"high_byte_alone", "caf\xff", "caf\\xff"},
                      Case{"valid_utf8_kept", "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x93\x84",
                           "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x93\x84"},
                      Case{"c1_csi_as_utf8",
                           "a\xc2\x9b"
                           "2Kb",
                           "a\\xc2\\x9b2Kb"},
                      Case{"c1_csi_as_byte",
                           "a\x9b"
                           "2K",
                           "a\\x9b2K"},
                      Case{"overlong_slash", "\xc0\xaf", "\\xc0\\xaf"},
                      Case{"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                      Case{"above_unicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
                      Case{"cut_sequence_at_end", "ok\xe6\x97", "ok\\xe6\\x97"},
                      Case{"bidi_override",
                           "cod\xe2\x80\xae"
                           "exe.txt",
                           "cod\\u202eexe.txt"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
