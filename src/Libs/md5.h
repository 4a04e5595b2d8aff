// md5: the RFC 1321 digest (download and key-file digests, file transfers,
// HTTP digest authentication, buffer hashes, name-derived UUIDs), over
// OpenSSL's implementation. The context lives in the caller's storage.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int MD5_DIGEST_SIZE = 16;

// OpenSSL's MD5 state, kept opaque here so that users of this header do not
// see the library's declarations. Plain bytes: it may be copied, zeroed or
// dropped without a final call.
constexpr unsigned MD5_CONTEXT_SIZE = 92;

struct MD5_Context {
    alignas(4) unsigned char lib[MD5_CONTEXT_SIZE] = {};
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
