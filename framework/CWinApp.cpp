/*
 * Keeps one process-wide pointer to the application object, set by its constructor, and answers
 * the free functions through it. The name comes from the constructor's argument, else from
 * DerivedAppName, which also serves when no object exists.
 */
#include "framework/CWinApp.h"

#include <QApplication>
#include <QFileInfo>

#include "framework/AfxResources.h"
#include "framework/DialogService.h"

namespace {

CWinApp* g_app = nullptr;

// The title in the program's resources, else the program file's name.
std::string DerivedAppName() {
    const QByteArray title = AfxLoadResource("STRING", AFX_IDS_APP_TITLE).trimmed();
    if (!title.isEmpty())
        return title.toStdString();
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
}

} // namespace

CWinApp::CWinApp(const char* app_name) : app_name_(app_name ? app_name : "") {
    g_app = this;
}

CWinApp::~CWinApp() {
    // A later object may have taken the pointer over; clearing it then would hide an application
    // that is still alive.
    if (g_app == this)
        g_app = nullptr;
}

bool CWinApp::InitInstance() {
    return true;
}

int CWinApp::Run() {
    if (!InitInstance())
        return 0;
    return QApplication::exec();
}

std::string CWinApp::AppName() const {
    return app_name_.empty() ? DerivedAppName() : app_name_;
}

CWinApp* AfxGetApp() {
    return g_app;
}

QWidget* AfxGetMainWnd() {
    return g_app ? g_app->m_pMainWnd : nullptr;
}

std::string AfxGetAppName() {
    return g_app ? g_app->AppName() : DerivedAppName();
}
