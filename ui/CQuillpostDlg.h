#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QIcon>

#include "CDialog.h"
#include "PeerAddress.h"

class CIPAddressCtrl;
class CTreeCtrl;

namespace vell {
class incoming_connection_handler;
class sending_bundle;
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
    int32_t m_blockSize = 1024;     // 1024 to 1048576 bytes
    float m_refreshInterval = 1.0f; // 0.001 to 1 seconds

    // The transfer objects; null when absent. Owned by the dialog.
    vell::sending_bundle* sending() const { return sending_.get(); }
    vell::incoming_connection_handler* listener() const { return listener_.get(); }

    // The record the sending bundle copies into every sending worker: created
    // zeroed on first use, never changed, kept until the process ends.
    static vell::AuthData& SendingAuthData();

    QIcon OnQueryDragIcon() const { return m_hIcon; }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnInitDialog() override;
    // Enter must never close the window.
    void OnOK() override;
    // The quit path.
    void OnCancel() override;
    void OnSysCommand(uint32_t command, intptr_t param) override;

    // Command handlers, bound to their buttons' clicks.
    void OnSelectFiles();
    void OnSendFiles();
    void OnStartListening();
    void OnClearFiles();
    void OnNameToIP();
    void OnIPToName();
    void OnInterfaceTreeDblClk();

    // Address notifications.
    void OnDestinationFieldChanged();
    void OnDestinationPortKillFocus();
    void OnListenFieldChanged();
    void OnListenPortKillFocus();

    // Fills the interface tree (control 1025) from the adapter inventory.
    void BuildInterfaceTree();

private:
    // Counted over both bundles, an absent one as 0.
    int32_t CountActiveConnections() const;

    std::unique_ptr<vell::sending_bundle> sending_;
    std::unique_ptr<vell::incoming_connection_handler> listener_;
};
