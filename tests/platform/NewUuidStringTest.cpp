/*
 * Checks the text NewUuidString returns: its shape over repeated calls, and its uniqueness when
 * several threads ask at once. The shape test passes each string through IsUuidText, while the
 * thread test pools the results in a set, whose size shows whether duplicates were dropped.
 */
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/NewUuidString.h"

namespace {

// 8-4-4-4-12 lower-case hexadecimal digits joined by hyphens.
bool IsUuidText(const std::string& id) {
    if (id.size() != 36)
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

TEST(NewUuidString, Is36LowerCaseHexDigitsInFiveGroups) {
    for (int i = 0; i < 20; ++i) {
        const std::string id = NewUuidString();
        // Fatal, because id[14] below needs a string of that length.
        ASSERT_EQ(id.size(), 36u);
        EXPECT_TRUE(IsUuidText(id)) << id;
        EXPECT_EQ(id[14], '4') << "a random UUID (version 4): " << id;
    }
}

TEST(NewUuidString, EveryCallFromEveryThreadIsDistinct) {
    constexpr int kThreads = 8;
    constexpr int kEach = 250;
    // Sized before the threads start, and each thread appends only to its own inner vector, so no
    // lock is needed.
    std::vector<std::vector<std::string>> results(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&results, t] {
            for (int i = 0; i < kEach; ++i)
                results[t].push_back(NewUuidString());
        });
    for (auto& t : threads)
        t.join();
    std::set<std::string> all;
    for (const auto& r : results)
        all.insert(r.begin(), r.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    // A single failure text would count as one more distinct string and pass the size check.
    EXPECT_EQ(all.count("<UUID generation failure>"), 0u);
}

} // namespace
