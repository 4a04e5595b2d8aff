/*
 * Tests the ComPrivateKey record in memory, on disk and in the log. The helpers Data and Frame
 * build the serialised form by hand, and OpenSSL does the cryptography a second time, so layout
 * and locking are checked without relying on the library's own writer. The fixture generates one
 * key per suite and loads its serialised form into a new record for each test, inside a scratch
 * directory with its own wrap key. Later tests kill a child process during a save to check that
 * the file is replaced as a whole, and search the captured log for secrets.
 */
#include "Libs/Buffer.h"
#include "Libs/ComKey.h"
#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/File.h"
#include "Libs/TZD_Random.h"
#include "Libs/crc.h"
#include "Libs/wrap_key.h"
#include "FileTestHelpers.h"
#include "KeyTestOracle.h"
#include "TestSupport.h"

#include <signal.h>

#include <algorithm>

namespace {

// Names the files too: certs/<id>.private for the record and <id>.pwd for the passphrase.
const char kOwner[] = "0a1b2c3d-0000-4000-8000-02004f524d00";

// High byte first: 1024 is stored as 04 00.
void Put16(Bytes& b, uint16_t v) {
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}
void Append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

// Puts version (1 byte), data length (2) and CRC (2) around the data, 5 bytes in all. The CRC
// covers the data only, so a record with another version still carries a matching CRC and is
// refused for its version.
Bytes Frame(const Bytes& data, uint8_t version = 2) {
    // Braces make a vector holding the one byte; parentheses would make one of that many zero
    // bytes.
    Bytes b{version};
    Put16(b, (uint16_t)data.size());
    Append(b, data);
    Put16(b, crc16(CRC16_START_PRIVATE_KEY, data.data(), (int)data.size()));
    return b;
}

// The defaults describe a record whose key is stored as plain DER. iv and salt are written for
// lock type 1 only.
struct Fields {
    Bytes id;
    std::string mail;
    uint8_t lockType = 255;
    uint16_t bits = 1024;
    Bytes key, iv, salt;
};

// Order of the data: id (16 bytes), mail length (1), mail, lock type (1), key size in bits (2),
// key length (2), key, then IV (16) and salt (64) when locked. Without the variable parts that is
// 22 bytes. Nothing is checked here, so it can also build records the reader must refuse.
Bytes Data(const Fields& f, uint8_t version = 2) {
    Bytes d = f.id;
    // Version 1 has neither the mail nor its length byte.
    if (version == 2) {
        d.push_back((uint8_t)f.mail.size());
        d.insert(d.end(), f.mail.begin(), f.mail.end());
    }
    d.push_back(f.lockType);
    Put16(d, f.bits);
    Put16(d, (uint16_t)f.key.size());
    Append(d, f.key);
    if (f.lockType == 1) {
        Append(d, f.iv);
        Append(d, f.salt);
    }
    return d;
}

// ComPrivateKey_ToBytes reports success as a positive number, unlike the ComKey calls, which give
// 0. n carries the room in and the length out.
Bytes ToBytes(const ComPrivateKey* record) {
    Bytes out(4096);
    uint32_t n = (uint32_t)out.size();
    int rc = ComPrivateKey_ToBytes(record, out.data(), &n);
    out.resize(rc > 0 ? n : 0);
    return out;
}

// Gives the number of bytes read, the whole frame for a good record, or a negative code.
int FromBytes(ComPrivateKey* record, const Bytes& bytes) {
    uint32_t n = (uint32_t)bytes.size();
    return ComPrivateKey_FromBytes(record, bytes.data(), &n);
}

// Used to tell whether two keys are the same, whatever form they were loaded from.
Bytes PublicDer(const ComKey* key) {
    Bytes der(1024);
    uint32_t n = 0;
    if (ComKey_ToBytes(key, COMKEY_EXPORT_PUBLIC, der.data(), (uint32_t)der.size(), &n) != 0) return {};
    der.resize(n);
    return der;
}

// Searches on from the next character, so overlapping matches count: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

} // namespace

// The key and its serialised form are shared by the suite, while record, wrap key and directory
// are new for each test, so a test may change those freely.
class ComPrivateKeyTest : public FileTest_InScratchDir {
  protected:
    ComPrivateKeyTest() : FileTest_InScratchDir("ComPrivateKey") {}
    static Bytes plainRecord; // a freshly generated record (lock type None), serialised
    static Bytes der;         // its PKCS#1 RSAPrivateKey
    static OracleKey other;   // an OpenSSL key for records built by hand
    Bytes wrap;               // the wrap key of this test
    std::string wrapPath;
    ComPrivateKey record;

    static void SetUpTestSuite() {
        ComPrivateKey generated;
        ASSERT_EQ(ComPrivateKey_Initialize(&generated, nullptr), 0);
        ASSERT_EQ(ComPrivateKey_Generate(&generated, 1, kOwner), 0);
        EXPECT_EQ(generated.lockType, COMPRIVATEKEY_LOCK_NONE);
        EXPECT_TRUE(ComPrivateKey_IsUnlocked(&generated));
        // Both copies must be taken before the record is disposed of.
        der.assign(generated.key, generated.key + generated.keyLength);
        plainRecord = ToBytes(&generated);
        ComPrivateKey_Dispose(&generated);
        other = Oracle_Generate(1024);
    }
    static void TearDownTestSuite() { other.reset(); }
    // The base class goes first: the relative mkdir calls and all later paths need the scratch
    // directory as the current one.
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        ASSERT_EQ(mkdir("certs", 0755), 0);
        ASSERT_EQ(mkdir("etc", 0755), 0);
        wrapPath = dir + "/etc/wrap.key";
        wrap_key_SetGlobalPath(wrapPath.c_str());
        wrap.resize(32);
        for (int i = 0; i < 32; i++)
            wrap[i] = (uint8_t)(0x90 + i);
        WriteWrapKey(wrap);
        ASSERT_EQ(ComPrivateKey_Initialize(&record, nullptr), 0);
        ASSERT_GT(FromBytes(&record, plainRecord), 0);
    }
    // The wrap key path and the random source are process-wide and would otherwise carry over into
    // the next test. The base class comes last, as its set-up came first.
    void TearDown() override {
        ComPrivateKey_Dispose(&record);
        wrap_key_SetGlobalPath(nullptr);
        g_TZD_Random_Source = nullptr;
        FileTest_InScratchDir::TearDown();
    }
    // The file holds the raw 32 bytes, not text. Building the string from a range keeps zero
    // bytes.
    void WriteWrapKey(const Bytes& key) { FileTest_Write(wrapPath, std::string(key.begin(), key.end())); }
    std::string PathOf(const char* id) { return std::string("certs/") + id + ".private"; }

    // A locked record made with OpenSSL alone: AES-256-CBC under PBKDF2-HMAC-MD5 of the secret.
    Fields LockedByHand(const Bytes& secret, const Bytes& plainDer) {
        Fields f;
        uuid u;
        uuid_Parse(&u, kOwner);
        f.id.assign(u.data, u.data + 16);
        f.lockType = 1;
        // Fixed patterns (IV 1, 4, 7 up to 46) keep the encryption inputs easy to trace. The same
        // IV and salt go into the record and into the encryption below, or the record could not be
        // unlocked.
        for (int i = 0; i < 16; i++)
            f.iv.push_back((uint8_t)(3 * i + 1));
        for (int i = 0; i < 64; i++)
            f.salt.push_back((uint8_t)(7 * i + 5));
        Bytes aes = Oracle_Pbkdf2Md5(secret.data(), secret.size(), f.salt.data(), 64, 1024);
        f.key = Oracle_AesCbc(true, aes.data(), f.iv.data(), plainDer.data(), plainDer.size());
        return f;
    }
};
Bytes ComPrivateKeyTest::plainRecord, ComPrivateKeyTest::der;
OracleKey ComPrivateKeyTest::other;

TEST_F(ComPrivateKeyTest, LockedFileIsByteExactAndDecryptsWithTheWrapKeyIntoPkcs1) {
    ASSERT_TRUE(Oracle_FromPrivateDer(der)); // generation gave valid PKCS#1 DER
    ASSERT_EQ(ComPrivateKey_SetMail(&record, "dev@example.org"), 0);
    ASSERT_EQ(ComPrivateKey_Lock(&record), 0);
    EXPECT_EQ(record.lockType, COMPRIVATEKEY_LOCK_AES_256_CBC);
    EXPECT_FALSE(ComPrivateKey_IsUnlocked(&record));
    // The block padding adds 1 to 16 bytes, so a DER of 608 bytes becomes (608 / 16 + 1) * 16 =
    // 624: a length that is already a multiple of 16 still grows by a block.
    EXPECT_EQ(record.keyLength, (der.size() / 16 + 1) * 16);
    EXPECT_EQ(Bytes(record.key + record.keyLength, record.key + COMPRIVATEKEY_KEY_MAX),
              Bytes(COMPRIVATEKEY_KEY_MAX - record.keyLength, 0)); // no DER left behind the ciphertext

    // With no umask to hide extra permission bits, mode 0600 has to come from the save itself.
    mode_t old = umask(0);
    ASSERT_EQ(ComPrivateKey_Save(&record), 0);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(PathOf(kOwner).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string file = FileTest_Read(PathOf(kOwner));
    Bytes bytes(file.begin(), file.end());
    const size_t L = 15, K = record.keyLength;
    // 5 bytes of frame, 22 of fixed fields, the 15-character mail, the key, and 80 for IV and
    // salt.
    ASSERT_EQ(bytes.size(), 5 + 22 + L + K + 80);
    // Every field where the layout puts it.
    Fields f;
    // The data starts after version and length, at offset 3. With this mail the key begins at 3 +
    // 22 + 15 = 40.
    f.id.assign(bytes.begin() + 3, bytes.begin() + 19);
    f.mail = "dev@example.org";
    f.lockType = 1;
    f.key.assign(bytes.begin() + 3 + 22 + L, bytes.begin() + 3 + 22 + L + K);
    f.iv.assign(record.iv, record.iv + 16);
    f.salt.assign(record.salt, record.salt + 64);
    // Rebuilding the file from its parts checks the position of every field, both lengths and the
    // CRC in one comparison.
    EXPECT_EQ(bytes, Frame(Data(f)));
    uint16_t crc = (uint16_t)(bytes[bytes.size() - 2] << 8 | bytes.back());
    EXPECT_EQ(crc & 0x0505, 0); // crc16 masks with the start value 0xFAFA

    // Independent unlock: PBKDF2-HMAC-MD5 (wrap key, salt, 1024), AES-256-CBC with the IV.
    Bytes aes = Oracle_Pbkdf2Md5(wrap.data(), 32, f.salt.data(), 64, 1024);
    Bytes plain = Oracle_AesCbc(false, aes.data(), f.iv.data(), f.key.data(), f.key.size());
    EXPECT_EQ(plain, der);
    EXPECT_TRUE(Oracle_FromPrivateDer(plain));

    // Reloaded: the same record.
    ComPrivateKey loaded;
    // 1 means a file was found and loaded; 0 would be an empty record.
    ASSERT_EQ(ComPrivateKey_Initialize(&loaded, kOwner), 1);
    EXPECT_EQ(ToBytes(&loaded), ToBytes(&record));
    EXPECT_FALSE(ComPrivateKey_IsUnlocked(&loaded));
    uint8_t a[16], b[16];
    ASSERT_EQ(ComPrivateKey_GetHash(&record, a), 0);
    ASSERT_EQ(ComPrivateKey_GetHash(&loaded, b), 0);
    EXPECT_EQ(memcmp(a, b, 16), 0);
    EXPECT_EQ(ComPrivateKey_ValidateHashFromFile(kOwner, a), 0);
    ComPrivateKey_Dispose(&loaded);
}

// A soft unlock decrypts into a separate ComKey and leaves the stored bytes encrypted. A hard
// unlock replaces them with the DER and changes the lock type.
TEST_F(ComPrivateKeyTest, SoftUnlockKeepsTheLockedFormAndHardUnlockStoresTheDer) {
    ASSERT_EQ(ComPrivateKey_Lock(&record), 0);
    Bytes locked = ToBytes(&record);
    Test_LogCapture log;
    ComKey* key = ComPrivateKey_SoftUnlock(&record);
    ASSERT_NE(key, nullptr);
    // The same pointer comes back because the record keeps the unlocked key. The record owns it,
    // so the test never disposes of it.
    EXPECT_EQ(ComPrivateKey_SoftUnlock(&record), key);
    EXPECT_EQ(Count(log.text, "Found global wrap key file"), 1u); // the second call read nothing
    EXPECT_EQ(ToBytes(&record), locked);
    EXPECT_TRUE(log.contains((std::string("Private key ") + kOwner + " unlocked!").c_str()));

    // The unlocked key signs; the exported public record verifies it, and so does OpenSSL.
    ComPublicKey pub;
    ASSERT_EQ(ComPublicKey_Initialize(&pub, nullptr), 0);
    ASSERT_EQ(ComPrivateKey_ExportPublicKey(&record, &pub), 0);
    EXPECT_STREQ(pub.id.text, kOwner);
    EXPECT_EQ(pub.sizeIndex, 1u);
    EXPECT_EQ(pub.derLength, PublicDer(key).size());
    Bytes data = {'h', 'i'}, sig(128);
    uint32_t n = 128;
    ASSERT_EQ(ComKey_CreateSignature(key, data.data(), 2, sig.data(), &n), 0);
    EXPECT_EQ(ComKey_VerifySignature(ComPublicKey_GetKey(&pub), data.data(), 2, sig.data(), n), 0);
    OracleKey oracle = Oracle_FromPublicDer(PublicDer(key));
    EXPECT_EQ(Oracle_VerifyRecover(oracle.get(), sig.data(), n), Oracle_Sha256(data.data(), 2));
    ComPublicKey_Dispose(&pub);

    ASSERT_NE(ComPrivateKey_Unlock(&record), nullptr);
    EXPECT_EQ(Count(log.text, "Found global wrap key file"), 2u); // a hard unlock reads the wrap key again
    EXPECT_EQ(record.lockType, COMPRIVATEKEY_LOCK_UNLOCKED);
    EXPECT_EQ(Bytes(record.key, record.key + record.keyLength), der);
    // Nothing is encrypted any more, so the salt is cleared along with the lock.
    EXPECT_EQ(Bytes(record.salt, record.salt + 64), Bytes(64, 0));
    // Drops the ComKey only. The DER stays in the record, so the next soft unlock needs no wrap
    // key.
    ComPrivateKey_SoftLock(&record);
    EXPECT_FALSE(ComPrivateKey_IsUnlocked(&record));
    EXPECT_NE(ComPrivateKey_SoftUnlock(&record), nullptr); // lock type 0: imported as it stands
    EXPECT_TRUE(log.contains((std::string("Private key ") + kOwner + " is not locked!").c_str()));
}

// Failure has to leave the stored bytes exactly as they were, for the hard unlock as well, since a
// half-changed record would lose the key for good.
TEST_F(ComPrivateKeyTest, FailedUnlocksReturnNullAndLeaveTheRecordLocked) {
    ASSERT_EQ(ComPrivateKey_Lock(&record), 0);
    Bytes locked = ToBytes(&record);
    Test_LogCapture log;

    Bytes wrong = wrap;
    wrong[0] ^= 1;
    WriteWrapKey(wrong);
    EXPECT_EQ(ComPrivateKey_SoftUnlock(&record), nullptr);
    EXPECT_TRUE(log.contains((std::string("Failed to unlock private key ") + kOwner + "!").c_str()));
    EXPECT_EQ(ToBytes(&record), locked);
    EXPECT_EQ(ComPrivateKey_Unlock(&record), nullptr);
    EXPECT_EQ(ToBytes(&record), locked);

    // With the wrap key gone the unlock turns to the passphrase file, which does not exist here
    // either.
    unlink(wrapPath.c_str());
    log.clear();
    EXPECT_EQ(ComPrivateKey_SoftUnlock(&record), nullptr);
    EXPECT_TRUE(log.contains("Failed to get wrap key: 1"));
    EXPECT_TRUE(log.contains(
        (std::string("Attempting legacy passphrase method with file: ") + kOwner + ".pwd").c_str()));
    // The state is checked before the wrap key is looked for: -1 for a record already locked, -2
    // for one without a key. Only a record ready to be locked gets as far as -3, the missing wrap
    // key.
    EXPECT_EQ(ComPrivateKey_Lock(&record), -1);
    ComPrivateKey fresh;
    ASSERT_EQ(ComPrivateKey_Initialize(&fresh, nullptr), 0);
    EXPECT_EQ(ComPrivateKey_Lock(&fresh), -2);
    ComPrivateKey unlockedNoWrap;
    ASSERT_EQ(ComPrivateKey_Initialize(&unlockedNoWrap, nullptr), 0);
    ASSERT_GT(FromBytes(&unlockedNoWrap, plainRecord), 0);
    Bytes before = ToBytes(&unlockedNoWrap);
    EXPECT_EQ(ComPrivateKey_Lock(&unlockedNoWrap), -3);
    EXPECT_EQ(unlockedNoWrap.lockType, COMPRIVATEKEY_LOCK_NONE);
    // The plain key must survive a failed lock, as it is the only copy in this record.
    EXPECT_EQ(Bytes(unlockedNoWrap.key, unlockedNoWrap.key + unlockedNoWrap.keyLength), der);
    ComPrivateKey_Dispose(&unlockedNoWrap);
}

// About one wrong key in 256 decrypts to bytes whose padding looks right; the
// unlock must fail the same way for those.
TEST_F(ComPrivateKeyTest, EveryWrongWrapKeyFailsWithTheSameLine) {
    ASSERT_EQ(ComPrivateKey_Lock(&record), 0);
    Bytes locked = ToBytes(&record);
    Test_LogCapture log;
    // With 1024 wrong keys about four should reach the case of padding that looks right by chance.
    for (int i = 1; i <= 1024; i++) {
        SCOPED_TRACE(i);
        Bytes wrong = wrap;
        // i % 32 picks the byte and i / 32 + 1, from 1 to 33, is XORed into it. That value is
        // never 0 and no pair repeats, so each round has a different wrong key: i = 1 changes byte
        // 1 by 1, i = 32 changes byte 0 by 2.
        wrong[i % wrong.size()] ^= (uint8_t)(i / wrong.size() + 1);
        WriteWrapKey(wrong);
        // Otherwise the line from an earlier round would satisfy the check.
        log.clear();
        ASSERT_EQ(ComPrivateKey_SoftUnlock(&record), nullptr);
        ASSERT_TRUE(log.contains((std::string("Failed to unlock private key ") + kOwner + "!").c_str()));
    }
    EXPECT_EQ(ToBytes(&record), locked);
}

TEST_F(ComPrivateKeyTest, OlderRecordsUnlockWithThePassphraseFile) {
    // The passphrase file is tried only when there is no wrap key.
    unlink(wrapPath.c_str());
    const std::string passphrase = "k#7Qz!pL0s)e9\n"; // line end included, as the file holds it
    // Holds the OpenSSL key, not the one already in record, so the comparison below proves which
    // key was unlocked.
    Fields f = LockedByHand(Bytes(passphrase.begin(), passphrase.end()), Oracle_PrivateDer(other.get()));
    ASSERT_GT(FromBytes(&record, Frame(Data(f))), 0);
    ASSERT_EQ(record.lockType, COMPRIVATEKEY_LOCK_AES_256_CBC);
    FileTest_Write(std::string(kOwner) + ".pwd", passphrase);
    Test_LogCapture log;
    ComKey* key = ComPrivateKey_SoftUnlock(&record);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(PublicDer(key), Oracle_PublicDer(other.get()));
    EXPECT_TRUE(log.contains("Using legacy passphrase from file"));
    EXPECT_FALSE(log.contains("k#7Qz"));

    // The wrap key wins whenever it exists: then the passphrase is not consulted.
    ComPrivateKey_SoftLock(&record);
    WriteWrapKey(wrap);
    EXPECT_EQ(ComPrivateKey_SoftUnlock(&record), nullptr);
}

TEST_F(ComPrivateKeyTest, RecordFormsAndTheirRefusals) {
    Bytes before = ToBytes(&record);
    Fields f;
    f.id.assign(plainRecord.begin() + 3, plainRecord.begin() + 19);
    f.key = der;
    Bytes badCrc = Frame(Data(f));
    badCrc.back() ^= 1;
    // Applies one change to a copy and then frames it anew. Lengths and CRC match the changed
    // data, so the changed field alone can cause the refusal.
    auto with = [&](auto change) {
        Fields g = f;
        change(g);
        return Frame(Data(g));
    };
    Test_LogCapture log;
    struct Row {
        const char* name;
        Bytes bytes;
        int rc;
    } rows[] = {
        {"CRC", badCrc, -4},
        {"version 3", Frame(Data(f), 3), -2},
        {"key size 4096", with([](Fields& g) { g.bits = 4096; }), -5},
        {"key length 1225", with([](Fields& g) { g.key.assign(1225, 1); }), -6},
        {"not DER", with([](Fields& g) { g.key[0] ^= 0xFF; }), -7},
        {"key size not the modulus", with([](Fields& g) { g.bits = 2048; }), -7},
        {"a public key", with([&](Fields& g) { g.key = Oracle_PublicDer(other.get()); }), -7},
        {"locked without salt", with([](Fields& g) {
             g.lockType = 1;
             g.iv.assign(16, 0);
         }),
         -8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FromBytes(&record, row.bytes), row.rc);
        // A refused load must leave the record that was held, here compared after each row.
        EXPECT_EQ(ToBytes(&record), before);
    }
    EXPECT_TRUE(log.contains("ComPrivateKey_FromBytes: version read = 3 current = 2"));

    // Version 1 has no mail; a mail length of 65 skips 65 bytes and leaves the mail empty.
    Bytes v1 = Frame(Data(f, 1), 1);
    ASSERT_EQ(FromBytes(&record, v1), (int)v1.size());
    EXPECT_STREQ(record.mail, "");
    Bytes skipped = with([](Fields& g) { g.mail = std::string(65, 'q'); });
    ASSERT_EQ(FromBytes(&record, skipped), (int)skipped.size());
    EXPECT_STREQ(record.mail, "");
    EXPECT_EQ(ComPrivateKey_SetMail(&record, std::string(64, 'm').c_str()), 0);
    // One character over the limit is refused and, as the next check shows, the 64-character mail
    // stays.
    EXPECT_EQ(ComPrivateKey_SetMail(&record, std::string(65, 'm').c_str()), -1);
    EXPECT_EQ(std::string(record.mail), std::string(64, 'm'));

    // Every cut of a locked record's data part (CRC made anew) is refused.
    Bytes data = Data(LockedByHand(wrap, der));
    // Runs from no data at all to one byte short. The frame's length always agrees with the cut,
    // so the reader must notice the missing field itself.
    for (size_t cut = 0; cut < data.size(); cut++) {
        SCOPED_TRACE(cut);
        EXPECT_LT(FromBytes(&record, Frame(Bytes(data.begin(), data.begin() + cut))), 0);
    }

    // A loaded record of lock type None has its key at once; a hard unlock refuses it.
    ASSERT_GT(FromBytes(&record, plainRecord), 0);
    // Lock type None has nothing to decrypt, so a hard unlock gives null even though the key is
    // usable.
    EXPECT_NE(ComPrivateKey_SoftUnlock(&record), nullptr);
    EXPECT_EQ(ComPrivateKey_Unlock(&record), nullptr);
    EXPECT_TRUE(log.contains((std::string("Private key ") + kOwner + " lock_type is none!").c_str()));
}

// Size index 0 gives -3 here, where ComKey_Generate gives -2. A refused call keeps the old key.
TEST_F(ComPrivateKeyTest, GenerateAndInitializeResults) {
    EXPECT_EQ(ComPrivateKey_Generate(&record, 0, nullptr), -3);
    EXPECT_EQ(ComPrivateKey_Generate(&record, 3, nullptr), -1);
    EXPECT_EQ(ComPrivateKey_Generate(&record, UINT32_MAX, nullptr), -1);
    EXPECT_EQ(ComPrivateKey_Generate(&record, 1, "nope"), -1);
    EXPECT_EQ(Bytes(record.key, record.key + record.keyLength), der);

    ComPrivateKey* p = nullptr;
    // A malformed id creates no record and leaves the pointer null. A well-formed id without a
    // file gives an empty record and 0.
    EXPECT_EQ(ComPrivateKey_InitializePtr("not-a-uuid", &p), -2);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(ComPrivateKey_InitializePtr(kOwner, &p), 0); // no file
    EXPECT_EQ(p->owned, 1);
    EXPECT_FALSE(ComPrivateKey_IsValid(p));
    ComPrivateKey_DisposePtr(&p);
    EXPECT_EQ(p, nullptr);

    // A damaged file is not loaded and stays where it is.
    Bytes damaged = plainRecord;
    // Byte 20 lies in the data part, so the CRC no longer matches. The result is then the same 0
    // as for an absent file.
    damaged[20] ^= 1;
    FileTest_Write(PathOf(kOwner), std::string(damaged.begin(), damaged.end()));
    ASSERT_EQ(ComPrivateKey_InitializePtr(kOwner, &p), 0);
    EXPECT_TRUE(FileTest_Exists(PathOf(kOwner)));
    ComPrivateKey_DisposePtr(&p);
    FileTest_Write(PathOf(kOwner), "");
    // An empty file (-2) is told apart from a missing one (-1).
    EXPECT_EQ(ComPrivateKey_LoadFromFile(&record, PathOf(kOwner).c_str()), -2);
    EXPECT_EQ(ComPrivateKey_LoadFromFile(&record, "certs/missing.private"), -1);
    FileTest_Write(PathOf(kOwner), std::string(plainRecord.begin(), plainRecord.end()));
    ASSERT_EQ(ComPrivateKey_InitializePtr(kOwner, &p), 1);
    EXPECT_TRUE(ComPrivateKey_IsUnlocked(p));
    ComPrivateKey_DisposePtr(&p);

    // Generating into a locked record: the plain DER no longer claims to be locked.
    ASSERT_EQ(ComPrivateKey_Lock(&record), 0);
    // The lock type must be reset together with the key, or a later unlock would try to decrypt
    // plain DER.
    ASSERT_EQ(ComPrivateKey_Generate(&record, 1, nullptr), 0);
    EXPECT_EQ(record.lockType, COMPRIVATEKEY_LOCK_NONE);
    EXPECT_STREQ(record.id.text, kOwner); // a set id is kept
    EXPECT_TRUE(Oracle_FromPrivateDer(Bytes(record.key, record.key + record.keyLength)));
    ComPrivateKey anonymous;
    ASSERT_EQ(ComPrivateKey_Initialize(&anonymous, nullptr), 0);
    EXPECT_EQ(ComPrivateKey_ToBytes(&anonymous, nullptr, nullptr), -1);
}

TEST_F(ComPrivateKeyTest, BufferForms) {
    Buffer grow;
    // Starts with room for 4 bytes, so writing the record has to enlarge it.
    ASSERT_EQ(Buffer_Allocate(&grow, 4, 1), 0);
    uint32_t size = 0;
    ASSERT_EQ(ComPrivateKey_ToBuffer(&record, &grow, &size), 0);
    EXPECT_EQ(size, plainRecord.size());
    ComPrivateKey copy;
    ASSERT_EQ(ComPrivateKey_Initialize(&copy, nullptr), 0);
    ASSERT_EQ(ComPrivateKey_FromBuffer(&copy, &grow), 0);
    EXPECT_EQ(ToBytes(&copy), plainRecord);
    // The first read moved past the record, so nothing is left for a second one.
    EXPECT_EQ(ComPrivateKey_FromBuffer(&copy, &grow), -1);
    Buffer_Free(&grow);
    ComPrivateKey_Dispose(&copy);

    uint8_t small[64];
    Buffer fixed;
    // Caller's storage cannot be enlarged: a record that does not fit in 64 bytes gives -2, while
    // a buffer without storage gives -4.
    Buffer_Set(&fixed, small, sizeof small);
    EXPECT_EQ(ComPrivateKey_ToBuffer(&record, &fixed, nullptr), -2);
    Buffer none;
    EXPECT_EQ(ComPrivateKey_ToBuffer(&record, &none, nullptr), -4);
    // One byte too few, the nearest size that must be refused.
    uint32_t capacity = (uint32_t)plainRecord.size() - 1;
    Bytes out(plainRecord.size());
    EXPECT_EQ(ComPrivateKey_ToBytes(&record, out.data(), &capacity), -3);
}

// Both records have the same id and so the same file. Their mails are 1 and 64 characters long, so
// the two versions differ in size by 63 bytes and a mixture would match neither.
TEST_F(ComPrivateKeyTest, KillDuringSaveLeavesTheOldOrTheNewFile) {
    ComPrivateKey b;
    ASSERT_EQ(ComPrivateKey_Initialize(&b, nullptr), 0);
    ASSERT_GT(FromBytes(&b, plainRecord), 0);
    ASSERT_EQ(ComPrivateKey_SetMail(&record, "a"), 0);
    ASSERT_EQ(ComPrivateKey_SetMail(&b, std::string(64, 'b').c_str()), 0);
    ASSERT_EQ(ComPrivateKey_Save(&record), 0);
    std::string one = FileTest_Read(PathOf(kOwner));
    // Saved last, so the file holds "two" when the first crash is tried.
    ASSERT_EQ(ComPrivateKey_Save(&b), 0);
    std::string two = FileTest_Read(PathOf(kOwner));
    ASSERT_NE(one, two);

    // A crash at each step of a save, made exact by the file seam: the child dies there.
    struct Row {
        const char* name;
        File_Platform hooks;
        const std::string* expected;
    } rows[] = {
        {"half the bytes written",
         {[](const void* data, size_t size, size_t count, FILE* file) -> size_t {
              fwrite(data, size, count / 2, file);
              // Pushes the half out to the file. SIGKILL would discard what is still in the stdio
              // buffer, and no partial write would be tested.
              fflush(file);
              raise(SIGKILL);
              return 0;
          },
          nullptr, nullptr, nullptr},
         &two},
        {"before the sync",
         {nullptr, nullptr,
          [](int) {
              raise(SIGKILL);
              return 0;
          },
          nullptr},
         &two},
        {"before the rename",
         {nullptr, nullptr, nullptr,
          [](const char*, const char*) {
              raise(SIGKILL);
              return 0;
          }},
         &two},
        {"right after the rename",
         {nullptr, nullptr, nullptr,
          [](const char* from, const char* to) {
              // The real rename runs first, so from here on the new content must be visible.
              rename(from, to);
              raise(SIGKILL);
              return 0;
          }},
         &one},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Changes only the child's copy of the global; the parent goes on saving normally.
            g_File_Platform = row.hooks;
            ComPrivateKey_Save(&record); // replaces "two" by "one"
            // Reached only if the hook never ran, and then the WIFSIGNALED check fails.
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_TRUE(FileTest_Read(PathOf(kOwner)) == *row.expected);
        // Puts "two" back so that each row starts from the same file.
        ASSERT_EQ(ComPrivateKey_Save(&b), 0);
    }

    // And killed from outside at whatever point a loop of saves has reached.
    srand(2024);
    for (int round = 0; round < 25; round++) {
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(progress[0]);
            // Alternates the two records and reports each finished save with one byte. The loop
            // ends by the parent's signal.
            for (unsigned i = 0;; i++) {
                ComPrivateKey_Save(i % 2 ? &b : &record);
                if (write(progress[1], "x", 1) != 1) _exit(1);
            }
        }
        // With its own write end closed, the parent's read returns 0 if the child dies early,
        // instead of blocking.
        close(progress[1]);
        // Killed somewhere inside a later save: after a random number of finished ones.
        int saves = 1 + rand() % 8;
        char c;
        for (int i = 0; i < saves && read(progress[0], &c, 1) == 1; i++) {
        }
        kill(child, SIGKILL);
        // Waiting first makes sure the child is gone, so the file cannot change while it is read.
        waitpid(child, nullptr, 0);
        close(progress[0]);
        std::string now = FileTest_Read(PathOf(kOwner));
        ASSERT_TRUE(now == one || now == two) << "round " << round << ": " << now.size() << " bytes";
    }
    ComPrivateKey_Dispose(&b);
}

TEST_F(ComPrivateKeyTest, NoKeyBytePassphraseOrWrapKeyReachesALogLine) {
    Test_LogCapture log;
    const std::string passphrase = "Pa55-phrase-never-logged";
    ASSERT_EQ(ComPrivateKey_Lock(&record), 0);
    // The salt of the lock that `loaded` opens first. It is needed below to derive the AES key to
    // search for.
    Bytes salt(record.salt, record.salt + 64);
    ASSERT_EQ(ComPrivateKey_Save(&record), 0);
    ComPrivateKey loaded;
    ASSERT_EQ(ComPrivateKey_Initialize(&loaded, kOwner), 1);
    ASSERT_NE(ComPrivateKey_SoftUnlock(&loaded), nullptr);
    // Printed in three states, soft-unlocked, hard-unlocked and locked again, because the key
    // bytes in the record differ between them.
    ComPrivateKey_Printf(nullptr, &loaded);
    ASSERT_NE(ComPrivateKey_Unlock(&loaded), nullptr);
    ComPrivateKey_Printf("after", &loaded);
    ASSERT_EQ(ComPrivateKey_Lock(&loaded), 0);
    Bytes cipher(loaded.key, loaded.key + loaded.keyLength);
    ComPrivateKey_Printf("locked", &loaded);
    // Forces the passphrase path, so that the passphrase is really read before the log is searched
    // for it.
    unlink(wrapPath.c_str());
    FileTest_Write(std::string(kOwner) + ".pwd", passphrase);
    EXPECT_EQ(ComPrivateKey_SoftUnlock(&loaded), nullptr); // wrong passphrase for this lock
    ComPrivateKey_Dispose(&loaded);

    // Shows that the record was printed, so the searches below do not pass on an empty log.
    EXPECT_TRUE(log.contains("lock_type: AES_256_CBC"));
    EXPECT_TRUE(log.contains("Key (encrypted): "));
    Bytes aes = Oracle_Pbkdf2Md5(wrap.data(), 32, salt.data(), 64, 1024);
    std::vector<std::pair<const char*, Bytes>> secrets = {{"wrap key", wrap}, {"derived AES key", aes}};
    // The key in windows of 12 bytes, and the stored ciphertext too.
    for (size_t at = 0; at + 12 <= der.size(); at += 12)
        secrets.push_back({"DER", Bytes(der.begin() + at, der.begin() + at + 12)});
    // Short windows also find a partial dump. A remainder of fewer than 12 bytes at the end is
    // left out.
    for (size_t at = 0; at + 12 <= cipher.size(); at += 12)
        secrets.push_back({"ciphertext", Bytes(cipher.begin() + at, cipher.begin() + at + 12)});
    for (const auto& [name, bytes] : secrets) {
        SCOPED_TRACE(name);
        // Covers hex digits run together, parted by colons and parted by spaces.
        for (const char* separator : {"", ":", " "}) {
            EXPECT_FALSE(log.contains(Oracle_ToHex(bytes.data(), bytes.size(), separator).c_str()));
        }
    }
    EXPECT_FALSE(log.contains(passphrase.c_str()));
    EXPECT_FALSE(log.contains("Pa55"));

    log.clear();
    record.lockType = 7;
    ComPrivateKey_Printf(nullptr, &record);
    EXPECT_TRUE(log.contains("lock_type: Unknown!"));
}

TEST_F(ComPrivateKeyTest, PassphrasesMapEveryByteOntoTheCharacterSet) {
    EXPECT_EQ(strlen(ComPrivateKey_CharacterSet), 89u);
    // Static, so the lambda can use it without a capture and still convert to a plain function
    // pointer. It counts through 0 to 255, so each byte value comes up once even if the bytes are
    // drawn in several pieces.
    static uint8_t next = 0;
    g_TZD_Random_Source = [](void* buffer, size_t length) {
        for (size_t i = 0; i < length; i++)
            ((uint8_t*)buffer)[i] = next++;
        return 0;
    };
    char text[257];
    // A marker just past the requested length, which an extra write would overwrite.
    text[256] = '~';
    ComPrivateKey_GeneratePassphrase(text, 256);
    EXPECT_EQ(text[256], '~'); // no terminator written
    for (int b = 0; b < 256; b++) {
        SCOPED_TRACE(b);
        // The upper half matches a signed byte widened to 64 bits and reduced as unsigned: 2^64 -
        // 256 leaves 24 modulo 88. So 127 gives 39, and 128 gives 152 % 88 = 64. Indexes stay
        // between 0 and 87.
        int index = b < 128 ? b % 88 : (b + 24) % 88;
        EXPECT_EQ(text[b], ComPrivateKey_CharacterSet[index]);
        EXPECT_NE(text[b], '}');
    }
}
