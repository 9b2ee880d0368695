// Secure transfers between two devices through the engine: whole files, the
// trust decisions of both sides, resumption that still checks the ID, and
// plain and secure peers that do not mix.
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "engine/incoming_connection_handler.h"
#include "engine/sending_bundle.h"
#include "tests/secure/SecureFixture.h"
#include "tests/support/RawPeer.h"

namespace {

using namespace std::chrono_literals;
using quillpost::secure::DeviceId;
using quillpost::secure::TlsHook;
using testsupport::wait_for;
using vell::socket_thread;
using vell::worker_snapshot;

// Shared driver for the transfer tests. Run puts a whole set of files through a bundle and leaves
// both sides' snapshots in sent and received; SendOne runs a single worker against a listener the
// test keeps open, which is what the resumption tests need. The hooks given to Run stay the
// caller's and must live until it returns.
class TlsTransfer : public securetest::SecureTest {
protected:
    // Sends the files through a bundle with sender_hook to a listener with
    // receiver_hook (null: plain) and waits until both sides have ended.
    void Run(vell::authentycryptor* sender_hook, vell::authentycryptor* receiver_hook,
             const std::map<std::string, std::string>& files, int32_t block = 65536,
             int timeout_ms = 5000) {
        const vell::worker_settings settings{block, timeout_ms};
        vell::incoming_connection_handler listener(in.c_str(), rawpeer::Loopback(0), settings,
                                                   receiver_hook);
        ASSERT_EQ(listener.failed.load(), 0);
        vell::sending_bundle bundle(settings);
        if (sender_hook)
            bundle.set_hook(sender_hook);
        for (const auto& [name, content] : files) {
            testsupport::write_file(out + "/" + name, content);
            bundle.start_sending(out.c_str(), name.c_str(), rawpeer::Loopback(listener.port()));
        }
        const auto n = static_cast<int32_t>(files.size());
        // An ASSERT that fails here leaves Run but not the test, and sent and received stay empty.
        // Tests that index them first check their size for that reason.
        ASSERT_TRUE(wait_for([&] { return bundle.count_completed() == n; }, 60s));
        ASSERT_TRUE(wait_for([&] { return listener.count_completed() == n; }, 30s));
        // Copied out while the bundle and the listener still exist; both are gone when Run
        // returns.
        sent = bundle.snapshots();
        received = listener.snapshots();
    }
    // Sends one file through its own worker with hook and waits until it ended.
    std::unique_ptr<socket_thread> SendOne(std::unique_ptr<TlsHook> hook, uint16_t port,
                                           const std::string& name) {
        testsupport::write_file(out + "/" + name, name);
        auto w = std::make_unique<socket_thread>();
        w->timeout_ms = 5000;
        w->hook = std::move(hook);
        EXPECT_TRUE(w->start_sender(out.c_str(), name.c_str(), rawpeer::Loopback(port), 65536));
        EXPECT_TRUE(w->wait_finished(10.0));
        // The worker is returned rather than dropped so that the test can read its snapshot and
        // ask its hook whether the session was resumed.
        return w;
    }
    std::vector<worker_snapshot> sent, received;
};

struct SizeCase {
    std::size_t size;
    int32_t block;
};

// Runs one trusted transfer for each pairing of file size and block size.
class TlsSizes : public TlsTransfer, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(TlsSizes, ArriveWholeAndSayWhoSentThem) {
    alice.Trust(bob);
    bob.Trust(alice);
    TlsHook send_hook(alice.sending);
    TlsHook receive_hook(bob.receiving);
    const std::string content = testsupport::random_bytes(GetParam().size, 3);
    Run(&send_hook, &receive_hook, {{"f.bin", content}}, GetParam().block);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(sent[0].succeeded) << sent[0].state_name << " " << sent[0].hook_detail;
    ASSERT_TRUE(received[0].succeeded) << received[0].state_name << " " << received[0].hook_detail;
    // Compared inside EXPECT_TRUE so that a mismatch does not print up to 3 MB of binary data.
    EXPECT_TRUE(testsupport::read_file(in + "/f.bin") == content);
    EXPECT_TRUE(sent[0].secure);
    EXPECT_TRUE(received[0].secure);
    // Each side must report the other's device ID, not its own.
    EXPECT_EQ(sent[0].peer_id, bob.id().ToString());
    EXPECT_EQ(received[0].peer_id, alice.id().ToString());
    EXPECT_EQ(sent[0].bytes, static_cast<int64_t>(content.size()));
    EXPECT_EQ(received[0].bytes, static_cast<int64_t>(content.size()));
    EXPECT_EQ(received[0].name, "f.bin");
    // TLS data has to be decrypted before it can be stored, so a secure receive must not claim
    // zero copy.
    EXPECT_FALSE(received[0].zero_copy);
}

// The sizes cover an empty file, a single byte, and one byte either side of 16384, the most
// plaintext a TLS record holds. The larger ones end in a partial block: 1000001 bytes in blocks of
// 65536 are 15 full blocks and 16961 bytes more.
INSTANTIATE_TEST_SUITE_P(Sizes, TlsSizes,
                         ::testing::Values(SizeCase{0, 65536}, SizeCase{1, 1024},
                                           SizeCase{16383, 1024}, SizeCase{16385, 65536},
                                           SizeCase{1000001, 65536}, SizeCase{3000000, 1048576}),
                         [](const auto& info) {
                             // Yields names such as size16385_block65536. Test names must be
                             // unique and may hold only letters, digits and underscores here.
                             return "size" + std::to_string(info.param.size) + "_block" +
                                    std::to_string(info.param.block);
                         });

// Who trusts whom, and whom the sender means to reach.
struct TrustCase {
    const char* label;
    bool sender_trusts_receiver;
    bool receiver_trusts_sender;
    enum Pin { kNone, kReceiver, kOther } pin;
    const char* sender_detail;   // part of the sender's reason
    const char* receiver_detail; // part of the receiver's reason ("" when it did not fail)
};

// Every case of this suite must end in a refusal; ThePinnedReceiverIsReached covers the pin that
// holds.
class TlsTrust : public TlsTransfer, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(TlsTrust, NothingMovesUnlessBothTrustAndThePinHolds) {
    const TrustCase c = GetParam();
    if (c.sender_trusts_receiver)
        alice.Trust(bob);
    if (c.receiver_trusts_sender)
        bob.Trust(alice);
    // A real third device supplies a valid ID that is not bob's. Alice does not trust it here,
    // which does not matter, as the connection reaches bob.
    const securetest::Device other = securetest::MakeDevice(tmp.file("other-config"));
    // Without a pin the hook gets a default DeviceId, and the trust list alone decides.
    const DeviceId pin = c.pin == TrustCase::kReceiver ? bob.id()
                         : c.pin == TrustCase::kOther  ? other.id()
                                                       : DeviceId();
    TlsHook send_hook(alice.sending, pin);
    TlsHook receive_hook(bob.receiving);
    Run(&send_hook, &receive_hook, {{"secret.txt", "the plan"}});
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(sent[0].failed);
    EXPECT_EQ(sent[0].code, vell::AUTHENTICATION_FAILED);
    EXPECT_EQ(sent[0].state, vell::AUTHENTICATING);
    EXPECT_NE(sent[0].hook_detail.find(c.sender_detail), std::string::npos) << sent[0].hook_detail;
    // The sender learns and reports whom it reached even though it refuses that device or is
    // refused by it.
    EXPECT_EQ(sent[0].peer_id, bob.id().ToString());
    EXPECT_TRUE(received[0].failed);
    // The receiver must have failed before or after the running state, never in it: no file data
    // was being taken when the connection ended.
    EXPECT_NE(received[0].state, vell::RUNNING);
    EXPECT_NE(received[0].hook_detail.find(c.receiver_detail), std::string::npos)
        << received[0].hook_detail;
    EXPECT_TRUE(testsupport::list_dir(in).empty());
    // Nor does the receiver keep a session for a refused sender (whose ticket
    // never left): a connection it did not end in order leaves the cache.
    EXPECT_EQ(SSL_CTX_sess_number(bob.receiving->ctx()), 0);
}

// When neither side trusts the other, the sender's own verdict is the one reported, "is not
// trusted" and not "does not trust this device". In the last case both trust lists agree, so only
// the pin can stop the transfer.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsTrust,
    ::testing::Values(
        TrustCase{"receiver_not_trusted", false, true, TrustCase::kNone, "is not trusted", ""},
        TrustCase{"sender_not_trusted", true, false, TrustCase::kNone, "does not trust this device",
                  "is not trusted"},
        TrustCase{"neither_trusted", false, false, TrustCase::kNone, "is not trusted", ""},
        TrustCase{"trusted_but_not_the_announced_one", true, true, TrustCase::kOther,
                  "is not the announced device", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The counterpart to the refusals: a pin equal to the receiver's ID lets the file through.
TEST_F(TlsTransfer, ThePinnedReceiverIsReached) {
    alice.Trust(bob);
    bob.Trust(alice);
    TlsHook send_hook(alice.sending, bob.id());
    TlsHook receive_hook(bob.receiving);
    Run(&send_hook, &receive_hook, {{"a.txt", "pinned"}});
    EXPECT_TRUE(sent[0].succeeded) << sent[0].hook_detail;
    EXPECT_EQ(testsupport::read_file(in + "/a.txt"), "pinned");
}

// Three sends to one listener, each with a new hook but all on alice.sending, so a session can
// pass from one connection to the next only through what they share. The first must be a full
// handshake, the second a resumed one, and the third is refused after bob drops alice from his
// list.
TEST_F(TlsTransfer, LaterConnectionsResumeAndStillCheckTheDevice) {
    alice.Trust(bob);
    bob.Trust(alice);
    TlsHook receive_hook(bob.receiving);
    vell::incoming_connection_handler listener(in.c_str(), rawpeer::Loopback(0),
                                               vell::worker_settings{65536, 5000}, &receive_hook);
    auto send_one = [&](const std::string& name) {
        return SendOne(std::make_unique<TlsHook>(alice.sending), listener.port(), name);
    };
    const auto first = send_one("1.txt");
    EXPECT_TRUE(first->snapshot().succeeded) << first->snapshot().hook_detail;
    // The worker holds its hook by a base type; the cast is valid because SendOne always installs
    // a TlsHook.
    EXPECT_FALSE(static_cast<TlsHook*>(first->hook.get())->resumed());
    const auto second = send_one("2.txt");
    EXPECT_TRUE(second->snapshot().succeeded) << second->snapshot().hook_detail;
    EXPECT_TRUE(static_cast<TlsHook*>(second->hook.get())->resumed());

    // A device no longer trusted gets nowhere with the session it holds.
    bob.Distrust(alice);
    // Bob's context and hook are the ones already in use, so the refusal shows that a changed
    // trust list takes effect without building them again.
    const auto third = send_one("3.txt");
    EXPECT_TRUE(third->snapshot().failed);
    EXPECT_EQ(third->snapshot().state, vell::AUTHENTICATING);
    EXPECT_NE(third->snapshot().hook_detail.find("does not trust this device"), std::string::npos)
        << third->snapshot().hook_detail;
    // SendOne waits for the sender only. The receiver may still be finishing, and the folder is
    // worth checking only after it has.
    ASSERT_TRUE(wait_for([&] { return listener.count_completed() == 3; }, 10s));
    EXPECT_EQ(testsupport::list_dir(in), (std::vector<std::string>{"1.txt", "2.txt"}));
}

// What changed on the sender's side since the session it offers was made.
struct ResumedCase {
    const char* label;
    bool distrust_receiver; // the sender no longer trusts the receiver
    bool pin_other;         // the sender now means to reach another trusted device
    const char* sender_detail;
};

class TlsResumedChecks : public TlsTransfer, public ::testing::WithParamInterface<ResumedCase> {};

// A resumed handshake skips the certificate check; the sender must still
// judge the receiver's device ID against its trust list and its pin.
TEST_P(TlsResumedChecks, ASessionHeldDoesNotSpareTheSendersChecks) {
    const ResumedCase c = GetParam();
    alice.Trust(bob);
    bob.Trust(alice);
    const securetest::Device other = securetest::MakeDevice(tmp.file("other-config"));
    // With the other device trusted too, the pin is the only thing that can fail in the second
    // case.
    alice.Trust(other, "other");
    TlsHook receive_hook(bob.receiving);
    vell::incoming_connection_handler listener(in.c_str(), rawpeer::Loopback(0),
                                               vell::worker_settings{65536, 5000}, &receive_hook);
    // This transfer exists to earn alice a session with bob; without its success the second
    // connection would have nothing to resume.
    const auto first =
        SendOne(std::make_unique<TlsHook>(alice.sending, bob.id()), listener.port(), "1.txt");
    ASSERT_TRUE(first->snapshot().succeeded) << first->snapshot().hook_detail;

    // Has to follow the first transfer, which would otherwise be refused and leave no session.
    if (c.distrust_receiver)
        alice.Distrust(bob);
    auto second =
        SendOne(std::make_unique<TlsHook>(alice.sending, c.pin_other ? other.id() : bob.id()),
                listener.port(), "2.txt");
    // Without this check the test could pass on a full handshake, where the certificate check
    // alone would refuse the receiver.
    EXPECT_TRUE(static_cast<TlsHook*>(second->hook.get())->resumed());
    EXPECT_TRUE(second->snapshot().failed);
    EXPECT_EQ(second->snapshot().state, vell::AUTHENTICATING);
    EXPECT_NE(second->snapshot().hook_detail.find(c.sender_detail), std::string::npos)
        << second->snapshot().hook_detail;
    // The ended worker still holds its connection; letting it go ends the
    // receiver's wait at once instead of at its time-out.
    second.reset();
    // The count includes the first transfer, so 2 means that the refused connection has ended as
    // well.
    ASSERT_TRUE(wait_for([&] { return listener.count_completed() == 2; }, 10s));
    EXPECT_EQ(testsupport::list_dir(in), (std::vector<std::string>{"1.txt"}));
}

// Each case changes one condition: the first drops the trust but keeps the pin on bob, the second
// keeps the trust but moves the pin.
INSTANTIATE_TEST_SUITE_P(Cases, TlsResumedChecks,
                         ::testing::Values(ResumedCase{"receiver_no_longer_trusted", true, false,
                                                       "is not trusted"},
                                           ResumedCase{"pinned_to_another_trusted_device", false,
                                                       true, "is not the announced device"}),
                         [](const auto& info) { return std::string(info.param.label); });

// Bob's trust in alice is left out because his receiving context takes no part: the listener has
// no hook.
TEST_F(TlsTransfer, ASecureSenderMeetingAPlainReceiverFailsAtOnceAndNothingIsStored) {
    alice.Trust(bob);
    TlsHook send_hook(alice.sending);
    // No time-out involved: both ends fail long before theirs, whatever the load.
    const auto t0 = std::chrono::steady_clock::now();
    // The time-out of 30 s lies well above the 10 s allowed below, so an end brought about by
    // waiting cannot pass.
    Run(&send_hook, nullptr, {{"secret.txt", "the plan"}}, 65536, 30000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(sent[0].code, vell::AUTHENTICATION_FAILED);
    EXPECT_EQ(sent[0].hook_detail, "the receiver does not use secure transfers");
    EXPECT_TRUE(received[0].failed);
    // The receiver runs without a hook, so its failure carries a code other than
    // AUTHENTICATION_FAILED.
    EXPECT_EQ(received[0].code, vell::PERMISSION_DENIED);
    EXPECT_TRUE(testsupport::list_dir(in).empty());
}

// Neither device trusts the other here: the receiver must refuse because the stream is plain,
// before any identity comes into play.
TEST_F(TlsTransfer, APlainSenderMeetingASecureReceiverIsRefusedAndNothingIsStored) {
    TlsHook receive_hook(bob.receiving);
    // 100000 bytes need two blocks of at most 65536, so the file does not fit in a single one.
    Run(nullptr, &receive_hook, {{"plain.txt", std::string(100000, 'p')}});
    EXPECT_TRUE(sent[0].failed);
    EXPECT_TRUE(received[0].failed);
    EXPECT_EQ(received[0].code, vell::AUTHENTICATION_FAILED);
    EXPECT_NE(received[0].hook_detail.find("a plain transfer was refused"), std::string::npos);
    EXPECT_TRUE(testsupport::list_dir(in).empty());
}

} // namespace
