// Typed value throughput: binary encode and decode (the form every wCom header
// field travels in) and the text parse and print of configuration literals.
#include <benchmark/benchmark.h>

#include "Libs/Buffer.h"
#include "core/ComValue.h"

#include <vector>

namespace {

// A mix like a message header: identities, a sequence, a channel name, numbers.
const char* const kTexts[] = {
    "UUID(50469327-b707-45bf-b54c-c5d8fd31c66c)",
    "UI64(1234567890123)",
    "STRING(Core)",
    "UI8(7)",
    "I32(-40000)",
    "FLOAT(21.50)",
    "DOUBLE(1013.2500)",
    "BOOL(True)",
    "MAC(001122334455)",
    "BUFFER(0a0b0c0d0e0f)",
};
// Element count taken from the array itself, here ten, so a text added to or removed from the
// table changes the vector size, the decode loop and the item counts together.
constexpr size_t kCount = sizeof kTexts / sizeof kTexts[0];

std::vector<ComValue> Values() {
    // Sized up front because ComValue_Parse fills an existing ComValue through its pointer.
    std::vector<ComValue> values(kCount);
    for (size_t i = 0; i < kCount; i++) ComValue_Parse(kTexts[i], &values[i]);
    return values;
}

void BM_ComValue_BinaryEncode(benchmark::State& state) {
    std::vector<ComValue> values = Values();
    uint8_t storage[1024];
    Buffer b;
    Buffer_Set(&b, storage, sizeof storage);
    for (auto _ : state) {
        // Puts the write position back at the start, so each pass encodes the same ten values into
        // the same bytes rather than appending to the previous pass.
        Buffer_Reset(&b);
        for (ComValue& v : values) benchmark::DoNotOptimize(Buffer_AddComValue(&b, &v));
        benchmark::ClobberMemory();
    }
    // One iteration handles the whole table, so the reported rate is values per second: 1000
    // iterations count as 10000 items.
    state.SetItemsProcessed((int64_t)state.iterations() * kCount);
}
BENCHMARK(BM_ComValue_BinaryEncode);

void BM_ComValue_BinaryDecode(benchmark::State& state) {
    std::vector<ComValue> values = Values();
    uint8_t storage[1024];
    Buffer b;
    Buffer_Set(&b, storage, sizeof storage);
    // Encoded once, outside the timed loop, so only the reading back is measured.
    for (ComValue& v : values) Buffer_AddComValue(&b, &v);
    ComValue out;
    for (auto _ : state) {
        // Rewinds the reading side alone; the encoded bytes stay in place for the next pass. The
        // loop below then reads exactly as many values as were added.
        Buffer_ResetRead(&b);
        for (size_t i = 0; i < kCount; i++) benchmark::DoNotOptimize(Buffer_ReadComValue(&b, &out));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kCount);
}
BENCHMARK(BM_ComValue_BinaryDecode);

void BM_ComValue_TextParse(benchmark::State& state) {
    ComValue out;
    for (auto _ : state) {
        // The texts are parsed straight from the table into one reused value, so building the
        // vector is no part of this figure.
        for (const char* text : kTexts) benchmark::DoNotOptimize(ComValue_Parse(text, &out));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kCount);
}
BENCHMARK(BM_ComValue_TextParse);

void BM_ComValue_TextPrint(benchmark::State& state) {
    std::vector<ComValue> values = Values();
    for (auto _ : state) {
        for (const ComValue& v : values) benchmark::DoNotOptimize(ComValue_ToString(&v));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kCount);
}
BENCHMARK(BM_ComValue_TextPrint);

} // namespace
