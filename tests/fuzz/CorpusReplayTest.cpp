// Runs the fuzzer's seed corpus (and any finding kept there as a regression)
// through the same harness in every ordinary build, sanitizers included.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fuzz/ReceiverHarness.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(ReceiverCorpus, EverySeedKeepsTheReceiverInvariants) {
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::directory_iterator(QUILLPOST_FUZZ_CORPUS))
        paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    ASSERT_FALSE(paths.empty());
    for (const std::string& path : paths) {
        const std::string bytes = testsupport::read_file(path);
        EXPECT_EQ(
            receiverfuzz::RunOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
            << path;
    }
}

} // namespace
