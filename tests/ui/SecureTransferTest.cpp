// The window's transfers with Secure Transfers on, offscreen over 127.0.0.1,
// against another device made with the secure library: refusals, trusting a
// refused device from its line, and the mode a listener keeps.
#include <sys/stat.h>

#include <QAction>
#include <QMenu>

#include "engine/incoming_connection_handler.h"
#include "engine/sending_bundle.h"
#include "framework/CSystemMenu.h"
#include "secure/DeviceIdentity.h"
#include "tests/secure/SecureFixture.h"
#include "tests/ui/SecureUiFixture.h"
#include "ui/ReceiverDiscovery.h"
#include "ui/SecureCommands.h"

namespace {

using uitest::Lines;
using uitest::Pump;

// Sets up two devices, the window's own in Folder() and other in a folder beside it. Trust runs
// one way at a time, so each test states which side trusts which, and a transfer goes through once
// both do.
class SecureWindowTest : public SecureUiTest {
protected:
    void SetUp() override {
        SecureUiTest::SetUp();
        Start();
        // Belongs to the window object, so a test that opens another window has to set it again.
        dlg->m_sendPauseMs = 0;
        other = securetest::MakeDevice(tmp.file("other/quillpost"));
        source = tmp.file("source");
        ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    }
    // The window's own device, as the other device's trust list names it.
    securetest::Device Window() const { return securetest::MakeDevice(Folder()); }
    // The tick in the window menu is checked so that no test goes on in plain mode by mistake.
    void TurnOn() {
        dlg->SendSysCommand(IDM_SECURETRANSFERS);
        ASSERT_TRUE(dlg->GetSystemMenu()->IsChecked(IDM_SECURETRANSFERS));
    }
    // One file sent by a bundle of our own with hook (null: plain) to the
    // window's listener; the finished worker.
    vell::worker_snapshot SendToWindow(vell::authentycryptor* hook, const std::string& name,
                                       const std::string& content) {
        testsupport::write_file(source + "/" + name, content);
        vell::sending_bundle bundle;
        // The hook has to be in place before start_sending, which sets the worker going.
        bundle.set_hook(hook);
        bundle.start_sending(source.c_str(), name.c_str(),
                             rawpeer::Loopback(dlg->listener()->port()));
        // The bundle is local, so its worker must be done before the return. EXPECT is used
        // because a fatal assertion cannot stand in a function that returns a value.
        EXPECT_TRUE(Pump([&] { return bundle.count_active() == 0; }));
        return bundle.snapshots().at(0);
    }
    // Waits until the window's listener has seen n transfers end, and redraws.
    void AwaitReceived(int n) {
        // The size is checked along with the state because all_of is true for an empty list, which
        // would end the wait before the connection had been seen. Failed transfers count too.
        EXPECT_TRUE(Pump([&] {
            const auto all = dlg->listener()->snapshots();
            return static_cast<int>(all.size()) >= n &&
                   std::all_of(all.begin(), all.end(), [](const auto& w) { return w.finished; });
        }));
        // A last refresh this far in the past makes the next one due whatever the refresh interval
        // is, so the list shows the final states.
        dlg->m_lastRefresh = -1e9;
        dlg->RefreshStatusDisplay();
    }
    // Send Files of one file from the window to 127.0.0.1:port.
    void WindowSends(uint16_t port, const std::string& name, const std::string& content) {
        // Goes through the window's own buttons. The answer to the file dialog is queued before
        // Select Files is clicked, and Send Files comes last, when both the destination and the
        // files are set.
        testsupport::write_file(source + "/" + name, content);
        FileOpenResult chosen;
        chosen.ok = true;
        chosen.folder = source;
        chosen.names = {name};
        service.files.push_back(chosen);
        SendTo(*dlg, 0x7F000001, port);
        dlg->SendNotify(IDC_SELECT_FILES, BN_CLICKED);
        dlg->SendNotify(IDC_SEND_FILES, BN_CLICKED);
    }
    // The marker tells a file that never arrived from one that arrived empty.
    std::string Received(const std::string& name) const {
        return testsupport::file_exists(dlg->m_downloadFolder + "/" + name)
                   ? testsupport::read_file(dlg->m_downloadFolder + "/" + name)
                   : std::string("(nothing)");
    }
    // Filled in SetUp, as is source, whose path has no slash at its end; users add their own.
    securetest::Device other;
    std::string source;
};

TEST_F(SecureWindowTest, AnUntrustedSenderIsRefusedAndTrustedFromItsLineWithoutTypingItsId) {
    TurnOn();
    // Trust in this direction is given from the start, so the first refusal can come only from the
    // window not trusting the sender.
    other.Trust(Window(), "window");
    // Listening starts after TurnOn, since a listener keeps the mode it was started in.
    ASSERT_NE(ListenOnLoopback(*dlg), 0);
    quillpost::secure::TlsHook hook(other.sending);

    // The sender sees the refusal as a failed transfer; the lines below check the same refusal
    // from the window's side.
    EXPECT_TRUE(SendToWindow(&hook, "a.txt", "first").failed);
    AwaitReceived(1);
    const QStringList lines = Lines(*dlg, IDC_RECEPTION_LIST);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("@ AUTHENTICATING -- ")) << lines[0].toStdString();
    EXPECT_TRUE(testsupport::list_dir(dlg->m_downloadFolder).empty());

    // The line's context menu opens Trusted Devices with the sender's ID
    // in its Add row; the user compares it and names the device.
    CListBox* list = uitest::List(*dlg, IDC_RECEPTION_LIST);
    // Emitting the signal stands in for a right click. The centre of the line's rectangle is
    // passed because the position decides which line the menu acts on.
    emit list->customContextMenuRequested(list->visualItemRect(list->item(0)).center());
    QMenu* menu = dlg->secure()->line_menu();
    ASSERT_NE(menu, nullptr);
    QAction* trust = menu->actions().at(0);
    EXPECT_EQ(trust->text(), "&Trust This Device...");
    ASSERT_TRUE(trust->isEnabled());
    // The first function runs once the dialog is open, the second opens it. The order matters
    // inside Devices: its timer is armed before trigger() enters the dialog's modal loop, which
    // would otherwise block with nobody to answer it.
    Devices(
        [&](CTrustedDevicesDlg& d) {
            // The ID is already in the field, so the test types a name and nothing else.
            EXPECT_EQ(Child<QLineEdit>(d, "add_id")->text().toStdString(), other.id().ToString());
            EXPECT_EQ(d.RefusedLines().size(), 1);
            Child<QLineEdit>(d, "add_name")->setText("other");
            Child<QPushButton>(d, "add")->click();
        },
        [&] {
            trust->trigger();
            menu->hide();
        });
    // Trusted() loads the list from disk again, so this checks what was saved and not what the
    // dialog displayed.
    ASSERT_EQ(Trusted().devices().size(), 1u);
    EXPECT_EQ(Trusted().devices()[0].id, other.id());

    // Same hook and same listener as in the refused attempt: the new trust takes effect without
    // starting either again.
    EXPECT_FALSE(SendToWindow(&hook, "a.txt", "second").failed);
    // Two, because the refused transfer is still among the listener's snapshots.
    AwaitReceived(2);
    EXPECT_EQ(Received("a.txt"), "second");
    // A line of a stored file offers nothing to trust.
    emit list->customContextMenuRequested(list->visualItemRect(list->item(1)).center());
    // Item 1 is the stored transfer, below the refused one at item 0. The entry stays in the menu
    // but is disabled.
    EXPECT_FALSE(menu->actions().at(0)->isEnabled());
    menu->hide();
}

TEST_F(SecureWindowTest, ARunningListenerKeepsItsModeUntilTheUserStartsItAgain) {
    // Started before TurnOn, and therefore plain; a plain listener announces no device ID.
    ASSERT_NE(ListenOnLoopback(*dlg), 0);
#ifdef QUILLPOST_HAVE_DISCOVERY
    EXPECT_TRUE(dlg->discovery()->device_id().empty());
#endif
    TurnOn();
    // Turning the mode on while listening changes nothing for that listener, so the user has to be
    // told.
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_NE(service.boxes[0].text.find("until it is started again"), std::string::npos)
        << service.boxes[0].text;
    // A null hook makes a plain sender, which succeeds here although the menu already shows the
    // secure mode.
    EXPECT_FALSE(SendToWindow(nullptr, "plain.txt", "plain").failed);
    AwaitReceived(1);
    EXPECT_EQ(Received("plain.txt"), "plain");

    // Out and in: now secure, and announced with this device's ID.
    auto* toggle = qobject_cast<QAbstractButton*>(dlg->GetDlgItem(IDC_START_LISTENING));
    // The first click stops the listener and the second makes a new one, which takes up the mode
    // now set.
    toggle->click();
    ASSERT_EQ(dlg->listener(), nullptr);
    toggle->click();
    ASSERT_NE(dlg->listener(), nullptr);
#ifdef QUILLPOST_HAVE_DISCOVERY
    EXPECT_EQ(dlg->discovery()->device_id(), Window().id().ToString());
#endif
    EXPECT_TRUE(SendToWindow(nullptr, "late.txt", "plain").failed);
    // One and not two: the new listener has its own snapshots and knows nothing of plain.txt.
    AwaitReceived(1);
    EXPECT_EQ(Received("late.txt"), "(nothing)");
    EXPECT_EQ(testsupport::list_dir(dlg->m_downloadFolder), std::vector<std::string>{"plain.txt"});
}

// Where the window sends with Secure Transfers on.
struct SendCase {
    // Also used as the test's name, so it must be unique and made of letters, digits or
    // underscores.
    std::string label;
    bool secure_receiver;
    bool trusted_by_window;
    // The expected outcome, true only where the receiver is both secure and trusted.
    bool stored;
};

class SecureWindowSendTest : public SecureWindowTest,
                             public ::testing::WithParamInterface<SendCase> {};

TEST_P(SecureWindowSendTest, OnlyATrustedSecureReceiverGetsTheFile) {
    TurnOn();
    // The other device trusts the window in each case, so the result depends on the window's own
    // trust and the receiver's mode alone.
    other.Trust(Window(), "window");
    if (GetParam().trusted_by_window)
        Window().Trust(other, "other");
    const std::string in = tmp.file("other-in");
    ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
    // Declared before the receiver, which is handed its address, and so destroyed after it.
    quillpost::secure::TlsHook hook(other.receiving);
    vell::incoming_connection_handler receiver(in.c_str(), rawpeer::Loopback(0), {},
                                               GetParam().secure_receiver ? &hook : nullptr);
    ASSERT_FALSE(receiver.setup_failed());
    const uint16_t port = receiver.port();

    WindowSends(port, "out.bin", "payload");
    // count() must reach 1 first, because count_active() is also 0 before the send has begun.
    ASSERT_TRUE(Pump([&] {
        dlg->RefreshStatusDisplay();
        return dlg->sending()->count() == 1 && dlg->sending()->count_active() == 0;
    }));
    const vell::worker_snapshot sent = dlg->sending()->snapshots().at(0);
    EXPECT_EQ(sent.succeeded, GetParam().stored) << sent.state_name;
    // Shut down before the folder is read, so that no worker is still writing to it.
    receiver.shutdown();
    EXPECT_EQ(testsupport::list_dir(in).size(), GetParam().stored ? 1u : 0u);
    if (GetParam().stored) {
        EXPECT_EQ(testsupport::read_file(in + "/out.bin"), "payload");
    }
    // An untrusted secure receiver is offered for trusting, as a receiver.
    dlg->m_lastRefresh = -1e9;
    dlg->RefreshStatusDisplay();
    const auto& refused = dlg->secure()->transfers().refused();
    // A plain receiver is refused too, but it presents no device ID that could be trusted.
    const bool offered = GetParam().secure_receiver && !GetParam().trusted_by_window;
    ASSERT_EQ(refused.size(), offered ? 1u : 0u);
    if (offered) {
        EXPECT_EQ(refused[0].id, other.id());
        // False because the window was the sending side of this refused transfer.
        EXPECT_FALSE(refused[0].receiving);
        EXPECT_EQ(refused[0].port, port);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SecureWindowSendTest,
                         ::testing::Values(SendCase{"TrustedReceiver", true, true, true},
                                           SendCase{"UntrustedReceiver", true, false, false},
                                           SendCase{"PlainReceiver", false, true, false}),
                         [](const ::testing::TestParamInfo<SendCase>& info) {
                             return info.param.label;
                         });

// A receiver picked in Find Receivers pins the device ID it announced: a
// forger at that address, or a trusted device other than the one announced,
// is refused at the handshake, before the record or a byte of the file.
struct PinCase {
    std::string label;
    // Used as the index into pins[] in the test, so it must stay within 0 to 2.
    int pin; // 0: none, 1: the receiver's own ID, 2: another trusted device's
    bool stored;
};

class SecureWindowPinTest : public SecureWindowTest,
                            public ::testing::WithParamInterface<PinCase> {};

TEST_P(SecureWindowPinTest, TheSenderReachesThePinnedDeviceOnly) {
    TurnOn();
    const securetest::Device third = securetest::MakeDevice(tmp.file("third/quillpost"));
    other.Trust(Window(), "window");
    Window().Trust(other, "other");
    // Trusting the third device makes its case fail on the pin alone: it is a known device, just
    // not the one listening at that address.
    Window().Trust(third, "third");
    const std::string in = tmp.file("other-in");
    ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
    quillpost::secure::TlsHook listener_hook(other.receiving);
    vell::incoming_connection_handler receiver(in.c_str(), rawpeer::Loopback(0), {},
                                               &listener_hook);
    const std::string pins[] = {"", other.id().ToString(), third.id().ToString()};
    std::string error;
    // The hook is made by the window's own code and then used by a bundle of the test's, so the
    // window's pin check is tested without its buttons.
    vell::authentycryptor* hook = dlg->secure()->SendingHook(pins[GetParam().pin], error);
    ASSERT_NE(hook, nullptr) << error;
    testsupport::write_file(source + "/pinned.bin", "pinned");
    vell::sending_bundle bundle;
    bundle.set_hook(hook);
    bundle.start_sending(source.c_str(), "pinned.bin", rawpeer::Loopback(receiver.port()));
    ASSERT_TRUE(Pump([&] { return bundle.count_active() == 0; }));
    const vell::worker_snapshot sent = bundle.snapshots().at(0);
    EXPECT_EQ(sent.succeeded, GetParam().stored) << sent.state_name;
    if (!GetParam().stored) {
        // The state and the zero byte count together show that the transfer stopped at the
        // handshake, not partway through the file.
        EXPECT_STREQ(sent.state_name, "AUTHENTICATING");
        EXPECT_EQ(sent.bytes, 0);
    }
    receiver.shutdown();
    EXPECT_EQ(testsupport::list_dir(in).size(), GetParam().stored ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecureWindowPinTest,
                         ::testing::Values(PinCase{"NoPin", 0, true},
                                           PinCase{"ThePinnedDevice", 1, true},
                                           PinCase{"AnotherTrustedDevice", 2, false}),
                         [](const ::testing::TestParamInfo<PinCase>& info) {
                             return info.param.label;
                         });

TEST_F(SecureWindowTest, AMalformedAnnouncedIdSendsNothing) {
    TurnOn();
    std::string error;
    // Null also stands for a plain send when given to set_hook, so a caller must stop at this
    // result and not pass it on.
    EXPECT_EQ(dlg->secure()->SendingHook("not-an-id", error), nullptr);
    EXPECT_NE(error.find("malformed device ID"), std::string::npos) << error;
}

TEST_F(SecureWindowTest, WithoutAUsableIdentityNothingIsSentAndNothingListens) {
    TurnOn();
    // Mode 0644 lets other users read the private key, and that is enough for the identity to be
    // refused.
    ASSERT_EQ(chmod(quillpost::secure::DeviceIdentity::KeyPath(Folder()).c_str(), 0644), 0);
    // A window started now reads the key file again.
    dlg = StartIn(tmp.file("later"));
    ASSERT_NE(dlg, nullptr);
    dlg->m_sendPauseMs = 0;
    // The mode was remembered from the first window; the failures below happen with it on.
    ASSERT_TRUE(dlg->GetSystemMenu()->IsChecked(IDM_SECURETRANSFERS));
    uint16_t port = 0;
    // A plain listener would accept a plain connection, so a silent fall back to unencrypted
    // sending would be noticed here.
    const int plain = rawpeer::Listen(&port);
    ASSERT_GE(plain, 0);
    WindowSends(port, "never.bin", "x");
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_EQ(service.boxes[0].text.rfind("Nothing sent: ", 0), 0u) << service.boxes[0].text;
    // The send was given up before a worker was made, not started and then failed.
    EXPECT_EQ(dlg->sending()->count(), 0);
    EXPECT_LT(rawpeer::Accept(plain, 200), 0); // no connection was even tried
    ::close(plain);

    // Zero means that no listener came up. The box it causes is the second one, after that of the
    // failed send.
    EXPECT_EQ(ListenOnLoopback(*dlg), 0);
    ASSERT_EQ(service.boxes.size(), 2u);
    EXPECT_EQ(service.boxes[1].text.rfind("Not listening: ", 0), 0u) << service.boxes[1].text;
    EXPECT_EQ(dlg->listener(), nullptr);
    // The toggle must spring back out, or it would show a listener that does not exist.
    EXPECT_FALSE(qobject_cast<QAbstractButton*>(dlg->GetDlgItem(IDC_START_LISTENING))->isChecked());
}

} // namespace
