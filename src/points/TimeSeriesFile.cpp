// TimeSeriesFile: positioned reads and writes of one series file with a read
// window. The record is embedded in its TimeSeries and used from the worker
// thread only; the registry's signal flush reads nothing here but the
// descriptor.
#include "points/TimeSeriesFile.h"

#include "Libs/File.h"
#include "Libs/FolderPath.h"
#include "core/NLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

static const char LOG_TAG[] = "TimeSeries";

TimeSeriesFile_Platform g_TimeSeriesFile_Platform = {nullptr, nullptr};

static_assert((TIMESERIESFILE_WINDOW & (TIMESERIESFILE_WINDOW - 1)) == 0, "the window is a power of two");

static const uint8_t s_Zeros[TIMESERIESFILE_WINDOW] = {};

static ssize_t PlatformRead(int fd, void* data, size_t n, off_t offset) {
    return g_TimeSeriesFile_Platform.pread ? g_TimeSeriesFile_Platform.pread(fd, data, n, offset)
                                           : pread(fd, data, n, offset);
}

static ssize_t PlatformWrite(int fd, const void* data, size_t n, off_t offset) {
    return g_TimeSeriesFile_Platform.pwrite ? g_TimeSeriesFile_Platform.pwrite(fd, data, n, offset)
                                            : pwrite(fd, data, n, offset);
}

static void DropWindow(TimeSeriesFile* file) {
    file->windowStart = 0;
    file->windowLength = 0;
}

// Reads until n bytes or the end of the file: the count, or -1 on an error.
static int64_t ReadFully(TimeSeriesFile* file, uint8_t* to, uint32_t n, uint64_t offset) {
    uint32_t done = 0;
    while (done < n) {
        ssize_t got = PlatformRead(file->fd, to + done, n - done, (off_t)(offset + done));
        if (got > 0) {
            done += (uint32_t)got;
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            file->lastError = errno;
            return -1;
        }
    }
    return done;
}

bool TimeSeriesFile_IsOpen(const TimeSeriesFile* file) {
    return file && file->fd >= 0;
}

int TimeSeriesFile_Open(TimeSeriesFile* file, const char* path) {
    if (!file || !path) return -1;
    if (TimeSeriesFile_IsOpen(file)) return 0;
    *file = TimeSeriesFile{};
    const char* full = Folder_GetFullPath(path);
    if (!full) return -1;
    int fd = open(full, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        return LOG_FAIL(-1, "Failed to open %s", full);
    }
    file->fd = fd;
    file->size = st.st_size > 0 ? (uint64_t)st.st_size : 0;
    return file->size == 0 ? 1 : 0;
}

int TimeSeriesFile_RefreshSize(TimeSeriesFile* file) {
    if (!TimeSeriesFile_IsOpen(file)) return -1;
    struct stat st;
    if (fstat(file->fd, &st) != 0) {
        file->lastError = errno;
        return -1;
    }
    const uint64_t size = st.st_size > 0 ? (uint64_t)st.st_size : 0;
    if (size != file->size) {
        // Written through another descriptor: what the window holds may be old.
        file->size = size;
        DropWindow(file);
    }
    return 0;
}

int TimeSeriesFile_Read(TimeSeriesFile* file, uint32_t offset, void* buffer, uint32_t length) {
    if (!TimeSeriesFile_IsOpen(file) || (!buffer && length) || length > INT_MAX) return -1;
    if (length) memset(buffer, 0, length);
    if (offset >= file->size && (TimeSeriesFile_RefreshSize(file) != 0 || offset >= file->size)) return -2;
    if ((uint64_t)offset + length > file->size) length = (uint32_t)(file->size - offset);
    uint8_t* to = (uint8_t*)buffer;
    const uint64_t end = (uint64_t)offset + length;
    if (offset >= file->windowStart && end <= (uint64_t)file->windowStart + file->windowLength) {
        memcpy(to, file->window + (offset - file->windowStart), length);
        return (int)length;
    }
    if (length > TIMESERIESFILE_WINDOW / 2) {
        // Long runs go straight to the caller; the window keeps its stretch.
        int64_t got = ReadFully(file, to, length, offset);
        return got < 0 ? -3 : (int)got;
    }
    // The aligned stretch holding the offset, or one starting at it when the
    // read would cross the stretch's end.
    uint32_t start = offset & ~(TIMESERIESFILE_WINDOW - 1);
    if (end > (uint64_t)start + TIMESERIESFILE_WINDOW) start = offset;
    const uint64_t left = file->size - start;
    const uint32_t want = left < TIMESERIESFILE_WINDOW ? (uint32_t)left : TIMESERIESFILE_WINDOW;
    DropWindow(file);
    int64_t got = ReadFully(file, file->window, want, start);
    if (got < 0) return -3;
    file->windowStart = start;
    file->windowLength = (uint32_t)got;
    if (file->windowStart + file->windowLength <= offset) return 0; // cut shorter than its size said
    uint32_t have = file->windowStart + file->windowLength - offset;
    if (have > length) have = length;
    memcpy(to, file->window + (offset - start), have);
    return (int)have;
}

// Keeps the window equal to the file after [offset, offset + length) was written.
static void WindowTakes(TimeSeriesFile* file, uint32_t offset, const uint8_t* data, uint32_t length) {
    const uint64_t ws = file->windowStart, we = ws + file->windowLength;
    const uint64_t from = offset, to = (uint64_t)offset + length;
    if (file->windowLength == 0 || to < ws || from > we) return;
    // Bytes written right behind the window's end join it, up to its room.
    uint64_t newEnd = to > we ? to : we;
    if (newEnd > ws + TIMESERIESFILE_WINDOW) newEnd = ws + TIMESERIESFILE_WINDOW;
    const uint64_t a = from > ws ? from : ws;
    const uint64_t b = to < newEnd ? to : newEnd;
    if (a < b) {
        if (data)
            memcpy(file->window + (a - ws), data + (a - from), (size_t)(b - a));
        else
            memset(file->window + (a - ws), 0, (size_t)(b - a));
    }
    // A write that began beyond the end leaves the part before it as it was.
    if (from <= we) file->windowLength = (uint32_t)(newEnd - ws);
}

// The write did not reach the file whole: the size is the file's own again.
static int WriteFailed(TimeSeriesFile* file, int error) {
    file->lastError = error ? error : EIO;
    DropWindow(file);
    TimeSeriesFile_RefreshSize(file);
    return -2;
}

int TimeSeriesFile_Write(TimeSeriesFile* file, uint32_t offset, const void* data, uint32_t length) {
    if (!TimeSeriesFile_IsOpen(file) || length > INT_MAX || (uint64_t)offset + length > UINT32_MAX) return -1;
    // A write beyond the end leaves a gap that reads as zeros; nothing is
    // cut, and a write that fails changes no size but the file's own.
    const uint8_t* from = (const uint8_t*)data;
    uint32_t done = 0;
    while (done < length) {
        uint32_t chunk = length - done;
        const void* bytes = from ? from + done : s_Zeros;
        if (!from && chunk > sizeof s_Zeros) chunk = sizeof s_Zeros;
        ssize_t put = PlatformWrite(file->fd, bytes, chunk, (off_t)(offset + done));
        if (put > 0) {
            done += (uint32_t)put;
        } else if (put == 0 || errno != EINTR) {
            return WriteFailed(file, put == 0 ? ENOSPC : errno);
        }
    }
    if ((uint64_t)offset + length > file->size) file->size = (uint64_t)offset + length;
    WindowTakes(file, offset, from, length);
    return (int)length;
}

int TimeSeriesFile_Truncate(TimeSeriesFile* file, uint32_t size) {
    if (!TimeSeriesFile_IsOpen(file)) return -1;
    DropWindow(file);
    if (ftruncate(file->fd, (off_t)size) != 0) {
        file->lastError = errno;
        TimeSeriesFile_RefreshSize(file);
        return -2;
    }
    file->size = size;
    return 0;
}

int TimeSeriesFile_Flush(TimeSeriesFile* file) {
    if (!TimeSeriesFile_IsOpen(file)) return -1;
    if (File_PlatformFsync(file->fd) != 0) {
        file->lastError = errno ? errno : EIO;
        return -2;
    }
    return 0;
}

void TimeSeriesFile_Close(TimeSeriesFile* file) {
    if (!file) return;
    if (file->fd >= 0) close(file->fd);
    file->fd = -1;
    file->size = 0;
    DropWindow(file);
}
