// The bytes on the wire, checked against a peer that is not our code.
#include <cerrno>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/incoming_connection_handler.h"
#include "engine/socket_thread.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::wait_for;

class WireFormatTest : public testsupport::TempDirTest {};

TEST_F(WireFormatTest, TheSenderPutsTheRecordThenTheFileThenTheEndOfTheStream) {
    // 0x030201 bytes: every byte of the size field differs.
    const std::string content = testsupport::random_bytes(0x030201, 7);
    testsupport::write_file(tmp.file("data.bin"), content);
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    ASSERT_GE(listening, 0);

    auto sender = std::make_unique<vell::socket_thread>();
    sender->timeout_ms = 5000;
    ASSERT_TRUE(sender->start_sender((tmp.path() + "/").c_str(), "data.bin",
                                     rawpeer::Loopback(port), 65536));
    const int fd = rawpeer::Accept(listening, 5000);
    ASSERT_GE(fd, 0);
    const rawpeer::Drained got = rawpeer::ReadToEnd(fd);
    EXPECT_TRUE(got.orderly_end) << "recv failed: " << got.error;
    ASSERT_EQ(got.bytes.size(), 264 + content.size());

    const std::string record = got.bytes.substr(0, 264);
    const unsigned char* r = reinterpret_cast<const unsigned char*>(record.data());
    EXPECT_EQ(r[0], 4);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[2], 264 & 0xFF);
    EXPECT_EQ(r[3], 264 >> 8);
    EXPECT_EQ(record.substr(4, 8), "data.bin");
    EXPECT_EQ(record.substr(12, 248), std::string(248, '\0'));
    EXPECT_EQ(r[260], 0x01);
    EXPECT_EQ(r[261], 0x02);
    EXPECT_EQ(r[262], 0x03);
    EXPECT_EQ(r[263], 0x00);
    EXPECT_EQ(record, rawpeer::Record("data.bin", 0x030201));
    EXPECT_TRUE(got.bytes.compare(264, std::string::npos, content) == 0);

    ::close(fd); // our orderly close ends the sender's drain
    ASSERT_TRUE(sender->wait_finished(5.0));
    const vell::worker_snapshot ss = sender->snapshot();
    EXPECT_FALSE(ss.failed);
    EXPECT_EQ(ss.state, vell::COMPLETED);
    EXPECT_EQ(ss.bytes, static_cast<int64_t>(content.size()));
    ::close(listening);
}

TEST_F(WireFormatTest, OurReceiverStoresWhatARawPeerSends) {
    const std::string in = tmp.file("in");
    ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
    vell::incoming_connection_handler listener(in.c_str(), rawpeer::Loopback(0),
                                               {.block_size = 4096, .timeout_ms = 2000});
    ASSERT_FALSE(listener.setup_failed());

    const std::string content = testsupport::random_bytes(100003, 3);
    const int fd = rawpeer::Connect(listener.port());
    ASSERT_GE(fd, 0);
    // The receiver does not examine tag and record size.
    ASSERT_TRUE(rawpeer::SendAll(fd, rawpeer::Record("from-raw.bin", 100003, 9, 77)));
    // Pieces that match no block boundary of the receiver.
    for (std::size_t at = 0; at < content.size(); at += 777)
        ASSERT_TRUE(rawpeer::SendAll(fd, content.substr(at, 777)));
    rawpeer::HalfClose(fd);
    const rawpeer::Drained reply = rawpeer::ReadToEnd(fd);
    EXPECT_TRUE(reply.orderly_end) << "the receiver reset the connection: " << reply.error;
    EXPECT_TRUE(reply.bytes.empty()) << "the receiver sends nothing";
    ::close(fd);

    ASSERT_TRUE(wait_for([&] { return listener.count_completed() == 1; }, 10s));
    const vell::socket_thread* w = listener.at(0);
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_FALSE(s.failed) << vell::CompletionCodeName(s.code);
    EXPECT_EQ(s.state, vell::COMPLETED);
    EXPECT_EQ(s.bytes, 100003);
    EXPECT_EQ(s.name, "from-raw.bin");
    EXPECT_EQ(s.announced_size, 100003);
    EXPECT_EQ(s.stored_path, in + "/from-raw.bin");
    EXPECT_EQ(s.peer_address, 0x7F000001u);
    EXPECT_EQ(testsupport::list_dir(in), std::vector<std::string>{"from-raw.bin"});
    EXPECT_TRUE(testsupport::read_file(in + "/from-raw.bin") == content);
}

// A file of 4 GiB or more: the size's high bits ride behind the name. Sparse,
// and the receiver here reads the record alone: nothing of 4 GiB moves.
TEST_F(WireFormatTest, AFileOfFourGiBCarriesTheHighBitsBehindTheName) {
    const int64_t size = (int64_t{1} << 32) + 65536;
    {
        const int fd = ::open(tmp.file("big4g64k").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    ASSERT_GE(listening, 0);
    auto sender = std::make_unique<vell::socket_thread>();
    sender->timeout_ms = 5000;
    ASSERT_TRUE(
        sender->start_sender(tmp.path().c_str(), "big4g64k", rawpeer::Loopback(port), 65536));
    const int fd = rawpeer::Accept(listening, 5000);
    ASSERT_GE(fd, 0);
    std::string record;
    ASSERT_TRUE(rawpeer::ReadExactly(fd, 264, &record));
    std::string expected = rawpeer::Record("big4g64k", 65536);
    expected[256] = 1; // the high 32 bits, little-endian, in the name field's last four bytes
    EXPECT_EQ(record, expected);
    rawpeer::ResetClose(fd);
    ASSERT_TRUE(sender->wait_finished(10.0));
    EXPECT_EQ(sender->snapshot().local_size, size);
    ::close(listening);
}

// A name that fills those bytes leaves no room: such a file is refused before
// anything is sent, rather than announced with a size the receiver cannot check.
TEST_F(WireFormatTest, AFileOfFourGiBUnderANameOf252BytesIsRefusedBeforeConnecting) {
    const std::string name(252, 'n');
    {
        const int fd = ::open(tmp.file(name).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, int64_t{1} << 32), 0);
        ::close(fd);
    }
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    ASSERT_GE(listening, 0);
    auto sender = std::make_unique<vell::socket_thread>();
    ASSERT_TRUE(
        sender->start_sender(tmp.path().c_str(), name.c_str(), rawpeer::Loopback(port), 65536));
    ASSERT_TRUE(sender->wait_finished(10.0));
    const vell::worker_snapshot s = sender->snapshot();
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, vell::OPEN_FILE_FAILED);
    EXPECT_EQ(s.system_error, EFBIG);
    EXPECT_STREQ(s.state_name, "OPENING_READ_FILE");
    EXPECT_LT(rawpeer::Accept(listening, 200), 0) << "a connection was made";
    ::close(listening);
}

} // namespace
