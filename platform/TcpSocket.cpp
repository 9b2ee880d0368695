#include "platform/TcpSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <new>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int64_t ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

int64_t OutQueue(int fd) {
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

// Bytes of data that have arrived and wait to be read (a FIN not counted).
int64_t InQueue(int fd) {
    int waiting = 0;
    return ::ioctl(fd, SIOCINQ, &waiting) == 0 ? waiting : 0;
}

} // namespace

TcpSocket::TcpSocket() {
    NoteProgress();
}

TcpSocket::TcpSocket(int accepted_fd) : handle_(accepted_fd) {
    NoteProgress();
}

void TcpSocket::NoteProgress() {
    progress_at_ms_.store(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count(),
        std::memory_order_relaxed);
}

int64_t TcpSocket::StalledMs(int fd) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count();
    const int64_t before = progress_at_ms_.load(std::memory_order_relaxed);
    const int64_t acked = handed_.load(std::memory_order_relaxed) - OutQueue(fd);
    if (acked > acked_seen_.load(std::memory_order_relaxed)) {
        acked_seen_.store(acked, std::memory_order_relaxed);
        // We look only once a slice has run out; the acknowledgement itself
        // came when the kernel last heard from the peer, which it keeps
        // (never earlier than the progress seen before).
        tcp_info info = {};
        socklen_t length = sizeof info;
        int64_t since = 0;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0)
            since = std::min<int64_t>(info.tcpi_last_ack_recv, now - before);
        progress_at_ms_.store(now - since, std::memory_order_relaxed);
        return since;
    }
    return now - before;
}

std::unique_ptr<TcpSocket> TcpSocket::Adopt(int connected_fd) {
    std::unique_ptr<TcpSocket> socket(new (std::nothrow) TcpSocket(connected_fd));
    if (!socket)
        ::close(connected_fd);
    return socket;
}

TcpSocket::~TcpSocket() {
    Close();
    // Close() leaves the descriptor to the last caller still inside a blocking
    // call; at destruction no such call may remain, so release it here.
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle_ >= 0)
        ::close(handle_);
    handle_ = -1;
    listening_ = false;
    last_error_ = 0;
}

bool TcpSocket::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_ >= 0 && !close_pending_;
}

// Marks one more call as using the descriptor; -1 when the socket is closed or closing.
int TcpSocket::Acquire() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle_ < 0 || close_pending_)
        return -1;
    ++users_;
    return handle_;
}

void TcpSocket::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    --users_;
    if (users_ == 0 && close_pending_) {
        ::close(handle_);
        handle_ = -1;
        close_pending_ = false;
    }
}

int TcpSocket::Create(int type, int protocol) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        last_error_ = errno;
        return kCreateFailed;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle_ >= 0 && users_ == 0)
        ::close(handle_);
    handle_ = fd;
    close_pending_ = false;
    receive_slice_set_.store(false, std::memory_order_relaxed); // a new descriptor has none
    // An AF_INET stream with the default protocol is TCP: nothing to ask the
    // kernel, here or on the connections it accepts.
    hold_checked_ = (type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC)) == SOCK_STREAM &&
                    (protocol == 0 || protocol == IPPROTO_TCP);
    holds_last_ = hold_checked_;
    return kOk;
}

int TcpSocket::SetOption(int option, int value) {
    const int fd = Acquire();
    if (fd < 0)
        return -1;
    int rc;
    if (option == SO_SNDTIMEO || option == SO_RCVTIMEO) {
        timeval tv;
        tv.tv_sec = value / 1000;
        tv.tv_usec = static_cast<suseconds_t>(value % 1000) * 1000;
        rc = ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
        if (option == SO_RCVTIMEO)
            receive_slice_set_.store(rc == 0 && value > 0, std::memory_order_relaxed);
    } else {
        rc = ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
    }
    Release();
    return rc == 0 ? 1 : -1;
}

int TcpSocket::SliceMs(int timeout_ms) {
    if (timeout_ms <= 0)
        return 0;
    return std::min(timeout_ms, std::clamp(timeout_ms / 8, 10, 250));
}

// The kernel's own send time-out is only a slice of ours: each time it runs out
// the caller looks whether anything moved and whether it was cancelled.
int TcpSocket::SetSendTimeout(int milliseconds) {
    send_timeout_ms_ = std::max(milliseconds, 0);
    return SetOption(SO_SNDTIMEO, SliceMs(send_timeout_ms_));
}

int TcpSocket::SetReceiveTimeout(int milliseconds) {
    receive_timeout_ms_ = std::max(milliseconds, 0);
    return SetOption(SO_RCVTIMEO, SliceMs(receive_timeout_ms_));
}

int64_t TcpSocket::QueuedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_ >= 0 ? OutQueue(handle_) : 0;
}

// A blocking connect gives up with EINPROGRESS when a slice of the send
// time-out has passed while the handshake goes on in the kernel; wait for it
// here, slice by slice, up to the whole time-out.
bool TcpSocket::WaitConnected(int fd) {
    const auto started = Clock::now();
    const int slice = SliceMs(send_timeout_ms_);
    for (;;) {
        if (Cancelled()) {
            errno = ECANCELED;
            return false;
        }
        if (send_timeout_ms_ > 0 && ElapsedMs(started) >= send_timeout_ms_) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p = {fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, slice > 0 ? slice : 250);
        if (r < 0 && errno != EINTR)
            return false;
        if (r <= 0)
            continue;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return false;
        if (error != 0) {
            errno = error;
            return false;
        }
        return true;
    }
}

bool TcpSocket::Connect(const PeerAddress& peer) {
    const int fd = Acquire();
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&peer.address), sizeof peer.address) == 0;
    if (!connected) {
        // A signal or the slice's end leaves the handshake running; a connect
        // asked again would report EALREADY or EISCONN rather than its outcome.
        if (errno == EINPROGRESS || errno == EALREADY || errno == EINTR)
            connected = WaitConnected(fd);
        else if (errno == EISCONN)
            connected = true;
    }
    const int saved = errno;
    if (!connected)
        last_error_ = saved;
    else
        NoteProgress(); // the handshake is the first sign of a live peer
    Release();
    errno = saved;
    return connected;
}

template <typename Op> ssize_t TcpSocket::BoundedReceive(Op op, Clock::time_point deadline) {
    // The clock is read only once a slice has run out: a call that returns at
    // once, as nearly every one of a transfer's does, pays nothing for it.
    Clock::time_point started;
    bool waiting = false;
    for (;;) {
        const ssize_t n = op();
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        // The kernel's time-out is a slice of ours (see SetReceiveTimeout).
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && receive_timeout_ms_ > 0) {
            if (Cancelled()) {
                last_error_ = ECANCELED;
                return -1;
            }
            if (!waiting) {
                // The slice that just ran out counts as waited.
                started = Clock::now() - std::chrono::milliseconds(SliceMs(receive_timeout_ms_));
                waiting = true;
            }
            if (ElapsedMs(started) < receive_timeout_ms_ && Clock::now() < deadline)
                continue;
            errno = ETIMEDOUT;
        }
        last_error_ = errno;
        return -1;
    }
}

template <typename Op> ssize_t TcpSocket::BoundedSend(int fd, Op op) {
    // The clock restarts whenever the peer acknowledges something: a receiver
    // that drains slowly is progress, one that takes nothing is a stall. It is
    // the socket's, not this call's: a send that took part of its bytes after
    // a long wait, and the next one, share one bound. Read only once a slice
    // has run out, not for every call.
    ssize_t n;
    for (;;) {
        n = op();
        if (n > 0)
            handed_.fetch_add(n, std::memory_order_relaxed);
        if (n >= 0)
            break;
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || send_timeout_ms_ == 0) {
            last_error_ = errno;
            break;
        }
        if (Cancelled()) {
            last_error_ = ECANCELED;
            break;
        }
        if (StalledMs(fd) >= send_timeout_ms_) {
            last_error_ = ETIMEDOUT;
            break;
        }
    }
    return n;
}

int TcpSocket::Send(const void* buffer, int length) {
    const int fd = Acquire();
    if (fd < 0) {
        last_error_ = EBADF;
        return -1;
    }
    const ssize_t n = BoundedSend(
        fd, [&] { return ::send(fd, buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL); });
    Release();
    return n < 0 ? -1 : static_cast<int>(n);
}

int64_t TcpSocket::SendFile(int file_fd, int64_t count) {
    const int fd = Acquire();
    if (fd < 0) {
        last_error_ = EBADF;
        return -1;
    }
    int64_t sent = 0;
    while (sent < count) {
        // From the file's own position, which sendfile moves on; a signal
        // between writes is never mistaken for the end of the file.
        const ssize_t n = BoundedSend(fd, [&] {
            return ::sendfile(fd, file_fd, nullptr, static_cast<std::size_t>(count - sent));
        });
        if (n < 0) {
            if (sent > 0)
                break; // the bytes already sent count; the error shows next time
            Release();
            return -1;
        }
        if (n == 0)
            break; // the end of the file
        sent += n;
    }
    Release();
    return sent;
}

int64_t TcpSocket::ReceiveIntoPipe(int pipe_fd, int64_t count) {
    const int fd = Acquire();
    if (fd < 0) {
        last_error_ = EBADF;
        return -1;
    }
    const ssize_t n = BoundedReceive([&] {
        return ::splice(fd, nullptr, pipe_fd, nullptr, static_cast<std::size_t>(count),
                        SPLICE_F_MOVE);
    });
    Release();
    return n;
}

int TcpSocket::Receive(void* buffer, int length, bool fill) {
    return ReceiveFill(buffer, length, fill, Clock::time_point::max());
}

int TcpSocket::ReceiveBefore(void* buffer, int length, Clock::time_point deadline) {
    return ReceiveFill(buffer, length, true, deadline);
}

int TcpSocket::ReceiveFill(void* buffer, int length, bool fill, Clock::time_point deadline) {
    const int fd = Acquire();
    if (fd < 0) {
        last_error_ = EBADF;
        return -1;
    }
    // Each receive waits up to the time-out: while filling, every piece that
    // arrives starts the wait afresh, up to the deadline for the whole.
    char* p = static_cast<char*>(buffer);
    int received = 0;
    int result;
    for (;;) {
        const ssize_t n = BoundedReceive(
            [&] {
                return ::recv(fd, p + received, static_cast<std::size_t>(length - received), 0);
            },
            deadline);
        if (n < 0) {
            result = -1;
            break;
        }
        received += static_cast<int>(n);
        if (!fill || n == 0 || received >= length) {
            result = received;
            break;
        }
        if (deadline != Clock::time_point::max() && Clock::now() >= deadline) {
            last_error_ = ETIMEDOUT;
            result = -1;
            break;
        }
    }
    Release();
    return result;
}

int TcpSocket::Bind(const PeerAddress& local) {
    local_address_ = local;
    const int fd = Acquire();
    if (fd < 0) {
        last_error_ = EBADF;
        return kBindFailed;
    }
    const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&local_address_.address),
                          sizeof local_address_.address);
    const int error = errno;
    Release();
    if (rc != 0) {
        last_error_ = error;
        Close();
        // Close() records its own (expected) failures on a socket that never
        // connected; the bind's reason is the one worth keeping.
        last_error_ = error;
        return kBindFailed;
    }
    return kOk;
}

bool TcpSocket::Listen() {
    const int fd = Acquire();
    if (fd < 0) {
        last_error_ = EBADF;
        listening_ = false;
        return false;
    }
    const int rc = ::listen(fd, SOMAXCONN);
    if (rc != 0)
        last_error_ = errno;
    Release();
    listening_ = rc == 0;
    return listening_;
}

std::unique_ptr<TcpSocket> TcpSocket::Accept(PeerAddress* peer) {
    const int fd = Acquire();
    if (fd < 0) {
        last_error_ = EBADF;
        return nullptr;
    }
    sockaddr_in remote = {};
    socklen_t length = sizeof remote;
    int accepted;
    do {
        accepted = ::accept4(fd, peer ? reinterpret_cast<sockaddr*>(&remote) : nullptr,
                             peer ? &length : nullptr, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0)
        last_error_ = errno;
    Release();
    if (accepted < 0)
        return nullptr;
    std::unique_ptr<TcpSocket> socket = Adopt(accepted);
    if (!socket) {
        last_error_ = ENOMEM;
        return nullptr;
    }
    // Accepted from TCP, it is TCP (see Create).
    socket->hold_checked_ = hold_checked_ && holds_last_;
    socket->holds_last_ = socket->hold_checked_;
    if (peer) {
        peer->address.sin_family = remote.sin_family;
        peer->address.sin_port = remote.sin_port;
        peer->address.sin_addr = remote.sin_addr;
    }
    return socket;
}

bool TcpSocket::Close() {
    return Close(nullptr);
}

bool TcpSocket::Close(std::string* tail) {
    const int fd = Acquire();
    if (fd < 0)
        return false;
    // SHUT_WR lets the peer see the end of our stream. A listening socket has no
    // stream: shutting down its receiving side is what wakes a thread blocked in
    // accept() on Linux.
    const bool listening = listening_;
    // A connection the peer has already reset refuses the shutdown (ENOTCONN).
    // The reset's own error may have gone to an earlier send, after which a
    // receive reads as an orderly end: that must not pass for the peer's close.
    const bool shut = ::shutdown(fd, listening ? SHUT_RDWR : SHUT_WR) == 0;
    if (!shut) {
        int pending = 0;
        socklen_t length = sizeof pending;
        last_error_ = errno;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0)
            last_error_ = pending; // the reset itself, when nothing took it yet
    }
    const bool orderly = !listening && shut && WaitForPeerEnd(fd, tail);
    // Given up on (or reset by) the peer: what is still queued must not reach
    // it after all. Released in order, the kernel would go on delivering it,
    // and a receiver could store a file that this side reports as not sent; a
    // reset ends the connection for both.
    if (!listening && !orderly)
        ResetOnRelease(fd);
    ReleaseClosing();
    return orderly;
}

bool TcpSocket::WaitForPeerEnd(int fd, std::string* tail) {
    // Our last bytes may still sit in the send queue behind a slow link; the
    // peer's end can only come after it has read them. So the bound is on time
    // without progress (data acknowledged or arriving), not on the whole wait.
    // The clock is the one the sends ran (StalledMs): the bound counts from
    // the last progress of the data phase, not from the start of this wait.
    // With the kernel's receive slice in place the receive itself is the wait:
    // it returns with the peer's end, its bytes or a reset as they come, or
    // once a slice has passed, where a poll before each look would cost a
    // system call and a second wake-up for every file. Without a slice, poll
    // bounds each wait so that a cancel is still seen.
    const bool sliced = receive_slice_set_.load(std::memory_order_relaxed);
    const int slice = SliceMs(receive_timeout_ms_);
    char scratch[2048];
    // Often the peer's end is already here (a receiver closes after it read
    // ours): look before waiting.
    bool look = true;
    for (;;) {
        if (!look) {
            pollfd p = {fd, POLLIN, 0};
            const int r = ::poll(&p, 1, slice > 0 ? slice : (cancel_ ? 250 : -1));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                last_error_ = errno;
                return false;
            }
            if (r == 0 && !MayWaitOn(fd))
                return false;
            look = r > 0;
            continue;
        }
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, sliced ? 0 : MSG_DONTWAIT);
        if (n == 0)
            return true;
        if (n > 0) {
            if (tail && tail->size() < kTailBytes)
                tail->append(scratch,
                             std::min(static_cast<std::size_t>(n), kTailBytes - tail->size()));
            NoteProgress();
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Sliced, a whole slice went by in the receive; else wait in poll.
            if (sliced && !MayWaitOn(fd))
                return false;
            look = sliced;
            continue;
        }
        last_error_ = errno;
        return false;
    }
}

bool TcpSocket::MayWaitOn(int fd) {
    if (Cancelled()) {
        last_error_ = ECANCELED;
        return false;
    }
    if (receive_timeout_ms_ > 0 && StalledMs(fd) >= receive_timeout_ms_) {
        last_error_ = ETIMEDOUT;
        return false;
    }
    return true;
}

void TcpSocket::Abort() {
    const int fd = Acquire();
    if (fd < 0)
        return;
    ResetOnRelease(fd);
    ReleaseClosing();
}

void TcpSocket::ResetOnRelease(int fd) {
    linger hard = {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void TcpSocket::ReleaseClosing() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        close_pending_ = true;
    }
    Release();
}

void TcpSocket::Interrupt() {
    const int fd = Acquire();
    if (fd < 0)
        return;
    ::shutdown(fd, SHUT_RDWR);
    Release();
}

uint16_t TcpSocket::BoundPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle_ < 0)
        return 0;
    sockaddr_in sa = {};
    socklen_t length = sizeof sa;
    if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&sa), &length) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

bool TcpSocket::HoldsLast(int fd) {
    if (!hold_checked_) {
        // Only TCP resets a connection closed with unread data, and only its
        // poll honours the low-water mark that the end's wait relies on; over
        // another kind of stream (a socketpair in tests) nothing is held back.
        int protocol = 0;
        socklen_t length = sizeof protocol;
        holds_last_ = ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 &&
                      protocol == IPPROTO_TCP;
        hold_checked_ = true;
    }
    return holds_last_;
}

int64_t TcpSocket::WaitForBytes(int fd, int need, bool* end) {
    *end = false;
    if (need > 1 && PeerEnded(fd)) {
        // Near the end of the stream the peer's end has mostly come already
        // (a small file's sender shuts down right after its last block): one
        // look tells, and spares the low-water mark that only a wait needs.
        *end = true;
        return InQueue(fd); // all the data there is: it came before the end
    }
    if (need > low_water_) {
        // A lone waiting byte must then not make the socket readable: poll
        // wakes for a second byte, the peer's end or an error.
        ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &need, sizeof need);
        low_water_ = need;
    }
    // The clock is read only once there is something to wait for: a block
    // that is already there, as nearly every one of a transfer's is, pays
    // nothing for it.
    Clock::time_point started;
    const int slice = SliceMs(receive_timeout_ms_);
    for (bool first = true;; first = false) {
        const int64_t waiting = InQueue(fd);
        if (waiting >= need)
            return waiting;
        if (first)
            started = Clock::now();
        pollfd p = {fd, POLLIN | POLLRDHUP, 0};
        int r = ::poll(&p, 1, 0);
        const bool looked_at_once = r != 0;
        if (r == 0)
            r = ::poll(&p, 1, slice > 0 ? slice : (cancel_ ? 250 : -1));
        if (r < 0 && errno != EINTR) {
            last_error_ = errno;
            return -1;
        }
        if (r > 0 && (p.revents & POLLERR)) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            last_error_ = error != 0 ? error : ECONNRESET;
            return -1;
        }
        if (r > 0 && (p.revents & (POLLRDHUP | POLLHUP))) {
            *end = true;
            return InQueue(fd); // all the data there is: it came before the end
        }
        // Readable below the mark without an end: TCP says so when its window
        // is nearly shut. The end is due at once then; look again shortly.
        if (r > 0 && looked_at_once && InQueue(fd) < need)
            ::poll(nullptr, 0, 5);
        if (r > 0)
            continue;
        if (Cancelled()) {
            last_error_ = ECANCELED;
            return -1;
        }
        if (receive_timeout_ms_ > 0 && ElapsedMs(started) >= receive_timeout_ms_) {
            last_error_ = ETIMEDOUT;
            return -1;
        }
    }
}

bool TcpSocket::PeerEnded(int fd) {
    // An error goes the long way, which reports it.
    pollfd p = {fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0 &&
           (p.revents & POLLERR) == 0;
}

// How much of what waits may be read: never the last byte once the peer's end
// has come or the caller expects no more than that byte; a lone byte otherwise
// (more must follow it). 0 with *last when only the last byte is left.
int64_t TcpSocket::HoldingTake(int fd, int64_t wanted, bool near_end, bool* last) {
    bool end = false;
    const int64_t waiting = WaitForBytes(fd, near_end ? 2 : 1, &end);
    if (waiting < 0)
        return -1;
    if (waiting >= 2)
        return std::min(wanted, waiting - 1);
    *last = end && waiting == 1;
    return end ? 0 : waiting;
}

int TcpSocket::ReceiveHoldingLast(void* buffer, int length, bool near_end, bool* last) {
    *last = false;
    const int fd = Acquire();
    if (fd < 0) {
        last_error_ = EBADF;
        return -1;
    }
    ssize_t n = -1;
    if (!HoldsLast(fd)) {
        n = BoundedReceive([&] { return ::recv(fd, buffer, static_cast<std::size_t>(length), 0); });
    } else {
        const int64_t take = HoldingTake(fd, length, near_end, last);
        if (*last) {
            // The stream's last byte: handed out, and left where it is.
            n = ::recv(fd, buffer, 1, MSG_PEEK | MSG_DONTWAIT);
            *last = n == 1;
        } else if (take >= 0) {
            n = take > 0 ? ::recv(fd, buffer, static_cast<std::size_t>(take), MSG_DONTWAIT) : 0;
        }
        if (n < 0 && take >= 0)
            last_error_ = errno;
    }
    Release();
    return n < 0 ? -1 : static_cast<int>(n);
}

int TcpSocket::PeekLastIfEnded(void* buffer) {
    const int fd = Acquire();
    if (fd < 0)
        return 0;
    int n = 0;
    if (HoldsLast(fd) && PeerEnded(fd) && InQueue(fd) == 1)
        n = ::recv(fd, buffer, 1, MSG_PEEK | MSG_DONTWAIT) == 1 ? 1 : 0;
    Release();
    return n;
}

int64_t TcpSocket::ReceiveIntoPipeHoldingLast(int pipe_fd, int64_t count, bool near_end,
                                              bool* last_remains) {
    *last_remains = false;
    const int fd = Acquire();
    if (fd < 0) {
        last_error_ = EBADF;
        return -1;
    }
    ssize_t n = -1;
    if (!HoldsLast(fd)) {
        n = BoundedReceive([&] {
            return ::splice(fd, nullptr, pipe_fd, nullptr, static_cast<std::size_t>(count),
                            SPLICE_F_MOVE);
        });
    } else {
        const int64_t take = HoldingTake(fd, count, near_end, last_remains);
        n = take;
        if (take > 0) {
            n = ::splice(fd, nullptr, pipe_fd, nullptr, static_cast<std::size_t>(take),
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n < 0)
                last_error_ = errno;
        }
    }
    Release();
    return n;
}

bool TcpSocket::ConsumeHeld() {
    const int fd = Acquire();
    if (fd < 0) {
        last_error_ = EBADF;
        return false;
    }
    char scratch[64];
    ssize_t n;
    do {
        n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    } while (n > 0 || (n < 0 && errno == EINTR));
    // Once the peer's end has come, reading gives 0 even after a reset that
    // followed it; the socket's pending error is what tells the two apart.
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (n < 0 && error == 0)
        error = errno;
    if (error != 0)
        last_error_ = error;
    Release();
    return error == 0;
}
