#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace securetest {

// A man in the middle on 127.0.0.1 for one connection: accepts it, connects
// to the target port and copies the bytes both ways, recording them. It can
// flip one byte of the client's stream, or cut that stream short (the target
// then sees an orderly end). A reset from the target reaches the client as a
// reset, an orderly end as an orderly end. Ends by itself within its bound.
class Relay {
public:
    struct Options {
        int64_t flip_at = -1;        // offset in the client's stream whose byte is inverted
        int64_t cut_at = -1;         // offset in the client's stream after which it ends
        bool disguise_reset = false; // the target's reset reaches the client as an orderly end
        int delay_ms = 0;            // every piece, either way, waits this long: a slow link
    };

    Relay(uint16_t target_port, Options options);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    uint16_t port() const { return port_; }
    // Waits for the connection to end both ways (at most seconds).
    bool WaitDone(double seconds);
    // Client to target, as the client sent it; target to client.
    std::string forward() const;
    std::string backward() const;

private:
    void Run();
    // Closes client itself (with a reset) when the target resets; client is
    // -1 then.
    void Pump(int& client, int target);

    const uint16_t target_port_;
    const Options options_;
    int listening_ = -1;
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::string forward_;
    std::string backward_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace securetest
