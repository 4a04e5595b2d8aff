#include "Libs/Buffer.h"
#include "Libs/ComKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/crc.h"
#include "Libs/hex.h"
#include "FileTestHelpers.h"
#include "KeyTestOracle.h"
#include "TestSupport.h"

#include <cerrno>

namespace {

const char kOwner[] = "0a1b2c3d-0000-4000-8000-02004f524d00";
const char kSigner[] = "5eed5eed-1111-4222-8333-444455556666";
const char kServer[] = "53455256-0000-0000-0000-ff2a05746b16"; // the authentication server's key file is kept

Bytes Id(const char* text) {
    uuid u;
    uuid_Parse(&u, text);
    return Bytes(u.data, u.data + 16);
}

void Put16(Bytes& b, uint16_t v) {
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}
void Put64(Bytes& b, uint64_t v) {
    for (int i = 7; i >= 0; i--)
        b.push_back((uint8_t)(v >> (8 * i)));
}
void Append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

// The record built by hand from the layout: version, N, data part, CRC-16 from 0xAFAF.
Bytes Frame(const Bytes& data, uint8_t version = 2, uint16_t start = CRC16_START_PUBLIC_KEY) {
    Bytes b{version};
    Put16(b, (uint16_t)data.size());
    Append(b, data);
    Put16(b, crc16(start, data.data(), (int)data.size()));
    return b;
}

struct Fields {
    Bytes id;
    std::string mail;
    uint64_t expiry = 0;
    uint16_t bits = 1024;
    Bytes der;
    uint16_t signerBits = 0;
    Bytes signerId, signature;
};

Bytes Data(const Fields& f, uint8_t version = 2) {
    Bytes d = f.id;
    if (version == 2) {
        d.push_back((uint8_t)f.mail.size());
        d.insert(d.end(), f.mail.begin(), f.mail.end());
    }
    Put64(d, f.expiry);
    Put16(d, f.bits);
    Put16(d, (uint16_t)f.der.size());
    Append(d, f.der);
    Put16(d, f.signerBits);
    if (f.signerBits) {
        Append(d, f.signerId);
        Append(d, f.signature);
    }
    return d;
}

// What the signature covers: id, expiry (big-endian), DER.
Bytes Content(const Fields& f) {
    Bytes c = f.id;
    Put64(c, f.expiry);
    Append(c, f.der);
    return c;
}

Bytes ToBytes(ComPublicKey* record) {
    Bytes out(4096);
    uint32_t n = (uint32_t)out.size();
    int rc = ComPublicKey_ToBytes(record, out.data(), &n);
    out.resize(rc > 0 ? n : 0);
    return out;
}

int FromBytes(ComPublicKey* record, const Bytes& bytes) {
    uint32_t n = (uint32_t)bytes.size();
    return ComPublicKey_FromBytes(record, bytes.data(), &n);
}

Bytes Hash(ComPublicKey* record) {
    Bytes d(16);
    ComPublicKey_GetHash(record, d.data());
    return d;
}

ComKey* Import(const Bytes& der) {
    ComKey* key = nullptr;
    ComKey_InitializePtr(&key);
    ComKey_FromBytes(key, der.data(), (uint32_t)der.size());
    return key;
}

} // namespace

class ComPublicKeyTest : public FileTest_InScratchDir {
  protected:
    ComPublicKeyTest() : FileTest_InScratchDir("ComPublicKey") {}
    static OracleKey owner, signer, other; // 1024, 2048, 1024 bits
    static ComKey *ownerPrivate, *signerPrivate, *signerPublic, *otherPublic;
    ComPublicKey record;
    Fields fields;

    static void SetUpTestSuite() {
        owner = Oracle_Generate(1024);
        signer = Oracle_Generate(2048);
        other = Oracle_Generate(1024);
        ownerPrivate = Import(Oracle_PrivateDer(owner.get()));
        signerPrivate = Import(Oracle_PrivateDer(signer.get()));
        signerPublic = Import(Oracle_PublicDer(signer.get()));
        otherPublic = Import(Oracle_PublicDer(other.get()));
    }
    static void TearDownTestSuite() {
        for (ComKey** k : {&ownerPrivate, &signerPrivate, &signerPublic, &otherPublic})
            ComKey_DisposePtr(k);
        owner.reset();
        signer.reset();
        other.reset();
    }
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        ASSERT_EQ(mkdir("certs", 0755), 0);
        ASSERT_EQ(ComPublicKey_Initialize(&record, nullptr), 0);
        fields.id = Id(kOwner);
        fields.expiry = 1767225600000ull;
        fields.der = Oracle_PublicDer(owner.get());
    }
    void TearDown() override {
        ComPublicKey_Dispose(&record);
        g_File_Platform = {};
        FileTest_InScratchDir::TearDown();
    }
    std::string PathOf(const char* id) { return std::string("certs/") + id + ".public"; }
};
OracleKey ComPublicKeyTest::owner, ComPublicKeyTest::signer, ComPublicKeyTest::other;
ComKey *ComPublicKeyTest::ownerPrivate, *ComPublicKeyTest::signerPrivate, *ComPublicKeyTest::signerPublic,
    *ComPublicKeyTest::otherPublic;

TEST_F(ComPublicKeyTest, UnsignedRecordIsByteExactInMemoryAndOnDisk) {
    // A record filled the way the key bootstrap fills it: id, size index, key and DER length.
    uuid_Parse(&record.id, kOwner);
    record.sizeIndex = 1;
    record.key = Import(fields.der);
    record.derLength = (uint16_t)fields.der.size();
    record.expiry = fields.expiry;

    Bytes expected = Frame(Data(fields));
    Bytes ours = ToBytes(&record);
    ASSERT_EQ(ours, expected);
    EXPECT_EQ(ours.size(), 5 + 31 + fields.der.size());
    EXPECT_EQ(ComPublicKey_GetBytesSize(&record), 31 + fields.der.size());
    // Signer key size 0, then straight the CRC; crc16 masks its result with the start value.
    uint16_t crc = (uint16_t)(ours[ours.size() - 2] << 8 | ours.back());
    EXPECT_EQ(ours[ours.size() - 4], 0);
    EXPECT_EQ(ours[ours.size() - 3], 0);
    EXPECT_EQ(crc & 0x5050, 0);

    ASSERT_EQ(ComPublicKey_Save(&record), 0);
    EXPECT_EQ(FileTest_Read(PathOf(kOwner)), std::string(expected.begin(), expected.end()));

    ComPublicKey loaded;
    ASSERT_EQ(ComPublicKey_Initialize(&loaded, kOwner), 1);
    EXPECT_EQ(loaded.expiry, fields.expiry);
    EXPECT_EQ(loaded.sizeIndex, 1u);
    EXPECT_EQ(loaded.signSizeIndex, 0u);
    EXPECT_FALSE(loaded.isSigned || loaded.isVerified || loaded.isSelfSigned);
    EXPECT_EQ(Hash(&loaded), Hash(&record));
    ComPublicKey_Dispose(&loaded);
}

TEST_F(ComPublicKeyTest, SelfSignedRecordLoadsWithAllFlagsAndTamperingDropsThem) {
    ASSERT_EQ(FromBytes(&record, Frame(Data(fields))), (int)(5 + 31 + fields.der.size()));
    uuid self;
    uuid_Parse(&self, kOwner);
    ASSERT_EQ(ComPublicKey_Sign(&record, fields.expiry + 1, &self, ownerPrivate), 0);
    EXPECT_TRUE(record.isSigned && record.isSelfSigned);

    // Independent check: raw RSA gives back SHA-256 over id, expiry and DER.
    fields.expiry += 1;
    EXPECT_EQ(Oracle_VerifyRecover(owner.get(), record.signature, 128),
              Oracle_Sha256(Content(fields).data(), Content(fields).size()));
    fields.signerBits = 1024;
    fields.signerId = Id(kOwner);
    fields.signature.assign(record.signature, record.signature + 128);
    Bytes expected = Frame(Data(fields));
    ASSERT_EQ(ToBytes(&record), expected);

    ComPublicKey loaded;
    ASSERT_EQ(ComPublicKey_Initialize(&loaded, nullptr), 0);
    ASSERT_GT(FromBytes(&loaded, expected), 0);
    EXPECT_TRUE(loaded.isSigned && loaded.isVerified && loaded.isSelfSigned);

    fields.signature[40] ^= 1; // CRC made anew: only the signature is wrong
    ASSERT_GT(FromBytes(&loaded, Frame(Data(fields))), 0);
    EXPECT_TRUE(loaded.isSigned);
    EXPECT_FALSE(loaded.isVerified || loaded.isSelfSigned);
    ComPublicKey_Dispose(&loaded);
}

TEST_F(ComPublicKeyTest, OtherSignedRecordWaitsForTheSignersKey) {
    ASSERT_GT(FromBytes(&record, Frame(Data(fields))), 0);
    uuid signerId;
    uuid_Parse(&signerId, kSigner);
    ASSERT_EQ(ComPublicKey_Sign(&record, fields.expiry, &signerId, signerPrivate), 0);
    EXPECT_EQ(record.signSizeIndex, 2u); // 256 bytes by a 2048-bit signer
    EXPECT_FALSE(record.isSelfSigned);
    EXPECT_EQ(Oracle_VerifyRecover(signer.get(), record.signature, 256),
              Oracle_Sha256(Content(fields).data(), Content(fields).size()));

    Bytes bytes = ToBytes(&record);
    ComPublicKey loaded;
    ASSERT_EQ(ComPublicKey_Initialize(&loaded, nullptr), 0);
    ASSERT_EQ(FromBytes(&loaded, bytes), (int)bytes.size());
    EXPECT_TRUE(loaded.isSigned);
    EXPECT_FALSE(loaded.isVerified || loaded.isSelfSigned);
    EXPECT_EQ(ComPublicKey_Verify(&loaded, otherPublic), -6);
    EXPECT_FALSE(loaded.isVerified);
    EXPECT_EQ(ComPublicKey_Verify(&loaded, signerPublic), 0);
    EXPECT_TRUE(loaded.isVerified);

    // The mail is not signed, the expiry is.
    ASSERT_EQ(ComPublicKey_SetMail(&loaded, "someone@example.org"), 0);
    EXPECT_EQ(ComPublicKey_Verify(&loaded, signerPublic), 0);
    loaded.expiry++;
    EXPECT_EQ(ComPublicKey_Verify(&loaded, signerPublic), -6);

    // Loading an unsigned record over it leaves it unsigned.
    ASSERT_GT(FromBytes(&loaded, Frame(Data(fields))), 0);
    EXPECT_EQ(loaded.signSizeIndex, 0u);
    EXPECT_FALSE(loaded.isSigned || loaded.isVerified || loaded.isSelfSigned);
    EXPECT_EQ(ComPublicKey_Verify(&loaded, signerPublic), -5);
    ComPublicKey_Dispose(&loaded);

    ComPublicKey empty;
    ASSERT_EQ(ComPublicKey_Initialize(&empty, nullptr), 0);
    EXPECT_EQ(ComPublicKey_Verify(&empty, signerPublic), -1);
    EXPECT_EQ(ComPublicKey_Sign(&empty, 0, &signerId, signerPrivate), -1);
    EXPECT_EQ(ComPublicKey_ToBuffer(&empty, nullptr, nullptr), -1);
}

TEST_F(ComPublicKeyTest, DamagedRecordsAreRefusedAndLeaveTheRecordAsItWas) {
    Bytes good = Frame(Data(fields));
    ASSERT_GT(FromBytes(&record, good), 0);
    Bytes before = Hash(&record);

    auto with = [&](auto change) {
        Fields f = fields;
        change(f);
        return Frame(Data(f));
    };
    Bytes badCrc = good;
    badCrc.back() ^= 0x01;
    Bytes bigN = good;
    bigN[2]++;
    Bytes v1 = Frame(Data(fields, 1), 1), v3 = Frame(Data(fields), 3);
    Bytes mailPast = fields.id;
    mailPast.push_back(200);
    mailPast.resize(mailPast.size() + 60, 'm');
    mailPast = Frame(mailPast);
    struct Row {
        const char* name;
        Bytes bytes;
        int rc;
    } rows[] = {
        {"four bytes", Bytes(good.begin(), good.begin() + 4), -1},
        {"version 3", v3, -2},
        {"N past the end", bigN, -3},
        {"CRC", badCrc, -4},
        {"key size 4096", with([](Fields& f) { f.bits = 4096; }), -5},
        {"DER not a key", with([](Fields& f) { f.der[0] ^= 0xFF; }), -7},
        {"private key in a public record", with([](Fields& f) { f.der = Oracle_PrivateDer(owner.get()); }),
         -7},
        {"key size not the modulus", with([](Fields& f) { f.bits = 2048; }), -7},
        {"signer key size 512", with([](Fields& f) { f.signerBits = 512; }), -8},
        {"signature missing", with([](Fields& f) {
             f.signerBits = 1024;
             f.signerId = Id(kSigner);
         }),
         -9},
        {"mail length past N", mailPast, -9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FromBytes(&record, row.bytes), row.rc);
        EXPECT_EQ(Hash(&record), before);
    }
    // Version 1 (no mail field) is read.
    EXPECT_GT(FromBytes(&record, v1), 0);

    // Every cut of the data part (its CRC made anew) runs some field past N: refused.
    Bytes data = Data(fields);
    for (size_t cut = 0; cut < data.size(); cut++) {
        SCOPED_TRACE(cut);
        EXPECT_LT(FromBytes(&record, Frame(Bytes(data.begin(), data.begin() + cut))), 0);
    }
}

TEST_F(ComPublicKeyTest, MailLongerThan64IsSkippedAndSetMailIsBounded) {
    fields.mail = std::string(65, 'x');
    Bytes bytes = Frame(Data(fields));
    ASSERT_EQ(FromBytes(&record, bytes), (int)bytes.size());
    EXPECT_STREQ(record.mail, "");
    EXPECT_EQ(ComPublicKey_SetMail(&record, std::string(64, 'a').c_str()), 0);
    EXPECT_EQ(ComPublicKey_SetMail(&record, std::string(65, 'b').c_str()), -1);
    EXPECT_EQ(std::string(record.mail), std::string(64, 'a'));
}

TEST_F(ComPublicKeyTest, LoadingRemovesDamagedFilesExceptTheServersKey) {
    Test_LogCapture log;
    ComPublicKey loaded;
    EXPECT_EQ(ComPublicKey_Initialize(&loaded, "not-a-uuid"), -2);
    EXPECT_TRUE(log.contains("uuid_Parse failed for id: \"not-a-uuid\""));
    ComPublicKey* none = nullptr;
    EXPECT_EQ(ComPublicKey_InitializePtr("not-a-uuid", &none), -2);
    EXPECT_EQ(none, nullptr);

    EXPECT_EQ(ComPublicKey_Initialize(&loaded, kOwner), 0); // missing
    EXPECT_EQ(ComPublicKey_LoadFromFile(&loaded, nullptr), -1);

    FileTest_Write(PathOf(kOwner), "");
    EXPECT_EQ(ComPublicKey_LoadFromFile(&loaded, nullptr), -2);
    EXPECT_FALSE(FileTest_Exists(PathOf(kOwner)));
    EXPECT_TRUE(log.contains("File size is 0, deleting file!"));

    Bytes damaged = Frame(Data(fields));
    damaged[10] ^= 1;
    FileTest_Write(PathOf(kOwner), std::string(damaged.begin(), damaged.end()));
    EXPECT_EQ(ComPublicKey_LoadFromFile(&loaded, nullptr), -5);
    EXPECT_FALSE(FileTest_Exists(PathOf(kOwner)));
    EXPECT_TRUE(log.contains(("File removed: " + PathOf(kOwner)).c_str()));

    ComPublicKey server;
    FileTest_Write(PathOf(kServer), std::string(damaged.begin(), damaged.end()));
    EXPECT_EQ(ComPublicKey_Initialize(&server, kServer), 0);
    EXPECT_TRUE(FileTest_Exists(PathOf(kServer)));
    EXPECT_TRUE(log.contains(("Failed to remove file: " + PathOf(kServer)).c_str()));

    // A good file loads through the allocated form.
    Bytes good = Frame(Data(fields));
    FileTest_Write(PathOf(kOwner), std::string(good.begin(), good.end()));
    ComPublicKey* allocated = nullptr;
    ASSERT_EQ(ComPublicKey_InitializePtr(kOwner, &allocated), 1);
    EXPECT_EQ(allocated->owned, 1);
    EXPECT_TRUE(ComPublicKey_IsValid(allocated));
    EXPECT_NE(ComPublicKey_GetKey(allocated), nullptr);
    uint8_t digest[16];
    ASSERT_EQ(ComPublicKey_GetHash(allocated, digest), 0);
    EXPECT_EQ(ComPublicKey_ValidateHashFromFile(kOwner, digest), 0);
    uint8_t fileDigest[16];
    EXPECT_EQ(ComPublicKey_GetHashFromFile(kOwner, fileDigest), 0);
    EXPECT_EQ(memcmp(fileDigest, digest, 16), 0);
    digest[0] ^= 1;
    EXPECT_EQ(ComPublicKey_ValidateHashFromFile(kOwner, digest), -1);
    ComPublicKey_DisposePtr(&allocated);
    EXPECT_EQ(allocated, nullptr);
    ComPublicKey_Dispose(&loaded);
    ComPublicKey_Dispose(&server);
}

TEST_F(ComPublicKeyTest, SaveReplacesTheFileWholeOrNotAtAll) {
    ASSERT_GT(FromBytes(&record, Frame(Data(fields))), 0);
    ASSERT_EQ(ComPublicKey_Save(&record), 0);
    std::string old = FileTest_Read(PathOf(kOwner));
    ComPublicKey_SetMail(&record, "new@example.org");

    g_File_Platform.rename = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(ComPublicKey_Save(&record), -4);
    EXPECT_EQ(FileTest_Read(PathOf(kOwner)), old);
    g_File_Platform.rename = nullptr;
    g_File_Platform.fwrite = [](const void*, size_t, size_t, FILE*) -> size_t { return 0; };
    EXPECT_EQ(ComPublicKey_Save(&record), -3);
    EXPECT_EQ(FileTest_Read(PathOf(kOwner)), old);
    g_File_Platform.fwrite = nullptr;

    EXPECT_EQ(ComPublicKey_SaveToFile(&record, "no-such-folder/x.public"), -1);
    ComPublicKey empty;
    ComPublicKey_Initialize(&empty, kOwner); // loads the old file
    ComPublicKey_Dispose(&empty);
    ComPublicKey_Initialize(&empty, nullptr);
    EXPECT_EQ(ComPublicKey_SaveToFile(&empty, PathOf(kOwner).c_str()), -2);
    EXPECT_EQ(FileTest_Read(PathOf(kOwner)), old);
    // Nothing but the key file is left in the folder.
    FolderListing listing;
    int entries = 0;
    ASSERT_EQ(Folder_Open(&listing, "certs"), 0);
    for (; Folder_HasNext(&listing); Folder_Next(&listing)) {
        FolderItem item;
        if (Folder_ReadItem(&listing, &item) == 0 && item.name[0] != '.') entries++;
    }
    Folder_Close(&listing);
    EXPECT_EQ(entries, 1);
}

TEST_F(ComPublicKeyTest, BufferFormsCopyAndMailLookup) {
    ASSERT_GT(FromBytes(&record, Frame(Data(fields))), 0);
    ComPublicKey_SetMail(&record, "owner@example.org");
    Bytes one = ToBytes(&record);

    // Two records back to back in a growing buffer, read back in turn.
    Buffer grow;
    ASSERT_EQ(Buffer_Allocate(&grow, 8, 1), 0);
    uint32_t size = 0;
    ASSERT_EQ(ComPublicKey_ToBuffer(&record, &grow, &size), 0);
    EXPECT_EQ(size, one.size());
    ASSERT_EQ(ComPublicKey_ToBuffer(&record, &grow, nullptr), 0);
    ComPublicKey a, b;
    ComPublicKey_Initialize(&a, nullptr);
    ComPublicKey_Initialize(&b, nullptr);
    ASSERT_EQ(ComPublicKey_FromBuffer(&a, &grow), 0);
    ASSERT_EQ(ComPublicKey_FromBuffer(&b, &grow), 0);
    EXPECT_EQ(grow.unread, 0u);
    EXPECT_EQ(ComPublicKey_FromBuffer(&b, &grow), -1);
    EXPECT_STREQ(b.mail, "owner@example.org");
    Buffer_Free(&grow);

    uint8_t small[40];
    Buffer fixed;
    Buffer_Set(&fixed, small, sizeof small);
    EXPECT_EQ(ComPublicKey_ToBuffer(&record, &fixed, nullptr), -3);
    uint32_t capacity = (uint32_t)one.size() - 1;
    Bytes out(one.size());
    EXPECT_EQ(ComPublicKey_ToBytes(&record, out.data(), &capacity), -3);

    ComPublicKey copy;
    ComPublicKey_Initialize(&copy, nullptr);
    ComPublicKey_Copy(&copy, &record);
    EXPECT_EQ(ToBytes(&copy), one);

    // Lookup by mail over the folder: sub-folders and a bare ".public" are passed over.
    ASSERT_EQ(ComPublicKey_Save(&record), 0);
    ASSERT_EQ(mkdir("certs/sub.public", 0755), 0);
    FileTest_Write("certs/.public", "x");
    uuid found;
    EXPECT_EQ(ComPublicKey_MailToID("owner@example.org", &found), 0);
    EXPECT_STREQ(found.text, kOwner);
    EXPECT_EQ(ComPublicKey_MailToID("nobody@example.org", &found), 1);
    EXPECT_TRUE(FileTest_Exists("certs/.public"));

    Test_LogCapture log;
    EXPECT_EQ(ComPublicKey_Printf(nullptr, &record), 0);
    EXPECT_TRUE(log.contains("--------------ComPublicKey--------------"));
    EXPECT_TRUE(log.contains("expires: 2026-01-01"));
    EXPECT_TRUE(log.contains("keySize: 1024bits"));
    for (ComPublicKey* r : {&a, &b, &copy})
        ComPublicKey_Dispose(r);
}

TEST_F(ComPublicKeyTest, PathsAreBuiltFromTheCanonicalId) {
    EXPECT_STREQ(ComPublicKey_GetPath("0A1B2C3D-0000-4000-8000-02004F524D00"),
                 (std::string("certs/") + kOwner + ".public").c_str());
    EXPECT_STREQ(ComPublicKey_GetPath("../../etc/passwd"), "certs/.public");
    EXPECT_STREQ(ComPublicKey_GetPath("master"), "certs/master.public");
}
