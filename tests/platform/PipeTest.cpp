#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Pipe.h"

namespace {

bool IsOpen(int fd) {
    return fd >= 0 && ::fcntl(fd, F_GETFD) >= 0;
}

TEST(Pipe, CarriesBytesAndClosesBothEndsWhenDestroyed) {
    int read_end = -1;
    int write_end = -1;
    {
        Pipe pipe;
        ASSERT_TRUE(pipe.Open(64 * 1024));
        read_end = pipe.ReadEnd();
        write_end = pipe.WriteEnd();
        EXPECT_TRUE(::fcntl(read_end, F_GETFD) & FD_CLOEXEC);
        EXPECT_TRUE(::fcntl(write_end, F_GETFD) & FD_CLOEXEC);
        // Sized for the block, so one splice can move it whole.
        EXPECT_GE(::fcntl(write_end, F_GETPIPE_SZ), 64 * 1024);
        ASSERT_EQ(::write(write_end, "abc", 3), 3);
        char got[3] = {};
        ASSERT_EQ(::read(read_end, got, 3), 3);
        EXPECT_EQ(std::string(got, 3), "abc");
    }
    EXPECT_FALSE(IsOpen(read_end));
    EXPECT_FALSE(IsOpen(write_end));
}

// Run in a child of its own: the allowance is read once per process, and the
// child lowers its limit before anything has read it.
void OpenWithHalfTheAllowanceUsed() {
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::_Exit(2);
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::_Exit(2);
    std::vector<int> held;
    while (held.empty() || held.back() < 40) {
        const int fd = ::dup(0);
        if (fd < 0)
            std::_Exit(2);
        held.push_back(fd);
    }
    Pipe pipe;
    if (pipe.Open(4096))
        std::_Exit(3); // taken although less than half of the allowance was free
    if (pipe.ReadEnd() != -1 || pipe.WriteEnd() != -1)
        std::_Exit(4);
    const int next = ::dup(0);
    if (next != held.back() + 1)
        std::_Exit(5); // the refused pipe's descriptors were kept
    // With descriptors given back below half, the pipe is granted again.
    for (int fd : held)
        ::close(fd);
    ::close(next);
    std::_Exit(pipe.Open(4096) ? 0 : 6);
}

TEST(Pipe, IsRefusedWhileLessThanHalfOfTheDescriptorAllowanceIsFree) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(OpenWithHalfTheAllowanceUsed(), ::testing::ExitedWithCode(0), "");
}

} // namespace
