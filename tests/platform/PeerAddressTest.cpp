/*
 * Pins down how PeerAddress stores an IPv4 address and port, what its lookups change on success
 * and on failure, and how two parsers turn dotted text into a host-order number. The lookup tests
 * preload fields with recognisable values, then check which of them a call replaced; they depend
 * on the resolver of the machine they run on. ParseDottedQuad is lenient and counts unreadable
 * pieces as 0, while ExactDottedQuad gives an empty optional for the malformed forms tried here.
 */
#include <cstring>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include "platform/PeerAddress.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(PeerAddress, StartsEmpty) {
    PeerAddress a;
    EXPECT_STREQ(a.host_name, "");
    EXPECT_FALSE(a.valid);
    EXPECT_EQ(a.error, 0);
    const sockaddr_in zero = {};
    // Compares every byte, sin_zero included, so the whole structure has to start zeroed.
    EXPECT_EQ(std::memcmp(&a.address, &zero, sizeof zero), 0);
}

TEST(PeerAddress, SetStoresNetworkOrderAndLeavesTheRestAlone) {
    PeerAddress a;
    std::strcpy(a.host_name, "kept");
    a.valid = true;
    a.error = 7;
    a.Set(0xC0A80102, 20000); // 192.168.1.2
    EXPECT_EQ(a.address.sin_family, AF_INET);
    // Reading the stored bytes one at a time makes this check of network order independent of the
    // machine's own byte order.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&a.address.sin_addr);
    EXPECT_EQ(bytes[0], 192);
    EXPECT_EQ(bytes[1], 168);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 2);
    const auto* port = reinterpret_cast<const unsigned char*>(&a.address.sin_port);
    EXPECT_EQ(port[0], 0x4E); // 20000 = 0x4E20, high byte first
    EXPECT_EQ(port[1], 0x20);
    EXPECT_EQ(a.HostOrderAddress(), 0xC0A80102u);
    EXPECT_EQ(a.Port(), 20000);
    EXPECT_STREQ(a.host_name, "kept");
    EXPECT_TRUE(a.valid);
    EXPECT_EQ(a.error, 7);
}

TEST(PeerAddress, TheBroadcastTextIsRefusedWithoutTouchingAnything) {
    PeerAddress a;
    a.Set(0x0A000001, 99);
    std::strcpy(a.host_name, "before");
    a.valid = true;
    a.error = 3;
    const sockaddr_in before = a.address;
    EXPECT_FALSE(a.Resolve("255.255.255.255", 80));
    // The one field that changes, from true to false. Since error keeps its old 3, a caller cannot
    // learn the reason for this refusal from it.
    EXPECT_FALSE(a.valid);
    EXPECT_EQ(a.error, 3);
    EXPECT_STREQ(a.host_name, "before");
    EXPECT_EQ(std::memcmp(&a.address, &before, sizeof before), 0);
}

TEST(PeerAddress, LoopbackResolvesInReverse) {
    PeerAddress a;
    // The error field holds a getaddrinfo code rather than an errno, hence gai_strerror for the
    // message.
    ASSERT_TRUE(a.Resolve("127.0.0.1", 80)) << gai_strerror(a.error);
    EXPECT_TRUE(a.valid);
    EXPECT_STRNE(a.host_name, "");
    EXPECT_EQ(a.HostOrderAddress(), 0x7F000001u);
    EXPECT_EQ(a.Port(), 80);
    EXPECT_EQ(a.address.sin_family, AF_INET);

    PeerAddress b;
    // The same address given as a number has to lead to the same host name as its text form did.
    ASSERT_TRUE(b.ResolveAddress(0x7F000001, 81));
    EXPECT_STREQ(b.host_name, a.host_name);
    EXPECT_EQ(b.Port(), 81);
}

TEST(PeerAddress, LocalhostResolvesByName) {
    PeerAddress a;
    ASSERT_TRUE(a.Resolve("localhost", 5)) << gai_strerror(a.error);
    EXPECT_EQ(a.HostOrderAddress() >> 24, 127u);
    EXPECT_EQ(a.Port(), 5);
}

TEST(PeerAddress, AnUnknownNameFailsWithTheResolversCode) {
    PeerAddress a;
    std::strcpy(a.host_name, "previous");
    // A non-zero address beforehand, so that the 0 expected at the end proves it was cleared.
    a.Set(0x7F000001, 1);
    // The .invalid domain is reserved and never names a real host.
    EXPECT_FALSE(a.Resolve("no-such-host.invalid", 80));
    EXPECT_FALSE(a.valid);
    // Which code comes back depends on the resolver and the network, so only a non-zero one is
    // required.
    EXPECT_NE(a.error, 0);
    EXPECT_STREQ(a.host_name, "previous");
    EXPECT_EQ(a.HostOrderAddress(), 0u); // cleared before the lookup
}

// --- ParseDottedQuad -----------------------------------------------------

struct QuadCase {
    const char* text;
    uint32_t address;
};

class ParseDottedQuadTest : public ::testing::TestWithParam<QuadCase> {};

TEST_P(ParseDottedQuadTest, Reads) {
    EXPECT_EQ(ParseDottedQuad(GetParam().text), GetParam().address)
        << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDottedQuadTest,
    ::testing::Values(QuadCase{"192.168.1.5", 0xC0A80105u},
                      // An address line with its '*' dropped: the mask is never read.
                      QuadCase{" 192.168.1.5 - Mask: 255.255.255.0", 0xC0A80105u},
                      QuadCase{" 10.0.0.7 - Mask: 255.0.0.0", 0x0A000007u}, QuadCase{"0.0.0.0", 0u},
                      QuadCase{"255.255.255.255", 0xFFFFFFFFu},
                      // Missing pieces count as 0.
                      QuadCase{"10.1", 0x0A010000u}, QuadCase{"", 0u}, QuadCase{"...", 0u},
                      // Leading dots and runs of dots are one separator.
                      QuadCase{"..1...2.3....4", 0x01020304u},
                      // Whatever follows the fourth piece is ignored.
                      QuadCase{"1.2.3.4.5.6", 0x01020304u},
                      // A piece is read up to the first character that cannot continue it.
                      QuadCase{"1.2a.3.4", 0x01020304u}, QuadCase{"1.x2.3.4", 0x01000304u},
                      QuadCase{"a.b.c.d", 0u}, QuadCase{"\t7. 8.\n9.+10", 0x0708090Au},
                      // No masking: a number beyond a byte spills into its neighbour.
                      QuadCase{"0.0.1.256", 0x00000100u}, QuadCase{"-1.0.0.0", 0xFF000000u}),
    testsupport::named_by([](const QuadCase& c) { return std::string(c.text); }));

TEST(ParseDottedQuadCut, LooksAtTheFirstSixtyCharactersOnly) {
    // 57 blanks leave room for "1.2" of the address.
    EXPECT_EQ(ParseDottedQuad((std::string(57, ' ') + "1.2.3.4").c_str()), 0x01020000u);
    // Five characters remain, "1.2.3", so only the last piece is missing; after 60 blanks nothing
    // remains and the result is 0.
    EXPECT_EQ(ParseDottedQuad((std::string(55, ' ') + "1.2.3.4").c_str()), 0x01020300u);
    EXPECT_EQ(ParseDottedQuad((std::string(60, ' ') + "1.2.3.4").c_str()), 0u);
}

// --- ExactDottedQuad -----------------------------------------------------

struct ExactCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* label;
    // A std::string rather than a C string, so that the text can carry a NUL inside: 7 characters,
    // the NUL and "junk" make 12.
    std::string text;
    std::optional<uint32_t> address;
};

class ExactDottedQuadTest : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactDottedQuadTest, ReadsOnlyTheWholeFourPartForm) {
    EXPECT_EQ(ExactDottedQuad(GetParam().text), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactDottedQuadTest,
                         ::testing::Values(ExactCase{"host_order", "192.168.1.5", 0xC0A80105u},
                                           ExactCase{"all_ones", "255.255.255.255", 0xFFFFFFFFu},
                                           ExactCase{"zero", "0.0.0.0", 0u},
                                           ExactCase{"part_above_255", "1.2.3.256", std::nullopt},
                                           ExactCase{"three_parts", "127.1", std::nullopt},
                                           ExactCase{"leading_zero", "010.0.0.1", std::nullopt},
                                           ExactCase{"one_number", "3232235777", std::nullopt},
                                           ExactCase{"hexadecimal", "0x7f.0.0.1", std::nullopt},
                                           ExactCase{"five_parts", "1.2.3.4.5", std::nullopt},
                                           ExactCase{"trailing_blank", "1.2.3.4 ", std::nullopt},
                                           ExactCase{"nul_inside", std::string("1.2.3.4\0junk", 12),
                                                     std::nullopt},
                                           ExactCase{"empty", "", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
