// FileEEPROM: a file that behaves like an EEPROM: a byte array addressed from
// 0, read and written at any address, extended when written past its end (the
// gap reads as zeros), forced to stable storage by FileEEPROM_Flush. Addresses
// and lengths are unsigned 32-bit. The record lives in the caller's storage
// (FileEEPROM_Initialize) or on the heap (FileEEPROM_InitializePtr); its owner
// disposes it.
#pragma once
#include <cstdint>
#include <cstdio>

struct FileEEPROM {
    char* path = nullptr; // the path as given (own copy), resolved at each use
    FILE* file = nullptr; // the open stream, null when closed
    uint64_t size =
        0; // current size in bytes: the file's length when opened, then kept by writes and formats
    fpos_t position = {}; // the position last set
};

// 0 the file has content; 1 it is new or empty; -1 out of memory; -2 it cannot be opened.
int FileEEPROM_Initialize(FileEEPROM* eeprom, const char* path);
// As FileEEPROM_Initialize on a record from WAllocator, stored in *out when
// given: 0 or 1; -1 out of memory; -2 initialisation failed (nothing kept).
int FileEEPROM_InitializePtr(const char* path, FileEEPROM** out);
// Opens (or creates, never truncating) the file: 0 content, 1 empty, 0 when open already; -1 failed.
int FileEEPROM_Open(FileEEPROM* eeprom);
void FileEEPROM_SetPosition(FileEEPROM* eeprom, uint32_t address);
// Bytes read (the rest of the buffer is zero); -1 closed; -2 the address is at or
// beyond the end of the file; -3 the file keeps yielding nothing.
int FileEEPROM_Read(FileEEPROM* eeprom, uint32_t address, void* buffer, uint32_t length);
// Bytes written (null data writes zeros), counted only once they are flushed
// to the file; -1 closed; -2 the write or its flush failed (full disk, file
// size limit, a file that keeps taking nothing): the size is then what the
// file holds.
int FileEEPROM_Write(FileEEPROM* eeprom, uint32_t address, const void* data, uint32_t length);
// Zeros over [start, start + length), which becomes the EEPROM's end (the file is
// cut there when it was longer); flushed to the device. 0; -1 closed; -2 a
// write, flush or fsync failed (the size is then what the file holds).
int FileEEPROM_Format(FileEEPROM* eeprom, uint32_t start, uint32_t length);
int FileEEPROM_Flush(FileEEPROM* eeprom); // fflush and fsync: 0; -1 closed; -2 failed
int FileEEPROM_Close(FileEEPROM* eeprom); // 0; 1 closed already; -2 flush or close failed (closed anyway)
void FileEEPROM_Dispose(FileEEPROM* eeprom);
void FileEEPROM_DisposePtr(FileEEPROM** eeprom);
