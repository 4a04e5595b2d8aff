/*
 * Draws many values to check range limits, one-time seeding and byte fills of the random helpers.
 */
#include "Libs/random.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

TEST(random, IntegerRangesAreHalfOpenAndSeedOnce) {
    bool sawTop = false;
    for (int i = 0; i < 20000; ++i) {
        uint16_t v = getRandomUInt16(0, 0xFFFF);
        ASSERT_NE(v, 0xFFFF);
        uint8_t b = getRandomUInt8(10, 13);
        ASSERT_GE(b, 10);
        ASSERT_LT(b, 13);
        sawTop |= b == 12;
    }
    EXPECT_TRUE(sawTop);
    EXPECT_NE(g_LastRandomSeedNumber, 0u);
    // A later draw must not reseed, so the recorded seed stays the same.
    uint64_t seed = g_LastRandomSeedNumber;
    (void)getRandomUInt8(0, 2);
    EXPECT_EQ(g_LastRandomSeedNumber, seed);
}

TEST(random, EmptyRangesGiveTheirLowEnd) {
    EXPECT_EQ(getRandomUInt8(5, 5), 5);
    EXPECT_EQ(getRandomUInt16(9, 3), 9);
}

TEST(random, Float) {
    EXPECT_EQ(getRandomFloat(5, 5), 5.0f);
    // A reversed float range gives 0, unlike the integer getters, which return their first
    // argument.
    EXPECT_EQ(getRandomFloat(2, 1), 0.0f);
    for (int i = 0; i < 5000; ++i) {
        float f = getRandomFloat(60, 120);
        ASSERT_GE(f, 60.0f);
        ASSERT_LT(f, 120.0f);
    }
    // Very narrow ranges must stay below b despite rounding.
    for (int i = 0; i < 2000; ++i)
        ASSERT_LT(getRandomFloat(1.0f, 1.0000001f), 1.0000001f);
}

TEST(random, ByteFills) {
    uint8_t buf[100] = {};
    generateRandom(buf, sizeof buf);
    std::set<uint8_t> seen(buf, buf + sizeof buf);
    // About 83 distinct values are expected from 100 random bytes, so 30 leaves a wide margin
    // against chance failures.
    EXPECT_GT(seen.size(), 30u);
    // Bytes 0..14 of each UUID: byte 6 of every 15 carries the version nibble 4.
    for (int i = 0; i + 6 < 100; i += 15)
        EXPECT_EQ(buf[i + 6] >> 4, 4) << i;

    uint8_t one[1] = {0xAA};
    uint8_t guard[4] = {1, 2, 3, 4};
    generateRandom(one, 0);
    EXPECT_EQ(one[0], 0xAA);
    // Filling 3 of the 4 bytes must not touch the last.
    Random_Buffer(guard, 3);
    EXPECT_EQ(guard[3], 4);
}

} // namespace
