// Keys, key files, signatures and ciphertexts written by an earlier build of
// the system (fixtures/keys): they keep importing, export to the same bytes,
// sign to the same bytes, decrypt and verify.
#include "Libs/ComKey.h"
#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/TZD_AESEncryption.h"
#include "Libs/wrap_key.h"
#include "FileTestHelpers.h"
#include "KeyTestOracle.h"
#include "TestSupport.h"

namespace {

const char kMessage[] = "OrmuCore signature fixture"; // what the fixture signatures cover
const char kKeyFileId[] = "0a1b2c3d-0000-4000-8000-02004f524d19";

// The path starts at the source directory given by the build, not at the directory the test is
// started from.
std::string FixturePath(const std::string& name) {
    return std::string(ORMU_SOURCE_DIR) + "/tests/Libs/fixtures/keys/" + name;
}
// The text string serves only as a byte container; it keeps zero bytes, so binary fixtures arrive
// whole.
Bytes Fixture(const std::string& name) {
    std::string text = FileTest_Read(FixturePath(name));
    return Bytes(text.begin(), text.end());
}
const uint8_t* MessageBytes() {
    return (const uint8_t*)kMessage;
}
// Leaves out the terminating zero: the array has 27 bytes and the signatures cover 26.
constexpr uint32_t kMessageLength = sizeof kMessage - 1;

// The room is passed by value and n only receives the length written. Failure gives an empty
// vector, which cannot equal a fixture that has content.
Bytes Export(const ComKey* key, int kind) {
    Bytes out(4096);
    uint32_t n = 0;
    if (ComKey_ToBytes(key, kind, out.data(), (uint32_t)out.size(), &n) != 0) return {};
    out.resize(n);
    return out;
}

Bytes Sign(const ComKey* key, const uint8_t* data, uint32_t length) {
    Bytes out(512);
    // Unlike in Export, n works both ways here: it holds the room on entry and the signature
    // length on return.
    uint32_t n = (uint32_t)out.size();
    if (ComKey_CreateSignature(key, data, length, out.data(), &n) != 0) return {};
    out.resize(n);
    return out;
}

} // namespace

TEST(StoredKeys, KeysExportSignDecryptAndVerifyAsBefore) {
    // The expected plaintext of the stored ciphertexts: 32 bytes from 0xC0 to 0xDF.
    Bytes secret;
    for (int i = 0; i < 32; i++)
        secret.push_back((uint8_t)(0xC0 + i));
    for (const char* bits : {"1024", "2048"}) {
        SCOPED_TRACE(bits);
        std::string base = std::string("rsa") + bits;
        Bytes der = Fixture(base + ".der");
        ComKey key{};
        ASSERT_EQ(ComKey_Initialize(&key), 0);
        ASSERT_EQ(ComKey_FromBytes(&key, der.data(), (uint32_t)der.size()), 0);
        // Importing and exporting must give back the very same DER bytes, and the public half must
        // match its own fixture.
        EXPECT_EQ(Export(&key, COMKEY_EXPORT_PRIVATE), der);
        Bytes publicDer = Fixture(base + ".public.der");
        EXPECT_EQ(Export(&key, COMKEY_EXPORT_PUBLIC), publicDer);

        // The signature form is deterministic: the same bytes as before.
        Bytes signature = Fixture(base + ".sig");
        EXPECT_EQ(Sign(&key, MessageBytes(), kMessageLength), signature);

        Bytes cipher = Fixture(base + ".enc");
        Bytes plain(512);
        uint32_t n = (uint32_t)plain.size();
        ASSERT_EQ(ComKey_Decrypt(&key, cipher.data(), (uint32_t)cipher.size(), plain.data(), &n), 0);
        // Cut to the reported length first, so that the comparison checks the length as well as
        // the content.
        plain.resize(n);
        EXPECT_EQ(plain, secret);

        // A second key, built from the public bytes alone, shows that verifying does not need the
        // private part.
        ComKey publicKey{};
        ASSERT_EQ(ComKey_Initialize(&publicKey), 0);
        ASSERT_EQ(ComKey_FromBytes(&publicKey, publicDer.data(), (uint32_t)publicDer.size()), 0);
        EXPECT_EQ(ComKey_VerifySignature(&publicKey, MessageBytes(), kMessageLength, signature.data(),
                                         (uint32_t)signature.size()),
                  0);
        Bytes altered(MessageBytes(), MessageBytes() + kMessageLength);
        // Flips one bit, turning the leading O (0x4F) into N (0x4E). The stored signature must
        // then be refused with -6.
        altered[0] ^= 1;
        EXPECT_EQ(ComKey_VerifySignature(&publicKey, altered.data(), kMessageLength, signature.data(),
                                         (uint32_t)signature.size()),
                  -6);
        ComKey_Dispose(&publicKey);
        ComKey_Dispose(&key);
    }
}

TEST(StoredKeys, LockedKeyFileUnlocksAndItsSelfSignedRecordVerifies) {
    std::string dir = Test_MakeTempDir("stored_keys");
    std::string wrapPath = dir + "/wrap.key";
    // The key files are copied to a temporary directory, so nothing done to them during the test
    // reaches the fixtures.
    FileTest_Write(wrapPath, FileTest_Read(FixturePath("wrap.key")));
    // This path is global state. It is set before the record is loaded and unlocked, and reset to
    // null at the end, since the directory it points into is removed.
    wrap_key_SetGlobalPath(wrapPath.c_str());
    std::string privatePath = dir + "/" + kKeyFileId + ".private";
    std::string publicPath = dir + "/" + kKeyFileId + ".public";
    FileTest_Write(privatePath, FileTest_Read(FixturePath(std::string(kKeyFileId) + ".private")));
    FileTest_Write(publicPath, FileTest_Read(FixturePath(std::string(kKeyFileId) + ".public")));

    ComPrivateKey record;
    ASSERT_EQ(ComPrivateKey_Initialize(&record, nullptr), 0);
    ASSERT_EQ(ComPrivateKey_LoadFromFile(&record, privatePath.c_str()), 0);
    EXPECT_EQ(record.lockType, COMPRIVATEKEY_LOCK_AES_256_CBC);
    // The test disposes the record but not this key, so the key is used only while the record is
    // alive.
    ComKey* key = ComPrivateKey_SoftUnlock(&record);
    ASSERT_NE(key, nullptr);
    Bytes signature = Fixture(std::string(kKeyFileId) + ".private.sig");
    // Equal signature bytes show that unlocking gave the same private key that made the fixture.
    EXPECT_EQ(Sign(key, MessageBytes(), kMessageLength), signature);

    ComPublicKey publicRecord;
    ASSERT_EQ(ComPublicKey_Initialize(&publicRecord, nullptr), 0);
    ASSERT_EQ(ComPublicKey_LoadFromFile(&publicRecord, publicPath.c_str()), 0);
    EXPECT_TRUE(publicRecord.isSelfSigned);
    // Self-signed means that the record's own key checks the record's signature, so the key passed
    // in comes from the record itself.
    EXPECT_EQ(ComPublicKey_Verify(&publicRecord, ComPublicKey_GetKey(&publicRecord)), 0);
    // The public file must also belong to the private one: its key accepts the signature just
    // compared.
    EXPECT_EQ(ComKey_VerifySignature(ComPublicKey_GetKey(&publicRecord), MessageBytes(), kMessageLength,
                                     signature.data(), (uint32_t)signature.size()),
              0);

    ComPublicKey_Dispose(&publicRecord);
    ComPrivateKey_Dispose(&record);
    wrap_key_SetGlobalPath(nullptr);
    Test_RemoveTree(dir);
}

TEST(StoredKeys, AesCiphertextAsBefore) {
    TZD_AESKey key{};
    uint8_t bytes[32], iv[16];
    for (int i = 0; i < 32; i++)
        bytes[i] = (uint8_t)i;
    for (int i = 0; i < 16; i++)
        iv[i] = (uint8_t)(0xA0 + i);
    // Key bytes 00 to 1F and IV bytes A0 to AF are fixed, and CBC with a fixed key and IV is
    // deterministic, so the output can be compared with a stored file.
    TZD_AESKey_SetKey(&key, bytes, 32);
    TZD_AESKey_SetIV(&key, iv);
    // 480 bytes are exactly 30 blocks, so padding adds a whole block and the ciphertext is 496
    // bytes, which fits the 512 given.
    Bytes plain(480);
    for (int i = 0; i < 480; i++)
        plain[i] = (uint8_t)(i * 7);
    Bytes cipher(512);
    uint32_t n = (uint32_t)cipher.size();
    ASSERT_EQ(TZD_AESEncryption_QuickEncrypt(&key, plain.data(), (uint32_t)plain.size(), cipher.data(), &n),
              0);
    cipher.resize(n);
    EXPECT_EQ(cipher, Fixture("aes480.bin"));
    Bytes back(512);
    n = (uint32_t)back.size();
    ASSERT_EQ(TZD_AESEncryption_QuickDecrypt(&key, cipher.data(), (uint32_t)cipher.size(), back.data(), &n),
              0);
    back.resize(n);
    EXPECT_EQ(back, plain);
}
