// Buffer: typed appends of mixed fields (a message-header-like record) and
// reading them back, per second.
#include "Libs/Buffer.h"

#include "core/ComValue.h"

#include <benchmark/benchmark.h>

namespace {

// One record: the field mix of a network header and a small body.
void AppendRecord(Buffer* b, uint32_t i) {
    Buffer_AddUInt8(b, (uint8_t)i);
    Buffer_AddUInt16(b, (uint16_t)i);
    Buffer_AddUInt32(b, i);
    Buffer_AddUInt64(b, (uint64_t)i * 3);
    Buffer_AddInt32(b, -(int32_t)i);
    Buffer_AddFloat(b, (float)i * 0.5f);
    Buffer_AddDouble(b, (double)i * 0.25);
    Buffer_AddBool(b, (int)(i & 1));
    Buffer_AddString(b, "STRING(Core)");
}
constexpr int kAppendsPerRecord = 9;

// Appends into an auto-grow buffer that starts small and is reset every 64
// records, so growth is part of the measurement.
void BM_BufferAppendMixed(benchmark::State& state) {
    Buffer b;
    Buffer_Allocate(&b, 64, 1);
    uint32_t i = 0;
    for (auto _ : state) {
        AppendRecord(&b, i);
        if ((++i & 63) == 0) {
            Buffer_Free(&b);
            Buffer_Allocate(&b, 64, 1);
        }
    }
    benchmark::DoNotOptimize(b.data);
    state.SetItemsProcessed(state.iterations() * kAppendsPerRecord);
    state.SetBytesProcessed(state.iterations() * 45);
    Buffer_Free(&b);
}
BENCHMARK(BM_BufferAppendMixed);

// Appends into storage that is already large enough (the common case of a
// reused message body).
void BM_BufferAppendMixedNoGrowth(benchmark::State& state) {
    Buffer b;
    Buffer_Allocate(&b, 4096, 1);
    uint32_t i = 0;
    for (auto _ : state) {
        AppendRecord(&b, i);
        if ((++i & 63) == 0) Buffer_Reset(&b);
    }
    benchmark::DoNotOptimize(b.data);
    state.SetItemsProcessed(state.iterations() * kAppendsPerRecord);
    Buffer_Free(&b);
}
BENCHMARK(BM_BufferAppendMixedNoGrowth);

void BM_BufferReadMixed(benchmark::State& state) {
    Buffer b;
    Buffer_Allocate(&b, 4096, 1);
    for (uint32_t i = 0; i < 64; i++)
        AppendRecord(&b, i);
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    int32_t i32;
    float f;
    double d;
    bool flag;
    const char* text;
    uint32_t n = 0;
    for (auto _ : state) {
        Buffer_ReadUInt8(&b, &u8);
        Buffer_ReadUInt16(&b, &u16);
        Buffer_ReadUInt32(&b, &u32);
        Buffer_ReadUInt64(&b, &u64);
        Buffer_ReadInt32(&b, &i32);
        Buffer_ReadFloat(&b, &f);
        Buffer_ReadDouble(&b, &d);
        Buffer_ReadBool(&b, &flag);
        Buffer_ReadString(&b, &text);
        benchmark::DoNotOptimize(u64 + u32 + u16 + u8 + i32 + f + d + flag);
        benchmark::DoNotOptimize(text);
        if ((++n & 63) == 0) Buffer_ResetRead(&b);
    }
    state.SetItemsProcessed(state.iterations() * kAppendsPerRecord);
    Buffer_Free(&b);
}
BENCHMARK(BM_BufferReadMixed);

void BM_BufferComValueRoundTrip(benchmark::State& state) {
    Buffer b;
    Buffer_Allocate(&b, 256, 1);
    ComValue in[4], out;
    ComValue_Parse("UI32(123456)", &in[0]);
    ComValue_Parse("STRING(Core)", &in[1]);
    ComValue_Parse("UUID(2e52ee94-b3e4-409e-9985-c25f4537de63)", &in[2]);
    ComValue_Parse("DOUBLE(3.25)", &in[3]);
    for (auto _ : state) {
        Buffer_Reset(&b);
        for (auto& v : in)
            Buffer_AddComValue(&b, &v);
        for (int k = 0; k < 4; k++)
            Buffer_ReadComValue(&b, &out);
        benchmark::DoNotOptimize(out.content[0]);
    }
    state.SetItemsProcessed(state.iterations() * 4);
    Buffer_Free(&b);
}
BENCHMARK(BM_BufferComValueRoundTrip);

} // namespace
