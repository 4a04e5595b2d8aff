// md5: the RFC 1321 digest (download and key-file digests, file transfers,
// HTTP digest authentication, buffer hashes, name-derived UUIDs). The context
// lives in the caller's storage.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int MD5_DIGEST_SIZE = 16;

struct MD5_Context {
    uint32_t countLow = 0;   // message length in bits, low word
    uint32_t countHigh = 0;  // message length in bits, high word
    uint32_t state[4] = {};  // A, B, C, D
    uint8_t buffer[64] = {}; // input not yet transformed
    uint32_t block[16] = {}; // scratch: the block as little-endian words
};

void MD5_Init(MD5_Context* ctx);
void MD5_Update(MD5_Context* ctx, const void* data, size_t length);
// Pads, writes the digest, then wipes the whole context.
void MD5_Final(uint8_t digest[MD5_DIGEST_SIZE], MD5_Context* ctx);
// One-shot digest into 16 bytes.
void MD5_Hash(const void* data, size_t length, uint8_t digest[MD5_DIGEST_SIZE]);
// The digest as 32 lower-case hex digits in the shared text buffer of
// hex_toString: valid until the next use of that buffer.
char* MD5_HashToString(const void* data, size_t length);
