// TZD_RSA: the one-time set-up of the RSA library (libtomcrypt over GMP)
// for the key object ComKey, and the library state every RSA
// operation shares: the Yarrow generator (seeded from the system's single
// random source, s_read_TZD_ChosenRandomFunc) with its registry index and the
// SHA-1 hash index. Include only from .cpp files: it brings the library's
// declarations and macros with it.
#pragma once
#include <sys/types.h>

#include <tomcrypt.h>

struct TZD_RSA_Internal {
    prng_state prng;    // the Yarrow generator, ready after the set-up
    int prngIndex = -1; // find_prng("yarrow")
    int hashIndex = -1; // find_hash("sha1"); the paddings used here ignore it
    pid_t seededBy = 0; // the process that last fed the generator
};

extern TZD_RSA_Internal g_TZD_Internal;
extern bool g_TZD_RSALib_Initialized;

// Once per process: GMP as the math provider (its memory wiped when freed),
// Yarrow and SHA-1 registered, Yarrow seeded with 16 random bytes and made
// ready; every random number of the RSA operations comes from Yarrow. 0 (also when done before);
// -1 Yarrow cannot be registered or started; -2 SHA-1 cannot be registered.
// After a fork the child's first call feeds the generator 16 fresh bytes, so
// parent and child never share a random stream.
int TZD_RSA_InitializeLib();
