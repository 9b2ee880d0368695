#include "CQuillpostDlg.h"

#include <sys/stat.h>
#include <unistd.h>

#include "AfxResources.h"
#include "CAboutDlg.h"
#include "CDataExchange.h"
#include "CIPAddressCtrl.h"
#include "CListBox.h"
#include "CSystemMenu.h"
#include "CTreeCtrl.h"
#include "DialogTemplates.h"
#include "FirstRunFlag.h"
#include "QuillpostIds.h"
#include "StringTable.h"
#include "authentycryptor.h"
#include "incoming_connection_handler.h"
#include "sending_bundle.h"

namespace {

constexpr int kListExtentPixels = 800;

uint16_t TcpPort(uint32_t port) {
    return static_cast<uint16_t>(port & 0xFFFF);
}

} // namespace

CQuillpostDlg::CQuillpostDlg(QWidget* parent)
    : CDialog(MainDialogTemplate(), parent), m_hIcon(AfxLoadIcon(128)) {
    OnNotify(IDC_SELECT_FILES, BN_CLICKED, &CQuillpostDlg::OnSelectFiles);
    OnNotify(IDC_SEND_FILES, BN_CLICKED, &CQuillpostDlg::OnSendFiles);
    OnNotify(IDC_START_LISTENING, BN_CLICKED, &CQuillpostDlg::OnStartListening);
    OnNotify(IDC_CLEAR_FILES, BN_CLICKED, &CQuillpostDlg::OnClearFiles);
    OnNotify(IDC_NAME_TO_IP, BN_CLICKED, &CQuillpostDlg::OnNameToIP);
    OnNotify(IDC_IP_TO_NAME, BN_CLICKED, &CQuillpostDlg::OnIPToName);
    OnNotify(IDC_DESTINATION_ADDRESS, IPN_FIELDCHANGED, &CQuillpostDlg::OnDestinationFieldChanged);
    OnNotify(IDC_DESTINATION_PORT, EN_KILLFOCUS, &CQuillpostDlg::OnDestinationPortKillFocus);
    OnNotify(IDC_LISTEN_ADDRESS, IPN_FIELDCHANGED, &CQuillpostDlg::OnListenFieldChanged);
    OnNotify(IDC_LISTEN_PORT, EN_KILLFOCUS, &CQuillpostDlg::OnListenPortKillFocus);
    OnNotify(IDC_INTERFACE_TREE, NM_DBLCLK, &CQuillpostDlg::OnInterfaceTreeDblClk);
}

// Only the texts and controls go; the quit path has already released the
// transfer objects, and a dialog that never quit lets its owners stop them here.
CQuillpostDlg::~CQuillpostDlg() = default;

vell::AuthData& CQuillpostDlg::SendingAuthData() {
    static vell::AuthData* data = new vell::AuthData();
    return *data;
}

void CQuillpostDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_INTERFACE_TREE, m_interfaceTree);
    DDX_Control(pDX, IDC_LISTEN_ADDRESS, m_listenAddressCtrl);
    DDX_Control(pDX, IDC_DESTINATION_ADDRESS, m_destinationCtrl);
    DDX_Text(pDX, IDC_DESTINATION_PORT, m_destinationPort);
    DDX_Text(pDX, IDC_LISTEN_PORT, m_listenPort);
    DDX_Check(pDX, IDC_START_LISTENING, m_listening);
    DDX_Text(pDX, IDC_HOST_NAME, m_hostName);
    DDX_TextInRange(pDX, IDC_BLOCK_SIZE, m_blockSize, 1024, 1048576);
    DDX_TextInRange(pDX, IDC_REFRESH_INTERVAL, m_refreshInterval, 0.001f, 1.0f);
}

bool CQuillpostDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    // The rich-text view needs no library loaded first here.
    NetworkStartup();

    char cwd[256] = {};
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = '\0';

    sending_ = std::make_unique<vell::sending_bundle>();
    sending_->auth_data = &SendingAuthData();

    m_downloadFolder = std::string(cwd) + "/ZADirodava";
    // An existing folder is used as it is; a failure shows later, when a
    // receiving worker cannot open its file.
    ::mkdir(m_downloadFolder.c_str(), 0755);

    listener_.reset();

    m_destination.ResolveLocalHost(TcpPort(m_destinationPort));
    if (m_destinationCtrl)
        m_destinationCtrl->SetAddress(m_destination.HostOrderAddress());

    BuildInterfaceTree();

    m_listenAddress.ResolveLocalHost(TcpPort(m_listenPort));
    if (m_listenAddressCtrl)
        m_listenAddressCtrl->SetAddress(m_listenAddress.HostOrderAddress());

    for (int id : {IDC_SENDING_LIST, IDC_RECEPTION_LIST})
        if (auto* list = qobject_cast<CListBox*>(GetDlgItem(id)))
            list->SetHorizontalExtent(kListExtentPixels);

    if (CSystemMenu* menu = GetSystemMenu()) {
        const std::string about = LoadStringResource(IDS_ABOUTBOX);
        if (!about.empty()) {
            menu->AppendSeparator();
            menu->AppendString(IDM_ABOUTBOX, QString::fromStdString(about));
        }
    }

    SetIcon(m_hIcon, true);
    SetIcon(m_hIcon, false);

    if (FirstRunFlag::Take()) {
        CAboutDlg about;
        about.DoModal();
    }
    return true;
}

void CQuillpostDlg::OnOK() {}

int32_t CQuillpostDlg::CountActiveConnections() const {
    int32_t active = 0;
    if (sending_)
        active += sending_->count_active();
    if (listener_)
        active += listener_->count_active();
    return active;
}

void CQuillpostDlg::OnCancel() {
    if (CountActiveConnections() > 0 &&
        MessageBox("There are still active connections. Do you really want to quit?",
                   "WARNING: ACTIVE CONNECTIONS", MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return;
    // The fields are validated before anything is torn down: a field the user
    // must correct keeps the window fully alive, listener and transfers included.
    if (!UpdateData(true))
        return;
    listener_.reset();
    sending_.reset();
    NetworkCleanup();
    // The last exchange repeats the one that just passed; the window ends
    // whatever it reports, since nothing is left to work with.
    UpdateData(true);
    EndDialog(IDOK);
}

void CQuillpostDlg::OnSysCommand(uint32_t command, intptr_t param) {
    if ((command & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
        return;
    }
    CDialog::OnSysCommand(command, param);
}

void CQuillpostDlg::OnDestinationFieldChanged() {
    UpdateData(true);
    if (!m_destinationCtrl)
        return;
    uint32_t address = 0;
    m_destinationCtrl->GetAddress(address);
    m_destination.Set(address, TcpPort(m_destinationPort));
}

void CQuillpostDlg::OnDestinationPortKillFocus() {
    UpdateData(true);
    if (!m_destinationCtrl)
        return;
    uint32_t address = 0;
    m_destinationCtrl->GetAddress(address);
    m_destination.Set(address, TcpPort(m_destinationPort));
}

void CQuillpostDlg::OnListenFieldChanged() {
    UpdateData(true);
    if (!m_listenAddressCtrl)
        return;
    uint32_t address = 0;
    m_listenAddressCtrl->GetAddress(address);
    m_listenAddress.Set(address, TcpPort(m_listenPort));
}

void CQuillpostDlg::OnListenPortKillFocus() {
    UpdateData(true);
    // The stored address stays: the control may show an address picked from
    // the tree, or one being typed.
    m_listenAddress.Set(m_listenAddress.HostOrderAddress(), TcpPort(m_listenPort));
}

void CQuillpostDlg::OnStartListening() {
    UpdateData(true);
    listener_.reset();
    if (m_listening == 1)
        listener_ = std::make_unique<vell::incoming_connection_handler>(
            m_downloadFolder.c_str(), m_listenAddress, m_blockSize);
}

void CQuillpostDlg::OnSelectFiles() {}

void CQuillpostDlg::OnSendFiles() {}

void CQuillpostDlg::OnClearFiles() {}

void CQuillpostDlg::OnNameToIP() {}

void CQuillpostDlg::OnIPToName() {}

void CQuillpostDlg::OnInterfaceTreeDblClk() {}

void CQuillpostDlg::BuildInterfaceTree() {}
