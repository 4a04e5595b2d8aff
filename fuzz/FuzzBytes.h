// The fuzzer's input read as a stream: bytes, then zeros once it runs out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct FuzzBytes {
    const uint8_t* data;
    size_t size, at = 0;
    bool done() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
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
