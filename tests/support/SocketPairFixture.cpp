/*
 * Ownership of each descriptor is tracked by its slot alone: Take writes -1 there, so TearDown
 * closes just the ends still held here.
 */
#include "tests/support/SocketPairFixture.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testsupport {

void SocketPairFixture::SetUp() {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    in = tmp.file("in");
    ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
    peer.Set(0x7F000001, 20000);
}

void SocketPairFixture::TearDown() {
    for (int& fd : fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

std::unique_ptr<TcpSocket> SocketPairFixture::Take(int i) {
    // A second Take of the same end passes -1 to Adopt.
    const int fd = fds[i];
    fds[i] = -1;
    return TcpSocket::Adopt(fd);
}

} // namespace testsupport
