// sha256: FIPS 180-4 SHA-256 over caller-held contexts, computed by OpenSSL
// (its SHA-256 context lives inside the caller's record, so a context needs
// no allocation and no end call), and a whole-file digest that reads in
// 64-byte chunks. No state of its own.
#define OPENSSL_SUPPRESS_DEPRECATED // the digest functions over a caller-held context
#include "Libs/sha256.h"

#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <new>

static_assert(sizeof(SHA256_CTX) == SHA256_CONTEXT_SIZE && alignof(SHA256_CTX) <= 8,
              "the context's room must hold the library's state");

static SHA256_CTX* Lib(sha256_hash_context* ctx) {
    return std::launder(reinterpret_cast<SHA256_CTX*>(ctx->lib));
}

void sha256_hash_init(sha256_hash_context* ctx) {
    SHA256_Init(Lib(ctx));
}

void sha256_hash_update(sha256_hash_context* ctx, const void* data, size_t length) {
    if (!data || length == 0) return;
    SHA256_Update(Lib(ctx), data, length);
}

void sha256_hash_final(sha256_hash_context* ctx, uint8_t hash[SHA256_DIGEST_SIZE]) {
    SHA256_Final(hash, Lib(ctx));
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
