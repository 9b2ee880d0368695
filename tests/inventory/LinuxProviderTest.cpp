/*
 * Checks the Linux adapter provider at two levels. The first tests call LinuxIpHelper on the
 * running machine and compare its records with the ip command, sysfs and resolv.conf; they skip
 * where the machine offers nothing to compare. The middle tests hand made-up links, addresses and
 * lease files to LinuxAdapterSource and check the assembled facts exactly. The last ones count how
 * often the system is read while a caller goes through the usual sequence: ask for the size, fill
 * the buffer, then query single adapters. Provider and inventory keep state between calls, so the
 * tests that depend on it reset it first.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "inventory/AdapterInventory.h"
#include "inventory/InterfaceTree.h"
#include "inventory/LinuxAdapterSource.h"
#include "inventory/LinuxIpHelper.h"
#include "inventory/TextTreeSink.h"
#include "tests/support/TestSupport.h"

namespace {

// Buffers are filled with this byte before a call, so a byte that differs afterwards was written
// by the provider.
constexpr uint8_t kPattern = 0x5A;
// Bytes kept behind the size given to the provider, where an overrun would show.
constexpr std::size_t kGuard = 512;

// Gives the line without its newline, or an empty string when the file can't be opened.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

struct IpInterface {
    uint32_t index = 0;
    std::vector<std::pair<std::string, std::string>> addresses; // address, mask
};

// The text of a JSON field "key":value starting at from, up to its end.
std::string FieldAfter(const std::string& json, std::size_t from, std::size_t to,
                       const std::string& key, std::size_t* found_at) {
    const std::size_t at = json.find("\"" + key + "\":", from);
    // A match at or past the end of the range belongs to the next interface and counts as not
    // found; found_at is then left alone.
    if (at == std::string::npos || at >= to)
        return std::string();
    // Skips the key, its two quotes and the colon: for "local" that is 5 + 3 = 8 characters.
    std::size_t start = at + key.size() + 3;
    const bool quoted = start < json.size() && json[start] == '"';
    if (quoted)
        ++start;
    // A quoted value ends at the next quote, a bare number at the comma or bracket after it. So
    // "prefixlen":24} gives 24.
    const std::size_t end = json.find_first_of(quoted ? "\"" : ",}]", start);
    if (found_at != nullptr)
        *found_at = end;
    return json.substr(start, end - start);
}

// What `ip -j -4 addr` reports, by interface name. Its JSON is regular
// enough to walk with searches: one object per interface, each with an
// addr_info list of addresses.
std::map<std::string, IpInterface> IpReport() {
    // If the command prints nothing, no heads are found and the report is empty, which the
    // comparing test takes as a reason to skip.
    std::string json;
    testsupport::run_command("ip -j -4 addr 2>/dev/null", &json);
    std::map<std::string, IpInterface> report;
    std::vector<std::size_t> heads;
    for (std::size_t at = json.find("{\"ifindex\":"); at != std::string::npos;
         at = json.find("{\"ifindex\":", at + 1))
        heads.push_back(at);
    for (std::size_t i = 0; i < heads.size(); ++i) {
        const std::size_t from = heads[i];
        // An interface's text runs up to the next head, or to the end of the output for the last
        // one. This bound keeps one interface's addresses from being read as another's.
        const std::size_t to = i + 1 < heads.size() ? heads[i + 1] : json.size();
        IpInterface entry;
        entry.index =
            static_cast<uint32_t>(std::stoul(FieldAfter(json, from, to, "ifindex", nullptr)));
        const std::string name = FieldAfter(json, from, to, "ifname", nullptr);
        std::size_t cursor = from;
        for (;;) {
            std::size_t end = 0;
            const std::string local = FieldAfter(json, cursor, to, "local", &end);
            // No further local before the next interface ends the list.
            if (local.empty())
                break;
            const std::string prefix = FieldAfter(json, end, to, "prefixlen", &cursor);
            entry.addresses.emplace_back(
                local, LinuxAdapterSource::MaskOfPrefix(static_cast<unsigned>(std::stoi(prefix))));
        }
        report[name] = entry;
    }
    return report;
}

// A block read from the live provider, with a guard after it.
class LiveAdapters {
public:
    // Asks for the size with no buffer, then fills a block of that size. Any other first answer is
    // kept for Result and leaves the block empty, so a test has to assert Result before it touches
    // the records.
    LiveAdapters() {
        uint32_t size = 0;
        result_ = LinuxIpHelper::GetAdaptersInfo(nullptr, &size);
        if (result_ != ERROR_BUFFER_OVERFLOW)
            return;
        // Interfaces may come and go between two calls; a few tries settle it.
        for (int attempt = 0; attempt < 5 && result_ == ERROR_BUFFER_OVERFLOW; ++attempt) {
            // The block is filled afresh on each try, so nothing from a failed attempt is left in
            // the guard.
            block_.assign(size + kGuard, kPattern);
            // Remembers the size offered in this try, because the call may change size. Contains
            // and GuardIntact measure against it.
            size_ = size;
            result_ = LinuxIpHelper::GetAdaptersInfo(First(), &size);
        }
    }
    uint32_t Result() const { return result_; }
    IP_ADAPTER_INFO* First() { return reinterpret_cast<IP_ADAPTER_INFO*>(Aligned()); }
    // True when the n bytes at p lie wholly inside the size offered to the provider; the guard
    // doesn't count as inside.
    bool Contains(const void* p, std::size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        return b >= Aligned() && b + n <= Aligned() + size_;
    }
    // Looks at the kGuard bytes right behind the offered size. It needs a block that was read
    // successfully.
    bool GuardIntact() {
        for (std::size_t i = 0; i < kGuard; ++i)
            if (Aligned()[size_ + i] != kPattern)
                return false;
        return true;
    }

private:
    uint8_t* Aligned() { return reinterpret_cast<uint8_t*>(block_.data()); }
    // uint64_t storage keeps the records aligned.
    struct Storage {
        std::vector<uint64_t> words;
        void assign(std::size_t bytes, uint8_t fill) {
            // Rounds up to whole words: 13 bytes take (13 + 7) / 8 = 2 words, or 16 bytes. The
            // fill covers the rounding bytes as well.
            words.assign((bytes + 7) / 8, 0);
            std::memset(words.data(), fill, words.size() * 8);
        }
        uint64_t* data() { return words.data(); }
    } block_;
    uint32_t size_ = 0;
    uint32_t result_ = ERROR_NO_DATA;
};

TEST(LinuxIpHelperTest, AnswersTheSizeWhenTheBufferIsMissingOrShortByOneByte) {
    uint32_t needed = 0;
    ASSERT_EQ(LinuxIpHelper::GetAdaptersInfo(nullptr, &needed), ERROR_BUFFER_OVERFLOW);
    ASSERT_GE(needed, sizeof(IP_ADAPTER_INFO));

    // Adding one word makes up for the division rounding down, so the block holds at least needed
    // + kGuard bytes.
    std::vector<uint64_t> block((needed + kGuard) / 8 + 1);
    std::memset(block.data(), kPattern, block.size() * 8);
    // One byte less than needed is the tightest size that must still be refused.
    uint32_t size = needed - 1;
    ASSERT_EQ(
        LinuxIpHelper::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(block.data()), &size),
        ERROR_BUFFER_OVERFLOW);
    // The refused call reports the full size again, so a caller can retry with it.
    EXPECT_EQ(size, needed);
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
    // Checks the whole block and not just the guard: a refusal must leave no partly written
    // records.
    for (std::size_t i = 0; i < block.size() * 8; ++i)
        ASSERT_EQ(bytes[i], kPattern) << "byte " << i << " written into a short buffer";

    // Without a size pointer there is nowhere to report the size, so this is a parameter error and
    // not an overflow.
    EXPECT_EQ(LinuxIpHelper::GetAdaptersInfo(nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(LinuxIpHelperTest, WritesTheChainInsideTheGivenSizeOnly) {
    LiveAdapters live;
    ASSERT_EQ(live.Result(), ERROR_SUCCESS);
    EXPECT_TRUE(live.GuardIntact());
    for (IP_ADAPTER_INFO* r = live.First(); r != nullptr; r = r->Next) {
        // Asserting the bounds before any field is read stops the walk at a bad Next pointer
        // instead of following it.
        ASSERT_TRUE(live.Contains(r, sizeof *r));
        // A zero byte found within the field's own size proves that the name is terminated inside
        // it.
        EXPECT_NE(std::memchr(r->AdapterName, 0, sizeof r->AdapterName), nullptr);
        EXPECT_NE(std::memchr(r->Description, 0, sizeof r->Description), nullptr);
        // The first address entry is part of the record; the ones after it are reached through
        // Next and have to lie in the same block.
        for (IP_ADDR_STRING* e = &r->IpAddressList; e != nullptr; e = e->Next)
            ASSERT_TRUE(live.Contains(e, sizeof *e));
    }
}

TEST(LinuxIpHelperTest, AgreesWithTheKernelOnInterfacesAddressesAndMasks) {
    const auto report = IpReport();
    if (report.empty())
        GTEST_SKIP() << "`ip -j -4 addr` gave nothing to compare with";
    LiveAdapters live;
    ASSERT_EQ(live.Result(), ERROR_SUCCESS);

    // Records are looked up by name because the two listings need not have the same order.
    std::map<std::string, IP_ADAPTER_INFO*> by_name;
    for (IP_ADAPTER_INFO* r = live.First(); r != nullptr; r = r->Next)
        by_name[r->AdapterName] = r;

    // The comparison runs one way: what ip reports has to be in the provider. The provider may
    // list more, such as interfaces without an IPv4 address.
    for (const auto& [name, ip] : report) {
        SCOPED_TRACE(name);
        ASSERT_EQ(by_name.count(name), 1u) << "interface missing from the provider";
        const IP_ADAPTER_INFO* r = by_name[name];
        EXPECT_EQ(r->Index, ip.index);
        std::vector<std::pair<std::string, std::string>> listed;
        for (const IP_ADDR_STRING* e = &r->IpAddressList; e != nullptr; e = e->Next)
            listed.emplace_back(e->IpAddress.String, e->IpMask.String);
        // Compares address and mask pairs in order, so a missing, extra or swapped address fails.
        EXPECT_EQ(listed, ip.addresses);
    }
}

TEST(LinuxIpHelperTest, HardwareAddressAndIndexAreTheKernels) {
    LiveAdapters live;
    ASSERT_EQ(live.Result(), ERROR_SUCCESS);
    for (const IP_ADAPTER_INFO* r = live.First(); r != nullptr; r = r->Next) {
        SCOPED_TRACE(r->AdapterName);
        const std::string dir = std::string("/sys/class/net/") + r->AdapterName;
        std::string shown;
        for (uint32_t i = 0; i < r->AddressLength; ++i) {
            char group[4];
            // The colon goes in front of each group but the first, as sysfs writes it. Four bytes
            // hold a colon, two digits and the final zero.
            std::snprintf(group, sizeof group, i == 0 ? "%02x" : ":%02x", r->Address[i]);
            shown += group;
        }
        // Eight groups take 3 * 8 - 1 = 23 characters. An ordinary six-byte address has 17, so the
        // cut leaves it whole.
        const std::string sysfs = FirstLine(dir + "/address");
        // Addresses longer than eight bytes are cut to eight.
        EXPECT_EQ(shown, sysfs.substr(0, 3 * 8 - 1));
        EXPECT_EQ(r->Index, if_nametoindex(r->AdapterName));
        EXPECT_EQ(std::to_string(r->Index), FirstLine(dir + "/ifindex"));
        // The sysfs type file holds the link type as a decimal number, hence the comparison as
        // text.
        if (FirstLine(dir + "/type") == std::to_string(ARPHRD_LOOPBACK)) {
            EXPECT_EQ(r->Type, IF_TYPE_SOFTWARE_LOOPBACK);
        }
    }
}

TEST(LinuxIpHelperTest, InterfaceWithoutIPv4CarriesTheZeroEntry) {
    const auto report = IpReport();
    LiveAdapters live;
    ASSERT_EQ(live.Result(), ERROR_SUCCESS);
    int seen = 0;
    for (const IP_ADAPTER_INFO* r = live.First(); r != nullptr; r = r->Next) {
        // Interfaces in the ip report have their own addresses and are covered by the comparison
        // above; those left over are the ones without IPv4.
        if (report.count(r->AdapterName) != 0)
            continue;
        ++seen;
        // The entry embedded in the record can't be left out, so having no address is expressed as
        // zeros with nothing linked behind.
        EXPECT_STREQ(r->IpAddressList.IpAddress.String, "0.0.0.0") << r->AdapterName;
        EXPECT_STREQ(r->IpAddressList.IpMask.String, "0.0.0.0") << r->AdapterName;
        EXPECT_EQ(r->IpAddressList.Next, nullptr);
    }
    // With no such interface the loop checked nothing, so the test reports a skip and not a pass.
    if (seen == 0)
        GTEST_SKIP() << "every interface here has an IPv4 address";
}

// The resolver's IPv4 name servers, read the plain way to check the provider.
std::vector<std::string> ResolvConfServers() {
    std::vector<std::string> servers;
    std::ifstream in("/etc/resolv.conf");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        in_addr a{};
        // Takes the first two words of a line and ignores the rest. inet_pton with AF_INET turns
        // down IPv6 servers and malformed values, so "nameserver ::1" is not listed.
        if (words >> key >> value && key == "nameserver" &&
            inet_pton(AF_INET, value.c_str(), &a) == 1)
            servers.push_back(value);
    }
    if (servers.size() > 3)
        servers.resize(3); // the resolver keeps MAXNS of them
    return servers;
}

TEST(LinuxIpHelperTest, DnsServersAreTheResolversForAKnownInterface) {
    // The loopback interface serves as the known index because a Linux machine normally has one.
    const uint32_t lo = if_nametoindex("lo");
    ASSERT_NE(lo, 0u);
    uint32_t needed = 0;
    const uint32_t first = LinuxIpHelper::GetPerAdapterInfo(lo, nullptr, &needed);
    const std::vector<std::string> expected = ResolvConfServers();
    // Having no data is accepted only if resolv.conf lists no IPv4 server either; otherwise the
    // assertion below demands a size.
    if (expected.empty() && first == ERROR_NO_DATA)
        GTEST_SKIP() << "no IPv4 name server configured";
    ASSERT_EQ(first, ERROR_BUFFER_OVERFLOW);

    std::vector<uint64_t> block((needed + kGuard) / 8 + 1);
    std::memset(block.data(), kPattern, block.size() * 8);
    auto* record = reinterpret_cast<IP_PER_ADAPTER_INFO*>(block.data());
    uint32_t size = needed - 1;
    EXPECT_EQ(LinuxIpHelper::GetPerAdapterInfo(lo, record, &size), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(size, needed);
    // The refused call has just put the needed size back into size, so the same variable serves
    // for the retry.
    ASSERT_EQ(LinuxIpHelper::GetPerAdapterInfo(lo, record, &size), ERROR_SUCCESS);
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
    // Starts right behind the needed size, so even a single byte too many is caught.
    for (std::size_t i = needed; i < block.size() * 8; ++i)
        ASSERT_EQ(bytes[i], kPattern) << "byte " << i << " written past the size";

    std::vector<std::string> listed;
    for (const IP_ADDR_STRING* e = &record->DnsServerList; e != nullptr; e = e->Next)
        listed.push_back(e->IpAddress.String);
    // An empty resolv.conf list can still come with an answer from the provider; its servers are
    // then not compared.
    if (!expected.empty()) {
        EXPECT_EQ(listed, expected);
    }
}

TEST(LinuxIpHelperTest, UnknownInterfaceIndexIsRefused) {
    uint32_t size = 0;
    // Linux numbers interfaces from 1, and if_nametoindex uses 0 for failure, so 0 can't name an
    // interface.
    EXPECT_EQ(LinuxIpHelper::GetPerAdapterInfo(0, nullptr, &size), ERROR_INVALID_PARAMETER);
    // A value near the top of the signed 32-bit range, far above the indices a machine hands out
    // in practice.
    EXPECT_EQ(LinuxIpHelper::GetPerAdapterInfo(0x7ffffff0u, nullptr, &size),
              ERROR_INVALID_PARAMETER);
}

TEST(LinuxIpHelperTest, InventoryOverTheBuiltInProviderSeesTheMachine) {
    AdapterInventory::ResetForTesting(nullptr);
    AdapterInventory inventory;
    inventory.Refresh();
    const auto report = IpReport();
    // At least as many, not exactly as many: adapters without an IPv4 address are counted by the
    // inventory but missing from the report.
    ASSERT_GE(inventory.AdapterCount(), static_cast<int>(report.size()));
    for (int a = 0; a < inventory.AdapterCount(); ++a) {
        // The zero entry makes this hold for adapters without an address too.
        ASSERT_GE(inventory.IPAddressCount(a), 1);
        const auto it = report.find(inventory.Name(a));
        if (it != report.end() && !it->second.addresses.empty()) {
            EXPECT_EQ(inventory.IPAddressString(a, 0), it->second.addresses[0].first);
        }
        // Either eight two-digit groups, 23 characters with their colons, or the fixed text for an
        // adapter without a hardware address.
        EXPECT_EQ(std::strlen(inventory.HWAddressString(a)) == 23 ||
                      std::strcmp(inventory.HWAddressString(a), "xx:xx:xx:xx:xx:xx:") == 0,
                  true);
    }
    AdapterInventory::ResetForTesting(nullptr);
}

// --- The source's own reading, over a stand-in /sys and lease folders -----

struct TypeCase {
    int arphrd;
    bool wireless;
    uint32_t code;
};

class TypeCodeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TypeCodeTest, MapsTheLinkType) {
    EXPECT_EQ(LinuxAdapterSource::TypeCode(GetParam().arphrd, GetParam().wireless),
              GetParam().code);
}

// The wireless flag changes the answer for Ethernet links, 71 instead of 6, while a radiotap link
// gives 71 without it. Link types with no code of their own, such as tunnels and the invalid -1,
// fall back to 1.
INSTANTIATE_TEST_SUITE_P(
    Types, TypeCodeTest,
    ::testing::Values(TypeCase{ARPHRD_ETHER, false, 6}, TypeCase{ARPHRD_ETHER, true, 71},
                      TypeCase{ARPHRD_LOOPBACK, false, 24}, TypeCase{ARPHRD_PPP, false, 23},
                      TypeCase{ARPHRD_IEEE802_TR, false, 9}, TypeCase{ARPHRD_FDDI, false, 15},
                      TypeCase{ARPHRD_SLIP, false, 28}, TypeCase{ARPHRD_CSLIP, false, 28},
                      TypeCase{ARPHRD_IEEE80211_RADIOTAP, false, 71},
                      TypeCase{ARPHRD_NONE, false, 1}, TypeCase{ARPHRD_TUNNEL, false, 1},
                      TypeCase{-1, false, 1}),
    testsupport::named_by([](const TypeCase& c) {
        // The wireless suffix keeps the two Ethernet cases apart, since test names within a suite
        // must be unique.
        return "arphrd " + std::to_string(c.arphrd) + (c.wireless ? " wireless" : "");
    }));

// Lengths 0 and 32 are the ends of the range, where shifting a 32-bit value by its full width
// would be undefined in C++. Length 31 clears just the last bit, so the final octet is 254.
TEST(MaskOfPrefixTest, EveryLength) {
    EXPECT_EQ(LinuxAdapterSource::MaskOfPrefix(0), "0.0.0.0");
    EXPECT_EQ(LinuxAdapterSource::MaskOfPrefix(1), "128.0.0.0");
    EXPECT_EQ(LinuxAdapterSource::MaskOfPrefix(24), "255.255.255.0");
    EXPECT_EQ(LinuxAdapterSource::MaskOfPrefix(31), "255.255.255.254");
    EXPECT_EQ(LinuxAdapterSource::MaskOfPrefix(32), "255.255.255.255");
}

// --- Assembling adapters from the kernel's devices and addresses -----------

using Link = LinuxAdapterSource::Link;
using Address = LinuxAdapterSource::Address;

// An Ethernet link whose hardware address ends in its index, so links with different small indices
// have different addresses.
Link MakeLink(uint32_t index, const std::string& name) {
    Link link;
    link.index = index;
    link.name = name;
    link.arphrd = ARPHRD_ETHER;
    link.hardware_address = {0x02, 0x11, 0x22, 0x33, 0x44, static_cast<uint8_t>(index)};
    return link;
}

// Points into the given vector, so the result is valid only while that vector lives unchanged;
// null if no adapter has the name.
const AdapterFacts* Named(const std::vector<AdapterFacts>& adapters, const std::string& name) {
    for (const AdapterFacts& a : adapters)
        if (a.name == name)
            return &a;
    return nullptr;
}

// A null adapter gives an empty list, so a missing adapter shows up as a failed comparison and not
// as a crash.
std::vector<std::string> AddressesOf(const AdapterFacts* a) {
    std::vector<std::string> out;
    if (a != nullptr)
        for (const AdapterAddress& x : a->addresses)
            out.push_back(x.address + "/" + x.mask);
    return out;
}

class AssembleTest : public testsupport::TempDirTest {
protected:
    void SetUp() override {
        // Creates the two lease folders empty; a test that needs a lease writes its file there.
        for (const char* d : {"networkd", "leases"})
            mkdir(tmp.file(d).c_str(), 0755);
    }
    // Reads the folders at the moment of the call, so lease files have to be written before it.
    DhcpLeaseReader::Leases Leases() const {
        return DhcpLeaseReader({tmp.file("networkd"), {tmp.file("leases")}}).ReadAll();
    }
};

TEST_F(AssembleTest, AddressesGoUnderTheirDeviceByIndexWhateverTheirLabel) {
    // `ip addr add ... dev va0 label va0phantom` and `... label va01` where a
    // device va01 exists: both carry va0's index.
    const std::vector<Link> links = {MakeLink(1, "lo"), MakeLink(7, "va0"), MakeLink(8, "va01")};
    // An address carries an index and no label, so the index alone decides where it goes: 7
    // collects three addresses, 8 gets one, and 99 matches no link.
    const std::vector<Address> addresses = {
        {1, "127.0.0.1", "255.0.0.0"},     {7, "10.20.0.1", "255.255.255.0"},
        {7, "10.30.0.1", "255.255.255.0"}, {7, "10.40.0.1", "255.255.0.0"},
        {8, "10.50.0.1", "255.255.255.0"}, {99, "10.60.0.1", "255.255.255.0"}};
    const auto adapters = LinuxAdapterSource::Assemble(links, addresses, Leases());
    ASSERT_EQ(adapters.size(), 3u);
    EXPECT_EQ(AddressesOf(Named(adapters, "va0")),
              (std::vector<std::string>{"10.20.0.1/255.255.255.0", "10.30.0.1/255.255.255.0",
                                        "10.40.0.1/255.255.0.0"}));
    EXPECT_EQ(AddressesOf(Named(adapters, "va01")),
              (std::vector<std::string>{"10.50.0.1/255.255.255.0"}));
    // An address of a device that is not listed (gone between the two dumps) is dropped.
    for (const AdapterFacts& a : adapters)
        for (const AdapterAddress& x : a.addresses)
            EXPECT_NE(x.address, "10.60.0.1");
}

TEST_F(AssembleTest, InIndexOrderOncePerIndexWithTypeTitleAndHardwareAddress) {
    Link wlan = MakeLink(3, "wlan0");
    wlan.wireless = true;
    wlan.driver = "iwlwifi";
    Link eth = MakeLink(2, "eth0");
    eth.driver = "e1000e";
    Link titled = MakeLink(5, "br0");
    // An alias replaces the title made of name and driver. It is cut at the line break and its
    // trailing blanks are dropped, which leaves "Back to me".
    titled.alias = "Back to me  \nsecond line";
    Link lo = MakeLink(1, "lo");
    lo.arphrd = ARPHRD_LOOPBACK;
    lo.hardware_address.assign(6, 0);
    Link renamed = MakeLink(2, "eth0new"); // listed twice: the last one stands
    renamed.driver = "e1000e";
    // The links go in out of order, as 3, 2, 5, 1 and 2 again. The result is ordered 1, 2, 3, 5,
    // and index 2 carries the name of its second entry.
    const auto adapters =
        LinuxAdapterSource::Assemble({wlan, eth, titled, lo, renamed}, {}, Leases());
    ASSERT_EQ(adapters.size(), 4u);
    EXPECT_EQ(adapters[0].name, "lo");
    EXPECT_EQ(adapters[0].type, IF_TYPE_SOFTWARE_LOOPBACK);
    // Without a driver or an alias the title is the bare name, with no empty brackets.
    EXPECT_EQ(adapters[0].description, "lo");
    EXPECT_EQ(adapters[1].name, "eth0new");
    EXPECT_EQ(adapters[1].description, "eth0new (e1000e)");
    EXPECT_EQ(adapters[1].type, IF_TYPE_ETHERNET_CSMACD);
    EXPECT_EQ(adapters[2].name, "wlan0");
    EXPECT_EQ(adapters[2].type, IF_TYPE_IEEE80211);
    EXPECT_EQ(adapters[2].description, "wlan0 (iwlwifi)");
    EXPECT_EQ(adapters[3].description, "Back to me");
    EXPECT_EQ(adapters[3].index, 5u);
    EXPECT_EQ(adapters[3].hardware_address,
              (std::vector<uint8_t>{0x02, 0x11, 0x22, 0x33, 0x44, 0x05}));
    // There were no addresses to attach and no lease files, so nothing may turn DHCP on.
    for (const AdapterFacts& a : adapters) {
        EXPECT_TRUE(a.addresses.empty());
        EXPECT_FALSE(a.dhcp_enabled);
    }
}

TEST_F(AssembleTest, LeaseForTheCurrentAddressTurnsDhcpOn) {
    // The file gives the expiry and the duration but no start. The start is worked out as
    // 1714644972 - 3600 = 1714641372.
    testsupport::write_file(tmp.file("leases/dhclient.leases"),
                            "lease {\n  interface \"va0\";\n  fixed-address 10.30.0.1;\n"
                            "  option dhcp-server-identifier 10.30.0.254;\n"
                            "  option dhcp-lease-time 3600;\n  expire epoch 1714644972;\n}\n");
    const auto adapters = LinuxAdapterSource::Assemble(
        {MakeLink(7, "va0")}, {{7, "10.30.0.1", "255.255.255.0"}}, Leases());
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_TRUE(adapters[0].dhcp_enabled);
    EXPECT_EQ(adapters[0].dhcp_server, "10.30.0.254");
    EXPECT_EQ(adapters[0].lease_obtained, 1714644972 - 3600);
    EXPECT_EQ(adapters[0].lease_expires, 1714644972);
}

TEST_F(AssembleTest, LeaseBeyond32BitsReadsAsTheirEnd) {
    // This file is named after the interface index, 7, and names no interface inside. An infinite
    // lifetime has no end that fits 32 bits, so the expiry stops at INT32_MAX, 2147483647.
    testsupport::write_file(tmp.file("networkd/7"),
                            "ADDRESS=10.30.0.1\nSERVER_ADDRESS=10.30.0.254\nLIFETIME=infinity\n");
    const auto adapters = LinuxAdapterSource::Assemble(
        {MakeLink(7, "va0")}, {{7, "10.30.0.1", "255.255.255.0"}}, Leases());
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_TRUE(adapters[0].dhcp_enabled);
    EXPECT_EQ(adapters[0].lease_expires, INT32_MAX);
}

TEST_F(AssembleTest, StaleLeaseForAnotherAddressIsIgnored) {
    // The file name matches the device, but the leased address is not one the device has now. The
    // address decides, so the lease leaves no trace in the facts.
    testsupport::write_file(tmp.file("networkd/7"),
                            "ADDRESS=203.0.113.77\nSERVER_ADDRESS=203.0.113.1\nLIFETIME=600\n");
    const auto adapters = LinuxAdapterSource::Assemble(
        {MakeLink(7, "va0")}, {{7, "10.30.0.1", "255.255.255.0"}}, Leases());
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_FALSE(adapters[0].dhcp_enabled);
    EXPECT_EQ(adapters[0].dhcp_server, "");
}

TEST_F(AssembleTest, MalformedLeaseFieldsReachTheRecordsAsFailures) {
    // The first lease has a server value with text after the address and an unreadable expiry; the
    // second has a readable but negative expiry. Both name an address their device holds, so DHCP
    // is on for both.
    testsupport::write_file(tmp.file("leases/dhclient.leases"),
                            "lease {\n  interface \"va0\";\n  fixed-address 10.30.0.1;\n"
                            "  option dhcp-server-identifier 10.30.0.254.evil.example;\n"
                            "  option dhcp-lease-time 3600;\n  expire 4 garbage here;\n}\n"
                            "lease {\n  interface \"va1\";\n  fixed-address 10.31.0.1;\n"
                            "  expire epoch -5;\n}\n");
    const auto adapters = LinuxAdapterSource::Assemble(
        {MakeLink(7, "va0"), MakeLink(8, "va1")},
        {{7, "10.30.0.1", "255.255.255.0"}, {8, "10.31.0.1", "255.255.255.0"}}, Leases());
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_TRUE(adapters[0].dhcp_enabled);
    // The server is dropped as a whole; its leading part, which would read as an address, is not
    // kept.
    EXPECT_EQ(adapters[0].dhcp_server, "");
    // Failed times are marked by negative values. The start is derived from the expiry, so it
    // fails along with it.
    EXPECT_LT(adapters[0].lease_expires, 0);
    EXPECT_LT(adapters[0].lease_obtained, 0);
    EXPECT_TRUE(adapters[1].dhcp_enabled);
    // A well-formed negative number passes through unchanged.
    EXPECT_EQ(adapters[1].lease_expires, -5);
}

// --- One look at the system per refresh ------------------------------------

class ProviderSnapshotTest : public testsupport::TempDirTest {
protected:
    // The lease folders point at a path that isn't created, so leases on the host can't affect the
    // result. The provider is reset first, then the inventory, so the inventory starts afresh over
    // the provider with these places.
    void SetUp() override {
        LinuxAdapterSource::Places places;
        places.leases = {tmp.file("none"), {tmp.file("none")}};
        LinuxIpHelper::ResetForTesting(places);
        AdapterInventory::ResetForTesting(nullptr);
    }
    void TearDown() override {
        AdapterInventory::ResetForTesting(nullptr);
        LinuxIpHelper::ResetForTesting(std::nullopt);
    }
};

TEST_F(ProviderSnapshotTest, ARefreshAndTheWholeTreeLookAtTheSystemOnce) {
    AdapterInventory inventory;
    // The counter keeps running across tests, so the tests compare differences and not totals.
    const uint64_t before = LinuxIpHelper::SnapshotsTaken();
    TextTreeSink tree;
    BuildInterfaceTree(inventory, tree); // the sizing call, the filling call, every adapter's DNS
    ASSERT_GE(inventory.AdapterCount(), 1);
    // Building the tree takes several provider calls, yet they must share one snapshot; otherwise
    // the list and the name servers could describe different moments.
    EXPECT_EQ(LinuxIpHelper::SnapshotsTaken() - before, 1u);

    // The next refresh reuses the buffer: one call, one fresh look.
    TextTreeSink again;
    BuildInterfaceTree(inventory, again);
    EXPECT_EQ(LinuxIpHelper::SnapshotsTaken() - before, 2u);
    // Equal texts show that the second look gives the same tree, as long as the machine's
    // interfaces stay the same in between.
    EXPECT_EQ(again.Text(), tree.Text());
}

TEST_F(ProviderSnapshotTest, TheRetryAfterTheSizeAnswersFromTheSizedSnapshot) {
    uint32_t needed = 0;
    const uint64_t before = LinuxIpHelper::SnapshotsTaken();
    ASSERT_EQ(LinuxIpHelper::GetAdaptersInfo(nullptr, &needed), ERROR_BUFFER_OVERFLOW);
    // Dividing by 8 and adding one gives at least needed bytes, aligned for the records.
    std::vector<uint64_t> block(needed / 8 + 1);
    uint32_t size = needed;
    EXPECT_EQ(
        LinuxIpHelper::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(block.data()), &size),
        ERROR_SUCCESS);
    // The filling call uses the snapshot that the size was computed from, so the list can't
    // outgrow the buffer between the two calls.
    EXPECT_EQ(LinuxIpHelper::SnapshotsTaken() - before, 1u);
    // A call that is no retry looks again.
    EXPECT_EQ(
        LinuxIpHelper::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(block.data()), &size),
        ERROR_SUCCESS);
    // The retry used up the waiting snapshot, so this call reads the system again although its
    // arguments are the same.
    EXPECT_EQ(LinuxIpHelper::SnapshotsTaken() - before, 2u);
}

TEST_F(ProviderSnapshotTest, PerAdapterCallsAnswerFromTheAdapterListsSnapshot) {
    uint32_t needed = 0;
    ASSERT_EQ(LinuxIpHelper::GetAdaptersInfo(nullptr, &needed), ERROR_BUFFER_OVERFLOW);
    // Counted after the sizing call, so the snapshot taken there is not part of the comparison
    // below.
    const uint64_t before = LinuxIpHelper::SnapshotsTaken();
    const uint32_t lo = if_nametoindex("lo");
    for (int i = 0; i < 5; ++i) {
        uint32_t size = 0;
        const uint32_t result = LinuxIpHelper::GetPerAdapterInfo(lo, nullptr, &size);
        // Which of the two comes back depends on whether the machine has name servers set up; this
        // test cares only about the snapshot count.
        EXPECT_TRUE(result == ERROR_BUFFER_OVERFLOW || result == ERROR_NO_DATA) << result;
    }
    // Five queries later the count has not moved, so repeated queries don't use up the snapshot.
    EXPECT_EQ(LinuxIpHelper::SnapshotsTaken(), before);
}

} // namespace
