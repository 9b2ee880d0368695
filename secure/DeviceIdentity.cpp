/*
 * Gives a user a lasting device key, with a certificate for it and the ID computed from that
 * certificate. LoadOrCreate prepares the folder, then loads the key, then the certificate, which
 * is accepted only if it matches the key. The key is what must last: the ID hashes the public key
 * alone, so a certificate made again keeps the same ID. A missing key file is created, but one
 * that fails its checks is an error and is never replaced. Failures come back as null with a
 * message in error.
 */
#include "secure/DeviceIdentity.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "platform/NewUuidString.h"
#include "secure/ConfigFolder.h"

namespace quillpost::secure {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Reads to the end of the file. A read error also ends the loop, so the caller may get a shortened
// text and must rely on the PEM parser to reject it.
std::string ReadFd(int fd) {
    std::string content;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        content.append(chunk, static_cast<std::size_t>(n));
    }
    return content;
}

// Writes a new key into a file of its own (O_EXCL, 0600) and links it to
// path, which never replaces: when another program of this user made one
// meanwhile, that one stays and is the one loaded.
bool CreateKeyFile(const std::string& path, std::string& error) {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) {
        error = "cannot make a device key";
        return false;
    }
    // The temporary file sits beside path because link() cannot cross file systems.
    const std::string temp = path + "." + NewUuidString() + ".new";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    Bio bio(BIO_new(BIO_s_mem()));
    // The umask can take bits away from the mode given to open; fchmod sets exactly 0600.
    bool ok =
        bio && fchmod(fd, 0600) == 0 &&
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (ok) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        // The data is synced before link() gives it the final name, so that name does not appear
        // ahead of the content.
        ok = write(fd, data, static_cast<std::size_t>(size)) == size && fsync(fd) == 0;
        OPENSSL_cleanse(data, static_cast<std::size_t>(size));
    }
    // close comes first in the expression so that it runs even when ok is already false.
    ok = close(fd) == 0 && ok;
    // EEXIST counts as success: the key made here is dropped and LoadKey opens the one already at
    // path.
    const bool linked = ok && (link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
    // Kept before unlink, which may change errno.
    const int saved = errno;
    unlink(temp.c_str());
    if (!linked) {
        error = "cannot write " + path + ": " + std::strerror(saved);
        return false;
    }
    return true;
}

// Only ENOENT leads to a new key. Other failures, such as a symbolic link refused by O_NOFOLLOW,
// are reported and leave what is there untouched.
Pkey LoadKey(const std::string& path, std::string& error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        if (!CreateKeyFile(path, error)) {
            return nullptr;
        }
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The check gets the descriptor that is read below, so a file swapped in at path meanwhile is
    // not read in its place.
    if (!CheckPrivateFile(fd, path, error)) {
        close(fd);
        return nullptr;
    }
    std::string pem = ReadFd(fd);
    close(fd);
    // This BIO reads pem in place without copying, so pem may be wiped only after parsing.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    OPENSSL_cleanse(pem.data(), pem.size());
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
        error = path + " does not hold an Ed25519 private key";
        return nullptr;
    }
    return key;
}

Cert MakeCertificate(EVP_PKEY* key) {
    Cert cert(X509_new());
    uint8_t serial[16];
    if (!cert || RAND_bytes(serial, sizeof serial) != 1) {
        return nullptr;
    }
    serial[0] &= 0x7f; // a positive serial number
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serial_set =
        bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_NAME* name = X509_get_subject_name(cert.get());
    const auto* cn = reinterpret_cast<const unsigned char*>("quillpost device");
    // A long validity: the certificate only carries the key, which is pinned.
    const long kHundredYears = 100L * 365 * 24 * 3600;
    // Version numbers count from zero, so 2 means X.509 v3. The start lies a day back to allow for
    // clocks that run behind. Signing comes last because the signature covers the fields set
    // before it; its digest is null because Ed25519 does its own hashing.
    if (!serial_set || X509_set_version(cert.get(), 2) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), kHundredYears) == nullptr ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, cn, -1, -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key) != 1 ||
        X509_sign(cert.get(), key, nullptr) <= 0) {
        return nullptr;
    }
    return cert;
}

// The stored certificate when it carries key; otherwise a new one, stored.
Cert LoadCertificate(const std::string& path, EVP_PKEY* key, std::string& error) {
    // A missing, unreadable or mismatched certificate falls through to making a new one.
    if (const Bio file{BIO_new_file(path.c_str(), "re")}) {
        Cert stored(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
        if (stored && X509_check_private_key(stored.get(), key) == 1) {
            return stored;
        }
    }
    Cert made = MakeCertificate(key);
    if (!made) {
        error = "cannot make the device certificate";
        return nullptr;
    }
    Bio bio(BIO_new(BIO_s_mem()));
    char* data = nullptr;
    if (bio && PEM_write_bio_X509(bio.get(), made.get()) == 1) {
        const long size = BIO_get_mem_data(bio.get(), &data);
        // If this write fails, the new certificate still serves this run.
        std::string ignored; // the certificate is public and can be made again
        WritePrivateFile(path, std::string(data, static_cast<std::size_t>(size)), ignored);
    }
    return made;
}

} // namespace

// With der null, i2d_X509_PUBKEY allocates the buffer itself, hence the OPENSSL_free. TlsHook uses
// the same function on the peer's certificate, so both sides compute IDs alike.
DeviceId IdOfCertificate(X509* certificate) {
    X509_PUBKEY* spki = certificate == nullptr ? nullptr : X509_get_X509_PUBKEY(certificate);
    unsigned char* der = nullptr;
    const int length = spki == nullptr ? -1 : i2d_X509_PUBKEY(spki, &der);
    if (length <= 0) {
        return DeviceId();
    }
    const DeviceId id = DeviceId::FromSpkiDer(der, static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return id;
}

// Takes over the caller's references to both objects; the destructor frees them.
DeviceIdentity::DeviceIdentity(EVP_PKEY* key, X509* certificate)
    : key_(key), certificate_(certificate), id_(IdOfCertificate(certificate)) {}

DeviceIdentity::~DeviceIdentity() {
    X509_free(certificate_);
    EVP_PKEY_free(key_);
}

std::shared_ptr<const DeviceIdentity> DeviceIdentity::LoadOrCreate(const std::string& folder,
                                                                   std::string& error) {
    if (!MakePrivateFolder(folder, error)) {
        return nullptr;
    }
    Pkey key = LoadKey(KeyPath(folder), error);
    if (!key) {
        return nullptr;
    }
    Cert cert = LoadCertificate(CertificatePath(folder), key.get(), error);
    if (!cert) {
        return nullptr;
    }
    // From here the identity owns both objects, so returning null for an empty ID frees them too.
    std::shared_ptr<const DeviceIdentity> identity(
        new DeviceIdentity(key.release(), cert.release()));
    if (identity->id().empty()) {
        error = "cannot compute the device ID";
        return nullptr;
    }
    return identity;
}

} // namespace quillpost::secure
