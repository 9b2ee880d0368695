#include "TcpSocket.h"

#include <cerrno>
#include <new>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

TcpSocket::TcpSocket() = default;

TcpSocket::TcpSocket(int accepted_fd) : handle_(accepted_fd) {}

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
        tv.tv_usec = (value % 1000) * 1000;
        rc = ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
    } else {
        rc = ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
    }
    Release();
    return rc == 0 ? 1 : -1;
}

int TcpSocket::SetSendTimeout(int milliseconds) { return SetOption(SO_SNDTIMEO, milliseconds); }
int TcpSocket::SetReceiveTimeout(int milliseconds) { return SetOption(SO_RCVTIMEO, milliseconds); }

bool TcpSocket::Connect(const PeerAddress& peer) {
    const int fd = Acquire();
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer.address), sizeof peer.address);
    } while (rc != 0 && errno == EINTR);
    const int saved = errno;
    Release();
    errno = saved;
    return rc == 0;
}

int TcpSocket::Send(const void* buffer, int length) {
    const int fd = Acquire();
    if (fd < 0) {
        last_error_ = EBADF;
        return -1;
    }
    ssize_t n;
    do {
        n = ::send(fd, buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        last_error_ = errno;
    Release();
    return n < 0 ? -1 : static_cast<int>(n);
}

int TcpSocket::Receive(void* buffer, int length, bool fill) {
    const int fd = Acquire();
    if (fd < 0) {
        last_error_ = EBADF;
        return -1;
    }
    char* p = static_cast<char*>(buffer);
    int received = 0;
    int result;
    for (;;) {
        const ssize_t n = ::recv(fd, p + received, static_cast<std::size_t>(length - received), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            last_error_ = errno;
            result = -1;
            break;
        }
        received += static_cast<int>(n);
        if (!fill || n == 0 || received >= length) {
            result = received;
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

TcpSocket* TcpSocket::Accept(PeerAddress* peer) {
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
    auto* socket = new (std::nothrow) TcpSocket(accepted);
    if (!socket) {
        ::close(accepted);
        last_error_ = ENOMEM;
        return nullptr;
    }
    if (peer) {
        peer->address.sin_family = remote.sin_family;
        peer->address.sin_port = remote.sin_port;
        peer->address.sin_addr = remote.sin_addr;
    }
    return socket;
}

bool TcpSocket::Close() {
    const int fd = Acquire();
    if (fd < 0)
        return false;
    // SHUT_WR lets the peer see the end of our stream. A listening socket has no
    // stream: shutting down its receiving side is what wakes a thread blocked in
    // accept() on Linux.
    if (::shutdown(fd, listening_ ? SHUT_RDWR : SHUT_WR) != 0)
        last_error_ = errno;
    bool orderly = false;
    char scratch[2048];
    for (;;) {
        ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_PEEK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            orderly = true;
            break;
        }
        if (n < 0) {
            last_error_ = errno;
            break;
        }
        do {
            n = ::recv(fd, scratch, sizeof scratch, 0);
        } while (n < 0 && errno == EINTR);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        close_pending_ = true;
    }
    Release();
    return orderly;
}

void TcpSocket::Abort() {
    const int fd = Acquire();
    if (fd < 0)
        return;
    linger hard = {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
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
