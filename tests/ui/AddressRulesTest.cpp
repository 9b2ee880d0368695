/*
 * Drives the main dialog's address, port, block size and refresh fields as a user would, and
 * checks what is stored and which message appears. Values reach the dialog by two routes: a port
 * when its edit loses the focus, and the whole form when an address control reports a change.
 * Message boxes are recorded in service.boxes, and service.while_open lets a test move the focus
 * while one is open. Many tests thus depend on the order of focus changes, and need the window to
 * be active first.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "framework/CIPAddressCtrl.h"
#include "framework/CWinApp.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiFixture.h"

class AddressRules : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Start();
        dlg->show();
        // Focus events reach the edits only in an active window. A fatal failure here makes gtest
        // skip the test body.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    }
    // Focus into the edit and out again, as the user's Tab would.
    void Leave(int id) {
        // The host name takes the focus next, except when it is the field being left; then the
        // port does, since focusing the same edit again would cause no loss.
        Edit(id)->setFocus();
        dlg->GetDlgItem(IDC_HOST_NAME)->setFocus();
        if (id == IDC_HOST_NAME)
            dlg->GetDlgItem(IDC_DESTINATION_PORT)->setFocus();
    }
};

// A port typed into either port field and left with Tab: taken, or refused
// with the range message and the text selected for retyping. Regression: a
// port above 65535 was cut to its low 16 bits, a port the user never typed.
struct PortRow {
    const char* name;
    // The control the text is typed into; it also selects which pair of stored values is checked.
    int id;
    const char* text;
    const char* message; // null: taken
    uint16_t port;       // the port in effect afterwards
};

class PortRange : public AddressRules, public ::testing::WithParamInterface<PortRow> {};

TEST_P(PortRange, IsTakenOnlyWithinTheTcpRange) {
    const PortRow& row = GetParam();
    dlg->m_destinationCtrl->SetAddress(0x7F000001);
    Edit(row.id)->setFocus();
    // Selected first, so that the typed digits replace the old port and do not extend it.
    Edit(row.id)->selectAll();
    QTest::keyClicks(Edit(row.id), row.text);
    QTest::keyClick(Edit(row.id), Qt::Key_Tab);
    // A port is held twice, inside the address and as a member of its own. Both are checked, so
    // that neither can keep a refused value while the other is right.
    const PeerAddress& applied =
        row.id == IDC_DESTINATION_PORT ? dlg->m_destination : dlg->m_listenAddress;
    // Wide enough to show an uncut 65536, which 16 bits would turn into 0.
    const uint32_t member =
        row.id == IDC_DESTINATION_PORT ? dlg->m_destinationPort : dlg->m_listenPort;
    EXPECT_EQ(applied.Port(), row.port);
    EXPECT_EQ(member, row.port);
    if (!row.message) {
        EXPECT_TRUE(service.boxes.empty());
        return;
    }
    // Asserted, because the next line indexes the list.
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_EQ(service.boxes[0].text, row.message);
    ASSERT_EQ(QApplication::focusWidget(), Edit(row.id));
    // The refused text stays and is selected as a whole, so the next key replaces it.
    EXPECT_EQ(Edit(row.id)->selectedText(), row.text);
}

// The ranges differ at 0: a listener may bind port 0 and let the system choose, but no connection
// can be made to it.
constexpr char kSendRange[] = "Enter an integer between 1 and 65535.";
constexpr char kListenRange[] = "Enter an integer between 0 and 65535.";

// Both sides of each limit are covered: 0 and 1, 65535 and 65536. Refused rows expect the starting
// port 20000. Cut to 16 bits, 70000 would have become 4464 and 99999 would have become 34463. For
// listening, 65536 would have become 0, which is a valid port there, so the message and the kept
// 20000 are what show the refusal.
INSTANTIATE_TEST_SUITE_P(
    Rows, PortRange,
    ::testing::Values(PortRow{"Destination99999", IDC_DESTINATION_PORT, "99999", kSendRange, 20000},
                      PortRow{"Destination70000", IDC_DESTINATION_PORT, "70000", kSendRange, 20000},
                      PortRow{"Destination65536", IDC_DESTINATION_PORT, "65536", kSendRange, 20000},
                      PortRow{"Destination0", IDC_DESTINATION_PORT, "0", kSendRange, 20000},
                      PortRow{"Destination65535", IDC_DESTINATION_PORT, "65535", nullptr, 65535},
                      PortRow{"Destination1", IDC_DESTINATION_PORT, "1", nullptr, 1},
                      PortRow{"Listen99999", IDC_LISTEN_PORT, "99999", kListenRange, 20000},
                      PortRow{"Listen65536", IDC_LISTEN_PORT, "65536", kListenRange, 20000},
                      PortRow{"Listen0", IDC_LISTEN_PORT, "0", nullptr, 0},
                      PortRow{"Listen65535", IDC_LISTEN_PORT, "65535", nullptr, 65535}),
    [](const ::testing::TestParamInfo<PortRow>& info) { return std::string(info.param.name); });

TEST_F(AddressRules, APortWithTrailingTextTakesTheLeadingNumber) {
    // Digits followed by letters still count as a number, unlike "abc" or "port", which the tests
    // further down expect to be refused.
    Type(IDC_DESTINATION_PORT, "123abc");
    Leave(IDC_DESTINATION_PORT);
    EXPECT_EQ(dlg->m_destination.Port(), 123);
}

TEST_F(AddressRules, EditingTheDestinationAddressSetsItWithTheDestinationPort) {
    auto* ip = dlg->m_destinationCtrl;
    ip->SetAddress(0x0A000001);
    ip->field(3)->setFocus();
    ip->field(3)->selectAll();
    QTest::keyClicks(ip->field(3), "9");
    EXPECT_EQ(dlg->m_destination.HostOrderAddress(), 0x0A000009u);
    EXPECT_EQ(dlg->m_destination.Port(), 20000);
}

TEST_F(AddressRules, ListenAddressFollowsItsControlAndItsPort) {
    dlg->m_listenAddressCtrl->SetAddress(0x7F000001);
    // The notification is sent by hand because setting the address from code does not update the
    // stored one, as the second half of the test relies on.
    dlg->SendNotify(IDC_LISTEN_ADDRESS, IPN_FIELDCHANGED);
    EXPECT_EQ(dlg->m_listenAddress.HostOrderAddress(), 0x7F000001u);
    // The port's focus loss keeps the stored address and never reads the control.
    dlg->m_listenAddressCtrl->SetAddress(0x0B0B0B0B);
    Type(IDC_LISTEN_PORT, "30001");
    Leave(IDC_LISTEN_PORT);
    EXPECT_EQ(dlg->m_listenAddress.HostOrderAddress(), 0x7F000001u);
    EXPECT_EQ(dlg->m_listenAddress.Port(), 30001);
    // The destination is left alone.
    EXPECT_EQ(dlg->m_destination.Port(), 20000);
}

TEST_F(AddressRules, ABlockSizeOutOfRangeIsRefusedWithTheRangeMessage) {
    Type(IDC_DESTINATION_PORT, "21000");
    Type(IDC_HOST_NAME, "peer");
    Type(IDC_BLOCK_SIZE, "512");
    // A change of the listen address makes the dialog read the whole form, so this one call brings
    // the typed values in and validates them.
    dlg->SendNotify(IDC_LISTEN_ADDRESS, IPN_FIELDCHANGED);
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_EQ(service.boxes[0].text, "Enter an integer between 1024 and 1048576.");
    EXPECT_EQ(service.boxes[0].caption, AfxGetAppName());
    EXPECT_EQ(service.boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
    // The refusal covers only the bad field: the block size keeps 1024, while the port and host
    // name typed along with it are taken.
    EXPECT_EQ(dlg->m_blockSize, 1024);
    EXPECT_EQ(dlg->m_destinationPort, 21000u);
    EXPECT_EQ(dlg->m_hostName, "peer");
    EXPECT_EQ(QApplication::focusWidget(), Edit(IDC_BLOCK_SIZE));
    EXPECT_EQ(Edit(IDC_BLOCK_SIZE)->selectedText(), "512");
}

TEST_F(AddressRules, RefreshIntervalMessages) {
    // Two kinds of bad input get two messages: 0 is a number outside the range, "soon" is no
    // number at all. Neither changes the stored 1.0, and 0.5 then shows that a refusal does not
    // block a later valid value.
    Type(IDC_REFRESH_INTERVAL, "0");
    dlg->SendNotify(IDC_LISTEN_ADDRESS, IPN_FIELDCHANGED);
    Type(IDC_REFRESH_INTERVAL, "soon");
    dlg->SendNotify(IDC_LISTEN_ADDRESS, IPN_FIELDCHANGED);
    ASSERT_EQ(service.boxes.size(), 2u);
    EXPECT_EQ(service.boxes[0].text, "Enter a number between 0.001 and 1.");
    EXPECT_EQ(service.boxes[1].text, "Enter a number.");
    EXPECT_FLOAT_EQ(dlg->m_refreshInterval, 1.0f);
    Type(IDC_REFRESH_INTERVAL, "0.5");
    dlg->SendNotify(IDC_LISTEN_ADDRESS, IPN_FIELDCHANGED);
    EXPECT_FLOAT_EQ(dlg->m_refreshInterval, 0.5f);
}

TEST_F(AddressRules, EveryAddressEditWarnsAboutABadBlockSizeAndStillUpdates) {
    // Stays wrong for the whole test, so each edit of the address meets it again.
    Type(IDC_BLOCK_SIZE, "5");
    auto* ip = dlg->m_destinationCtrl;
    ip->SetAddress(0x0A000001);
    // Entering the control from outside is not a move between its fields.
    dlg->GetDlgItem(IDC_HOST_NAME)->setFocus();
    ip->field(3)->setFocus();
    ip->field(3)->selectAll();
    QTest::keyClick(ip->field(3), '2');
    // The message moved the focus to the block size; the user goes back.
    ip->field(3)->setFocus();
    // Puts the cursor behind the '2', so that '3' makes 23.
    ip->field(3)->setCursorPosition(1);
    QTest::keyClick(ip->field(3), '3');
    EXPECT_EQ(service.boxes.size(), 2u);
    for (const auto& box : service.boxes)
        EXPECT_EQ(box.text, "Enter an integer between 1024 and 1048576.");
    EXPECT_EQ(dlg->m_destination.HostOrderAddress(), 0x0A000017u);
}

TEST_F(AddressRules, AFailingFieldGivesOneMessageNotASecondFromItsFocusLoss) {
    Type(IDC_DESTINATION_PORT, "port");
    Edit(IDC_DESTINATION_PORT)->setFocus();
    // The real message box takes the focus away from the failing edit.
    service.while_open = [this] { dlg->GetDlgItem(IDC_HOST_NAME)->setFocus(); };
    // This focus change starts the validation. The box then opens and moves the focus again, which
    // without a guard would validate the same text a second time.
    dlg->GetDlgItem(IDC_LISTEN_PORT)->setFocus();
    EXPECT_EQ(service.boxes.size(), 1u);
    EXPECT_EQ(service.boxes[0].text, "Enter a positive integer.");
    // The focus ends on the failing edit, not on the control asked for or the one focused while
    // the box was open.
    EXPECT_EQ(QApplication::focusWidget(), Edit(IDC_DESTINATION_PORT));
}

TEST_F(AddressRules, EnterDoesNothing) {
    // Covers edits and buttons alike, with 2 being Cancel, where Enter would be most likely to
    // close the dialog.
    for (int id : {IDC_DESTINATION_PORT, IDC_HOST_NAME, IDC_BLOCK_SIZE, IDC_SEND_FILES, 2}) {
        dlg->GetDlgItem(id)->setFocus();
        // Sent to the widget that really has the focus, as a key press from the user would be.
        // Return and the keypad's Enter are separate keys in Qt.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    }
    EXPECT_FALSE(dlg->IsEnded());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(service.boxes.empty());
    EXPECT_NE(dlg->sending(), nullptr);
}

TEST_F(AddressRules, ClickingAButtonAfterTypingAPortUpdatesTheDestinationFirst) {
    Edit(IDC_DESTINATION_PORT)->setFocus();
    Edit(IDC_DESTINATION_PORT)->selectAll();
    QTest::keyClicks(Edit(IDC_DESTINATION_PORT), "21234");
    // The press moves the focus to the button before the click is complete, so the port's focus
    // loss stores 21234 first.
    QTest::mouseClick(dlg->GetDlgItem(IDC_SEND_FILES), Qt::LeftButton);
    EXPECT_EQ(dlg->m_destination.Port(), 21234);
    // A new block size is taken by no focus loss of its own.
    Edit(IDC_BLOCK_SIZE)->setFocus();
    Edit(IDC_BLOCK_SIZE)->selectAll();
    QTest::keyClicks(Edit(IDC_BLOCK_SIZE), "4096");
    QTest::mouseClick(dlg->GetDlgItem(IDC_SEND_FILES), Qt::LeftButton);
    // The typed 4096 is still only in the edit: neither leaving it nor the click reads the form.
    EXPECT_EQ(dlg->m_blockSize, 1024);
}

class FailedPortByTab : public AddressRules, public ::testing::WithParamInterface<int> {};

// Regression: after the message the port edit had the focus back but its text
// was not selected (the edit's own focus-out handling dropped the selection),
// so typing appended to the bad text.
TEST_P(FailedPortByTab, LeavesTheWholeTextSelectedForRetyping) {
    // Runs for both port edits, as each has its own focus-loss handling to get right.
    const int id = GetParam();
    Edit(id)->setFocus();
    Edit(id)->selectAll();
    QTest::keyClicks(Edit(id), "abc");
    // The real message box takes the focus away while it is open.
    service.while_open = [this] { dlg->GetDlgItem(IDC_BLOCK_SIZE)->setFocus(); };
    QTest::keyClick(Edit(id), Qt::Key_Tab);
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_EQ(service.boxes[0].text, "Enter a positive integer.");
    ASSERT_EQ(QApplication::focusWidget(), Edit(id));
    EXPECT_EQ(Edit(id)->selectedText(), "abc");
    // Typing is the real proof of the selection: without it the edit would hold "abc21000".
    QTest::keyClicks(Edit(id), "21000");
    EXPECT_EQ(Edit(id)->text(), "21000");
}

INSTANTIATE_TEST_SUITE_P(BothPorts, FailedPortByTab,
                         ::testing::Values(IDC_DESTINATION_PORT, IDC_LISTEN_PORT),
                         testsupport::named_by([](int id) {
                             // The space is written as '_' and the index goes in front, giving
                             // "0_destination_port" and "1_listen_port".
                             return std::string(id == IDC_DESTINATION_PORT ? "destination port"
                                                                           : "listen port");
                         }));

TEST_F(AddressRules, TheFrameworksMessagesAreCaptionedWithTheProductName) {
    // Any validation failure will do here, as the test looks only at the caption.
    Type(IDC_BLOCK_SIZE, "x");
    dlg->SendNotify(IDC_LISTEN_ADDRESS, IPN_FIELDCHANGED);
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_EQ(service.boxes[0].caption, "Quillpost");
}

TEST_F(AddressRules, APastedDottedAddressBecomesTheDestination) {
    QApplication::clipboard()->setText("127.0.0.9");
    auto* ip = dlg->m_destinationCtrl;
    ip->field(0)->setFocus();
    QTest::keySequence(ip->field(0), QKeySequence::Paste);
    EXPECT_EQ(dlg->m_destination.HostOrderAddress(), 0x7F000009u);
    EXPECT_EQ(dlg->m_destination.Port(), 20000);
}

class InterruptedClick : public AddressRules, public ::testing::WithParamInterface<int> {};

// Regression: a validation message that came up from the focus loss of a
// click on a button left that button drawn pressed after the message closed,
// until the next click.
TEST_P(InterruptedClick, LeavesTheButtonDrawnReleased) {
    Edit(IDC_DESTINATION_PORT)->setFocus();
    Edit(IDC_DESTINATION_PORT)->selectAll();
    QTest::keyClicks(Edit(IDC_DESTINATION_PORT), "abc");
    auto* button = qobject_cast<QAbstractButton*>(dlg->GetDlgItem(GetParam()));
    ASSERT_NE(button, nullptr);
    // Press and release are sent apart because the message comes up during the press, when the
    // edit loses the focus to the button.
    QTest::mousePress(button, Qt::LeftButton);
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_EQ(service.boxes[0].text, "Enter a positive integer.");
    // Events are pumped with a bound, since the button may be released by an event that is still
    // queued.
    EXPECT_TRUE(uitest::Pump([&] { return !button->isDown(); }, std::chrono::seconds(5)));
    // The message took the click: its release does nothing.
    QTest::mouseRelease(button, Qt::LeftButton);
    // For the listen button, a click that went through would leave it checked or a listener
    // running.
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(dlg->listener(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), Edit(IDC_DESTINATION_PORT));
}

INSTANTIATE_TEST_SUITE_P(Buttons, InterruptedClick,
                         ::testing::Values(IDC_SEND_FILES, IDC_START_LISTENING),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The ids are turned into words so that a failing case can be told
                             // from its name.
                             return std::string(info.param == IDC_SEND_FILES ? "SendFiles"
                                                                             : "StartListening");
                         });
