#pragma once

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QSettings>
#include <QStringList>
#include <QTimer>

#include "engine/incoming_connection_handler.h"
#include "engine/sending_bundle.h"
#include "framework/CIPAddressCtrl.h"
#include "framework/CListBox.h"
#include "tests/support/RawPeer.h"
#include "tests/support/ScriptedDialogService.h"
#include "tests/support/TestSupport.h"
#include "ui/CAboutDlg.h"
#include "ui/CQuillpostDlg.h"
#include "ui/QuillpostIds.h"

namespace uitest {

// A bounded wait on a condition that keeps the window's events flowing.
inline bool Pump(const std::function<bool()>& predicate,
                 std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return testsupport::wait_for(
        [&] {
            QCoreApplication::processEvents();
            return predicate();
        },
        bound);
}

inline CListBox* List(const CDialog& d, int id) {
    return qobject_cast<CListBox*>(d.GetDlgItem(id));
}

inline QStringList Lines(const CDialog& d, int id) {
    QStringList lines;
    if (CListBox* list = List(d, id))
        for (int i = 0; i < list->GetCount(); ++i)
            lines << list->GetText(i);
    return lines;
}

// A TCP socket bound to 127.0.0.1 at a port of the kernel's choosing; with
// listen, connections queue up and are never accepted.
class LoopbackSocket {
public:
    explicit LoopbackSocket(bool listen_on) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (listen_on) {
            EXPECT_EQ(listen(fd_, 16), 0) << std::strerror(errno);
        }
    }
    ~LoopbackSocket() { Close(); }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A port on 127.0.0.1 that nobody listens on.
inline uint16_t UnusedPort() {
    return rawpeer::FreePort();
}

} // namespace uitest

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
        text = CDialog::WindowText(about->GetDlgItem(IDC_EULA_TEXT));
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
    // A further main dialog, started in its own working directory (created
    // when missing), so that its download folder is its own.
    std::unique_ptr<CQuillpostDlg> StartIn(const std::string& dir) {
        mkdir(dir.c_str(), 0755);
        char cwd[512] = {};
        if (!getcwd(cwd, sizeof cwd) || chdir(dir.c_str()) != 0)
            return nullptr;
        auto d = std::make_unique<CQuillpostDlg>();
        const bool created = d->Create();
        if (chdir(cwd) != 0 || !created)
            return nullptr;
        return d;
    }
    QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(dlg->GetDlgItem(id)); }
    void Type(int id, const char* text) { dlg->SetDlgItemText(id, text); }

    // The destination set through its controls, as the user would set it.
    static void SendTo(CQuillpostDlg& d, uint32_t address, uint16_t port) {
        d.m_destinationCtrl->SetAddress(address);
        d.SendNotify(IDC_DESTINATION_ADDRESS, IPN_FIELDCHANGED);
        d.SetDlgItemText(IDC_DESTINATION_PORT, QString::number(port));
        d.SendNotify(IDC_DESTINATION_PORT, EN_KILLFOCUS);
    }
    // Listening on 127.0.0.1 at port (0: the kernel's choice) through the
    // controls and the toggle; the port actually listened on.
    static uint16_t ListenOnLoopback(CQuillpostDlg& d, uint16_t port = 0) {
        d.m_listenAddressCtrl->SetAddress(0x7F000001);
        d.SendNotify(IDC_LISTEN_ADDRESS, IPN_FIELDCHANGED);
        d.SetDlgItemText(IDC_LISTEN_PORT, QString::number(port));
        d.SendNotify(IDC_LISTEN_PORT, EN_KILLFOCUS);
        qobject_cast<QAbstractButton*>(d.GetDlgItem(IDC_START_LISTENING))->click();
        return d.listener() ? d.listener()->port() : 0;
    }

    ScriptedDialogService service;
    std::unique_ptr<CQuillpostDlg> dlg;

private:
    std::string old_cwd_;
};
