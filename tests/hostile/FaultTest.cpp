// Faults around the receiver: a full file system, a receiver killed mid-data,
// a listener deleted under a hundred transfers, a full descriptor table.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/FileRecord.h"
#include "engine/incoming_connection_handler.h"
#include "engine/sending_bundle.h"
#include "engine/socket_thread.h"
#include "engine/worker_snapshot.h"
#include "platform/FileChannel.h"
#include "platform/PeerAddress.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ChildProcess;
using testsupport::WaitForListeningPort;

using namespace vell;
using namespace std::chrono_literals;

using rawpeer::Loopback;

// ---------------------------------------------------------------------------
// A download folder that cannot take the whole file.

enum class FullKind { kFileSizeLimit, kSmallTmpfs };

class FullFileSystem : public ::testing::TestWithParam<FullKind> {
protected:
    void SetUp() override {
        download_ = tmp_.file("download");
        ASSERT_EQ(mkdir(download_.c_str(), 0755), 0);
        // Written before any limit applies: the sender only reads it.
        testsupport::write_file(source_.file("big.bin"), testsupport::random_bytes(1 << 20, 61));
        if (GetParam() == FullKind::kSmallTmpfs) {
            if (mount("quillpost-test", download_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                      "size=64k") != 0)
                GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
            mounted_ = true;
        } else {
            // EFBIG instead of the signal's default, which would end the process.
            old_xfsz_ = std::signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit_), 0);
            rlimit small = old_limit_;
            small.rlim_cur = rlim_t{64} * 1024;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            limited_ = true;
        }
    }
    void TearDown() override {
        if (limited_) {
            setrlimit(RLIMIT_FSIZE, &old_limit_);
            std::signal(SIGXFSZ, old_xfsz_);
        }
        if (mounted_)
            umount2(download_.c_str(), MNT_DETACH);
    }

    testsupport::TempDir tmp_;
    testsupport::TempDir source_;
    std::string download_;
    bool mounted_ = false;
    bool limited_ = false;
    rlimit old_limit_ = {};
    void (*old_xfsz_)(int) = SIG_DFL;
};

TEST_P(FullFileSystem, WorkerFailsKeepsNoPartialDataAndTheSenderLearnsIt) {
    incoming_connection_handler listener(download_.c_str(), Loopback(0),
                                         {.block_size = 4096, .timeout_ms = 5000});
    ASSERT_FALSE(listener.setup_failed());
    sending_bundle senders({.block_size = 4096, .timeout_ms = 5000});
    senders.start_sending(source_.path().c_str(), "big.bin", Loopback(listener.port()));
    socket_thread* sender = senders.at(0);
    ASSERT_NE(sender, nullptr);

    ASSERT_TRUE(testsupport::wait_for([&] {
        socket_thread* w = listener.at(0);
        return w && w->finished.load() && sender->finished.load();
    }));
    const socket_thread& receiver = *listener.at(0);
    EXPECT_EQ(receiver.failed.load(), 1);
    if (GetParam() == FullKind::kSmallTmpfs) {
        // The folder's free space is known before the data comes: the file
        // is refused before any of it is written.
        EXPECT_STREQ(CompletionCodeName(receiver.completion_code.load()), "PERMISSION_DENIED");
        EXPECT_STREQ(receiver.state_name(), "VERIFYING_PERMISSIONS");
        EXPECT_EQ(receiver.system_error.load(), ENOSPC);
    } else {
        EXPECT_STREQ(CompletionCodeName(receiver.completion_code.load()), "INCOMPLETE");
        EXPECT_STREQ(receiver.state_name(), "COMPLETED");
    }
    EXPECT_STREQ(receiver.stored_path(), "");
    // Neither the partial data under the announced name nor the temporary file.
    EXPECT_TRUE(testsupport::list_dir(download_).empty());
    // The receiver's reset tells the sender its file did not land.
    EXPECT_EQ(sender->failed.load(), 1);
    EXPECT_STREQ(CompletionCodeName(sender->completion_code.load()), "SEND_FAILED");
}

INSTANTIATE_TEST_SUITE_P(Faults, FullFileSystem,
                         ::testing::Values(FullKind::kFileSizeLimit, FullKind::kSmallTmpfs),
                         [](const auto& info) {
                             return info.param == FullKind::kFileSizeLimit ? "FileSizeLimit"
                                                                           : "SmallTmpfs";
                         });

// ---------------------------------------------------------------------------
// The receiving process dies in the middle of the data.

TEST(ReceiverKilled, SenderFailsAndNeverReportsSuccess) {
    testsupport::TempDir tmp;
    const std::string download = tmp.file("download");
    const std::string source = tmp.file("source");
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
    // Far more than the socket buffers hold, so that a stopped receiver
    // holds the sender in its data phase, and with small receive blocks long
    // enough to be caught in the middle. Sparse: quick to make and to read.
    constexpr off_t kSize = 1LL << 30;
    {
        const int fd = ::open((source + "/huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kSize), 0);
        ::close(fd);
    }
    ChildProcess child({QUILLPOST_CLI_PATH, "listen", "--dir", download, "--count", "1",
                        "--timeout", "10000", "--block-size", "1024", "127.0.0.1:0"},
                       tmp.file("listen.out"));
    ASSERT_TRUE(child.started());
    const uint16_t port = WaitForListeningPort(child, 30s);
    ASSERT_NE(port, 0) << child.Output();

    sending_bundle senders({.timeout_ms = 5000});
    senders.start_sending(source.c_str(), "huge.bin", Loopback(port));
    socket_thread* sender = senders.at(0);
    ASSERT_NE(sender, nullptr);
    ASSERT_TRUE(testsupport::wait_for(
        [&] { return sender->bytes_transferred.load() > (4 << 20) || sender->finished.load(); },
        30s));
    child.Signal(SIGSTOP);
    ASSERT_FALSE(sender->finished.load()) << "the transfer ended before the receiver was stopped";
    EXPECT_LT(sender->bytes_transferred.load(), kSize);
    child.Signal(SIGKILL);
    ASSERT_TRUE(child.Wait(10s));
    EXPECT_TRUE(WIFSIGNALED(child.status()) && WTERMSIG(child.status()) == SIGKILL)
        << "status " << child.status();

    ASSERT_TRUE(testsupport::wait_for([&] { return sender->finished.load(); }, 20s));
    EXPECT_EQ(sender->failed.load(), 1);
    const std::string code = CompletionCodeName(sender->completion_code.load());
    EXPECT_TRUE(code == "SEND_FAILED" || code == "INCOMPLETE") << code;
    EXPECT_STREQ(sender->state_name(), "COMPLETED");
}

// ---------------------------------------------------------------------------
// The receiving process dies after the last byte came but before the file got
// its name. The window is widened by strace, which holds the naming call.

bool ProgramExists(const char* path) {
    return ::access(path, X_OK) == 0;
}

// The first child of process pid (strace's tracee), 0 while there is none.
pid_t FirstChildOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    return in >> child ? child : 0;
}

// True while a thread of process pid sits in one of the system calls given.
bool AnyThreadIn(pid_t pid, const std::vector<long>& calls) {
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "syscall");
        long current = -1;
        if (in >> current && std::find(calls.begin(), calls.end(), current) != calls.end())
            return true;
    }
    return false;
}

TEST(ReceiverKilledBeforeNaming, TheSenderReportsTheFailureAndNothingIsStored) {
    if (!ProgramExists("/usr/bin/strace"))
        GTEST_SKIP() << "skipped: strace is not installed";
    testsupport::TempDir tmp;
    const std::string download = tmp.file("download");
    const std::string source = tmp.file("source");
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
    testsupport::write_file(source + "/one.bin", testsupport::random_bytes(1 << 20, 19));
    // Either naming call, whichever the file system takes, waits 3 s; a kill
    // meanwhile takes effect (the descriptors close) once that wait is over.
    ChildProcess traced({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                         "trace=linkat,renameat2", "-e",
                         "inject=linkat,renameat2:delay_enter=3000000", QUILLPOST_CLI_PATH,
                         "listen", "--dir", download, "--count", "1", "127.0.0.1:0"},
                        tmp.file("listen.out"));
    ASSERT_TRUE(traced.started());
    const uint16_t port = WaitForListeningPort(traced, 30s);
    if (port == 0 && traced.Wait(1s))
        GTEST_SKIP() << "skipped: strace cannot trace here: " << traced.Output();
    ASSERT_NE(port, 0) << traced.Output();
    const pid_t receiver = FirstChildOf(traced.pid());
    ASSERT_GT(receiver, 0);

    // The failure must come from the death, not from a time-out.
    sending_bundle senders({.timeout_ms = 20000});
    senders.start_sending(source.c_str(), "one.bin", Loopback(port));
    socket_thread* sender = senders.at(0);
    ASSERT_NE(sender, nullptr);
    ASSERT_TRUE(testsupport::wait_for(
        [&] {
            return AnyThreadIn(receiver, {SYS_linkat, SYS_renameat2});
        },
        20s))
        << traced.Output();
    ASSERT_FALSE(sender->finished.load()) << "the sender ended before the file was named";
    ::kill(receiver, SIGKILL);
    const auto killed = std::chrono::steady_clock::now();

    ASSERT_TRUE(testsupport::wait_for([&] { return sender->finished.load(); }, 15s));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 10s);
    const worker_snapshot s = sender->snapshot();
    EXPECT_FALSE(s.succeeded) << "reported sent, yet the folder holds "
                              << testsupport::list_dir(download).size() << " files";
    EXPECT_STREQ(CompletionCodeName(s.code), "SEND_FAILED");
    EXPECT_EQ(s.system_error, ECONNRESET) << std::strerror(s.system_error);
    EXPECT_TRUE(traced.Wait(10s));
    EXPECT_TRUE(testsupport::list_dir(download).empty());
}

// ---------------------------------------------------------------------------
// A slow disk: every writeback the receiver starts and waits for takes a
// while, and so does the last sync. The receiver is paced by its disk, the
// sender by the receiver; none of its waits may end in a failure for a file
// that is then stored. The whole transfer takes longer than the time-out,
// while the longest silence the sender sees (the receiver draining what its
// socket holds after the sender's last byte was acknowledged, then the last
// syncs: about 2 s here) stays well inside it, also on a loaded machine or
// under a sanitizer.

TEST(SlowDisk, AReceiverPacedByItsDiskNeverFailsItsSender) {
    if (!ProgramExists("/usr/bin/strace"))
        GTEST_SKIP() << "skipped: strace is not installed";
    testsupport::TempDir tmp;
    const std::string download = tmp.file("download");
    const std::string source = tmp.file("source");
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
    constexpr int64_t kSize = 64 << 20;
    testsupport::write_file(source + "/paced.bin", testsupport::random_bytes(kSize, 23));
    // About 6.7 MiB/s while the data arrives (10 s), and a second for the last sync.
    ChildProcess traced({"/usr/bin/strace",
                         "-f",
                         "-qq",
                         "--seccomp-bpf",
                         "-o",
                         "/dev/null",
                         "-e",
                         "trace=sync_file_range,fdatasync",
                         "-e",
                         "inject=sync_file_range:delay_enter=300000",
                         "-e",
                         "inject=fdatasync:delay_enter=1000000",
                         QUILLPOST_CLI_PATH,
                         "listen",
                         "--dir",
                         download,
                         "--count",
                         "1",
                         "--timeout",
                         "6000",
                         "127.0.0.1:0"},
                        tmp.file("listen.out"));
    ASSERT_TRUE(traced.started());
    const uint16_t port = WaitForListeningPort(traced, 30s);
    if (port == 0 && traced.Wait(1s))
        GTEST_SKIP() << "skipped: strace cannot trace here: " << traced.Output();
    ASSERT_NE(port, 0) << traced.Output();

    sending_bundle senders({.timeout_ms = 6000});
    const auto started = std::chrono::steady_clock::now();
    senders.start_sending(source.c_str(), "paced.bin", Loopback(port));
    socket_thread* sender = senders.at(0);
    ASSERT_NE(sender, nullptr);
    ASSERT_TRUE(testsupport::wait_for([&] { return sender->finished.load(); }, 120s));
    const auto took = std::chrono::steady_clock::now() - started;
    const worker_snapshot s = sender->snapshot();
    EXPECT_TRUE(s.succeeded) << CompletionCodeName(s.code) << ": " << std::strerror(s.system_error)
                             << "\n"
                             << traced.Output();
    // The disk set the pace: the transfer took longer than its time-out.
    EXPECT_GT(took, 6s);
    EXPECT_TRUE(traced.Wait(30s));
    EXPECT_TRUE(testsupport::read_file(download + "/paced.bin") ==
                testsupport::read_file(source + "/paced.bin"));
}

// ---------------------------------------------------------------------------
// A file system without unnamed files (FUSE): what a killed receiver leaves is
// a partial file of ours, which the next listener on the folder removes.

class FuseMount {
public:
    FuseMount(const std::string& backing, const std::string& mount) : mount_(mount) {
        if (!ProgramExists("/usr/bin/bindfs")) {
            why_ = "bindfs is not installed";
            return;
        }
        const std::string command = "/usr/bin/bindfs '" + backing + "' '" + mount + "' 2>&1";
        mounted_ = std::system(command.c_str()) == 0;
        if (!mounted_)
            why_ = "FUSE is refused here (bindfs could not mount)";
    }
    ~FuseMount() {
        if (mounted_)
            testsupport::run_command("/bin/fusermount -u -z '" + mount_ + "' || umount -l '" +
                                     mount_ + "'");
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;
    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string mount_;
    std::string why_;
    bool mounted_ = false;
};

TEST(PartialFileWithoutUnnamedFiles, AKilledReceiversFileIsRemovedByTheNextListener) {
    testsupport::TempDir tmp;
    const std::string backing = tmp.file("backing");
    const std::string mount = tmp.file("mnt");
    ASSERT_EQ(mkdir(backing.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(mount.c_str(), 0755), 0);
    FuseMount fuse(backing, mount);
    if (!fuse.ok())
        GTEST_SKIP() << "skipped: " << fuse.why();
    const int unnamed = ::open(mount.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (unnamed >= 0) {
        ::close(unnamed);
        GTEST_SKIP() << "skipped: this FUSE mount takes unnamed files";
    }
    // A file kept under a UUID because its name was taken: it must stay.
    const std::string kept = "0f8e2a1c-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
    testsupport::write_file(backing + "/" + kept, "kept");

    auto first = std::make_unique<ChildProcess>(
        std::vector<std::string>{QUILLPOST_CLI_PATH, "listen", "--dir", mount, "--timeout", "30000",
                                 "127.0.0.1:0"},
        tmp.file("first.out"));
    const uint16_t port = WaitForListeningPort(*first, 30s);
    ASSERT_NE(port, 0) << first->Output();
    const int fd = rawpeer::Connect(port);
    ASSERT_GE(fd, 0);
    constexpr std::size_t kPart = 200000;
    ASSERT_TRUE(
        rawpeer::SendAll(fd, rawpeer::Record("partial.bin", 1 << 20) + std::string(kPart, 'p')));
    std::string partial;
    ASSERT_TRUE(testsupport::wait_for([&] {
        const std::string folder = backing + "/";
        for (const std::string& name : testsupport::list_dir(backing)) {
            struct stat st;
            if (name != kept && ::stat((folder + name).c_str(), &st) == 0 &&
                st.st_size == static_cast<off_t>(kPart))
                partial = name;
        }
        return !partial.empty();
    }));
    EXPECT_TRUE(IsPartName(partial.c_str())) << partial;
    first->Signal(SIGKILL);
    ASSERT_TRUE(first->Wait(10s));
    first.reset();
    ::close(fd);
    EXPECT_EQ(testsupport::list_dir(backing), (std::vector<std::string>{partial, kept}));

    ChildProcess second({QUILLPOST_CLI_PATH, "listen", "--dir", mount, "127.0.0.1:0"},
                        tmp.file("second.out"));
    ASSERT_NE(WaitForListeningPort(second, 30s), 0) << second.Output();
    EXPECT_EQ(testsupport::list_dir(backing), std::vector<std::string>{kept});
    second.Signal(SIGINT);
    EXPECT_TRUE(second.Wait(10s));
}

// ---------------------------------------------------------------------------
// Deleting the listener while a hundred receivers are in their data phase.

TEST(ListenerDeletion, EndsHundredReceiversInDataPhaseRemovesTheirFilesAndFreesThePort) {
    constexpr int kPeers = 100;
    testsupport::TempDir tmp;
    const std::string download = tmp.file("download");
    ASSERT_EQ(mkdir(download.c_str(), 0755), 0);
    // The receivers must not end by themselves: their receive time-out runs from
    // their last data, and the hundred connections plus the shared 5 s wait
    // can outlast the default 10 s on a loaded machine.
    // A hundred receivers from this one host, all admitted.
    listener_limits limits;
    limits.max_per_peer = kPeers;
    auto listener = std::make_unique<incoming_connection_handler>(
        download.c_str(), Loopback(0),
        vell::worker_settings{.block_size = 4096, .timeout_ms = 120000}, nullptr, limits);
    ASSERT_FALSE(listener->setup_failed());
    const uint16_t port = listener->port();

    std::vector<int> peers;
    for (int i = 0; i < kPeers; ++i) {
        const int fd = rawpeer::Connect(port);
        ASSERT_GE(fd, 0);
        peers.push_back(fd);
        ASSERT_TRUE(rawpeer::SendAll(fd, rawpeer::Record("r" + std::to_string(i), 1 << 20) +
                                             std::string(1000, 'd')));
    }
    ASSERT_TRUE(testsupport::wait_for(
        [&] {
            if (listener->count_active() != kPeers)
                return false;
            for (int i = 0; i < kPeers; ++i)
                if (listener->at(i)->bytes_transferred.load() < 1000)
                    return false;
            return true;
        },
        30s));
    // Files being received have no names until they are whole.
    EXPECT_TRUE(testsupport::list_dir(download).empty());

    std::vector<std::string> outcomes;
    const auto t0 = std::chrono::steady_clock::now();
    listener->shutdown([&](const socket_thread& w) {
        outcomes.push_back(std::string(CompletionCodeName(w.completion_code.load())) + " " +
                           w.state_name() + (w.failed.load() ? " failed" : " ok"));
    });
    listener.reset();
    const auto took = std::chrono::steady_clock::now() - t0;
    // One shared 5 s wait for the group, then the blocked ones are woken.
    EXPECT_LT(took, 9s) << std::chrono::duration<double>(took).count() << " s";

    ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(kPeers));
    for (const std::string& o : outcomes)
        EXPECT_EQ(o, "INCOMPLETE COMPLETED failed");
    EXPECT_TRUE(testsupport::list_dir(download).empty());
    for (int fd : peers)
        ::close(fd);

    incoming_connection_handler again(download.c_str(), Loopback(port), {.block_size = 4096});
    EXPECT_FALSE(again.setup_failed()) << std::strerror(again.setup_error());
    EXPECT_EQ(again.port(), port);
}

// ---------------------------------------------------------------------------
// A full descriptor table: the accept loop must neither spin nor give up.

// Process CPU time in seconds.
double CpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

TEST(DescriptorExhaustion, AcceptLoopWaitsWithoutSpinningAndServesOnceDescriptorsFree) {
    testsupport::TempDir tmp;
    const std::string download = tmp.file("download");
    ASSERT_EQ(mkdir(download.c_str(), 0755), 0);
    incoming_connection_handler listener(download.c_str(), Loopback(0),
                                         {.block_size = 4096, .timeout_ms = 5000});
    ASSERT_FALSE(listener.setup_failed());
    const uint16_t port = listener.port();
    // One whole transfer first. Besides showing the listener works, it lets
    // UndefinedBehaviorSanitizer cache its type checks of the engine's classes:
    // a check that misses its cache needs a pipe, which a full table refuses
    // (it then reports an "invalid vptr" that is not there).
    {
        const int warm_up = rawpeer::Connect(port);
        ASSERT_GE(warm_up, 0);
        ASSERT_TRUE(rawpeer::SendAll(warm_up, rawpeer::Record("warm-up.txt", 2) + "ok"));
        ::close(warm_up);
        ASSERT_TRUE(testsupport::wait_for([&] {
            socket_thread* w = listener.at(0);
            return w && w->finished.load();
        }));
        ASSERT_EQ(listener.at(0)->failed.load(), 0);
    }
    // Both peers own their descriptors before the table fills; they connect after.
    const int first = rawpeer::NewSocket();
    const int late = rawpeer::NewSocket();
    ASSERT_GE(first, 0);
    ASSERT_GE(late, 0);

    // Fill every free descriptor below a lowered limit.
    rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    std::vector<int> fillers;
    {
        rlimit low = old_limit;
        low.rlim_cur = 256;
        ASSERT_GT(old_limit.rlim_cur, low.rlim_cur);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            fillers.push_back(fd);
        }
    }
    // A thread blocked in accept() may already hold the number of its next
    // descriptor; the first connection uses it up, so that the loop's next
    // accept() meets EMFILE while the late connection waits in the backlog.
    const bool first_connected = rawpeer::ConnectSocket(first, port);
    const std::string data = "served after all";
    const bool late_sent =
        rawpeer::ConnectSocket(late, port) &&
        rawpeer::SendAll(late,
                         rawpeer::Record("late.txt", static_cast<uint32_t>(data.size())) + data);
    // A window of plain waiting, measured; nothing here may need a descriptor.
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    timespec pause = {0, long{300} * 1000 * 1000};
    while (nanosleep(&pause, &pause) != 0) {
    }
    const double cpu = CpuSeconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const uint16_t late_port = rawpeer::LocalPort(late);
    bool late_accepted_while_full = false;
    for (int32_t i = 0; i < listener.count(); ++i)
        late_accepted_while_full |= listener.at(i)->peer_port() == late_port;
    for (int fd : fillers)
        ::close(fd);
    setrlimit(RLIMIT_NOFILE, &old_limit);

    ASSERT_TRUE(first_connected);
    ASSERT_TRUE(late_sent);
    EXPECT_FALSE(late_accepted_while_full);
    // A loop retrying at once burns a whole core here.
    EXPECT_LT(cpu, 0.25 * wall) << cpu << " s of CPU in " << wall << " s";

    ::close(first);
    ::close(late);
    socket_thread* served = nullptr;
    ASSERT_TRUE(testsupport::wait_for([&] {
        for (int32_t i = 0; i < listener.count(); ++i)
            if (listener.at(i)->peer_port() == late_port)
                served = listener.at(i);
        return served && served->finished.load();
    }));
    EXPECT_EQ(served->failed.load(), 0) << CompletionCodeName(served->completion_code.load());
    EXPECT_EQ(testsupport::read_file(download + "/late.txt"), data);
}

} // namespace
