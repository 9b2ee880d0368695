/*
 * Connects the window's menus to secure transfers and supplies the TLS hooks that files are sent
 * and received through. Menu commands switch the setting held by SecureTransfers or open the trust
 * dialog. Worker snapshots go through RefusalOf, which feeds both the list of refused devices and
 * the line menu. Hooks are built in layers: the device identity, then one cached context per
 * direction, then the hook, with both contexts sharing the trust store that RefusalOf consults.
 */
#include "ui/SecureCommands.h"

#include <QMenu>

#include "engine/FileRecord.h"
#include "engine/worker_snapshot.h"
#include "framework/CDialog.h"
#include "framework/CSystemMenu.h"
#include "framework/DialogTypes.h"
#include "framework/QtChild.h"
#include "secure/ConfigFolder.h"
#include "secure/DeviceIdentity.h"
#include "secure/TlsContext.h"
#include "secure/TlsHook.h"
#include "ui/CTrustedDevicesDlg.h"
#include "ui/QuillpostIds.h"

namespace {

constexpr char kCaption[] = "Secure Transfers";

} // namespace

SecureCommands::SecureCommands(CDialog* window)
    : window_(window),
      transfers_(std::make_unique<SecureTransfers>(quillpost::secure::ConfigFolder())) {
    // Without a folder trust_ stays null. Identity fails in that case too, so Context returns
    // before it would build on a null store.
    if (!transfers_->folder().empty())
        trust_ = std::make_shared<quillpost::secure::TrustStore>(transfers_->TrustListPath());
}

SecureCommands::~SecureCommands() = default;

void SecureCommands::AddMenuEntries(CSystemMenu* menu) {
    menu_ = menu;
    menu->AppendSeparator();
    menu->AppendCheckable(IDM_SECURETRANSFERS, QObject::tr("&Secure Transfers"));
    menu->AppendString(IDM_TRUSTEDDEVICES, QObject::tr("&Trusted Devices..."));
    menu->SetChecked(IDM_SECURETRANSFERS, transfers_->enabled());
}

bool SecureCommands::OnCommand(uint32_t command, bool listening) {
    if ((command & 0xFFF0) == IDM_TRUSTEDDEVICES) {
        OpenTrustedDevices();
        return true;
    }
    if ((command & 0xFFF0) != IDM_SECURETRANSFERS)
        return false;
    const bool wanted = !transfers_->enabled();
    std::string error;
    // Only turning on can fail, for want of an identity, so the message need not cover turning
    // off.
    if (!transfers_->SetEnabled(wanted, error))
        window_->MessageBox("Secure transfers cannot be turned on: " + error, kCaption,
                            MB_OK | MB_ICONEXCLAMATION);
    // The entry checks itself when chosen; it shows what holds.
    if (menu_)
        menu_->SetChecked(IDM_SECURETRANSFERS, transfers_->enabled());
    // After a failed switch enabled() still differs from wanted, and this second message is
    // skipped.
    if (transfers_->enabled() == wanted && listening)
        window_->MessageBox(std::string(wanted ? "Files sent from now on travel secured. "
                                               : "Files sent from now on travel plain. ") +
                                "The listener that runs keeps its mode until it is started "
                                "again (Start Listening out and in).",
                            kCaption, MB_OK | MB_ICONASTERISK);
    return true;
}

std::optional<SecureTransfers::Refused>
SecureCommands::RefusalOf(const vell::worker_snapshot& worker) {
    // Without a peer ID there is nothing to offer for trust, so such a failure does not count as a
    // refusal here.
    if (!worker.failed || worker.code != vell::AUTHENTICATION_FAILED || worker.peer_id.empty())
        return std::nullopt;
    const auto id = quillpost::secure::DeviceId::Parse(worker.peer_id);
    // A device trusted since its failure drops out here, although its failed line may still be
    // shown. With no store, every ID that parses passes.
    if (!id || (trust_ && trust_->Lookup(*id)))
        return std::nullopt;
    // The time is that of this call, not of the failure; NoteRefused keeps the earlier entry when
    // the same refusal comes again.
    return SecureTransfers::Refused{*id, worker.peer_address, worker.peer_port, worker.receiving,
                                    std::time(nullptr)};
}

void SecureCommands::NoteRefusals(const std::vector<vell::worker_snapshot>& workers) {
    for (const auto& w : workers)
        if (const auto refused = RefusalOf(w))
            transfers_->NoteRefused(*refused);
}

void SecureCommands::ShowLineMenu(const QPoint& global, const vell::worker_snapshot* worker) {
    // One menu is made at first use and refilled for each line; clearing it drops the previous
    // line's entries together with their handlers.
    if (!line_menu_) {
        line_menu_ = MakeQtChild<QMenu>(window_);
        line_menu_->setObjectName("line_menu");
    }
    line_menu_->clear();
    const auto refused = worker ? RefusalOf(*worker) : std::nullopt;
    QAction* trust = line_menu_->addAction(QObject::tr("&Trust This Device..."));
    trust->setEnabled(refused.has_value());
    if (refused) {
        // popup returns at once, so the handler runs after this function's locals are gone and
        // needs its own copy of the ID.
        const quillpost::secure::DeviceId id = refused->id;
        connect(trust, &QAction::triggered, this, [this, id] { OpenTrustedDevices(&id); });
    }
    line_menu_->addAction(QObject::tr("Trusted &Devices..."), this,
                          [this] { OpenTrustedDevices(); });
    line_menu_->popup(global);
}

std::shared_ptr<quillpost::secure::TlsContext> SecureCommands::Context(bool sending,
                                                                       std::string& error) {
    // A reference to the cached member, so the assignment below fills the cache. A null result is
    // not final: the next call tries again.
    auto& context = sending ? sender_context_ : receiver_context_;
    if (context)
        return context;
    const auto identity = transfers_->Identity(error);
    if (!identity)
        return nullptr;
    using Role = quillpost::secure::TlsContext::Role;
    context = quillpost::secure::TlsContext::Make(sending ? Role::kSender : Role::kReceiver,
                                                  identity, trust_, error);
    return context;
}

vell::authentycryptor* SecureCommands::SendingHook(const std::string& pinned_id,
                                                   std::string& error) {
    quillpost::secure::DeviceId expected;
    // An empty pinned_id leaves expected as constructed, tied to no particular device. A malformed
    // one is refused instead of being treated as empty, which would silently drop the pin.
    if (!pinned_id.empty()) {
        const auto parsed = quillpost::secure::DeviceId::Parse(pinned_id);
        if (!parsed) {
            error = "the receiver announced a malformed device ID";
            return nullptr;
        }
        expected = *parsed;
    }
    const auto context = Context(true, error);
    if (!context)
        return nullptr;
    // Destroys the previous hook, and with it the pointer handed out by the last call.
    sending_hook_ = std::make_unique<quillpost::secure::TlsHook>(context, expected);
    return sending_hook_.get();
}

vell::authentycryptor* SecureCommands::ListenerHook(std::string& error) {
    // Unlike the sending hook, this one is built once and reused, so a listener started later does
    // not invalidate the pointer an earlier one holds.
    if (listener_hook_)
        return listener_hook_.get();
    const auto context = Context(false, error);
    if (!context)
        return nullptr;
    listener_hook_ = std::make_unique<quillpost::secure::TlsHook>(context);
    return listener_hook_.get();
}

// Not a plain getter: the first call may load or create the identity. The reason for a failure is
// dropped, so use Identity where the user should see it.
std::string SecureCommands::OwnDeviceId() {
    std::string error;
    const auto identity = transfers_->Identity(error);
    return identity ? identity->id().ToString() : std::string();
}

void SecureCommands::OpenTrustedDevices(const quillpost::secure::DeviceId* prefill) {
    // exec returns only when the dialog closes, so prefill need not outlive this call.
    CTrustedDevicesDlg dlg(*transfers_, window_, prefill);
    dlg.exec();
}
