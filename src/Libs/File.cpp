// File: whole-file reads and writes, typed big-endian stream values, MD5 digests
// of files, a copy that keeps a backup, and removal that spares the
// authentication server's public-key file. Streams belong to whoever opened
// them; the module itself owns nothing between calls. Called from every task
// of the one thread; every path goes through Folder_GetFullPath first.
#include "Libs/File.h"

#include "Libs/Folder.h"
#include "Libs/FolderPath.h"
#include "Libs/Memory.h"
#include "Libs/WriteBack.h"
#include "Libs/hex.h"
#include "Libs/md5.h"
#include "core/NLog.h"
#include "core/WAllocator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

static const char LOG_TAG[] = "File";

File_Platform g_File_Platform = {nullptr, nullptr, nullptr, nullptr};

size_t File_PlatformWrite(const void* data, size_t n, FILE* file) {
    return g_File_Platform.fwrite ? g_File_Platform.fwrite(data, 1, n, file) : fwrite(data, 1, n, file);
}
size_t File_PlatformRead(void* data, size_t n, FILE* file) {
    return g_File_Platform.fread ? g_File_Platform.fread(data, 1, n, file) : fread(data, 1, n, file);
}
int File_PlatformFsync(int fd) {
    return g_File_Platform.fsync ? g_File_Platform.fsync(fd) : fsync(fd);
}
int File_PlatformRename(const char* from, const char* to) {
    return g_File_Platform.rename ? g_File_Platform.rename(from, to) : rename(from, to);
}

// Copies the resolved form of `path` out of the shared buffer; false when the
// path cannot be resolved (Folder_GetFullPath has logged why).
static bool Resolve(const char* path, char (&out)[FILE_PATH_MAX]) {
    const char* full = Folder_GetFullPath(path);
    if (!full) return false;
    snprintf(out, sizeof out, "%s", full);
    return true;
}

// ---- streams ----

int File_Open(FILE** out, const char* path, const char* mode) {
    if (!out || !mode) return -1;
    *out = nullptr;
    const char* full = Folder_GetFullPath(path);
    if (!full) return -1;
    WriteBack_WaitResolved(full); // never read or extend an older content than one still being written
    *out = fopen(full, mode);
    return *out ? 0 : -1;
}

int File_Close(FILE* file) {
    if (!file) return EOF;
    bool flushed = fflush(file) == 0;
    int closed = fclose(file);
    return flushed ? closed : EOF;
}

int File_SetPosition(FILE* file, int32_t position) {
    if (!file) return -1;
    return fseeko(file, position, SEEK_SET) == 0 ? 0 : -1;
}

int64_t File_GetSize(FILE* file) {
    if (!file || fseeko(file, 0, SEEK_END) != 0) return -1;
    off_t size = ftello(file);
    if (fseeko(file, 0, SEEK_SET) != 0 || size < 0) return -1;
    return size;
}

size_t File_Read(FILE* file, void* buf, size_t n) {
    if (!file || !buf) return 0;
    size_t got = File_PlatformRead(buf, n, file);
    if (got == 0 && feof(file)) errno = FILE_ERRNO_EOF;
    return got;
}

int64_t File_ReadAll(FILE* file, void* buf, size_t n) {
    if (!buf) return 1;
    int64_t size = File_GetSize(file);
    if (size < 0) return -1;
    size_t want = (uint64_t)size < n ? (size_t)size : n;
    size_t total = 0;
    while (total < want) {
        size_t got = File_PlatformRead((uint8_t*)buf + total, want - total, file);
        if (got == 0) return -2;
        total += got;
    }
    return (int64_t)total;
}

static char* LoadString(const char* path, bool log) {
    if (log) LOG_TRC("Reading file to string: \"%s\"", path);
    FILE* file = nullptr;
    if (File_Open(&file, path, "rb") != 0) {
        if (log) LOG_ERR("Failed to open file: \"%s\"", path);
        return nullptr;
    }
    char* text = nullptr;
    int64_t size = File_GetSize(file);
    if (size >= 0 && (uint64_t)size < UINT32_MAX) text = (char*)WAllocator_Alloc((uint32_t)size + 1);
    if (text) {
        int64_t got = size == 0 ? 0 : File_ReadAll(file, text, (size_t)size);
        if (got != size) {
            WAllocator_Free(text);
            text = nullptr;
        } else {
            text[size] = 0;
        }
    }
    File_Close(file);
    if (log && text) LOG_TRC("Read file \"%s\" to string, size: %u", path, (unsigned)size);
    return text;
}

char* File_LoadString(const char* path) {
    return LoadString(path, false);
}
char* File_ReadPathToString(const char* path) {
    return LoadString(path, true);
}

int64_t File_WriteAll(FILE* file, const void* data, size_t n) {
    if (!file || (!data && n)) return -1;
    size_t total = 0;
    while (total < n) {
        size_t put = File_PlatformWrite((const uint8_t*)data + total, n - total, file);
        if (put == 0) return -1;
        total += put;
    }
    return (int64_t)total;
}

// ---- atomic replacement ----

static void SyncFolder(const char* folder) {
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The rename is done and the file's content is on the device: a failure
    // here leaves only the new name's durability open, so it is logged, not returned.
    if (File_PlatformFsync(fd) != 0) LOG_WRN("fsync of folder \"%s\" failed: %s", folder, strerror(errno));
    close(fd);
}

// The folders whose sync a batch holds back (File_BeginFolderSyncBatch).
static struct {
    int depth = 0;
    int count = 0;
    char folders[4][FILE_PATH_MAX] = {};
} s_FolderBatch;

static void SyncFolderOf(const char* path) {
    char folder[FILE_PATH_MAX];
    snprintf(folder, sizeof folder, "%s", path);
    char* slash = strrchr(folder, '/');
    if (slash == folder)
        slash[1] = 0;
    else if (slash)
        *slash = 0;
    else
        snprintf(folder, sizeof folder, ".");
    if (s_FolderBatch.depth > 0) {
        for (int i = 0; i < s_FolderBatch.count; i++)
            if (strcmp(s_FolderBatch.folders[i], folder) == 0) return;
        if (s_FolderBatch.count < (int)std::size(s_FolderBatch.folders)) {
            memcpy(s_FolderBatch.folders[s_FolderBatch.count++], folder, sizeof folder);
            return;
        }
    }
    SyncFolder(folder);
}

void File_BeginFolderSyncBatch() {
    s_FolderBatch.depth++;
}

void File_EndFolderSyncBatch() {
    if (s_FolderBatch.depth == 0 || --s_FolderBatch.depth > 0) return;
    for (int i = 0; i < s_FolderBatch.count; i++)
        SyncFolder(s_FolderBatch.folders[i]);
    s_FolderBatch.count = 0;
}

// `target` is already resolved.
static int AtomicOpenResolved(FileAtomic* w, const char* target, unsigned mode) {
    WriteBack_WaitResolved(target); // a queued older content must not land after this one
    snprintf(w->target, sizeof w->target, "%s", target);
    struct stat old;
    bool existed = stat(target, &old) == 0;
    // One fixed temporary name per target: a rewrite cut short by a crash
    // leaves at most this one file behind, and the next rewrite replaces it.
    snprintf(w->temp, sizeof w->temp, "%s%s", target, FILE_ATOMIC_SUFFIX);
    if (unlink(w->temp) == 0) LOG_DBG("Removed leftover \"%s\"", w->temp);
    int fd = open(w->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, (mode_t)mode);
    if (fd < 0) {
        w->temp[0] = 0;
        return -2;
    }
    // Replacing a file never loosens its permissions (a settings file made 0600 stays so).
    if (existed) fchmod(fd, old.st_mode & 07777 & (mode_t)mode);
    w->file = fdopen(fd, "wb");
    if (!w->file) {
        close(fd);
        unlink(w->temp);
        w->temp[0] = 0;
        return -2;
    }
    return 0;
}

int File_AtomicOpen(FileAtomic* w, const char* path, unsigned mode) {
    if (!w) return -1;
    *w = FileAtomic{};
    char target[FILE_PATH_MAX];
    if (!Resolve(path, target)) return -1;
    return AtomicOpenResolved(w, target, mode);
}

void File_AtomicAbort(FileAtomic* w) {
    if (!w) return;
    if (w->file) fclose(w->file);
    w->file = nullptr;
    if (w->temp[0]) unlink(w->temp);
    w->temp[0] = 0;
}

// Flushes the temporary file to the device and closes it: 0, or -1 (removed).
static int AtomicFinishWrite(FileAtomic* w) {
    if (!w->file) return -1;
    bool ok = fflush(w->file) == 0 && File_PlatformFsync(fileno(w->file)) == 0;
    ok = fclose(w->file) == 0 && ok;
    w->file = nullptr;
    if (!ok) {
        unlink(w->temp);
        w->temp[0] = 0;
        return -1;
    }
    return 0;
}

static int AtomicRenameInPlace(FileAtomic* w) {
    if (File_PlatformRename(w->temp, w->target) != 0) {
        unlink(w->temp);
        w->temp[0] = 0;
        return -2;
    }
    w->temp[0] = 0;
    SyncFolderOf(w->target);
    return 0;
}

int File_AtomicCommit(FileAtomic* w) {
    if (!w) return -1;
    if (AtomicFinishWrite(w) != 0) return -1;
    return AtomicRenameInPlace(w);
}

// `resolved` is already resolved.
static int RemoveLeftoverResolved(const char* resolved) {
    char temp[FILE_PATH_MAX + 16];
    snprintf(temp, sizeof temp, "%s%s", resolved, FILE_ATOMIC_SUFFIX);
    struct stat st;
    if (lstat(temp, &st) != 0) return 0;
    if (S_ISDIR(st.st_mode) || unlink(temp) != 0) return LOG_FAIL(-1, "Cannot remove leftover \"%s\"", temp);
    LOG_DBG("Removed leftover \"%s\"", temp);
    return 1;
}

int File_RemoveLeftover(const char* path) {
    char target[FILE_PATH_MAX];
    if (!Resolve(path, target)) return -1;
    return RemoveLeftoverResolved(target);
}

int File_RemoveLeftoversIn(const char* folder, const char* const* endings, int count) {
    FolderListing listing;
    if (Folder_Open(&listing, folder) != 0) return -1;
    int removed = 0;
    const size_t suffix = strlen(FILE_ATOMIC_SUFFIX);
    for (; Folder_HasNext(&listing); Folder_Next(&listing)) {
        FolderItem item;
        if (Folder_ReadItem(&listing, &item) != 0 || item.isDirectory) continue;
        size_t n = strlen(item.name);
        if (n <= suffix || strcmp(item.name + n - suffix, FILE_ATOMIC_SUFFIX) != 0) continue;
        std::string_view owner(item.name, n - suffix);
        bool wanted = count == 0;
        for (int i = 0; i < count && !wanted; i++)
            wanted = owner.size() > strlen(endings[i]) && owner.ends_with(endings[i]);
        if (!wanted) continue;
        char resolved[FILE_PATH_MAX];
        int written = snprintf(resolved, sizeof resolved, "%s", item.filePath);
        if (written <= 0 || (size_t)written >= sizeof resolved) continue;
        resolved[written - (int)suffix] = 0; // the owner's own path
        char target[FILE_PATH_MAX];
        if (Resolve(resolved, target) && RemoveLeftoverResolved(target) == 1) removed++;
    }
    Folder_Close(&listing);
    return removed;
}

int File_WriteAtomic(const char* path, const void* data, size_t n, unsigned mode) {
    FileAtomic w;
    if (File_AtomicOpen(&w, path, mode) != 0) return -1;
    if (File_WriteAll(w.file, data, n) != (int64_t)n) {
        File_AtomicAbort(&w);
        return -2;
    }
    return File_AtomicCommit(&w) == 0 ? 0 : -3;
}

int File_WriteStringToPath(const char* path, const char* text, int append) {
    if (!text) return -1;
    size_t n = strlen(text);
    if (append != 1) {
        int rc = File_WriteAtomic(path, text, n);
        return rc == 0 ? 0 : rc == -1 ? -1 : -2;
    }
    FILE* file = nullptr;
    if (File_Open(&file, path, "a") != 0) return -1;
    int64_t put = File_WriteAll(file, text, n);
    int closed = File_Close(file);
    return put == (int64_t)n && closed == 0 ? 0 : -2;
}

// ---- names ----

int File_Rename(const char* from, const char* to) {
    char source[FILE_PATH_MAX];
    if (!Resolve(from, source)) return -1;
    LOG_DBG("Renaming file: \"%s\" to \"%s\"", source, to ? to : "");
    const char* target = Folder_GetFullPath(to);
    if (!target) return -1;
    int rc = File_PlatformRename(source, target);
    if (rc != 0) {
        LOG_ERR("Rename failed: %s", strerror(errno));
        return -1;
    }
    return 0;
}

int File_Move(const char* from, const char* to) {
    return File_Rename(from, to);
}

// Copies `size` bytes from `in` (at its start) to `out`: 0, -3 write failed, -4 read failed.
static int CopyStream(FILE* in, const char* inPath, FILE* out, const char* outPath, int64_t size) {
    uint8_t piece[8192];
    int64_t remaining = size;
    while (remaining > 0) {
        size_t want = remaining < (int64_t)sizeof piece ? (size_t)remaining : sizeof piece;
        size_t got = File_PlatformRead(piece, want, in);
        if (got == 0) {
            LOG_ERR("Read from file \"%s\" failed! (%i)", inPath, (int)want);
            return -4;
        }
        if (File_WriteAll(out, piece, got) != (int64_t)got) {
            LOG_ERR("Write to file \"%s\" failed! (%i)", outPath, (int)got);
            return -3;
        }
        remaining -= (int64_t)got;
    }
    return 0;
}

// Keeps the current content of `target` as `backup` without ever leaving
// `target` missing: a hard link where the file system has them, else a copy.
static void MakeBackup(const char* target, const char* backup) {
    struct stat st;
    if (lstat(target, &st) != 0) return; // nothing to keep
    unlink(backup);
    if (link(target, backup) == 0) return;
    FILE* in = fopen(target, "rb");
    FILE* out = in ? fopen(backup, "wb") : nullptr;
    int64_t size = in ? File_GetSize(in) : -1;
    bool copied = in && out && size >= 0 && CopyStream(in, target, out, backup, size) == 0;
    if (out && File_Close(out) != 0) copied = false;
    if (in) fclose(in);
    // A torn backup would pass for the old content.
    if (out && !copied && unlink(backup) == 0) LOG_WRN("No backup of \"%s\": it could not be copied", target);
}

int File_Copy(const char* src, const char* dst) {
    char source[FILE_PATH_MAX], target[FILE_PATH_MAX], backup[FILE_PATH_MAX];
    if (!Resolve(src, source)) return -1;
    FILE* in = fopen(source, "rb");
    if (!in) return -1;
    if (!Resolve(dst, target) || snprintf(backup, sizeof backup, "%s.tmp", target) >= (int)sizeof backup) {
        fclose(in);
        return -2;
    }
    // The new content is written beside the destination and renamed over it,
    // so the destination always holds either its old or its new content.
    FileAtomic w;
    if (AtomicOpenResolved(&w, target, 0666) != 0) {
        fclose(in);
        return -2;
    }
    int64_t size = File_GetSize(in);
    int rc = size < 0 ? -4 : CopyStream(in, source, w.file, w.temp, size);
    fclose(in);
    if (rc == 0 && AtomicFinishWrite(&w) != 0) rc = -3;
    if (rc != 0) {
        LOG_ERR("File_Copy failed, attempting to remove incomplete destination file: \"%s\"", target);
        File_AtomicAbort(&w);
        return rc;
    }
    MakeBackup(target, backup);
    if (AtomicRenameInPlace(&w) != 0) {
        unlink(backup);
        return -2;
    }
    return 0;
}

// `path` with its "." and empty steps dropped and each ".." taking the step
// before it back (a leading ".." of a relative path stays).
static std::string NormalPath(const char* path) {
    std::vector<std::string_view> steps;
    std::string_view rest(path);
    bool absolute = !rest.empty() && rest[0] == '/';
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view step = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (step.empty() || step == ".") continue;
        if (step == ".." && !steps.empty() && steps.back() != "..") {
            steps.pop_back();
            continue;
        }
        if (step == ".." && absolute) continue;
        steps.push_back(step);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < steps.size(); i++) {
        if (i) out += '/';
        out += steps[i];
    }
    return out;
}

static bool SameFolder(const char* a, const char* b) {
    char realA[PATH_MAX], realB[PATH_MAX];
    return realpath(a, realA) && realpath(b, realB) && strcmp(realA, realB) == 0;
}

// The authentication server's key file, named in any form: the text behind
// the first '/' of the normalised path (the whole path when it has none)
// begins with its id, or a file whose name begins with it lies in the key
// folder or the working directory themselves ("certs//<id>", "./certs/<id>",
// "x/../certs/<id>", an absolute path or a link to the folder all name it).
static bool IsProtectedKeyFile(const char* path, const char* resolved) {
    constexpr size_t n = sizeof FILE_PROTECTED_KEY_PREFIX - 1;
    std::string normal = NormalPath(path);
    size_t slash = normal.find('/');
    if (normal.compare(slash == std::string::npos ? 0 : slash + 1, n, FILE_PROTECTED_KEY_PREFIX) == 0) return true;
    std::string folder = NormalPath(resolved);
    size_t last = folder.rfind('/');
    std::string name = last == std::string::npos ? folder : folder.substr(last + 1);
    if (name.compare(0, n, FILE_PROTECTED_KEY_PREFIX) != 0) return false;
    folder = last == std::string::npos ? "." : last == 0 ? "/" : folder.substr(0, last);
    char keys[FILE_PATH_MAX], here[FILE_PATH_MAX];
    return (Resolve(FILE_PROTECTED_KEY_FOLDER, keys) && SameFolder(folder.c_str(), keys)) ||
           (Resolve(".", here) && SameFolder(folder.c_str(), here));
}

int File_Remove(const char* path) {
    if (!path) return -1;
    char full[FILE_PATH_MAX];
    if (!Resolve(path, full)) return -1;
    if (IsProtectedKeyFile(path, full)) {
        LOG_INF("Preserving device specific file: \"%s\"", path);
        return 1;
    }
    WriteBack_WaitResolved(full); // a queued write would bring the file back
    return remove(full) == 0 ? 0 : -1;
}

int File_RemoveDurably(const char* path) {
    char target[FILE_PATH_MAX];
    if (!path || !Resolve(path, target)) return -1;
    int rc = File_Remove(path);
    if (rc == 1) return 1;
    if (rc != 0) {
        struct stat st;
        if (lstat(target, &st) == 0 || errno != ENOENT) return -1;
    }
    SyncFolderOf(target);
    return 0;
}

int File_Executable(const char* path) {
    const char* full = Folder_GetFullPath(path);
    if (!full) return -1;
    return chmod(full, 0700) == 0 ? 0 : -1;
}

bool File_Exist(const char* path) {
    const char* full = Folder_GetFullPath(path);
    if (full) WriteBack_WaitResolved(full); // a file still being written exists
    struct stat st;
    return full && stat(full, &st) == 0;
}

int64_t File_Size(const char* path) {
    FILE* file = nullptr;
    if (File_Open(&file, path, "rb") != 0) return 0;
    int64_t size = File_GetSize(file);
    File_Close(file);
    return size < 0 ? 0 : size;
}

bool File_NameIsSafe(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

// ---- digests ----

int File_Hash(FILE* file, const char* path, uint8_t digest[16]) {
    if (!digest || (!file && !path)) return -1;
    bool own = !file;
    if (own && File_Open(&file, path, "rb") != 0) return -2;
    off_t noted = ftello(file);
    if (noted < 0) noted = 0;
    int rc = 0;
    if (fseeko(file, 0, SEEK_SET) != 0) {
        rc = -3;
    } else {
        MD5_Context ctx;
        MD5_Init(&ctx);
        uint8_t block[8192];
        for (;;) {
            size_t got = File_PlatformRead(block, sizeof block, file);
            if (got > 0) MD5_Update(&ctx, block, got);
            if (got == sizeof block) continue;
            if (ferror(file)) {
                rc = -5;
                break;
            }
            if (feof(file) || got == 0) break;
        }
        uint8_t result[16];
        MD5_Final(result, &ctx);
        if (rc == 0) memcpy(digest, result, sizeof result);
    }
    if (own)
        fclose(file);
    else
        fseeko(file, noted, SEEK_SET);
    return rc;
}

int File_Validate(FILE* file, const uint8_t* digest, const char* hex) {
    uint8_t computed[16], expected[16] = {};
    if (!file || File_Hash(file, nullptr, computed) != 0) return -1;
    if (hex) {
        // A text that does not give all 16 bytes can never match.
        if (hex_parse(hex, 0, expected, 16) != 16) return -1;
    } else if (digest) {
        memcpy(expected, digest, sizeof expected);
    } else {
        return -1;
    }
    return memcmp(computed, expected, sizeof computed);
}

const char* MD5_HashFileToString(const char* path) {
    uint8_t digest[16] = {};
    File_Hash(nullptr, path, digest);
    return hex_toString(digest, sizeof digest);
}

int MD5_CompareFiles(const char* a, const char* b) {
    uint8_t da[16] = {}, db[16] = {};
    // Two files that cannot be read are not "the same file".
    if (File_Hash(nullptr, a, da) != 0 || File_Hash(nullptr, b, db) != 0) return -1;
    return memcmp(da, db, sizeof da);
}

int MD5_ValidateFile(const char* path, const uint8_t expected[16]) {
    uint8_t digest[16];
    if (!expected || File_Hash(nullptr, path, digest) != 0) return -1;
    return memcmp(digest, expected, sizeof digest) == 0 ? 1 : 0;
}

// ---- typed stream values ----

template <typename T, int (*Encode)(const T*, void*)> static int WriteValue(FILE* file, T value) {
    uint8_t bytes[8];
    int n = Encode(&value, bytes);
    return file && File_PlatformWrite(bytes, (size_t)n, file) == (size_t)n ? n : -1;
}

template <typename T, int (*Decode)(const void*, T*)> static int ReadValue(FILE* file, T* value) {
    uint8_t bytes[8];
    if (!file || !value || File_PlatformRead(bytes, sizeof(T), file) != sizeof(T)) return -1;
    return Decode(bytes, value);
}

int File_WriteUInt8(FILE* f, uint8_t v) {
    return WriteValue<uint8_t, Memory_UInt8ToBuffer>(f, v);
}
int File_WriteInt8(FILE* f, int8_t v) {
    return WriteValue<int8_t, Memory_Int8ToBuffer>(f, v);
}
int File_WriteUInt16(FILE* f, uint16_t v) {
    return WriteValue<uint16_t, Memory_UInt16ToBuffer>(f, v);
}
int File_WriteInt16(FILE* f, int16_t v) {
    return WriteValue<int16_t, Memory_Int16ToBuffer>(f, v);
}
int File_WriteUInt32(FILE* f, uint32_t v) {
    return WriteValue<uint32_t, Memory_UInt32ToBuffer>(f, v);
}
int File_WriteInt32(FILE* f, int32_t v) {
    return WriteValue<int32_t, Memory_Int32ToBuffer>(f, v);
}
int File_WriteUInt64(FILE* f, uint64_t v) {
    return WriteValue<uint64_t, Memory_UInt64ToBuffer>(f, v);
}
int File_WriteInt64(FILE* f, int64_t v) {
    return WriteValue<int64_t, Memory_Int64ToBuffer>(f, v);
}
int File_WriteFloat(FILE* f, float v) {
    return WriteValue<float, Memory_Float32ToBuffer>(f, v);
}
int File_WriteDouble(FILE* f, double v) {
    return WriteValue<double, Memory_Double64ToBuffer>(f, v);
}
int File_ReadUInt8(FILE* f, uint8_t* v) {
    return ReadValue<uint8_t, Memory_ParseUInt8>(f, v);
}
int File_ReadInt8(FILE* f, int8_t* v) {
    return ReadValue<int8_t, Memory_ParseInt8>(f, v);
}
int File_ReadUInt16(FILE* f, uint16_t* v) {
    return ReadValue<uint16_t, Memory_ParseUInt16>(f, v);
}
int File_ReadInt16(FILE* f, int16_t* v) {
    return ReadValue<int16_t, Memory_ParseInt16>(f, v);
}
int File_ReadUInt32(FILE* f, uint32_t* v) {
    return ReadValue<uint32_t, Memory_ParseUInt32>(f, v);
}
int File_ReadInt32(FILE* f, int32_t* v) {
    return ReadValue<int32_t, Memory_ParseInt32>(f, v);
}
int File_ReadUInt64(FILE* f, uint64_t* v) {
    return ReadValue<uint64_t, Memory_ParseUInt64>(f, v);
}
int File_ReadInt64(FILE* f, int64_t* v) {
    return ReadValue<int64_t, Memory_ParseInt64>(f, v);
}
int File_ReadFloat(FILE* f, float* v) {
    return ReadValue<float, Memory_ParseFloat32>(f, v);
}
int File_ReadDouble(FILE* f, double* v) {
    return ReadValue<double, Memory_ParseDouble64>(f, v);
}

int File_WriteString(FILE* file, const char* text) {
    if (!text) return -1;
    size_t n = strlen(text) + 1;
    return File_WriteAll(file, text, n) == (int64_t)n ? (int)n : -1;
}

int File_ReadString(FILE* file, char* buf, size_t n) {
    if (!file || !buf) return -1;
    size_t got = File_PlatformRead(buf, n, file);
    if (got == 0) return -1;
    buf[got] = 0;
    return (int)got;
}
