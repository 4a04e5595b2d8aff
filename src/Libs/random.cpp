// random: rand()-based helpers for identifiers and jittered start times, and
// byte fills from libuuid. The C library generator state is process-wide; it
// is seeded once from the monotonic clock on first integer draw.
#include "Libs/random.h"

#include <uuid/uuid.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/portability.h"

uint64_t g_LastRandomSeedNumber = 0;

namespace {

void SeedOnce() {
    if (g_LastRandomSeedNumber != 0) return;
    uint64_t now = SystemMonotonicMS();
    if (now == 0) now = 1; // 0 means "not seeded"
    g_LastRandomSeedNumber = now;
    srand(static_cast<unsigned>(now & 0xFFFFFFFFu));
}

template <typename T> T Draw(T min, T max) {
    if (max <= min) return min; // an empty range would divide by zero
    SeedOnce();
    return static_cast<T>(static_cast<uint32_t>(rand()) % static_cast<uint32_t>(max - min) + min);
}

} // namespace

uint8_t getRandomUInt8(uint8_t min, uint8_t max) {
    return Draw(min, max);
}
uint16_t getRandomUInt16(uint16_t min, uint16_t max) {
    return Draw(min, max);
}

float getRandomFloat(float a, float b) {
    if (a == b) return a;
    if (!(a < b)) return 0;
    double r = static_cast<double>(rand()) / 2147483648.0 * (static_cast<double>(b) - a) + a;
    float f = static_cast<float>(r);
    // Rounding to float may land on b itself; the range stays half-open.
    if (f >= b) f = std::nextafter(b, a);
    return f;
}

void GenerateUniqueID(uint8_t out[8]) {
    uint32_t ms = static_cast<uint32_t>(SystemMonotonicMS());
    uint16_t r1 = getRandomUInt16(0, 0xFFFF);
    uint16_t r2 = getRandomUInt16(0, 0xFFFF);
    std::memcpy(out, &ms, 4);
    std::memcpy(out + 4, &r1, 2);
    std::memcpy(out + 6, &r2, 2);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(out[i] * out[7 - i]);
}

void generateRandom(uint8_t* out, uint32_t count) {
    uuid_t u;
    for (uint32_t done = 0; done < count;) {
        uuid_generate_random(u);
        uint32_t take = count - done < 15 ? count - done : 15;
        std::memcpy(out + done, u, take);
        done += take;
    }
}

void Random_Buffer(uint8_t* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(rand() & 0xFF);
}
