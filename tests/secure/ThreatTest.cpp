// Secure transfers against someone on the path: a relay on 127.0.0.1 that
// records, alters or cuts the traffic, a receiver that is not the one trusted,
// and a trusted sender's connection carrying bytes our sender never makes.
// Each case would store or leak something in a transfer without protection.
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "engine/incoming_connection_handler.h"
#include "engine/socket_thread.h"
#include "tests/secure/Relay.h"
#include "tests/secure/SecureFixture.h"
#include "tests/support/RawPeer.h"

namespace {

using namespace std::chrono_literals;
using quillpost::secure::TlsHook;
using securetest::Relay;
using testsupport::wait_for;
using vell::socket_thread;
using vell::worker_snapshot;

constexpr char kName[] = "top-secret-plan.txt";
constexpr char kMarker[] = "MARKER-b7e1c0de-inside-the-file";

// 1 MB of random bytes with the marker at its start, middle and end.
std::string Content() {
    std::string c = testsupport::random_bytes(1000000, 17);
    for (std::size_t at : {std::size_t{0}, c.size() / 2, c.size() - sizeof kMarker})
        c.replace(at, sizeof kMarker - 1, kMarker);
    return c;
}

class Threat : public securetest::SecureTest {
protected:
    void SetUp() override {
        SecureTest::SetUp();
        alice.Trust(bob);
        bob.Trust(alice);
        // Every run a full handshake, so that the byte offsets of one run
        // hold for the next.
        alice.sending->resume = false;
        content = Content();
        testsupport::write_file(out + "/" + kName, content);
    }

    struct Ends {
        worker_snapshot sender, receiver;
        std::string forward, backward;
    };
    // One transfer from alice to a listener through a relay; hooks nullptr
    // for a plain transfer.
    Ends Through(const Relay::Options& options, bool secure = true,
                 const securetest::Device* receiver = nullptr) {
        const securetest::Device& to = receiver ? *receiver : bob;
        TlsHook receive_hook(to.receiving);
        vell::incoming_connection_handler listener(in.c_str(), rawpeer::Loopback(0),
                                                   vell::worker_settings{65536, 5000},
                                                   secure ? &receive_hook : nullptr);
        Relay relay(listener.port(), options);
        socket_thread sender;
        sender.timeout_ms = 5000;
        if (secure)
            sender.hook = std::make_unique<TlsHook>(alice.sending);
        EXPECT_TRUE(
            sender.start_sender(out.c_str(), kName, rawpeer::Loopback(relay.port()), 65536));
        EXPECT_TRUE(sender.wait_finished(30.0));
        EXPECT_TRUE(wait_for([&] { return listener.count_completed() == 1; }, 30s));
        EXPECT_TRUE(relay.WaitDone(30.0));
        Ends ends;
        ends.sender = sender.snapshot();
        if (listener.count() > 0)
            ends.receiver = listener.at(0)->snapshot();
        ends.forward = relay.forward();
        ends.backward = relay.backward();
        return ends;
    }
    // The length of a clean secure run's client stream.
    int64_t CleanLength() {
        const Ends clean = Through({});
        EXPECT_TRUE(clean.receiver.succeeded) << clean.receiver.hook_detail;
        EXPECT_EQ(::unlink((in + "/" + kName).c_str()), 0);
        return static_cast<int64_t>(clean.forward.size());
    }

    std::string content;
};

TEST_F(Threat, AnEavesdropperSeesNeitherTheNameNorTheContent) {
    const Ends ends = Through({});
    ASSERT_TRUE(ends.receiver.succeeded) << ends.receiver.hook_detail;
    EXPECT_TRUE(testsupport::read_file(in + "/" + kName) == content);
    EXPECT_GT(ends.forward.size(), content.size());
    for (const std::string& capture : {ends.forward, ends.backward}) {
        EXPECT_EQ(capture.find(kName), std::string::npos);
        EXPECT_EQ(capture.find(kMarker), std::string::npos);
        EXPECT_EQ(capture.find(content.substr(1000, 64)), std::string::npos);
    }
}

TEST_F(Threat, APlainTransferThroughTheSameRelayShowsBoth) {
    // What the eavesdropper test guards against: the capture is of real traffic.
    const Ends ends = Through({}, false);
    ASSERT_TRUE(ends.receiver.succeeded);
    EXPECT_NE(ends.forward.find(kName), std::string::npos);
    EXPECT_NE(ends.forward.find(kMarker), std::string::npos);
}

TEST_F(Threat, AnImpostorReceiverGetsNothing) {
    // Mallory has a key of her own and would take alice's files, but alice
    // does not trust her device.
    const securetest::Device mallory = securetest::MakeDevice(tmp.file("mallory-config"));
    mallory.Trust(alice);
    const Ends ends = Through({}, true, &mallory);
    EXPECT_TRUE(ends.sender.failed);
    EXPECT_EQ(ends.sender.state, vell::AUTHENTICATING);
    EXPECT_EQ(ends.sender.code, vell::AUTHENTICATION_FAILED);
    EXPECT_EQ(ends.sender.hook_detail, "device ID " + mallory.id().ToString() + " is not trusted");
    EXPECT_TRUE(ends.receiver.failed);
    EXPECT_EQ(ends.receiver.bytes, 0);
    EXPECT_EQ(ends.receiver.state, vell::AUTHENTICATING);
    EXPECT_TRUE(testsupport::list_dir(in).empty());
    // Neither the record nor a block left the sender, protected or not.
    EXPECT_LT(ends.forward.size(), 4096u);
}

// Where the relay changes the client's stream, counted from the end of a
// clean run's stream (negative) or its start.
struct AttackCase {
    const char* label;
    int64_t offset; // >= 0 from the start, < 0 from the end
    bool flip;      // flip the byte there; otherwise end the stream there
};

class Attack : public Threat, public ::testing::WithParamInterface<AttackCase> {};

TEST_P(Attack, TheReceiverStoresNothingAndTheSenderDoesNotSucceed) {
    const int64_t length = CleanLength();
    ASSERT_TRUE(testsupport::list_dir(in).empty());
    const int64_t at = GetParam().offset >= 0 ? GetParam().offset : length + GetParam().offset;
    Relay::Options options;
    (GetParam().flip ? options.flip_at : options.cut_at) = at;
    const Ends ends = Through(options);
    EXPECT_TRUE(ends.receiver.failed) << ends.receiver.state_name;
    EXPECT_FALSE(ends.sender.succeeded);
    EXPECT_TRUE(testsupport::list_dir(in).empty());
    EXPECT_FALSE(ends.receiver.hook_detail.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Relays, Attack,
    ::testing::Values(AttackCase{"flip_in_the_client_hello", 300, true},
                      AttackCase{"flip_in_the_middle", 500000, true},
                      AttackCase{"flip_in_the_last_data_record", -30, true},
                      AttackCase{"flip_in_the_close_notify", -1, true},
                      AttackCase{"cut_in_the_handshake", 600, false},
                      AttackCase{"cut_in_the_middle", 500000, false},
                      // Every file byte has arrived; only TLS's own end is missing.
                      AttackCase{"cut_before_the_close_notify", -24, false},
                      AttackCase{"cut_inside_the_close_notify", -1, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Threat, ARefusalDisguisedAsAnOrderlyEndIsNoSuccess) {
    // Someone on the path can end the sender's connection in order after the
    // receiver reset it; only the receiver's protected word counts.
    Relay::Options options;
    options.flip_at = 400000;
    options.disguise_reset = true;
    const Ends ends = Through(options);
    EXPECT_TRUE(ends.receiver.failed);
    EXPECT_TRUE(ends.sender.failed);
    EXPECT_EQ(ends.sender.code, vell::SEND_FAILED);
    EXPECT_EQ(ends.sender.hook_detail, "the receiver did not confirm that it stored the file");
    EXPECT_TRUE(testsupport::list_dir(in).empty());
}

TEST_F(Threat, TheCloseNotifyIsTheLastTwentyFourBytes) {
    // What the cut_before_the_close_notify case relies on.
    const Ends ends = Through({});
    ASSERT_TRUE(ends.receiver.succeeded);
    const std::string tail = ends.forward.substr(ends.forward.size() - 24);
    EXPECT_EQ(tail.substr(0, 5), std::string("\x17\x03\x03\x00\x13", 5));
}

// A client on the raw OpenSSL interface with alice's identity: it completes a
// real handshake with bob's receiver and then sends what the case says.
class RawTlsClient {
public:
    RawTlsClient(const securetest::Device& device, uint16_t port) {
        ctx_ = SSL_CTX_new(TLS_method());
        SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
        SSL_CTX_use_certificate(ctx_, device.identity->certificate());
        SSL_CTX_use_PrivateKey(ctx_, device.identity->key());
        fd_ = rawpeer::Connect(port);
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        const std::string opening = TlsHook::Opening();
        ok_ = fd_ >= 0 && rawpeer::SendAll(fd_, opening) && SSL_connect(ssl_) == 1;
    }
    ~RawTlsClient() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return ok_; }
    bool Write(const std::string& plain) {
        return SSL_write(ssl_, plain.data(), static_cast<int>(plain.size())) ==
               static_cast<int>(plain.size());
    }
    bool Raw(const std::string& bytes) { return rawpeer::SendAll(fd_, bytes); }
    void CloseNotify() { SSL_shutdown(ssl_); }
    void End() { rawpeer::HalfClose(fd_); }

private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool ok_ = false;
};

struct AfterHandshakeCase {
    const char* label;
    void (*send)(RawTlsClient& client);
    bool stored;
};

class AfterHandshake : public Threat, public ::testing::WithParamInterface<AfterHandshakeCase> {};

TEST_P(AfterHandshake, OnlyAWholeProtectedStreamIsStored) {
    TlsHook receive_hook(bob.receiving);
    vell::incoming_connection_handler listener(in.c_str(), rawpeer::Loopback(0),
                                               vell::worker_settings{65536, 5000}, &receive_hook);
    {
        RawTlsClient client(alice, listener.port());
        ASSERT_TRUE(client.ok());
        GetParam().send(client);
        client.End();
        ASSERT_TRUE(wait_for([&] { return listener.count_completed() == 1; }, 20s));
    }
    const worker_snapshot r = listener.at(0)->snapshot();
    EXPECT_EQ(r.succeeded, GetParam().stored) << r.state_name << ": " << r.hook_detail;
    if (GetParam().stored)
        EXPECT_EQ(testsupport::read_file(in + "/x.txt"), "hello");
    else
        EXPECT_TRUE(testsupport::list_dir(in).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AfterHandshake,
    ::testing::Values(AfterHandshakeCase{"whole_stream",
                                         [](RawTlsClient& c) {
                                             c.Write(rawpeer::Record("x.txt", 5));
                                             c.Write("hello");
                                             c.CloseNotify();
                                         },
                                         true},
                      AfterHandshakeCase{"no_close_notify",
                                         [](RawTlsClient& c) {
                                             c.Write(rawpeer::Record("x.txt", 5));
                                             c.Write("hello");
                                         },
                                         false},
                      AfterHandshakeCase{"a_name_with_a_folder",
                                         [](RawTlsClient& c) {
                                             c.Write(rawpeer::Record("../x.txt", 5));
                                             c.Write("hello");
                                             c.CloseNotify();
                                         },
                                         false},
                      AfterHandshakeCase{
                          "plain_bytes_after_the_handshake",
                          [](RawTlsClient& c) { c.Raw(rawpeer::Record("x.txt", 5) + "hello"); },
                          false},
                      AfterHandshakeCase{"random_bytes_after_the_record",
                                         [](RawTlsClient& c) {
                                             c.Write(rawpeer::Record("x.txt", 5));
                                             c.Raw(testsupport::random_bytes(5000, 4));
                                         },
                                         false},
                      AfterHandshakeCase{"data_after_the_close_notify",
                                         [](RawTlsClient& c) {
                                             c.Write(rawpeer::Record("x.txt", 5));
                                             c.Write("hello");
                                             c.CloseNotify();
                                             c.Raw("trailing");
                                         },
                                         false},
                      AfterHandshakeCase{"more_than_announced",
                                         [](RawTlsClient& c) {
                                             c.Write(rawpeer::Record("x.txt", 5));
                                             c.Write("hello, and more");
                                             c.CloseNotify();
                                         },
                                         false}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
