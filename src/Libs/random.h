// random: small generators for identifiers and for spreading times. Not for
// key material (that has its own random source).
#pragma once
#include <cstdint>

// 0 until the integer generators seed the C library generator; then the seed.
extern uint64_t g_LastRandomSeedNumber;

// A number in [min, max): rand() % (max - min) + min, seeding first when
// nothing seeded. min when max <= min.
uint8_t getRandomUInt8(uint8_t min, uint8_t max);
uint16_t getRandomUInt16(uint16_t min, uint16_t max);
// a when a == b; a float in [a, b) for a < b; 0 otherwise. Does not seed.
float getRandomFloat(float a, float b);
// 8 bytes from the monotonic clock and two random words, mixed.
void GenerateUniqueID(uint8_t out[8]);
// Bytes 0..14 of successive random libuuid UUIDs.
void generateRandom(uint8_t* out, uint32_t count);
// Each byte the low 8 bits of one rand().
void Random_Buffer(uint8_t* out, uint32_t count);
