// The Linux provider on real devices: each test builds the case in a network
// namespace of its own (`ip netns add`, devices inside, removed at the end)
// and reads it from a child process that has entered the namespace. Where
// namespaces are refused, the tests skip with what `ip` answered.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "inventory/AdapterInventory.h"
#include "inventory/InterfaceTree.h"
#include "inventory/LinuxAdapterSource.h"
#include "inventory/LinuxIpHelper.h"
#include "inventory/TextTreeSink.h"
#include "tests/inventory/NetworkNamespace.h"
#include "tests/support/TestSupport.h"

namespace {

// Works from two processes: SetUp, Ip and Device change the namespace from the test's own process,
// while Adapters and Tree read it in a forked child. Provider resets and the time zone set in that
// child end with it, so no test has to undo them.
class NamespaceTest : public testsupport::TempDirTest {
protected:
    void SetUp() override {
        ns_ = std::make_unique<NetworkNamespace>("inv");
        // The skip returns from SetUp at once and the test body is not run. TearDown still runs,
        // and resetting the pointer is fine there too.
        if (!ns_->ok())
            GTEST_SKIP() << "network namespaces refused here: " << ns_->why();
        // These are the two lease folders that Places names. Both start empty, so a test sees just
        // the leases it writes itself.
        for (const char* d : {"networkd", "leases"})
            mkdir(tmp.file(d).c_str(), 0755);
    }
    void TearDown() override { ns_.reset(); }

    // A failed assertion here returns from this helper alone, not from the test. The test goes on
    // to its own expectations, so the first failure printed is the one to look at.
    void Ip(const std::string& args) { ASSERT_TRUE(ns_->Ip(args)) << ns_->last_error(); }
    void Device(const std::string& name) { ASSERT_TRUE(ns_->AddDevice(name)) << ns_->last_error(); }

    // The tmp paths stay good inside the child, because its private mount namespace begins as a
    // copy of the parent's mounts. sysfs_net is whatever RunInside passed, which may be empty.
    LinuxAdapterSource::Places Places(const std::string& sysfs_net) const {
        LinuxAdapterSource::Places places;
        places.sysfs_net = sysfs_net;
        places.leases = {tmp.file("networkd"), {tmp.file("leases")}};
        return places;
    }

    // The adapters as the provider's source sees them inside: one line each,
    // "name: addr/mask addr/mask", in its order.
    std::string Adapters() {
        // The lambda may capture by reference because the child of a fork has its own copy of this
        // object. Nothing it changes comes back; the returned text is the sole result.
        return ns_->RunInside([&](const std::string& sysfs) {
            std::string out;
            // Reads the source directly, without the helper or the inventory in between, so a
            // wrong line here lies with the source and not with the layers above it.
            for (const AdapterFacts& a : LinuxAdapterSource(Places(sysfs)).ReadAdapters()) {
                out += a.name + ":";
                for (const AdapterAddress& x : a.addresses)
                    out += " " + x.address + "/" + x.mask;
                out += "\n";
            }
            return out;
        });
    }

    // The interface tree built inside through the inventory and the built-in
    // provider, in UTC; item kinds as a letter before each line (u: user
    // defined, a: address line, -: anything else).
    std::string Tree() {
        return ns_->RunInside([&](const std::string& sysfs) {
            // Lease times print as local time, so the zone is fixed to make the expected texts the
            // same on every machine. tzset is needed because not every conversion function looks
            // at TZ again by itself.
            setenv("TZ", "UTC0", 1);
            tzset();
            // Both resets come before the inventory is built, so that what it reads comes from
            // this test's places.
            LinuxIpHelper::ResetForTesting(Places(sysfs));
            AdapterInventory::ResetForTesting(nullptr);
            AdapterInventory inventory;
            TextTreeSink sink;
            BuildInterfaceTree(inventory, sink);
            std::istringstream lines(sink.Text());
            std::string out, line;
            // Items and text lines are walked in step, one line for each item. An item whose text
            // held a line break would shift the letters of those after it.
            for (const auto& [text, kind] : sink.Items()) {
                std::getline(lines, line);
                // The letter comes from the kind the sink recorded, not from the text. That is
                // what lets a test tell an alias that looks like an address line from a real one.
                out += kind == TreeItemKind::kUserDefined   ? "u "
                       : kind == TreeItemKind::kAddressLine ? "a "
                                                            : "- ";
                // Letter and blank take columns 0 and 1, so the item's own indentation starts at
                // column 2. A top item reads "- va0" and its child "-   IP Addresses".
                out += line + "\n";
            }
            return out;
        });
    }

    // Null until SetUp fills it. TearDown resets it, so the namespace ends before the fixture is
    // destroyed.
    std::unique_ptr<NetworkNamespace> ns_;
};

// The part of a tree text that belongs to one adapter: its item line and
// everything indented under it.
std::string AdapterPart(const std::string& tree, const std::string& title) {
    // The line break in the searched text makes the title match to its end, so "va0" does not find
    // "va01". With no match the result is empty, and a search in it then fails the caller's
    // expectation.
    const std::string head = "- " + title + "\n";
    const std::size_t at = tree.find(head);
    if (at == std::string::npos)
        return std::string();
    // Each line is a kind letter, a blank, then the item indented by its level.
    std::size_t end = at + head.size();
    // Two blanks at columns 2 and 3 mean a level of at least one. For "-   Configuration" they are
    // there and the line is taken; for "- va1" the columns hold "va" and the part ends.
    while (end < tree.size() && tree.compare(end + 2, 2, "  ") == 0) {
        // The last line may lack a line break, and then the part runs to the end of the text.
        const std::size_t eol = tree.find('\n', end);
        end = eol == std::string::npos ? tree.size() : eol + 1;
    }
    return tree.substr(at, end - at);
}

TEST_F(NamespaceTest, AnAddressLabelledAsNoDeviceStaysUnderItsOwn) {
    Device("va0");
    Ip("addr add 10.20.0.1/24 dev va0");
    // The label starts with the device's name but is the name of no device. An adapter looked up
    // by label would lose this address or invent a third adapter.
    Ip("addr add 10.30.0.1/24 dev va0 label va0phantom");
    // The loopback device of a fresh namespace is down and has no address, hence the bare "lo:".
    EXPECT_EQ(Adapters(), "lo:\n"
                          "va0: 10.20.0.1/255.255.255.0 10.30.0.1/255.255.255.0\n");
}

TEST_F(NamespaceTest, AnAddressLabelledAsAnotherDeviceStaysUnderItsOwn) {
    Device("va0");
    Device("va01");
    Ip("addr add 10.40.0.1/24 dev va0 label va01");
    Ip("addr add 10.50.0.1/16 dev va01");
    Ip("addr add 10.60.0.1/24 dev va0 label elsewhere");
    EXPECT_EQ(Adapters(), "lo:\n"
                          "va0: 10.40.0.1/255.255.255.0 10.60.0.1/255.255.255.0\n"
                          "va01: 10.50.0.1/255.255.0.0\n");
}

TEST_F(NamespaceTest, ThreeAddressesAnIpv6OnlyDeviceAndALoopbackThatIsDown) {
    Device("va0");
    Device("vb0");
    Ip("addr add 10.1.0.1/8 dev va0");
    Ip("addr add 192.168.7.7/24 dev va0");
    Ip("addr add 172.16.0.1/12 dev va0");
    // vb0 has no IPv4 address at all. It must stay in the list with nothing after its colon.
    Ip("-6 addr add 2001:db8::1/64 dev vb0");
    Ip("addr add 127.0.0.1/8 dev lo");
    Ip("link set lo down");
    // The masks come from the prefix lengths: /12 is eight one bits and then four, 255 and
    // 11110000 = 240, so 255.240.0.0.
    EXPECT_EQ(Adapters(),
              "lo: 127.0.0.1/255.0.0.0\n"
              "va0: 10.1.0.1/255.0.0.0 192.168.7.7/255.255.255.0 172.16.0.1/255.240.0.0\n"
              "vb0:\n");
    // A second child reads the same namespace. Devices and addresses live in the kernel, so they
    // are unchanged since the Adapters call.
    const std::string tree = Tree();
    // An adapter without IPv4 addresses still gets one address line, filled with zeros, and that
    // line has the kind of an address line.
    EXPECT_NE(tree.find("- vb0\n"
                        "-   IP Addresses\n"
                        "a     * 0.0.0.0 - Mask: 0.0.0.0\n"),
              std::string::npos)
        << tree;
    EXPECT_NE(tree.find("- lo\n"
                        "-   IP Addresses\n"
                        "a     * 127.0.0.1 - Mask: 255.0.0.0\n"
                        "-   Configuration\n"
                        "-     OS Name: lo\n"
                        "-     Type: LOOPBACK\n"
                        "-     HW Addr: 00:00:00:00:00:00:00:00\n"),
              std::string::npos)
        << tree;
}

TEST_F(NamespaceTest, AliasesThatLookLikeOtherItemsAreAdapterItems) {
    Device("va0");
    Device("va1");
    Device("va2");
    Device("va3");
    Ip("addr add 10.9.0.1/24 dev va0");
    // The arguments go through the shell, so the single quotes keep the asterisk and the blanks as
    // part of one alias. The next alias needs them for its angle brackets.
    Ip("link set va0 alias '* 10.9.9.9 - Mask: 255.0.0.0'");
    Ip("link set va1 alias '<user defined -- caveat typor>'");
    // The shell's printf turns the octal escapes into the bytes 1 and 27. Command substitution
    // drops trailing line breaks only, so the tab at the end survives, and the double quotes keep
    // the asterisk from being expanded.
    Ip("link set va2 alias \"$(printf '\\001\\033[2J*<\\t')\"");
    // Long enough to be cut by the description field, yet within the 256 bytes the kernel allows
    // for an alias.
    Ip("link set va3 alias " + std::string(200, 'x'));
    const std::string tree = Tree();
    // Texts as they are; kinds by what the items are.
    EXPECT_EQ(tree.rfind("u <user defined -- caveat typor>\n- lo\n", 0), 0u) << tree;
    EXPECT_NE(tree.find("- * 10.9.9.9 - Mask: 255.0.0.0\n"
                        "-   IP Addresses\n"
                        "a     * 10.9.0.1 - Mask: 255.255.255.0\n"),
              std::string::npos)
        << tree;
    // The same text as the tree's first item, but the letter is "-": an alias does not turn an
    // adapter into the user defined item.
    EXPECT_NE(tree.find("\n- <user defined -- caveat typor>\n-   IP Addresses\n"),
              std::string::npos)
        << tree;
    EXPECT_NE(tree.find("\n- \001\033[2J*<\t\n"), std::string::npos) << tree;
    // The 128-character description field with its 4 more bytes keeps 131.
    EXPECT_NE(tree.find("\n- " + std::string(131, 'x') + "\n"), std::string::npos) << tree;
    std::size_t users = 0;
    // The first search has no line break in front because the user defined item opens the text at
    // position 0. Later searches ask for one, so a "u " in the middle of an item is not counted.
    for (std::size_t at = tree.find("u "); at != std::string::npos; at = tree.find("\nu ", at + 1))
        ++users;
    EXPECT_EQ(users, 1u);
}

TEST_F(NamespaceTest, LeaseFieldsThatAreMalformedShowTheFailureTexts) {
    Device("va0");
    Device("va1");
    Device("va2");
    Ip("addr add 10.30.0.1/24 dev va0");
    Ip("addr add 10.31.0.1/24 dev va1");
    Ip("addr add 10.32.0.1/24 dev va2");
    // Each lease breaks something else: va0 has a host name as server and words as expiry, va1 a
    // negative epoch, va2 first a date that does not exist. The escaped quote and the escaped
    // backslash must end their strings where dhclient's quoting does; otherwise the fields after
    // them would be swallowed.
    testsupport::write_file(tmp.file("leases/dhclient.leases"),
                            "lease {\n  interface \"va0\";\n  fixed-address 10.30.0.1;\n"
                            "  option dhcp-server-identifier 10.30.0.254.example.org;\n"
                            "  option domain-name \"Bob\\\"s net\";\n"
                            "  option dhcp-lease-time 600;\n  expire 4 garbage here;\n}\n"
                            "lease {\n  interface \"va1\";\n  fixed-address 10.31.0.1;\n"
                            "  option dhcp-server-identifier 10.31.0.254;\n"
                            "  option dhcp-lease-time 600;\n  expire epoch -5;\n}\n"
                            "lease {\n  interface \"va2\";\n  fixed-address 10.32.0.1;\n"
                            "  option dhcp-server-identifier 10.32.0.254;\n"
                            "  option dhcp-lease-time 600;\n  expire 1 2026/02/30 25:61:61;\n}\n"
                            "lease {\n  interface \"va2\";\n  fixed-address 10.32.0.1;\n"
                            "  option dhcp-server-identifier 10.32.0.254;\n"
                            "  option domain-name \"a\\\\\";\n"
                            "  option dhcp-lease-time 600;\n  expire 4 2024/05/02 10:06:12;\n}\n");
    const std::string tree = Tree();
    // The time obtained is worked out from the expiry, so an unreadable expiry spoils both lines
    // even though the lease time of 600 is fine.
    EXPECT_NE(AdapterPart(tree, "va0")
                  .find("-     DHCP Server: \n"
                        "-       Lease Obtained: [invalid data]\n"
                        "-       Lease Expires: [invalid data]\n"),
              std::string::npos)
        << tree;
    // The server is still shown here: a bad expiry does not take the other fields of its lease
    // with it.
    EXPECT_NE(AdapterPart(tree, "va1")
                  .find("-     DHCP Server: 10.31.0.254\n"
                        "-       Lease Obtained: [invalid data]\n"
                        "-       Lease Expires: [invalid data]\n"),
              std::string::npos)
        << tree;
    // The last lease of va2 counts; its domain name ends in a backslash.
    EXPECT_NE(AdapterPart(tree, "va2")
                  .find("-     DHCP Server: 10.32.0.254\n"
                        "-       Lease Obtained: Thu May 02 09:56:12 2024\n"
                        "-       Lease Expires: Thu May 02 10:06:12 2024\n"),
              std::string::npos)
        << tree;
}

TEST_F(NamespaceTest, AnAdapterAddedBetweenTheSizingAndTheFillingCallWaitsForTheNextRefresh) {
    Device("va0");
    const std::string result = ns_->RunInside([&](const std::string& sysfs) {
        LinuxIpHelper::ResetForTesting(Places(sysfs));
        // Counts by following Next until it is null, as a caller of this interface would.
        auto count = [](const IP_ADAPTER_INFO* r) {
            int n = 0;
            for (; r != nullptr; r = r->Next)
                ++n;
            return n;
        };
        uint32_t size = 0;
        // With no buffer and a size of 0 the call must report an overflow and leave the needed
        // size in size. An early return here becomes the result text, so the final comparison
        // shows which step failed.
        if (LinuxIpHelper::GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW)
            return std::string("sizing call did not ask for room");
        std::string ignored;
        // The child is already in the namespace, so a plain ip command adds the bridge there. It
        // has to run between the two calls, as that gap is what is tested.
        if (std::system("ip link add vz0 type bridge >/dev/null 2>&1") != 0)
            return std::string("could not add vz0");
        // Words of 64 bits keep the block aligned for the records, and the extra word makes up for
        // the division: a size of 100 gives 13 words, 104 bytes.
        std::vector<uint64_t> block(size / 8 + 1);
        auto* records = reinterpret_cast<IP_ADAPTER_INFO*>(block.data());
        uint32_t room = size;
        // Must answer from what the sizing call saw. A new look would need room for vz0, which
        // this block was not sized for.
        const uint32_t filled = LinuxIpHelper::GetAdaptersInfo(records, &room);
        std::string out = "fill " + std::to_string(filled) + " with " +
                          std::to_string(count(records)) + " adapters; ";
        // The next refresh sees the new adapter.
        uint32_t again = 0;
        LinuxIpHelper::GetAdaptersInfo(nullptr, &again);
        // The pointer is taken again afterwards because assign may move the block.
        block.assign(again / 8 + 1, 0);
        records = reinterpret_cast<IP_ADAPTER_INFO*>(block.data());
        const uint32_t next = LinuxIpHelper::GetAdaptersInfo(records, &again);
        out += "next " + std::to_string(next) + " with " + std::to_string(count(records));
        return out;
    });
    // The first fill has lo and va0, the second has vz0 as well; 0 is the success code both times.
    EXPECT_EQ(result, "fill 0 with 2 adapters; next 0 with 3");
}

// 101 interfaces and a dhclient.leases of a megabyte: the tree is built with
// one look at the system, each lease file read once.
TEST_F(NamespaceTest, AHundredAndOneInterfacesAndAMegabyteOfLeases) {
    // One batch replaces two hundred separate runs of ip. The loop index serves as the third byte
    // of the address, so it has to stay below 256.
    std::string batch;
    for (int i = 0; i < 100; ++i) {
        const std::string dev = "qb" + std::to_string(i);
        batch += "link add " + dev + " type bridge\n";
        batch += "addr add 10.77." + std::to_string(i) + ".1/24 dev " + dev + "\n";
    }
    ASSERT_TRUE(ns_->IpBatch(batch)) << ns_->last_error();
    std::string leases;
    constexpr std::size_t kLeaseText = std::size_t{1024} * 1024;
    // Every full round writes one lease for each interface, and rounds repeat until the size is
    // reached. The size is checked before a lease and not within it, so the last one is whole and
    // the text ends slightly above a megabyte.
    for (int round = 0; leases.size() < kLeaseText; ++round) {
        for (int i = 0; i < 100 && leases.size() < kLeaseText; ++i) {
            const std::string net = "10.77." + std::to_string(i);
            for (const std::string& piece :
                 {std::string("lease {\n  interface \"qb"), std::to_string(i),
                  std::string("\";\n  fixed-address "), net,
                  std::string(".1;\n  option subnet-mask 255.255.255.0;\n  option routers "), net,
                  std::string(".254;\n  option dhcp-lease-time 3600;\n  option dhcp-message-type "
                              "5;\n  option domain-name-servers "),
                  net, std::string(".254;\n  option dhcp-server-identifier "), net,
                  std::string(".254;\n  option domain-name \"round"), std::to_string(round),
                  std::string(".example\";\n  renew 4 2024/05/02 10:00:00;\n  rebind 4 "
                              "2024/05/02 10:40:00;\n  expire 4 2024/05/02 10:06:12;\n}\n")})
                leases += piece;
        }
    }
    testsupport::write_file(tmp.file("leases/dhclient.leases"), leases);

    const std::string result = ns_->RunInside([&](const std::string& sysfs) {
        LinuxIpHelper::ResetForTesting(Places(sysfs));
        AdapterInventory::ResetForTesting(nullptr);
        // Taken after the resets, so the difference counts just the looks made by building the
        // tree and by the queries after it.
        const uint64_t before = LinuxIpHelper::SnapshotsTaken();
        const auto start = std::chrono::steady_clock::now();
        AdapterInventory inventory;
        TextTreeSink sink;
        BuildInterfaceTree(inventory, sink);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        int with_lease = 0;
        // Asked after the time is taken, but before the looks are counted: these queries must not
        // cause another look either.
        for (int a = 0; a < inventory.AdapterCount(); ++a)
            with_lease += inventory.DHCPEnabled(a) ? 1 : 0;
        const std::string text = sink.Text();
        // The time is printed for information and not checked. stderr is unbuffered, so the line
        // appears although the child leaves through _exit.
        std::fprintf(stderr, "101 interfaces, %zu bytes of leases: tree in %.3f s\n", leases.size(),
                     seconds);
        return std::to_string(inventory.AdapterCount()) + " adapters, " +
               std::to_string(with_lease) + " with a lease, " +
               std::to_string(LinuxIpHelper::SnapshotsTaken() - before) + " look(s), " +
               (text.find("    DHCP Server: 10.77.99.254\n") != std::string::npos ? "qb99 leased"
                                                                                  : "qb99 not");
    });
    // The 101st adapter is lo, which has no lease. One look for all of them is the point of the
    // test.
    EXPECT_EQ(result, "101 adapters, 100 with a lease, 1 look(s), qb99 leased");
}

} // namespace
