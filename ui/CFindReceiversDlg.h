#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QDialog>
#include <QTimer>

#include "discovery/PeerList.h"
#include "discovery/ServiceBrowser.h"

class QLabel;
class QListWidget;
class QPushButton;

// "Find Receivers...": a small modal dialog that lists the receivers a
// browser finds, live (a list, a status line, Use, Refresh, Cancel). Use or a
// double-click accepts the selected entry; the caller fills the destination
// with exactly its address and port. Every line shows address:port and host,
// never a name alone, with its warnings. The browser is the caller's and
// outlives the dialog. User-interface thread only.
class CFindReceiversDlg : public QDialog {
    Q_OBJECT
public:
    CFindReceiversDlg(quillpost::discovery::ServiceBrowser& browser, QWidget* parent = nullptr);

    // The accepted entry's address (host order) and port; valid after Accepted.
    uint32_t address() const { return address_; }
    uint16_t port() const { return port_; }
    // The list's lines as shown, for tests.
    QStringList Lines() const;
    // The user's trusted devices, against which every entry is marked (its
    // trusted name, or a name borrowed from a trusted device); not owned,
    // null for none. Set before the dialog runs.
    void SetDevices(const quillpost::discovery::DeviceDirectory* devices);
    // The device ID the accepted entry announced; empty for a plain receiver.
    const std::string& device_id() const { return device_id_; }

private:
    void Refill();
    void Use();

    quillpost::discovery::ServiceBrowser& browser_;
    QListWidget* list_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* use_ = nullptr;
    QTimer poll_;
    uint64_t shown_generation_ = UINT64_MAX;
    quillpost::discovery::BrowseState shown_state_ = quillpost::discovery::BrowseState::kNoDaemon;
    std::vector<quillpost::discovery::PeerEntry> entries_;
    uint32_t address_ = 0;
    uint16_t port_ = 0;
    const quillpost::discovery::DeviceDirectory* devices_ = nullptr;
    std::string device_id_;
};
