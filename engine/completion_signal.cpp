/*
 * Wraps a non-blocking eventfd, whose kernel counter adds up notifications until one read returns
 * the sum and resets it to zero.
 */
#include "engine/completion_signal.h"

#include <cerrno>

#include <sys/eventfd.h>
#include <unistd.h>

namespace vell {

completion_signal::completion_signal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

completion_signal::~completion_signal() {
    if (fd_ >= 0)
        ::close(fd_);
}

void completion_signal::notify() {
    if (fd_ < 0)
        return;
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(fd_, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

uint64_t completion_signal::drain() {
    if (fd_ < 0)
        return 0;
    uint64_t count = 0;
    // After three notify calls this gives 3; at zero the read fails instead of blocking, which
    // gives 0.
    return ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) ? count : 0;
}

} // namespace vell
