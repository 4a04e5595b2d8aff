// TimeSeriesFile: the open file of one time series, read and written at any
// offset with pread/pwrite on its descriptor (no stream in between), with a
// small read window: a copy of one aligned stretch of the file that serves
// the small reads of slot look-ups without a system call. The window is kept
// equal to the file by the record's own writes and dropped when the file's
// size is seen to change; the registry shares one record per series, so
// every write of the process to the file passes through it.
//
// Offsets are 32-bit (a series file stays below 4 GiB). Writes past the end
// extend the file (the gap reads as zeros). Nothing is forced to the device
// until TimeSeriesFile_Flush.
#pragma once
#include <sys/types.h>

#include <cstdint>

constexpr uint32_t TIMESERIESFILE_WINDOW = 1024; // bytes of the read window (aligned stretches)

struct TimeSeriesFile {
    int fd = -1;                 // the open descriptor, -1 when closed
    uint64_t size = 0;           // the file's length: as opened, then kept by writes and truncations
    int lastError = 0;           // errno of the last failed system call
    uint32_t windowStart = 0;    // file offset of window[0]
    uint32_t windowLength = 0;   // valid bytes in the window; 0 when it holds nothing
    uint8_t window[TIMESERIESFILE_WINDOW] = {};
};

// The system calls, replaceable by tests (null: the platform's own). fsync
// goes through File_PlatformFsync.
struct TimeSeriesFile_Platform {
    ssize_t (*pread)(int fd, void* data, size_t n, off_t offset);
    ssize_t (*pwrite)(int fd, const void* data, size_t n, off_t offset);
};
extern TimeSeriesFile_Platform g_TimeSeriesFile_Platform;

// Opens the file (resolved with Folder_GetFullPath) for reading and writing,
// created when missing, never truncated: 0 it has content, 1 it is empty,
// 0 when open already; -1 it cannot be opened (logged).
int TimeSeriesFile_Open(TimeSeriesFile* file, const char* path);
bool TimeSeriesFile_IsOpen(const TimeSeriesFile* file);
// Bytes read into buffer, whose remainder is zeroed; -1 closed or bad
// arguments; -2 the offset is at or beyond the end (asked of the file system
// first, so growth through another descriptor is seen); -3 read error.
int TimeSeriesFile_Read(TimeSeriesFile* file, uint32_t offset, void* buffer, uint32_t length);
// Writes length bytes (zeros for null data) at offset, extending the file:
// length; -1 closed or bad arguments; -2 the write did not reach the file
// whole (the recorded size is then the file's own, lastError its errno).
int TimeSeriesFile_Write(TimeSeriesFile* file, uint32_t offset, const void* data, uint32_t length);
// Cuts or extends the file to size bytes: 0; -1 closed; -2 failed.
int TimeSeriesFile_Truncate(TimeSeriesFile* file, uint32_t size);
// Forces the written bytes to the device: 0; -1 closed; -2 fsync failed.
int TimeSeriesFile_Flush(TimeSeriesFile* file);
// Takes the size from the file system (dropping the window when it changed): 0; -1 failed.
int TimeSeriesFile_RefreshSize(TimeSeriesFile* file);
void TimeSeriesFile_Close(TimeSeriesFile* file); // closes; the record is closed and empty
