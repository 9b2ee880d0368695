#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QIcon>
#include <QStringList>
#include <QTimer>

#include "framework/CDialog.h"
#include "platform/PeerAddress.h"

class CIPAddressCtrl;
class ReceiverDiscovery;
class SecureCommands;
class CTreeCtrl;

namespace vell {
class incoming_connection_handler;
class sending_bundle;
class socket_thread;
struct AuthData;
} // namespace vell

// The main window (template 102) and the owner of the transfer objects: the
// sending bundle (from initialisation until quitting) and at most one listener.
// The members below are the dialog's data, exchanged with the controls by
// UpdateData. User-interface thread only; workers never call in.
class CQuillpostDlg : public CDialog {
    Q_OBJECT
public:
    explicit CQuillpostDlg(QWidget* parent = nullptr);
    ~CQuillpostDlg() override;

    // Dialog data, in declaration order.
    std::string m_downloadFolder;
    PeerAddress m_destination;
    PeerAddress m_listenAddress;
    CTreeCtrl* m_interfaceTree = nullptr;          // control 1025, attached by the first exchange
    CIPAddressCtrl* m_listenAddressCtrl = nullptr; // control 1001
    CIPAddressCtrl* m_destinationCtrl = nullptr;   // control 1000
    uint32_t m_destinationPort = 20000;            // only the low 16 bits are a TCP port
    uint32_t m_listenPort = 20000;
    int32_t m_listening = 0;
    std::string m_hostName;
    QIcon m_hIcon;
    int32_t m_blockSize = 1024;     // within the engine's range (worker_settings)
    float m_refreshInterval = 1.0f; // 0.001 to 1 seconds

    // The transfer objects; null when absent. Owned by the dialog.
    vell::sending_bundle* sending() const { return sending_.get(); }
    vell::incoming_connection_handler* listener() const { return listener_.get(); }
    // The window menu's discovery entries; null before initialisation.
    ReceiverDiscovery* discovery() const { return discovery_.get(); }
    // The window menu's secure-transfer entries; null before initialisation.
    SecureCommands* secure() const { return secure_.get(); }

    // The record the sending bundle copies into every sending worker: created
    // zeroed on first use, never changed, kept until the process ends.
    static vell::AuthData& SendingAuthData();

    QIcon OnQueryDragIcon() const { return m_hIcon; }

    // The device ID a secure send must find at the destination: the one the
    // receiver picked in Find Receivers announced, while the destination is
    // still that receiver's address and port; empty otherwise.
    std::string PinnedDeviceId() const;

    // Pause after each line that Send Files takes, and the wait of every idle
    // pass, in milliseconds. Settings so that tests can shorten them.
    int m_sendPauseMs = 100;
    int m_idleWaitMs = 100;
    // PerfClock seconds of the last redraw of the live display; -1 makes the
    // first pass redraw at once.
    double m_lastRefresh = -1.0;

    // The live display's work of one idle pass, without its wait: redraws both
    // lists and the eight counters when the refresh interval has passed since
    // the last redraw, or when a command or window ran since then. True when
    // it redrew.
    bool RefreshStatusDisplay();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnInitDialog() override;
    // Enter must never close the window.
    void OnOK() override;
    // The quit path.
    void OnCancel() override;
    void OnSysCommand(uint32_t command, intptr_t param) override;
    // The live display. Waits through the event loop rather than inside the
    // pass, so that user actions are handled as they come; the redraws keep
    // their pace (at most one per wait, and per refresh interval).
    bool OnKickIdle(long count) override;

    // Command handlers, bound to their buttons' clicks.
    void OnSelectFiles();
    void OnSendFiles();
    void OnStartListening();
    void OnClearFiles();
    void OnNameToIP();
    void OnIPToName();
    void OnInterfaceTreeDblClk();
    // Files dropped on the sending list: listed as Select Files lists its
    // choice, one header line per folder, then the data exchange.
    void OnDropFiles(const QStringList& paths);

    // Address notifications.
    void OnDestinationFieldChanged();
    void OnDestinationPortKillFocus();
    void OnListenFieldChanged();
    void OnListenPortKillFocus();

    // Fills the interface tree (control 1025) from the adapter inventory.
    void BuildInterfaceTree();

private:
    // Binds a handler that counts as a command for the live display.
    void BindCommand(int id, int code, void (CQuillpostDlg::*method)());
    // Counted over both bundles, an absent one as 0.
    int32_t CountActiveConnections() const;
    // Gives the sending bundle the hook of the mode chosen (the secure one
    // pinned to the receiver picked in Find Receivers); false, with a message
    // shown, when secure transfers are on but cannot be had.
    bool PrepareSendingHook();
    // Starts one sending worker and remembers the real size of its file.
    void StartSending(const std::string& folder, const std::string& name);
    // Lets the window repaint for ms milliseconds; user input waits until the
    // running command is over.
    void Pause(int ms);
    void RedrawSending();
    void RedrawReception();
    void WriteCounter(int id, const char* format, double value);
    void WriteCounter(int id, int32_t value);
    // Destination IP and Port # from a receiver picked in Find Receivers.
    void FillDestination(uint32_t address, uint16_t port);
    void SetUpReceptionMenu();
    // The reception list's context menu for the line at pos (list coordinates).
    void OnReceptionContextMenu(const QPoint& pos);

    // Before the transfer objects: destroyed after them, since the listener
    // serves every connection with a hook it owns.
    std::unique_ptr<SecureCommands> secure_;
    std::unique_ptr<vell::sending_bundle> sending_;
    std::unique_ptr<vell::incoming_connection_handler> listener_;
    // After the listener: destroyed first, so the announcement goes before the port.
    std::unique_ptr<ReceiverDiscovery> discovery_;

    // Wakes the modal loop when the idle pass's wait is over.
    QTimer idle_timer_;
    // When the body of the next idle pass is due; negative before a pass waits.
    double next_pass_at_ = -1.0;
    // A command or a window of its own ran since the last redraw.
    bool interrupted_ = false;
    bool sending_files_ = false;
    struct Pin {
        uint32_t address = 0;
        uint16_t port = 0;
        std::string device_id;
    } pin_;
    bool quit_deferred_ = false;
};
