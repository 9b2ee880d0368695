#pragma once

#include <string>

#include "framework/DialogTypes.h"

class QWidget;

// The application object: one per process, usually a static object, so it is
// constructed before main() and reachable through AfxGetApp(). Run() needs the
// QApplication to exist already. User-interface thread only.
class CWinApp {
public:
    // With no name the application takes the title among the program's
    // resources (AFX_IDS_APP_TITLE) or, without one, its program file's name.
    explicit CWinApp(const char* app_name = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Returns false to end the process without a message loop of the framework's own.
    virtual bool InitInstance();
    // Calls InitInstance; runs the Qt loop only when it returned true. Exit code.
    int Run();

    // The name used as the caption of the framework's own message boxes.
    std::string AppName() const;

    // The window that owns the framework's message boxes; not owned.
    QWidget* m_pMainWnd = nullptr;

private:
    std::string app_name_;
};

// The application object, or null when none was constructed.
CWinApp* AfxGetApp();
// The main window of the application object, or null.
QWidget* AfxGetMainWnd();
// The application's name, derived as CWinApp does when there is no application object.
std::string AfxGetAppName();
