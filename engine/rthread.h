#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "engine/FileRecord.h"

namespace vell {

// Base of every object that owns a detached thread. Its end is observed through
// `finished`, never by joining.
//
// Threading: the body's thread writes timer, finished, failed and
// completion_code; any thread may read them. finished is the body's last store
// (release); whoever reads it true (acquire) sees every final value, and may
// delete the object. Only owners write stop_requested (request_stop).
class rthread {
public:
    rthread();
    virtual ~rthread();
    rthread(const rthread&) = delete;
    rthread& operator=(const rthread&) = delete;

    virtual double statistic(StatKind kind) const;

    // Asks the body to end at its next check; the owner's way to stop it.
    void request_stop() { stop_requested.store(true); }

    // Waits until finished is true, at most seconds; true when it is.
    bool wait_finished(double seconds) const;

    // Construction reading of the clock, replaced at the end of a data phase by
    // the elapsed seconds.
    std::atomic<double> timer;
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> finished{true};
    std::atomic<int32_t> failed{0};
    std::atomic<int32_t> completion_code{0};

protected:
    using Body = void (*)(rthread*);
    // Starts body(this) on a new thread and returns once the body has begun,
    // or after 2 seconds (at once when wait_for_begin is false: an accept loop
    // must not wait for each worker). finished reads false from the call on,
    // also when the bound runs out first. False when no thread could be
    // created; finished is then true again.
    bool start(Body body, bool wait_for_begin = true);
    // Stack bytes the body needs beyond the worker default (0: the default);
    // set before start.
    std::size_t stack_request = 0;
    // First step of every body: clears finished and releases the starter.
    void begin_body();
    // Last store of every body; the object must not be touched afterwards.
    void end_body() { finished.store(true, std::memory_order_release); }
    // The destructor's stop handshake: sets stop_requested when the body runs and
    // waits up to seconds for it to end; true when it has ended (or never ran).
    // Derived destructors run it first so that nothing the body uses is released
    // while the body runs.
    bool stop_and_wait(double seconds = 5.0);

private:
    static void Trampoline(void* self);

    Body body_ = nullptr;
    std::mutex start_mutex_;
    std::condition_variable start_cv_;
    bool body_started_ = false;
    bool launched_ = false;
};

} // namespace vell
