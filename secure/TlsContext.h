#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <openssl/ssl.h>

#include "secure/DeviceIdentity.h"
#include "secure/TrustList.h"

namespace quillpost::secure {

// The TLS 1.3 settings one side shares between all its connections: this
// device's certificate and key, the trust list every peer is checked
// against, and (for senders) the last session a receiver handed out, so that
// the next connection to it can resume instead of repeating the full
// handshake. Resumed or not, every connection checks the peer's device ID.
//
// Ownership: shared by the hooks made from it (std::shared_ptr); the
// identity and trust store are shared with the caller. Any thread may use
// it: OpenSSL's context is safe for that, the session slot is locked.
class TlsContext {
public:
    enum class Role { kSender, kReceiver };

    // nullptr with a message in error when OpenSSL refuses the settings.
    static std::shared_ptr<TlsContext> Make(Role role,
                                            std::shared_ptr<const DeviceIdentity> identity,
                                            std::shared_ptr<TrustStore> trust, std::string& error);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    Role role() const { return role_; }
    SSL_CTX* ctx() const { return ctx_; }
    const DeviceIdentity& identity() const { return *identity_; }
    TrustStore& trust() const { return *trust_; }

    // The session to offer for the next connection (a new reference, or
    // nullptr), and the one a receiver just handed out (the slot takes over
    // the reference).
    SSL_SESSION* TakeSession() const;
    void KeepSession(SSL_SESSION* session);
    // Drops the kept session: its receiver refused us or is not trusted now.
    void ForgetSession();

    // Sessions are offered only when true (the default); benchmarks turn it off
    // to measure the full handshake.
    bool resume = true;

private:
    TlsContext(Role role, SSL_CTX* ctx, std::shared_ptr<const DeviceIdentity> identity,
               std::shared_ptr<TrustStore> trust);

    const Role role_;
    SSL_CTX* const ctx_;
    const std::shared_ptr<const DeviceIdentity> identity_;
    const std::shared_ptr<TrustStore> trust_;
    mutable std::mutex session_mutex_;
    SSL_SESSION* session_ = nullptr;
};

} // namespace quillpost::secure
