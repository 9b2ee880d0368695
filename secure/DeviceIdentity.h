#pragma once

#include <memory>
#include <string>

#include <openssl/types.h>

#include "secure/DeviceId.h"

namespace quillpost::secure {

// This user's device identity: an Ed25519 key and a self-signed X.509
// certificate for it, kept in a folder (ConfigFolder()) as identity.key
// (PEM, mode 0600) and identity.crt. Immutable once loaded: share one
// instance between threads through std::shared_ptr<const DeviceIdentity>;
// the key and certificate it hands out stay owned by it.
//
// The key file is made on first use with O_EXCL in a new file that is then
// linked into place, so two programs of one user starting together end up
// with the same key, and a half-written key is never read. A key file that
// another user owns, or that group or others can read or write, is refused
// with a message and never used.
class DeviceIdentity {
public:
    ~DeviceIdentity();
    DeviceIdentity(const DeviceIdentity&) = delete;
    DeviceIdentity& operator=(const DeviceIdentity&) = delete;

    // Loads the identity from folder, making it (and the folder, mode 0700)
    // when there is none yet. nullptr with a message in error on failure.
    static std::shared_ptr<const DeviceIdentity> LoadOrCreate(const std::string& folder,
                                                              std::string& error);

    const DeviceId& id() const { return id_; }
    // Owned by this object; valid while it lives.
    EVP_PKEY* key() const { return key_; }
    X509* certificate() const { return certificate_; }

    static std::string KeyPath(const std::string& folder) { return folder + "/identity.key"; }
    static std::string CertificatePath(const std::string& folder) {
        return folder + "/identity.crt";
    }

private:
    DeviceIdentity(EVP_PKEY* key, X509* certificate);

    EVP_PKEY* key_;
    X509* certificate_;
    DeviceId id_;
};

// The ID of a certificate's public key; the empty ID when it has none.
DeviceId IdOfCertificate(X509* certificate);

} // namespace quillpost::secure
