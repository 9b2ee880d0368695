// With the null hook a worker may move its data with sendfile and splice
// instead of through its buffer, each side where its measured choice says so
// (or everywhere when forced); any other hook, or the switch turned off, keeps
// the copy path. Both paths must move the same bytes with the same outcomes.
#include <memory>
#include <string>
#include <tuple>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/incoming_connection_handler.h"
#include "engine/sending_bundle.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::wait_for;

// Changes nothing, as the null hook does, but is not the null hook itself.
class PassThroughHook : public vell::authentycryptor {
public:
    authentycryptor* clone() const override { return new PassThroughHook; }
};

struct PathCase {
    const char* label;
    bool switch_on;
    bool forced;
    bool own_hook;
    int32_t block;
};

class ZeroCopy : public testsupport::TempDirTest,
                 public ::testing::WithParamInterface<std::tuple<PathCase, std::size_t>> {
protected:
    void TearDown() override {
        vell::socket_thread::zero_copy_enabled = true;
        vell::socket_thread::zero_copy_forced = false;
    }
};

// What one side of the transfer is to take: nothing but the copy without the
// null hook or the switch; otherwise the forced choice (every file from the
// smallest zero-copy size) or that side's measured one.
bool ExpectZeroCopy(const PathCase& path, bool receiving, std::size_t size) {
    if (!path.switch_on || path.own_hook)
        return false;
    const auto bytes = static_cast<int64_t>(size);
    return path.forced ? bytes >= vell::socket_thread::kZeroCopyMinBytes
                       : vell::socket_thread::ZeroCopyPays(receiving, bytes, path.block);
}

TEST_P(ZeroCopy, BothPathsMoveTheSameBytes) {
    const PathCase& path = std::get<0>(GetParam());
    const std::size_t size = std::get<1>(GetParam());
    vell::socket_thread::zero_copy_enabled = path.switch_on;
    vell::socket_thread::zero_copy_forced = path.forced;
    const std::string in = tmp.file("in");
    ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
    const std::string content = testsupport::random_bytes(size, static_cast<unsigned>(size));
    testsupport::write_file(tmp.file("f.bin"), content);

    PassThroughHook hook;
    vell::incoming_connection_handler listener(in.c_str(), rawpeer::Loopback(0),
                                               {.block_size = path.block, .timeout_ms = 10000});
    ASSERT_FALSE(listener.setup_failed());
    vell::sending_bundle bundle({.block_size = path.block});
    if (path.own_hook) {
        listener.set_hook(&hook);
        bundle.set_hook(&hook);
    }
    bundle.start_sending(tmp.path().c_str(), "f.bin", rawpeer::Loopback(listener.port()));
    ASSERT_TRUE(wait_for([&] { return bundle.count_completed() == 1; }, 30s));
    ASSERT_TRUE(wait_for([&] { return listener.count_completed() == 1; }, 30s));

    const vell::worker_snapshot sent = bundle.snapshots().at(0);
    const vell::worker_snapshot got = listener.snapshots().at(0);
    EXPECT_TRUE(sent.succeeded) << vell::CompletionCodeName(sent.code);
    EXPECT_TRUE(got.succeeded) << vell::CompletionCodeName(got.code);
    EXPECT_EQ(sent.bytes, static_cast<int64_t>(size));
    EXPECT_EQ(got.bytes, static_cast<int64_t>(size));
    EXPECT_TRUE(testsupport::read_file(in + "/f.bin") == content) << "stored content differs";
    EXPECT_EQ(sent.zero_copy, ExpectZeroCopy(path, false, size));
    EXPECT_EQ(got.zero_copy, ExpectZeroCopy(path, true, size));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ZeroCopy,
    ::testing::Combine(::testing::Values(PathCase{"NullHook", true, false, false, 4096},
                                         PathCase{"NullHookMiBBlocks", true, false, false, 1 << 20},
                                         PathCase{"Forced", true, true, false, 4096},
                                         PathCase{"SwitchedOff", false, true, false, 4096},
                                         PathCase{"OtherHook", true, true, true, 4096}),
                       // Around the 4096-byte block, and many blocks.
                       ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{4095},
                                         std::size_t{4096}, std::size_t{4097},
                                         std::size_t{(256 << 10) - 1}, std::size_t{256 << 10},
                                         std::size_t{3 << 20})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) + "_" +
               std::to_string(std::get<1>(info.param));
    });

// The stop checks stay once a block: a stopped zero-copy sender is INCOMPLETE.
TEST(ZeroCopyStop, AStoppedSenderIsIncompleteWithWhatItSentCounted) {
    struct Forced {
        Forced() { vell::socket_thread::zero_copy_forced = true; }
        ~Forced() { vell::socket_thread::zero_copy_forced = false; }
        Forced(const Forced&) = delete;
        Forced& operator=(const Forced&) = delete;
    } forced;
    testsupport::TempDir tmp;
    const std::string in = tmp.file("in");
    ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
    const std::string big = tmp.file("big.bin");
    testsupport::write_file(big, std::string(64 << 20, 'b'));
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    vell::sending_bundle bundle;
    bundle.start_sending(tmp.path().c_str(), "big.bin", rawpeer::Loopback(port));
    const int fd = rawpeer::Accept(listening, 5000);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(wait_for([&] { return bundle.snapshots().at(0).bytes > 0; }, 10s));
    bundle.at(0)->request_stop();
    const rawpeer::Drained drained = rawpeer::ReadToEnd(fd);
    ASSERT_TRUE(wait_for([&] { return bundle.count_completed() == 1; }, 10s));
    const vell::worker_snapshot s = bundle.snapshots().at(0);
    EXPECT_TRUE(s.zero_copy);
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, vell::INCOMPLETE);
    EXPECT_EQ(static_cast<int64_t>(drained.bytes.size()) - 264, s.bytes);
    ::close(fd);
    ::close(listening);
}

} // namespace
