/*
 * Checks the routines that turn numbers into bytes and back, a few block operations and the host
 * byte order tests. Fixed byte patterns pin down order, width and sign, and round trips then run
 * edge values through the 8, 16, 32 and 64-bit integer types. Both are needed: a round trip alone
 * would still pass if an encoder and its decoder shared the same wrong order.
 */
#include "Libs/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Copies the first n bytes into a vector, so that a mismatch is compared and printed as a whole.
std::vector<uint8_t> Bytes(const uint8_t* p, int n) {
    return std::vector<uint8_t>(p, p + n);
}

TEST(Memory, EncodersWriteTheirOrderAndCount) {
    uint8_t out[8] = {};
    uint16_t v16 = 0x1234;
    EXPECT_EQ(Memory_UInt16ToBuffer(&v16, out), 2);
    EXPECT_EQ(Bytes(out, 2), (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_EQ(Memory_UInt16ToBufferLE(&v16, out), 2);
    EXPECT_EQ(Bytes(out, 2), (std::vector<uint8_t>{0x34, 0x12}));

    // The filler shows how far an encoder writes: the fourth byte must still be 0xEE after a
    // 3-byte write.
    std::memset(out, 0xEE, sizeof out);
    // Only the low 24 bits are encoded. The top byte 0xAA is dropped, leaving BB CC DD, or DD CC
    // BB in little-endian order.
    uint32_t v24 = 0xAABBCCDD;
    EXPECT_EQ(Memory_UInt24ToBuffer(&v24, out), 3);
    EXPECT_EQ(Bytes(out, 4), (std::vector<uint8_t>{0xBB, 0xCC, 0xDD, 0xEE}));
    EXPECT_EQ(Memory_UInt24ToBufferLE(&v24, out), 3);
    EXPECT_EQ(Bytes(out, 4), (std::vector<uint8_t>{0xDD, 0xCC, 0xBB, 0xEE}));

    uint64_t v64 = 0x0102030405060708ull;
    EXPECT_EQ(Memory_UInt64ToBuffer(&v64, out), 8);
    EXPECT_EQ(Bytes(out, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Memory_UInt64ToBufferLE(&v64, out), 8);
    EXPECT_EQ(Bytes(out, 8), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));

    // In two's complement -2 is 0xFFFFFFFE, so the big-endian form ends in FE.
    int32_t m2 = -2;
    EXPECT_EQ(Memory_Int32ToBuffer(&m2, out), 4);
    EXPECT_EQ(Bytes(out, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(Memory_WriteUInt32(out, 0xDEADBEEF), 4);
    EXPECT_EQ(Bytes(out, 4), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(Memory_WriteUInt8(out, 0x7F), 1);
    EXPECT_EQ(out[0], 0x7F);
}

TEST(Memory, SignedDecodersTakeTheSignFromTheType) {
    // The same two bytes serve two widths: as an int16 they are 0xFFFE, which is -2, and the int8
    // read further down takes only the first byte, 0xFF, which is -1.
    const uint8_t be[] = {0xFF, 0xFE};
    int16_t i16 = 0;
    EXPECT_EQ(Memory_ParseInt16(be, &i16), 2);
    EXPECT_EQ(i16, -2);
    const uint8_t le[] = {0xFE, 0xFF, 0xFF, 0xFF};
    int32_t i32 = 0;
    EXPECT_EQ(Memory_ParseInt32LE(le, &i32), 4);
    EXPECT_EQ(i32, -2);
    // Only the sign bit is set, which is the lowest 64-bit value. A decoder that lost the top byte
    // would return 0.
    const uint8_t be64[] = {0x80, 0, 0, 0, 0, 0, 0, 0};
    int64_t i64 = 0;
    EXPECT_EQ(Memory_ParseInt64(be64, &i64), 8);
    EXPECT_EQ(i64, INT64_MIN);
    int8_t i8 = 0;
    EXPECT_EQ(Memory_ParseInt8(be, &i8), 1);
    EXPECT_EQ(i8, -1);
}

// Narrows the sample to T, encodes, decodes and compares. Both calls must report sizeof(T) bytes,
// so the 24-bit encoders, which return 3 for a 4-byte type, do not fit here.
template <typename T>
void RoundTrip(uint64_t sample, int (*enc)(const T*, void*), int (*dec)(const void*, T*)) {
    uint8_t out[8];
    T in = static_cast<T>(sample), back = 0;
    EXPECT_EQ(enc(&in, out), static_cast<int>(sizeof(T)));
    EXPECT_EQ(dec(out, &back), static_cast<int>(sizeof(T)));
    EXPECT_EQ(in, back);
}

TEST(Memory, EveryWidthRoundTripsInBothOrders) {
    // The values sit at the edges of each width. Narrow types see the low bits only: 0x1234
    // becomes 0x34 as uint8_t, and 0x80000000 becomes the lowest int32_t.
    const uint64_t samples[] = {0,
                                1,
                                0x80,
                                0xFF,
                                0x1234,
                                0x8000,
                                0xFFFF,
                                0x12345678,
                                0x80000000,
                                0xFFFFFFFF,
                                0x0123456789ABCDEFull,
                                0xFFFFFFFFFFFFFFFFull};
    for (uint64_t s : samples) {
        // A failure inside RoundTrip names a line shared by all types and samples; the trace adds
        // which sample it was.
        SCOPED_TRACE(s);
        RoundTrip<uint8_t>(s, Memory_UInt8ToBuffer, Memory_ParseUInt8);
        RoundTrip<int8_t>(s, Memory_Int8ToBuffer, Memory_ParseInt8);
        RoundTrip<uint16_t>(s, Memory_UInt16ToBuffer, Memory_ParseUInt16);
        RoundTrip<int16_t>(s, Memory_Int16ToBuffer, Memory_ParseInt16);
        RoundTrip<uint16_t>(s, Memory_UInt16ToBufferLE, Memory_ParseUInt16LE);
        RoundTrip<int16_t>(s, Memory_Int16ToBufferLE, Memory_ParseInt16LE);
        RoundTrip<uint32_t>(s, Memory_UInt32ToBuffer, Memory_ParseUInt32);
        RoundTrip<int32_t>(s, Memory_Int32ToBuffer, Memory_ParseInt32);
        RoundTrip<uint32_t>(s, Memory_UInt32ToBufferLE, Memory_ParseUInt32LE);
        RoundTrip<int32_t>(s, Memory_Int32ToBufferLE, Memory_ParseInt32LE);
        RoundTrip<uint64_t>(s, Memory_UInt64ToBuffer, Memory_ParseUInt64);
        RoundTrip<int64_t>(s, Memory_Int64ToBuffer, Memory_ParseInt64);
        RoundTrip<uint64_t>(s, Memory_UInt64ToBufferLE, Memory_ParseUInt64LE);
        RoundTrip<int64_t>(s, Memory_Int64ToBufferLE, Memory_ParseInt64LE);
    }
}

TEST(Memory, FloatsAreBigEndianIeee) {
    uint8_t out[8];
    // 1.0f has sign 0, exponent field 127 and mantissa 0, which gives 0x3F800000. The double below
    // has exponent field 1023, which gives 0x3FF0 followed by zeros.
    float one = 1.0f, f = 0;
    EXPECT_EQ(Memory_Float32ToBuffer(&one, out), 4);
    EXPECT_EQ(Bytes(out, 4), (std::vector<uint8_t>{0x3F, 0x80, 0, 0}));
    EXPECT_EQ(Memory_ParseFloat32(out, &f), 4);
    EXPECT_EQ(f, 1.0f);

    double d1 = 1.0, d = 0;
    EXPECT_EQ(Memory_Double64ToBuffer(&d1, out), 8);
    EXPECT_EQ(Bytes(out, 8), (std::vector<uint8_t>{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    // The fraction .5625 is 9/16, so the value is exact in binary and can be compared with
    // EXPECT_EQ.
    double neg = -1234.5625;
    Memory_Double64ToBuffer(&neg, out);
    EXPECT_EQ(Memory_ParseDouble64(out, &d), 8);
    EXPECT_EQ(d, neg);

    // The LE reader takes the bytes in host memory order.
    float x = -3.25f, y = 0;
    uint8_t raw[4];
    std::memcpy(raw, &x, 4);
    EXPECT_EQ(Memory_ParseRealFloat32LE(raw, &y), 4);
    EXPECT_EQ(y, x);
}

TEST(Memory, BlockOperations) {
    uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The arguments are buffer, value and length, and the result is the index or -1. Value 5 sits
    // at index 4, so a search over 4 bytes must miss it.
    EXPECT_EQ(Memory_Find(a, 5, 8), 4);
    EXPECT_EQ(Memory_Find(a, 9, 8), -1);
    EXPECT_EQ(Memory_Find(a, 1, 0), -1);
    EXPECT_EQ(Memory_Find(a, 5, 4), -1);

    // Like memset, only the low byte of the value is stored: 0x1AB writes AB. The 4 behind the
    // range must survive.
    EXPECT_EQ(Memory_Set(a, 0x1AB, 3), 3u);
    EXPECT_EQ(Bytes(a, 4), (std::vector<uint8_t>{0xAB, 0xAB, 0xAB, 4}));
    EXPECT_EQ(Memory_SetZero(a, 2), 2u);
    EXPECT_EQ(Bytes(a, 3), (std::vector<uint8_t>{0, 0, 0xAB}));

    uint8_t b[8] = {};
    const uint8_t src[] = {10, 11, 12, 13};
    EXPECT_EQ(Memory_Copy(b, src, 4), 4u);
    EXPECT_EQ(Bytes(b, 4), Bytes(src, 4));
    uint8_t c[6] = {};
    // Offsets come after their buffers: 3 bytes from src[1] go to c[2], and the zeros on either
    // side show that nothing else was written.
    Memory_CopyS(c, 2, src, 1, 3);
    EXPECT_EQ(Bytes(c, 6), (std::vector<uint8_t>{0, 0, 11, 12, 13, 0}));
}

TEST(Memory, HostOrderTestsAgree) {
    // The two functions are separate tests of the same fact, so exactly one of them may be true.
    // On a little-endian build the preprocessor check also settles which one.
    EXPECT_NE(Memory_IsBigEndian(), isLittleEndian());
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    EXPECT_TRUE(isLittleEndian());
#endif
}

} // namespace
