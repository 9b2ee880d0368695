/*
 * Lists the receivers a browser has found and hands the chosen one to the caller. The poll timer,
 * the Refresh button and a change of trusted devices all lead to Refill, which takes a snapshot of
 * the browser and, when its generation or state is new, rebuilds the entries, the list and the
 * status line. Row i of the list stands for entry i of the vector, and Use relies on that to find
 * what to copy out before it accepts.
 */
#include "ui/CFindReceiversDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "discovery/LocalInterfaces.h"
#include "framework/DialogService.h"
#include "framework/DialogTypes.h"
#include "framework/QtChild.h"
#include "platform/PeerAddress.h"
#include "platform/TerminalText.h"

namespace {

constexpr int kPollMs = 200;

QString Shown(const std::string& text) {
    // Names come from the network: control characters and reordering marks
    // are shown escaped, as the command line shows them.
    return QString::fromStdString(Printable(text));
}

// Refill calls this with n of at least 1; an empty result has a longer text of its own there.
QString FoundText(std::size_t n) {
    return n == 1 ? QObject::tr("1 receiver found.")
                  : QObject::tr("%1 receivers found.").arg(static_cast<qulonglong>(n));
}

} // namespace

CFindReceiversDlg::CFindReceiversDlg(quillpost::discovery::ServiceBrowser& browser, QWidget* parent)
    : QDialog(parent), browser_(browser) {
    setWindowTitle(tr("Find Receivers"));
    setModal(true);
    list_ = MakeQtChild<QListWidget>(this);
    list_->setObjectName("receivers");
    list_->setMinimumWidth(480);
    list_->setWordWrap(true);
    status_ = MakeQtChild<QLabel>(this);
    status_->setObjectName("status");
    use_ = MakeQtChild<QPushButton>(tr("&Use"), this);
    use_->setObjectName("use");
    use_->setEnabled(false);
    auto* refresh = MakeQtChild<QPushButton>(tr("&Refresh"), this);
    refresh->setObjectName("refresh");
    auto* cancel = MakeQtChild<QPushButton>(tr("Cancel"), this);
    cancel->setObjectName("cancel");
    // Made without a parent, because addLayout below places it under the dialog's own layout.
    auto* buttons = MakeQtChild<QHBoxLayout>();
    buttons->addStretch();
    buttons->addWidget(use_);
    buttons->addWidget(refresh);
    buttons->addWidget(cancel);
    auto* layout = MakeQtChild<QVBoxLayout>(this);
    layout->addWidget(list_);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    connect(use_, &QPushButton::clicked, this, &CFindReceiversDlg::Use);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { Use(); });
    connect(list_, &QListWidget::currentRowChanged, this,
            [this](int row) { use_->setEnabled(row >= 0); });
    // Refilling right after the restart shows the browser's new state without waiting for the next
    // timer tick.
    connect(refresh, &QPushButton::clicked, this, [this] {
        browser_.Restart();
        Refill();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(&poll_, &QTimer::timeout, this, &CFindReceiversDlg::Refill);
    poll_.start(kPollMs);
    // The first tick is 200 ms away, so this call fills the list and status before the dialog
    // appears.
    Refill();
}

QStringList CFindReceiversDlg::Lines() const {
    QStringList lines;
    for (int i = 0; i < list_->count(); ++i)
        lines << list_->item(i)->text();
    return lines;
}

void CFindReceiversDlg::SetDevices(const quillpost::discovery::DeviceDirectory* devices) {
    devices_ = devices;
    shown_generation_ = UINT64_MAX; // marked on the next pass
    Refill();
}

void CFindReceiversDlg::Refill() {
    const quillpost::discovery::BrowseSnapshot s = browser_.snapshot();
    // An unchanged snapshot leaves the widgets alone; otherwise the list would be cleared and
    // rebuilt five times a second under the user's hands.
    if (s.generation == shown_generation_ && s.state == shown_state_)
        return;
    shown_generation_ = s.generation;
    shown_state_ = s.state;
    // Keep the selection on the same receiver while the list changes.
    const int row = list_->currentRow();
    // The old entries still match the old rows here, so the selection must be read before the
    // vector is rebuilt. Address and port are remembered rather than the row: a receiver that
    // moves from row 2 to row 0 is selected again at row 0.
    const bool had = row >= 0 && row < static_cast<int>(entries_.size());
    const uint32_t selected_address = had ? entries_[row].service.address : 0;
    const uint16_t selected_port = had ? entries_[row].service.port : 0;

    entries_ = quillpost::discovery::BuildPeerList(s.services,
                                                   quillpost::discovery::LocalAddresses(), true);
    // Loopback entries go before any line is added, which keeps rows and entries in step and
    // leaves them out of the count in the status line.
    std::erase_if(entries_, [](const quillpost::discovery::PeerEntry& e) { return e.loopback; });
    // Marking must come before the lines are built, since they read the trusted name from the
    // entry.
    if (devices_)
        quillpost::discovery::MarkKnownDevices(entries_, *devices_);
    list_->clear();
    int select = -1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        QString line = Shown(e.service.name) + "  -  " +
                       QString::fromStdString(DottedQuad(e.service.address)) + ":" +
                       QString::number(e.service.port) + "  -  " + Shown(e.service.host_name) +
                       " (" + Shown(e.service.interface_name) + ")";
        // The device and each warning on a line of their own under the
        // entry, so that none is cut at the list's edge.
        if (!e.device_id.empty())
            line += "\n    " +
                    (e.trusted_name.empty()
                         ? tr("untrusted device")
                         : tr("trusted device") + " \"" + Shown(e.trusted_name) + "\"") +
                    " " + QString::fromStdString(e.device_id);
        for (const auto& warning : quillpost::discovery::Warnings(e))
            line += "\n    [" + QString::fromStdString(warning) + "]";
        list_->addItem(line);
        // Without an earlier selection the remembered address and port are just zero, so they are
        // compared only when there was one.
        if (had && e.service.address == selected_address && e.service.port == selected_port)
            select = static_cast<int>(i);
    }
    list_->setCurrentRow(select);
    // Set directly as well, because currentRowChanged is emitted only when the row changes and a
    // row that stays at -1 would not raise it.
    use_->setEnabled(select >= 0);

    QString text;
    switch (s.state) {
    case quillpost::discovery::BrowseState::kNoDaemon:
        text = tr("No mDNS daemon (avahi-daemon) runs on this computer: type the address.");
        break;
    case quillpost::discovery::BrowseState::kSearching:
        text = tr("Searching...");
        break;
    case quillpost::discovery::BrowseState::kAllForNow:
        text = entries_.empty()
                   ? tr("No receivers found. They must announce themselves; UDP port 5353 must "
                        "be allowed; other subnets and VPNs are not reached.")
                   : FoundText(entries_.size());
        break;
    }
    // Added to the state's own text, so three pending names while searching read "Searching...
    // Resolving 3...".
    if (s.resolving > 0 && s.state != quillpost::discovery::BrowseState::kNoDaemon)
        text += " " + tr("Resolving %1...").arg(s.resolving);
    status_->setText(text);
}

void CFindReceiversDlg::Use() {
    const int row = list_->currentRow();
    // A row of -1 means no selection; the dialog then stays open.
    if (row < 0 || row >= static_cast<int>(entries_.size()))
        return;
    // The user chose by name, and the name is a trusted device's: ask before
    // sending anything to a device that only borrows it.
    if (entries_[row].poses_as_trusted &&
        DialogService::ShowMessageBox(
            this,
            "This receiver is announced under the name of the trusted device \"" +
                Printable(entries_[row].posed_name) +
                "\", but it does not announce that device's ID: it may be someone else. Use "
                "it anyway?",
            "Find Receivers", MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK)
        return;
    // Reached only once the choice stands, so a declined question leaves the results as they were.
    // The caller reads them after the dialog ends, so they are stored before accept.
    address_ = entries_[row].service.address;
    port_ = entries_[row].service.port;
    device_id_ = entries_[row].device_id;
    accept();
}
