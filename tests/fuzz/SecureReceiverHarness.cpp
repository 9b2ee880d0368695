/*
 * Plays both ends of a TLS transfer in one process and judges what the receiver left behind.
 * RunOne splits the input into flags and a stream, starts a worker on one end of a socket pair,
 * lets Feed act as the client on the other, then hands the finished worker's snapshot to Check.
 * The identities, TLS contexts and download folder live in one process-wide Harness made on first
 * use. Calls must not overlap, and each has to empty the folder, because Check takes every entry
 * in it for the current run's.
 */
#include "tests/fuzz/SecureReceiverHarness.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "engine/FileRecord.h"
#include "engine/socket_thread.h"
#include "platform/TcpSocket.h"
#include "secure/DeviceIdentity.h"
#include "secure/TlsContext.h"
#include "secure/TlsHook.h"
#include "secure/TrustList.h"

namespace securefuzz {

namespace {

namespace fs = std::filesystem;
using namespace quillpost::secure;

constexpr uint8_t kRaw = 1, kNoCloseNotify = 2, kReset = 4;

// Two devices that trust each other, made once per process.
struct Harness {
    // The key folders lie beside download, not in it, so the folder the worker writes to starts
    // empty.
    std::string parent, download;
    std::shared_ptr<const DeviceIdentity> sender;
    std::shared_ptr<TlsContext> receiving;
    SSL_CTX* client = nullptr;
    std::string error;

    // Every early return leaves receiving and client null, which is how ready() tells RunOne that
    // set-up stopped.
    Harness() {
        // The client below writes with OpenSSL's socket calls, which do not
        // ask for MSG_NOSIGNAL: a receiver that refused must not kill us.
        std::signal(SIGPIPE, SIG_IGN);
        std::string pattern = (fs::temp_directory_path() / "quillpost-sfuzz-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            return;
        parent = buf.data();
        download = parent + "/download";
        fs::create_directory(download);
        sender = DeviceIdentity::LoadOrCreate(parent + "/sender", error);
        const auto receiver = DeviceIdentity::LoadOrCreate(parent + "/receiver", error);
        if (!sender || !receiver)
            return;
        // Trust reaches the receiver through a file: the list has to be saved before the
        // TrustStore is given its path.
        TrustList list;
        list.Add({sender->id(), "sender", 0});
        const std::string trust_path = TrustList::PathIn(parent + "/receiver");
        if (!list.Save(trust_path, error))
            return;
        receiving = TlsContext::Make(TlsContext::Role::kReceiver, receiver,
                                     std::make_shared<TrustStore>(trust_path), error);
        client = SSL_CTX_new(TLS_method());
        SSL_CTX_set_min_proto_version(client, TLS1_3_VERSION);
        SSL_CTX_use_certificate(client, sender->certificate());
        SSL_CTX_use_PrivateKey(client, sender->key());
    }
    ~Harness() {
        SSL_CTX_free(client);
        std::error_code ec;
        if (!parent.empty())
            fs::remove_all(parent, ec);
    }
    bool ready() const { return receiving && client; }
};

// Built on the first call and destroyed at normal exit; std::abort skips the destructor, so the
// temporary folder then stays on disk.
Harness& Instance() {
    static Harness harness;
    return harness;
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The client's side: the opening, a real handshake, then the stream.
void Feed(int fd, const std::string& stream, uint8_t flags) {
    // The opening goes out in clear on the bare socket, ahead of the first handshake byte.
    const std::string opening = TlsHook::Opening();
    if (::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(opening.size()))
        return;
    SSL* ssl = SSL_new(Instance().client);
    SSL_set_fd(ssl, fd);
    // This blocks until the other end answers, so the worker must already be running when Feed is
    // called.
    if (SSL_connect(ssl) == 1) {
        if (flags & kRaw)
            ::send(fd, stream.data(), stream.size(), MSG_NOSIGNAL);
        else if (!stream.empty())
            SSL_write(ssl, stream.data(), static_cast<int>(stream.size()));
        // One call sends close_notify without waiting for the peer's. Raw streams get none either,
        // so flags 1 and 3 put the same bytes on the wire.
        if (!(flags & kNoCloseNotify) && !(flags & kRaw))
            SSL_shutdown(ssl);
    }
    // SSL_set_fd leaves the descriptor's ownership with the caller, so fd stays open here and
    // RunOne closes it.
    SSL_free(ssl);
    ERR_clear_error();
}

// A failure passes for any input as long as the folder is empty; a caller that expects success
// must look at RunOne's stored.
std::string Check(const vell::worker_snapshot& w, const std::string& stream, uint8_t flags) {
    const std::vector<std::string> entries = Entries(Instance().download);
    if (w.failed)
        return entries.empty() ? "" : "a failed receive left " + entries.front();
    // A success needs the whole protected stream and a name that is kept.
    if (flags != 0)
        return "stored from a stream that was raw, cut short or reset";
    // This has to come before Decode, which is given a pointer without a length.
    if (stream.size() < vell::FileRecord::kWireSize)
        return "stored without a whole record";
    vell::FileRecord record;
    record.Decode(reinterpret_cast<const uint8_t*>(stream.data()));
    const std::string data = stream.substr(vell::FileRecord::kWireSize);
    if (static_cast<uint32_t>(data.size()) != static_cast<uint32_t>(record.size))
        return "stored a file whose size is not the announced one";
    if (entries.size() != 1 || entries.front() != record.name)
        return "the stored file is not under the announced name";
    if (ReadAll(Instance().download + "/" + record.name) != data)
        return "the stored file is not what was sent";
    return "";
}

} // namespace

std::string RunOne(const uint8_t* data, std::size_t size) {
    bool stored = false;
    return RunOne(data, size, &stored);
}

// Writes *stored only once the worker has ended; the earlier error returns leave it untouched.
std::string RunOne(const uint8_t* data, std::size_t size, bool* stored) {
    Harness& h = Instance();
    if (!h.ready())
        return "cannot set up: " + h.error;
    // Only the low three bits count: 0x0A gives 2, and 0xF8 gives 0, the one value with which
    // Check accepts a stored file.
    const uint8_t flags = size > 0 ? data[0] & 7 : 0;
    const std::string stream =
        size > 1 ? std::string(reinterpret_cast<const char*>(data + 1), size - 1) : "";
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return "no socket pair";
    auto worker = std::make_unique<vell::socket_thread>();
    worker->timeout_ms = 2000;
    worker->hook = std::make_unique<TlsHook>(h.receiving);
    PeerAddress peer;
    peer.Set(0x7F000001, 20000);
    if (!worker->start_receiver(h.download.c_str(), TcpSocket::Adopt(fds[1]), peer, 4096)) {
        ::close(fds[0]);
        return "no worker";
    }
    Feed(fds[0], stream, flags);
    if (flags & kReset) {
        // An AF_UNIX socket closed with unread data resets its peer; leave some.
        ::close(fds[0]);
    } else {
        ::shutdown(fds[0], SHUT_WR);
    }
    if (!worker->wait_finished(20.0))
        return "the worker did not end";
    // Kept open until the worker ended, since closing earlier with its bytes unread would turn an
    // orderly end into a reset.
    if (!(flags & kReset))
        ::close(fds[0]);
    const vell::worker_snapshot outcome = worker->snapshot();
    *stored = outcome.succeeded;
    std::string problem = Check(outcome, stream, flags);
    for (const std::string& name : Entries(h.download))
        fs::remove(h.download + "/" + name);
    return problem;
}

} // namespace securefuzz
