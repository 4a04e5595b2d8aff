// ComPrivateKey: the private key records and their files in "certs". A
// record owns its unlocked ComKey. Locking encrypts the DER with AES-256-CBC
// under PBKDF2-HMAC-MD5 of the wrap key (64-byte random salt, 1024
// iterations, random IV); unlocking reverses it, falling back to an older
// passphrase file when no wrap key exists. Reading is all or nothing. Secrets
// live only in scratch areas that are wiped on every exit. Used by the key
// bootstrap, the authentication client and the bundle code; no task of its own.
#include "Libs/ComPrivateKey.h"

#include <cstdio>
#include <cstring>

#include "Libs/ComKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/File.h"
#include "Libs/KeyRecord.h"
#include "Libs/TZD_AESEncryption.h"
#include "Libs/TZD_RSA.h"
#include "Libs/TZD_Random.h"
#include "Libs/crc.h"
#include "Libs/hex.h"
#include "Libs/md5.h"
#include "Libs/wrap_key.h"
#include "core/NLog.h"
#include "core/WAllocator.h"

// Moves a private key between three forms: a ComKey in memory, the key bytes inside the record,
// and the framed bytes that go to files and buffers. ToBytes and FromBytes serve files, buffers
// and GetHash alike, and GetBytesSize has to count the same fields. lockType says how to read the
// key bytes, so Lock and a hard unlock change bytes, length and type together. SoftUnlock adds
// only the ComKey, so a locked record can be used and still be saved locked. A ComKey pointer
// handed out dies when the record is locked, soft-locked, reloaded or disposed.
static const char LOG_TAG[] = "ComPrivateKey";

constexpr char CERTS_FOLDER[] = "certs";
// 16 + 1 + 1 + 2 + 2 = 22 bytes. The mail text, the key bytes and, when locked, LOCK_DATA (16 + 64
// = 80) come on top. A new field has to be added here, in ToBytes and in FromBytes together.
constexpr uint32_t FIXED_DATA = 22; // id, mail length, lock type, key size, key length
constexpr uint32_t LOCK_DATA = COMPRIVATEKEY_IV_SIZE + COMPRIVATEKEY_SALT_SIZE;
// Larger than the longest stored ciphertext (1224), so the decrypted DER fits with room to spare.
constexpr uint32_t UNLOCK_SCRATCH = 2048;
constexpr uint32_t PUBLIC_DER_AREA = 4096;

const char ComPrivateKey_CharacterSet[COMPRIVATEKEY_CHARACTERS + 1] =
    "!#$&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_abcdefghijklmnopqrstuvwxyz{|}";
static_assert(sizeof ComPrivateKey_CharacterSet == COMPRIVATEKEY_CHARACTERS + 1);

// Wipes a whole record copy (key bytes, IV, salt) when it goes out of scope.
struct RecordWipe {
    // Only overwrites memory; it does not release the ComKey that `unlocked` points to. A path
    // that fails has to dispose that key itself before the wipe erases the pointer.
    ComPrivateKey* record;
    ~RecordWipe() { TZD_AES_ZEROMEM(record, sizeof *record); }
};

static bool IsLocked(const ComPrivateKey* r) {
    return r->lockType != COMPRIVATEKEY_LOCK_UNLOCKED && r->lockType != COMPRIVATEKEY_LOCK_NONE;
}

// A private key whose modulus is the size the record states.
static bool MatchesSize(const ComKey* key, uint32_t sizeIndex) {
    // The index is checked before it is used on the table. A modulus of 128 bytes gives 128 * 8 =
    // 1024, which matches size index 1 only.
    return key->type == COMKEY_TYPE_PRIVATE && sizeIndex < ComKey_Size_Count &&
           ComKey_GetModulusSize(key) * 8 == ComKey_Size_Value[sizeIndex];
}

// "certs/<id>.private" into `out`. The id is written in its canonical form when
// it is a UUID; any other text that could lead out of "certs" ('/', "..") is
// replaced by nothing, which names no key file.
static void FormatPath(char* out, size_t size, const char* id) {
    // Declared outside the condition because `id` may point into parsed.text until snprintf has
    // run.
    uuid parsed;
    if (id && uuid_Parse(&parsed, id) == 0)
        id = parsed.text;
    else if (!id || !File_NameIsSafe(id))
        id = "";
    // The precision caps the id part: 6 + 1000 + 8 = 1014 characters plus the terminator at most.
    // An id replaced by "" gives "certs/.private".
    snprintf(out, size, "%s/%.1000s.private", CERTS_FOLDER, id);
}

// The array is taken by reference, so sizeof yields the full FILE_PATH_MAX and not the size of a
// pointer.
static void OwnPath(const ComPrivateKey* record, char (&path)[FILE_PATH_MAX]) {
    FormatPath(path, sizeof path, record->id.text);
}

// ---- records and files ----

int ComPrivateKey_Initialize(ComPrivateKey* record, const char* id) {
    // The record must not hold a key on entry: the reset below overwrites the pointer without
    // releasing it, and `owned` goes back to 0 as well.
    if (!record) return -1;
    int rc = TZD_RSA_InitializeLib();
    if (rc != 0) {
        LOG_DBG("TZD_RSA_InitializeLib: %i", rc);
        return -1;
    }
    *record = ComPrivateKey{};
    if (!id) return 0;
    if (uuid_Parse(&record->id, id) != 0) return -2;
    // A file that cannot be loaded is no error here. The record then keeps its parsed id and has
    // no key, which is the state Generate can fill.
    return ComPrivateKey_Load(record) == 0 ? 1 : 0;
}

int ComPrivateKey_InitializePtr(const char* id, ComPrivateKey** out) {
    return KeyRecord_InitializePtr(id, out, ComPrivateKey_Initialize, ComPrivateKey_Dispose, LOG_TAG,
                                   "ComPrivateKey_Initialize");
}

// The text lives in the shared g_StringBuffer and lasts only until that is written again. The
// functions here that open files format into a local array instead, so they do not disturb a path
// a caller still holds.
const char* ComPrivateKey_GetPath(const char* id) {
    FormatPath(g_StringBuffer, g_StringBuffer_Size, id);
    return g_StringBuffer;
}

int ComPrivateKey_LoadFromFile(ComPrivateKey* record, const char* path) {
    if (!record) return -1;
    // Lives at function level because `path` may point to it until KeyRecord_Load returns.
    char own[FILE_PATH_MAX];
    if (!path) {
        OwnPath(record, own);
        path = own;
    }
    return KeyRecord_Load(record, path, ComPrivateKey_FromBytes, false, LOG_TAG, "ComPrivateKey_FromBytes");
}

int ComPrivateKey_Load(ComPrivateKey* record) {
    return ComPrivateKey_LoadFromFile(record, nullptr);
}

int ComPrivateKey_SaveToFile(ComPrivateKey* record, const char* path) {
    if (!record) return -2;
    char own[FILE_PATH_MAX];
    if (!path) {
        OwnPath(record, own);
        path = own;
    }
    // Owner-only access matters because the file holds plain DER whenever the record is saved with
    // a lock type other than AES_256_CBC.
    return KeyRecord_Save(record, path, 0600, ComPrivateKey_ToBytes, LOG_TAG, "private",
                          "ComPrivateKey_ToBytes");
}

int ComPrivateKey_Save(ComPrivateKey* record) {
    return ComPrivateKey_SaveToFile(record, nullptr);
}

// With a 10-character mail and 624 bytes of ciphertext, N is 22 + 10 + 624 + 80 = 736, and the
// framed form takes 741 bytes. strnlen stops at the end of the array even if the mail has no
// terminator.
uint32_t ComPrivateKey_GetBytesSize(const ComPrivateKey* record) {
    if (!record) return 0;
    uint32_t n = FIXED_DATA + (uint32_t)strnlen(record->mail, sizeof record->mail) + record->keyLength;
    return record->lockType == COMPRIVATEKEY_LOCK_AES_256_CBC ? n + LOCK_DATA : n;
}

int ComPrivateKey_ToBytes(const ComPrivateKey* record, uint8_t* out, uint32_t* capacity) {
    // The validity check also protects the table lookup below, as it lets only size index 1 or 2
    // through.
    if (!ComPrivateKey_IsValid(record) || !capacity) return -1;
    uint32_t n = ComPrivateKey_GetBytesSize(record);
    uint32_t total = n + KEYRECORD_FRAME;
    // The clamp keeps the copy inside record->key. N was counted with the unclamped length, so the
    // comparison with `total` at the end still sees the difference.
    uint32_t keyLength =
        record->keyLength < COMPRIVATEKEY_KEY_MAX ? record->keyLength : COMPRIVATEKEY_KEY_MAX;
    Buffer b;
    if (*capacity < total || KeyRecord_Begin(&b, out, *capacity, n) != 0) return -3;
    bool ok = KeyRecord_WriteIdMail(&b, &record->id, record->mail) == 0 &&
              Buffer_AddUInt8(&b, (uint8_t)record->lockType) == 0 &&
              Buffer_AddUInt16(&b, ComKey_Size_Value[record->sizeIndex]) == 0 &&
              Buffer_AddUInt16(&b, (uint16_t)keyLength) == 0 &&
              Buffer_AddBuffer(&b, record->key, keyLength) == 0;
    if (ok && record->lockType == COMPRIVATEKEY_LOCK_AES_256_CBC)
        ok = Buffer_AddBuffer(&b, record->iv, COMPRIVATEKEY_IV_SIZE) == 0 &&
             Buffer_AddBuffer(&b, record->salt, COMPRIVATEKEY_SALT_SIZE) == 0;
    // After a failed write the frame is not closed. The bytes written so far are then short of
    // `total`, so the same comparison reports both kinds of failure.
    int written = ok ? KeyRecord_End(&b, CRC16_START_PRIVATE_KEY) : (int)b.length;
    if (written != (int)total) {
        LOG_DBG("resultSize: %i, dataSize: %i", written, (int)total);
        return -4;
    }
    *capacity = total;
    return (int)total;
}

int ComPrivateKey_ToBuffer(const ComPrivateKey* record, Buffer* buffer, uint32_t* size) {
    if (!record || !buffer) return -5;
    uint32_t total = ComPrivateKey_GetBytesSize(record) + KEYRECORD_FRAME;
    // Set before the room is checked, so a caller that gets -2 learns how many bytes are needed.
    if (size) *size = total;
    if (buffer->owned && buffer->autoGrow) {
        if (Buffer_ExpandTo(buffer, buffer->length + total) != 0) return -3;
    } else if (!buffer->writePtr) {
        return -4;
    } else if (buffer->size - buffer->length < total) {
        return -2;
    }
    // Taken after the growth, which may have changed both the size and the write position. ToBytes
    // receives the room in `capacity` and returns the bytes written in it, so the cursor moves by
    // exactly one record.
    uint32_t capacity = buffer->size - buffer->length;
    int rc = ComPrivateKey_ToBytes(record, buffer->writePtr, &capacity);
    if (rc < 0) {
        LOG_DBG("ComPrivateKey_ToBytes: %i", rc);
        return -5;
    }
    rc = Buffer_ForwardWrite(buffer, capacity);
    if (rc != 0) {
        LOG_DBG("Buffer_ForwardWrite: %i", rc);
        return -6;
    }
    return 0;
}

int ComPrivateKey_FromBytes(ComPrivateKey* record, const uint8_t* bytes, uint32_t* length) {
    // `length` is the number of bytes available on entry and the number consumed on success; a
    // failure leaves it alone.
    if (!record || !length) return -1;
    uint8_t version = 0;
    Buffer data;
    int rc = KeyRecord_Open(bytes, *length, CRC16_START_PRIVATE_KEY, &version, &data);
    if (rc == -2) LOG_INF("ComPrivateKey_FromBytes: version read = %u current = %u", (unsigned)version, 2u);
    if (rc != 0) return rc;
    // Counted from N and not from the fields read, so bytes left over behind the last known field
    // are skipped with the record.
    uint32_t consumed = data.length + KEYRECORD_FRAME;

    // Parsed into a scratch record first: a failure leaves the target as it was.
    ComPrivateKey next;
    // Declared after `next`, so it is destroyed first and wipes the copy while that still exists,
    // on success as well as on failure.
    RecordWipe wipe{&next};
    // The final assignment replaces the whole struct. Without this line an allocated record would
    // lose its flag and Dispose would no longer free it.
    next.owned = record->owned;
    uint8_t lockType = 0;
    uint16_t bits = 0, keyLength = 0;
    if (KeyRecord_ReadIdMail(&data, version, &next.id, next.mail) || Buffer_ReadUInt8(&data, &lockType) ||
        Buffer_ReadUInt16(&data, &bits))
        return -8;
    next.lockType = lockType;
    next.sizeIndex = ComKey_SizeIndexOfBits(bits);
    // Index 0 is the answer for a bit count that is not in the size table.
    if (next.sizeIndex == 0) return -5;
    if (Buffer_ReadUInt16(&data, &keyLength) != 0) return -8;
    // Has to come before the read, because the length is taken from the input and next.key holds
    // 1224 bytes.
    if (keyLength > COMPRIVATEKEY_KEY_MAX) return -6;
    if (KeyRecord_Read(&data, next.key, keyLength) != 0) return -8;
    next.keyLength = keyLength;
    // A locked record is accepted without looking into its key bytes. Whether they decrypt to a
    // matching key shows only when it is unlocked.
    if (next.lockType == COMPRIVATEKEY_LOCK_AES_256_CBC) {
        if (KeyRecord_Read(&data, next.iv, COMPRIVATEKEY_IV_SIZE) ||
            KeyRecord_Read(&data, next.salt, COMPRIVATEKEY_SALT_SIZE))
            return -8;
    } else {
        // Not locked: the key is ready for use as soon as it is loaded.
        rc = ComKey_InitializePtr(&next.unlocked);
        if (rc != 0) {
            LOG_DBG("ComKey_InitializePtr: %i", rc);
            return -7;
        }
        rc = ComKey_FromBytes(next.unlocked, next.key, next.keyLength);
        if (rc == 0 && !MatchesSize(next.unlocked, next.sizeIndex)) rc = -2;
        if (rc != 0) {
            LOG_DBG("ComKey_FromBytes: %i", rc);
            // RecordWipe would only erase the pointer, so the key object has to be released here.
            ComKey_DisposePtr(&next.unlocked);
            return -7;
        }
    }
    // The target is first touched here. Its old key is released before the pointer is overwritten,
    // and the new key passes to the record with the copy; the wipe of `next` afterwards clears
    // only the second pointer to it.
    ComKey_DisposePtr(&record->unlocked);
    *record = next;
    *length = consumed;
    return (int)consumed;
}

int ComPrivateKey_FromBuffer(ComPrivateKey* record, Buffer* buffer) {
    return KeyRecord_FromBuffer(record, buffer, ComPrivateKey_FromBytes, LOG_TAG, "ComPrivateKey_FromBytes");
}

int ComPrivateKey_GetHash(const ComPrivateKey* record, uint8_t digest[16]) {
    // Zeroed first, so a failure leaves a digest of zeros and not whatever the caller's array
    // held.
    memset(digest, 0, 16);
    // The serialised form may contain plain DER, hence an area that wipes itself. The hash covers
    // frame, CRC and lock data, so locking the same key again changes it with the new salt and IV.
    TZD_SecretArea<COMPRIVATEKEY_AREA> area;
    uint32_t n = area.size();
    int rc = ComPrivateKey_ToBytes(record, area.bytes, &n);
    if (rc < 0) {
        LOG_DBG("ComPrivateKey_ToBytes: %i", rc);
        return -1;
    }
    MD5_Hash(area.bytes, n, digest);
    return 0;
}

int ComPrivateKey_GetHashFromFile(const char* id, uint8_t digest[16]) {
    char path[FILE_PATH_MAX];
    FormatPath(path, sizeof path, id);
    return File_Hash(nullptr, path, digest);
}

int ComPrivateKey_ValidateHashFromFile(const char* id, const uint8_t digest[16]) {
    char path[FILE_PATH_MAX];
    FormatPath(path, sizeof path, id);
    // Everything but a reported match becomes -1, so the caller cannot tell a different digest
    // from a file that could not be checked.
    return MD5_ValidateFile(path, digest) == 1 ? 0 : -1;
}

void ComPrivateKey_Dispose(ComPrivateKey* record) {
    if (!record) return;
    // The order counts: the key is released while its pointer still exists, and `owned` is read
    // before the wipe clears it. A record that is not owned stays behind as zero bytes, so its
    // size index is 0 and it is not valid.
    ComKey_DisposePtr(&record->unlocked);
    uint8_t owned = record->owned;
    TZD_AES_ZEROMEM(record, sizeof *record);
    if (owned) WAllocator_Free(record);
}

void ComPrivateKey_DisposePtr(ComPrivateKey** record) {
    if (!record || !*record) return;
    ComPrivateKey_Dispose(*record);
    *record = nullptr;
}

// ---- key operations ----

bool ComPrivateKey_IsValid(const ComPrivateKey* record) {
    // Looks at the size index only. A valid record may still be locked, and its key bytes need not
    // have been parsed.
    return record && (record->sizeIndex == 1 || record->sizeIndex == 2);
}

bool ComPrivateKey_IsUnlocked(const ComPrivateKey* record) {
    return record && record->unlocked;
}

int ComPrivateKey_SetMail(ComPrivateKey* record, const char* mail) {
    // The length is checked before anything is written, so the copy below is never cut and a mail
    // that is too long leaves the old one in place.
    if (!record || !mail || strlen(mail) > COMPRIVATEKEY_MAIL_MAX) return -1;
    snprintf(record->mail, sizeof record->mail, "%s", mail);
    return 0;
}

int ComPrivateKey_Generate(ComPrivateKey* record, uint32_t sizeIndex, const char* id) {
    if (!record || sizeIndex > 2) return -1;
    // An id text replaces the record's id. Without one an existing id is kept, so a new key can go
    // under the same file name, and only an empty id gets a new UUID.
    if (id) {
        if (uuid_Parse(&record->id, id) != 0) return -1;
    } else if (uuid_IsEmpty(&record->id)) {
        uuid_Generate(&record->id);
    }
    int rc = 0;
    // A ComKey that is already held is reused, so pointers handed out earlier now refer to the new
    // key.
    if (!record->unlocked && (rc = ComKey_InitializePtr(&record->unlocked)) != 0) {
        LOG_DBG("ComKey_InitializePtr: %i", rc);
        return -2;
    }
    rc = ComKey_Generate(record->unlocked, sizeIndex);
    if (rc != 0) {
        LOG_DBG("ComKey_Generate: %i", rc);
        return -3;
    }
    // The DER is exported aside first, so a failed export leaves the stored bytes, length and size
    // index untouched. The area is as large as record->key, so the copy below always fits.
    TZD_SecretArea<COMPRIVATEKEY_KEY_MAX> der;
    uint32_t n = 0;
    rc = ComKey_ToBytes(record->unlocked, COMKEY_EXPORT_PRIVATE, der.bytes, der.size(), &n);
    if (rc != 0) {
        LOG_DBG("ComKey_ToBytes(%i): %i", (int)n, rc);
        return -4;
    }
    // Cleared over the full array, so the tail of a longer earlier key does not stay behind the
    // new one.
    TZD_AES_ZEROMEM(record->key, sizeof record->key);
    memcpy(record->key, der.bytes, n);
    record->keyLength = (uint16_t)n;
    record->sizeIndex = sizeIndex;
    // A locked record now holds plain DER: it must not keep claiming to be locked.
    if (IsLocked(record)) {
        record->lockType = COMPRIVATEKEY_LOCK_NONE;
        TZD_AES_ZEROMEM(record->iv, sizeof record->iv);
        TZD_AES_ZEROMEM(record->salt, sizeof record->salt);
    }
    return 0;
}

int ComPrivateKey_ExportPublicKey(ComPrivateKey* record, ComPublicKey* publicKey) {
    if (!record || !publicKey) return -1;
    // The key stays unlocked in the record afterwards; a caller that does not want that has to
    // call SoftLock.
    ComKey* key = ComPrivateKey_SoftUnlock(record);
    LOG_DBG("ComPrivateKey_SoftUnlock: %p", (void*)key);
    if (!key) return -1;
    uint8_t der[PUBLIC_DER_AREA];
    uint32_t n = 0;
    int rc = ComKey_ToBytes(key, COMKEY_EXPORT_PUBLIC, der, sizeof der, &n);
    if (rc != 0) {
        LOG_DBG("ComKey_Export: %i", rc);
        return -2;
    }
    // Only id, size, key and DER length are set. Mail, expiry and signature fields of the public
    // record keep their values.
    uuid_Set(&publicKey->id, &record->id);
    publicKey->sizeIndex = record->sizeIndex;
    if (!publicKey->key && (rc = ComKey_InitializePtr(&publicKey->key)) != 0) {
        LOG_DBG("ComKey_InitializePtr: %i", rc);
        return -3;
    }
    // Going through the DER gives the public record a key object of its own with the public half
    // only, so either record can be disposed first.
    rc = ComKey_FromBytes(publicKey->key, der, n);
    if (rc != 0) {
        LOG_DBG("ComKey_FromBytes: %i", rc);
        return -4;
    }
    // ComPublicKey_GetBytesSize counts this stored length, so it has to be right before the record
    // is first serialised.
    publicKey->derLength = (uint16_t)n;
    return 0;
}

int ComPrivateKey_Lock(ComPrivateKey* record) {
    if (!record) return -2;
    // What gets encrypted is record->key, which holds plain DER only while the type is not
    // AES_256_CBC. This check prevents encrypting ciphertext a second time.
    if (record->lockType == COMPRIVATEKEY_LOCK_AES_256_CBC) return -1;
    if (!record->unlocked) return -2;
    // A failed random source must never leave a zero salt or IV behind a lock.
    if (s_read_TZD_ChosenRandomFunc(record->salt, COMPRIVATEKEY_SALT_SIZE) != 0) return -4;
    TZD_SecretArea<WRAP_KEY_SIZE> wrap;
    // Asked with the record's id text, as in DeriveUnlockKey; a locked record therefore has to
    // keep its id to be unlocked again.
    int rc = wrap_key_read(record->id.text, wrap.bytes);
    if (rc != 0) {
        LOG_ERR("Failed to get wrap key: %i", rc);
        return -3;
    }
    TZD_AESKey aes;
    // In place before the key is derived, so each return below passes through the guard.
    TZD_AESKeyGuard aesGuard{&aes};
    rc = TZD_AESKeyGenerateKey(wrap.bytes, record->salt, COMPRIVATEKEY_SALT_SIZE, TZD_AES_KEYGEN_ITERATIONS,
                               &aes);
    if (rc != 0) {
        LOG_DBG("TZD_AESKeyGenerateKey: %i", rc);
        return -4;
    }
    uint8_t iv[COMPRIVATEKEY_IV_SIZE];
    if (s_read_TZD_ChosenRandomFunc(iv, sizeof iv) != 0) return -5;
    memcpy(record->iv, iv, sizeof iv);
    TZD_AESKey_SetIV(&aes, iv);
    // Encrypted aside, so a failure leaves the plain DER and the old lock type usable. CBC works
    // in blocks of 16: a DER of 1192 bytes is padded to 1200, still below 1224.
    uint8_t cipher[COMPRIVATEKEY_KEY_MAX];
    uint32_t n = sizeof cipher;
    rc = TZD_AESEncryption_QuickEncrypt(&aes, record->key, record->keyLength, cipher, &n);
    if (rc != 0) {
        LOG_DBG("TZD_AESEncryption_QuickEncrypt(%i): %i", (int)record->keyLength, rc);
        return -5;
    }
    TZD_AES_ZEROMEM(record->key, sizeof record->key);
    memcpy(record->key, cipher, n);
    record->keyLength = (uint16_t)n;
    // The type changes only once the ciphertext is in place. The ComKey goes last, and pointers
    // obtained from an unlock are invalid from then on.
    record->lockType = COMPRIVATEKEY_LOCK_AES_256_CBC;
    ComKey_DisposePtr(&record->unlocked);
    return 0;
}

// The AES key of a locked record: from the wrap key, else from the passphrase
// file. true when derived into `aes`.
static bool DeriveUnlockKey(const ComPrivateKey* record, TZD_AESKey* aes) {
    TZD_SecretArea<WRAP_KEY_SIZE> wrap;
    int rc = wrap_key_read(record->id.text, wrap.bytes);
    if (rc == 0) {
        // Salt size and iteration count have to equal those in Lock, otherwise another AES key
        // comes out.
        rc = TZD_AESKeyGenerateKey(wrap.bytes, record->salt, COMPRIVATEKEY_SALT_SIZE,
                                   TZD_AES_KEYGEN_ITERATIONS, aes);
    } else {
        LOG_ERR("Failed to get wrap key: %i", rc);
        char path[FILE_PATH_MAX];
        // The file is looked up relative to the working directory and not under "certs". Lock
        // never uses it, so a record opened this way and locked again depends on the wrap key from
        // then on.
        snprintf(path, sizeof path, "%.1019s.pwd", record->id.text);
        LOG_DBG("Attempting legacy passphrase method with file: %s", path);
        if (!File_Exist(path)) return false;
        LOG_DBG("No wrap key found for private key %s! Using legacy passphrase from file: %s",
                record->id.text, path);
        char* passphrase = File_ReadPathToString(path);
        if (!passphrase) {
            LOG_ERR("Failed to read passphrase from file: %s", path);
            return false;
        }
        rc = TZD_AESKeyGenerateKeyFromPassphrase(passphrase, record->salt, COMPRIVATEKEY_SALT_SIZE,
                                                 TZD_AES_KEYGEN_ITERATIONS, aes);
        // Wiped before the result is looked at, so the text is gone in both cases, and before the
        // free, while it is still allocated.
        TZD_AES_ZEROMEM(passphrase, strlen(passphrase));
        WAllocator_Free(passphrase);
    }
    if (rc != 0) {
        LOG_DBG("TZD_AESKeyGenerateKey: %i", rc);
        return false;
    }
    return true;
}

static ComKey* UnlockRecord(ComPrivateKey* record, bool hard) {
    if (!record) return nullptr;
    LOG_DBG("Unlocking private key %s...", record->id.text);
    if (record->unlocked) {
        // A soft unlock is content with any key already held. A hard unlock of a locked record
        // drops it and decrypts again, because it also needs the DER to store.
        if (!hard || record->lockType == COMPRIVATEKEY_LOCK_UNLOCKED) return record->unlocked;
        ComKey_DisposePtr(&record->unlocked);
    }
    if (record->lockType == COMPRIVATEKEY_LOCK_NONE) {
        LOG_DBG("Private key %s lock_type is none!", record->id.text);
        return nullptr;
    }
    LOG_DBG("Private key %s is locked with lock type: %i", record->id.text, (int)record->lockType);
    int rc = 0;
    if (record->lockType == COMPRIVATEKEY_LOCK_UNLOCKED) {
        LOG_DBG("Private key %s is not locked!", record->id.text);
        if ((rc = ComKey_InitializePtr(&record->unlocked)) != 0) {
            LOG_DBG("ComKey_InitializePtr: %i", rc);
            return nullptr;
        }
        // The bytes are already DER, so they are imported without a cipher. On failure the return
        // below relies on ComKey_DisposePtr leaving a null pointer.
        if (ComKey_FromBytes(record->unlocked, record->key, record->keyLength) != 0 ||
            !MatchesSize(record->unlocked, record->sizeIndex))
            ComKey_DisposePtr(&record->unlocked);
        return record->unlocked;
    }

    TZD_AESKey aes;
    TZD_AESKeyGuard aesGuard{&aes};
    if (!DeriveUnlockKey(record, &aes)) return nullptr;
    TZD_AESKey_SetIV(&aes, record->iv);
    TZD_SecretArea<UNLOCK_SCRATCH> plain;
    uint32_t n = plain.size();
    rc = TZD_AESEncryption_QuickDecrypt(&aes, record->key, record->keyLength, plain.bytes, &n);
    if (rc != 0) {
        LOG_DBG("TZD_AESEncryption_QuickDecrypt(%i): %i", (int)record->keyLength, rc);
        LOG_ERR("Failed to unlock private key %s!", record->id.text);
        return nullptr;
    }
    // Created only after decryption succeeded, so the failures above have no key object to
    // release.
    if ((rc = ComKey_InitializePtr(&record->unlocked)) != 0) {
        LOG_DBG("ComKey_InitializePtr: %i", rc);
        return nullptr;
    }
    rc = ComKey_FromBytes(record->unlocked, plain.bytes, n);
    if (rc == 0 && !MatchesSize(record->unlocked, record->sizeIndex)) rc = -2;
    if (rc != 0) {
        ComKey_DisposePtr(&record->unlocked);
        LOG_DBG("ComKey_FromBytes: %i", rc);
        // A wrong wrap key passes the padding check now and then (random bytes
        // ending in 01); the key material then fails to parse, and that is the
        // same failed unlock.
        LOG_ERR("Failed to unlock private key %s!", record->id.text);
        return nullptr;
    }
    // Only the hard form rewrites the record, and only after the key was parsed and its size
    // matched. The plaintext is no longer than the ciphertext it came from, so it fits. IV and
    // salt are dropped because the next Lock draws new ones. Saving after this writes plain DER.
    if (hard) {
        TZD_AES_ZEROMEM(record->key, sizeof record->key);
        memcpy(record->key, plain.bytes, n);
        record->keyLength = (uint16_t)n;
        record->lockType = COMPRIVATEKEY_LOCK_UNLOCKED;
        TZD_AES_ZEROMEM(record->iv, sizeof record->iv);
        TZD_AES_ZEROMEM(record->salt, sizeof record->salt);
    }
    LOG_DBG("Private key %s unlocked!", record->id.text);
    return record->unlocked;
}

ComKey* ComPrivateKey_SoftUnlock(ComPrivateKey* record) {
    return UnlockRecord(record, false);
}

ComKey* ComPrivateKey_Unlock(ComPrivateKey* record) {
    return UnlockRecord(record, true);
}

void ComPrivateKey_SoftLock(ComPrivateKey* record) {
    // The stored bytes stay. With lock type 0 or 1 a later soft unlock rebuilds the key from them;
    // with 255 it returns null.
    if (record) ComKey_DisposePtr(&record->unlocked);
}

void ComPrivateKey_GeneratePassphrase(char* buffer, uint32_t length) {
    if (!buffer || !length) return;
    s_read_TZD_ChosenRandomFunc(buffer, length);
    for (uint32_t i = 0; i < length; i++) {
        // The byte taken as signed and widened: bytes from 128 land on (b + 24) mod 88.
        uint64_t widened = (uint64_t)(int64_t)(int8_t)buffer[i];
        // Byte 65 gives index 65, which is 'f'. Byte 200 is -56 when signed and gives (200 + 24)
        // mod 88 = 48, which is 'S'.
        buffer[i] = ComPrivateKey_CharacterSet[widened % (COMPRIVATEKEY_CHARACTERS - 1)];
    }
}

int ComPrivateKey_Printf(const char* title, const ComPrivateKey* record) {
    if (!record) return 0;
    LOG_DBG("--------------%s--------------", title ? title : "ComPrivateKey");
    LOG_DBG("id: %s", record->id.text);
    LOG_DBG("mail: %s", record->mail);
    if (!ComPrivateKey_IsValid(record)) {
        LOG_DBG("key: NO KEY!");
    } else if (record->lockType == COMPRIVATEKEY_LOCK_NONE) {
        LOG_DBG("lock_type: None");
    } else if (record->lockType == COMPRIVATEKEY_LOCK_UNLOCKED) {
        LOG_DBG("lock_type: Unlocked");
    } else if (record->lockType == COMPRIVATEKEY_LOCK_AES_256_CBC) {
        char iv[2 * COMPRIVATEKEY_IV_SIZE + 1], salt[2 * COMPRIVATEKEY_SALT_SIZE + 1];
        // Each text gets its own array of two digits per byte plus a terminator (33 and 129), so
        // both can stand in one log line even if hex_toString reuses its buffer.
        snprintf(iv, sizeof iv, "%s", hex_toString(record->iv, COMPRIVATEKEY_IV_SIZE));
        snprintf(salt, sizeof salt, "%s", hex_toString(record->salt, COMPRIVATEKEY_SALT_SIZE));
        // The stored key is shown by its length only: not even its ciphertext reaches a log.
        LOG_DBG("lock_type: AES_256_CBC\r\nIV: %s\r\nSalt: %s\r\n\r\nKey (encrypted): %u bytes", iv, salt,
                (unsigned)record->keyLength);
    } else {
        LOG_ERR("lock_type: Unknown!");
    }
    LOG_DBG("----------------------------------------");
    return 0;
}
