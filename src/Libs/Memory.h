// Memory: the one place where multi-byte values become bytes and back.
// Wire and file order is big-endian unless the name ends in LE.
//
// Encoders take the address of the value and the destination and return the
// number of bytes written; decoders take the source and the address of the
// result (replaced whole) and return the number of bytes consumed. Neither
// checks room: the caller guarantees the returned count fits.
#pragma once
#include <cstdint>

// Decoders (source, result) -> bytes consumed
int Memory_ParseUInt8(const void* src, uint8_t* out);
int Memory_ParseInt8(const void* src, int8_t* out);
int Memory_ParseUInt16(const void* src, uint16_t* out);
int Memory_ParseInt16(const void* src, int16_t* out);
int Memory_ParseUInt16LE(const void* src, uint16_t* out);
int Memory_ParseInt16LE(const void* src, int16_t* out);
int Memory_ParseUInt32(const void* src, uint32_t* out);
int Memory_ParseInt32(const void* src, int32_t* out);
int Memory_ParseUInt32LE(const void* src, uint32_t* out);
int Memory_ParseInt32LE(const void* src, int32_t* out);
int Memory_ParseUInt64(const void* src, uint64_t* out);
int Memory_ParseInt64(const void* src, int64_t* out);
int Memory_ParseUInt64LE(const void* src, uint64_t* out);
int Memory_ParseInt64LE(const void* src, int64_t* out);
int Memory_ParseFloat32(const void* src, float* out);       // big-endian IEEE single
int Memory_ParseRealFloat32LE(const void* src, float* out); // host memory order, no host test
int Memory_ParseDouble64(const void* src, double* out);     // big-endian IEEE double

// Encoders (address of value, destination) -> bytes written
int Memory_UInt8ToBuffer(const uint8_t* value, void* dst);
int Memory_Int8ToBuffer(const int8_t* value, void* dst);
int Memory_UInt16ToBuffer(const uint16_t* value, void* dst);
int Memory_Int16ToBuffer(const int16_t* value, void* dst);
int Memory_UInt24ToBuffer(const uint32_t* value, void* dst); // low 24 bits
int Memory_UInt32ToBuffer(const uint32_t* value, void* dst);
int Memory_Int32ToBuffer(const int32_t* value, void* dst);
int Memory_UInt64ToBuffer(const uint64_t* value, void* dst);
int Memory_Int64ToBuffer(const int64_t* value, void* dst);
int Memory_UInt16ToBufferLE(const uint16_t* value, void* dst);
int Memory_Int16ToBufferLE(const int16_t* value, void* dst);
int Memory_UInt24ToBufferLE(const uint32_t* value, void* dst); // low 24 bits
int Memory_UInt32ToBufferLE(const uint32_t* value, void* dst);
int Memory_Int32ToBufferLE(const int32_t* value, void* dst);
int Memory_UInt64ToBufferLE(const uint64_t* value, void* dst);
int Memory_Int64ToBufferLE(const int64_t* value, void* dst);
int Memory_Float32ToBuffer(const float* value, void* dst);   // big-endian IEEE single
int Memory_Double64ToBuffer(const double* value, void* dst); // big-endian IEEE double

// Header helpers (destination, value by value) -> bytes written
int Memory_WriteUInt8(void* dst, uint8_t value);
int Memory_WriteUInt16(void* dst, uint16_t value);
int Memory_WriteUInt32(void* dst, uint32_t value);

// Block operations
uint32_t Memory_SetZero(void* p, uint32_t n);                 // returns n
uint32_t Memory_Set(void* p, int fill, uint32_t n);           // low byte of fill; returns n
uint32_t Memory_Copy(void* dst, const void* src, uint32_t n); // no overlap; returns n
// Copies n bytes from src + srcOffset to dst + dstOffset, one byte at a time
// from the first.
void Memory_CopyS(void* dst, uint32_t dstOffset, const void* src, uint32_t srcOffset, uint32_t n);
int Memory_Find(const void* data, uint8_t byte, uint32_t n); // index of the first match, -1 none

// Host order
bool Memory_IsBigEndian();
bool isLittleEndian();
