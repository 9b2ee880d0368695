#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

struct AvahiClient;
struct AvahiThreadedPoll;
struct AvahiTimeout;

namespace quillpost::discovery {

// One connection to the system's avahi-daemon: avahi's threaded poll and one
// client made with AVAHI_CLIENT_NO_FAIL, so that a missing daemon is a state
// (kNoDaemon), not an error, and a daemon that starts or restarts later is
// picked up. When the bus itself goes away the client is made again a second
// later. Never fails to construct.
//
// Threads: construct, Attach, Detach and destroy on the front end's thread
// (never from a User callback); User callbacks run on the poll thread with
// avahi's lock held.
class AvahiSession {
public:
    // Something that owns avahi objects made from the client (a browser, an
    // announcer). ClientRunning: the daemon is there; make them. ClientLost:
    // they are void now; free them and forget them.
    class User {
    public:
        virtual ~User() = default;
        virtual void ClientRunning(AvahiClient* client) = 0;
        virtual void ClientLost() = 0;
    };

    AvahiSession();
    ~AvahiSession();
    AvahiSession(const AvahiSession&) = delete;
    AvahiSession& operator=(const AvahiSession&) = delete;

    // True while the daemon answers.
    bool running() const { return running_.load(); }
    // The daemon's host name ("qpr-a"), empty while none answers.
    std::string host_name() const;

    // Adds a user; ClientRunning is called at once (under the lock) when the
    // daemon is already there. Detach calls ClientLost under the lock, so the
    // user's avahi objects are gone and no callback reaches it afterwards.
    void Attach(User* user);
    void Detach(User* user);

private:
    static void OnClientState(AvahiClient* client, int state, void* self);
    static void OnRetry(AvahiTimeout* timeout, void* self);
    void Connect();
    void SetRunning(AvahiClient* client, bool running);
    void ScheduleRetry();

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiTimeout* retry_ = nullptr;
    std::vector<User*> users_;
    std::atomic<bool> running_{false};
    mutable std::mutex host_mutex_;
    std::string host_name_;
};

} // namespace quillpost::discovery
