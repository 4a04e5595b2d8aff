// KeyRecord: the frame and the file handling shared by the public and the
// private key records: version byte, 16-bit data length N, the data part,
// CRC-16 of the data part (each record kind has its own start value); the id
// and mail fields that open both data parts; reading at most one area of a key
// file and replacing a key file atomically. Nothing here logs.
#pragma once
#include <cstdint>

#include "Libs/Buffer.h"
#include "Libs/uuid.h"

constexpr uint32_t KEYRECORD_FRAME = 5;     // version, N, CRC
constexpr uint32_t KEYRECORD_MAIL_MAX = 64;

// Checks the frame of the record at `bytes`: 0 with the version and `data`
// reading exactly the N bytes of the data part; -1 length of 4 or less;
// -2 version neither 1 nor 2 (*version holds it); -3 N + 5 longer than length; -4 CRC.
int KeyRecord_Open(const uint8_t* bytes, uint32_t length, uint16_t crcStart, uint8_t* version, Buffer* data);
// The id (16 bytes) and, for version 2, the mail: a length above 64 skips that
// many bytes and leaves the mail empty. 0; 1 a field runs past the data part.
int KeyRecord_ReadIdMail(Buffer* data, uint8_t version, uuid* id, char mail[KEYRECORD_MAIL_MAX + 1]);
// Reads `n` bytes into `out` (0) or fails (1) when fewer are left.
int KeyRecord_Read(Buffer* data, void* out, uint32_t n);

// Starts a version 2 record of data length n in `out` over the caller's area:
// 0; -1 the area holds fewer than n + 5 bytes. Then the id and mail.
int KeyRecord_Begin(Buffer* out, uint8_t* area, uint32_t capacity, uint32_t n);
int KeyRecord_WriteIdMail(Buffer* out, const uuid* id, const char* mail); // 0; -1 no room
// Appends the CRC over the data part: the record's total length, or -1.
int KeyRecord_End(Buffer* out, uint16_t crcStart);

// Reads the first min(file size, capacity) bytes of a file (opened "rb"):
// 0 and the count in *read; -1 cannot be opened; -2 size 0 or unknown; -4 short read.
int KeyRecord_ReadFile(const char* path, uint8_t* area, uint32_t capacity, uint32_t* read, int64_t* size);
// Replaces the file atomically (temporary file, fsync, rename), created with
// `mode`: 0; -1 cannot be created; -3 the write failed; -4 flush, sync or
// rename failed. The old file stays on failure.
int KeyRecord_WriteFile(const char* path, const uint8_t* bytes, uint32_t n, unsigned mode);
