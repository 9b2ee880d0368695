// A worker's snapshot: every figure the front ends show, in one value.
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/incoming_connection_handler.h"
#include "engine/sending_bundle.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::wait_for;

// Drives real transfers over loopback and checks what workers report through snapshots(). The
// first test sends a missing file and a good one from a bundle to a listener in the same process,
// then compares both sides once their completion counts are reached. The second has a raw peer
// accept the sender of a huge file and read nothing, so its snapshot shows a transfer still under
// way.
TEST(Snapshot, SendersAndReceiversReportTheirFiguresInOneValue) {
    testsupport::TempDir tmp;
    const std::string in = tmp.file("in");
    ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
    testsupport::write_file(tmp.file("good.bin"), std::string(70000, 'g'));
    vell::incoming_connection_handler listener(in.c_str(), rawpeer::Loopback(0),
                                               {.block_size = 4096, .timeout_ms = 10000});
    ASSERT_FALSE(listener.setup_failed());

    vell::sending_bundle bundle;
    bundle.start_sending(tmp.path().c_str(), "missing.bin", rawpeer::Loopback(listener.port()));
    bundle.start_sending(tmp.path().c_str(), "good.bin", rawpeer::Loopback(listener.port()));
    ASSERT_TRUE(wait_for([&] { return bundle.count_completed() == 2; }, 10s));
    // The listener sees one worker, not two: the missing file fails while being opened for
    // reading, before it can become a transfer.
    ASSERT_TRUE(wait_for([&] { return listener.count_completed() == 1; }, 10s));

    const std::vector<vell::worker_snapshot> sent = bundle.snapshots();
    // Snapshots come in the order of the start_sending calls, so index 0 is the missing file and
    // index 1 the good one. ASSERT stops the test here, before a short vector could be indexed out
    // of range.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].finished);
    EXPECT_TRUE(sent[0].failed);
    EXPECT_FALSE(sent[0].succeeded);
    EXPECT_EQ(sent[0].code, vell::OPEN_FILE_FAILED);
    EXPECT_EQ(sent[0].system_error, ENOENT);
    EXPECT_STREQ(sent[0].state_name, "OPENING_READ_FILE");
    EXPECT_EQ(sent[0].name, "missing.bin");

    EXPECT_TRUE(sent[1].succeeded);
    EXPECT_FALSE(sent[1].receiving);
    EXPECT_EQ(sent[1].bytes, 70000);
    EXPECT_EQ(sent[1].local_size, 70000);
    EXPECT_EQ(sent[1].announced_size, 70000);
    EXPECT_EQ(sent[1].peer_address, 0x7F000001u);
    EXPECT_EQ(sent[1].peer_port, listener.port());
    EXPECT_GT(sent[1].rate, 0.0);
    EXPECT_EQ(sent[1].code, 0);

    const std::vector<vell::worker_snapshot> got = listener.snapshots();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].receiving);
    EXPECT_TRUE(got[0].succeeded);
    EXPECT_EQ(got[0].name, "good.bin");
    EXPECT_EQ(got[0].bytes, 70000);
    EXPECT_EQ(got[0].stored_path, in + "/good.bin");
    EXPECT_EQ(got[0].peer_address, 0x7F000001u);
}

// The record carries the low 32 bits; the sender's snapshot has the whole size.
TEST(Snapshot, ASenderOfAFileOf4GiBAndMoreKnowsItsWholeSize) {
    testsupport::TempDir tmp;
    const int fd = ::open(tmp.file("huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const int64_t size = (int64_t{4} << 30) + 7;
    // Extending an empty file with ftruncate writes no data, so the file has its full length
    // without 4 GiB being written.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    vell::sending_bundle bundle;
    bundle.start_sending(tmp.path().c_str(), "huge.bin", rawpeer::Loopback(port));
    const int peer = rawpeer::Accept(listening, 5000);
    ASSERT_GE(peer, 0);
    // Once bytes have been counted, the file has been opened and the record made, so both sizes
    // can be checked.
    ASSERT_TRUE(wait_for([&] { return bundle.snapshots().at(0).bytes > 0; }, 10s));
    const vell::worker_snapshot s = bundle.snapshots().at(0);
    // The peer keeps the connection open but never reads, and socket buffers cannot take in 4 GiB,
    // so the sender cannot have finished.
    EXPECT_FALSE(s.finished);
    // The size is 4294967303; taking away 2^32 = 4294967296 leaves 7.
    EXPECT_EQ(s.announced_size, 7);
    EXPECT_EQ(s.local_size, size);
    ::close(peer);
    ::close(listening);
}

} // namespace
