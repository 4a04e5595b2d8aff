// ComPrivateKey: the record of one RSA private key: id, mail, key size, the
// key as PKCS#1 DER or locked (AES-256-CBC under a key derived with
// PBKDF2-HMAC-MD5 from the device's wrap key, or from an older passphrase
// file "<id>.pwd"), and while in use the unlocked ComKey. Kept as
// "certs/<id>.private" (mode 0600, replaced atomically), also the payload
// exchanged with the authentication server.
//
// Serialised form (big-endian): version 2 (1 is read too), 16-bit N, the data
// part, CRC-16 of the data part from 0xFAFA. Data part: id (16), mail length
// (1, version 2) and mail, lock type (1), key size in bits (2), key length K
// (2, at most 1224), key bytes (K), and when locked the IV (16) and salt (64).
//
// The unlocked key belongs to the record: callers use it and never release
// it. No key byte, passphrase or wrap key is ever logged; every scratch area
// and derived key is wiped after use.
#pragma once
#include <cstdint>

#include "Libs/uuid.h"

struct ComKey;
struct Buffer;
struct ComPublicKey;

constexpr uint32_t COMPRIVATEKEY_MAIL_MAX = 64;
constexpr uint32_t COMPRIVATEKEY_KEY_MAX = 1224; // room for the DER or its ciphertext
constexpr uint32_t COMPRIVATEKEY_SALT_SIZE = 64;
constexpr uint32_t COMPRIVATEKEY_IV_SIZE = 16;
constexpr uint32_t COMPRIVATEKEY_AREA = 4096; // serialisation and file read area
constexpr uint32_t COMPRIVATEKEY_CHARACTERS = 89;

// Lock types (names as the debug dump shows them).
constexpr uint32_t COMPRIVATEKEY_LOCK_NONE = 255;      // "None": a fresh record
constexpr uint32_t COMPRIVATEKEY_LOCK_UNLOCKED = 0;    // "Unlocked": key bytes are the DER
constexpr uint32_t COMPRIVATEKEY_LOCK_AES_256_CBC = 1; // "AES_256_CBC": key bytes are ciphertext

// The printable ASCII characters 0x21..0x7D without '"', '%', '\\' and '`'.
extern const char ComPrivateKey_CharacterSet[COMPRIVATEKEY_CHARACTERS + 1];

struct ComPrivateKey {
    uint8_t owned = 0;                           // 1: allocated by ComPrivateKey_InitializePtr
    uuid id;                                     // gives the file names; signer id of signed messages
    char mail[COMPRIVATEKEY_MAIL_MAX + 1] = {};  // at most 64 characters
    uint32_t sizeIndex = 0;                      // 1 1024 bits, 2 2048 bits, 0 no key (not valid)
    uint16_t keyLength = 0;                      // K, at most 1224
    uint8_t key[COMPRIVATEKEY_KEY_MAX] = {};     // DER when not locked, ciphertext when locked
    ComKey* unlocked = nullptr;                  // the key in memory, or null
    uint32_t lockType = COMPRIVATEKEY_LOCK_NONE; // COMPRIVATEKEY_LOCK_*
    uint8_t iv[COMPRIVATEKEY_IV_SIZE] = {};      // only when locked
    uint8_t salt[COMPRIVATEKEY_SALT_SIZE] = {};  // only when locked
};

// ---- records and files ----
// Clears the record; with an id text parses it (-2) and loads its file:
// 1 loaded, 0 missing or unreadable. -1 the RSA library cannot be set up.
int ComPrivateKey_Initialize(ComPrivateKey* record, const char* id);
// The initialisation's result (1 loaded, 0 not); -1 no memory; -2 it failed (freed).
int ComPrivateKey_InitializePtr(const char* id, ComPrivateKey** out);
const char* ComPrivateKey_GetPath(const char* id); // "certs/<id>.private" in g_StringBuffer
// null path: the record's own. 0; -1 cannot be opened; -2 empty; -4 short
// read; -5 not a record. A damaged file stays where it is.
int ComPrivateKey_LoadFromFile(ComPrivateKey* record, const char* path);
int ComPrivateKey_Load(ComPrivateKey* record);
// Replaces the file atomically with mode 0600. 0; -1 cannot be created;
// -2 cannot be serialised (file untouched); -3 a write failed; -4 flush, sync or rename failed.
int ComPrivateKey_SaveToFile(ComPrivateKey* record, const char* path);
int ComPrivateKey_Save(ComPrivateKey* record);
// N + 5 written (also in *capacity); -1 not valid; -3 room below N + 5; -4 size mismatch.
int ComPrivateKey_ToBytes(const ComPrivateKey* record, uint8_t* out, uint32_t* capacity);
// 0; -2 no room; -3 growth failed; -4 no write position; -5 serialising failed; -6 write position.
int ComPrivateKey_ToBuffer(const ComPrivateKey* record, Buffer* buffer, uint32_t* size);
// Bytes consumed (also in *length), or: -1 4 bytes or fewer; -2 version (INF);
// -3 N does not fit; -4 CRC; -5 key size; -6 key length above 1224; -7 the
// key cannot be made or imported (or does not match the key size); -8 a field
// runs past the data part. A failure leaves the record as it was.
int ComPrivateKey_FromBytes(ComPrivateKey* record, const uint8_t* bytes, uint32_t* length);
int ComPrivateKey_FromBuffer(ComPrivateKey* record, Buffer* buffer);        // 0; -1 not a record; -2 cursor
uint32_t ComPrivateKey_GetBytesSize(const ComPrivateKey* record);           // N
int ComPrivateKey_GetHash(const ComPrivateKey* record, uint8_t digest[16]); // 0; -1 cannot be serialised
int ComPrivateKey_GetHashFromFile(const char* id, uint8_t digest[16]);
int ComPrivateKey_ValidateHashFromFile(const char* id, const uint8_t digest[16]); // 0 equal, -1 otherwise
void ComPrivateKey_Dispose(ComPrivateKey* record); // releases the key, wipes the key bytes, frees when owned
void ComPrivateKey_DisposePtr(ComPrivateKey** record);

// ---- key operations ----
bool ComPrivateKey_IsValid(const ComPrivateKey* record);            // size index 1 or 2
bool ComPrivateKey_IsUnlocked(const ComPrivateKey* record);         // an unlocked key is held
int ComPrivateKey_SetMail(ComPrivateKey* record, const char* mail); // 0; -1 longer than 64 (unchanged)
// 0; -1 index above 2 or an id text that is not a UUID; -2 no key object;
// -3 generation failed (index 0 too); -4 export failed.
int ComPrivateKey_Generate(ComPrivateKey* record, uint32_t sizeIndex, const char* id);
// 0; -1 no key; -2 export failed; -3 no key object; -4 import failed.
int ComPrivateKey_ExportPublicKey(ComPrivateKey* record, ComPublicKey* publicKey);
// 0; -1 already locked; -2 no unlocked key; -3 no wrap key; -4 derivation failed; -5 encryption failed.
int ComPrivateKey_Lock(ComPrivateKey* record);
ComKey* ComPrivateKey_SoftUnlock(ComPrivateKey* record); // the unlocked key, the stored form unchanged; null
ComKey* ComPrivateKey_Unlock(ComPrivateKey* record);     // the same, storing the plain DER (lock type 0)
void ComPrivateKey_SoftLock(ComPrivateKey* record);      // releases the unlocked key
void ComPrivateKey_GeneratePassphrase(char* buffer, uint32_t length);     // no terminator added
int ComPrivateKey_Printf(const char* title, const ComPrivateKey* record); // DBG dump; 0
