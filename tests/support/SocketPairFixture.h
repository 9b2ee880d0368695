#pragma once

#include <memory>
#include <string>

#include "platform/PeerAddress.h"
#include "platform/TcpSocket.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

// A connected AF_UNIX stream pair and a receiving folder: workers run over it
// with no listener, no accept queue and no connect timing in between. Either
// end can be handed to a worker (Take) or kept for raw bytes.
class SocketPairFixture : public TempDirTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Hands end i to a socket the worker will own.
    std::unique_ptr<TcpSocket> Take(int i);

    int fds[2] = {-1, -1};
    std::string in;
    PeerAddress peer;
};

} // namespace testsupport
