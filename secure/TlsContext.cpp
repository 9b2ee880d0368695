#include "secure/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "secure/TlsHook.h"

namespace quillpost::secure {

namespace {

// TLS 1.3's suites with a full 16-byte tag (CCM_8's is half that). AES-128-GCM
// first: it is the cheapest per byte where the processor has AES
// instructions, and 128-bit keys are not what an attacker would go after.
constexpr char kSuites[] = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                           "TLS_CHACHA20_POLY1305_SHA256";
constexpr unsigned char kSessionContext[] = "quillpost";
// Sessions a receiver keeps for resumption, the oldest dropped first: a
// sender offers only the newest it was given, so a few per sender in flight
// are all that is ever resumed; the rest only hold memory.
constexpr long kCachedSessions = 1024;

std::string OpenSslError(const char* what) {
    const unsigned long e = ERR_get_error();
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    return std::string(what) + (e != 0 ? std::string(": ") + text : std::string());
}

bool Configure(SSL_CTX* ctx, TlsContext::Role role, const DeviceIdentity& identity) {
    const bool receiving = role == TlsContext::Role::kReceiver;
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_ciphersuites(ctx, kSuites) != 1 ||
        SSL_CTX_use_certificate(ctx, identity.certificate()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, identity.key()) != 1 || SSL_CTX_check_private_key(ctx) != 1)
        return false;
    // There is no certificate authority: the hook decides by the peer's
    // device ID alone.
    SSL_CTX_set_verify(
        ctx, receiving ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER,
        nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, &TlsHook::VerifyPeer, nullptr);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // The dummy change_cipher_spec records and session ID that disguise TLS
    // 1.3 as 1.2 for middleboxes protect nothing between two of our own
    // peers; each record is one more read of the socket on the other side.
    SSL_CTX_clear_options(ctx, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);
    if (receiving) {
        // One ticket per connection: the sender waits for it as the word that
        // it was accepted, and offers it on its next connection. The ticket
        // names a session kept here in memory instead of carrying the session
        // sealed under a ticket key: resuming then finds the session as it
        // was, where a sealed one would be decrypted and parsed again, peer
        // certificate and all (most of a resumed handshake's cost with
        // OpenSSL 3.0), and no long-lived ticket key exists whose loss would
        // open past sessions. Resumed or not, the hook checks the peer.
        SSL_CTX_set_num_tickets(ctx, 1);
        SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
        SSL_CTX_sess_set_cache_size(ctx, kCachedSessions);
        return SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1) ==
               1;
    }
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, &TlsHook::NewSession);
    return true;
}

} // namespace

TlsContext::TlsContext(Role role, SSL_CTX* ctx, std::shared_ptr<const DeviceIdentity> identity,
                       std::shared_ptr<TrustStore> trust)
    : role_(role), ctx_(ctx), identity_(std::move(identity)), trust_(std::move(trust)) {}

TlsContext::~TlsContext() {
    SSL_SESSION_free(session_);
    SSL_CTX_free(ctx_);
}

std::shared_ptr<TlsContext> TlsContext::Make(Role role,
                                             std::shared_ptr<const DeviceIdentity> identity,
                                             std::shared_ptr<TrustStore> trust,
                                             std::string& error) {
    if (!identity || !trust) {
        error = "no device identity or trust list";
        return nullptr;
    }
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    if (ctx == nullptr || !Configure(ctx, role, *identity)) {
        error = OpenSslError("cannot set up TLS");
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return std::shared_ptr<TlsContext>(
        new TlsContext(role, ctx, std::move(identity), std::move(trust)));
}

SSL_SESSION* TlsContext::TakeSession() const {
    std::lock_guard<std::mutex> lock(session_mutex_);
    if (!resume || session_ == nullptr || SSL_SESSION_is_resumable(session_) != 1)
        return nullptr;
    SSL_SESSION_up_ref(session_);
    return session_;
}

void TlsContext::KeepSession(SSL_SESSION* session) {
    std::lock_guard<std::mutex> lock(session_mutex_);
    SSL_SESSION_free(session_);
    session_ = session;
}

void TlsContext::ForgetSession() {
    KeepSession(nullptr);
}

} // namespace quillpost::secure
