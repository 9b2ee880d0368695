#include "CWinApp.h"

#include <QApplication>
#include <QFileInfo>

#include "DialogService.h"

namespace {
CWinApp* g_app = nullptr;
}

CWinApp::CWinApp(const char* app_name) : app_name_(app_name ? app_name : "") {
    g_app = this;
}

CWinApp::~CWinApp() {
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
    if (!app_name_.empty())
        return app_name_;
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
}

CWinApp* AfxGetApp() {
    return g_app;
}

QWidget* AfxGetMainWnd() {
    return g_app ? g_app->m_pMainWnd : nullptr;
}

std::string AfxGetAppName() {
    return g_app ? g_app->AppName()
                 : QFileInfo(QCoreApplication::applicationFilePath())
                       .completeBaseName()
                       .toStdString();
}

int AfxMessageBox(const std::string& text, unsigned type, QWidget* owner) {
    return DialogService::ShowMessageBox(owner ? owner : AfxGetMainWnd(), text, AfxGetAppName(),
                                         type);
}
