// BitHelper: single bits of bytes and 16-bit words (bit 0 = least significant).
// Used for header flag bitmaps, access flags, slot bitmaps and week-day sets.
#pragma once
#include <cstdint>

uint8_t BitHelper_GetBit(uint8_t byte, uint8_t n);                   // bit n (0..7) as 0/1; 0 for n > 7
void BitHelper_SetBit(uint8_t* byte, uint8_t n, uint8_t value);      // value 1 sets, anything else clears
uint8_t BitHelper_GetBit16(uint16_t value, uint8_t n);               // bit n (0..15) as 0/1; 0 for n > 15
void BitHelper_SetBit16(uint16_t* value, uint8_t n, uint8_t value1); // value 1 sets, else clears
// Logs the bits byte after byte, each from bit 0 to bit 7, at TRC with tag
// "BitHelper"; at most 255 digits.
void BitHelper_printfBits(const uint8_t* bytes, uint32_t count);
