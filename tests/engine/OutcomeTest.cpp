// What a worker reports when its peer is slow, silent or unreachable, when it
// is stopped while blocked, and when an allocation fails on its thread: the
// report must be true in every case.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/incoming_connection_handler.h"
#include "engine/socket_thread.h"
#include "platform/ByteBuffer.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::wait_for;
using vell::socket_thread;

class OutcomeTest : public testsupport::TempDirTest {
protected:
    std::unique_ptr<socket_thread> Send(const std::string& name, uint16_t port, int timeout_ms) {
        auto w = std::make_unique<socket_thread>();
        w->timeout_ms = timeout_ms;
        EXPECT_TRUE(
            w->start_sender(tmp.path().c_str(), name.c_str(), rawpeer::Loopback(port), 65536));
        return w;
    }
    void MakeSparse(const std::string& name, int64_t size) {
        const int fd = ::open(tmp.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
};

// Regression: the sender waited for the receiver's close for one time-out, while
// its last megabytes still sat in its send queue behind a slow link, and then
// reported a failure for a file that the receiver went on to store whole.
TEST_F(OutcomeTest, AReceiverThatDrainsSlowlyPastTheTimeOutIsASuccess) {
    const std::string content = testsupport::random_bytes(3 << 20, 7);
    testsupport::write_file(tmp.file("slow.bin"), content);
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    ASSERT_GE(listening, 0);
    // The time-out leaves room for what the sender cannot see: once all its
    // bytes sit in this end's socket, the loop below drains them (about 50 ms
    // here) with nothing new acknowledged. The part of the transfer after the
    // sender handed over its last byte lasts longer (about 1.6 s).
    constexpr int kTimeoutMs = 1000;
    auto w = Send("slow.bin", port, kTimeoutMs);
    const int fd = rawpeer::Accept(listening, 5000);
    ASSERT_GE(fd, 0);

    // Healthy but slow: 16 KiB every 8 ms, never a pause near the time-out, so
    // the whole transfer takes more than a time-out. The pace is kept to the
    // clock: a loop that a loaded machine wakes late reads what it missed at
    // once, so that load never stretches the silence of the last drain.
    std::string got;
    char buffer[16384];
    std::optional<Clock::time_point> all_handed_over;
    std::optional<Clock::time_point> all_arrived;
    auto next = Clock::now();
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
        if (!all_handed_over && w->snapshot().bytes == static_cast<int64_t>(content.size()))
            all_handed_over = Clock::now();
        int queued = 0;
        ::ioctl(fd, SIOCINQ, &queued);
        if (!all_arrived && got.size() + static_cast<std::size_t>(queued) >= content.size() + 264)
            all_arrived = Clock::now();
        std::this_thread::sleep_until(next += 8ms);
    }
    const auto last_byte = Clock::now();
    ASSERT_EQ(got.size(), content.size() + 264);
    EXPECT_TRUE(got.substr(264) == content);
    // What makes the case: the sender had handed its whole file to the kernel
    // more than a time-out before the last of it arrived here.
    ASSERT_TRUE(all_handed_over.has_value());
    EXPECT_GT(last_byte - *all_handed_over, std::chrono::milliseconds(kTimeoutMs));
    ::close(fd); // an orderly close: the data was taken
    ASSERT_TRUE(w->wait_finished(10.0));
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_FALSE(s.failed)
        << vell::CompletionCodeName(s.code) << ": " << std::strerror(s.system_error)
        << "; the last "
        << std::chrono::duration<double>(last_byte - all_arrived.value_or(last_byte)).count()
        << " s drained what had all arrived";
    ::close(listening);
}

// Regression: a partial send restarted the clock, and the closing wait added a
// time-out of its own, so a receiver that went silent for good failed the
// sender only two or more time-outs after the last progress. The bound is one
// time-out; the checks between slices may add a little, never half of one.
// The time-out is long beside what a loaded machine adds to it (a 250 ms
// slice, the wake of a starved thread, this side's polling).
struct StallCase {
    const char* label;
    int64_t size; // 1 GiB stalls in the data phase; a small file in the closing wait
    bool zero_copy;
};

class SilentReceiver : public OutcomeTest, public ::testing::WithParamInterface<StallCase> {
protected:
    void TearDown() override { socket_thread::zero_copy_enabled = true; }
};

TEST_P(SilentReceiver, FailsTheSenderAboutOneTimeOutAfterTheLastProgress) {
    socket_thread::zero_copy_enabled = GetParam().zero_copy;
    MakeSparse("big.bin", GetParam().size);
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    ASSERT_GE(listening, 0);
    constexpr int kTimeoutMs = 3000;
    auto w = Send("big.bin", port, kTimeoutMs);
    const int fd = rawpeer::Accept(listening, 5000);
    ASSERT_GE(fd, 0);
    std::string record;
    ASSERT_TRUE(rawpeer::ReadExactly(fd, 264, &record)); // then nothing, ever

    // The last progress is the last byte that reached this side (loopback
    // acknowledges at once): the sender's own count moves only when a call
    // returns, which may be long after.
    int arrived = -1;
    auto last_change = Clock::now();
    ASSERT_TRUE(wait_for(
        [&] {
            int now = 0;
            ::ioctl(fd, SIOCINQ, &now);
            if (now != arrived) {
                arrived = now;
                last_change = Clock::now();
            }
            return w->snapshot().finished;
        },
        60s));
    const auto after_last_progress = Clock::now() - last_change;
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, vell::SEND_FAILED);
    EXPECT_EQ(s.system_error, ETIMEDOUT);
    EXPECT_STREQ(s.state_name, "COMPLETED");
    EXPECT_EQ(s.bytes == GetParam().size, GetParam().size < (1 << 20))
        << "the stall is not where this case puts it";
    EXPECT_GT(after_last_progress, std::chrono::milliseconds(kTimeoutMs * 9 / 10));
    EXPECT_LT(after_last_progress, std::chrono::milliseconds(kTimeoutMs * 3 / 2));
    ::close(fd);
    ::close(listening);
}

INSTANTIATE_TEST_SUITE_P(Stalls, SilentReceiver,
                         ::testing::Values(StallCase{"DataPhaseSendfile", int64_t{1} << 30, true},
                                           StallCase{"DataPhaseCopied", int64_t{1} << 30, false},
                                           StallCase{"ClosingWait", 300 << 10, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// Regression: a connect that the destination never answers held the worker,
// and so quillpost-cli's SIGINT and the window's quit, until the kernel gave up.
TEST_F(OutcomeTest, AStopRequestEndsASenderWhoseConnectIsNeverAnswered) {
    testsupport::write_file(tmp.file("f.bin"), "content");
    uint16_t port = 0;
    // A queue of one, filled: further handshakes are not answered at all.
    const int listening = rawpeer::Listen(&port, 0);
    ASSERT_GE(listening, 0);
    const int filler = rawpeer::Connect(port);
    ASSERT_GE(filler, 0);
    auto w = Send("f.bin", port, 60000);
    ASSERT_TRUE(
        wait_for([&] { return w->snapshot().state == vell::CONNECTING_TO_DESTINATION; }, 5s));
    std::this_thread::sleep_for(300ms); // let it block in the kernel: what is tested
    const auto t0 = Clock::now();
    w->request_stop();
    // At once means within a slice or two and a thread's wake, however loaded
    // the machine; the kernel's own give-up and the time-out are a minute away.
    ASSERT_TRUE(w->wait_finished(30.0));
    EXPECT_LT(Clock::now() - t0, 10s);
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, vell::CONNECT_FAILED);
    EXPECT_EQ(s.system_error, ECANCELED);
    ::close(filler);
    ::close(listening);
}

// A hook whose every step could allocate; the chosen one throws as an
// allocation that failed would.
class ThrowingHook : public vell::authentycryptor {
public:
    enum Where { kVerify, kEncode };
    explicit ThrowingHook(Where where) : where_(where) {}
    authentycryptor* clone() const override { return new ThrowingHook(where_); }
    bool encode(uint8_t* buffer, int32_t& length, int32_t capacity, bool final) override {
        if (where_ == kEncode && !final)
            throw std::bad_alloc();
        return authentycryptor::encode(buffer, length, capacity, final);
    }
    bool verify_permissions(vell::AuthData&, ByteBuffer&, ByteBuffer&, int32_t) override {
        if (where_ == kVerify)
            throw ByteBufferError("Unable to allocate memory in Allocate()");
        return true;
    }

private:
    Where where_;
};

TEST_F(OutcomeTest, AnAllocationFailureOnAReceivingThreadIsOutOfMemoryAndLeavesNothing) {
    const std::string in = tmp.file("in");
    ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
    ThrowingHook hook(ThrowingHook::kVerify);
    vell::incoming_connection_handler listener(in.c_str(), rawpeer::Loopback(0),
                                               {.block_size = 4096, .timeout_ms = 5000});
    listener.set_hook(&hook);
    const int fd = rawpeer::Connect(listener.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(rawpeer::SendAll(fd, rawpeer::Record("x.bin", 3) + "abc"));
    ASSERT_TRUE(wait_for([&] { return listener.count_completed() == 1; }, 10s));
    const socket_thread* w = listener.at(0);
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, vell::OUT_OF_MEMORY);
    EXPECT_STREQ(s.state_name, "VERIFYING_PERMISSIONS");
    EXPECT_FALSE(rawpeer::ReadToEnd(fd).orderly_end); // the sender is told
    EXPECT_TRUE(testsupport::list_dir(in).empty());
    ::close(fd);
}

TEST_F(OutcomeTest, AnAllocationFailureOnASendingThreadIsOutOfMemory) {
    testsupport::write_file(tmp.file("f.bin"), std::string(100000, 'f'));
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    ASSERT_GE(listening, 0);
    auto w = std::make_unique<socket_thread>();
    w->hook = std::make_unique<ThrowingHook>(ThrowingHook::kEncode);
    w->timeout_ms = 5000;
    ASSERT_TRUE(w->start_sender(tmp.path().c_str(), "f.bin", rawpeer::Loopback(port), 65536));
    const int fd = rawpeer::Accept(listening, 5000);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(w->wait_finished(10.0));
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, vell::OUT_OF_MEMORY);
    EXPECT_STREQ(s.state_name, "RUNNING");
    EXPECT_FALSE(rawpeer::ReadToEnd(fd).orderly_end);
    ::close(fd);
    ::close(listening);
}

} // namespace
