#include "ui/CQuillpostDlg.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QShortcut>

#include "engine/PerfClock.h"
#include "engine/authentycryptor.h"
#include "engine/incoming_connection_handler.h"
#include "engine/sending_bundle.h"
#include "engine/worker_settings.h"
#include "framework/AfxResources.h"
#include "framework/CDataExchange.h"
#include "framework/CFileDialog.h"
#include "framework/CIPAddressCtrl.h"
#include "framework/CListBox.h"
#include "framework/CSystemMenu.h"
#include "framework/CTreeCtrl.h"
#include "framework/QtChild.h"
#include "inventory/InterfaceTree.h"
#ifdef QUILLPOST_HAVE_DISCOVERY
#include "discovery/TrustListDirectory.h"
#endif
#include "platform/FileChannel.h"
#include "ui/CAboutDlg.h"
#include "ui/DialogTemplates.h"
#include "ui/FirstRunFlag.h"
#include "ui/QuillpostIds.h"
#include "ui/ReceiverDiscovery.h"
#include "ui/SecureCommands.h"
#include "ui/StatusLines.h"
#include "ui/StringTable.h"
#include "ui/TreeCtrlSink.h"

namespace {

constexpr int kListExtentPixels = 800;
constexpr char kHeaderMark[] = "*=>  ";
constexpr char kFileIndent[] = "    ";
constexpr char kResolveFailed[] = "Could not resolve host!";
constexpr char kResolverCaption[] = "Host Name Resolver";

uint16_t TcpPort(uint32_t port) {
    return static_cast<uint16_t>(port & 0xFFFF);
}

} // namespace

CQuillpostDlg::CQuillpostDlg(QWidget* parent)
    : CDialog(MainDialogTemplate(), parent), m_hIcon(AfxLoadIcon(128)) {
    BindCommand(IDC_SELECT_FILES, BN_CLICKED, &CQuillpostDlg::OnSelectFiles);
    BindCommand(IDC_SEND_FILES, BN_CLICKED, &CQuillpostDlg::OnSendFiles);
    BindCommand(IDC_START_LISTENING, BN_CLICKED, &CQuillpostDlg::OnStartListening);
    BindCommand(IDC_CLEAR_FILES, BN_CLICKED, &CQuillpostDlg::OnClearFiles);
    BindCommand(IDC_NAME_TO_IP, BN_CLICKED, &CQuillpostDlg::OnNameToIP);
    BindCommand(IDC_IP_TO_NAME, BN_CLICKED, &CQuillpostDlg::OnIPToName);
    BindCommand(IDC_DESTINATION_ADDRESS, IPN_FIELDCHANGED,
                &CQuillpostDlg::OnDestinationFieldChanged);
    BindCommand(IDC_DESTINATION_PORT, EN_KILLFOCUS, &CQuillpostDlg::OnDestinationPortKillFocus);
    BindCommand(IDC_LISTEN_ADDRESS, IPN_FIELDCHANGED, &CQuillpostDlg::OnListenFieldChanged);
    BindCommand(IDC_LISTEN_PORT, EN_KILLFOCUS, &CQuillpostDlg::OnListenPortKillFocus);
    BindCommand(IDC_INTERFACE_TREE, NM_DBLCLK, &CQuillpostDlg::OnInterfaceTreeDblClk);
    // Desktops keep Alt+Space for their own window menu, so the About box has
    // a key of its own: the usual help key.
    auto* about = MakeQtChild<QShortcut>(QKeySequence(Qt::Key_F1), this);
    connect(about, &QShortcut::activated, this, [this] { SendSysCommand(IDM_ABOUTBOX); });
    // The timer only wakes the modal loop; the idle pass does the work.
    idle_timer_.setSingleShot(true);
    idle_timer_.setTimerType(Qt::PreciseTimer);
    connect(&idle_timer_, &QTimer::timeout, this, [] {});
}

void CQuillpostDlg::BindCommand(int id, int code, void (CQuillpostDlg::*method)()) {
    OnNotify(id, code, [this, method] {
        (this->*method)();
        interrupted_ = true;
    });
}

// Only the texts and controls go; the quit path has already released the
// transfer objects, and a dialog that never quit lets its owners stop them here.
CQuillpostDlg::~CQuillpostDlg() = default;

vell::AuthData& CQuillpostDlg::SendingAuthData() {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): never destroyed, in use until exit.
    static vell::AuthData* data = new vell::AuthData();
    return *data;
}

void CQuillpostDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_INTERFACE_TREE, m_interfaceTree);
    DDX_Control(pDX, IDC_LISTEN_ADDRESS, m_listenAddressCtrl);
    DDX_Control(pDX, IDC_DESTINATION_ADDRESS, m_destinationCtrl);
    // A port outside the TCP range is refused rather than cut to its low 16
    // bits, which would be a port the user never typed; 0 listens on any
    // free port.
    DDX_TextInRange(pDX, IDC_DESTINATION_PORT, m_destinationPort, 1, 65535);
    DDX_TextInRange(pDX, IDC_LISTEN_PORT, m_listenPort, 0, 65535);
    DDX_Check(pDX, IDC_START_LISTENING, m_listening);
    DDX_Text(pDX, IDC_HOST_NAME, m_hostName);
    DDX_TextInRange(pDX, IDC_BLOCK_SIZE, m_blockSize, vell::worker_settings::kMinBlockSize,
                    vell::worker_settings::kMaxBlockSize);
    DDX_TextInRange(pDX, IDC_REFRESH_INTERVAL, m_refreshInterval, 0.001f, 1.0f);
}

bool CQuillpostDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    // The rich-text view needs no library loaded first here.
    NetworkStartup();

    sending_ = std::make_unique<vell::sending_bundle>();
    sending_->auth_data = &SendingAuthData();

    // Inside the working directory, whatever its length: a name cut short
    // would put downloads into another folder.
    m_downloadFolder = AbsoluteFolder("ZADirodava");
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
    if (auto* list = qobject_cast<CListBox*>(GetDlgItem(IDC_SENDING_LIST))) {
        list->DragAcceptFiles(true);
        connect(list, &CListBox::filesDropped, this, [this](const QStringList& paths) {
            OnDropFiles(paths);
            interrupted_ = true;
        });
    }

    discovery_ = std::make_unique<ReceiverDiscovery>(this);
    secure_ = std::make_unique<SecureCommands>(this);
    SetUpReceptionMenu();
#ifdef QUILLPOST_HAVE_DISCOVERY
    discovery_->SetDirectoryFactory(
        [this]() -> std::unique_ptr<quillpost::discovery::DeviceDirectory> {
            quillpost::secure::TrustList list;
            std::string error;
            // An unreadable list marks nothing; Trusted Devices says why.
            secure_->transfers().LoadTrusted(list, error);
            return std::make_unique<quillpost::discovery::TrustListDirectory>(std::move(list));
        });
#endif
    if (CSystemMenu* menu = GetSystemMenu()) {
        secure_->AddMenuEntries(menu);
        discovery_->AddMenuEntries(menu);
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

void CQuillpostDlg::SetUpReceptionMenu() {
    auto* list = qobject_cast<CListBox*>(GetDlgItem(IDC_RECEPTION_LIST));
    if (!list)
        return;
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        OnReceptionContextMenu(pos);
        interrupted_ = true;
    });
}

void CQuillpostDlg::OnReceptionContextMenu(const QPoint& pos) {
    auto* list = qobject_cast<CListBox*>(GetDlgItem(IDC_RECEPTION_LIST));
    if (!list || !secure_)
        return;
    // Line k shows receiver k; only Clear Files, on this thread, removes any.
    const int row = list->indexAt(pos).row();
    std::vector<vell::worker_snapshot> workers;
    if (listener_)
        workers = listener_->snapshots();
    const bool known = row >= 0 && row < static_cast<int>(workers.size());
    secure_->ShowLineMenu(list->viewport()->mapToGlobal(pos), known ? &workers[row] : nullptr);
}

int32_t CQuillpostDlg::CountActiveConnections() const {
    int32_t active = 0;
    if (sending_)
        active += sending_->count_active();
    if (listener_)
        active += listener_->count_active();
    return active;
}

void CQuillpostDlg::OnCancel() {
    interrupted_ = true;
    // Send Files lets the window repaint between its files; a close request
    // arriving then waits until the last worker has been started.
    if (sending_files_) {
        quit_deferred_ = true;
        return;
    }
    if (CountActiveConnections() > 0 &&
        MessageBox("There are still active connections. Do you really want to quit?",
                   "WARNING: ACTIVE CONNECTIONS", MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return;
    // The fields are validated before anything is torn down: a field the user
    // must correct keeps the window fully alive, listener and transfers included.
    if (!UpdateData(true))
        return;
    discovery_.reset(); // withdraw, then close
    listener_.reset();
    sending_.reset();
    NetworkCleanup();
    // The last exchange repeats the one that just passed; the window ends
    // whatever it reports, since nothing is left to work with.
    UpdateData(true);
    EndDialog(IDOK);
}

void CQuillpostDlg::OnSysCommand(uint32_t command, intptr_t param) {
    interrupted_ = true;
    if ((command & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
        return;
    }
    if (secure_ && secure_->OnCommand(command, listener_ != nullptr))
        return;
    bool found = false;
    uint32_t address = 0;
    uint16_t port = 0;
    if (discovery_ && discovery_->OnCommand(command, &found, &address, &port)) {
        if (found) {
            FillDestination(address, port);
            // A secure send to this destination must reach the device announced there.
            pin_ = {address, port, discovery_->found_device_id()};
        }
        return;
    }
    CDialog::OnSysCommand(command, param);
}

std::string CQuillpostDlg::PinnedDeviceId() const {
    // Only while the destination is still the receiver that announced it.
    if (pin_.device_id.empty() || m_destination.HostOrderAddress() != pin_.address ||
        m_destination.Port() != pin_.port)
        return {};
    return pin_.device_id;
}

void CQuillpostDlg::FillDestination(uint32_t address, uint16_t port) {
    // Exactly the values shown; nothing is sent.
    if (m_destinationCtrl)
        m_destinationCtrl->SetAddress(address);
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(IDC_DESTINATION_PORT)))
        edit->setText(QString::number(port));
    m_destinationPort = port;
    m_destination.Set(address, port);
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
    // A new port is applied the same way: the control's address with it.
    OnDestinationFieldChanged();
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
    if (discovery_)
        discovery_->ListenerChanged(0, 0);
    listener_.reset();
    if (m_listening != 1)
        return;
    // The mode is taken now; a running listener keeps the one it began in.
    vell::authentycryptor* hook = nullptr;
    std::string device_id;
    if (secure_ && secure_->enabled()) {
        std::string error;
        hook = secure_->ListenerHook(error);
        if (!hook) {
            // Never a plain listener in its place.
            MessageBox("Not listening: secure transfers cannot be had: " + error,
                       "Secure Transfers", MB_OK | MB_ICONEXCLAMATION);
            m_listening = 0;
            UpdateData(false);
            return;
        }
        device_id = secure_->OwnDeviceId();
    }
    listener_ = std::make_unique<vell::incoming_connection_handler>(
        m_downloadFolder.c_str(), m_listenAddress, vell::worker_settings{.block_size = m_blockSize},
        hook);
    if (discovery_ && !listener_->setup_failed())
        discovery_->ListenerChanged(m_listenAddress.HostOrderAddress(), listener_->port(),
                                    device_id);
}

void CQuillpostDlg::OnSelectFiles() {
    CFileDialog chooser("Select files to transfer...");
    if (chooser.DoModal() == IDOK && !chooser.names().front().empty()) {
        OnClearFiles();
        if (auto* list = qobject_cast<CListBox*>(GetDlgItem(IDC_SENDING_LIST))) {
            std::string folder = chooser.folder();
            // The root folder keeps its only slash.
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            list->AddString(QString::fromLocal8Bit((kHeaderMark + folder).c_str()));
            for (const std::string& name : chooser.names())
                list->AddString(QString::fromLocal8Bit((kFileIndent + name).c_str()));
        }
    }
    UpdateData(true);
}

void CQuillpostDlg::OnDropFiles(const QStringList& paths) {
    // Send Files reads the list while it runs; a drop then changes nothing.
    if (sending_files_ || IsEnded())
        return;
    // Folders in the order their first file came; only files are sent.
    std::vector<std::pair<QString, QStringList>> folders;
    for (const QString& path : paths) {
        const QFileInfo file(path);
        if (!file.isFile())
            continue;
        const QString folder = file.absolutePath();
        auto it = std::find_if(folders.begin(), folders.end(),
                               [&](const auto& entry) { return entry.first == folder; });
        if (it == folders.end())
            it = folders.insert(folders.end(), {folder, QStringList()});
        it->second << file.fileName();
    }
    if (folders.empty())
        return;
    OnClearFiles();
    if (auto* list = qobject_cast<CListBox*>(GetDlgItem(IDC_SENDING_LIST)))
        for (const auto& [folder, names] : folders) {
            list->AddString(QString::fromLatin1(kHeaderMark) + folder);
            for (const QString& name : names)
                list->AddString(QString::fromLatin1(kFileIndent) + name);
        }
    UpdateData(true);
}

void CQuillpostDlg::StartSending(const std::string& folder, const std::string& name) {
    sending_->set_settings({.block_size = m_blockSize});
    sending_->start_sending(folder.c_str(), name.c_str(), m_destination);
}

void CQuillpostDlg::Pause(int ms) {
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

bool CQuillpostDlg::PrepareSendingHook() {
    if (!sending_)
        return true;
    if (!secure_ || !secure_->enabled()) {
        sending_->set_hook(nullptr);
        return true;
    }
    std::string error;
    vell::authentycryptor* hook = secure_->SendingHook(PinnedDeviceId(), error);
    // Set before the old hook could be reached again: the bundle copies it per file.
    sending_->set_hook(hook);
    if (hook)
        return true;
    MessageBox("Nothing sent: secure transfers cannot be had: " + error, "Secure Transfers",
               MB_OK | MB_ICONEXCLAMATION);
    return false;
}

void CQuillpostDlg::OnSendFiles() {
    auto* list = qobject_cast<CListBox*>(GetDlgItem(IDC_SENDING_LIST));
    if (!list || !PrepareSendingHook())
        return;
    const int lines = list->GetCount();
    std::string folder = ".";
    sending_files_ = true;
    for (int i = 0; i < lines; ++i) {
        const std::string line = list->GetText(i).toLocal8Bit().toStdString();
        if (!line.empty() && line[0] == ' ') {
            if (sending_) {
                std::size_t start = 0;
                while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start])))
                    ++start;
                StartSending(folder, line.substr(start));
            }
        } else if (!line.empty() && line[0] == '*') {
            folder = line.size() > 5 ? line.substr(5) : std::string();
        }
        // The workers start apart, so their connections arrive one by one.
        Pause(m_sendPauseMs);
    }
    sending_files_ = false;
    if (quit_deferred_) {
        quit_deferred_ = false;
        OnCancel();
    }
}

void CQuillpostDlg::OnClearFiles() {
    for (int id : {IDC_SENDING_LIST, IDC_RECEPTION_LIST})
        if (auto* list = qobject_cast<CListBox*>(GetDlgItem(id)))
            for (int i = list->GetCount() - 1; i >= 0; --i)
                list->DeleteString(i);
    if (sending_)
        sending_->reap_finished();
    if (listener_)
        listener_->reap_finished();
}

void CQuillpostDlg::OnNameToIP() {
    UpdateData(true);
    PeerAddress resolved;
    if (!resolved.Resolve(m_hostName.c_str(), TcpPort(m_destinationPort))) {
        MessageBox(kResolveFailed, kResolverCaption, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    const uint32_t address = resolved.HostOrderAddress();
    if (m_destinationCtrl)
        m_destinationCtrl->SetAddress(address);
    m_destination.Set(address, TcpPort(m_destinationPort));
}

void CQuillpostDlg::OnIPToName() {
    UpdateData(true);
    uint32_t address = 0;
    if (m_destinationCtrl)
        m_destinationCtrl->GetAddress(address);
    PeerAddress resolved;
    if (!resolved.ResolveAddress(address, TcpPort(m_destinationPort))) {
        MessageBox(kResolveFailed, kResolverCaption, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    m_hostName = resolved.host_name;
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(IDC_HOST_NAME))) {
        // Replacing the selection leaves the caret after the name, in view.
        edit->selectAll();
        edit->insert(QString::fromLocal8Bit(resolved.host_name));
    }
}

void CQuillpostDlg::OnInterfaceTreeDblClk() {
    // The listen port must be current; a failed field has shown its message.
    UpdateData(true);
    if (!m_interfaceTree)
        return;
    HTREEITEM item = m_interfaceTree->GetSelectedItem();
    if (!item || !m_listenAddressCtrl)
        return;
    // The item's kind, kept beside it when the tree was built, says what it
    // is: an adapter's title may begin with '*' or '<' as well.
    switch (TreeCtrlSink::KindOf(item)) {
    case TreeItemKind::kUserDefined:
        m_listenAddressCtrl->setEnabled(true);
        break;
    case TreeItemKind::kAddressLine: {
        const std::string text = m_interfaceTree->GetItemText(item).toLocal8Bit().toStdString();
        m_listenAddressCtrl->setEnabled(false);
        const uint32_t address = ParseDottedQuad(text.empty() ? "" : text.c_str() + 1);
        m_listenAddressCtrl->SetAddress(address);
        m_listenAddress.Set(address, TcpPort(m_listenPort));
        break;
    }
    case TreeItemKind::kOther:
        break;
    }
    // The tree's own double-click action (expand or collapse) follows.
}

void CQuillpostDlg::BuildInterfaceTree() {
    if (!m_interfaceTree)
        return;
    TreeCtrlSink sink(*m_interfaceTree);
    ::BuildInterfaceTree(sink);
    m_interfaceTree->SelectItem(nullptr);
}

bool CQuillpostDlg::OnKickIdle(long) {
    const vell::PerfClock& clock = vell::PerfClock::Instance();
    const double wait = m_idleWaitMs / 1000.0;
    double now = clock.Elapsed();
    if (next_pass_at_ < 0)
        next_pass_at_ = now + wait;
    if (now >= next_pass_at_) {
        RefreshStatusDisplay();
        now = clock.Elapsed();
        next_pass_at_ = now + wait;
    }
    // The loop sleeps until an event arrives or this timer ends the wait.
    const int ms = static_cast<int>(std::ceil((next_pass_at_ - now) * 1000.0));
    idle_timer_.start(ms < 1 ? 1 : ms);
    return false;
}

bool CQuillpostDlg::RefreshStatusDisplay() {
    const vell::PerfClock& clock = vell::PerfClock::Instance();
    if (!interrupted_ &&
        !(clock.Elapsed() > m_lastRefresh + static_cast<double>(m_refreshInterval)))
        return false;
    interrupted_ = false;
    m_lastRefresh = clock.Elapsed();
    RedrawSending();
    RedrawReception();
    return true;
}

void CQuillpostDlg::WriteCounter(int id, const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    if (QWidget* control = GetDlgItem(id))
        SetWindowText(control, QString::fromLatin1(text));
}

void CQuillpostDlg::WriteCounter(int id, int32_t value) {
    char text[64];
    std::snprintf(text, sizeof text, "%d", value);
    if (QWidget* control = GetDlgItem(id))
        SetWindowText(control, QString::fromLatin1(text));
}

void CQuillpostDlg::RedrawSending() {
    if (!sending_)
        return;
    if (auto* list = qobject_cast<CListBox*>(GetDlgItem(IDC_SENDING_LIST))) {
        const int top = list->GetTopIndex();
        // Every worker in one look: none is added or reaped between the lines.
        const std::vector<vell::worker_snapshot> workers = sending_->snapshots();
        if (secure_)
            secure_->NoteRefusals(workers);
        for (std::size_t k = 0; k < workers.size(); ++k) {
            const int line = static_cast<int>(k) + 1; // the header line stays at index 0
            list->DeleteString(line);
            list->InsertString(
                line, QString::fromLocal8Bit(FormatSendingLine(TakeFigures(workers[k])).c_str()));
        }
        list->SetTopIndex(top);
    }
    WriteCounter(IDC_SEND_ACTIVE, sending_->count_active());
    WriteCounter(IDC_SEND_COMPLETED, sending_->count_completed());
    WriteCounter(IDC_SEND_MEAN_ACTIVE, "%.1f", sending_->current_rate() / 1024.0);
    WriteCounter(IDC_SEND_MEAN_COMPLETED, "%.1f", sending_->average_rate() / 1024.0);
}

void CQuillpostDlg::RedrawReception() {
    if (!listener_)
        return;
    if (auto* list = qobject_cast<CListBox*>(GetDlgItem(IDC_RECEPTION_LIST))) {
        const int top = list->GetTopIndex();
        const std::vector<vell::worker_snapshot> workers = listener_->snapshots();
        if (secure_)
            secure_->NoteRefusals(workers);
        for (std::size_t k = 0; k < workers.size(); ++k) {
            const int line = static_cast<int>(k);
            list->DeleteString(line);
            list->InsertString(
                line, QString::fromLocal8Bit(FormatReceptionLine(TakeFigures(workers[k])).c_str()));
        }
        list->SetTopIndex(top);
    }
    WriteCounter(IDC_RECEIVE_ACTIVE, listener_->count_active());
    WriteCounter(IDC_RECEIVE_COMPLETED, listener_->count_completed());
    WriteCounter(IDC_RECEIVE_MEAN_ACTIVE, "%.1f", listener_->current_rate() / 1024.0);
    WriteCounter(IDC_RECEIVE_MEAN_COMPLETED, "%.1f", listener_->average_rate() / 1024.0);
}
