#include "secure/TlsHook.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "engine/FileRecord.h"
#include "platform/TcpSocket.h"
#include "secure/DeviceIdentity.h"

namespace quillpost::secure {

namespace {

// The name a receiver without secure transfers is shown; the slash makes
// every such receiver refuse it before it creates a file.
constexpr char kOpeningName[] = "(secure transfer)/1";
constexpr int32_t kGranularity = 17 * 1024;
constexpr std::size_t kStackBytes = std::size_t{256} * 1024;
// Encrypting a 1 MiB block takes long enough for the receiver to drain the
// connection and wait; four records a block keep both ends busy.
constexpr int32_t kLargestBlock = 64 * 1024;
constexpr int kHeaderBytes = 5;

bool SendAll(TcpSocket& socket, const uint8_t* data, std::size_t length) {
    std::size_t sent = 0;
    while (sent < length) {
        const int n = socket.Send(data + sent, static_cast<int>(length - sent));
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Alerts that the other side sent show as reasons from this offset on.
constexpr int kAlertReasons = 1000;

bool PeerSentAlert() {
    return ERR_GET_REASON(ERR_peek_last_error()) >= kAlertReasons;
}

std::string OpenSslReason() {
    const unsigned long e = ERR_peek_last_error();
    const char* reason = e != 0 ? ERR_reason_error_string(e) : nullptr;
    ERR_clear_error();
    return reason != nullptr ? reason : "no reason given";
}

} // namespace

TlsHook::TlsHook(std::shared_ptr<TlsContext> context, DeviceId expected)
    : context_(std::move(context)), expected_(expected) {}

TlsHook::~TlsHook() {
    SSL_free(ssl_); // frees both memory BIOs with it
}

vell::authentycryptor* TlsHook::clone() const {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the caller owns the clone.
    return new (std::nothrow) TlsHook(context_, expected_);
}

std::string TlsHook::Opening() {
    vell::FileRecord record;
    record.SetName(kOpeningName);
    std::string bytes(vell::FileRecord::kWireSize, '\0');
    record.Encode(reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes;
}

int32_t TlsHook::block_granularity() const {
    // The buffer's spare room (at least this much) must hold what one block's
    // records add on the way out, and on the way in one record held back
    // from earlier input that completes with this block.
    static_assert(kGranularity >= kMaxRecordBytes);
    return kGranularity;
}

int32_t TlsHook::largest_block() const {
    return kLargestBlock;
}

std::size_t TlsHook::stack_bytes() const {
    return kStackBytes;
}

void TlsHook::thread_ending() {
    // OpenSSL keeps error queues and the like per thread and frees them at the
    // thread's exit, under a lock that the process's exit destroys. A worker's
    // thread is detached and may still be exiting then: free them now, while
    // the owner still waits for the worker.
    OPENSSL_thread_stop();
}

vell::peer_report TlsHook::report() const {
    return {established_, peer_.ToString(), detail_};
}

bool TlsHook::Fail(const std::string& detail, int error) {
    if (detail_.empty())
        detail_ = detail;
    secure_ = false;
    // The worker records errno as the failure's system error.
    errno = error;
    return false;
}

bool TlsHook::IoFailure(TcpSocket& socket, const char* what) {
    const int error = socket.LastError();
    if (error == ECANCELED)
        return Fail("stopped", error);
    if (error == ETIMEDOUT || error == EAGAIN)
        return Fail(std::string("no answer within the time-out ") + what, ETIMEDOUT);
    return Fail(std::string("the connection failed ") + what + ": " + std::strerror(error), error);
}

bool TlsHook::Begin(bool receiving) {
    receiving_ = receiving;
    ERR_clear_error();
    ssl_ = SSL_new(context_->ctx());
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    if (ssl_ == nullptr || in_ == nullptr || out_ == nullptr) {
        BIO_free(in_);
        BIO_free(out_);
        in_ = out_ = nullptr;
        return Fail("cannot set up TLS: " + OpenSslReason(), ENOMEM);
    }
    // An empty input is "more to come", not the end of the stream.
    BIO_set_mem_eof_return(in_, -1);
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_app_data(ssl_, this);
    if (receiving) {
        SSL_set_accept_state(ssl_);
        return true;
    }
    SSL_set_connect_state(ssl_);
    if (SSL_SESSION* session = context_->TakeSession()) {
        SSL_set_session(ssl_, session);
        SSL_SESSION_free(session);
    }
    return true;
}

bool TlsHook::Flush(TcpSocket& socket) {
    std::vector<uint8_t> bytes(prefix_.begin(), prefix_.end());
    prefix_.clear();
    const std::size_t pending = BIO_ctrl_pending(out_);
    if (pending > 0) {
        const std::size_t at = bytes.size();
        bytes.resize(at + pending);
        if (BIO_read(out_, bytes.data() + at, static_cast<int>(pending)) !=
            static_cast<int>(pending))
            return Fail("cannot move TLS records", EIO);
    }
    return bytes.empty() || SendAll(socket, bytes.data(), bytes.size()) ||
           IoFailure(socket, "while sending the handshake");
}

// Reads exactly one TLS record from the socket into OpenSSL's input, never
// more: what follows the handshake belongs to the engine's record and blocks.
bool TlsHook::ReadRecord(TcpSocket& socket, bool* nothing_came) {
    uint8_t header[kHeaderBytes];
    const int got = socket.Receive(header, kHeaderBytes, true);
    // A reset before any byte came is as telling as an end of the stream.
    *nothing_came = got == 0 || (got < 0 && socket.LastError() == ECONNRESET);
    if (got < 0)
        return IoFailure(socket, "during the handshake");
    if (got < kHeaderBytes) {
        return Fail("the other side closed the connection during the handshake");
    }
    *nothing_came = false;
    const int length = (header[3] << 8) | header[4];
    if (length > kMaxRecordBytes - kHeaderBytes)
        return Fail("the other side does not speak TLS");
    std::vector<uint8_t> record(kHeaderBytes + static_cast<std::size_t>(length));
    std::memcpy(record.data(), header, kHeaderBytes);
    const int body = socket.Receive(record.data() + kHeaderBytes, length, true);
    if (body < 0)
        return IoFailure(socket, "during the handshake");
    if (body < length)
        return Fail("the other side closed the connection during the handshake");
    return BIO_write(in_, record.data(), static_cast<int>(record.size())) ==
               static_cast<int>(record.size()) ||
           Fail("cannot move TLS records", ENOMEM);
}

bool TlsHook::Handshake(TcpSocket& socket) {
    bool first_read = true;
    for (;;) {
        ERR_clear_error();
        const int r = SSL_do_handshake(ssl_);
        // The flight that completes the handshake waits for the caller's last
        // check of the peer (a resumed session skips the verify step).
        if (r == 1)
            return true;
        const int e = SSL_get_error(ssl_, r);
        const bool alert = e != SSL_ERROR_WANT_READ && PeerSentAlert();
        const std::string reason = e == SSL_ERROR_WANT_READ ? "" : OpenSslReason();
        if (!Flush(socket)) // also the alert that tells the peer why
            return false;
        // A sender that does not trust this receiver ends the handshake with
        // an alert once it has seen the receiver's certificate.
        if (e != SSL_ERROR_WANT_READ && alert && receiving_)
            return Fail("the sender refused this device (device ID " +
                        context_->identity().id().ToString() + "): " + reason);
        if (e != SSL_ERROR_WANT_READ)
            return Fail("the secure handshake failed: " + reason);
        bool nothing_came = false;
        if (!ReadRecord(socket, &nothing_came)) {
            // A receiver without secure transfers refuses the opening's name
            // and resets the connection before it answers anything.
            if (!receiving_ && first_read && nothing_came)
                detail_ = "the receiver does not use secure transfers";
            return false;
        }
        first_read = false;
    }
}

bool TlsHook::CheckPeer(X509* certificate) {
    const DeviceId id = IdOfCertificate(certificate);
    if (id.empty())
        return Fail("the other side presented no usable certificate");
    peer_ = id;
    if (!context_->trust().Lookup(id)) {
        const std::string list_error = context_->trust().error();
        return Fail("device ID " + id.ToString() + " is not trusted" +
                    (list_error.empty() ? "" : " (" + list_error + ")"));
    }
    if (!expected_.empty() && !(id == expected_))
        return Fail("device ID " + id.ToString() + " is not the announced device " +
                    expected_.ToString());
    return true;
}

int TlsHook::VerifyPeer(X509_STORE_CTX* store, void*) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl == nullptr ? nullptr : static_cast<TlsHook*>(SSL_get_app_data(ssl));
    // No certificate authority: the leaf's key, which the handshake proves the
    // peer holds, is all that is judged, by its device ID.
    if (self != nullptr && self->CheckPeer(X509_STORE_CTX_get0_cert(store)))
        return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

int TlsHook::NewSession(SSL* ssl, SSL_SESSION* session) {
    auto* self = static_cast<TlsHook*>(SSL_get_app_data(ssl));
    if (self == nullptr)
        return 0;
    self->accepted_ = true;
    self->context_->KeepSession(session);
    return 1; // the context keeps the reference
}

// A sender's handshake ends before it learns whether the receiver accepted
// its certificate; the receiver's session ticket is that word. Without it
// the file would be sent to a receiver that refuses it.
bool TlsHook::AwaitAcceptance(TcpSocket& socket) {
    while (!accepted_) {
        bool nothing_came = false;
        bool refused = !ReadRecord(socket, &nothing_came);
        if (!refused) {
            uint8_t byte = 0;
            ERR_clear_error();
            const int n = SSL_read(ssl_, &byte, 1);
            // An alert, or data where only the ticket may come.
            refused = n > 0 || (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ && !accepted_);
        }
        if (refused) {
            // A stop or a silent receiver is not a refusal.
            const bool kept = detail_ == "stopped" || detail_.rfind("no answer", 0) == 0;
            ERR_clear_error();
            context_->ForgetSession();
            if (kept)
                return false;
            detail_.clear();
            return Fail("the receiver (device ID " + peer_.ToString() +
                        ") does not trust this device (device ID " +
                        context_->identity().id().ToString() + ")");
        }
    }
    return true;
}

bool TlsHook::authenticate_sender(TcpSocket& socket, vell::AuthData&) {
    if (!Begin(false))
        return false;
    prefix_ = Opening();
    if (!Handshake(socket))
        return false;
    resumed_ = SSL_session_reused(ssl_) == 1;
    if (!CheckPeer(SSL_get0_peer_certificate(ssl_))) {
        context_->ForgetSession();
        return false;
    }
    if (!Flush(socket) || !AwaitAcceptance(socket))
        return false;
    secure_ = established_ = true;
    return true;
}

bool TlsHook::authenticate_receiver(TcpSocket& socket, vell::AuthData&) {
    if (!Begin(true))
        return false;
    const std::string expected = Opening();
    std::string opening(expected.size(), '\0');
    const int got = socket.Receive(opening.data(), static_cast<int>(opening.size()), true);
    if (got < 0)
        return IoFailure(socket, "before the handshake");
    if (got != static_cast<int>(expected.size()) || opening != expected)
        return Fail("a plain transfer was refused: this receiver takes secure transfers only");
    if (!Handshake(socket))
        return false;
    resumed_ = SSL_session_reused(ssl_) == 1;
    // Checked again for a resumed session, which skips the verify step; the
    // ticket that tells the sender it was accepted goes out only after.
    if (!CheckPeer(SSL_get0_peer_certificate(ssl_)) || !Flush(socket))
        return false;
    socket_ = &socket;
    secure_ = established_ = true;
    return true;
}

bool TlsHook::Drain(uint8_t* buffer, int32_t& length, int32_t capacity) {
    const std::size_t pending = BIO_ctrl_pending(out_);
    if (pending > static_cast<std::size_t>(capacity))
        return Fail("a protected block does not fit the buffer");
    const int n = pending == 0 ? 0 : BIO_read(out_, buffer, static_cast<int>(pending));
    if (n != static_cast<int>(pending))
        return Fail("cannot move TLS records");
    length = n;
    return true;
}

bool TlsHook::encode(uint8_t* buffer, int32_t& length, int32_t capacity, bool final) {
    if (!secure_)
        return Fail("no secure connection");
    if (receiving_) {
        // Asked how long the protected record is on the wire. Its length
        // depends on how the sender framed it, so the hook reads it itself
        // and the engine has nothing more to receive for it.
        if (record_sized_ || length != static_cast<int32_t>(vell::FileRecord::kWireSize))
            return Fail("unexpected request for a protected length");
        record_sized_ = true;
        length = 0;
        return ReadFileRecord();
    }
    ERR_clear_error();
    if (final && length == 0) {
        // close_notify: the receiver stores nothing without it.
        if (SSL_shutdown(ssl_) < 0)
            return Fail("cannot end the protected stream: " + OpenSslReason());
    } else if (length > 0 && SSL_write(ssl_, buffer, length) != length) {
        return Fail("cannot protect a block: " + OpenSslReason());
    }
    return Drain(buffer, length, capacity);
}

// The receiver's close_notify, sent only once the file has its name, is the
// sender's word that it was stored: an orderly TCP end alone can be forged
// by anyone on the path who turns the receiver's reset into one.
void TlsHook::confirm_stored(TcpSocket& socket) {
    if (!secure_ || !receiving_)
        return;
    ERR_clear_error();
    if (SSL_shutdown(ssl_) < 0) {
        ERR_clear_error();
        return;
    }
    const std::size_t pending = BIO_ctrl_pending(out_);
    std::vector<uint8_t> bytes(pending);
    if (pending > 0 &&
        BIO_read(out_, bytes.data(), static_cast<int>(pending)) == static_cast<int>(pending))
        SendAll(socket, bytes.data(), bytes.size());
}

bool TlsHook::stored_confirmed(const std::string& tail) {
    if (!secure_ || receiving_)
        return Fail("no secure connection");
    if (!tail.empty() &&
        BIO_write(in_, tail.data(), static_cast<int>(tail.size())) != static_cast<int>(tail.size()))
        return Fail("cannot move TLS records");
    ERR_clear_error();
    uint8_t byte = 0;
    const int n = SSL_read(ssl_, &byte, 1);
    if (n <= 0 && SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN)
        return true;
    ERR_clear_error();
    return Fail("the receiver did not confirm that it stored the file");
}

bool TlsHook::decode(uint8_t* buffer, int32_t& length, bool final) {
    return decode_into(buffer, length, length, final);
}

int TlsHook::ReadPlain(uint8_t* to, int room) {
    ERR_clear_error();
    const int n = SSL_read(ssl_, to, room);
    if (n > 0)
        return n;
    const int e = SSL_get_error(ssl_, n);
    if (e == SSL_ERROR_ZERO_RETURN)
        closed_ = true;
    else if (e != SSL_ERROR_WANT_READ) {
        Fail("the protected stream was altered or damaged in transit (" + OpenSslReason() + ")");
        return -1;
    }
    return 0;
}

bool TlsHook::NothingAfterEnd() {
    return !closed_ || BIO_ctrl_pending(in_) == 0 ||
           Fail("bytes came after the end of the protected stream");
}

bool TlsHook::DecryptInto(std::string& plain) {
    uint8_t chunk[4096];
    int n = 0;
    while (!closed_ && (n = ReadPlain(chunk, sizeof chunk)) > 0)
        plain.append(reinterpret_cast<char*>(chunk), static_cast<std::size_t>(n));
    if (n < 0)
        return false;
    OPENSSL_cleanse(chunk, sizeof chunk);
    return NothingAfterEnd();
}

bool TlsHook::ReadFileRecord() {
    while (plain_.size() < vell::FileRecord::kWireSize) {
        if (closed_)
            return Fail("the protected stream ended before a whole record");
        bool nothing_came = false;
        if (!ReadRecord(*socket_, &nothing_came) || !DecryptInto(plain_))
            return false;
    }
    return true;
}

bool TlsHook::decode_into(uint8_t* buffer, int32_t& length, int32_t capacity, bool final) {
    if (!secure_ || !receiving_)
        return Fail("no secure connection");
    if (!record_given_) {
        // The record, which encode read ahead; the engine received nothing.
        record_given_ = true;
        if (length != 0 || plain_.size() < vell::FileRecord::kWireSize)
            return Fail("the protected stream ended before a whole record");
        length = static_cast<int32_t>(vell::FileRecord::kWireSize);
        std::memcpy(buffer, plain_.data(), vell::FileRecord::kWireSize);
        plain_.erase(0, vell::FileRecord::kWireSize);
        return true;
    }
    const bool at_end = final && length == 0;
    if (length > 0 && (closed_ || BIO_write(in_, buffer, length) != length))
        return Fail(closed_ ? "bytes came after the end of the protected stream"
                            : "cannot move TLS records");
    // What the record's reading decrypted beyond it comes first.
    int32_t out = static_cast<int32_t>(std::min<std::size_t>(plain_.size(), capacity));
    std::memcpy(buffer, plain_.data(), static_cast<std::size_t>(out));
    OPENSSL_cleanse(plain_.data(), static_cast<std::size_t>(out));
    plain_.erase(0, static_cast<std::size_t>(out));
    int n = 0;
    while (!closed_ && out < capacity && (n = ReadPlain(buffer + out, capacity - out)) > 0)
        out += n;
    if (n < 0 || !NothingAfterEnd())
        return false;
    length = out;
    if (at_end && (!closed_ || !plain_.empty() || SSL_pending(ssl_) > 0))
        return Fail(closed_ ? "more came than one call can hand on"
                            : "the connection ended before the protected stream did: cut short");
    return true;
}

} // namespace quillpost::secure
