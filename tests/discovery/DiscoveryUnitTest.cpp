// Discovery's parts that need no daemon and no network: the TXT record, names,
// where a listener is announced, the peer list's grouping and warnings.
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/AvahiAnnouncer.h"
#include "discovery/AvahiBrowser.h"
#include "discovery/AvahiSession.h"
#include "discovery/LocalInterfaces.h"
#include "discovery/PeerList.h"
#include "discovery/ServiceText.h"
#include "platform/PeerAddress.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace quillpost::discovery;

// Puts the first octet in the top byte, so Ip(192, 168, 1, 10) is 0xC0A8010A. Adding a small
// number then steps to the following addresses, which the cap test relies on. Each octet must be
// at most 255, as nothing here masks a larger one.
constexpr uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(ServiceTextTest, OurTxtCarriesTheTwoKeysAndNothingElse) {
    // Compares the whole vector, so a new key or a changed order fails here as well as a changed
    // value.
    EXPECT_EQ(BuildTxt(), (std::vector<std::string>{"txtvers=1", "proto=1"}));
    // What we announce is fed back to our own parser: a change to one side alone would make our
    // receivers look incompatible to us.
    const TxtInfo info = ParseTxt(BuildTxt());
    EXPECT_TRUE(info.compatible);
    EXPECT_EQ(info.proto, 1);
    EXPECT_FALSE(info.has_device_id);
}

// The ID comes third, after the two plain keys, and the parser must hand it back unchanged.
TEST(ServiceTextTest, ASecureReceiverAddsItsDeviceIdAndNothingElse) {
    const std::vector<std::string> txt = BuildTxt("ABCD-EFGH");
    EXPECT_EQ(txt, (std::vector<std::string>{"txtvers=1", "proto=1", "id=ABCD-EFGH"}));
    const TxtInfo info = ParseTxt(txt);
    EXPECT_TRUE(info.compatible);
    EXPECT_TRUE(info.has_device_id);
    EXPECT_EQ(info.device_id, "ABCD-EFGH");
}

// has_device_id and device_id are separate because an ID can be present and still unusable: that
// case is true with an empty text.
struct IdCase {
    std::vector<std::string> strings;
    bool has_device_id;
    std::string device_id;
};

class TxtIdTest : public ::testing::TestWithParam<IdCase> {};

// A receiver that says it is secure stays secure whatever its value: an
// empty or oversized id must not make it look like a plain receiver.
TEST_P(TxtIdTest, TheFirstIdCountsAndABadOneStillMarksTheReceiverSecure) {
    const TxtInfo info = ParseTxt(GetParam().strings);
    EXPECT_EQ(info.has_device_id, GetParam().has_device_id);
    EXPECT_EQ(info.device_id, GetParam().device_id);
}

// The key matches in either letter case, and the first of two IDs wins. An ID one character over
// kMaxDeviceIdText is dropped whole, not cut, while the flag stays set. The keys "idx" and "i"
// show that only the exact key counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, TxtIdTest,
    ::testing::Values(IdCase{{"txtvers=1"}, false, ""}, IdCase{{"txtvers=1", "ID=x1"}, true, "x1"},
                      IdCase{{"txtvers=1", "id=first", "id=second"}, true, "first"},
                      IdCase{{"txtvers=1", "id="}, true, ""},
                      IdCase{
                          {"txtvers=1", "id=" + std::string(kMaxDeviceIdText + 1, 'A')}, true, ""},
                      IdCase{{"txtvers=1", "idx=1", "i=2"}, false, ""}));

// The expected proto tells the failures apart: 0 when there is no record at all, 1 when a record
// leaves the key out, and -1 when the value is no acceptable number.
struct TxtCase {
    std::vector<std::string> strings;
    bool compatible;
    int proto;
};

class TxtParseTest : public ::testing::TestWithParam<TxtCase> {};

TEST_P(TxtParseTest, OddStringsAreIgnoredAndOnlyOurProtocolIsCompatible) {
    // A foreign protocol is incompatible but still reported by number: "proto=2" gives false and
    // 2.
    const TxtInfo info = ParseTxt(GetParam().strings);
    EXPECT_EQ(info.compatible, GetParam().compatible);
    EXPECT_EQ(info.proto, GetParam().proto);
}

// Both keys must fit: txtvers=2 with proto=1 is refused although the protocol is ours. In the last
// case the explicit length 3 keeps the leading zero byte, which would otherwise end the string
// before it began.
INSTANTIATE_TEST_SUITE_P(
    Cases, TxtParseTest,
    ::testing::Values(TxtCase{{}, false, 0},                                 // no record at all
                      TxtCase{{"txtvers=1"}, true, 1},                       // an older record
                      TxtCase{{"proto=1", "txtvers=1"}, true, 1},            // any order
                      TxtCase{{"TXTVERS=1", "Proto=1"}, true, 1},            // keys fold case
                      TxtCase{{"txtvers=1", "proto=2"}, false, 2},           // another protocol
                      TxtCase{{"txtvers=2", "proto=1"}, false, 1},           // another record
                      TxtCase{{"txtvers=1", "proto=1", "proto=2"}, true, 1}, // first counts
                      TxtCase{{"txtvers=1", "proto=1x"}, false, -1},         // junk value
                      TxtCase{{"txtvers=1", "proto=99999999"}, false, -1},   // too long
                      TxtCase{{"txtvers=1", "proto=-1"}, false, -1},         // sign
                      TxtCase{{"=1", "proto", "txtvers=1", std::string("\0=\xff", 3)}, true, 1}),
    testsupport::named_by([](const TxtCase& c) {
        // Joins the strings of a case, each followed by a blank, so a failing case can be told by
        // its content.
        std::string text;
        for (const std::string& s : c.strings)
            text += s + " ";
        return text;
    })); // keyless, valueless and binary strings

// max counts bytes, not letters, and expected may be shorter than max.
struct CutCase {
    std::string text;
    std::size_t max;
    std::string expected;
};

class CutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTest, NeverSplitsAUtf8Sequence) {
    EXPECT_EQ(CutUtf8(GetParam().text, GetParam().max), GetParam().expected);
}

// The é takes two bytes, so a limit of 3 after "ab" leaves room for only half of it and the result
// is "ab". The four-byte sequence after "a" ends exactly at byte 5, so it stays and only the "z"
// goes. Cutting "ab cd" at 3 would leave "ab ", whose blank is then removed.
INSTANTIATE_TEST_SUITE_P(Cases, CutTest,
                         ::testing::Values(CutCase{"short", 63, "short"},
                                           CutCase{"abcdef", 3, "abc"},
                                           CutCase{"ab\xc3\xa9", 3, "ab"},     // é
                                           CutCase{"ab\xe2\x82\xac", 4, "ab"}, // €
                                           CutCase{"a\xf0\x9f\x98\x80z", 5, "a\xf0\x9f\x98\x80"},
                                           CutCase{"ab cd", 3, "ab"}),
                         testsupport::named_by([](const CutCase& c) {
                             return c.text + " to " + std::to_string(c.max);
                         })); // no trailing blank

TEST(InstanceNameTest, DefaultNameUsesTheShortHostNameAndFitsOneLabel) {
    // The host name ends at its first dot, so the domain never takes up room in the label.
    EXPECT_EQ(DefaultInstanceName("qpm-a.example.org"), "Quillpost on qpm-a");
    EXPECT_EQ(InstanceName("", "desk"), "Quillpost on desk");
    // A name the user gave is taken as it is; the host matters only when that name is empty.
    EXPECT_EQ(InstanceName("Mine", "desk"), "Mine");
    const std::string long_host(80, 'h');
    // "Quillpost on " is 13 bytes, so the full text would be 93. With single-byte letters the cut
    // can use the limit to the last byte.
    EXPECT_EQ(DefaultInstanceName(long_host).size(), kMaxInstanceNameBytes);
    // 31 two-byte letters and one more: the cut lands between sequences.
    std::string wide;
    for (int i = 0; i < 32; ++i)
        wide += "\xc3\xa9";
    // The loop made 64 bytes. A result of 62 shows that the last letter was dropped whole instead
    // of leaving its first byte behind.
    EXPECT_EQ(InstanceName(wide, "x").size(), 62u);
}

// The inverse of DefaultInstanceName. A daemon adds " #2" when a name is taken, so a number after
// " #" is stripped, but " #b" is kept as part of the host. A name not in the default form gives an
// empty host, meaning it makes no claim about one.
TEST(InstanceNameTest, DefaultNameHostSeesThroughTheDaemonsRenaming) {
    EXPECT_EQ(DefaultNameHost("Quillpost on qpm-a"), "qpm-a");
    EXPECT_EQ(DefaultNameHost("Quillpost on qpm-a #2"), "qpm-a");
    EXPECT_EQ(DefaultNameHost("Quillpost on a #b"), "a #b");
    EXPECT_EQ(DefaultNameHost("Store Here"), "");
}

const std::vector<LocalAddress> kLocal = {
    {"lo", 1, Ip(127, 0, 0, 1), Ip(255, 0, 0, 0), true},
    {"eth0", 2, Ip(192, 168, 1, 10), Ip(255, 255, 255, 0), false},
    {"eth1", 3, Ip(10, 0, 5, 1), Ip(255, 255, 0, 0), false},
};

// index is meaningful only for kOneInterface; the other kinds expect 0.
struct ScopeCase {
    uint32_t address;
    AnnounceScope::Kind kind;
    int index;
};

class ScopeTest : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(ScopeTest, AListenAddressIsAnnouncedWhereItCanBeReached) {
    const AnnounceScope s = ChooseAnnounceScope(GetParam().address, kLocal);
    EXPECT_EQ(s.kind, GetParam().kind);
    EXPECT_EQ(s.interface_index, GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScopeTest,
    ::testing::Values(ScopeCase{0, AnnounceScope::kEveryInterface, 0},
                      ScopeCase{Ip(192, 168, 1, 10), AnnounceScope::kOneInterface, 2},
                      ScopeCase{Ip(10, 0, 5, 1), AnnounceScope::kOneInterface, 3},
                      ScopeCase{Ip(127, 0, 0, 1), AnnounceScope::kLoopback, 0},
                      ScopeCase{Ip(127, 0, 1, 1), AnnounceScope::kLoopback, 0},
                      ScopeCase{Ip(192, 168, 1, 11), AnnounceScope::kNotLocal, 0}),
    testsupport::named_by([](const ScopeCase& c) { return DottedQuad(c.address); }));

// A sighting with our own TXT record, thus compatible and without a device ID. The defaults put it
// on eth0 and on another computer, so a test names only what differs.
FoundService Service(const std::string& name, const std::string& host, uint32_t address,
                     int interface_index = 2, bool local = false) {
    FoundService s;
    s.name = name;
    s.host_name = host;
    s.address = address;
    s.port = 20000;
    s.interface_index = interface_index;
    s.interface_name = interface_index == 3 ? "eth1" : "eth0";
    s.txt = ParseTxt(BuildTxt());
    s.local = local;
    return s;
}

TEST(PeerListTest, OneEntryPerAddressAndSuspectEntriesAreFlagged) {
    // Each sighting after the first isolates one rule: a repeat on another link, a default name
    // that disagrees with its host, one name at two addresses, an address outside the link's
    // subnet, our own service, and a loopback address.
    const std::vector<FoundService> seen = {
        Service("Quillpost on desk", "desk.local", Ip(192, 168, 1, 20)),
        Service("Quillpost on desk", "desk.local", Ip(192, 168, 1, 20), 3), // again, other link
        Service("Quillpost on lab", "intruder.local", Ip(192, 168, 1, 30)),
        Service("Shared", "one.local", Ip(192, 168, 1, 40)),
        Service("Shared", "two.local", Ip(192, 168, 1, 41)),
        Service("Docker", "ship.local", Ip(172, 17, 0, 2)), // not eth0's subnet
        Service("Mine", "me.local", Ip(192, 168, 1, 10), 2, true),
        Service("Loop", "me.local", Ip(127, 0, 0, 1), 1),
    };
    // Eight sightings become five: the two of desk merge into one, and the last two, this
    // computer's own, are left out.
    const auto list = BuildPeerList(seen, kLocal, false);
    // An assertion that stops the test, because the checks below index up to 4.
    ASSERT_EQ(list.size(), 5u);
    // The entries come back ordered by name, not in the order they were seen.
    EXPECT_EQ(list[0].service.name, "Docker");
    EXPECT_TRUE(list[0].outside_subnet);
    EXPECT_EQ(list[1].service.name, "Quillpost on desk");
    EXPECT_EQ(Warnings(list[1]), std::vector<std::string>{});
    EXPECT_EQ(list[2].service.name, "Quillpost on lab");
    EXPECT_TRUE(list[2].host_mismatch);
    EXPECT_TRUE(list[3].name_on_several);
    EXPECT_TRUE(list[4].name_on_several);

    // With true the two local entries stay in, so only the repeat of desk is merged: 8 - 1 = 7.
    const auto all = BuildPeerList(seen, kLocal, true);
    ASSERT_EQ(all.size(), 7u);
    // Names match whatever their letter case. at(0) throws on an empty result, so a missing match
    // fails the test instead of reading past the end.
    EXPECT_EQ(MatchingName(all, "mine").at(0).this_computer, true);
    EXPECT_EQ(MatchingName(all, "LOOP").at(0).loopback, true);
    // Both entries are returned, so the caller can see that the name is ambiguous.
    EXPECT_EQ(MatchingName(all, "Shared").size(), 2u);
}

TEST(PeerListTest, TheListIsCapped) {
    std::vector<FoundService> seen;
    seen.reserve(300);
    for (int i = 0; i < 300; ++i)
        seen.push_back(Service("r" + std::to_string(i), "h.local", Ip(192, 168, 1, 100) + i));
    EXPECT_EQ(BuildPeerList(seen, kLocal, false).size(), kMaxPeers);
}

// Device IDs of the fake directory: any text starting "ID-" is one, written
// upper case; two of them are trusted.
class FakeDirectory : public DeviceDirectory {
public:
    // The result starts out not valid and stays so for text without the prefix. A valid ID of an
    // unknown device has an empty trusted_name, which is how callers tell the two apart.
    DeviceLookup Look(const std::string& id_text) const override {
        DeviceLookup found;
        std::string upper = id_text;
        // toupper is undefined for negative values, and a plain char may be negative, hence the
        // cast to unsigned char first.
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Searching backwards from position 0 can match only at the start, so "XID-1" is not an
        // ID.
        if (upper.rfind("ID-", 0) != 0)
            return found;
        found.valid = true;
        found.id = upper;
        if (upper == "ID-DESK")
            found.trusted_name = "Desk";
        if (upper == "ID-LAPTOP")
            found.trusted_name = "laptop";
        return found;
    }
    // Must list the same names that Look gives out. Their letter case differs on purpose from what
    // the tests announce and search for, so that case folding is exercised.
    std::vector<std::string> TrustedNames() const override { return {"Desk", "laptop"}; }
};

// The ID goes through BuildTxt and ParseTxt like a real one, so even "junk" reaches the peer list
// as a secure receiver.
FoundService SecureService(const std::string& name, const std::string& host, uint32_t address,
                           const std::string& id) {
    FoundService s = Service(name, host, address);
    s.txt = ParseTxt(BuildTxt(id));
    return s;
}

// label becomes the test's name, so it must be unique and made of letters, digits or underscores.
// secure with an empty device_id stands for an ID that is present but malformed.
struct KnownCase {
    std::string label;
    FoundService service;
    bool secure;
    std::string device_id;
    std::string trusted_name;
    bool poses;
    std::vector<std::string> warnings;
};

class KnownDeviceTest : public ::testing::TestWithParam<KnownCase> {};

TEST_P(KnownDeviceTest, TrustedNamesAreShownAndANameBorrowedFromATrustedDeviceIsFlagged) {
    // A list of one entry keeps warnings about shared names out of the way.
    std::vector<PeerEntry> list = BuildPeerList({GetParam().service}, kLocal, false);
    ASSERT_EQ(list.size(), 1u);
    // A separate step after grouping: BuildPeerList takes no directory, so the trust fields are
    // filled in here.
    MarkKnownDevices(list, FakeDirectory());
    const PeerEntry& e = list[0];
    EXPECT_EQ(e.secure, GetParam().secure);
    EXPECT_EQ(e.device_id, GetParam().device_id);
    EXPECT_EQ(e.trusted_name, GetParam().trusted_name);
    EXPECT_EQ(e.poses_as_trusted, GetParam().poses);
    // The whole list of warnings is compared, so an extra one fails too.
    EXPECT_EQ(Warnings(e), GetParam().warnings);
}

// Inside eth0's subnet, so no subnet warning mixes with the ones under test.
const uint32_t kPeer = Ip(192, 168, 1, 20);
const std::string kPoses = "not the trusted device of that name";

// The decision compares the name claimed with the name the ID is trusted under. "Quillpost on
// desk" with ID-LAPTOP claims desk, but that ID belongs to "laptop", so it poses although the
// device is trusted. "Quillpost on desk #2" with ID-DESK loses the number, claims desk, and owns
// that name.
INSTANTIATE_TEST_SUITE_P(
    Cases, KnownDeviceTest,
    ::testing::Values(
        KnownCase{
            "Plain", Service("Quillpost on lab", "lab.local", kPeer), false, "", "", false, {}},
        KnownCase{"TrustedIdCanonical",
                  SecureService("Quillpost on desk", "desk.local", kPeer, "id-desk"),
                  true,
                  "ID-DESK",
                  "Desk",
                  false,
                  {}},
        KnownCase{"UntrustedId",
                  SecureService("Quillpost on lab", "lab.local", kPeer, "ID-LAB"),
                  true,
                  "ID-LAB",
                  "",
                  false,
                  {}},
        KnownCase{"MalformedId",
                  SecureService("Quillpost on lab", "lab.local", kPeer, "junk"),
                  true,
                  "",
                  "",
                  false,
                  {"malformed device ID"}},
        // The name of a trusted device, announced with another device's ID,
        // with none, or with a trusted one of another name.
        KnownCase{"OtherIdUnderTrustedName",
                  SecureService("desk", "evil.local", kPeer, "ID-EVIL"),
                  true,
                  "ID-EVIL",
                  "",
                  true,
                  {kPoses}},
        KnownCase{"PlainUnderTrustedHostName",
                  Service("Quillpost on DESK", "DESK.local", kPeer),
                  false,
                  "",
                  "",
                  true,
                  {kPoses}},
        KnownCase{"TrustedLaptopPosingAsDesk",
                  SecureService("Quillpost on desk", "desk.local", kPeer, "ID-LAPTOP"),
                  true,
                  "ID-LAPTOP",
                  "laptop",
                  true,
                  {kPoses}},
        KnownCase{"RenamedTrustedDevice",
                  SecureService("Quillpost on desk #2", "desk.local", kPeer, "ID-DESK"),
                  true,
                  "ID-DESK",
                  "Desk",
                  false,
                  {}}),
    [](const ::testing::TestParamInfo<KnownCase>& info) { return info.param.label; });

// Three peers claim the same name in different ways, and only the first has the ID trusted under
// it. Both the search and the claim ignore letter case, so the announced name alone can never
// decide.
TEST(PeerListTest, ATrustedNameMatchesOnlyTheDeviceTheUserNamed) {
    std::vector<PeerEntry> list = BuildPeerList(
        {SecureService("Quillpost on desk", "desk.local", Ip(192, 168, 1, 20), "ID-DESK"),
         SecureService("desk", "evil.local", Ip(192, 168, 1, 21), "ID-EVIL"),
         Service("Desk", "evil2.local", Ip(192, 168, 1, 22))},
        kLocal, false);
    MarkKnownDevices(list, FakeDirectory());
    const auto found = MatchingTrustedName(list, "DESK");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].service.address, Ip(192, 168, 1, 20));
    EXPECT_TRUE(MatchingTrustedName(list, "lab").empty());
}

// With no system bus the session, a browser and an announcer all say "no
// daemon" at once, and nothing blocks or leaks when they go.
TEST(SessionTest, WithoutABusEverythingSaysNoDaemonAndEndsCleanly) {
    testsupport::TempDir dir;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir.file("none")).c_str(), 1);
    // The bus address set above points to a socket that does not exist, in a fresh folder. It has
    // to be set before the session is made, or the test could reach the machine's real bus.
    AvahiSession session;
    EXPECT_FALSE(session.running());
    // The browser and the announcer use the session, so they are declared after it: locals are
    // destroyed in reverse order and the session goes last.
    AvahiBrowser browser(session);
    AvahiAnnouncer announcer(session, "", 20000, 0);
    EXPECT_EQ(browser.snapshot().state, BrowseState::kNoDaemon);
    EXPECT_EQ(announcer.status().state, AnnounceState::kNoDaemon);
    // Restarting without a daemon must neither change the state nor bring up any services.
    browser.Restart();
    EXPECT_EQ(browser.snapshot().state, BrowseState::kNoDaemon);
    EXPECT_TRUE(browser.snapshot().services.empty());
}

} // namespace
