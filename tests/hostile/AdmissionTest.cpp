// Admission: what one host may hold of a listener, how long an opening record
// may take, and whether an announced file fits, all decided before a file
// exists. Every bound is tested from both sides: the peer it must stop, and a
// slow but healthy one that it must still serve.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/FileRecord.h"
#include "engine/incoming_connection_handler.h"
#include "engine/sending_bundle.h"
#include "engine/socket_thread.h"
#include "platform/PeerAddress.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TricklingPeers.h"

namespace {

using namespace vell;
using namespace std::chrono_literals;
using testsupport::wait_for;

constexpr uint32_t kLoopback2 = 0x7F000002;

using rawpeer::Loopback;

std::string Outcome(const socket_thread& w) {
    const worker_snapshot s = w.snapshot();
    return s.succeeded ? std::string("stored")
                       : std::string(CompletionCodeName(s.code)) + " at " + s.state_name + " (" +
                             std::strerror(s.system_error) + ")";
}

// A record of any size: the high 32 bits travel in the name field's last four
// bytes, little-endian, behind the name's terminator.
std::string Record64(const std::string& name, uint64_t size) {
    std::string field(256, '\0');
    field.replace(0, name.size(), name);
    for (int i = 0; i < 4; ++i)
        field[252 + i] = static_cast<char>((size >> (32 + 8 * i)) & 0xFF);
    return rawpeer::Record(field, static_cast<uint32_t>(size));
}

class AdmissionTest : public testsupport::TempDirTest {
protected:
    void SetUp() override {
        download = tmp.file("download");
        ASSERT_EQ(::mkdir(download.c_str(), 0755), 0);
    }
    std::unique_ptr<incoming_connection_handler> Listen(int timeout_ms,
                                                        const listener_limits& limits = {}) {
        auto l = std::make_unique<incoming_connection_handler>(
            download.c_str(), Loopback(0),
            worker_settings{.block_size = 65536, .timeout_ms = timeout_ms}, nullptr, limits);
        EXPECT_EQ(l->failed.load(), 0) << std::strerror(l->setup_error());
        return l;
    }
    std::string download;
};

// Regression: two thousand connections from one host, each trickling a byte
// now and then, were all held (a thread and a socket each, for as long as
// they kept trickling), in the record phase as in the data phase.
TEST_F(AdmissionTest, TricklingConnectionsFromOneHostAreHeldToTheCapAndEndByTheDeadline) {
    constexpr int kAttack = 2000;
    // Long beside the fraction of a second that opening and refusing the
    // connections over the cap takes (ten times that on a loaded machine), so
    // that "at once" and "at the deadline" stay far apart, and the cap's first
    // holders all reach their deadline only after every attempt was made.
    constexpr int kTimeoutMs = 4000;
    const int threads_before = testsupport::settled_thread_count();
    auto listener = Listen(kTimeoutMs);
    TricklingPeers::Plan plan;
    plan.port = listener->port();
    plan.connections = kAttack;
    // A byte every 400 ms: no single receive waits for its time-out, yet the
    // record would take 100 s to arrive.
    plan.trickle = rawpeer::Record("slow", 1 << 20);
    plan.interval = 400ms;
    TricklingPeers attack(plan);
    ASSERT_TRUE(wait_for([&] { return attack.failed() || attack.all_attempted(); }, 60s));
    ASSERT_FALSE(attack.failed()) << attack.why();

    const int cap = listener_limits::kDefaultMaxPerPeer;
    int most_held = 0;
    int most_threads = 0;
    auto sample = [&] {
        most_held = std::max(most_held, listener->count_active());
        most_threads = std::max(most_threads, testsupport::count_threads());
    };
    sample();
    // Another host is served meanwhile.
    EXPECT_TRUE(rawpeer::Transfer(listener->port(), "legitimate.bin", "during the attack"));
    EXPECT_EQ(testsupport::read_file(download + "/legitimate.bin"), "during the attack");
    sample();
    // Everything over the cap was reset at once; the rest end by the record's
    // deadline, one time-out after their accept, however they trickle.
    ASSERT_TRUE(wait_for(
        [&] {
            sample();
            return attack.ended() + attack.not_connected() >= kAttack;
        },
        std::chrono::milliseconds(kTimeoutMs) + 20s))
        << attack.ended() << " ended, " << attack.not_connected() << " not connected";
    EXPECT_LE(most_held, cap + 1); // the legitimate one besides
    EXPECT_LE(most_threads, threads_before + cap + 8) << testsupport::thread_names();
    const listener_snapshot a = listener->admission();
    EXPECT_GE(a.refused_per_peer, kAttack - cap);
    EXPECT_EQ(a.refused_overall, 0);
    EXPECT_EQ(a.connections, 0);

    int deadline_failures = 0;
    listener->reap_finished([&](const socket_thread& w) {
        if (w.peer_address() != kLoopback2)
            return;
        ++deadline_failures;
        EXPECT_EQ(Outcome(w), "RECEIVE_FAILED at GETTING_FILE_RECORD (" +
                                  std::string(std::strerror(ETIMEDOUT)) + ")");
    });
    EXPECT_GE(deadline_failures, 1);
    EXPECT_LE(deadline_failures, cap);
    const std::vector<double> ends = attack.end_times();
    const auto prompt =
        std::count_if(ends.begin(), ends.end(), [](double s) { return s < kTimeoutMs / 2000.0; });
    EXPECT_GE(prompt + attack.not_connected(), kAttack - cap)
        << "connections over the cap must be refused at once";
    EXPECT_EQ(testsupport::list_dir(download), std::vector<std::string>{"legitimate.bin"});
}

// How an opening record trickles in, against the worker's time-out.
struct RecordPace {
    const char* name;
    int pieces;
    int gap_ms;
    bool stored;
};

class RecordDeadlineTest : public AdmissionTest,
                           public ::testing::WithParamInterface<RecordPace> {};

// The time-out is long beside what a loaded machine adds to the paced sends
// and to the receiver's look at its deadline.
TEST_P(RecordDeadlineTest, TheRecordMustArriveWithinOneTimeOutOfTheAccept) {
    constexpr int kTimeoutMs = 4000;
    const RecordPace pace = GetParam();
    auto listener = Listen(kTimeoutMs);
    const int fd = rawpeer::Connect(listener->port());
    ASSERT_GE(fd, 0);
    const std::string data = "after a slow record";
    const std::string record = rawpeer::Record("paced.txt", static_cast<uint32_t>(data.size()));
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t piece = record.size() / static_cast<std::size_t>(pace.pieces);
    bool sent = true;
    for (int i = 0; i < pace.pieces && sent; ++i) {
        const std::size_t from = static_cast<std::size_t>(i) * piece;
        sent = rawpeer::SendAll(
            fd, record.substr(from, i + 1 == pace.pieces ? std::string::npos : piece));
        std::this_thread::sleep_for(std::chrono::milliseconds(pace.gap_ms));
        if (listener->at(0) && listener->at(0)->finished.load())
            break;
    }
    if (pace.stored) {
        ASSERT_TRUE(rawpeer::SendAll(fd, data));
        rawpeer::HalfClose(fd);
        EXPECT_TRUE(rawpeer::ReadToEnd(fd).orderly_end);
    }
    ASSERT_TRUE(wait_for([&] { return listener->at(0) && listener->at(0)->finished.load(); }));
    const auto took = std::chrono::steady_clock::now() - t0;
    ::close(fd);
    if (pace.stored) {
        EXPECT_EQ(Outcome(*listener->at(0)), "stored");
        EXPECT_EQ(testsupport::read_file(download + "/paced.txt"), data);
    } else {
        EXPECT_EQ(Outcome(*listener->at(0)), "RECEIVE_FAILED at GETTING_FILE_RECORD (" +
                                                 std::string(std::strerror(ETIMEDOUT)) + ")");
        // By the deadline, well before a second time-out would have passed.
        EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs) + 3000ms);
        EXPECT_TRUE(testsupport::list_dir(download).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pace, RecordDeadlineTest,
    ::testing::Values(RecordPace{"EightPiecesOverHalfTheTimeOutAreServed", 8, 300, true},
                      RecordPace{"AByteEveryFortyMillisecondsIsRefusedAtTheDeadline", 264, 40,
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// Which cap a refused connection meets.
enum class Cap { kPerPeer, kOverall };

class CapTest : public AdmissionTest, public ::testing::WithParamInterface<Cap> {};

// A connection over a cap is reset before a thread or a file exists for it,
// its sender reports the failure (an empty file too, which sends nothing but
// its record), the refusal is counted and told once, and the slot is free
// again once a held connection ends.
TEST_P(CapTest, AConnectionOverTheCapIsResetAtOnceAndItsSenderFails) {
    listener_limits limits;
    limits.max_per_peer = 2;
    limits.max_connections = 3;
    auto listener = Listen(10000, limits);
    // The held connections: from 127.0.0.1 itself up to its cap, or from
    // other addresses up to the overall cap.
    std::vector<int> held;
    const std::vector<std::string> sources =
        GetParam() == Cap::kPerPeer
            ? std::vector<std::string>{}
            : std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.3"};
    std::vector<std::unique_ptr<TricklingPeers>> holders;
    if (sources.empty()) {
        for (int i = 0; i < 2; ++i)
            held.push_back(rawpeer::Connect(listener->port()));
    } else {
        for (const std::string& source : sources) {
            TricklingPeers::Plan plan;
            plan.source = source;
            plan.port = listener->port();
            plan.connections = 1;
            holders.push_back(std::make_unique<TricklingPeers>(plan));
        }
    }
    const int expected_held = sources.empty() ? 2 : 3;
    ASSERT_TRUE(wait_for([&] { return listener->admission().connections == expected_held; }));

    testsupport::TempDir source;
    testsupport::write_file(source.file("empty.bin"), "");
    testsupport::write_file(source.file("data.bin"), testsupport::random_bytes(64 << 10, 5));
    sending_bundle senders(worker_settings{.block_size = 65536, .timeout_ms = 5000});
    for (const char* name : {"empty.bin", "data.bin"})
        senders.start_sending(source.path().c_str(), name, Loopback(listener->port()));
    ASSERT_TRUE(wait_for([&] { return senders.count_active() == 0; }, 20s));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(senders.at(i)->failed.load(), 1) << i;
        EXPECT_STREQ(CompletionCodeName(senders.at(i)->completion_code.load()), "SEND_FAILED");
    }
    EXPECT_EQ(listener->count(), expected_held) << "no worker for a refused connection";
    EXPECT_TRUE(testsupport::list_dir(download).empty());

    const listener_snapshot a = listener->admission();
    EXPECT_EQ(GetParam() == Cap::kPerPeer ? a.refused_per_peer : a.refused_overall, 2);
    EXPECT_EQ(GetParam() == Cap::kPerPeer ? a.refused_overall : a.refused_per_peer, 0);
    const std::vector<refusal_notice> notices = listener->take_refusal_notices();
    ASSERT_EQ(notices.size(), 1u) << "one notice per address and minute";
    EXPECT_EQ(notices[0].address, 0x7F000001u);
    EXPECT_EQ(notices[0].refused, 1);
    EXPECT_EQ(notices[0].reason, GetParam() == Cap::kPerPeer ? connection_slots::kPerAddress
                                                             : connection_slots::kOverall);
    EXPECT_EQ(notices[0].cap, GetParam() == Cap::kPerPeer ? 2 : 3);
    EXPECT_TRUE(listener->take_refusal_notices().empty());

    // One held connection goes: its slot serves the next sender.
    if (sources.empty())
        rawpeer::ResetClose(held[0]);
    else
        holders.back().reset();
    ASSERT_TRUE(wait_for([&] { return listener->admission().connections == expected_held - 1; }));
    senders.start_sending(source.path().c_str(), "data.bin", Loopback(listener->port()));
    ASSERT_TRUE(wait_for([&] { return senders.count_active() == 0; }, 20s));
    EXPECT_EQ(senders.at(2)->failed.load(), 0)
        << CompletionCodeName(senders.at(2)->completion_code.load());
    EXPECT_TRUE(testsupport::file_exists(download + "/data.bin"));
    for (std::size_t i = 1; i < held.size(); ++i)
        rawpeer::ResetClose(held[i]);
}

INSTANTIATE_TEST_SUITE_P(Caps, CapTest, ::testing::Values(Cap::kPerPeer, Cap::kOverall),
                         [](const auto& info) {
                             return info.param == Cap::kPerPeer ? "PerPeer" : "Overall";
                         });

// Regression: a sending bundle started every file at once, so that a folder
// of files sent to one listener opened more connections than a receiver lets
// one host hold. The bundle waits for a slot instead; nothing is refused.
TEST_F(AdmissionTest, AFolderSentAtOnceWithTheDefaultsIsStoredWhole) {
    constexpr int kFiles = 300;
    auto listener = Listen(10000);
    testsupport::TempDir source;
    const std::string content = testsupport::random_bytes(256 << 10, 77);
    for (int i = 0; i < kFiles; ++i)
        testsupport::write_file(source.file("f" + std::to_string(i)), content);
    sending_bundle senders;
    for (int i = 0; i < kFiles; ++i)
        senders.start_sending(source.path().c_str(), ("f" + std::to_string(i)).c_str(),
                              Loopback(listener->port()));
    ASSERT_TRUE(wait_for([&] { return senders.count_active() == 0; }, 120s));
    int sent = 0;
    for (const worker_snapshot& s : senders.snapshots())
        sent += s.succeeded ? 1 : 0;
    EXPECT_EQ(sent, kFiles);
    EXPECT_EQ(listener->admission().refused_per_peer, 0);
    EXPECT_EQ(testsupport::list_dir(download).size(), static_cast<std::size_t>(kFiles));
}

// ---------------------------------------------------------------------------
// Free space, in a tmpfs folder of 50 MiB (a reserve of half a MiB).

struct Held {
    int64_t announced;
    const char* source;
};

struct SpaceCase {
    const char* name;
    std::vector<Held> held; // admitted first, each kept in its data phase
    int64_t last;           // then this, from 127.0.0.1
    bool last_fits;
};

class FreeSpaceTest : public AdmissionTest, public ::testing::WithParamInterface<SpaceCase> {
protected:
    void SetUp() override {
        AdmissionTest::SetUp();
        if (::mount("quillpost-test", download.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=50m") != 0)
            GTEST_SKIP() << "skipped: cannot mount a tmpfs here: " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_)
            ::umount2(download.c_str(), MNT_DETACH);
    }
    bool mounted_ = false;
};

TEST_P(FreeSpaceTest, AFileThatCannotFitIsRefusedBeforeAnyByteIsWritten) {
    const SpaceCase c = GetParam();
    auto listener = Listen(10000);
    std::vector<std::unique_ptr<TricklingPeers>> held;
    for (std::size_t i = 0; i < c.held.size(); ++i) {
        // Admitted and in the data phase, with a little written.
        TricklingPeers::Plan plan;
        plan.source = c.held[i].source;
        plan.port = listener->port();
        plan.connections = 1;
        plan.opening = rawpeer::Record("held" + std::to_string(i),
                                       static_cast<uint32_t>(c.held[i].announced)) +
                       std::string(4096, 'h');
        held.push_back(std::make_unique<TricklingPeers>(plan));
        ASSERT_TRUE(wait_for([&] {
            const socket_thread* w =
                listener->count() > static_cast<int32_t>(i) ? listener->at(i) : nullptr;
            return w && w->bytes_transferred.load() == 4096;
        }));
    }
    const int fd = rawpeer::Connect(listener->port());
    ASSERT_GE(fd, 0);
    const auto size = static_cast<uint32_t>(c.last);
    ASSERT_TRUE(rawpeer::SendAll(fd, Record64("last.bin", static_cast<uint64_t>(c.last))));
    const auto index = static_cast<int32_t>(c.held.size());
    if (c.last_fits) {
        ASSERT_TRUE(wait_for([&] {
            return listener->count() > index && listener->at(index)->state.load() == RUNNING;
        }));
        ASSERT_TRUE(rawpeer::SendAll(fd, std::string(size, 'd')));
        rawpeer::HalfClose(fd);
        EXPECT_TRUE(rawpeer::ReadToEnd(fd).orderly_end);
        EXPECT_EQ(testsupport::read_file(download + "/last.bin").size(), size);
    } else {
        // Refused at once: the reset comes while the sender has sent nothing
        // but its record, and no file of it exists.
        const auto t0 = std::chrono::steady_clock::now();
        const rawpeer::Drained end = rawpeer::ReadToEnd(fd);
        EXPECT_FALSE(end.orderly_end);
        EXPECT_EQ(end.error, ECONNRESET) << std::strerror(end.error);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s); // not by the 10 s time-out
        // The reset may come before the accept loop has added the worker.
        ASSERT_TRUE(wait_for(
            [&] { return listener->count() > index && listener->at(index)->finished.load(); }));
        EXPECT_EQ(Outcome(*listener->at(index)), "PERMISSION_DENIED at VERIFYING_PERMISSIONS (" +
                                                     std::string(std::strerror(ENOSPC)) + ")");
        EXPECT_TRUE(testsupport::list_dir(download).empty());
    }
    ::close(fd);
}

// Room promised is not room kept: another writer may fill the folder while
// the data arrives. That write fails the transfer and leaves nothing.
TEST_F(FreeSpaceTest, ADiskThatFillsWhileTheDataArrivesFailsTheTransferAndKeepsNothing) {
    if (!mounted_)
        GTEST_SKIP();
    auto listener = Listen(10000);
    const int fd = rawpeer::Connect(listener->port());
    ASSERT_GE(fd, 0);
    constexpr uint32_t kSize = 8 << 20;
    ASSERT_TRUE(rawpeer::SendAll(fd, rawpeer::Record("filled.bin", kSize)));
    ASSERT_TRUE(wait_for(
        [&] { return listener->count() == 1 && listener->at(0)->state.load() == RUNNING; }));
    {
        // Someone else takes every free block.
        const std::string filler = download + "/.filler";
        std::ofstream out(filler, std::ios::binary);
        ASSERT_TRUE(out.is_open());
        const std::string block(64 << 10, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    // The receiver's reset meets the rest of the data, or else our end.
    const bool sent = rawpeer::SendAll(fd, std::string(kSize, 'd'));
    rawpeer::HalfClose(fd);
    const bool orderly = rawpeer::ReadToEnd(fd).orderly_end;
    EXPECT_FALSE(sent && orderly);
    ::close(fd);
    ASSERT_TRUE(wait_for([&] { return listener->at(0)->finished.load(); }));
    EXPECT_EQ(Outcome(*listener->at(0)),
              "INCOMPLETE at COMPLETED (" + std::string(std::strerror(ENOSPC)) + ")");
    EXPECT_EQ(testsupport::list_dir(download), std::vector<std::string>{".filler"});
}

constexpr int64_t kMiB = 1 << 20;
INSTANTIATE_TEST_SUITE_P(
    Space, FreeSpaceTest,
    ::testing::Values(
        SpaceCase{"TwiceTheFolderIsRefused", {}, 100 * kMiB, false},
        SpaceCase{"EightTebibytesAreRefused", {}, int64_t{8} << 40, false},
        SpaceCase{"AFifthOfTheFolderIsStored", {}, 10 * kMiB, true},
        SpaceCase{"TheReserveIsKeptFree", {}, 50 * kMiB - int64_t{256} * 1024, false},
        SpaceCase{
            "WhatTheSameHostWasPromisedIsNotFree", {{30 * kMiB, "127.0.0.1"}}, 30 * kMiB, false},
        SpaceCase{
            "WithinWhatTheSameHostLeavesIsStored", {{30 * kMiB, "127.0.0.1"}}, 15 * kMiB, true},
        SpaceCase{"WhatAnotherHostWasPromisedCounts", {{20 * kMiB, "127.0.0.2"}}, 35 * kMiB, false},
        SpaceCase{"AnotherHostHoldsBackAtMostHalf", {{45 * kMiB, "127.0.0.2"}}, 20 * kMiB, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
