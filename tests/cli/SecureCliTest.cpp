// quillpost-cli's secure commands as separate processes on 127.0.0.1, each
// "computer" with a configuration folder of its own.
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::WaitForListeningPort;

// A computer is just a folder name under the test's temporary directory, so its key and trust list
// last from one Run to the next within a test and vanish with it. All listeners receive into the
// one folder "in".
class SecureCli : public testsupport::TempDirTest {
protected:
    void SetUp() override {
        ASSERT_EQ(testsupport::make_dirs(tmp.file("in")), 0);
        testsupport::write_file(tmp.file("report.txt"), "quarterly figures");
    }
    // Runs quillpost-cli as computer (its own XDG_CONFIG_HOME) and waits for
    // the end; the exit status, -1 when it did not end.
    int Run(const std::string& computer, const std::vector<std::string>& args,
            std::string* output = nullptr) {
        // A fresh output file for each process keeps a later run from writing over the output of a
        // listener that is still being read.
        ChildProcess child(Argv(computer, args), tmp.file("out-" + std::to_string(n_++)));
        if (!child.Wait(60s))
            return -1;
        // Set only when the child ended; after a time-out the caller's string keeps what it held
        // before.
        if (output)
            *output = child.Output();
        // A child killed by a signal also gives -1, so a crash can't pass for one of the expected
        // exit statuses 0, 1 or 2.
        return WIFEXITED(child.status()) ? WEXITSTATUS(child.status()) : -1;
    }
    std::vector<std::string> Argv(const std::string& computer,
                                  const std::vector<std::string>& args) const {
        // env sets the variable for this child alone and then replaces itself with the program, so
        // the status waited for is the program's own.
        std::vector<std::string> argv = {"/usr/bin/env", "XDG_CONFIG_HOME=" + tmp.file(computer),
                                         QUILLPOST_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // The first output line is the ID. The run also leaves the computer's identity.key in place,
    // which the key tests below rely on.
    std::string Id(const std::string& computer) {
        std::string out;
        EXPECT_EQ(Run(computer, {"id"}, &out), 0) << out;
        return out.substr(0, out.find('\n'));
    }
    // Each trusts the other.
    void Pair() {
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
        // computers that are not paired.
        ASSERT_EQ(Run("alice", {"trust", "add", Id("bob"), "--name", "bob"}), 0);
        ASSERT_EQ(Run("bob", {"trust", "add", Id("alice"), "--name", "alice"}), 0);
    }
    // Port 0 lets the system choose a free port; the wait reads it back into port_, so Listen must
    // come before Send. The listener ends by itself after count transfers, and refused ones count
    // too.
    std::unique_ptr<ChildProcess> Listen(const std::string& computer, bool secure, int count) {
        std::vector<std::string> args = {
            "listen", "--json",       "--count",    std::to_string(count),
            "--dir",  tmp.file("in"), "127.0.0.1:0"};
        // Position 0 holds the subcommand, so the option goes in right after it.
        if (secure)
            args.insert(args.begin() + 1, "--secure");
        auto child = std::make_unique<ChildProcess>(Argv(computer, args),
                                                    tmp.file("listen-" + std::to_string(n_++)));
        port_ = WaitForListeningPort(*child, 20s);
        EXPECT_NE(port_, 0) << child->Output();
        return child;
    }
    // timeout_ms 0: the program's own.
    int Send(const std::string& computer, bool secure, std::string* output, int timeout_ms = 0) {
        // Both options are inserted at position 1, the later one in front: a secure send with
        // 30000 gives send --secure --timeout 30000 --json, then the address and the file.
        std::vector<std::string> args = {"send", "--json", "127.0.0.1:" + std::to_string(port_),
                                         tmp.file("report.txt")};
        if (timeout_ms > 0)
            args.insert(args.begin() + 1, {"--timeout", std::to_string(timeout_ms)});
        if (secure)
            args.insert(args.begin() + 1, "--secure");
        return Run(computer, args, output);
    }
    // The first JSON transfer line of an output.
    static nlohmann::json Transfer(const std::string& output) {
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);) {
            // Looks at the first character only, so plain messages mixed into the output are
            // passed over.
            if (line.rfind('{', 0) != 0)
                continue;
            // With exceptions off, a broken line gives a discarded value and the search goes on,
            // instead of ending the test with a throw.
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_discarded() && j.value("type", "") == "transfer")
                return j;
        }
        // Null when there is no such line; the callers' field checks can't pass on it.
        return nlohmann::json();
    }

    // Set once a listener is up and read by Send; 0 means none has reported its port.
    unsigned short port_ = 0;
    // Shared by Run and Listen to number their output files.
    int n_ = 0;
};

TEST_F(SecureCli, IdIsStableAndItsKeyPrivate) {
    const std::string id = Id("alice");
    EXPECT_EQ(id.size(), 64u) << id;
    // Each call is a new process, so an equal ID must come from what the first one stored.
    EXPECT_EQ(Id("alice"), id);
    EXPECT_NE(Id("bob"), id);
    struct stat st {};
    ASSERT_EQ(stat(tmp.file("alice/quillpost/identity.key").c_str(), &st), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SecureCli, AKeyOthersCanReadIsRefusedWithAMessage) {
    Id("alice");
    // Id has to run first, or there would be no key file to change. 0644 adds read access for the
    // group and others.
    ASSERT_EQ(chmod(tmp.file("alice/quillpost/identity.key").c_str(), 0644), 0);
    std::string out;
    EXPECT_EQ(Run("alice", {"id"}, &out), 1);
    EXPECT_NE(out.find("mode 0644"), std::string::npos) << out;
    // The refusal must not print the key file's contents, whose PEM header would hold these words.
    EXPECT_EQ(out.find("PRIVATE KEY"), std::string::npos);
}

TEST_F(SecureCli, TrustAddListRemove) {
    const std::string bob = Id("bob");
    std::string lower;
    // The ID is typed back in lower case without hyphens; the list must still show it in its
    // printed form. The cast matters because tolower is undefined for negative char values.
    for (char c : bob)
        if (c != '-')
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(Run("alice", {"trust", "add", lower, "--name", "bob's laptop"}), 0);
    std::string out;
    ASSERT_EQ(Run("alice", {"trust", "list", "--json"}, &out), 0);
    const auto j = nlohmann::json::parse(out.substr(0, out.find('\n')));
    EXPECT_EQ(j["id"], bob);
    EXPECT_EQ(j["name"], "bob's laptop");
    EXPECT_GT(j["added"].get<int64_t>(), 0);
    EXPECT_EQ(Run("alice", {"trust", "remove", "bob's laptop"}), 0);
    ASSERT_EQ(Run("alice", {"trust", "list", "--json"}, &out), 0);
    EXPECT_TRUE(out.empty()) << out;
    // Status 1, not the 2 of a usage error: the ID is well formed but no longer listed.
    EXPECT_EQ(Run("alice", {"trust", "remove", bob}), 1); // not there any more
}

// label becomes part of the test's name, so it may hold only letters, digits and underscores.
struct UsageCase {
    const char* label;
    std::vector<std::string> args;
};

// WithParamInterface adds just the parameter; TestWithParam would bring in a second Test base
// beside the fixture's own.
class SecureCliUsage : public SecureCli, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(SecureCliUsage, IsAUsageError) {
    std::string out;
    EXPECT_EQ(Run("alice", GetParam().args, &out), 2) << out;
    // Bad arguments must be refused before anything is stored, so not even an empty trust file may
    // appear.
    EXPECT_FALSE(testsupport::file_exists(tmp.file("alice/quillpost/trusted-devices")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecureCliUsage,
    ::testing::Values(
        UsageCase{"short_id", {"trust", "add", "ABCD-EFGH"}},
        UsageCase{"one_character_short",
                  {"trust", "add", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}},
        UsageCase{"outside_the_alphabet",
                  {"trust", "add", "0AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}},
        UsageCase{"remove_a_cut_id", {"trust", "remove", "ABCD-EFGH-IJKL-MNOP"}},
        UsageCase{"no_subcommand", {"trust"}},
        UsageCase{"control_character_in_name",
                  {"trust", "add", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "--name",
                   "a\x1b[2Jb"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SecureCli, PairedComputersTransferSecurelyAndSaySo) {
    Pair();
    auto listener = Listen("bob", true, 1);
    std::string sent;
    EXPECT_EQ(Send("alice", true, &sent), 0) << sent;
    ASSERT_TRUE(listener->Wait(30s));
    const auto s = Transfer(sent);
    const auto r = Transfer(listener->Output());
    EXPECT_EQ(s["ok"], true);
    EXPECT_EQ(s["secure"], true);
    // The IDs cross over: the sender reports bob's and the listener alice's.
    EXPECT_EQ(s["peer_id"], Id("bob"));
    EXPECT_EQ(r["ok"], true) << listener->Output();
    EXPECT_EQ(r["secure"], true);
    EXPECT_EQ(r["peer_id"], Id("alice"));
    EXPECT_EQ(testsupport::read_file(tmp.file("in/report.txt")), "quarterly figures");
}

// Eight files in flight at once (send's default) share the sender's session
// slot and the receiver's session cache from several threads; every file must
// still arrive whole, each over a connection that checked its peer.
TEST_F(SecureCli, ManyFilesInFlightAllArriveWholeAndSecure) {
    Pair();
    constexpr int kFiles = 24;
    std::vector<std::string> args = {"send", "--secure", "--json",
                                     "127.0.0.1:"}; // the port is known below
    std::vector<std::string> contents;
    ASSERT_EQ(testsupport::make_dirs(tmp.file("many")), 0);
    for (int i = 0; i < kFiles; ++i) {
        // Sizes grow from 4096 to 4096 + 977 * 23 = 26567 bytes, no two alike, so a file that
        // received another's content is noticed.
        contents.push_back(testsupport::random_bytes(4096 + 977 * i, 100 + i));
        testsupport::write_file(tmp.file("many/f" + std::to_string(i)), contents.back());
        args.push_back(tmp.file("many/f" + std::to_string(i)));
    }
    auto listener = Listen("bob", true, kFiles);
    // Element 3 is the address ending in a colon; the file paths were appended after it, so its
    // index still holds.
    args[3] += std::to_string(port_);
    std::string sent;
    EXPECT_EQ(Run("alice", args, &sent), 0) << sent;
    ASSERT_TRUE(listener->Wait(60s));
    EXPECT_TRUE(WIFEXITED(listener->status()) && WEXITSTATUS(listener->status()) == 0)
        << listener->Output();
    const std::string alice = Id("alice");
    int secure_lines = 0;
    std::istringstream lines(listener->Output());
    for (std::string line; std::getline(lines, line);) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || j.value("type", "") != "transfer")
            continue;
        EXPECT_EQ(j["ok"], true) << line;
        EXPECT_EQ(j["secure"], true) << line;
        EXPECT_EQ(j["peer_id"], alice) << line;
        ++secure_lines;
    }
    // Without this count, an output with no transfer lines at all would pass the loop above.
    EXPECT_EQ(secure_lines, kFiles) << listener->Output();
    // Compared inside EXPECT_TRUE so that a mismatch prints the file's number and not thousands of
    // random bytes.
    for (int i = 0; i < kFiles; ++i)
        EXPECT_TRUE(testsupport::read_file(tmp.file("in/f" + std::to_string(i))) == contents[i])
            << "f" << i;
}

TEST_F(SecureCli, AnUntrustedSenderIsRefusedAndTheListenerKeepsServing) {
    Pair();
    // mallory trusts bob but not the other way round, so the refusal has to come from the
    // listener.
    ASSERT_EQ(Run("mallory", {"trust", "add", Id("bob"), "--name", "bob"}), 0);
    // The refused attempt uses up one of the two, alice's transfer the other.
    auto listener = Listen("bob", true, 2);
    std::string refused;
    EXPECT_EQ(Send("mallory", true, &refused), 1);
    // Looked at before alice sends, while anything found here could only be mallory's.
    EXPECT_TRUE(testsupport::list_dir(tmp.file("in")).empty());
    EXPECT_NE(refused.find("does not trust this device"), std::string::npos) << refused;
    std::string sent;
    EXPECT_EQ(Send("alice", true, &sent), 0) << sent;
    ASSERT_TRUE(listener->Wait(30s));
    const std::string out = listener->Output();
    const std::string expected = "device ID " + Id("mallory") + " is not trusted";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_NE(out.find("\"state\":\"AUTHENTICATING\""), std::string::npos) << out;
    // The exact list also rules out a leftover partial file from the refused attempt.
    EXPECT_EQ(testsupport::list_dir(tmp.file("in")), std::vector<std::string>{"report.txt"});
}

TEST_F(SecureCli, TheFailureLineNamesTheUntrustedDevice) {
    // Without --json: the line keeps its shape and adds the device ID.
    auto child = std::make_unique<ChildProcess>(
        Argv("bob", {"listen", "--secure", "--count", "1", "--dir", tmp.file("in"), "127.0.0.1:0"}),
        tmp.file("plain-listen"));
    port_ = WaitForListeningPort(*child, 20s);
    ASSERT_NE(port_, 0);
    ASSERT_EQ(Run("mallory", {"trust", "add", Id("bob")}), 0);
    std::string out;
    EXPECT_EQ(Send("mallory", true, &out), 1);
    ASSERT_TRUE(child->Wait(30s));
    const std::string expected = "FAILED <unknown> at AUTHENTICATING (AUTHENTICATION_FAILED) from "
                                 "127.0.0.1:";
    const std::string listened = child->Output();
    const auto at = listened.find(expected);
    ASSERT_NE(at, std::string::npos) << listened;
    // Cut to the end of that one line, so the device ID must stand on the same line as the failure
    // and not merely somewhere in the output.
    const std::string line = listened.substr(at, listened.find('\n', at) - at);
    EXPECT_NE(line.find(": device ID " + Id("mallory") + " is not trusted"), std::string::npos)
        << line;
}

TEST_F(SecureCli, ASecureSenderAndAPlainListenerDoNotMix) {
    Pair();
    auto listener = Listen("bob", false, 1);
    // At once, not by a time-out: the bound leaves room for starting the
    // program on a loaded machine, the time-out is three times that.
    const auto t0 = std::chrono::steady_clock::now();
    std::string out;
    EXPECT_EQ(Send("alice", true, &out, 30000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(Transfer(out)["reason"], "the receiver does not use secure transfers") << out;
    // False although --secure was given: the field tells what the connection was, not what was
    // asked for.
    EXPECT_EQ(Transfer(out)["secure"], false);
    ASSERT_TRUE(listener->Wait(30s));
    EXPECT_EQ(Transfer(listener->Output())["ok"], false);
    EXPECT_TRUE(testsupport::list_dir(tmp.file("in")).empty());
}

TEST_F(SecureCli, APlainSenderAndASecureListenerDoNotMix) {
    Pair();
    auto listener = Listen("bob", true, 1);
    std::string out;
    EXPECT_EQ(Send("alice", false, &out), 1) << out;
    ASSERT_TRUE(listener->Wait(30s));
    const auto r = Transfer(listener->Output());
    EXPECT_EQ(r["ok"], false);
    EXPECT_NE(r["reason"].get<std::string>().find("a plain transfer was refused"),
              std::string::npos)
        << listener->Output();
    EXPECT_TRUE(testsupport::list_dir(tmp.file("in")).empty());
}

} // namespace
