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
    std::FILE* notices = nullptr;
    std::string where;
    std::unique_ptr<AvahiSession> session;
    std::unique_ptr<AvahiAnnouncer> announcer;
    uint64_t reported = UINT64_MAX; // nothing reported yet
    AnnounceState last = AnnounceState::kNoDaemon;
    bool said_no_daemon = false;
    bool established = false;
};

ListenAnnouncement::ListenAnnouncement(uint32_t listen_address, uint16_t port,
                                       const std::string& name, std::FILE* notices,
                                       const std::string& device_id)
    : impl_(std::make_unique<Impl>()) {
    impl_->notices = notices;
    const AnnounceScope scope = ChooseAnnounceScope(listen_address, LocalAddresses());
    if (scope.kind == AnnounceScope::kLoopback || scope.kind == AnnounceScope::kNotLocal) {
        std::fprintf(notices, "Not announced: %s\n",
                     scope.kind == AnnounceScope::kLoopback
                         ? "a listener on a loopback address is reachable from this machine only"
                         : "no interface holds the listen address");
        std::fflush(notices);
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
    if (s.generation == impl_->reported && s.state == impl_->last)
        return;
    impl_->reported = s.generation;
    impl_->last = s.state;
    std::FILE* out = impl_->notices;
    switch (s.state) {
    case AnnounceState::kNoDaemon:
        if (impl_->established)
            std::fprintf(out, "Announcement lost: the mDNS daemon stopped; announcing again once "
                              "it is back\n");
        else if (!impl_->said_no_daemon)
            std::fprintf(out, "Not announced: no mDNS daemon (avahi-daemon) is running; announcing "
                              "once one starts\n");
        impl_->said_no_daemon = true;
        impl_->established = false;
        break;
    case AnnounceState::kRegistering:
        break;
    case AnnounceState::kEstablished:
        impl_->established = true;
        if (s.renamed)
            std::fprintf(out,
                         "Announced as \"%s\" on %s: the name \"%s\" is taken on the network "
                         "(someone may be using it)\n",
                         Printable(s.name).c_str(), impl_->where.c_str(),
                         Printable(s.requested_name).c_str());
        else
            std::fprintf(out, "Announced as \"%s\" on %s\n", Printable(s.name).c_str(),
                         impl_->where.c_str());
        break;
    case AnnounceState::kFailed:
        std::fprintf(out, "Not announced: the mDNS daemon refused \"%s\": %s\n",
                     Printable(s.name).c_str(), avahi_strerror(s.error));
        break;
    }
    std::fflush(out);
}

#else

struct ListenAnnouncement::Impl {};

ListenAnnouncement::ListenAnnouncement(uint32_t, uint16_t, const std::string&, std::FILE* notices,
                                       const std::string&) {
    std::fprintf(notices, "Not announced: this quillpost-cli was built without discovery\n");
    std::fflush(notices);
}
ListenAnnouncement::~ListenAnnouncement() = default;
void ListenAnnouncement::Poll() {}

#endif

} // namespace quillpost::cli
