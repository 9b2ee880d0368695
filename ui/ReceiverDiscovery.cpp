/*
 * Runs receiver discovery over mDNS through Avahi: a menu command either opens a dialog to pick a
 * receiver or toggles a standing wish to be announced. The wish and the listener's address, port
 * and device ID are kept here, and an announcement is made only when the wish is on and the port
 * is not 0. A change of either withdraws the old announcement and makes a new one if it is still
 * due. A timer then polls the announcement's status and acts on each new one once. Without
 * QUILLPOST_HAVE_DISCOVERY the same methods are stubs.
 */
#include "ui/ReceiverDiscovery.h"

#include <QString>

#ifdef QUILLPOST_HAVE_DISCOVERY

#include "discovery/AvahiAnnouncer.h"
#include "discovery/AvahiBrowser.h"
#include "discovery/AvahiSession.h"
#include "discovery/DeviceDirectory.h"
#include "discovery/LocalInterfaces.h"
#include "framework/CDialog.h"
#include "framework/CSystemMenu.h"
#include "framework/DialogTypes.h"
#include "platform/TerminalText.h"
#include "ui/CFindReceiversDlg.h"
#include "ui/QuillpostIds.h"

namespace {

constexpr int kWatchMs = 250;
constexpr const char* kCaption = "Announce This Receiver";

} // namespace

ReceiverDiscovery::ReceiverDiscovery(CDialog* window) : window_(window) {
    connect(&watch_, &QTimer::timeout, this, &ReceiverDiscovery::WatchAnnouncement);
}

// The announcer was built on the session, so it has to go first.
ReceiverDiscovery::~ReceiverDiscovery() {
    announcer_.reset();
    session_.reset();
}

void ReceiverDiscovery::AddMenuEntries(CSystemMenu* menu) {
    menu_ = menu;
    menu->AppendSeparator();
    menu->AppendString(IDM_FINDRECEIVERS, QObject::tr("&Find Receivers..."));
    menu->AppendCheckable(IDM_ANNOUNCE, QObject::tr("A&nnounce This Receiver"));
}

// One session serves both the browser and the announcer; it is made at first use and kept until
// destruction.
quillpost::discovery::AvahiSession& ReceiverDiscovery::Session() {
    if (!session_)
        session_ = std::make_unique<quillpost::discovery::AvahiSession>();
    return *session_;
}

bool ReceiverDiscovery::OnCommand(uint32_t command, bool* found, uint32_t* address,
                                  uint16_t* port) {
    *found = false;
    // The low four bits are the framework's and are masked off: 0x0103 counts as 0x0100.
    if ((command & 0xFFF0) == IDM_FINDRECEIVERS) {
        std::unique_ptr<quillpost::discovery::ServiceBrowser> browser =
            factory_ ? factory_() : std::make_unique<quillpost::discovery::AvahiBrowser>(Session());
        CFindReceiversDlg dlg(*browser, window_);
        const auto devices = directories_ ? directories_() : nullptr;
        dlg.SetDevices(devices.get());
        // On cancel, *address, *port and the device ID found last keep their old values.
        if (dlg.exec() == QDialog::Accepted) {
            *found = true;
            *address = dlg.address();
            *port = dlg.port();
            found_device_id_ = dlg.device_id();
        }
        // True means handled, even after a cancel; *found tells whether a receiver was picked.
        return true;
    }
    if ((command & 0xFFF0) == IDM_ANNOUNCE) {
        // The wish flips before Announce runs, because Announce may switch it off again when it
        // refuses the address.
        SetWanted(!wanted_);
        if (wanted_)
            Announce();
        else
            Withdraw();
        return true;
    }
    return false;
}

void ReceiverDiscovery::SetWanted(bool wanted) {
    wanted_ = wanted;
    if (menu_)
        menu_->SetChecked(IDM_ANNOUNCE, wanted_);
}

void ReceiverDiscovery::ListenerChanged(uint32_t listen_address, uint16_t bound_port,
                                        const std::string& device_id) {
    // The old announcement carries the old port, so it goes before the fields change. With port 0
    // the wish stays on, and Announce does nothing until a later call brings a real port.
    Withdraw();
    listen_address_ = listen_address;
    port_ = bound_port;
    device_id_ = device_id;
    if (wanted_)
        Announce();
}

void ReceiverDiscovery::Announce() {
    // Starting from nothing keeps it to one announcer at a time, with the timer stopped on the
    // early returns below.
    Withdraw();
    if (port_ == 0)
        return; // not listening: announced once a listener is bound
    // The local addresses are read afresh for each announcement, so the choice fits the interfaces
    // as they are now.
    const auto scope = quillpost::discovery::ChooseAnnounceScope(
        listen_address_, quillpost::discovery::LocalAddresses());
    if (scope.kind == quillpost::discovery::AnnounceScope::kLoopback ||
        scope.kind == quillpost::discovery::AnnounceScope::kNotLocal) {
        // Refused for good: the check mark must not claim an announcement.
        SetWanted(false);
        window_->MessageBox(scope.kind == quillpost::discovery::AnnounceScope::kLoopback
                                ? "Not announced: a listener on a loopback address can be "
                                  "reached from this computer only."
                                : "Not announced: no interface holds the listen address.",
                            kCaption, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    announcer_ = std::make_unique<quillpost::discovery::AvahiAnnouncer>(
        Session(), "", port_, scope.interface_index, device_id_);
    // UINT64_MAX stands for "nothing told yet", so the direct call below handles the first status
    // at once instead of after 250 ms.
    told_generation_ = UINT64_MAX;
    watch_.start(kWatchMs);
    WatchAnnouncement();
}

void ReceiverDiscovery::Withdraw() {
    watch_.stop();
    announcer_.reset();
}

void ReceiverDiscovery::WatchAnnouncement() {
    if (!announcer_)
        return;
    const quillpost::discovery::AnnounceStatus s = announcer_->status();
    // The timer ticks four times a second, but a status is acted on only when its generation has
    // moved; otherwise the same message would come up on each tick.
    if (s.generation == told_generation_)
        return;
    told_generation_ = s.generation;
    switch (s.state) {
    case quillpost::discovery::AnnounceState::kNoDaemon:
        // This flag is not cleared again, so the message comes once per object, even when later
        // announcements meet the same state.
        if (!told_no_daemon_) {
            told_no_daemon_ = true;
            watch_.stop(); // one message; the announcement starts when a daemon does
            window_->MessageBox("Not announced yet: no mDNS daemon (avahi-daemon) runs on this "
                                "computer. Senders can still type the address.",
                                kCaption, MB_OK | MB_ICONEXCLAMATION);
            watch_.start(kWatchMs);
        }
        break;
    case quillpost::discovery::AnnounceState::kEstablished:
        if (s.renamed) {
            // Polling pauses while the message is open, so that no tick can put a second message
            // on top of it.
            watch_.stop();
            window_->MessageBox("The name \"" + Printable(s.requested_name) +
                                    "\" is taken on the network (someone may be using it). "
                                    "This receiver is announced as \"" +
                                    Printable(s.name) + "\".",
                                kCaption, MB_OK | MB_ICONEXCLAMATION);
            watch_.start(kWatchMs);
        }
        break;
    case quillpost::discovery::AnnounceState::kFailed:
        // s is a copy and outlives the announcer. The announcer and the check mark are both gone
        // before the message shows, and a new attempt needs the menu entry chosen again.
        Withdraw();
        SetWanted(false);
        window_->MessageBox("The mDNS daemon refused the announcement.", kCaption,
                            MB_OK | MB_ICONEXCLAMATION);
        break;
    case quillpost::discovery::AnnounceState::kRegistering:
        break;
    }
}

#else

namespace quillpost::discovery {
// Never made in this build; complete only so that the owners can be destroyed.
class AvahiSession {};
class AvahiAnnouncer {};
} // namespace quillpost::discovery

ReceiverDiscovery::ReceiverDiscovery(CDialog* window) : window_(window) {}
ReceiverDiscovery::~ReceiverDiscovery() = default;
void ReceiverDiscovery::AddMenuEntries(CSystemMenu*) {}
// *found is set here too, so a caller may read it whatever the return value.
bool ReceiverDiscovery::OnCommand(uint32_t, bool* found, uint32_t*, uint16_t*) {
    *found = false;
    return false;
}
void ReceiverDiscovery::ListenerChanged(uint32_t, uint16_t, const std::string&) {}
void ReceiverDiscovery::SetWanted(bool) {}
void ReceiverDiscovery::Announce() {}
void ReceiverDiscovery::Withdraw() {}
void ReceiverDiscovery::WatchAnnouncement() {}

#endif
