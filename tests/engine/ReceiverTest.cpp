// The receiving worker behind the listener, driven by a raw peer: what it
// refuses, and that no failure leaves a file behind.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/incoming_connection_handler.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::list_dir;
using testsupport::wait_for;
using vell::socket_thread;

class ReceiverTest : public testsupport::TempDirTest {
protected:
    void SetUp() override {
        in = tmp.file("in");
        ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
        listener = std::make_unique<vell::incoming_connection_handler>(
            in.c_str(), rawpeer::Loopback(0),
            vell::worker_settings{.block_size = 4096, .timeout_ms = kWorkerTimeoutMs});
        ASSERT_FALSE(listener->setup_failed());
    }

    void TearDown() override {
        listener.reset();
        for (int fd : fds)
            ::close(fd);
    }

    int Open() {
        const int fd = rawpeer::Connect(listener->port());
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
        return fd;
    }

    // The one worker, once it has ended.
    const socket_thread* Ended() {
        EXPECT_TRUE(wait_for(
            [&] { return listener->count_completed() == 1 && listener->count_active() == 0; },
            10s));
        return listener->at(0);
    }

    void ExpectFailure(const socket_thread* w, int32_t code, int32_t state) {
        ASSERT_NE(w, nullptr);
        const vell::worker_snapshot s = w->snapshot();
        EXPECT_TRUE(s.failed);
        EXPECT_STREQ(vell::CompletionCodeName(s.code), vell::CompletionCodeName(code));
        EXPECT_STREQ(s.state_name, vell::ThreadStateName(state));
        EXPECT_STREQ(w->stored_path(), "");
    }

    // Neither the announced name nor a temporary file, in the download folder
    // or beside it.
    void ExpectNothingStored() {
        EXPECT_EQ(list_dir(in), std::vector<std::string>{});
        EXPECT_EQ(list_dir(tmp.path()), std::vector<std::string>{"in"});
    }

    // Receivers reset the connection when they fail, so that the sender does
    // not take an orderly close for a stored file.
    void ExpectReset(int fd) {
        const rawpeer::Drained d = rawpeer::ReadToEnd(fd);
        EXPECT_FALSE(d.orderly_end);
        EXPECT_EQ(d.error, ECONNRESET);
    }

    static constexpr int kWorkerTimeoutMs = 1000;
    std::string in;
    std::unique_ptr<vell::incoming_connection_handler> listener;
    std::vector<int> fds;
};

// Until the sender's end has come the stream's last byte stays in the socket,
// on the copy path as well, whatever the block size: a receiver that died now
// would reset the connection instead of closing it in order.
TEST_F(ReceiverTest, TheLastByteWaitsInTheSocketForTheSendersEnd) {
    const std::string content = testsupport::random_bytes(3 * 4096 + 10, 8);
    const int fd = Open();
    ASSERT_TRUE(rawpeer::SendAll(fd, rawpeer::Record("held.bin", content.size()) + content));
    const auto all_but_one = static_cast<int64_t>(content.size()) - 1;
    ASSERT_TRUE(wait_for(
        [&] { return listener->at(0) && listener->at(0)->bytes_transferred.load() >= all_but_one; },
        10s));
    EXPECT_FALSE(
        wait_for([&] { return listener->at(0)->bytes_transferred.load() > all_but_one; }, 200ms))
        << "the last byte was taken before the sender's end";
    rawpeer::HalfClose(fd);
    const socket_thread* w = Ended();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->snapshot().succeeded);
    EXPECT_TRUE(testsupport::read_file(in + "/held.bin") == content);
}

class RefusedName : public ReceiverTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RefusedName, EndsInPermissionDeniedAndCreatesNoFile) {
    const int fd = Open();
    // One send: a later send could consume the reset that ExpectReset looks for.
    rawpeer::SendAll(fd, rawpeer::Record(GetParam(), 7) + "payload");
    rawpeer::HalfClose(fd);
    ExpectFailure(Ended(), vell::PERMISSION_DENIED, vell::VERIFYING_PERMISSIONS);
    ExpectNothingStored();
    ExpectReset(fd);
    EXPECT_FALSE(testsupport::file_exists("/tmp/escaped-quillpost"));
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedName,
                         ::testing::Values("", ".", "..", "a/b", "a\\b", "c:x", "../x", "..\\x",
                                           "../../tmp/escaped-quillpost", "/tmp/escaped-quillpost",
                                           "x:", "dir/", ":"),
                         testsupport::named_by([](const std::string& name) { return name; }));

TEST_F(ReceiverTest, NamesThatOnlyLookOddAreStored) {
    for (const std::string name : {"...", ".hidden", "a b", "x..y"}) {
        const int fd = Open();
        ASSERT_TRUE(rawpeer::SendAll(fd, rawpeer::Record(name, 2) + "ok"));
        rawpeer::HalfClose(fd);
        EXPECT_TRUE(rawpeer::ReadToEnd(fd).orderly_end) << name;
        ASSERT_TRUE(wait_for([&] { return testsupport::file_exists(in + "/" + name); }, 10s))
            << name;
    }
}

TEST_F(ReceiverTest, AnExistingFileIsNeverReplaced) {
    testsupport::write_file(in + "/taken.bin", "old content");
    const int fd = Open();
    ASSERT_TRUE(rawpeer::SendAll(fd, rawpeer::Record("taken.bin", 8) + "new data"));
    rawpeer::HalfClose(fd);
    EXPECT_TRUE(rawpeer::ReadToEnd(fd).orderly_end);

    const socket_thread* w = Ended();
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_FALSE(s.failed);
    EXPECT_EQ(testsupport::read_file(in + "/taken.bin"), "old content");
    const std::vector<std::string> names = list_dir(in);
    ASSERT_EQ(names.size(), 2u);
    const std::string uuid_name = names[0] == "taken.bin" ? names[1] : names[0];
    EXPECT_EQ(uuid_name.size(), 36u);
    EXPECT_EQ(std::string(w->stored_path()), in + "/" + uuid_name);
    EXPECT_EQ(testsupport::read_file(in + "/" + uuid_name), "new data");
}

TEST_F(ReceiverTest, APeerThatResetsInTheDataPhaseLeavesNoFile) {
    const int fd = Open();
    ASSERT_TRUE(rawpeer::SendAll(fd, rawpeer::Record("reset.bin", 100000)));
    ASSERT_TRUE(rawpeer::SendAll(fd, std::string(5000, 'r')));
    ASSERT_TRUE(wait_for(
        [&] { return listener->at(0) && listener->at(0)->snapshot().bytes == 5000; }, 10s));
    // The file being received has no name yet, and the reset must not give it one.
    EXPECT_TRUE(list_dir(in).empty());
    rawpeer::ResetClose(fd);
    fds.clear();
    ExpectFailure(Ended(), vell::RECEIVE_FAILED, vell::COMPLETED);
    ExpectNothingStored();
}

TEST_F(ReceiverTest, ASilentPeerInTheDataPhaseTimesOut) {
    const int fd = Open();
    ASSERT_TRUE(rawpeer::SendAll(fd, rawpeer::Record("slow.bin", 100) + "part"));
    ExpectFailure(Ended(), vell::RECEIVE_FAILED, vell::COMPLETED);
    ExpectNothingStored();
    ExpectReset(fd);
}

TEST_F(ReceiverTest, AStopRequestInTheDataPhaseEndsIncompleteAndLeavesNoFile) {
    const int fd = Open();
    ASSERT_TRUE(rawpeer::SendAll(fd, rawpeer::Record("stopped.bin", 0x7FFFFFFF)));
    std::atomic<bool> send_failed{false};
    // Keeps data coming so that the receiver reaches its next block and sees
    // the stop request; ends when the receiver resets the connection.
    std::thread streamer([&] {
        const std::string block(8192, 's');
        for (int i = 0; i < 100000; ++i)
            if (!rawpeer::SendAll(fd, block)) {
                send_failed = true;
                return;
            }
    });
    ASSERT_TRUE(
        wait_for([&] { return listener->at(0) && listener->at(0)->snapshot().bytes > 0; }, 10s));
    listener->at(0)->request_stop();
    const socket_thread* w = Ended();
    streamer.join();
    ExpectFailure(w, vell::INCOMPLETE, vell::COMPLETED);
    ExpectNothingStored();
    EXPECT_TRUE(send_failed.load());
}

struct CutRecord {
    std::size_t bytes;
    bool reset;
};

class RecordCutShort : public ReceiverTest, public ::testing::WithParamInterface<CutRecord> {};

TEST_P(RecordCutShort, FailsWhileGettingTheRecordAndCreatesNoFile) {
    const int fd = Open();
    const std::string record = rawpeer::Record("cut.bin", 10);
    rawpeer::SendAll(fd, record.substr(0, GetParam().bytes));
    if (GetParam().reset) {
        rawpeer::ResetClose(fd);
        fds.clear();
    } else {
        rawpeer::HalfClose(fd);
    }
    ExpectFailure(Ended(), vell::RECEIVE_FAILED, vell::GETTING_FILE_RECORD);
    EXPECT_EQ(listener->at(0)->snapshot().name, "<unknown>")
        << "a partial record must not be taken over";
    ExpectNothingStored();
    if (!GetParam().reset)
        ExpectReset(fd);
}

INSTANTIATE_TEST_SUITE_P(Lengths, RecordCutShort,
                         ::testing::Values(CutRecord{0, false}, CutRecord{1, false},
                                           CutRecord{100, false}, CutRecord{263, false},
                                           CutRecord{100, true}),
                         testsupport::named_by([](const CutRecord& c) {
                             return std::to_string(c.bytes) +
                                    (c.reset ? " bytes then reset" : " bytes then close");
                         }));

TEST_F(ReceiverTest, ARecordThatNeverComesTimesOut) {
    const int fd = Open();
    ExpectFailure(Ended(), vell::RECEIVE_FAILED, vell::GETTING_FILE_RECORD);
    ExpectNothingStored();
    ExpectReset(fd);
}

struct Mismatch {
    const char* what;
    uint32_t announced;
    std::size_t sent;
};

class SizeMismatch : public ReceiverTest, public ::testing::WithParamInterface<Mismatch> {};

// An orderly end says only that the sender stopped sending; a sender stopped
// or killed part-way ends in order too.
TEST_P(SizeMismatch, AnOrderlyEndWithOtherThanTheAnnouncedSizeIsIncomplete) {
    const int fd = Open();
    ASSERT_TRUE(rawpeer::SendAll(fd, rawpeer::Record("mismatch.bin", GetParam().announced) +
                                         std::string(GetParam().sent, 'm')));
    rawpeer::HalfClose(fd);
    ExpectFailure(Ended(), vell::INCOMPLETE, vell::COMPLETED);
    EXPECT_EQ(listener->at(0)->snapshot().bytes, static_cast<int64_t>(GetParam().sent));
    ExpectNothingStored();
    ExpectReset(fd);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizeMismatch,
                         ::testing::Values(Mismatch{"fewer", 10000, 4000},
                                           Mismatch{"more", 1000, 1500},
                                           Mismatch{"none of many", 5000, 0},
                                           Mismatch{"some of none", 0, 10}),
                         [](const auto& info) {
                             std::string n = info.param.what;
                             for (char& c : n)
                                 if (c == ' ')
                                     c = '_';
                             return n;
                         });

TEST_F(ReceiverTest, AnEmptyFileIsStored) {
    const int fd = Open();
    ASSERT_TRUE(rawpeer::SendAll(fd, rawpeer::Record("empty.bin", 0)));
    rawpeer::HalfClose(fd);
    EXPECT_TRUE(rawpeer::ReadToEnd(fd).orderly_end);
    const socket_thread* w = Ended();
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_FALSE(s.failed);
    EXPECT_EQ(list_dir(in), std::vector<std::string>{"empty.bin"});
    EXPECT_EQ(testsupport::read_file(in + "/empty.bin"), "");
}

// A file size limit makes write() store part of a block and then fail, which
// is what a full disk does.
TEST_F(ReceiverTest, AShortWriteIsNeverRenamedAndLeavesNoFile) {
    struct sigaction ignore = {}, old_action = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
    rlimit old_limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 3000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    const int fd = Open();
    rawpeer::SendAll(fd, rawpeer::Record("big.bin", 8000) + std::string(8000, 'w'));
    rawpeer::HalfClose(fd);
    const socket_thread* w = Ended();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &old_action, nullptr);

    ExpectFailure(w, vell::INCOMPLETE, vell::COMPLETED);
    ExpectNothingStored();
    ExpectReset(fd);
}

} // namespace
