/*
 * Fills the licence view when the dialog opens: the base class sets up the controls, then the
 * resource is loaded, kept as raw text and shown formatted.
 */
#include "ui/CAboutDlg.h"

#include <QByteArray>

#include "framework/AfxResources.h"
#include "framework/CDataExchange.h"
#include "framework/CRichEditCtrl.h"
#include "framework/CWinApp.h"
#include "ui/DialogTemplates.h"
#include "ui/QuillpostIds.h"

CAboutDlg::CAboutDlg() : CDialog(AboutDialogTemplate(), AfxGetMainWnd()) {}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_EULA_TEXT, m_eulaText);
}

bool CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // A missing or empty licence leaves the view empty; the box still opens.
    const QByteArray licence = AfxLoadResource("EULA", 130);
    if (licence.isEmpty())
        return true;
    // The length is passed along, so a zero byte inside the licence does not end the copy.
    m_eulaText.assign(licence.constData(), static_cast<std::size_t>(licence.size()));
    if (auto* view = qobject_cast<CRichEditCtrl*>(GetDlgItem(IDC_EULA_TEXT))) {
        // With everything selected, the licence replaces the view's content instead of being added
        // to it.
        view->SetSel(0, -1);
        view->ReplaceSel(licence, false);
    }
    return true;
}
