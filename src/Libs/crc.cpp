// crc: table-driven CRC-16 (link frames, key records, board memory blocks,
// time-series headers) and CRC-32 (change hashes of headers, devices and
// points). The CRC-16 runs eight bytes a step over eight derived tables
// (slice-by-8); the CRC-32 is zlib's. The tables are built at compile time and
// checked against the published check values before the program can be built
// at all.
#include "Libs/crc.h"

#include <zlib.h>

#include <array>
#include <string_view>

namespace {

constexpr std::array<uint64_t, 256> MakeReflectedTable(uint32_t poly) {
    std::array<uint64_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int k = 0; k < 8; ++k)
            r = (r & 1u) ? (r >> 1) ^ poly : r >> 1;
        t[i] = r;
    }
    return t;
}

} // namespace

constexpr std::array<uint64_t, 256> crc16_table = MakeReflectedTable(0x8408);
constexpr std::array<uint64_t, 256> crc32_table = MakeReflectedTable(0xEDB88320u);

namespace {

// kSlices[k][b]: the register after byte b followed by k zero bytes, from 0.
using SliceTables = std::array<std::array<uint16_t, 256>, 8>;
constexpr SliceTables MakeSlices() {
    SliceTables t{};
    for (int b = 0; b < 256; b++)
        t[0][b] = static_cast<uint16_t>(crc16_table[b]);
    for (int k = 1; k < 8; k++)
        for (int b = 0; b < 256; b++)
            t[k][b] = static_cast<uint16_t>((t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF]);
    return t;
}
constexpr SliceTables kSlices = MakeSlices();

// The register over the bytes, eight at a time: the register folds into the
// first two bytes of each group and every byte of the group is looked up at
// once in the table of its distance from the group's end.
constexpr uint16_t Crc16Register(uint16_t r, const uint8_t* p, int length) {
    for (; length >= 8; p += 8, length -= 8)
        r = static_cast<uint16_t>(kSlices[7][(p[0] ^ r) & 0xFF] ^ kSlices[6][(p[1] ^ (r >> 8)) & 0xFF] ^
                                  kSlices[5][p[2]] ^ kSlices[4][p[3]] ^ kSlices[3][p[4]] ^ kSlices[2][p[5]] ^
                                  kSlices[1][p[6]] ^ kSlices[0][p[7]]);
    for (; length > 0; p++, length--)
        r = static_cast<uint16_t>((r >> 8) ^ kSlices[0][(*p ^ r) & 0xFF]);
    return r;
}

// The loops are templates over the byte source so the checks below run on
// string literals at compile time and the exported functions on raw bytes.
template <typename Bytes> constexpr uint16_t Crc16Of(uint16_t start, const Bytes& bytes, int length) {
    uint16_t r = start;
    for (int i = 0; i < length; ++i)
        r = static_cast<uint16_t>((r >> 8) ^ crc16_table[(static_cast<uint8_t>(bytes[i]) ^ r) & 0xFF]);
    return static_cast<uint16_t>(start & ~r);
}

template <typename Bytes> constexpr uint16_t Crc16NoTableOf(uint16_t start, const Bytes& bytes, int length) {
    uint16_t r = start;
    for (int i = 0; i < length; ++i) {
        r = static_cast<uint16_t>(r ^ (static_cast<uint8_t>(bytes[i]) << 8));
        for (int k = 0; k < 8; ++k)
            r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1);
    }
    return r;
}

template <typename Bytes> constexpr uint32_t Crc32Of(uint32_t running, const Bytes& bytes, uint32_t length) {
    uint32_t r = ~running;
    for (uint32_t i = 0; i < length; ++i)
        r = (r >> 8) ^ static_cast<uint32_t>(crc32_table[(static_cast<uint8_t>(bytes[i]) ^ r) & 0xFF]);
    return ~r;
}

constexpr std::string_view CHECK = "123456789";
constexpr int CHECK_LEN = static_cast<int>(CHECK.size());

static_assert(crc16_table[1] == 0x1189 && crc16_table[255] == 0x0F78);
static_assert(Crc16Of(0xFFFF, CHECK, CHECK_LEN) == 0x906E, "CRC-16/X-25 check value");
static_assert(Crc16Of(0xFAFA, CHECK, CHECK_LEN) == 0x7012);
static_assert(Crc16Of(0xAFAF, CHECK, CHECK_LEN) == 0xA700);
static_assert(Crc16Of(1337, CHECK, CHECK_LEN) == 0x0109);
static_assert(Crc16Of(0xFFFF, CHECK, 0) == 0);
static_assert(Crc16NoTableOf(0xFFFF, CHECK, CHECK_LEN) == 0x29B1, "CRC-16/CCITT-FALSE check value");
static_assert(Crc16NoTableOf(0, CHECK, CHECK_LEN) == 0x31C3, "CRC-16/XMODEM check value");
static_assert(crc32_table[1] == 0x77073096 && crc32_table[255] == 0x2D02EF8D);
static_assert(Crc32Of(0, CHECK, CHECK_LEN) == 0xCBF43926u, "CRC-32 check value");
static_assert(Crc32Of(Crc32Of(0, CHECK, 4), CHECK.substr(4), 5) == 0xCBF43926u);

// Link frame header of an empty heartbeat: AA 00 00, check BA 61.
constexpr char HEARTBEAT[] = {'\xAA', 0, 0};
static_assert(Crc16Of(0xFFFF, HEARTBEAT, 3) == 0xBA61);

// The sliced form agrees with the byte loop over groups and tails.
constexpr uint8_t CHECK_BYTES[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9',
                                   '1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert((0xFFFF & ~Crc16Register(0xFFFF, CHECK_BYTES, 9)) == 0x906E, "CRC-16/X-25 check value");
static_assert((0xFAFA & ~Crc16Register(0xFAFA, CHECK_BYTES, 16)) == Crc16Of(0xFAFA, CHECK_BYTES, 16));
static_assert((1337 & ~Crc16Register(1337, CHECK_BYTES, 18)) == Crc16Of(1337, CHECK_BYTES, 18));

} // namespace

uint16_t crc16(uint16_t start, const void* data, int length) {
    if (!data || length <= 0) return 0;
    return static_cast<uint16_t>(start & ~Crc16Register(start, static_cast<const uint8_t*>(data), length));
}

uint16_t crc16_no_table(uint16_t start, const void* data, int length) {
    if (!data || length <= 0) return start;
    return Crc16NoTableOf(start, static_cast<const uint8_t*>(data), length);
}

uint32_t crc32(uint32_t running, const void* data, uint32_t length) {
    if (!data || length == 0) return running;
    return static_cast<uint32_t>(crc32_z(running, static_cast<const Bytef*>(data), length));
}
