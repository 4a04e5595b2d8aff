// wrap_key: the device's 32-byte secret that locks its private key file. It is
// kept in the global file (default "/etc/wrap.key") or, where that cannot be
// written, in the device's own file "<name>.key" in the working directory.
// The key lives only in its users' buffers, each wiped with
// wrap_key_secure_zero after use; it is never logged.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t WRAP_KEY_SIZE = 32;
constexpr char WRAP_KEY_GLOBAL_PATH_DEFAULT[] = "/etc/wrap.key";

// Setting: where the global key file is looked for and created (tests point it
// into their scratch folder). Null restores the default.
void wrap_key_SetGlobalPath(const char* path);
const char* wrap_key_GetGlobalPath();

// 0 read; 1 no key file; -2 wrong size; -3 cannot be opened (or the name is
// refused); -4 fewer than 32 bytes read. The global file wins whenever it exists.
int wrap_key_read(const char* name, uint8_t key[WRAP_KEY_SIZE]);
// 0 written (file mode 0600, replaced atomically); 1 the global file exists and
// is left untouched; -1 no file can be created; -2 short write.
int wrap_key_write(const char* name, const uint8_t key[WRAP_KEY_SIZE]);
// 0 an existing key was read into the buffer; 1 a new random key that is not
// stored yet (store it with wrap_key_write); -1 the random source failed.
int wrap_key_generate(const char* name, uint8_t key[WRAP_KEY_SIZE]);

// Zeroes the buffer with writes the compiler may not remove.
inline void wrap_key_secure_zero(void* buffer, size_t length) {
    volatile uint8_t* p = (volatile uint8_t*)buffer;
    for (size_t i = 0; p && i < length; i++)
        p[i] = 0;
}
