// Buffer: storage, growth, typed appends and reads, positional writes, the
// binary forms of ComValue and ComID, files.
#include "Libs/Buffer.h"

#include "Libs/md5.h"
#include "TestSupport.h"
#include "core/ComID.h"
#include "core/ComValue.h"
#include "core/WAllocator.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Copies from the start of the storage up to length, whatever the read cursor has consumed, so
// contents can be compared after reads as well as before them.
std::vector<uint8_t> Written(const Buffer& b) {
    return std::vector<uint8_t>(b.data, b.data + b.length);
}

// An owned buffer, freed at the end of the test.
struct Owned {
    Buffer b;
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // allocation is recorded and the test runs on.
    Owned(uint32_t size, uint8_t autoGrow) { EXPECT_EQ(Buffer_Allocate(&b, size, autoGrow), 0); }
    ~Owned() { Buffer_Free(&b); }
};

// The rules that tie the fields together: length stays within size, writePtr is derived from
// length, readPtr lies between data and the write position, and unread is what remains between the
// two. A call that moves one of them has to update the others.
void ExpectInvariants(const Buffer& b) {
    EXPECT_LE(b.length, b.size);
    EXPECT_EQ(b.writePtr, b.data + b.length);
    EXPECT_GE(b.readPtr, b.data);
    EXPECT_LE(b.readPtr, b.data + b.length);
    EXPECT_EQ(b.unread, b.length - (uint32_t)(b.readPtr - b.data));
}

} // namespace

TEST(Buffer, WrappedStorageRefusesBeyondItsSize) {
    uint8_t area[4];
    Buffer b;
    // Null storage is refused with -2, even with a size that would be acceptable.
    EXPECT_EQ(Buffer_Set(&b, nullptr, 4), -2);
    ASSERT_EQ(Buffer_Set(&b, area, 4), 0);
    // Four bytes fill the area exactly. The appends after it must fail without touching the stored
    // bytes, and Buffer_Expand must refuse because wrapped storage cannot grow.
    EXPECT_EQ(Buffer_AddUInt32(&b, 0x01020304), 0);
    EXPECT_EQ(Buffer_AddUInt8(&b, 5), -1);
    EXPECT_EQ(Buffer_AddBuffer(&b, "x", 1), -1);
    EXPECT_EQ(Buffer_Expand(&b, 10), -2);
    EXPECT_EQ(Written(b), (std::vector<uint8_t>{1, 2, 3, 4}));
    ExpectInvariants(b);
}

TEST(Buffer, GrowsByTheLargerOfNeedAndStep) {
    Owned small(4, 1);
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(Buffer_AddUInt8(&small.b, (uint8_t)i), 0);
    EXPECT_EQ(small.b.size, 4u);
    // The fifth byte needs 1 more byte, but the growth step of 64 is larger, so the size goes from
    // 4 to 4 + 64 = 68.
    ASSERT_EQ(Buffer_AddUInt8(&small.b, 4), 0);
    EXPECT_EQ(small.b.size, 68u);
    EXPECT_EQ(Written(small.b), (std::vector<uint8_t>{0, 1, 2, 3, 4}));

    Owned big(4, 1);
    std::vector<uint8_t> bytes(200, 0xAB);
    // Here the need wins over the step: 200 is more than 64, so the size becomes 4 + 200 = 204.
    // The full count is added, not just the 196 bytes that are missing.
    ASSERT_EQ(Buffer_AddBuffer(&big.b, bytes.data(), 200), 0);
    EXPECT_EQ(big.b.size, 204u);
    EXPECT_EQ(Written(big.b), bytes);

    // Without auto-grow an append that does not fit returns -1 and the size stays as allocated.
    Owned fixed(4, 0);
    EXPECT_EQ(Buffer_AddUInt64(&fixed.b, 1), -1);
    EXPECT_EQ(Buffer_AddBuffer(&fixed.b, bytes.data(), 5), -1);
    EXPECT_EQ(fixed.b.size, 4u);
}

TEST(Buffer, GrowthKeepsCursorAndBytes) {
    Owned o(2, 1);
    Buffer_AddUInt16(&o.b, 0x0102);
    uint8_t first;
    Buffer_ReadUInt8(&o.b, &first);
    // The buffer is full at 2 bytes, so this append has to grow it. New storage may lie at another
    // address, so both pointers must be carried over by offset: the cursor stays at 1, and 6
    // written minus 1 read leaves 5 unread.
    Buffer_AddUInt32(&o.b, 0x03040506);
    ExpectInvariants(o.b);
    EXPECT_EQ(Buffer_GetReadAddress(&o.b), 1u);
    EXPECT_EQ(o.b.unread, 5u);
    EXPECT_EQ(Written(o.b), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(Buffer, TypedAppendsAreBigEndianAndReadBack) {
    Owned o(0, 1);
    Buffer* b = &o.b;
    Buffer_AddChar(b, 'A');
    Buffer_AddInt8(b, -2);
    Buffer_AddUInt16(b, 0x1234);
    Buffer_AddInt16(b, -2);
    Buffer_AddUInt32(b, 0x89ABCDEF);
    Buffer_AddInt32(b, -3);
    Buffer_AddUInt64(b, 0x0102030405060708ull);
    Buffer_AddInt64(b, -4);
    Buffer_AddFloat(b, 1.0f);
    Buffer_AddDouble(b, 1.0);
    Buffer_AddBool(b, 1);
    // A bool is stored as 1 for exactly 1. The 2 becomes 0, which is the last expected byte and
    // reads back as false.
    Buffer_AddBool(b, 2);
    // The most significant byte comes first and negatives are in two's complement: the int32 -3 is
    // FF FF FF FD. Floats travel as their IEEE bit patterns, so 1.0f is 3F 80 00 00. Nothing is
    // padded or aligned between the values.
    std::vector<uint8_t> expected = {'A',  0xFE, 0x12, 0x34, 0xFF, 0xFE, 0x89, 0xAB, 0xCD, 0xEF, 0xFF,
                                     0xFF, 0xFF, 0xFD, 1,    2,    3,    4,    5,    6,    7,    8,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0x3F, 0x80, 0,
                                     0,    0x3F, 0xF0, 0,    0,    0,    0,    0,    0,    1,    0};
    EXPECT_EQ(Written(*b), expected);

    uint8_t u8;
    int8_t i8;
    uint16_t u16;
    int16_t i16;
    uint32_t u32;
    int32_t i32;
    uint64_t u64;
    int64_t i64;
    float f;
    double d;
    bool flag;
    // Reads must follow the order and widths of the appends, because the bytes carry no type
    // marks. A read of the wrong width would shift the values after it.
    EXPECT_EQ(Buffer_ReadUInt8(b, &u8), 0);
    EXPECT_EQ(u8, 'A');
    EXPECT_EQ(Buffer_ReadInt8(b, &i8), 0);
    EXPECT_EQ(i8, -2);
    EXPECT_EQ(Buffer_ReadUInt16(b, &u16), 0);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(Buffer_ReadInt16(b, &i16), 0);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(Buffer_ReadUInt32(b, &u32), 0);
    EXPECT_EQ(u32, 0x89ABCDEFu);
    EXPECT_EQ(Buffer_ReadInt32(b, &i32), 0);
    EXPECT_EQ(i32, -3);
    EXPECT_EQ(Buffer_ReadUInt64(b, &u64), 0);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_EQ(Buffer_ReadInt64(b, &i64), 0);
    EXPECT_EQ(i64, -4);
    EXPECT_EQ(Buffer_ReadFloat(b, &f), 0);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(Buffer_ReadDouble(b, &d), 0);
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(Buffer_ReadBool(b, &flag), 0);
    EXPECT_TRUE(flag);
    EXPECT_EQ(Buffer_ReadBool(b, &flag), 0);
    EXPECT_FALSE(flag);
    EXPECT_EQ(b->unread, 0u);
}

TEST(Buffer, ShortReadsLeaveCursorAndTarget) {
    uint8_t area[3] = {1, 2, 3};
    Buffer b;
    Buffer_Set(&b, area, 3);
    // Marks the three bytes already in the array as written. Without this the length would be 0
    // and there would be nothing to read.
    Buffer_ForwardWrite(&b, 3);
    // The 77 and 7.0 are markers: a short read that stored a partial value would overwrite them.
    uint32_t u32 = 77;
    uint64_t u64 = 77;
    double d = 7.0;
    EXPECT_EQ(Buffer_ReadUInt32(&b, &u32), 1);
    EXPECT_EQ(Buffer_ReadUInt64(&b, &u64), 1);
    EXPECT_EQ(Buffer_ReadDouble(&b, &d), 1);
    EXPECT_EQ(u32, 77u);
    EXPECT_EQ(u64, 77u);
    EXPECT_EQ(d, 7.0);
    EXPECT_EQ(b.unread, 3u);
    // A move past the end is refused whole instead of being cut to the 3 bytes available, so the
    // following move by 3 still succeeds.
    EXPECT_EQ(Buffer_ForwardRead(&b, 4), 1);
    EXPECT_EQ(Buffer_ForwardRead(&b, 3), 0);
    uint8_t u8;
    EXPECT_EQ(Buffer_ReadUInt8(&b, &u8), 1);
}

TEST(Buffer, LittleEndianReadsOnRequest) {
    // Laid out for the reads below: 2 bytes for 0x1234, 4 for -2, 8 for the 64-bit value, and 4 at
    // offset 14 that the float fills in, 18 in all.
    uint8_t bytes[] = {0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0};
    float one = 1.0f;
    memcpy(bytes + 14, &one, 4); // host order, as a little-endian peer sends it
    Buffer b;
    Buffer_Set(&b, bytes, sizeof bytes);
    Buffer_ForwardWrite(&b, sizeof bytes);
    ASSERT_EQ(Buffer_SetLittleEndianRead(&b, 1), 0);
    uint16_t u16;
    int32_t i32;
    uint64_t u64;
    float f;
    Buffer_ReadUInt16(&b, &u16);
    Buffer_ReadInt32(&b, &i32);
    Buffer_ReadUInt64(&b, &u64);
    Buffer_ReadFloat(&b, &f);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_EQ(f, 1.0f);

    Buffer_Set(&b, bytes, sizeof bytes); // clears the flag
    Buffer_ForwardWrite(&b, 2);
    Buffer_ReadUInt16(&b, &u16);
    // The same bytes 34 12 now read in the default big-endian order, which gives 0x3412 instead of
    // 0x1234.
    EXPECT_EQ(u16, 0x3412);
}

// Counts near 2^32 must not wrap the room tests into "fits".
TEST(Buffer, RoomTestsCannotWrap) {
    uint8_t area[8] = {};
    Buffer b;
    Buffer_Set(&b, area, sizeof area);
    Buffer_AddUInt8(&b, 1);
    // One byte is enough as a source because these calls must be refused before they read from it.
    const uint8_t src[1] = {0};
    // The length is 1, so 1 + UINT32_MAX would wrap to 0 in 32 bits and seem to fit. The next
    // count reaches exactly 2^32 when added to the size of 8.
    EXPECT_EQ(Buffer_AddBuffer(&b, src, UINT32_MAX), -1);
    EXPECT_EQ(Buffer_AddBuffer(&b, src, UINT32_MAX - 7), -1);
    EXPECT_EQ(Buffer_ForwardWrite(&b, UINT32_MAX), -1);
    EXPECT_EQ(Buffer_PushDataForward(&b, UINT32_MAX), -1);
    // Offset and count are tested in both orders: 4 + (UINT32_MAX - 2) wraps to 1, whichever of
    // the two is the large one.
    EXPECT_EQ(Buffer_ValidateSize(&b, 4, UINT32_MAX - 2), -1);
    EXPECT_EQ(Buffer_ValidateSize(&b, UINT32_MAX - 2, 4), -1);
    EXPECT_EQ(Buffer_WriteBuffer(&b, 4, src, UINT32_MAX - 2), -1);
    EXPECT_EQ(Buffer_WriteUInt32(&b, UINT32_MAX - 1, 1), -1);
    // The limit itself is allowed: 4 + 4 = 8 ends at the last byte, while 5 + 4 = 9 is one past
    // it.
    EXPECT_EQ(Buffer_ValidateSize(&b, 4, 4), 0);
    EXPECT_EQ(Buffer_ValidateSize(&b, 5, 4), -1);
    EXPECT_EQ(b.length, 1u);
    ExpectInvariants(b);
}

// Growth that would take the size past 32 bits fails and keeps the storage.
TEST(Buffer, GrowthPast32BitsFails) {
    Owned o(64, 1);
    Buffer_AddUInt8(&o.b, 9);
    // Kept to show later that the failed calls did not move the storage.
    uint8_t* data = o.b.data;
    // 64 + (UINT32_MAX - 10) would wrap to 53, a new size smaller than the current one.
    EXPECT_EQ(Buffer_Expand(&o.b, UINT32_MAX - 10), -1);
    const uint8_t src[1] = {0};
    // Failed growth is reported as -2 here, apart from the -1 that a buffer without auto-grow
    // returns for lack of room.
    EXPECT_EQ(Buffer_AddBuffer(&o.b, src, UINT32_MAX - 10), -2);
    EXPECT_EQ(Buffer_PushDataForward(&o.b, UINT32_MAX - 10), -2);
    // A positional end past 32 bits is refused before any growth.
    EXPECT_EQ(Buffer_ValidateSize(&o.b, 10, UINT32_MAX - 5), -1);
    EXPECT_EQ(Buffer_WriteBuffer(&o.b, 10, src, UINT32_MAX - 5), -1);
    EXPECT_EQ(Buffer_WriteUInt64(&o.b, UINT32_MAX - 3, 1), -1);
    EXPECT_EQ(o.b.data, data);
    EXPECT_EQ(o.b.size, 64u);
    EXPECT_EQ(Written(o.b), (std::vector<uint8_t>{9}));
}

TEST(Buffer, AllocationFailureKeepsTheBuffer) {
    Buffer b;
    // Makes the next allocation fail. One failure uses the setting up, since the Owned below
    // allocates normally, so it is armed again before each call that must fail.
    WAllocator_FailAfter(1);
    EXPECT_EQ(Buffer_Allocate(&b, 16, 1), -1);
    Owned o(2, 1);
    // Fills both bytes, so that the appends below cannot succeed without allocating.
    Buffer_AddUInt16(&o.b, 0x0102);
    uint8_t* data = o.b.data;
    WAllocator_FailAfter(1);
    EXPECT_EQ(Buffer_AddUInt8(&o.b, 3), -1);
    WAllocator_FailAfter(1);
    // The same failed allocation has a different code per call: -1 from the integer append, -2
    // from the string and -3 from the formatted text. Callers should test for nonzero or negative,
    // not for one fixed value.
    EXPECT_EQ(Buffer_AddString(&o.b, "abc"), -2);
    WAllocator_FailAfter(1);
    EXPECT_EQ(Buffer_Addsprintf(&o.b, "%s", "abc"), -3);
    WAllocator_FailAfter(1);
    // Offset 0 lies inside the buffer, but the write ends at 4 and the size is 2, so it too has to
    // grow first.
    EXPECT_EQ(Buffer_WriteUInt32(&o.b, 0, 1), -1);
    WAllocator_FailAfter(0);
    EXPECT_EQ(o.b.data, data);
    EXPECT_EQ(Written(o.b), (std::vector<uint8_t>{1, 2}));
}

// Buffer_ValidateSize answers "could grow" for an auto-grow buffer; the
// positional write then grows before it writes.
TEST(Buffer, PositionalWriteGrowsFirst) {
    Owned o(4, 1);
    // Asking changes nothing: the answer is 0 although the size is still 4 afterwards.
    ASSERT_EQ(Buffer_ValidateSize(&o.b, 10, 4), 0);
    EXPECT_EQ(o.b.size, 4u);
    // Positional writes return the number of bytes written, not 0 for success. This one ends at
    // 14.
    EXPECT_EQ(Buffer_WriteUInt32(&o.b, 10, 0xA1B2C3D4), 4);
    EXPECT_GE(o.b.size, 14u);
    EXPECT_EQ(o.b.size, 4u + 64u); // missing 10 bytes, grown by the step
    // Positional writes leave length alone, so the bytes at offset 10 lie beyond it. Growth
    // therefore has to preserve the whole old storage, not just the first length bytes.
    EXPECT_EQ(o.b.length, 0u);
    EXPECT_EQ(o.b.data[10], 0xA1);
    EXPECT_EQ(o.b.data[13], 0xD4);
    // The count of 4 includes the NUL. The write ends at 104, past the size of 68, which forces a
    // second growth.
    EXPECT_EQ(Buffer_WriteString(&o.b, 100, "xyz"), 4);
    EXPECT_EQ(std::string((char*)o.b.data + 100), "xyz");
    // The earlier positional write survives the growth.
    EXPECT_EQ(o.b.data[10], 0xA1);

    Owned fixed(4, 0);
    EXPECT_EQ(Buffer_ValidateSize(&fixed.b, 1, 4), -1);
    EXPECT_EQ(Buffer_WriteUInt32(&fixed.b, 1, 1), -1);
    EXPECT_EQ(Buffer_WriteUInt32(&fixed.b, 0, 0x01020304), 4);
    // The value 2 is stored as 0, as in the append, while the return value still counts the one
    // byte written.
    EXPECT_EQ(Buffer_WriteBool(&fixed.b, 3, 2), 1);
    // Overwrites the middle of 01 02 03 00, giving 01 BE EF 00: neighbouring bytes must stay as
    // they were.
    EXPECT_EQ(Buffer_WriteUInt16(&fixed.b, 1, 0xBEEF), 2);
    EXPECT_EQ(fixed.b.data[0], 1);
    EXPECT_EQ(fixed.b.data[1], 0xBE);
    EXPECT_EQ(fixed.b.data[2], 0xEF);
    EXPECT_EQ(fixed.b.data[3], 0);
    EXPECT_EQ(fixed.b.length, 0u);
}

TEST(Buffer, AddsprintfFitsWithItsNul) {
    uint8_t area[10];
    Buffer b;
    Buffer_Set(&b, area, sizeof area);
    // Nine characters and the NUL take all 10 bytes. The return value and the length count the
    // text without the NUL.
    EXPECT_EQ(Buffer_Addsprintf(&b, "%s", "123456789"), 9);
    EXPECT_EQ(area[9], 0);
    Buffer_Reset(&b);
    // Ten characters would need 11 bytes. The text is refused rather than cut, and the length
    // stays 0.
    EXPECT_EQ(Buffer_Addsprintf(&b, "%s", "1234567890"), -2);
    EXPECT_EQ(b.length, 0u);

    Owned o(10, 1);
    // The ten characters alone would fit, but the NUL does not, so the buffer must grow even
    // though the length ends at 10.
    EXPECT_EQ(Buffer_Addsprintf(&o.b, "%d%s", 12345, "67890"), 10);
    EXPECT_EQ(o.b.length, 10u);
    EXPECT_GT(o.b.size, 10u);
    EXPECT_EQ(std::string((char*)o.b.data), "1234567890");
    // The NUL behind the text survives a later growth.
    Buffer_Expand(&o.b, 1000);
    EXPECT_EQ(o.b.data[10], 0);
    // The new text starts at the write position and so replaces the old NUL at offset 10, which
    // joins both pieces into one string.
    EXPECT_EQ(Buffer_Addsprintf(&o.b, "-%u", 7u), 2);
    EXPECT_EQ(std::string((char*)o.b.data), "1234567890-7");
}

TEST(Buffer, FillAndPushForward) {
    uint8_t area[4];
    Buffer b;
    Buffer_Set(&b, area, 4);
    Buffer_AddUInt8(&b, 1);
    // Unlike Buffer_AddBuffer, this copies as much as fits and returns the count: 3 of 6 bytes
    // here, then 0 once the buffer is full.
    EXPECT_EQ(Buffer_AddBufferFill(&b, "abcdef", 6), 3);
    EXPECT_EQ(Buffer_AddBufferFill(&b, "abcdef", 6), 0);
    EXPECT_EQ(Written(b), (std::vector<uint8_t>{1, 'a', 'b', 'c'}));

    Owned o(2, 0);
    Buffer_AddUInt8(&o.b, 1);
    Buffer_AddUInt8(&o.b, 2);
    EXPECT_EQ(Buffer_PushDataForward(&o.b, 2), -1);
    // The fixed storage is released before the struct is set up again with auto-grow; the
    // destructor then frees the second allocation.
    Buffer_Free(&o.b);
    Buffer_Allocate(&o.b, 2, 1);
    Buffer_AddUInt8(&o.b, 1);
    Buffer_AddUInt8(&o.b, 2);
    uint8_t first;
    Buffer_ReadUInt8(&o.b, &first);
    // Moves the written bytes back by 2 and zeroes the gap at the front. The cursor keeps its
    // offset of 1, not its byte, so the next read gives a zero from the gap and 4 - 1 = 3 bytes
    // are unread.
    EXPECT_EQ(Buffer_PushDataForward(&o.b, 2), 0);
    EXPECT_EQ(Written(o.b), (std::vector<uint8_t>{0, 0, 1, 2}));
    EXPECT_EQ(Buffer_GetReadAddress(&o.b), 1u);
    EXPECT_EQ(o.b.unread, 3u);
    ExpectInvariants(o.b);
}

TEST(Buffer, CursorMoves) {
    uint8_t storage[9];
    uint8_t* area = storage + 1; // storage[0] lies before the buffer
    Buffer b;
    Buffer_Set(&b, area, 8);
    // With nothing written yet the call answers -3, though the address lies inside the storage.
    EXPECT_EQ(Buffer_SetReadPtr(&b, area + 1), -3);
    Buffer_AddUInt32(&b, 0x01020304);
    EXPECT_EQ(Buffer_SetReadPtr(&b, storage), -1);
    // The bound is the written length, not the size: offset 5 is inside the 8 bytes but past the 4
    // written. Offset 4, just behind the last byte, is valid and means nothing is left to read.
    EXPECT_EQ(Buffer_SetReadPtr(&b, area + 5), -2);
    EXPECT_EQ(Buffer_GetReadPtr(&b), area);
    EXPECT_EQ(Buffer_SetReadPtr(&b, area + 4), 0);
    EXPECT_EQ(b.unread, 0u);
    EXPECT_EQ(Buffer_SetReadAddress(&b, 5), -1);
    EXPECT_EQ(Buffer_SetReadAddress(&b, 1), 0);
    EXPECT_EQ(b.unread, 3u);
    Buffer_ReverseRead(&b, 10); // stops at data
    EXPECT_EQ(Buffer_GetReadAddress(&b), 0u);
    EXPECT_EQ(b.unread, 4u);
    // Puts the cursor at 3, so that cutting the length from 4 to 2 leaves it beyond the end and it
    // has to be pulled back.
    Buffer_ForwardRead(&b, 3);
    // Dropping written bytes under the cursor brings the cursor back with them.
    EXPECT_EQ(Buffer_ReverseWrite(&b, 5), -1);
    EXPECT_EQ(Buffer_ReverseWrite(&b, 2), 0);
    EXPECT_EQ(Buffer_GetWriteAddress(&b), 2u);
    EXPECT_EQ(Buffer_GetReadAddress(&b), 2u);
    EXPECT_EQ(b.unread, 0u);
    ExpectInvariants(b);
    // 2 + 6 = 8 reaches the end of the area exactly; one byte more is refused.
    EXPECT_EQ(Buffer_ForwardWrite(&b, 6), 0);
    EXPECT_EQ(Buffer_ForwardWrite(&b, 1), -1);
    EXPECT_EQ(b.unread, 6u);
}

TEST(Buffer, StringReads) {
    Owned o(0, 1);
    // Buffer_AddString stores the NUL as well, whereas the raw append below leaves "ab" without
    // one.
    Buffer_AddString(&o.b, "hello");
    Buffer_AddBuffer(&o.b, "ab", 2);
    const char* text = nullptr;
    EXPECT_EQ(Buffer_ReadString(&o.b, &text), 0);
    EXPECT_STREQ(text, "hello");
    // No NUL follows in the unread bytes, so the pointer is set to null and the rest is consumed:
    // unread drops to 0 despite the failure.
    EXPECT_EQ(Buffer_ReadString(&o.b, &text), 1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(o.b.unread, 0u);

    Buffer_Reset(&o.b);
    Buffer_AddString(&o.b, "abcdef");
    char small[4];
    // A target of 4 takes three characters and a NUL. The 1 says the string was cut, and the
    // cursor stops after "abc" so that the next call continues with "def".
    EXPECT_EQ(Buffer_ReadStringBuffer(&o.b, small, sizeof small), 1);
    EXPECT_STREQ(small, "abc");
    char rest[16];
    EXPECT_EQ(Buffer_ReadStringBuffer(&o.b, rest, sizeof rest), 0);
    EXPECT_STREQ(rest, "def");
    EXPECT_EQ(Buffer_ReadStringBuffer(&o.b, rest, sizeof rest), 1); // nothing unread
    EXPECT_STREQ(rest, "");
    char none = 'x';
    // With no room even for a NUL, the target must not be written at all.
    EXPECT_EQ(Buffer_ReadStringBuffer(&o.b, &none, 0), 1);
    EXPECT_EQ(none, 'x');
}

TEST(Buffer, FindString) {
    uint8_t area[32];
    Buffer b;
    Buffer_Set(&b, area, sizeof area);
    Buffer_AddBuffer(&b, "xx\r\n\r\n", 6);
    // A match moves the cursor to its first byte, not behind it, which leaves 4 unread and lets
    // the same search succeed again.
    EXPECT_EQ(Buffer_FindString(&b, "\r\n\r\n"), area + 2); // ends at the end of the unread bytes
    EXPECT_EQ(b.unread, 4u);
    EXPECT_EQ(Buffer_FindString(&b, "\r\n\r\n"), area + 2); // unread bytes are exactly the text
    // The text is 5 bytes and 4 are unread, so the search must give up without reading past the
    // end. A failed search leaves the cursor in place.
    EXPECT_EQ(Buffer_FindString(&b, "\r\n\r\n\r"), nullptr);
    EXPECT_EQ(Buffer_FindString(&b, "zz"), nullptr);
    EXPECT_EQ(b.unread, 4u);
}

TEST(Buffer, EndsWithAndHash) {
    Owned o(0, 1);
    Buffer_AddBuffer(&o.b, "abc", 3);
    EXPECT_EQ(Buffer_EndsWith(&o.b, "bc", 2), 1);
    EXPECT_EQ(Buffer_EndsWith(&o.b, "ab", 2), 0);
    // A suffix longer than the content is answered with 0; comparing it would start before the
    // data.
    EXPECT_EQ(Buffer_EndsWith(&o.b, "zabc", 4), 0);
    uint8_t digest[16];
    // The hash covers exactly the three written bytes, with no NUL, because they were appended
    // raw.
    EXPECT_EQ(Buffer_GetHash(&o.b, digest), 0);
    const uint8_t md5abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(memcmp(digest, md5abc, 16), 0);
}

TEST(Buffer, FreeLeavesItEmpty) {
    Owned o(16, 1);
    Buffer_AddUInt32(&o.b, 1);
    EXPECT_EQ(Buffer_Free(&o.b), 0);
    EXPECT_EQ(o.b.data, nullptr);
    EXPECT_EQ(o.b.size, 0u);
    EXPECT_EQ(o.b.length, 0u);
    EXPECT_EQ(o.b.unread, 0u);
    // Still owned and auto-grow: the next append allocates afresh.
    EXPECT_EQ(Buffer_AddUInt8(&o.b, 7), 0);
    // Growth from size 0 by one byte takes the step of 64.
    EXPECT_EQ(o.b.size, 64u);
}

// ---- binary form of ComValue ----

namespace {
// Builds a value from its text form; a parse result above 0 counts as success. The function
// returns a value, so a failure can be recorded here but cannot end the test.
ComValue Value(const char* text) {
    ComValue v;
    EXPECT_GT(ComValue_Parse(text, &v), 0) << text;
    return v;
}
} // namespace

TEST(Buffer, ComValueRoundTrips) {
    // The text form beside its expected bytes: a type byte, then the payload with the high byte
    // first. 4660 is 0x1234, hence 12 34. A STRING ends with its NUL, and a BUFFER puts a length
    // byte before its content.
    struct Row {
        const char* text;
        std::vector<uint8_t> wire;
    } rows[] = {
        {"NONE()", {0}},
        {"UI8(255)", {1, 0xFF}},
        {"UI16(4660)", {2, 0x12, 0x34}},
        {"UI32(16909060)", {3, 1, 2, 3, 4}},
        {"UI64(72623859790382856)", {4, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"I8(-2)", {5, 0xFE}},
        {"I16(-2)", {6, 0xFF, 0xFE}},
        {"I32(-2)", {7, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"I64(-2)", {8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"BOOL(True)", {9, 1}},
        {"FLOAT(1.0)", {10, 0x3F, 0x80, 0, 0}},
        {"DOUBLE(1.0)", {11, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"STRING(Core)", {12, 'C', 'o', 'r', 'e', 0}},
        {"BUFFER(0a0b0c)", {13, 3, 0x0A, 0x0B, 0x0C}},
        {"UUID(2e52ee94-b3e4-409e-9985-c25f4537de63)",
         {14, 0x2e, 0x52, 0xee, 0x94, 0xb3, 0xe4, 0x40, 0x9e, 0x99, 0x85, 0xc2, 0x5f, 0x45, 0x37, 0xde,
          0x63}},
        {"E48ID(001122334455)", {15, 0, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"MAC(00:11:22:33:44:55)", {16, 0, 0x11, 0x22, 0x33, 0x44, 0x55}},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.text);
        ComValue v = Value(row.text);
        Owned o(0, 1);
        ASSERT_EQ(Buffer_AddComValue(&o.b, &v), 0);
        EXPECT_EQ(Written(o.b), row.wire);
        ComValue back;
        ASSERT_EQ(Buffer_ReadComValue(&o.b, &back), 0);
        // Reading must consume exactly what was appended, or a value stored behind this one would
        // be read from the wrong place.
        EXPECT_EQ(o.b.unread, 0u);
        EXPECT_EQ(back.type, v.type);
        EXPECT_EQ(ComValue_Compare(&back, &v), 0) << ComValue_ToString(&back);
    }
}

TEST(Buffer, ComValueEdgeForms) {
    Owned o(0, 1);
    // 128 characters travel as type byte + 129 bytes and read back whole.
    std::string text(128, 'q');
    ComValue s;
    // A length of 0 still takes the whole text here, as the 129 read back below shows; that count
    // includes the NUL.
    ASSERT_EQ(ComValue_SetString(&s, text.c_str(), 0), 0);
    ASSERT_EQ(Buffer_AddComValue(&o.b, &s), 0);
    EXPECT_EQ(o.b.length, 130u);
    ComValue back;
    ASSERT_EQ(Buffer_ReadComValue(&o.b, &back), 0);
    EXPECT_EQ(std::string((char*)back.content), text);
    EXPECT_EQ(back.length, 129);

    // A BUFFER of length 0 is (13, 0).
    Buffer_Reset(&o.b);
    ComValue empty;
    // Sets the type alone; the length byte 0 expected below comes from a newly made value having
    // length 0.
    empty.type = COMVALUE_BUFFER;
    ASSERT_EQ(Buffer_AddComValue(&o.b, &empty), 0);
    EXPECT_EQ(Written(o.b), (std::vector<uint8_t>{13, 0}));
    ASSERT_EQ(Buffer_ReadComValue(&o.b, &back), 0);
    EXPECT_EQ(back.type, COMVALUE_BUFFER);
    EXPECT_EQ(back.length, 0);

    // An IP travels as its type byte alone and reads back zeroed, length 4.
    Buffer_Reset(&o.b);
    ComValue ip = Value("IP(192.168.1.10)");
    ASSERT_EQ(Buffer_AddComValue(&o.b, &ip), 0);
    EXPECT_EQ(Written(o.b), (std::vector<uint8_t>{17}));
    ASSERT_EQ(Buffer_ReadComValue(&o.b, &back), 0);
    EXPECT_EQ(back.type, COMVALUE_IP);
    EXPECT_EQ(back.length, 4);
    EXPECT_EQ(back.content[0] | back.content[1] | back.content[2] | back.content[3], 0);

    // A BOOL byte 2 is true as a value, false as a plain bool read.
    Buffer_Reset(&o.b);
    Buffer_AddUInt8(&o.b, 9);
    Buffer_AddUInt8(&o.b, 2);
    ASSERT_EQ(Buffer_ReadComValue(&o.b, &back), 0);
    EXPECT_EQ(back.content[0], 1);
    // Goes back to the byte holding 2, so the same byte is read by both rules. The flag starts
    // true to show that the read really stores false.
    Buffer_SetReadAddress(&o.b, 1);
    bool flag = true;
    Buffer_ReadBool(&o.b, &flag);
    EXPECT_FALSE(flag);

    // A BUFFER length beyond the content is refused on both sides.
    ComValue wild;
    wild.type = COMVALUE_BUFFER;
    wild.length = 200;
    Buffer_Reset(&o.b);
    EXPECT_EQ(Buffer_AddComValue(&o.b, &wild), -1);
    EXPECT_EQ(o.b.length, 0u);
}

TEST(Buffer, ComValueReadFailures) {
    // The codes tell the causes apart. A BUFFER length of 130 gives 1 although its bytes are
    // missing too, while length 3 with two bytes gives -1, so the limit is tested before the bytes
    // are counted.
    struct Row {
        const char* name;
        std::vector<uint8_t> wire;
        int rc;
    } rows[] = {
        {"empty", {}, -2},
        {"type 18", {18}, -3},
        {"short UI32", {3, 1, 2}, 1},
        {"short DOUBLE", {11, 1, 2, 3}, 1},
        {"BOOL without byte", {9}, -1},
        {"STRING without NUL", {12, 'a', 'b'}, -1},
        {"STRING of 128 and no NUL",
         [] {
             // Makes 129 bytes, puts the type in the first and adds one more character: 129
             // characters follow the type byte and none of them is a NUL.
             std::vector<uint8_t> w(1 + 128, 'q');
             w[0] = 12;
             w.push_back('r');
             return w;
         }(),
         -1},
        {"BUFFER without length", {13}, -1},
        {"BUFFER length 130", {13, 130, 1, 2}, 1},
        {"BUFFER short", {13, 3, 1, 2}, -1},
        {"UUID short", {14, 1, 2, 3}, -1},
        {"MAC short", {16, 1, 2, 3, 4, 5}, -1},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        Owned o(0, 1);
        Buffer_AddBuffer(&o.b, row.wire.data(), (uint32_t)row.wire.size());
        // Starts from a filled value, so that old content left behind by a failed read would be
        // noticed.
        ComValue v = Value("UI8(7)");
        EXPECT_EQ(Buffer_ReadComValue(&o.b, &v), row.rc);
        ExpectInvariants(o.b);
        // A failed STRING read must leave an empty, terminated string. The size test comes first
        // because the empty row has no first byte to look at.
        if (row.wire.size() > 1 && row.wire[0] == COMVALUE_STRING) {
            EXPECT_EQ(v.length, 0);
            EXPECT_EQ(v.content[0], 0);
        }
        if (row.wire.size() > 1 && row.wire[0] == COMVALUE_BUFFER) {
            EXPECT_EQ(v.length, 0);
        }
    }
}

TEST(Buffer, ComValueAppendFailureLeavesNoTypeByte) {
    uint8_t area[3];
    Buffer b;
    Buffer_Set(&b, area, sizeof area);
    ComValue v = Value("UI32(5)");
    // The type byte alone would fit in the 3 bytes, but a UI32 needs 5 in all. A type byte left
    // without its value would make the next read misinterpret what follows, so the length must
    // return to 0.
    EXPECT_EQ(Buffer_AddComValue(&b, &v), -1);
    EXPECT_EQ(b.length, 0u);
    ComValue s = Value("STRING(abc)");
    EXPECT_EQ(Buffer_AddComValue(&b, &s), -1);
    EXPECT_EQ(b.length, 0u);
    ComValue u8 = Value("UI8(5)");
    EXPECT_EQ(Buffer_AddComValue(&b, &u8), 0);
    EXPECT_EQ(b.length, 2u);
    // One byte is free, enough for the type but not for the value, so the length must stay at 2
    // and the first value stay intact.
    EXPECT_EQ(Buffer_AddComValue(&b, &u8), -1);
    EXPECT_EQ(b.length, 2u);
}

// ---- binary form of ComID ----

TEST(Buffer, ComIDForm) {
    ComID id;
    const uint8_t mac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    ComID_FromMAC(&id, mac);
    // 258 is 0x0102, so a swapped byte order would show in the expected 1, 2.
    id.index = 258;
    id.type = 1;
    id.valueType = 10;
    id.flags = 3;
    Owned o(0, 1);
    ASSERT_EQ(Buffer_AddComID(&o.b, &id), 0);
    // Sixteen bytes: four fixed ones, the index in two, type, valueType, a zero, flags, and the
    // six MAC bytes last.
    EXPECT_EQ(Written(o.b), (std::vector<uint8_t>{0x50, 0x46, 0x93, 0x27, 1, 2, 1, 10, 0, 3, 0, 0x11, 0x22,
                                                  0x33, 0x44, 0x55}));
    ComID back;
    ASSERT_EQ(Buffer_ReadComID(&o.b, &back), 0);
    // True means equal here, unlike ComValue_Compare, which returns 0 for equal values.
    EXPECT_TRUE(ComID_Compare(&back, &id));
    EXPECT_EQ(Buffer_ReadComID(&o.b, &back), -1);

    Buffer_Reset(&o.b);
    Buffer_AddComID(&o.b, &id);
    o.b.data[8] = 1; // reserved byte
    EXPECT_EQ(Buffer_ReadComID(&o.b, &back), -3);
}

// ---- files ----

class BufferFile : public ::testing::Test {
  protected:
    std::string dir;
    // The test framework builds a new fixture object for each test, so the two file tests do not
    // share a directory.
    void SetUp() override { dir = Test_MakeTempDir("BufferFile"); }
    void TearDown() override { Test_RemoveTree(dir); }
};

TEST_F(BufferFile, ReadsInChunksIntoGrowingBuffer) {
    std::string path = dir + "/600.bin";
    std::vector<uint8_t> bytes(600);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (uint8_t)(i * 7);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);

    Owned o(4, 1);
    Buffer_AddUInt8(&o.b, 0xEE);
    // The file is appended behind the 0xEE byte, not written over it, hence 601 bytes and the
    // comparison from offset 1.
    ASSERT_EQ(Buffer_ReadFromFile(&o.b, path.c_str()), 0);
    ASSERT_EQ(o.b.length, 601u);
    EXPECT_EQ(std::vector<uint8_t>(o.b.data + 1, o.b.data + 601), bytes);

    // A fixed buffer keeps what fitted and reports the failed append.
    uint8_t area[300];
    Buffer fixed;
    Buffer_Set(&fixed, area, sizeof area);
    // The 255 bytes kept show the chunk size: the first chunk fits in 300, while the second would
    // end at 510. Data appended before the failure is not taken back.
    EXPECT_EQ(Buffer_ReadFromFile(&fixed, path.c_str()), -3);
    EXPECT_EQ(fixed.length, 255u);

    std::string emptyPath = dir + "/empty";
    fclose(fopen(emptyPath.c_str(), "wb"));
    Buffer_Reset(&fixed);
    EXPECT_EQ(Buffer_ReadFromFile(&fixed, emptyPath.c_str()), 0);
    EXPECT_EQ(fixed.length, 0u);
    EXPECT_EQ(Buffer_ReadFromFile(&fixed, (dir + "/missing").c_str()), -1);
}

TEST_F(BufferFile, WriteReplacesTheFileWhole) {
    std::string path = dir + "/out.bin";
    Owned o(0, 1);
    // The first content is 22 bytes with its NUL and the second is 6, so a write that failed to
    // shorten the file would leave a tail behind.
    Buffer_AddString(&o.b, "first version, longer");
    ASSERT_EQ(Buffer_WriteToFile(&o.b, path.c_str()), 0);
    Buffer_Reset(&o.b);
    Buffer_AddBuffer(&o.b, "second", 6);
    ASSERT_EQ(Buffer_WriteToFile(&o.b, path.c_str()), 0);

    Owned in(0, 1);
    ASSERT_EQ(Buffer_ReadFromFile(&in.b, path.c_str()), 0);
    EXPECT_EQ(Written(in.b), Written(o.b));
    EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0); // no temporary left behind
    EXPECT_EQ(Buffer_WriteToFile(&o.b, (dir + "/no/such/dir/x").c_str()), -1);
}
