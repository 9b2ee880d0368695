// Runs the real quillpost-cli binary as separate processes on 127.0.0.1.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/ChildProcess.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TricklingPeers.h"

namespace {

using testsupport::TempDir;
using testsupport::wait_for;

using testsupport::ChildProcess;
using testsupport::WaitForListeningPort;

// A listener that ends with this code could not do its before_exec setup, which lets a test skip
// itself where the machine forbids that setup.
constexpr int kCannotSetUp = ChildProcess::kCannotSetUp;

// quillpost-cli with its standard output and error in files of their own.
class CliProcess : public ChildProcess {
public:
    // before_exec as ChildProcess takes it.
    CliProcess(const std::vector<std::string>& args, const TempDir& dir,
               const std::function<bool()>& before_exec = {})
        : ChildProcess(Argv(args), NextFiles(dir), before_exec) {}

private:
    // The program's path comes first because argv[0] is the program itself; a test passes only
    // what follows it.
    static std::vector<std::string> Argv(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {QUILLPOST_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // The counter is shared by every CliProcess in this test program, so a listener and a sender
    // in one folder get separate files, such as stdout-0 and stdout-1, and neither overwrites the
    // other's output.
    static Files NextFiles(const TempDir& dir) {
        const std::string n = std::to_string(counter_++);
        return Files{dir.file("stdout-" + n), dir.file("stderr-" + n)};
    }
    static inline int counter_ = 0;
};

// rfind with position 0 can match only at the start of a line. An empty prefix matches every line,
// which is how the usage tests count all lines: "a\nb\n" with "" gives 2.
int CountLines(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

using rawpeer::FreePort;

// Each test gets a fixture object of its own and so its own folder. The folder outlives the
// processes a test body declares, because locals go before the fixture's members.
class CliTest : public ::testing::Test {
protected:
    TempDir tmp;
    // For tests that need the folder before the program runs, to write sources into it or to mount
    // over it.
    std::string Dir(const std::string& name) {
        std::string d = tmp.file(name);
        mkdir(d.c_str(), 0755);
        return d;
    }
    // A raw peer that sends a record announcing 1 MiB and part of the data to
    // the listener on port, then holds on; returns once the listener has the
    // receiving file open in out (nameless while it is incomplete), or -1.
    static int StartPartialFile(const CliProcess& listener, uint16_t port, const std::string& out,
                                const std::string& name, std::size_t part) {
        const int fd = rawpeer::Connect(port);
        if (fd < 0)
            return -1;
        // The record announces 1048576 bytes and only part of them follow, so the transfer stays
        // open for as long as the caller holds the returned descriptor. The caller must close it.
        if (!rawpeer::SendAll(fd, rawpeer::Record(name, 1 << 20) + std::string(part, 'p')) ||
            !wait_for([&] { return testsupport::open_files_in(listener.pid(), out) == 1; })) {
            close(fd);
            return -1;
        }
        return fd;
    }
};

TEST_F(CliTest, HundredFilesOfMixedSizesArriveByteIdentical) {
    const std::string src = Dir("src");
    const std::string out = tmp.file("out"); // the listener creates it
    // Thirteen fixed sizes sit on and beside the edges: nothing, the 264 bytes of a record, 1024,
    // the 65536-byte block used below, and several megabytes.
    std::vector<std::size_t> sizes = {0,     1,     263,   264,      1023,           1024,    1025,
                                      65535, 65536, 65537, 8u << 20, (8u << 20) - 1, 3u << 20};
    // A fixed seed gives the same 87 further sizes, each below 512 KiB, on every run, so a failure
    // can be repeated.
    std::mt19937 gen(7);
    while (sizes.size() < 100)
        sizes.push_back(gen() % (512u << 10));
    std::vector<std::string> files;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        files.push_back(src + "/file-" + std::to_string(i) + ".bin");
        // The index goes in as the second argument, so files of equal size are not requested alike
        // and a mix-up between them would show in the comparison.
        testsupport::write_file(files.back(), testsupport::random_bytes(sizes[i], unsigned(i)));
    }

    // Port 0 lets the kernel pick a free port, which the test then learns from the listener. With
    // --count the listener ends by itself after the hundredth transfer, so no signal is needed.
    CliProcess listener({"listen", "--dir", out, "--count", "100", "127.0.0.1:0"}, tmp);
    const uint16_t port = WaitForListeningPort(listener);
    ASSERT_NE(port, 0) << listener.Errors();

    std::vector<std::string> args = {"send", "--block-size", "65536",
                                     "127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), files.begin(), files.end());
    CliProcess sender(args, tmp);
    // Both processes have ended before their output is examined, so the counts below see complete
    // text.
    ASSERT_EQ(sender.ExitCode(), 0) << sender.Output() << sender.Errors();
    ASSERT_EQ(listener.ExitCode(), 0) << listener.Output() << listener.Errors();

    EXPECT_EQ(CountLines(sender.Output(), "sent "), 100);
    EXPECT_EQ(CountLines(listener.Output(), "received "), 100);
    EXPECT_NE(listener.Output().find("100 succeeded, 0 failed"), std::string::npos);
    // Exactly 100 entries also means that no temporary file stayed behind.
    EXPECT_EQ(testsupport::list_dir(out).size(), 100u);
    for (std::size_t i = 0; i < files.size(); ++i)
        ASSERT_EQ(testsupport::read_file(out + "/file-" + std::to_string(i) + ".bin"),
                  testsupport::read_file(files[i]))
            << "file " << i;
}

// One command line that must be refused. The word FILE in args stands for a real file's path, put
// in by the test.
struct UsageCase {
    const char* label;
    std::vector<std::string> args;
};

class CliUsageTest : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

// Status 2 sets a wrong command line apart from a failed transfer, which gives 1. One line on
// standard error and nothing on standard output also show that no usage text was dumped.
TEST_P(CliUsageTest, ExitsWithTwoAndOneLineStartingNothing) {
    const std::string file = tmp.file("f.bin");
    testsupport::write_file(file, "data");
    std::vector<std::string> args;
    // The table is built before any fixture exists, so it cannot know the temporary path. The file
    // is real, so a refusal cannot be put down to a missing one.
    for (const auto& a : GetParam().args)
        args.push_back(a == "FILE" ? file : a);
    CliProcess cli(args, tmp);
    ASSERT_EQ(cli.ExitCode(), 2) << cli.Output() << cli.Errors();
    EXPECT_EQ(CountLines(cli.Errors(), ""), 1) << cli.Errors();
    EXPECT_EQ(cli.Output(), "");
}

// The numbers lie just outside the limits where there are any: 1023 and 1048577 around 1024 to
// 1048576, and 256 for an address part. Port 0 is refused for send only; listen takes it as "any
// free port". 127.1 is a short form that some address parsers accept, so it has a case of its own.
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
        UsageCase{"no_files", {"send", "127.0.0.1"}}, UsageCase{"no_subcommand", {}},
        UsageCase{"dotted_part_above_255", {"send", "999.1.1.1", "FILE"}},
        UsageCase{"dotted_with_port_part_above_255", {"send", "10.0.0.256:9000", "FILE"}},
        UsageCase{"dotted_too_few_parts", {"send", "127.1", "FILE"}},
        UsageCase{"dotted_listen_address", {"listen", "300.0.0.1:0"}}),
    [](const auto& info) { return std::string(info.param.label); });

// One command line whose first word is not known, with the text that must name that word.
struct WordCase {
    const char* label;
    std::vector<std::string> args;
    const char* says; // on standard error
};

class CliUnknownWordTest : public CliTest, public ::testing::WithParamInterface<WordCase> {};

// Regression: every first word that was no subcommand got "A subcommand is
// required", whatever the user had typed.
TEST_P(CliUnknownWordTest, NamesTheWordItDidNotKnow) {
    CliProcess cli(GetParam().args, tmp);
    ASSERT_EQ(cli.ExitCode(), 2) << cli.Errors();
    EXPECT_NE(cli.Errors().find(GetParam().says), std::string::npos) << cli.Errors();
    // The message must fit on one line even when the unknown word holds a control character, as in
    // the "escaped" case.
    EXPECT_EQ(CountLines(cli.Errors(), ""), 1) << cli.Errors();
    EXPECT_EQ(cli.Output(), "");
}

// In "sned listen" the first word is named although a real command follows it. The escape byte in
// "escaped" must come out as the four visible characters \x1b, hence the doubled backslash in the
// expected text. With no words at all the general message stays right.
INSTANTIATE_TEST_SUITE_P(
    Table, CliUnknownWordTest,
    ::testing::Values(
        WordCase{"command", {"bogus"}, "unknown command 'bogus'"},
        WordCase{"command_before_a_real_one", {"sned", "listen"}, "unknown command 'sned'"},
        WordCase{"option", {"-v"}, "unknown option '-v'"},
        WordCase{"long_option", {"--verbose", "send"}, "unknown option '--verbose'"},
        WordCase{"escaped", {"bad\x1bword"}, "unknown command 'bad\\x1bword'"},
        WordCase{"nothing", {}, "A subcommand is required"}),
    [](const auto& info) { return std::string(info.param.label); });

class CliVersionTest : public CliTest,
                       public ::testing::WithParamInterface<std::vector<std::string>> {};

// Regression: -V and send --version were refused.
TEST_P(CliVersionTest, PrintsTheVersionWhereverHelpIsAccepted) {
    CliProcess version(GetParam(), tmp);
    EXPECT_EQ(version.ExitCode(), 0) << version.Errors();
    // Compared as a whole, newline included. The version is written out here and in
    // HelpAndVersionExitWithZero, so a new version number needs both changed.
    EXPECT_EQ(version.Output(), "quillpost-cli 1.3.0\n");
    EXPECT_EQ(version.Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Places, CliVersionTest,
                         ::testing::Values(std::vector<std::string>{"-V"},
                                           std::vector<std::string>{"send", "-V"},
                                           std::vector<std::string>{"send", "--version"},
                                           std::vector<std::string>{"listen", "-V"},
                                           std::vector<std::string>{"listen", "--version"},
                                           std::vector<std::string>{"peers", "-V"},
                                           std::vector<std::string>{"interfaces", "--version"}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ within the suite. Here {"send", "-V"} becomes send_V and
                             // {"send", "--version"} becomes send__version.
                             std::string name;
                             for (const std::string& a : info.param)
                                 for (char c : a)
                                     name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// Checks the long options at the top level; the table above covers -V there and both forms after
// the subcommands.
TEST_F(CliTest, HelpAndVersionExitWithZero) {
    CliProcess help({"--help"}, tmp);
    EXPECT_EQ(help.ExitCode(), 0);
    EXPECT_NE(help.Output().find("listen"), std::string::npos);
    CliProcess version({"--version"}, tmp);
    EXPECT_EQ(version.ExitCode(), 0);
    EXPECT_EQ(version.Output(), "quillpost-cli 1.3.0\n");
}

// Every option with its range and default, as README's CLI section lists them.
TEST_F(CliTest, EachCommandsHelpShowsEveryOptionWithItsDefaultAndRange) {
    CliProcess send({"send", "--help"}, tmp);
    ASSERT_EQ(send.ExitCode(), 0);
    // Each text joins name, type, range and default as the help prints them, so changing a limit
    // or a default fails here until the text is updated too.
    for (const char* text :
         {"--block-size INT:INT in [1024 - 1048576]=1048576", "--parallel INT:INT in [1 - 1024]=8",
          "--timeout INT:INT in [1 - 3600000]=10000", "--json", "20000"})
        EXPECT_NE(send.Output().find(text), std::string::npos) << text << "\n" << send.Output();
    CliProcess listen({"listen", "--help"}, tmp);
    ASSERT_EQ(listen.ExitCode(), 0);
    // --max-connections is matched only as far as its lower bound, so neither its upper limit nor
    // its default is fixed by this test.
    for (const char* text :
         {"--block-size INT:INT in [1024 - 1048576]=1048576", "--dir TEXT=./ZADirodava",
          "--count INT:INT in [1 - 1073741824]", "--timeout INT:INT in [1 - 3600000]=10000",
          "--max-per-peer INT:INT in [1 - 1048576]=64", "--max-connections INT:INT in [1 - ",
          "--json", "0.0.0.0", "20000"})
        EXPECT_NE(listen.Output().find(text), std::string::npos) << text << "\n" << listen.Output();
}

TEST_F(CliTest, FailuresNameTheStepAndTheOthersStillGo) {
    const std::string out = tmp.file("out");
    const std::string good = tmp.file("good.bin");
    testsupport::write_file(good, testsupport::random_bytes(100000, 3));
    // One transfer is enough for the listener to end: the missing file fails on the sender's side
    // while being opened, and only good.bin is expected to arrive.
    CliProcess listener({"listen", "--dir", out, "--count", "1", "127.0.0.1:0"}, tmp);
    const uint16_t port = WaitForListeningPort(listener);
    ASSERT_NE(port, 0);

    CliProcess sender({"send", "127.0.0.1:" + std::to_string(port), tmp.file("missing.bin"), good},
                      tmp);
    // One failed file makes the whole run end with 1, although the other was sent.
    EXPECT_EQ(sender.ExitCode(), 1);
    EXPECT_NE(sender.Output().find("FAILED missing.bin at OPENING_READ_FILE (OPEN_FILE_FAILED)"),
              std::string::npos)
        << sender.Output();
    EXPECT_NE(sender.Output().find("sent good.bin (100000 bytes)"), std::string::npos);
    EXPECT_NE(sender.Output().find("1 succeeded, 1 failed"), std::string::npos);
    ASSERT_EQ(listener.ExitCode(), 0);
    EXPECT_EQ(testsupport::read_file(out + "/good.bin"), testsupport::read_file(good));
}

TEST_F(CliTest, NoListenerFailsAtConnecting) {
    const std::string file = tmp.file("f.bin");
    testsupport::write_file(file, "x");
    // Nothing listens on this port, so the kernel refuses the connection at once and no time-out
    // is involved.
    CliProcess sender({"send", "127.0.0.1:" + std::to_string(FreePort()), file}, tmp);
    EXPECT_EQ(sender.ExitCode(), 1);
    // The newline in the expected text makes the system's reason the last thing on the line, so
    // anything added after it would fail the test.
    EXPECT_NE(sender.Output().find("FAILED f.bin at CONNECTING_TO_DESTINATION (CONNECT_FAILED): " +
                                   std::string(std::strerror(ECONNREFUSED)) + "\n"),
              std::string::npos)
        << sender.Output();
}

// A listener whose one-place queue is taken drops further handshakes, so the
// connect runs into the time-out instead of being refused.
TEST_F(CliTest, AConnectThatGetsNoAnswerSaysItTimedOut) {
    uint16_t port = 0;
    const int full = rawpeer::Listen(&port, 0);
    ASSERT_GE(full, 0);
    // This connection is never accepted and so keeps the only place in the queue taken. It has to
    // stay open until the sender has given up.
    const int filler = rawpeer::Connect(port);
    ASSERT_GE(filler, 0);
    const std::string file = tmp.file("f.bin");
    testsupport::write_file(file, "x");
    // 300 ms keeps the test short; the sender has to wait out the whole time before it can report.
    CliProcess sender({"send", "--timeout", "300", "127.0.0.1:" + std::to_string(port), file}, tmp);
    EXPECT_EQ(sender.ExitCode(), 1);
    // Closed only after the sender has ended. Closing the listening socket earlier would get the
    // sender a refusal instead of the time-out this test is about.
    close(filler);
    close(full);
    EXPECT_NE(sender.Output().find("FAILED f.bin at CONNECTING_TO_DESTINATION (CONNECT_FAILED): " +
                                   std::string(std::strerror(ETIMEDOUT))),
              std::string::npos)
        << sender.Output();
}

TEST_F(CliTest, BusyPortIsReportedWithAddressPortAndReason) {
    CliProcess first({"listen", "--dir", tmp.file("a"), "127.0.0.1:0"}, tmp);
    const uint16_t port = WaitForListeningPort(first);
    ASSERT_NE(port, 0);
    // The second listener has its own folder, so the port is the only thing the two compete for.
    CliProcess second({"listen", "--dir", tmp.file("b"), "127.0.0.1:" + std::to_string(port)}, tmp);
    EXPECT_EQ(second.ExitCode(), 1);
    const std::string expected =
        "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(EADDRINUSE);
    EXPECT_NE(second.Errors().find(expected), std::string::npos) << second.Errors();
    // A listener without --count ends with 0 on a signal, since that is its normal way to stop.
    first.Signal(SIGTERM);
    EXPECT_EQ(first.ExitCode(), 0);
}

TEST_F(CliTest, SigtermStopsActiveReceiverRemovesItsFileAndFreesThePort) {
    const std::string out = tmp.file("out");
    CliProcess listener({"listen", "--dir", out, "127.0.0.1:0"}, tmp);
    const uint16_t port = WaitForListeningPort(listener);
    ASSERT_NE(port, 0);

    // 5000 of the announced 1048576 bytes are sent, and the call returns once the listener holds
    // its file open, so the signal arrives in the middle of the data.
    const int fd = StartPartialFile(listener, port, out, "partial.bin", 5000);
    ASSERT_GE(fd, 0);
    // The file is open but has no name in the folder yet, so the folder looks empty even during
    // the transfer.
    EXPECT_TRUE(testsupport::list_dir(out).empty());

    listener.Signal(SIGTERM);
    // 1 and not 0, because the signal cut off a running transfer, which counts as failed.
    EXPECT_EQ(listener.ExitCode(std::chrono::seconds(20)), 1);
    // The peer stays connected until the listener is gone. Closing earlier would end the stream,
    // and the failure might then come from the peer and not from the signal.
    close(fd);
    EXPECT_NE(listener.Output().find("FAILED partial.bin at COMPLETED (INCOMPLETE)"),
              std::string::npos)
        << listener.Output();
    EXPECT_TRUE(testsupport::list_dir(out).empty());

    // Asks for the same port number, where a port still held would make the start fail.
    // WaitForListeningPort must return that very number.
    CliProcess again({"listen", "--dir", out, "127.0.0.1:" + std::to_string(port)}, tmp);
    EXPECT_EQ(WaitForListeningPort(again), port) << again.Errors();
    again.Signal(SIGINT);
    EXPECT_EQ(again.ExitCode(), 0);
}

// A last line without a newline is included, and a final newline adds no empty line: "a\nb\n" and
// "a\nb" both give two lines, and empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Compares whole lines, so an expected line buried inside a longer one does not count.
bool HasLine(const std::string& text, const std::string& line) {
    for (const auto& l : Lines(text))
        if (l == line)
            return true;
    return false;
}

// The line of text that starts with prefix, or empty.
std::string LineStartingWith(const std::string& text, const std::string& prefix) {
    for (const auto& l : Lines(text))
        if (l.rfind(prefix, 0) == 0)
            return l;
    return "";
}

// The size check comes first because the subtraction would wrap around for a text shorter than
// end, and compare would then throw.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// raw is the bytes sent in the record, printed is how the listener must show them on its own
// output.
struct NameCase {
    std::string raw;
    std::string printed;
    bool stored; // false: the receiver refuses the name
};

// A hostile sender names its file so as to forge a line or drive the
// listener's terminal; what is printed must stay one inert line.
TEST_F(CliTest, NamesFromAPeerArePrintedEscapedOnOneLine) {
    // The two names not stored are the ones with a slash or a backslash. Byte pair c2 9b is a
    // control character in UTF-8 and must be escaped, while the accented letter in the last name
    // is printed as it is. A backslash is doubled, so a name that spells out \x1b cannot pass for
    // an escaped byte. The csi literal is split because a hex escape would otherwise swallow the
    // digits 31.
    const std::vector<NameCase> cases = {
        {"x\x1b[2K\rreceived /etc/passwd (1234 bytes) from 10.0.0.1:20000\nFAKE",
         "x\\x1b[2K\\rreceived /etc/passwd (1234 bytes) from 10.0.0.1:20000\\nFAKE", false},
        {"tab\tand\nnewline", "tab\\tand\\nnewline", true},
        {"title\x1b]0;owned\x07", "title\\x1b]0;owned\\x07", true},
        {"high\xff\xfe", "high\\xff\\xfe", true},
        {"csi\xc2\x9b"
         "31m",
         "csi\\xc2\\x9b31m", true},
        {"back\\slash\x1b", "back\\\\slash\\x1b", false},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt", true},
    };
    const std::string out = tmp.file("out");
    CliProcess listener(
        {"listen", "--dir", out, "--count", std::to_string(cases.size()), "127.0.0.1:0"}, tmp);
    const uint16_t port = WaitForListeningPort(listener);
    ASSERT_NE(port, 0) << listener.Errors();

    std::vector<std::string> expected;
    // One connection after another, each read until the listener closes it, so every name gets its
    // own transfer and its own line.
    for (const auto& c : cases) {
        const int fd = rawpeer::Connect(port);
        ASSERT_GE(fd, 0);
        // Read while the socket is still connected; the listener names the peer by this port,
        // which ties each expected line to one connection.
        const std::string from = " from 127.0.0.1:" + std::to_string(rawpeer::LocalPort(fd));
        ASSERT_TRUE(rawpeer::SendAll(fd, rawpeer::Record(c.raw, 3) + "abc"));
        // Ends the sending side only, so that the listener's close or reset can still be read.
        rawpeer::HalfClose(fd);
        rawpeer::SetReceiveTimeout(fd, 30000);
        rawpeer::ReadToEnd(fd); // the receiver's close, orderly or a reset
        close(fd);
        expected.push_back(c.stored ? "received " + c.printed + " (3 bytes)" + from
                                    : "FAILED " + c.printed +
                                          " at VERIFYING_PERMISSIONS (PERMISSION_DENIED)" + from +
                                          ": the announced name was refused");
    }
    // Two of the names are refused, so the run as a whole ends with 1.
    ASSERT_EQ(listener.ExitCode(), 1) << listener.Output() << listener.Errors();
    const std::string printed = listener.Output();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A whole line must match, so an escape left out or added anywhere in the name or the
        // reason is noticed.
        EXPECT_TRUE(HasLine(printed, expected[i])) << expected[i] << "\nin\n" << printed;
        if (cases[i].stored) { // the stored name is the announced one, unchanged
            EXPECT_EQ(testsupport::read_file(out + "/" + cases[i].raw), "abc") << expected[i];
        }
    }
    // "Listening on", one line per transfer, the summary: nothing forged.
    EXPECT_EQ(Lines(printed).size(), cases.size() + 2) << printed;
    // Newline is the one control character allowed. The cast keeps the UTF-8 bytes of the accented
    // name, which are above 0x7f, from counting as negative.
    for (const char c : printed)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << printed;
}

// One way for a peer to stop in the middle of its data, with the reason the listener must give for
// it.
struct PeerEndCase {
    const char* label;
    bool reset; // else the peer goes silent and the listener's time-out ends it
    // Short where the time-out is what ends the transfer; long where the
    // reset must, however late a loaded machine lets this side send it.
    int timeout_ms;
    std::string reason; // what the failure line ends in
};

class CliPeerEndTest : public CliTest, public ::testing::WithParamInterface<PeerEndCase> {};

TEST_P(CliPeerEndTest, AFailureDuringTheDataNamesTheBytesThePeerAndTheReason) {
    const std::string out = tmp.file("out");
    CliProcess listener({"listen", "--dir", out, "--count", "1", "--timeout",
                         std::to_string(GetParam().timeout_ms), "127.0.0.1:0"},
                        tmp);
    const uint16_t port = WaitForListeningPort(listener);
    ASSERT_NE(port, 0);
    const int fd = rawpeer::Connect(port);
    ASSERT_GE(fd, 0);
    // Taken now, as the failure line must name this port and the socket will be gone by then in
    // the reset case.
    const uint16_t local = rawpeer::LocalPort(fd);
    ASSERT_TRUE(
        rawpeer::SendAll(fd, rawpeer::Record("cut.bin", 1u << 20) + std::string(5000, 'z')));
    if (GetParam().reset) {
        // Reset only once the receiver is in its data phase (its file is open).
        ASSERT_TRUE(wait_for([&] { return testsupport::open_files_in(listener.pid(), out) == 1; }));
        rawpeer::ResetClose(fd);
    }
    ASSERT_EQ(listener.ExitCode(), 1);
    // The silent peer keeps its socket open until the listener has ended. A close before that
    // would be an end of stream, and the time-out would not be what ends the transfer.
    if (!GetParam().reset)
        close(fd);
    // The prefix stops right before the byte count, which is checked separately. For the silent
    // peer the line goes on with "5000 of 1048576 bytes: " and the reason.
    const std::string line = LineStartingWith(
        listener.Output(), "FAILED cut.bin at COMPLETED (RECEIVE_FAILED) from 127.0.0.1:" +
                               std::to_string(local) + ": during the data transfer, after ");
    ASSERT_FALSE(line.empty()) << listener.Output();
    // A reset may drop data not yet read, so only the silent peer's count is sure.
    EXPECT_TRUE(EndsWith(line, (GetParam().reset ? "" : "5000") +
                                   std::string(" of 1048576 bytes: ") + GetParam().reason))
        << line;
}

// The 300 in the silent case's reason repeats its timeout_ms, so the two have to be changed
// together.
INSTANTIATE_TEST_SUITE_P(Table, CliPeerEndTest,
                         ::testing::Values(PeerEndCase{"reset", true, 30000,
                                                       std::strerror(ECONNRESET)},
                                           PeerEndCase{"silent", false, 300,
                                                       std::string(std::strerror(ETIMEDOUT)) +
                                                           " (nothing moved for 300 ms)"}),
                         [](const auto& info) { return std::string(info.param.label); });

// send --retries: a file that failed is sent again after a pause that grows,
// and the report counts the attempts.
struct RetryCase {
    const char* label;
    int retries;
    int resets; // connections the receiver resets before it serves one
    bool ok;
    // The smaller of retries and resets, plus one: 2 retries against 2 resets give 3 attempts, 1
    // retry against 2 resets gives 2.
    int attempts;
};

class CliRetryTest : public CliTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(CliRetryTest, AFailedFileIsSentAgainAndTheAttemptsAreCounted) {
    const RetryCase c = GetParam();
    const std::string file = tmp.file("again.bin");
    const std::string content = testsupport::random_bytes(100000, 8);
    testsupport::write_file(file, content);
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    ASSERT_GE(listening, 0);
    CliProcess sender({"send", "--json", "--retries", std::to_string(c.retries), "--timeout",
                       "5000", "127.0.0.1:" + std::to_string(port), file},
                      tmp);
    // Takes exactly as many connections as attempts are expected. A missing one fails after 10
    // seconds, and one too many is caught after the sender has ended.
    for (int i = 0; i < c.attempts; ++i) {
        const int fd = rawpeer::Accept(listening, 10000);
        ASSERT_GE(fd, 0) << "attempt " << i + 1 << " never came";
        const rawpeer::Drained got = rawpeer::ReadToEnd(fd);
        // Every attempt must bring the record and the whole content again; a retry does not go on
        // from where the last one stopped.
        EXPECT_EQ(got.bytes, rawpeer::Record("again.bin", 100000) + content);
        // With resets at 2, attempts 0 and 1 are reset although all their bytes arrived, and
        // attempt 2 is closed in order. How the connection ends is thus the only difference the
        // sender sees.
        if (i < c.resets) {
            rawpeer::ResetClose(fd); // not stored: the sender must learn it
        } else {
            ::close(fd); // an orderly close: stored
        }
    }
    ASSERT_EQ(sender.ExitCode(), c.ok ? 0 : 1) << sender.Output() << sender.Errors();
    // No attempt beyond those allowed.
    EXPECT_LT(rawpeer::Accept(listening, 300), 0);
    ::close(listening);

    const std::vector<std::string> lines = Lines(sender.Output());
    // One line for the file, however many attempts it took, and one for the summary. Notices about
    // retries go to standard error and leave the JSON alone.
    ASSERT_EQ(lines.size(), 2u) << sender.Output();
    const auto transfer = nlohmann::json::parse(lines[0]);
    const auto summary = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(transfer.at("ok"), c.ok);
    EXPECT_EQ(transfer.at("attempts"), c.attempts);
    EXPECT_EQ(summary.at("attempts"), c.attempts);
    EXPECT_EQ(summary.at("succeeded"), c.ok ? 1 : 0);
    // The first attempt is not a retry, so 3 attempts give 2 notices.
    EXPECT_EQ(CountLines(sender.Errors(), "retrying again.bin"), c.attempts - 1) << sender.Errors();
}

// Covers no retries allowed, success on the last attempt allowed, and failure after the last one.
INSTANTIATE_TEST_SUITE_P(Table, CliRetryTest,
                         ::testing::Values(RetryCase{"NoRetriesFailsOnce", 0, 1, false, 1},
                                           RetryCase{"SucceedsAtTheThirdAttempt", 2, 2, true, 3},
                                           RetryCase{"RunsOutOfAttempts", 1, 2, false, 2}),
                         [](const auto& info) { return std::string(info.param.label); });

// The pause before each new attempt grows.
TEST_F(CliTest, TheRetryPauseGrows) {
    using namespace std::chrono_literals;
    const std::string file = tmp.file("pause.bin");
    testsupport::write_file(file, "pause");
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    ASSERT_GE(listening, 0);
    CliProcess sender({"send", "--retries", "2", "127.0.0.1:" + std::to_string(port), file}, tmp);
    // The pause after attempt i runs from reset_at[i] to came_at[i + 1], so three connections give
    // two pauses.
    std::vector<std::chrono::steady_clock::time_point> reset_at, came_at;
    for (int i = 0; i < 3; ++i) {
        const int fd = rawpeer::Accept(listening, 10000);
        ASSERT_GE(fd, 0);
        came_at.push_back(std::chrono::steady_clock::now());
        rawpeer::ReadToEnd(fd);
        rawpeer::ResetClose(fd);
        reset_at.push_back(std::chrono::steady_clock::now());
    }
    ASSERT_EQ(sender.ExitCode(), 1) << sender.Output() << sender.Errors();
    ::close(listening);
    // Measured on this side, so each value also holds the sender's time to notice the reset and to
    // connect again.
    const auto first = came_at[1] - reset_at[0];
    const auto second = came_at[2] - reset_at[1];
    EXPECT_GT(first, 150ms);
    // The margins leave room for a loaded machine. Pauses of 250 ms and 500 ms, for example, pass:
    // 250 is above 150, and 500 is above 250 + 100. The upper limit below catches a pause that
    // grows far too fast.
    EXPECT_GT(second, first + 100ms);
    EXPECT_LT(second, 3s);
    EXPECT_NE(sender.Output().find("(3 attempts)"), std::string::npos) << sender.Output();
    EXPECT_NE(sender.Output().find("; 3 attempts"), std::string::npos) << sender.Output();
}

// A file that failed once is sent again after its own short pause, even when
// a file that failed more often, and so waits longer, failed before it.
TEST_F(CliTest, AFileDueAgainDoesNotWaitBehindOneThatPausesLonger) {
    testsupport::write_file(tmp.file("a.bin"), "aaaa");
    testsupport::write_file(tmp.file("b.bin"), "bbbb");
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    ASSERT_GE(listening, 0);
    // Two files at a time let b.bin's connection be held open while a.bin fails again and again on
    // the other.
    CliProcess sender({"send", "--parallel", "2", "--retries", "3", "--timeout", "20000",
                       "127.0.0.1:" + std::to_string(port), tmp.file("a.bin"), tmp.file("b.bin")},
                      tmp);
    // The next connection and the name its record carries ("" when none came).
    const auto next = [&](int* fd) {
        *fd = rawpeer::Accept(listening, 10000);
        std::string record;
        if (*fd < 0 || !rawpeer::ReadExactly(*fd, 264, &record))
            return std::string();
        // The name begins at byte 4 of the 264-byte record and ends at the first zero byte, where
        // the conversion from a C string stops.
        return std::string(record.c_str() + 4);
    };
    int held = -1; // b.bin's first attempt, answered only later
    int fd = -1;
    // resets goes up only when a.bin is reset, so taking b.bin's connection does not use up a
    // round. The order b, a, a, a and the order a, b, a, a both end with b.bin held and a.bin
    // failed three times.
    for (int resets = 0; resets < 3;) {
        const std::string name = next(&fd);
        ASSERT_FALSE(name.empty());
        if (name == "b.bin" && held < 0) {
            held = fd;
            continue;
        }
        ASSERT_EQ(name, "a.bin");
        rawpeer::ResetClose(fd); // a.bin's next pause: 1 s after its third failure
        ++resets;
    }
    ASSERT_GE(held, 0);
    // a.bin's failure goes in line first, then b.bin's: a pause of 0.25 s.
    ASSERT_TRUE(testsupport::wait_for([&] {
        // Three retries make four attempts, so this notice means that a.bin's third failure has
        // been dealt with and its longest pause is running. Only then may b.bin fail, or the order
        // of the two failures would be open.
        return sender.Errors().find("retrying a.bin (attempt 4 of 4)") != std::string::npos;
    })) << sender.Errors();
    rawpeer::ResetClose(held);
    // b.bin is due first although it failed last. A sender that took its waiting files in order of
    // failure would bring a.bin here.
    EXPECT_EQ(next(&fd), "b.bin");
    rawpeer::ReadToEnd(fd);
    ::close(fd);
    EXPECT_EQ(next(&fd), "a.bin");
    rawpeer::ReadToEnd(fd);
    ::close(fd);
    EXPECT_EQ(sender.ExitCode(), 0) << sender.Output() << sender.Errors();
    ::close(listening);
}

// The listener stores into a 64 KiB file system of its own (a mount namespace
// that ends with the process), so that its disk fills during the transfer.
// A file that cannot fit is refused by its announced size before a byte of it
// is written, and the receiver says why; the sender learns of the refusal.
TEST_F(CliTest, AFileTooBigForTheFolderIsRefusedAtOnceSayingWhyAndTheSenderFails) {
    // The folder must exist beforehand, since the listener's setup mounts a file system on it.
    const std::string out = Dir("small");
    CliProcess listener({"listen", "--dir", out, "--count", "1", "127.0.0.1:0"}, tmp, [&] {
        // The order matters: first a mount namespace of its own, then every mount in it made
        // private, so that the new one does not spread to the rest of the system, and last the 64
        // KiB file system. The first step that fails ends the setup.
        return unshare(CLONE_NEWNS) == 0 &&
               mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("tmpfs", out.c_str(), "tmpfs", 0, "size=64k") == 0;
    });
    const uint16_t port = WaitForListeningPort(listener);
    // Mounting needs rights that a test machine may not grant. Only that exit code skips the test;
    // any other failed start reaches the assertion below.
    if (port == 0 && listener.ExitCode() == kCannotSetUp)
        GTEST_SKIP() << "no mount namespace here";
    ASSERT_NE(port, 0) << listener.Errors();

    const std::string big = tmp.file("big.bin");
    // 1048576 bytes against a file system of 65536, so the file cannot fit however the space is
    // counted.
    testsupport::write_file(big, testsupport::random_bytes(1u << 20, 5));
    CliProcess sender({"send", "127.0.0.1:" + std::to_string(port), big}, tmp);
    EXPECT_EQ(sender.ExitCode(), 1);
    ASSERT_EQ(listener.ExitCode(), 1);
    const std::string line = LineStartingWith(
        listener.Output(),
        "FAILED big.bin at VERIFYING_PERMISSIONS (PERMISSION_DENIED) from 127.0.0.1:");
    // Checks the end of the line, since the sender's port between the address and the reason is
    // not known here.
    EXPECT_TRUE(
        EndsWith(line, ": the announced 1048576 bytes do not fit into the download folder (" +
                           std::string(std::strerror(ENOSPC)) + ")"))
        << listener.Output();
    // The sender's own report differs from the listener's: it names a failed send and not the full
    // folder. An empty result would mean that no such line was printed.
    EXPECT_NE(LineStartingWith(sender.Output(), "FAILED big.bin at COMPLETED (SEND_FAILED)"), "")
        << sender.Output();
}

// A host opening many connections over its cap is told of once, with the cap
// that refused it, not once a connection; the total comes at the end.
TEST_F(CliTest, ConnectionsOverTheCapAreToldOncePerAddressAndCountedAtTheEnd) {
    const std::string out = Dir("out");
    CliProcess listener({"listen", "--dir", out, "--max-per-peer", "1", "127.0.0.1:0"}, tmp);
    const uint16_t port = WaitForListeningPort(listener);
    ASSERT_NE(port, 0) << listener.Errors();
    std::vector<std::unique_ptr<TricklingPeers>> hosts;
    // Both sources are loopback addresses, which Linux accepts without any setup, so one machine
    // can act as two hosts. With a cap of 1, 51 and 21 connections leave 50 and 20 refused.
    for (const auto& [source, connections] : {std::pair{"127.0.0.2", 51}, {"127.0.0.3", 21}}) {
        TricklingPeers::Plan plan;
        plan.source = source;
        plan.port = port;
        plan.connections = connections;
        hosts.push_back(std::make_unique<TricklingPeers>(plan));
    }
    // All but one from each host refused.
    ASSERT_TRUE(wait_for(
        [&] {
            // A refused connection may show up on this side as ended or as not connected,
            // depending on timing, so the two counts are added.
            return hosts[0]->ended() + hosts[0]->not_connected() == 50 &&
                   hosts[1]->ended() + hosts[1]->not_connected() == 20;
        },
        std::chrono::seconds(20)));
    const std::string cap = ": 1 from one address at a time are served (--max-per-peer)";
    ASSERT_TRUE(wait_for([&] {
        return CountLines(listener.Output(), "refused a connection from 127.0.0.2" + cap) == 1 &&
               CountLines(listener.Output(), "refused a connection from 127.0.0.3" + cap) == 1;
    })) << listener.Output();
    // The total is printed when the listener ends, so it has to be stopped before the last two
    // checks.
    listener.Signal(SIGTERM);
    ASSERT_TRUE(listener.ExitCode().has_value());
    // Three lines in all: one for each address and the total. 50 + 20 makes the 70 expected next.
    EXPECT_EQ(CountLines(listener.Output(), "refused "), 3) << listener.Output();
    EXPECT_EQ(CountLines(listener.Output(), "refused 70 connections over the caps in all"), 1)
        << listener.Output();
}

// Every line parsed back; the summary's mean is the geometric mean of the
// lines' rates over every ended transfer, on both sides alike.
TEST_F(CliTest, JsonLinesAloneOnStdoutAndTheyAddUp) {
    const std::string out = tmp.file("out");
    const std::string a = tmp.file("a.bin");
    const std::string empty = tmp.file("empty.bin");
    testsupport::write_file(a, testsupport::random_bytes(300000, 1));
    testsupport::write_file(empty, "");
    CliProcess listener({"listen", "--json", "--dir", out, "--count", "2", "127.0.0.1:0"}, tmp);
    const uint16_t port = WaitForListeningPort(listener);
    ASSERT_NE(port, 0) << listener.Errors();
    // Three files are given but only two can reach the listener, whose --count is therefore 2. The
    // sender ends with 1 for the missing file, the listener with 0.
    CliProcess sender(
        {"send", "--json", "127.0.0.1:" + std::to_string(port), a, empty, tmp.file("missing.bin")},
        tmp);
    ASSERT_EQ(sender.ExitCode(), 1) << sender.Output() << sender.Errors();
    ASSERT_EQ(listener.ExitCode(), 0) << listener.Output() << listener.Errors();
    // With --json this greeting goes to standard error, which leaves standard output to the JSON
    // lines.
    EXPECT_NE(listener.Errors().find("Listening on 127.0.0.1:"), std::string::npos);

    for (CliProcess* side : {&sender, &listener}) {
        std::vector<nlohmann::json> transfers;
        std::optional<nlohmann::json> summary;
        for (const auto& line : Lines(side->Output())) {
            // The last argument turns exceptions off, so a line that is not JSON comes back as
            // discarded and the assertion can print it.
            const auto j = nlohmann::json::parse(line, nullptr, false);
            ASSERT_FALSE(j.is_discarded()) << line;
            // Runs before each further line is sorted, so it fails as soon as anything follows a
            // summary, a second summary included.
            ASSERT_FALSE(summary.has_value()) << "a line after the summary: " << line;
            if (j.at("type") == "summary")
                summary = j;
            else
                transfers.push_back(j);
        }
        ASSERT_TRUE(summary.has_value()) << side->Output();
        double log_sum = 0;
        int ok = 0;
        for (const auto& t : transfers) {
            const double rate = t.at("rate");
            // A transfer with rate 0 adds 0, which is the logarithm of 1, yet still counts in the
            // division. Rates of 1000, 0 and 0 would give exp(ln(1000) / 3) = 10.
            log_sum += rate > 0 ? std::log(rate) : 0.0;
            ok += t.at("ok").get<bool>() ? 1 : 0;
            const std::string name = t.at("name");
            if (name == "a.bin") {
                EXPECT_EQ(t.at("bytes"), 300000);
                EXPECT_EQ(t.at("size"), 300000);
                EXPECT_TRUE(t.at("ok").get<bool>());
                EXPECT_TRUE(t.at("code").is_null());
            } else if (name == "missing.bin") {
                EXPECT_FALSE(t.at("ok").get<bool>());
                EXPECT_EQ(t.at("state"), "OPENING_READ_FILE");
                EXPECT_EQ(t.at("code"), "OPEN_FILE_FAILED");
                EXPECT_EQ(t.at("reason"), std::strerror(ENOENT));
                EXPECT_EQ(t.at("errno"), ENOENT);
            } else {
                // Reached by every name not handled above, so an unexpected transfer fails here.
                EXPECT_EQ(name, "empty.bin");
                EXPECT_EQ(t.at("bytes"), 0);
            }
            if (side == &listener) {
                ASSERT_TRUE(t.at("stored_as").is_string());
                // Follows the path the listener reports and does not build one, so the report
                // itself is tested along with the content.
                EXPECT_EQ(testsupport::read_file(t.at("stored_as")),
                          testsupport::read_file(tmp.file(name)));
                // The listener sees a port the kernel picked for the sender, so only the address
                // can be checked; the sender's line must name the full destination.
                EXPECT_EQ(t.at("peer").get<std::string>().rfind("127.0.0.1:", 0), 0u);
            } else {
                EXPECT_EQ(t.at("peer"), "127.0.0.1:" + std::to_string(port));
                EXPECT_EQ(t.at("file"), tmp.file(name));
            }
        }
        // The missing file appears on the sender's side only.
        EXPECT_EQ(transfers.size(), side == &sender ? 3u : 2u);
        EXPECT_EQ(summary->at("succeeded"), ok);
        EXPECT_EQ(summary->at("failed"), static_cast<int>(transfers.size()) - ok);
        EXPECT_EQ(summary->at("bytes"), 300000);
        const double mean = summary->at("mean_rate");
        // The tolerance is relative, because rates may be large and adding logarithms in another
        // order changes the last digits.
        EXPECT_NEAR(mean, std::exp(log_sum / static_cast<double>(transfers.size())), 1e-9 * mean);
    }
}

// One command whose standard output cannot be written. In args, FILE stands for a real file and
// NOBODY for an address where nothing listens.
struct OutputCase {
    const char* label;
    std::vector<std::string> args;
    bool closed_pipe; // else /dev/full
};

class CliOutputErrorTest : public CliTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(CliOutputErrorTest, AFailedWriteOfOurOwnOutputExitsWithOneAndSaysSo) {
    const std::string file = tmp.file("f.bin");
    testsupport::write_file(file, "data");
    std::vector<std::string> args;
    // Both values are known only once the test runs: the path belongs to its folder, and the port
    // has to be free at this moment.
    for (const auto& a : GetParam().args)
        args.push_back(a == "FILE"     ? file
                       : a == "NOBODY" ? "127.0.0.1:" + std::to_string(FreePort())
                                       : a);
    const bool pipe_case = GetParam().closed_pipe;
    // Replaces standard output in the new process before the CLI starts; the test's own output is
    // not touched. Returning false reports that this failed.
    CliProcess cli(args, tmp, [pipe_case] {
        int fds[2];
        if (pipe_case) {
            if (pipe(fds) != 0)
                return false;
            // The read end must be closed here too, or the process itself would count as a reader
            // and its writes would not fail with EPIPE.
            close(fds[0]);
            return dup2(fds[1], STDOUT_FILENO) == STDOUT_FILENO;
        }
        // Writes to /dev/full fail with ENOSPC, as on a full disk.
        const int full = open("/dev/full", O_WRONLY);
        return full >= 0 && dup2(full, STDOUT_FILENO) == STDOUT_FILENO;
    });
    // In the send cases the transfer fails as well, so the message checked below is what shows
    // that the output error was noticed. Ending with a status also means that the closed pipe did
    // not kill the process by SIGPIPE.
    ASSERT_EQ(cli.ExitCode(), 1) << cli.Errors();
    const std::string reason = std::strerror(pipe_case ? EPIPE : ENOSPC);
    EXPECT_NE(cli.Errors().find("cannot write to standard output: " + reason), std::string::npos)
        << cli.Errors();
}

// The version is one short line, so its error may come up only when buffered output is flushed at
// the end.
INSTANTIATE_TEST_SUITE_P(
    Table, CliOutputErrorTest,
    ::testing::Values(OutputCase{"interfaces_full", {"interfaces"}, false},
                      OutputCase{"interfaces_pipe", {"interfaces"}, true},
                      OutputCase{"version_full", {"--version"}, false},
                      OutputCase{"help_pipe", {"send", "--help"}, true},
                      OutputCase{"send_full", {"send", "NOBODY", "FILE"}, false},
                      OutputCase{"send_json_pipe", {"send", "--json", "NOBODY", "FILE"}, true}),
    [](const auto& info) { return std::string(info.param.label); });

// Regression: a listener killed in the middle of a file left the partial data
// in the download folder under a UUID name, where nothing ever removed it.
TEST_F(CliTest, AListenerKilledMidFileLeavesNothingBehind) {
    const std::string out = tmp.file("out");
    CliProcess listener({"listen", "--dir", out, "127.0.0.1:0"}, tmp);
    const uint16_t port = WaitForListeningPort(listener);
    ASSERT_NE(port, 0);
    const int fd = StartPartialFile(listener, port, out, "killed.bin", 100000);
    ASSERT_GE(fd, 0);
    // SIGKILL cannot be caught, so no cleanup code runs. The folder can be empty afterwards only
    // if the unfinished file had no name in it.
    listener.Signal(SIGKILL);
    EXPECT_EQ(listener.ExitCode(), 128 + SIGKILL);
    close(fd);
    EXPECT_TRUE(testsupport::list_dir(out).empty());
}

// Regression: a write past the file-size limit raised SIGXFSZ, which killed the
// whole listener and left its temporary file.
TEST_F(CliTest, AFileSizeLimitFailsThatTransferAndTheListenerGoesOn) {
    const std::string out = tmp.file("out");
    const std::string big = tmp.file("big.bin");
    const std::string small = tmp.file("small.bin");
    // Both files are written before the limit is lowered, which would otherwise apply to this
    // process too.
    testsupport::write_file(big, testsupport::random_bytes(300000, 5));
    testsupport::write_file(small, testsupport::random_bytes(20000, 6));
    rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limited = old_limit;
    // 100000 lies between the two file sizes, so big.bin with 300000 bytes must fail and small.bin
    // with 20000 must pass. Only the soft limit is lowered; that is what allows it to be raised
    // again below.
    limited.rlim_cur = 100000;
    // Only the listener gets the limit: it is inherited through fork and
    // lifted here again at once.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    CliProcess listener({"listen", "--dir", out, "--count", "2", "127.0.0.1:0"}, tmp);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const uint16_t port = WaitForListeningPort(listener);
    ASSERT_NE(port, 0);

    // One file at a time, big.bin given first, so that small.bin shows the listener still at work
    // after the failure.
    CliProcess sender({"send", "--parallel", "1", "127.0.0.1:" + std::to_string(port), big, small},
                      tmp);
    EXPECT_EQ(sender.ExitCode(), 1);
    EXPECT_NE(sender.Output().find("FAILED big.bin"), std::string::npos) << sender.Output();
    EXPECT_NE(sender.Output().find("sent small.bin (20000 bytes)"), std::string::npos)
        << sender.Output();
    EXPECT_EQ(listener.ExitCode(std::chrono::seconds(30)), 1);
    EXPECT_NE(listener.Output().find("FAILED big.bin at COMPLETED (INCOMPLETE)"), std::string::npos)
        << listener.Output();
    // The exact list also rules out a leftover of big.bin under another name.
    EXPECT_EQ(testsupport::list_dir(out), std::vector<std::string>{"small.bin"});
    EXPECT_EQ(testsupport::read_file(out + "/small.bin"), testsupport::read_file(small));
}

// Regression: a named pipe among the files hung the sender for good, and SIGINT
// could not end it; a device was not checked at all.
TEST_F(CliTest, APipeAndADeviceAmongTheFilesFailAtOnceAndTheOthersGo) {
    const std::string out = tmp.file("out");
    const std::string pipe = tmp.file("pipe");
    // Nothing ever opens this pipe for writing, so a plain blocking open for reading would wait
    // without end.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    const std::string good = tmp.file("good.bin");
    testsupport::write_file(good, testsupport::random_bytes(50000, 8));
    CliProcess listener({"listen", "--dir", out, "--count", "1", "127.0.0.1:0"}, tmp);
    const uint16_t port = WaitForListeningPort(listener);
    ASSERT_NE(port, 0);
    // The good file comes last, so a sender stuck on either of the others could be noticed by its
    // absence. /dev/zero can be opened, but reading it never reaches an end.
    CliProcess sender({"send", "127.0.0.1:" + std::to_string(port), pipe, "/dev/zero", good}, tmp);
    // The time limit turns a hang into a failed test.
    EXPECT_EQ(sender.ExitCode(std::chrono::seconds(30)), 1);
    EXPECT_NE(sender.Output().find("FAILED pipe at OPENING_READ_FILE (OPEN_FILE_FAILED)"),
              std::string::npos)
        << sender.Output();
    EXPECT_NE(sender.Output().find("FAILED zero at OPENING_READ_FILE (OPEN_FILE_FAILED)"),
              std::string::npos)
        << sender.Output();
    EXPECT_NE(sender.Output().find("sent good.bin (50000 bytes)"), std::string::npos);
    EXPECT_EQ(listener.ExitCode(), 0);
}

// A signal that asks the program to stop, with the exit status expected when it cuts work short.
struct StopSignal {
    const char* name;
    int signal;
    int status; // as a shell shows it: 128 plus the signal's number
};

class CliStopTest : public CliTest, public ::testing::WithParamInterface<StopSignal> {};

// Regression (the status): an interrupted send ended with 1, which shells do
// not take for an interruption.
TEST_P(CliStopTest, EndsASendWhoseConnectIsNeverAnsweredAsTheSignalWould) {
    const std::string file = tmp.file("f.bin");
    testsupport::write_file(file, "x");
    uint16_t port = 0;
    // A queue length of 0 still leaves room for one connection on Linux, which the filler takes.
    // The sender's connect then gets no answer.
    const int listening = rawpeer::Listen(&port, 0);
    ASSERT_GE(listening, 0);
    const int filler = rawpeer::Connect(port); // fills the queue of one
    ASSERT_GE(filler, 0);
    // A time-out of ten minutes against a wait of ten seconds: only the signal can end the sender
    // in time.
    CliProcess sender({"send", "--timeout", "600000", "127.0.0.1:" + std::to_string(port), file},
                      tmp);
    // Waits until the sender's connect is under way, so the signal does not come before it. The
    // filler's socket leads to the same port, so the state asked for is what tells the two apart.
    ASSERT_TRUE(wait_for(
        [&] { return rawpeer::HasLoopbackSocket(rawpeer::SocketEnd::kRemote, port, "02"); }));
    sender.Signal(GetParam().signal);
    EXPECT_EQ(sender.ExitCode(std::chrono::seconds(10)), GetParam().status);
    EXPECT_NE(sender.Output().find("FAILED f.bin at CONNECTING_TO_DESTINATION"), std::string::npos)
        << sender.Output();
    // Everything was said before the end: the summary too.
    EXPECT_NE(sender.Output().find("0 succeeded, 1 failed"), std::string::npos) << sender.Output();
    close(filler);
    close(listening);
}

// A listener told to stop after --count transfers was interrupted before it
// got there; one without --count ends by a signal as it is meant to.
TEST_P(CliStopTest, EndsAListenerShortOfItsCountAsTheSignalWould) {
    // Both listeners are idle and get the same signal, so --count is what makes their exit
    // statuses differ.
    CliProcess counted({"listen", "--dir", tmp.file("a"), "--count", "5", "127.0.0.1:0"}, tmp);
    CliProcess endless({"listen", "--dir", tmp.file("b"), "127.0.0.1:0"}, tmp);
    ASSERT_NE(WaitForListeningPort(counted), 0) << counted.Errors();
    ASSERT_NE(WaitForListeningPort(endless), 0) << endless.Errors();
    counted.Signal(GetParam().signal);
    endless.Signal(GetParam().signal);
    EXPECT_EQ(counted.ExitCode(std::chrono::seconds(10)), GetParam().status);
    // 0 for either signal, unlike the counted listener, which still lacks five transfers.
    EXPECT_EQ(endless.ExitCode(std::chrono::seconds(10)), 0);
    EXPECT_NE(counted.Output().find("0 succeeded, 0 failed"), std::string::npos)
        << counted.Output();
}

// SIGINT is 2 and SIGTERM is 15, hence 128 + 2 = 130 and 128 + 15 = 143.
INSTANTIATE_TEST_SUITE_P(Signals, CliStopTest,
                         ::testing::Values(StopSignal{"SIGINT", SIGINT, 130},
                                           StopSignal{"SIGTERM", SIGTERM, 143}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
