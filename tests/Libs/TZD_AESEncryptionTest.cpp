/*
 * Tests AES-256 in CBC mode with block padding, through one-call functions and through a stream
 * that is initialized, fed, finished and disposed. Published vectors and an independent oracle fix
 * the expected bytes; the stream is then compared with the one-call result for many piece sizes.
 * Length arguments passed by pointer carry the room in and the byte count out, so they are set
 * again before each call. Further tests cover the error codes, key derivation and the wiping of
 * key memory.
 */
#include "Libs/TZD_AESEncryption.h"
#include "KeyTestOracle.h"
#include "TestSupport.h"

#include <new>

namespace {

// NIST SP 800-38A F.2.5 / F.2.6, CBC-AES256.
const char kKey[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char kIV[] = "000102030405060708090a0b0c0d0e0f";
const char kPlain[] = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kCipher[] = "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

// Returns a fresh record by value, so a test can spoil its key without touching the others.
TZD_AESKey NistKey() {
    TZD_AESKey key;
    Bytes k = Oracle_Hex(kKey), iv = Oracle_Hex(kIV);
    TZD_AESKey_SetKey(&key, k.data(), 32);
    TZD_AESKey_SetIV(&key, iv.data());
    return key;
}

Bytes Encrypt(const TZD_AESKey& key, const Bytes& plain, int* rc = nullptr) {
    // Padding adds 1 to 16 bytes, so 16 extra is enough for any length.
    Bytes out(plain.size() + 16);
    uint32_t n = (uint32_t)out.size();
    int r = TZD_AESEncryption_QuickEncrypt(&key, plain.data(), (uint32_t)plain.size(), out.data(), &n);
    if (rc) *rc = r;
    // An empty result can only mean failure, because success gives at least one padding block even
    // for empty input.
    out.resize(r == 0 ? n : 0);
    return out;
}

// Returns the code separately, since an empty plaintext is also a valid result. Room equal to the
// ciphertext is enough, as padding only makes the plaintext shorter.
int Decrypt(const TZD_AESKey& key, const Bytes& cipher, Bytes* plain) {
    plain->assign(cipher.size(), 0);
    uint32_t n = (uint32_t)plain->size();
    int rc = TZD_AESEncryption_QuickDecrypt(&key, cipher.data(), (uint32_t)cipher.size(), plain->data(), &n);
    plain->resize(rc == 0 ? n : 0);
    return rc;
}

} // namespace

TEST(TZD_AESEncryption, NistVectorsThroughTheStreamAndOneCall) {
    TZD_AESKey key = NistKey();
    Bytes plain = Oracle_Hex(kPlain), cipher = Oracle_Hex(kCipher);

    // The stream: the four blocks come out as the vectors give them, the finish adds one padding block.
    TZD_AESEncrypt stream = nullptr;
    ASSERT_EQ(TZD_AESEncrypt_Initialize(&stream, &key), 0);
    Bytes out(96);
    // Holds the room for the call below and then the number of bytes written, 64 for four whole
    // blocks.
    uint32_t n = 96;
    ASSERT_EQ(TZD_AESEncrypt_EncryptBytes(stream, plain.data(), 64, out.data(), &n), 0);
    ASSERT_EQ(n, 64u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 64), cipher);
    uint32_t rest = 32;
    ASSERT_EQ(TZD_AESEncrypt_FinishEncryption(stream, out.data() + 64, &rest), 0);
    EXPECT_EQ(rest, 16u);
    EXPECT_EQ(TZD_AESEncrypt_Dispose(&stream), 0);
    EXPECT_EQ(stream, nullptr);
    // Dispose has set the handle to null, and a second call on it reports 1 instead of failing
    // hard.
    EXPECT_EQ(TZD_AESEncrypt_Dispose(&stream), 1);

    // Decrypting the vector's ciphertext alone: 48 bytes come out, the last block is held,
    // and it is no padding block.
    ASSERT_EQ(TZD_AESEncrypt_Initialize(&stream, &key), 0);
    n = 64;
    ASSERT_EQ(TZD_AESEncrypt_DecryptBytes(stream, cipher.data(), 64, out.data(), &n), 0);
    EXPECT_EQ(n, 48u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 48), Bytes(plain.begin(), plain.begin() + 48));
    rest = 64;
    // The held block ends in 0x10, which looks like a padding length of 16, but the other 15 bytes
    // are not 0x10. Checking only the last byte would accept it; the expected result is 2.
    EXPECT_EQ(TZD_AESEncrypt_FinishDecryption(stream, out.data(), &rest), 2);
    TZD_AESEncrypt_Dispose(&stream);

    // One call, both ways; the record is not changed by either.
    TZD_AESKey before = key;
    Bytes whole = Encrypt(key, plain);
    ASSERT_EQ(whole.size(), 80u);
    EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 64), cipher);
    Bytes back;
    ASSERT_EQ(Decrypt(key, whole, &back), 0);
    EXPECT_EQ(back, plain);
    EXPECT_EQ(memcmp(&before, &key, sizeof key), 0);
    EXPECT_EQ(Encrypt(key, plain), whole); // same record and IV: same ciphertext
}

TEST(TZD_AESEncryption, OneCallSizesAndOpenSslAgreeForEveryLength) {
    TZD_AESKey key = NistKey();
    // The output is the next multiple of 16 above the input, so a full block grows by another: 15
    // gives 16, while 16 gives 32.
    struct Row {
        uint32_t in, out;
    } rows[] = {{0, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}, {32, 48}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        Bytes plain(row.in, 0x5A);
        EXPECT_EQ(Encrypt(key, plain).size(), row.out);
    }
    // Runs from empty input through four full blocks plus 6 bytes, so each remainder of 16 occurs
    // several times.
    for (uint32_t length = 0; length <= 70; length++) {
        SCOPED_TRACE(length);
        Bytes plain(length);
        // The length is part of the pattern, so inputs of different lengths do not simply share a
        // prefix.
        for (uint32_t i = 0; i < length; i++)
            plain[i] = (uint8_t)(i * 7 + length);
        Bytes ours = Encrypt(key, plain);
        EXPECT_EQ(ours, Oracle_AesCbc(true, key.key, key.iv, plain.data(), plain.size()));
        Bytes back;
        ASSERT_EQ(Decrypt(key, ours, &back), 0);
        EXPECT_EQ(back, plain);
    }
}

TEST(TZD_AESEncryption, StreamInPiecesEqualsOneCall) {
    TZD_AESKey key = NistKey();
    // 77 bytes are four blocks and 13 bytes over, so the finish has a partial block to pad up to
    // 80.
    Bytes plain(77);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = (uint8_t)(i * 13);
    Bytes whole = Encrypt(key, plain);
    for (uint32_t piece : {1u, 5u, 16u, 17u}) {
        // Pieces of 1 and 5 build up a block over several calls, 16 matches it exactly, and 17
        // leaves one more byte held after each call.
        SCOPED_TRACE(piece);
        TZD_AESEncrypt stream = nullptr;
        ASSERT_EQ(TZD_AESEncrypt_Initialize(&stream, &key), 0);
        Bytes out(128);
        uint32_t at = 0;
        for (uint32_t i = 0; i < plain.size(); i += piece) {
            // Offers all the room that is left and gets back what was written. That may be 0: with
            // pieces of 1, no block can come out until 16 bytes are in.
            uint32_t n = (uint32_t)out.size() - at;
            uint32_t take = std::min<uint32_t>(piece, (uint32_t)plain.size() - i);
            ASSERT_EQ(TZD_AESEncrypt_EncryptBytes(stream, plain.data() + i, take, out.data() + at, &n), 0);
            at += n;
        }
        uint32_t n = (uint32_t)out.size() - at;
        // Writes the held bytes plus padding directly behind the output so far; only then is the
        // ciphertext complete.
        ASSERT_EQ(TZD_AESEncrypt_FinishEncryption(stream, out.data() + at, &n), 0);
        out.resize(at + n);
        EXPECT_EQ(out, whole);
        TZD_AESEncrypt_Dispose(&stream);

        // And back, in the same pieces.
        ASSERT_EQ(TZD_AESEncrypt_Initialize(&stream, &key), 0);
        Bytes plainOut(128);
        at = 0;
        for (uint32_t i = 0; i < whole.size(); i += piece) {
            uint32_t room = (uint32_t)plainOut.size() - at;
            uint32_t take = std::min<uint32_t>(piece, (uint32_t)whole.size() - i);
            ASSERT_EQ(
                TZD_AESEncrypt_DecryptBytes(stream, whole.data() + i, take, plainOut.data() + at, &room), 0);
            at += room;
        }
        // Decryption holds back the last block, because only the finish knows that it carries the
        // padding to strip.
        n = (uint32_t)plainOut.size() - at;
        ASSERT_EQ(TZD_AESEncrypt_FinishDecryption(stream, plainOut.data() + at, &n), 0);
        plainOut.resize(at + n);
        EXPECT_EQ(plainOut, plain);
        TZD_AESEncrypt_Dispose(&stream);
    }
}

TEST(TZD_AESEncryption, Fips197BlockLongRunsInPlaceAndOddPieces) {
    // FIPS 197 C.3 (AES-256): with a zero IV the first CBC block is the cipher's own output.
    TZD_AESKey fips;
    Bytes k = Oracle_Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // CBC combines the first block with the IV by XOR, and zeros leave it unchanged, so the
    // published single-block result applies.
    uint8_t zero[16] = {};
    TZD_AESKey_SetKey(&fips, k.data(), 32);
    TZD_AESKey_SetIV(&fips, zero);
    Bytes block = Encrypt(fips, Oracle_Hex("00112233445566778899aabbccddeeff"));
    ASSERT_EQ(block.size(), 32u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 16), Oracle_Hex("8ea2b7ca516745bfeafc49904b496089"));

    TZD_AESKey key = NistKey();
    // 4099 bytes are 256 blocks and 3 bytes, long enough for runs of many blocks with a partial
    // one at the end. Padded, they become 4112.
    Bytes plain(4099);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = (uint8_t)(i * 31 + 7);
    Bytes whole = Encrypt(key, plain);
    EXPECT_EQ(whole, Oracle_AesCbc(true, key.key, key.iv, plain.data(), plain.size()));

    // In place, both ways.
    Bytes buffer = plain;
    // The buffer needs room for the padding as well, since the ciphertext is written over the
    // plaintext and is longer.
    buffer.resize(plain.size() + 16);
    uint32_t n = (uint32_t)buffer.size();
    ASSERT_EQ(TZD_AESEncryption_QuickEncrypt(&key, buffer.data(), (uint32_t)plain.size(), buffer.data(), &n),
              0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n), whole);
    // Decrypting in place overwrites each ciphertext block that the next block still needs for its
    // XOR, so the code must keep it. The length is passed by value before n receives the result.
    ASSERT_EQ(TZD_AESEncryption_QuickDecrypt(&key, buffer.data(), n, buffer.data(), &n), 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n), plain);

    // Pieces that leave part of a block held in front of long runs.
    for (uint32_t piece : {33u, 1000u, 4099u}) {
        // A piece of 33 leaves 1 byte over two blocks, 1000 leaves 8 over 62 blocks, and 4099
        // leaves 3 over 256 blocks, with 13 bytes following in the last call.
        SCOPED_TRACE(piece);
        TZD_AESEncrypt stream = nullptr;
        ASSERT_EQ(TZD_AESEncrypt_Initialize(&stream, &key), 0);
        Bytes back(whole.size());
        uint32_t at = 0;
        for (uint32_t i = 0; i < whole.size(); i += piece) {
            uint32_t room = (uint32_t)back.size() - at;
            uint32_t take = std::min<uint32_t>(piece, (uint32_t)whole.size() - i);
            ASSERT_EQ(TZD_AESEncrypt_DecryptBytes(stream, whole.data() + i, take, back.data() + at, &room),
                      0);
            at += room;
        }
        n = (uint32_t)back.size() - at;
        ASSERT_EQ(TZD_AESEncrypt_FinishDecryption(stream, back.data() + at, &n), 0);
        back.resize(at + n);
        EXPECT_EQ(back, plain);
        TZD_AESEncrypt_Dispose(&stream);
    }

    // A stream whose room ends inside a run says so.
    TZD_AESEncrypt stream = nullptr;
    ASSERT_EQ(TZD_AESEncrypt_Initialize(&stream, &key), 0);
    Bytes out(64);
    // 64 bytes would give four blocks, but 40 bytes of room hold only two, so the call returns 3.
    n = 40;
    EXPECT_EQ(TZD_AESEncrypt_EncryptBytes(stream, plain.data(), 64, out.data(), &n), 3);
    TZD_AESEncrypt_Dispose(&stream);
    ASSERT_EQ(TZD_AESEncrypt_Initialize(&stream, &key), 0);
    // Decrypting these 64 bytes would release 48, with the last block held; 20 bytes of room take
    // only one block.
    n = 20;
    EXPECT_EQ(TZD_AESEncrypt_DecryptBytes(stream, whole.data(), 64, out.data(), &n), 3);
    TZD_AESEncrypt_Dispose(&stream);
}

TEST(TZD_AESEncryption, FailuresGiveTheirCodes) {
    TZD_AESKey key = NistKey();
    Bytes plain(16, 1), out(64);

    // No room for the padding block: length + 15.
    uint32_t n = 31;
    // One full block needs 32 bytes of output, so 31 is one too few. Empty input needs 16, so the
    // 15 below fails in the same way.
    EXPECT_EQ(TZD_AESEncryption_QuickEncrypt(&key, plain.data(), 16, out.data(), &n), -3);
    n = 15;
    EXPECT_EQ(TZD_AESEncryption_QuickEncrypt(&key, plain.data(), 0, out.data(), &n), -3);

    // 40 bytes become 48 of ciphertext with 8 bytes of padding; the checks below rely on these
    // numbers.
    Bytes cipher = Encrypt(key, Bytes(40, 3)), back;
    // Wrong key: the padding check fails.
    TZD_AESKey wrong = key;
    // One flipped key bit garbles the decrypted blocks. Garbage can by chance end in valid
    // padding, but key, IV and data are fixed, so the outcome is the same on each run.
    wrong.key[0] ^= 1;
    Test_LogCapture log;
    EXPECT_EQ(Decrypt(wrong, cipher, &back), -3);
    // The return code and the log go together: -3 here comes with a finish result of 2, -2 below
    // with a DecryptBytes result of 1, and -1 at the end with an Initialize result of 1.
    EXPECT_TRUE(log.contains("TZD_AESEncrypt_FinishDecryption: 2"));
    // Not a whole number of blocks, no input, too little room for the plaintext.
    EXPECT_EQ(Decrypt(key, Bytes(cipher.begin(), cipher.end() - 1), &back), -3);
    EXPECT_EQ(Decrypt(key, Bytes(), &back), -2);
    EXPECT_TRUE(log.contains("aesEncryptState->m_I->bufIndex: 0"));
    EXPECT_TRUE(log.contains("TZD_AESEncrypt_DecryptBytes: 1"));
    // The room needed is that of the plaintext, not of the padded data: 39 fails for 40 bytes of
    // text, and exactly 40 is enough even though 48 are decrypted.
    n = 39;
    EXPECT_EQ(TZD_AESEncryption_QuickDecrypt(&key, cipher.data(), (uint32_t)cipher.size(), out.data(), &n),
              -3);
    n = 40;
    EXPECT_EQ(TZD_AESEncryption_QuickDecrypt(&key, cipher.data(), (uint32_t)cipher.size(), out.data(), &n),
              0);

    // A 33-byte key is not taken and makes the set-up fail; nothing of the key is logged.
    uint8_t long33[33];
    memset(long33, 0xEE, sizeof long33);
    TZD_AESKey_SetKey(&key, long33, 33);
    // The length is recorded although the key bytes stay as they were. That recorded 33 is what
    // makes both calls below fail with -1, even though the old key is still in place.
    EXPECT_EQ(key.keyLength, 33);
    EXPECT_EQ(memcmp(key.key, Oracle_Hex(kKey).data(), 32), 0);
    n = 64;
    EXPECT_EQ(TZD_AESEncryption_QuickEncrypt(&key, plain.data(), 16, out.data(), &n), -1);
    EXPECT_EQ(Decrypt(key, cipher, &back), -1);
    EXPECT_TRUE(log.contains("TZD_AESEncrypt_Initialize: 1"));
    // Looks for the first three key bytes in two notations, as plain hex and with colons.
    EXPECT_FALSE(log.contains("603deb"));
    EXPECT_FALSE(log.contains("60:3d:eb"));
}

TEST(TZD_AESEncryption, KeyDerivationEqualsIndependentPbkdf2HmacMd5) {
    // Values from Python's hashlib.pbkdf2_hmac('md5', ...).
    struct Row {
        const char* name;
        Bytes password;
        Bytes salt;
        int iterations;
        const char* expected;
    } rows[] = {
        {"text", Bytes{'p', 'a', 's', 's', 'w', 'o', 'r', 'd'}, Bytes{'s', 'a', 'l', 't'}, 1024,
         "25b9bc6424eebfe32284a95a00b2dd0540ca03fe2f235ab39161892b7ea999b4"},
        {"one round", Bytes{'p', 'a', 's', 's', 'w', 'o', 'r', 'd'}, Bytes{'s', 'a', 'l', 't'}, 1,
         "f31afb6d931392daa5e3130f47f9a9b6e8e72029d8350b9fb27a9e0e00b9d991"},
    };
    // MD5 gives 16 bytes, so a 32-byte key takes two PBKDF2 output blocks. The single-iteration
    // row tests the derivation without the repeated rounds.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The passphrase is handed over as a C string without a length, so it ends at the first
        // zero byte.
        std::string text(row.password.begin(), row.password.end());
        TZD_AESKey key;
        // A marker set before the call, to show that deriving a key leaves the IV alone.
        key.iv[0] = 0x77;
        ASSERT_EQ(TZD_AESKeyGenerateKeyFromPassphrase(text.c_str(), row.salt.data(),
                                                      (uint32_t)row.salt.size(), row.iterations, &key),
                  0);
        EXPECT_EQ(Oracle_ToHex(key.key, 32), row.expected);
        EXPECT_EQ(key.keyLength, 32);
        EXPECT_EQ(key.iv[0], 0x77); // the IV is the caller's
    }
    // 32 bytes of key material and a 64-byte salt, as the key records use it.
    uint8_t material[32], salt[64];
    for (int i = 0; i < 32; i++)
        material[i] = (uint8_t)i;
    for (int i = 0; i < 64; i++)
        salt[i] = (uint8_t)(100 + i);
    TZD_AESKey key;
    // This variant takes raw key material without a length argument; the oracle call below is
    // given 32 for the same input. Only the salt length and the iteration count are passed.
    ASSERT_EQ(TZD_AESKeyGenerateKey(material, salt, 64, 1024, &key), 0);
    EXPECT_EQ(Oracle_ToHex(key.key, 32), "2f0dd03ca72bd21552624d16d59cb3145cac67a11d4e52be0f57e2a480a04ef7");
    // Checks the same key against the oracle as well as against the fixed hex value, so the two
    // expectations also confirm each other.
    EXPECT_EQ(Bytes(key.key, key.key + 32), Oracle_Pbkdf2Md5(material, 32, salt, 64, 1024));
    // Without a record to fill, the call reports 1.
    EXPECT_EQ(TZD_AESKeyGenerateKey(material, salt, 64, 1024, nullptr), 1);
}

TEST(TZD_AESEncryption, SecretScratchAndKeyRecordsAreWipedAtScopeEnd) {
    alignas(TZD_SecretArea<64>) unsigned char storage[sizeof(TZD_SecretArea<64>)];
    // Built inside a plain byte array, so the array can still be read once the object has been
    // destroyed.
    auto* area = new (storage) TZD_SecretArea<64>;
    memset(area->bytes, 0xAB, 64);
    // Called by hand because placement new has no matching automatic destruction. The wipe happens
    // here, and the whole object is then compared with zeros.
    area->~TZD_SecretArea<64>();
    EXPECT_EQ(Bytes(storage, storage + sizeof storage), Bytes(sizeof storage, 0));

    TZD_AESKey key = NistKey();
    { TZD_AESKeyGuard guard{&key}; }
    // The guard's scope has closed by now while key itself is still alive, so its bytes can be
    // inspected. All of the record must be zero, including the IV and the length.
    const uint8_t* raw = (const uint8_t*)&key;
    EXPECT_EQ(Bytes(raw, raw + sizeof key), Bytes(sizeof key, 0));

    uint8_t small[4] = {1, 2, 3, 4}, source[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    TZD_AES_MEMCOPY(small, sizeof small, source, sizeof source); // too long: nothing copied
    EXPECT_EQ(small[0], 1);
    // A copy that fits goes through, and the last byte shows that all four were written. The
    // longer one above was refused whole, not cut to size.
    TZD_AES_MEMCOPY(small, sizeof small, source, 4);
    EXPECT_EQ(small[3], 9);
}
