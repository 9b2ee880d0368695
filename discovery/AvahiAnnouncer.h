#pragma once

#include <mutex>
#include <string>

#include <avahi-client/publish.h>

#include "discovery/AvahiSession.h"

namespace quillpost::discovery {

// Where an announcement stands.
enum class AnnounceState {
    kNoDaemon,    // no mDNS daemon answers; announced as soon as one does
    kRegistering, // handed to the daemon, which is probing the name
    kEstablished, // others can find it, under name
    kFailed,      // the daemon refused it (error says why)
};

struct AnnounceStatus {
    AnnounceState state = AnnounceState::kNoDaemon;
    std::string requested_name;
    std::string name;     // the name in use; differs after a conflict
    bool renamed = false; // someone else holds requested_name on the link
    int error = 0;        // avahi's error code when kFailed
    uint64_t generation = 0;
};

// Announces one receiver: our service type, an instance name (empty: the
// default one, made from the daemon's host name, which is also the host the
// SRV record names), the port the listener actually bound, on one interface
// (0: every interface the daemon uses), TXT from BuildTxt(device_id) (empty:
// a plain receiver). A name conflict is resolved by the daemon's alternative
// name ("... #2") and shown as renamed. Construct it after the listener is
// bound; destroy it before the listener is closed: destruction withdraws the
// records (the daemon sends the goodbyes, and it does so too when this
// process dies). The session must outlive the announcer. status() may be
// called from any thread.
class AvahiAnnouncer : private AvahiSession::User {
public:
    AvahiAnnouncer(AvahiSession& session, const std::string& name, uint16_t port,
                   int interface_index, const std::string& device_id = "");
    ~AvahiAnnouncer() override;
    AvahiAnnouncer(const AvahiAnnouncer&) = delete;
    AvahiAnnouncer& operator=(const AvahiAnnouncer&) = delete;

    AnnounceStatus status() const;

private:
    void ClientRunning(AvahiClient* client) override;
    void ClientLost() override;
    void Register();
    void Rename();
    void Set(AnnounceState state, int error);

    static void OnGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);

    AvahiSession& session_;
    const uint16_t port_;
    const int interface_index_;
    const std::string device_id_;
    // Poll thread, or elsewhere under avahi's lock.
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    const std::string requested_;
    std::string name_;

    mutable std::mutex mutex_;
    AnnounceStatus status_;
};

} // namespace quillpost::discovery
