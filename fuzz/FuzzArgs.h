// The arguments of a harness's steps read from the fuzzer's input: an entry
// of a table, a short string (a length byte and that many bytes), and a
// method name (from a table, or the fuzzer's own text).
#pragma once
#include "FuzzBytes.h"

#include <cstddef>
#include <string>

namespace fuzzargs {

template <typename T, size_t N> const T& Pick(FuzzBytes& in, const T (&table)[N]) {
    return table[in.byte() % N];
}

inline std::string Text(FuzzBytes& in) {
    size_t n = in.byte();
    std::string s;
    while (n-- > 0 && !in.done())
        s += (char)in.byte();
    return s;
}

// A method from the table (byte below 0xF0) or the fuzzer's own text.
template <size_t N> std::string Method(FuzzBytes& in, const char* const (&table)[N]) {
    uint8_t b = in.byte();
    if (b < 0xF0) return table[b % N];
    return Text(in);
}

} // namespace fuzzargs
