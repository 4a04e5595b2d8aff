// OpenSSL as an independent oracle for the key tests: RSA keys in PKCS#1 DER,
// raw PKCS#1 v1.5 signature recovery, standard SHA-256 signatures, PKCS#1
// v1.5 encryption, PBKDF2 and AES-256-CBC.
#pragma once
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Lets unique_ptr release keys through OpenSSL. A failed call's null pointer simply becomes an
// empty OracleKey, so callers can test it for success.
struct OracleKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using OracleKey = std::unique_ptr<EVP_PKEY, OracleKeyFree>;

inline OracleKey Oracle_Generate(unsigned bits) {
    // The cast matters: the bit count is a variadic argument that OpenSSL reads as a size_t, and
    // no conversion from unsigned would happen by itself.
    return OracleKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", (size_t)bits));
}

inline Bytes Oracle_PrivateDer(EVP_PKEY* key) { // PKCS#1 RSAPrivateKey
    // A null out makes the i2d call allocate the buffer itself, so it has to go back through
    // OPENSSL_free. On an error n is not positive and the result is empty.
    unsigned char* out = nullptr;
    int n = i2d_PrivateKey(key, &out);
    Bytes der(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    return der;
}

inline Bytes Oracle_PublicDer(EVP_PKEY* key) { // PKCS#1 RSAPublicKey
    unsigned char* out = nullptr;
    // Gives the bare modulus and exponent; Oracle_SpkiDer wraps the same key with an algorithm
    // identifier, so the two encodings differ.
    int n = i2d_PublicKey(key, &out);
    Bytes der(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    return der;
}

inline Bytes Oracle_SpkiDer(EVP_PKEY* key) { // X.509 SubjectPublicKeyInfo
    unsigned char* out = nullptr;
    int n = i2d_PUBKEY(key, &out);
    Bytes der(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    return der;
}

inline OracleKey Oracle_FromPrivateDer(const Bytes& der) {
    // d2i moves the pointer it is given past the parsed key, hence the local copy. Bytes left over
    // after the key are not reported.
    const unsigned char* p = der.data();
    return OracleKey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, (long)der.size()));
}

inline OracleKey Oracle_FromPublicDer(const Bytes& der) {
    const unsigned char* p = der.data();
    return OracleKey(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, (long)der.size()));
}

// Raw RSA with the public key, PKCS#1 v1.5 type 1 padding removed: what the signer put inside.
inline Bytes Oracle_VerifyRecover(EVP_PKEY* publicKey, const uint8_t* signature, size_t length) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(publicKey, nullptr);
    Bytes out(1024);
    // n goes in as the capacity and comes back as the recovered length. 1024 bytes are enough for
    // keys up to 8192 bits.
    size_t n = out.size();
    // No digest is set on the context, so the recovered bytes are returned whole, with any
    // DigestInfo still in front.
    bool ok = ctx && EVP_PKEY_verify_recover_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_verify_recover(ctx, out.data(), &n, signature, length) == 1;
    EVP_PKEY_CTX_free(ctx);
    out.resize(ok ? n : 0);
    return out;
}

// Standard RSASSA-PKCS1-v1_5 with SHA-256 (DigestInfo in front of the digest).
inline Bytes Oracle_SignSha256(EVP_PKEY* privateKey, const Bytes& data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Bytes out(1024);
    size_t n = out.size();
    // No padding call is needed here because PKCS#1 v1.5 is OpenSSL's default for signing with a
    // plain RSA key.
    bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, privateKey) == 1 &&
              EVP_DigestSign(ctx, out.data(), &n, data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    out.resize(ok ? n : 0);
    return out;
}

// Encrypting needs only the public half, decrypting the private one. The input may be at most the
// modulus size less 11 bytes, 245 for a 2048-bit key. The encryption padding is random, so check a
// ciphertext by decrypting it, not by comparing bytes.
inline Bytes Oracle_RsaCrypt(EVP_PKEY* key, bool encrypt, const uint8_t* in, size_t length) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes out(1024);
    size_t n = out.size();
    bool ok = ctx && (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              (encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &n, in, length)
                       : EVP_PKEY_decrypt(ctx, out.data(), &n, in, length)) == 1;
    EVP_PKEY_CTX_free(ctx);
    out.resize(ok ? n : 0);
    return out;
}

inline Bytes Oracle_Sha256(const uint8_t* data, size_t length) {
    Bytes out(32);
    unsigned n = 32;
    EVP_Digest(data, length, out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

inline Bytes Oracle_Pbkdf2Md5(const void* password, size_t length, const uint8_t* salt, size_t saltLength,
                              int iterations) {
    // HMAC-MD5 yields 16 bytes at a time, so 32 bytes are two PBKDF2 blocks joined.
    Bytes out(32);
    PKCS5_PBKDF2_HMAC((const char*)password, (int)length, salt, (int)saltLength, iterations, EVP_md5(), 32,
                      out.data());
    return out;
}

// AES-256-CBC with PKCS#7 padding; empty on failure (bad padding included).
inline Bytes Oracle_AesCbc(bool encrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* data,
                           size_t length) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding adds 1 to 16 bytes, so the spare 32 cover the extra block: 16 bytes of input encrypt
    // to 32.
    Bytes out(length + 32);
    int n = 0, last = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &n, data, (int)length) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + n, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? (size_t)(n + last) : 0);
    return out;
}

inline Bytes Oracle_Hex(const char* text) {
    Bytes out;
    // An odd last digit is dropped: "abc" gives the single byte 0xAB. Separators are not accepted;
    // in "ab:cd" the pair ":c" makes stoi throw.
    for (size_t i = 0; text[i] && text[i + 1]; i += 2)
        out.push_back((uint8_t)std::stoi(std::string(text + i, 2), nullptr, 16));
    return out;
}

inline std::string Oracle_ToHex(const uint8_t* data, size_t length, const char* separator = "") {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; i++) {
        // The separator goes between bytes only: 0A FF with ":" gives "0a:ff".
        if (i && separator[0]) out += separator;
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}
