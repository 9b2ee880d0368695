// How a receiver stores what arrives: an unnamed file that gets its name only
// once the stream ended whole, or, where the file system cannot make one, a
// temporary file named by a UUID. Both paths must leave the same results.
#include <cerrno>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/incoming_connection_handler.h"
#include "platform/FileChannel.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::list_dir;
using testsupport::wait_for;
using vell::socket_thread;

class StoreTest : public testsupport::TempDirTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        FileChannel::unnamed_files_enabled = GetParam();
        in = tmp.file("in");
        ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
        listener = std::make_unique<vell::incoming_connection_handler>(
            in.c_str(), rawpeer::Loopback(0),
            vell::worker_settings{.block_size = 4096, .timeout_ms = 10000});
        ASSERT_FALSE(listener->setup_failed());
        fd = rawpeer::Connect(listener->port());
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        listener.reset();
        if (fd >= 0)
            ::close(fd);
        FileChannel::unnamed_files_enabled = true;
    }
    // Sends the record and part of the data, and waits until it has arrived.
    void SendPart(const std::string& name, const std::string& whole, std::size_t part) {
        ASSERT_TRUE(
            rawpeer::SendAll(fd, rawpeer::Record(name, static_cast<uint32_t>(whole.size())) +
                                     whole.substr(0, part)));
        ASSERT_TRUE(wait_for([&] {
            const socket_thread* w = listener->at(0);
            return w && w->snapshot().bytes == static_cast<int64_t>(part);
        }));
    }
    const socket_thread* Ended() {
        EXPECT_TRUE(wait_for([&] { return listener->count_completed() == 1; }, 10s));
        return listener->at(0);
    }
    // What the folder shows of a file still being received.
    std::size_t EntriesWhileReceiving() const { return GetParam() ? 0u : 1u; }

    std::string in;
    std::unique_ptr<vell::incoming_connection_handler> listener;
    int fd = -1;
};

TEST_P(StoreTest, AWholeStreamGetsItsNameBeforeTheSenderIsTold) {
    const std::string content = testsupport::random_bytes(50000, 3);
    SendPart("whole.bin", content, 20000);
    ASSERT_EQ(list_dir(in).size(), EntriesWhileReceiving());
    // Where the file must have a name while it is written, the name says
    // what it is: a partial file of ours, hidden, that a later listener removes.
    if (EntriesWhileReceiving() == 1) {
        EXPECT_TRUE(IsPartName(list_dir(in)[0].c_str())) << list_dir(in)[0];
    }
    ASSERT_TRUE(rawpeer::SendAll(fd, content.substr(20000)));
    rawpeer::HalfClose(fd);
    // The orderly close comes only once the file is under its name.
    ASSERT_TRUE(rawpeer::ReadToEnd(fd).orderly_end);
    EXPECT_EQ(list_dir(in), std::vector<std::string>{"whole.bin"});
    EXPECT_EQ(testsupport::read_file(in + "/whole.bin"), content);
    const socket_thread* w = Ended();
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_FALSE(s.failed);
    EXPECT_EQ(std::string(w->stored_path()), in + "/whole.bin");
}

TEST_P(StoreTest, ATakenNameKeepsTheOldFileAndStoresTheNewDataUnderAUuid) {
    testsupport::write_file(in + "/taken.bin", "old");
    SendPart("taken.bin", "new data", 3);
    ASSERT_TRUE(rawpeer::SendAll(fd, std::string("new data").substr(3)));
    rawpeer::HalfClose(fd);
    ASSERT_TRUE(rawpeer::ReadToEnd(fd).orderly_end);
    const socket_thread* w = Ended();
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_FALSE(s.failed);
    EXPECT_EQ(testsupport::read_file(in + "/taken.bin"), "old");
    const std::string stored = w->stored_path();
    const std::string uuid_name = stored.substr(in.size() + 1);
    EXPECT_EQ(uuid_name.size(), 36u);
    EXPECT_EQ(uuid_name.find_first_not_of("0123456789abcdef-"), std::string::npos) << uuid_name;
    EXPECT_EQ(testsupport::read_file(stored), "new data");
    EXPECT_EQ(list_dir(in).size(), 2u);
}

TEST_P(StoreTest, AStreamCutShortLeavesNothingUnderAnyName) {
    const std::string content(100000, 'c');
    SendPart("cut.bin", content, 30000);
    rawpeer::HalfClose(fd); // an orderly end, 70000 bytes early
    EXPECT_FALSE(rawpeer::ReadToEnd(fd).orderly_end);
    const socket_thread* w = Ended();
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, vell::INCOMPLETE);
    EXPECT_TRUE(list_dir(in).empty());
}

INSTANTIATE_TEST_SUITE_P(BothWays, StoreTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "NamedUuid"; });

// Naming the unnamed file goes through /proc, not a capability that only root
// has; CI runs as root, so the store path is tried as an ordinary user too.
TEST(StoreAsUser, AnOrdinaryUserCanNameAnUnnamedFile) {
    testsupport::TempDir tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            _exit(10);
        FileChannel channel(tmp.path().c_str());
        if (!channel.OpenUnnamed())
            _exit(channel.LastError() == EOPNOTSUPP ? 11 : 12);
        if (channel.Write("user data", 9) != 9)
            _exit(13);
        if (!channel.Link((tmp.path() + "/mine.bin").c_str()))
            _exit(14);
        _exit(channel.Close() ? 0 : 15);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 11)
        GTEST_SKIP() << "this file system has no unnamed files";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testsupport::read_file(tmp.file("mine.bin")), "user data");
}

// Regression: the listener cut its folder to 255 characters, so files landed in
// a parent of the folder asked for.
TEST(StoreFolder, ALongDownloadFolderIsUsedWhole) {
    testsupport::TempDir tmp;
    std::string folder = tmp.path();
    while (folder.size() < 600)
        folder += "/" + std::string(100, 'f');
    ASSERT_EQ(testsupport::make_dirs(folder), 0);
    vell::incoming_connection_handler listener(folder.c_str(), rawpeer::Loopback(0),
                                               {.block_size = 4096, .timeout_ms = 10000});
    ASSERT_FALSE(listener.setup_failed());
    const int fd = rawpeer::Connect(listener.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(rawpeer::SendAll(fd, rawpeer::Record("deep.bin", 4) + "deep"));
    rawpeer::HalfClose(fd);
    EXPECT_TRUE(rawpeer::ReadToEnd(fd).orderly_end);
    ::close(fd);
    EXPECT_EQ(testsupport::read_file(folder + "/deep.bin"), "deep");
}

// A record announcing 4 GiB or more carries the size's high bits behind the
// name; the receiver compares the whole count with them. A sender killed early
// ends its stream in order, so the count alone can tell that the file is not whole.
struct BigCase {
    const char* label;
    int64_t announced;
    std::size_t sent;
};

class BigAnnouncement : public ::testing::TestWithParam<BigCase> {};

TEST_P(BigAnnouncement, AStreamShorterThanTheWholeSizeIsNeverStored) {
    const BigCase c = GetParam();
    testsupport::TempDir tmp;
    vell::incoming_connection_handler listener(tmp.path().c_str(), rawpeer::Loopback(0));
    ASSERT_EQ(listener.failed.load(), 0);
    const int fd = rawpeer::Connect(listener.port());
    ASSERT_GE(fd, 0);
    std::string record = rawpeer::Record("big4g64k", static_cast<uint32_t>(c.announced));
    const auto high = static_cast<uint32_t>(static_cast<uint64_t>(c.announced) >> 32);
    for (int i = 0; i < 4; ++i)
        record[4 + 252 + i] = static_cast<char>(high >> (8 * i));
    ASSERT_TRUE(rawpeer::SendAll(fd, record + std::string(c.sent, 'b')));
    rawpeer::HalfClose(fd); // what the kernel does for a sender that was killed
    EXPECT_FALSE(rawpeer::ReadToEnd(fd).orderly_end);
    ::close(fd);
    ASSERT_TRUE(wait_for([&] { return listener.count_completed() == 1; }, 10s));
    const socket_thread* w = listener.at(0);
    EXPECT_EQ(w->failed.load(), 1);
    EXPECT_EQ(w->completion_code.load(), vell::INCOMPLETE);
    EXPECT_EQ(w->snapshot().local_size, c.announced);
    EXPECT_TRUE(list_dir(tmp.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, BigAnnouncement,
                         ::testing::Values(BigCase{"FourGiBAndSixtyFourKiBAfterSixtyFourKiB",
                                                   (1LL << 32) + 65536, 65536},
                                           BigCase{"FourGiBAfterNothing", 1LL << 32, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
