#pragma once

#include <string>

#include "framework/CDialog.h"

// The About box (template 100): the licence text, formatted, in a read-only
// rich-text view, with the icon and the version line. Owned by whoever opens
// it, usually on the stack around DoModal. User-interface thread only.
class CAboutDlg : public CDialog {
    Q_OBJECT
public:
    // Owned by the application's main window when there is one.
    CAboutDlg();
    ~CAboutDlg() override;

    // The licence text as the view last exchanged it.
    std::string m_eulaText;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnInitDialog() override;
};
