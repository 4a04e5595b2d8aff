#include "Libs/crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "Libs/Memory.h"

namespace {

const char CHECK[] = "123456789";

TEST(crc, Crc16CheckValuesPerStartValue) {
    struct Row {
        uint16_t start;
        uint16_t expect;
    } rows[] = {{0xFFFF, 0x906E}, {0xFAFA, 0x7012}, {0xAFAF, 0xA700}, {1337, 0x0109}, {0, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.start);
        EXPECT_EQ(crc16(r.start, CHECK, 9), r.expect);
        EXPECT_EQ(crc16(r.start, CHECK, 0), 0);  // empty range
        EXPECT_EQ(crc16(r.start, CHECK, -3), 0); // negative length counts as empty
        // The result is masked with the start value.
        EXPECT_EQ(crc16(r.start, "x", 1) & ~r.start, 0);
    }
    EXPECT_EQ(crc16(CRC16_START_LINK, CHECK, 9), 0x906E);
}

// Bit by bit, with nothing shared with the tables: the reflected polynomial
// 0x8408, the result masked with the start value.
uint16_t Crc16Bitwise(uint16_t start, const uint8_t* p, size_t n) {
    uint16_t r = start;
    for (size_t i = 0; i < n; i++) {
        r ^= p[i];
        for (int k = 0; k < 8; k++)
            r = static_cast<uint16_t>((r & 1) ? (r >> 1) ^ 0x8408 : r >> 1);
    }
    return static_cast<uint16_t>(start & ~r);
}

TEST(crc, Crc16MatchesTheBitwiseFormAtEveryLengthAndOffset) {
    std::mt19937 rng(11);
    std::vector<uint8_t> data(600);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    for (uint16_t start : {uint16_t(0xFFFF), uint16_t(0xFAFA), uint16_t(0xAFAF), uint16_t(1337)}) {
        SCOPED_TRACE(start);
        for (size_t offset = 0; offset < 8; offset++)
            for (size_t len = 1; len <= 40; len++)
                ASSERT_EQ(crc16(start, data.data() + offset, static_cast<int>(len)),
                          Crc16Bitwise(start, data.data() + offset, len))
                    << "offset " << offset << " length " << len;
        ASSERT_EQ(crc16(start, data.data(), 502), Crc16Bitwise(start, data.data(), 502));
    }
}

TEST(crc, Crc16NoTable) {
    EXPECT_EQ(crc16_no_table(0xFFFF, CHECK, 9), 0x29B1);
    EXPECT_EQ(crc16_no_table(0, CHECK, 9), 0x31C3);
    EXPECT_EQ(crc16_no_table(0x1D0F, CHECK, 0), 0x1D0F);
}

// Link frame: type, 16-bit big-endian length L, crc16(0xFFFF) of those three
// bytes big-endian, the body, and crc16(0xFFFF) of the body when L > 0.
std::vector<uint8_t> LinkFrame(uint8_t type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> f(5 + body.size() + (body.empty() ? 0 : 2));
    f[0] = type;
    Memory_WriteUInt16(&f[1], static_cast<uint16_t>(body.size()));
    Memory_WriteUInt16(&f[3], crc16(0xFFFF, f.data(), 3));
    if (!body.empty()) {
        std::memcpy(&f[5], body.data(), body.size());
        Memory_WriteUInt16(&f[5 + body.size()], crc16(0xFFFF, body.data(), static_cast<int>(body.size())));
    }
    return f;
}

TEST(crc, LinkFramesAreByteExact) {
    struct Row {
        const char* name;
        uint8_t type;
        std::vector<uint8_t> body;
        std::vector<uint8_t> frame;
    } rows[] = {
        {"heartbeat", 0xAA, {}, {0xAA, 0x00, 0x00, 0xBA, 0x61}},
        {"rts", 0xAB, {}, {0xAB, 0x00, 0x00, 0xE0, 0xBD}},
        {"dtr", 0xAC, {}, {0xAC, 0x00, 0x00, 0x6C, 0xB8}},
        {"empty data", 0xFF, {}, {0xFF, 0x00, 0x00, 0x00, 0x3F}},
        {"abc", 0xFF, {'a', 'b', 'c'}, {0xFF, 0x00, 0x03, 0x32, 0xA4, 0x61, 0x62, 0x63, 0x9E, 0x25}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(LinkFrame(r.type, r.body), r.frame);
    }
}

uint32_t ZlibCrc32(uint32_t running, const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(::crc32(static_cast<uLong>(running), p, static_cast<uInt>(n)));
}

TEST(crc, Crc32CheckValueAndContinuation) {
    EXPECT_EQ(crc32(0u, CHECK, 9u), 0xCBF43926u);
    EXPECT_EQ(crc32(crc32(0u, CHECK, 4u), CHECK + 4, 5u), 0xCBF43926u);
    EXPECT_EQ(crc32(0u, CHECK, 0u), 0u);
    EXPECT_EQ(crc32(0x12345678u, CHECK, 0u), 0x12345678u);
}

TEST(crc, Crc32MatchesZlib) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(5000);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    for (size_t len : {1u, 2u, 3u, 7u, 8u, 63u, 64u, 65u, 1000u, 4999u, 5000u}) {
        SCOPED_TRACE(len);
        EXPECT_EQ(crc32(0u, static_cast<const void*>(data.data()), static_cast<uint32_t>(len)),
                  ZlibCrc32(0, data.data(), len));
        // Split anywhere: the running value carries over.
        size_t cut = len / 3;
        uint32_t part = crc32(0u, static_cast<const void*>(data.data()), static_cast<uint32_t>(cut));
        EXPECT_EQ(crc32(part, static_cast<const void*>(data.data() + cut), static_cast<uint32_t>(len - cut)),
                  ZlibCrc32(0, data.data(), len));
    }
}

TEST(crc, TablesAreTheStandardOnes) {
    EXPECT_EQ(crc16_table[0], 0u);
    EXPECT_EQ(crc16_table[0x80], 0x8408u);
    EXPECT_EQ(crc32_table[0x80], 0xEDB88320u);
    const z_crc_t* z = get_crc_table();
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(crc32_table[i], z[i]) << i;
}

} // namespace
