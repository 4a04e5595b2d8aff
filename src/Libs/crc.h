// crc: the system's CRC-16 and CRC-32 checks.
//
// crc16 uses the reflected CCITT polynomial (0x8408); its result is the start
// value AND NOT the final register, which with start 0xFFFF is CRC-16/X-25.
// Each format has its own start value: 0xFFFF link frames, UDP link packets
// and the time-series header; 0xFAFA private key records; 0xAFAF public key
// records; 1337 board memory blocks.
//
// crc32 is the zlib-convention CRC-32: start 0 gives the standard check and a
// result fed back as the running value continues the checksum.
#pragma once
#include <array>
#include <cstdint>

// 256 remainders each, stored as 64-bit values, in read-only data.
extern const std::array<uint64_t, 256> crc16_table;
extern const std::array<uint64_t, 256> crc32_table;

constexpr uint16_t CRC16_START_LINK = 0xFFFF;
constexpr uint16_t CRC16_START_PRIVATE_KEY = 0xFAFA;
constexpr uint16_t CRC16_START_PUBLIC_KEY = 0xAFAF;
constexpr uint16_t CRC16_START_BOARD_MEMORY = 1337;

// length below 0 counts as 0 (result 0)
[[nodiscard]] uint16_t crc16(uint16_t start, const void* data, int length);
// Polynomial 0x1021, most significant bit first, no table, no final inversion
// (start 0xFFFF: CRC-16/CCITT-FALSE; start 0: CRC-16/XMODEM).
[[nodiscard]] uint16_t crc16_no_table(uint16_t start, const void* data, int length);
[[nodiscard]] uint32_t crc32(uint32_t running, const void* data, uint32_t length);
