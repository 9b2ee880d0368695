// Load: many files from several sender processes into one in-process listener.
// Every file must arrive byte-identical, and once the workers are reaped the
// process must hold no more descriptors or threads than before.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "engine/FileRecord.h"
#include "engine/incoming_connection_handler.h"
#include "engine/socket_thread.h"
#include "platform/PeerAddress.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ChildProcess;

using namespace vell;
using namespace std::chrono_literals;

// Sanitizer builds may ask for fewer files through QUILLPOST_LOAD_FILES.
int FileCount() {
    const char* v = std::getenv("QUILLPOST_LOAD_FILES");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 1000;
}

std::string StatusLine(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return line;
    return std::string(key) + " ?";
}

TEST(Load, ThousandFilesFromEightSenderProcessesArriveWholeAndNothingLeaks) {
    constexpr int kSenders = 8;
    const int files = FileCount();
    testsupport::TempDir source;
    testsupport::TempDir target;
    const std::string download = target.file("download");
    ASSERT_EQ(mkdir(download.c_str(), 0755), 0);

    // Random sizes, most small, some up to a few hundred KiB, and the edges
    // around the block size.
    std::mt19937 gen(1000);
    std::vector<std::string> names;
    std::vector<std::size_t> sizes;
    const std::size_t edges[] = {0, 1, 4095, 4096, 4097};
    for (int i = 0; i < files; ++i) {
        std::size_t size;
        if (i < 5)
            size = edges[i];
        else if (gen() % 8 == 0)
            size = gen() % (std::size_t{512} * 1024);
        else
            size = gen() % (std::size_t{16} * 1024);
        char name[32];
        std::snprintf(name, sizeof name, "load-%04d.bin", i);
        names.push_back(name);
        sizes.push_back(size);
        testsupport::write_file(source.file(name), testsupport::random_bytes(size, 7000 + i));
    }

    const int threads_before = testsupport::settled_thread_count();
    const int fds_before = testsupport::count_open_fds();
    PeerAddress local;
    local.Set(0x7F000001, 0);
    auto listener = std::make_unique<incoming_connection_handler>(
        download.c_str(), local, vell::worker_settings{.block_size = 4096});
    ASSERT_FALSE(listener->setup_failed());
    const std::string where = "127.0.0.1:" + std::to_string(listener->port());

    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<ChildProcess>> senders;
    for (int s = 0; s < kSenders; ++s) {
        std::vector<std::string> argv = {QUILLPOST_CLI_PATH, "send",  "--parallel", "8",
                                         "--timeout",        "20000", where};
        for (int i = s; i < files; i += kSenders)
            argv.push_back(source.file(names[static_cast<std::size_t>(i)]));
        senders.push_back(std::make_unique<ChildProcess>(
            argv, target.file("sender-" + std::to_string(s) + ".out")));
        ASSERT_TRUE(senders.back()->started());
    }

    int ended = 0;
    int failed = 0;
    ASSERT_TRUE(testsupport::wait_for(
        [&] {
            listener->reap_finished([&](const socket_thread& w) {
                ++ended;
                if (w.failed.load()) {
                    ++failed;
                    char name[FileRecord::kNameSize];
                    w.record_snapshot(name, nullptr);
                    ADD_FAILURE() << name << ": " << CompletionCodeName(w.completion_code.load())
                                  << " at " << w.state_name();
                }
            });
            return ended >= files;
        },
        600s))
        << ended << " of " << files << " transfers ended";
    for (int s = 0; s < kSenders; ++s) {
        ChildProcess& child = *senders[static_cast<std::size_t>(s)];
        ASSERT_TRUE(child.Wait(60s));
        EXPECT_TRUE(WIFEXITED(child.status()) && WEXITSTATUS(child.status()) == 0)
            << "sender " << s << " status " << child.status() << "\n"
            << child.Output();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(failed, 0);

    const std::string folder = download + "/";
    for (int i = 0; i < files; ++i) {
        const std::string& name = names[static_cast<std::size_t>(i)];
        const std::string got = testsupport::read_file(folder + name);
        ASSERT_EQ(got.size(), sizes[static_cast<std::size_t>(i)]) << name;
        ASSERT_TRUE(got == testsupport::read_file(source.file(name))) << name << " differs";
    }
    EXPECT_EQ(testsupport::list_dir(download).size(), static_cast<std::size_t>(files));

    // Reaped workers hold nothing: only the listening socket, the bundle's
    // end signal and the accept thread remain, and nothing at all once the
    // listener is gone. A detached thread may still be on its way out right
    // after its last store.
    EXPECT_TRUE(testsupport::wait_for(
        [&] {
            return testsupport::count_open_fds() == fds_before + 2 &&
                   testsupport::count_threads() == threads_before + 1;
        },
        10s))
        << "fds " << testsupport::count_open_fds() << " (before " << fds_before << "), threads "
        << testsupport::count_threads() << " (before " << threads_before << ")";
    listener.reset();
    EXPECT_TRUE(testsupport::wait_for(
        [&] {
            return testsupport::count_open_fds() == fds_before &&
                   testsupport::count_threads() == threads_before;
        },
        10s))
        << "fds " << testsupport::count_open_fds() << " (before " << fds_before << "), threads "
        << testsupport::count_threads() << " (before " << threads_before << ")";

    // The receiving side's peak: this process holds the listener and all its
    // workers. (A spawned child's ru_maxrss would include our own size at the
    // spawn, since it shares our memory until its exec, so it is not shown.)
    std::printf("[ load ] %d files in %.1f s; listener process %s\n", files, seconds,
                StatusLine("VmHWM").c_str());
    RecordProperty("listener_VmHWM", StatusLine("VmHWM"));
}

} // namespace
