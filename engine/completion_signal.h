#pragma once

#include <cstdint>

namespace vell {

// Tells a front end that a worker has ended, so that it can react at once
// instead of polling: a counter behind a descriptor (an eventfd) that a worker
// bumps after its last store and that the front end polls for reading.
//
// Shared (std::shared_ptr) between a bundle and its workers, because a worker
// signals after the store that allows its bundle to delete it; the signal must
// outlive both. Any thread may notify; one thread waits and drains.
class completion_signal {
public:
    completion_signal();
    ~completion_signal();
    completion_signal(const completion_signal&) = delete;
    completion_signal& operator=(const completion_signal&) = delete;

    void notify();
    // Readable once notify has been called since the last drain; -1 when no
    // descriptor could be made (then the front end falls back to its timeout).
    int fd() const { return fd_; }
    // Ends since the last drain (0 when none).
    uint64_t drain();

private:
    int fd_ = -1;
};

} // namespace vell
