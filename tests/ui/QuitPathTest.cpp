/*
 * Closes the main window by its Quit button, Esc and the close command, and checks when it asks
 * first, when it stays open and what it has torn down afterwards. Input goes through the controls
 * and notifications, message boxes are recorded and answered by the fixture's service object, and
 * the results are read from dlg, which outlives its own ending. Tests that need an active worker
 * first start the listener and then hold a silent connection open to it. The listener's toggle and
 * the range of commands that open the About box are covered here as well.
 */
#include <unistd.h>

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "engine/incoming_connection_handler.h"
#include "engine/sending_bundle.h"
#include "framework/CIPAddressCtrl.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiFixture.h"

namespace {

constexpr char kQuestion[] = "There are still active connections. Do you really want to quit?";
constexpr char kCaption[] = "WARNING: ACTIVE CONNECTIONS";

// A TCP client that connects to 127.0.0.1 and then stays silent, so the
// receiving worker on the other end stays active.
class SilentClient {
public:
    // Connects once, here; a failure leaves a negative descriptor, which connected() reports and
    // the destructor must not close.
    explicit SilentClient(uint16_t port) : fd_(rawpeer::Connect(port)) {}
    ~SilentClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }

private:
    int fd_;
};

} // namespace

class QuitPath : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Start();
    }

    // Listening on 127.0.0.1 at a port of the kernel's choosing, through the
    // controls as the user would set it up.
    void StartListening() {
        // The control gets its value before the notification that reports the change, as with real
        // typing. Port "0" is what leaves the choice to the kernel, so tests must read the real
        // port from listener()->port().
        dlg->m_listenAddressCtrl->SetAddress(0x7F000001);
        dlg->SendNotify(IDC_LISTEN_ADDRESS, IPN_FIELDCHANGED);
        Type(IDC_LISTEN_PORT, "0");
        dlg->SendNotify(IDC_LISTEN_PORT, EN_KILLFOCUS);
        QTest::mouseClick(dlg->GetDlgItem(IDC_START_LISTENING), Qt::LeftButton);
        ASSERT_NE(dlg->listener(), nullptr);
        ASSERT_FALSE(dlg->listener()->setup_failed());
    }

    // IDCANCEL is the ID of the Quit button, 2 in the layout table.
    void Quit() { dlg->SendNotify(IDCANCEL, BN_CLICKED); }
};

// Ending and destruction are separate: the window has ended, yet dlg can still be asked for its
// result and for the objects it has let go.
TEST_F(QuitPath, WithoutWorkersEndsAtOnceAndTearsDown) {
    Quit();
    EXPECT_TRUE(service.boxes.empty());
    EXPECT_TRUE(dlg->IsEnded());
    EXPECT_EQ(dlg->Result(), IDOK);
    EXPECT_EQ(dlg->sending(), nullptr);
    EXPECT_EQ(dlg->listener(), nullptr);
}

TEST_F(QuitPath, EscAndTheCloseCommandTakeTheSamePath) {
    // The key goes to an edit field, not to the dialog, so it must find its way from a child
    // control to the quit path.
    QTest::keyClick(dlg->GetDlgItem(IDC_HOST_NAME), Qt::Key_Escape);
    EXPECT_TRUE(dlg->IsEnded());
    EXPECT_EQ(dlg->sending(), nullptr);

    // The first window has already ended, so the close command needs a fresh one.
    CQuillpostDlg second;
    ASSERT_TRUE(second.Create());
    second.SendSysCommand(SC_CLOSE);
    EXPECT_TRUE(second.IsEnded());
    EXPECT_EQ(second.sending(), nullptr);
}

TEST_F(QuitPath, FinishedWorkersAloneAskNothing) {
    testsupport::write_file(tmp.file("a.bin"), "data");
    PeerAddress nowhere;
    // Nothing listens at this port, so the worker fails soon, and a failed worker still counts as
    // completed.
    nowhere.Set(0x7F000001, uitest::UnusedPort());
    dlg->sending()->start_sending(tmp.path().c_str(), "a.bin", nowhere);
    ASSERT_TRUE(testsupport::wait_for([&] { return dlg->sending()->count_active() == 0; }));
    // Proves that a worker did exist; otherwise the missing question could just mean there was
    // nothing to ask about.
    ASSERT_EQ(dlg->sending()->count_completed(), 1);
    Quit();
    EXPECT_TRUE(service.boxes.empty());
    EXPECT_TRUE(dlg->IsEnded());
}

TEST_F(QuitPath, ActiveReceivingWorkersAskAndCancelKeepsEverything) {
    StartListening();
    SilentClient client(dlg->listener()->port());
    ASSERT_TRUE(client.connected());
    // A connect can succeed before the listener has accepted it and made a worker, hence the wait.
    ASSERT_TRUE(testsupport::wait_for([&] { return dlg->listener()->count_active() == 1; }));
    vell::incoming_connection_handler* listener = dlg->listener();

    service.answers = {IDCANCEL};
    Quit();
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_EQ(service.boxes[0].text, kQuestion);
    EXPECT_EQ(service.boxes[0].caption, kCaption);
    EXPECT_EQ(service.boxes[0].type, MB_OKCANCEL | MB_ICONQUESTION);
    EXPECT_FALSE(dlg->IsEnded());
    // The same pointer as before: the listener was kept, not stopped and started again.
    EXPECT_EQ(dlg->listener(), listener);
    EXPECT_NE(dlg->sending(), nullptr);
    EXPECT_EQ(listener->count_active(), 1);

    service.answers = {IDOK};
    Quit();
    // Counts both questions, since the first box stays in the record.
    EXPECT_EQ(service.boxes.size(), 2u);
    EXPECT_TRUE(dlg->IsEnded());
    EXPECT_EQ(dlg->Result(), IDOK);
    EXPECT_EQ(dlg->listener(), nullptr);
    EXPECT_EQ(dlg->sending(), nullptr);
}

TEST_F(QuitPath, AFieldThatFailsValidationKeepsTheWindowFullyAlive) {
    StartListening();
    // 5 lies below the least block size of 1024. The listener has no active worker, so the one box
    // expected is the validation message and not the question about connections.
    Type(IDC_BLOCK_SIZE, "5");
    Quit();
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_EQ(service.boxes[0].text, "Enter an integer between 1024 and 1048576.");
    EXPECT_FALSE(dlg->IsEnded());
    EXPECT_NE(dlg->listener(), nullptr);
    EXPECT_NE(dlg->sending(), nullptr);
    // Once corrected, quitting goes through and the last exchange took the fields.
    Type(IDC_BLOCK_SIZE, "4096");
    Type(IDC_HOST_NAME, "last");
    Quit();
    EXPECT_TRUE(dlg->IsEnded());
    EXPECT_EQ(dlg->m_blockSize, 4096);
    EXPECT_EQ(dlg->m_hostName, "last");
    EXPECT_EQ(dlg->listener(), nullptr);
}

TEST_F(QuitPath, TheToggleStartsAndStopsTheListener) {
    StartListening();
    EXPECT_EQ(dlg->m_listening, 1);
    // Saved now, because listener() is null once the toggle is out.
    const uint16_t port = dlg->listener()->port();
    EXPECT_NE(port, 0);
    QTest::mouseClick(dlg->GetDlgItem(IDC_START_LISTENING), Qt::LeftButton);
    EXPECT_EQ(dlg->m_listening, 0);
    EXPECT_EQ(dlg->listener(), nullptr);
    // A refused connection shows that the socket itself was closed, not just the window's pointer
    // dropped.
    SilentClient refused(port);
    EXPECT_FALSE(refused.connected());
}

class AboutCommand : public UiTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(AboutCommand, ValuesSixteenToThirtyOneOpenTheAboutBox) {
    Start();
    AboutWatcher watcher;
    dlg->SendSysCommand(GetParam());
    // The mask ignores the low four bits: 24 is 0x18 and gives 16, while 15 gives 0, 32 stays 32
    // and 0xF010 keeps its high bits.
    const bool about = (GetParam() & 0xFFF0) == 16;
    EXPECT_EQ(watcher.shown, about ? 1 : 0);
    EXPECT_FALSE(dlg->IsEnded());
}

INSTANTIATE_TEST_SUITE_P(Values, AboutCommand,
                         ::testing::Values(16u, 17u, 24u, 31u, 15u, 32u, 0xF010u, 0xF120u),
                         testsupport::named_by([](uint32_t command) {
                             // Names are decimal, so 0xF010 appears as 61456 in the test's name.
                             return std::to_string(command);
                         }));
