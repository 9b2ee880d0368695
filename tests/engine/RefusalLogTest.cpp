// What a listener tells about refused connections: a host opening thousands
// must give one line a minute, with the count, not one line a connection.
#include <vector>

#include <gtest/gtest.h>

#include "engine/refusal_log.h"

namespace {

using vell::connection_slots;
using vell::refusal_log;
using vell::refusal_notice;

constexpr uint32_t kA = 0x0A000001;
constexpr uint32_t kB = 0x0A000002;

TEST(RefusalLog, TheFirstRefusalIsToldAtOnceTheRestOncePerMinuteWithTheirCount) {
    refusal_log log(60.0);
    // A refusal a second from one address for three minutes, with takes between.
    std::vector<refusal_notice> told;
    for (int second = 0; second < 180; ++second) {
        log.record(kA, connection_slots::kPerAddress, 64, second);
        for (const refusal_notice& n : log.take(second + 0.5))
            told.push_back(n);
    }
    // At the first, then at the first refusal a minute after each notice.
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0].refused, 1);
    EXPECT_DOUBLE_EQ(told[0].seconds, 0.0);
    EXPECT_EQ(told[1].refused, 60);
    EXPECT_DOUBLE_EQ(told[1].seconds, 60.0);
    EXPECT_EQ(told[2].refused, 60);
    // What the last minute held back is told once it is over, so that every
    // refusal is told of.
    for (const refusal_notice& n : log.take(240.0))
        told.push_back(n);
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told[3].refused, 59);
    for (const refusal_notice& n : told) {
        EXPECT_EQ(n.address, kA);
        EXPECT_EQ(n.reason, connection_slots::kPerAddress);
        EXPECT_EQ(n.cap, 64);
    }
    EXPECT_EQ(log.refused_per_address(), 180);
    EXPECT_EQ(log.refused_overall(), 0);
}

TEST(RefusalLog, EachAddressIsToldOfOnItsOwnAndAQuietAddressGetsItsCountAfterTheMinute) {
    refusal_log log(60.0);
    log.record(kA, connection_slots::kPerAddress, 64, 0.0);
    log.record(kB, connection_slots::kOverall, 900, 0.1);
    log.record(kA, connection_slots::kPerAddress, 64, 0.2);
    log.record(kA, connection_slots::kPerAddress, 64, 0.3);
    std::vector<refusal_notice> first = log.take(1.0);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].address, kA);
    EXPECT_EQ(first[1].address, kB);
    EXPECT_EQ(first[1].reason, connection_slots::kOverall);
    EXPECT_TRUE(log.take(59.0).empty());
    // Nothing more came from A, but two refusals were held back: told once the
    // minute is over, not never.
    const std::vector<refusal_notice> later = log.take(61.0);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].address, kA);
    EXPECT_EQ(later[0].refused, 2);
    EXPECT_TRUE(log.take(200.0).empty());
    // An address quiet for a minute is told at once again.
    log.record(kA, connection_slots::kPerAddress, 64, 300.0);
    EXPECT_EQ(log.take(300.0).size(), 1u);
    EXPECT_EQ(log.refused_per_address(), 4);
    EXPECT_EQ(log.refused_overall(), 1);
}

} // namespace
