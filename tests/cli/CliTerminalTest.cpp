// Runs the real quillpost-cli with its standard error (and, where a row says
// so, its standard output) on a pseudo-terminal, on 127.0.0.1: the progress
// line and how much the program says.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::wait_for;

// The master side of a fresh pseudo-terminal, non-blocking; -1 on failure.
int OpenTerminal(std::string* slave) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0)
            close(master);
        return -1;
    }
    *slave = ptsname(master);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return master;
}

// A quillpost-cli process in a session of its own whose terminal is a
// pseudo-terminal of the given width. Standard error is that terminal;
// standard output is the terminal too, or the file out_path when one is given.
class TerminalProcess {
public:
    TerminalProcess(const std::vector<std::string>& args, const std::string& out_path, int columns)
        : master_(OpenTerminal(&slave_)),
          child_(Argv(args), {out_path.empty() ? "/dev/null" : out_path, ""},
                 [this, columns, both = out_path.empty()] { return Attach(columns, both); }) {}
    ~TerminalProcess() {
        if (master_ >= 0)
            close(master_);
    }
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    bool started() const { return master_ >= 0 && child_.started(); }

    // Everything the terminal has received so far.
    const std::string& Screen() {
        char buffer[4096];
        for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;)
            text_.append(buffer, static_cast<std::size_t>(n));
        return text_;
    }
    bool WaitForText(const std::string& wanted, std::chrono::milliseconds bound = 20s) {
        return wait_for([&] { return Screen().find(wanted) != std::string::npos; }, bound);
    }
    void Signal(int sig) const { child_.Signal(sig); }
    // The status as a shell shows it (128 plus the signal after a death by
    // one), waiting at most the bound; the terminal is read meanwhile, so
    // that a full terminal never holds the child up.
    std::optional<int> Wait(std::chrono::milliseconds bound = 60s) {
        std::optional<int> status;
        wait_for(
            [&] {
                Screen();
                status = child_.ExitCode(0ms);
                return status.has_value();
            },
            bound);
        Screen();
        return status;
    }

private:
    static std::vector<std::string> Argv(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {QUILLPOST_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // In the child: the terminal becomes the controlling one of a new session.
    bool Attach(int columns, bool both) const {
        if (setsid() < 0)
            return false;
        const int tty = open(slave_.c_str(), O_RDWR);
        if (tty < 0)
            return false;
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = 24;
        return ioctl(tty, TIOCSWINSZ, &size) == 0 && dup2(tty, STDERR_FILENO) >= 0 &&
               (!both || dup2(tty, STDOUT_FILENO) >= 0);
    }

    std::string slave_;
    int master_;
    testsupport::ChildProcess child_;
    std::string text_;
};

// The rows a terminal of the given width shows after text: CR goes back to
// the row's start, ESC [ K erases to its end, LF moves to the next row, and a
// character past the last column wraps to a new row.
std::vector<std::string> Rows(const std::string& text, std::size_t columns) {
    std::vector<std::string> rows(1);
    std::size_t col = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        std::string& row = rows.back();
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            rows.emplace_back();
            col = 0;
        } else if (text.compare(i, 3, "\033[K") == 0) {
            row.resize(std::min(col, row.size()));
            i += 2;
        } else {
            if (col >= columns) {
                rows.emplace_back();
                col = 0;
            }
            std::string& at = rows.back();
            if (at.size() <= col)
                at.resize(col + 1, ' ');
            at[col++] = c;
        }
    }
    std::erase_if(rows, [](const std::string& r) { return r.find_first_not_of(' ') == r.npos; });
    return rows;
}

// A receiver that takes the connection and never reads from it: the sender
// stays in the middle of its file until it is stopped.
class StalledReceiver {
public:
    StalledReceiver() { listening_ = rawpeer::Listen(&port_, 4); }
    ~StalledReceiver() {
        for (int fd : {accepted_, listening_})
            if (fd >= 0)
                close(fd);
    }
    std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }
    // Waits for the sender's connection and takes it; false when none came.
    bool TakeConnection() {
        accepted_ = rawpeer::Accept(listening_, 20000);
        return accepted_ >= 0;
    }

private:
    int listening_ = -1;
    int accepted_ = -1;
    uint16_t port_ = 0;
};

class CliTerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = tmp.file("big.bin");
        testsupport::write_file(file, std::string(32u << 20, 'q'));
    }
    TempDir tmp;
    std::string file;
};

struct ProgressRow {
    const char* name;
    std::vector<std::string> flags;
    bool drawn;
};

class CliProgressTest : public CliTerminalTest,
                        public ::testing::WithParamInterface<ProgressRow> {};

// Regression: progress was drawn only when standard output was a terminal, so
// send ... > log showed none; and nothing could turn it off.
TEST_P(CliProgressTest, IsDrawnOnStandardErrorWhenThatIsATerminal) {
    StalledReceiver receiver;
    const std::string out = tmp.file("out.log");
    std::vector<std::string> args = {"send", "--timeout", "600000"};
    args.insert(args.end(), GetParam().flags.begin(), GetParam().flags.end());
    args.insert(args.end(), {receiver.Target(), file});
    TerminalProcess sender(args, out, 200);
    ASSERT_TRUE(sender.started());
    ASSERT_TRUE(receiver.TakeConnection());
    // Every turn of the sender's loop draws before it looks for a signal, so
    // a run stopped with its worker going has drawn, if it draws at all.
    if (GetParam().drawn) {
        EXPECT_TRUE(sender.WaitForText(" active")) << sender.Screen();
    }
    sender.Signal(SIGINT);
    ASSERT_EQ(sender.Wait(), 130) << sender.Screen();
    const std::string screen = sender.Screen();
    EXPECT_EQ(screen.find("\033[K") != std::string::npos, GetParam().drawn) << screen;
    EXPECT_EQ(screen.find(" active") != std::string::npos, GetParam().drawn) << screen;
    // The report went to the file, and nothing of the terminal's with it.
    const std::string log = testsupport::read_file(out);
    EXPECT_NE(log.find("big.bin"), std::string::npos) << log;
    EXPECT_EQ(log.find('\033'), std::string::npos) << log;
    // The progress line is gone from the terminal once the run has ended.
    for (const std::string& row : Rows(screen, 200))
        EXPECT_EQ(row.find(" active"), std::string::npos) << row;
}

INSTANTIATE_TEST_SUITE_P(Rows, CliProgressTest,
                         ::testing::Values(ProgressRow{"Default", {}, true},
                                           ProgressRow{"NoProgress", {"--no-progress"}, false},
                                           ProgressRow{"Quiet", {"--quiet"}, false},
                                           ProgressRow{"ShortQuiet", {"-q"}, false},
                                           ProgressRow{"Json", {"--json"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Regression: a progress line wider than the terminal wrapped, and the erase
// before the next output cleared only its last row: the rest stayed on screen
// above the report.
TEST_F(CliTerminalTest, TheProgressLineNeverOutlivesTheRunOnANarrowTerminal) {
    constexpr int kColumns = 24;
    StalledReceiver receiver;
    TerminalProcess sender({"send", "--timeout", "600000", receiver.Target(), file}, "", kColumns);
    ASSERT_TRUE(sender.started());
    ASSERT_TRUE(receiver.TakeConnection());
    ASSERT_TRUE(sender.WaitForText("\033[K")) << sender.Screen();
    sender.Signal(SIGINT);
    ASSERT_EQ(sender.Wait(), 130) << sender.Screen();
    const std::vector<std::string> rows = Rows(sender.Screen(), kColumns);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().rfind("FAILED big.bin", 0), 0u) << sender.Screen();
}

// -q: a send that succeeds says nothing; one that fails says only that.
TEST_F(CliTerminalTest, QuietSaysOnlyWhatFailed) {
    const std::string folder = tmp.file("in");
    const uint16_t port = rawpeer::FreePort();
    const std::string target = "127.0.0.1:" + std::to_string(port);
    TerminalProcess listener({"listen", "-q", "--count", "2", "--dir", folder, target}, "", 200);
    ASSERT_TRUE(listener.started());
    // It says nothing, not even that it listens: the kernel's table tells.
    ASSERT_TRUE(wait_for(
        [&] { return rawpeer::HasLoopbackSocket(rawpeer::SocketEnd::kLocal, port, "0A"); }, 20s));
    TerminalProcess sender({"send", "-q", target, file}, "", 200);
    EXPECT_EQ(sender.Wait(), 0);
    EXPECT_EQ(sender.Screen(), "");
    const std::string missing = tmp.file("missing.bin");
    TerminalProcess failing({"send", "-q", target, missing}, "", 200);
    EXPECT_EQ(failing.Wait(), 1);
    const std::vector<std::string> said = Rows(failing.Screen(), 200);
    ASSERT_EQ(said.size(), 1u) << failing.Screen();
    EXPECT_EQ(said[0].rfind("FAILED missing.bin at OPENING_READ_FILE", 0), 0u) << said[0];
    // The listener says nothing of the file it stored; its second transfer is
    // one that never sent a record, a failure it does tell.
    const int fd = rawpeer::Connect(port);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(listener.Wait(), 1);
    const std::vector<std::string> heard = Rows(listener.Screen(), 200);
    ASSERT_EQ(heard.size(), 1u) << listener.Screen();
    EXPECT_EQ(heard[0].rfind("FAILED ", 0), 0u) << heard[0];
    EXPECT_EQ(testsupport::list_dir(folder), std::vector<std::string>{"big.bin"});
}

} // namespace
