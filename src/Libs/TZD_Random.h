// TZD_Random: the system's one source of random bytes for secrets (wrap key,
// salts, IVs, passphrases, the RSA generator's seed). Every module that needs
// such bytes calls s_read_TZD_ChosenRandomFunc; none keeps a source of its own.
#pragma once
#include <cstddef>

// Fills `length` bytes from the kernel-seeded arc4random_buf; 0. It cannot fail
// (only a test source may report a failure, as its own non-zero result).
int s_read_TZD_ChosenRandomFunc(void* buffer, size_t length);

// Test seam: when set, s_read_TZD_ChosenRandomFunc hands the request to this
// function and returns its result; null is the platform source.
typedef int (*TZD_Random_Source)(void* buffer, size_t length);
extern TZD_Random_Source g_TZD_Random_Source;
