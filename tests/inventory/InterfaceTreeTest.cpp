/*
 * Builds the interface tree from a fake IP helper library and compares the items a sink receives
 * with exact expected text. A test first sets the fake's adapters and name servers, then calls
 * BuildInterfaceTree or InterfaceTreeText, which reads them through the inventory, and last
 * inspects the TextTreeSink. Order therefore matters: whatever is put into the fake after the
 * build shows up in the next build. The closing test drives the sink by hand, with no inventory
 * behind it, to pin down indentation and sibling order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inventory/InterfaceTree.h"
#include "inventory/InterfaceTreeText.h"
#include "inventory/TextTreeSink.h"
#include "tests/inventory/InventoryFixture.h"

namespace {

// Lease times print as local time, so the expected strings hold only in a fixed zone; this fixture
// sets UTC around each test.
class InterfaceTreeTest : public InventoryFixture {
protected:
    void SetUp() override {
        InventoryFixture::SetUp();
        // "UTC0" is a zone name with offset zero. The C library reads TZ when tzset runs, so the
        // call has to follow the change.
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
        InventoryFixture::TearDown();
    }
};

TEST_F(InterfaceTreeTest, WithoutTheLibraryOnlyTheFirstItem) {
    // A zero handle means the load failed, so there are no adapters to list and the user-defined
    // item stands alone.
    fake.handle = 0;
    TextTreeSink sink;
    BuildInterfaceTree(inventory, sink);
    EXPECT_EQ(sink.Text(), "<user defined -- caveat typor>\n");
    EXPECT_EQ(sink.FirstVisibleText(), "<user defined -- caveat typor>");
}

TEST_F(InterfaceTreeTest, ItemsOfEachAdapterInTableOrder) {
    // Two addresses on one adapter show that both are listed, in the order given.
    AdapterFacts eth =
        MakeAdapter("eth0", 2, {{"192.168.1.5", "255.255.255.0"}, {"10.0.0.7", "255.0.0.0"}});
    eth.dhcp_enabled = true;
    eth.dhcp_server = "192.168.1.1";
    // In UTC this is 15 January 2000, 08:05:09; the expiry is 86400 seconds later, the same time
    // on the next day.
    eth.lease_obtained = 947923509;
    eth.lease_expires = 948009909;
    AdapterFacts lo = MakeAdapter("lo", 1, {{"127.0.0.1", "255.0.0.0"}});
    lo.description = "Loopback";
    lo.type = IF_TYPE_SOFTWARE_LOOPBACK;
    // With no hardware address the tree prints the fixed xx groups in place of digits.
    lo.hardware_address = {};
    AdapterFacts bare = MakeAdapter("ifb0", 3, {});
    fake.adapters = {lo, eth, bare};
    fake.dns_servers = {"10.255.255.53", "9.9.9.9"};
    // Index 2 is eth0, so the DNS group appears under that adapter and is left out for the other
    // two.
    fake.dns_indices = {2};

    TextTreeSink sink;
    BuildInterfaceTree(inventory, sink);
    // The whole text is compared, so missing groups count too: lo and ifb0 have no DHCP lines. A
    // six-byte hardware address is printed as eight groups, the last two 00, and ifb0, which has
    // no address, still gets one zero address line.
    EXPECT_EQ(sink.Text(), "<user defined -- caveat typor>\n"
                           "Loopback\n"
                           "  IP Addresses\n"
                           "    * 127.0.0.1 - Mask: 255.0.0.0\n"
                           "  Configuration\n"
                           "    OS Name: lo\n"
                           "    Type: LOOPBACK\n"
                           "    HW Addr: xx:xx:xx:xx:xx:xx:\n"
                           "eth0 adapter\n"
                           "  IP Addresses\n"
                           "    * 192.168.1.5 - Mask: 255.255.255.0\n"
                           "    * 10.0.0.7 - Mask: 255.0.0.0\n"
                           "  Configuration\n"
                           "    OS Name: eth0\n"
                           "    Type: ETHERNET\n"
                           "    HW Addr: 00:1a:2b:3c:4d:02:00:00\n"
                           "    DHCP Server: 192.168.1.1\n"
                           "      Lease Obtained: Sat Jan 15 08:05:09 2000\n"
                           "      Lease Expires: Sun Jan 16 08:05:09 2000\n"
                           "    DNS Servers\n"
                           "      10.255.255.53\n"
                           "      9.9.9.9\n"
                           "ifb0 adapter\n"
                           "  IP Addresses\n"
                           "    * 0.0.0.0 - Mask: 0.0.0.0\n"
                           "  Configuration\n"
                           "    OS Name: ifb0\n"
                           "    Type: ETHERNET\n"
                           "    HW Addr: 00:1a:2b:3c:4d:03:00:00\n");
    EXPECT_EQ(sink.FirstVisibleText(), "<user defined -- caveat typor>");
}

// Each item carries its kind: the first item is the user-defined line, the
// address lines are address lines, and everything else is neither, whatever
// its text looks like.
TEST_F(InterfaceTreeTest, EveryItemCarriesItsKindWhateverItsText) {
    AdapterFacts star = MakeAdapter("va0", 2, {{"10.0.0.7", "255.0.0.0"}});
    // This title has the exact shape of an address line, so a kind worked out from the text would
    // come out wrong.
    star.description = "* 10.9.9.9 - Mask: 255.0.0.0";
    star.dhcp_enabled = true;
    star.dhcp_server = "10.0.0.1";
    AdapterFacts angle = MakeAdapter("va1", 3, {});
    // The same text as the first item, now as an adapter's title; it has to arrive as an ordinary
    // item.
    angle.description = kUserDefinedItem;
    AdapterFacts control = MakeAdapter("va2", 4, {{"192.0.2.1", "255.255.255.0"}});
    // Control bytes, an escape sequence and the two marker characters, none of them in first
    // place.
    control.description = "\x01\x1b[2J\t*<";
    fake.adapters = {star, angle, control};
    fake.dns_servers = {"10.0.0.53"};
    // All three adapters get name servers, so the DNS items also pass through the kind checks
    // below.
    fake.dns_indices = {2, 3, 4};

    TextTreeSink sink;
    BuildInterfaceTree(inventory, sink);
    const auto items = sink.Items();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0], std::make_pair(std::string(kUserDefinedItem), TreeItemKind::kUserDefined));
    std::vector<std::string> address_lines;
    // Item 0 was checked above; from 1 on, no item may be of the user-defined kind.
    for (std::size_t i = 1; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].first);
        EXPECT_NE(items[i].second, TreeItemKind::kUserDefined);
        if (items[i].second == TreeItemKind::kAddressLine)
            address_lines.push_back(items[i].first);
    }
    EXPECT_EQ(address_lines,
              (std::vector<std::string>{"* 10.0.0.7 - Mask: 255.0.0.0", "* 0.0.0.0 - Mask: 0.0.0.0",
                                        "* 192.0.2.1 - Mask: 255.255.255.0"}));
    // The texts stay as they were.
    EXPECT_NE(sink.Text().find("\n* 10.9.9.9 - Mask: 255.0.0.0\n  IP Addresses\n"),
              std::string::npos);
    // The leading newline keeps the search from matching the very first line, and having no indent
    // before the title shows that it sits at the top level.
    EXPECT_NE(sink.Text().find(std::string("\n") + kUserDefinedItem + "\n  IP Addresses\n"),
              std::string::npos);
}

TEST_F(InterfaceTreeTest, AsksForTheDnsServersOfEveryAdapterByItsIndex) {
    fake.adapters = {MakeAdapter("a", 5, {}), MakeAdapter("b", 9, {})};
    // No index is accepted, so a name server query fails without reporting a size, while the fake
    // still records the index asked for.
    fake.dns_indices = {};
    TextTreeSink sink;
    BuildInterfaceTree(inventory, sink);
    // Rejected indices give one call each; no retry without a size asked for.
    EXPECT_EQ(fake.per_adapter_indices, (std::vector<uint32_t>{5, 9}));
}

TEST_F(InterfaceTreeTest, TextRendererBuildsFromAFreshRefresh) {
    fake.adapters = {MakeAdapter("eth0", 2, {})};
    const std::string first = InterfaceTreeText(inventory);
    // The adapter is added between two renderings of the same inventory; it can appear in the
    // second text only if rendering reads the library again.
    fake.adapters.push_back(MakeAdapter("eth1", 3, {}));
    const std::string second = InterfaceTreeText(inventory);
    // rfind with position 0 tests for a prefix: it can match at the start of the text or not at
    // all.
    EXPECT_EQ(first.rfind("<user defined -- caveat typor>\n", 0), 0u);
    EXPECT_EQ(first.find("eth1"), std::string::npos);
    EXPECT_NE(second.find("\neth1 adapter\n"), std::string::npos);
}

// AddItem returns a handle that later calls pass as the parent. Text and Items both follow the
// tree depth first, not the order of the calls, so a2 comes out before b although it was added
// after b1.
TEST(TextTreeSinkTest, IndentsByLevelAndKeepsSiblingOrderUnderLateAdditions) {
    constexpr TreeItemKind kOther = TreeItemKind::kOther;
    TextTreeSink sink;
    auto a = sink.AddItem(InterfaceTreeSink::kTopLevel, "a", kOther);
    auto b = sink.AddItem(InterfaceTreeSink::kTopLevel, "b", TreeItemKind::kUserDefined);
    sink.AddItem(a, "a1", kOther);
    auto b1 = sink.AddItem(b, "b1", kOther);
    sink.AddItem(a, "a2", TreeItemKind::kAddressLine); // added after b's child, still under a
    sink.AddItem(b1, "b1x", kOther);
    EXPECT_EQ(sink.Text(), "a\n  a1\n  a2\nb\n  b1\n    b1x\n");
    using K = TreeItemKind;
    EXPECT_EQ(sink.Items(),
              (std::vector<std::pair<std::string, TreeItemKind>>{{"a", K::kOther},
                                                                 {"a1", K::kOther},
                                                                 {"a2", K::kAddressLine},
                                                                 {"b", K::kUserDefined},
                                                                 {"b1", K::kOther},
                                                                 {"b1x", K::kOther}}));
}

} // namespace
