#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <sys/types.h>

#include "platform/PeerAddress.h"

// One blocking TCP/IPv4 endpoint. Failures are results plus a recorded errno in
// LastError(); nothing throws.
//
// Threading: one thread uses a socket at a time, except that Close() and
// Interrupt() may be called from another thread while a call blocks in
// Accept/Connect/Send/Receive. They wake that call; the descriptor itself is
// released only once no call is inside it, so its number is never closed while
// the kernel could hand it to another connection.
class TcpSocket {
public:
    enum Result { kOk = 1, kCreateFailed = 3, kBindFailed = 4 };

    TcpSocket();
    ~TcpSocket();
    // A socket over a descriptor that is already connected, which it then owns:
    // one end of a socketpair lets tests run a worker without a listener and
    // its timing. nullptr (and the descriptor closed) when out of memory.
    static std::unique_ptr<TcpSocket> Adopt(int connected_fd);
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    int Create(int type, int protocol);
    int SetOption(int option, int value);
    // The send time-out bounds a connect, and how long Send waits while nothing
    // moves: a send whose data is still being acknowledged, however slowly,
    // is not timed out. 0: wait without bound.
    int SetSendTimeout(int milliseconds);
    // Bounds how long a receive waits while nothing arrives, and how long Close
    // waits for the peer's end while nothing moves (see Close). 0: no bound.
    int SetReceiveTimeout(int milliseconds);
    // A flag (owned by the caller, outliving the socket) that ends a connect,
    // a blocked send and Close's wait within a fraction of a second once set;
    // the call then fails with ECANCELED.
    void SetCancelFlag(const std::atomic<bool>* flag) { cancel_ = flag; }
    bool Connect(const PeerAddress& peer);
    // One send of at most length bytes (MSG_NOSIGNAL); the count accepted, or -1
    // (ETIMEDOUT once nothing has been accepted or acknowledged for the send
    // time-out).
    int Send(const void* buffer, int length);
    // Sends up to count bytes of a file from its current position (sendfile:
    // no copy through user space), under the same bound as Send. The bytes
    // sent (fewer only at the end of the file or after a failure that the
    // next call reports), or -1.
    int64_t SendFile(int file_fd, int64_t count);
    // One receive of up to count bytes straight into a pipe (splice), bounded
    // as Receive is; 0 when the peer has closed, -1 on failure.
    int64_t ReceiveIntoPipe(int pipe_fd, int64_t count);
    // fill false: one recv, 0 when the peer has closed; fill true: until length
    // bytes have come or the peer closed. -1 on failure, cancel or time-out
    // (ETIMEDOUT once nothing has arrived for the receive time-out).
    int Receive(void* buffer, int length, bool fill);
    // As Receive with fill, but the whole of length must have come by deadline,
    // however it trickles in: -1 with ETIMEDOUT once the deadline has passed,
    // even while pieces keep arriving. Each wait is bounded by the receive
    // time-out as well.
    int ReceiveBefore(void* buffer, int length, std::chrono::steady_clock::time_point deadline);
    // When this socket came to be connected: the accept that made it, or its
    // adoption; the start of an accepted connection's first deadline.
    std::chrono::steady_clock::time_point Opened() const { return opened_; }
    // The receiving calls below leave the stream's last byte unread in the
    // socket, so that this side's death before it has acted on the stream
    // resets the connection (a socket closed with unread data is reset, not
    // closed in order) and the peer learns of it. The last byte is found by
    // the peer's end: the last available byte is never read once the end has
    // come, nor while the caller expects at most that byte more (near_end);
    // it is handed out as a peek then, ordinary data to the caller, still in
    // the socket until ConsumeHeld takes it. Earlier, whatever waits may be
    // read (a lone byte cannot be the last while more is expected), so the
    // receive buffer never stays pinned by a held byte mid-stream.
    //
    // One bounded receive of up to length bytes under that rule; *last is set
    // when the bytes returned end with the peeked last byte (the stream is then
    // over for the caller). 0: the stream ended with no byte left to hold.
    // -1 on failure, cancel or time-out.
    int ReceiveHoldingLast(void* buffer, int length, bool near_end, bool* last);
    // Without waiting: when the peer's end has come with just one byte left,
    // peeks that last byte into buffer (held as above) and returns 1; else 0,
    // and nothing was read. Lets a caller that has all but the last byte take
    // it along in one go.
    int PeekLastIfEnded(void* buffer);
    // The same straight into a pipe (splice); the last byte cannot be peeked
    // into a pipe, so when only it remains this returns 0 with *last_remains
    // set, and the caller takes it with ReceiveHoldingLast.
    int64_t ReceiveIntoPipeHoldingLast(int pipe_fd, int64_t count, bool near_end,
                                       bool* last_remains);
    // Reads the held byte and the end of the stream. True when the connection
    // still stands in order; false when the peer has reset it meanwhile (it
    // gave up waiting), so that what the caller did with the stream is not
    // what the peer will report.
    bool ConsumeHeld();
    int Bind(const PeerAddress& local);
    bool Listen();
    // A new connected socket owned by the caller, or nullptr (error recorded here).
    std::unique_ptr<TcpSocket> Accept(PeerAddress* peer);
    // Half-close, read and discard until the peer has closed, release the
    // descriptor. Safe to call any number of times. Returns true when the peer
    // closed its side in order. The wait goes on as long as our queued data is
    // still being acknowledged (a slow link can hold megabytes in the send
    // queue); it fails on a reset, on a cancel, or once nothing has moved for
    // the receive time-out (ETIMEDOUT), and then resets the connection, so
    // that data still queued is not delivered after the failure.
    bool Close();
    // Close, keeping the first bytes the peer sent after our end (at most
    // kTailBytes; the rest is discarded as Close discards all of it).
    static constexpr std::size_t kTailBytes = 4096;
    bool Close(std::string* tail);
    // Releases the descriptor at once with a reset instead of an orderly end, so
    // that the peer's next send or receive fails rather than looking complete.
    void Abort();
    // Wakes any call blocked on this socket (shutdown of both directions) without
    // releasing the descriptor. For owners that must end a stuck transfer.
    void Interrupt();

    // Bytes sent into the connection that the peer has not acknowledged yet
    // (unsent and in flight); 0 when unknown.
    int64_t QueuedBytes() const;

    int LastError() const { return last_error_; }
    void SetLastError(int error) { last_error_ = error; }
    bool IsListening() const { return listening_; }
    bool IsOpen() const;
    const PeerAddress& LocalAddress() const { return local_address_; }
    // The port the kernel actually bound (useful after binding port 0), 0 if none.
    uint16_t BoundPort() const;

private:
    explicit TcpSocket(int accepted_fd);
    int Acquire();
    void Release();
    bool Cancelled() const {
        const std::atomic<bool>* flag = cancel_.load(std::memory_order_relaxed);
        return flag && flag->load(std::memory_order_relaxed);
    }
    // How long one blocking step may last before the caller looks at progress
    // and the cancel flag again.
    static int SliceMs(int timeout_ms);
    bool WaitConnected(int fd);
    // Close's wait for the peer's end of the stream after our own: true when it
    // came in order; false on a reset, a cancel, or the receive time-out passing
    // without progress (reason in last_error_).
    bool WaitForPeerEnd(int fd, std::string* tail);
    // After a wait that saw nothing: false once cancelled or stalled for the
    // receive time-out (reason in last_error_).
    bool MayWaitOn(int fd);
    // Makes the descriptor's release a reset (SO_LINGER 0) instead of an
    // orderly close.
    static void ResetOnRelease(int fd);
    // Marks the socket for closing and drops this user; the descriptor is
    // released when its last user is done.
    void ReleaseClosing();
    // Runs a sending call again while the kernel's slice runs out and the
    // peer keeps acknowledging; its result, or -1 (error in last_error_).
    // Defined, and only used, in TcpSocket.cpp.
    template <typename Op> ssize_t BoundedSend(int fd, Op op);
    // Runs a receiving call again while the kernel's slice runs out, up to the
    // receive time-out since the call began or the deadline, whichever comes
    // first; its result, or -1.
    template <typename Op>
    ssize_t BoundedReceive(Op op, std::chrono::steady_clock::time_point deadline =
                                      std::chrono::steady_clock::time_point::max());
    int ReceiveFill(void* buffer, int length, bool fill,
                    std::chrono::steady_clock::time_point deadline);
    // Whether this stream holds its last byte back (TCP only); sets the
    // low-water mark that the wait relies on, once.
    bool HoldsLast(int fd);
    // Waits, as a receive is bounded, until at least need bytes are there or
    // the peer's end has come (*end); the bytes there, or -1.
    int64_t WaitForBytes(int fd, int need, bool* end);
    // Whether the peer's end of the stream has come, at a look (no wait).
    static bool PeerEnded(int fd);
    int64_t HoldingTake(int fd, int64_t wanted, bool near_end, bool* last);

    mutable std::mutex mutex_;
    int handle_ = -1;
    int users_ = 0;
    bool close_pending_ = false;
    // Written by the closing thread and by a call it wakes, hence atomic.
    std::atomic<int> last_error_{0};
    PeerAddress local_address_;
    std::atomic<bool> listening_{false};
    // Set by the thread that uses the socket, before the calls they bound;
    // atomic because Close may come from another thread.
    std::atomic<int> send_timeout_ms_{0};
    std::atomic<int> receive_timeout_ms_{0};
    // Whether the kernel's receive time-out holds a slice of ours, so that a
    // blocking receive returns at least once a slice.
    std::atomic<bool> receive_slice_set_{false};
    std::atomic<const std::atomic<bool>*> cancel_{nullptr};
    // Progress of our sending direction, kept across calls: a stall is timed
    // from the last time the peer acknowledged anything, however many sends,
    // sendfiles and the closing wait it spans. handed_ counts the bytes the
    // kernel took from us; what it holds of them unacknowledged is SIOCOUTQ.
    // Atomic, since a Close may come from another thread.
    void NoteProgress();
    int64_t StalledMs(int fd);
    std::atomic<int64_t> handed_{0};
    std::atomic<int64_t> acked_seen_{0};
    std::atomic<int64_t> progress_at_ms_{0};
    std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
    // Known from Create, and for an accepted connection from its listener;
    // else set by the receiving thread on its first holding receive.
    bool hold_checked_ = false;
    bool holds_last_ = false;
    int low_water_ = 1; // SO_RCVLOWAT as last set
};
