#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "DhcpLeaseReader.h"
#include "TestSupport.h"

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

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

TEST(DhcpLeaseReaderTest, ReadsTheTopLevelLeaseBlocksOfADhclientFile) {
    const auto leases = DhcpLeaseReader::ParseDhclient(kDhclientFile, 1000);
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

TEST(DhcpLeaseReaderTest, DhclientLeaseThatNeverEnds) {
    const auto leases = DhcpLeaseReader::ParseDhclient(
        "lease { interface \"eth0\"; fixed-address 10.0.0.2; expire never; }", 5);
    ASSERT_EQ(leases.size(), 1u);
    EXPECT_EQ(leases[0].expires, kNever);
}

TEST(DhcpLeaseReaderTest, ReadsANetworkdLease) {
    const auto lease = DhcpLeaseReader::ParseNetworkd("# This is private data. Do not parse.\n"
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
    EXPECT_FALSE(DhcpLeaseReader::ParseNetworkd("SERVER_ADDRESS=10.1.2.1\n", 5000));
}

struct SecondsCase {
    const char* text;
    std::optional<int64_t> seconds;
};

class ParseSecondsTest : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(ParseSecondsTest, Reads) {
    EXPECT_EQ(DhcpLeaseReader::ParseSeconds(GetParam().text), GetParam().seconds)
        << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseSecondsTest,
                         ::testing::Values(SecondsCase{"86400", 86400}, SecondsCase{"1d", 86400},
                                           SecondsCase{"12h 30min", 45000},
                                           SecondsCase{"1w 2d 3h 4min 5s", 788645},
                                           SecondsCase{"500ms", 0}, SecondsCase{"infinity", kNever},
                                           SecondsCase{"", std::nullopt},
                                           SecondsCase{"abc", std::nullopt},
                                           SecondsCase{"5 fortnights", std::nullopt},
                                           SecondsCase{"99999999999999999999", std::nullopt}));

class FindLeaseTest : public testsupport::TempDirTest {
protected:
    DhcpLeaseReader Reader() const {
        return DhcpLeaseReader({tmp.file("networkd"), {tmp.file("dhcp"), tmp.file("nm")}});
    }
    void SetUp() override {
        mkdir(tmp.file("networkd").c_str(), 0755);
        mkdir(tmp.file("dhcp").c_str(), 0755);
        mkdir(tmp.file("nm").c_str(), 0755);
    }
    void Write(const std::string& name, const std::string& text, int64_t when) {
        testsupport::write_file(tmp.file(name), text);
        utimbuf times{static_cast<time_t>(when), static_cast<time_t>(when)};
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

TEST_F(FindLeaseTest, NetworkdLeaseIsNamedByIndexAndItsTimeIsTheFiles) {
    Write("networkd/7", "ADDRESS=10.1.2.3\nSERVER_ADDRESS=10.1.2.1\nLIFETIME=600\n", 1700000000);
    const auto lease = Reader().Find("enp0s3", 7, {"10.9.9.9", "10.1.2.3"});
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->server, "10.1.2.1");
    EXPECT_EQ(lease->obtained, 1700000000);
    EXPECT_EQ(lease->expires, 1700000600);
    EXPECT_FALSE(Reader().Find("enp0s3", 8, {"10.1.2.3"}));
}

TEST_F(FindLeaseTest, NetworkManagerInternalLeaseIsNamedByInterface) {
    Write("nm/internal-5b2c1f7e-0d4b-4a55-9d2d-5f8a1b2c3d4e-wlan0.lease",
          "ADDRESS=172.16.5.5\nSERVER_ADDRESS=172.16.5.1\nLIFETIME=1d\n", 1700000000);
    const auto lease = Reader().Find("wlan0", 3, {"172.16.5.5"});
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->server, "172.16.5.1");
    EXPECT_EQ(lease->expires, 1700000000 + 86400);
    EXPECT_FALSE(Reader().Find("lan0", 3, {"172.16.5.5"}));
}

TEST_F(FindLeaseTest, TheLongestLeaseWinsAmongClients) {
    Write("networkd/2", "ADDRESS=192.168.1.21\nSERVER_ADDRESS=192.168.1.2\nLIFETIME=60\n", 1000);
    Write("nm/dhclient-5b2c1f7e-eth0.lease", kDhclientFile, 1000);
    const auto lease = Reader().Find("eth0", 2, {"192.168.1.21"});
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->server, "192.168.1.254");
}

TEST_F(FindLeaseTest, MissingPlacesFindNothing) {
    DhcpLeaseReader reader({tmp.file("none"), {tmp.file("none2")}});
    EXPECT_FALSE(reader.Find("eth0", 2, {"192.168.1.21"}));
}

} // namespace
