// Buffer: byte area with a write position and a read cursor, the carrier of
// every binary format (link frames, network headers, message bodies, key
// files, HTTP bodies). A buffer belongs to whichever record embeds it (a
// message, a link, a client); it is used from that owner's task only. The
// storage is either the caller's (Buffer_Set) or the buffer's own
// (Buffer_Allocate), and only owned storage grows. This file also holds the
// binary forms of ComValue and ComID.
//
// Size arithmetic is written so that it cannot wrap: room tests compare the
// count against `size - length` (length <= size always holds), and growth
// that would take the size past 32 bits fails like an allocation failure.
#include "Libs/Buffer.h"

#include "Libs/File.h"

#include "Libs/Memory.h"
#include "Libs/md5.h"
#include "Libs/hex.h"
#include "Libs/uuid.h"
#include "core/ComID.h"
#include "core/ComValue.h"
#include "core/WAllocator.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// ---- internal helpers ----

static bool Buffer_CanGrow(const Buffer* buffer) {
    // Growth needs both flags to be exactly 1. Storage supplied by the caller must not be replaced
    // or freed here, and an owned buffer allocated with autoGrow 0 keeps its size during appends.
    // An explicit Buffer_Expand still works on the latter, since it checks ownership alone.
    return buffer->owned == 1 && buffer->autoGrow == 1;
}

static uint32_t Buffer_ReadOffset(const Buffer* buffer) {
    return (uint32_t)(buffer->readPtr - buffer->data);
}

// Makes room for `count` more bytes behind the written data: 0 room, -1 no
// room and no auto-grow, -2 growth failed.
static int Buffer_MakeRoom(Buffer* buffer, uint32_t count) {
    // Subtracting on the right cannot wrap because length never exceeds size. With size 64 and
    // length 60, a count of 4 fits and a count of 5 goes on to the growth test.
    if (count <= buffer->size - buffer->length) return 0;
    if (!Buffer_CanGrow(buffer)) return -1;
    // Growing by the whole count (not just the missing part) keeps repeated
    // small appends to few reallocations.
    return Buffer_Expand(buffer, count) == 0 ? 0 : -2;
}

static void Buffer_Advance(Buffer* buffer, uint32_t count) {
    // The caller must have made room first, as nothing is checked here. All three fields move
    // together to keep writePtr == data + length and readPtr + unread == writePtr.
    buffer->writePtr += count;
    buffer->length += count;
    buffer->unread += count;
}

static void Buffer_Consume(Buffer* buffer, uint32_t count) {
    // The caller guarantees count <= unread; a larger count would wrap the unsigned unread and let
    // later reads run past the written data.
    buffer->readPtr += count;
    buffer->unread -= count;
}

// Appends `width` bytes produced by `encode` (which writes at the pointer it is given).
template <typename Encode> static int Buffer_AppendWith(Buffer* buffer, uint32_t width, Encode encode) {
    if (Buffer_MakeRoom(buffer, width) != 0) return -1;
    // writePtr is read only after Buffer_MakeRoom, because growth moves the storage and gives
    // writePtr a new value.
    encode(buffer->writePtr);
    // The new bytes count as written only now, so a failed append changes neither the length nor
    // the cursor.
    Buffer_Advance(buffer, width);
    return 0;
}

// Makes data + position .. + n writable, growing an auto-grow buffer when
// Buffer_ValidateSize says it could: 0, -1.
static int Buffer_Reserve(Buffer* buffer, uint32_t position, uint32_t n) {
    // This also proves that position + n does not pass 32 bits, which the sum handed to
    // Buffer_ExpandTo below relies on.
    if (Buffer_ValidateSize(buffer, position, n) != 0) return -1;
    // The order matters: n <= size is tested first so that size - n cannot wrap.
    if (n <= buffer->size && position <= buffer->size - n) return 0;
    return Buffer_ExpandTo(buffer, position + n) == 0 ? 0 : -1;
}

template <typename Encode>
static int Buffer_WriteWith(Buffer* buffer, uint32_t position, uint32_t width, Encode encode) {
    if (Buffer_Reserve(buffer, position, width) != 0) return -1;
    // The address is built from data after the reservation, since growth may have moved the
    // storage. Neither length nor writePtr changes, so bytes written past the length stay
    // unreadable until Buffer_ForwardWrite or appends cover them.
    encode(buffer->data + position);
    return (int)width;
}

template <typename T, typename Decode> static int Buffer_ReadWith(Buffer* buffer, T* out, Decode decode) {
    // The size of T doubles as the width in the stream, so T must be a type whose memory size
    // equals its encoded size. The whole value must be there; a short read consumes nothing.
    if (buffer->unread < sizeof(T)) return 1;
    T value{};
    decode(buffer->readPtr, &value);
    // A null out is allowed and simply skips the value, because decoding goes to a local first.
    if (out) *out = value;
    Buffer_Consume(buffer, sizeof(T));
    return 0;
}

// ---- set-up and storage ----

int Buffer_Set(Buffer* buffer, void* data, uint32_t size) {
    // Tested before any field is touched, so a refused call leaves the buffer as it was.
    if (!data) return -2;
    buffer->data = (uint8_t*)data;
    buffer->size = size;
    // Marks the storage as the caller's: Buffer_Free will not release it and appends cannot grow
    // it. Storage the buffer owned before is not released here, so it has to go through
    // Buffer_Free first.
    buffer->owned = 0;
    buffer->autoGrow = 0;
    buffer->growStep = 0;
    buffer->readLE = 0;
    // Starts with length 0, so bytes already in the caller's area are not readable until
    // Buffer_ForwardWrite declares them written.
    return Buffer_Reset(buffer);
}

int Buffer_Allocate(Buffer* buffer, uint32_t size, uint8_t autoGrow) {
    void* data = WAllocator_Alloc(size);
    if (!data) return -1;
    Buffer_Set(buffer, data, size);
    // Ownership and growth settings come after Buffer_Set because that call clears them.
    buffer->owned = 1;
    buffer->autoGrow = autoGrow;
    buffer->growStep = BUFFER_GROW_STEP;
    return 0;
}

int Buffer_SetExandSize(Buffer* buffer, uint32_t step) {
    // The step is a minimum, not a multiple: with step 64 a need of 10 grows by 64 and a need of
    // 100 grows by 100. Step 0 makes each growth exactly as large as the need.
    buffer->growStep = step;
    return 0;
}

int Buffer_Expand(Buffer* buffer, uint32_t need) {
    // Replacing the storage ends with freeing the old one, which is allowed only when the buffer
    // allocated it.
    if (!buffer->owned) return -2;
    // need is added to the current size rather than to the free room. For example, size 64 with
    // need 10 and step 64 becomes 128.
    uint32_t grow = std::max(need, buffer->growStep);
    if (grow == 0) return 0;
    if (grow > UINT32_MAX - buffer->size) return -1;
    uint32_t newSize = buffer->size + grow;
    // The new block is obtained before anything is changed, so running out of memory leaves the
    // old storage and all pointers intact.
    uint8_t* data = (uint8_t*)WAllocator_Alloc(newSize);
    if (!data) return -1;
    // The whole old storage moves, not only the written bytes: positional
    // writes beyond the length and the NUL behind Buffer_Addsprintf's text
    // live there too.
    if (buffer->size) memcpy(data, buffer->data, buffer->size);
    // The cursor is saved as an offset while data still points to the old block; after the swap
    // the old pointer would be meaningless.
    uint32_t readOffset = Buffer_ReadOffset(buffer);
    WAllocator_Free(buffer->data);
    // From here on, pointers taken earlier into the storage, such as those from Buffer_ReadString,
    // Buffer_GetReadPtr or Buffer_FindString, are stale.
    buffer->data = data;
    buffer->size = newSize;
    buffer->writePtr = data + buffer->length;
    buffer->readPtr = data + readOffset;
    return 0;
}

int Buffer_ExpandTo(Buffer* buffer, uint32_t total) {
    if (buffer->size >= total) return 0;
    // Passes only the missing part, but the grow step still applies, so the result may exceed
    // total. Size 64, total 70 and step 64 give 128.
    return Buffer_Expand(buffer, total - buffer->size);
}

int Buffer_Free(Buffer* buffer) {
    // Only owned storage is released; a wrapped area stays with its caller.
    if (buffer->owned) WAllocator_Free(buffer->data);
    buffer->data = nullptr;
    buffer->size = 0;
    // With data null and length 0, the reset turns both pointers null and unread to 0. The owned,
    // autoGrow and growStep settings are kept.
    return Buffer_Reset(buffer);
}

int Buffer_Reset(Buffer* buffer) {
    // Only the bookkeeping is cleared; the storage, its size and the old bytes in it remain.
    buffer->length = 0;
    buffer->writePtr = buffer->data;
    return Buffer_ResetRead(buffer);
}

int Buffer_ResetRead(Buffer* buffer) {
    // Makes everything written readable again from the first byte, without touching the write
    // position.
    buffer->readPtr = buffer->data;
    buffer->unread = buffer->length;
    return 0;
}

int Buffer_SetLittleEndianRead(Buffer* buffer, int on) {
    // Affects later reads only, never appends or positional writes. The stream bytes 12 34 read as
    // 0x1234 with the flag off and as 0x3412 with it on.
    buffer->readLE = on ? 1 : 0;
    return 0;
}

// ---- positions ----

uint8_t* Buffer_GetReadPtr(const Buffer* buffer) {
    return buffer->readPtr;
}
uint32_t Buffer_GetReadAddress(const Buffer* buffer) {
    return Buffer_ReadOffset(buffer);
}
uint32_t Buffer_GetWriteAddress(const Buffer* buffer) {
    return buffer->length;
}

int Buffer_SetReadPtr(Buffer* buffer, const uint8_t* pointer) {
    // Compared as integers because the pointer may come from outside the storage, where ordering
    // raw pointers has no defined meaning.
    uintptr_t p = (uintptr_t)pointer, start = (uintptr_t)buffer->data;
    if (p < start) return -1;
    // The distance is checked at full pointer width before it is narrowed to 32 bits below. With
    // 10 bytes written, data + 10 is accepted as the end position and data + 11 gives -2.
    if (p - start > buffer->length) return buffer->length ? -2 : -3;
    return Buffer_SetReadAddress(buffer, (uint32_t)(p - start));
}

int Buffer_SetReadAddress(Buffer* buffer, uint32_t offset) {
    // An offset equal to the length is valid and leaves nothing unread.
    if (offset > buffer->length) return -1;
    buffer->readPtr = buffer->data + offset;
    buffer->unread = buffer->length - offset;
    return 0;
}

int Buffer_ForwardRead(Buffer* buffer, uint32_t n) {
    // All or nothing: a skip that is too long does not move the cursor, unlike Buffer_ReverseRead,
    // which goes back as far as it can.
    if (buffer->unread < n) return 1;
    Buffer_Consume(buffer, n);
    return 0;
}

int Buffer_ReverseRead(Buffer* buffer, uint32_t n) {
    // Clamping to the current offset stops the cursor at data. From offset 3, going back 5 moves
    // it by 3.
    n = std::min(n, Buffer_ReadOffset(buffer));
    buffer->readPtr -= n;
    buffer->unread += n;
    return 0;
}

int Buffer_ForwardWrite(Buffer* buffer, uint32_t n) {
    // Declares bytes as written that were placed straight into the storage behind the length, by a
    // positional write or through a pointer. It never grows the buffer, since such bytes must
    // already lie inside the storage.
    if (n > buffer->size - buffer->length) return -1;
    Buffer_Advance(buffer, n);
    return 0;
}

int Buffer_ReverseWrite(Buffer* buffer, uint32_t n) {
    if (buffer->length < n) return -1;
    buffer->length -= n;
    buffer->writePtr -= n;
    // A cursor inside the dropped bytes comes back to the new end.
    uint32_t offset = std::min(Buffer_ReadOffset(buffer), buffer->length);
    // Recomputes unread even when the cursor stays. With length 10 and 5 bytes dropped, a cursor
    // at 8 moves to 5 with 0 unread, and one at 3 stays with 2 unread.
    return Buffer_SetReadAddress(buffer, offset);
}

// ---- reads ----

int Buffer_ReadUInt8(Buffer* buffer, uint8_t* out) {
    return Buffer_ReadWith(buffer, out, [](const uint8_t* s, uint8_t* r) { Memory_ParseUInt8(s, r); });
}

int Buffer_ReadInt8(Buffer* buffer, int8_t* out) {
    return Buffer_ReadWith(buffer, out, [](const uint8_t* s, int8_t* r) { Memory_ParseInt8(s, r); });
}

int Buffer_ReadBool(Buffer* buffer, bool* out) {
    uint8_t byte;
    // Fails only when nothing is unread, so byte is set whenever the next line runs.
    if (Buffer_ReadUInt8(buffer, &byte) != 0) return 1;
    if (out) *out = byte == 1;
    return 0;
}

int Buffer_ReadUInt16(Buffer* buffer, uint16_t* out) {
    // The byte order flag is copied into the lambda at the call; the other multi-byte integer
    // reads and the float read do the same.
    bool le = buffer->readLE;
    return Buffer_ReadWith(buffer, out, [le](const uint8_t* s, uint16_t* r) {
        le ? Memory_ParseUInt16LE(s, r) : Memory_ParseUInt16(s, r);
    });
}

int Buffer_ReadInt16(Buffer* buffer, int16_t* out) {
    bool le = buffer->readLE;
    return Buffer_ReadWith(buffer, out, [le](const uint8_t* s, int16_t* r) {
        le ? Memory_ParseInt16LE(s, r) : Memory_ParseInt16(s, r);
    });
}

int Buffer_ReadUInt32(Buffer* buffer, uint32_t* out) {
    bool le = buffer->readLE;
    return Buffer_ReadWith(buffer, out, [le](const uint8_t* s, uint32_t* r) {
        le ? Memory_ParseUInt32LE(s, r) : Memory_ParseUInt32(s, r);
    });
}

int Buffer_ReadInt32(Buffer* buffer, int32_t* out) {
    bool le = buffer->readLE;
    return Buffer_ReadWith(buffer, out, [le](const uint8_t* s, int32_t* r) {
        le ? Memory_ParseInt32LE(s, r) : Memory_ParseInt32(s, r);
    });
}

int Buffer_ReadUInt64(Buffer* buffer, uint64_t* out) {
    bool le = buffer->readLE;
    return Buffer_ReadWith(buffer, out, [le](const uint8_t* s, uint64_t* r) {
        le ? Memory_ParseUInt64LE(s, r) : Memory_ParseUInt64(s, r);
    });
}

int Buffer_ReadInt64(Buffer* buffer, int64_t* out) {
    bool le = buffer->readLE;
    return Buffer_ReadWith(buffer, out, [le](const uint8_t* s, int64_t* r) {
        le ? Memory_ParseInt64LE(s, r) : Memory_ParseInt64(s, r);
    });
}

int Buffer_ReadFloat(Buffer* buffer, float* out) {
    bool le = buffer->readLE;
    return Buffer_ReadWith(buffer, out, [le](const uint8_t* s, float* r) {
        le ? Memory_ParseRealFloat32LE(s, r) : Memory_ParseFloat32(s, r);
    });
}

int Buffer_ReadDouble(Buffer* buffer, double* out) {
    return Buffer_ReadWith(buffer, out, [](const uint8_t* s, double* r) { Memory_ParseDouble64(s, r); });
}

int Buffer_ReadBuffer(Buffer* buffer, void* destination, uint32_t n) {
    int count = Buffer_ReadBuffer_Peek(buffer, destination, n);
    // The count was limited to unread by the peek, so it can be consumed without another check.
    Buffer_Consume(buffer, (uint32_t)count);
    return count;
}

int Buffer_ReadBuffer_Peek(Buffer* buffer, void* destination, uint32_t n) {
    // A short buffer gives a short copy, not an error, so callers that need exactly n bytes must
    // compare the result.
    uint32_t count = std::min(n, buffer->unread);
    if (count) memcpy(destination, buffer->readPtr, count);
    return (int)count;
}

int Buffer_ReadString(Buffer* buffer, const char** out) {
    // The search is bounded by the unread bytes, so a missing NUL cannot lead past the written
    // data. The unread test also keeps a null readPtr away from memchr.
    const uint8_t* nul =
        buffer->unread ? (const uint8_t*)memchr(buffer->readPtr, 0, buffer->unread) : nullptr;
    if (!nul) {
        *out = nullptr;
        Buffer_Consume(buffer, buffer->unread);
        return 1;
    }
    *out = (const char*)buffer->readPtr;
    // The + 1 takes the NUL as well: for "hi" three bytes are consumed. The returned text is not a
    // copy but lies in the buffer's storage, so it lasts only as long as that storage is neither
    // replaced nor overwritten.
    Buffer_Consume(buffer, (uint32_t)(nul - buffer->readPtr) + 1);
    return 0;
}

int Buffer_ReadStringBuffer(Buffer* buffer, char* destination, uint32_t capacity) {
    uint32_t copied = 0;
    // One place is held back for the terminator. With capacity 4 and the text "abcdef", "abc" is
    // copied, the NUL goes to index 3, 1 is returned and "def" stays unread. Capacity 0 skips the
    // loop, as 0 - 0 is not above 1.
    while (buffer->unread > 0 && capacity - copied > 1) {
        char c = (char)*buffer->readPtr;
        Buffer_Consume(buffer, 1);
        destination[copied++] = c;
        if (c == '\0') return 0;
    }
    if (capacity > 0) destination[copied] = '\0';
    return 1;
}

uint8_t* Buffer_FindString(Buffer* buffer, const char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text);
    if (n > buffer->unread) return nullptr;
    // An empty text matches at the cursor, which does not move.
    if (n == 0) return buffer->readPtr;
    uint8_t* match = (uint8_t*)memmem(buffer->readPtr, buffer->unread, text, n);
    if (!match) return nullptr;
    // Only the bytes before the match are consumed, so the next read starts with the match itself.
    Buffer_Consume(buffer, (uint32_t)(match - buffer->readPtr));
    return match;
}

int Buffer_EndsWith(const Buffer* buffer, const void* bytes, uint32_t n) {
    // Looks at the end of all written bytes, whatever the cursor has consumed. The length test
    // keeps the start of the comparison from falling before data.
    if (buffer->length < n) return 0;
    if (n == 0) return 1;
    return memcmp(buffer->data + buffer->length - n, bytes, n) == 0 ? 1 : 0;
}

int Buffer_GetHash(const Buffer* buffer, uint8_t digest[16]) {
    MD5_Context context;
    MD5_Init(&context);
    // The digest covers the written bytes from data onwards, including those already read; an
    // empty buffer gives the MD5 of no input.
    if (buffer->length) MD5_Update(&context, buffer->data, buffer->length);
    MD5_Final(digest, &context);
    return 0;
}

// ---- appends ----

int Buffer_AddChar(Buffer* buffer, char value) {
    return Buffer_AddUInt8(buffer, (uint8_t)value);
}
int Buffer_AddUChar(Buffer* buffer, unsigned char value) {
    return Buffer_AddUInt8(buffer, value);
}

int Buffer_AddUInt8(Buffer* buffer, uint8_t value) {
    // The typed appends below follow this pattern: a fixed width and a Memory_ encoder that writes
    // at the pointer it gets. Buffer_AppendWith reports every failure as -1.
    return Buffer_AppendWith(buffer, 1, [&](uint8_t* p) { Memory_UInt8ToBuffer(&value, p); });
}

int Buffer_AddInt8(Buffer* buffer, int8_t value) {
    return Buffer_AppendWith(buffer, 1, [&](uint8_t* p) { Memory_Int8ToBuffer(&value, p); });
}

int Buffer_AddUInt16(Buffer* buffer, uint16_t value) {
    return Buffer_AppendWith(buffer, 2, [&](uint8_t* p) { Memory_UInt16ToBuffer(&value, p); });
}

int Buffer_AddInt16(Buffer* buffer, int16_t value) {
    return Buffer_AppendWith(buffer, 2, [&](uint8_t* p) { Memory_Int16ToBuffer(&value, p); });
}

int Buffer_AddUInt32(Buffer* buffer, uint32_t value) {
    return Buffer_AppendWith(buffer, 4, [&](uint8_t* p) { Memory_UInt32ToBuffer(&value, p); });
}

int Buffer_AddInt32(Buffer* buffer, int32_t value) {
    return Buffer_AppendWith(buffer, 4, [&](uint8_t* p) { Memory_Int32ToBuffer(&value, p); });
}

int Buffer_AddUInt64(Buffer* buffer, uint64_t value) {
    return Buffer_AppendWith(buffer, 8, [&](uint8_t* p) { Memory_UInt64ToBuffer(&value, p); });
}

int Buffer_AddInt64(Buffer* buffer, int64_t value) {
    return Buffer_AppendWith(buffer, 8, [&](uint8_t* p) { Memory_Int64ToBuffer(&value, p); });
}

int Buffer_AddFloat(Buffer* buffer, float value) {
    return Buffer_AppendWith(buffer, 4, [&](uint8_t* p) { Memory_Float32ToBuffer(&value, p); });
}

int Buffer_AddDouble(Buffer* buffer, double value) {
    return Buffer_AppendWith(buffer, 8, [&](uint8_t* p) { Memory_Double64ToBuffer(&value, p); });
}

int Buffer_AddBool(Buffer* buffer, int flag) {
    // Only 1 counts as true; another non-zero flag such as 2 is stored as 0.
    return Buffer_AddUInt8(buffer, flag == 1 ? 1 : 0);
}

int Buffer_AddBuffer(Buffer* buffer, const void* bytes, uint32_t n) {
    // Zero bytes succeed even with a null pointer, which is why this test comes before the null
    // test.
    if (n == 0) return 0;
    if (!bytes) return -1;
    int rc = Buffer_MakeRoom(buffer, n);
    // Passes on -1 or -2 unchanged, so callers can tell a full buffer from a failed growth, unlike
    // with the typed appends.
    if (rc != 0) return rc;
    memcpy(buffer->writePtr, bytes, n);
    Buffer_Advance(buffer, n);
    return 0;
}

int Buffer_AddBuffer_Debug(Buffer* buffer, const void* bytes, uint32_t n, const char* debug) {
    (void)debug;
    return Buffer_AddBuffer(buffer, bytes, n);
}

int Buffer_AddString(Buffer* buffer, const char* text) {
    if (!text) return -1;
    // The NUL is part of the stored text; Buffer_ReadString needs it to find the end.
    size_t n = strlen(text) + 1;
    if (n > UINT32_MAX) return -1;
    return Buffer_AddBuffer(buffer, text, (uint32_t)n);
}

int Buffer_AddString_Debug(Buffer* buffer, const char* text, const char* debug) {
    (void)debug;
    return Buffer_AddString(buffer, text);
}

int Buffer_AddBufferFill(Buffer* buffer, const void* bytes, uint32_t n) {
    // Takes what fits and drops the rest: with 6 bytes free and n 10, 6 are appended and returned.
    // The caller continues from that count.
    uint32_t count = std::min(n, buffer->size - buffer->length);
    if (count == 0 || !bytes) return 0;
    memcpy(buffer->writePtr, bytes, count);
    Buffer_Advance(buffer, count);
    return (int)count;
}

int Buffer_Addsprintf(Buffer* buffer, const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    // The first vsnprintf uses up args, so a second pass after growth needs its own copy.
    va_copy(again, args);
    // Formats straight into the free room and measures at the same time: n is the full text length
    // even when the output was cut.
    int n = vsnprintf((char*)buffer->writePtr, buffer->size - buffer->length, format, args);
    va_end(args);
    int rc = 0;
    if (n < 0) {
        rc = -1;
    } else if ((uint32_t)n >= buffer->size - buffer->length) { // the NUL needs a place too
        // A text of 10 characters with 10 bytes free lands here, and the growth request is 11.
        // Until Buffer_Advance the cut output lies behind the length, so a failure leaves the
        // written data unchanged.
        if (!Buffer_CanGrow(buffer))
            rc = -2;
        else if (Buffer_Expand(buffer, (uint32_t)n + 1) != 0)
            rc = -3;
        else {
            n = vsnprintf((char*)buffer->writePtr, buffer->size - buffer->length, format, again);
            if (n < 0 || (uint32_t)n >= buffer->size - buffer->length) rc = -4;
        }
    }
    va_end(again);
    if (rc != 0) return rc;
    // The NUL is not counted, so the next append overwrites it and consecutive calls form one
    // continuous text.
    Buffer_Advance(buffer, (uint32_t)n);
    return n;
}

int Buffer_PushDataForward(Buffer* buffer, uint32_t n) {
    if (n == 0) return 0;
    int rc = Buffer_MakeRoom(buffer, n);
    if (rc != 0) return rc;
    // Source and target overlap, hence memmove. With "ABC" written and n 2, the storage becomes 00
    // 00 41 42 43.
    if (buffer->length) memmove(buffer->data + n, buffer->data, buffer->length);
    memset(buffer->data, 0, n);
    // The cursor keeps its offset, not its byte: a cursor at the start now stands on the inserted
    // zeros, ready to be overwritten by positional writes.
    Buffer_Advance(buffer, n);
    return 0;
}

// ---- positional writes ----

int Buffer_ValidateSize(const Buffer* buffer, uint32_t position, uint32_t n) {
    if (n <= buffer->size && position <= buffer->size - n) return 0;
    if (!Buffer_CanGrow(buffer)) return -1;
    // Keeps the sum in the next line within 32 bits.
    if (n > UINT32_MAX - position) return -1;
    // Repeats the calculation of Buffer_Expand, step included. With size 64, position 62, n 4 and
    // step 64, 2 bytes are missing but 64 would be added. Since the first test failed, position +
    // n is above size and the subtraction cannot wrap.
    uint32_t grow = std::max(position + n - buffer->size, buffer->growStep);
    return grow <= UINT32_MAX - buffer->size ? 0 : -1;
}

int Buffer_WriteChar(Buffer* buffer, uint32_t position, char value) {
    return Buffer_WriteUInt8(buffer, position, (uint8_t)value);
}

int Buffer_WriteUChar(Buffer* buffer, uint32_t position, unsigned char value) {
    return Buffer_WriteUInt8(buffer, position, value);
}

int Buffer_WriteUInt8(Buffer* buffer, uint32_t position, uint8_t value) {
    // The typed positional writes share this form and return the width on success, not 0 as the
    // appends do.
    return Buffer_WriteWith(buffer, position, 1, [&](uint8_t* p) { Memory_UInt8ToBuffer(&value, p); });
}

int Buffer_WriteInt8(Buffer* buffer, uint32_t position, int8_t value) {
    return Buffer_WriteWith(buffer, position, 1, [&](uint8_t* p) { Memory_Int8ToBuffer(&value, p); });
}

int Buffer_WriteUInt16(Buffer* buffer, uint32_t position, uint16_t value) {
    return Buffer_WriteWith(buffer, position, 2, [&](uint8_t* p) { Memory_UInt16ToBuffer(&value, p); });
}

int Buffer_WriteInt16(Buffer* buffer, uint32_t position, int16_t value) {
    return Buffer_WriteWith(buffer, position, 2, [&](uint8_t* p) { Memory_Int16ToBuffer(&value, p); });
}

int Buffer_WriteUInt32(Buffer* buffer, uint32_t position, uint32_t value) {
    return Buffer_WriteWith(buffer, position, 4, [&](uint8_t* p) { Memory_UInt32ToBuffer(&value, p); });
}

int Buffer_WriteInt32(Buffer* buffer, uint32_t position, int32_t value) {
    return Buffer_WriteWith(buffer, position, 4, [&](uint8_t* p) { Memory_Int32ToBuffer(&value, p); });
}

int Buffer_WriteUInt64(Buffer* buffer, uint32_t position, uint64_t value) {
    return Buffer_WriteWith(buffer, position, 8, [&](uint8_t* p) { Memory_UInt64ToBuffer(&value, p); });
}

int Buffer_WriteInt64(Buffer* buffer, uint32_t position, int64_t value) {
    return Buffer_WriteWith(buffer, position, 8, [&](uint8_t* p) { Memory_Int64ToBuffer(&value, p); });
}

int Buffer_WriteFloat(Buffer* buffer, uint32_t position, float value) {
    return Buffer_WriteWith(buffer, position, 4, [&](uint8_t* p) { Memory_Float32ToBuffer(&value, p); });
}

int Buffer_WriteDouble(Buffer* buffer, uint32_t position, double value) {
    return Buffer_WriteWith(buffer, position, 8, [&](uint8_t* p) { Memory_Double64ToBuffer(&value, p); });
}

int Buffer_WriteBool(Buffer* buffer, uint32_t position, int flag) {
    return Buffer_WriteUInt8(buffer, position, flag == 1 ? 1 : 0);
}

int Buffer_WriteBuffer(Buffer* buffer, uint32_t position, const void* bytes, uint32_t n) {
    // Returns 0 as the number of bytes written, without checking position.
    if (n == 0) return 0;
    if (!bytes) return -1;
    return Buffer_WriteWith(buffer, position, n, [&](uint8_t* p) { memcpy(p, bytes, n); });
}

int Buffer_WriteString(Buffer* buffer, uint32_t position, const char* text) {
    if (!text) return -1;
    size_t n = strlen(text) + 1;
    if (n > UINT32_MAX) return -1;
    return Buffer_WriteBuffer(buffer, position, text, (uint32_t)n);
}

// ---- binary form of a ComValue ----

template <typename T> static T Buffer_ContentAs(const ComValue* value) {
    T number;
    // Copying avoids reading the byte array through a pointer of another type, which could break
    // alignment and aliasing rules.
    memcpy(&number, value->content, sizeof(T));
    return number;
}

template <typename T> static void Buffer_StoreContent(ComValue* value, T number) {
    memcpy(value->content, &number, sizeof(T));
}

static int Buffer_AddComValuePayload(Buffer* buffer, ComValue* value) {
    switch (value->type) {
    case COMVALUE_UI8:
        return Buffer_AddUInt8(buffer, Buffer_ContentAs<uint8_t>(value));
    case COMVALUE_UI16:
        return Buffer_AddUInt16(buffer, Buffer_ContentAs<uint16_t>(value));
    case COMVALUE_UI32:
        return Buffer_AddUInt32(buffer, Buffer_ContentAs<uint32_t>(value));
    case COMVALUE_UI64:
        return Buffer_AddUInt64(buffer, Buffer_ContentAs<uint64_t>(value));
    case COMVALUE_I8:
        return Buffer_AddInt8(buffer, Buffer_ContentAs<int8_t>(value));
    case COMVALUE_I16:
        return Buffer_AddInt16(buffer, Buffer_ContentAs<int16_t>(value));
    case COMVALUE_I32:
        return Buffer_AddInt32(buffer, Buffer_ContentAs<int32_t>(value));
    case COMVALUE_I64:
        return Buffer_AddInt64(buffer, Buffer_ContentAs<int64_t>(value));
    case COMVALUE_BOOL:
        return Buffer_AddBool(buffer, value->content[0]);
    case COMVALUE_FLOAT:
        return Buffer_AddFloat(buffer, Buffer_ContentAs<float>(value));
    case COMVALUE_DOUBLE:
        return Buffer_AddDouble(buffer, Buffer_ContentAs<double>(value));
    case COMVALUE_STRING:
        // Forces an end on the text before strlen runs over it; this is why the value cannot be
        // const.
        value->content[COMVALUE_STRING_MAX] = 0;
        return Buffer_AddString(buffer, (const char*)value->content);
    case COMVALUE_BUFFER:
        // A length beyond the content would send bytes from outside the record.
        if (value->length > COMVALUE_BUFFER_MAX) return -1;
        // The length byte precedes the data so that Buffer_LoadFromBuffer knows how much to take.
        // If the data then fails to fit, Buffer_AddComValue removes this byte together with the
        // type byte.
        if (Buffer_AddUInt8(buffer, value->length) != 0) return -1;
        return Buffer_AddBuffer(buffer, value->content, value->length);
    case COMVALUE_UUID:
        return Buffer_AddBuffer(buffer, value->content, 16);
    case COMVALUE_E48ID:
    case COMVALUE_MAC:
        return Buffer_AddBuffer(buffer, value->content, 6);
    default:
        return 0; // NONE, IP and unknown codes: the type byte alone
    }
}

int Buffer_AddComValue(Buffer* buffer, ComValue* value) {
    if (!value) return -1;
    // Remembered as a length rather than a pointer, because an append may move the storage.
    uint32_t before = buffer->length;
    if (Buffer_AddUInt8(buffer, value->type) != 0) return -1;
    int rc = Buffer_AddComValuePayload(buffer, value);
    // A failed append leaves the buffer as it was: no type byte without its payload.
    if (rc != 0) Buffer_ReverseWrite(buffer, buffer->length - before);
    return rc;
}

int Buffer_ReadComValue(Buffer* buffer, ComValue* value) {
    if (buffer->unread == 0) return -2;
    ComValue_Clear(value);
    // Cannot fail, as at least one byte is unread. The type byte stays consumed when the payload
    // then turns out short or invalid.
    Buffer_ReadUInt8(buffer, &value->type);
    return Buffer_LoadFromBuffer(buffer, value);
}

template <typename T, typename Read>
static int Buffer_LoadNumber(Buffer* buffer, ComValue* value, Read read) {
    T number;
    // The read honours the little-endian flag, while Buffer_AddComValue's numbers are big-endian,
    // so the flag must be off when reading those back.
    if (read(buffer, &number) != 0) return 1;
    Buffer_StoreContent(value, number);
    return 0;
}

static int Buffer_LoadBytes(Buffer* buffer, ComValue* value, uint32_t n) {
    // Checked up front because Buffer_ReadBuffer would otherwise copy a part and report it only
    // through its count.
    if (buffer->unread < n) return -1;
    Buffer_ReadBuffer(buffer, value->content, n);
    return 0;
}

static int Buffer_LoadString(Buffer* buffer, ComValue* value) {
    // Zeroing first means the stored characters are followed by a NUL without one being written.
    memset(value->content, 0, sizeof value->content);
    uint32_t count = 0;
    bool terminated = false;
    while (buffer->unread > 0 && count < COMVALUE_STRING_MAX) {
        uint8_t c = *buffer->readPtr;
        Buffer_Consume(buffer, 1);
        if (c == 0) {
            terminated = true;
            break;
        }
        value->content[count++] = c;
    }
    // 128 characters: the byte behind them must be the NUL. Skipping any
    // other byte there would read the rest of the stream out of step.
    if (!terminated && count == COMVALUE_STRING_MAX && buffer->unread > 0 && *buffer->readPtr == 0) {
        Buffer_Consume(buffer, 1);
        terminated = true;
    }
    // On failure the partial text is wiped, but the bytes already taken stay consumed.
    if (!terminated) {
        memset(value->content, 0, sizeof value->content);
        value->length = 0;
        return -1;
    }
    // The length includes the NUL: "abc" gives 4 and the longest text, 128 characters, gives 129,
    // which still fits a byte.
    value->length = (uint8_t)(count + 1);
    return 0;
}

int Buffer_LoadFromBuffer(Buffer* buffer, ComValue* value) {
    // Unknown codes are refused before the type is used to look up a size.
    if (value->type >= COMVALUE_TYPE_COUNT) return -3;
    // A default taken from the type's bit size; the STRING and BUFFER cases replace it with the
    // length actually read.
    value->length = (uint8_t)(ComValue_GetBitSize(value->type) / 8);
    switch (value->type) {
    case COMVALUE_UI8:
        return Buffer_LoadNumber<uint8_t>(buffer, value, Buffer_ReadUInt8);
    case COMVALUE_UI16:
        return Buffer_LoadNumber<uint16_t>(buffer, value, Buffer_ReadUInt16);
    case COMVALUE_UI32:
        return Buffer_LoadNumber<uint32_t>(buffer, value, Buffer_ReadUInt32);
    case COMVALUE_UI64:
        return Buffer_LoadNumber<uint64_t>(buffer, value, Buffer_ReadUInt64);
    case COMVALUE_I8:
        return Buffer_LoadNumber<int8_t>(buffer, value, Buffer_ReadInt8);
    case COMVALUE_I16:
        return Buffer_LoadNumber<int16_t>(buffer, value, Buffer_ReadInt16);
    case COMVALUE_I32:
        return Buffer_LoadNumber<int32_t>(buffer, value, Buffer_ReadInt32);
    case COMVALUE_I64:
        return Buffer_LoadNumber<int64_t>(buffer, value, Buffer_ReadInt64);
    case COMVALUE_FLOAT:
        return Buffer_LoadNumber<float>(buffer, value, Buffer_ReadFloat);
    case COMVALUE_DOUBLE:
        return Buffer_LoadNumber<double>(buffer, value, Buffer_ReadDouble);
    case COMVALUE_BOOL: {
        uint8_t byte;
        if (Buffer_ReadUInt8(buffer, &byte) != 0) return -1;
        // Any non-zero byte loads as true here, whereas Buffer_ReadBool accepts only 1.
        value->content[0] = byte != 0 ? 1 : 0;
        return 0;
    }
    case COMVALUE_STRING:
        return Buffer_LoadString(buffer, value);
    case COMVALUE_BUFFER: {
        uint8_t n;
        if (Buffer_ReadUInt8(buffer, &n) != 0) return -1;
        // Stays 0 until the bytes have arrived, so a failed load does not claim content. The
        // length byte itself remains consumed.
        value->length = 0;
        if (n > COMVALUE_BUFFER_MAX) return 1;
        if (Buffer_LoadBytes(buffer, value, n) != 0) return -1;
        value->length = n;
        return 0;
    }
    case COMVALUE_UUID:
        return Buffer_LoadBytes(buffer, value, 16);
    case COMVALUE_E48ID:
    case COMVALUE_MAC:
        return Buffer_LoadBytes(buffer, value, 6);
    default:
        return 0; // NONE and IP carry no payload
    }
}

// ---- binary form of a ComID ----

int Buffer_AddComID(Buffer* buffer, const ComID* identity) {
    if (!identity) return -1;
    uint8_t packed[COMID_PACKED_SIZE];
    // Packed into a local array first, so the identity reaches the buffer in one append, whole or
    // not at all.
    ComID_Pack(identity, packed);
    return Buffer_AddBuffer(buffer, packed, sizeof packed);
}

int Buffer_ReadComID(Buffer* buffer, ComID* identity) {
    if (buffer->unread < COMID_PACKED_SIZE) return -1;
    uint8_t packed[COMID_PACKED_SIZE];
    if (Buffer_ReadBuffer(buffer, packed, sizeof packed) != (int)sizeof packed) return -2;
    // When unpacking is refused, the 16 bytes have been consumed all the same.
    return ComID_Unpack(packed, identity) ? 0 : -3;
}

int Buffer_ReadUUID(Buffer* buffer, uuid* out) {
    if (!buffer || !out || buffer->unread < (uint32_t)UUID_SIZE) return -1;
    uint8_t bytes[UUID_SIZE];
    Buffer_ReadBuffer(buffer, bytes, sizeof bytes);
    uuid_SetData(out, bytes, UUID_SIZE);
    return 0;
}

// ---- files and diagnostics ----

// The file is replaced whole through the files module's atomic writer, so a
// crash leaves the old or the new content. -1 cannot be created, -3 short
// write, -2 flush, fsync or rename failed.
int Buffer_WriteToFile(const Buffer* buffer, const char* path) {
    if (!path || !buffer) return -1;
    // The writer's codes are translated to this function's own: its -2 becomes -3 and its -3
    // becomes -2.
    switch (File_WriteAtomic(path, buffer->data, buffer->length)) {
    case 0: return 0;
    case -2: return -3;
    case -3: return -2;
    default: return -1;
    }
}

int Buffer_ReadFromFile(Buffer* buffer, const char* path) {
    if (!path) return -1;
    FILE* file = fopen(path, "rb");
    if (!file) return -1;
    long size = -1;
    // size keeps its -1 when the seek fails, so the one test below covers a failed seek and a
    // failed ftell alike.
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        return -3;
    }
    // One growth up front in place of one per chunk; when it fails the chunks
    // still grow the buffer as far as they can.
    if (Buffer_CanGrow(buffer) && (uint64_t)size <= UINT32_MAX - buffer->length)
        Buffer_ExpandTo(buffer, buffer->length + (uint32_t)size);
    uint8_t chunk[BUFFER_FILE_CHUNK];
    long done = 0;
    int rc = 0;
    // Reads exactly the size measured above. A file that shrinks meanwhile yields got == 0 and -3,
    // and bytes added later are ignored.
    while (done < size) {
        size_t want = (size_t)std::min<long>(size - done, sizeof chunk);
        size_t got = fread(chunk, 1, want, file);
        if (got == 0 || Buffer_AddBuffer(buffer, chunk, (uint32_t)got) != 0) {
            // Chunks appended before the failure stay in the buffer; a caller that wants all or
            // nothing has to undo them.
            rc = -3;
            break;
        }
        done += (long)got;
    }
    // A close error is reported only if nothing failed earlier, so the first cause is not hidden.
    if (fclose(file) != 0 && rc == 0) rc = -2;
    return rc;
}

int Buffer_Print(const Buffer* buffer) {
    hex_printf(buffer->data, buffer->length);
    return 0;
}
