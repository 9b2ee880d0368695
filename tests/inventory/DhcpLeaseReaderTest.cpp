/*
 * Checks how DHCP leases are read from dhclient's block-structured files and systemd-networkd's
 * KEY=value files, and how a lease is picked for an interface. The parsers are fed text and a file
 * time directly, first with whole samples, then with tables of odd and malformed input. The
 * FindLeaseTest cases go through DhcpLeaseReader instead, with real files whose modification times
 * are set. Throughout, an unreadable time is an empty optional, distinct from a lease that never
 * ends, and RecordTime turns both into a 32-bit value.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "inventory/DhclientLeaseFile.h"
#include "inventory/DhcpLeaseReader.h"
#include "inventory/NetworkdLeaseFile.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// The raw string keeps the backslashes as dhclient writes them. The text holds traps for the
// parser: separators and braces inside a quoted name, a lease6 block with nested blocks, and
// comments, one of them after a statement. The first renew time lies five minutes after the expire
// time, so mixing up the two would show.
const char* const kDhclientFile = R"(default-duid "\000\001\000\001";
lease {
  interface "eth0";
  fixed-address 192.168.1.20;
  option subnet-mask 255.255.255.0;
  option dhcp-lease-time 600;
  option dhcp-server-identifier 192.168.1.1;
  option domain-name "a;b{c}";
  renew 4 2024/05/02 10:11:12;
  expire 4 2024/05/02 10:06:12;
}
lease6 {
  interface "eth0";
  ia-na 1a:2b:3c:4d {
    starts 1714644000;
    iaaddr 2001:db8::5 {
      starts 1714644000;
      max-life 7200;
    }
  }
}
# an older lease for another interface
lease {
  interface "wlan0";
  fixed-address 10.0.0.9;
  option dhcp-server-identifier 10.0.0.1;
  expire epoch 1714644972; # Thu May 02 10:16:12 2024
}
lease {
  interface "eth0";
  fixed-address 192.168.1.21;
  option dhcp-server-identifier 192.168.1.254;
  option dhcp-lease-time 3600;
  expire 4 2024/05/02 10:16:12;
}
)";

// Three leases come out, as the lease6 block is not one of them. Start times are the end minus the
// lease time: 1714644372 - 600 = 1714643772 for the first and 1714644972 - 3600 = 1714641372 for
// the third. Both ways of writing the end, calendar date and epoch, must give UTC seconds.
TEST(DhcpLeaseReaderTest, ReadsTheTopLevelLeaseBlocksOfADhclientFile) {
    const auto leases = DhclientLeaseFile::Parse(kDhclientFile, 1000);
    ASSERT_EQ(leases.size(), 3u);
    EXPECT_EQ(leases[0].interface, "eth0");
    EXPECT_EQ(leases[0].address, "192.168.1.20");
    EXPECT_EQ(leases[0].server, "192.168.1.1");
    EXPECT_EQ(leases[0].expires, 1714644372);
    EXPECT_EQ(leases[0].obtained, 1714644372 - 600);
    // Without a lease time, the file's time stands in for the start.
    EXPECT_EQ(leases[1].interface, "wlan0");
    EXPECT_EQ(leases[1].expires, 1714644972);
    EXPECT_EQ(leases[1].obtained, 1000);
    EXPECT_EQ(leases[2].address, "192.168.1.21");
    EXPECT_EQ(leases[2].obtained, 1714644972 - 3600);
}

// The block is written on one line, so statements have to be split at semicolons and not at line
// ends.
TEST(DhcpLeaseReaderTest, DhclientLeaseThatNeverEnds) {
    const auto leases = DhclientLeaseFile::Parse(
        "lease { interface \"eth0\"; fixed-address 10.0.0.2; expire never; }", 5);
    ASSERT_EQ(leases.size(), 1u);
    EXPECT_EQ(leases[0].expires, kNever);
}

// The file holds no start time, so the time passed in serves as the start and LIFETIME is counted
// from it: 5000 + 3600 = 8600. T1 must not be taken for the lifetime. A text without ADDRESS
// yields no lease.
TEST(DhcpLeaseReaderTest, ReadsANetworkdLease) {
    const auto lease = NetworkdLeaseFile::Parse("# This is private data. Do not parse.\n"
                                                "ADDRESS=10.1.2.3\n"
                                                "NETMASK=255.255.255.0\n"
                                                "SERVER_ADDRESS=10.1.2.1\n"
                                                "T1=30min\n"
                                                "LIFETIME=1h\n",
                                                5000);
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->address, "10.1.2.3");
    EXPECT_EQ(lease->server, "10.1.2.1");
    EXPECT_EQ(lease->obtained, 5000);
    EXPECT_EQ(lease->expires, 5000 + 3600);
    EXPECT_FALSE(NetworkdLeaseFile::Parse("SERVER_ADDRESS=10.1.2.1\n", 5000));
}

// --- A table of dhclient lease texts ---------------------------------------

constexpr int64_t kWritten = 1000;
// 2024-05-02 10:06:12 UTC.
constexpr int64_t kMay2 = 1714644372;

// Wraps statements in one closed lease block. The interface is inserted just as given, quotes
// included, so a case can supply its own escapes. The body must end with a line feed, or a comment
// at its end would swallow the closing brace.
std::string Block(const std::string& body, const std::string& interface = "\"eth0\"") {
    return "lease {\n  interface " + interface + ";\n  fixed-address 192.168.1.20;\n" + body +
           "}\n";
}

// One row: a text and what its last lease must hold. With a count of 0 the remaining fields are
// not looked at.
struct DhclientCase {
    const char* what;
    std::string text;
    std::size_t count; // leases in the text
    // The last lease:
    std::string interface;
    // Empty when the text names no server or the value is not exactly one unquoted dotted address.
    std::string server;
    // The end minus the lease time when both are readable. Without a lease time, or when the end
    // is absent or never, it is the file's time. It is empty when a lease time is given but it or
    // the end is malformed, or when the subtraction would leave 64 bits.
    std::optional<int64_t> obtained;
    // Empty when the end is absent or malformed; the lease itself is still returned. A lease
    // without end holds kNever instead.
    std::optional<int64_t> expires;
};

// Lets googletest print a failing row by its description. It must stay in the same namespace as
// the struct to be found.
std::ostream& operator<<(std::ostream& out, const DhclientCase& c) {
    return out << c.what;
}

class DhclientTextTest : public ::testing::TestWithParam<DhclientCase> {};

TEST_P(DhclientTextTest, Reads) {
    const DhclientCase& c = GetParam();
    const auto leases = DhclientLeaseFile::Parse(c.text, kWritten);
    ASSERT_EQ(leases.size(), c.count) << c.text;
    // The check above has shown the list to be empty here, and back() on an empty vector is
    // undefined.
    if (c.count == 0)
        return;
    // Taking the last lease also shows, in the rows with an unfinished second block, that eth0 was
    // kept and nothing of wlan0 followed it.
    const DhcpLease& l = leases.back();
    EXPECT_EQ(l.interface, c.interface);
    EXPECT_EQ(l.server, c.server);
    EXPECT_EQ(l.obtained, c.obtained);
    EXPECT_EQ(l.expires, c.expires);
}

// Statements shared by the rows below. Together they describe a lease that ends at kMay2 and began
// 600 seconds earlier, at 1714643772. Globals in a file are initialised from top to bottom, so
// kWhole has to come after its three parts.
const std::string kServer = "  option dhcp-server-identifier 192.168.1.1;\n";
const std::string kLength = "  option dhcp-lease-time 600;\n";
const std::string kExpire = "  expire 4 2024/05/02 10:06:12;\n";
const std::string kWhole = kServer + kLength + kExpire;

// Escapes are decoded before names are compared: \164 is t, \060 is 0 and \x65 is e, so both
// spellings give eth0. The number rows sit at the edges of 64 bits. An end of -9223372036854775807
// is readable, but 600 less falls below the minimum, so only the start is empty. An end of
// 9223372036854775806 is one below kNever and so remains an ordinary time, from which even the
// largest 32-bit lease time can be taken. Names within a suite must be unique, so give each row
// its own description.
INSTANTIATE_TEST_SUITE_P(
    Table, DhclientTextTest,
    ::testing::Values(
        DhclientCase{"plain", Block(kWhole), 1, "eth0", "192.168.1.1", kMay2 - 600, kMay2},
        DhclientCase{"an escaped quote in a string",
                     Block("  option domain-name \"Bob\\\"s net\";\n" + kWhole), 1, "eth0",
                     "192.168.1.1", kMay2 - 600, kMay2},
        DhclientCase{"an escaped backslash before the closing quote",
                     Block("  option domain-name \"a\\\\\";\n" + kWhole), 1, "eth0", "192.168.1.1",
                     kMay2 - 600, kMay2},
        // The domain name is all one string as dhclient writes it: no block
        // for wlan0 comes out of it.
        DhclientCase{"a domain name that tries to forge a block",
                     Block("  option domain-name \"x\\\"; } lease { interface wlan0; "
                           "fixed-address 10.0.0.66; expire never; } lease { x \\\"\";\n" +
                           kWhole),
                     1, "eth0", "192.168.1.1", kMay2 - 600, kMay2},
        DhclientCase{"octal escapes", Block(kWhole, "\"e\\164h\\060\""), 1, "eth0", "192.168.1.1",
                     kMay2 - 600, kMay2},
        DhclientCase{"a hex escape and an escaped ordinary letter", Block(kWhole, "\"\\x65t\\h0\""),
                     1, "eth0", "192.168.1.1", kMay2 - 600, kMay2},
        DhclientCase{"a comment holding braces",
                     "# } lease { interface \"wlan0\";\n" + Block(kWhole + "  # }\n"), 1, "eth0",
                     "192.168.1.1", kMay2 - 600, kMay2},
        DhclientCase{"a stray closing brace before the lease", "}\n" + Block(kWhole), 1, "eth0",
                     "192.168.1.1", kMay2 - 600, kMay2},
        DhclientCase{"the epoch form with its comment",
                     Block(kServer + kLength + "  expire epoch 1714644372; # Thu May 02 2024\n"), 1,
                     "eth0", "192.168.1.1", kMay2 - 600, kMay2},
        DhclientCase{"a leap day", Block(kServer + "  expire 4 2024/02/29 23:59:59;\n"), 1, "eth0",
                     "192.168.1.1", kWritten, 1709251199},
        DhclientCase{"one-digit fields", Block(kServer + "  expire 4 2024/5/2 10:6:12;\n"), 1,
                     "eth0", "192.168.1.1", kWritten, kMay2},
        DhclientCase{"never", Block(kServer + kLength + "  expire never;\n"), 1, "eth0",
                     "192.168.1.1", kWritten, DhcpLease::kNever},
        // Malformed fields: failures, never made up.
        DhclientCase{"words where the date goes",
                     Block(kServer + kLength + "  expire 4 garbage here;\n"), 1, "eth0",
                     "192.168.1.1", std::nullopt, std::nullopt},
        DhclientCase{"an impossible date",
                     Block(kServer + kLength + "  expire 1 2026/02/30 25:61:61;\n"), 1, "eth0",
                     "192.168.1.1", std::nullopt, std::nullopt},
        DhclientCase{"the 30th of February", Block(kServer + "  expire 1 2026/02/30 10:00:00;\n"),
                     1, "eth0", "192.168.1.1", kWritten, std::nullopt},
        DhclientCase{"a 29th of February in a common year",
                     Block(kServer + "  expire 1 2026/02/29 10:00:00;\n"), 1, "eth0", "192.168.1.1",
                     kWritten, std::nullopt},
        DhclientCase{"month 13", Block(kServer + "  expire 1 2026/13/01 10:00:00;\n"), 1, "eth0",
                     "192.168.1.1", kWritten, std::nullopt},
        DhclientCase{"hour 24", Block(kServer + "  expire 1 2026/01/01 24:00:00;\n"), 1, "eth0",
                     "192.168.1.1", kWritten, std::nullopt},
        DhclientCase{"second 60", Block(kServer + "  expire 1 2026/01/01 23:59:60;\n"), 1, "eth0",
                     "192.168.1.1", kWritten, std::nullopt},
        DhclientCase{"weekday 7", Block(kServer + "  expire 7 2024/05/02 10:06:12;\n"), 1, "eth0",
                     "192.168.1.1", kWritten, std::nullopt},
        DhclientCase{"a signed month", Block(kServer + "  expire 4 2024/+5/02 10:06:12;\n"), 1,
                     "eth0", "192.168.1.1", kWritten, std::nullopt},
        DhclientCase{"a time zone after the time",
                     Block(kServer + "  expire 4 2024/05/02 10:06:12 UTC;\n"), 1, "eth0",
                     "192.168.1.1", kWritten, std::nullopt},
        DhclientCase{"the date quoted", Block(kServer + "  expire \"4 2024/05/02 10:06:12\";\n"), 1,
                     "eth0", "192.168.1.1", kWritten, std::nullopt},
        DhclientCase{"a negative epoch", Block(kServer + kLength + "  expire epoch -5;\n"), 1,
                     "eth0", "192.168.1.1", -605, -5},
        DhclientCase{"an epoch beyond 64 bits",
                     Block(kServer + kLength + "  expire epoch 99999999999999999999;\n"), 1, "eth0",
                     "192.168.1.1", std::nullopt, std::nullopt},
        DhclientCase{"an epoch with a tail", Block(kServer + "  expire epoch 17146443x2;\n"), 1,
                     "eth0", "192.168.1.1", kWritten, std::nullopt},
        DhclientCase{"the start would fall below 64 bits",
                     Block(kServer + kLength + "  expire epoch -9223372036854775807;\n"), 1, "eth0",
                     "192.168.1.1", std::nullopt, -9223372036854775807},
        DhclientCase{"the longest lease time at the latest end",
                     Block(kServer + "  option dhcp-lease-time 4294967295;\n"
                                     "  expire epoch 9223372036854775806;\n"),
                     1, "eth0", "192.168.1.1", 9223372036854775806 - 4294967295,
                     9223372036854775806},
        DhclientCase{"a negative lease time",
                     Block(kServer + "  option dhcp-lease-time -1;\n" + kExpire), 1, "eth0",
                     "192.168.1.1", std::nullopt, kMay2},
        DhclientCase{"a lease time beyond 32 bits",
                     Block(kServer + "  option dhcp-lease-time 4294967296;\n" + kExpire), 1, "eth0",
                     "192.168.1.1", std::nullopt, kMay2},
        DhclientCase{"no expire at all", Block(kServer + kLength), 1, "eth0", "192.168.1.1",
                     kWritten, std::nullopt},
        DhclientCase{"a server that is no dotted address",
                     Block("  option dhcp-server-identifier 192.168.1.1000;\n" + kLength + kExpire),
                     1, "eth0", "", kMay2 - 600, kMay2},
        DhclientCase{"a server with a name after it",
                     Block("  option dhcp-server-identifier 192.168.1.1.evil.example;\n" + kExpire),
                     1, "eth0", "", kWritten, kMay2},
        DhclientCase{"a server with a second word",
                     Block("  option dhcp-server-identifier 192.168.1.1 2;\n" + kExpire), 1, "eth0",
                     "", kWritten, kMay2},
        DhclientCase{"a server quoted",
                     Block("  option dhcp-server-identifier \"192.168.1.1\";\n" + kExpire), 1,
                     "eth0", "", kWritten, kMay2},
        DhclientCase{"a statement without its semicolon before the brace",
                     "lease {\n  interface \"eth0\";\n  fixed-address 192.168.1.20;\n" + kServer +
                         "  expire never\n}\n",
                     1, "eth0", "192.168.1.1", kWritten, std::nullopt},
        // What the text does not close is no lease.
        DhclientCase{"a block cut short", Block(kWhole) + "lease {\n  interface \"wlan0\";\n", 1,
                     "eth0", "192.168.1.1", kMay2 - 600, kMay2},
        DhclientCase{"a string cut short",
                     Block(kWhole) + Block("  option domain-name \"cut;\n}\n", "\"wlan0\""), 1,
                     "eth0", "192.168.1.1", kMay2 - 600, kMay2},
        DhclientCase{"a lease inside another block", "group {\n" + Block(kWhole) + "}\n", 0, "", "",
                     std::nullopt, std::nullopt},
        DhclientCase{"nothing", "", 0, "", "", std::nullopt, std::nullopt}),
    testsupport::named_by([](const DhclientCase& c) { return std::string(c.what); }));

// The two ends are treated differently. A time too late for 32 bits is held at the maximum, so
// 2147483648 becomes 2147483647, as does a lease without end. A time too early becomes -1, the
// same value as an unknown time, while -2147483648 still fits and is kept.
TEST(DhcpLeaseReaderTest, RecordTimes) {
    EXPECT_EQ(DhcpLeaseReader::RecordTime(std::nullopt), -1);
    EXPECT_EQ(DhcpLeaseReader::RecordTime(-5), -5);
    EXPECT_EQ(DhcpLeaseReader::RecordTime(INT32_MIN), INT32_MIN);
    // Widened first, since subtracting 1 from INT32_MIN as an int would overflow.
    EXPECT_EQ(DhcpLeaseReader::RecordTime(int64_t{INT32_MIN} - 1), -1);
    EXPECT_EQ(DhcpLeaseReader::RecordTime(std::numeric_limits<int64_t>::min()), -1);
    EXPECT_EQ(DhcpLeaseReader::RecordTime(0), 0);
    EXPECT_EQ(DhcpLeaseReader::RecordTime(kMay2), kMay2);
    EXPECT_EQ(DhcpLeaseReader::RecordTime(INT32_MAX), INT32_MAX);
    EXPECT_EQ(DhcpLeaseReader::RecordTime(int64_t{INT32_MAX} + 1), INT32_MAX);
    EXPECT_EQ(DhcpLeaseReader::RecordTime(DhcpLease::kNever), INT32_MAX);
}

// --- systemd-networkd's lease texts -------------------------------------

struct NetworkdCase {
    const char* what;
    std::string text;
    // Whether the text yields a lease at all, which takes a readable ADDRESS. The fields after it
    // count only when this is true.
    bool found;
    std::string address;
    // Empty when the key is missing or its value is no dotted address; neither costs the lease.
    std::string server;
    // Empty when the lifetime is missing, malformed or would end beyond 64 bits.
    std::optional<int64_t> expires;
};

std::ostream& operator<<(std::ostream& out, const NetworkdCase& c) {
    return out << c.what;
}

class NetworkdTextTest : public ::testing::TestWithParam<NetworkdCase> {};

// The fixed file time of 5000 is the start in every row, so a row with a lifetime of 60 expects
// 5060 as its end.
TEST_P(NetworkdTextTest, Reads) {
    const NetworkdCase& c = GetParam();
    const auto lease = NetworkdLeaseFile::Parse(c.text, 5000);
    ASSERT_EQ(lease.has_value(), c.found) << c.text;
    // The assertion above has passed, so an empty result is what the row asked for.
    if (!lease)
        return;
    EXPECT_EQ(lease->address, c.address);
    EXPECT_EQ(lease->server, c.server);
    EXPECT_EQ(lease->obtained, 5000);
    EXPECT_EQ(lease->expires, c.expires);
}

// A quoted value may run over a line end: the ADDRESS line inside HOSTNAME belongs to that value,
// and the one after it counts. A quote left open around the address gives no lease, whereas a bad
// lifetime or server only empties its own field. A lifetime of 9223372036854775000 is a valid
// number, but only 807 more fit into 64 bits, so adding it to 5000 must be caught and leave the
// end empty.
INSTANTIATE_TEST_SUITE_P(
    Table, NetworkdTextTest,
    ::testing::Values(
        NetworkdCase{
            "as networkd writes it",
            "# This is private data. Do not parse.\nADDRESS=10.1.2.3\nNETMASK=255.255.255.0\n"
            "ROUTER=10.1.2.1\nSERVER_ADDRESS=10.1.2.1\nT1=1800\nT2=3150\nLIFETIME=3600\n"
            "DNS=10.1.2.1\nDOMAINNAME=example.org\nCLIENTID=ff00112233\n",
            true, "10.1.2.3", "10.1.2.1", 8600},
        NetworkdCase{"quoted values and blanks",
                     "  ADDRESS = \"10.1.2.3\"\nSERVER_ADDRESS='10.1.2.1'   \nLIFETIME=1h\n", true,
                     "10.1.2.3", "10.1.2.1", 8600},
        NetworkdCase{"comments of both kinds",
                     "; ADDRESS=10.9.9.9\n# LIFETIME=1\nADDRESS=10.1.2.3\n"
                     "LIFETIME=60\n",
                     true, "10.1.2.3", "", 5060},
        NetworkdCase{"a quoted value over two lines",
                     "HOSTNAME=\"a\nADDRESS=10.9.9.9\"\nADDRESS=10.1.2.3\nLIFETIME=60\n", true,
                     "10.1.2.3", "", 5060},
        NetworkdCase{"no line feed at the end", "ADDRESS=10.1.2.3\nLIFETIME=60", true, "10.1.2.3",
                     "", 5060},
        NetworkdCase{"a lifetime that never ends", "ADDRESS=10.1.2.3\nLIFETIME=infinity\n", true,
                     "10.1.2.3", "", DhcpLease::kNever},
        NetworkdCase{"no lifetime", "ADDRESS=10.1.2.3\n", true, "10.1.2.3", "", std::nullopt},
        NetworkdCase{"a malformed lifetime", "ADDRESS=10.1.2.3\nLIFETIME=soon\n", true, "10.1.2.3",
                     "", std::nullopt},
        NetworkdCase{"a lifetime past the end of time",
                     "ADDRESS=10.1.2.3\nLIFETIME=9223372036854775000\n", true, "10.1.2.3", "",
                     std::nullopt},
        NetworkdCase{"a server that is no dotted address",
                     "ADDRESS=10.1.2.3\nSERVER_ADDRESS=10.1.2.1.5\nLIFETIME=60\n", true, "10.1.2.3",
                     "", 5060},
        NetworkdCase{"an unterminated quote", "ADDRESS=\"10.1.2.3\n", false, "", "", std::nullopt},
        NetworkdCase{"no address", "SERVER_ADDRESS=10.1.2.1\nLIFETIME=60\n", false, "", "",
                     std::nullopt},
        NetworkdCase{"an empty address", "ADDRESS=\nLIFETIME=60\n", false, "", "", std::nullopt}),
    testsupport::named_by([](const NetworkdCase& c) { return std::string(c.what); }));

// An empty optional means the text has to be refused as a whole, as opposed to a result of 0
// seconds.
struct SecondsCase {
    const char* text;
    std::optional<int64_t> seconds;
};

class ParseSecondsTest : public ::testing::TestWithParam<SecondsCase> {};

// The text is added to the message because a SecondsCase has no printer of its own.
TEST_P(ParseSecondsTest, Reads) {
    EXPECT_EQ(NetworkdLeaseFile::ParseSeconds(GetParam().text), GetParam().seconds)
        << GetParam().text;
}

// Parts are added up: 12h 30min is 43200 + 1800 = 45000, and 1w 2d 3h 4min 5s is 604800 + 172800 +
// 10800 + 240 + 5 = 788645. Fractions of a second are dropped, so 500ms gives 0. Overflow is tried
// when reading the digits, multiplying by the unit and adding the parts. The sum
// 9223372036854775806s 1s would just fit, but it equals kNever and must be refused, so that a
// finite span is not read as infinity.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSecondsTest,
    ::testing::Values(SecondsCase{"86400", 86400}, SecondsCase{"1d", 86400},
                      SecondsCase{"12h 30min", 45000}, SecondsCase{"1w 2d 3h 4min 5s", 788645},
                      SecondsCase{"500ms", 0}, SecondsCase{"infinity", kNever},
                      SecondsCase{"", std::nullopt}, SecondsCase{"abc", std::nullopt},
                      SecondsCase{"5 fortnights", std::nullopt},
                      SecondsCase{"99999999999999999999", std::nullopt},
                      SecondsCase{"9223372036854775806s 1s", std::nullopt},
                      SecondsCase{"9223372036854775000s 1000s", std::nullopt},
                      SecondsCase{"153722867280912931w", std::nullopt},
                      SecondsCase{"-5", std::nullopt}),
    testsupport::named_by([](const SecondsCase& c) { return std::string(c.text); }));

// Gives each test a temporary directory with one place for networkd's files and two searched for
// the other clients' files.
class FindLeaseTest : public testsupport::TempDirTest {
protected:
    // The first path is where files are named by interface index; the list holds the directories
    // whose files are named by client and interface.
    DhcpLeaseReader Reader() const {
        return DhcpLeaseReader({tmp.file("networkd"), {tmp.file("dhcp"), tmp.file("nm")}});
    }
    // Runs before each test body, so the directories exist by the time Write puts files into them.
    void SetUp() override {
        mkdir(tmp.file("networkd").c_str(), 0755);
        mkdir(tmp.file("dhcp").c_str(), 0755);
        mkdir(tmp.file("nm").c_str(), 0755);
    }
    // Sets the file's modification time to a chosen value, since that is what a lease without a
    // start of its own takes as its start.
    void Write(const std::string& name, const std::string& text, int64_t when) {
        testsupport::write_file(tmp.file(name), text);
        utimbuf times{static_cast<time_t>(when), static_cast<time_t>(when)};
        // Has to come after the text is written, as writing would move the modification time to
        // now.
        utime(tmp.file(name).c_str(), &times);
    }
};

TEST_F(FindLeaseTest, TakesTheLastDhclientLeaseOfTheInterfaceForItsCurrentAddress) {
    Write("dhcp/dhclient.eth0.leases", kDhclientFile, 1000);
    const auto lease = Reader().Find("eth0", 2, {"192.168.1.21"});
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->server, "192.168.1.254");
    EXPECT_FALSE(Reader().Find("eth0", 2, {"192.168.1.99"}));
    EXPECT_FALSE(Reader().Find("eth1", 3, {"192.168.1.21"}));
}

// The file is named 7 after the index, and the interface name plays no part in finding it. The
// lease's address need only be among those given, here the second. Its end is the file's time plus
// the lifetime, 1700000000 + 600. Index 8 has no file, so the same address finds nothing.
TEST_F(FindLeaseTest, NetworkdLeaseIsNamedByIndexAndItsTimeIsTheFiles) {
    Write("networkd/7", "ADDRESS=10.1.2.3\nSERVER_ADDRESS=10.1.2.1\nLIFETIME=600\n", 1700000000);
    const auto lease = Reader().Find("enp0s3", 7, {"10.9.9.9", "10.1.2.3"});
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->server, "10.1.2.1");
    EXPECT_EQ(lease->obtained, 1700000000);
    EXPECT_EQ(lease->expires, 1700000600);
    EXPECT_FALSE(Reader().Find("enp0s3", 8, {"10.1.2.3"}));
}

// The text is in networkd's format, but the interface is the last part of the file name, after an
// identifier that has dashes itself. Asking for lan0 guards against a plain suffix match:
// wlan0.lease also ends in lan0.lease, so the dash before the name has to count.
TEST_F(FindLeaseTest, NetworkManagerInternalLeaseIsNamedByInterface) {
    Write("nm/internal-5b2c1f7e-0d4b-4a55-9d2d-5f8a1b2c3d4e-wlan0.lease",
          "ADDRESS=172.16.5.5\nSERVER_ADDRESS=172.16.5.1\nLIFETIME=1d\n", 1700000000);
    const auto lease = Reader().Find("wlan0", 3, {"172.16.5.5"});
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->server, "172.16.5.1");
    EXPECT_EQ(lease->expires, 1700000000 + 86400);
    EXPECT_FALSE(Reader().Find("lan0", 3, {"172.16.5.5"}));
}

// Both clients hold a lease for the same address. The networkd one ends at 1000 + 60 = 1060, the
// dhclient one at 1714644972, and the latter wins although networkd has a file for this index. It
// also shows that files in dhclient's format are read from the second directory.
TEST_F(FindLeaseTest, TheLongestLeaseWinsAmongClients) {
    Write("networkd/2", "ADDRESS=192.168.1.21\nSERVER_ADDRESS=192.168.1.2\nLIFETIME=60\n", 1000);
    Write("nm/dhclient-5b2c1f7e-eth0.lease", kDhclientFile, 1000);
    const auto lease = Reader().Find("eth0", 2, {"192.168.1.21"});
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->server, "192.168.1.254");
}

// Directories that do not exist count as holding no leases; the search must come back empty and
// not fail.
TEST_F(FindLeaseTest, MissingPlacesFindNothing) {
    DhcpLeaseReader reader({tmp.file("none"), {tmp.file("none2")}});
    EXPECT_FALSE(reader.Find("eth0", 2, {"192.168.1.21"}));
}

} // namespace
