// The fuzzer's input read as a stream: bytes, then zeros once it runs out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct FuzzBytes {
    const uint8_t* data;
    size_t size, at = 0;
    bool done() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t word() { // two bytes, big-endian, read in order (the operands of | are unsequenced)
        uint16_t high = byte();
        return (uint16_t)(high << 8 | byte());
    }
    uint64_t bits() { // eight bytes, big-endian
        uint64_t v = 0;
        for (int i = 0; i < 8; i++) v = v << 8 | byte();
        return v;
    }
    double rawDouble() { // any bit pattern, NaNs and denormals included
        double d;
        uint64_t b = bits();
        memcpy(&d, &b, sizeof d);
        return d;
    }
};

// Bytes a carrier hands out in reads of varying size (the sizes follow from
// the input, so a finding replays the same way).
struct FuzzStream {
    std::string in;
    size_t at = 0;
    uint32_t step = 1;
    void Reset(uint32_t seed) {
        in.clear();
        at = 0;
        step = seed;
    }
    int Take(uint8_t* area, int size) {
        if (at >= in.size() || size <= 0) return 0;
        step = step * 1103515245u + 12345u;
        size_t n = 1 + (step >> 16) % (uint32_t)size;
        if (n > in.size() - at) n = in.size() - at;
        memcpy(area, in.data() + at, n);
        at += n;
        return (int)n;
    }
};
