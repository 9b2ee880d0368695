// Workers over a connected socket pair: no listener, no accept queue and no
// connect timing between the test and the worker.
#include <memory>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/socket_thread.h"
#include "platform/TcpSocket.h"
#include "tests/support/RawPeer.h"
#include "tests/support/SocketPairFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using vell::socket_thread;

// Runs sender and receiver workers directly on the two ends of a connected socket pair. Take(end)
// passes an end to a worker, while a test that plays the other side itself reads or writes through
// fds. Together the tests cover a whole transfer between two workers, the exact bytes a sender
// emits, and a receiver's refusal of a name that leads out of its folder.
class SocketPair : public testsupport::SocketPairFixture {
protected:
    std::unique_ptr<socket_thread> Receiver(int end) {
        auto w = std::make_unique<socket_thread>();
        w->timeout_ms = 10000;
        // EXPECT, not ASSERT: a fatal assertion returns without a value, which does not compile in
        // a function that returns a pointer.
        EXPECT_TRUE(w->start_receiver(in.c_str(), Take(end), peer, 4096));
        return w;
    }
};

TEST_F(SocketPair, ASenderAndAReceiverMoveAFileWithoutAListener) {
    const std::string content = testsupport::random_bytes(200000, 11);
    testsupport::write_file(tmp.file("pair.bin"), content);
    auto receiver = Receiver(1);
    auto sender = std::make_unique<socket_thread>();
    sender->timeout_ms = 10000;
    ASSERT_TRUE(sender->start_sender(tmp.path().c_str(), "pair.bin", peer, 4096, Take(0)));
    ASSERT_TRUE(sender->wait_finished(10.0));
    // The receiver has to finish as well before the file is read back, since it gets its name only
    // at the end.
    ASSERT_TRUE(receiver->wait_finished(10.0));
    EXPECT_TRUE(sender->snapshot().succeeded);
    EXPECT_TRUE(receiver->snapshot().succeeded);
    // Comparing inside EXPECT_TRUE keeps 200000 random bytes out of a failure message.
    EXPECT_TRUE(testsupport::read_file(in + "/pair.bin") == content);
}

TEST_F(SocketPair, TheSenderPutsTheRecordTheDataAndTheEnd) {
    testsupport::write_file(tmp.file("w.bin"), "wire");
    auto sender = std::make_unique<socket_thread>();
    sender->timeout_ms = 10000;
    ASSERT_TRUE(sender->start_sender(tmp.path().c_str(), "w.bin", peer, 4096, Take(0)));
    // Returns at the end of the sender's stream, while the sender still waits for this side to
    // close; wait_finished therefore comes after the close.
    const rawpeer::Drained got = rawpeer::ReadToEnd(fds[1]);
    EXPECT_TRUE(got.orderly_end);
    EXPECT_EQ(got.bytes, rawpeer::Record("w.bin", 4) + "wire");
    ::close(fds[1]); // the receiver's orderly close: stored
    // The closed number may be reused by the process, so it must not stay here for a later close.
    fds[1] = -1;
    ASSERT_TRUE(sender->wait_finished(10.0));
    EXPECT_TRUE(sender->snapshot().succeeded);
}

TEST_F(SocketPair, AReceiverRefusesANameWithAFolderAndStoresNothing) {
    auto receiver = Receiver(1);
    ASSERT_TRUE(rawpeer::SendAll(fds[0], rawpeer::Record("../up.bin", 2) + "up"));
    ::shutdown(fds[0], SHUT_WR);
    ASSERT_TRUE(receiver->wait_finished(10.0));
    const vell::worker_snapshot s = receiver->snapshot();
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, vell::PERMISSION_DENIED);
    EXPECT_STREQ(s.state_name, "VERIFYING_PERMISSIONS");
    EXPECT_TRUE(testsupport::list_dir(in).empty());
    // Joined to the receiver's folder, "../up.bin" would land one level up, so the parent is
    // listed too and may hold nothing but "in".
    EXPECT_TRUE(testsupport::list_dir(tmp.path()) == std::vector<std::string>{"in"});
}

} // namespace
