// Discovery between hosts of a small namespace network, each with its own
// avahi-daemon: the real quillpost-cli announces, lists and sends by name.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "secure/ConfigFolder.h"
#include "secure/DeviceIdentity.h"
#include "secure/TrustList.h"
#include "tests/discovery/MdnsLan.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ChildProcess;

using namespace std::chrono_literals;
using testsupport::read_file;
using testsupport::wait_for;
using Clock = std::chrono::steady_clock;

// Building the network and its daemons is slow, so the tests of a suite share one, while each test
// gets its own temporary folder and output counter. The classes derived from this one are suites
// of their own and set up a network of their own. Whatever a test changes in a host's network must
// be undone, since later tests run on the same hosts.
class LanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { lan = std::make_unique<MdnsLan>(); }
    static void TearDownTestSuite() { lan.reset(); }
    // A machine that cannot build the network skips the tests instead of failing them. A skip
    // raised here also keeps the test body from running.
    void SetUp() override {
        if (!lan->ok())
            GTEST_SKIP() << "skipped: " << lan->why();
    }

    // An argument vector, not a command line: no shell splits it, so a peer name with blanks stays
    // one argument.
    std::vector<std::string> Cli(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {QUILLPOST_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // Every child process writes to a file of its own. The counter keeps the names apart within a
    // test, so one child's text is never taken for another's.
    std::string NewOutput() { return tmp.file("out-" + std::to_string(outputs++)); }
    // quillpost-cli with its identity and trusted devices in a folder of the test's.
    std::vector<std::string> CliWith(const std::string& config,
                                     const std::vector<std::string>& args) {
        // env sets this one variable for the child alone. quillpost-cli then looks in
        // config/quillpost, the folder that MakeIdentity and Trust write to.
        std::vector<std::string> argv = {"/usr/bin/env", "XDG_CONFIG_HOME=" + config};
        const auto cli = Cli(args);
        argv.insert(argv.end(), cli.begin(), cli.end());
        return argv;
    }
    // A device identity made in config/quillpost; its ID as people read it.
    static std::string MakeIdentity(const std::string& config) {
        std::string error;
        const auto identity =
            quillpost::secure::DeviceIdentity::LoadOrCreate(config + "/quillpost", error);
        // A function that returns a value cannot use ASSERT, so a failure is recorded here and the
        // caller gets an empty ID.
        EXPECT_NE(identity, nullptr) << error;
        return identity ? identity->id().ToString() : std::string();
    }
    // Starts from an empty list and saves it over any earlier one, so a second call replaces the
    // first. id must be readable as a device ID, as the result of MakeIdentity is.
    static void Trust(const std::string& config, const std::string& id, const std::string& name) {
        quillpost::secure::TrustList list;
        list.Add({*quillpost::secure::DeviceId::Parse(id), name, 1});
        std::string error;
        // A host that only sends may have no identity yet, so the folder might not exist before
        // the list is saved.
        ASSERT_TRUE(quillpost::secure::MakePrivateFolder(config + "/quillpost", error)) << error;
        ASSERT_TRUE(list.Save(quillpost::secure::TrustList::PathIn(config + "/quillpost"), error))
            << error;
    }
    // Any TXT a host cares to announce, as a forger would: avahi-publish
    // under the host's daemon, until the returned process ends.
    std::unique_ptr<ChildProcess> Publish(char host, const std::string& name, unsigned port,
                                          const std::vector<std::string>& txt) {
        std::vector<std::string> argv = {"/usr/bin/avahi-publish", "-s", name, "_quillpost._tcp",
                                         std::to_string(port)};
        argv.insert(argv.end(), txt.begin(), txt.end());
        auto child = std::make_unique<ChildProcess>(lan->In(host, argv), NewOutput());
        // avahi-publish prints this once the daemon has accepted the service. Going on earlier
        // would let a test search for a name that is not out yet.
        EXPECT_TRUE(wait_for([&] {
            return child->Output().find("Established") != std::string::npos;
        })) << child->Output();
        return child;
    }

    // Runs quillpost-cli on a host to its end; its exit status (-1: it did not end).
    int RunOn(char host, const std::vector<std::string>& args, std::string* output,
              const std::string& bus = "") {
        // An empty bus means the host's own daemon; any other value runs the same command against
        // that bus instead.
        return RunArgv(
            bus.empty() ? lan->In(host, Cli(args)) : lan->InWithBus(host, bus, Cli(args)), output);
    }
    // output is filled in even when the command did not end in time, so a failure message can show
    // how far it got. A death by signal also gives -1, because WEXITSTATUS means something only
    // after a normal exit.
    int RunArgv(const std::vector<std::string>& argv, std::string* output) {
        ChildProcess child(argv, NewOutput());
        const bool ended = child.Wait(30s);
        *output = child.Output();
        return ended && WIFEXITED(child.status()) ? WEXITSTATUS(child.status()) : -1;
    }

    // A listener announcing on a host; waits until it says where it was announced.
    // With config, the listener's identity and trusted devices are there.
    std::unique_ptr<ChildProcess> Announce(char host, const std::vector<std::string>& extra,
                                           const std::string& address = "0.0.0.0:0",
                                           const std::string& config = "") {
        // Named by host and counter, so a second listener on the same host gets a new folder. The
        // counter moves on when NewOutput is called below.
        last_dir = tmp.file(std::string("dir-") + host + std::to_string(outputs));
        // The address comes last, after the extra options. Its default port 0 lets the system
        // choose a free one, which Port reads back afterwards.
        std::vector<std::string> args = {"listen", "--announce", "--dir", last_dir};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(address);
        auto child = std::make_unique<ChildProcess>(
            lan->In(host, config.empty() ? Cli(args) : CliWith(config, args)), NewOutput());
        // A listener that never announces fails the test but is still returned, so the caller's
        // later checks add their own output.
        EXPECT_TRUE(wait_for(
            [&] { return child->Output().find("Announced as") != std::string::npos; }, 15s))
            << child->Output();
        return child;
    }

    // Works from what the listener has printed so far, so call it only once Announce has returned.
    static unsigned Port(const ChildProcess& listener) {
        return testsupport::ListeningPort(listener.Output());
    }

    // Static because it outlives each test's fixture object, and because the cleanup struct in the
    // firewall test reaches it without one.
    static std::unique_ptr<MdnsLan> lan;
    testsupport::TempDir tmp;
    int outputs = 0;
    std::string last_dir; // the download folder of the last Announce
};

std::unique_ptr<MdnsLan> LanTest::lan;

TEST_F(LanTest, WithNoDaemonPeersAndPeerFailPlainlyAndListeningGoesOn) {
    // Two ways to have no daemon, and both must end in the same plain message. Host b has a daemon
    // of its own, so the other bus is what hides it.
    for (const std::string& bus : {lan->EmptyBus(), lan->MissingBus()}) {
        SCOPED_TRACE(bus);
        std::string out;
        EXPECT_EQ(RunOn('b', {"peers"}, &out, bus), 1);
        EXPECT_NE(out.find("no mDNS daemon"), std::string::npos) << out;
        // The file exists, so the send can fail only for want of the daemon.
        testsupport::write_file(tmp.file("f"), "x");
        EXPECT_EQ(RunOn('b', {"send", "--peer", "anyone", tmp.file("f")}, &out, bus), 1);
        EXPECT_NE(out.find("no mDNS daemon"), std::string::npos) << out;

        // Listening does not depend on announcing: the listener reports the failure and keeps
        // serving.
        ChildProcess listener(
            lan->InWithBus('b', bus,
                           Cli({"listen", "--announce", "--dir", tmp.file("nodaemon"), ":0"})),
            NewOutput());
        EXPECT_TRUE(wait_for([&] {
            return listener.Output().find("Not announced: no mDNS daemon") != std::string::npos;
        }));
        EXPECT_NE(listener.Output().find("Listening on"), std::string::npos);
        listener.Signal(SIGTERM);
        ASSERT_TRUE(listener.Wait(10s));
        // Exit status 0 after SIGTERM means the listener caught the signal and shut down by
        // itself; being killed by it would not count as a normal exit.
        EXPECT_TRUE(WIFEXITED(listener.status()) && WEXITSTATUS(listener.status()) == 0);
    }
}

TEST_F(LanTest, WithMdnsDroppedNothingIsFoundAndTheHintSaysWhy) {
    ASSERT_TRUE(lan->Run('c', "nft add table inet qpmdrop"));
    // Runs on every way out, including the skip below and a failed assertion. Deleting the table
    // also removes its chain and rule; left in place, they would keep host c deaf to mDNS for the
    // tests that follow.
    struct Undo {
        ~Undo() { lan->Run('c', "nft delete table inet qpmdrop"); }
    } undo;
    if (!lan->Run('c',
                  "nft add chain inet qpmdrop input '{ type filter hook input priority 0; }'") ||
        !lan->Run('c', "nft add rule inet qpmdrop input udp dport 5353 drop"))
        GTEST_SKIP() << "skipped: nftables refused the rule here";
    auto listener = Announce('a', {"--name", "behind-a-firewall"});
    std::string out;
    // An empty list is exit status 1, and the output then has to name the port a firewall may be
    // blocking.
    EXPECT_EQ(RunOn('c', {"peers", "--timeout", "2000"}, &out), 1);
    EXPECT_EQ(out.find("behind-a-firewall"), std::string::npos) << out;
    EXPECT_NE(out.find("UDP port 5353"), std::string::npos) << out;
}

TEST_F(LanTest, AnAnnouncedReceiverIsListedOnAnotherHostWithinThreeSeconds) {
    auto listener = Announce('a', {});
    // The clock starts when the listener reports its announcement, so the time it took to start is
    // not counted.
    const auto announced = Clock::now();
    EXPECT_NE(listener->Output().find("Announced as \"Quillpost on qpm-a\" on every interface"),
              std::string::npos)
        << listener->Output();
    const std::string where = lan->Address('a') + ":" + std::to_string(Port(*listener));
    std::string out;
    bool found = false;
    // One run may come too early to see the record, so it is repeated; no new run starts once
    // three seconds have passed.
    while (!found && Clock::now() - announced < 3s) {
        // The fields are name, address with port, host and interface, parted by tabs. The newline
        // straight after eth0 matters: a warning or a device ID would stand before it.
        found =
            RunOn('b', {"peers", "--timeout", "2500"}, &out) == 0 &&
            out.find("Quillpost on qpm-a\t" + where + "\tqpm-a.local\teth0\n") != std::string::npos;
    }
    EXPECT_TRUE(found) << out;

    // --json: the same entry, as one object a line.
    EXPECT_EQ(RunOn('b', {"peers", "--json"}, &out), 0);
    EXPECT_NE(out.find("\"address\":\"" + lan->Address('a') + "\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"host\":\"qpm-a.local\""), std::string::npos) << out;
}

TEST_F(LanTest, SendByPeerNameStoresTheFileByteIdentical) {
    // With --count 1 the listener ends by itself after one file, which is what the wait below
    // relies on.
    auto listener = Announce('a', {"--name", "Store Here", "--count", "1"});
    const std::string content = testsupport::random_bytes(300000, 15);
    testsupport::write_file(tmp.file("payload.bin"), content);
    std::string out;
    EXPECT_EQ(RunOn('b', {"send", "--peer", "Store Here", tmp.file("payload.bin")}, &out), 0)
        << out;
    const std::string where = lan->Address('a') + ":" + std::to_string(Port(*listener));
    EXPECT_NE(out.find("Sending to \"Store Here\" at " + where), std::string::npos) << out;
    // Only when the listener has ended is the file sure to be complete, so it is read after this.
    ASSERT_TRUE(listener->Wait(10s)) << listener->Output();
    EXPECT_EQ(read_file(last_dir + "/payload.bin"), content);
}

// The parameter is the signal that stops the listener. LanTest is already a fixture, so only the
// parameter interface is added to it.
class LanWithdrawTest : public LanTest, public ::testing::WithParamInterface<int> {};

TEST_P(LanWithdrawTest, AStoppedListenerLeavesALiveBrowserWithinTwoSeconds) {
    // A name for each signal, so an entry left over from one run is not taken for the other's.
    const std::string name = "gone-by-" + std::to_string(GetParam());
    // The output goes to a file, where avahi-browse would hold it back in large blocks. stdbuf -oL
    // makes it write line by line, without which the timing below would measure the buffer.
    ChildProcess browser(
        lan->In('b', {"/usr/bin/stdbuf", "-oL", "/usr/bin/avahi-browse", "-p", "_quillpost._tcp"}),
        NewOutput());
    auto listener = Announce('a', {"--name", name});
    // The browser must have seen the service arrive, or there would be no removal for it to
    // report.
    ASSERT_TRUE(wait_for(
        [&] { return browser.Output().find("+;eth0;IPv4;" + name + ";") != std::string::npos; }));
    const auto stopped = Clock::now();
    listener->Signal(GetParam());
    // Waits longer than the limit checked next, so a late removal shows up as too slow and a
    // missing one as missing. After SIGKILL the listener cannot withdraw anything itself; the
    // daemon drops the service when its client's bus connection closes.
    EXPECT_TRUE(wait_for(
        [&] { return browser.Output().find("-;eth0;IPv4;" + name + ";") != std::string::npos; },
        5s))
        << browser.Output();
    EXPECT_LT(Clock::now() - stopped, 2s);
}

INSTANTIATE_TEST_SUITE_P(Signals, LanWithdrawTest, ::testing::Values(SIGTERM, SIGKILL),
                         testsupport::named_by([](int sig) {
                             // Gives the short name without the prefix, such as TERM for SIGTERM.
                             return std::string(sigabbrev_np(sig));
                         }));

TEST_F(LanTest, AnAnnouncementComesBackWhenTheDaemonRestarts) {
    auto listener = Announce('a', {"--name", "survives-a-restart"});
    ASSERT_TRUE(lan->RestartDaemon('a')) << read_file(lan->Folder() + "/a-avahi.log");
    // The loss has to be reported first, as the next check looks for what follows it in the same
    // output.
    EXPECT_TRUE(wait_for([&] {
        return listener->Output().find("Announcement lost") != std::string::npos;
    })) << listener->Output()
        << read_file(lan->Folder() + "/a-avahi.log");
    EXPECT_TRUE(wait_for(
        [&] {
            const std::string out = listener->Output();
            // Searches from the loss onwards, because the first announcement is still in the
            // output and would match at once. If the loss were not there, the search would start
            // past the end and find nothing.
            return out.find("Announced as", out.find("Announcement lost")) != std::string::npos;
        },
        15s))
        << listener->Output() << read_file(lan->Folder() + "/a-avahi.log");
    std::string out;
    // The listener's word is not enough: another host has to find the service again, which can
    // take a few tries.
    EXPECT_TRUE(wait_for([&] {
        return RunOn('b', {"peers"}, &out) == 0 &&
               out.find("survives-a-restart\t") != std::string::npos;
    })) << out;
}

TEST_F(LanTest, ANameTakenFirstIsReportedAndRefusedByPeer) {
    // Announce returns only after the name is held, so b has a's default name before a asks for
    // it.
    auto squatter = Announce('b', {"--name", "Quillpost on qpm-a"});
    auto owner = Announce('a', {});
    // The daemon on a settles the conflict by adding " #2", and the listener has to report the
    // name it really got.
    EXPECT_NE(owner->Output().find("Announced as \"Quillpost on qpm-a #2\""), std::string::npos)
        << owner->Output();
    EXPECT_NE(owner->Output().find("is taken"), std::string::npos) << owner->Output();

    testsupport::write_file(tmp.file("f"), "secret");
    std::string out;
    // The name claims host qpm-a but is announced from qpm-b.local. The send has to stop on that
    // mismatch and name the host, before any "Sending to" line.
    EXPECT_EQ(RunOn('c', {"send", "--peer", "Quillpost on qpm-a", tmp.file("f")}, &out), 1);
    EXPECT_NE(out.find("not trustworthy"), std::string::npos) << out;
    EXPECT_NE(out.find("qpm-b.local"), std::string::npos) << out;
    EXPECT_EQ(out.find("Sending to"), std::string::npos) << out;
}

TEST_F(LanTest, PeersNameTrustedDevicesAndFlagANameBorrowedFromOne) {
    const std::string config = tmp.file("cfg-c");
    const std::string desk = MakeIdentity(tmp.file("cfg-a"));
    const std::string other = MakeIdentity(tmp.file("cfg-b"));
    // Host c knows only the first device. The second one's ID is well formed but not in c's list,
    // so it shows as untrusted rather than malformed.
    Trust(config, desk, "desk");
    auto real = Publish('a', "Quillpost on qpm-a", 20001, {"txtvers=1", "proto=1", "id=" + desk});
    // Lower case and without dashes: still that one device.
    std::string forged_id = other;
    std::erase(forged_id, '-');
    for (char& c : forged_id)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto forger = Publish('b', "desk", 20002, {"txtvers=1", "proto=1", "id=" + forged_id});
    // The line must end right after the ID: the real device carries no warning.
    const std::string real_line = "Quillpost on qpm-a\t" + lan->Address('a') +
                                  ":20001\tqpm-a.local\teth0\ttrusted device \"desk\" " + desk +
                                  "\n";
    // The ID is expected in its usual form with dashes, although it was announced without them.
    // The name "desk" is the one c gave to the other device, hence the warning.
    const std::string forged_line = "desk\t" + lan->Address('b') +
                                    ":20002\tqpm-b.local\teth0\tuntrusted device " + other +
                                    "\t(not the trusted device of that name)\n";
    std::string out;
    // Both lines must come from the same run, so the listing is repeated until it holds the two
    // together.
    EXPECT_TRUE(wait_for([&] {
        return RunArgv(lan->In('c', CliWith(config, {"peers"})), &out) == 0 &&
               out.find(real_line) != std::string::npos &&
               out.find(forged_line) != std::string::npos;
    })) << out;
    EXPECT_EQ(RunArgv(lan->In('c', CliWith(config, {"peers", "--json"})), &out), 0);
    EXPECT_NE(out.find("\"trusted_name\":\"desk\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"device_id\":\"" + other + "\""), std::string::npos) << out;

    // A plain send is refused before it connects: the receiver takes secure
    // transfers only.
    testsupport::write_file(tmp.file("plain"), "plain");
    // Publish only advertises and nothing listens on port 20001, so a connection attempt would
    // fail with some other message. The one expected here shows that the ID in the record was
    // enough to refuse.
    EXPECT_EQ(RunArgv(lan->In('c', CliWith(config, {"send", "--peer", "Quillpost on qpm-a",
                                                    tmp.file("plain")})),
                      &out),
              1);
    EXPECT_NE(out.find("secure transfers only"), std::string::npos) << out;
    EXPECT_EQ(out.find("Sending to"), std::string::npos) << out;
}

// Devices a (receiving, "desk" to c), b (trusted by c as "bee") and c
// (sending), each trusting the others' ID as a secure transfer needs.
class SecureLanTest : public LanTest {
protected:
    void SetUp() override {
        LanTest::SetUp();
        // A skip in the base class returns only from the base SetUp, so this one has to stop by
        // itself.
        if (IsSkipped())
            return;
        // The identities come first: TrustAll needs their IDs and, unlike Trust, does not make the
        // folder it saves to.
        a = MakeIdentity(config('a'));
        b = MakeIdentity(config('b'));
        c = MakeIdentity(config('c'));
        TrustAll('a', {{c, "sender"}});
        TrustAll('b', {{c, "sender"}});
        // c trusts b as well, so that a refusal of b in a's place can come only from pinning the
        // one ID, not from b being unknown.
        TrustAll('c', {{a, "desk"}, {b, "bee"}});
    }
    std::string config(char host) const { return tmp.file(std::string("cfg-") + host); }
    // Writes a complete new list for the host, so all its trusted devices must be passed in one
    // call.
    void TrustAll(char host, const std::vector<std::pair<std::string, std::string>>& devices) {
        quillpost::secure::TrustList list;
        for (const auto& [id, name] : devices)
            list.Add({*quillpost::secure::DeviceId::Parse(id), name, 1});
        std::string error;
        const std::string folder = config(host) + "/quillpost";
        ASSERT_TRUE(list.Save(quillpost::secure::TrustList::PathIn(folder), error)) << error;
    }
    // The TXT strings b's browser sees for an instance (a name without blanks,
    // which avahi-browse would escape), as it prints them.
    std::string TxtSeenFor(const std::string& name) {
        // Stays empty if the instance is never seen, or is seen without any TXT; last_browse then
        // shows what the browser printed.
        std::string txt;
        wait_for([&] {
            // -r resolves each service, which is what brings its TXT; -p gives lines that can be
            // parsed, and -t ends the browser once it has listed what it knows.
            ChildProcess browse(lan->In('b', {"/usr/bin/avahi-browse", "-rpt", "_quillpost._tcp"}),
                                NewOutput());
            browse.Wait(15s);
            const std::string out = browse.Output();
            last_browse = out;
            // Lines starting with "=" are the resolved ones. Those with "+" only report a name and
            // carry no TXT.
            const auto at = out.find("=;eth0;IPv4;" + name + ";");
            if (at == std::string::npos)
                return false;
            const auto end = out.find('\n', at);
            const auto quote = out.find('"', at);
            // The first quote may belong to a later line, or not exist at all. Only one before the
            // line's end starts this instance's strings.
            txt = quote < end ? out.substr(quote, end - quote) : std::string();
            return true;
        });
        return txt;
    }
    std::string a, b, c;
    std::string last_browse;
};

TEST_F(SecureLanTest, ASecureListenerAnnouncesItsIdAndSendByTrustedNamePinsIt) {
    auto listener =
        Announce('a', {"--secure", "--name", "secure-a", "--count", "1"}, "0.0.0.0:0", config('a'));
    // One key more than a plain receiver's, and nothing else.
    const std::string txt = TxtSeenFor("secure-a");
    EXPECT_NE(txt.find("\"id=" + a + "\""), std::string::npos) << txt << last_browse;
    // Each string is printed in a pair of quotes, so three strings make six: txtvers, proto and
    // id.
    EXPECT_EQ(std::count(txt.begin(), txt.end(), '"'), 6) << txt;

    const std::string content = testsupport::random_bytes(100000, 3);
    testsupport::write_file(tmp.file("to-desk.bin"), content);
    std::string out;
    // The receiver announces itself as "secure-a", so "desk" can match only through the announced
    // ID and the name c trusts it under.
    EXPECT_EQ(RunArgv(lan->In('c', CliWith(config('c'), {"send", "--secure", "--peer", "desk",
                                                         tmp.file("to-desk.bin")})),
                      &out),
              0)
        << out;
    EXPECT_NE(out.find("trusted device \"desk\" " + a), std::string::npos) << out;
    ASSERT_TRUE(listener->Wait(10s)) << listener->Output();
    EXPECT_EQ(read_file(last_dir + "/to-desk.bin"), content);

    // Without --secure the receiver is refused before anything is sent.
    auto again = Announce('a', {"--secure", "--count", "1"}, "0.0.0.0:0", config('a'));
    EXPECT_EQ(RunArgv(lan->In('c', CliWith(config('c'), {"send", "--peer", "Quillpost on qpm-a",
                                                         tmp.file("to-desk.bin")})),
                      &out),
              1);
    EXPECT_NE(out.find("send with --secure"), std::string::npos) << out;
}

// b, a device c trusts, announces a's ID at its own listener, with a gone:
// pinned to a, c refuses b at the handshake, and b stores nothing.
TEST_F(SecureLanTest, AnAnnouncementOfAnotherDevicesIdIsRefusedBeforeTheFileMoves) {
    const std::string dir = tmp.file("forger-in");
    // This listener has no --announce. Its own record would carry b's ID, so the forged one is
    // published separately.
    ChildProcess forger(
        lan->In('b', CliWith(config('b'), {"listen", "--secure", "--dir", dir, "0.0.0.0:0"})),
        NewOutput());
    // The forged record has to carry the real port, or the send would fail to connect and never
    // reach the handshake.
    const unsigned port = testsupport::WaitForListeningPort(forger, 15s);
    ASSERT_NE(port, 0u) << forger.Output();
    auto forged = Publish('b', "Quillpost on qpm-a", port, {"txtvers=1", "proto=1", "id=" + a});

    testsupport::write_file(tmp.file("secret.bin"), "the secret marker");
    std::string out;
    EXPECT_EQ(RunArgv(lan->In('c', CliWith(config('c'), {"send", "--secure", "--peer", "desk",
                                                         tmp.file("secret.bin")})),
                      &out),
              1)
        << out;
    // The announcement alone is convincing enough to be picked: the send goes to b's address, and
    // only the handshake can tell the difference.
    EXPECT_NE(out.find("Sending to \"Quillpost on qpm-a\" at " + lan->Address('b')),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("AUTHENTICATING"), std::string::npos) << out;
    EXPECT_NE(out.find(b), std::string::npos) << out; // the ID it met instead
    // Neither a file nor a partial one may appear, and the next check makes sure that b was not
    // even told the file's name.
    EXPECT_TRUE(testsupport::list_dir(dir).empty());
    EXPECT_EQ(forger.Output().find("secret.bin"), std::string::npos) << forger.Output();
}

TEST_F(LanTest, AListenerOnOneAddressIsInvisibleOnTheOtherLink) {
    // Bound to a's address on eth1 alone, so the announcement has to stay on that interface as
    // well.
    auto listener = Announce('a', {"--name", "second-link-only"}, lan->SecondAddress() + ":0");
    EXPECT_NE(listener->Output().find("on interface eth1"), std::string::npos)
        << listener->Output();
    std::string out;
    // Host d is reached over the second link. Once it has seen the service, its absence on b
    // cannot be a matter of asking too early.
    EXPECT_TRUE(wait_for([&] {
        return RunOn('d', {"peers"}, &out) == 0 &&
               out.find("second-link-only\t" + lan->SecondAddress()) != std::string::npos;
    })) << out;
    // The exit status is left unchecked, since it depends on whether b finds any peer at all; only
    // this name matters.
    RunOn('b', {"peers"}, &out);
    EXPECT_EQ(out.find("second-link-only"), std::string::npos) << out;
}

} // namespace
