// Our sender to our receiver: whole files through the bundles, buffer sizing
// as the hook sees it, and the statistics of a worker.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/PerfClock.h"
#include "engine/incoming_connection_handler.h"
#include "engine/sending_bundle.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::wait_for;
using vell::socket_thread;

// Records the largest block and the buffer capacity a sender's hook is given.
struct BlockLog {
    std::atomic<int32_t> largest_encoded{0};
    std::atomic<int32_t> encode_capacity{0};
};

class LoggingHook : public vell::authentycryptor {
public:
    LoggingHook(BlockLog* log, int32_t granularity) : log_(log), granularity_(granularity) {}
    authentycryptor* clone() const override { return new LoggingHook(log_, granularity_); }
    int32_t block_granularity() const override { return granularity_; }
    bool encode(uint8_t*, int32_t& length, int32_t capacity, bool final) override {
        if (!final) {
            Raise(log_->largest_encoded, length);
            log_->encode_capacity.store(capacity);
        }
        return true;
    }

private:
    static void Raise(std::atomic<int32_t>& a, int32_t v) {
        int32_t old = a.load();
        while (v > old && !a.compare_exchange_weak(old, v)) {
        }
    }
    BlockLog* log_;
    int32_t granularity_;
};

class RoundTrip : public testsupport::TempDirTest {
protected:
    void SetUp() override {
        out = tmp.file("out");
        in = tmp.file("in");
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
    }
    std::string out, in;
};

struct BlockCase {
    int32_t requested;
    int32_t granularity;
    int32_t block;    // what the worker reads and receives per call
    int32_t capacity; // the buffer handed to encode
};

class RoundTripBlocks : public RoundTrip, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(RoundTripBlocks, ManyFilesArriveByteIdentical) {
    const BlockCase c = GetParam();
    BlockLog send_log;
    LoggingHook send_hook(&send_log, c.granularity);

    vell::incoming_connection_handler listener(in.c_str(), rawpeer::Loopback(0),
                                               {.block_size = c.requested, .timeout_ms = 5000});
    ASSERT_FALSE(listener.setup_failed());

    const std::vector<std::size_t> sizes = {0, 1, 1023, 1024, 1025, 65535, 65537, 1000001, 3 << 20};
    std::map<std::string, std::string> files;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "file" + std::to_string(i) + ".bin";
        files[name] = testsupport::random_bytes(sizes[i], static_cast<unsigned>(i + 1));
        testsupport::write_file(out + "/" + name, files[name]);
    }

    {
        vell::sending_bundle bundle({.block_size = c.requested, .timeout_ms = 5000});
        bundle.set_hook(&send_hook);
        for (const auto& [name, content] : files)
            bundle.start_sending(out.c_str(), name.c_str(), rawpeer::Loopback(listener.port()));
        const auto n = static_cast<int32_t>(files.size());
        ASSERT_TRUE(wait_for([&] { return bundle.count_completed() == n; }, 60s));
        ASSERT_TRUE(wait_for([&] { return listener.count_completed() == n; }, 30s));
        EXPECT_EQ(listener.count_active(), 0);
        for (int32_t i = 0; i < n; ++i) {
            const socket_thread* w = bundle.at(i);
            const vell::worker_snapshot s = w->snapshot();
            EXPECT_FALSE(s.failed) << s.name << ": " << s.state_name;
            EXPECT_EQ(s.bytes, static_cast<int64_t>(files[s.name].size()));
            EXPECT_EQ(w->block_size, c.requested);
            const socket_thread* r = listener.at(i);
            const vell::worker_snapshot rs = r->snapshot();
            EXPECT_FALSE(rs.failed) << vell::CompletionCodeName(rs.code);
        }
        EXPECT_GT(bundle.average_rate(), 0.0);
        EXPECT_EQ(bundle.current_rate(), 0.0);
        EXPECT_GT(listener.average_rate(), 0.0);
    }

    std::vector<std::string> names;
    names.reserve(files.size());
    for (const auto& entry : files)
        names.push_back(entry.first);
    EXPECT_EQ(testsupport::list_dir(in), names);
    for (const auto& [name, content] : files)
        EXPECT_TRUE(testsupport::read_file(in + "/" + name) == content) << name;

    EXPECT_EQ(send_log.largest_encoded.load(), c.block);
    EXPECT_EQ(send_log.encode_capacity.load(), c.capacity);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTripBlocks,
                         ::testing::Values(BlockCase{100, 1, 1024, 1025},
                                           BlockCase{65536, 1, 65536, 65537},
                                           BlockCase{1048576, 1, 1048576, 1048577},
                                           // B + (B mod g), which need not be a multiple of g
                                           BlockCase{1030, 16, 1036, 1052}),
                         [](const auto& info) {
                             return "block" + std::to_string(info.param.requested) + "_g" +
                                    std::to_string(info.param.granularity);
                         });

TEST_F(RoundTrip, AnEmptyFileSucceedsOnBothSides) {
    testsupport::write_file(out + "/empty.bin", "");
    vell::incoming_connection_handler listener(in.c_str(), rawpeer::Loopback(0),
                                               {.timeout_ms = 3000});
    vell::sending_bundle bundle({.timeout_ms = 3000});
    bundle.start_sending(out.c_str(), "empty.bin", rawpeer::Loopback(listener.port()));
    ASSERT_TRUE(wait_for([&] { return bundle.count_completed() == 1; }, 10s));
    ASSERT_TRUE(wait_for([&] { return listener.count_completed() == 1; }, 10s));
    EXPECT_TRUE(bundle.snapshots().at(0).succeeded);
    const vell::worker_snapshot received = listener.snapshots().at(0);
    EXPECT_TRUE(received.succeeded);
    EXPECT_EQ(received.announced_size, 0);
    EXPECT_EQ(testsupport::list_dir(in), std::vector<std::string>{"empty.bin"});
    EXPECT_EQ(testsupport::read_file(in + "/empty.bin"), "");
}

TEST_F(RoundTrip, ARefusedNameMakesTheSenderFailToo) {
    testsupport::write_file(out + "/a:b", std::string(200000, 'x'));
    vell::incoming_connection_handler listener(in.c_str(), rawpeer::Loopback(0),
                                               {.timeout_ms = 3000});
    vell::sending_bundle bundle({.timeout_ms = 3000});
    bundle.start_sending(out.c_str(), "a:b", rawpeer::Loopback(listener.port()));
    ASSERT_TRUE(wait_for([&] { return bundle.count_completed() == 1; }, 10s));
    const socket_thread* w = bundle.at(0);
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, vell::SEND_FAILED);
    ASSERT_TRUE(wait_for([&] { return listener.count_completed() == 1; }, 10s));
    EXPECT_EQ(listener.snapshots().at(0).code, vell::PERMISSION_DENIED);
    EXPECT_EQ(testsupport::list_dir(in), std::vector<std::string>{});
}

// Kinds 0 to 5 while the worker runs and once it has finished.
TEST_F(RoundTrip, StatisticsSwitchFromRunningToFinalFigures) {
    const std::string content = testsupport::random_bytes(16 << 20, 5);
    testsupport::write_file(out + "/stats.bin", content);
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    ASSERT_GE(listening, 0);
    const double constructed = vell::PerfClock::Instance().Elapsed();
    auto w = std::make_unique<socket_thread>();
    w->timeout_ms = 5000;
    // Before the start the worker counts as finished, with nothing moved; the
    // timer still holds its construction reading.
    for (int kind : {0, 2, 3, 4, 5, 6})
        EXPECT_EQ(w->statistic(static_cast<vell::StatKind>(kind)), 0.0)
            << "kind " << kind << " before the start";
    EXPECT_GE(w->statistic(vell::FINAL_SECONDS), constructed);
    ASSERT_TRUE(w->start_sender(out.c_str(), "stats.bin", rawpeer::Loopback(port), 65536));
    const int fd = rawpeer::Accept(listening, 5000);
    ASSERT_GE(fd, 0);
    // Not reading holds the sender in its data phase with bytes already moved.
    ASSERT_TRUE(wait_for([&] { return w->bytes_transferred.load() > 0; }, 5s));

    const double before = static_cast<double>(w->bytes_transferred.load());
    const double running_bytes = w->statistic(vell::RUNNING_BYTES);
    const double after = static_cast<double>(w->bytes_transferred.load());
    EXPECT_FALSE(w->finished.load());
    EXPECT_EQ(w->statistic(vell::FINAL_BYTES), 0.0);
    EXPECT_EQ(w->statistic(vell::FINAL_SECONDS), 0.0);
    EXPECT_GE(running_bytes, before);
    EXPECT_LE(running_bytes, after);
    EXPECT_GT(w->statistic(vell::RUNNING_SECONDS), 0.0);
    EXPECT_EQ(w->statistic(vell::AVERAGE_RATE), 0.0);
    EXPECT_GT(w->statistic(vell::CURRENT_RATE), 0.0);
    EXPECT_EQ(w->statistic(static_cast<vell::StatKind>(99)), 0.0);

    const rawpeer::Drained got = rawpeer::ReadToEnd(fd);
    ::close(fd);
    ASSERT_TRUE(w->wait_finished(10.0));
    const double finished_at = vell::PerfClock::Instance().Elapsed();
    const vell::worker_snapshot s = w->snapshot();
    ASSERT_FALSE(s.failed);
    EXPECT_EQ(got.bytes.size(), 264 + content.size());
    const double bytes = static_cast<double>(content.size());
    EXPECT_EQ(w->statistic(vell::FINAL_BYTES), bytes);
    const double seconds = w->statistic(vell::FINAL_SECONDS);
    EXPECT_GT(seconds, 0.0);
    EXPECT_LE(seconds, finished_at - constructed);
    EXPECT_EQ(w->statistic(vell::RUNNING_BYTES), 0.0);
    EXPECT_EQ(w->statistic(vell::RUNNING_SECONDS), 0.0);
    EXPECT_DOUBLE_EQ(w->statistic(vell::AVERAGE_RATE), bytes / seconds);
    EXPECT_EQ(w->statistic(vell::CURRENT_RATE), 0.0);
    EXPECT_EQ(w->statistic(static_cast<vell::StatKind>(-1)), 0.0);
    ::close(listening);
}

} // namespace

namespace {

// Regression: the temporary file's path is built from the download folder;
// a relative folder used to be joined to itself when that path was opened.
TEST_F(RoundTrip, ARelativeDownloadFolderStoresInsideIt) {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
    struct Restore {
        const char* dir;
        ~Restore() {
            if (::chdir(dir) != 0)
                ADD_FAILURE() << "could not return to " << dir;
        }
    } restore{cwd};

    testsupport::write_file(out + "/rel.bin", "relative");
    vell::incoming_connection_handler listener("in", rawpeer::Loopback(0), {.timeout_ms = 5000});
    ASSERT_FALSE(listener.setup_failed());
    vell::sending_bundle bundle;
    bundle.start_sending(out.c_str(), "rel.bin", rawpeer::Loopback(listener.port()));
    ASSERT_TRUE(wait_for([&] { return listener.count_completed() == 1; }, 10s));
    const vell::worker_snapshot received = listener.snapshots().at(0);
    EXPECT_TRUE(received.succeeded) << received.state_name;
    EXPECT_EQ(testsupport::read_file(in + "/rel.bin"), "relative");
    EXPECT_EQ(testsupport::list_dir(in), std::vector<std::string>{"rel.bin"});
}

} // namespace
