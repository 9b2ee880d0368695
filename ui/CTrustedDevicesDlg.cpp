/*
 * Shows this device's ID, the trusted devices and the peers refused lately, and lets the user add
 * or remove trust. The constructor builds the three groups into one vertical layout and then fills
 * them from the SecureTransfers object it was given. Add and Remove change trust through that
 * object and then call Reload, which rebuilds both lists from it. Reload also keeps the records
 * behind the rows in shown_ and refused_shown_, so that a row number finds its record. Picking a
 * refused peer trusts nothing yet: it copies the ID into the Add fields, and Add does the rest.
 */
#include "ui/CTrustedDevicesDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "framework/DialogService.h"
#include "framework/DialogTypes.h"
#include "framework/QtChild.h"
#include "platform/PeerAddress.h"
#include "platform/TerminalText.h"
#include "secure/DeviceIdentity.h"

namespace {

// Serves both as the window title, through tr, and as the caption of the message boxes.
constexpr char kCaption[] = "Trusted Devices";

// For text such as device names and error messages, which passes through Printable before a widget
// shows it. IDs formatted by ToString go without it.
QString Shown(const std::string& text) {
    return QString::fromStdString(Printable(text));
}

// Auto-default is switched off because a QDialog otherwise lets Enter in a line edit click a
// button; here Enter in the ID or name field must not set off Copy, Remove or Close.
QPushButton* Button(const QString& text, const char* name, QWidget* parent) {
    auto* button = MakeQtChild<QPushButton>(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

} // namespace

// The order matters: the Build methods fetch the layout with layout(), so it must exist first, and
// Reload touches widgets of both list groups, so it runs after all are built. prefill may be null
// or empty, and is read only during construction.
CTrustedDevicesDlg::CTrustedDevicesDlg(SecureTransfers& transfers, QWidget* parent,
                                       const quillpost::secure::DeviceId* prefill)
    : QDialog(parent), transfers_(transfers) {
    setWindowTitle(tr(kCaption));
    setModal(true);
    MakeQtChild<QVBoxLayout>(this);
    BuildOwnRow();
    BuildTrustedRows();
    BuildRefusedRows();
    auto* close = Button(tr("Close"), "close", this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* bottom = MakeQtChild<QHBoxLayout>();
    bottom->addStretch();
    bottom->addWidget(close);
    static_cast<QVBoxLayout*>(layout())->addLayout(bottom);
    ShowOwnId();
    Reload();
    // Only the field is filled; the device is not trusted until the user names it and presses Add.
    if (prefill && !prefill->empty()) {
        add_id_->setText(QString::fromStdString(prefill->ToString()));
        add_name_->setFocus();
    }
}

void CTrustedDevicesDlg::BuildOwnRow() {
    auto* box = static_cast<QVBoxLayout*>(layout());
    box->addWidget(
        MakeQtChild<QLabel>(tr("This device's ID (the other computer must trust it too):"), this));
    own_id_ = MakeQtChild<QLineEdit>(this);
    own_id_->setObjectName("own_id");
    own_id_->setReadOnly(true);
    own_id_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Wide enough to show an ID whole: 52 characters in groups of four make 13 groups, so 12
    // single separators bring it to 64, within the 66 measured.
    own_id_->setMinimumWidth(own_id_->fontMetrics().horizontalAdvance(QString(66, 'M')));
    auto* copy = Button(tr("&Copy"), "copy", this);
    connect(copy, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(own_id_->text()); });
    auto* row = MakeQtChild<QHBoxLayout>();
    row->addWidget(own_id_, 1);
    row->addWidget(copy);
    box->addLayout(row);
}

void CTrustedDevicesDlg::BuildTrustedRows() {
    auto* box = static_cast<QVBoxLayout*>(layout());
    box->addWidget(MakeQtChild<QLabel>(tr("Trusted devices:"), this));
    trusted_ = MakeQtChild<QListWidget>(this);
    trusted_->setObjectName("trusted");
    box->addWidget(trusted_);
    remove_ = Button(tr("&Remove"), "remove", this);
    remove_->setEnabled(false);
    connect(remove_, &QPushButton::clicked, this, &CTrustedDevicesDlg::Remove);
    // The row is -1 when no line is current, which disables Remove again.
    connect(trusted_, &QListWidget::currentRowChanged, this,
            [this](int row) { remove_->setEnabled(row >= 0); });
    box->addWidget(MakeQtChild<QLabel>(tr("Add a device: paste its ID and give it a name."), this));
    add_id_ = MakeQtChild<QLineEdit>(this);
    add_id_->setObjectName("add_id");
    add_id_->setPlaceholderText(tr("Device ID"));
    add_name_ = MakeQtChild<QLineEdit>(this);
    add_name_->setObjectName("add_name");
    add_name_->setPlaceholderText(tr("Name"));
    auto* add = Button(tr("&Add"), "add", this);
    connect(add, &QPushButton::clicked, this, &CTrustedDevicesDlg::Add);
    auto* row = MakeQtChild<QHBoxLayout>();
    row->addWidget(add_id_, 3);
    row->addWidget(add_name_, 1);
    row->addWidget(add);
    row->addWidget(remove_);
    box->addLayout(row);
}

void CTrustedDevicesDlg::BuildRefusedRows() {
    auto* box = static_cast<QVBoxLayout*>(layout());
    box->addWidget(
        MakeQtChild<QLabel>(tr("Refused lately, as not trusted. Before you trust one, compare its "
                               "ID with the ID its computer shows."),
                            this));
    refused_ = MakeQtChild<QListWidget>(this);
    refused_->setObjectName("refused");
    box->addWidget(refused_);
    take_ = Button(tr("&Trust..."), "trust_refused", this);
    take_->setEnabled(false);
    connect(take_, &QPushButton::clicked, this, &CTrustedDevicesDlg::TakeRefused);
    connect(refused_, &QListWidget::currentRowChanged, this,
            [this](int row) { take_->setEnabled(row >= 0); });
    // A double click takes the same path as the button; TakeRefused reads the current row itself,
    // so the clicked item is not passed on.
    connect(refused_, &QListWidget::itemDoubleClicked, this, [this] { TakeRefused(); });
    auto* row = MakeQtChild<QHBoxLayout>();
    row->addStretch();
    row->addWidget(take_);
    box->addLayout(row);
}

void CTrustedDevicesDlg::ShowOwnId() {
    std::string error;
    const auto identity = transfers_.Identity(error);
    if (identity) {
        own_id_->setText(QString::fromStdString(identity->id().ToString()));
        return;
    }
    // A placeholder shows only in an empty field, so the text is cleared before the reason goes
    // there.
    own_id_->clear();
    own_id_->setPlaceholderText(tr("none: %1").arg(Shown(error)));
}

// Reads the lines back from the widget, top to bottom, exactly as displayed.
QStringList CTrustedDevicesDlg::TrustedLines() const {
    QStringList lines;
    for (int i = 0; i < trusted_->count(); ++i)
        lines << trusted_->item(i)->text();
    return lines;
}

QStringList CTrustedDevicesDlg::RefusedLines() const {
    QStringList lines;
    for (int i = 0; i < refused_->count(); ++i)
        lines << refused_->item(i)->text();
    return lines;
}

// After a failed load the message is shown and the rebuild still goes on, with whatever the list
// then holds.
void CTrustedDevicesDlg::Reload() {
    quillpost::secure::TrustList list;
    std::string error;
    if (!transfers_.LoadTrusted(list, error))
        Complain(error);
    // Row i of the widget is shown_[i]. Remove relies on this, so sorting or filtering the rows
    // alone would make it distrust the wrong device.
    shown_ = list.devices();
    trusted_->clear();
    for (const auto& d : shown_) {
        const QString added = QDateTime::fromSecsSinceEpoch(d.added).toString("yyyy-MM-dd hh:mm");
        trusted_->addItem(Shown(d.name) + "  -  " + QString::fromStdString(d.id.ToString()) +
                          "  -  " + tr("added %1").arg(added));
    }
    remove_->setEnabled(false);
    // Kept for the same row-to-record match, which TakeRefused needs; refusals recorded later
    // appear at the next Reload.
    refused_shown_ = transfers_.refused();
    refused_->clear();
    for (const auto& r : refused_shown_) {
        const QString where =
            QString::fromStdString(DottedQuad(r.address)) + ":" + QString::number(r.port);
        // The flag gives this side's role and the label the peer's: receiving true means the
        // refused peer was the sender.
        refused_->addItem(QString::fromStdString(r.id.ToString()) + "  -  " +
                          (r.receiving ? tr("sender at %1") : tr("receiver at %1")).arg(where) +
                          "  -  " + QDateTime::fromSecsSinceEpoch(r.when).toString("hh:mm:ss"));
    }
    take_->setEnabled(false);
}

// Checks the ID, then the name, then stores. Each failure returns with the typed text still in
// place, so the user can correct it; the fields are cleared only after success.
void CTrustedDevicesDlg::Add() {
    const auto id = quillpost::secure::DeviceId::Parse(add_id_->text().toStdString());
    if (!id) {
        Complain("That is not a device ID. A device ID has 52 letters and digits (A to Z, 2 to "
                 "7), written in groups of four; paste it whole.");
        add_id_->setFocus();
        add_id_->selectAll();
        return;
    }
    // Trimmed first, so a name of spaces alone becomes empty and gets the message asking for a
    // name.
    const std::string name = add_name_->text().trimmed().toStdString();
    if (!quillpost::secure::TrustList::ValidName(name)) {
        Complain(name.empty() ? "Give the device a name, so that you know it in the lists."
                              : "A name may not hold control characters or be a device ID.");
        add_name_->setFocus();
        return;
    }
    std::string error;
    if (!transfers_.Trust(*id, name, error)) {
        Complain(error);
        return;
    }
    add_id_->clear();
    add_name_->clear();
    Reload();
}

void CTrustedDevicesDlg::Remove() {
    const int row = trusted_->currentRow();
    if (row < 0 || row >= static_cast<int>(shown_.size()))
        return;
    std::string error;
    // The reload follows a failure too, so the list shows what is really stored and not what was
    // asked for.
    if (!transfers_.Distrust(shown_[row].id, error))
        Complain(error);
    Reload();
}

// Leaves the refused entry listed and any name already typed in place; the focus moves to the
// name, the part the user must still supply.
void CTrustedDevicesDlg::TakeRefused() {
    const int row = refused_->currentRow();
    if (row < 0 || row >= static_cast<int>(refused_shown_.size()))
        return;
    add_id_->setText(QString::fromStdString(refused_shown_[row].id.ToString()));
    add_name_->setFocus();
}

void CTrustedDevicesDlg::Complain(const std::string& text) {
    DialogService::ShowMessageBox(this, text, kCaption, MB_OK | MB_ICONEXCLAMATION);
}
