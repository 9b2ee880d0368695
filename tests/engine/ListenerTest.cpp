// The listener: setting up, accepting several connections, and teardown.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/incoming_connection_handler.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::list_dir;
using testsupport::wait_for;
using vell::incoming_connection_handler;
using vell::socket_thread;

// Binds a plain socket (no address reuse) to a loopback port: true when free.
bool PortIsFree(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

class ListenerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override {
        in = tmp.file("in");
        ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
    }
    // The default worker time-out must not fire while a test sets up its peers,
    // however slowly a loaded machine schedules it.
    std::unique_ptr<incoming_connection_handler> Make(uint16_t port = 0, int timeout_ms = 10000) {
        return std::make_unique<incoming_connection_handler>(
            in.c_str(), rawpeer::Loopback(port), vell::worker_settings{.timeout_ms = timeout_ms});
    }
    std::string in;
};

TEST_F(ListenerTest, ABusyPortFailsTheSetUpAndStartsNoThread) {
    uint16_t port = 0;
    const int holder = rawpeer::Listen(&port);
    ASSERT_GE(holder, 0);
    const int threads = testsupport::settled_thread_count();
    auto listener = Make(port);
    EXPECT_TRUE(listener->setup_failed());
    EXPECT_EQ(listener->setup_error(), EADDRINUSE);
    EXPECT_TRUE(listener->finished.load());
    EXPECT_EQ(listener->port(), 0);
    EXPECT_EQ(testsupport::count_threads(), threads);
    EXPECT_EQ(listener->count_active(), 0);
    EXPECT_EQ(listener->count_completed(), 0);
    EXPECT_EQ(listener->average_rate(), 0.0);
    EXPECT_EQ(listener->current_rate(), 0.0);

    // A sender meets whatever holds the port, not this listener.
    const int fd = rawpeer::Connect(port);
    ASSERT_GE(fd, 0);
    const int at_holder = rawpeer::Accept(holder, 2000);
    EXPECT_GE(at_holder, 0);
    ::close(at_holder);
    ::close(fd);

    const auto t0 = std::chrono::steady_clock::now();
    listener.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    ::close(holder);
}

class UncloneableHook : public vell::authentycryptor {
public:
    vell::authentycryptor* clone() const override { return nullptr; }
};

TEST_F(ListenerTest, AConnectionWithoutAHookCloneIsResetAndServingGoesOn) {
    UncloneableHook hook;
    auto listener = Make();
    ASSERT_FALSE(listener->setup_failed());
    listener->set_hook(&hook);
    const int fd = rawpeer::Connect(listener->port());
    ASSERT_GE(fd, 0);
    // Nothing sent: a send could meet the reset first and take its error.
    const rawpeer::Drained refused = rawpeer::ReadToEnd(fd);
    ::close(fd);
    EXPECT_FALSE(refused.orderly_end);
    EXPECT_EQ(refused.error, ECONNRESET);
    EXPECT_EQ(listener->count(), 0);
    listener->set_hook(nullptr);
    EXPECT_TRUE(rawpeer::Transfer(listener->port(), "b.bin", "data"));
    EXPECT_EQ(list_dir(in), std::vector<std::string>{"b.bin"});
}

// A hook handed over afterwards would leave the connections that came first to
// the null hook: a secure listener must never store a plain file.
TEST_F(ListenerTest, AHookGivenAtConstructionServesTheVeryFirstConnection) {
    UncloneableHook hook;
    auto listener = std::make_unique<incoming_connection_handler>(in.c_str(), rawpeer::Loopback(0),
                                                                  vell::worker_settings{}, &hook);
    ASSERT_FALSE(listener->setup_failed());
    EXPECT_FALSE(rawpeer::Transfer(listener->port(), "first.bin", "data"));
    listener.reset();
    EXPECT_TRUE(list_dir(in).empty());
}

TEST_F(ListenerTest, TeardownWithoutConnectionsIsPromptAndFreesThePort) {
    const int threads = testsupport::settled_thread_count();
    const int fds = testsupport::count_open_fds();
    auto listener = Make();
    ASSERT_FALSE(listener->setup_failed());
    EXPECT_FALSE(listener->finished.load());
    const uint16_t port = listener->port();
    ASSERT_NE(port, 0);
    EXPECT_FALSE(PortIsFree(port));

    // The accept thread must be woken, not waited for through the 5 s bound;
    // waking it and its end still need the scheduler, so allow it some time.
    const auto t0 = std::chrono::steady_clock::now();
    listener.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_TRUE(PortIsFree(port));
    EXPECT_EQ(testsupport::count_open_fds(), fds);
    EXPECT_TRUE(wait_for([&] { return testsupport::count_threads() == threads; }, 5s))
        << "expected " << threads << " threads: " << testsupport::thread_names();
}

TEST_F(ListenerTest, ASecondListenerOnAListeningPortFails) {
    auto first = Make();
    ASSERT_FALSE(first->setup_failed());
    auto second = Make(first->port());
    EXPECT_TRUE(second->setup_failed());
    EXPECT_EQ(second->setup_error(), EADDRINUSE);
}

TEST_F(ListenerTest, ThePortCanBeListenedOnAgainAfterTransfers) {
    auto listener = Make();
    const uint16_t port = listener->port();
    ASSERT_TRUE(rawpeer::Transfer(port, "one.bin", "first"));
    ASSERT_TRUE(rawpeer::Transfer(port, "two.bin", "second"));
    ASSERT_TRUE(wait_for([&] { return listener->count_completed() == 2; }, 10s));
    listener.reset();

    auto again = Make(port);
    EXPECT_FALSE(again->setup_failed()) << std::strerror(again->setup_error());
    EXPECT_EQ(again->port(), port);
    EXPECT_TRUE(rawpeer::Transfer(port, "three.bin", "third"));
    ASSERT_TRUE(wait_for([&] { return again->count_completed() == 1; }, 10s));
    EXPECT_EQ(list_dir(in), (std::vector<std::string>{"one.bin", "three.bin", "two.bin"}));
}

TEST_F(ListenerTest, ThreeSimultaneousSendersGetAWorkerEach) {
    auto listener = Make();
    int fds[3];
    std::set<uint16_t> client_ports;
    for (int& fd : fds) {
        fd = rawpeer::Connect(listener->port());
        ASSERT_GE(fd, 0);
        client_ports.insert(rawpeer::LocalPort(fd));
    }
    // All three are accepted and waiting for their records at the same time.
    ASSERT_TRUE(wait_for([&] { return listener->count_active() == 3; }, 10s));
    std::set<uint16_t> worker_ports;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(listener->at(i)->peer_address(), 0x7F000001u);
        worker_ports.insert(listener->at(i)->peer_port());
    }
    EXPECT_EQ(worker_ports, client_ports);

    for (int i = 2; i >= 0; --i) {
        const std::string data(std::size_t{1000} * static_cast<std::size_t>(i + 1),
                               static_cast<char>('a' + i));
        ASSERT_TRUE(rawpeer::SendAll(
            fds[i],
            rawpeer::Record("f" + std::to_string(i), static_cast<uint32_t>(data.size())) + data));
        rawpeer::HalfClose(fds[i]);
    }
    for (int fd : fds) {
        EXPECT_TRUE(rawpeer::ReadToEnd(fd).orderly_end);
        ::close(fd);
    }
    ASSERT_TRUE(wait_for([&] { return listener->count_completed() == 3; }, 10s));
    for (const vell::worker_snapshot& s : listener->snapshots())
        EXPECT_TRUE(s.succeeded) << s.name << ": " << s.state_name;
    EXPECT_EQ(list_dir(in), (std::vector<std::string>{"f0", "f1", "f2"}));
    EXPECT_EQ(testsupport::read_file(in + "/f2"), std::string(3000, 'c'));
}

TEST_F(ListenerTest, ASilentConnectionDoesNotHoldUpOthers) {
    auto listener = Make(0, 1500);
    const int silent = rawpeer::Connect(listener->port());
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(rawpeer::Transfer(listener->port(), "meanwhile.bin", "data"));
    // The stored file itself, not the first completed worker: on a slow machine
    // the silent one may time out before the other has renamed its file.
    EXPECT_TRUE(
        wait_for([&] { return list_dir(in) == std::vector<std::string>{"meanwhile.bin"}; }, 10s))
        << list_dir(in).size() << " entries";
    ASSERT_TRUE(wait_for([&] { return listener->count_completed() == 2; }, 10s));
    ::close(silent);
}

TEST_F(ListenerTest, TeardownInTheDataPhaseEndsTheReceiverIncompleteAndDeletesItsFile) {
    auto listener = Make(0, 3000);
    const int fd = rawpeer::Connect(listener->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(rawpeer::SendAll(fd, rawpeer::Record("never.bin", 0x7FFFFFFF)));
    std::atomic<int> send_error{0};
    // Keeps the receiver reaching its next block, where it sees the stop.
    std::thread streamer([&] {
        const std::string block(8192, 'd');
        for (int i = 0; i < 1000000; ++i)
            if (!rawpeer::SendAll(fd, block)) {
                send_error = errno;
                return;
            }
    });
    ASSERT_TRUE(wait_for(
        [&] {
            const std::vector<vell::worker_snapshot> all = listener->snapshots();
            return !all.empty() && all[0].state == vell::RUNNING && all[0].bytes > 0;
        },
        10s));
    // The file being received has no name until it is whole.
    EXPECT_TRUE(list_dir(in).empty());

    std::vector<int32_t> codes;
    const auto t0 = std::chrono::steady_clock::now();
    listener->shutdown([&](const socket_thread& w) {
        const vell::worker_snapshot s = w.snapshot();
        codes.push_back(s.failed ? s.code : -1);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(codes, std::vector<int32_t>{vell::INCOMPLETE});
    EXPECT_EQ(list_dir(in), std::vector<std::string>{});
    streamer.join();
    EXPECT_TRUE(send_error == ECONNRESET || send_error == EPIPE) << send_error.load();
    ::close(fd);

    listener->shutdown(); // a later call does nothing
    listener.reset();
}

} // namespace
