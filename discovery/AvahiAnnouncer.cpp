/*
 * Publishes one service through an avahi entry group and tracks how far it has got. The session
 * calls ClientRunning when a daemon is available, which leads to Register; later group states
 * arrive in OnGroup, which updates the status or goes through Rename back to Register. The client,
 * group and current name belong to avahi's lock or poll thread, while mutex_ guards the status
 * that other threads copy.
 */
#include "discovery/AvahiAnnouncer.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include "discovery/ServiceText.h"

namespace quillpost::discovery {

AvahiAnnouncer::AvahiAnnouncer(AvahiSession& session, const std::string& name, uint16_t port,
                               int interface_index, const std::string& device_id)
    : session_(session), port_(port), interface_index_(interface_index), device_id_(device_id),
      requested_(name.empty() ? std::string() : InstanceName(name, "")), name_(requested_) {
    status_.requested_name = name_;
    status_.name = name_;
    // Attach comes last: it calls ClientRunning at once when the daemon already runs, and that
    // needs the name and status in place.
    session_.Attach(this);
}

AvahiAnnouncer::~AvahiAnnouncer() {
    // ClientLost, under avahi's lock, frees the group: the records go.
    session_.Detach(this);
}

AnnounceStatus AvahiAnnouncer::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    AnnounceStatus s = status_;
    // A session that is not running overrides the stored state, except kFailed, which stays
    // visible with its error.
    if (!session_.running() && s.state != AnnounceState::kFailed)
        s.state = AnnounceState::kNoDaemon;
    return s;
}

void AvahiAnnouncer::Set(AnnounceState state, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.state = state;
    status_.error = error;
    status_.name = name_;
    status_.renamed = name_ != status_.requested_name;
    ++status_.generation;
}

void AvahiAnnouncer::ClientRunning(AvahiClient* client) {
    client_ = client;
    // Once name_ is filled, reconnects keep it, including a name taken after a conflict.
    // requested_name is set along with the default, so the default does not count as renamed.
    if (name_.empty()) {
        const char* host = avahi_client_get_host_name(client);
        name_ = DefaultInstanceName(host ? host : "");
        std::lock_guard<std::mutex> lock(mutex_);
        status_.requested_name = name_;
    }
    Register();
}

void AvahiAnnouncer::ClientLost() {
    // The group belongs to the client, so it is freed while the client still exists; the null
    // pointer makes the next Register create a new one.
    if (group_)
        avahi_entry_group_free(group_);
    group_ = nullptr;
    client_ = nullptr;
    Set(AnnounceState::kNoDaemon, 0);
}

void AvahiAnnouncer::Register() {
    if (!client_)
        return;
    if (!group_)
        group_ = avahi_entry_group_new(client_, &OnGroup, this);
    if (!group_) {
        Set(AnnounceState::kFailed, avahi_client_errno(client_));
        return;
    }
    AvahiStringList* txt = nullptr;
    for (const auto& t : BuildTxt(device_id_))
        txt = avahi_string_list_add(txt, t.c_str());
    // The TXT strings were added front first; avahi keeps them in reverse.
    txt = avahi_string_list_reverse(txt);
    const AvahiIfIndex interface = interface_index_ > 0 ? interface_index_ : AVAHI_IF_UNSPEC;
    int rc = avahi_entry_group_add_service_strlst(group_, interface, AVAHI_PROTO_INET,
                                                  static_cast<AvahiPublishFlags>(0), name_.c_str(),
                                                  kServiceType, nullptr, nullptr, port_, txt);
    avahi_string_list_free(txt);
    if (rc == AVAHI_ERR_COLLISION) {
        // A local service already holds the name.
        Rename();
        return;
    }
    if (rc >= 0)
        rc = avahi_entry_group_commit(group_);
    // One check covers both calls: a negative result from adding skips the commit and is reported
    // as it stands.
    if (rc < 0) {
        Set(AnnounceState::kFailed, rc);
        return;
    }
    Set(AnnounceState::kRegistering, 0);
}

void AvahiAnnouncer::Rename() {
    char* next = avahi_alternative_service_name(name_.c_str());
    if (next) {
        name_ = CutUtf8(next, kMaxInstanceNameBytes);
        avahi_free(next);
    }
    // The group is emptied but kept, so Register reuses it without entries under the old name.
    if (group_)
        avahi_entry_group_reset(group_);
    Register();
}

void AvahiAnnouncer::OnGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
    auto* a = static_cast<AvahiAnnouncer*>(self);
    // The first call can come from inside avahi_entry_group_new.
    a->group_ = group;
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        a->Set(AnnounceState::kEstablished, 0);
        break;
    case AVAHI_ENTRY_GROUP_COLLISION:
        // Someone on the link holds the name: take the daemon's next one.
        a->Rename();
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        a->Set(AnnounceState::kFailed, avahi_client_errno(avahi_entry_group_get_client(group)));
        break;
    // Neither state needs a report here: Register sets kRegistering itself after the commit.
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
    default:
        break;
    }
}

} // namespace quillpost::discovery
