/*
 * Opens a close-on-exec pipe, gives it up when descriptors run short, and closes both ends on
 * destruction.
 */
#include "platform/Pipe.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The soft limit on open files, read once (the programs raise it at start).
int DescriptorAllowance() {
    static const int allowance = [] {
        rlimit limit;
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
            limit.rlim_cur > 1 << 30)
            return 1 << 30;
        return static_cast<int>(limit.rlim_cur);
    }();
    return allowance;
}

} // namespace

Pipe::~Pipe() {
    CloseBoth();
}

void Pipe::CloseBoth() {
    for (int& fd : fds_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

bool Pipe::Open(int32_t block) {
    CloseBoth();
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
        fds_[0] = fds_[1] = -1;
        return false;
    }
    // pipe2 takes the lowest free numbers, so the write end's number roughly shows how many are in
    // use: with a limit of 1024, 513 is refused.
    if (fds_[1] > DescriptorAllowance() / 2) {
        CloseBoth();
        return false;
    }
    ::fcntl(fds_[1], F_SETPIPE_SZ, block);
    return true;
}
