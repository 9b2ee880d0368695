/*
 * Sets SIGXFSZ to ignored and lifts the soft open-file limit, leaving it unchanged without notice
 * on failure.
 */
#include "platform/ProcessSetup.h"

#include <csignal>

#include <sys/resource.h>

void IgnoreTransferEndingSignals() {
    std::signal(SIGXFSZ, SIG_IGN);
}

void RaiseOpenFileLimit() {
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}
