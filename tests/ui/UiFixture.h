#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QSettings>
#include <QTimer>

#include "CAboutDlg.h"
#include "CQuillpostDlg.h"
#include "ScriptedDialogService.h"
#include "TestSupport.h"

// Closes every About box that comes up, remembering what it showed and whether
// the main window was already visible then.
class AboutWatcher {
public:
    AboutWatcher() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }

    int shown = 0;
    bool main_was_visible = false;
    QString text;
    QWidget* main = nullptr;

private:
    void Poll() {
        auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        if (!about || about->IsEnded())
            return;
        ++shown;
        if (main)
            main_was_visible = main_was_visible || main->isVisible();
        text = CDialog::WindowText(about->GetDlgItem(1030));
        about->SendNotify(1, 0); // its OK button
    }

    QTimer timer_;
};

// Each test starts the main dialog in a fresh working directory, with the
// first run already behind it unless the test says otherwise.
class UiTest : public testsupport::TempDirTest {
protected:
    void SetUp() override {
        char cwd[512] = {};
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd_ = cwd;
        ASSERT_EQ(chdir(tmp.path().c_str()), 0);
        QSettings settings("Ornwick", "Quillpost");
        settings.clear();
        settings.setValue("FirstRun", 1);
    }
    void TearDown() override {
        dlg.reset();
        QSettings("Ornwick", "Quillpost").clear();
        ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    }

    void Start() {
        dlg = std::make_unique<CQuillpostDlg>();
        ASSERT_TRUE(dlg->Create());
    }
    QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(dlg->GetDlgItem(id)); }
    void Type(int id, const char* text) { dlg->SetDlgItemText(id, text); }

    ScriptedDialogService service;
    std::unique_ptr<CQuillpostDlg> dlg;

private:
    std::string old_cwd_;
};
