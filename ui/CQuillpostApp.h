#pragma once

#include "framework/CWinApp.h"

// The application object: runs the main dialog modally and ends the process
// when it returns.
class CQuillpostApp : public CWinApp {
public:
    CQuillpostApp();
    // Runs CQuillpostDlg modally; always false, so no second loop starts.
    bool InitInstance() override;
};

// The one application object of the process.
extern CQuillpostApp theApp;
