#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/socket_thread.h"

namespace vell {

// Owns a group of transfer workers and answers the display's questions about
// them. Every operation takes the bundle's lock, so one thread may add while
// another counts, walks and reaps. Workers are removed only by reap_finished
// and stop_all, so positions obtained from the counts stay valid for the thread
// that removes.
class thread_bundle {
public:
    thread_bundle();
    ~thread_bundle();
    thread_bundle(const thread_bundle&) = delete;
    thread_bundle& operator=(const thread_bundle&) = delete;

    // Appends a started worker; the bundle owns it from now on. After stop_all
    // has begun, or when the list cannot grow, the worker is stopped and
    // deleted instead, and the result is false.
    bool add(std::unique_ptr<socket_thread> w);
    // Position i, or the last worker for any i beyond it; nullptr when empty.
    socket_thread* at(int32_t i) const;
    int32_t count_active() const;
    int32_t count_completed() const;
    // Every worker held, active or finished, in one look. Adding the two counts
    // above instead can count a worker twice when it ends between the looks.
    int32_t count() const;
    // Readable once a worker started by this bundle's owner has ended since
    // the last drain_ends(); poll it instead of sampling. -1 if unavailable.
    int end_fd() const { return ended_->fd(); }
    void drain_ends() { ended_->drain(); }
    // Shared with every worker the owner starts (see completion_signal).
    const std::shared_ptr<completion_signal>& end_signal() const { return ended_; }
    // Every worker's snapshot, in the bundle's order, taken in one look: no
    // worker is added or removed between them.
    std::vector<worker_snapshot> snapshots() const;
    double geometric_mean(StatKind kind, bool over_active) const;
    // Asks every worker held to end, without waiting; they stay in the bundle
    // until reaped, with the outcome the stop gave them.
    void request_stop_all();
    // Removes and deletes every finished worker; visit (when given) sees each
    // one just before it is deleted, with its final values, outside the
    // bundle's lock (it may ask the bundle about the workers still held).
    void reap_finished(const std::function<void(const socket_thread&)>& visit = {});
    // Stops, removes and deletes every worker; visit (when given) sees each one
    // with its final values just before it is deleted. The bundle takes no new
    // workers afterwards.
    void stop_all(const std::function<void(const socket_thread&)>& visit = {});

protected:
    // A new worker given a clone of hook, the settings' time-out and this
    // bundle's end signal, ready for its start; nullptr when there is no memory
    // for it or its hook.
    std::unique_ptr<socket_thread> make_worker(const authentycryptor& hook,
                                               const worker_settings& settings) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<socket_thread>> workers_;
    bool closed_ = false;
    std::shared_ptr<completion_signal> ended_ = std::make_shared<completion_signal>();
};

} // namespace vell
