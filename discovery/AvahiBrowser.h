#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include <avahi-client/lookup.h>

#include "discovery/AvahiSession.h"
#include "discovery/ServiceBrowser.h"

namespace quillpost::discovery {

// Browses for our service type over IPv4 on every interface and resolves
// what it sees, at most kMaxResolving at a time, keeping at most kMaxServices
// names. Resolution asks for IPv4 records only, so that an IPv6 link-local
// address never comes back for an IPv4 row. Follows the session: while no
// daemon answers the snapshot says so, and the browse starts again by itself
// when one does. The session must outlive the browser.
class AvahiBrowser : public ServiceBrowser, private AvahiSession::User {
public:
    explicit AvahiBrowser(AvahiSession& session);
    ~AvahiBrowser() override;

    BrowseSnapshot snapshot() const override;
    void Restart() override;

private:
    // (interface, name, domain): one instance as the daemon reports it.
    using Key = std::tuple<int, std::string, std::string>;

    void ClientRunning(AvahiClient* client) override;
    void ClientLost() override;
    void Start();
    void Stop();
    void StartResolving();
    void Published(); // under mutex_

    static void OnBrowse(AvahiServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type,
                         const char* domain, AvahiLookupResultFlags flags, void* self);
    static void OnResolve(AvahiServiceResolver* r, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiResolverEvent event, const char* name, const char* type,
                          const char* domain, const char* host_name, const AvahiAddress* address,
                          uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags flags,
                          void* self);

    AvahiSession& session_;
    // Touched on the poll thread, or elsewhere under avahi's lock.
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    std::map<Key, AvahiServiceResolver*> resolving_;
    std::deque<Key> waiting_;

    // Read by any thread.
    mutable std::mutex mutex_;
    BrowseSnapshot snapshot_;
    std::map<Key, FoundService> found_;
};

} // namespace quillpost::discovery
