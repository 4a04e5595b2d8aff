/*
 * Checks the ComKey functions against OpenSSL as an independent oracle: keys, signatures and
 * ciphertexts made on one side must be readable on the other. The suite fixture makes one key with
 * the library and two with OpenSSL and shares them through static pointers, so a test must leave
 * them as it found them. Small helpers turn the pointer-and-length calls into byte vectors, where
 * an empty vector stands for failure. The last two tests look at process-wide state instead: how
 * the random generator is seeded and what a forked child draws from it.
 */
#include "Libs/ComKey.h"
#include "Libs/TZD_RSA.h"
#include "Libs/TZD_Random.h"
#include "KeyTestOracle.h"
#include "TestSupport.h"

#include <bsd/stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Frees the key at scope end, also when a failed ASSERT returns early from the test body. A null
// key from a failed Import may be held too, since disposal accepts it.
struct ComKeyHolder {
    ComKey* key = nullptr;
    ~ComKeyHolder() { ComKey_DisposePtr(&key); }
};

// The caller owns the result. When the DER is refused, ComKey_DisposePtr frees the key and also
// sets the local pointer to null, so the final return reports the failure.
ComKey* Import(const Bytes& der) {
    ComKey* key = nullptr;
    if (ComKey_InitializePtr(&key) != 0) return nullptr;
    if (ComKey_FromBytes(key, der.data(), (uint32_t)der.size()) != 0) ComKey_DisposePtr(&key);
    return key;
}

// Here n is output only and the room is passed separately, unlike in Sign, where one variable
// carries both.
Bytes Export(const ComKey* key, int kind) {
    Bytes der(4096);
    uint32_t n = 0;
    if (ComKey_ToBytes(key, kind, der.data(), (uint32_t)der.size(), &n) != 0) return {};
    der.resize(n);
    return der;
}

// n goes in as the room (1024) and comes back as the length used, 128 for a 1024-bit key. On
// failure the vector is emptied, so tests that expect a refusal read rc.
Bytes Sign(const ComKey* key, const Bytes& data, int* rc = nullptr) {
    Bytes sig(1024);
    uint32_t n = (uint32_t)sig.size();
    int r = ComKey_CreateSignature(key, data.data(), (uint32_t)data.size(), sig.data(), &n);
    if (rc) *rc = r;
    sig.resize(r == 0 ? n : 0);
    return sig;
}

int Verify(const ComKey* key, const Bytes& data, const Bytes& sig) {
    return ComKey_VerifySignature(key, data.data(), (uint32_t)data.size(), sig.data(), (uint32_t)sig.size());
}

// Counts requests, not bytes, and is set back to 0 before each measurement.
int s_randomCalls = 0;
// Still hands out real random bytes, so a generator seeded through it stays usable for later
// tests.
int CountingSource(void* buffer, size_t length) {
    s_randomCalls++;
    arc4random_buf(buffer, length);
    return 0;
}

} // namespace

// Keys made once per suite: one by the library itself, two by OpenSSL (fast under the sanitizers).
class ComKeyTest : public ::testing::Test {
  protected:
    static ComKey* generated;       // private, 1024 bits, from ComKey_Generate
    static ComKey* generatedPublic; // its public half
    // Kept beside the imported copies so that tests can do the opposite operation without going
    // through ComKey.
    static OracleKey oracle1024, oracle2048;
    static ComKey *private1024, *public1024, *private2048, *public2048;

    // Import gives null on failure, so the one check at the end covers the five imported keys.
    // Generation must come first, because generatedPublic is parsed from its export.
    static void SetUpTestSuite() {
        ASSERT_EQ(ComKey_InitializePtr(&generated), 0);
        // Size index 1 selects 1024 bits, which the first test confirms as a 128-byte modulus.
        ASSERT_EQ(ComKey_Generate(generated, 1), 0);
        generatedPublic = Import(Export(generated, COMKEY_EXPORT_PUBLIC));
        oracle1024 = Oracle_Generate(1024);
        oracle2048 = Oracle_Generate(2048);
        private1024 = Import(Oracle_PrivateDer(oracle1024.get()));
        public1024 = Import(Oracle_PublicDer(oracle1024.get()));
        private2048 = Import(Oracle_PrivateDer(oracle2048.get()));
        public2048 = Import(Oracle_PublicDer(oracle2048.get()));
        ASSERT_TRUE(generatedPublic && private1024 && public1024 && private2048 && public2048);
    }
    static void TearDownTestSuite() {
        for (ComKey** k :
             {&generated, &generatedPublic, &private1024, &public1024, &private2048, &public2048})
            ComKey_DisposePtr(k);
        oracle1024.reset();
        oracle2048.reset();
    }
};
ComKey* ComKeyTest::generated = nullptr;
ComKey* ComKeyTest::generatedPublic = nullptr;
OracleKey ComKeyTest::oracle1024, ComKeyTest::oracle2048;
// No initialisers are needed: static storage starts as null, which disposal accepts.
ComKey *ComKeyTest::private1024, *ComKeyTest::public1024, *ComKeyTest::private2048, *ComKeyTest::public2048;

// DER allows one encoding per value, so comparing bytes after a trip through OpenSSL compares the
// whole key.
TEST_F(ComKeyTest, GeneratedKeyIsValidPkcs1AndBadIndexesKeepTheKey) {
    EXPECT_EQ(generated->type, COMKEY_TYPE_PRIVATE);
    EXPECT_EQ(ComKey_GetModulusSize(generated), 128u);
    Bytes der = Export(generated, COMKEY_EXPORT_PRIVATE);
    OracleKey parsed = Oracle_FromPrivateDer(der);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(EVP_PKEY_get_bits(parsed.get()), 1024);
    EXPECT_EQ(Oracle_PrivateDer(parsed.get()), der); // the same PKCS#1 RSAPrivateKey, byte for byte
    Bytes pub = Export(generated, COMKEY_EXPORT_PUBLIC);
    EXPECT_EQ(Oracle_PublicDer(parsed.get()), pub);

    // Index 0 has its own code, apart from indexes past the end. UINT32_MAX would slip under an
    // upper limit if the index were compared as a signed number, where it reads as -1.
    EXPECT_EQ(ComKey_Generate(generated, 0), -2);
    EXPECT_EQ(ComKey_Generate(generated, 3), -1);
    EXPECT_EQ(ComKey_Generate(generated, UINT32_MAX), -1);
    // A refused call must not have dropped the old key, which the other tests share.
    EXPECT_EQ(Export(generated, COMKEY_EXPORT_PRIVATE), der);
}

// Type 1 padding is 00 01, a run of FF, 00, then the payload. With a bare 32-byte digest in 128
// bytes the run is 128 - 3 - 32 = 93 bytes long.
TEST_F(ComKeyTest, SignaturesAreSha256InType1PaddingWithoutDigestInfo) {
    Bytes data = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    Bytes digest = Oracle_Sha256(data.data(), data.size());

    // The libtomcrypt-made key, checked by raw RSA in OpenSSL: the bare 32-byte digest comes back.
    Bytes sig = Sign(generated, data);
    ASSERT_EQ(sig.size(), 128u);
    OracleKey generatedOracle = Oracle_FromPublicDer(Export(generated, COMKEY_EXPORT_PUBLIC));
    EXPECT_EQ(Oracle_VerifyRecover(generatedOracle.get(), sig.data(), sig.size()), digest);
    EXPECT_EQ(Verify(generatedPublic, data, sig), 0);
    Bytes changed = data;
    changed[0] ^= 1;
    // In this test -6 marks a signature of the right length that does not fit the data, and -5 one
    // of the wrong length.
    EXPECT_EQ(Verify(generatedPublic, changed, sig), -6);

    // Runs the same checks at both sizes. The pointers are borrowed from the fixture, so nothing
    // here is freed.
    struct Row {
        const char* name;
        ComKey *priv, *pub;
        EVP_PKEY* oracle;
        size_t size;
    } rows[] = {
        {"1024", private1024, public1024, oracle1024.get(), 128},
        {"2048", private2048, public2048, oracle2048.get(), 256},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes s = Sign(row.priv, data);
        ASSERT_EQ(s.size(), row.size);
        EXPECT_EQ(Oracle_VerifyRecover(row.oracle, s.data(), s.size()), digest);
        EXPECT_EQ(Verify(row.pub, data, s), 0);
        // The usual RSASSA-PKCS1-v1_5-SHA256 (with the DigestInfo prefix) does not verify here.
        Bytes standard = Oracle_SignSha256(row.oracle, data);
        ASSERT_EQ(standard.size(), row.size);
        EXPECT_EQ(Verify(row.pub, data, standard), -6);
        Bytes tampered = s;
        // Flips one bit in the middle (byte 64 of 128, or 128 of 256). The leading bytes stay, so
        // the number almost surely remains below the modulus and the check fails on content.
        tampered[row.size / 2] ^= 0x40;
        EXPECT_EQ(Verify(row.pub, data, tampered), -6);
    }
    // A signature of the wrong length fails in the library.
    Bytes s2048 = Sign(private2048, data);
    EXPECT_EQ(Verify(public1024, data, s2048), -5);
}

TEST_F(ComKeyTest, SignAndVerifyRefuseTheWrongKindAndShortRoom) {
    Bytes data = {1, 2, 3};
    int rc = 0;
    Sign(public1024, data, &rc);
    EXPECT_EQ(rc, -1);
    Bytes sig = Sign(private1024, data);
    EXPECT_EQ(Verify(private1024, data, sig), -1); // only a public key checks signatures
    // Holds no library key after ComKey_Initialize, so it needs no disposal.
    ComKey empty;
    ASSERT_EQ(ComKey_Initialize(&empty), 0);
    Sign(&empty, data, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Verify(&empty, data, sig), -1);

    // One byte less than the 128 a 1024-bit signature takes, so the call must refuse instead of
    // writing past the end.
    uint8_t room[127];
    uint32_t n = sizeof room;
    EXPECT_EQ(ComKey_CreateSignature(private1024, data.data(), 3, room, &n), -5);
    EXPECT_EQ(ComKey_VerifySignature(public1024, data.data(), 3, nullptr, 0), -5);
}

// The padding is random, so two ciphertexts of one secret differ and cannot be compared. Each side
// has to decrypt what the other encrypted.
TEST_F(ComKeyTest, EncryptionIsRsaesPkcs1V15BothWaysWithOpenSsl) {
    Bytes secret(32);
    for (int i = 0; i < 32; i++)
        secret[i] = (uint8_t)(0xC0 + i);
    Bytes cipher(256);
    uint32_t n = (uint32_t)cipher.size();
    // A public key encrypts (a private key too: its public half is used).
    ASSERT_EQ(ComKey_Encrypt(public1024, secret.data(), 32, cipher.data(), &n), 0);
    ASSERT_EQ(n, 128u);
    EXPECT_EQ(Oracle_RsaCrypt(oracle1024.get(), false, cipher.data(), n), secret);

    Bytes plain(256);
    uint32_t m = (uint32_t)plain.size();
    ASSERT_EQ(ComKey_Decrypt(private1024, cipher.data(), n, plain.data(), &m), 0);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + m), secret);

    Bytes fromOpenSsl = Oracle_RsaCrypt(oracle2048.get(), true, secret.data(), secret.size());
    ASSERT_EQ(fromOpenSsl.size(), 256u);
    // The previous call left the plaintext length, 32, in m, so the full room is set again before
    // reuse.
    m = (uint32_t)plain.size();
    ASSERT_EQ(ComKey_Decrypt(private2048, fromOpenSsl.data(), 256, plain.data(), &m), 0);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + m), secret);

    n = (uint32_t)cipher.size();
    ASSERT_EQ(ComKey_Encrypt(generated, secret.data(), 32, cipher.data(), &n), 0);
    // The private export lets OpenSSL undo an encryption that was done with a private ComKey.
    OracleKey generatedOracle = Oracle_FromPrivateDer(Export(generated, COMKEY_EXPORT_PRIVATE));
    EXPECT_EQ(Oracle_RsaCrypt(generatedOracle.get(), false, cipher.data(), n), secret);
}

TEST_F(ComKeyTest, EncryptionFailuresGiveTheirCodes) {
    Bytes secret(32, 7), cipher(256), plain(256);
    uint32_t n = (uint32_t)cipher.size();
    ASSERT_EQ(ComKey_Encrypt(public1024, secret.data(), 32, cipher.data(), &n), 0);

    // Another private key of the same size: bad padding (-3), or a value above its modulus (-2).
    uint32_t m = (uint32_t)plain.size();
    int rc = ComKey_Decrypt(generated, cipher.data(), n, plain.data(), &m);
    EXPECT_TRUE(rc == -3 || rc == -2) << rc;
    m = (uint32_t)plain.size();
    EXPECT_EQ(ComKey_Decrypt(public1024, cipher.data(), n, plain.data(), &m), -2); // needs the private half
    m = (uint32_t)plain.size();
    EXPECT_EQ(ComKey_Decrypt(private1024, cipher.data(), n - 1, plain.data(), &m), -2); // wrong length
    // One byte less than the 32-byte secret.
    m = 31;
    EXPECT_EQ(ComKey_Decrypt(private1024, cipher.data(), n, plain.data(), &m), -2); // no room
    Bytes damaged(cipher.begin(), cipher.begin() + n);
    // Byte 5 lies behind the leading bytes that settle the comparison with the modulus, so the
    // damage shows up as bad padding (-3) and not as an oversized value (-2).
    damaged[5] ^= 0xFF;
    m = (uint32_t)plain.size();
    EXPECT_EQ(ComKey_Decrypt(private1024, damaged.data(), n, plain.data(), &m), -3);

    // The 11 bytes are 00 02, at least eight random bytes and a 00 separator. 117 is the longest
    // input that fits, and 118 the first refused.
    Bytes tooLong(118, 1); // modulus - 11 = 117
    n = (uint32_t)cipher.size();
    EXPECT_EQ(ComKey_Encrypt(public1024, tooLong.data(), 118, cipher.data(), &n), -2);
    n = 127;
    EXPECT_EQ(ComKey_Encrypt(public1024, secret.data(), 32, cipher.data(), &n), -2);
    ComKey empty;
    ASSERT_EQ(ComKey_Initialize(&empty), 0);
    EXPECT_EQ(ComKey_Encrypt(&empty, secret.data(), 32, cipher.data(), &n), -1);
    EXPECT_EQ(ComKey_Decrypt(&empty, cipher.data(), 128, plain.data(), &m), -1);
}

// The export codes: -1 for an unknown kind, -2 for an empty key, -3 for a missing private half and
// also for too little room.
TEST_F(ComKeyTest, ImportAndExportForms) {
    uint8_t out[4096];
    uint32_t n = 0;
    EXPECT_EQ(ComKey_ToBytes(public1024, COMKEY_EXPORT_PRIVATE, out, sizeof out, &n), -3);
    EXPECT_EQ(ComKey_ToBytes(public1024, 0, out, sizeof out, &n), -1);
    EXPECT_EQ(ComKey_ToBytes(public1024, COMKEY_EXPORT_PUBLIC, out, 10, &n), -3);
    ComKey empty;
    ASSERT_EQ(ComKey_Initialize(&empty), 0);
    EXPECT_EQ(ComKey_ToBytes(&empty, COMKEY_EXPORT_PUBLIC, out, sizeof out, &n), -2);
    EXPECT_EQ(ComKey_GetModulusSize(&empty), 0u);

    // A SubjectPublicKeyInfo is read too, and exported back as PKCS#1.
    ComKeyHolder spki{Import(Oracle_SpkiDer(oracle1024.get()))};
    ASSERT_NE(spki.key, nullptr);
    EXPECT_EQ(spki.key->type, COMKEY_TYPE_PUBLIC);
    EXPECT_EQ(Export(spki.key, COMKEY_EXPORT_PUBLIC), Oracle_PublicDer(oracle1024.get()));

    // Damaged DER empties the key that was held.
    Bytes der = Oracle_PrivateDer(oracle1024.get());
    ComKeyHolder k{Import(der)};
    ASSERT_NE(k.key, nullptr);
    // Turns the leading SEQUENCE tag 0x30 into 0xCF. The same XOR further down restores it, so the
    // next refusal comes from the missing last byte alone.
    der[0] ^= 0xFF;
    EXPECT_EQ(ComKey_FromBytes(k.key, der.data(), (uint32_t)der.size()), -1);
    EXPECT_EQ(k.key->type, COMKEY_TYPE_EMPTY);
    EXPECT_EQ(ComKey_ToBytes(k.key, COMKEY_EXPORT_PUBLIC, out, sizeof out, &n), -2);
    der[0] ^= 0xFF;
    EXPECT_EQ(ComKey_FromBytes(k.key, der.data(), (uint32_t)der.size() - 1), -1);
    // No DER at all (a key record announcing length 0) is refused, not handed
    // to the RSA library, whose argument check aborts the process on it.
    EXPECT_EQ(ComKey_FromBytes(k.key, der.data(), 0), -1);
    EXPECT_EQ(k.key->type, COMKEY_TYPE_EMPTY);
}

// ComKey_DisposePtr takes null at both levels. For a key in the caller's storage it releases the
// contents and clears the pointer, but the struct stays readable.
TEST_F(ComKeyTest, DisposeReleasesLibraryKeyButNotCallerStorage) {
    ComKey_DisposePtr(nullptr);
    ComKey* none = nullptr;
    ComKey_DisposePtr(&none);
    ComKey inPlace;
    ASSERT_EQ(ComKey_Initialize(&inPlace), 0);
    Bytes der = Oracle_PrivateDer(oracle1024.get());
    ASSERT_EQ(ComKey_FromBytes(&inPlace, der.data(), (uint32_t)der.size()), 0);
    ComKey* pointer = &inPlace;
    ComKey_DisposePtr(&pointer); // LeakSanitizer catches a library key left behind
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(inPlace.type, COMKEY_TYPE_EMPTY);
}

TEST_F(ComKeyTest, LibrarySetUpSeedsTheGeneratorOnceFromTheSingleSource) {
    // Start from a fresh set-up, counting what the single random source hands out.
    g_TZD_RSALib_Initialized = false;
    s_randomCalls = 0;
    // Must be in place before the first set-up call, which is the one that draws the seed. The
    // second call finds the set-up done and draws nothing.
    g_TZD_Random_Source = CountingSource;
    Test_LogCapture log;
    EXPECT_EQ(TZD_RSA_InitializeLib(), 0);
    EXPECT_EQ(TZD_RSA_InitializeLib(), 0);
    EXPECT_EQ(s_randomCalls, 1);
    EXPECT_TRUE(log.contains("TZD_RSA_InitializeLib"));
    EXPECT_GE(g_TZD_Internal.prngIndex, 0);
    EXPECT_GE(g_TZD_Internal.hashIndex, 0);

    // Signing blinds with numbers from the seeded generator: the math library
    // has no random source of its own beside it.
    s_randomCalls = 0;
    Sign(private1024, Bytes{1});
    EXPECT_EQ(s_randomCalls, 0);
    // Later tests must not draw through the counter. The line is reached even after a failed
    // check, since the test uses EXPECT throughout.
    g_TZD_Random_Source = nullptr;
}

// fork copies the generator state, so without a new seed in the child both processes would read
// the same 16 bytes.
TEST_F(ComKeyTest, ForkedChildDrawsADifferentRandomStream) {
    ASSERT_EQ(TZD_RSA_InitializeLib(), 0);
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint8_t bytes[16] = {};
        TZD_RSA_InitializeLib(); // what every key operation calls first
        yarrow_read(bytes, sizeof bytes, &g_TZD_Internal.prng);
        // _exit skips the test framework's and the static objects' clean-up, which belongs to the
        // parent.
        _exit(write(channel[1], bytes, sizeof bytes) == (ssize_t)sizeof bytes ? 0 : 1);
    }
    uint8_t mine[16] = {}, theirs[16] = {};
    yarrow_read(mine, sizeof mine, &g_TZD_Internal.prng);
    ASSERT_EQ(read(channel[0], theirs, sizeof theirs), (ssize_t)sizeof theirs);
    waitpid(child, nullptr, 0);
    close(channel[0]);
    close(channel[1]);
    EXPECT_NE(Bytes(mine, mine + 16), Bytes(theirs, theirs + 16));
}
