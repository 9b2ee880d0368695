// The bundle's bookkeeping over stand-in workers whose figures the test sets,
// and its teardown over real workers that are stuck.
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/sending_bundle.h"
#include "engine/thread_bundle.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using vell::socket_thread;
using vell::thread_bundle;

// A worker without a thread: finished and one statistic are set by the test.
class FakeWorker : public socket_thread {
public:
    FakeWorker(bool running, vell::StatKind kind, double value,
               std::vector<std::string>* deleted = nullptr, std::string name = "")
        : kind_(kind), value_(value), deleted_(deleted), name_(std::move(name)) {
        finished.store(!running);
    }
    // No body runs: let the base destructor's stop handshake end at once.
    ~FakeWorker() override {
        finished.store(true);
        if (deleted_)
            deleted_->push_back(name_ + (stop_requested.load() ? "+stop" : ""));
    }
    double statistic(vell::StatKind kind) const override { return kind == kind_ ? value_ : 0.0; }

private:
    vell::StatKind kind_;
    double value_;
    std::vector<std::string>* deleted_;
    std::string name_;
};

std::unique_ptr<FakeWorker> Completed(double average_rate) {
    return std::make_unique<FakeWorker>(false, vell::AVERAGE_RATE, average_rate);
}
std::unique_ptr<FakeWorker> Running(double current_rate) {
    return std::make_unique<FakeWorker>(true, vell::CURRENT_RATE, current_rate);
}
// A stand-in the test still reaches after the bundle owns it.
std::unique_ptr<FakeWorker> Named(bool running, std::vector<std::string>* deleted,
                                  std::string name) {
    return std::make_unique<FakeWorker>(running, vell::FINAL_BYTES, 0, deleted, std::move(name));
}
FakeWorker* AddKept(thread_bundle& b, std::unique_ptr<FakeWorker> w) {
    FakeWorker* kept = w.get();
    EXPECT_TRUE(b.add(std::move(w)));
    return kept;
}

TEST(ThreadBundle, AnEmptyBundleCountsNothing) {
    thread_bundle b;
    EXPECT_EQ(b.count_active(), 0);
    EXPECT_EQ(b.count_completed(), 0);
    EXPECT_EQ(b.at(0), nullptr);
    EXPECT_EQ(b.geometric_mean(vell::AVERAGE_RATE, false), 0.0);
    EXPECT_EQ(b.geometric_mean(vell::CURRENT_RATE, true), 0.0);
    b.reap_finished();
    b.stop_all();
    EXPECT_EQ(b.count_completed(), 0);
}

TEST(ThreadBundle, CountsPositionsAndReapingKeepTheOrder) {
    std::vector<std::string> deleted;
    thread_bundle b;
    FakeWorker* first = AddKept(b, Named(true, &deleted, "first"));
    FakeWorker* second = AddKept(b, Named(false, &deleted, "second"));
    FakeWorker* third = AddKept(b, Named(true, &deleted, "third"));
    EXPECT_EQ(b.count_active(), 2);
    EXPECT_EQ(b.count_completed(), 1);
    EXPECT_EQ(b.at(0), first);
    EXPECT_EQ(b.at(1), second);
    EXPECT_EQ(b.at(2), third);
    EXPECT_EQ(b.at(3), third);
    EXPECT_EQ(b.at(5), third);

    std::vector<const socket_thread*> visited;
    // The visit runs outside the lock: it may ask the bundle, which no longer
    // holds the worker being visited.
    int held_during_visit = -1;
    b.reap_finished([&](const socket_thread& w) {
        visited.push_back(&w);
        held_during_visit = b.count();
    });
    EXPECT_EQ(visited, std::vector<const socket_thread*>{second});
    EXPECT_EQ(held_during_visit, 2);
    EXPECT_EQ(deleted, std::vector<std::string>{"second"});
    EXPECT_EQ(b.count_active(), 2);
    EXPECT_EQ(b.count_completed(), 0);
    EXPECT_EQ(b.at(0), first);
    EXPECT_EQ(b.at(1), third);

    third->finished.store(true);
    first->finished.store(true);
    b.reap_finished();
    EXPECT_EQ(deleted, (std::vector<std::string>{"second", "first", "third"}));
    EXPECT_EQ(b.at(0), nullptr);
}

struct MeanCase {
    const char* what;
    std::vector<double> completed_rates;
    std::vector<double> running_rates;
    vell::StatKind kind;
    bool over_active;
    double expected;
};

class GeometricMean : public ::testing::TestWithParam<MeanCase> {};

TEST_P(GeometricMean, CountsEveryMemberOfTheGroupAndMultipliesItsPositiveValues) {
    const MeanCase& c = GetParam();
    thread_bundle b;
    std::vector<FakeWorker*> running;
    for (double r : c.completed_rates)
        b.add(Completed(r));
    for (double r : c.running_rates)
        running.push_back(AddKept(b, Running(r)));
    EXPECT_NEAR(b.geometric_mean(c.kind, c.over_active), c.expected, c.expected * 1e-9 + 1e-9);
    // Stand-ins have no body to stop; the teardown need not wait for them.
    for (FakeWorker* w : running)
        w->finished.store(true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GeometricMean,
    ::testing::Values(
        MeanCase{"two_completed", {1000, 4000}, {}, vell::AVERAGE_RATE, false, 2000},
        MeanCase{
            "a_completed_zero", {1000, 4000, 0}, {}, vell::AVERAGE_RATE, false, std::cbrt(4e6)},
        MeanCase{"a_running_zero", {}, {3000, 0}, vell::CURRENT_RATE, true, std::sqrt(3000.0)},
        MeanCase{"running_do_not_count_for_average",
                 {1000, 4000},
                 {5e6},
                 vell::AVERAGE_RATE,
                 false,
                 2000},
        MeanCase{"no_completed", {}, {3000}, vell::AVERAGE_RATE, false, 0},
        // 400 rates of 1e9 multiply to 1e3600, far beyond a double.
        MeanCase{"many_fast_workers",
                 std::vector<double>(400, 1e9),
                 {},
                 vell::AVERAGE_RATE,
                 false,
                 1e9}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ThreadBundle, TheTotalCountHoldsWhileAWorkerEnds) {
    // The display walks count() positions; were it active plus completed taken
    // in two looks, a worker ending between them would be counted twice and its
    // line written a second time past the end.
    thread_bundle b;
    FakeWorker* flipping = AddKept(b, Named(true, nullptr, ""));
    b.add(Completed(1.0));
    std::atomic<bool> done{false};
    std::thread flipper([&] {
        while (!done.load())
            flipping->finished.store(!flipping->finished.load());
    });
    int wrong = 0;
    for (int i = 0; i < 200000; ++i)
        wrong += b.count() == 2 ? 0 : 1;
    done.store(true);
    flipper.join();
    flipping->finished.store(true);
    EXPECT_EQ(wrong, 0);
    b.reap_finished();
    EXPECT_EQ(b.count(), 0);
}

TEST(ThreadBundle, TheThirdWorkerOfTheExampleGivesAbout158Point7) {
    thread_bundle b;
    b.add(Completed(1000));
    b.add(Completed(4000));
    b.add(Completed(0));
    EXPECT_NEAR(b.geometric_mean(vell::AVERAGE_RATE, false), 158.74, 0.01);
}

TEST(ThreadBundle, AStopRequestReachesEveryWorkerAndKeepsThemUntilReaped) {
    std::vector<std::string> deleted;
    thread_bundle b;
    FakeWorker* running = AddKept(b, Named(true, &deleted, "running"));
    FakeWorker* ended = AddKept(b, Named(false, &deleted, "ended"));
    b.request_stop_all();
    EXPECT_TRUE(running->stop_requested.load());
    EXPECT_TRUE(ended->stop_requested.load());
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(b.count(), 2);
    running->finished.store(true);
    b.reap_finished();
    EXPECT_EQ(deleted, (std::vector<std::string>{"running+stop", "ended+stop"}));
}

TEST(ThreadBundle, StopAllRequestsEveryStopBeforeTheFirstDeletion) {
    std::vector<std::string> deleted;
    thread_bundle b;
    AddKept(b, Named(false, &deleted, "a"));
    AddKept(b, Named(false, &deleted, "b"));
    AddKept(b, Named(false, &deleted, "c"));
    b.stop_all();
    EXPECT_EQ(deleted, (std::vector<std::string>{"a+stop", "b+stop", "c+stop"}));
    EXPECT_EQ(b.count_completed(), 0);

    // A worker that comes after the teardown began is nobody's: it goes at once.
    EXPECT_FALSE(b.add(Named(false, &deleted, "late")));
    EXPECT_EQ(deleted.back(), "late+stop");
    EXPECT_EQ(b.at(0), nullptr);
}

// A hook whose clone fails, as one that finds no memory for its copy would.
class UncloneableHook : public vell::authentycryptor {
public:
    vell::authentycryptor* clone() const override { return nullptr; }
};

TEST(SendingBundle, AHookThatCannotBeClonedStartsNoWorker) {
    // A worker without its clone would fall back to the null hook and send
    // the file as it is, past the hook meant to transform it.
    testsupport::TempDir tmp;
    testsupport::write_file(tmp.file("f.bin"), "content");
    UncloneableHook hook;
    vell::sending_bundle bundle;
    bundle.set_hook(&hook);
    EXPECT_FALSE(bundle.start_sending(tmp.path().c_str(), "f.bin", rawpeer::Loopback(9)));
    EXPECT_EQ(bundle.count(), 0);
    bundle.set_hook(nullptr);
    EXPECT_TRUE(bundle.start_sending(tmp.path().c_str(), "f.bin", rawpeer::Loopback(9)));
    EXPECT_EQ(bundle.count(), 1);
}

// Three senders blocked in send on a receiver that reads nothing, with the
// default 10-second time-outs: the stop requests cannot be seen, so the
// teardown waits its one shared bound and then wakes them, instead of
// waiting 5 seconds for each.
TEST(SendingBundle, DeletionWakesStuckSendersAfterOneSharedWait) {
    testsupport::TempDir tmp;
    const int fd = ::open(tmp.file("big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 256 << 20), 0);
    ::close(fd);
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    ASSERT_GE(listening, 0);
    const int threads_before = testsupport::settled_thread_count();

    auto bundle = std::make_unique<vell::sending_bundle>();
    EXPECT_EQ(bundle->settings().timeout_ms, vell::worker_settings::kDefaultTimeoutMs);
    std::vector<int> accepted;
    for (int i = 0; i < 3; ++i) {
        bundle->start_sending(tmp.path().c_str(), "big.bin", rawpeer::Loopback(port));
        accepted.push_back(rawpeer::Accept(listening, 5000));
        ASSERT_GE(accepted.back(), 0);
    }
    // Each sender has filled its socket buffers and sits in send: its count
    // stays put over a hundred polls.
    int64_t last[3] = {-1, -1, -1};
    int stable = 0;
    ASSERT_TRUE(testsupport::wait_for(
        [&] {
            bool same = true;
            for (int i = 0; i < 3; ++i) {
                const int64_t now = bundle->at(i)->snapshot().bytes;
                same = same && now > 0 && now == last[i];
                last[i] = now;
            }
            stable = same ? stable + 1 : 0;
            return stable >= 100;
        },
        20s));
    EXPECT_EQ(bundle->count_active(), 3);

    // A stop request reaches a sender blocked in send within a fraction of a
    // second, so none of them needs the wake that follows the shared wait.
    const auto t0 = std::chrono::steady_clock::now();
    bundle.reset();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, 4s);
    EXPECT_TRUE(
        testsupport::wait_for([&] { return testsupport::count_threads() == threads_before; }, 5s))
        << "expected " << threads_before << " threads: " << testsupport::thread_names();
    for (int a : accepted)
        ::close(a);
    ::close(listening);
}

} // namespace
