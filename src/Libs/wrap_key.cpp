// wrap_key: finds, reads, writes and generates the device's wrap key. Used by
// the core's key set-up and by the private key record when it unlocks the key.
// Stateless apart from the global file's path setting; single thread.
#include "Libs/wrap_key.h"

#include "Libs/File.h"
#include "Libs/TZD_Random.h"
#include "core/NLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

static const char LOG_TAG[] = "wrapkey";

static char s_GlobalPath[FILE_PATH_MAX] = "/etc/wrap.key";

void wrap_key_SetGlobalPath(const char* path) {
    snprintf(s_GlobalPath, sizeof s_GlobalPath, "%s", path ? path : WRAP_KEY_GLOBAL_PATH_DEFAULT);
}

const char* wrap_key_GetGlobalPath() {
    return s_GlobalPath;
}

// "<name>.key" in a 128-byte buffer; false (logged) for a name that does not fit
// or could lead out of the working directory.
static bool DevicePath(const char* name, char (&out)[128]) {
    if (!name || !File_NameIsSafe(name) || snprintf(out, sizeof out, "%s.key", name) >= (int)sizeof out) {
        LOG_ERR("Refused wrap key file name \"%.40s\"", name ? name : "");
        return false;
    }
    return true;
}

int wrap_key_read(const char* name, uint8_t key[WRAP_KEY_SIZE]) {
    if (!key) return -4;
    char device[128];
    const char* path = s_GlobalPath;
    // Rewrites cut short by a kill leave their temporary files behind.
    File_RemoveLeftover(path);
    bool named = DevicePath(name, device);
    if (named) File_RemoveLeftover(device);
    if (File_Exist(path)) {
        LOG_INF("Found global wrap key file at \"%s\"", path);
    } else {
        if (!named) return -3;
        if (!File_Exist(device)) return 1;
        path = device;
        LOG_INF("Found wrap key file at \"%s\"", path);
    }
    int64_t size = File_Size(path);
    if (size != (int64_t)WRAP_KEY_SIZE)
        return LOG_FAIL(-2, "Invalid wrap key file size for \"%s\": %i", path, (int)size);
    FILE* file = nullptr;
    if (File_Open(&file, path, "rb") != 0)
        return LOG_FAIL(-3, "Failed to open wrap key file \"%s\": %i", path, errno);
    int64_t got = File_ReadAll(file, key, WRAP_KEY_SIZE);
    File_Close(file);
    if (got != (int64_t)WRAP_KEY_SIZE) {
        wrap_key_secure_zero(key, WRAP_KEY_SIZE);
        return LOG_FAIL(-4, "Failed to read wrap key file \"%s\": %i", path, (int)got);
    }
    return 0;
}

int wrap_key_write(const char* name, const uint8_t key[WRAP_KEY_SIZE]) {
    if (File_Exist(s_GlobalPath)) {
        LOG_WRN("WARNING: Found existing global wrap key file at \"%s\". Will not overwrite it!",
                s_GlobalPath);
        return 1;
    }
    const char* path = s_GlobalPath;
    char device[128];
    FileAtomic w;
    if (File_AtomicOpen(&w, path, 0600) != 0) {
        LOG_WRN(
            "Failed to create global wrap key file at \"%s\". Will attempt to create device-specific file "
            "instead. Error: %i",
            path, errno);
        if (!DevicePath(name, device)) return -1;
        path = device;
        if (File_AtomicOpen(&w, path, 0600) != 0)
            return LOG_FAIL(-1, "Failed to create wrap key file \"%s\": %i", path, errno);
    }
    int64_t put = key ? File_WriteAll(w.file, key, WRAP_KEY_SIZE) : -1;
    if (put != (int64_t)WRAP_KEY_SIZE) {
        File_AtomicAbort(&w);
        return LOG_FAIL(-2, "Failed to write wrap key file \"%s\": %i", path, (int)put);
    }
    int committed = File_AtomicCommit(&w);
    if (committed != 0) return LOG_FAIL(-2, "Failed to write wrap key file \"%s\": %i", path, committed);
    return 0;
}

int wrap_key_generate(const char* name, uint8_t key[WRAP_KEY_SIZE]) {
    if (!key) return -1;
    if (wrap_key_read(name, key) == 0) return 0;
    uint8_t fresh[WRAP_KEY_SIZE];
    int rc = s_read_TZD_ChosenRandomFunc(fresh, sizeof fresh);
    if (rc != 0) {
        wrap_key_secure_zero(fresh, sizeof fresh);
        wrap_key_secure_zero(key, WRAP_KEY_SIZE);
        return LOG_FAIL(-1, "Failed to generate random wrap key: %i", rc);
    }
    memcpy(key, fresh, sizeof fresh);
    wrap_key_secure_zero(fresh, sizeof fresh);
    return 1;
}
