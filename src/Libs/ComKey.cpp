// ComKey: the RSA key object. Wraps a libtomcrypt key held inside the record
// and draws every random step (generation, encryption padding, blinding) from
// the generator in g_TZD_Internal. Records belong to their holders (the key
// records, the sessions, the bundle check); no task of its own.
#include "Libs/ComKey.h"

#include <cstring>
#include <new>

#include "Libs/TZD_AESEncryption.h"
#include "Libs/TZD_RSA.h"
#include "core/NLog.h"
#include "core/WAllocator.h"

static const char LOG_TAG[] = "ComKey";

static_assert(sizeof(rsa_key) == COMKEY_LIBKEY_SIZE && alignof(rsa_key) <= alignof(void*),
              "ComKey's room must hold the library's key");
static_assert(PK_PUBLIC == (int)COMKEY_TYPE_PUBLIC && PK_PRIVATE == (int)COMKEY_TYPE_PRIVATE);

constexpr uint32_t SHA256_SIZE = 32;

static rsa_key* Lib(ComKey* key) {
    return std::launder(reinterpret_cast<rsa_key*>(key->lib));
}
static rsa_key* Lib(const ComKey* key) {
    return Lib(const_cast<ComKey*>(key));
}

static bool IsEmpty(const ComKey* key) {
    return !key || key->type == COMKEY_TYPE_EMPTY;
}

// Releases the library key (its numbers are wiped by the math library) and marks the record empty.
static void Release(ComKey* key) {
    if (!IsEmpty(key)) rsa_free(Lib(key));
    new (key->lib) rsa_key{};
    key->type = COMKEY_TYPE_EMPTY;
}

int ComKey_Initialize(ComKey* key) {
    if (!key) return -1;
    int rc = TZD_RSA_InitializeLib();
    if (rc != 0) {
        LOG_DBG("TZD_RSA_InitializeLib: %i", rc);
        return -1;
    }
    new (key->lib) rsa_key{};
    key->type = COMKEY_TYPE_EMPTY;
    return 0;
}

int ComKey_InitializePtr(ComKey** out) {
    if (!out) return -1;
    auto* key = (ComKey*)WAllocator_Alloc(sizeof(ComKey));
    if (!key) return -1;
    *key = ComKey{};
    int rc = ComKey_Initialize(key);
    if (rc != 0) {
        LOG_DBG("ComKey_Initialize: %i", rc);
        WAllocator_Free(key);
        return -2;
    }
    key->owned = 1;
    *out = key;
    return 0;
}

int ComKey_Generate(ComKey* key, uint32_t sizeIndex) {
    if (!key || sizeIndex >= ComKey_Size_Count) return -1;
    if (sizeIndex == 0) return -2;
    Release(key);
    TZD_RSA_InitializeLib(); // feeds the generator again in a forked child
    int rc = rsa_make_key(&g_TZD_Internal.prng, g_TZD_Internal.prngIndex, ComKey_Size_Value[sizeIndex] / 8,
                          65537, Lib(key));
    if (rc != CRYPT_OK) {
        LOG_DBG("rsa_make_key: %i", rc);
        new (key->lib) rsa_key{};
        return -1;
    }
    key->type = COMKEY_TYPE_PRIVATE;
    return 0;
}

// ---- the numbers of a key, checked before any arithmetic ----
// The DER reader takes any integers, negative and zero included, and the math
// library divides by zero (or loops) on some of them: a negative public
// exponent with no inverse, a zero modulus, a zero prime. A key is taken only
// when every number is of a form the RSA operations are defined for.

// A temporary number of the math library, released at the end of its scope.
struct Number {
    void* n = nullptr;
    Number() { ltc_mp.init(&n); }
    ~Number() {
        if (n) ltc_mp.deinit(n);
    }
    Number(const Number&) = delete;
    Number& operator=(const Number&) = delete;
};

static bool Positive(void* a) {
    return ltc_mp.compare_d(a, 0) == LTC_MP_GT;
}
static bool Below(void* a, void* b) {
    return ltc_mp.compare(a, b) == LTC_MP_LT;
}
static bool Odd(void* a) { // of a positive number
    return (ltc_mp.get_digit(a, 0) & 1) != 0;
}
static bool InRange(void* a, void* limit) { // 0 < a < limit
    return Positive(a) && Below(a, limit);
}
// a mod (m - 1) == r, for m > 1.
static bool ModMinusOneIs(void* a, void* m, void* r) {
    Number m1, rest;
    return m1.n && rest.n && ltc_mp.subi(m, 1, m1.n) == CRYPT_OK &&
           ltc_mp.mpdiv(a, m1.n, nullptr, rest.n) == CRYPT_OK && ltc_mp.compare(rest.n, r) == LTC_MP_EQ;
}

// Modulus positive, odd and of a size of this system; public exponent odd,
// at least 3 and below the modulus; for a private key the private exponent
// below the modulus, the primes' product the modulus and the CRT values the
// ones the primes and the private exponent give.
static bool IsSound(rsa_key* k) {
    if (!Positive(k->N) || !Odd(k->N) || ComKey_SizeIndexOfBits((uint32_t)ltc_mp.count_bits(k->N)) == 0)
        return false;
    if (ltc_mp.compare_d(k->e, 3) == LTC_MP_LT || !Odd(k->e) || !Below(k->e, k->N)) return false;
    if (k->type != PK_PRIVATE) return true;
    if (!InRange(k->d, k->N) || ltc_mp.compare_d(k->p, 1) != LTC_MP_GT || ltc_mp.compare_d(k->q, 1) != LTC_MP_GT)
        return false;
    Number product;
    if (!product.n || ltc_mp.mul(k->p, k->q, product.n) != CRYPT_OK || ltc_mp.compare(product.n, k->N) != LTC_MP_EQ)
        return false;
    if (!InRange(k->dP, k->p) || !InRange(k->dQ, k->q) || !InRange(k->qP, k->p)) return false;
    if (!ModMinusOneIs(k->d, k->p, k->dP) || !ModMinusOneIs(k->d, k->q, k->dQ)) return false;
    Number one; // qP * q mod p must be 1
    return one.n && ltc_mp.mulmod(k->qP, k->q, k->p, one.n) == CRYPT_OK && ltc_mp.compare_d(one.n, 1) == LTC_MP_EQ;
}

// A number given as `length` big-endian bytes, the modulus' length, against
// the key's modulus.
enum class Value { Zero, Inside, NotBelow };
static Value AgainstModulus(const ComKey* key, const uint8_t* bytes, uint32_t length) {
    uint8_t modulus[512] = {};
    if (length <= sizeof modulus) ltc_mp.unsigned_write(Lib(key)->N, modulus);
    bool zero = true;
    for (uint32_t i = 0; i < length && zero; i++)
        zero = bytes[i] == 0;
    if (zero) return Value::Zero;
    return length <= sizeof modulus && memcmp(bytes, modulus, length) < 0 ? Value::Inside : Value::NotBelow;
}

int ComKey_FromBytes(ComKey* key, const uint8_t* der, uint32_t length) {
    if (!key) return -1;
    Release(key);
    // An empty input never reaches the library: its argument check aborts.
    int rc = der && length > 0 ? rsa_import(der, length, Lib(key)) : CRYPT_INVALID_ARG;
    if (rc == CRYPT_OK && !IsSound(Lib(key))) {
        rsa_free(Lib(key));
        rc = CRYPT_PK_INVALID_TYPE;
    }
    if (rc != CRYPT_OK) {
        LOG_DBG("rsa_import: %i", rc);
        new (key->lib) rsa_key{};
        return -1;
    }
    key->type = Lib(key)->type == PK_PRIVATE ? COMKEY_TYPE_PRIVATE : COMKEY_TYPE_PUBLIC;
    return 0;
}

int ComKey_ToBytes(const ComKey* key, int kind, uint8_t* out, uint32_t capacity, uint32_t* length) {
    if (kind != COMKEY_EXPORT_PUBLIC && kind != COMKEY_EXPORT_PRIVATE) return -1;
    if (IsEmpty(key)) return -2;
    unsigned long n = capacity;
    int rc = out && length
                 ? rsa_export(out, &n, kind == COMKEY_EXPORT_PUBLIC ? PK_PUBLIC : PK_PRIVATE, Lib(key))
                 : CRYPT_INVALID_ARG;
    if (rc != CRYPT_OK) {
        LOG_DBG("rsa_export: %i", rc);
        return -3;
    }
    *length = (uint32_t)n;
    return 0;
}

uint32_t ComKey_GetModulusSize(const ComKey* key) {
    if (IsEmpty(key)) return 0;
    return (uint32_t)ltc_mp.unsigned_size(Lib(key)->N);
}

int ComKey_Encrypt(const ComKey* key, const uint8_t* in, uint32_t inLength, uint8_t* out,
                   uint32_t* outLength) {
    if (IsEmpty(key)) return -1;
    TZD_RSA_InitializeLib();
    unsigned long n = outLength ? *outLength : 0;
    int rc = in && out && outLength ? rsa_encrypt_key_ex(in, inLength, out, &n, nullptr, 0,
                                                         &g_TZD_Internal.prng, g_TZD_Internal.prngIndex,
                                                         g_TZD_Internal.hashIndex, LTC_PKCS_1_V1_5, Lib(key))
                                    : CRYPT_INVALID_ARG;
    if (rc != CRYPT_OK) {
        LOG_DBG("rsa_encrypt_key_ex: %i", rc);
        return -2;
    }
    *outLength = (uint32_t)n;
    return 0;
}

int ComKey_Decrypt(const ComKey* key, const uint8_t* in, uint32_t inLength, uint8_t* out,
                   uint32_t* outLength) {
    if (IsEmpty(key)) return -1;
    // The library reports a wrong length, a short room and a bad padding alike:
    // the length is checked here and the plaintext lands in a scratch area of
    // the modulus' size first, so that only a bad padding gives -3.
    bool lengthFits = inLength == ComKey_GetModulusSize(key);
    // Zero decrypts to zero, which is no padding; a value at or above the
    // modulus is no ciphertext of this key. Neither reaches the math.
    if (lengthFits && in && out && outLength) {
        Value v = AgainstModulus(key, in, inLength);
        if (v == Value::Zero) return -3;
        if (v == Value::NotBelow) {
            LOG_DBG("rsa_decrypt_key_ex: %i", CRYPT_PK_INVALID_SIZE);
            return -2;
        }
    }
    TZD_SecretArea<512> plain;
    unsigned long n = plain.size();
    int valid = 0;
    int rc = in && out && outLength && lengthFits
                 ? rsa_decrypt_key_ex(in, inLength, plain.bytes, &n, nullptr, 0, g_TZD_Internal.hashIndex,
                                      LTC_PKCS_1_V1_5, &valid, Lib(key))
                 : CRYPT_INVALID_PACKET;
    if (lengthFits && (rc == CRYPT_OK || rc == CRYPT_INVALID_PACKET) && !valid) return -3;
    if (rc == CRYPT_OK && n > *outLength) rc = CRYPT_BUFFER_OVERFLOW;
    if (rc != CRYPT_OK) {
        LOG_DBG("rsa_decrypt_key_ex: %i", rc);
        return -2;
    }
    memcpy(out, plain.bytes, n);
    *outLength = (uint32_t)n;
    return 0;
}

// SHA-256 of the data into digest: 0, or -2/-3/-4 for the failing step.
static int Digest(const uint8_t* data, uint32_t length, uint8_t digest[SHA256_SIZE]) {
    hash_state md;
    int rc = sha256_init(&md);
    if (rc != CRYPT_OK) {
        LOG_DBG("sha256_init: %i", rc);
        return -2;
    }
    rc = data || length == 0 ? sha256_process(&md, data, length) : CRYPT_INVALID_ARG;
    if (rc != CRYPT_OK) {
        LOG_DBG("sha256_process: %i", rc);
        return -3;
    }
    rc = sha256_done(&md, digest);
    if (rc != CRYPT_OK) {
        LOG_DBG("sha256_done: %i", rc);
        return -4;
    }
    return 0;
}

int ComKey_CreateSignature(const ComKey* key, const uint8_t* data, uint32_t length, uint8_t* signature,
                           uint32_t* signatureLength) {
    if (IsEmpty(key) || key->type != COMKEY_TYPE_PRIVATE) return -1;
    uint8_t digest[SHA256_SIZE];
    int rc = Digest(data, length, digest);
    if (rc != 0) return rc;
    TZD_RSA_InitializeLib();
    unsigned long n = signatureLength ? *signatureLength : 0;
    // "No ASN.1" v1.5 padding: block type 1 around the bare digest.
    rc = signature && signatureLength
             ? rsa_sign_hash_ex(digest, SHA256_SIZE, signature, &n, LTC_PKCS_1_V1_5_NA1, &g_TZD_Internal.prng,
                                g_TZD_Internal.prngIndex, g_TZD_Internal.hashIndex, 0, Lib(key))
             : CRYPT_INVALID_ARG;
    if (rc != CRYPT_OK) {
        LOG_DBG("rsa_sign_hash_ex: %i", rc);
        return -5;
    }
    *signatureLength = (uint32_t)n;
    return 0;
}

int ComKey_VerifySignature(const ComKey* key, const uint8_t* data, uint32_t length, const uint8_t* signature,
                           uint32_t signatureLength) {
    if (IsEmpty(key) || key->type != COMKEY_TYPE_PUBLIC) return -1;
    uint8_t digest[SHA256_SIZE];
    int rc = Digest(data, length, digest);
    if (rc != 0) return rc;
    // A signature of the modulus' length whose value is 0 (well formed, and no
    // signature of anything) or not below the modulus (which the library
    // refuses as of the wrong size) is refused before the math.
    if (signature && signatureLength == ComKey_GetModulusSize(key)) {
        Value v = AgainstModulus(key, signature, signatureLength);
        if (v == Value::Zero) return -6;
        if (v == Value::NotBelow) {
            LOG_DBG("rsa_verify_hash_ex: %i", CRYPT_PK_INVALID_SIZE);
            return -5;
        }
    }
    int valid = 0;
    rc = signature ? rsa_verify_hash_ex(signature, signatureLength, digest, SHA256_SIZE, LTC_PKCS_1_V1_5_NA1,
                                        g_TZD_Internal.hashIndex, 0, &valid, Lib(key))
                   : CRYPT_INVALID_ARG;
    // A signature of the modulus' length that does not decode is as wrong as one that decodes to another
    // digest.
    if (rc == CRYPT_INVALID_PACKET && signatureLength == ComKey_GetModulusSize(key)) return -6;
    if (rc != CRYPT_OK) {
        LOG_DBG("rsa_verify_hash_ex: %i", rc);
        return -5;
    }
    return valid ? 0 : -6;
}

void ComKey_Dispose(ComKey* key) {
    if (!key) return;
    Release(key);
    if (key->owned) WAllocator_Free(key);
}

void ComKey_DisposePtr(ComKey** key) {
    if (!key || !*key) return;
    ComKey_Dispose(*key);
    *key = nullptr;
}
