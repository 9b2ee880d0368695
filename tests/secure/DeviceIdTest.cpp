/*
 * Checks the text form of a device id in both directions: ids built from fixed bytes are printed,
 * respelled or damaged, and parsed again. Two parameterised suites share one pattern, in which a
 * function turns the canonical text into a variant that must either give the same id or be
 * refused. The remaining tests fix the layout, a known encoding and byte-wise equality.
 */
#include "secure/DeviceId.h"

#include <gtest/gtest.h>

namespace {

using quillpost::secure::DeviceId;

// Gives repeatable bytes that differ by seed and position, reduced modulo 256 by the cast. For
// seed 7 the first byte is 259 - 256 = 3 and the next is 14.
DeviceId Sample(uint8_t seed) {
    std::array<uint8_t, DeviceId::kBytes> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(std::size_t{seed} * 37 + i * 11);
    }
    return DeviceId(bytes);
}

TEST(DeviceIdTest, TextIsThirteenGroupsOfFourAndParsesBack) {
    for (uint8_t seed : {0, 1, 200, 255}) {
        const DeviceId id = Sample(seed);
        const std::string text = id.ToString();
        // Base32 holds 5 bits per character, so 52 characters carry 260 bits: 256 of id and 4
        // spare. Thirteen groups need 12 dashes, which stand at indices 4, 9 and so on up to 59.
        ASSERT_EQ(text.size(), 52u + 12u) << text;
        for (std::size_t i = 4; i < text.size(); i += 5) {
            EXPECT_EQ(text[i], '-') << text;
        }
        const auto back = DeviceId::Parse(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, id);
    }
}

TEST(DeviceIdTest, KnownDigestHasKnownText) {
    // RFC 4648 test vector "foobar" -> MZXW6YTBOI, extended with zero bytes.
    std::array<uint8_t, DeviceId::kBytes> bytes{};
    const std::string foobar = "foobar";
    std::copy(foobar.begin(), foobar.end(), bytes.begin());
    // Six bytes are 48 bits, so the tenth character takes the last 3 bits of "r" (010) and two
    // zero bits from the next byte, giving 01000, "I". Ten characters and two dashes make the 12
    // compared.
    EXPECT_EQ(DeviceId(bytes).ToString().substr(0, 12), "MZXW-6YTB-OI");
    EXPECT_EQ(DeviceId(bytes).ShortForm(), "MZXW-6YTB");
}

struct SpellingCase {
    const char* label;
    std::string (*spell)(const std::string& canonical);
};

class DeviceIdSpellingTest : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(DeviceIdSpellingTest, AcceptsTheSameId) {
    const DeviceId id = Sample(7);
    const auto parsed = DeviceId::Parse(GetParam().spell(id.ToString()));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, id);
}

std::string NoDashes(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c != '-') {
            out += c;
        }
    }
    return out;
}
std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        // std::tolower is undefined for negative values other than EOF, so a possibly signed char
        // goes through unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, DeviceIdSpellingTest,
    ::testing::Values(
        SpellingCase{"canonical", [](const std::string& s) { return s; }},
        SpellingCase{"lower", [](const std::string& s) { return Lower(s); }},
        SpellingCase{"no_dashes", [](const std::string& s) { return NoDashes(s); }},
        SpellingCase{"lower_no_dashes", [](const std::string& s) { return Lower(NoDashes(s)); }},
        SpellingCase{"padded_with_space", [](const std::string& s) { return "  " + s + "\n"; }}),
    [](const auto& info) { return std::string(info.param.label); });

struct MalformedCase {
    const char* label;
    std::string (*spell)(const std::string& canonical);
};

class DeviceIdMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(DeviceIdMalformedTest, IsRefused) {
    EXPECT_FALSE(DeviceId::Parse(GetParam().spell(Sample(9).ToString())).has_value());
}

// Each row makes one change to a valid text, so a refusal can be traced to that change. The digit
// row replaces a character and keeps the length at 64; the inner space falls right after the
// second dash, whereas whitespace around the text is accepted above.
INSTANTIATE_TEST_SUITE_P(
    Malformed, DeviceIdMalformedTest,
    ::testing::Values(
        MalformedCase{"empty", [](const std::string&) { return std::string(); }},
        MalformedCase{"short_form", [](const std::string& s) { return s.substr(0, 9); }},
        MalformedCase{"one_char_short", [](const std::string& s) { return s.substr(0, 63); }},
        MalformedCase{"one_char_long", [](const std::string& s) { return s + "A"; }},
        MalformedCase{"digit_outside_alphabet",
                      [](const std::string& s) { return "1" + s.substr(1); }},
        MalformedCase{"inner_space",
                      [](const std::string& s) { return s.substr(0, 10) + " " + s.substr(10); }},
        // The last character carries four spare bits, which must be zero.
        MalformedCase{"spare_bits_set",
                      [](const std::string& s) {
                          std::string t = s;
                          // Only 'A' (00000) and 'Q' (10000) leave the spare bits zero. Sample(9)
                          // ends in byte 674 mod 256 = 162, whose low bit is 0, so its text ends
                          // in 'A' and becomes 'B' (00001). The switch to 'C' guarantees a change
                          // whatever the sample.
                          t.back() = t.back() == 'B' ? 'C' : 'B';
                          return t;
                      }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DeviceIdTest, EveryByteCountsInEquality) {
    const DeviceId id = Sample(3);
    for (std::size_t i = 0; i < DeviceId::kBytes; ++i) {
        // A fresh copy on each pass keeps the difference to a single bit in byte i.
        auto bytes = id.bytes();
        bytes[i] ^= 0x01;
        EXPECT_FALSE(DeviceId(bytes) == id) << "byte " << i;
    }
    EXPECT_FALSE(DeviceId() == DeviceId(std::array<uint8_t, DeviceId::kBytes>{}));
}

} // namespace
