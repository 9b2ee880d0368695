// The sending worker's failures, and its view of a receiver that went wrong.
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/sending_bundle.h"
#include "engine/socket_thread.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using vell::socket_thread;

class SenderTest : public testsupport::TempDirTest {
protected:
    std::unique_ptr<socket_thread> Start(const std::string& name, uint16_t port,
                                         int32_t block_size = 65536) {
        auto w = std::make_unique<socket_thread>();
        w->timeout_ms = 3000;
        EXPECT_TRUE(
            w->start_sender(tmp.path().c_str(), name.c_str(), rawpeer::Loopback(port), block_size));
        return w;
    }

    static uint16_t FreePort() { return rawpeer::FreePort(); }

    // A sparse file of the given size: no disk space, fast to read.
    void MakeSparse(const std::string& name, int64_t size) {
        const int fd = ::open(tmp.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
};

TEST_F(SenderTest, AMissingFileFailsAtOnceWithoutHoldingTheStarter) {
    vell::sending_bundle bundle;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        bundle.start_sending(tmp.path().c_str(), ("missing" + std::to_string(i)).c_str(),
                             rawpeer::Loopback(FreePort()));
    // The start handshake waits for the body to begin, not for it to be seen
    // running; five bodies that end at once must not cost two seconds each
    // (ten in all). Five thread starts on a loaded machine may take a while.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
    ASSERT_TRUE(testsupport::wait_for([&] { return bundle.count_completed() == 5; }, 5s));
    for (const vell::worker_snapshot& s : bundle.snapshots()) {
        EXPECT_TRUE(s.failed);
        EXPECT_EQ(s.code, vell::OPEN_FILE_FAILED);
        EXPECT_STREQ(s.state_name, "OPENING_READ_FILE");
        EXPECT_EQ(s.bytes, 0);
    }
}

TEST_F(SenderTest, AFolderIsNotAFileToSend) {
    ASSERT_EQ(::mkdir(tmp.file("sub").c_str(), 0755), 0);
    auto w = Start("sub", FreePort());
    ASSERT_TRUE(w->wait_finished(5.0));
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_EQ(s.code, vell::OPEN_FILE_FAILED);
    EXPECT_EQ(s.state, vell::OPENING_READ_FILE);
}

// Regression: a named pipe blocked the sender in open() for good, beyond any
// stop request; a device was read as if it were a file.
struct SourceCase {
    const char* label;
    const char* folder; // nullptr: the test's own folder
    const char* name;
    int error;
};

class SenderSource : public SenderTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SenderSource, IsRefusedAtOnceWhenItIsNotARegularFile) {
    ASSERT_EQ(::mkfifo(tmp.file("pipe").c_str(), 0644), 0);
    auto w = std::make_unique<socket_thread>();
    const std::string folder = GetParam().folder ? GetParam().folder : tmp.path();
    ASSERT_TRUE(
        w->start_sender(folder.c_str(), GetParam().name, rawpeer::Loopback(FreePort()), 65536));
    ASSERT_TRUE(w->wait_finished(5.0));
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, vell::OPEN_FILE_FAILED);
    EXPECT_STREQ(s.state_name, "OPENING_READ_FILE");
    EXPECT_EQ(s.system_error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(NotFiles, SenderSource,
                         ::testing::Values(SourceCase{"NamedPipe", nullptr, "pipe", EOPNOTSUPP},
                                           SourceCase{"DevZero", "/dev", "zero", EOPNOTSUPP},
                                           SourceCase{"DevNull", "/dev/", "null", EOPNOTSUPP},
                                           SourceCase{"Folder", "/", "tmp", EISDIR},
                                           SourceCase{"Missing", nullptr, "missing.bin", ENOENT}),
                         [](const auto& info) { return std::string(info.param.label); });

// Regression: the folder was cut to 499 characters, so "<long>/sub" became
// "<long>", and a file of the same name there was sent as if it were the one
// asked for.
TEST_F(SenderTest, ALongFolderIsKeptWholeAndTheRightFileIsSent) {
    std::string deep = tmp.path();
    while (deep.size() < 560)
        deep += "/" + std::string(100, 'p');
    ASSERT_EQ(testsupport::make_dirs(deep + "/sub"), 0);
    testsupport::write_file(deep + "/f.bin", "the wrong file");
    testsupport::write_file(deep + "/sub/f.bin", "the right one");
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    auto w = std::make_unique<socket_thread>();
    ASSERT_TRUE(w->start_sender((deep + "/sub").c_str(), "f.bin", rawpeer::Loopback(port), 65536));
    const int fd = rawpeer::Accept(listening, 5000);
    ASSERT_GE(fd, 0);
    const rawpeer::Drained got = rawpeer::ReadToEnd(fd);
    EXPECT_EQ(got.bytes, rawpeer::Record("f.bin", 13) + "the right one");
    ::close(fd);
    ASSERT_TRUE(w->wait_finished(5.0));
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_FALSE(s.failed);
    ::close(listening);
}

TEST_F(SenderTest, ANameOf300CharactersIsCutTo255) {
    auto w = Start(std::string(300, 'n'), FreePort());
    ASSERT_TRUE(w->wait_finished(5.0));
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_EQ(s.name, std::string(255, 'n'));
    EXPECT_EQ(s.code, vell::OPEN_FILE_FAILED);
    EXPECT_EQ(s.state, vell::OPENING_READ_FILE);
    // Refused because the record cannot carry it, not because a cut name is missing.
    EXPECT_EQ(s.system_error, ENAMETOOLONG);
}

TEST_F(SenderTest, NoListenerFailsToConnect) {
    testsupport::write_file(tmp.file("f.bin"), "content");
    auto w = Start("f.bin", FreePort());
    ASSERT_TRUE(w->wait_finished(5.0));
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, vell::CONNECT_FAILED);
    EXPECT_STREQ(s.state_name, "CONNECTING_TO_DESTINATION");
    EXPECT_EQ(s.bytes, 0);
    EXPECT_EQ(s.announced_size, 7);
}

TEST_F(SenderTest, AResetAfterAllDataWasSentIsASendFailure) {
    testsupport::write_file(tmp.file("f.bin"), std::string(10000, 'f'));
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    auto w = Start("f.bin", port);
    const int fd = rawpeer::Accept(listening, 5000);
    ASSERT_GE(fd, 0);
    const rawpeer::Drained got = rawpeer::ReadToEnd(fd);
    ASSERT_TRUE(got.orderly_end);
    EXPECT_EQ(got.bytes.size(), 264u + 10000u);
    // Everything came, yet the receiver could not store it and says so.
    rawpeer::ResetClose(fd);
    ASSERT_TRUE(w->wait_finished(5.0));
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, vell::SEND_FAILED);
    EXPECT_EQ(s.state, vell::COMPLETED);
    ::close(listening);
}

TEST_F(SenderTest, AReceiverThatNeverClosesIsNotASuccess) {
    // Regression: a frozen receiver that took every byte but never closed (nor
    // stored) used to leave the sender reporting success once its wait for the
    // close timed out.
    testsupport::write_file(tmp.file("f.bin"), std::string(5000, 'f'));
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    auto w = std::make_unique<socket_thread>();
    w->timeout_ms = 300;
    ASSERT_TRUE(w->start_sender(tmp.path().c_str(), "f.bin", rawpeer::Loopback(port), 65536));
    const int fd = rawpeer::Accept(listening, 5000);
    ASSERT_GE(fd, 0);
    const rawpeer::Drained got = rawpeer::ReadToEnd(fd);
    ASSERT_TRUE(got.orderly_end);
    ASSERT_TRUE(w->wait_finished(5.0));
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, vell::SEND_FAILED);
    EXPECT_EQ(s.state, vell::COMPLETED);
    ::close(fd);
    ::close(listening);
}

TEST_F(SenderTest, AReceiverThatResetsEarlyIsASendFailure) {
    MakeSparse("big.bin", 64 << 20);
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    auto w = Start("big.bin", port);
    const int fd = rawpeer::Accept(listening, 5000);
    ASSERT_GE(fd, 0);
    std::string record;
    ASSERT_TRUE(rawpeer::ReadExactly(fd, 264, &record));
    rawpeer::ResetClose(fd);
    ASSERT_TRUE(w->wait_finished(5.0));
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, vell::SEND_FAILED);
    EXPECT_EQ(s.state, vell::COMPLETED);
    EXPECT_LT(s.bytes, int64_t{64} << 20);
    ::close(listening);
}

TEST_F(SenderTest, AStopRequestInTheDataPhaseIsIncomplete) {
    MakeSparse("big.bin", 64 << 20);
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    auto w = Start("big.bin", port);
    const int fd = rawpeer::Accept(listening, 5000);
    ASSERT_GE(fd, 0);
    // Not reading lets the socket buffers fill, so the sender cannot finish
    // before the stop request comes.
    ASSERT_TRUE(testsupport::wait_for([&] { return w->snapshot().bytes > 0; }, 5s));
    w->request_stop();
    const rawpeer::Drained got = rawpeer::ReadToEnd(fd);
    EXPECT_TRUE(got.orderly_end);
    ::close(fd);
    ASSERT_TRUE(w->wait_finished(5.0));
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, vell::INCOMPLETE);
    EXPECT_EQ(s.state, vell::COMPLETED);
    EXPECT_EQ(static_cast<int64_t>(got.bytes.size()) - 264, s.bytes);
    ::close(listening);
}

// The record carries the low 32 bits of the size; inside, counts are 64-bit.
TEST_F(SenderTest, AFileOf4GiBAndMoreAnnouncesTheLow32BitsOfItsSize) {
    const int64_t size = (int64_t{1} << 32) + 5;
    MakeSparse("huge.bin", size);
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    auto w = Start("huge.bin", port);
    const int fd = rawpeer::Accept(listening, 5000);
    ASSERT_GE(fd, 0);
    std::string record;
    ASSERT_TRUE(rawpeer::ReadExactly(fd, 264, &record));
    EXPECT_EQ(record.substr(260), std::string("\x05\x00\x00\x00", 4));
    // The sender goes on past the announced 5 bytes: the whole file is sent.
    std::string more;
    ASSERT_TRUE(rawpeer::ReadExactly(fd, 100000, &more));
    const vell::worker_snapshot running = w->snapshot();
    EXPECT_EQ(running.announced_size, 5);
    EXPECT_EQ(running.local_size, size);
    EXPECT_GT(running.bytes, 5);
    rawpeer::ResetClose(fd);
    ASSERT_TRUE(w->wait_finished(5.0));
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_EQ(s.code, vell::SEND_FAILED);
    ::close(listening);
}

TEST_F(SenderTest, AnEmptyFileSendsTheRecordAlone) {
    testsupport::write_file(tmp.file("empty.bin"), "");
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    auto w = Start("empty.bin", port);
    const int fd = rawpeer::Accept(listening, 5000);
    ASSERT_GE(fd, 0);
    const rawpeer::Drained got = rawpeer::ReadToEnd(fd);
    EXPECT_TRUE(got.orderly_end);
    EXPECT_EQ(got.bytes, rawpeer::Record("empty.bin", 0));
    ::close(fd);
    ASSERT_TRUE(w->wait_finished(5.0));
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_FALSE(s.failed);
    EXPECT_EQ(s.bytes, 0);
    ::close(listening);
}

} // namespace
