/*
 * Checks how an operand's text becomes a host and port, and how that pair becomes a peer address.
 * One table covers the splitting, another tells numeric texts from names and exact dotted
 * addresses from other numeric forms. The remaining tests run the conversion itself and look at
 * the address it fills in or the error text it leaves.
 */
#include "cli/HostPort.h"

#include <gtest/gtest.h>

namespace {

using quillpost::cli::ParseHostPort;

// host and port are compared only when ok is true, so the refused rows carry "" and 0 as mere
// fillers.
struct Case {
    const char* text;
    bool allow_zero;
    bool ok;
    const char* host;
    uint16_t port;
};

class ParseHostPortTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParseHostPortTest, SplitsHostAndPort) {
    const Case& c = GetParam();
    const auto parsed = ParseHostPort(c.text, 20000, c.allow_zero);
    // Must be an ASSERT: going on with an empty result would dereference an optional that holds
    // nothing.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (c.ok) {
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
    }
}

// 65535 and 65536 sit on either side of the uint16_t limit. "h:0" appears twice, so only
// allow_zero decides its outcome.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseHostPortTest,
    ::testing::Values(Case{"10.0.0.1", false, true, "10.0.0.1", 20000},
                      Case{"10.0.0.1:9000", false, true, "10.0.0.1", 9000},
                      Case{"host.example:65535", false, true, "host.example", 65535},
                      Case{":7000", true, true, "", 7000}, Case{"", true, true, "", 20000},
                      Case{"h:0", true, true, "h", 0}, Case{"h:0", false, false, "", 0},
                      Case{"h:65536", false, false, "", 0}, Case{"h:", false, false, "", 0},
                      Case{"h:12ab", false, false, "", 0}, Case{"h:-1", false, false, "", 0},
                      Case{"h:999999", false, false, "", 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ToPeerAddressTest, DottedAddressIsTakenWithoutLookup) {
    PeerAddress out;
    std::string error;
    // 192.0.2.0/24 is reserved for documentation: it has no reverse name, so a
    // lookup would fail; the dotted form must be taken as it stands.
    ASSERT_TRUE(quillpost::cli::ToPeerAddress({"192.0.2.7", 1234}, "", &out, &error));
    // Host order puts the first number in the top byte: 192, 0, 2, 7 are C0, 00, 02, 07.
    EXPECT_EQ(out.HostOrderAddress(), 0xC0000207u);
    EXPECT_EQ(out.Port(), 1234);
}

TEST(ToPeerAddressTest, UnknownNameFailsWithText) {
    PeerAddress out;
    std::string error;
    // The .invalid domain is reserved and never resolves, so this fails with or without a network.
    EXPECT_FALSE(quillpost::cli::ToPeerAddress({"no-such-host.invalid", 1}, "", &out, &error));
    EXPECT_NE(error.find("no-such-host.invalid"), std::string::npos);
}

} // namespace

namespace {

struct ShapeCase {
    const char* host;
    bool address_shape;
    bool dotted;
};

class AddressShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// A text that can only mean a number must never reach the resolver, which
// would read "010.0.0.1" as 8.0.0.1 and "127.1" as 127.0.0.1.
TEST_P(AddressShapeTest, NumericTextMustBeADottedAddress) {
    const ShapeCase& c = GetParam();
    EXPECT_EQ(quillpost::cli::HasAddressShape(c.host), c.address_shape) << c.host;
    EXPECT_EQ(ExactDottedQuad(c.host).has_value(), c.dotted) << c.host;
}

// A leading digit alone does not make a text numeric: "1password.example" stays a name.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressShapeTest,
    ::testing::Values(ShapeCase{"10.0.0.1", true, true}, ShapeCase{"255.255.255.255", true, true},
                      ShapeCase{"999.1.1.1", true, false}, ShapeCase{"1.2.3.256", true, false},
                      ShapeCase{"127.1", true, false}, ShapeCase{"010.0.0.1", true, false},
                      ShapeCase{"3232235777", true, false}, ShapeCase{"0x7f.0.0.1", true, false},
                      ShapeCase{"1.2.3.4.5", true, false}, ShapeCase{"10.0.0.1.", true, false},
                      ShapeCase{"localhost", false, false},
                      ShapeCase{"host1.example", false, false},
                      ShapeCase{"example.com.", false, false},
                      ShapeCase{"1password.example", false, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ToPeerAddressTest, AddressShapedTextIsRefusedWithoutLookup) {
    PeerAddress out;
    std::string error;
    EXPECT_FALSE(quillpost::cli::ToPeerAddress({"999.1.1.1", 1}, "", &out, &error));
    EXPECT_NE(error.find("not an IPv4 address"), std::string::npos) << error;
}

} // namespace
