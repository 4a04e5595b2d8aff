// ComPublicKey: one party's RSA public key with its id, mail, expiry and an
// optional signature over id, expiry and key by a signer (another party or
// the key's own holder). Kept as "certs/<id>.public", also the payload of the
// key exchange with the authentication server and of a bundle's publisher key.
//
// Serialised form (big-endian): version 2 (1 is read too), 16-bit N, the N
// bytes of the data part, CRC-16 of the data part from 0xAFAF. Data part: id
// (16), mail length (1, version 2) and mail, expiry (8, epoch ms), key size in
// bits (2), DER length K (2), the PKCS#1 RSAPublicKey DER (K), signer key size
// in bits (2: 0 unsigned, 1024, 2048), then when signed the signer id (16) and
// the signature (128 or 256). The signature covers id, expiry and DER.
//
// Every length read from a record is checked against its data part before it
// is used; damaged files are removed on load (except the authentication
// server's key file) and files are replaced atomically on save.
#pragma once
#include <cstdint>

#include "Libs/uuid.h"

struct ComKey;
struct Buffer;

constexpr uint32_t COMPUBLICKEY_MAIL_MAX = 64;
constexpr uint32_t COMPUBLICKEY_SIGNATURE_MAX = 256;
constexpr uint32_t COMPUBLICKEY_AREA = 4096; // serialisation and file read area
constexpr uint8_t COMPUBLICKEY_VERSION = 2;

struct ComPublicKey {
    uint8_t owned = 0;                         // 1: allocated by ComPublicKey_InitializePtr
    uuid id;                                   // the party; gives the file name
    char mail[COMPUBLICKEY_MAIL_MAX + 1] = {}; // at most 64 characters
    uint64_t expiry = 0;        // epoch ms, covered by the signature, never compared with the clock
    uint32_t sizeIndex = 0;     // 1 1024 bits, 2 2048 bits, 0 no key yet
    uint16_t derLength = 0;     // length of the key's RSAPublicKey DER
    ComKey* key = nullptr;      // the public key; the record is valid while it holds one
    uuid signerId;              // who signed
    uint32_t signSizeIndex = 0; // 0 unsigned, 1 128-byte, 2 256-byte signature
    uint8_t signature[COMPUBLICKEY_SIGNATURE_MAX] = {};
    uint8_t isSigned = 0;     // carries a signature
    uint8_t isVerified = 0;   // the signature checked with the signer's key
    uint8_t isSelfSigned = 0; // signer id == id (and, on load, checked with its own key)
};

// ---- records and files ----
// Clears the record; with an id text parses it (-2 not a UUID, ERR) and loads
// its file: 1 loaded, 0 missing or damaged. -1 the RSA library cannot be set up.
int ComPublicKey_Initialize(ComPublicKey* record, const char* id);
// Allocates and initialises: the initialisation's result (1 loaded, 0 not); -1 no memory; -2 it failed
// (freed).
int ComPublicKey_InitializePtr(const char* id, ComPublicKey** out);
// "certs/<id>.public" in g_StringBuffer: valid until the next user of that buffer.
const char* ComPublicKey_GetPath(const char* id);
// null path: the record's own. 0; -1 cannot be opened; -2 empty (removed);
// -4 short read; -5 not a record (removed, except the authentication server's key file).
int ComPublicKey_LoadFromFile(ComPublicKey* record, const char* path);
int ComPublicKey_Load(ComPublicKey* record);
// Replaces the file atomically. 0; -1 cannot be created; -2 cannot be
// serialised (file untouched); -3 a write failed; -4 flush, sync or rename failed.
int ComPublicKey_SaveToFile(ComPublicKey* record, const char* path);
int ComPublicKey_Save(ComPublicKey* record);
// N + 5 written (also in *capacity); -1 no key; -3 room below N + 5; -4 key export failed;
// -5 size mismatch or a size index outside the tables.
int ComPublicKey_ToBytes(ComPublicKey* record, uint8_t* out, uint32_t* capacity);
// 0; -1 no key; -3 no room; -4 growth failed; -5 serialising failed; -6 write position.
int ComPublicKey_ToBuffer(ComPublicKey* record, Buffer* buffer, uint32_t* size);
// Bytes consumed (also in *length), or: -1 4 bytes or fewer; -2 version; -3 N
// does not fit; -4 CRC; -5 key size; -6/-7 key cannot be made or imported (or
// its modulus does not match the key size); -8 signer key size; -9 a field
// runs past the data part.
int ComPublicKey_FromBytes(ComPublicKey* record, const uint8_t* bytes, uint32_t* length);
int ComPublicKey_FromBuffer(ComPublicKey* record, Buffer* buffer); // 0; -1 not a record; -2 cursor
void ComPublicKey_Copy(ComPublicKey* destination, ComPublicKey* source);
uint32_t ComPublicKey_GetBytesSize(const ComPublicKey* record);                  // N
int ComPublicKey_GetHash(ComPublicKey* record, uint8_t digest[16]);              // 0; -1 cannot be serialised
int ComPublicKey_GetHashFromFile(const char* id, uint8_t digest[16]);            // File_Hash's result
int ComPublicKey_ValidateHashFromFile(const char* id, const uint8_t digest[16]); // 0 equal, -1 otherwise
void ComPublicKey_Dispose(ComPublicKey* record);
void ComPublicKey_DisposePtr(ComPublicKey** record);

// ---- keys, signatures and lookup ----
bool ComPublicKey_IsValid(const ComPublicKey* record);
ComKey* ComPublicKey_GetKey(const ComPublicKey* record);          // stays owned by the record
int ComPublicKey_SetMail(ComPublicKey* record, const char* mail); // 0; -1 longer than 64 (unchanged)
// Sets the expiry and signs: 0; -1 no key; -2 export failed; -3 signing failed; -4 neither 128 nor 256 bytes.
int ComPublicKey_Sign(ComPublicKey* record, uint64_t expiry, const uuid* signerId, const ComKey* signerKey);
// 0 valid (verified flag set); -1 no key; -2 export failed; -5 unsigned; -6 not valid.
int ComPublicKey_Verify(ComPublicKey* record, const ComKey* signerKey);
int ComPublicKey_SignVerify(ComPublicKey* record, int sign, uint64_t expiry, const uuid* signerId,
                            const ComKey* key);
// 0 and the id of the key file carrying that mail; 1 none; -1 no scratch record.
int ComPublicKey_MailToID(const char* mail, uuid* id);
int ComPublicKey_Printf(const char* title, ComPublicKey* record); // DBG dump; 0
