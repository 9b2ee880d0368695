#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "CIPAddressCtrl.h"
#include "CWinApp.h"
#include "UiFixture.h"

class AddressRules : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Start();
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    }
    // Focus into the edit and out again, as the user's Tab would.
    void Leave(int id) {
        Edit(id)->setFocus();
        dlg->GetDlgItem(1021)->setFocus();
        if (id == 1021)
            dlg->GetDlgItem(1002)->setFocus();
    }
};

TEST_F(AddressRules, DestinationPortTakesOnlyItsLow16Bits) {
    dlg->m_destinationCtrl->SetAddress(0x7F000001);
    Type(1002, "70000");
    Leave(1002);
    EXPECT_EQ(dlg->m_destinationPort, 70000u);
    EXPECT_EQ(dlg->m_destination.Port(), 4464);
    EXPECT_EQ(dlg->m_destination.HostOrderAddress(), 0x7F000001u);
    EXPECT_TRUE(service.boxes.empty());
}

TEST_F(AddressRules, APortWithTrailingTextTakesTheLeadingNumber) {
    Type(1002, "123abc");
    Leave(1002);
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
    dlg->SendNotify(1001, IPN_FIELDCHANGED);
    EXPECT_EQ(dlg->m_listenAddress.HostOrderAddress(), 0x7F000001u);
    // The port's focus loss keeps the stored address and never reads the control.
    dlg->m_listenAddressCtrl->SetAddress(0x0B0B0B0B);
    Type(1003, "30001");
    Leave(1003);
    EXPECT_EQ(dlg->m_listenAddress.HostOrderAddress(), 0x7F000001u);
    EXPECT_EQ(dlg->m_listenAddress.Port(), 30001);
    // The destination is left alone.
    EXPECT_EQ(dlg->m_destination.Port(), 20000);
}

TEST_F(AddressRules, ABlockSizeOutOfRangeIsRefusedWithTheRangeMessage) {
    Type(1002, "21000");
    Type(1021, "peer");
    Type(1031, "512");
    dlg->SendNotify(1001, IPN_FIELDCHANGED);
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_EQ(service.boxes[0].text, "Enter an integer between 1024 and 1048576.");
    EXPECT_EQ(service.boxes[0].caption, AfxGetAppName());
    EXPECT_EQ(service.boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(dlg->m_blockSize, 1024);
    EXPECT_EQ(dlg->m_destinationPort, 21000u);
    EXPECT_EQ(dlg->m_hostName, "peer");
    EXPECT_EQ(QApplication::focusWidget(), Edit(1031));
    EXPECT_EQ(Edit(1031)->selectedText(), "512");
}

TEST_F(AddressRules, RefreshIntervalMessages) {
    Type(1032, "0");
    dlg->SendNotify(1001, IPN_FIELDCHANGED);
    Type(1032, "soon");
    dlg->SendNotify(1001, IPN_FIELDCHANGED);
    ASSERT_EQ(service.boxes.size(), 2u);
    EXPECT_EQ(service.boxes[0].text, "Enter a number between 0.001 and 1.");
    EXPECT_EQ(service.boxes[1].text, "Enter a number.");
    EXPECT_FLOAT_EQ(dlg->m_refreshInterval, 1.0f);
    Type(1032, "0.5");
    dlg->SendNotify(1001, IPN_FIELDCHANGED);
    EXPECT_FLOAT_EQ(dlg->m_refreshInterval, 0.5f);
}

TEST_F(AddressRules, EveryAddressEditWarnsAboutABadBlockSizeAndStillUpdates) {
    Type(1031, "5");
    auto* ip = dlg->m_destinationCtrl;
    ip->SetAddress(0x0A000001);
    // Entering the control from outside is not a move between its fields.
    dlg->GetDlgItem(1021)->setFocus();
    ip->field(3)->setFocus();
    ip->field(3)->selectAll();
    QTest::keyClick(ip->field(3), '2');
    // The message moved the focus to the block size; the user goes back.
    ip->field(3)->setFocus();
    ip->field(3)->setCursorPosition(1);
    QTest::keyClick(ip->field(3), '3');
    EXPECT_EQ(service.boxes.size(), 2u);
    for (const auto& box : service.boxes)
        EXPECT_EQ(box.text, "Enter an integer between 1024 and 1048576.");
    EXPECT_EQ(dlg->m_destination.HostOrderAddress(), 0x0A000017u);
}

TEST_F(AddressRules, AFailingFieldGivesOneMessageNotASecondFromItsFocusLoss) {
    Type(1002, "port");
    Edit(1002)->setFocus();
    // The real message box takes the focus away from the failing edit.
    service.while_open = [this] { dlg->GetDlgItem(1021)->setFocus(); };
    dlg->GetDlgItem(1003)->setFocus();
    EXPECT_EQ(service.boxes.size(), 1u);
    EXPECT_EQ(service.boxes[0].text, "Enter a positive integer.");
    EXPECT_EQ(QApplication::focusWidget(), Edit(1002));
}

TEST_F(AddressRules, EnterDoesNothing) {
    for (int id : {1002, 1021, 1031, 1009, 2}) {
        dlg->GetDlgItem(id)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    }
    EXPECT_FALSE(dlg->IsEnded());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(service.boxes.empty());
    EXPECT_NE(dlg->sending(), nullptr);
}

TEST_F(AddressRules, ClickingAButtonAfterTypingAPortUpdatesTheDestinationFirst) {
    Edit(1002)->setFocus();
    Edit(1002)->selectAll();
    QTest::keyClicks(Edit(1002), "21234");
    QTest::mouseClick(dlg->GetDlgItem(1009), Qt::LeftButton);
    EXPECT_EQ(dlg->m_destination.Port(), 21234);
    // A new block size is taken by no focus loss of its own.
    Edit(1031)->setFocus();
    Edit(1031)->selectAll();
    QTest::keyClicks(Edit(1031), "4096");
    QTest::mouseClick(dlg->GetDlgItem(1009), Qt::LeftButton);
    EXPECT_EQ(dlg->m_blockSize, 1024);
}

class FailedPortByTab : public AddressRules, public ::testing::WithParamInterface<int> {};

// Regression: after the message the port edit had the focus back but its text
// was not selected (the edit's own focus-out handling dropped the selection),
// so typing appended to the bad text.
TEST_P(FailedPortByTab, LeavesTheWholeTextSelectedForRetyping) {
    const int id = GetParam();
    Edit(id)->setFocus();
    Edit(id)->selectAll();
    QTest::keyClicks(Edit(id), "abc");
    // The real message box takes the focus away while it is open.
    service.while_open = [this] { dlg->GetDlgItem(1031)->setFocus(); };
    QTest::keyClick(Edit(id), Qt::Key_Tab);
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_EQ(service.boxes[0].text, "Enter a positive integer.");
    ASSERT_EQ(QApplication::focusWidget(), Edit(id));
    EXPECT_EQ(Edit(id)->selectedText(), "abc");
    QTest::keyClicks(Edit(id), "21000");
    EXPECT_EQ(Edit(id)->text(), "21000");
}

INSTANTIATE_TEST_SUITE_P(BothPorts, FailedPortByTab, ::testing::Values(1002, 1003));

TEST_F(AddressRules, TheFrameworksMessagesAreCaptionedWithTheProductName) {
    Type(1031, "x");
    dlg->SendNotify(1001, IPN_FIELDCHANGED);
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
