// KeyRecord: the frame and the file handling shared by the public and the
// private key records: version byte, 16-bit data length N, the data part,
// CRC-16 of the data part (each record kind has its own start value); the id
// and mail fields that open both data parts; reading at most one area of a key
// file and replacing a key file atomically; the steps both record kinds take
// alike (allocated form, reading from a buffer, saving), logging under the
// caller's tag.
#pragma once
#include <cstdint>

#include "Libs/Buffer.h"
#include "Libs/File.h"
#include "Libs/TZD_AESEncryption.h"
#include "Libs/uuid.h"
#include "core/NLog.h"
#include "core/WAllocator.h"

constexpr uint32_t KEYRECORD_FRAME = 5; // version, N, CRC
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

// ---- steps both record kinds share; `tag` is the caller's log tag ----
#define KEYRECORD_DBG(tag, ...)                                                                              \
    do {                                                                                                     \
        if (NLog_ShouldLog(NLOG_DBG, tag)) NLog_Write(NLOG_DBG, tag, __FILE_NAME__, __LINE__, __VA_ARGS__);  \
    } while (0)

// Allocates and initialises a record: the initialisation's result; -1 no
// memory; -2 it failed (logged as "<initName>: %i", the record freed).
template <typename R, typename Init, typename Dispose>
int KeyRecord_InitializePtr(const char* id, R** out, Init initialize, Dispose dispose, const char* tag,
                            const char* initName) {
    if (!out) return -1;
    auto* record = (R*)WAllocator_Alloc(sizeof(R));
    if (!record) return -1;
    *record = R{};
    int rc = initialize(record, id);
    if (rc < 0) {
        KEYRECORD_DBG(tag, "%s: %i", initName, rc);
        dispose(record);
        WAllocator_Free(record);
        return -2;
    }
    record->owned = 1;
    *out = record;
    return rc;
}

// One record at the buffer's read position, the cursor moved past it: 0;
// -1 not a record (logged as "<fromName>: %i"); -2 the cursor cannot move.
template <typename R, typename FromBytes>
int KeyRecord_FromBuffer(R* record, Buffer* buffer, FromBytes fromBytes, const char* tag,
                         const char* fromName) {
    if (!buffer) return -1;
    uint32_t length = buffer->unread;
    int rc = fromBytes(record, Buffer_GetReadPtr(buffer), &length);
    if (rc < 0) {
        KEYRECORD_DBG(tag, "%s: %i", fromName, rc);
        return -1;
    }
    rc = Buffer_ForwardRead(buffer, length);
    if (rc != 0) {
        KEYRECORD_DBG(tag, "Buffer_ForwardRead: %i", rc);
        return -2;
    }
    return 0;
}

// Reads the first 4096 bytes of the file at `path` (in an area wiped
// afterwards) into the record: 0; -1 cannot be opened; -2 empty; -4 short
// read; -5 not a record (logged as "<fromName>: %i"). With `removeDamaged` an
// empty or damaged file is removed (File_Remove keeps the authentication
// server's key file, logged at ERR).
template <typename R, typename FromBytes>
int KeyRecord_Load(R* record, const char* path, FromBytes fromBytes, bool removeDamaged, const char* tag,
                   const char* fromName) {
    TZD_SecretArea<4096> area;
    uint32_t read = 0;
    int64_t size = 0;
    int rc = KeyRecord_ReadFile(path, area.bytes, area.size(), &read, &size);
    if (rc == -1) return -1;
    if (rc == -2) {
        if (!removeDamaged) {
            KEYRECORD_DBG(tag, "File_GetSize: %i", (int)size);
            return -2;
        }
        KEYRECORD_DBG(tag, "File size is %i, deleting file!", (int)size);
        File_Remove(path);
        return -2;
    }
    if (rc != 0) {
        KEYRECORD_DBG(tag, "File_ReadAll: %i", (int)size);
        return -4;
    }
    rc = fromBytes(record, area.bytes, &read);
    if (rc < 0) {
        KEYRECORD_DBG(tag, "%s: %i", fromName, rc);
        if (removeDamaged) {
            if (File_Remove(path) == 0)
                KEYRECORD_DBG(tag, "File removed: %s", path);
            else
                NLog_Write(NLOG_ERR, tag, __FILE_NAME__, __LINE__, "Failed to remove file: %s", path);
        }
        return -5;
    }
    return 0;
}

// Serialises the record (in an area wiped afterwards) and replaces the file at
// `path` atomically with `mode`: 0; -1 cannot be created; -2 cannot be
// serialised (logged as "<toName>: %i", the file untouched); -3 a write
// failed; -4 flush, sync or rename failed.
template <typename R, typename ToBytes>
int KeyRecord_Save(R* record, const char* path, unsigned mode, ToBytes toBytes, const char* tag,
                   const char* kind, const char* toName) {
    KEYRECORD_DBG(tag, "Writing %s key to: \"%s\"", kind, path);
    TZD_SecretArea<4096> area;
    uint32_t n = area.size();
    int rc = toBytes(record, area.bytes, &n);
    if (rc < 0) {
        KEYRECORD_DBG(tag, "%s: %i", toName, rc);
        return -2;
    }
    rc = KeyRecord_WriteFile(path, area.bytes, n, mode);
    if (rc == -3 || rc == -4) KEYRECORD_DBG(tag, "File_WriteAll: %i", rc);
    return rc;
}
