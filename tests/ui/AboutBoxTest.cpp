/*
 * Tests the About box from its parts up to its use: the template and its controls, the licence
 * resource and how it is rendered, the modal exchange of text, and the ways the application
 * reaches it. The early tests only create the dialog and inspect it. Those that run a modal loop
 * queue a timer first, because the call blocks until something inside the loop ends the dialog.
 */
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTimer>

#include <gtest/gtest.h>

#include "framework/AfxResources.h"
#include "framework/CRichEditCtrl.h"
#include "framework/CWinApp.h"
#include "tests/ui/UiFixture.h"
#include "ui/CQuillpostApp.h"
#include "ui/DialogTemplates.h"

TEST(AboutTemplate, HoldsTheLicenceViewTheIconsTheVersionAndOk) {
    const DialogTemplate& tpl = AboutDialogTemplate();
    // The sizes are in dialog units, which Units() maps to pixels. The view spans 7 to 338 of 345,
    // leaving a margin of 7 on both sides, and OK ends at 171 + 14 = 185, 7 above the bottom edge
    // at 192.
    EXPECT_EQ(tpl.id, 100);
    EXPECT_EQ(tpl.cx, 345);
    EXPECT_EQ(tpl.cy, 192);
    EXPECT_EQ(std::string(tpl.caption).rfind("About Quillpost", 0), 0u);
    CAboutDlg about;
    ASSERT_TRUE(about.Create());
    auto* view = qobject_cast<CRichEditCtrl*>(about.GetDlgItem(IDC_EULA_TEXT));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_EQ(view->geometry(), about.Units().MapRect(7, 7, 331, 137));
    EXPECT_EQ(about.GetDlgItemText(1), "OK");
    EXPECT_EQ(about.GetDlgItem(1)->geometry(), about.Units().MapRect(147, 171, 50, 14));
    int icons = 0;
    bool version = false;
    for (QWidget* w : about.Controls()) {
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // Labels serve for both icons and text, so a picture is told by its non-null pixmap.
            icons += label->pixmap().isNull() ? 0 : 1;
            version = version || label->text() == "Quillpost V1.3";
        }
    }
    EXPECT_EQ(icons, 2);
    EXPECT_TRUE(version);
    // The focus starts on OK, so Enter closes the box.
    EXPECT_EQ(about.focusWidget(), about.GetDlgItem(1));
}

TEST(AboutBox, ShowsTheLicenceFormattedAndNeverItsSource) {
    CAboutDlg about;
    ASSERT_TRUE(about.Create());
    auto* view = qobject_cast<CRichEditCtrl*>(about.GetDlgItem(IDC_EULA_TEXT));
    const QString text = view->GetWindowText();
    EXPECT_TRUE(text.startsWith("Quillpost Licence")) << text.left(40).toStdString();
    // A backslash, a brace or a control word in the text would mean that RTF source leaked through
    // the conversion.
    EXPECT_FALSE(text.contains('\\'));
    EXPECT_FALSE(text.contains("rtf1"));
    EXPECT_FALSE(text.contains("fonttbl"));
    EXPECT_FALSE(text.contains('{'));
    EXPECT_TRUE(text.contains(QChar(0x2022))); // the list's bullets
    EXPECT_TRUE(text.contains(QChar(0x00A9))); // the copyright sign from \'a9

    const QTextDocument* doc = view->document();
    const QTextBlock title = doc->begin();
    EXPECT_EQ(title.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(title.begin().fragment().charFormat().fontWeight(), QFont::Bold);
    int bold_body = 0;
    // Starts after the title, which is bold itself and would satisfy the check alone. Bold further
    // down shows that character formats survive within the body too.
    for (QTextBlock b = title.next(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            bold_body += it.fragment().charFormat().fontWeight() == QFont::Bold ? 1 : 0;
    EXPECT_GE(bold_body, 1);
    EXPECT_GE(doc->blockCount(), 8);
}

TEST(AboutBox, OpeningTwiceShowsTheLicenceOnce) {
    // Each round builds a new dialog, so a second copy of the text could only come from state kept
    // between them.
    for (int i = 0; i < 2; ++i) {
        CAboutDlg about;
        ASSERT_TRUE(about.Create());
        EXPECT_EQ(about.GetDlgItemText(IDC_EULA_TEXT).count("Quillpost Licence"), 1);
    }
}

TEST(AboutBox, OkTakesThePlainTextBackAndCancelDoesNot) {
    CAboutDlg about;
    // Queued before DoModal, whose event loop then runs it. Notification 1 stands for a click on
    // OK, and 2 below for Cancel.
    QTimer::singleShot(0, [&] { about.SendNotify(1, 0); });
    EXPECT_EQ(about.DoModal(), IDOK);
    // OK replaces the RTF source in the member with the text shown, so the member holds different
    // content before and after.
    EXPECT_EQ(QString::fromStdString(about.m_eulaText), about.GetDlgItemText(IDC_EULA_TEXT));
    EXPECT_EQ(about.m_eulaText.rfind("Quillpost Licence", 0), 0u);

    CAboutDlg cancelled;
    QTimer::singleShot(0, [&] { cancelled.SendNotify(2, 0); });
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
    // Still the resource as loaded: the exchange back did not run.
    EXPECT_EQ(cancelled.m_eulaText.rfind("{\\rtf1\\ansi", 0), 0u);
}

TEST(LicenceResource, IsAnRtfDocumentInCodePage1252) {
    const QByteArray rtf = AfxLoadResource("EULA", 130);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi"));
    EXPECT_TRUE(rtf.contains("\\ansicpg1252"));
    // A trailing NUL would count as part of the document. An id with no resource, such as 131,
    // gives empty bytes.
    EXPECT_FALSE(rtf.endsWith('\0'));
    EXPECT_TRUE(AfxLoadResource("EULA", 131).isEmpty());
    EXPECT_FALSE(AfxLoadIcon(128).isNull());
}

TEST_F(UiTest, TheApplicationRunsTheMainDialogAndReturnsFalse) {
    EXPECT_EQ(AfxGetApp(), &theApp);
    bool main_seen = false;
    // InitInstance does not return while the dialog is open, so the look at the main window and
    // its closing must both happen from within its loop.
    QTimer::singleShot(50, [&] {
        auto* main = qobject_cast<CQuillpostDlg*>(AfxGetMainWnd());
        main_seen = main && main->isVisible();
        if (main)
            main->SendNotify(IDCANCEL, 0);
    });
    EXPECT_FALSE(theApp.InitInstance());
    EXPECT_TRUE(main_seen);
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
}

TEST_F(UiTest, F1OpensTheAboutBox) {
    Start();
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    // In place before the key press, so that it can see the box open.
    AboutWatcher watcher;
    dlg->GetDlgItem(IDC_HOST_NAME)->setFocus();
    QTest::keyClick(dlg->GetDlgItem(IDC_HOST_NAME), Qt::Key_F1);
    EXPECT_EQ(watcher.shown, 1);
    EXPECT_FALSE(watcher.text.isEmpty());
    EXPECT_FALSE(dlg->IsEnded());
}
