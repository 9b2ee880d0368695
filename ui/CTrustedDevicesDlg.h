#pragma once

#include <vector>

#include <QDialog>

#include "secure/DeviceId.h"
#include "secure/TrustList.h"
#include "ui/SecureTransfers.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// "Trusted Devices...": this device's ID (selectable, with Copy), the devices
// the user trusts with their names (Remove), an Add row that takes a pasted ID
// and a name, and the devices refused lately with their addresses, each of
// which Trust... puts into the Add row, so that the user compares it with the
// ID the other computer shows instead of typing it. Every change is written
// to the trust list at once. User-interface thread only.
class CTrustedDevicesDlg : public QDialog {
    Q_OBJECT
public:
    // With prefill, that ID stands in the Add row from the start.
    CTrustedDevicesDlg(SecureTransfers& transfers, QWidget* parent = nullptr,
                       const quillpost::secure::DeviceId* prefill = nullptr);

    // The lines of the two lists as shown, for tests.
    QStringList TrustedLines() const;
    QStringList RefusedLines() const;

private:
    void BuildOwnRow();
    void BuildTrustedRows();
    void BuildRefusedRows();
    void ShowOwnId();
    void Reload();
    void Add();
    void Remove();
    void TakeRefused();
    void Complain(const std::string& text);

    SecureTransfers& transfers_;
    QLineEdit* own_id_ = nullptr;
    QListWidget* trusted_ = nullptr;
    QPushButton* remove_ = nullptr;
    QLineEdit* add_id_ = nullptr;
    QLineEdit* add_name_ = nullptr;
    QListWidget* refused_ = nullptr;
    QPushButton* take_ = nullptr;
    std::vector<quillpost::secure::TrustedDevice> shown_;
    std::vector<SecureTransfers::Refused> refused_shown_;
};
