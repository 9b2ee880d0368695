#include "engine/rthread.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/PerfClock.h"
#include "platform/ThreadStart.h"

namespace vell {

rthread::rthread() : timer(PerfClock::Instance().Elapsed()) {}

rthread::~rthread() {
    stop_and_wait();
}

double rthread::statistic(StatKind) const {
    return 0.0;
}

void rthread::Trampoline(void* self) {
    auto* t = static_cast<rthread*>(self);
    t->body_(t);
    // Nothing may touch t here: the body's last store allowed its deletion.
}

bool rthread::start(Body body, bool wait_for_begin) {
    body_ = body;
    {
        std::lock_guard<std::mutex> lock(start_mutex_);
        body_started_ = false;
        launched_ = true;
    }
    // From here the worker counts as running, even if its thread is slow to be
    // scheduled: a start that outlasts the bound below must not leave a worker
    // that reads as finished (and so as done, 0 bytes, no failure) before its
    // body has even begun.
    finished.store(false, std::memory_order_release);
    const std::size_t stack = std::max(WorkerStackSize(), stack_request);
    if (!StartDetachedThread(&rthread::Trampoline, this, stack)) {
        std::lock_guard<std::mutex> lock(start_mutex_);
        launched_ = false;
        finished.store(true, std::memory_order_release);
        return false;
    }
    if (!wait_for_begin)
        return true;
    // Wait for the body to begin, not for finished to read false: a body that
    // ends within microseconds must not hold its starter for the full bound.
    std::unique_lock<std::mutex> lock(start_mutex_);
    start_cv_.wait_for(lock, std::chrono::seconds(2), [this] { return body_started_; });
    return true;
}

void rthread::begin_body() {
    finished.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(start_mutex_);
        body_started_ = true;
    }
    // The starter is still inside start() or has returned to an owner that waits
    // for finished before deleting, so the condition variable is alive here.
    start_cv_.notify_all();
}

bool rthread::wait_finished(double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!finished.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

bool rthread::stop_and_wait(double seconds) {
    {
        // A thread that was created but whose start outlasted the starter's
        // bound has not cleared finished yet; deleting now would free the object
        // under it. Its body is bound to begin, so wait for that first.
        std::unique_lock<std::mutex> lock(start_mutex_);
        if (launched_ && !body_started_)
            start_cv_.wait(lock, [this] { return body_started_; });
    }
    if (finished.load(std::memory_order_acquire))
        return true;
    stop_requested.store(true);
    return wait_finished(seconds);
}

} // namespace vell
