// Two machines as the program meets them: quillpost-cli processes in two
// network namespaces joined by a veth pair, with a slow shaped link or a
// policer that drops what exceeds its rate. The report must be true: a file
// the sender calls sent is stored whole, and one it calls failed is not.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/sending_bundle.h"
#include "platform/PeerAddress.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NetnsPair.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TricklingPeers.h"

namespace {

using testsupport::ChildProcess;
using testsupport::WaitForListeningPort;

using namespace std::chrono_literals;

constexpr const char* kPort = "20000";

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        net = std::make_unique<NetnsPair>();
        if (!net->ok())
            GTEST_SKIP() << "skipped: " << net->why();
        download = target.file("download");
        ASSERT_EQ(::mkdir(download.c_str(), 0755), 0);
    }
    // quillpost-cli listen in namespace b, with the defaults and then options.
    void StartListener(const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv = {QUILLPOST_CLI_PATH, "listen", "--dir", download};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(net->address_b() + ":" + kPort);
        listener =
            std::make_unique<ChildProcess>(net->In(net->b(), argv), target.file("listen.log"));
        ASSERT_TRUE(listener->started());
        ASSERT_NE(WaitForListeningPort(*listener, 20s), 0) << listener->Output();
    }
    void TearDown() override {
        if (listener) {
            listener->Signal(SIGINT);
            listener->Wait(30s);
        }
        listener.reset();
        net.reset();
    }

    std::string MakeFile(const std::string& name, std::size_t size, unsigned seed) {
        std::string path = source.file(name);
        testsupport::write_file(path, testsupport::random_bytes(size, seed));
        return path;
    }

    // Sender processes in namespace a, each sending its files; returns, per
    // file name, whether its sender reported it sent.
    std::map<std::string, bool> SendAll(const std::vector<std::vector<std::string>>& batches,
                                        int parallel, int timeout_ms) {
        std::vector<std::unique_ptr<ChildProcess>> senders;
        for (std::size_t i = 0; i < batches.size(); ++i) {
            std::vector<std::string> argv = {QUILLPOST_CLI_PATH,
                                             "send",
                                             "--parallel",
                                             std::to_string(parallel),
                                             "--timeout",
                                             std::to_string(timeout_ms),
                                             net->address_b() + ":" + kPort};
            argv.insert(argv.end(), batches[i].begin(), batches[i].end());
            senders.push_back(std::make_unique<ChildProcess>(
                net->In(net->a(), argv), source.file("send" + std::to_string(i) + ".log")));
        }
        std::map<std::string, bool> reported;
        for (auto& s : senders) {
            EXPECT_TRUE(s->Wait(300s));
            outputs += s->Output();
            std::istringstream lines(s->Output());
            for (std::string line; std::getline(lines, line);) {
                std::istringstream words(line);
                std::string verb, name;
                words >> verb >> name;
                if (verb == "sent")
                    reported[name] = true;
                else if (verb == "FAILED")
                    reported[name] = false;
            }
        }
        return reported;
    }

    std::unique_ptr<NetnsPair> net;
    testsupport::TempDir source;
    testsupport::TempDir target;
    std::string download;
    std::unique_ptr<ChildProcess> listener;
    std::string outputs; // every sender's output, for a failure's message
};

// Regression: over a slow link the sender's last megabytes sat in its send
// queue for longer than the time-out, and the sender reported files as failed
// that the receiver went on to store whole. A stall longer than the time-out
// can still happen on such a link (retransmission back-off); then the sender
// gives up and the receiver must not store the file either.
TEST_F(LinkTest, OverASlowLinkAFileIsReportedSentIfAndOnlyIfItWasStored) {
    ASSERT_NO_FATAL_FAILURE(StartListener());
    // 1 MiB/s with half a second of queue: slow, and losing what overflows it.
    if (!net->Run(net->a(), "tc qdisc add dev " + net->device_a() +
                                " root tbf rate 8mbit burst 32kb latency 500ms"))
        GTEST_SKIP() << "skipped: this kernel cannot shape a link (tc tbf)";
    std::vector<std::string> files;
    files.reserve(8);
    for (int i = 0; i < 8; ++i)
        files.push_back(MakeFile("slow" + std::to_string(i) + ".bin", 1 << 20, 100 + i));
    const auto reported = SendAll({files}, 8, 1000);
    ASSERT_EQ(reported.size(), 8u) << outputs;
    int sent = 0;
    for (const std::string& path : files) {
        const std::string name = path.substr(path.rfind('/') + 1);
        const std::string stored = download + "/" + name;
        if (reported.at(name)) {
            ++sent;
            EXPECT_TRUE(testsupport::read_file(stored) == testsupport::read_file(path))
                << name << " was reported sent, yet is missing or differs\n"
                << outputs << listener->Output();
        } else {
            EXPECT_FALSE(testsupport::file_exists(stored))
                << name << " was stored, yet reported failed\n"
                << outputs << listener->Output();
        }
    }
    EXPECT_GT(sent, 0) << outputs;
}

// Regression: two hundred connections through a policer left some senders
// reporting failures for files that had been stored.
TEST_F(LinkTest, ThroughAPolicerNoSentFileIsMissingAndNoFailedFileIsStored) {
    // Two hundred connections from one host at once: all of them admitted, so
    // that every one meets the policer rather than the cap.
    ASSERT_NO_FATAL_FAILURE(StartListener({"--max-per-peer", "256"}));
    if (!net->Run(net->b(), "nft add table inet qp"))
        GTEST_SKIP() << "skipped: nftables is missing or refused here";
    ASSERT_TRUE(
        net->Run(net->b(), "nft add chain inet qp in '{ type filter hook input priority 0; }'"));
    // Everything beyond the rate is dropped, data and handshakes alike.
    ASSERT_TRUE(net->Run(net->b(), std::string("nft add rule inet qp in tcp dport ") + kPort +
                                       " limit rate over 5 mbytes/second drop"));
    std::mt19937 gen(9);
    std::uniform_int_distribution<std::size_t> size(16 << 10, 256 << 10);
    std::vector<std::vector<std::string>> batches(10);
    std::map<std::string, std::string> paths;
    for (int p = 0; p < 10; ++p)
        for (int f = 0; f < 20; ++f) {
            const std::string name = "p" + std::to_string(p) + "f" + std::to_string(f) + ".bin";
            paths[name] = MakeFile(name, size(gen), static_cast<unsigned>(p * 100 + f));
            batches[p].push_back(paths[name]);
        }
    const auto reported = SendAll(batches, 20, 10000);
    ASSERT_EQ(reported.size(), paths.size());
    int sent = 0;
    for (const auto& [name, path] : paths) {
        const std::string stored = download + "/" + name;
        if (reported.at(name)) {
            ++sent;
            EXPECT_TRUE(testsupport::read_file(stored) == testsupport::read_file(path))
                << name << " was reported sent, yet is missing or differs";
        } else {
            EXPECT_FALSE(testsupport::file_exists(stored))
                << name << " was stored, yet reported failed";
        }
    }
    EXPECT_GT(sent, 0);
}

// Bytes the receiving process has written into a file in the download folder
// so far (its position, from /proc), -1 while it has none open there.
int64_t ReceivedSoFar(pid_t pid, const std::string& folder) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
        std::error_code link_ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), link_ec).string();
        if (link_ec || target.rfind(folder + "/", 0) != 0)
            continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                           entry.path().filename().string());
        std::string key;
        int64_t pos = -1;
        if (info >> key >> pos && key == "pos:")
            return pos;
    }
    return -1;
}

// Regression: a partition in the data phase failed the sender two to two and a
// half time-outs after its last byte moved (a partial send, and then the
// closing wait, each started a time-out of their own); the bound is one.
TEST_F(LinkTest, APartitionFailsTheSenderAboutOneTimeOutAfterTheLastProgress) {
    ASSERT_NO_FATAL_FAILURE(StartListener());
    if (!net->Run(net->a(), "tc qdisc add dev " + net->device_a() +
                                " root tbf rate 8mbit burst 32kb latency 100ms"))
        GTEST_SKIP() << "skipped: this kernel cannot shape a link (tc tbf)";
    if (!net->Run(net->b(), "nft add table inet qp"))
        GTEST_SKIP() << "skipped: nftables is missing or refused here";
    ASSERT_TRUE(
        net->Run(net->b(), "nft add chain inet qp in '{ type filter hook input priority 0; }'"));
    const std::string file = MakeFile("cut.bin", 32 << 20, 5);
    // Long enough that what a loaded machine adds (a slice of the wait, the
    // process's end, its scheduling) stays small beside it, while the old
    // fault's two time-outs stay far past the bound.
    constexpr int kTimeoutMs = 4000;
    ChildProcess sender(
        net->In(net->a(), {QUILLPOST_CLI_PATH, "send", "--block-size", "1048576", "--timeout",
                           std::to_string(kTimeoutMs), net->address_b() + ":" + kPort, file}),
        source.file("send.log"));
    ASSERT_TRUE(sender.started());
    // Deep in the data phase: the link is busy and every buffer on the way full.
    ASSERT_TRUE(testsupport::wait_for(
        [&] { return ReceivedSoFar(listener->pid(), download) > (2 << 20); }, 30s))
        << listener->Output();
    ASSERT_TRUE(
        net->Run(net->b(), "nft add rule inet qp in tcp dport " + std::string(kPort) + " drop"));
    const auto cut = std::chrono::steady_clock::now();
    ASSERT_TRUE(sender.Wait(30s));
    const auto took = std::chrono::steady_clock::now() - cut;
    EXPECT_TRUE(WIFEXITED(sender.status()) && WEXITSTATUS(sender.status()) == 1) << sender.Output();
    EXPECT_NE(sender.Output().find("FAILED cut.bin"), std::string::npos) << sender.Output();
    // Acknowledgements stop at the cut: the last progress is at most an RTT
    // earlier. The sender looks every 250 ms at most, and the process still
    // has to end: a little over one time-out, at most one and a half.
    EXPECT_GT(took, std::chrono::milliseconds(kTimeoutMs * 9 / 10));
    EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs * 3 / 2))
        << std::chrono::duration<double>(took).count() << " s after the cut";
}

// The bound is on time without progress, never on the whole transfer: a slow
// link that keeps moving is a success however many time-outs it takes.
TEST_F(LinkTest, ASlowHealthyLinkSucceedsOverManyTimeOuts) {
    ASSERT_NO_FATAL_FAILURE(StartListener());
    if (!net->Run(net->a(), "tc qdisc add dev " + net->device_a() +
                                " root tbf rate 4mbit burst 16kb latency 200ms"))
        GTEST_SKIP() << "skipped: this kernel cannot shape a link (tc tbf)";
    // About 6 s at 0.5 MiB/s, three time-outs. The time-out is well over
    // what the shaper's drops cost (a retransmission's back-off) and what a
    // loaded machine adds to the receiver's reads.
    const std::string file = MakeFile("slowly.bin", 6 << 19, 6);
    const auto reported = SendAll({{file}}, 1, 2000);
    ASSERT_EQ(reported.size(), 1u) << outputs;
    EXPECT_TRUE(reported.at("slowly.bin")) << outputs << listener->Output();
    EXPECT_TRUE(testsupport::read_file(download + "/slowly.bin") == testsupport::read_file(file));
}

// A process's thread and descriptor counts, from /proc.
struct ProcessFigures {
    int threads = 0;
    int descriptors = 0;
};

ProcessFigures FiguresOf(pid_t pid) {
    ProcessFigures f;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            f.threads = std::stoi(line.substr(8));
    if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* e = ::readdir(d))
            f.descriptors += e->d_name[0] != '.' ? 1 : 0;
        ::closedir(d);
    }
    return f;
}

// Lines of text that contain every one of the words.
int LinesWith(const std::string& text, const std::vector<std::string>& words) {
    std::istringstream lines(text);
    int n = 0;
    for (std::string line; std::getline(lines, line);)
        n += std::all_of(words.begin(), words.end(),
                         [&](const std::string& w) { return line.find(w) != std::string::npos; })
                 ? 1
                 : 0;
    return n;
}

// Regression: 12,000 connections from one host, each announcing a 4 GiB file
// and then trickling, brought the listener to its descriptor limit with ten
// thousand threads, and a sender from another host failed. That host is held
// to its cap now; the other host is served during the attack, and the
// listener says once, not twelve thousand times, that it refused connections.
TEST_F(LinkTest, OneHostTricklingThousandsOfConnectionsCannotLockOutAnother) {
    constexpr int kAttack = 12000;
    ASSERT_NO_FATAL_FAILURE(StartListener());
    // The attacking host: a second address on side a.
    const std::string attacker = net->address_a().substr(0, net->address_a().rfind('.')) + ".3";
    ASSERT_TRUE(net->Run(net->a(), "ip addr add " + attacker + "/24 dev " + net->device_a()));
    TricklingPeers::Plan plan;
    plan.netns = net->a();
    plan.source = attacker;
    plan.destination = net->address_b();
    plan.port = static_cast<uint16_t>(std::stoi(kPort));
    plan.connections = kAttack;
    // A size every folder can promise 64 times over: with 4 GiB each the
    // free-space check refuses most of them first, and how many then stand
    // at once depends on the disk and on how fast this machine runs, not on
    // the per-host cap that this case is about (the space check has its own).
    plan.opening = rawpeer::Record("big.bin", 1u << 20);
    plan.trickle = std::string(1000, 'x');
    plan.interval = 5s;
    TricklingPeers attack(plan);
    ASSERT_TRUE(
        testsupport::wait_for([&] { return attack.failed() || attack.all_attempted(); }, 120s));
    ASSERT_FALSE(attack.failed()) << attack.why();
    const auto attack_began = std::chrono::steady_clock::now();

    // The legitimate host sends while the attack holds what it may.
    std::vector<std::string> files;
    files.reserve(20);
    for (int i = 0; i < 20; ++i)
        files.push_back(MakeFile("legit" + std::to_string(i) + ".bin", 256 << 10, 500 + i));
    ProcessFigures most;
    std::thread sampler;
    std::atomic<bool> sampling{true};
    sampler = std::thread([&] {
        while (sampling.load()) {
            const ProcessFigures now = FiguresOf(listener->pid());
            most.threads = std::max(most.threads, now.threads);
            most.descriptors = std::max(most.descriptors, now.descriptors);
            std::this_thread::sleep_for(50ms);
        }
    });
    const auto reported = SendAll({files}, 8, 10000);
    sampling = false;
    sampler.join();
    for (const std::string& path : files) {
        const std::string name = path.substr(path.rfind('/') + 1);
        EXPECT_TRUE(reported.count(name) && reported.at(name)) << name << "\n" << outputs;
        EXPECT_TRUE(testsupport::read_file(download + "/" + name) == testsupport::read_file(path))
            << name;
    }
    const int cap = 64;
    EXPECT_GT(most.threads, 0);
    EXPECT_LE(most.threads, cap + 8 + 8) << "threads of the listener";
    EXPECT_LE(most.descriptors, 5 * (cap + 8) + 64) << "descriptors of the listener";
    EXPECT_GE(attack.ended() + attack.not_connected(), kAttack - cap);
    // Told of once per minute, not per connection.
    const double minutes =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - attack_began).count() /
        60.0;
    const int told = LinesWith(listener->Output(), {"refused", attacker});
    EXPECT_GE(told, 1) << listener->Output();
    EXPECT_LE(told, 2 + static_cast<int>(minutes)) << listener->Output();
}

// Regression: the window starts every selected file 100 ms apart with no bound
// in flight, so that over a slow link hundreds of its connections are open at
// once, more than a listener lets one host hold. With the defaults on both
// sides every file must still be stored and reported sent.
TEST_F(LinkTest, FiveHundredFilesStartedAsTheWindowDoesAllArriveOverATwoMegabyteLink) {
    constexpr int kFiles = 500;
    if (!net->Run(net->a(), "tc qdisc add dev " + net->device_a() +
                                " root tbf rate 16mbit burst 32kb latency 500ms"))
        GTEST_SKIP() << "skipped: this kernel cannot shape a link (tc tbf)";
    ASSERT_NO_FATAL_FAILURE(StartListener());
    // One file under five hundred names: the sender opens each by its name.
    const std::string content = testsupport::random_bytes(1 << 20, 4242);
    const std::string first = MakeFile("w000.bin", content.size(), 4242);
    std::vector<std::string> names = {"w000.bin"};
    for (int i = 1; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "w%03d.bin", i);
        ASSERT_EQ(::link(first.c_str(), source.file(name).c_str()), 0);
        names.push_back(name);
    }
    in_addr b = {};
    ASSERT_EQ(::inet_pton(AF_INET, net->address_b().c_str(), &b), 1);
    PeerAddress destination;
    destination.Set(ntohl(b.s_addr), static_cast<uint16_t>(std::stoi(kPort)));

    std::vector<vell::worker_snapshot> ended;
    std::string why;
    // The window's sending bundle, on a thread inside side a, started at the
    // window's pace with the window's block size.
    std::thread window([&] {
        if (!TestNamespaces::Enter(net->a(), &why))
            return;
        vell::sending_bundle bundle(vell::worker_settings{.block_size = 1024});
        for (const std::string& name : names) {
            bundle.start_sending(source.path().c_str(), name.c_str(), destination);
            std::this_thread::sleep_for(100ms);
        }
        testsupport::wait_for([&] { return bundle.count_active() == 0; }, 500s);
        ended = bundle.snapshots();
    });
    window.join();
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_EQ(ended.size(), static_cast<std::size_t>(kFiles));
    int sent = 0;
    for (const vell::worker_snapshot& s : ended) {
        sent += s.succeeded ? 1 : 0;
        EXPECT_TRUE(s.succeeded) << s.name << ": " << vell::CompletionCodeName(s.code) << " at "
                                 << s.state_name;
    }
    EXPECT_EQ(sent, kFiles);
    for (const std::string& name : names)
        ASSERT_TRUE(testsupport::read_file(download + "/" + name) == content) << name;
    EXPECT_EQ(LinesWith(listener->Output(), {"refused"}), 0) << listener->Output();
}

} // namespace
