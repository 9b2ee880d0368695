// Discovery between hosts of a small namespace network, each with its own
// avahi-daemon: the real quillpost-cli announces, lists and sends by name.
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "tests/discovery/MdnsLan.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ChildProcess;

using namespace std::chrono_literals;
using testsupport::read_file;
using testsupport::wait_for;
using Clock = std::chrono::steady_clock;

class LanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { lan = std::make_unique<MdnsLan>(); }
    static void TearDownTestSuite() { lan.reset(); }
    void SetUp() override {
        if (!lan->ok())
            GTEST_SKIP() << "skipped: " << lan->why();
    }

    std::vector<std::string> Cli(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {QUILLPOST_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    std::string NewOutput() { return tmp.file("out-" + std::to_string(outputs++)); }

    // Runs quillpost-cli on a host to its end; its exit status (-1: it did not end).
    int RunOn(char host, const std::vector<std::string>& args, std::string* output,
              const std::string& bus = "") {
        const auto argv =
            bus.empty() ? lan->In(host, Cli(args)) : lan->InWithBus(host, bus, Cli(args));
        ChildProcess child(argv, NewOutput());
        const bool ended = child.Wait(30s);
        *output = child.Output();
        return ended && WIFEXITED(child.status()) ? WEXITSTATUS(child.status()) : -1;
    }

    // A listener announcing on a host; waits until it says where it was announced.
    std::unique_ptr<ChildProcess> Announce(char host, const std::vector<std::string>& extra,
                                           const std::string& address = "0.0.0.0:0") {
        last_dir = tmp.file(std::string("dir-") + host + std::to_string(outputs));
        std::vector<std::string> args = {"listen", "--announce", "--dir", last_dir};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(address);
        auto child = std::make_unique<ChildProcess>(lan->In(host, Cli(args)), NewOutput());
        EXPECT_TRUE(wait_for(
            [&] { return child->Output().find("Announced as") != std::string::npos; }, 15s))
            << child->Output();
        return child;
    }

    static unsigned Port(const ChildProcess& listener) {
        return testsupport::ListeningPort(listener.Output());
    }

    static std::unique_ptr<MdnsLan> lan;
    testsupport::TempDir tmp;
    int outputs = 0;
    std::string last_dir; // the download folder of the last Announce
};

std::unique_ptr<MdnsLan> LanTest::lan;

TEST_F(LanTest, WithNoDaemonPeersAndPeerFailPlainlyAndListeningGoesOn) {
    for (const std::string& bus : {lan->EmptyBus(), lan->MissingBus()}) {
        SCOPED_TRACE(bus);
        std::string out;
        EXPECT_EQ(RunOn('b', {"peers"}, &out, bus), 1);
        EXPECT_NE(out.find("no mDNS daemon"), std::string::npos) << out;
        testsupport::write_file(tmp.file("f"), "x");
        EXPECT_EQ(RunOn('b', {"send", "--peer", "anyone", tmp.file("f")}, &out, bus), 1);
        EXPECT_NE(out.find("no mDNS daemon"), std::string::npos) << out;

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
        EXPECT_TRUE(WIFEXITED(listener.status()) && WEXITSTATUS(listener.status()) == 0);
    }
}

TEST_F(LanTest, WithMdnsDroppedNothingIsFoundAndTheHintSaysWhy) {
    ASSERT_TRUE(lan->Run('c', "nft add table inet qpmdrop"));
    struct Undo {
        ~Undo() { lan->Run('c', "nft delete table inet qpmdrop"); }
    } undo;
    if (!lan->Run('c',
                  "nft add chain inet qpmdrop input '{ type filter hook input priority 0; }'") ||
        !lan->Run('c', "nft add rule inet qpmdrop input udp dport 5353 drop"))
        GTEST_SKIP() << "skipped: nftables refused the rule here";
    auto listener = Announce('a', {"--name", "behind-a-firewall"});
    std::string out;
    EXPECT_EQ(RunOn('c', {"peers", "--timeout", "2000"}, &out), 1);
    EXPECT_EQ(out.find("behind-a-firewall"), std::string::npos) << out;
    EXPECT_NE(out.find("UDP port 5353"), std::string::npos) << out;
}

TEST_F(LanTest, AnAnnouncedReceiverIsListedOnAnotherHostWithinThreeSeconds) {
    auto listener = Announce('a', {});
    const auto announced = Clock::now();
    EXPECT_NE(listener->Output().find("Announced as \"Quillpost on qpm-a\" on every interface"),
              std::string::npos)
        << listener->Output();
    const std::string where = lan->Address('a') + ":" + std::to_string(Port(*listener));
    std::string out;
    bool found = false;
    while (!found && Clock::now() - announced < 3s) {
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
    auto listener = Announce('a', {"--name", "Store Here", "--count", "1"});
    const std::string content = testsupport::random_bytes(300000, 15);
    testsupport::write_file(tmp.file("payload.bin"), content);
    std::string out;
    EXPECT_EQ(RunOn('b', {"send", "--peer", "Store Here", tmp.file("payload.bin")}, &out), 0)
        << out;
    const std::string where = lan->Address('a') + ":" + std::to_string(Port(*listener));
    EXPECT_NE(out.find("Sending to \"Store Here\" at " + where), std::string::npos) << out;
    ASSERT_TRUE(listener->Wait(10s)) << listener->Output();
    EXPECT_EQ(read_file(last_dir + "/payload.bin"), content);
}

class LanWithdrawTest : public LanTest, public ::testing::WithParamInterface<int> {};

TEST_P(LanWithdrawTest, AStoppedListenerLeavesALiveBrowserWithinTwoSeconds) {
    const std::string name = "gone-by-" + std::to_string(GetParam());
    ChildProcess browser(
        lan->In('b', {"/usr/bin/stdbuf", "-oL", "/usr/bin/avahi-browse", "-p", "_quillpost._tcp"}),
        NewOutput());
    auto listener = Announce('a', {"--name", name});
    ASSERT_TRUE(wait_for(
        [&] { return browser.Output().find("+;eth0;IPv4;" + name + ";") != std::string::npos; }));
    const auto stopped = Clock::now();
    listener->Signal(GetParam());
    EXPECT_TRUE(wait_for(
        [&] { return browser.Output().find("-;eth0;IPv4;" + name + ";") != std::string::npos; },
        5s))
        << browser.Output();
    EXPECT_LT(Clock::now() - stopped, 2s);
}

INSTANTIATE_TEST_SUITE_P(Signals, LanWithdrawTest, ::testing::Values(SIGTERM, SIGKILL),
                         testsupport::named_by([](int sig) {
                             return std::string(sigabbrev_np(sig));
                         }));

TEST_F(LanTest, AnAnnouncementComesBackWhenTheDaemonRestarts) {
    auto listener = Announce('a', {"--name", "survives-a-restart"});
    ASSERT_TRUE(lan->RestartDaemon('a')) << read_file(lan->Folder() + "/a-avahi.log");
    EXPECT_TRUE(wait_for([&] {
        return listener->Output().find("Announcement lost") != std::string::npos;
    })) << listener->Output()
        << read_file(lan->Folder() + "/a-avahi.log");
    EXPECT_TRUE(wait_for(
        [&] {
            const std::string out = listener->Output();
            return out.find("Announced as", out.find("Announcement lost")) != std::string::npos;
        },
        15s))
        << listener->Output() << read_file(lan->Folder() + "/a-avahi.log");
    std::string out;
    EXPECT_TRUE(wait_for([&] {
        return RunOn('b', {"peers"}, &out) == 0 &&
               out.find("survives-a-restart\t") != std::string::npos;
    })) << out;
}

TEST_F(LanTest, ANameTakenFirstIsReportedAndRefusedByPeer) {
    auto squatter = Announce('b', {"--name", "Quillpost on qpm-a"});
    auto owner = Announce('a', {});
    EXPECT_NE(owner->Output().find("Announced as \"Quillpost on qpm-a #2\""), std::string::npos)
        << owner->Output();
    EXPECT_NE(owner->Output().find("is taken"), std::string::npos) << owner->Output();

    testsupport::write_file(tmp.file("f"), "secret");
    std::string out;
    EXPECT_EQ(RunOn('c', {"send", "--peer", "Quillpost on qpm-a", tmp.file("f")}, &out), 1);
    EXPECT_NE(out.find("not trustworthy"), std::string::npos) << out;
    EXPECT_NE(out.find("qpm-b.local"), std::string::npos) << out;
    EXPECT_EQ(out.find("Sending to"), std::string::npos) << out;
}

TEST_F(LanTest, AListenerOnOneAddressIsInvisibleOnTheOtherLink) {
    auto listener = Announce('a', {"--name", "second-link-only"}, lan->SecondAddress() + ":0");
    EXPECT_NE(listener->Output().find("on interface eth1"), std::string::npos)
        << listener->Output();
    std::string out;
    EXPECT_TRUE(wait_for([&] {
        return RunOn('d', {"peers"}, &out) == 0 &&
               out.find("second-link-only\t" + lan->SecondAddress()) != std::string::npos;
    })) << out;
    RunOn('b', {"peers"}, &out);
    EXPECT_EQ(out.find("second-link-only"), std::string::npos) << out;
}

} // namespace
