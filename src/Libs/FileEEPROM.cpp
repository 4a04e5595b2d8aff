// FileEEPROM: byte-addressed memory kept in one file: the board memory
// ("hardware.dat"), every time-series file and the preheat planner's files.
// Each record owns its path copy and its open stream and is used by the task
// of its owner only. Writes flush the stream; FileEEPROM_Flush adds fsync.
// A write counts only once its flush has reached the file: a full disk or a
// file size limit fails the write, and the recorded size is then taken from
// the file again, so it never runs ahead of what the file holds.
#include "Libs/FileEEPROM.h"

#include "Libs/File.h"
#include "Libs/FolderPath.h"
#include "Libs/strlib.h"
#include "core/NLog.h"
#include "core/WAllocator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

static const char LOG_TAG[] = "FileEEPROM";

static constexpr int MAX_RETRIES = 10;
static const uint8_t s_Zeros[64] = {};

int FileEEPROM_Initialize(FileEEPROM* eeprom, const char* path) {
    if (!eeprom || !path) return -1;
    *eeprom = FileEEPROM{};
    eeprom->path = strdup_(path);
    if (!eeprom->path) return -1;
    int rc = FileEEPROM_Open(eeprom);
    return rc < 0 ? -2 : rc;
}

int FileEEPROM_InitializePtr(const char* path, FileEEPROM** out) {
    void* block = WAllocator_Alloc(sizeof(FileEEPROM));
    if (!block) return -1;
    FileEEPROM* eeprom = new (block) FileEEPROM{};
    int rc = FileEEPROM_Initialize(eeprom, path);
    if (rc < 0) {
        FileEEPROM_Dispose(eeprom);
        WAllocator_Free(eeprom);
        return -2;
    }
    if (out)
        *out = eeprom;
    else
        FileEEPROM_DisposePtr(&eeprom); // nobody would ever free it
    return rc;
}

int FileEEPROM_Open(FileEEPROM* eeprom) {
    if (!eeprom) return -1;
    if (eeprom->file) return 0;
    const char* full = Folder_GetFullPath(eeprom->path);
    if (!full) return -1;
    LOG_DBG("FileEEPROM_Open: %s", full);
    // Opened for reading and writing and created when missing, but never
    // truncated: a file that cannot be opened this way keeps its content.
    int fd = open(full, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    eeprom->file = fd >= 0 ? fdopen(fd, "r+b") : nullptr;
    if (!eeprom->file) {
        if (fd >= 0) close(fd);
        return LOG_FAIL(-1, "Failed to open %s", full);
    }
    off_t size = fseeko(eeprom->file, 0, SEEK_END) == 0 ? ftello(eeprom->file) : 0;
    eeprom->size = size > 0 ? (uint64_t)size : 0;
    LOG_DBG("FileEEPROM_Open(%s): Size %u bytes", full, (unsigned)eeprom->size);
    return eeprom->size == 0 ? 1 : 0;
}

void FileEEPROM_SetPosition(FileEEPROM* eeprom, uint32_t address) {
    if (!eeprom || !eeprom->file) return;
    fseeko(eeprom->file, (off_t)address, SEEK_SET);
    fgetpos(eeprom->file, &eeprom->position);
}

int FileEEPROM_Read(FileEEPROM* eeprom, uint32_t address, void* buffer, uint32_t length) {
    if (!eeprom || !eeprom->file || (!buffer && length) || length > INT_MAX) return -1;
    memset(buffer, 0, length);
    if (address >= eeprom->size) {
        // Another writer may have made the file longer meanwhile.
        struct stat st;
        if (fflush(eeprom->file) != 0 || fstat(fileno(eeprom->file), &st) != 0) return -2;
        eeprom->size = (uint64_t)st.st_size;
        if (address >= eeprom->size) return -2;
    }
    if ((uint64_t)address + length > eeprom->size) length = (uint32_t)(eeprom->size - address);
    FileEEPROM_SetPosition(eeprom, address);
    uint32_t done = 0;
    int retries = 0;
    while (done < length) {
        size_t got = File_PlatformRead((uint8_t*)buffer + done, length - done, eeprom->file);
        if (got > 0) {
            done += (uint32_t)got;
            retries = 0;
            continue;
        }
        if (feof(eeprom->file)) break;
        if (++retries > MAX_RETRIES) return -3;
        clearerr(eeprom->file);
    }
    return (int)done;
}

// Writes `length` bytes at the stream's position, zeros when `data` is null.
// Empty writes are retried up to `retries` times: 0, or -2. A short write
// with the stream's error set fails at once: the count may then include
// buffered bytes that the failed flush dropped.
static int WriteBytes(FileEEPROM* eeprom, const void* data, uint32_t length, int retries) {
    uint32_t done = 0;
    int empty = 0;
    while (done < length) {
        uint32_t piece = length - done;
        const void* from = data ? (const uint8_t*)data + done : s_Zeros;
        if (!data && piece > sizeof s_Zeros) piece = sizeof s_Zeros;
        size_t put = File_PlatformWrite(from, piece, eeprom->file);
        if (put < piece && ferror(eeprom->file)) return -2;
        if (put > 0) {
            done += (uint32_t)put;
            continue;
        }
        if (++empty > retries) return -2;
        clearerr(eeprom->file);
    }
    return 0;
}

// After a failed write: the stream usable again and the recorded size what
// the file holds (`before` where the file has no length of its own, as a
// device). Returns `code`.
static int WriteFailed(FileEEPROM* eeprom, uint64_t before, int code) {
    int saved = errno;
    clearerr(eeprom->file);
    struct stat st;
    if (fstat(fileno(eeprom->file), &st) == 0 && S_ISREG(st.st_mode))
        eeprom->size = (uint64_t)st.st_size;
    else
        eeprom->size = before;
    LOG_DBG("FileEEPROM(%s): write failed: %s", eeprom->path, strerror(saved));
    return code;
}

int FileEEPROM_Write(FileEEPROM* eeprom, uint32_t address, const void* data, uint32_t length) {
    if (!eeprom || !eeprom->file) return LOG_FAIL(-1, "FileEEPROM_Write failed: File not opened!");
    if (length > INT_MAX) return -2;
    uint64_t before = eeprom->size;
    if (address > eeprom->size &&
        FileEEPROM_Format(eeprom, (uint32_t)eeprom->size, address - (uint32_t)eeprom->size) != 0)
        return -2; // the format has set the size from the file
    FileEEPROM_SetPosition(eeprom, address);
    if (WriteBytes(eeprom, data, length, MAX_RETRIES) != 0 || fflush(eeprom->file) != 0)
        return WriteFailed(eeprom, before, -2);
    if ((uint64_t)address + length > eeprom->size) eeprom->size = (uint64_t)address + length;
    return (int)length;
}

int FileEEPROM_Format(FileEEPROM* eeprom, uint32_t start, uint32_t length) {
    if (!eeprom || !eeprom->file) return -1;
    FileEEPROM_SetPosition(eeprom, start);
    uint64_t before = eeprom->size;
    uint64_t end = (uint64_t)start + length;
    if (WriteBytes(eeprom, nullptr, length, 0) != 0 || fflush(eeprom->file) != 0)
        return WriteFailed(eeprom, before, -2);
    // The formatted range is the new end: bytes behind it must not come back
    // through a later read or survive as stale blocks behind a later gap fill.
    struct stat st;
    if (fstat(fileno(eeprom->file), &st) == 0 && (uint64_t)st.st_size > end &&
        ftruncate(fileno(eeprom->file), (off_t)end) != 0)
        return WriteFailed(eeprom, before, -2);
    eeprom->size = end;
    return FileEEPROM_Flush(eeprom) == 0 ? 0 : -2;
}

int FileEEPROM_Flush(FileEEPROM* eeprom) {
    if (!eeprom || !eeprom->file) return -1;
    if (fflush(eeprom->file) != 0 || File_PlatformFsync(fileno(eeprom->file)) != 0) {
        LOG_DBG("FileEEPROM(%s): flush failed: %s", eeprom->path, strerror(errno));
        clearerr(eeprom->file);
        return -2;
    }
    return 0;
}

int FileEEPROM_Close(FileEEPROM* eeprom) {
    if (!eeprom || !eeprom->file) return 1;
    bool flushed = fflush(eeprom->file) == 0;
    bool closed = fclose(eeprom->file) == 0;
    eeprom->file = nullptr;
    return flushed && closed ? 0 : -2;
}

void FileEEPROM_Dispose(FileEEPROM* eeprom) {
    if (!eeprom) return;
    FileEEPROM_Close(eeprom);
    WAllocator_Free(eeprom->path);
    eeprom->path = nullptr;
}

void FileEEPROM_DisposePtr(FileEEPROM** eeprom) {
    if (!eeprom || !*eeprom) return;
    FileEEPROM_Dispose(*eeprom);
    WAllocator_Free(*eeprom);
    *eeprom = nullptr;
}
