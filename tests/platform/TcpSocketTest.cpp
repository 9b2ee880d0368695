#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/PeerAddress.h"
#include "platform/TcpSocket.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::wait_for;

using rawpeer::Loopback;

// True while thread tid sits in the given system call (from /proc), so that a
// test acts on a call that is really blocked rather than one about to start.
bool InSyscall(pid_t tid, long number) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long current = -1;
    return static_cast<bool>(in >> current) && current == number;
}

class TcpSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(listener.Create(SOCK_STREAM, 0), TcpSocket::kOk);
        ASSERT_EQ(listener.Bind(Loopback(0)), TcpSocket::kOk);
        ASSERT_TRUE(listener.Listen());
        port = listener.BoundPort();
        ASSERT_NE(port, 0);
    }

    // A connected pair: client made here, server accepted from the listener.
    void Connect() {
        client = std::make_unique<TcpSocket>();
        ASSERT_EQ(client->Create(SOCK_STREAM, 0), TcpSocket::kOk);
        client->SetReceiveTimeout(5000);
        client->SetSendTimeout(5000);
        ASSERT_TRUE(client->Connect(Loopback(port)));
        server = listener.Accept(&peer);
        ASSERT_NE(server, nullptr);
        server->SetReceiveTimeout(5000);
        server->SetSendTimeout(5000);
    }

    // The server side accepted from a raw peer on the loopback, which the
    // test drives byte by byte; *raw is the peer's descriptor.
    void AcceptRawPeer(int* raw) {
        *raw = rawpeer::Connect(port);
        ASSERT_GE(*raw, 0);
        server = listener.Accept(&peer);
        ASSERT_NE(server, nullptr);
        server->SetReceiveTimeout(5000);
    }

    void TearDown() override {
        // A reset ends both drains at once instead of each waiting for the other.
        if (client)
            client->Abort();
    }

    void SendText(TcpSocket& s, const std::string& text) {
        ASSERT_EQ(s.Send(text.data(), static_cast<int>(text.size())),
                  static_cast<int>(text.size()));
    }

    TcpSocket listener;
    uint16_t port = 0;
    std::unique_ptr<TcpSocket> client;
    std::unique_ptr<TcpSocket> server;
    PeerAddress peer;
};

TEST_F(TcpSocketTest, AcceptReportsTheRemoteEnd) {
    Connect();
    EXPECT_EQ(peer.address.sin_family, AF_INET);
    EXPECT_EQ(peer.HostOrderAddress(), 0x7F000001u);
    EXPECT_NE(peer.Port(), 0);
    EXPECT_NE(peer.Port(), port);
    EXPECT_FALSE(peer.valid); // Accept fills the address only
    EXPECT_FALSE(server->IsListening());
    EXPECT_TRUE(listener.IsListening());

    TcpSocket other;
    ASSERT_EQ(other.Create(SOCK_STREAM, 0), TcpSocket::kOk);
    ASSERT_TRUE(other.Connect(Loopback(port)));
    std::unique_ptr<TcpSocket> anonymous = listener.Accept(nullptr);
    EXPECT_NE(anonymous, nullptr);
    other.Abort(); // ends the accepted socket's drain at once
}

TEST_F(TcpSocketTest, ReceiveWithFillCollectsPiecesUntilTheLength) {
    Connect();
    char buffer[16] = {};
    std::atomic<int> got{-2};
    std::atomic<pid_t> tid{0};
    std::thread reader([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        got = server->Receive(buffer, 7, true);
    });
    SendText(*client, "abc");
    // The first piece is consumed and the reader waits for the rest.
    ASSERT_TRUE(wait_for([&] { return tid != 0 && InSyscall(tid, SYS_recvfrom); }, 5s));
    EXPECT_EQ(got.load(), -2);
    SendText(*client, "defg");
    reader.join();
    EXPECT_EQ(got.load(), 7);
    EXPECT_EQ(std::string(buffer, 7), "abcdefg");
}

TEST_F(TcpSocketTest, ReceiveWithFillReturnsWhatCameWhenThePeerClosesEarly) {
    Connect();
    SendText(*client, "xyz");
    // Close half-closes, then drains until this side closes too.
    std::atomic<bool> orderly{false};
    std::thread closer([&] { orderly = client->Close(); });
    char buffer[16];
    EXPECT_EQ(server->Receive(buffer, 10, true), 3);
    EXPECT_EQ(std::string(buffer, 3), "xyz");
    EXPECT_EQ(server->Receive(buffer, 10, true), 0);
    EXPECT_EQ(server->Receive(buffer, 10, false), 0);
    EXPECT_TRUE(server->Close());
    closer.join();
    EXPECT_TRUE(orderly.load());
}

TEST_F(TcpSocketTest, ReceiveTimesOutWithEtimedout) {
    Connect();
    ASSERT_EQ(server->SetReceiveTimeout(200), 1);
    char buffer[8];
    EXPECT_EQ(server->Receive(buffer, sizeof buffer, true), -1);
    EXPECT_EQ(server->LastError(), ETIMEDOUT) << std::strerror(server->LastError());
    // Bytes that came before the time-out are not reported either.
    SendText(*client, "ab");
    EXPECT_EQ(server->Receive(buffer, sizeof buffer, true), -1);
}

// The time-out is the whole wait on a silent peer, never less: the clock is
// read only once the kernel's first slice has run out, and that slice counts.
TEST_F(TcpSocketTest, AReceiveGivesUpNoSoonerThanTheTimeOut) {
    Connect();
    for (const int timeout_ms : {100, 400}) {
        ASSERT_EQ(server->SetReceiveTimeout(timeout_ms), 1);
        char buffer[8];
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(server->Receive(buffer, sizeof buffer, false), -1);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        EXPECT_EQ(server->LastError(), ETIMEDOUT);
        EXPECT_GE(waited.count(), timeout_ms)
            << "gave up early at a " << timeout_ms << " ms time-out";
    }
}

TEST_F(TcpSocketTest, ReceiveWithoutFillIsOneRead) {
    Connect();
    SendText(*client, "hello");
    std::string got;
    char buffer[100];
    while (got.size() < 5) {
        const int n = server->Receive(buffer, sizeof buffer, false);
        ASSERT_GT(n, 0) << "a single read must not wait for the whole length";
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "hello");
    client->Abort();
    EXPECT_LE(server->Receive(buffer, sizeof buffer, false), 0);
}

// A whole length that must come by a deadline however it trickles, against
// a per-receive time-out that each piece alone would never reach.
struct DeadlineCase {
    const char* name;
    int pieces; // the 264 bytes in this many pieces
    int gap_ms; // between pieces
    int deadline_ms;
    bool whole; // all 264 bytes expected
};

class ReceiveBeforeTest : public TcpSocketTest,
                          public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(ReceiveBeforeTest, TheWholeLengthComesByTheDeadlineOrTheReceiveFailsThen) {
    const DeadlineCase c = GetParam();
    Connect();
    ASSERT_EQ(server->SetReceiveTimeout(5000), 1);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        const std::string record(264, 'r');
        const std::size_t piece = record.size() / static_cast<std::size_t>(c.pieces);
        for (int i = 0; i < c.pieces && !done.load(); ++i) {
            const std::size_t from = static_cast<std::size_t>(i) * piece;
            const std::size_t length = i + 1 == c.pieces ? record.size() - from : piece;
            client->Send(record.data() + from, static_cast<int>(length));
            std::this_thread::sleep_for(std::chrono::milliseconds(c.gap_ms));
        }
    });
    char buffer[264];
    const int got = server->ReceiveBefore(
        buffer, sizeof buffer, server->Opened() + std::chrono::milliseconds(c.deadline_ms));
    // From the opening the deadline counts from, not from this call: a loaded
    // machine may take a while to get here.
    const auto took = std::chrono::steady_clock::now() - server->Opened();
    done = true;
    feeder.join();
    if (c.whole) {
        EXPECT_EQ(got, 264);
    } else {
        EXPECT_EQ(got, -1);
        EXPECT_EQ(server->LastError(), ETIMEDOUT) << std::strerror(server->LastError());
        // At the deadline, never before it, and long before the last piece
        // (13 s on): what comes after the deadline is only the scheduler's.
        EXPECT_GE(took, std::chrono::milliseconds(c.deadline_ms));
        EXPECT_LT(took, std::chrono::milliseconds(c.deadline_ms) + 3000ms);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Deadline, ReceiveBeforeTest,
    ::testing::Values(DeadlineCase{"AByteEveryFiftyMillisecondsFailsAtTheDeadline", 264, 50, 800,
                                   false},
                      DeadlineCase{"FourPiecesWellApartButInTimeAreWhole", 4, 300, 4000, true},
                      DeadlineCase{"ManySmallPiecesInTimeAreWhole", 66, 10, 4000, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpSocketTest, ASendToAPeerThatWentAwayFailsWithoutSigpipe) {
    Connect();
    server->Abort(); // the peer is gone: its end answers with a reset

    // SIGPIPE for a send is aimed at the sending thread; with it blocked here,
    // a signal the send raised stays pending where the test can see it.
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe_only, &old), 0);
    int result = 0;
    const std::string block(4096, 'x');
    for (int i = 0; i < 1000 && result >= 0; ++i)
        result = client->Send(block.data(), static_cast<int>(block.size()));
    // The first failure reports the reset; the sends after it meet a broken
    // pipe, which is what raises the signal without MSG_NOSIGNAL.
    int again = 0;
    for (int i = 0; i < 3; ++i)
        again = client->Send(block.data(), static_cast<int>(block.size()));
    sigset_t pending;
    sigpending(&pending);
    const bool raised = sigismember(&pending, SIGPIPE) == 1;
    if (raised) {
        const timespec none = {0, 0};
        sigtimedwait(&pipe_only, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    EXPECT_EQ(result, -1);
    EXPECT_EQ(again, -1);
    EXPECT_EQ(client->LastError(), EPIPE) << std::strerror(client->LastError());
    EXPECT_FALSE(raised);
}

TEST_F(TcpSocketTest, BindToABusyPortFailsAndClosesTheSocket) {
    TcpSocket second;
    ASSERT_EQ(second.Create(SOCK_STREAM, 0), TcpSocket::kOk);
    EXPECT_EQ(second.Bind(Loopback(port)), TcpSocket::kBindFailed);
    EXPECT_EQ(second.LastError(), EADDRINUSE);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.LocalAddress().Port(), port); // the copy given to Bind
    EXPECT_FALSE(second.Listen());
}

TEST_F(TcpSocketTest, CloseDrainsUntilThePeerClosesInOrder) {
    Connect();
    SendText(*server, "unread by the client");
    std::atomic<bool> server_done{false};
    std::thread peer_side([&] {
        char buffer[64];
        // The client's half-close shows here as the end of the stream.
        while (server->Receive(buffer, sizeof buffer, false) > 0) {
        }
        server->Close();
        server_done = true;
    });
    EXPECT_TRUE(client->Close());
    peer_side.join();
    EXPECT_TRUE(server_done.load());
    EXPECT_FALSE(client->IsOpen());
    EXPECT_FALSE(client->Close()); // a second close does nothing
}

TEST_F(TcpSocketTest, CloseReportsAResetAsNotOrderly) {
    Connect();
    server->Abort();
    EXPECT_FALSE(client->Close());
    EXPECT_EQ(client->LastError(), ECONNRESET);
}

// Regression: once a send had taken the reset's error, the drain read the
// dead connection's end as an orderly close, so a sender whose receiver had
// refused it at once (before it read a byte) could report an empty file sent.
TEST_F(TcpSocketTest, CloseAfterASendTookTheResetIsStillNotOrderly) {
    Connect();
    server->Abort();
    const char byte = 'x';
    while (client->Send(&byte, 1) > 0) {
    }
    EXPECT_FALSE(client->Close());
}

TEST_F(TcpSocketTest, CloseOnASilentPeerEndsWithTheReceiveTimeout) {
    Connect();
    client->SetReceiveTimeout(200);
    EXPECT_FALSE(client->Close());
    EXPECT_EQ(client->LastError(), ETIMEDOUT) << std::strerror(client->LastError());
}

TEST_F(TcpSocketTest, InterruptWakesABlockedReceive) {
    Connect();
    std::atomic<int> got{-2};
    std::atomic<pid_t> tid{0};
    std::thread reader([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        char buffer[8];
        got = server->Receive(buffer, sizeof buffer, true);
    });
    ASSERT_TRUE(wait_for([&] { return tid != 0 && InSyscall(tid, SYS_recvfrom); }, 5s));
    server->Interrupt();
    // Below the 5 s receive time-out, so that only the wake can end the wait.
    EXPECT_TRUE(wait_for([&] { return got.load() != -2; }, 4s));
    reader.join();
    EXPECT_EQ(got.load(), 0);
}

// Set by the handler below while it holds the interrupted thread; cleared by
// the test to let it go.
std::atomic<bool> g_in_handler{false};
std::atomic<bool> g_release_handler{false};

void HoldingHandler(int) {
    g_in_handler = true;
    timespec start = {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (g_release_handler.load())
            break;
        timespec now = {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 15)
            break;
    }
}

// A signal that lands while connect() waits for the handshake does not stop
// the handshake: the connection is made in the background all the same, and
// may be complete by the time the caller asks again. Taking that for a failure
// would leave the peer an empty connection that it would read as a transfer
// cut short.
// The receiver's last byte: everything up to it is read, it is handed out as a
// peek and stays in the socket until ConsumeHeld. A process that dies holding
// it resets the connection, which is how a peer learns of that death.
struct HoldCase {
    const char* label;
    bool through_pipe;
    bool consume;
};

// Everything the socket receives, through the holding path asked for; the
// last byte still in the socket when *held.
std::string ReceiveHeld(TcpSocket& socket, bool through_pipe, std::size_t expected, bool* held) {
    std::string got;
    char buffer[16];
    int pipe_fds[2];
    *held = false;
    if (::pipe(pipe_fds) != 0)
        return got;
    for (;;) {
        bool last_remains = !through_pipe;
        const bool near_end = got.size() + 1 >= expected;
        if (through_pipe) {
            const int64_t n =
                socket.ReceiveIntoPipeHoldingLast(pipe_fds[1], 5, near_end, &last_remains);
            if (n > 0 && ::read(pipe_fds[0], buffer, static_cast<std::size_t>(n)) == n)
                got.append(buffer, static_cast<std::size_t>(n));
            if (n != 0 || !last_remains) {
                if (n > 0)
                    continue;
                break;
            }
        }
        const int n = socket.ReceiveHoldingLast(buffer, 5, near_end || through_pipe, held);
        if (n > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        if (*held || n <= 0)
            break;
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return got;
}

class TcpSocketHold : public TcpSocketTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(TcpSocketHold, AProcessThatDiesHoldingTheLastByteResetsTheConnection) {
    const int raw = rawpeer::Connect(port);
    ASSERT_GE(raw, 0);
    const std::string stream = "the whole stream";
    ASSERT_TRUE(rawpeer::SendAll(raw, stream));
    rawpeer::HalfClose(raw);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ends with _exit, as a killed process would: nothing is closed in order.
        std::unique_ptr<TcpSocket> accepted = listener.Accept(nullptr);
        if (!accepted)
            _exit(2);
        accepted->SetReceiveTimeout(5000);
        bool held = false;
        if (ReceiveHeld(*accepted, GetParam().through_pipe, stream.size(), &held) != stream ||
            !held)
            _exit(3);
        if (GetParam().consume && !accepted->ConsumeHeld())
            _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    rawpeer::SetReceiveTimeout(raw, 5000);
    char byte;
    const ssize_t n = ::recv(raw, &byte, 1, 0);
    const int error = errno;
    ::close(raw);
    if (GetParam().consume) {
        EXPECT_EQ(n, 0) << std::strerror(error);
    } else {
        EXPECT_EQ(n, -1) << "the byte left the socket before it was consumed";
        EXPECT_EQ(error, ECONNRESET) << std::strerror(error);
    }
}

class TcpSocketHoldWait : public TcpSocketTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TcpSocketHoldWait, TheLastByteThatCameWaitsForTheEndOfTheStream) {
    int raw = -1;
    ASSERT_NO_FATAL_FAILURE(AcceptRawPeer(&raw));
    ASSERT_TRUE(rawpeer::SendAll(raw, "the whole stream"));
    std::atomic<bool> done{false};
    bool held = false;
    std::string got;
    std::thread receiving([&] {
        got = ReceiveHeld(*server, GetParam(), 16, &held);
        done = true;
    });
    // Nothing follows the last byte yet, which is no reason to take it.
    EXPECT_FALSE(wait_for([&] { return done.load(); }, 300ms));
    rawpeer::HalfClose(raw);
    receiving.join();
    EXPECT_EQ(got, "the whole stream");
    EXPECT_TRUE(held);
    EXPECT_TRUE(server->ConsumeHeld());
    EXPECT_TRUE(server->Close());
    ::close(raw);
}

INSTANTIATE_TEST_SUITE_P(Paths, TcpSocketHoldWait, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pipe" : "Copy"; });

INSTANTIATE_TEST_SUITE_P(Paths, TcpSocketHold,
                         ::testing::Values(HoldCase{"CopyConsumed", false, true},
                                           HoldCase{"CopyDiedHolding", false, false},
                                           HoldCase{"PipeConsumed", true, true},
                                           HoldCase{"PipeDiedHolding", true, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(TcpSocketTest, ConsumeHeldTellsAPeerThatGaveUpAndResetFromOneThatEndedInOrder) {
    int raw = -1;
    ASSERT_NO_FATAL_FAILURE(AcceptRawPeer(&raw));
    ASSERT_TRUE(rawpeer::SendAll(raw, "xy"));
    rawpeer::HalfClose(raw);
    char buffer[8];
    bool last = false;
    ASSERT_EQ(server->ReceiveHoldingLast(buffer, 8, false, &last), 1);
    ASSERT_EQ(server->ReceiveHoldingLast(buffer, 8, true, &last), 1);
    ASSERT_TRUE(last);
    rawpeer::ResetClose(raw); // the peer gave up waiting
    EXPECT_TRUE(wait_for([&] { return !server->ConsumeHeld(); }, 5s));
}

TEST(TcpSocketConnecting, AHandshakeThatEndsWhileASignalIsHandledStillConnects) {
    // A listener whose one-place queue is already taken drops further SYNs,
    // so the next connect waits for a retransmission.
    uint16_t port = 0;
    const int full = rawpeer::Listen(&port, 0);
    ASSERT_GE(full, 0);

    TcpSocket first;
    ASSERT_EQ(first.Create(SOCK_STREAM, 0), TcpSocket::kOk);
    first.SetSendTimeout(5000);
    ASSERT_TRUE(first.Connect(Loopback(port)));

    // Without SA_RESTART, so that the blocked connect() really returns EINTR.
    g_in_handler = false;
    g_release_handler = false;
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = HoldingHandler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    TcpSocket second;
    ASSERT_EQ(second.Create(SOCK_STREAM, 0), TcpSocket::kOk);
    second.SetSendTimeout(20000);
    std::atomic<pid_t> tid{0};
    std::atomic<int> connected{-1};
    std::thread connector([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        connected = second.Connect(Loopback(port)) ? 1 : 0;
    });
    int accepted = -1;
    const bool blocked = wait_for([&] { return tid != 0 && InSyscall(tid, SYS_connect); }, 5s);
    if (blocked) {
        ::syscall(SYS_tgkill, ::getpid(), tid.load(), SIGUSR1);
        // While the handler holds the thread, make room in the queue and let
        // the retransmitted SYN (about 1 s after the first) complete the
        // handshake.
        if (wait_for([] { return g_in_handler.load(); }, 5s)) {
            const int taken = rawpeer::Accept(full, 5000);
            if (taken >= 0)
                ::close(taken);
            accepted = rawpeer::Accept(full, 10000);
        }
    }
    g_release_handler = true;
    const bool ended = wait_for([&] { return connected.load() != -1; }, 15s);
    if (!ended)
        second.Abort();
    connector.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_TRUE(blocked);
    ASSERT_TRUE(g_in_handler.load());
    ASSERT_GE(accepted, 0) << "the handshake did not complete while the handler ran";
    ASSERT_TRUE(ended);
    EXPECT_EQ(connected.load(), 1);

    // And it is a working connection: what it sends arrives.
    EXPECT_EQ(second.Send("q", 1), 1);
    char c = 0;
    EXPECT_EQ(::recv(accepted, &c, 1, 0), 1);
    EXPECT_EQ(c, 'q');
    ::close(accepted);
    ::close(full);
}

TEST(TcpSocketListening, CloseFromAnotherThreadWakesAcceptAndReleasesTheDescriptorOnce) {
    const int before = testsupport::count_open_fds();
    {
        TcpSocket listener;
        ASSERT_EQ(listener.Create(SOCK_STREAM, 0), TcpSocket::kOk);
        ASSERT_EQ(listener.Bind(Loopback(0)), TcpSocket::kOk);
        ASSERT_TRUE(listener.Listen());
        ASSERT_EQ(testsupport::count_open_fds(), before + 1);

        std::atomic<bool> returned{false};
        std::atomic<pid_t> tid{0};
        std::unique_ptr<TcpSocket> accepted;
        std::thread acceptor([&] {
            tid = static_cast<pid_t>(::syscall(SYS_gettid));
            accepted = listener.Accept(nullptr);
            returned = true;
        });
        ASSERT_TRUE(wait_for([&] { return tid != 0 && InSyscall(tid, SYS_accept4); }, 5s));

        const auto t0 = std::chrono::steady_clock::now();
        listener.Close();
        // Descriptors opened now take the lowest free numbers, the listener's
        // among them if it was released; a second close of that number would
        // take one of these away.
        int pipes[4][2];
        for (auto& p : pipes)
            ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
        // Without the wake the accept would never return; with it, the woken
        // thread still waits for the scheduler, which a loaded machine delays.
        EXPECT_TRUE(wait_for([&] { return returned.load(); }, 20s));
        acceptor.join();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
        EXPECT_EQ(accepted, nullptr);
        EXPECT_FALSE(listener.IsOpen());

        for (auto& p : pipes)
            for (int fd : p)
                EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " was closed";
        EXPECT_EQ(testsupport::count_open_fds(), before + 8);
        listener.Close(); // again, and the destructor once more
        for (auto& p : pipes)
            for (int fd : p)
                EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " was closed";
        for (auto& p : pipes) {
            ::close(p[0]);
            ::close(p[1]);
        }
    }
    EXPECT_EQ(testsupport::count_open_fds(), before);
}

TEST(TcpSocketListening, AcceptOnAClosedSocketFailsAtOnce) {
    TcpSocket listener;
    EXPECT_EQ(listener.Accept(nullptr), nullptr);
    EXPECT_EQ(listener.LastError(), EBADF);
    EXPECT_FALSE(listener.Close());
}

TEST(TcpSocketLifecycle, DestructionReleasesEveryDescriptor) {
    const int before = testsupport::count_open_fds();
    {
        TcpSocket listener;
        ASSERT_EQ(listener.Create(SOCK_STREAM, 0), TcpSocket::kOk);
        ASSERT_EQ(listener.Bind(Loopback(0)), TcpSocket::kOk);
        ASSERT_TRUE(listener.Listen());
        TcpSocket client;
        ASSERT_EQ(client.Create(SOCK_STREAM, 0), TcpSocket::kOk);
        client.SetReceiveTimeout(300);
        ASSERT_TRUE(client.Connect(Loopback(listener.BoundPort())));
        std::unique_ptr<TcpSocket> server = listener.Accept(nullptr);
        ASSERT_NE(server, nullptr);
        server->SetReceiveTimeout(300);
        EXPECT_EQ(testsupport::count_open_fds(), before + 3);
    }
    EXPECT_EQ(testsupport::count_open_fds(), before);
}

// Close keeps what the peer sent after our end, up to its bound, for a
// caller that needs the peer's last word; an orderly end still decides.
struct TailCase {
    std::size_t sent;
    std::size_t kept;
};

class CloseTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(CloseTail, KeepsThePeersLastBytes) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto socket = TcpSocket::Adopt(fds[0]);
    socket->SetReceiveTimeout(5000);
    const std::string words = testsupport::random_bytes(GetParam().sent, 8);
    std::thread peer([&] {
        char c;
        ::recv(fds[1], &c, 1, 0); // our end of the stream
        rawpeer::SendAll(fds[1], words);
        ::close(fds[1]);
    });
    std::string tail;
    EXPECT_TRUE(socket->Close(&tail));
    peer.join();
    EXPECT_EQ(tail.size(), GetParam().kept);
    EXPECT_TRUE(tail == words.substr(0, GetParam().kept));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CloseTail,
                         ::testing::Values(TailCase{0, 0}, TailCase{24, 24},
                                           TailCase{100000, TcpSocket::kTailBytes}),
                         [](const auto& info) { return "sent" + std::to_string(info.param.sent); });

// Close's wait for the peer's end on a silent peer: a cancel ends it within a
// few slices however the wait is made, whether the kernel's receive time-out
// holds a slice (the receive blocks) or not (poll bounds each look), and also
// when that time-out was cleared behind the socket's back.
struct CancelCase {
    const char* name;
    int receive_timeout_ms;
    bool clear_kernel_timeout;
};

class CloseCancel : public TcpSocketTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CloseCancel, ACancelEndsTheWaitOnASilentPeer) {
    Connect();
    std::atomic<bool> cancel{false};
    client->SetCancelFlag(&cancel);
    client->SetReceiveTimeout(GetParam().receive_timeout_ms);
    if (GetParam().clear_kernel_timeout) {
        ASSERT_EQ(client->SetOption(SO_RCVTIMEO, 0), 1);
    }
    std::atomic<int> result{-1};
    std::atomic<pid_t> tid{0};
    std::thread closer([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        result = client->Close() ? 1 : 0;
    });
    // Waiting for the peer, in either of the two calls the wait is made of.
    ASSERT_TRUE(wait_for(
        [&] { return tid != 0 && (InSyscall(tid, SYS_recvfrom) || InSyscall(tid, SYS_poll)); },
        5s));
    cancel = true;
    // Far below the 60 s time-out: only the cancel can end the wait this soon.
    const bool ended = wait_for([&] { return result.load() != -1; }, 5s);
    if (!ended)
        server->Abort(); // let the closer go rather than hang the test
    closer.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(client->LastError(), ECANCELED) << std::strerror(client->LastError());
}

INSTANTIATE_TEST_SUITE_P(Waits, CloseCancel,
                         ::testing::Values(CancelCase{"Sliced", 60000, false},
                                           CancelCase{"NoTimeout", 0, false},
                                           CancelCase{"KernelTimeoutCleared", 60000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer that takes several slices to close, within the time-out, still ends
// the wait in order: a slice running out in the receive is not the end.
TEST_F(TcpSocketTest, CloseWaitsOutASlowPeerWithinTheTimeout) {
    Connect();
    // Slices of 250 ms; the time-out itself far from the peer's 700 ms, however
    // late a loaded machine runs the peer's thread.
    client->SetReceiveTimeout(6000);
    std::thread peer_side([&] {
        char buffer[64];
        while (server->Receive(buffer, sizeof buffer, false) > 0) {
        }
        // The slow peer: it takes its time before its own end.
        std::this_thread::sleep_for(700ms);
        server->Close();
    });
    EXPECT_TRUE(client->Close()) << std::strerror(client->LastError());
    peer_side.join();
}

// PeekLastIfEnded hands out the last byte only when the peer's end has come
// with exactly that byte left, and never waits or reads otherwise.
struct PeekCase {
    const char* name;
    const char* sent;
    bool ended;
    int expected; // 1: the peeked byte is the last one sent
};

class PeekLast : public TcpSocketTest, public ::testing::WithParamInterface<PeekCase> {};

TEST_P(PeekLast, TakesTheLastByteOnlyOnceTheEndCameWithIt) {
    int raw = -1;
    ASSERT_NO_FATAL_FAILURE(AcceptRawPeer(&raw));
    const std::string sent = GetParam().sent;
    ASSERT_TRUE(rawpeer::SendAll(raw, sent));
    if (GetParam().ended) {
        rawpeer::HalfClose(raw);
    }
    // All but the last byte read first, as a receiver of the stream would.
    char buffer[8] = {};
    ASSERT_EQ(server->ReceiveBefore(buffer, 1, std::chrono::steady_clock::now() + 5s), 1);
    // The rest came in the same segment as the first byte; the end, when
    // sent, has come once our side of the connection waits to close ("08").
    if (GetParam().ended) {
        ASSERT_TRUE(wait_for(
            [&] { return rawpeer::HasLoopbackSocket(rawpeer::SocketEnd::kLocal, port, "08"); },
            5s));
    }
    char last = 0;
    EXPECT_EQ(server->PeekLastIfEnded(&last), GetParam().expected);
    if (GetParam().expected == 1) {
        EXPECT_EQ(last, sent.back());
        EXPECT_TRUE(server->ConsumeHeld()); // still in the socket until taken
    } else {
        // Nothing was read: the rest still comes whole.
        bool ended = false;
        EXPECT_EQ(server->ReceiveHoldingLast(buffer, 8, false, &ended),
                  static_cast<int>(sent.size()) - 1 - (GetParam().ended ? 1 : 0));
    }
    ::close(raw);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeekLast,
                         ::testing::Values(PeekCase{"OneLeftAndEnded", "ab", true, 1},
                                           PeekCase{"OneLeftNoEnd", "ab", false, 0},
                                           PeekCase{"TwoLeftAndEnded", "abc", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
