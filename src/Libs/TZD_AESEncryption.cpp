// TZD_AESEncryption: AES-256-CBC with PKCS#7 padding over OpenSSL's EVP
// cipher (its padding off: the padding, its checks and the held last block
// are this module's), and PBKDF2-HMAC-MD5 key derivation over libtomcrypt. A
// stream owns one allocated state (the EVP context with the key schedule and
// chaining block, the bytes not yet processed), wiped when it is disposed;
// the one-call functions make and dispose one per call. Whole runs of blocks
// go to the library in one call. Called by the wCom sessions and the private
// key records; no task of its own.
#include "Libs/TZD_AESEncryption.h"

#include <openssl/evp.h>
#include <tomcrypt.h>

#include <algorithm>

#include "core/NLog.h"

static const char LOG_TAG[] = "TZD_AESEncryption";

constexpr uint32_t BLOCK = TZD_AES_BLOCK_SIZE;

struct TZD_AESEncryptState {
    EVP_CIPHER_CTX* cbc; // key schedule and chaining block
    int direction;       // -1 not started yet, 1 encrypting, 0 decrypting
    uint8_t key[TZD_AES_KEY_SIZE];
    int32_t keyLength;
    uint8_t iv[BLOCK];     // the chaining block to start from
    uint8_t inBlock[160];  // bytes not yet processed (at most 16 used)
    uint8_t outBlock[160]; // the last block processed through the state
    uint32_t bufIndex;     // bytes in inBlock
};

// AES-CBC for a key of 16, 24 or 32 bytes, fetched once per process; null for any other length.
static const EVP_CIPHER* CipherFor(int32_t keyLength) {
    static EVP_CIPHER* fetched[3] = {};
    static const char* const names[3] = {"AES-128-CBC", "AES-192-CBC", "AES-256-CBC"};
    int i = keyLength == 16 ? 0 : keyLength == 24 ? 1 : keyLength == 32 ? 2 : -1;
    if (i < 0) return nullptr;
    if (!fetched[i]) fetched[i] = EVP_CIPHER_fetch(nullptr, names[i], nullptr);
    return fetched[i];
}

// n bytes (a multiple of 16) through the context: true when the library took them.
// Ranges that overlap other than exactly go one block at a time through a copy,
// as a block-wise loop over the caller's bytes would.
static bool Run(TZD_AESEncryptState* s, const uint8_t* in, uint8_t* out, uint32_t n) {
    if (n == 0) return true;
    bool apart = in == out || in + n <= out || out + n <= in;
    int got = 0;
    if (apart) return EVP_CipherUpdate(s->cbc, out, &got, in, (int)n) == 1 && (uint32_t)got == n;
    for (uint32_t done = 0; done < n; done += BLOCK) {
        uint8_t block[BLOCK];
        memcpy(block, in + done, BLOCK);
        if (EVP_CipherUpdate(s->cbc, out + done, &got, block, (int)BLOCK) != 1 || got != (int)BLOCK)
            return false;
    }
    return true;
}

// The held block through the context into outBlock.
static bool RunHeld(TZD_AESEncryptState* s) {
    return Run(s, s->inBlock, s->outBlock, BLOCK);
}

// ---- key record ----

void TZD_AESKey_SetKey(TZD_AESKey* key, const uint8_t* bytes, int32_t length) {
    if (!key) return;
    if (bytes && length >= 0 && length <= TZD_AES_KEY_SIZE) memcpy(key->key, bytes, (size_t)length);
    key->keyLength = length;
}

const uint8_t* TZD_AESKey_GetKey(const TZD_AESKey* key) {
    return key ? key->key : nullptr;
}
const uint8_t* TZD_AESKey_GetIV(const TZD_AESKey* key) {
    return key ? key->iv : nullptr;
}

void TZD_AESKey_SetIV(TZD_AESKey* key, const uint8_t iv[TZD_AES_BLOCK_SIZE]) {
    if (key && iv) memcpy(key->iv, iv, BLOCK);
}

void TZD_AESKey_Clear(TZD_AESKey* key) {
    if (key) TZD_AES_ZEROMEM(key, sizeof *key);
}

// ---- streaming ----

int TZD_AESEncrypt_Initialize(TZD_AESEncrypt* out, const TZD_AESKey* key) {
    if (!out || !key) return 1;
    *out = nullptr;
    // A length the key array cannot hold never reaches the library.
    if (key->keyLength <= 0 || key->keyLength > TZD_AES_KEY_SIZE || !CipherFor(key->keyLength)) return 1;
    auto* state = (TZD_AESEncryptState*)TZD_AES_MALLOC(sizeof(TZD_AESEncryptState));
    if (!state) return 1;
    memset(state, 0, sizeof *state);
    state->cbc = EVP_CIPHER_CTX_new();
    if (!state->cbc) {
        TZD_AES_FREE(state);
        return 1;
    }
    state->direction = -1;
    memcpy(state->key, key->key, (size_t)key->keyLength);
    state->keyLength = key->keyLength;
    memcpy(state->iv, key->iv, BLOCK);
    *out = state;
    return 0;
}

// The context started for the direction of the call. The library keeps one
// key schedule per direction, so a change of direction restarts it from the
// chaining block reached so far, as one CBC state shared by both would.
static bool Started(TZD_AESEncryptState* s, int encrypting) {
    if (s->direction == encrypting) return true;
    if (s->direction >= 0 && EVP_CIPHER_CTX_get_updated_iv(s->cbc, s->iv, BLOCK) != 1) return false;
    if (EVP_CipherInit_ex(s->cbc, CipherFor(s->keyLength), nullptr, s->key, s->iv, encrypting) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(s->cbc, 0);
    s->direction = encrypting;
    return true;
}

int TZD_AESEncrypt_EncryptBytes(TZD_AESEncrypt s, const uint8_t* data, uint32_t length, uint8_t* out,
                                uint32_t* outSize) {
    if (!s || !outSize || (length && !data)) return 1;
    if (length && !Started(s, 1)) return 1;
    uint32_t room = *outSize, written = 0;
    if (s->bufIndex > 0 && length > 0) {
        uint32_t take = std::min(BLOCK - s->bufIndex, length);
        memcpy(s->inBlock + s->bufIndex, data, take);
        s->bufIndex += take;
        data += take;
        length -= take;
        if (s->bufIndex < BLOCK) {
            *outSize = 0;
            return 0;
        }
        if (room < BLOCK || !out) return 3;
        if (!RunHeld(s)) return 1;
        memcpy(out, s->outBlock, BLOCK);
        written = BLOCK;
        s->bufIndex = 0;
    }
    // The whole blocks that fit the room straight from the caller's bytes.
    uint32_t whole = length / BLOCK * BLOCK;
    uint32_t fit = out ? std::min(whole, (room - written) / BLOCK * BLOCK) : 0;
    if (!Run(s, data, out ? out + written : nullptr, fit)) return 1;
    written += fit;
    data += fit;
    length -= fit;
    if (fit < whole) { // the next block has no room: it stays held
        memcpy(s->inBlock, data, BLOCK);
        s->bufIndex = BLOCK;
        return 3;
    }
    if (length) memcpy(s->inBlock, data, length);
    s->bufIndex = length;
    *outSize = written;
    return 0;
}

int TZD_AESEncrypt_FinishEncryption(TZD_AESEncrypt s, uint8_t* out, uint32_t* outSize) {
    if (!s || !outSize) return 1;
    if (s->bufIndex >= BLOCK) return 1;
    // PKCS#7: n bytes of value n fill the block; an empty block becomes 16 x 0x10.
    uint8_t pad = (uint8_t)(BLOCK - s->bufIndex);
    memset(s->inBlock + s->bufIndex, pad, pad);
    s->bufIndex = BLOCK;
    if (*outSize < BLOCK || !out) return 3;
    if (!Started(s, 1) || !RunHeld(s)) return 2;
    memcpy(out, s->outBlock, BLOCK);
    s->bufIndex = 0;
    *outSize = BLOCK;
    return 0;
}

int TZD_AESEncrypt_DecryptBytes(TZD_AESEncrypt s, const uint8_t* data, uint32_t length, uint8_t* out,
                                uint32_t* outSize) {
    if (!s || !outSize) return 1;
    if (length == 0 || !data) {
        LOG_DBG("aesEncryptState->m_I->bufIndex: %i", (int)s->bufIndex);
        return 1;
    }
    if (!Started(s, 0)) {
        LOG_DBG("cbc_decrypt: %i", CRYPT_ERROR);
        return 1;
    }
    uint32_t room = *outSize, written = 0;
    // A full block is decrypted only once more input follows it: the last
    // 1..16 bytes always stay held for the finish.
    if (s->bufIndex > 0) {
        uint32_t take = std::min(BLOCK - s->bufIndex, length);
        memcpy(s->inBlock + s->bufIndex, data, take);
        s->bufIndex += take;
        data += take;
        length -= take;
        if (length == 0) {
            *outSize = 0;
            return 0;
        }
        if (room < BLOCK || !out) return 3;
        if (!RunHeld(s)) {
            LOG_DBG("cbc_decrypt: %i", CRYPT_ERROR);
            return 1;
        }
        memcpy(out, s->outBlock, BLOCK);
        written = BLOCK;
        s->bufIndex = 0;
    }
    uint32_t hold = (length - 1) % BLOCK + 1;
    uint32_t whole = length - hold;
    uint32_t fit = out ? std::min(whole, (room - written) / BLOCK * BLOCK) : 0;
    if (!Run(s, data, out ? out + written : nullptr, fit)) {
        LOG_DBG("cbc_decrypt: %i", CRYPT_ERROR);
        return 1;
    }
    written += fit;
    data += fit;
    if (fit < whole) { // the next block has no room: it stays held
        memcpy(s->inBlock, data, BLOCK);
        s->bufIndex = BLOCK;
        return 3;
    }
    memcpy(s->inBlock, data, hold);
    s->bufIndex = hold;
    *outSize = written;
    return 0;
}

int TZD_AESEncrypt_FinishDecryption(TZD_AESEncrypt s, uint8_t* out, uint32_t* outSize) {
    if (!s || !outSize) return 1;
    if (s->bufIndex != BLOCK) {
        LOG_DBG("padding_depad: %i", CRYPT_INVALID_ARG);
        return 1;
    }
    if (!Started(s, 0) || !RunHeld(s)) {
        LOG_DBG("padding_depad: %i", CRYPT_ERROR);
        return 1;
    }
    s->bufIndex = 0;
    uint8_t pad = s->outBlock[BLOCK - 1];
    bool good = pad >= 1 && pad <= BLOCK;
    for (uint32_t i = BLOCK - (good ? pad : 0); good && i < BLOCK; i++)
        good = s->outBlock[i] == pad;
    if (!good) {
        LOG_DBG("padding_depad: %i", CRYPT_INVALID_PACKET);
        return 2;
    }
    uint32_t n = BLOCK - pad;
    if (*outSize < n || (n && !out)) return 3;
    if (n) memcpy(out, s->outBlock, n);
    *outSize = n;
    return 0;
}

int TZD_AESEncrypt_Dispose(TZD_AESEncrypt* state) {
    if (!state || !*state) return 1;
    EVP_CIPHER_CTX_free((*state)->cbc); // wipes the key schedule; the rest is wiped here
    TZD_AES_ZEROMEM(*state, sizeof(TZD_AESEncryptState));
    TZD_AES_FREE(*state);
    *state = nullptr;
    return 0;
}

// ---- one call ----

typedef int (*ProcessFn)(TZD_AESEncrypt, const uint8_t*, uint32_t, uint8_t*, uint32_t*);
typedef int (*FinishFn)(TZD_AESEncrypt, uint8_t*, uint32_t*);

// Initialise, process everything with the full room, finish into the rest, dispose.
static int QuickRun(const TZD_AESKey* key, const uint8_t* data, uint32_t length, uint8_t* out,
                    uint32_t* outSize, ProcessFn process, FinishFn finish, const char* processName,
                    const char* finishName, bool logSetup) {
    if (!outSize) return -1;
    TZD_AESEncrypt state = nullptr;
    int rc = TZD_AESEncrypt_Initialize(&state, key);
    if (rc != 0) {
        if (logSetup) LOG_DBG("TZD_AESEncrypt_Initialize: %i", rc);
        return -1;
    }
    uint32_t room = *outSize, first = room;
    int result = 0;
    rc = process(state, data, length, out, &first);
    if (rc != 0) {
        if (logSetup) LOG_DBG("%s: %i", processName, rc);
        result = -2;
    } else {
        uint32_t rest = room - first;
        rc = finish(state, out ? out + first : nullptr, &rest);
        if (rc != 0) {
            LOG_DBG("%s: %i", finishName, rc);
            result = -3;
        } else {
            *outSize = first + rest;
        }
    }
    if (TZD_AESEncrypt_Dispose(&state) != 0 && result == 0) result = -4;
    return result;
}

int TZD_AESEncryption_QuickEncrypt(const TZD_AESKey* key, const uint8_t* data, uint32_t length, uint8_t* out,
                                   uint32_t* outSize) {
    return QuickRun(key, data, length, out, outSize, TZD_AESEncrypt_EncryptBytes,
                    TZD_AESEncrypt_FinishEncryption, "TZD_AESEncrypt_EncryptBytes",
                    "TZD_AESEncrypt_FinishEncryption", false);
}

int TZD_AESEncryption_QuickDecrypt(const TZD_AESKey* key, const uint8_t* data, uint32_t length, uint8_t* out,
                                   uint32_t* outSize) {
    return QuickRun(key, data, length, out, outSize, TZD_AESEncrypt_DecryptBytes,
                    TZD_AESEncrypt_FinishDecryption, "TZD_AESEncrypt_DecryptBytes",
                    "TZD_AESEncrypt_FinishDecryption", true);
}

// ---- key derivation ----

static int Derive(const uint8_t* password, unsigned long passwordLength, const uint8_t* salt,
                  uint32_t saltLength, int iterations, TZD_AESKey* out) {
    if (!out) return 1;
    if (register_hash(&md5_desc) < 0) {
        LOG_INF("Could not register MD5 hash!");
        return 1;
    }
    TZD_SecretArea<TZD_AES_KEY_SIZE> derived;
    unsigned long derivedLength = derived.size();
    if (!password || (saltLength && !salt) || iterations <= 0 ||
        pkcs_5_alg2(password, passwordLength, salt, saltLength, iterations, find_hash("md5"), derived.bytes,
                    &derivedLength) != CRYPT_OK ||
        derivedLength != derived.size()) {
        LOG_DBG("Could not derive key/iv from key!");
        return 1;
    }
    TZD_AESKey_SetKey(out, derived.bytes, TZD_AES_KEY_SIZE);
    return 0;
}

int TZD_AESKeyGenerateKey(const uint8_t material[TZD_AES_KEY_SIZE], const uint8_t* salt, uint32_t saltLength,
                          int iterations, TZD_AESKey* out) {
    return Derive(material, TZD_AES_KEY_SIZE, salt, saltLength, iterations, out);
}

int TZD_AESKeyGenerateKeyFromPassphrase(const char* passphrase, const uint8_t* salt, uint32_t saltLength,
                                        int iterations, TZD_AESKey* out) {
    return Derive((const uint8_t*)passphrase, passphrase ? strlen(passphrase) : 0, salt, saltLength,
                  iterations, out);
}
