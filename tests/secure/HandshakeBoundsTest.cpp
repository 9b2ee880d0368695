// The handshake waits under the worker's time-out and stop request like every
// other wait: a silent peer ends it within the bound, a stop ends it at once,
// and a slow but healthy link is no failure.
#include <chrono>
#include <memory>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/incoming_connection_handler.h"
#include "engine/socket_thread.h"
#include "tests/secure/Relay.h"
#include "tests/secure/SecureFixture.h"
#include "tests/support/RawPeer.h"

namespace {

using namespace std::chrono_literals;
using quillpost::secure::TlsHook;
using Clock = std::chrono::steady_clock;
using testsupport::wait_for;
using vell::socket_thread;

class HandshakeBounds : public securetest::SecureTest {
protected:
    void SetUp() override {
        SecureTest::SetUp();
        alice.Trust(bob);
        bob.Trust(alice);
        testsupport::write_file(out + "/f.txt", "contents");
    }
    std::unique_ptr<socket_thread> Sender(uint16_t port, int timeout_ms) {
        auto w = std::make_unique<socket_thread>();
        w->timeout_ms = timeout_ms;
        w->hook = std::make_unique<TlsHook>(alice.sending);
        EXPECT_TRUE(w->start_sender(out.c_str(), "f.txt", rawpeer::Loopback(port), 65536));
        return w;
    }
};

TEST_F(HandshakeBounds, ASilentReceiverEndsTheSenderWithinItsTimeOut) {
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    ASSERT_GE(listening, 0);
    const auto t0 = Clock::now();
    auto w = Sender(port, 700);
    const int fd = rawpeer::Accept(listening, 5000); // accepts, reads nothing, says nothing
    ASSERT_TRUE(w->wait_finished(10.0));
    EXPECT_LT(Clock::now() - t0, 5s);
    const vell::worker_snapshot s = w->snapshot();
    EXPECT_EQ(s.state, vell::AUTHENTICATING);
    EXPECT_EQ(s.code, vell::AUTHENTICATION_FAILED);
    EXPECT_EQ(s.system_error, ETIMEDOUT);
    EXPECT_NE(s.hook_detail.find("no answer within the time-out"), std::string::npos)
        << s.hook_detail;
    ::close(fd);
    ::close(listening);
}

TEST_F(HandshakeBounds, ASilentSenderEndsTheReceiverWithinItsTimeOut) {
    TlsHook receive_hook(bob.receiving);
    vell::incoming_connection_handler listener(in.c_str(), rawpeer::Loopback(0),
                                               vell::worker_settings{65536, 700}, &receive_hook);
    const int fd = rawpeer::Connect(listener.port());
    ASSERT_TRUE(rawpeer::SendAll(fd, TlsHook::Opening())); // then no ClientHello
    const auto t0 = Clock::now();
    ASSERT_TRUE(wait_for([&] { return listener.count_completed() == 1; }, 10s));
    EXPECT_LT(Clock::now() - t0, 5s);
    const vell::worker_snapshot r = listener.at(0)->snapshot();
    EXPECT_EQ(r.state, vell::AUTHENTICATING);
    EXPECT_NE(r.hook_detail.find("no answer within the time-out"), std::string::npos)
        << r.hook_detail;
    ::close(fd);
}

TEST_F(HandshakeBounds, AStopRequestEndsAWaitingHandshakeAtOnce) {
    uint16_t port = 0;
    const int listening = rawpeer::Listen(&port);
    ASSERT_GE(listening, 0);
    auto w = Sender(port, 60000);
    const int fd = rawpeer::Accept(listening, 5000);
    ASSERT_TRUE(wait_for([&] { return w->state.load() == vell::AUTHENTICATING; }, 5s));
    const auto t0 = Clock::now();
    w->request_stop();
    // At once beside the minute of the time-out, however loaded the machine.
    ASSERT_TRUE(w->wait_finished(30.0));
    EXPECT_LT(Clock::now() - t0, 10s);
    EXPECT_EQ(w->snapshot().hook_detail, "stopped");
    ::close(fd);
    ::close(listening);
}

TEST_F(HandshakeBounds, ASlowLinkIsNoFailure) {
    // Every piece either way waits 300 ms, well within a time-out of 1500 ms
    // even where a loaded machine adds to each wait, yet the handshake's round
    // trips together take longer than that (about 2.4 s).
    constexpr int kTimeoutMs = 1500;
    TlsHook receive_hook(bob.receiving);
    vell::incoming_connection_handler listener(
        in.c_str(), rawpeer::Loopback(0), vell::worker_settings{65536, kTimeoutMs}, &receive_hook);
    securetest::Relay::Options slow;
    slow.delay_ms = 300;
    securetest::Relay relay(listener.port(), slow);
    const auto t0 = Clock::now();
    auto w = Sender(relay.port(), kTimeoutMs);
    ASSERT_TRUE(w->wait_finished(30.0));
    EXPECT_GT(Clock::now() - t0, std::chrono::milliseconds(kTimeoutMs));
    EXPECT_TRUE(w->snapshot().succeeded) << w->snapshot().hook_detail;
    ASSERT_TRUE(wait_for([&] { return listener.count_completed() == 1; }, 10s));
    EXPECT_EQ(testsupport::read_file(in + "/f.txt"), "contents");
}

} // namespace
