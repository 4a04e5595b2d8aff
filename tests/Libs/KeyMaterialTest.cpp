// Key material from outside is checked before any RSA arithmetic: keys whose
// numbers are out of form are refused by the key object and by every record
// and file reader built on it (the process stays alive and the target record
// keeps what it held), and numbers given to a good key (signatures,
// ciphertexts) that are 0 or not below its modulus never reach the math.
#include "Libs/Buffer.h"
#include "Libs/ComKey.h"
#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/Folder.h"
#include "BadKeys.h"
#include "FileTestHelpers.h"
#include "TestSupport.h"

#include <sys/stat.h>

namespace {

std::string Fixture(const char* name) {
    return FileTest_Read(std::string(ORMU_SOURCE_DIR) + "/tests/Libs/fixtures/keys/" + name);
}
const std::string& GoodPublicDer() {
    static const std::string der = Fixture("rsa1024.public.der");
    return der;
}
const std::string& GoodPrivateDer() {
    static const std::string der = Fixture("rsa1024.der");
    return der;
}

// The public DER inside a record made by badkeys::PublicRecord (no mail).
std::string DerOf(const std::string& record) {
    size_t at = 3 + 16 + 1 + 8 + 2;
    size_t n = (uint8_t)record[at] << 8 | (uint8_t)record[at + 1];
    return record.substr(at + 2, n);
}

int Import(ComKey* key, const std::string& der) {
    return ComKey_FromBytes(key, (const uint8_t*)der.data(), (uint32_t)der.size());
}

// A loaded record to check that a refused read leaves it as it was.
struct Loaded {
    ComPublicKey record;
    Loaded() {
        EXPECT_EQ(ComPublicKey_Initialize(&record, nullptr), 0);
        std::string good = badkeys::PublicRecord(GoodPublicDer(), 1024);
        uint32_t n = (uint32_t)good.size();
        EXPECT_GT(ComPublicKey_FromBytes(&record, (const uint8_t*)good.data(), &n), 0);
    }
    ~Loaded() { ComPublicKey_Dispose(&record); }
};

} // namespace

TEST(KeyMaterial, GoodKeysOfTodayStillImport) {
    ComKey key{};
    ASSERT_EQ(ComKey_Initialize(&key), 0);
    EXPECT_EQ(Import(&key, GoodPublicDer()), 0);
    EXPECT_EQ(Import(&key, GoodPrivateDer()), 0);
    EXPECT_EQ(key.type, COMKEY_TYPE_PRIVATE);
    EXPECT_EQ(Import(&key, Fixture("rsa2048.der")), 0);
    ASSERT_EQ(ComKey_Generate(&key, 1), 0);
    uint8_t der[2048];
    uint32_t n = 0;
    ASSERT_EQ(ComKey_ToBytes(&key, COMKEY_EXPORT_PRIVATE, der, sizeof der, &n), 0);
    EXPECT_EQ(ComKey_FromBytes(&key, der, n), 0) << "a generated key reads back";
    ComKey_Dispose(&key);
}

TEST(KeyMaterial, PublicRecordsWithNumbersOutOfFormAreRefusedByEveryReader) {
    auto cases = badkeys::RefusedPublicRecords(GoodPublicDer());
    ASSERT_EQ(cases.size(), 10u);
    for (const badkeys::Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The key object.
        ComKey key{};
        ASSERT_EQ(ComKey_Initialize(&key), 0);
        EXPECT_EQ(Import(&key, DerOf(c.record)), -1);
        EXPECT_EQ(key.type, COMKEY_TYPE_EMPTY);
        // The record: refused as "not a key", the target as it was.
        Loaded target;
        uint8_t idBefore = target.record.id.data[0];
        uint32_t n = (uint32_t)c.record.size();
        EXPECT_EQ(ComPublicKey_FromBytes(&target.record, (const uint8_t*)c.record.data(), &n), -7);
        EXPECT_TRUE(ComPublicKey_IsValid(&target.record));
        EXPECT_EQ(target.record.id.data[0], idBefore);
        // The record inside a buffer, as the key exchange reads it.
        Buffer b;
        Buffer_Set(&b, (uint8_t*)c.record.data(), (uint32_t)c.record.size());
        Buffer_ForwardWrite(&b, (uint32_t)c.record.size());
        EXPECT_EQ(ComPublicKey_FromBuffer(&target.record, &b), -1);
    }
}

TEST(KeyMaterial, PrivateKeysWhosePartsDoNotFitAreRefused) {
    auto cases = badkeys::RefusedPrivateDers(GoodPrivateDer());
    ASSERT_EQ(cases.size(), 10u);
    for (const auto& [name, der] : cases) {
        SCOPED_TRACE(name);
        ComKey key{};
        ASSERT_EQ(ComKey_Initialize(&key), 0);
        EXPECT_EQ(Import(&key, der), -1);
        EXPECT_EQ(key.type, COMKEY_TYPE_EMPTY);
        ComPrivateKey record;
        ASSERT_EQ(ComPrivateKey_Initialize(&record, nullptr), 0);
        std::string bytes = badkeys::PrivateRecord(der, 1024);
        uint32_t n = (uint32_t)bytes.size();
        EXPECT_EQ(ComPrivateKey_FromBytes(&record, (const uint8_t*)bytes.data(), &n), -7);
        EXPECT_EQ(record.unlocked, nullptr);
        ComPrivateKey_Dispose(&record);
    }
    // Control: the good key in the same record form loads and signs.
    ComPrivateKey record;
    ASSERT_EQ(ComPrivateKey_Initialize(&record, nullptr), 0);
    std::string bytes = badkeys::PrivateRecord(GoodPrivateDer(), 1024);
    uint32_t n = (uint32_t)bytes.size();
    ASSERT_GT(ComPrivateKey_FromBytes(&record, (const uint8_t*)bytes.data(), &n), 0);
    uint8_t signature[256];
    uint32_t length = sizeof signature;
    EXPECT_EQ(ComKey_CreateSignature(record.unlocked, (const uint8_t*)"x", 1, signature, &length), 0);
    ComPrivateKey_Dispose(&record);
}

TEST(KeyMaterial, SignaturesAndCiphertextsOfZeroOrNotBelowTheModulusAreRefused) {
    ComKey publicKey{}, privateKey{};
    ASSERT_EQ(ComKey_Initialize(&publicKey), 0);
    ASSERT_EQ(ComKey_Initialize(&privateKey), 0);
    ASSERT_EQ(Import(&publicKey, GoodPublicDer()), 0);
    ASSERT_EQ(Import(&privateKey, GoodPrivateDer()), 0);
    std::string modulus = badkeys::Integers(GoodPublicDer())[0].substr(1); // 128 bytes, without the sign byte
    ASSERT_EQ(modulus.size(), 128u);
    std::string above = modulus;
    above[0] = '\xff';
    const uint8_t data[] = "signed bytes";
    struct Row {
        const char* name;
        std::string value;
        int verify, decrypt;
    } rows[] = {
        {"zero", std::string(128, '\0'), -6, -3},
        {"the modulus", modulus, -5, -2},
        {"above the modulus", above, -5, -2},
        {"all ones", std::string(128, '\xff'), -5, -2},
        {"one (control: below the modulus, not a signature)", std::string(127, '\0') + '\x01', -6, -3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const uint8_t* v = (const uint8_t*)r.value.data();
        EXPECT_EQ(ComKey_VerifySignature(&publicKey, data, sizeof data, v, 128), r.verify);
        uint8_t plain[128];
        uint32_t n = sizeof plain;
        EXPECT_EQ(ComKey_Decrypt(&privateKey, v, 128, plain, &n), r.decrypt);
    }
    // Control: a real signature verifies.
    uint8_t signature[128];
    uint32_t length = sizeof signature;
    ASSERT_EQ(ComKey_CreateSignature(&privateKey, data, sizeof data, signature, &length), 0);
    EXPECT_EQ(ComKey_VerifySignature(&publicKey, data, sizeof data, signature, length), 0);
    ComKey_Dispose(&publicKey);
    ComKey_Dispose(&privateKey);
}

TEST(KeyMaterial, ZeroSelfSignatureLeavesAGoodKeyUnverified) {
    std::string record = badkeys::PublicRecord(GoodPublicDer(), 1024, std::string(128, '\0'));
    ComPublicKey key;
    ASSERT_EQ(ComPublicKey_Initialize(&key, nullptr), 0);
    uint32_t n = (uint32_t)record.size();
    ASSERT_GT(ComPublicKey_FromBytes(&key, (const uint8_t*)record.data(), &n), 0);
    EXPECT_TRUE(key.isSigned);
    EXPECT_FALSE(key.isVerified);
    EXPECT_FALSE(key.isSelfSigned);
    ComPublicKey_Dispose(&key);
}

class KeyMaterialFiles : public FileTest_InScratchDir {
  protected:
    KeyMaterialFiles() : FileTest_InScratchDir("keymaterial") {}
};

TEST_F(KeyMaterialFiles, KeyFilesOutOfFormAreRefusedAndRemoved) {
    ASSERT_EQ(mkdir("certs", 0700), 0);
    const char id[] = "5a5a5a5a-5a5a-5a5a-5a5a-5a5a5a5a5a5a";
    for (const badkeys::Case& c : badkeys::RefusedPublicRecords(GoodPublicDer())) {
        SCOPED_TRACE(c.name);
        std::string path = std::string("certs/") + id + ".public";
        FileTest_Write(path, c.record);
        ComPublicKey* key = nullptr;
        EXPECT_EQ(ComPublicKey_InitializePtr(id, &key), 0) << "not loaded";
        EXPECT_FALSE(ComPublicKey_IsValid(key));
        EXPECT_FALSE(FileTest_Exists(path)) << "a damaged key file goes, so a fetch can replace it";
        ComPublicKey_DisposePtr(&key);
    }
}
