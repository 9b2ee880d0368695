// The cost of one secure connection's handshake, both ends in this process
// over a socket pair: CPU time (user + system, both threads) and wall time per
// connection, for a full handshake and for one that resumes the session the
// receiver handed out before. Each still checks both device IDs.
//
//   build/bench/secure_handshake [CONNECTIONS]     (default 500)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/TcpSocket.h"
#include "secure/DeviceIdentity.h"
#include "secure/TlsContext.h"
#include "secure/TlsHook.h"
#include "secure/TrustList.h"

namespace {

using namespace quillpost::secure;

struct Device {
    std::shared_ptr<const DeviceIdentity> identity;
    std::shared_ptr<TlsContext> sending, receiving;
};

Device Make(const std::string& folder) {
    Device d;
    std::string error;
    d.identity = DeviceIdentity::LoadOrCreate(folder, error);
    if (!d.identity) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    auto trust = std::make_shared<TrustStore>(TrustList::PathIn(folder));
    d.sending = TlsContext::Make(TlsContext::Role::kSender, d.identity, trust, error);
    d.receiving = TlsContext::Make(TlsContext::Role::kReceiver, d.identity, trust, error);
    return d;
}

void Trust(const std::string& folder, const Device& other) {
    std::string error;
    TrustList::Update(
        TrustList::PathIn(folder),
        [&](TrustList& list, std::string&) {
            list.Add({other.identity->id(), "peer", 0});
            return true;
        },
        error);
}

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One connection's handshake; false when either side refused.
bool Handshake(const Device& sender, const Device& receiver, bool* resumed) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    auto a = TcpSocket::Adopt(fds[0]);
    auto b = TcpSocket::Adopt(fds[1]);
    a->SetReceiveTimeout(10000);
    b->SetReceiveTimeout(10000);
    TlsHook send_hook(sender.sending);
    TlsHook receive_hook(receiver.receiving);
    vell::AuthData auth_a, auth_b;
    bool received = false;
    std::thread peer([&] { received = receive_hook.authenticate_receiver(*b, auth_b); });
    const bool sent = send_hook.authenticate_sender(*a, auth_a);
    peer.join();
    *resumed = send_hook.resumed();
    // The sender's last encode ends its TLS stream, as a transfer's does; a
    // session whose connection did not end so is not offered again.
    uint8_t end[256];
    int32_t length = 0;
    send_hook.encode(end, length, sizeof end, true);
    // And the receiver's close_notify, its word that the file was stored: a
    // receiver keeps the session of a connection that ended so.
    receive_hook.confirm_stored(*b);
    // Neither end waits for the other's orderly close here.
    a->Abort();
    b->Abort();
    return sent && received;
}

void Measure(const char* label, const Device& alice, const Device& bob, bool resume, int n) {
    alice.sending->resume = resume;
    bool resumed = false;
    Handshake(alice, bob, &resumed); // a session to resume, and warm caches
    int resumed_count = 0;
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        if (!Handshake(alice, bob, &resumed)) {
            std::fprintf(stderr, "handshake %d refused\n", i);
            std::exit(1);
        }
        resumed_count += resumed ? 1 : 0;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    std::printf("%-10s %6d connections (%d resumed): CPU %7.1f us, wall %7.1f us per connection\n",
                label, n, resumed_count, cpu / n * 1e6, wall / n * 1e6);
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 500;
    char folder[] = "/tmp/quillpost-handshake.XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    const std::string root = folder;
    const Device alice = Make(root + "/alice");
    const Device bob = Make(root + "/bob");
    Trust(root + "/alice", bob);
    Trust(root + "/bob", alice);
    Measure("full", alice, bob, false, n);
    Measure("resumed", alice, bob, true, n);
    const std::string cleanup = "rm -rf '" + root + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
