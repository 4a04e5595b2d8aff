// sha256: the FIPS 180-4 digest (per-asset digests of signed bundles), over
// OpenSSL's implementation. The context lives in the caller's storage.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int SHA256_DIGEST_SIZE = 32;

// OpenSSL's SHA-256 state, kept opaque here so that users of this header do
// not see the library's declarations. Plain bytes: it may be copied, zeroed or
// dropped without a final call.
constexpr unsigned SHA256_CONTEXT_SIZE = 112;

struct sha256_hash_context {
    alignas(8) unsigned char lib[SHA256_CONTEXT_SIZE] = {};
};

void sha256_hash_init(sha256_hash_context* ctx);
void sha256_hash_update(sha256_hash_context* ctx, const void* data, size_t length);
// Pads, transforms and writes the eight state words big-endian. The context
// is not wiped.
void sha256_hash_final(sha256_hash_context* ctx, uint8_t hash[SHA256_DIGEST_SIZE]);
// Digest of a whole file (path as given), read in 64-byte chunks: 0 ok, -1 the
// file cannot be opened or ends before its size was read.
int sha256_hash_file(const char* path, uint8_t hash[SHA256_DIGEST_SIZE]);
