// KeyRecord: the frame, id/mail fields and file steps that the public and the
// private key records share, so that both read every field within the data
// part they declare. Stateless; called by ComPublicKey and ComPrivateKey.
#include "Libs/KeyRecord.h"

#include <cstring>

#include "Libs/File.h"
#include "Libs/crc.h"

int KeyRecord_Open(const uint8_t* bytes, uint32_t length, uint16_t crcStart, uint8_t* version, Buffer* data) {
    if (!bytes || length <= 4) return -1;
    *version = bytes[0];
    if (*version != 1 && *version != 2) return -2;
    uint32_t n = (uint32_t)bytes[1] << 8 | bytes[2];
    if (n + KEYRECORD_FRAME > length) return -3;
    uint16_t stored = (uint16_t)(bytes[3 + n] << 8 | bytes[4 + n]);
    if (crc16(crcStart, bytes + 3, (int)n) != stored) return -4;
    // Read-only view of the data part: the reads never pass its N bytes.
    Buffer_Set(data, const_cast<uint8_t*>(bytes + 3), n);
    Buffer_ForwardWrite(data, n);
    return 0;
}

int KeyRecord_Read(Buffer* data, void* out, uint32_t n) {
    if (data->unread < n) return 1;
    Buffer_ReadBuffer(data, out, n);
    return 0;
}

int KeyRecord_ReadIdMail(Buffer* data, uint8_t version, uuid* id, char mail[KEYRECORD_MAIL_MAX + 1]) {
    uint8_t bytes[UUID_SIZE];
    if (KeyRecord_Read(data, bytes, UUID_SIZE) != 0) return 1;
    uuid_SetData(id, bytes, UUID_SIZE);
    mail[0] = 0;
    if (version < 2) return 0;
    uint8_t length = 0;
    if (Buffer_ReadUInt8(data, &length) != 0 || data->unread < length) return 1;
    if (length > KEYRECORD_MAIL_MAX) return Buffer_ForwardRead(data, length);
    Buffer_ReadBuffer(data, mail, length);
    mail[length] = 0;
    return 0;
}

int KeyRecord_Begin(Buffer* out, uint8_t* area, uint32_t capacity, uint32_t n) {
    if (!area || n > 0xFFFF || capacity < n + KEYRECORD_FRAME) return -1;
    Buffer_Set(out, area, capacity);
    return Buffer_AddUInt8(out, 2) || Buffer_AddUInt16(out, (uint16_t)n) ? -1 : 0;
}

int KeyRecord_WriteIdMail(Buffer* out, const uuid* id, const char* mail) {
    size_t length = strnlen(mail, KEYRECORD_MAIL_MAX + 1);
    if (length > KEYRECORD_MAIL_MAX) return -1;
    if (Buffer_AddBuffer(out, id->data, UUID_SIZE) || Buffer_AddUInt8(out, (uint8_t)length) ||
        Buffer_AddBuffer(out, mail, (uint32_t)length))
        return -1;
    return 0;
}

int KeyRecord_End(Buffer* out, uint16_t crcStart) {
    if (out->length < 3) return -1;
    uint16_t crc = crc16(crcStart, out->data + 3, (int)(out->length - 3));
    if (Buffer_AddUInt16(out, crc) != 0) return -1;
    return (int)out->length;
}

int KeyRecord_ReadFile(const char* path, uint8_t* area, uint32_t capacity, uint32_t* read, int64_t* size) {
    FILE* file = nullptr;
    *read = 0;
    *size = 0;
    File_RemoveLeftover(path); // a rewrite cut short by a kill
    if (File_Open(&file, path, "rb") != 0) return -1;
    *size = File_GetSize(file);
    if (*size <= 0) {
        File_Close(file);
        return -2;
    }
    uint32_t want = *size < (int64_t)capacity ? (uint32_t)*size : capacity;
    int64_t got = File_ReadAll(file, area, want);
    File_Close(file);
    if (got != (int64_t)want) return -4;
    *read = want;
    return 0;
}

int KeyRecord_WriteFile(const char* path, const uint8_t* bytes, uint32_t n, unsigned mode) {
    FileAtomic w;
    if (File_AtomicOpen(&w, path, mode) != 0) return -1;
    int64_t put = File_WriteAll(w.file, bytes, n);
    if (put != (int64_t)n) {
        File_AtomicAbort(&w);
        return -3;
    }
    return File_AtomicCommit(&w) == 0 ? 0 : -4;
}
