// Throughput of the checksums and digests beside zlib's crc32 and OpenSSL's
// SHA-256 and MD5 on the same buffers.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "Libs/crc.h"
#include "Libs/md5.h"
#include "Libs/sha256.h"

namespace {

// Feeds the same pseudo-random megabyte to each algorithm through Run, which times one whole call
// per iteration on the first n bytes. The fixed seed repeats the same data in every run, and the
// buffer is built on first use, before the timed loop starts.
const std::vector<uint8_t>& Data() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(1 << 20);
        std::mt19937 rng(1);
        for (auto& b : d)
            b = static_cast<uint8_t>(rng());
        return d;
    }();
    return data;
}

template <typename Fn> void Run(benchmark::State& state, Fn fn) {
    const auto& d = Data();
    size_t n = static_cast<size_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(fn(d.data(), n));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_crc16(benchmark::State& s) {
    Run(s, [](const uint8_t* p, size_t n) { return crc16(0xFFFF, p, static_cast<int>(n)); });
}
void BM_crc32(benchmark::State& s) {
    Run(s, [](const uint8_t* p, size_t n) {
        // The const void* cast decides the overload: it cannot convert to zlib's const Bytef*, so
        // zlib's crc32 is not a candidate here.
        return crc32(0u, static_cast<const void*>(p), static_cast<uint32_t>(n));
    });
}
void BM_zlib_crc32(benchmark::State& s) {
    Run(s, [](const uint8_t* p, size_t n) { return ::crc32(0UL, p, static_cast<uInt>(n)); });
}
void BM_sha256(benchmark::State& s) {
    Run(s, [](const uint8_t* p, size_t n) {
        sha256_hash_context ctx;
        // Setup and padding are timed too; at 64 bytes the padding adds a second block.
        sha256_hash_init(&ctx);
        sha256_hash_update(&ctx, p, n);
        uint8_t h[32];
        sha256_hash_final(&ctx, h);
        return h[0];
    });
}
void BM_openssl_sha256(benchmark::State& s) {
    Run(s, [](const uint8_t* p, size_t n) {
        uint8_t h[32];
        unsigned int len = 0;
        // The one-shot call includes its context handling, which weighs most at 64 bytes.
        EVP_Digest(p, n, h, &len, EVP_sha256(), nullptr);
        return h[0];
    });
}
void BM_md5(benchmark::State& s) {
    Run(s, [](const uint8_t* p, size_t n) {
        uint8_t h[16];
        MD5_Hash(p, n, h);
        return h[0];
    });
}
void BM_openssl_md5(benchmark::State& s) {
    Run(s, [](const uint8_t* p, size_t n) {
        uint8_t h[16];
        unsigned int len = 0;
        EVP_Digest(p, n, h, &len, EVP_md5(), nullptr);
        return h[0];
    });
}

// 64 bytes: one digest block; 502 bytes: a full link frame body with its check.
#define SIZES ->Arg(64)->Arg(502)->Arg(64 << 10)->Arg(1 << 20)
// No size may exceed the 1 << 20 bytes Data holds, as Run does not check.
BENCHMARK(BM_crc16) SIZES;
BENCHMARK(BM_crc32) SIZES;
BENCHMARK(BM_zlib_crc32) SIZES;
BENCHMARK(BM_sha256) SIZES;
BENCHMARK(BM_openssl_sha256) SIZES;
BENCHMARK(BM_md5) SIZES;
BENCHMARK(BM_openssl_md5) SIZES;

} // namespace
