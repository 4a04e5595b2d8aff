/*
 * Checks MD5 against the published vectors and against OpenSSL. Input goes through the one-shot
 * helper or through Init, Update and Final in that order, with the message cut at different
 * places, because the digest must not depend on the cuts. A further test looks at the context
 * after Final.
 */
#include "Libs/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Libs/hex.h"

namespace {

std::string Hex(const uint8_t* d, int n) {
    std::string s = hex_toString(d, n);
    return s;
}

TEST(md5, Rfc1321Vectors) {
    struct Row {
        const char* in;
        const char* digest;
    } rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_STREQ(MD5_HashToString(r.in, std::strlen(r.in)), r.digest);
        // Fed one byte at a time.
        MD5_Context ctx;
        // The loop stops at the terminator, so the empty row goes from Init straight to Final.
        MD5_Init(&ctx);
        for (const char* p = r.in; *p; ++p)
            MD5_Update(&ctx, p, 1);
        uint8_t d[16];
        MD5_Final(d, &ctx);
        EXPECT_EQ(Hex(d, 16), r.digest);
    }
}

TEST(md5, FinalWipesTheContext) {
    MD5_Context ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, "secret", 6);
    uint8_t d[16];
    MD5_Final(d, &ctx);
    // Reads the object byte by byte, so any padding inside the struct must be zero too.
    const auto* p = reinterpret_cast<const uint8_t*>(&ctx);
    for (size_t i = 0; i < sizeof ctx; ++i)
        ASSERT_EQ(p[i], 0) << i;
}

TEST(md5, MatchesOpenSslAcrossPaddingEdgesAndSplits) {
    std::mt19937 rng(11);
    std::vector<uint8_t> data(300);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    for (size_t len = 0; len <= data.size(); ++len) {
        SCOPED_TRACE(len);
        uint8_t want[16];
        unsigned int wantLen = 0;
        ASSERT_EQ(EVP_Digest(data.data(), len, want, &wantLen, EVP_md5(), nullptr), 1);
        MD5_Context ctx;
        MD5_Init(&ctx);
        // Lengths 0 and 1 give a cut of 0, so the first Update receives no bytes; length 64 is cut
        // at 34, and the second call completes the block.
        size_t cut = (len * 7) / 13;
        MD5_Update(&ctx, data.data(), cut);
        MD5_Update(&ctx, data.data() + cut, len - cut);
        uint8_t got[16];
        MD5_Final(got, &ctx);
        ASSERT_EQ(0, std::memcmp(got, want, 16));
    }
}

} // namespace
