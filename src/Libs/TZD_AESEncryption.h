// TZD_AESEncryption: AES-256-CBC with PKCS#7 padding over OpenSSL, as a
// stream (initialise, encrypt or decrypt bytes, finish, dispose) and as one
// call, and AES keys derived with PBKDF2-HMAC-MD5. The wCom sessions encrypt
// message bodies with the one-call functions; the private key records lock and
// unlock stored keys with them.
//
// Sizes are the room on entry and the bytes written on return. One-call
// encryption writes the length rounded up to the next multiple of 16 (a whole
// block more when it already is one): give at least length + 16 bytes.
// Nothing here logs a key, an IV or plaintext.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/WAllocator.h"

constexpr int TZD_AES_KEY_SIZE = 32;
constexpr int TZD_AES_BLOCK_SIZE = 16;
constexpr int TZD_AES_KEYGEN_ITERATIONS = 1024; // what the key records use

// ---- memory helpers ----
inline void* TZD_AES_MALLOC(uint32_t size) {
    return WAllocator_Alloc(size);
}
inline void TZD_AES_FREE(void* block) {
    WAllocator_Free(block);
}
// A zero fill the compiler may not drop (secrets are wiped with it).
inline void TZD_AES_ZEROMEM(void* area, size_t length) {
    if (area && length) explicit_bzero(area, length);
}
// Copies only when the destination holds `length` bytes; otherwise nothing.
inline void TZD_AES_MEMCOPY(void* destination, size_t destinationSize, const void* source, size_t length) {
    if (destination && source && destinationSize >= length) memcpy(destination, source, length);
}

// A scratch area for secret bytes, wiped when it goes out of scope.
template <size_t N> struct TZD_SecretArea {
    uint8_t bytes[N];
    TZD_SecretArea() = default;
    TZD_SecretArea(const TZD_SecretArea&) = delete;
    TZD_SecretArea& operator=(const TZD_SecretArea&) = delete;
    ~TZD_SecretArea() { TZD_AES_ZEROMEM(bytes, N); }
    static constexpr size_t size() { return N; }
};

// ---- key record ----
struct TZD_AESKey {
    uint8_t key[TZD_AES_KEY_SIZE] = {};  // only the first keyLength bytes count
    int32_t keyLength = 0;               // 32 for every key of this system
    uint8_t iv[TZD_AES_BLOCK_SIZE] = {}; // the CBC initialisation vector
};

// Copies the bytes only when length <= 32; stores the length in any case (a
// longer one makes the next initialise fail).
void TZD_AESKey_SetKey(TZD_AESKey* key, const uint8_t* bytes, int32_t length);
const uint8_t* TZD_AESKey_GetKey(const TZD_AESKey* key);
const uint8_t* TZD_AESKey_GetIV(const TZD_AESKey* key);
void TZD_AESKey_SetIV(TZD_AESKey* key, const uint8_t iv[TZD_AES_BLOCK_SIZE]);
void TZD_AESKey_Clear(TZD_AESKey* key); // key, length and IV zeroed

// Clears a key record when it goes out of scope.
struct TZD_AESKeyGuard {
    TZD_AESKey* key;
    ~TZD_AESKeyGuard() { TZD_AESKey_Clear(key); }
};

// ---- streaming ----
struct TZD_AESEncryptState; // allocated per stream, wiped when disposed
typedef TZD_AESEncryptState* TZD_AESEncrypt;

int TZD_AESEncrypt_Initialize(TZD_AESEncrypt* out,
                              const TZD_AESKey* key); // 0; 1 AES or CBC cannot start (or no memory)
// 0; 1 cipher failure; 3 output too small. A partial block waits for more input or the finish.
int TZD_AESEncrypt_EncryptBytes(TZD_AESEncrypt state, const uint8_t* data, uint32_t length, uint8_t* out,
                                uint32_t* outSize);
// PKCS#7-pads the held bytes into one block: 0; 1 padding failed; 2 cipher failure; 3 output too small.
int TZD_AESEncrypt_FinishEncryption(TZD_AESEncrypt state, uint8_t* out, uint32_t* outSize);
// 0; 1 no input or cipher failure; 3 output too small. The last full block
// always stays held for the finish.
int TZD_AESEncrypt_DecryptBytes(TZD_AESEncrypt state, const uint8_t* data, uint32_t length, uint8_t* out,
                                uint32_t* outSize);
// 0; 1 the held bytes are not one whole block; 2 bad padding; 3 output too small.
int TZD_AESEncrypt_FinishDecryption(TZD_AESEncrypt state, uint8_t* out, uint32_t* outSize);
int TZD_AESEncrypt_Dispose(TZD_AESEncrypt* state); // 0; 1 no state. Wipes, frees, clears the handle.

// ---- one call (the key record is not changed) ----
// 0; -1 initialise; -2 encrypt; -3 finish (no room for the padding block); -4 dispose.
int TZD_AESEncryption_QuickEncrypt(const TZD_AESKey* key, const uint8_t* data, uint32_t length, uint8_t* out,
                                   uint32_t* outSize);
// 0; -1 initialise; -2 decrypt (no input); -3 finish (wrong key, damaged data, no room); -4 dispose.
int TZD_AESEncryption_QuickDecrypt(const TZD_AESKey* key, const uint8_t* data, uint32_t length, uint8_t* out,
                                   uint32_t* outSize);

// ---- key derivation: PBKDF2-HMAC-MD5, 32 bytes into the record's key (length 32); the IV is untouched ----
// 0; 1 no record, MD5 cannot be registered or the derivation failed.
int TZD_AESKeyGenerateKey(const uint8_t material[TZD_AES_KEY_SIZE], const uint8_t* salt, uint32_t saltLength,
                          int iterations, TZD_AESKey* out);
// The same over the characters of the text up to its terminator.
int TZD_AESKeyGenerateKeyFromPassphrase(const char* passphrase, const uint8_t* salt, uint32_t saltLength,
                                        int iterations, TZD_AESKey* out);
