/*
 * Derives the default connection cap from the process's soft open-file limit, taking 1024 when
 * that cannot be read.
 */
#include "engine/listener_limits.h"

#include <algorithm>

#include <sys/resource.h>

namespace vell {

int32_t listener_limits::DefaultMaxConnections() {
    constexpr int64_t kPerConnection = 5;
    constexpr int64_t kLeastRoom = 64;
    constexpr int64_t kLargest = int64_t{1} << 30;
    rlimit limit;
    int64_t files = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        files = limit.rlim_cur == RLIM_INFINITY
                    ? kLargest
                    : std::min<int64_t>(static_cast<int64_t>(limit.rlim_cur), kLargest);
    // A limit of 1024 keeps 128 free and gives 896 / 5 = 179; at 64 or below the result is raised
    // to 1.
    const int64_t room = std::max(kLeastRoom, files / 8);
    return static_cast<int32_t>(std::max<int64_t>(1, (files - room) / kPerConnection));
}

} // namespace vell
