#include "discovery/AvahiSession.h"

#include <algorithm>

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

namespace quillpost::discovery {

namespace {

constexpr int kRetryMs = 1000;

// Holds avahi's lock for a scope; not for use on the poll thread.
class PollLock {
public:
    explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) {
        if (poll_)
            avahi_threaded_poll_lock(poll_);
    }
    ~PollLock() {
        if (poll_)
            avahi_threaded_poll_unlock(poll_);
    }
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

private:
    AvahiThreadedPoll* poll_;
};

} // namespace

AvahiSession::AvahiSession() {
    poll_ = avahi_threaded_poll_new();
    if (!poll_)
        return;
    // The poll thread is not running yet, so no lock is needed here.
    Connect();
    if (avahi_threaded_poll_start(poll_) < 0) {
        if (client_)
            avahi_client_free(client_);
        client_ = nullptr;
        avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
        running_ = false;
    }
}

AvahiSession::~AvahiSession() {
    if (!poll_)
        return;
    avahi_threaded_poll_stop(poll_);
    // Users detached before us; what the client still holds goes with it.
    if (client_)
        avahi_client_free(client_);
    avahi_threaded_poll_free(poll_);
}

std::string AvahiSession::host_name() const {
    std::lock_guard<std::mutex> lock(host_mutex_);
    return host_name_;
}

void AvahiSession::Attach(User* user) {
    PollLock lock(poll_);
    users_.push_back(user);
    if (running_.load() && client_)
        user->ClientRunning(client_);
}

void AvahiSession::Detach(User* user) {
    PollLock lock(poll_);
    user->ClientLost();
    users_.erase(std::remove(users_.begin(), users_.end(), user), users_.end());
}

void AvahiSession::Connect() {
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                               reinterpret_cast<AvahiClientCallback>(&OnClientState), this, &error);
    // No system bus at all: NO_FAIL does not cover that; try again later.
    if (!client_)
        ScheduleRetry();
}

void AvahiSession::ScheduleRetry() {
    timeval when;
    avahi_elapse_time(&when, kRetryMs, 0);
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    if (retry_)
        api->timeout_update(retry_, &when);
    else
        retry_ = api->timeout_new(api, &when, &OnRetry, this);
}

void AvahiSession::OnRetry(AvahiTimeout* timeout, void* self) {
    auto* session = static_cast<AvahiSession*>(self);
    avahi_threaded_poll_get(session->poll_)->timeout_update(timeout, nullptr);
    if (session->client_) {
        avahi_client_free(session->client_);
        session->client_ = nullptr;
    }
    session->Connect();
}

void AvahiSession::SetRunning(AvahiClient* client, bool running) {
    {
        std::lock_guard<std::mutex> lock(host_mutex_);
        const char* name = running ? avahi_client_get_host_name(client) : nullptr;
        host_name_ = name ? name : "";
    }
    const bool was = running_.exchange(running);
    if (was == running)
        return;
    for (User* u : users_) {
        if (running)
            u->ClientRunning(client);
        else
            u->ClientLost();
    }
}

void AvahiSession::OnClientState(AvahiClient* client, int state, void* self) {
    auto* session = static_cast<AvahiSession*>(self);
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        // The first call can come from inside avahi_client_new, before
        // client_ is set: keep the one we are given.
        session->client_ = client;
        session->SetRunning(client, true);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The daemon is renaming its host: entry groups must be made again
        // once it runs, so the users start over. Connecting: not running yet.
    case AVAHI_CLIENT_CONNECTING:
        session->SetRunning(client, false);
        break;
    case AVAHI_CLIENT_FAILURE:
    default:
        // The bus went away (or the daemon refused us): free the client
        // outside its own callback and make a new one later.
        session->SetRunning(client, false);
        session->ScheduleRetry();
        break;
    }
}

} // namespace quillpost::discovery
