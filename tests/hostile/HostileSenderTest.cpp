// Hostile senders against one listener: every malformed or abusive stream must
// end as a failure in its own worker, leave nothing behind outside the download
// folder nor any temporary file inside it, and leave the listener serving.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/FileRecord.h"
#include "engine/incoming_connection_handler.h"
#include "engine/sending_bundle.h"
#include "engine/socket_thread.h"
#include "platform/PeerAddress.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace vell;

enum class Ending { kClose, kReset, kSilence };

// What the worker must report. Stored cases name the file as it must appear.
enum class Expect {
    kStored,      // success under `stored_name`, content == the data sent
    kStoredAside, // success, but the name was taken: data kept under a UUID name
    kCutRecord,   // RECEIVE_FAILED at GETTING_FILE_RECORD
    kRefusedName, // PERMISSION_DENIED at VERIFYING_PERMISSIONS
    kIncomplete,  // INCOMPLETE, COMPLETED: the stream ended in order but short or long
    kReset,       // RECEIVE_FAILED, in whichever step the reset was noticed
    kTimedOut,    // RECEIVE_FAILED, COMPLETED: silence in the data phase
};

struct HostileCase {
    std::string label;
    std::string bytes;
    Ending ending;
    Expect expect;
    std::string stored_name; // kStored only
    std::string data;        // kStored, kStoredAside: the file's expected content
};

std::string Printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out.size() > 60 ? out.substr(0, 60) + "..." : out;
}

HostileCase Stream(std::string label, std::string bytes, Ending ending, Expect expect) {
    return {std::move(label), std::move(bytes), ending, expect, {}, {}};
}

HostileCase NameCase(const std::string& label, const std::string& name_bytes, Expect expect,
                     std::string stored_name = {}) {
    const std::string data = "data of " + label;
    return {label,
            rawpeer::Record(name_bytes, static_cast<uint32_t>(data.size())) + data,
            Ending::kClose,
            expect,
            std::move(stored_name),
            data};
}

// Records cut at every length, names the receiver must keep, cut or refuse.
void AddRecordAndNameCases(std::vector<HostileCase>& cases) {
    // Records cut at every length, then closed or reset. The whole record
    // announces 10 bytes that never come, so even 264 bytes must not store.
    const std::string record = rawpeer::Record("cut.bin", 10);
    for (std::size_t n = 0; n <= record.size(); ++n) {
        const bool whole = n == record.size();
        cases.push_back(Stream("cut " + std::to_string(n) + " then close", record.substr(0, n),
                               Ending::kClose, whole ? Expect::kIncomplete : Expect::kCutRecord));
        cases.push_back(Stream("cut " + std::to_string(n) + " then reset", record.substr(0, n),
                               Ending::kReset, whole ? Expect::kReset : Expect::kCutRecord));
    }

    // Names that fill all 256 bytes with no terminator: the receiver keeps 255.
    cases.push_back(
        NameCase("unterminated", std::string(256, 'u'), Expect::kStored, std::string(255, 'u')));
    // The separator sits in the byte that the receiver forces to zero.
    cases.push_back(NameCase("unterminated, slash last", std::string(255, 'v') + "/",
                             Expect::kStored, std::string(255, 'v')));
    cases.push_back(NameCase("unterminated, slash next to last", std::string(254, 'w') + "/x",
                             Expect::kRefusedName));
    {
        std::string every; // every byte value a name may hold, then filler
        for (int c = 1; c < 256; ++c)
            if (c != '/' && c != '\\' && c != ':')
                every += static_cast<char>(c);
        every += std::string(256 - every.size(), 'z');
        cases.push_back(NameCase("unterminated, every byte value", every, Expect::kStored,
                                 every.substr(0, 255)));
    }
    // Whatever follows the terminator is not part of the name.
    cases.push_back(NameCase("garbage after terminator",
                             std::string("after", 5) + '\0' + "/../..\\:" + std::string(200, 'g'),
                             Expect::kStored, "after"));

    for (const char* refused : {"", ".", "..", "/", "a/b", "../escape", "../../etc/x", "/tmp/abs",
                                "dir/", "back\\slash", "..\\up", "c:", "x:y", ":", "./dot"})
        cases.push_back(
            NameCase(std::string("refused '") + refused + "'", refused, Expect::kRefusedName));

    // Control characters and bytes above 127 are legal in a Linux file name;
    // they land in the download folder under exactly those bytes.
    for (const std::string& odd :
         {std::string("ctl\x01\x02\x1b[31m\x7f"), std::string("tab\tnew\nline\r"),
          std::string("high\x80\xfe\xff"), std::string("caf\xc3\xa9"), std::string("..."),
          std::string(".hidden"), std::string(" "), std::string("-rf")})
        cases.push_back(NameCase("odd name '" + Printable(odd) + "'", odd, Expect::kStored, odd));
}

// Sizes that do not match the stream, names already taken, peers that stop.
void AddSizeAndEndingCases(std::vector<HostileCase>& cases) {
    const std::string record = rawpeer::Record("cut.bin", 10);
    // Sizes that cannot match what arrives; nothing may be sized from them.
    for (const uint32_t size : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFF0u}) {
        const std::string data(100, 's');
        cases.push_back(Stream("size " + std::to_string(static_cast<int32_t>(size)),
                               rawpeer::Record("size.bin", size) + data, Ending::kClose,
                               Expect::kIncomplete));
    }
    cases.push_back(Stream("more data than announced",
                           rawpeer::Record("long.bin", 10) + std::string(20, 'l'), Ending::kClose,
                           Expect::kIncomplete));
    cases.push_back(Stream("data but size 0", rawpeer::Record("zero.bin", 0) + "x", Ending::kClose,
                           Expect::kIncomplete));
    // The tag and record size are not checked: a record is a record.
    {
        const std::string data = "odd header";
        cases.push_back(
            {"tag and record size garbage",
             rawpeer::Record("header.bin", static_cast<uint32_t>(data.size()), 0xFFFF, 0) + data,
             Ending::kClose, Expect::kStored, "header.bin", data});
    }

    // Names that exist already (a file, a symlink pointing out of the folder):
    // nothing is replaced or followed; the data stays under its UUID name.
    cases.push_back(NameCase("existing file", "taken.txt", Expect::kStoredAside));
    cases.push_back(NameCase("existing symlink", "link", Expect::kStoredAside));

    cases.push_back(Stream("record then silence", rawpeer::Record("quiet.bin", 1000) + "part",
                           Ending::kSilence, Expect::kTimedOut));
    cases.push_back(Stream("connect and send nothing", "", Ending::kSilence, Expect::kCutRecord));
    cases.push_back(Stream("half a record then silence", record.substr(0, 130), Ending::kSilence,
                           Expect::kCutRecord));
    cases.push_back(Stream("reset mid-data",
                           rawpeer::Record("reset.bin", 100000) + std::string(5000, 'r'),
                           Ending::kReset, Expect::kReset));
}

std::vector<HostileCase> BuildCases() {
    std::vector<HostileCase> cases;
    AddRecordAndNameCases(cases);
    AddSizeAndEndingCases(cases);
    return cases;
}

class HostileSenders : public ::testing::Test {
protected:
    void SetUp() override {
        download_ = tmp_.file("download");
        ASSERT_EQ(mkdir(download_.c_str(), 0755), 0);
        testsupport::write_file(download_ + "/taken.txt", "original");
        ASSERT_EQ(symlink((tmp_.path() + "/outside-target").c_str(), (download_ + "/link").c_str()),
                  0);
        PeerAddress local;
        local.Set(0x7F000001, 0);
        // Short worker time-outs so that the silent peers end quickly, yet long
        // enough that a peer (or our own sender) delayed by a loaded machine is
        // not taken for a silent one.
        // Every stream comes from this host and all are open at once: each
        // must get a worker of its own rather than meet the cap per host.
        listener_limits limits;
        limits.max_per_peer = 4096;
        listener_ = std::make_unique<incoming_connection_handler>(
            download_.c_str(), local, vell::worker_settings{.block_size = 4096, .timeout_ms = 2000},
            nullptr, limits);
        ASSERT_FALSE(listener_->setup_failed());
    }

    // The listener's worker whose peer used this port, or nullptr.
    socket_thread* WorkerFor(uint16_t port) const {
        const int32_t n = listener_->count();
        for (int32_t i = 0; i < n; ++i)
            if (socket_thread* w = listener_->at(i); w && w->peer_port() == port)
                return w;
        return nullptr;
    }

    testsupport::TempDir tmp_;
    testsupport::TempDir source_;
    std::string download_;
    std::unique_ptr<incoming_connection_handler> listener_;
};

TEST_F(HostileSenders, EveryHostileStreamFailsInItsOwnWorkerAndTheListenerKeepsServing) {
    const std::vector<HostileCase> cases = BuildCases();
    const uint16_t port = listener_->port();

    std::vector<uint16_t> ports(cases.size(), 0);
    std::vector<int> silent;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const HostileCase& c = cases[i];
        const int fd = rawpeer::Connect(port);
        ASSERT_GE(fd, 0) << c.label;
        ports[i] = rawpeer::LocalPort(fd);
        // The receiver may refuse and reset before all bytes are out.
        rawpeer::SendAll(fd, c.bytes);
        switch (c.ending) {
        case Ending::kClose:
            ::close(fd);
            break;
        case Ending::kReset:
            rawpeer::ResetClose(fd);
            break;
        case Ending::kSilence:
            silent.push_back(fd);
            break;
        }
    }

    std::vector<socket_thread*> workers(cases.size(), nullptr);
    ASSERT_TRUE(testsupport::wait_for(
        [&] {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                if (!workers[i])
                    workers[i] = WorkerFor(ports[i]);
                if (!workers[i] || !workers[i]->finished.load())
                    return false;
            }
            return true;
        },
        std::chrono::seconds(60)))
        << "not every hostile connection got a worker that ended";
    for (int fd : silent)
        ::close(fd);

    std::set<std::string> expected_entries = {"taken.txt", "link"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const HostileCase& c = cases[i];
        const socket_thread& w = *workers[i];
        SCOPED_TRACE(c.label);
        const vell::worker_snapshot seen = w.snapshot();
        const int32_t failed = seen.failed ? 1 : 0;
        const int32_t code = seen.code;
        const int32_t state = seen.state;
        const std::string stored = seen.stored_path;
        switch (c.expect) {
        case Expect::kStored:
            EXPECT_EQ(failed, 0) << CompletionCodeName(code) << " at " << ThreadStateName(state);
            EXPECT_EQ(stored, download_ + "/" + c.stored_name);
            EXPECT_EQ(testsupport::read_file(download_ + "/" + c.stored_name), c.data);
            expected_entries.insert(c.stored_name);
            break;
        case Expect::kStoredAside: {
            EXPECT_EQ(failed, 0) << CompletionCodeName(code) << " at " << ThreadStateName(state);
            const std::string leaf = stored.substr(stored.rfind('/') + 1);
            EXPECT_EQ(stored, download_ + "/" + leaf);
            EXPECT_EQ(leaf.size(), 36u) << stored;
            EXPECT_EQ(testsupport::read_file(stored), c.data);
            expected_entries.insert(leaf);
            break;
        }
        case Expect::kCutRecord:
            EXPECT_EQ(failed, 1);
            EXPECT_STREQ(CompletionCodeName(code), "RECEIVE_FAILED");
            EXPECT_STREQ(ThreadStateName(state), "GETTING_FILE_RECORD");
            break;
        case Expect::kRefusedName:
            EXPECT_EQ(failed, 1);
            EXPECT_STREQ(CompletionCodeName(code), "PERMISSION_DENIED");
            EXPECT_STREQ(ThreadStateName(state), "VERIFYING_PERMISSIONS");
            break;
        case Expect::kIncomplete:
            EXPECT_EQ(failed, 1);
            EXPECT_STREQ(CompletionCodeName(code), "INCOMPLETE");
            EXPECT_STREQ(ThreadStateName(state), "COMPLETED");
            break;
        case Expect::kReset:
            // Noticed while reading the record or in the data phase, depending
            // on whether the reset overtook the bytes; a failure either way.
            EXPECT_EQ(failed, 1);
            EXPECT_STREQ(CompletionCodeName(code), "RECEIVE_FAILED");
            EXPECT_TRUE(state == GETTING_FILE_RECORD || state == COMPLETED)
                << ThreadStateName(state);
            break;
        case Expect::kTimedOut:
            EXPECT_EQ(failed, 1);
            EXPECT_STREQ(CompletionCodeName(code), "RECEIVE_FAILED");
            EXPECT_STREQ(ThreadStateName(state), "COMPLETED");
            break;
        }
        if (failed) {
            EXPECT_STREQ(w.stored_path(), "");
        }
    }

    // Only the stored files and what was there before: no temporary file left.
    const std::vector<std::string> entries = testsupport::list_dir(download_);
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), expected_entries);
    EXPECT_EQ(testsupport::read_file(download_ + "/taken.txt"), "original");
    // Nothing beside the download folder, and the symlink was not followed.
    EXPECT_EQ(testsupport::list_dir(tmp_.path()), std::vector<std::string>{"download"});

    // The same listener still stores an ordinary file, sent by our own sender.
    const std::string content = testsupport::random_bytes(300000, 6);
    testsupport::write_file(source_.file("ordinary.bin"), content);
    PeerAddress destination;
    destination.Set(0x7F000001, port);
    sending_bundle senders({.block_size = 4096});
    senders.start_sending(source_.path().c_str(), "ordinary.bin", destination);
    socket_thread* sender = senders.at(0);
    ASSERT_NE(sender, nullptr);
    ASSERT_TRUE(testsupport::wait_for([&] { return sender->finished.load(); }));
    EXPECT_EQ(sender->failed.load(), 0) << CompletionCodeName(sender->completion_code.load());
    socket_thread* receiver = nullptr;
    ASSERT_TRUE(testsupport::wait_for([&] {
        const int32_t n = listener_->count();
        receiver = n > static_cast<int32_t>(cases.size()) ? listener_->at(n - 1) : nullptr;
        return receiver && receiver->finished.load();
    }));
    EXPECT_EQ(receiver->failed.load(), 0);
    EXPECT_EQ(testsupport::read_file(download_ + "/ordinary.bin"), content);
}

} // namespace
