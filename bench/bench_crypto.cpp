// The crypto wrappers beside OpenSSL's EVP doing the same operations on the
// same keys in the same run: RSA-1024/2048 signatures in the system's form
// (SHA-256, PKCS#1 v1.5 type 1 around the bare digest) and their checks,
// AES-256-CBC with PKCS#7 padding, and the private key unlock (PBKDF2-HMAC-MD5
// with 1024 iterations, AES-256-CBC, DER import). Compare BM_Wrapper_* with
// BM_OpenSSL_* of the same name for the cost of the chosen library.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Libs/ComKey.h"
#include "Libs/ComPrivateKey.h"
#include "Libs/TZD_AESEncryption.h"
#include "Libs/wrap_key.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One RSA key in three forms: the OpenSSL key with both halves, and the wrapper's private and
// public imports of it. Keys holds these for the life of the process and hands them out by const
// reference, so the benchmarks must not free them.
struct KeyPair {
    EVP_PKEY* oracle = nullptr;
    ComKey* privateKey = nullptr;
    ComKey* publicKey = nullptr;
};

// Turns DER bytes into a newly made ComKey that the caller owns. The same call takes both the
// private and the public encoding; the bytes still belong to the caller, who frees them right
// afterwards.
ComKey* Import(const unsigned char* der, int n) {
    ComKey* key = nullptr;
    ComKey_InitializePtr(&key);
    ComKey_FromBytes(key, der, (uint32_t)n);
    return key;
}

// One key per size for the whole run, used by both sides.
const KeyPair& Keys(unsigned bits) {
    // Static because the benchmark library may call a benchmark function several times while it
    // settles the iteration count; the key is then generated only on the first use of its size.
    static KeyPair pairs[2];
    // 2048 selects slot 1 and every other size slot 0. With the registered sizes, 1024 has slot 0
    // to itself; a third size would share that slot and get whichever key was made there first, so
    // it needs a wider table.
    KeyPair& pair = pairs[bits == 2048];
    if (!pair.oracle) {
        pair.oracle = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", (size_t)bits);
        unsigned char* der = nullptr;
        // With a null pointer OpenSSL allocates the output buffer itself, which is why it is
        // released with OPENSSL_free.
        int n = i2d_PrivateKey(pair.oracle, &der);
        pair.privateKey = Import(der, n);
        OPENSSL_free(der);
        // Must be null again before the next call: given a non-null pointer, i2d_PublicKey would
        // write into the buffer just freed instead of allocating one.
        der = nullptr;
        n = i2d_PublicKey(pair.oracle, &der);
        pair.publicKey = Import(der, n);
        OPENSSL_free(der);
    }
    return pair;
}

const Bytes kMessage(64, 0x5C); // a challenge-sized message

void BM_Wrapper_RsaSign(benchmark::State& state) {
    const KeyPair& k = Keys((unsigned)state.range(0));
    // Room for the largest signature: an RSA signature is as long as the modulus, 2048 / 8 = 256
    // bytes, and 128 for the 1024-bit key.
    uint8_t sig[256];
    for (auto _ : state) {
        // Capacity going in and signature length coming out, so it is set afresh for each call.
        uint32_t n = sizeof sig;
        if (ComKey_CreateSignature(k.privateKey, kMessage.data(), (uint32_t)kMessage.size(), sig, &n) != 0)
            state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig);
    }
}

void BM_OpenSSL_RsaSign(benchmark::State& state) {
    const KeyPair& k = Keys((unsigned)state.range(0));
    // The context is prepared once and reused, so the loop times hashing and signing but not the
    // set-up.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.oracle, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING); // no digest set: type 1 around the bare digest
    uint8_t digest[32], sig[256];
    for (auto _ : state) {
        unsigned dn = 32;
        // Hashed inside the loop because the wrapper is given the whole message and its time
        // includes the SHA-256 as well.
        EVP_Digest(kMessage.data(), kMessage.size(), digest, &dn, EVP_sha256(), nullptr);
        size_t n = sizeof sig;
        if (EVP_PKEY_sign(ctx, sig, &n, digest, 32) != 1) state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig);
    }
    EVP_PKEY_CTX_free(ctx);
}

// Makes the signature that both verify benchmarks check, before their timed loops. The buffer
// starts at 256 bytes and is cut to the length returned, 128 for a 1024-bit key, since
// verification needs the exact length.
Bytes Signature(const KeyPair& k) {
    Bytes sig(256);
    uint32_t n = (uint32_t)sig.size();
    ComKey_CreateSignature(k.privateKey, kMessage.data(), (uint32_t)kMessage.size(), sig.data(), &n);
    sig.resize(n);
    return sig;
}

void BM_Wrapper_RsaVerify(benchmark::State& state) {
    const KeyPair& k = Keys((unsigned)state.range(0));
    Bytes sig = Signature(k);
    for (auto _ : state) {
        if (ComKey_VerifySignature(k.publicKey, kMessage.data(), (uint32_t)kMessage.size(), sig.data(),
                                   (uint32_t)sig.size()) != 0)
            state.SkipWithError("verify failed");
    }
}

void BM_OpenSSL_RsaVerify(benchmark::State& state) {
    const KeyPair& k = Keys((unsigned)state.range(0));
    // The signature comes from the wrapper, so this run also shows that OpenSSL accepts the form
    // the wrapper writes.
    Bytes sig = Signature(k);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.oracle, nullptr);
    EVP_PKEY_verify_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    uint8_t digest[32];
    for (auto _ : state) {
        unsigned dn = 32;
        EVP_Digest(kMessage.data(), kMessage.size(), digest, &dn, EVP_sha256(), nullptr);
        // Compared with 1 because EVP_PKEY_verify returns 0 for a mismatch and may return a
        // negative value for other errors.
        if (EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest, 32) != 1)
            state.SkipWithError("verify failed");
    }
    EVP_PKEY_CTX_free(ctx);
}

// A fixed key (bytes 0, 3, 6 up to 93) and IV (0 to 15), so every AES benchmark works on identical
// input. The OpenSSL variants read the same key and iv fields directly.
TZD_AESKey BenchAesKey() {
    TZD_AESKey key;
    uint8_t bytes[32], iv[16];
    for (int i = 0; i < 32; i++)
        bytes[i] = (uint8_t)(i * 3);
    for (int i = 0; i < 16; i++)
        iv[i] = (uint8_t)i;
    TZD_AESKey_SetKey(&key, bytes, 32);
    TZD_AESKey_SetIV(&key, iv);
    return key;
}

void BM_Wrapper_AesCbcEncrypt(benchmark::State& state) {
    TZD_AESKey key = BenchAesKey();
    // PKCS#7 adds 1 to 16 bytes, and a whole extra block when the input is already a multiple of
    // 16: 480 bytes become 496.
    Bytes in((size_t)state.range(0), 0xA7), out(in.size() + 16);
    for (auto _ : state) {
        uint32_t n = (uint32_t)out.size();
        if (TZD_AESEncryption_QuickEncrypt(&key, in.data(), (uint32_t)in.size(), out.data(), &n) != 0)
            state.SkipWithError("encrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_OpenSSL_AesCbcEncrypt(benchmark::State& state) {
    TZD_AESKey key = BenchAesKey();
    Bytes in((size_t)state.range(0), 0xA7), out(in.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0, last = 0;
        // Initialised again in each pass because the final call ends the message; this also puts
        // the key set-up inside the measured time.
        EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.key, key.iv);
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), (int)in.size());
        // Writes the padding block behind the n bytes already produced: for 480 bytes in, n is 480
        // and last is 16.
        EVP_EncryptFinal_ex(ctx, out.data() + n, &last);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_Wrapper_AesCbcDecrypt(benchmark::State& state) {
    TZD_AESKey key = BenchAesKey();
    Bytes plain((size_t)state.range(0), 0xA7), cipher(plain.size() + 16), out(plain.size() + 16);
    uint32_t cn = (uint32_t)cipher.size();
    // Prepares the ciphertext once; cn goes in as the capacity and comes back as the length to
    // decrypt, 496 for 480 plain bytes.
    TZD_AESEncryption_QuickEncrypt(&key, plain.data(), (uint32_t)plain.size(), cipher.data(), &cn);
    for (auto _ : state) {
        uint32_t n = (uint32_t)out.size();
        if (TZD_AESEncryption_QuickDecrypt(&key, cipher.data(), cn, out.data(), &n) != 0)
            state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    // Counts plain bytes, not the padded ciphertext, so the rates compare directly with the
    // encrypt benchmarks.
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_OpenSSL_AesCbcDecrypt(benchmark::State& state) {
    TZD_AESKey key = BenchAesKey();
    Bytes plain((size_t)state.range(0), 0xA7), cipher(plain.size() + 16), out(plain.size() + 16);
    uint32_t cn = (uint32_t)cipher.size();
    TZD_AESEncryption_QuickEncrypt(&key, plain.data(), (uint32_t)plain.size(), cipher.data(), &cn);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0, last = 0;
        EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.key, key.iv);
        // OpenSSL holds back the last block until the final call can check its padding: of 496
        // bytes, 480 are written here and the final call adds none.
        EVP_DecryptUpdate(ctx, out.data(), &n, cipher.data(), (int)cn);
        if (EVP_DecryptFinal_ex(ctx, out.data() + n, &last) != 1) state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

const uint8_t kSalt[64] = {1, 2, 3, 4, 5, 6, 7, 8};

void BM_Wrapper_Pbkdf2Md5_1024(benchmark::State& state) {
    uint8_t material[32] = {9};
    TZD_AESKey key;
    for (auto _ : state) {
        if (TZD_AESKeyGenerateKey(material, kSalt, 64, 1024, &key) != 0) state.SkipWithError("derive failed");
        benchmark::DoNotOptimize(key.key);
    }
}

void BM_OpenSSL_Pbkdf2Md5_1024(benchmark::State& state) {
    uint8_t material[32] = {9}, out[32];
    for (auto _ : state) {
        // The length is given explicitly because the material contains zero bytes and is no C
        // string. MD5 yields 16 bytes, so a 32-byte key takes two PBKDF2 blocks of 1024 iterations
        // each, 2048 in all.
        PKCS5_PBKDF2_HMAC((const char*)material, 32, kSalt, 64, 1024, EVP_md5(), 32, out);
        benchmark::DoNotOptimize(out);
    }
}

// The whole soft unlock of a locked 1024-bit record: wrap key read, PBKDF2,
// AES-256-CBC, DER import (and the release that a soft lock does).
void BM_Wrapper_PrivateKeyUnlock(benchmark::State& state) {
    // A writable array, since mkdtemp replaces the XXXXXX in place; folder then holds the real
    // path.
    char folder[] = "/tmp/bench_crypto.XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    std::string wrapPath = std::string(folder) + "/wrap.key";
    wrap_key_SetGlobalPath(wrapPath.c_str());
    uint8_t wrap[32];
    for (int i = 0; i < 32; i++)
        wrap[i] = (uint8_t)(i + 1);
    // The wrap key has to be in the file before the record is locked, and stay there for the loop,
    // as every unlock reads it.
    wrap_key_write("bench", wrap);

    ComPrivateKey record;
    ComPrivateKey_Initialize(&record, nullptr);
    ComPrivateKey_Generate(&record, 1, "0a1b2c3d-0000-4000-8000-02004f524d00");
    if (ComPrivateKey_Lock(&record) != 0) state.SkipWithError("lock failed");
    for (auto _ : state) {
        // Non-zero means success here, unlike the other wrapper calls in these benchmarks, which
        // return 0.
        if (!ComPrivateKey_SoftUnlock(&record)) state.SkipWithError("unlock failed");
        // Locks again so that the next pass has a full unlock to do.
        ComPrivateKey_SoftLock(&record);
    }
    ComPrivateKey_Dispose(&record);
    // The file goes first because rmdir removes only an empty folder; the global path is then
    // reset so that it no longer points at the deleted file.
    unlink(wrapPath.c_str());
    rmdir(folder);
    wrap_key_SetGlobalPath(nullptr);
}

} // namespace

BENCHMARK(BM_Wrapper_RsaSign)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSSL_RsaSign)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Wrapper_RsaVerify)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSSL_RsaVerify)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);
// The argument is the plain size in bytes: 480 is 30 AES blocks, where the cost per call weighs
// heavily, and 65536 is 4096 blocks, where the bulk cipher speed dominates.
BENCHMARK(BM_Wrapper_AesCbcEncrypt)->Arg(480)->Arg(65536);
BENCHMARK(BM_OpenSSL_AesCbcEncrypt)->Arg(480)->Arg(65536);
BENCHMARK(BM_Wrapper_AesCbcDecrypt)->Arg(480)->Arg(65536);
BENCHMARK(BM_OpenSSL_AesCbcDecrypt)->Arg(480)->Arg(65536);
BENCHMARK(BM_Wrapper_Pbkdf2Md5_1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSSL_Pbkdf2Md5_1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Wrapper_PrivateKeyUnlock)->Unit(benchmark::kMicrosecond);
