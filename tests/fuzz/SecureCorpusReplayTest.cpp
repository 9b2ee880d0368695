// The secure receiver's seed corpus, and hostile streams made here, through
// the secure harness in every ordinary build: what a trusted device sends
// after a real handshake is stored only when it is a whole protected stream.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fuzz/SecureReceiverHarness.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace {

std::string RunSecure(const std::string& input, bool* stored = nullptr) {
    bool ignored = false;
    return securefuzz::RunOne(reinterpret_cast<const uint8_t*>(input.data()), input.size(),
                              stored ? stored : &ignored);
}

TEST(SecureReceiverCorpus, EverySeedKeepsTheInvariants) {
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::directory_iterator(QUILLPOST_SECURE_CORPUS))
        paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    ASSERT_FALSE(paths.empty());
    for (const std::string& path : paths)
        EXPECT_EQ(RunSecure(testsupport::read_file(path)), "") << path;
}

// The plain receiver's hostile streams, sent by a trusted device inside TLS:
// records cut at many lengths, refused names, sizes that do not match, each
// ending in order, without close_notify, or with a reset.
TEST(SecureReceiverHostile, EveryStreamKeepsTheInvariants) {
    std::vector<std::string> streams;
    const std::string record = rawpeer::Record("cut.bin", 10);
    for (std::size_t n = 0; n <= record.size(); n += 29)
        streams.push_back(record.substr(0, n));
    const std::vector<std::string> refused_names = {
        "",          ".",        "..",          "/",  "a/b",
        "../escape", "/tmp/abs", "back\\slash", "c:", std::string(254, 'w') + "/x"};
    for (const std::string& refused : refused_names)
        streams.push_back(rawpeer::Record(refused, 4) + "data");
    for (const uint32_t size : {0u, 3u, 5u, 0xFFFFFFFFu, 0x80000000u})
        streams.push_back(rawpeer::Record("size.bin", size) + "four");
    // The one stream that must be stored: it proves the harness's client is
    // trusted and its streams reach the receiver's checks.
    bool stored = false;
    EXPECT_EQ(RunSecure(std::string(1, '\0') + rawpeer::Record("whole.bin", 4) + "four", &stored),
              "");
    EXPECT_TRUE(stored);
    streams.push_back(rawpeer::Record("whole.bin", 4) + "four");
    for (const std::string& stream : streams)
        for (const char flags : {'\0', '\1', '\2', '\4'})
            EXPECT_EQ(RunSecure(std::string(1, flags) + stream), "")
                << "flags " << int(flags) << ", " << stream.size() << " bytes";
}

} // namespace
