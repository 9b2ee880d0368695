#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPoint>

#include "ui/SecureTransfers.h"

class CDialog;
class CSystemMenu;
class QMenu;

namespace vell {
class authentycryptor;
struct worker_snapshot;
} // namespace vell

namespace quillpost::secure {
class TlsContext;
class TlsHook;
class TrustStore;
} // namespace quillpost::secure

// The window's secure-transfer entries: the checkable "Secure Transfers"
// (the choice, kept per user) and "Trusted Devices...", and the reception
// line's context menu that opens Trusted Devices with a refused sender's ID
// in its Add row. Owned by the window; user-interface thread only.
class SecureCommands : public QObject {
    Q_OBJECT
public:
    explicit SecureCommands(CDialog* window);
    ~SecureCommands() override;

    // Appends a separator and the two entries to the window menu, the first
    // checked as the settings say.
    void AddMenuEntries(CSystemMenu* menu);
    // Handles a window-menu command; true when it was one of ours.
    // listening says whether a listener runs (it keeps the mode it began in).
    bool OnCommand(uint32_t command, bool listening);

    SecureTransfers& transfers() { return *transfers_; }
    bool enabled() const { return transfers_->enabled(); }

    // The refusal a worker's snapshot shows: a transfer that failed at
    // authentication against a device that is not trusted (now); nullopt for
    // anything else, a trusted device refused for another reason included.
    std::optional<SecureTransfers::Refused> RefusalOf(const vell::worker_snapshot& worker);
    // Remembers the refusals among a side's snapshots (called on each redraw).
    void NoteRefusals(const std::vector<vell::worker_snapshot>& workers);

    // The reception line's context menu at global for the worker shown on
    // that line (none: a line with no worker). Not blocking: the menu is
    // shown and its entry acts when chosen.
    void ShowLineMenu(const QPoint& global, const vell::worker_snapshot* worker);
    // The menu last shown, for tests; null before the first.
    QMenu* line_menu() const { return line_menu_; }

    // The hook for the files sent from now on while secure transfers are on:
    // TLS, to a trusted device only, and with pinned_id (a device ID as text,
    // or empty) to that device only. nullptr with a message in error when the
    // identity cannot be had: then nothing may be sent, and nothing plain.
    // Valid until the next call; the bundle copies it for every worker.
    vell::authentycryptor* SendingHook(const std::string& pinned_id, std::string& error);
    // The hook for a listener started now while secure transfers are on,
    // valid while this object lives; nullptr with a message as above.
    vell::authentycryptor* ListenerHook(std::string& error);
    // This device's ID as text; empty when there is no identity.
    std::string OwnDeviceId();

    // Opens the Trusted Devices dialog, with prefill in its Add row.
    void OpenTrustedDevices(const quillpost::secure::DeviceId* prefill = nullptr);

private:
    CDialog* window_;
    CSystemMenu* menu_ = nullptr;
    std::unique_ptr<SecureTransfers> transfers_;
    std::shared_ptr<quillpost::secure::TlsContext> Context(bool sending, std::string& error);

    // Read again only when the file changed, so each redraw may ask; the
    // hooks' contexts check every peer against it too.
    std::shared_ptr<quillpost::secure::TrustStore> trust_;
    std::shared_ptr<quillpost::secure::TlsContext> sender_context_;
    std::shared_ptr<quillpost::secure::TlsContext> receiver_context_;
    std::unique_ptr<quillpost::secure::TlsHook> sending_hook_;
    std::unique_ptr<quillpost::secure::TlsHook> listener_hook_;
    QMenu* line_menu_ = nullptr; // a child of the window
};
