#include "engine/thread_bundle.h"

#include <chrono>
#include <cmath>
#include <new>

namespace vell {

thread_bundle::thread_bundle() = default;

thread_bundle::~thread_bundle() {
    stop_all();
}

bool thread_bundle::add(std::unique_ptr<socket_thread> w) {
    if (!w)
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!closed_) {
            try {
                workers_.push_back(std::move(w));
                return true;
            } catch (const std::bad_alloc&) {
                // No room in the list: the worker would be nobody's; end it below.
            }
        }
    }
    // The bundle is being dismantled (or its list cannot grow): a worker that
    // arrives now is nobody's, so it is stopped and deleted here rather than
    // left running.
    w->request_stop();
    return false;
}

std::unique_ptr<socket_thread> thread_bundle::make_worker(const authentycryptor& hook,
                                                          const worker_settings& settings) const {
    std::unique_ptr<socket_thread> w;
    try {
        w = std::make_unique<socket_thread>();
        w->hook.reset(hook.clone());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Without its clone the worker would fall back to the null hook: a
    // transfer meant to pass through the hook must not go out without it.
    if (!w->hook)
        return nullptr;
    w->timeout_ms = settings.timeout_ms;
    w->durable = settings.durable;
    w->on_end = ended_;
    return w;
}

void thread_bundle::request_stop_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& w : workers_)
        w->request_stop();
}

socket_thread* thread_bundle::at(int32_t i) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (workers_.empty())
        return nullptr;
    if (i < 0)
        i = 0;
    const auto index = static_cast<std::size_t>(i);
    return index < workers_.size() ? workers_[index].get() : workers_.back().get();
}

int32_t thread_bundle::count_active() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t n = 0;
    for (const auto& w : workers_)
        n += w->finished.load(std::memory_order_acquire) ? 0 : 1;
    return n;
}

int32_t thread_bundle::count_completed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t n = 0;
    for (const auto& w : workers_)
        n += w->finished.load(std::memory_order_acquire) ? 1 : 0;
    return n;
}

std::vector<worker_snapshot> thread_bundle::snapshots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<worker_snapshot> all;
    all.reserve(workers_.size());
    for (const auto& w : workers_)
        all.push_back(w->snapshot());
    return all;
}

int32_t thread_bundle::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int32_t>(workers_.size());
}

double thread_bundle::geometric_mean(StatKind kind, bool over_active) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t n = 0;
    for (const auto& w : workers_)
        n += w->finished.load(std::memory_order_acquire) != over_active ? 1 : 0;
    if (n == 0)
        return 0.0;
    // Summing logarithms instead of multiplying: a product of a few dozen rates
    // in the megabytes per second overflows a double.
    double log_sum = 0.0;
    for (const auto& w : workers_) {
        const double x = w->statistic(kind);
        if (x > 0)
            log_sum += std::log(x);
    }
    return std::exp(log_sum / n);
}

void thread_bundle::reap_finished(const std::function<void(const socket_thread&)>& visit) {
    std::vector<std::unique_ptr<socket_thread>> done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::unique_ptr<socket_thread>> kept;
        kept.reserve(workers_.size());
        for (auto& w : workers_)
            (w->finished.load(std::memory_order_acquire) ? done : kept).push_back(std::move(w));
        workers_.swap(kept);
    }
    // Out of the list, the finished workers are ours alone: the visit (a
    // report line written and flushed, say) runs outside the lock, so that a
    // listener's accept loop adding the next worker does not wait for it.
    if (visit)
        for (const auto& w : done)
            visit(*w);
    // done deletes them here, in the order they were held.
}

void thread_bundle::stop_all(const std::function<void(const socket_thread&)>& visit) {
    std::vector<std::unique_ptr<socket_thread>> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        all.swap(workers_);
    }
    for (auto& w : all)
        w->request_stop();
    // One shared 5-second bound for the whole group, so that the waits overlap
    // instead of adding up; whoever is still blocked then is woken.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (auto& w : all) {
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        w->wait_finished(left > 0 ? left : 0);
    }
    for (auto& w : all)
        if (!w->finished.load(std::memory_order_acquire))
            w->interrupt();
    for (auto& w : all) {
        // The destructor finishes the stop handshake; visit sees final values.
        if (visit && w->wait_finished(5.0))
            visit(*w);
        w.reset();
    }
}

} // namespace vell
