// Runs the real quillpost-cli binary as separate processes on 127.0.0.1.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "RawPeer.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;
using testsupport::wait_for;

// A quillpost-cli process with its stdout and stderr captured in files.
class CliProcess {
public:
    CliProcess(const std::vector<std::string>& args, const TempDir& dir)
        : out_path_(dir.file("stdout-" + std::to_string(counter_))),
          err_path_(dir.file("stderr-" + std::to_string(counter_))) {
        ++counter_;
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(QUILLPOST_CLI_PATH));
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(QUILLPOST_CLI_PATH, argv.data());
            _exit(127);
        }
    }
    ~CliProcess() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // The exit status, waiting at most the bound; nullopt if it did not end.
    std::optional<int> Wait(std::chrono::milliseconds bound = std::chrono::seconds(120)) {
        if (!status_) {
            wait_for(
                [&] {
                    int st = 0;
                    if (waitpid(pid_, &st, WNOHANG) == pid_)
                        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                    return status_.has_value();
                },
                bound);
        }
        return status_;
    }
    void Signal(int sig) { kill(pid_, sig); }
    pid_t Pid() const { return pid_; }
    std::string Out() const { return testsupport::read_file(out_path_); }
    std::string Err() const { return testsupport::read_file(err_path_); }

    // Waits for the "Listening on a.b.c.d:PORT" line and returns PORT (0 if none came).
    uint16_t ListeningPort() {
        uint16_t port = 0;
        wait_for([&] {
            const std::string out = Out();
            const auto at = out.find("Listening on ");
            const auto colon = at == std::string::npos ? at : out.find(':', at);
            if (colon != std::string::npos && colon + 1 < out.size() &&
                std::isdigit(static_cast<unsigned char>(out[colon + 1])))
                port = static_cast<uint16_t>(std::stoi(out.substr(colon + 1)));
            return port != 0 || Wait(std::chrono::milliseconds(0)).has_value();
        });
        return port;
    }

private:
    static inline int counter_ = 0;
    std::string out_path_;
    std::string err_path_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

int CountLines(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// A port with no listener on 127.0.0.1 (bound and released again).
uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

class CliTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string Dir(const std::string& name) {
        const std::string d = tmp.file(name);
        mkdir(d.c_str(), 0755);
        return d;
    }
};

TEST_F(CliTest, HundredFilesOfMixedSizesArriveByteIdentical) {
    const std::string src = Dir("src");
    const std::string out = tmp.file("out"); // the listener creates it
    std::vector<std::size_t> sizes = {0, 1, 263, 264, 1023, 1024, 1025, 65535, 65536, 65537,
                                      8u << 20, (8u << 20) - 1, 3u << 20};
    std::mt19937 gen(7);
    while (sizes.size() < 100)
        sizes.push_back(gen() % (512u << 10));
    std::vector<std::string> files;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        files.push_back(src + "/file-" + std::to_string(i) + ".bin");
        testsupport::write_file(files.back(), testsupport::random_bytes(sizes[i], unsigned(i)));
    }

    CliProcess listener({"listen", "--dir", out, "--count", "100", "127.0.0.1:0"}, tmp);
    const uint16_t port = listener.ListeningPort();
    ASSERT_NE(port, 0) << listener.Err();

    std::vector<std::string> args = {"send", "--block-size", "65536",
                                     "127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), files.begin(), files.end());
    CliProcess sender(args, tmp);
    ASSERT_EQ(sender.Wait(), 0) << sender.Out() << sender.Err();
    ASSERT_EQ(listener.Wait(), 0) << listener.Out() << listener.Err();

    EXPECT_EQ(CountLines(sender.Out(), "sent "), 100);
    EXPECT_EQ(CountLines(listener.Out(), "received "), 100);
    EXPECT_NE(listener.Out().find("100 succeeded, 0 failed"), std::string::npos);
    EXPECT_EQ(testsupport::list_dir(out).size(), 100u);
    for (std::size_t i = 0; i < files.size(); ++i)
        ASSERT_EQ(testsupport::read_file(out + "/file-" + std::to_string(i) + ".bin"),
                  testsupport::read_file(files[i]))
            << "file " << i;
}

struct UsageCase {
    const char* label;
    std::vector<std::string> args;
};

class CliUsageTest : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsageTest, ExitsWithTwoAndOneLineStartingNothing) {
    const std::string file = tmp.file("f.bin");
    testsupport::write_file(file, "data");
    std::vector<std::string> args;
    for (const auto& a : GetParam().args)
        args.push_back(a == "FILE" ? file : a);
    CliProcess cli(args, tmp);
    ASSERT_EQ(cli.Wait(), 2) << cli.Out() << cli.Err();
    EXPECT_EQ(CountLines(cli.Err(), ""), 1) << cli.Err();
    EXPECT_EQ(cli.Out(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliUsageTest,
    ::testing::Values(
        UsageCase{"unknown_option", {"send", "--bogus", "127.0.0.1", "FILE"}},
        UsageCase{"block_size_too_small", {"send", "--block-size", "1023", "127.0.0.1", "FILE"}},
        UsageCase{"block_size_too_big", {"send", "--block-size", "1048577", "127.0.0.1", "FILE"}},
        UsageCase{"block_size_not_a_number", {"listen", "--block-size", "64k"}},
        UsageCase{"port_out_of_range", {"send", "127.0.0.1:70000", "FILE"}},
        UsageCase{"port_zero_for_send", {"send", "127.0.0.1:0", "FILE"}},
        UsageCase{"port_not_a_number", {"listen", "127.0.0.1:http"}},
        UsageCase{"no_files", {"send", "127.0.0.1"}},
        UsageCase{"no_subcommand", {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CliTest, HelpAndVersionExitWithZero) {
    CliProcess help({"--help"}, tmp);
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.Out().find("listen"), std::string::npos);
    CliProcess version({"--version"}, tmp);
    EXPECT_EQ(version.Wait(), 0);
    EXPECT_NE(version.Out().find("quillpost-cli"), std::string::npos);
}

TEST_F(CliTest, FailuresNameTheStepAndTheOthersStillGo) {
    const std::string out = tmp.file("out");
    const std::string good = tmp.file("good.bin");
    testsupport::write_file(good, testsupport::random_bytes(100000, 3));
    CliProcess listener({"listen", "--dir", out, "--count", "1", "127.0.0.1:0"}, tmp);
    const uint16_t port = listener.ListeningPort();
    ASSERT_NE(port, 0);

    CliProcess sender({"send", "127.0.0.1:" + std::to_string(port), tmp.file("missing.bin"), good},
                      tmp);
    EXPECT_EQ(sender.Wait(), 1);
    EXPECT_NE(sender.Out().find("FAILED missing.bin at OPENING_READ_FILE (OPEN_FILE_FAILED)"),
              std::string::npos)
        << sender.Out();
    EXPECT_NE(sender.Out().find("sent good.bin (100000 bytes)"), std::string::npos);
    EXPECT_NE(sender.Out().find("1 succeeded, 1 failed"), std::string::npos);
    ASSERT_EQ(listener.Wait(), 0);
    EXPECT_EQ(testsupport::read_file(out + "/good.bin"), testsupport::read_file(good));
}

TEST_F(CliTest, NoListenerFailsAtConnecting) {
    const std::string file = tmp.file("f.bin");
    testsupport::write_file(file, "x");
    CliProcess sender({"send", "127.0.0.1:" + std::to_string(FreePort()), file}, tmp);
    EXPECT_EQ(sender.Wait(), 1);
    EXPECT_NE(sender.Out().find("FAILED f.bin at CONNECTING_TO_DESTINATION (CONNECT_FAILED)"),
              std::string::npos)
        << sender.Out();
}

TEST_F(CliTest, BusyPortIsReportedWithAddressPortAndReason) {
    CliProcess first({"listen", "--dir", tmp.file("a"), "127.0.0.1:0"}, tmp);
    const uint16_t port = first.ListeningPort();
    ASSERT_NE(port, 0);
    CliProcess second({"listen", "--dir", tmp.file("b"), "127.0.0.1:" + std::to_string(port)}, tmp);
    EXPECT_EQ(second.Wait(), 1);
    const std::string expected =
        "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(EADDRINUSE);
    EXPECT_NE(second.Err().find(expected), std::string::npos) << second.Err();
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0);
}

TEST_F(CliTest, SigtermStopsActiveReceiverRemovesItsFileAndFreesThePort) {
    const std::string out = tmp.file("out");
    CliProcess listener({"listen", "--dir", out, "127.0.0.1:0"}, tmp);
    const uint16_t port = listener.ListeningPort();
    ASSERT_NE(port, 0);

    // A raw peer that sends its record and part of the data, then holds on.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    unsigned char record[264] = {4, 0, 8, 1};
    std::strcpy(reinterpret_cast<char*>(record + 4), "partial.bin");
    record[260] = 0x00;
    record[261] = 0x00;
    record[262] = 0x10; // 1 MiB announced
    ASSERT_EQ(send(fd, record, sizeof record, 0), 264);
    const std::string some(5000, 'z');
    ASSERT_EQ(send(fd, some.data(), some.size(), 0), 5000);
    // The receiver's file is open but has no name while it is incomplete.
    ASSERT_TRUE(wait_for([&] { return testsupport::open_files_in(listener.Pid(), out) == 1; }));
    EXPECT_TRUE(testsupport::list_dir(out).empty());

    listener.Signal(SIGTERM);
    EXPECT_EQ(listener.Wait(std::chrono::seconds(20)), 1);
    close(fd);
    EXPECT_NE(listener.Out().find("FAILED partial.bin at COMPLETED (INCOMPLETE)"),
              std::string::npos)
        << listener.Out();
    EXPECT_TRUE(testsupport::list_dir(out).empty());

    CliProcess again({"listen", "--dir", out, "127.0.0.1:" + std::to_string(port)}, tmp);
    EXPECT_EQ(again.ListeningPort(), port) << again.Err();
    again.Signal(SIGINT);
    EXPECT_EQ(again.Wait(), 0);
}

// Regression: a listener killed in the middle of a file left the partial data
// in the download folder under a UUID name, where nothing ever removed it.
TEST_F(CliTest, AListenerKilledMidFileLeavesNothingBehind) {
    const std::string out = tmp.file("out");
    CliProcess listener({"listen", "--dir", out, "127.0.0.1:0"}, tmp);
    const uint16_t port = listener.ListeningPort();
    ASSERT_NE(port, 0);
    const int fd = rawpeer::Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(rawpeer::SendAll(fd, rawpeer::Record("killed.bin", 1 << 20) +
                                         std::string(100000, 'k')));
    ASSERT_TRUE(wait_for([&] { return testsupport::open_files_in(listener.Pid(), out) == 1; }));
    listener.Signal(SIGKILL);
    EXPECT_EQ(listener.Wait(), 128 + SIGKILL);
    close(fd);
    EXPECT_TRUE(testsupport::list_dir(out).empty());
}

// Regression: a write past the file-size limit raised SIGXFSZ, which killed the
// whole listener and left its temporary file.
TEST_F(CliTest, AFileSizeLimitFailsThatTransferAndTheListenerGoesOn) {
    const std::string out = tmp.file("out");
    const std::string big = tmp.file("big.bin");
    const std::string small = tmp.file("small.bin");
    testsupport::write_file(big, testsupport::random_bytes(300000, 5));
    testsupport::write_file(small, testsupport::random_bytes(20000, 6));
    rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limited = old_limit;
    limited.rlim_cur = 100000;
    // Only the listener gets the limit: it is inherited through fork and
    // lifted here again at once.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    CliProcess listener({"listen", "--dir", out, "--count", "2", "127.0.0.1:0"}, tmp);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const uint16_t port = listener.ListeningPort();
    ASSERT_NE(port, 0);

    CliProcess sender({"send", "--parallel", "1", "127.0.0.1:" + std::to_string(port), big, small},
                      tmp);
    EXPECT_EQ(sender.Wait(), 1);
    EXPECT_NE(sender.Out().find("FAILED big.bin"), std::string::npos) << sender.Out();
    EXPECT_NE(sender.Out().find("sent small.bin (20000 bytes)"), std::string::npos)
        << sender.Out();
    EXPECT_EQ(listener.Wait(std::chrono::seconds(30)), 1);
    EXPECT_NE(listener.Out().find("FAILED big.bin at COMPLETED (INCOMPLETE)"), std::string::npos)
        << listener.Out();
    EXPECT_EQ(testsupport::list_dir(out), std::vector<std::string>{"small.bin"});
    EXPECT_EQ(testsupport::read_file(out + "/small.bin"), testsupport::read_file(small));
}

// Regression: a named pipe among the files hung the sender for good, and SIGINT
// could not end it; a device was not checked at all.
TEST_F(CliTest, APipeAndADeviceAmongTheFilesFailAtOnceAndTheOthersGo) {
    const std::string out = tmp.file("out");
    const std::string pipe = tmp.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    const std::string good = tmp.file("good.bin");
    testsupport::write_file(good, testsupport::random_bytes(50000, 8));
    CliProcess listener({"listen", "--dir", out, "--count", "1", "127.0.0.1:0"}, tmp);
    const uint16_t port = listener.ListeningPort();
    ASSERT_NE(port, 0);
    CliProcess sender({"send", "127.0.0.1:" + std::to_string(port), pipe, "/dev/zero", good}, tmp);
    EXPECT_EQ(sender.Wait(std::chrono::seconds(30)), 1);
    EXPECT_NE(sender.Out().find("FAILED pipe at OPENING_READ_FILE (OPEN_FILE_FAILED)"),
              std::string::npos)
        << sender.Out();
    EXPECT_NE(sender.Out().find("FAILED zero at OPENING_READ_FILE (OPEN_FILE_FAILED)"),
              std::string::npos)
        << sender.Out();
    EXPECT_NE(sender.Out().find("sent good.bin (50000 bytes)"), std::string::npos);
    EXPECT_EQ(listener.Wait(), 0);
}

// True when this machine has a TCP connection to 127.0.0.1:port that is still
// waiting for its handshake's answer (SYN_SENT in /proc/net/tcp).
bool HandshakePendingTo(uint16_t port) {
    std::ifstream tcp("/proc/net/tcp");
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    for (std::string line; std::getline(tcp, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (remote == wanted && state == "02")
            return true;
    }
    return false;
}

TEST_F(CliTest, SigintEndsASendWhoseConnectIsNeverAnswered) {
    const std::string file = tmp.file("f.bin");
    testsupport::write_file(file, "x");
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port, 0);
    ASSERT_GE(listening, 0);
    const int filler = rawpeer::Connect(port); // fills the queue of one
    ASSERT_GE(filler, 0);
    CliProcess sender({"send", "--timeout", "600000", "127.0.0.1:" + std::to_string(port), file},
                      tmp);
    ASSERT_TRUE(wait_for([&] { return HandshakePendingTo(port); }));
    sender.Signal(SIGINT);
    EXPECT_EQ(sender.Wait(std::chrono::seconds(10)), 1);
    EXPECT_NE(sender.Out().find("FAILED f.bin at CONNECTING_TO_DESTINATION"), std::string::npos)
        << sender.Out();
    close(filler);
    close(listening);
}

} // namespace
