// What the engine promises a hook whose output does not follow its input
// block for block: a record layer that holds bytes back, releases more than it
// was given, closes its stream with a last block of its own, and refuses what
// was altered or cut short. And that the null hook's wire stays exactly the
// record followed by the file's bytes on both data paths.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

using vell::socket_thread;

constexpr std::size_t kMaxPayload = 1000;
constexpr uint32_t kEndMark = 0xFFFFFFFFu;

std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// One frame of the test layer: its length, then the payload XORed with 0x5a.
std::string Frame(const std::string& payload) {
    std::string f = Le32(static_cast<uint32_t>(payload.size()));
    for (char c : payload)
        f += static_cast<char>(c ^ 0x5a);
    return f;
}

std::string Frames(const std::string& data) {
    std::string out;
    for (std::size_t at = 0; at < data.size(); at += kMaxPayload)
        out += Frame(data.substr(at, kMaxPayload));
    return out;
}

// A record layer in miniature: frames of at most kMaxPayload bytes, ended by
// an end mark that the last encode produces and the last decode requires.
class FrameHook : public vell::authentycryptor {
public:
    int fail_encode_at = -1; // the encode call (0: the record) that refuses
    authentycryptor* clone() const override { return new FrameHook(*this); }
    bool authenticate_receiver(TcpSocket&, vell::AuthData&) override {
        receiving_ = true;
        return true;
    }
    int32_t block_granularity() const override { return 2048; }
    bool encode(uint8_t* buffer, int32_t& length, int32_t capacity, bool final) override {
        if (receiving_) { // the receiver asks how long the framed record is
            length += 4;
            return true;
        }
        if (encodes_++ == fail_encode_at)
            return false;
        const std::string out = final && length == 0
                                    ? Le32(kEndMark)
                                    : Frames(std::string(reinterpret_cast<char*>(buffer), length));
        if (out.size() > static_cast<std::size_t>(capacity))
            return false;
        std::copy(out.begin(), out.end(), buffer);
        length = static_cast<int32_t>(out.size());
        return true;
    }
    bool decode_into(uint8_t* buffer, int32_t& length, int32_t capacity, bool final) override {
        if (ended_ && length > 0)
            return Refuse("bytes after the end");
        pending_.append(reinterpret_cast<char*>(buffer), length);
        std::string out;
        while (!ended_ && pending_.size() >= 4) {
            uint32_t n = 0;
            std::memcpy(&n, pending_.data(), 4);
            if (n == kEndMark) {
                ended_ = true;
                pending_.erase(0, 4);
            } else if (n > kMaxPayload) {
                return Refuse("a frame too long");
            } else if (pending_.size() >= 4 + n) {
                for (uint32_t i = 0; i < n; ++i)
                    out += static_cast<char>(pending_[4 + i] ^ 0x5a);
                pending_.erase(0, 4 + n);
            } else {
                break;
            }
        }
        if (ended_ && !pending_.empty())
            return Refuse("bytes after the end");
        if (out.size() > static_cast<std::size_t>(capacity))
            return Refuse("more than the capacity");
        std::copy(out.begin(), out.end(), buffer);
        // The record is decoded with final set too; the end is the call
        // with no bytes.
        const bool at_end = final && length == 0;
        length = static_cast<int32_t>(out.size());
        return at_end ? ended_ || Refuse("the stream was cut short") : true;
    }
    vell::peer_report report() const override { return {true, "frame-peer", detail_}; }

private:
    bool Refuse(const char* why) {
        detail_ = why;
        return false;
    }
    bool receiving_ = false;
    int encodes_ = 0;
    bool ended_ = false;
    std::string pending_;
    std::string detail_;
};

class HookContract : public testsupport::SocketPairFixture {
protected:
    void TearDown() override {
        SocketPairFixture::TearDown();
        socket_thread::zero_copy_enabled.store(true);
        socket_thread::zero_copy_forced.store(false);
    }
    std::unique_ptr<socket_thread> Receiver(std::unique_ptr<vell::authentycryptor> hook,
                                            int32_t block = 4096) {
        auto w = std::make_unique<socket_thread>();
        w->timeout_ms = 10000;
        w->hook = std::move(hook);
        EXPECT_TRUE(w->start_receiver(in.c_str(), Take(1), peer, block));
        return w;
    }
    std::unique_ptr<socket_thread> Sender(std::unique_ptr<vell::authentycryptor> hook,
                                          const std::string& name, int32_t block = 4096) {
        auto w = std::make_unique<socket_thread>();
        w->timeout_ms = 10000;
        w->hook = std::move(hook);
        EXPECT_TRUE(w->start_sender(tmp.path().c_str(), name.c_str(), peer, block, Take(0)));
        return w;
    }
    // A raw sender on our end of the pair: the bytes, then the end of the stream.
    void SendRaw(const std::string& bytes) {
        ASSERT_TRUE(rawpeer::SendAll(fds[0], bytes));
        rawpeer::HalfClose(fds[0]);
    }
};

struct FramedCase {
    std::size_t size;
    int32_t block;
};

class FramedRoundTrip : public HookContract, public ::testing::WithParamInterface<FramedCase> {};

TEST_P(FramedRoundTrip, ArrivesWholeAndCountsFileBytes) {
    const std::string content = testsupport::random_bytes(GetParam().size, 5);
    testsupport::write_file(tmp.file("f.bin"), content);
    auto receiver = Receiver(std::make_unique<FrameHook>(), GetParam().block);
    auto sender = Sender(std::make_unique<FrameHook>(), "f.bin", GetParam().block);
    ASSERT_TRUE(sender->wait_finished(20.0));
    ASSERT_TRUE(receiver->wait_finished(20.0));
    const vell::worker_snapshot s = sender->snapshot();
    const vell::worker_snapshot r = receiver->snapshot();
    EXPECT_TRUE(s.succeeded) << s.state_name << " " << vell::CompletionCodeName(s.code);
    ASSERT_TRUE(r.succeeded) << r.state_name << " " << vell::CompletionCodeName(r.code) << " "
                             << r.hook_detail;
    EXPECT_FALSE(s.zero_copy);
    EXPECT_EQ(s.bytes, static_cast<int64_t>(content.size()));
    EXPECT_EQ(r.bytes, static_cast<int64_t>(content.size()));
    EXPECT_TRUE(r.secure);
    EXPECT_EQ(r.peer_id, "frame-peer");
    EXPECT_TRUE(testsupport::read_file(in + "/f.bin") == content);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FramedRoundTrip,
                         ::testing::Values(FramedCase{0, 4096}, FramedCase{999, 1024},
                                           FramedCase{4097, 1024}, FramedCase{300000, 4096},
                                           FramedCase{300001, 65536}),
                         [](const auto& info) {
                             return "size" + std::to_string(info.param.size) + "_block" +
                                    std::to_string(info.param.block);
                         });

// Streams a raw sender puts in front of a FrameHook receiver, each of which
// must leave nothing in the download folder.
struct BadStreamCase {
    const char* label;
    std::string (*stream)(const std::string& record, const std::string& content);
    int32_t state;
    const char* detail;
};

class BadFramedStream : public HookContract, public ::testing::WithParamInterface<BadStreamCase> {};

TEST_P(BadFramedStream, FailsAndStoresNothing) {
    const std::string content = testsupport::random_bytes(5000, 9);
    auto receiver = Receiver(std::make_unique<FrameHook>());
    SendRaw(GetParam().stream(rawpeer::Record("bad.bin", 5000), content));
    ASSERT_TRUE(receiver->wait_finished(10.0));
    const vell::worker_snapshot r = receiver->snapshot();
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.code, vell::RECEIVE_FAILED);
    EXPECT_EQ(r.state, GetParam().state);
    EXPECT_EQ(r.hook_detail, GetParam().detail);
    EXPECT_TRUE(testsupport::list_dir(in).empty());
}

INSTANTIATE_TEST_SUITE_P(Streams, BadFramedStream,
                         ::testing::Values(
                             // Every byte of the file arrives, but not the layer's own end.
                             BadStreamCase{"cut_before_the_end",
                                           [](const std::string& r, const std::string& c) {
                                               return Frame(r) + Frames(c);
                                           },
                                           vell::COMPLETED, "the stream was cut short"},
                             BadStreamCase{"altered_frame",
                                           [](const std::string& r, const std::string& c) {
                                               std::string body = Frames(c);
                                               body[2011] = '\x7f'; // the third frame's length

                                               return Frame(r) + body + Le32(kEndMark);
                                           },
                                           vell::COMPLETED, "a frame too long"},
                             BadStreamCase{"bytes_after_the_end",
                                           [](const std::string& r, const std::string& c) {
                                               return Frame(r) + Frames(c) + Le32(kEndMark) + "x";
                                           },
                                           vell::COMPLETED, "bytes after the end"},
                             BadStreamCase{"refused_record",
                                           [](const std::string& r, const std::string&) {
                                               return Le32(5000) + r.substr(0, 264);
                                           },
                                           vell::GETTING_FILE_RECORD, "a frame too long"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(HookContract, ARefusedBlockEndsTheSenderWithSendFailed) {
    testsupport::write_file(tmp.file("f.bin"), testsupport::random_bytes(20000, 3));
    auto hook = std::make_unique<FrameHook>();
    hook->fail_encode_at = 3; // the record, two blocks, then the refusal
    auto sender = Sender(std::move(hook), "f.bin", 1024);
    const rawpeer::Drained got = rawpeer::ReadToEnd(fds[1]);
    ASSERT_TRUE(sender->wait_finished(10.0));
    const vell::worker_snapshot s = sender->snapshot();
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, vell::SEND_FAILED);
    EXPECT_EQ(s.state, vell::COMPLETED);
    EXPECT_EQ(s.system_error, 0);
    // The record and two blocks (of 2048 bytes, the granularity's sizing)
    // went out, and not the layer's end.
    EXPECT_EQ(got.bytes.size(), 264 + 4 + 2 * Frames(std::string(2048, 'x')).size());
}

TEST_F(HookContract, ARefusedRecordSendsNothing) {
    testsupport::write_file(tmp.file("f.bin"), "secret");
    auto hook = std::make_unique<FrameHook>();
    hook->fail_encode_at = 0;
    auto sender = Sender(std::move(hook), "f.bin");
    const rawpeer::Drained got = rawpeer::ReadToEnd(fds[1]);
    ASSERT_TRUE(sender->wait_finished(10.0));
    EXPECT_EQ(sender->snapshot().code, vell::SEND_FAILED);
    EXPECT_EQ(sender->snapshot().state, vell::SENDING_FILE_RECORD);
    EXPECT_TRUE(got.bytes.empty());
}

// The null hook: the wire is the 264-byte record and the file's bytes, nothing
// more, on the copy path and the zero-copy path alike, and its snapshot says
// nothing of a protection it does not give.
struct NullWireCase {
    std::size_t size;
    bool zero_copy;
};

class NullHookWire : public HookContract, public ::testing::WithParamInterface<NullWireCase> {};

TEST_P(NullHookWire, IsTheRecordThenTheFileExactly) {
    socket_thread::zero_copy_enabled.store(GetParam().zero_copy);
    socket_thread::zero_copy_forced.store(GetParam().zero_copy);
    const std::string content = testsupport::random_bytes(GetParam().size, 21);
    testsupport::write_file(tmp.file("n.bin"), content);
    auto sender = Sender(nullptr, "n.bin", 65536);
    const rawpeer::Drained got = rawpeer::ReadToEnd(fds[1]);
    EXPECT_TRUE(got.orderly_end);
    EXPECT_TRUE(got.bytes ==
                rawpeer::Record("n.bin", static_cast<uint32_t>(content.size())) + content);
    ::close(fds[1]);
    fds[1] = -1;
    ASSERT_TRUE(sender->wait_finished(10.0));
    const vell::worker_snapshot s = sender->snapshot();
    EXPECT_TRUE(s.succeeded);
    EXPECT_EQ(s.bytes, static_cast<int64_t>(content.size()));
    EXPECT_FALSE(s.secure);
    EXPECT_TRUE(s.peer_id.empty());
}

TEST_P(NullHookWire, AReceiverStoresTheRawStream) {
    socket_thread::zero_copy_enabled.store(GetParam().zero_copy);
    socket_thread::zero_copy_forced.store(GetParam().zero_copy);
    const std::string content = testsupport::random_bytes(GetParam().size, 22);
    auto receiver = Receiver(nullptr, 65536);
    SendRaw(rawpeer::Record("n.bin", static_cast<uint32_t>(content.size())) + content);
    ASSERT_TRUE(receiver->wait_finished(10.0));
    const vell::worker_snapshot r = receiver->snapshot();
    EXPECT_TRUE(r.succeeded) << vell::CompletionCodeName(r.code);
    EXPECT_EQ(r.bytes, static_cast<int64_t>(content.size()));
    EXPECT_FALSE(r.secure);
    EXPECT_TRUE(testsupport::read_file(in + "/n.bin") == content);
    EXPECT_TRUE(rawpeer::ReadToEnd(fds[0]).bytes.empty()); // the receiver sends nothing
}

INSTANTIATE_TEST_SUITE_P(Paths, NullHookWire,
                         ::testing::Values(NullWireCase{0, false}, NullWireCase{70000, false},
                                           NullWireCase{300000, false}, NullWireCase{300000, true}),
                         [](const auto& info) {
                             return "size" + std::to_string(info.param.size) +
                                    (info.param.zero_copy ? "_zero_copy" : "_copy");
                         });

} // namespace
