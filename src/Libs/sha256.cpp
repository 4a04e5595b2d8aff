// sha256: FIPS 180-4 SHA-256 over caller-held contexts, and a whole-file
// digest that reads in 64-byte chunks. No state of its own.
#include "Libs/sha256.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t Rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

void Transform(uint32_t state[8], const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[i * 4]) << 24 | uint32_t(block[i * 4 + 1]) << 16 |
               uint32_t(block[i * 4 + 2]) << 8 | uint32_t(block[i * 4 + 3]);
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

} // namespace

void sha256_hash_init(sha256_hash_context* ctx) {
    ctx->datalen = 0;
    ctx->bitlen = 0;
    ctx->state[0] = 0x6a09e667;
    ctx->state[1] = 0xbb67ae85;
    ctx->state[2] = 0x3c6ef372;
    ctx->state[3] = 0xa54ff53a;
    ctx->state[4] = 0x510e527f;
    ctx->state[5] = 0x9b05688c;
    ctx->state[6] = 0x1f83d9ab;
    ctx->state[7] = 0x5be0cd19;
}

void sha256_hash_update(sha256_hash_context* ctx, const void* data, size_t length) {
    if (!data || length == 0) return;
    const auto* in = static_cast<const uint8_t*>(data);
    if (ctx->datalen) {
        size_t take = 64 - ctx->datalen;
        if (length < take) {
            std::memcpy(ctx->data + ctx->datalen, in, length);
            ctx->datalen += static_cast<uint32_t>(length);
            return;
        }
        std::memcpy(ctx->data + ctx->datalen, in, take);
        Transform(ctx->state, ctx->data);
        ctx->bitlen += 512;
        ctx->datalen = 0;
        in += take;
        length -= take;
    }
    // Full blocks straight from the caller's bytes.
    for (; length >= 64; in += 64, length -= 64) {
        Transform(ctx->state, in);
        ctx->bitlen += 512;
    }
    if (length) {
        std::memcpy(ctx->data, in, length);
        ctx->datalen = static_cast<uint32_t>(length);
    }
}

void sha256_hash_final(sha256_hash_context* ctx, uint8_t hash[SHA256_DIGEST_SIZE]) {
    uint64_t bits = ctx->bitlen + uint64_t(ctx->datalen) * 8;
    uint32_t i = ctx->datalen;
    ctx->data[i++] = 0x80;
    // 56 or more bytes held: the length does not fit behind the 0x80, so a
    // whole extra block of padding follows.
    if (i > 56) {
        std::memset(ctx->data + i, 0, 64 - i);
        Transform(ctx->state, ctx->data);
        i = 0;
    }
    std::memset(ctx->data + i, 0, 56 - i);
    for (int k = 0; k < 8; ++k)
        ctx->data[63 - k] = static_cast<uint8_t>(bits >> (8 * k));
    Transform(ctx->state, ctx->data);
    ctx->bitlen = bits;
    ctx->datalen = 0;
    for (int w = 0; w < 8; ++w)
        for (int k = 0; k < 4; ++k)
            hash[w * 4 + k] = static_cast<uint8_t>(ctx->state[w] >> (24 - 8 * k));
}

int sha256_hash_file(const char* path, uint8_t hash[SHA256_DIGEST_SIZE]) {
    if (!path || !hash) return -1;
    // Read-only: hashing must not need write permission on the file.
    FILE* f = std::fopen(path, "rb");
    if (!f) return -1;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return -1;
    }
    sha256_hash_context ctx;
    sha256_hash_init(&ctx);
    uint8_t chunk[64];
    for (long left = size; left > 0;) {
        size_t want = left < 64 ? static_cast<size_t>(left) : sizeof chunk;
        size_t got = std::fread(chunk, 1, want, f);
        if (got == 0) {
            std::fclose(f);
            return -1;
        }
        sha256_hash_update(&ctx, chunk, got);
        left -= static_cast<long>(got);
    }
    std::fclose(f);
    sha256_hash_final(&ctx, hash);
    return 0;
}
