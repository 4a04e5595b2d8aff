// TZD_RSA: sets the RSA library up once per process and owns the shared
// generator state g_TZD_Internal that every ComKey operation draws from.
// Called from the key records' initialisation; no task of its own.
#include <gmp.h> // first: libtomcrypt's math header turns mp_* names into macros

#include "Libs/TZD_RSA.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Libs/TZD_AESEncryption.h"
#include "Libs/TZD_Random.h"
#include "core/NLog.h"

static const char LOG_TAG[] = "TZD_RSA";

TZD_RSA_Internal g_TZD_Internal;
bool g_TZD_RSALib_Initialized = false;

// GMP's memory, which holds the keys' numbers, is wiped before it goes back
// to the platform: a freed or moved number leaves no key material behind.
static void* MathAlloc(size_t size) {
    return malloc(size);
}
static void* MathRealloc(void* old, size_t oldSize, size_t newSize) {
    void* grown = malloc(newSize);
    if (!grown) return nullptr;
    if (old) {
        memcpy(grown, old, oldSize < newSize ? oldSize : newSize);
        explicit_bzero(old, oldSize);
        free(old);
    }
    return grown;
}
static void MathFree(void* block, size_t size) {
    if (!block) return;
    explicit_bzero(block, size);
    free(block);
}

// 16 random bytes into the generator: 0, or the library's error.
static int FeedGenerator() {
    TZD_SecretArea<16> seed;
    if (s_read_TZD_ChosenRandomFunc(seed.bytes, seed.size()) != 0) return CRYPT_ERROR_READPRNG;
    int rc = yarrow_add_entropy(seed.bytes, seed.size(), &g_TZD_Internal.prng);
    if (rc == CRYPT_OK) rc = yarrow_ready(&g_TZD_Internal.prng);
    if (rc == CRYPT_OK) g_TZD_Internal.seededBy = getpid();
    return rc;
}

int TZD_RSA_InitializeLib() {
    if (g_TZD_RSALib_Initialized) {
        if (g_TZD_Internal.seededBy != getpid()) {
            int rc = FeedGenerator();
            if (rc != CRYPT_OK) LOG_WRN("Reseeding after fork failed: %i", rc);
        }
        return 0;
    }
    LOG_DBG("TZD_RSA_InitializeLib");
    mp_set_memory_functions(MathAlloc, MathRealloc, MathFree);
    ltc_mp = gmp_desc;
    g_TZD_Internal = TZD_RSA_Internal{};
    if (register_prng(&yarrow_desc) < 0) return -1;
    if (register_hash(&sha1_desc) < 0) return -2;
    g_TZD_Internal.prngIndex = find_prng("yarrow");
    g_TZD_Internal.hashIndex = find_hash("sha1");
    if (g_TZD_Internal.prngIndex < 0) return -1;
    if (g_TZD_Internal.hashIndex < 0) return -2;
    int rc = yarrow_start(&g_TZD_Internal.prng);
    if (rc == CRYPT_OK) rc = FeedGenerator();
    if (rc != CRYPT_OK) {
        LOG_DBG("yarrow: %i", rc);
        return -1;
    }
    g_TZD_RSALib_Initialized = true;
    return 0;
}
