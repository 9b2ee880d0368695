#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <openssl/types.h>

#include "engine/authentycryptor.h"
#include "secure/DeviceId.h"
#include "secure/TlsContext.h"

namespace quillpost::secure {

// The engine's hook for secure transfers: TLS 1.3 through OpenSSL, both
// sides presenting their device certificate, each accepting the other only
// when its device ID is on the trust list (a sender, when given one, also
// only the device it meant to reach). The handshake runs over the worker's
// socket inside the authenticate step, under the socket's time-outs and
// stop request; after it, encode and decode move every byte, the record
// included, through TLS records in memory, and the sender's last encode
// carries TLS's close_notify, without which the receiver stores nothing.
//
// Before its handshake a sender puts one 264-byte opening in the place of a
// record: a receiver that does not use secure transfers refuses its name (it
// has a slash) and resets the connection, which the sender reports as such
// at once; a secure receiver refuses any other opening, so a plain sender's
// record is refused before anything is stored.
//
// Record protection is OpenSSL's in user space. Kernel TLS would take over
// after the handshake (the socket given the traffic keys) and make encode
// and decode pass bytes through; nothing here depends on it.
//
// Ownership: a hook per worker (clone()), used by that worker's thread
// alone; the context is shared between clones.
class TlsHook : public vell::authentycryptor {
public:
    // A TLS record's largest protected body, plus its header.
    static constexpr int32_t kMaxRecordBytes = 16384 + 256 + 5;

    // expected: for a sender, the device it means to reach (the empty ID:
    // any trusted device).
    explicit TlsHook(std::shared_ptr<TlsContext> context, DeviceId expected = DeviceId());
    ~TlsHook() override;
    TlsHook(const TlsHook&) = delete;
    TlsHook& operator=(const TlsHook&) = delete;

    authentycryptor* clone() const override;
    bool authenticate_sender(TcpSocket& socket, vell::AuthData& auth_data) override;
    bool authenticate_receiver(TcpSocket& socket, vell::AuthData& auth_data) override;
    int32_t block_granularity() const override;
    int32_t largest_block() const override;
    bool encode(uint8_t* buffer, int32_t& length, int32_t capacity, bool final) override;
    bool decode(uint8_t* buffer, int32_t& length, bool final) override;
    bool decode_into(uint8_t* buffer, int32_t& length, int32_t capacity, bool final) override;
    void confirm_stored(TcpSocket& socket) override;
    bool stored_confirmed(const std::string& tail) override;
    std::size_t stack_bytes() const override;
    vell::peer_report report() const override;
    void thread_ending() override;

    // The opening a secure sender puts before its handshake.
    static std::string Opening();

    // OpenSSL's callbacks, set on the shared context.
    static int VerifyPeer(X509_STORE_CTX* store, void* unused);
    static int NewSession(SSL* ssl, SSL_SESSION* session);

    // Whether the last handshake resumed an earlier session (for tests and
    // benchmarks).
    bool resumed() const { return resumed_; }

private:
    bool Begin(bool receiving);
    bool Handshake(TcpSocket& socket);
    bool AwaitAcceptance(TcpSocket& socket);
    bool CheckPeer(X509* certificate);
    bool Flush(TcpSocket& socket);
    bool ReadRecord(TcpSocket& socket, bool* nothing_came);
    bool Fail(const std::string& detail, int error = 0);
    bool IoFailure(TcpSocket& socket, const char* what);
    bool Drain(uint8_t* buffer, int32_t& length, int32_t capacity);
    // Reads TLS records from the socket until the record's 264 bytes are
    // decrypted, however the sender framed them.
    bool ReadFileRecord();
    // Decrypts what OpenSSL can into plain_; false on a damaged stream.
    bool DecryptInto(std::string& plain);
    // One SSL_read: bytes decrypted, 0 for none (more to come, or the end),
    // -1 on a damaged stream.
    int ReadPlain(uint8_t* to, int room);
    // False once bytes follow the protected stream's end.
    bool NothingAfterEnd();

    std::shared_ptr<TlsContext> context_;
    DeviceId expected_;
    std::string prefix_;          // sent before the first handshake flight
    TcpSocket* socket_ = nullptr; // a receiver's connection, for the record
    std::string plain_;           // a receiver's decrypted bytes not yet handed on
    bool record_given_ = false;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;  // owned by ssl_: what came from the other side
    BIO* out_ = nullptr; // owned by ssl_: what goes to it
    bool receiving_ = false;
    bool secure_ = false;      // the handshake succeeded and the peer passed
    bool established_ = false; // so it did once; a later failure keeps it
    bool closed_ = false;      // the other side's close_notify came
    bool accepted_ = false;    // a sender: the receiver's ticket came
    bool resumed_ = false;
    bool record_sized_ = false;
    DeviceId peer_;
    std::string detail_;
};

} // namespace quillpost::secure
