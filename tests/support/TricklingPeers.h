#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Many connections from one source address that hold a receiver with as
// little as they can: each sends its opening bytes at once, then one byte of
// its trickle per interval, and never ends on its own. Runs on a thread of its
// own (inside a network namespace when one is named), from construction until
// destruction, which closes every connection. Written with plain POSIX calls.
class TricklingPeers {
public:
    struct Plan {
        std::string source = "127.0.0.2"; // bound before connecting
        std::string destination = "127.0.0.1";
        uint16_t port = 0;
        int connections = 0;
        std::string opening; // sent whole right after connecting
        std::string trickle; // then a byte of it per interval, until it is used up
        std::chrono::milliseconds interval{1000};
        std::string netns; // a name under /run/netns; empty: this namespace
    };

    explicit TricklingPeers(Plan plan);
    ~TricklingPeers();
    TricklingPeers(const TricklingPeers&) = delete;
    TricklingPeers& operator=(const TricklingPeers&) = delete;

    // Set when the thread could not start its work (namespace, bind); then why().
    bool failed() const { return failed_.load(); }
    std::string why() const;
    // Connections whose handshake completed, and attempts that never did.
    int connected() const { return connected_.load(); }
    int not_connected() const { return not_connected_.load(); }
    // Every attempt has connected or failed by now.
    bool all_attempted() const { return connected() + not_connected() >= plan_.connections; }
    // Connections the receiver has ended (reset or closed), and how long after
    // their connect it did, in seconds.
    int ended() const { return ended_.load(); }
    std::vector<double> end_times() const;

private:
    struct Connection {
        int fd = -1;
        bool connected = false;
        std::size_t next = 0; // the trickle's next byte
        std::chrono::steady_clock::time_point since;
    };

    void Run();
    bool Setup();
    // The steps of Run, on its thread alone.
    void OpenMore();
    void OnEvent(uint32_t index, uint32_t events);
    void TrickleAll();
    void Drop(Connection& k, bool by_peer);

    Plan plan_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int> connected_{0};
    std::atomic<int> not_connected_{0};
    std::atomic<int> ended_{0};
    mutable std::mutex mutex_;
    std::string why_;
    std::vector<double> end_times_;
    // Run's own.
    int ep_ = -1;
    std::vector<Connection> c_;
    int started_ = 0;
    int pending_ = 0;
    std::thread thread_;
};
