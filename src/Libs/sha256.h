// sha256: the FIPS 180-4 digest (per-asset digests of signed bundles). The
// context lives in the caller's storage.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int SHA256_DIGEST_SIZE = 32;

struct sha256_hash_context {
    uint8_t data[64] = {};  // the block being filled
    uint32_t datalen = 0;   // bytes in the block
    uint64_t bitlen = 0;    // bits of full blocks transformed so far
    uint32_t state[8] = {}; // H0..H7
};

void sha256_hash_init(sha256_hash_context* ctx);
void sha256_hash_update(sha256_hash_context* ctx, const void* data, size_t length);
// Pads, transforms and writes the eight state words big-endian. The context
// is not wiped.
void sha256_hash_final(sha256_hash_context* ctx, uint8_t hash[SHA256_DIGEST_SIZE]);
// Digest of a whole file (path as given), read in 64-byte chunks: 0 ok, -1 the
// file cannot be opened or ends before its size was read.
int sha256_hash_file(const char* path, uint8_t hash[SHA256_DIGEST_SIZE]);
