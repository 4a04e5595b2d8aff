/*
 * Checks SHA-256 in memory and on files against fixed digests and OpenSSL. Digest feeds the code
 * under test in one call or in pieces, and OpenSsl gives the reference; both return hex text, so
 * results compare as strings. The file tests run in a temporary folder that the fixture creates
 * and removes around each test.
 */
#include "Libs/sha256.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Libs/hex.h"
#include "fakes/TestSupport.h"

namespace {

std::string Digest(const void* p, size_t n, size_t piece = 0) {
    sha256_hash_context ctx;
    sha256_hash_init(&ctx);
    const auto* b = static_cast<const uint8_t*>(p);
    // Zero means the whole message in one call. The step must not be zero, hence the 1 for empty
    // input, where the loop makes no update at all.
    if (piece == 0) piece = n ? n : 1;
    for (size_t off = 0; off < n; off += piece)
        sha256_hash_update(&ctx, b + off, std::min(piece, n - off));
    uint8_t h[32];
    sha256_hash_final(&ctx, h);
    return hex_toString(h, 32);
}

std::string OpenSsl(const void* p, size_t n) {
    uint8_t h[32];
    unsigned int len = 0;
    EVP_Digest(p, n, h, &len, EVP_sha256(), nullptr);
    return hex_toString(h, 32);
}

TEST(sha256, Fips180Vectors) {
    struct Row {
        std::string in;
        const char* digest;
    } rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& r : rows) {
        // Shortened so that a failure does not print the million-letter input.
        SCOPED_TRACE(r.in.substr(0, 40));
        EXPECT_EQ(Digest(r.in.data(), r.in.size()), r.digest);
        EXPECT_EQ(Digest(r.in.data(), r.in.size(), 7), r.digest);
    }
}

TEST(sha256, PaddingEdges) {
    // 55 bytes leave room for the length, 56 need an extra block, 64 fill one.
    for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u}) {
        SCOPED_TRACE(n);
        std::string in(n, 'a');
        EXPECT_EQ(Digest(in.data(), n), OpenSsl(in.data(), n));
    }
    EXPECT_EQ(Digest(std::string(55, 'a').data(), 55),
              "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    EXPECT_EQ(Digest(std::string(56, 'a').data(), 56),
              "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
    EXPECT_EQ(Digest(std::string(64, 'a').data(), 64),
              "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

TEST(sha256, MatchesOpenSslForEveryLengthAndSplit) {
    std::mt19937 rng(3);
    std::vector<uint8_t> data(260);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    for (size_t len = 0; len <= data.size(); ++len) {
        SCOPED_TRACE(len);
        std::string want = OpenSsl(data.data(), len);
        ASSERT_EQ(Digest(data.data(), len), want);
        // Below 70 bytes the piece is len + 1, which is still one call. Length 70 goes in byte by
        // byte, and 139 as 70 and 69.
        ASSERT_EQ(Digest(data.data(), len, 1 + len % 70), want);
    }
}

class sha256File : public ::testing::Test {
  protected:
    void SetUp() override { dir = Test_MakeTempDir("sha256"); }
    void TearDown() override { Test_RemoveTree(dir); }
    std::string Write(const char* name, const std::string& body, mode_t mode = 0644) {
        std::string path = dir + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
        // The mode is applied to the finished file, and chmod sets it exactly, whatever the umask.
        chmod(path.c_str(), mode);
        return path;
    }
    std::string dir;
};

TEST_F(sha256File, HashesWholeFilesIncludingReadOnlyOnes) {
    for (size_t n : {0u, 1u, 63u, 64u, 65u, 1000u}) {
        SCOPED_TRACE(n);
        std::string body(n, 'q');
        std::string path = Write("f.bin", body, 0444);
        uint8_t h[32];
        ASSERT_EQ(sha256_hash_file(path.c_str(), h), 0);
        EXPECT_EQ(std::string(hex_toString(h, 32)), OpenSsl(body.data(), n));
        // Without this, the next round would reopen a 0444 file for writing, which fails for an
        // ordinary user.
        unlink(path.c_str());
    }
    uint8_t h[32];
    EXPECT_EQ(sha256_hash_file((dir + "/missing").c_str(), h), -1);
    EXPECT_EQ(sha256_hash_file(dir.c_str(), h), -1); // a folder is no file
}

} // namespace
