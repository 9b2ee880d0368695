/*
 * Keeps a live list of resolved service instances. OnBrowse records a new instance as a
 * placeholder in found_ and queues its key, StartResolving turns queued keys into resolvers up to
 * a limit, and OnResolve fills in the placeholder or drops it. Published then rebuilds the
 * snapshot that other threads copy. The avahi objects and the queue are touched under avahi's lock
 * or on its poll thread; found_ and snapshot_ need mutex_.
 */
#include "discovery/AvahiBrowser.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <avahi-common/address.h>
#include <avahi-common/strlst.h>

namespace quillpost::discovery {

AvahiBrowser::AvahiBrowser(AvahiSession& session) : session_(session) {
    session_.Attach(this);
}

AvahiBrowser::~AvahiBrowser() {
    // Detach frees our avahi objects under avahi's lock (through ClientLost),
    // so no callback of theirs runs afterwards.
    session_.Detach(this);
}

BrowseSnapshot AvahiBrowser::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    BrowseSnapshot s = snapshot_;
    if (!session_.running())
        s.state = BrowseState::kNoDaemon;
    return s;
}

void AvahiBrowser::Restart() {
    // Detach ends in Stop, which clears the list, and Attach calls ClientRunning at once if the
    // daemon runs; otherwise the browse begins when it does.
    session_.Detach(this);
    session_.Attach(this);
}

void AvahiBrowser::ClientRunning(AvahiClient* client) {
    client_ = client;
    Start();
}

void AvahiBrowser::ClientLost() {
    Stop();
    client_ = nullptr;
}

void AvahiBrowser::Start() {
    {
        // Held for the snapshot alone and not across the avahi call, whose callback OnBrowse takes
        // the same mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot_.state = BrowseState::kSearching;
        Published();
    }
    browser_ =
        avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, kServiceType, nullptr,
                                  static_cast<AvahiLookupFlags>(0), &OnBrowse, this);
}

void AvahiBrowser::Stop() {
    for (auto& [key, r] : resolving_)
        avahi_service_resolver_free(r);
    // Both containers are emptied before Published counts them, so the resolving figure drops to
    // 0.
    resolving_.clear();
    waiting_.clear();
    if (browser_)
        avahi_service_browser_free(browser_);
    browser_ = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    found_.clear();
    // While no daemon answers, snapshot() says so itself.
    snapshot_.state = BrowseState::kSearching;
    Published();
}

void AvahiBrowser::Published() {
    snapshot_.services.clear();
    // Port 0 marks an instance without an answer yet: it is left out of the list and shows up in
    // the resolving count instead. With five instances found and two of them still queued or being
    // resolved, services gets three entries and resolving is 2.
    for (const auto& [key, s] : found_)
        if (s.port != 0)
            snapshot_.services.push_back(s);
    snapshot_.resolving = static_cast<int>(resolving_.size() + waiting_.size());
    ++snapshot_.generation;
}

void AvahiBrowser::StartResolving() {
    // Fills free slots with the keys that have waited longest; the rest stay queued until a
    // resolver ends.
    while (!waiting_.empty() && resolving_.size() < static_cast<std::size_t>(kMaxResolving)) {
        const Key key = waiting_.front();
        waiting_.pop_front();
        const auto& [interface, name, domain] = key;
        AvahiServiceResolver* r = avahi_service_resolver_new(
            client_, interface, AVAHI_PROTO_INET, name.c_str(), kServiceType, domain.c_str(),
            AVAHI_PROTO_INET, static_cast<AvahiLookupFlags>(0), &OnResolve, this);
        if (r)
            resolving_[key] = r;
    }
}

void AvahiBrowser::OnBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol,
                            AvahiBrowserEvent event, const char* name, const char*,
                            const char* domain, AvahiLookupResultFlags, void* self) {
    auto* b = static_cast<AvahiBrowser*>(self);
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        Key key{interface, name ? name : "", domain ? domain : ""};
        {
            std::lock_guard<std::mutex> lock(b->mutex_);
            // A repeat of a known key, or a new one when the list is full, changes nothing and
            // leaves without publishing.
            if (b->found_.count(key) || b->found_.size() >= kMaxServices)
                return;
            // The placeholder takes its place at once, so unresolved instances count towards the
            // limit and repeats are recognised.
            FoundService pending;
            pending.name = std::get<1>(key);
            pending.interface_index = interface;
            b->found_.emplace(key, pending);
        }
        b->waiting_.push_back(key);
        b->StartResolving();
        break;
    }
    case AVAHI_BROWSER_REMOVE: {
        Key key{interface, name ? name : "", domain ? domain : ""};
        // The instance may be resolving, queued or already resolved, so it is taken out of all
        // three containers. Freeing the resolver also keeps OnResolve from being called for it
        // later.
        if (auto it = b->resolving_.find(key); it != b->resolving_.end()) {
            avahi_service_resolver_free(it->second);
            b->resolving_.erase(it);
        }
        std::erase(b->waiting_, key);
        b->StartResolving();
        {
            std::lock_guard<std::mutex> lock(b->mutex_);
            b->found_.erase(key);
        }
        break;
    }
    case AVAHI_BROWSER_ALL_FOR_NOW: {
        // This guard ends with the case's block, before the shared one below locks mutex_ again.
        std::lock_guard<std::mutex> lock(b->mutex_);
        b->snapshot_.state = BrowseState::kAllForNow;
        break;
    }
    case AVAHI_BROWSER_FAILURE:
        // The daemon gave up on this browse; the session's state says why.
        break;
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
    default:
        return;
    }
    std::lock_guard<std::mutex> lock(b->mutex_);
    b->Published();
}

void AvahiBrowser::OnResolve(AvahiServiceResolver* r, AvahiIfIndex interface, AvahiProtocol,
                             AvahiResolverEvent event, const char* name, const char*,
                             const char* domain, const char* host_name, const AvahiAddress* address,
                             uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags flags,
                             void* self) {
    auto* b = static_cast<AvahiBrowser*>(self);
    const Key key{interface, name ? name : "", domain ? domain : ""};
    // One answer is all we want from a resolver; the browser tells us when
    // the instance goes.
    if (auto it = b->resolving_.find(key); it != b->resolving_.end() && it->second == r)
        b->resolving_.erase(it);
    avahi_service_resolver_free(r);
    // The freed slot goes to the next queued key first, so that Published counts what is pending
    // now.
    b->StartResolving();

    std::lock_guard<std::mutex> lock(b->mutex_);
    auto it = b->found_.find(key);
    // An answer for an entry no longer in found_ is ignored.
    if (it != b->found_.end()) {
        if (event == AVAHI_RESOLVER_FOUND && address && address->proto == AVAHI_PROTO_INET &&
            port != 0) {
            FoundService& s = it->second;
            s.host_name = host_name ? host_name : "";
            char ifname[IF_NAMESIZE] = {};
            s.interface_name =
                if_indextoname(static_cast<unsigned>(interface), ifname) ? ifname : "?";
            s.address = ntohl(address->data.ipv4.address);
            s.port = port;
            std::vector<std::string> strings;
            // The length comes from avahi and not from a terminator, so a string with zero bytes
            // inside is kept whole.
            for (AvahiStringList* t = txt; t; t = avahi_string_list_get_next(t))
                strings.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(t)),
                                     avahi_string_list_get_size(t));
            s.txt = ParseTxt(strings);
            // Either flag is enough: announced on this machine, or by this same avahi client.
            s.local = (flags & (AVAHI_LOOKUP_RESULT_LOCAL | AVAHI_LOOKUP_RESULT_OUR_OWN)) != 0;
        } else {
            // Could not be resolved (gone, or it answered with nothing usable).
            b->found_.erase(it);
        }
    }
    b->Published();
}

} // namespace quillpost::discovery
