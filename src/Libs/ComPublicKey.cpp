// ComPublicKey: the public key records of the device, of remote parties, of
// the authentication server and of the bundle master key, and their files in
// "certs". A record owns its ComKey. Reading is all or nothing: a record that
// does not parse leaves the target as it was. Used by the key bootstrap, the
// authentication client and the bundle check; no task of its own.
#include "Libs/ComPublicKey.h"

#include <cstdio>
#include <cstring>

#include "Libs/ComKey.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/KeyRecord.h"
#include "Libs/TZD_RSA.h"
#include "Libs/crc.h"
#include "Libs/hex.h"
#include "Libs/md5.h"
#include "Libs/time_text.h"
#include "core/NLog.h"
#include "core/WAllocator.h"

// Turns public key records into framed bytes and back, and signs or checks them. Files, buffers,
// Copy and GetHash go through ToBytes and FromBytes, which encode the DER anew from the ComKey,
// while derLength remembers its size for GetBytesSize. Signing and verifying share one function,
// so both build the same content from id, expiry and DER. A loaded signature is at first only a
// claim: isSigned says that one is present, isVerified that a check with a key has passed.
static const char LOG_TAG[] = "ComPublicKey";

constexpr char CERTS_FOLDER[] = "certs";
// 16 + 1 + 8 + 2 + 2 + 2 = 31 bytes. A signed record adds the signer's id (16) and the signature
// on top of mail and DER.
constexpr uint32_t FIXED_DATA = 31; // id, mail length, expiry, key size, DER length, signer key size
// The id and expiry take 24 bytes of this, which leaves 2024 for the DER.
constexpr uint32_t SIGNED_CONTENT = 2048;

// An index outside the table counts as 0 bytes, so the size functions never read past it.
static uint32_t SignatureBytes(uint32_t index) {
    return index < ComKey_Size_Count ? ComKey_Sign_Size_Value[index] : 0;
}
static uint32_t KeyBits(uint32_t index) {
    return index < ComKey_Size_Count ? ComKey_Size_Value[index] : 0;
}

// The record's own path, copied out of the shared buffer.
// "certs/<id>.public" into `out`. The id is written in its canonical form when
// it is a UUID; any other text that could lead out of "certs" ('/', "..") is
// replaced by nothing, which names no key file.
static void FormatPath(char* out, size_t size, const char* id) {
    // Kept at function level because `id` may point into it when the path is formatted.
    uuid parsed;
    if (id && uuid_Parse(&parsed, id) == 0)
        id = parsed.text;
    else if (!id || !File_NameIsSafe(id))
        id = "";
    snprintf(out, size, "%s/%.1000s.public", CERTS_FOLDER, id);
}

static void OwnPath(const ComPublicKey* record, char (&path)[FILE_PATH_MAX]) {
    FormatPath(path, sizeof path, record->id.text);
}

// ---- records and files ----

int ComPublicKey_Initialize(ComPublicKey* record, const char* id) {
    // Expects a record without a key, since the reset below overwrites the pointer without
    // releasing it.
    if (!record) return -1;
    int rc = TZD_RSA_InitializeLib();
    if (rc != 0) {
        LOG_DBG("TZD_RSA_InitializeLib: %i", rc);
        return -1;
    }
    *record = ComPublicKey{};
    if (!id) return 0;
    if (uuid_Parse(&record->id, id) != 0) {
        LOG_ERR("uuid_Parse failed for id: \"%s\"", id);
        return -2;
    }
    // A missing or unreadable file gives 0 and not an error; the parsed id stays in the record.
    return ComPublicKey_Load(record) == 0 ? 1 : 0;
}

int ComPublicKey_InitializePtr(const char* id, ComPublicKey** out) {
    return KeyRecord_InitializePtr(id, out, ComPublicKey_Initialize, ComPublicKey_Dispose, LOG_TAG,
                                   "ComPublicKey_Initialize");
}

// The result is overwritten by the next user of g_StringBuffer, so copy it if it has to last.
const char* ComPublicKey_GetPath(const char* id) {
    FormatPath(g_StringBuffer, g_StringBuffer_Size, id);
    return g_StringBuffer;
}

int ComPublicKey_LoadFromFile(ComPublicKey* record, const char* path) {
    if (!record) return -1;
    char own[FILE_PATH_MAX];
    if (!path) {
        OwnPath(record, own);
        path = own;
    }
    return KeyRecord_Load(record, path, ComPublicKey_FromBytes, true, LOG_TAG, "ComPublicKey_FromBytes");
}

int ComPublicKey_Load(ComPublicKey* record) {
    return ComPublicKey_LoadFromFile(record, nullptr);
}

int ComPublicKey_SaveToFile(ComPublicKey* record, const char* path) {
    if (!record) return -2;
    char own[FILE_PATH_MAX];
    if (!path) {
        OwnPath(record, own);
        path = own;
    }
    // The mode lets everyone read the file, which suits a record without secret parts; only the
    // owner may write. The record is not const because ToBytes updates derLength.
    return KeyRecord_Save(record, path, 0644, ComPublicKey_ToBytes, LOG_TAG, "public",
                          "2. ComPublicKey_ToBytes");
}

int ComPublicKey_Save(ComPublicKey* record) {
    return ComPublicKey_SaveToFile(record, nullptr);
}

uint32_t ComPublicKey_GetBytesSize(const ComPublicKey* record) {
    if (!record) return 0;
    // Relies on the stored derLength and does not encode the key. With a 10-character mail, a DER
    // of 140 bytes and a 2048-bit signer, N is 31 + 10 + 140 + 16 + 256 = 453, or 458 bytes with
    // the frame.
    uint32_t n = FIXED_DATA + (uint32_t)strnlen(record->mail, sizeof record->mail) + record->derLength;
    if (record->signSizeIndex != 0) n += UUID_SIZE + SignatureBytes(record->signSizeIndex);
    return n;
}

int ComPublicKey_ToBytes(ComPublicKey* record, uint8_t* out, uint32_t* capacity) {
    if (!record || !record->key || !capacity) return -1;
    // Sizes outside the tables would write a record that no reader takes back.
    if (record->sizeIndex == 0 || record->sizeIndex >= ComKey_Size_Count ||
        record->signSizeIndex >= ComKey_Size_Count)
        return -5;
    uint32_t n = ComPublicKey_GetBytesSize(record);
    uint32_t total = n + KEYRECORD_FRAME;
    Buffer b;
    if (*capacity < total || KeyRecord_Begin(&b, out, *capacity, n) != 0) return -3;
    // What still follows the DER: signer key size (2), for a signed record the signer's id and
    // signature, and the CRC (2). With a 2048-bit signer that is 2 + 272 + 2 = 276.
    uint32_t tail = 2 + (record->signSizeIndex ? UUID_SIZE + SignatureBytes(record->signSizeIndex) : 0) + 2;
    if (KeyRecord_WriteIdMail(&b, &record->id, record->mail) || Buffer_AddUInt64(&b, record->expiry) ||
        Buffer_AddUInt16(&b, (uint16_t)KeyBits(record->sizeIndex)))
        return -5;
    // The offset of the length field is kept because the DER length is known only after encoding.
    // A zero holds the place until it is patched below.
    uint32_t derField = b.length;
    if (Buffer_AddUInt16(&b, 0) != 0) return -5;
    // The DER goes straight into the output, with the room left up to N + 5.
    uint32_t room = total > b.length + tail ? total - b.length - tail : 0, der = 0;
    int rc = ComKey_ToBytes(record->key, COMKEY_EXPORT_PUBLIC, b.writePtr, room, &der);
    if (rc != 0) {
        LOG_DBG("ComKey_ToBytes(%i): %i", (int)room, rc);
        return -4;
    }
    // ComKey_ToBytes wrote directly at the write position, so the cursor has to be moved past
    // those bytes by hand.
    Buffer_ForwardWrite(&b, der);
    Buffer_WriteUInt16(&b, derField, (uint16_t)der);
    // Updated before the size comparison at the end. If the stored length was too large this call
    // still returns -5, but the next one counts with the right value.
    record->derLength = (uint16_t)der;
    if (Buffer_AddUInt16(&b, (uint16_t)KeyBits(record->signSizeIndex)) != 0) return -5;
    if (record->signSizeIndex != 0 &&
        (Buffer_AddBuffer(&b, record->signerId.data, UUID_SIZE) ||
         Buffer_AddBuffer(&b, record->signature, SignatureBytes(record->signSizeIndex))))
        return -5;
    int written = KeyRecord_End(&b, CRC16_START_PUBLIC_KEY);
    if (written != (int)total) {
        LOG_DBG("resultSize: %i, totalSize: %i", written, (int)total);
        return -5;
    }
    *capacity = total;
    return (int)total;
}

int ComPublicKey_ToBuffer(ComPublicKey* record, Buffer* buffer, uint32_t* size) {
    if (!record || !record->key || !buffer) return -1;
    uint32_t total = ComPublicKey_GetBytesSize(record) + KEYRECORD_FRAME;
    // Given to the caller even if the room then turns out too small.
    if (size) *size = total;
    if (buffer->owned && buffer->autoGrow) {
        if (Buffer_ExpandTo(buffer, buffer->length + total) != 0) return -4;
    } else if (!buffer->writePtr || buffer->size - buffer->length < total) {
        return -3;
    }
    // Read after a possible growth. ToBytes replaces the room in `capacity` by the bytes written,
    // which is then the distance to move the cursor.
    uint32_t capacity = buffer->size - buffer->length;
    int rc = ComPublicKey_ToBytes(record, buffer->writePtr, &capacity);
    if (rc < 0) {
        LOG_DBG("1. ComPublicKey_ToBytes: %i", rc);
        return -5;
    }
    rc = Buffer_ForwardWrite(buffer, capacity);
    if (rc != 0) {
        LOG_DBG("Buffer_ForwardWrite: %i", rc);
        return -6;
    }
    return 0;
}

int ComPublicKey_FromBytes(ComPublicKey* record, const uint8_t* bytes, uint32_t* length) {
    if (!record || !length) return -1;
    uint8_t version = 0;
    Buffer data;
    int rc = KeyRecord_Open(bytes, *length, CRC16_START_PUBLIC_KEY, &version, &data);
    if (rc != 0) return rc;
    // Comes from N, so surplus bytes at the end of the data part are skipped together with the
    // record.
    uint32_t consumed = data.length + KEYRECORD_FRAME;

    // Parsed into a scratch record first: a failure leaves the target as it was.
    ComPublicKey next;
    // Kept across the final struct copy, otherwise Dispose would not free an allocated record.
    next.owned = record->owned;
    uint16_t bits = 0, derLength = 0, signerBits = 0;
    if (KeyRecord_ReadIdMail(&data, version, &next.id, next.mail) || Buffer_ReadUInt64(&data, &next.expiry) ||
        Buffer_ReadUInt16(&data, &bits))
        return -9;
    next.sizeIndex = ComKey_SizeIndexOfBits(bits);
    if (next.sizeIndex == 0) return -5;
    // The importer reads the DER in place from the input, so the stated length has to be checked
    // against the unread bytes first.
    if (Buffer_ReadUInt16(&data, &derLength) || data.unread < derLength) return -9;
    rc = ComKey_InitializePtr(&next.key);
    if (rc != 0) {
        LOG_DBG("ComKey_InitializePtr: %i", rc);
        return -6;
    }
    rc = ComKey_FromBytes(next.key, Buffer_GetReadPtr(&data), derLength);
    // A public record holds a public key whose modulus is the size it states.
    if (rc == 0 && (next.key->type != COMKEY_TYPE_PUBLIC || ComKey_GetModulusSize(next.key) * 8 != bits))
        rc = -2;
    if (rc != 0) {
        LOG_DBG("ComKey_FromBytes(%u): %i", (unsigned)derLength, rc);
        ComKey_DisposePtr(&next.key);
        return -7;
    }
    // The import did not move the read cursor; the signer fields start behind the DER.
    Buffer_ForwardRead(&data, derLength);
    next.derLength = derLength;
    // From here on `next` holds a key, so failures are collected in `result` and leave through one
    // exit that releases it.
    int result = 0;
    if (Buffer_ReadUInt16(&data, &signerBits) != 0) {
        // A signer size of 0 means an unsigned record, which ends here successfully with sign
        // index 0. A nonzero size that is not in the table is refused, because the signature
        // length could not be known.
        result = -9;
    } else if (signerBits != 0 && ComKey_SizeIndexOfBits(signerBits) == 0) {
        result = -8;
    } else if ((next.signSizeIndex = ComKey_SizeIndexOfBits(signerBits)) != 0) {
        uint8_t signer[UUID_SIZE];
        if (KeyRecord_Read(&data, signer, UUID_SIZE) ||
            KeyRecord_Read(&data, next.signature, SignatureBytes(next.signSizeIndex))) {
            result = -9;
        } else {
            uuid_SetData(&next.signerId, signer, UUID_SIZE);
            // Says only that a signature is present. The result of the self-check below does not
            // decide whether the record loads, so callers have to look at isVerified or call
            // Verify with the signer's key.
            next.isSigned = 1;
            // Only a self-signature can be checked here; others wait for the signer's key.
            if (uuid_Compare(&next.signerId, &next.id) == 0) ComPublicKey_Verify(&next, next.key);
        }
    }
    if (result != 0) {
        ComKey_DisposePtr(&next.key);
        return result;
    }
    // First change to the target. The old key is released before its pointer is overwritten, and
    // ownership of the new key moves over with the copy.
    ComKey_DisposePtr(&record->key);
    *record = next;
    *length = consumed;
    return (int)consumed;
}

int ComPublicKey_FromBuffer(ComPublicKey* record, Buffer* buffer) {
    return KeyRecord_FromBuffer(record, buffer, ComPublicKey_FromBytes, LOG_TAG, "ComPublicKey_FromBytes");
}

// Copies by serialising and parsing, so the destination gets its own ComKey and keeps its own
// `owned` flag. isVerified is not part of the bytes: it is set again only for a self-signature
// that checks out. If a step fails the destination stays unchanged, and nothing is reported.
void ComPublicKey_Copy(ComPublicKey* destination, ComPublicKey* source) {
    if (!destination || !source) return;
    Buffer b;
    if (Buffer_Allocate(&b, 1024, 1) != 0) return;
    if (ComPublicKey_ToBuffer(source, &b, nullptr) == 0) ComPublicKey_FromBuffer(destination, &b);
    Buffer_Free(&b);
}

int ComPublicKey_GetHash(ComPublicKey* record, uint8_t digest[16]) {
    // A failure therefore returns zeros in the digest. On success the hash covers the complete
    // framed form, so signing the record again or changing its mail changes it.
    memset(digest, 0, 16);
    uint8_t area[COMPUBLICKEY_AREA];
    uint32_t n = sizeof area;
    int rc = ComPublicKey_ToBytes(record, area, &n);
    if (rc < 0) {
        LOG_DBG("3. ComPublicKey_ToBytes: %i", rc);
        return -1;
    }
    MD5_Hash(area, n, digest);
    return 0;
}

int ComPublicKey_GetHashFromFile(const char* id, uint8_t digest[16]) {
    char path[FILE_PATH_MAX];
    FormatPath(path, sizeof path, id);
    return File_Hash(nullptr, path, digest);
}

int ComPublicKey_ValidateHashFromFile(const char* id, const uint8_t digest[16]) {
    char path[FILE_PATH_MAX];
    FormatPath(path, sizeof path, id);
    // A differing digest and a file that could not be checked both end as -1.
    return MD5_ValidateFile(path, digest) == 1 ? 0 : -1;
}

void ComPublicKey_Dispose(ComPublicKey* record) {
    if (!record) return;
    // The key goes first because the record itself may be freed next. For a record that is not
    // owned the other fields are left as they are.
    ComKey_DisposePtr(&record->key);
    if (record->owned) WAllocator_Free(record);
}

void ComPublicKey_DisposePtr(ComPublicKey** record) {
    if (!record || !*record) return;
    ComPublicKey_Dispose(*record);
    *record = nullptr;
}

// ---- keys, signatures and lookup ----

bool ComPublicKey_IsValid(const ComPublicKey* record) {
    return record && record->key;
}

ComKey* ComPublicKey_GetKey(const ComPublicKey* record) {
    // The key is lent, not given: it stays with the record and is released when that is disposed
    // or loaded again.
    return record ? record->key : nullptr;
}

int ComPublicKey_SetMail(ComPublicKey* record, const char* mail) {
    // Checked before writing, so the copy is never cut short. The mail is not among the signed
    // fields, so changing it leaves a signature matching.
    if (!record || !mail || strlen(mail) > COMPUBLICKEY_MAIL_MAX) return -1;
    snprintf(record->mail, sizeof record->mail, "%s", mail);
    return 0;
}

// The caller picks the key. Verifying neither compares the expiry with a clock nor checks that
// `key` belongs to signerId, so both remain the caller's task.
int ComPublicKey_SignVerify(ComPublicKey* record, int sign, uint64_t expiry, const uuid* signerId,
                            const ComKey* key) {
    if (!record || !record->key) return -1;
    // Set before the content is built, because the expiry is part of what gets signed.
    if (sign) record->expiry = expiry;
    uint8_t content[SIGNED_CONTENT];
    Buffer b;
    Buffer_Set(&b, content, sizeof content);
    Buffer_AddBuffer(&b, record->id.data, UUID_SIZE);
    Buffer_AddUInt64(&b, record->expiry);
    uint32_t der = 0;
    int rc = ComKey_ToBytes(record->key, COMKEY_EXPORT_PUBLIC, b.writePtr, b.size - b.length, &der);
    if (rc != 0) {
        LOG_DBG("ComKey_ToBytes(%i): %i", (int)(b.size - b.length), rc);
        return -2;
    }
    // The DER was written behind id and expiry without moving the cursor, so its length is added
    // by hand. A DER of 270 bytes makes 16 + 8 + 270 = 294 bytes to sign.
    uint32_t length = b.length + der;
    if (sign) {
        uint32_t signatureLength = sizeof record->signature;
        rc = ComKey_CreateSignature(key, content, length, record->signature, &signatureLength);
        if (rc != 0) {
            LOG_DBG("ComKey_CreateSignature(%i): %i", (int)signatureLength, rc);
            return -3;
        }
        // The signature's length follows the signer's key and not the key in this record: 128
        // bytes stand for a 1024-bit signer, 256 for a 2048-bit one. Another length has no index
        // and could not be stored.
        uint32_t index = signatureLength == 128 ? 1 : signatureLength == 256 ? 2 : 0;
        if (index == 0) return -4;
        record->signSizeIndex = index;
        // Without a signer id the record counts as signed by itself.
        uuid_Set(&record->signerId, signerId ? signerId : &record->id);
        record->isSigned = 1;
    } else {
        if (record->signSizeIndex == 0) return -5;
        rc = ComKey_VerifySignature(key, content, length, record->signature,
                                    SignatureBytes(record->signSizeIndex));
        if (rc != 0) {
            LOG_DBG("ComKey_VerifySignature: %i", rc);
            return -6;
        }
        // Reached only after the signature check has passed; a failed check has returned above.
        record->isVerified = 1;
    }
    // Compares the two ids only; which key made the signature plays no part.
    record->isSelfSigned = uuid_Compare(&record->signerId, &record->id) == 0;
    return 0;
}

int ComPublicKey_Sign(ComPublicKey* record, uint64_t expiry, const uuid* signerId, const ComKey* signerKey) {
    return ComPublicKey_SignVerify(record, 1, expiry, signerId, signerKey);
}

int ComPublicKey_Verify(ComPublicKey* record, const ComKey* signerKey) {
    return ComPublicKey_SignVerify(record, 0, 0, nullptr, signerKey);
}

// Reads the public records in "certs" one after another until a mail matches. If several carry the
// same mail, the first in folder order wins.
int ComPublicKey_MailToID(const char* mail, uuid* id) {
    ComPublicKey scratch;
    int rc = ComPublicKey_Initialize(&scratch, nullptr);
    if (rc != 0) {
        LOG_DBG("ComPublicKey_Initialize: %i", rc);
        return -1;
    }
    bool found = false;
    FolderListing listing;
    if (Folder_Open(&listing, CERTS_FOLDER) == 0) {
        for (; !found && Folder_HasNext(&listing); Folder_Next(&listing)) {
            FolderItem item;
            if (Folder_ReadItem(&listing, &item) != 0 || item.isDirectory) continue;
            size_t n = strlen(item.name);
            // The suffix has 7 characters. Testing the length first keeps the pointer inside the
            // name and also skips a file called just ".public".
            if (n <= 7 || strcmp(item.name + n - 7, ".public") != 0) continue;
            LOG_DBG("File name found: %s", item.name);
            // One scratch record serves the whole scan, because each successful load releases the
            // previous key.
            rc = ComPublicKey_LoadFromFile(&scratch, item.filePath);
            LOG_DBG("ComPublicKey_LoadFromFile: %i", rc);
            // A file that does not load is passed over. Scratch may still hold the record before
            // it, so its mail must not be compared.
            if (rc != 0) continue;
            LOG_DBG("\"%s\" > \"%s\"", scratch.mail, mail ? mail : "");
            // The comparison is exact, including case. A null mail matches nothing, so the whole
            // folder is read and the answer is 1.
            if (mail && strcmp(scratch.mail, mail) == 0) {
                LOG_DBG("ComPublicKey_LoadFromFile(%s): %i", item.filePath, rc);
                found = true;
            }
        }
        Folder_Close(&listing);
    }
    // `id` may be null for a caller that only asks whether the mail is known, and it is left alone
    // when nothing matches. The copy has to precede the dispose.
    if (found && id) uuid_Set(id, &scratch.id);
    ComPublicKey_Dispose(&scratch);
    return found ? 0 : 1;
}

int ComPublicKey_Printf(const char* title, ComPublicKey* record) {
    if (!record) return 0;
    LOG_DBG("--------------%s--------------", title ? title : "ComPublicKey");
    LOG_DBG("id: %s", record->id.text);
    LOG_DBG("mail: %s", record->mail);
    LOG_DBG("expires: %s", ms_time_to_string("%Y-%m-%d", record->expiry, 1, nullptr, 0));
    if (record->sizeIndex == 0)
        LOG_DBG("keySize: NONE");
    else
        LOG_DBG("keySize: %sbits",
                record->sizeIndex < ComKey_Size_Count ? ComKey_Size_Pri[record->sizeIndex] : "Unknown");
    LOG_DBG("isSigned: %s", record->isSigned ? "True" : "False");
    LOG_DBG("isVerified: %s", record->isVerified ? "True" : "False");
    LOG_DBG("isSelfSigned: %s", record->isSelfSigned ? "True" : "False");
    if (record->isSigned) {
        LOG_DBG("signID: %s", record->signerId.text);
        // Guards the table lookup in the other branch against an index out of range.
        if (record->signSizeIndex >= ComKey_Size_Count) {
            LOG_ERR("signSize: Unknown!");
        } else {
            LOG_DBG("signSize: %sbits", ComKey_Size_Pri[record->signSizeIndex]);
            LOG_DBG("signature: ");
            hex_printf(record->signature, record->signSizeIndex == 1 ? 128 : 256);
        }
    }
    if (!record->key) {
        LOG_DBG("Key: NULL");
    } else {
        uint8_t der[COMPUBLICKEY_AREA];
        uint32_t n = 0;
        // Shows the key as encoded now and does not depend on derLength. If encoding fails the
        // dump ends here without its closing line, and the result is still 0.
        int rc = ComKey_ToBytes(record->key, COMKEY_EXPORT_PUBLIC, der, sizeof der, &n);
        if (rc != 0) {
            LOG_DBG("ComKey_Export: %i", rc);
            return 0;
        }
        LOG_DBG("Key: ");
        hex_printf(der, (int)n);
    }
    LOG_DBG("----------------------------------------");
    return 0;
}
