#include "engine/socket_thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/PerfClock.h"
#include "platform/ByteBuffer.h"
#include "platform/NewUuidString.h"

namespace vell {

std::atomic<bool> socket_thread::zero_copy_enabled{true};
std::atomic<bool> socket_thread::zero_copy_forced{false};

namespace {

// The smallest block for which the receiver's splice pays (see ZeroCopyPays).
constexpr int32_t kSpliceMinBlock = 256 * 1024;

// The whole block goes out, Send being called again for whatever it did not
// take; the bytes accepted, or the failed call's negative result.
int64_t SendAll(TcpSocket& socket, const uint8_t* data, int32_t length) {
    int32_t sent = 0;
    while (sent < length) {
        const int n = socket.Send(data + sent, length - sent);
        if (n < 0)
            return n;
        if (n == 0)
            break;
        sent += n;
    }
    return sent;
}

// Names the receiver refuses so that a stored file always lands directly in
// the download folder.
bool IsRefusedName(const char* name) {
    return name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
           std::strpbrk(name, "/\\:") != nullptr;
}

} // namespace

socket_thread::socket_thread() : file_("./") {}

socket_thread::~socket_thread() {
    if (!stop_and_wait(5.0)) {
        // The body is stuck in a blocking call that has not reached its own
        // time-out. Nothing it uses may be released while it runs, so wake the
        // call and wait for the end; every step left after the wake is bounded.
        do {
            interrupt();
        } while (!wait_finished(1.0));
    }
    hook.reset();
    socket_.reset();
    peer_.reset();
    auth_data.buffer.Delete();
    release_buffer();
}

void socket_thread::interrupt() {
    if (socket_)
        socket_->Interrupt();
}

const char* socket_thread::state_name() const {
    return ThreadStateName(state.load());
}

double socket_thread::statistic(StatKind kind) const {
    const bool done = finished.load(std::memory_order_acquire);
    const double bytes = static_cast<double>(bytes_transferred.load(std::memory_order_relaxed));
    const double t = timer.load(std::memory_order_relaxed);
    switch (kind) {
    case FINAL_BYTES:
        return done ? bytes : 0.0;
    case FINAL_SECONDS:
        return done ? t : 0.0;
    case RUNNING_BYTES:
        return done ? 0.0 : bytes;
    case RUNNING_SECONDS:
        return done ? 0.0 : PerfClock::Instance().Elapsed() - t;
    case AVERAGE_RATE:
        return done && t > 0 ? bytes / t : 0.0;
    case CURRENT_RATE: {
        if (done)
            return 0.0;
        const double d = PerfClock::Instance().Elapsed() - t;
        return d > 0 ? bytes / d : 0.0;
    }
    default:
        return 0.0;
    }
}

void socket_thread::record_snapshot(char name[FileRecord::kNameSize], int32_t* size) const {
    std::lock_guard<std::mutex> lock(record_mutex_);
    if (name)
        std::memcpy(name, record_.name, FileRecord::kNameSize);
    if (size)
        *size = record_.size;
}

worker_snapshot socket_thread::snapshot() const {
    worker_snapshot s;
    // finished first: once it reads true, every other field holds its final
    // value, and the stored path may be read.
    s.finished = finished.load(std::memory_order_acquire);
    s.receiving = receiving_;
    s.failed = failed.load() != 0;
    s.state = state.load();
    s.state_name = ThreadStateName(s.state);
    s.succeeded = s.finished && !s.failed && s.state == COMPLETED;
    s.code = s.failed ? completion_code.load() : 0;
    s.system_error = s.failed ? system_error.load() : 0;
    char name[FileRecord::kNameSize];
    record_snapshot(name, &s.announced_size);
    name[sizeof name - 1] = '\0';
    s.name = name;
    if (receiving_) {
        std::lock_guard<std::mutex> lock(record_mutex_);
        s.local_size = record_.FullSize();
    } else {
        s.local_size = local_size_.load();
    }
    s.bytes = bytes_transferred.load();
    s.zero_copy = zero_copy_.load();
    s.peer_address = peer_address();
    s.peer_port = peer_port();
    {
        std::lock_guard<std::mutex> lock(record_mutex_);
        s.secure = hook_report_.secure;
        s.peer_id = hook_report_.peer_id;
        s.hook_detail = hook_report_.detail;
    }
    if (s.finished) {
        s.stored_path = stored_path_;
        // The timer holds the data phase's length once it ended; a worker that
        // ended earlier still holds its construction reading there.
        const double t = timer.load();
        s.seconds = s.state == COMPLETED ? t : std::max(0.0, PerfClock::Instance().Elapsed() - t);
        s.rate = statistic(AVERAGE_RATE);
    } else {
        s.seconds = statistic(RUNNING_SECONDS);
        s.rate = statistic(CURRENT_RATE);
    }
    return s;
}

uint32_t socket_thread::peer_address() const {
    return peer_ ? peer_->HostOrderAddress() : 0;
}
uint16_t socket_thread::peer_port() const {
    return peer_ ? peer_->Port() : 0;
}

bool socket_thread::start_sender(const char* folder, const char* name, const PeerAddress& peer,
                                 int32_t block_size_in, std::unique_ptr<TcpSocket> connected) {
    block_size = block_size_in;
    connected_ = connected != nullptr;
    socket_ = connected ? std::move(connected) : std::make_unique<TcpSocket>();
    socket_->SetCancelFlag(&stop_requested);
    peer_ = std::make_unique<PeerAddress>(peer);
    file_.SetFolder(folder);
    name_ = name ? name : "";
    {
        std::lock_guard<std::mutex> lock(record_mutex_);
        record_.SetName(name_.c_str());
    }
    if (!hook)
        hook = std::make_unique<authentycryptor>();
    stack_request = hook->stack_bytes();
    // Nothing the owner does next depends on the body having begun (it reads
    // as running from here on), and a command line keeping files in flight
    // must not pay a thread's scheduling for every file.
    return start(&socket_thread::send_body, false) || fail_start();
}

bool socket_thread::start_sender(const char* folder, const char* name, const PeerAddress& peer,
                                 int32_t block_size_in) {
    return start_sender(folder, name, peer, block_size_in, nullptr);
}

bool socket_thread::start_receiver(const char* folder, std::unique_ptr<TcpSocket> socket,
                                   const PeerAddress& peer, int32_t block_size_in) {
    block_size = block_size_in;
    receiving_ = true;
    socket_ = std::move(socket);
    socket_->SetCancelFlag(&stop_requested);
    peer_ = std::make_unique<PeerAddress>(peer);
    // The temporary file's path is built from the folder; a relative folder
    // would be joined to itself when that path is opened.
    file_.SetFolder(AbsoluteFolder(folder ? folder : ".").c_str());
    if (!hook)
        hook = std::make_unique<authentycryptor>();
    stack_request = hook->stack_bytes();
    // The listener hands the connection over and goes straight back to
    // accepting: nothing it does next depends on the body having begun.
    if (start(&socket_thread::receive_body, false))
        return true;
    // Nobody will read this connection: reset it rather than leave the
    // destructor's orderly close waiting on a peer that keeps sending.
    socket_->Abort();
    return fail_start();
}

bool socket_thread::fail_start() {
    // No thread: the worker keeps its constructed state but must not pass for
    // a success. The thread resources ran out, which is what the code says.
    failed.store(1);
    completion_code.store(OUT_OF_MEMORY);
    system_error.store(EAGAIN);
    if (on_end)
        on_end->notify();
    return false;
}

bool socket_thread::ZeroCopyPays(bool receiving, int64_t size, int32_t block) {
    // Measured with both ends on one machine (bench/transfer.sh), the CPU of
    // each end and the wall time. sendfile lowers the sender's CPU from 64 KiB
    // blocks on, but the receiver then copies out of the sender's page-cache
    // pages and pays more than the sender saved: up to 256 KiB blocks the two
    // ends together spend a tenth more, at 1 MiB as much or more, and the copy
    // is never slower.
    if (!receiving || size < kZeroCopyMinBytes)
        return false;
    // Splice costs the receiver more than recv and write at small blocks (a
    // quarter at 1 KiB, a tenth at 4 KiB), about the same at 16 and 64 KiB,
    // and from 256 KiB up to a tenth less into tmpfs (the same into ext4),
    // where it is also the fastest.
    return block >= kSpliceMinBlock;
}

bool socket_thread::ChangesNoByte() const {
    // Only the base class itself is known to change no byte; any other hook
    // gets every block through its encode and decode.
    if (!hook)
        return false;
    const authentycryptor& used = *hook; // typeid evaluates an expression with effects
    return typeid(used) == typeid(authentycryptor);
}

bool socket_thread::UsesZeroCopy(int64_t size) const {
    if (!zero_copy_enabled.load() || !ChangesNoByte())
        return false;
    return zero_copy_forced.load() ? size >= kZeroCopyMinBytes
                                   : ZeroCopyPays(receiving_, size, buffer_block_);
}

void socket_thread::send_body(rthread* self) {
    static_cast<socket_thread*>(self)->run_guarded(&socket_thread::run_sender);
}

void socket_thread::receive_body(rthread* self) {
    static_cast<socket_thread*>(self)->run_guarded(&socket_thread::run_receiver);
}

void socket_thread::run_guarded(void (socket_thread::*steps)()) {
    int32_t code = OUT_OF_MEMORY;
    int error = ENOMEM;
    try {
        (this->*steps)();
        return;
    } catch (const std::bad_alloc&) {
    } catch (const ByteBufferError&) {
        // ByteBuffer's only failures: a heap that gave no block, or a broken
        // invariant that no sequence of its operations produces.
    } catch (...) {
        // Not an allocation failure: the hook failed in a way of its own.
        code = receiving_ ? RECEIVE_FAILED : SEND_FAILED;
        error = 0;
    }
    // The steps end with the body's last store, so an exception came before it:
    // nothing has been stored yet, and what the steps held is released here.
    if (!file_.IsUnnamed() && file_.GetMode() == FileChannel::kWrite) {
        const std::string partial = file_.Path();
        file_.Close();
        DeleteFileAt(partial.c_str());
    }
    file_.Close();
    socket_->Abort();
    early_end(code, error);
}

bool socket_thread::allocate_buffer() {
    int64_t b = std::max<int64_t>(block_size, worker_settings::kMinBlockSize);
    if (const int64_t largest = hook->largest_block(); largest >= worker_settings::kMinBlockSize)
        b = std::min(b, largest);
    int64_t g = hook->block_granularity();
    if (g < 1)
        g = 1;
    b += b % g;
    const int64_t c = b + g;
    if (c > INT32_MAX)
        return false;
    buffer_ = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<std::size_t>(c)]);
    if (!buffer_)
        return false;
    buffer_block_ = static_cast<int32_t>(b);
    buffer_capacity_ = static_cast<int32_t>(c);
    return true;
}

void socket_thread::release_buffer() {
    if (!buffer_)
        return;
    // File data may have passed through it; wiping the untouched rest would
    // only make every page of a large buffer resident at the end.
    explicit_bzero(buffer_.get(), static_cast<std::size_t>(buffer_used_));
    buffer_.reset();
    buffer_capacity_ = 0;
    buffer_block_ = 0;
    buffer_used_ = 0;
}

void socket_thread::take_hook_report() {
    if (!hook)
        return;
    try {
        peer_report report = hook->report();
        std::lock_guard<std::mutex> lock(record_mutex_);
        hook_report_ = std::move(report);
    } catch (...) {
        // Only for display: a report that cannot be copied is left out.
    }
}

void socket_thread::early_end(int32_t code, int error) {
    take_hook_report();
    release_buffer();
    failed.store(1, std::memory_order_relaxed);
    completion_code.store(code, std::memory_order_relaxed);
    system_error.store(error, std::memory_order_relaxed);
    signal_end();
}

void socket_thread::signal_end() {
    // The owner may delete this worker as soon as finished reads true, so the
    // signal is taken out of it first and notified from the copy.
    const std::shared_ptr<completion_signal> signal = on_end;
    admission.reset();
    reservation_.reset();
    if (hook)
        hook->thread_ending();
    end_body();
    if (signal)
        signal->notify();
}

void socket_thread::finish(bool ok, int32_t code, int error) {
    take_hook_report();
    failed.store(ok ? 0 : 1, std::memory_order_relaxed);
    if (!ok) {
        completion_code.store(code, std::memory_order_relaxed);
        system_error.store(error, std::memory_order_relaxed);
    }
    timer.store(PerfClock::Instance().Elapsed() - timer.load(std::memory_order_relaxed),
                std::memory_order_relaxed);
    state.store(COMPLETED, std::memory_order_relaxed);
    signal_end();
}

void socket_thread::run_sender() {
    begin_body();
    state.store(INITIALIZING);
    if (!open_read_file() || !connect_to_receiver() || !authenticate_as_sender() || !send_record())
        return;
    end_sending(send_data());
}

bool socket_thread::open_read_file() {
    state.store(OPENING_READ_FILE);
    // The record holds at most 255 characters of the name: a longer name would
    // arrive as another name, so it cannot be sent at all.
    if (name_.size() >= FileRecord::kNameSize) {
        early_end(OPEN_FILE_FAILED, ENAMETOOLONG);
        return false;
    }
    if (!file_.Open(name_.c_str(), FileChannel::kRead)) {
        early_end(OPEN_FILE_FAILED, file_.LastError());
        return false;
    }
    bool sized;
    {
        // A size of 4 GiB or more needs its high bits behind the name; a
        // receiver could not check a file whose name leaves them no room.
        std::lock_guard<std::mutex> lock(record_mutex_);
        sized = record_.SetFullSize(file_.Size());
    }
    if (!sized) {
        file_.Close();
        early_end(OPEN_FILE_FAILED, EFBIG);
        return false;
    }
    local_size_.store(file_.Size());
    return true;
}

bool socket_thread::connect_to_receiver() {
    state.store(CREATING_SOCKET);
    if (!connected_ && socket_->Create(SOCK_STREAM, 0) != TcpSocket::kOk) {
        file_.Close();
        early_end(CREATE_SOCKET_FAILED, socket_->LastError());
        return false;
    }
    socket_->SetSendTimeout(timeout_ms);
    socket_->SetReceiveTimeout(timeout_ms);

    state.store(CONNECTING_TO_DESTINATION);
    if (!connected_ && in_flight) {
        // Only a stop request ends the wait: for the user the file waits to
        // connect, as it would behind a slow handshake.
        admission = in_flight->take(peer_->HostOrderAddress(), stop_requested);
        if (!admission) {
            file_.Close();
            early_end(CONNECT_FAILED, ECANCELED);
            return false;
        }
    }
    if (!connected_ && !socket_->Connect(*peer_)) {
        socket_->SetLastError(errno);
        file_.Close();
        early_end(CONNECT_FAILED, socket_->LastError());
        return false;
    }
    return true;
}

bool socket_thread::authenticate_as_sender() {
    state.store(AUTHENTICATING);
    // A sender that gives up after connecting resets the connection, so the
    // receiver ends at once instead of waiting out its time-out on a peer that
    // will send nothing more; the worker may live on in its list long after.
    if (!hook->authenticate_sender(*socket_, auth_data)) {
        socket_->SetLastError(errno);
        const int error = socket_->LastError();
        file_.Close();
        socket_->Abort();
        early_end(AUTHENTICATION_FAILED, error);
        return false;
    }
    take_hook_report();
    if (!allocate_buffer()) {
        file_.Close();
        socket_->Abort();
        early_end(OUT_OF_MEMORY, ENOMEM);
        return false;
    }
    return true;
}

bool socket_thread::send_record() {
    state.store(SENDING_FILE_RECORD);
    {
        std::lock_guard<std::mutex> lock(record_mutex_);
        record_.Encode(buffer_.get());
    }
    int32_t length = static_cast<int32_t>(FileRecord::kWireSize);
    const bool encoded = hook->encode(buffer_.get(), length, buffer_capacity_, true);
    MarkUsed(std::max<int32_t>(length, FileRecord::kWireSize));
    if (!encoded || length < 0 || length > buffer_capacity_) {
        // Nothing of a record the hook would not protect may leave.
        file_.Close();
        socket_->Abort();
        early_end(SEND_FAILED);
        return false;
    }
    // A broken connection shows in the data phase; the record is not counted.
    SendAll(*socket_, buffer_.get(), length);
    return true;
}

int64_t socket_thread::send_data() {
    state.store(RUNNING);
    const bool zero_copy = UsesZeroCopy(file_.Size());
    zero_copy_.store(zero_copy, std::memory_order_relaxed);
    if (zero_copy) {
        // sendfile, unlike send, cannot be told MSG_NOSIGNAL: a peer that went
        // away would raise SIGPIPE and end the whole process. Blocked in this
        // thread, the signal stays pending here and goes with the thread; the
        // call fails with EPIPE as a send does.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        int64_t result = 0;
        if (send_zero_copy(&result))
            return result;
        zero_copy_.store(false, std::memory_order_relaxed);
    }
    return send_copied();
}

bool socket_thread::send_zero_copy(int64_t* result) {
    // The null hook changes no byte, so the file goes to the socket without
    // passing through our buffer; a block at a time still, with the same
    // counts and stop checks.
    for (;;) {
        const int64_t r = socket_->SendFile(file_.Descriptor(), buffer_block_);
        if (r < 0 && bytes_transferred.load() == 0 &&
            (socket_->LastError() == EINVAL || socket_->LastError() == ENOSYS))
            return false;
        if (r > 0) {
            file_.CountRead(r);
            bytes_transferred.fetch_add(r, std::memory_order_relaxed);
        }
        if (r <= 0 || stop_requested.load(std::memory_order_relaxed)) {
            *result = r;
            return true;
        }
    }
}

int64_t socket_thread::send_copied() {
    for (;;) {
        int64_t r = 0;
        const int64_t n = file_.Read(buffer_.get(), buffer_block_);
        if (n > 0) {
            auto length = static_cast<int32_t>(n);
            if (!hook->encode(buffer_.get(), length, buffer_capacity_, false) || length < 0 ||
                length > buffer_capacity_) {
                encode_failed_ = true;
                return -1;
            }
            MarkUsed(std::max<int64_t>(n, length));
            r = SendAll(*socket_, buffer_.get(), length);
            // File bytes are counted, not what the hook made of them: for the
            // null hook both are the same, for others the count stays within
            // the file's size. A block that went out whole counts whole.
            if (r > 0)
                bytes_transferred.fetch_add(r == length ? n : std::min(r, n),
                                            std::memory_order_relaxed);
        } else {
            const int64_t sent = send_final_block();
            r = sent < 0 ? sent : n;
        }
        if (r <= 0 || stop_requested.load(std::memory_order_relaxed))
            return r;
    }
}

int64_t socket_thread::send_final_block() {
    int32_t length = 0;
    if (!hook->encode(buffer_.get(), length, buffer_capacity_, true) || length < 0 ||
        length > buffer_capacity_) {
        encode_failed_ = true;
        return -1;
    }
    if (length == 0)
        return 0;
    MarkUsed(length);
    const int64_t sent = SendAll(*socket_, buffer_.get(), length);
    return sent == length ? sent : -1;
}

void socket_thread::end_sending(int64_t result) {
    state.store(SHUTTING_DOWN);
    release_buffer();
    const bool stopped = stop_requested.load(std::memory_order_relaxed);
    // Success needs the file read exactly to its announced size and no failed
    // send: the last block may be the one that did not go out. A stop request
    // is INCOMPLETE even when it cut a send short.
    bool ok = file_.Remaining() == 0 && result >= 0 && !stopped;
    int32_t code = result < 0 && !stopped ? SEND_FAILED : INCOMPLETE;
    int error = code == SEND_FAILED && !encode_failed_ ? socket_->LastError() : 0;
    file_.Close();
    if (code == SEND_FAILED) {
        // The connection is broken or stalled: waiting for an orderly end as
        // well would only add another time-out. The reset tells the receiver.
        socket_->Abort();
    } else {
        std::string tail;
        const bool orderly = socket_->Close(&tail);
        // Our receiver closes in order only after it has read the whole stream
        // and stored the file, and resets the connection when it could not. A
        // reset, or no close while nothing moves for the time-out (a frozen
        // receiver), means the data cannot be taken as delivered; so does a
        // hook that wanted the receiver's own word and did not get it.
        if (ok && !orderly) {
            ok = false;
            code = SEND_FAILED;
            error = socket_->LastError();
        } else if (ok && !hook->stored_confirmed(tail)) {
            ok = false;
            code = SEND_FAILED;
            error = 0;
        }
    }
    finish(ok, code, error);
}

bool socket_thread::store_received(const std::string& name, int* error) {
    const std::string target = std::string(file_.Folder()) + "/" + name;
    // The data reaches the disk before the name does, and the name before the
    // sender is told: a power cut then leaves the whole file or none of it.
    if (durable && !file_.Sync()) {
        *error = file_.LastError();
        return false;
    }
    if (file_.IsUnnamed()) {
        // Named only now, complete: a crash before this point leaves nothing.
        // linkat never replaces an existing name; on a clash the data takes a
        // fresh UUID name instead.
        bool linked = file_.Link(target.c_str());
        if (!linked && file_.LastError() == EEXIST)
            linked = file_.Link((std::string(file_.Folder()) + "/" + NewUuidString()).c_str());
        if (!linked) {
            *error = file_.LastError();
            file_.Close();
            return false;
        }
        stored_path_ = file_.Path();
    } else if (!rename_part(target, error)) {
        return false;
    }
    if (!file_.Close() || (durable && !SyncFolder(file_.Folder()))) {
        *error = file_.LastError() != 0 ? file_.LastError() : EIO;
        DeleteFileAt(stored_path_.c_str());
        stored_path_.clear();
        return false;
    }
    return true;
}

bool socket_thread::rename_part(const std::string& target, int* error) {
    // Still open, so still locked: a listener starting meanwhile leaves it be.
    const std::string part = file_.Path();
    std::string stored = target;
    if (!RenameNoReplace(part.c_str(), stored.c_str())) {
        // Never replace an existing file: on a clash the data takes a fresh
        // UUID name, which no partial file ever has.
        stored = std::string(file_.Folder()) + "/" + NewUuidString();
        if (!RenameNoReplace(part.c_str(), stored.c_str())) {
            *error = errno;
            return false;
        }
    }
    stored_path_ = stored;
    return true;
}

bool socket_thread::confirm_stored(int* error) {
    if (socket_->ConsumeHeld())
        return true;
    *error = socket_->LastError();
    DeleteFileAt(stored_path_.c_str());
    if (durable)
        SyncFolder(file_.Folder());
    stored_path_.clear();
    return false;
}

void socket_thread::run_receiver() {
    begin_body();
    state.store(INITIALIZING);
    socket_->SetSendTimeout(timeout_ms);
    socket_->SetReceiveTimeout(timeout_ms);
    accepted_record accepted;
    if (!authenticate_as_receiver() || !get_record() || !verify_record(&accepted) ||
        !open_write_file(accepted))
        return;
    end_receiving(receive_data(accepted.full_size), accepted);
}

void socket_thread::refuse(int32_t code, int error) {
    // Every failure resets the connection at once: the sender then learns that
    // its file was not stored instead of waiting for an orderly close. The
    // slot is free before the sender can learn that and try again.
    admission.reset();
    socket_->Abort();
    early_end(code, error);
}

bool socket_thread::authenticate_as_receiver() {
    state.store(AUTHENTICATING);
    if (!hook->authenticate_receiver(*socket_, auth_data)) {
        socket_->SetLastError(errno);
        refuse(AUTHENTICATION_FAILED, socket_->LastError());
        return false;
    }
    take_hook_report();
    if (!allocate_buffer()) {
        refuse(OUT_OF_MEMORY, ENOMEM);
        return false;
    }
    return true;
}

bool socket_thread::get_record() {
    state.store(GETTING_FILE_RECORD);
    int32_t wire_length = static_cast<int32_t>(FileRecord::kWireSize);
    if (!hook->encode(buffer_.get(), wire_length, buffer_capacity_, true))
        wire_length = 0;
    // Within one time-out of the accept however it trickles: a peer sending
    // a byte now and then must not hold a thread for as long as it likes.
    const auto deadline = timeout_ms > 0 ? socket_->Opened() + std::chrono::milliseconds(timeout_ms)
                                         : std::chrono::steady_clock::time_point::max();
    const int got = socket_->ReceiveBefore(buffer_.get(), wire_length, deadline);
    MarkUsed(got);
    // A record cut short (the peer closed or reset first, or went silent) would
    // leave part of the buffer standing in for the name and size.
    if (got < 0 || got < wire_length) {
        refuse(RECEIVE_FAILED, got < 0 ? socket_->LastError() : 0);
        return false;
    }
    int32_t m = got;
    // A record the hook refuses (altered, or not the whole record) must not
    // name a file; the null hook takes every record.
    if (!hook->decode_into(buffer_.get(), m, buffer_capacity_, true) ||
        m != static_cast<int32_t>(FileRecord::kWireSize)) {
        refuse(RECEIVE_FAILED);
        return false;
    }
    std::lock_guard<std::mutex> lock(record_mutex_);
    record_.Decode(buffer_.get());
    return true;
}

bool socket_thread::verify_record(accepted_record* accepted) {
    state.store(VERIFYING_PERMISSIONS);
    char announced[FileRecord::kNameSize];
    record_snapshot(announced, &accepted->size);
    ByteBuffer name(announced);
    ByteBuffer folder(file_.Folder());
    folder.Append("/");
    if (!hook->verify_permissions(auth_data, folder, name, accepted->size) ||
        IsRefusedName(name.Text())) {
        refuse(PERMISSION_DENIED);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(record_mutex_);
        accepted->full_size = record_.FullSize();
    }
    // Refused now, before a file exists, rather than when the disk is full.
    int error = 0;
    space_ledger alone;
    reservation_ = (space ? *space : alone)
                       .reserve(file_.Folder(), peer_->HostOrderAddress(), accepted->full_size,
                                &bytes_transferred, &error);
    if (!reservation_) {
        refuse(PERMISSION_DENIED, error);
        return false;
    }
    accepted->name = name.Text();
    accepted->folder = folder.Text();
    return true;
}

bool socket_thread::open_write_file(const accepted_record& accepted) {
    state.store(OPENING_WRITE_FILE);
    // An unnamed file first: nothing of it stays if this process is killed.
    // Where the file system cannot, a hidden, locked partial file that the
    // next listener on the folder removes should this process die.
    if (!file_.OpenUnnamed() && !file_.OpenPart(accepted.folder.c_str())) {
        refuse(OPEN_FILE_FAILED, file_.LastError());
        return false;
    }
    file_.SetDurable(durable);
    return true;
}

socket_thread::received_data socket_thread::receive_data(int64_t size) {
    state.store(RUNNING);
    // The null hook changes no byte: the data goes from the socket through a
    // pipe of our own into the file, a block at a time, never through our
    // buffer. Small files, and a worker that gets no pipe, take the copy path.
    Pipe pipe;
    const bool splice = UsesZeroCopy(size) && pipe.Open(buffer_block_);
    zero_copy_.store(splice, std::memory_order_relaxed);
    return splice ? receive_spliced(pipe, size) : receive_copied(size);
}

socket_thread::received_data socket_thread::receive_spliced(const Pipe& pipe, int64_t size) {
    received_data data;
    for (;;) {
        // The stream's last byte stays in the socket until the file is stored
        // (see confirm_stored); a pipe cannot take a peek, so it comes through
        // the buffer, written as any other byte.
        bool last_remains = false;
        const int64_t n = socket_->ReceiveIntoPipeHoldingLast(pipe.WriteEnd(), buffer_block_,
                                                              near_end(size), &last_remains);
        if (n > 0) {
            bytes_transferred.fetch_add(n, std::memory_order_relaxed);
            bool scratch_used = false;
            const int64_t w =
                file_.WriteFromPipe(pipe.ReadEnd(), n, buffer_.get(), buffer_block_, &scratch_used);
            if (scratch_used)
                MarkUsed(buffer_block_);
            data.write_failed = w < n;
        }
        if (last_remains) {
            bool last = false;
            const int got = socket_->ReceiveHoldingLast(buffer_.get(), 1, true, &last);
            MarkUsed(got);
            if (got == 1) {
                bytes_transferred.fetch_add(1, std::memory_order_relaxed);
                data.write_failed = !write_decoded(1);
            }
            data.result = got < 0 ? -1 : 0;
            return data;
        }
        data.result = n;
        if (n <= 0 || data.write_failed || stop_requested.load(std::memory_order_relaxed))
            return data;
    }
}

int socket_thread::receive_block(int64_t size, bool plain, bool* last) {
    // Through a hook that changes no byte every stream byte is a file byte:
    // while more than one is still to come, a plain receive of all but the
    // last cannot take the stream's last byte, and needs no look at the queue
    // before it (a third of the system calls at 1 KiB blocks).
    const int64_t left = size - bytes_transferred.load(std::memory_order_relaxed);
    if (!plain || left <= 1)
        return socket_->ReceiveHoldingLast(buffer_.get(), buffer_block_, near_end(size), last);
    const int n = socket_->Receive(
        buffer_.get(), static_cast<int>(std::min<int64_t>(buffer_block_, left - 1)), false);
    // All but the last byte came, and with a small file the sender's end
    // mostly has too: the last byte then joins them, and the file is stored
    // with one write instead of a second one for a single byte. Otherwise the
    // next round waits for it as usual.
    if (n > 0 && n == left - 1 && n < buffer_block_ &&
        socket_->PeekLastIfEnded(buffer_.get() + n) == 1) {
        *last = true;
        return n + 1;
    }
    return n;
}

socket_thread::received_data socket_thread::receive_copied(int64_t size) {
    received_data data;
    bool ended = false;
    const bool plain = ChangesNoByte();
    for (;;) {
        // The stream's last byte comes as ordinary data, still left in the
        // socket until the file is stored (see confirm_stored); after it the
        // stream is over, and the next round is the hook's final call.
        bool last = false;
        const int n = ended ? 0 : receive_block(size, plain, &last);
        ended = last;
        MarkUsed(n);
        // The hook may hold bytes back or release more than came (up to the
        // capacity); what it leaves is what is written and counted, and the
        // count is then of file bytes, as the announced size is.
        int32_t length = n > 0 ? n : 0;
        data.decode_failed = !hook->decode_into(buffer_.get(), length, buffer_capacity_, n <= 0) ||
                             length < 0 || length > buffer_capacity_;
        if (!data.decode_failed && length > 0) {
            MarkUsed(length);
            bytes_transferred.fetch_add(length, std::memory_order_relaxed);
            // A short write (a full disk, a file-size limit) must never pass
            // for the end of the stream.
            data.write_failed = !write_decoded(length);
        }
        data.result = n;
        if (n <= 0 || data.decode_failed || data.write_failed ||
            stop_requested.load(std::memory_order_relaxed))
            return data;
    }
}

bool socket_thread::write_decoded(int32_t length) {
    return file_.Write(buffer_.get(), length) == length;
}

socket_thread::outcome socket_thread::decide_received(const received_data& data,
                                                      const accepted_record& accepted) {
    // Take the count before the file is closed, which clears it, then decide.
    const int64_t stored = file_.Written();
    outcome o;
    if (data.write_failed) {
        o.error = file_.LastError();
    } else if (data.decode_failed && data.result >= 0) {
        // Altered, out of order, or ended without the hook's own end: not a
        // file to keep, whatever the count says.
        o.code = RECEIVE_FAILED;
    } else if (data.result < 0) {
        o.code = socket_->LastError() == ECANCELED ? INCOMPLETE : RECEIVE_FAILED;
        o.error = o.code == RECEIVE_FAILED ? socket_->LastError() : 0;
    } else if (data.result > 0) {
        o.code = INCOMPLETE; // the stop request ended the loop
    } else {
        // An orderly end only means the sender stopped sending. A sender that
        // was stopped or killed part-way also ends in order, so the announced
        // size, all 64 bits of it, decides whether the file is whole.
        o.ok = stored == accepted.full_size;
        // The name is given before the connection is closed: the sender takes
        // our orderly close as the word that its file is stored.
        if (o.ok && !store_received(accepted.name, &o.error))
            o.ok = false;
    }
    return o;
}

void socket_thread::end_receiving(const received_data& data, const accepted_record& accepted) {
    state.store(SHUTTING_DOWN);
    release_buffer();
    outcome o = decide_received(data, accepted);
    if (o.ok && !confirm_stored(&o.error)) {
        o.ok = false;
        o.code = RECEIVE_FAILED;
    }
    if (!o.ok) {
        if (file_.GetMode() == FileChannel::kWrite) {
            const std::string partial = file_.IsUnnamed() ? std::string() : file_.Path();
            file_.Close();
            if (!partial.empty())
                DeleteFileAt(partial.c_str());
        }
        admission.reset();
        socket_->Abort();
    } else {
        // The sender takes our close as its word that the file is stored and
        // may start the next one at once: the slot is free before it learns.
        admission.reset();
        hook->confirm_stored(*socket_);
        socket_->Close();
    }
    finish(o.ok, o.code, o.error);
}

} // namespace vell
