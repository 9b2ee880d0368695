/*
 * Tells the user how the mDNS announcement of a listener fares, one message for each change worth
 * reporting. The constructor derives a scope from the listen address and the local addresses; it
 * either says why nothing is announced or builds a session and an announcer and polls them at
 * once. From then on the caller must call Poll regularly, since messages leave through it and not
 * through a callback from the daemon. Built without discovery, the class gives a single notice and
 * Poll does nothing.
 */
#include "cli/ListenAnnouncement.h"

#include "platform/PeerAddress.h"
#include "platform/TerminalText.h"
#ifdef QUILLPOST_HAVE_DISCOVERY
#include <avahi-common/error.h>

#include "discovery/AvahiAnnouncer.h"
#include "discovery/AvahiSession.h"
#include "discovery/LocalInterfaces.h"
#endif

namespace quillpost::cli {

#ifdef QUILLPOST_HAVE_DISCOVERY

using namespace quillpost::discovery;

struct ListenAnnouncement::Impl {
    Notice notice;
    std::string where;
    std::unique_ptr<AvahiSession> session;
    // Built on *session, so it must go first; declared after it, it is also destroyed before it.
    std::unique_ptr<AvahiAnnouncer> announcer;
    uint64_t reported = UINT64_MAX; // nothing reported yet
    // The generation above, not this value, makes the first Poll report a daemon that is missing
    // from the start.
    AnnounceState last = AnnounceState::kNoDaemon;
    bool said_no_daemon = false;
    bool established = false;
};

ListenAnnouncement::ListenAnnouncement(uint32_t listen_address, uint16_t port,
                                       const std::string& name, Notice notice,
                                       const std::string& device_id)
    : impl_(std::make_unique<Impl>()) {
    impl_->notice = std::move(notice);
    const AnnounceScope scope = ChooseAnnounceScope(listen_address, LocalAddresses());
    if (scope.kind == AnnounceScope::kLoopback || scope.kind == AnnounceScope::kNotLocal) {
        impl_->notice(std::string("Not announced: ") +
                          (scope.kind == AnnounceScope::kLoopback
                               ? "a listener on a loopback address is reachable from this "
                                 "machine only"
                               : "no interface holds the listen address"),
                      true);
        // The announcer stays null, which turns every later Poll into a no-op.
        return;
    }
    impl_->where = scope.kind == AnnounceScope::kEveryInterface
                       ? std::string("every interface")
                       : "interface " + Printable(scope.interface_name);
    impl_->session = std::make_unique<AvahiSession>();
    impl_->announcer = std::make_unique<AvahiAnnouncer>(*impl_->session, name, port,
                                                        scope.interface_index, device_id);
    Poll();
}

ListenAnnouncement::~ListenAnnouncement() {
    // Withdraw before the listener closes: nobody is sent to a closed port.
    if (impl_) {
        impl_->announcer.reset();
        impl_->session.reset();
    }
}

void ListenAnnouncement::Poll() {
    if (!impl_->announcer)
        return;
    const AnnounceStatus s = impl_->announcer->status();
    // Both must match: a new generation in the same state is news too, such as a second
    // registration under another name.
    if (s.generation == impl_->reported && s.state == impl_->last)
        return;
    impl_->reported = s.generation;
    impl_->last = s.state;
    const Notice& say = impl_->notice;
    switch (s.state) {
    case AnnounceState::kNoDaemon:
        // With states no daemon, established, no daemon, the user reads "Not announced",
        // "Announced", "Announcement lost". A further no-daemon generation then says nothing,
        // because established is false again and said_no_daemon stays set.
        if (impl_->established)
            say("Announcement lost: the mDNS daemon stopped; announcing again once it is back",
                true);
        else if (!impl_->said_no_daemon)
            say("Not announced: no mDNS daemon (avahi-daemon) is running; announcing once one "
                "starts",
                true);
        impl_->said_no_daemon = true;
        impl_->established = false;
        break;
    // A passing state: it is recorded as seen but not worth a line.
    case AnnounceState::kRegistering:
        break;
    case AnnounceState::kEstablished:
        impl_->established = true;
        if (s.renamed)
            say("Announced as \"" + Printable(s.name) + "\" on " + impl_->where + ": the name \"" +
                    Printable(s.requested_name) +
                    "\" is taken on the network (someone may be using it)",
                true);
        else
            say("Announced as \"" + Printable(s.name) + "\" on " + impl_->where, false);
        break;
    case AnnounceState::kFailed:
        say("Not announced: the mDNS daemon refused \"" + Printable(s.name) +
                "\": " + avahi_strerror(s.error),
            true);
        break;
    }
}

#else

// impl_ stays null in this build, but unique_ptr still needs a complete type to destroy.
struct ListenAnnouncement::Impl {};

ListenAnnouncement::ListenAnnouncement(uint32_t, uint16_t, const std::string&, Notice notice,
                                       const std::string&) {
    notice("Not announced: this quillpost-cli was built without discovery", true);
}
ListenAnnouncement::~ListenAnnouncement() = default;
void ListenAnnouncement::Poll() {}

#endif

} // namespace quillpost::cli
