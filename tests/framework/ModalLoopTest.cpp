/*
 * Runs dialogs through their own modal loop and counts idle passes with the counter that
 * TestDialog raises in OnKickIdle. DoModal blocks, so the way out is arranged before the call: an
 * idle handler, a timer, a button handler or the init step calls EndDialog, and its argument comes
 * back from DoModal. The fixture measures idle suppression as the difference in passes across a
 * blocking action run inside a command handler. The last case turns to the file chooser and
 * compares its request and results with scripted answers.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "framework/CFileDialog.h"
#include "framework/DialogService.h"
#include "tests/framework/TestDialog.h"
#include "tests/support/ScriptedDialogService.h"

namespace {

// Runs the event loop for ms without the caller's own loop, as a nested
// window would.
void PumpFor(int ms) {
    // A call returns once the pending events are handled or about 10 ms have gone, so the loop
    // overruns ms only slightly unless one handler is slow.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

TEST(ModalLoop, RunsIdlePassesWhileNothingIsPendingUntilEnded) {
    TestDialog dlg;
    dlg.idle = [&](long) {
        // The counter rises before this handler is called, so the twentieth pass already sees 20
        // and ends the dialog.
        if (dlg.idle_passes >= 20)
            dlg.EndDialog(77);
        return true;
    };
    // If idle passes stop coming, this ends the dialog with -5 and the test fails instead of
    // hanging.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { dlg.EndDialog(-5); });
    guard.start(10000);
    EXPECT_EQ(dlg.DoModal(), 77);
    EXPECT_GE(dlg.idle_passes, 20);
    EXPECT_FALSE(dlg.isVisible());
}

TEST(ModalLoop, IdleReturningFalseWaitsForTheNextEvent) {
    TestDialog dlg;
    // With no idle handler set, OnKickIdle returns false, so the loop sleeps until this timer
    // wakes it.
    QTimer::singleShot(200, [&] { dlg.EndDialog(IDOK); });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // One pass before the wait, at most a few more for the events of showing
    // the window: no busy loop.
    EXPECT_GE(dlg.idle_passes, 1);
    EXPECT_LT(dlg.idle_passes, 50);
}

// What the loop may do while something else holds the user's attention.
class IdleSuppression : public ::testing::Test {
protected:
    void Run(const std::function<void()>& while_busy) {
        // Returning true asks for another pass, so passes keep coming whenever the loop is free to
        // make them; the short wait stops it from spinning.
        dlg.idle = [](long) {
            QTest::qWait(1);
            return true;
        };
        dlg.OnNotify(TestDialog::kButton, BN_CLICKED, [&] {
            // Read inside the handler, because the click may arrive during the wait of an idle
            // pass that has already been counted.
            const long before = dlg.idle_passes;
            while_busy();
            passes_while_busy = dlg.idle_passes - before;
            dlg.EndDialog(IDOK);
        });
        QTimer::singleShot(50, [&] { dlg.SendNotify(TestDialog::kButton, BN_CLICKED); });
        QTimer::singleShot(10000, [&] { dlg.EndDialog(-5); });
        EXPECT_EQ(dlg.DoModal(), IDOK);
    }

    TestDialog dlg;
    // Starts at -1 so that a handler that did not run fails the comparison with 0.
    long passes_while_busy = -1;
};

TEST_F(IdleSuppression, NoIdleWhileACommandRuns) {
    Run([] { PumpFor(150); });
    EXPECT_EQ(passes_while_busy, 0);
}

TEST_F(IdleSuppression, NoIdleWhileAMessageBoxIsOpen) {
    ScriptedDialogService service;
    service.while_open = [] {
        EXPECT_TRUE(DialogService::AnyOpen());
        PumpFor(150);
    };
    Run([&] { dlg.MessageBox("text", "caption", MB_OK); });
    EXPECT_EQ(passes_while_busy, 0);
    EXPECT_FALSE(DialogService::AnyOpen());
}

TEST_F(IdleSuppression, NoIdleForTheOuterDialogWhileANestedDialogRuns) {
    // The nested dialog counts its passes in its own member, so the measured difference belongs to
    // the outer dialog alone.
    Run([] {
        TestDialog nested;
        QTimer::singleShot(150, [&] { nested.EndDialog(IDOK); });
        nested.DoModal();
    });
    EXPECT_EQ(passes_while_busy, 0);
}

TEST(ModalLoop, DialogEndedDuringInitialisationNeverShows) {
    class EndsAtOnce : public TestDialog {
    protected:
        bool OnInitDialog() override {
            TestDialog::OnInitDialog();
            EndDialog(12);
            return true;
        }
    } dlg;
    EXPECT_EQ(dlg.DoModal(), 12);
    EXPECT_EQ(dlg.idle_passes, 0);
}

TEST(FileDialog, AsksForSeveralExistingFilesFromTheWorkingDirectory) {
    ScriptedDialogService service;
    // One answer is queued for two DoModal calls: the first takes it, the second finds none and is
    // expected to report a cancel.
    service.files.push_back(FileOpenResult{true, "/data", {"a.c", "b.h"}});
    CFileDialog chooser("Select files to transfer...");
    bool open = false;
    service.while_open = [&] { open = DialogService::AnyOpen(); };
    EXPECT_EQ(chooser.DoModal(), IDOK);
    EXPECT_TRUE(open);
    ASSERT_EQ(service.requests.size(), 1u);
    const FileOpenRequest& r = service.requests[0];
    EXPECT_EQ(r.title, "Select files to transfer...");
    EXPECT_EQ(r.filters,
              (std::vector<std::string>{"All Files (*)", "C/C++ Files (*.c *.cpp *.h)"}));
    EXPECT_EQ(r.initial_folder, QDir::currentPath().toStdString());
    EXPECT_TRUE(r.multi_select);
    EXPECT_TRUE(r.existing_only);
    EXPECT_EQ(chooser.folder(), "/data");
    EXPECT_EQ(chooser.names(), (std::vector<std::string>{"a.c", "b.h"}));
    // Cancelled: no names, no folder.
    EXPECT_EQ(chooser.DoModal(), IDCANCEL);
    EXPECT_TRUE(chooser.names().empty());
    EXPECT_EQ(chooser.folder(), "");
}
