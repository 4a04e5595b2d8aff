// Buffer: the carrier of every binary format. A byte area with a write
// position (appends and positional writes, big-endian) and a read cursor
// (typed reads, big-endian unless the little-endian read flag is set). It
// either wraps storage its caller owns or owns allocated storage it may grow.
// Also the binary forms of ComValue (type byte + payload) and ComID (16
// packed bytes).
#pragma once
#include <cstdint>

struct ComValue;
struct ComID;
struct uuid;

constexpr uint32_t BUFFER_GROW_STEP = 64;   // grow step of allocated buffers
constexpr uint32_t BUFFER_FILE_CHUNK = 255; // staging area of Buffer_ReadFromFile

struct Buffer {
    uint8_t* data = nullptr;     // start of the storage
    uint32_t size = 0;           // bytes of storage
    uint8_t* writePtr = nullptr; // where the next append goes (data + length)
    uint8_t* readPtr = nullptr;  // the read cursor
    uint32_t length = 0;         // bytes written so far, from data
    uint32_t unread = 0;         // bytes between the read cursor and data + length
    uint8_t owned = 0;           // 1: the buffer allocated its storage and frees it
    uint8_t autoGrow = 0;        // 1: appends that do not fit may grow the storage
    uint32_t readLE = 0;         // non-zero: integer and FLOAT reads are little-endian
    uint32_t growStep = 0;       // smallest growth (64 for allocated buffers)
};

// ---- set-up and storage ----
int Buffer_Set(Buffer* buffer, void* data, uint32_t size);            // 0, -2 null data
int Buffer_Allocate(Buffer* buffer, uint32_t size, uint8_t autoGrow); // 0, -1 no memory
int Buffer_SetExandSize(Buffer* buffer, uint32_t step);               // 0
// Grows by max(need, grow step): 0, -1 no memory or the size would pass 32 bits
// (buffer unchanged), -2 not owned.
int Buffer_Expand(Buffer* buffer, uint32_t need);
int Buffer_ExpandTo(Buffer* buffer, uint32_t total);    // as Buffer_Expand; 0 when big enough
int Buffer_Free(Buffer* buffer);                        // 0; frees owned storage, leaves it empty
int Buffer_Reset(Buffer* buffer);                       // 0; nothing written
int Buffer_ResetRead(Buffer* buffer);                   // 0; cursor back to data
int Buffer_SetLittleEndianRead(Buffer* buffer, int on); // 0; selects LE integer/FLOAT reads

// ---- positions ----
uint8_t* Buffer_GetReadPtr(const Buffer* buffer);
uint32_t Buffer_GetReadAddress(const Buffer* buffer);  // cursor - data
uint32_t Buffer_GetWriteAddress(const Buffer* buffer); // length
// 0, -1 before data, -2 beyond the written data, -3 beyond data on an empty buffer.
int Buffer_SetReadPtr(Buffer* buffer, const uint8_t* pointer);
int Buffer_SetReadAddress(Buffer* buffer, uint32_t offset); // 0, -1 beyond the written data
int Buffer_ForwardRead(Buffer* buffer, uint32_t n);         // 0, 1 fewer than n unread
int Buffer_ReverseRead(Buffer* buffer, uint32_t n);         // 0; stops at data
int Buffer_ForwardWrite(Buffer* buffer, uint32_t n);        // 0, -1 beyond the storage
int Buffer_ReverseWrite(Buffer* buffer, uint32_t n);        // 0, -1 fewer than n written

// ---- reads: 0, 1 too few unread bytes (cursor unchanged) ----
int Buffer_ReadUInt8(Buffer* buffer, uint8_t* out);
int Buffer_ReadInt8(Buffer* buffer, int8_t* out);
int Buffer_ReadBool(Buffer* buffer, bool* out); // true only for the byte 1
int Buffer_ReadUInt16(Buffer* buffer, uint16_t* out);
int Buffer_ReadInt16(Buffer* buffer, int16_t* out);
int Buffer_ReadUInt32(Buffer* buffer, uint32_t* out);
int Buffer_ReadInt32(Buffer* buffer, int32_t* out);
int Buffer_ReadUInt64(Buffer* buffer, uint64_t* out);
int Buffer_ReadInt64(Buffer* buffer, int64_t* out);
int Buffer_ReadFloat(Buffer* buffer, float* out);
int Buffer_ReadDouble(Buffer* buffer, double* out); // always big-endian

int Buffer_ReadBuffer(Buffer* buffer, void* destination, uint32_t n);      // bytes copied
int Buffer_ReadBuffer_Peek(Buffer* buffer, void* destination, uint32_t n); // bytes copied, cursor stays
// out = the text at the cursor, consumed through its NUL: 0. No NUL: out null,
// everything unread consumed, 1.
int Buffer_ReadString(Buffer* buffer, const char** out);
// Copies a NUL-terminated text into destination: 0 when the NUL was copied;
// 1 when the unread bytes or the capacity ran out (destination terminated
// when capacity > 0; the rest stays unread).
int Buffer_ReadStringBuffer(Buffer* buffer, char* destination, uint32_t capacity);
// Moves the cursor to the first occurrence of text in the unread bytes and
// returns its address; null (cursor unchanged) when absent.
uint8_t* Buffer_FindString(Buffer* buffer, const char* text);
int Buffer_EndsWith(const Buffer* buffer, const void* bytes, uint32_t n); // 1 yes, 0 no
int Buffer_GetHash(const Buffer* buffer, uint8_t digest[16]);             // 0; MD5 of the written bytes

// ---- appends: 0, -1 does not fit and cannot grow (or growth failed) ----
int Buffer_AddChar(Buffer* buffer, char value);
int Buffer_AddUChar(Buffer* buffer, unsigned char value);
int Buffer_AddUInt8(Buffer* buffer, uint8_t value);
int Buffer_AddInt8(Buffer* buffer, int8_t value);
int Buffer_AddUInt16(Buffer* buffer, uint16_t value);
int Buffer_AddInt16(Buffer* buffer, int16_t value);
int Buffer_AddUInt32(Buffer* buffer, uint32_t value);
int Buffer_AddInt32(Buffer* buffer, int32_t value);
int Buffer_AddUInt64(Buffer* buffer, uint64_t value);
int Buffer_AddInt64(Buffer* buffer, int64_t value);
int Buffer_AddFloat(Buffer* buffer, float value);
int Buffer_AddDouble(Buffer* buffer, double value);
int Buffer_AddBool(Buffer* buffer, int flag); // byte 1 when flag == 1, else 0

// 0, -1 does not fit and cannot grow, -2 growth failed.
int Buffer_AddBuffer(Buffer* buffer, const void* bytes, uint32_t n);
int Buffer_AddBuffer_Debug(Buffer* buffer, const void* bytes, uint32_t n, const char* debug);
int Buffer_AddString(Buffer* buffer, const char* text); // with its NUL
int Buffer_AddString_Debug(Buffer* buffer, const char* text, const char* debug);
int Buffer_AddBufferFill(Buffer* buffer, const void* bytes, uint32_t n); // bytes appended (no growth)
// Characters appended (the NUL stays behind the written data); -1 format
// error, -2 no room and no auto-grow, -3 growth failed, -4 format error on retry.
int Buffer_Addsprintf(Buffer* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Inserts n zero bytes before the written data: 0, -1 no room, -2 growth failed.
int Buffer_PushDataForward(Buffer* buffer, uint32_t n);

// ---- positional writes at data + position (length unchanged) ----
// 0 when position + n fits the storage or an auto-grow buffer could grow to it; -1 otherwise.
int Buffer_ValidateSize(const Buffer* buffer, uint32_t position, uint32_t n);
// Each returns the bytes written, or -1 (no room, growth failed).
int Buffer_WriteChar(Buffer* buffer, uint32_t position, char value);
int Buffer_WriteUChar(Buffer* buffer, uint32_t position, unsigned char value);
int Buffer_WriteUInt8(Buffer* buffer, uint32_t position, uint8_t value);
int Buffer_WriteInt8(Buffer* buffer, uint32_t position, int8_t value);
int Buffer_WriteUInt16(Buffer* buffer, uint32_t position, uint16_t value);
int Buffer_WriteInt16(Buffer* buffer, uint32_t position, int16_t value);
int Buffer_WriteUInt32(Buffer* buffer, uint32_t position, uint32_t value);
int Buffer_WriteInt32(Buffer* buffer, uint32_t position, int32_t value);
int Buffer_WriteUInt64(Buffer* buffer, uint32_t position, uint64_t value);
int Buffer_WriteInt64(Buffer* buffer, uint32_t position, int64_t value);
int Buffer_WriteFloat(Buffer* buffer, uint32_t position, float value);
int Buffer_WriteDouble(Buffer* buffer, uint32_t position, double value);
int Buffer_WriteBool(Buffer* buffer, uint32_t position, int flag);
int Buffer_WriteBuffer(Buffer* buffer, uint32_t position, const void* bytes, uint32_t n);
int Buffer_WriteString(Buffer* buffer, uint32_t position, const char* text); // with its NUL

// ---- binary forms ----
// Type byte then payload. -1 when the type byte (or BUFFER length byte) does
// not fit, else the payload append's result. A STRING value is cut to 128
// characters in place first.
int Buffer_AddComValue(Buffer* buffer, ComValue* value);
// 0; -2 nothing unread; otherwise Buffer_LoadFromBuffer's result.
int Buffer_ReadComValue(Buffer* buffer, ComValue* value);
// Payload for the value's type: 0; -3 type above 17; 1 number short or BUFFER
// length above 129; -1 other shortfalls.
int Buffer_LoadFromBuffer(Buffer* buffer, ComValue* value);
int Buffer_AddComID(Buffer* buffer, const ComID* identity); // as Buffer_AddBuffer
// 0, -1 fewer than 16 unread, -2 short read, -3 the bytes do not unpack.
int Buffer_ReadComID(Buffer* buffer, ComID* identity);

// 16 bytes into the UUID with its text: 0; -1 fewer than 16 unread (nothing read).
int Buffer_ReadUUID(Buffer* buffer, uuid* out);

// ---- files and diagnostics (paths already resolved by the caller) ----
int Buffer_WriteToFile(const Buffer* buffer, const char* path); // 0, -1 open, -2 close, -3 write
int Buffer_ReadFromFile(Buffer* buffer, const char* path);      // 0, -1 open, -2 close, -3 read/append
int Buffer_Print(const Buffer* buffer);                         // 0; hex dump of the written bytes
