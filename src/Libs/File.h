// File: the system's road to files. Every path given here is relative to the
// working directory (or absolute) and is resolved with Folder_GetFullPath; an
// operation whose path cannot be resolved is refused. Streams are standard I/O
// streams owned by the caller that opened them (File_Open / File_Close).
//
// Reads open files "rb"; files rewritten whole go through a temporary file in
// the same folder that is flushed with fsync and renamed over the old one, so
// a crash leaves the old or the new file, never a torn one.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

// The authentication server's fixed UUID: its public-key file
// "certs/<uuid>.public" is never removed by File_Remove, whatever form its
// path is given in.
constexpr char FILE_PROTECTED_KEY_PREFIX[] = "53455256-0000-0000-0000-ff2a05746b16";
constexpr char FILE_PROTECTED_KEY_FOLDER[] = "certs";
// errno value File_Read leaves when nothing was read at the end of the file.
constexpr int FILE_ERRNO_EOF = -7;
// Bound of a resolved path, terminator included (that of Folder_GetFullPath).
constexpr size_t FILE_PATH_MAX = 1024;

// ---- streams ----
int File_Open(FILE** out, const char* path,
              const char* mode);                    // 0 and the stream, -1 (path refused or fopen failed)
int File_Close(FILE* file);                         // fflush, fclose; 0, EOF when either failed (or for null)
int File_SetPosition(FILE* file, int32_t position); // fseek from the start; 0 ok, -1 failed
int64_t File_GetSize(FILE* file); // size, stream left at its start; -1 when it cannot be found
// Up to n bytes; the count. Nothing read at the end: errno = FILE_ERRNO_EOF and 0;
// nothing read otherwise: 0 with errno untouched.
size_t File_Read(FILE* file, void* buf, size_t n);
// From the start, until the file or n bytes are used up: the count; 1 null buffer;
// 0 empty file; -1 size unknown; -2 a read yielded nothing before the size was reached.
int64_t File_ReadAll(FILE* file, void* buf, size_t n);
// Whole file as text ("rb"), from WAllocator (caller frees with WAllocator_Free);
// null when it cannot be opened or read, or memory is short.
char* File_LoadString(const char* path);
char* File_ReadPathToString(const char* path);                 // the same, with logging
int64_t File_WriteAll(FILE* file, const void* data, size_t n); // n, or -1 as soon as a write writes nothing

// ---- whole files ----
// Text without its terminator: appended (append 1) or replacing the file
// atomically (otherwise). 0 ok, -1 cannot be opened / created, -2 short write
// (the old file is kept).
int File_WriteStringToPath(const char* path, const char* text, int append);
// Replaces the file atomically with n bytes, created with `mode` (umask
// applies; 0600 for secrets). 0 ok, -1 temporary file cannot be created,
// -2 short write, -3 flush/fsync/rename failed. The old file is kept on failure.
int File_WriteAtomic(const char* path, const void* data, size_t n, unsigned mode = 0666);

// An atomic rewrite in steps, for writers that stream their content:
// File_AtomicOpen, write to `file`, then File_AtomicCommit (or File_AtomicAbort).
struct FileAtomic {
    FILE* file = nullptr;               // the temporary file; write here
    char target[FILE_PATH_MAX] = {};    // resolved path of the file being replaced
    char temp[FILE_PATH_MAX + 16] = {}; // the temporary file in the same folder
};
int File_AtomicOpen(FileAtomic* w, const char* path,
                    unsigned mode = 0666); // 0; -1 path refused; -2 cannot create
int File_AtomicCommit(
    FileAtomic* w); // 0 renamed in place; -1 flush/fsync failed; -2 rename failed (temp removed)
void File_AtomicAbort(FileAtomic* w); // closes and removes the temporary file

// Several rewrites in one pass: between Begin and End every atomic rewrite
// still flushes its file to the device before the rename, but the sync of
// the folder that makes the rename itself durable is made once, at End, for
// each folder the batch touched. A crash inside the batch leaves every file
// old or new. Batches nest; only the outermost End syncs.
void File_BeginFolderSyncBatch();
void File_EndFolderSyncBatch();

// The temporary file of the atomic writer, "<path>.~tmp", stays behind when a
// rewrite is cut short (a kill, a power cut). Owners remove it when they next
// open the file, and start-up for the files it owns; each removal logs one
// DBG line. 1 removed, 0 none there, -1 the path is refused or the file stays.
constexpr char FILE_ATOMIC_SUFFIX[] = ".~tmp";
int File_RemoveLeftover(const char* path);
// The same for every "<name>.~tmp" in `folder` whose <name> ends in one of the
// `count` endings (any name when count is 0): the number removed, -1 when the
// folder cannot be listed.
int File_RemoveLeftoversIn(const char* folder, const char* const* endings, int count);

int File_Rename(const char* from, const char* to); // 0, else rename's result (-1; also for a refused path)
int File_Move(const char* from, const char* to);   // File_Rename
// Copies src over dst, leaving the old dst as dst + ".tmp". 0 ok, -1 source cannot
// be opened, -2 destination cannot be created, -3 write failed, -4 read failed;
// on failure dst is unchanged.
int File_Copy(const char* src, const char* dst);
int File_Remove(const char* path);     // 0 removed, -1 remove failed, 1 refused (protected key file)
// File_Remove, then the folder synced so that the removal survives a power
// cut: 0 removed or there was none; -1 the file stays; 1 refused.
int File_RemoveDurably(const char* path);
int File_Executable(const char* path); // chmod 0700: 0, -1

// ---- digests ----
// MD5 of the whole file from the stream (put back where it was) or the path:
// 0; -1 neither; -2 path cannot be opened; -3 seek failed; -5 read failed.
int File_Hash(FILE* file, const char* path, uint8_t digest[16]);
// memcmp of the stream's MD5 and the expected digest (hex text when given, else
// the 16 bytes): 0 match; -1 hashing failed.
int File_Validate(FILE* file, const uint8_t* digest, const char* hex);
const char* MD5_HashFileToString(const char* path);                 // 32 hex digits in hex_toString's buffer
int MD5_CompareFiles(const char* a, const char* b);                 // memcmp of the two digests
int MD5_ValidateFile(const char* path, const uint8_t expected[16]); // 1 equal, 0 differs, -1 cannot hash

// ---- names ----
// True when the resolved path exists (stat).
bool File_Exist(const char* path);
// Size of the file (opened "rb"), 0 when it cannot be opened.
int64_t File_Size(const char* path);
// A file name built from outside text: refused when empty or when it holds a
// '/', a NUL or "..".
bool File_NameIsSafe(std::string_view name);

// ---- typed stream values (big-endian): width in bytes, or -1 ----
int File_WriteUInt8(FILE* file, uint8_t value);
int File_WriteInt8(FILE* file, int8_t value);
int File_WriteUInt16(FILE* file, uint16_t value);
int File_WriteInt16(FILE* file, int16_t value);
int File_WriteUInt32(FILE* file, uint32_t value);
int File_WriteInt32(FILE* file, int32_t value);
int File_WriteUInt64(FILE* file, uint64_t value);
int File_WriteInt64(FILE* file, int64_t value);
int File_WriteFloat(FILE* file, float value);
int File_WriteDouble(FILE* file, double value);
int File_ReadUInt8(FILE* file, uint8_t* value);
int File_ReadInt8(FILE* file, int8_t* value);
int File_ReadUInt16(FILE* file, uint16_t* value);
int File_ReadInt16(FILE* file, int16_t* value);
int File_ReadUInt32(FILE* file, uint32_t* value);
int File_ReadInt32(FILE* file, int32_t* value);
int File_ReadUInt64(FILE* file, uint64_t* value);
int File_ReadInt64(FILE* file, int64_t* value);
int File_ReadFloat(FILE* file, float* value);
int File_ReadDouble(FILE* file, double* value);
int File_WriteString(FILE* file, const char* text);   // length + 1 (terminator written), -1
int File_ReadString(FILE* file, char* buf, size_t n); // up to n bytes, terminated (buf holds n + 1); -1

// Test seam: the platform calls behind reads, writes and replacements. A test
// may replace them ("the 3rd write fails"); null entries use the platform.
struct File_Platform {
    size_t (*fwrite)(const void* data, size_t size, size_t count, FILE* file);
    size_t (*fread)(void* data, size_t size, size_t count, FILE* file);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
};
extern File_Platform g_File_Platform;
size_t File_PlatformWrite(const void* data, size_t n, FILE* file);
size_t File_PlatformRead(void* data, size_t n, FILE* file);
int File_PlatformFsync(int fd);
int File_PlatformRename(const char* from, const char* to);
