/*
 * Drives an AdapterInventory against a fake IP helper library and checks what its accessors
 * report. A test sets up the fake's load handle, entry points, records or result codes, calls
 * Refresh for the adapter list or RefreshPerAdapter for the DNS servers, and then reads the
 * accessors, which answer from the last refresh. The setup must therefore come before the refresh.
 * The fake also logs library loads and provider calls, so tests can count retries and compare
 * buffers. The adapter list is shared by all inventory objects in the process, and a failed
 * refresh replaces it with fallback texts and zero counts.
 */
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "tests/inventory/InventoryFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// --- Binding -------------------------------------------------------------

class BindingTest : public InventoryFixture,
                    public ::testing::WithParamInterface<std::uintptr_t> {};

// The fake is fully stocked with an adapter and a DNS server, so the fallbacks can only come from
// the rejected handle. The two empty call logs show that neither provider function was reached.
TEST_P(BindingTest, HandleBelow32LeavesEveryAccessorOnItsFallback) {
    fake.handle = GetParam();
    fake.adapters = {MakeAdapter("eth0", 2, {{"10.0.0.7", "255.0.0.0"}})};
    fake.dns_servers = {"10.0.0.1"};
    fake.dns_indices = {2};
    inventory.Refresh();
    inventory.RefreshPerAdapter(2);

    EXPECT_EQ(inventory.AdapterCount(), 0);
    EXPECT_STREQ(inventory.Name(0), "[Name::error]");
    EXPECT_STREQ(inventory.IPAddressString(0, 0), "IPAddress:error");
    EXPECT_STREQ(inventory.IPMaskString(0, 0), "IpMask:error");
    EXPECT_EQ(inventory.DNSServerCount(), 0);
    EXPECT_STREQ(inventory.DNSServerString(0), "[unknown]");
    EXPECT_TRUE(fake.adapters_calls.empty());
    EXPECT_TRUE(fake.per_adapter_indices.empty());
}

// 31 is the largest handle that counts as a failed load. HandleOf32IsALoadedLibrary covers the
// other side of that limit.
INSTANTIATE_TEST_SUITE_P(FailedLoads, BindingTest, ::testing::Values(0u, 1u, 31u),
                         testsupport::named_by([](std::uintptr_t index) {
                             return std::to_string(index);
                         }));

// Three refreshes of both kinds share one binding, so the library name is logged once. The count
// of 1 at the end shows that the kept binding still works.
TEST_F(InventoryFixture, BindsByNameOnceAndKeepsTheBinding) {
    fake.adapters = {MakeAdapter("eth0", 2, {})};
    inventory.Refresh();
    inventory.RefreshPerAdapter(2);
    inventory.Refresh();
    ASSERT_EQ(fake.loaded_names.size(), 1u);
    EXPECT_EQ(fake.loaded_names[0], "iphlpapi.dll");
    EXPECT_EQ(inventory.AdapterCount(), 1);
}

TEST_F(InventoryFixture, HandleOf32IsALoadedLibrary) {
    fake.handle = 32;
    fake.adapters = {MakeAdapter("eth0", 2, {})};
    inventory.Refresh();
    EXPECT_EQ(inventory.AdapterCount(), 1);
}

// Only a successful load is remembered. The handle 0 leaves the inventory unbound, so the second
// Refresh loads by name again, giving two logged names and a filled list.
TEST_F(InventoryFixture, FailedLoadIsTriedAgainByTheNextRefresh) {
    fake.adapters = {MakeAdapter("eth0", 2, {})};
    fake.handle = 0;
    inventory.Refresh();
    EXPECT_EQ(inventory.AdapterCount(), 0);
    fake.handle = 0x4000;
    inventory.Refresh();
    EXPECT_EQ(fake.loaded_names.size(), 2u);
    EXPECT_EQ(inventory.AdapterCount(), 1);
}

// The two entry points are looked up independently: without the adapter list function the count
// stays 0, yet RefreshPerAdapter(2) still reads its one DNS server. The next test checks the
// reverse.
TEST_F(InventoryFixture, MissingGetAdaptersInfoLeavesNoListButDnsStillWorks) {
    fake.has_get_adapters_info = false;
    fake.adapters = {MakeAdapter("eth0", 2, {})};
    fake.dns_servers = {"10.0.0.1"};
    fake.dns_indices = {2};
    inventory.Refresh();
    EXPECT_EQ(inventory.AdapterCount(), 0);
    inventory.RefreshPerAdapter(2);
    EXPECT_EQ(inventory.DNSServerCount(), 1);
    EXPECT_STREQ(inventory.DNSServerString(0), "10.0.0.1");
}

TEST_F(InventoryFixture, MissingGetPerAdapterInfoLeavesNoDnsButAdaptersStillWork) {
    fake.has_get_per_adapter_info = false;
    fake.adapters = {MakeAdapter("eth0", 2, {})};
    inventory.Refresh();
    inventory.RefreshPerAdapter(2);
    EXPECT_EQ(inventory.AdapterCount(), 1);
    EXPECT_EQ(inventory.DNSServerCount(), 0);
    EXPECT_STREQ(inventory.DNSServerString(0), "[unknown]");
}

// --- Growing buffer ------------------------------------------------------

TEST_F(InventoryFixture, FirstRefreshAsksForTheSizeThenReusesTheBuffer) {
    fake.adapters = {MakeAdapter("eth0", 2, {{"10.0.0.7", "255.0.0.0"}})};
    inventory.Refresh();
    // This has to be an ASSERT, because the lines below index the log and would read past its end
    // if a call were missing.
    ASSERT_EQ(fake.adapters_calls.size(), 2u);
    // The first call passes no buffer and size 0, so the provider only answers with the size it
    // needs. The second call brings a block of exactly that size, one record here.
    EXPECT_EQ(fake.adapters_calls[0].buffer, nullptr);
    EXPECT_EQ(fake.adapters_calls[0].size, 0u);
    EXPECT_NE(fake.adapters_calls[1].buffer, nullptr);
    EXPECT_EQ(fake.adapters_calls[1].size, sizeof(IP_ADAPTER_INFO));

    inventory.Refresh();
    // The total goes from 2 to 3, so the second refresh needed one call: the kept block was
    // already large enough and no size probe was made.
    ASSERT_EQ(fake.adapters_calls.size(), 3u);
    EXPECT_EQ(fake.adapters_calls[2].buffer, fake.adapters_calls[1].buffer);
    EXPECT_EQ(fake.adapters_calls[2].size, sizeof(IP_ADAPTER_INFO));
    EXPECT_EQ(inventory.AdapterCount(), 1);
}

TEST_F(InventoryFixture, BufferGrowsWhenTheListGrowsAndNeverShrinks) {
    fake.adapters = {MakeAdapter("eth0", 2, {})};
    inventory.Refresh();
    fake.adapters.push_back(MakeAdapter("eth1", 3, {}));
    fake.adapters_calls.clear();
    inventory.Refresh();
    // The kept block holds one record and the list now has two, so the first call fails for lack
    // of room and the second brings a block for two.
    ASSERT_EQ(fake.adapters_calls.size(), 2u);
    EXPECT_EQ(fake.adapters_calls[1].size, 2 * sizeof(IP_ADAPTER_INFO));
    EXPECT_EQ(inventory.AdapterCount(), 2);

    fake.adapters.pop_back();
    fake.adapters_calls.clear();
    inventory.Refresh();
    // One adapter is left, but the call still offers room for two records. The capacity stays at
    // the largest block allocated, while AdapterCount follows the list returned.
    ASSERT_EQ(fake.adapters_calls.size(), 1u);
    EXPECT_EQ(fake.adapters_calls[0].size, 2 * sizeof(IP_ADAPTER_INFO));
    EXPECT_EQ(inventory.AdapterCount(), 1);
}

// With growth_per_call set, the size asked for keeps rising, so the block allocated after the
// first call is too small for the second. Refresh must then give up with an empty list instead of
// looping.
TEST_F(InventoryFixture, RetriesExactlyOnceAndKeepsTheBlockItAllocated) {
    fake.adapters = {MakeAdapter("eth0", 2, {})};
    fake.growth_per_call = 64;
    inventory.Refresh();
    ASSERT_EQ(fake.adapters_calls.size(), 2u);
    EXPECT_EQ(inventory.AdapterCount(), 0);
    EXPECT_STREQ(inventory.Name(0), "[Name::error]");

    // The provider asked for more on the second call too; the next refresh
    // must still claim only the block that was really allocated.
    const FakeIpHelper::Call allocated = fake.adapters_calls[1];
    // The allocated call was copied out of the log because the next refresh appends to it. With
    // growth off, that same block and size are enough, so the third call succeeds without another
    // probe.
    fake.growth_per_call = 0;
    inventory.Refresh();
    ASSERT_EQ(fake.adapters_calls.size(), 3u);
    EXPECT_EQ(fake.adapters_calls[2].buffer, allocated.buffer);
    EXPECT_EQ(fake.adapters_calls[2].size, allocated.size);
    EXPECT_EQ(inventory.AdapterCount(), 1);
}

TEST_F(InventoryFixture, OtherResultLeavesNoListAndTheBufferAsItWas) {
    fake.adapters = {MakeAdapter("eth0", 2, {})};
    inventory.Refresh();
    const FakeIpHelper::Call kept = fake.adapters_calls[1];
    fake.adapters_result = ERROR_NO_DATA;
    inventory.Refresh();
    // Two calls came from the first refresh and one from the failed one. Only a result that asks
    // for more room leads to a retry; ERROR_NO_DATA ends the refresh at once.
    EXPECT_EQ(fake.adapters_calls.size(), 3u);
    EXPECT_EQ(inventory.AdapterCount(), 0);
    EXPECT_STREQ(inventory.Description(0), "[adapter::unknown]");

    fake.adapters_result = ERROR_SUCCESS;
    inventory.Refresh();
    ASSERT_EQ(fake.adapters_calls.size(), 4u);
    // The failure dropped the list but not the memory: the next refresh offers the same block with
    // the same size and succeeds in one call.
    EXPECT_EQ(fake.adapters_calls[3].buffer, kept.buffer);
    EXPECT_EQ(fake.adapters_calls[3].size, kept.size);
}

// --- Accessors -----------------------------------------------------------

class AccessorTest : public InventoryFixture {
protected:
    // The tests below rely on this layout: index 0 has three addresses and DHCP, index 1 has no
    // address and no DHCP. The list is already refreshed when a test body starts, so later changes
    // to the fake need another Refresh.
    void SetUp() override {
        InventoryFixture::SetUp();
        AdapterFacts first = MakeAdapter("eth0", 4,
                                         {{"192.168.1.5", "255.255.255.0"},
                                          {"10.1.2.3", "255.0.0.0"},
                                          {"172.16.0.9", "255.255.0.0"}});
        first.dhcp_enabled = true;
        first.dhcp_server = "192.168.1.1";
        AdapterFacts second = MakeAdapter("wlan0", 7, {});
        second.type = IF_TYPE_IEEE80211;
        fake.adapters = {first, second};
        inventory.Refresh();
    }
};

TEST_F(AccessorTest, ReadsEachRecordInProviderOrder) {
    ASSERT_EQ(inventory.AdapterCount(), 2);
    EXPECT_STREQ(inventory.Description(0), "eth0 adapter");
    EXPECT_STREQ(inventory.Name(0), "eth0");
    EXPECT_STREQ(inventory.TypeString(0), "ETHERNET");
    EXPECT_EQ(inventory.InterfaceIndex(0), 4u);
    EXPECT_TRUE(inventory.DHCPEnabled(0));
    EXPECT_STREQ(inventory.DHCPServer(0), "192.168.1.1");
    ASSERT_EQ(inventory.IPAddressCount(0), 3);
    EXPECT_STREQ(inventory.IPAddressString(0, 2), "172.16.0.9");
    EXPECT_STREQ(inventory.IPMaskString(0, 2), "255.255.0.0");

    EXPECT_STREQ(inventory.Name(1), "wlan0");
    // The wireless type has no entry in the name table, so it gets the text for unknown types.
    // That differs from [TypeString::error], which means the adapter itself does not exist.
    EXPECT_STREQ(inventory.TypeString(1), "[unknown interface type]");
    EXPECT_EQ(inventory.InterfaceIndex(1), 7u);
    EXPECT_FALSE(inventory.DHCPEnabled(1));
}

// The provider's record always contains one address entry, so an adapter without IPv4 counts 1
// with zero texts. A count of 0 means that there is no such adapter.
TEST_F(AccessorTest, AdapterWithoutIPv4HasTheOneZeroEntry) {
    ASSERT_EQ(inventory.IPAddressCount(1), 1);
    EXPECT_STREQ(inventory.IPAddressString(1, 0), "0.0.0.0");
    EXPECT_STREQ(inventory.IPMaskString(1, 0), "0.0.0.0");
}

// Negative adapter indices are clamped to 0, however far below they are. Address entry indices are
// not clamped: entry -1 gives the entry fallback.
TEST_F(AccessorTest, NegativeAdapterIndexAnswersForTheFirst) {
    EXPECT_STREQ(inventory.Name(-1), "eth0");
    EXPECT_STREQ(inventory.Name(-100), "eth0");
    EXPECT_EQ(inventory.IPAddressCount(-1), 3);
    EXPECT_STREQ(inventory.IPAddressString(-1, 1), "10.1.2.3");
}

TEST_F(AccessorTest, MissingAdapterGivesEveryFallback) {
    // The count is 2, so index 2 is the first one past the end. Each accessor has its own fallback
    // text, and these are compared literally, so a changed wording fails here.
    const int past = inventory.AdapterCount();
    EXPECT_STREQ(inventory.Description(past), "[adapter::unknown]");
    EXPECT_STREQ(inventory.Name(past), "[Name::error]");
    EXPECT_STREQ(inventory.TypeString(past), "[TypeString::error]");
    EXPECT_STREQ(inventory.HWAddressString(past), "[HWAddressString::error]");
    EXPECT_EQ(inventory.IPAddressCount(past), 0);
    EXPECT_STREQ(inventory.IPAddressString(past, 0), "IPAddress:error");
    // The adapter is checked before the entry, so with no adapter the entry number 5 makes no
    // difference and the text is the adapter-level one.
    EXPECT_STREQ(inventory.IPMaskString(past, 5), "IpMask:error");
    EXPECT_FALSE(inventory.DHCPEnabled(past));
    EXPECT_STREQ(inventory.DHCPServer(past), "[DHCPServer::error]");
    EXPECT_STREQ(inventory.DHCPLeaseObtained(past), "[DHCPLeaseObtained::error]");
    EXPECT_STREQ(inventory.DHCPLeaseExpires(past), "[adapter_info::error]");
    EXPECT_EQ(inventory.InterfaceIndex(past), 0u);
    EXPECT_STREQ(inventory.Name(1000), "[Name::error]");
}

// Here the adapter exists but the entry does not, which gives bracketed texts distinct from
// IPAddress:error and IpMask:error. Entry 3 is one past the three of adapter 0, and entry 1 is one
// past the single zero entry of adapter 1.
TEST_F(AccessorTest, MissingEntryOfAnExistingAdapterGivesTheEntryFallback) {
    EXPECT_STREQ(inventory.IPAddressString(0, 3), "[IPAddressString::error]");
    EXPECT_STREQ(inventory.IPAddressString(0, -1), "[IPAddressString::error]");
    EXPECT_STREQ(inventory.IPMaskString(0, 3), "[IPMaskString::error]");
    EXPECT_STREQ(inventory.IPMaskString(1, 1), "[IPMaskString::error]");
}

TEST_F(AccessorTest, FallbackEntryIsRefilledEachTime) {
    // A caller that scribbled over the returned fallback text gets it back whole.
    char* text = const_cast<char*>(inventory.IPAddressString(5, 0));
    // IPAddress:error is exactly 15 characters long, so this overwrites all of the text and leaves
    // its terminator in place.
    std::memset(text, 'x', 15);
    EXPECT_STREQ(inventory.IPAddressString(5, 0), "IPAddress:error");
    EXPECT_STREQ(inventory.IPMaskString(5, 0), "IpMask:error");
}

TEST_F(AccessorTest, FailedRefreshForgetsTheOldList) {
    fake.adapters_result = ERROR_NO_DATA;
    inventory.Refresh();
    EXPECT_EQ(inventory.AdapterCount(), 0);
    EXPECT_STREQ(inventory.IPAddressString(0, 0), "IPAddress:error");
}

// The second object never calls Refresh, yet it sees both adapters, because the list belongs to
// the process and not to the object that fetched it.
TEST_F(AccessorTest, AnyObjectSeesTheSameProcessWideSnapshot) {
    AdapterInventory other;
    EXPECT_EQ(other.AdapterCount(), 2);
    EXPECT_STREQ(other.Name(1), "wlan0");
}

// --- Hardware address text -----------------------------------------------

struct HwCase {
    // The length the record claims, which may be less or more than the eight bytes stored with it.
    uint32_t length;
    uint8_t bytes[8];
    const char* text;
};

class HwAddressTest : public InventoryFixture, public ::testing::WithParamInterface<HwCase> {};

TEST_P(HwAddressTest, AlwaysEightGroups) {
    const HwCase c = GetParam();
    fake.adapters = {MakeAdapter("eth0", 2, {})};
    // All eight bytes are copied whatever the length says, so the bytes beyond the claimed length
    // have known values and the expected text can show which of them are cleared.
    fake.touch = [c](IP_ADAPTER_INFO* record) {
        record->AddressLength = c.length;
        std::memcpy(record->Address, c.bytes, 8);
    };
    inventory.Refresh();
    EXPECT_STREQ(inventory.HWAddressString(0), c.text);
}

// Only the byte at the index equal to the length is cleared. With length 3, byte 3 changes from dd
// to 00 while ee, ff, 11 and 22 stay. Lengths 8 and 20 have no such byte among the eight, so all
// are printed as stored. Length 0 gives a fixed text of six xx pairs with a trailing colon.
INSTANTIATE_TEST_SUITE_P(
    Cases, HwAddressTest,
    ::testing::Values(
        HwCase{6, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x00, 0x00}, "00:1a:2b:3c:4d:5e:00:00"},
        // The byte after the address is cleared; the eighth shows as stored.
        HwCase{6, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x77, 0x88}, "00:1a:2b:3c:4d:5e:00:88"},
        HwCase{8, {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04}, "de:ad:be:ef:01:02:03:04"},
        HwCase{3, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22}, "aa:bb:cc:00:ee:ff:11:22"},
        HwCase{0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, "xx:xx:xx:xx:xx:xx:"},
        HwCase{20, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, "01:02:03:04:05:06:07:08"}),
    testsupport::named_by([](const HwCase& c) { return std::string(c.text); }));

// --- Lease texts ---------------------------------------------------------

class LeaseTextTest : public InventoryFixture {
protected:
    void SetUp() override {
        InventoryFixture::SetUp();
        // TZ belongs to the whole process, so its value is saved before a test changes it. It is
        // copied into a string because a later setenv may invalidate the pointer from getenv.
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (had_tz_)
            saved_tz_ = tz;
    }
    // A variable that was unset must be unset again, since an empty TZ is not the same as none.
    // The tzset call makes the C library pick up the restored value before other tests run.
    void TearDown() override {
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        InventoryFixture::TearDown();
    }
    void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    // Publishes one adapter with these two times and refreshes, replacing any earlier lease. The
    // zone is not applied here but when a text is read.
    void Lease(int32_t obtained, int32_t expires) {
        AdapterFacts a = MakeAdapter("eth0", 2, {{"10.0.0.7", "255.0.0.0"}});
        a.dhcp_enabled = true;
        a.lease_obtained = obtained;
        a.lease_expires = expires;
        fake.adapters = {a};
        inventory.Refresh();
    }

private:
    bool had_tz_ = false;
    std::string saved_tz_;
};

TEST_F(LeaseTextTest, TwentyFourCharactersOfLocalTime) {
    UseZone("UTC0");
    Lease(947923509, 947059509);
    EXPECT_STREQ(inventory.DHCPLeaseObtained(0), "Sat Jan 15 08:05:09 2000");
    // The day of the month keeps its leading zero.
    EXPECT_STREQ(inventory.DHCPLeaseExpires(0), "Wed Jan 05 08:05:09 2000");

    // No refresh follows the zone change, so the text must be formatted on each read. POSIX zone
    // offsets count westward: EST5 is five hours behind UTC, turning 08:05 into 03:05, and XYZ-10
    // is ten hours ahead, turning it into 18:05.
    UseZone("EST5");
    EXPECT_STREQ(inventory.DHCPLeaseObtained(0), "Sat Jan 15 03:05:09 2000");
    UseZone("XYZ-10");
    EXPECT_STREQ(inventory.DHCPLeaseExpires(0), "Wed Jan 05 18:05:09 2000");
}

// Zero is a valid time and not a marker for a missing lease. INT32_MAX, 2147483647 seconds, is the
// last moment a signed 32-bit time can hold.
TEST_F(LeaseTextTest, EdgesOfThe32BitRange) {
    UseZone("UTC0");
    Lease(0, INT32_MAX);
    EXPECT_STREQ(inventory.DHCPLeaseObtained(0), "Thu Jan 01 00:00:00 1970");
    EXPECT_STREQ(inventory.DHCPLeaseExpires(0), "Tue Jan 19 03:14:07 2038");
}

// The limit lies between -1 and 0: negative values are not shown as dates before 1970 but give a
// fixed text.
TEST_F(LeaseTextTest, NegativeTimeIsInvalidData) {
    UseZone("UTC0");
    Lease(-1, INT32_MIN);
    EXPECT_STREQ(inventory.DHCPLeaseObtained(0), "[invalid data]");
    EXPECT_STREQ(inventory.DHCPLeaseExpires(0), "[invalid data]");
}

TEST_F(LeaseTextTest, NeverEndsInALineFeed) {
    UseZone("UTC0");
    // 86399 is the last second of 1 January 1970. The standard ctime layout puts a line feed after
    // its 24 characters, so the checks on length and content would both catch one left in.
    for (int32_t t : {1, 86399, 951782400 /* leap day 2000 */, 1714644972}) {
        Lease(t, t);
        const std::string text = inventory.DHCPLeaseExpires(0);
        EXPECT_EQ(text.size(), 24u) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
}

// --- Type names ----------------------------------------------------------

struct TypeCase {
    uint32_t code;
    const char* text;
};

// InterfaceTypeName is a free function that depends only on the code, so this suite needs neither
// the fake nor a refresh.
class TypeNameTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TypeNameTest, NamesTheCode) {
    EXPECT_STREQ(InterfaceTypeName(GetParam().code), GetParam().text);
}

// Besides the six named codes, the cases include 0 and 1 below them and 71 above them, which must
// all give the unknown text.
INSTANTIATE_TEST_SUITE_P(
    Codes, TypeNameTest,
    ::testing::Values(TypeCase{6, "ETHERNET"}, TypeCase{9, "TOKENRING"}, TypeCase{15, "FDDI"},
                      TypeCase{23, "PPP"}, TypeCase{24, "LOOPBACK"}, TypeCase{28, "SLIP"},
                      TypeCase{1, "[unknown interface type]"},
                      TypeCase{71, "[unknown interface type]"},
                      TypeCase{0, "[unknown interface type]"}),
    testsupport::named_by([](const TypeCase& c) { return std::string(c.text); }));

// --- DNS servers ---------------------------------------------------------

TEST_F(InventoryFixture, DnsBeforeAnyPerAdapterRefreshIsEmpty) {
    EXPECT_EQ(inventory.DNSServerCount(), 0);
    EXPECT_STREQ(inventory.DNSServerString(0), "[unknown]");
}

TEST_F(InventoryFixture, DnsServersOfTheInterfaceAskedFor) {
    fake.dns_servers = {"10.0.0.1", "10.0.0.2", "8.8.8.8"};
    fake.dns_indices = {4};
    inventory.RefreshPerAdapter(4);
    // The per-adapter read uses the same two steps as the adapter list, and the interface index is
    // passed on both calls.
    ASSERT_EQ(fake.per_adapter_indices.size(), 2u); // size probe, then the read
    EXPECT_EQ(fake.per_adapter_indices[1], 4u);
    ASSERT_EQ(inventory.DNSServerCount(), 3);
    EXPECT_STREQ(inventory.DNSServerString(0), "10.0.0.1");
    EXPECT_STREQ(inventory.DNSServerString(2), "8.8.8.8");
    EXPECT_STREQ(inventory.DNSServerString(3), "[unknown]");
    // Unlike a negative adapter index, a negative server index is not clamped to the first entry.
    EXPECT_STREQ(inventory.DNSServerString(-1), "[unknown]");

    // A rejected index forgets the record of the one asked about before.
    inventory.RefreshPerAdapter(9);
    // Interface 9 is not in dns_indices, so the fake refuses it. The three servers of interface 4
    // must not remain, or they would pass for those of interface 9.
    EXPECT_EQ(inventory.DNSServerCount(), 0);
    EXPECT_STREQ(inventory.DNSServerString(0), "[unknown]");
}

} // namespace
