// quillpost-cli's discovery commands where no daemon can answer: the system
// bus address points at nothing, so no process here reaches any network.
#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ChildProcess;

using namespace std::chrono_literals;

// Each command runs with a bus address inside the test's own temporary directory, at a path where
// no socket is ever made, so the result doesn't depend on a daemon running on the machine.
class DiscoveryCliTest : public testsupport::TempDirTest {
protected:
    std::vector<std::string> Cli(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/env",
                                         "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + tmp.file("no-bus"),
                                         QUILLPOST_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // Fills output even when the child did not end in time, so a failing check can still show what
    // was printed. A time-out or a death by signal gives -1.
    int Run(const std::vector<std::string>& args, std::string* output) {
        ChildProcess child(Cli(args), tmp.file("out" + std::to_string(runs++)));
        const bool ended = child.Wait(30s);
        *output = child.Output();
        return ended && WIFEXITED(child.status()) ? WEXITSTATUS(child.status()) : -1;
    }
    int runs = 0;
};

class DiscoveryUsageTest : public DiscoveryCliTest,
                           public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(DiscoveryUsageTest, ExitsWithTwo) {
    std::string out;
    EXPECT_EQ(Run(GetParam(), &out), 2) << out;
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the message opens with the program's name.
    EXPECT_EQ(out.rfind("quillpost-cli: ", 0), 0u) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryUsageTest,
    ::testing::Values(std::vector<std::string>{"send", "--peer", "x"},     // no file
                      std::vector<std::string>{"send", "--peer"},          // no name
                      std::vector<std::string>{"send"},                    // nothing
                      std::vector<std::string>{"peers", "--timeout", "0"}, // out of range
                      std::vector<std::string>{"peers", "somewhere"},      // no operand
                      std::vector<std::string>{"listen", "--name", "x"}),
    testsupport::named_by([](const std::vector<std::string>& args) {
        // The arguments joined by spaces are the text from which the case is named.
        std::string text;
        for (const std::string& a : args)
            text += a + " ";
        return text;
    })); // needs --announce

TEST_F(DiscoveryCliTest, WithoutADaemonPeersAndPeerFailWithAPlainMessage) {
    std::string out;
    EXPECT_EQ(Run({"peers"}, &out), 1);
    EXPECT_NE(out.find("no mDNS daemon"), std::string::npos) << out;
    // The file has to exist, or the send could fail for want of it and never show the daemon's
    // absence.
    testsupport::write_file(tmp.file("f"), "x");
    EXPECT_EQ(Run({"send", "--peer", "Somebody", tmp.file("f")}, &out), 1);
    EXPECT_NE(out.find("no mDNS daemon"), std::string::npos) << out;
    EXPECT_EQ(out.find("sent"), std::string::npos) << out;
}

// address is both the listen operand and the text the case is named from; says is the start of the
// expected explanation.
struct AnnounceCase {
    std::string address;
    std::string says;
};

class ListenAnnounceTest : public DiscoveryCliTest,
                           public ::testing::WithParamInterface<AnnounceCase> {};

TEST_P(ListenAnnounceTest, SaysWhyItWasNotAnnouncedAndKeepsListening) {
    ChildProcess listener(
        Cli({"listen", "--announce", "--dir", tmp.file("in"), GetParam().address}),
        tmp.file("listener"));
    // Polled while the listener runs: without --count it does not end by itself, so there is no
    // exit to wait for yet.
    EXPECT_TRUE(testsupport::wait_for(
        [&] { return listener.Output().find(GetParam().says) != std::string::npos; }, 30s))
        << listener.Output();
    EXPECT_NE(listener.Output().find("Listening on"), std::string::npos) << listener.Output();
    // Being asked to stop is a normal end: the listener must exit with status 0 rather than die of
    // the signal.
    listener.Signal(SIGTERM);
    ASSERT_TRUE(listener.Wait(30s)) << listener.Output();
    EXPECT_TRUE(WIFEXITED(listener.status()) && WEXITSTATUS(listener.status()) == 0)
        << "status " << listener.status() << "\n"
        << listener.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListenAnnounceTest,
    ::testing::Values(AnnounceCase{"127.0.0.1:0", "Not announced: a listener on a loopback"},
                      AnnounceCase{"0.0.0.0:0", "Not announced: no mDNS daemon"}),
    testsupport::named_by([](const AnnounceCase& c) { return c.address; }));

} // namespace
