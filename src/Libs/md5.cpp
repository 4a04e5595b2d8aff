// md5: RFC 1321 message digest over caller-held contexts, computed by OpenSSL
// (its MD5 context lives inside the caller's record, so a context needs no
// allocation and no end call). No state of its own; MD5_HashToString renders
// into the shared hex text buffer.
#define OPENSSL_SUPPRESS_DEPRECATED // the digest functions over a caller-held context
#include "Libs/md5.h"

#include <openssl/md5.h>

#include <cstring>
#include <new>

#include "Libs/hex.h"

static_assert(sizeof(MD5_CTX) == MD5_CONTEXT_SIZE && alignof(MD5_CTX) <= 4,
              "the context's room must hold the library's state");

static MD5_CTX* Lib(MD5_Context* ctx) {
    return std::launder(reinterpret_cast<MD5_CTX*>(ctx->lib));
}

void MD5_Init(MD5_Context* ctx) {
    ::MD5_Init(Lib(ctx));
}

void MD5_Update(MD5_Context* ctx, const void* data, size_t length) {
    if (!data || length == 0) return;
    ::MD5_Update(Lib(ctx), data, length);
}

void MD5_Final(uint8_t digest[MD5_DIGEST_SIZE], MD5_Context* ctx) {
    ::MD5_Final(digest, Lib(ctx));
    explicit_bzero(ctx, sizeof *ctx);
}

void MD5_Hash(const void* data, size_t length, uint8_t digest[MD5_DIGEST_SIZE]) {
    MD5_Context ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, data, length);
    MD5_Final(digest, &ctx);
}

char* MD5_HashToString(const void* data, size_t length) {
    uint8_t digest[MD5_DIGEST_SIZE];
    MD5_Hash(data, length, digest);
    return hex_toString(digest, MD5_DIGEST_SIZE);
}
