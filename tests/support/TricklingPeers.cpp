/*
 * Opens many non-blocking TCP connections from one thread and keeps them alive with single bytes,
 * all through one epoll loop. Each round of Run starts more connects, handles the events that
 * finish a handshake or report the receiver's close, and sends a byte per connection when the
 * interval is over. The connections and the epoll descriptor belong to that thread, while the test
 * reads atomic counters, and why_ and end_times_ under the mutex.
 */
#include "tests/support/TricklingPeers.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/TestNamespaces.h"

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Address(const std::string& dotted, uint16_t port) {
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, dotted.c_str(), &sa.sin_addr);
    return sa;
}

} // namespace

TricklingPeers::TricklingPeers(Plan plan) : plan_(std::move(plan)) {
    // Started in the body and held in the last member, so the thread finds every other member
    // already initialised.
    thread_ = std::thread([this] { Run(); });
}

TricklingPeers::~TricklingPeers() {
    // The loop sees this after at most one 20 ms wait plus the work of a round, so the join is
    // short.
    stop_ = true;
    thread_.join();
}

std::string TricklingPeers::why() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return why_;
}

std::vector<double> TricklingPeers::end_times() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return end_times_;
}

// Must run on the worker thread before its first socket: entering a namespace moves only the
// calling thread, and a socket stays in the namespace it was made in.
bool TricklingPeers::Setup() {
    if (plan_.netns.empty())
        return true;
    std::string why;
    if (TestNamespaces::Enter(plan_.netns, &why))
        return true;
    std::lock_guard<std::mutex> lock(mutex_);
    why_ = why;
    return false;
}

void TricklingPeers::Run() {
    if (!Setup()) {
        failed_ = true;
        return;
    }
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    // Sized once and never grown, so an index stored in an epoll event stays valid for the whole
    // run.
    c_.resize(static_cast<std::size_t>(plan_.connections));
    auto tick = Clock::now();
    std::vector<epoll_event> events(512);
    while (!stop_.load()) {
        OpenMore();
        const int n = ::epoll_wait(ep_, events.data(), static_cast<int>(events.size()), 20);
        for (int i = 0; i < n; ++i)
            OnEvent(events[static_cast<std::size_t>(i)].data.u32,
                    events[static_cast<std::size_t>(i)].events);
        if (Clock::now() - tick >= plan_.interval) {
            // Restarting from now means a late round is not made up for by a burst of bytes.
            tick = Clock::now();
            TrickleAll();
        }
    }
    for (Connection& k : c_)
        if (k.fd >= 0)
            ::close(k.fd);
    if (ep_ >= 0)
        ::close(ep_);
}

void TricklingPeers::OpenMore() {
    // Few enough handshakes at once that the receiver's backlog never drops a SYN.
    constexpr int kMaxPending = 256;
    const sockaddr_in source = Address(plan_.source, 0);
    const sockaddr_in destination = Address(plan_.destination, plan_.port);
    // With 1000 connections, 256 start at once and the others follow as handshakes finish. A
    // failed attempt still advances started_, so it is counted and not retried.
    for (; started_ < plan_.connections && pending_ < kMaxPending; ++started_) {
        Connection& k = c_[static_cast<std::size_t>(started_)];
        k.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const bool bound = k.fd >= 0 && ::bind(k.fd, reinterpret_cast<const sockaddr*>(&source),
                                               sizeof source) == 0;
        if (!bound || (::connect(k.fd, reinterpret_cast<const sockaddr*>(&destination),
                                 sizeof destination) != 0 &&
                       errno != EINPROGRESS)) {
            if (k.fd >= 0)
                ::close(k.fd);
            k.fd = -1;
            ++not_connected_;
            continue;
        }
        epoll_event e = {};
        // EPOLLOUT reports the end of the handshake, whether it succeeded or failed.
        e.events = EPOLLOUT | EPOLLRDHUP;
        e.data.u32 = static_cast<uint32_t>(started_);
        ::epoll_ctl(ep_, EPOLL_CTL_ADD, k.fd, &e);
        ++pending_;
        k.since = Clock::now();
    }
}

void TricklingPeers::OnEvent(uint32_t index, uint32_t events) {
    Connection& k = c_[index];
    // The slot may have been dropped earlier.
    if (k.fd < 0)
        return;
    if (k.connected) {
        // The receiver reset or closed its end.
        if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
            Drop(k, true);
        return;
    }
    --pending_;
    int error = 0;
    // Being writable does not prove success; SO_ERROR holds the result of the connect.
    socklen_t length = sizeof error;
    ::getsockopt(k.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
        Drop(k, false);
        ++not_connected_;
        return;
    }
    k.connected = true;
    ++connected_;
    epoll_event watch = {};
    // EPOLLOUT is taken out because an idle connection is nearly always writable and would make
    // every epoll_wait return at once.
    watch.events = EPOLLRDHUP;
    watch.data.u32 = index;
    ::epoll_ctl(ep_, EPOLL_CTL_MOD, k.fd, &watch);
    if (!plan_.opening.empty() &&
        ::send(k.fd, plan_.opening.data(), plan_.opening.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
        Drop(k, true);
}

void TricklingPeers::TrickleAll() {
    for (Connection& k : c_) {
        if (k.fd < 0 || !k.connected || k.next >= plan_.trickle.size())
            continue;
        // On EAGAIN the same byte is tried again next interval. Once the trickle is used up, the
        // connection stays open and silent.
        if (::send(k.fd, &plan_.trickle[k.next], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
            ++k.next;
        else if (errno != EAGAIN)
            Drop(k, true);
    }
}

// With by_peer false the caller does the counting, so a failed handshake never appears among the
// ended connections.
void TricklingPeers::Drop(Connection& k, bool by_peer) {
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, k.fd, nullptr);
    ::close(k.fd);
    k.fd = -1;
    if (by_peer) {
        ++ended_;
        std::lock_guard<std::mutex> lock(mutex_);
        end_times_.push_back(std::chrono::duration<double>(Clock::now() - k.since).count());
    }
}
