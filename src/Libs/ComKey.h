// ComKey: the system's one holder of an RSA key (libtomcrypt over GMP).
// Generation of 1024- and 2048-bit pairs, PKCS#1 DER import and
// export, RSAES-PKCS1-v1_5 encryption of short secrets, and signatures in the
// system's one form: SHA-256 of the data in PKCS#1 v1.5 block type 1 padding
// around the bare 32-byte digest (no DigestInfo prefix).
//
// A key is empty, public or private. Only a private key signs and decrypts,
// only a public key verifies; both encrypt. Generation and import release the
// key held first and leave the record empty when they fail. No operation logs
// key material. Lengths are the room on entry and the bytes written on return.
#pragma once
#include <cstdint>
#include <iterator>

// Key size index: 0 none, 1 1024 bits, 2 2048 bits.
constexpr uint32_t ComKey_Size_Count = 3;
constexpr uint16_t ComKey_Size_Value[ComKey_Size_Count] = {0, 1024, 2048};    // bits
constexpr uint16_t ComKey_Sign_Size_Value[ComKey_Size_Count] = {0, 128, 256}; // signature bytes
constexpr const char* ComKey_Size_Pri[ComKey_Size_Count] = {"None", "1024", "2048"};
static_assert(std::size(ComKey_Size_Value) == std::size(ComKey_Size_Pri) &&
              std::size(ComKey_Sign_Size_Value) == std::size(ComKey_Size_Pri));

// Size index of a key size in bits: 1, 2, or 0 for any other value.
constexpr uint32_t ComKey_SizeIndexOfBits(uint32_t bits) {
    for (uint32_t i = 1; i < ComKey_Size_Count; i++)
        if (ComKey_Size_Value[i] == bits) return i;
    return 0;
}

constexpr uint32_t COMKEY_TYPE_PUBLIC = 0;
constexpr uint32_t COMKEY_TYPE_PRIVATE = 1;
constexpr uint32_t COMKEY_TYPE_EMPTY = 0xFFFF;
constexpr int COMKEY_EXPORT_PUBLIC = 1;  // PKCS#1 RSAPublicKey
constexpr int COMKEY_EXPORT_PRIVATE = 2; // PKCS#1 RSAPrivateKey

// Room for the library's key record (its type and eight number pointers),
// kept opaque so that users of this header do not see the library's macros.
constexpr unsigned COMKEY_LIBKEY_SIZE = 72;

struct ComKey {
    uint8_t owned = 0;                 // 1: allocated by ComKey_InitializePtr, freed by ComKey_Dispose
    uint32_t type = COMKEY_TYPE_EMPTY; // COMKEY_TYPE_*
    alignas(void*) unsigned char lib[COMKEY_LIBKEY_SIZE] = {}; // the library's key while one is held
};

int ComKey_Initialize(ComKey* key);     // 0; -1 the RSA library cannot be set up (record untouched)
int ComKey_InitializePtr(ComKey** out); // 0; -1 no memory; -2 set-up failed
// 0; -1 index 3 or more or the library failed (key empty); -2 index 0. A bad
// index leaves the key held in place.
int ComKey_Generate(ComKey* key, uint32_t sizeIndex);
int ComKey_FromBytes(ComKey* key, const uint8_t* der,
                     uint32_t length); // 0; -1 not DER of an RSA key (key empty)
// kind 1 public, 2 private: 0; -1 other kind; -2 empty key; -3 the library
// refused (private from a public key, room too small).
int ComKey_ToBytes(const ComKey* key, int kind, uint8_t* out, uint32_t capacity, uint32_t* length);
// 0; -1 empty key; -2 the library failed (input above modulus - 11, room below the modulus).
int ComKey_Encrypt(const ComKey* key, const uint8_t* in, uint32_t inLength, uint8_t* out,
                   uint32_t* outLength);
// 0; -1 empty key; -2 the library failed (public key, wrong length, room); -3 invalid padding.
int ComKey_Decrypt(const ComKey* key, const uint8_t* in, uint32_t inLength, uint8_t* out,
                   uint32_t* outLength);
// 0; -1 not a private key; -2/-3/-4 hashing; -5 the library failed (room below the modulus).
int ComKey_CreateSignature(const ComKey* key, const uint8_t* data, uint32_t length, uint8_t* signature,
                           uint32_t* signatureLength);
// 0 valid; -1 not a public key; -2/-3/-4 hashing; -5 the library failed (length
// not the modulus length); -6 not valid.
int ComKey_VerifySignature(const ComKey* key, const uint8_t* data, uint32_t length, const uint8_t* signature,
                           uint32_t signatureLength);
// Bytes of the modulus (128 or 256 for the keys of this system); 0 when empty.
uint32_t ComKey_GetModulusSize(const ComKey* key);
void ComKey_Dispose(ComKey* key);     // releases the library key; frees the record when owned
void ComKey_DisposePtr(ComKey** key); // nothing for null; else dispose and clear
