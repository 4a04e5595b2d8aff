/*
 * Checks single-bit reads and writes on 8-bit and 16-bit values, and the log line that prints a
 * byte array as binary digits; an index past the width reads as 0 and writes nothing.
 */
#include "Libs/BitHelper.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/TestSupport.h"

namespace {

TEST(BitHelper, ByteBits) {
    EXPECT_EQ(BitHelper_GetBit(0x80, 7), 1);
    EXPECT_EQ(BitHelper_GetBit(0x80, 6), 0);
    EXPECT_EQ(BitHelper_GetBit(0xFF, 8), 0); // beyond the byte
    uint8_t b = 0;
    BitHelper_SetBit(&b, 3, 1);
    EXPECT_EQ(b, 0x08);
    BitHelper_SetBit(&b, 0, 1);
    EXPECT_EQ(b, 0x09);
    BitHelper_SetBit(&b, 3, 2); // only exactly 1 sets
    EXPECT_EQ(b, 0x01);
    // Index 9 must be ignored; wrapping it round to bit 1 would turn 0x01 into 0x03.
    BitHelper_SetBit(&b, 9, 1);
    EXPECT_EQ(b, 0x01);
}

TEST(BitHelper, WordBitsAreValueBits) {
    EXPECT_EQ(BitHelper_GetBit16(0x0100, 8), 1);
    EXPECT_EQ(BitHelper_GetBit16(0x0100, 0), 0);
    EXPECT_EQ(BitHelper_GetBit16(0x8001, 15), 1);
    EXPECT_EQ(BitHelper_GetBit16(0xFFFF, 16), 0);
    uint16_t w = 0;
    BitHelper_SetBit16(&w, 15, 1);
    EXPECT_EQ(w, 0x8000);
    BitHelper_SetBit16(&w, 7, 1);
    EXPECT_EQ(w, 0x8080);
    BitHelper_SetBit16(&w, 15, 0);
    EXPECT_EQ(w, 0x0080);
    BitHelper_SetBit16(&w, 16, 1);
    EXPECT_EQ(w, 0x0080);
}

TEST(BitHelper, PrintBitsLogsLowBitFirstAndCuts) {
    Test_LogCapture cap;
    const uint8_t one = 0x01;
    BitHelper_printfBits(&one, 1);
    EXPECT_TRUE(cap.contains("{TRC}{BitHelper} 10000000\n")) << cap.text;

    cap.clear();
    // Forty bytes are 320 bits, more than the 255 digits one line holds. Matching the end of the
    // prefix and the newline around the ones pins the count to exactly 255.
    uint8_t forty[40];
    for (auto& x : forty)
        x = 0xFF;
    BitHelper_printfBits(forty, 40);
    EXPECT_TRUE(cap.contains(("} " + std::string(255, '1') + "\n").c_str())) << cap.text;
    EXPECT_FALSE(cap.contains(std::string(256, '1').c_str())) << cap.text;

    cap.clear();
    BitHelper_printfBits(forty, 0);
    EXPECT_TRUE(cap.contains("{BitHelper} \n")) << cap.text;
}

} // namespace
