/*
 * Lends the framework a main-window pointer to the local dialog, cleared before the dialog is
 * destroyed.
 */
#include "ui/CQuillpostApp.h"

#include "ui/CQuillpostDlg.h"

CQuillpostApp theApp;

CQuillpostApp::CQuillpostApp() : CWinApp(nullptr) {}

bool CQuillpostApp::InitInstance() {
    {
        CQuillpostDlg dlg;
        m_pMainWnd = &dlg;
        dlg.DoModal();
        m_pMainWnd = nullptr;
    }
    return false;
}
