/*
 * Sends Qt mouse, key and focus input to a live dialog and checks what the framework makes of it:
 * id and code pairs, OK and cancel calls, and window menu commands. The fixture creates and shows
 * a TestDialog and waits until its window is active, since focus changes and key routing depend on
 * that. TestDialog records what reaches it in notes, sys_commands and its call counters, and the
 * tests read these straight after the input.
 */
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "framework/CIPAddressCtrl.h"
#include "framework/CSystemMenu.h"
#include "framework/CTreeCtrl.h"
#include "tests/framework/TestDialog.h"
#include "tests/support/ScriptedDialogService.h"

class Notifications : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion in SetUp skips the test body, so the tests may use the dialog's
        // controls without checking that it was created.
        ASSERT_TRUE(dlg.Create());
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    }
    // Looks through the whole record, so it tells that a pair arrived at least once, not when or
    // how often.
    bool Noted(int id, int code) const {
        return std::find(dlg.notes.begin(), dlg.notes.end(), std::make_pair(id, code)) !=
               dlg.notes.end();
    }

    // Declared before dlg, so the service is in place when the dialog is built and outlives it.
    ScriptedDialogService service;
    TestDialog dlg;
};

TEST_F(Notifications, ButtonClicksArriveAsBnClicked) {
    QTest::mouseClick(dlg.GetDlgItem(TestDialog::kButton), Qt::LeftButton);
    QTest::mouseClick(dlg.GetDlgItem(TestDialog::kToggle), Qt::LeftButton);
    EXPECT_TRUE(Noted(TestDialog::kButton, BN_CLICKED));
    EXPECT_TRUE(Noted(TestDialog::kToggle, BN_CLICKED));
    EXPECT_TRUE(qobject_cast<QPushButton*>(dlg.GetDlgItem(TestDialog::kToggle))->isChecked());
}

TEST_F(Notifications, EnterIsOkAndNeverTheFocusedButton) {
    // Keeps OnOK from ending the dialog, so the second key press still meets a live one. Return
    // goes to a focused button and keypad Enter to an edit; both must count as OK, hence 2.
    dlg.end_on_ok = false;
    dlg.GetDlgItem(TestDialog::kButton)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(dlg.GetDlgItem(TestDialog::kUnsigned), Qt::Key_Enter);
    EXPECT_EQ(dlg.ok_calls, 2);
    EXPECT_FALSE(Noted(TestDialog::kButton, BN_CLICKED));
}

TEST(NotificationsDefault, EnterClicksTheDefaultButton) {
    TestDialog dlg(true);
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QTest::keyClick(dlg.GetDlgItem(TestDialog::kUnsigned), Qt::Key_Return);
    EXPECT_EQ(dlg.ok_calls, 0);
    // Exactly one note: the click on the default button, with no focus loss recorded for the edit
    // that took the key.
    ASSERT_EQ(dlg.notes.size(), 1u);
    EXPECT_EQ(dlg.notes[0], std::make_pair(int(TestDialog::kButton), int(BN_CLICKED)));
}

TEST_F(Notifications, EscCloseAndTheCancelButtonAllCancel) {
    QTest::keyClick(dlg.GetDlgItem(TestDialog::kUnsigned), Qt::Key_Escape);
    EXPECT_EQ(dlg.cancel_calls, 1);
    EXPECT_TRUE(dlg.IsEnded());
    EXPECT_EQ(dlg.Result(), IDCANCEL);

    // A cancel ends its dialog, so each further way of cancelling gets a new one. Closing the
    // window must pass through OnSysCommand as SC_CLOSE before it reaches OnCancel, which is why
    // the command is checked too.
    TestDialog second;
    ASSERT_TRUE(second.Create());
    second.show();
    second.close();
    EXPECT_EQ(second.cancel_calls, 1);
    ASSERT_EQ(second.sys_commands.size(), 1u);
    EXPECT_EQ(second.sys_commands[0], SC_CLOSE);

    TestDialog third;
    ASSERT_TRUE(third.Create());
    QTest::mouseClick(third.GetDlgItem(IDCANCEL), Qt::LeftButton);
    EXPECT_EQ(third.cancel_calls, 1);
}

TEST_F(Notifications, EditFocusLossIsEnKillFocus) {
    QLineEdit* edit = qobject_cast<QLineEdit*>(dlg.GetDlgItem(TestDialog::kUnsigned));
    // The edit must hold the focus first; otherwise moving it to the next control would take
    // nothing away from the edit and no loss would be noted.
    edit->setFocus();
    dlg.GetDlgItem(TestDialog::kText)->setFocus();
    EXPECT_TRUE(Noted(TestDialog::kUnsigned, EN_KILLFOCUS));
}

TEST_F(Notifications, AddressFieldEditsAreFieldChangedButSettingIsNot) {
    auto* ip = qobject_cast<CIPAddressCtrl*>(dlg.GetDlgItem(TestDialog::kIp));
    ip->SetAddress(0x0A000001);
    EXPECT_FALSE(Noted(TestDialog::kIp, IPN_FIELDCHANGED));
    ip->field(3)->setFocus();
    ip->field(3)->selectAll();
    QTest::keyClicks(ip->field(3), "7");
    EXPECT_TRUE(Noted(TestDialog::kIp, IPN_FIELDCHANGED));
    uint32_t a = 0;
    EXPECT_EQ(ip->GetAddress(a), 4);
    EXPECT_EQ(a, 0x0A000007u);
}

TEST_F(Notifications, TreeDoubleClickIsNmDblClkWithTheItemSelected) {
    auto* tree = qobject_cast<CTreeCtrl*>(dlg.GetDlgItem(TestDialog::kTree));
    HTREEITEM top = tree->InsertItem("top");
    // The child gives the top item something to expand, which the last check relies on.
    tree->InsertItem("child", top);
    HTREEITEM seen = nullptr;
    // The selection is read while the notification runs, so a selection made only afterwards would
    // leave seen null or stale.
    dlg.OnNotify(TestDialog::kTree, NM_DBLCLK, [&] { seen = tree->GetSelectedItem(); });
    // visualItemRect answers in viewport coordinates, so the clicks go to the viewport and not to
    // the tree itself.
    const QPoint at = tree->visualItemRect(top).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(seen, top);
    // The tree's own double-click action still runs.
    EXPECT_TRUE(top->isExpanded());
}

TEST_F(Notifications, WindowMenuHoldsMinimiseCloseThenAppendedEntries) {
    CSystemMenu* menu = dlg.GetSystemMenu();
    ASSERT_NE(menu, nullptr);
    menu->AppendSeparator();
    menu->AppendString(16, "&About...");
    const QStringList texts = menu->EntryTexts();
    ASSERT_EQ(texts.size(), 4);
    EXPECT_EQ(menu->EntryCommand(0), SC_MINIMIZE);
    EXPECT_EQ(menu->EntryCommand(1), SC_CLOSE);
    EXPECT_EQ(texts[2], "");
    EXPECT_EQ(texts[3], "&About...");
    // About goes first, then minimise, and the record is checked before close is triggered,
    // because close adds a command of its own and cancels the dialog.
    menu->actions()[3]->trigger();
    menu->actions()[0]->trigger();
    ASSERT_EQ(dlg.sys_commands.size(), 2u);
    EXPECT_EQ(dlg.sys_commands[0], 16u);
    EXPECT_EQ(dlg.sys_commands[1], SC_MINIMIZE);
    EXPECT_TRUE(dlg.isMinimized());
    EXPECT_FALSE(dlg.IsEnded());
    menu->actions()[1]->trigger();
    EXPECT_EQ(dlg.cancel_calls, 1);
}

TEST_F(Notifications, RightClickOnFreeAreaAltSpaceAndF10OpenTheWindowMenu) {
    int shown = 0;
    auto close_popup = [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            ++shown;
            popup->close();
        }
    };
    // aboutToShow comes before the menu is on screen. The zero timer puts the closing off until
    // the menu's own event loop runs; without it the menu would stay open waiting for a user, and
    // nothing would be counted.
    QObject::connect(dlg.GetSystemMenu(), &QMenu::aboutToShow,
                     [&] { QTimer::singleShot(0, close_popup); });
    // The group box is the outermost control and ends at 235 by 210 in a dialog of 240 by 215
    // units, so a point 3 pixels in from the corner lies on the bare dialog.
    const QPoint free_area = dlg.rect().bottomRight() - QPoint(3, 3);
    QContextMenuEvent click(QContextMenuEvent::Mouse, free_area, dlg.mapToGlobal(free_area));
    QApplication::sendEvent(&dlg, &click);
    EXPECT_EQ(shown, 1);
    QTest::keyClick(&dlg, Qt::Key_Space, Qt::AltModifier);
    EXPECT_EQ(shown, 2);
    // Alt+Space on a focused button opens the menu without pressing the button.
    dlg.GetDlgItem(TestDialog::kButton)->setFocus();
    QTest::keyClick(dlg.GetDlgItem(TestDialog::kButton), Qt::Key_Space, Qt::AltModifier);
    EXPECT_EQ(shown, 3);
    EXPECT_FALSE(Noted(TestDialog::kButton, BN_CLICKED));
    // F10, which desktops leave to the window, from the dialog and from a
    // focused control alike.
    QTest::keyClick(&dlg, Qt::Key_F10);
    EXPECT_EQ(shown, 4);
    QTest::keyClick(dlg.GetDlgItem(TestDialog::kButton), Qt::Key_F10);
    EXPECT_EQ(shown, 5);
    // With a modifier it is another key.
    QTest::keyClick(&dlg, Qt::Key_F10, Qt::ControlModifier);
    EXPECT_EQ(shown, 5);
}
