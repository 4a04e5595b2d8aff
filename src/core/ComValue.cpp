// ComValue: the typed value every module passes around (point values, wCom
// header fields, configured identifiers, time-series samples). Values live in
// their owners' records; this module owns only the shared parse result
// g_ComValue. It runs inside whichever task calls it; the text results share
// g_StringBuffer and rely on the single thread.
#include "core/ComValue.h"

#include <cerrno>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

#include "Libs/Memory.h"
#include "Libs/hex.h"
#include "Libs/jansson_extend.h"
#include "Libs/uuid.h"
#include "core/NLog.h"

static const char LOG_TAG[] = "ComValue";

// ---- the type table: one list gives the names and the bit sizes ----

#define COMVALUE_TYPES(X)                                                                          \
    X(NONE, 0) X(UI8, 8) X(UI16, 16) X(UI32, 32) X(UI64, 64) X(I8, 8) X(I16, 16) X(I32, 32)      \
    X(I64, 64) X(BOOL, 1) X(FLOAT, 32) X(DOUBLE, 64) X(STRING, 1024) X(BUFFER, 136) X(UUID, 128)  \
    X(E48ID, 48) X(MAC, 48) X(IP, 32)

// The list is expanded three times with these macros, so names, bit sizes and codes come out in
// the same order and one index serves all three arrays. A new type is added to the list once, at
// the position its code demands.
#define COMVALUE_NAME(name, bits) #name,
#define COMVALUE_BITS(name, bits) bits,
#define COMVALUE_CODE(name, bits) COMVALUE_##name,
const char* const ComValue_Type_PRI[] = {COMVALUE_TYPES(COMVALUE_NAME)};
const uint32_t ComValue_Type_BitSize[] = {COMVALUE_TYPES(COMVALUE_BITS)};
// Exists for the compile-time check below: it holds the COMVALUE_ code pasted from each list
// entry, to be compared with the entry's position.
static constexpr uint8_t kTypeCodes[] = {COMVALUE_TYPES(COMVALUE_CODE)};
static_assert(std::size(ComValue_Type_PRI) == COMVALUE_TYPE_COUNT);
static_assert(std::size(ComValue_Type_BitSize) == COMVALUE_TYPE_COUNT);
// Name and size lookups index the tables directly by type code. If an entry were moved in the
// list, a value would print under another type's name and take its width; this check turns that
// into a build error.
static constexpr bool CodesInOrder() {
    for (uint8_t i = 0; i < COMVALUE_TYPE_COUNT; i++)
        if (kTypeCodes[i] != i) return false;
    return true;
}
static_assert(std::size(kTypeCodes) == COMVALUE_TYPE_COUNT && CodesInOrder(),
              "the name list must follow the type codes");
static_assert(sizeof(ComValue::content) == COMVALUE_CONTENT_SIZE);
static_assert(alignof(ComValue) >= 8);

// Written by ComValue_QuickParse, which hands out its address. Each successful call replaces the
// content for everyone still holding that pointer.
ComValue g_ComValue;

// ---- content access: numbers sit in host order at the start of the content ----

template <class T>
static T Get(const ComValue* value) {
    // The content is a plain byte array, so memcpy is used in place of a pointer cast, which would
    // break the aliasing rules. The caller must pick the T that matches value->type; nothing is
    // checked here.
    T x;
    memcpy(&x, value->content, sizeof x);
    return x;
}

// Writes sizeof(T) bytes and nothing else: type, length and the content bytes behind the number
// keep what they held.
template <class T>
static void Put(ComValue* value, T x) {
    memcpy(value->content, &x, sizeof x);
}

// These range tests depend on UI8 to UI64 and I8 to I64 being two unbroken runs of codes. A type
// code inserted inside a run would be taken for an integer by every caller.
static bool IsUnsigned(uint8_t type) { return type >= COMVALUE_UI8 && type <= COMVALUE_UI64; }
static bool IsSigned(uint8_t type) { return type >= COMVALUE_I8 && type <= COMVALUE_I64; }
static bool IsInteger(uint8_t type) { return IsUnsigned(type) || IsSigned(type); }

// Integers widened to 64 bits: zero-extended for UI*, sign-extended for I*.
static uint64_t GetUnsigned(const ComValue* value) {
    // A type outside UI* reads as 0, signed types included, so callers test IsUnsigned first and
    // use GetSigned for the others.
    switch (value->type) {
    case COMVALUE_UI8: return Get<uint8_t>(value);
    case COMVALUE_UI16: return Get<uint16_t>(value);
    case COMVALUE_UI32: return Get<uint32_t>(value);
    case COMVALUE_UI64: return Get<uint64_t>(value);
    default: return 0;
    }
}

static int64_t GetSigned(const ComValue* value) {
    switch (value->type) {
    case COMVALUE_I8: return Get<int8_t>(value);
    case COMVALUE_I16: return Get<int16_t>(value);
    case COMVALUE_I32: return Get<int32_t>(value);
    case COMVALUE_I64: return Get<int64_t>(value);
    default: return 0;
    }
}

// Stores the low bits of a 64-bit pattern at the width of an integer type.
static void PutBits(uint8_t* content, uint8_t type, uint64_t bits) {
    // Higher bits are dropped without a range check: 300 (0x12C) stored as UI8 leaves 0x2C, which
    // is 44. Signed and unsigned types of one width share a case because the two's complement bits
    // are the same. Other types are left alone.
    switch (type) {
    case COMVALUE_UI8:
    case COMVALUE_I8: content[0] = (uint8_t)bits; break;
    case COMVALUE_UI16:
    case COMVALUE_I16: { uint16_t x = (uint16_t)bits; memcpy(content, &x, 2); break; }
    case COMVALUE_UI32:
    case COMVALUE_I32: { uint32_t x = (uint32_t)bits; memcpy(content, &x, 4); break; }
    case COMVALUE_UI64:
    case COMVALUE_I64: memcpy(content, &bits, 8); break;
    default: break;
    }
}

static void PutInteger(ComValue* value, uint64_t bits) { PutBits(value->content, value->type, bits); }

// Floating point to integer, truncated toward zero. A plain cast is undefined
// for NaN and for values outside the target's range: NaN gives 0, the others
// the nearest end of the range.
template <class T>
static T Truncate(double number) {
    // The NaN test has to come first, since every comparison with NaN is false and the cast at the
    // end would then be reached.
    if (std::isnan(number)) return 0;
    constexpr double lo = (double)std::numeric_limits<T>::min();
    constexpr double hi = (double)std::numeric_limits<T>::max(); // rounds up to 2^bits for 64-bit T
    // With uint8_t, -3.0 gives 0, 300.7 gives 255 and 12.9 gives 12. The ends are tested with <=
    // and >= because hi for a 64-bit T is one above the real maximum; with a plain >, exactly 2^64
    // would slip through to an undefined cast.
    if (number <= lo) return std::numeric_limits<T>::min();
    if (number >= hi) return std::numeric_limits<T>::max();
    return (T)number;
}

// A number stored into an integer type: truncated toward zero and held to the
// range of that type.
static void PutTruncated(ComValue* value, double number) {
    // Unlike PutInteger, which wraps, this saturates: 300.0 into a UI8 becomes 255, not 44.
    switch (value->type) {
    case COMVALUE_UI8: Put(value, Truncate<uint8_t>(number)); break;
    case COMVALUE_UI16: Put(value, Truncate<uint16_t>(number)); break;
    case COMVALUE_UI32: Put(value, Truncate<uint32_t>(number)); break;
    case COMVALUE_UI64: Put(value, Truncate<uint64_t>(number)); break;
    case COMVALUE_I8: Put(value, Truncate<int8_t>(number)); break;
    case COMVALUE_I16: Put(value, Truncate<int16_t>(number)); break;
    case COMVALUE_I32: Put(value, Truncate<int32_t>(number)); break;
    case COMVALUE_I64: Put(value, Truncate<int64_t>(number)); break;
    default: break;
    }
}

// The STRING content as text of at most 128 characters, whatever the length
// byte and the 129th content byte hold.
static size_t StringLength(const ComValue* value) {
    // The bounded scan also works when all 128 characters are used and no NUL follows within them.
    return strnlen((const char*)value->content, COMVALUE_STRING_MAX);
}

static uint32_t BufferLength(const ComValue* value) {
    // The length byte can hold up to 255, more than the content has room for. Code that walks a
    // BUFFER takes its count from here so that it stays inside the content.
    return value->length < COMVALUE_BUFFER_MAX ? value->length : COMVALUE_BUFFER_MAX;
}

// ---- type names and sizes ----

const char* ComValue_Type_ToString(uint32_t code) {
    return code < COMVALUE_TYPE_COUNT ? ComValue_Type_PRI[code] : "UNKNOWN";
}

uint8_t ComValue_Type_Parse(const char* name) {
    // An unknown name and the name "NONE" give the same result, so a caller can't tell them apart
    // here. The match is exact and case-sensitive.
    if (!name) return COMVALUE_NONE;
    for (uint8_t i = 0; i < COMVALUE_TYPE_COUNT; i++)
        if (strcmp(ComValue_Type_PRI[i], name) == 0) return i;
    return COMVALUE_NONE;
}

uint32_t ComValue_GetBitSize(uint32_t code) {
    return code < COMVALUE_TYPE_COUNT ? ComValue_Type_BitSize[code] : 0;
}

bool ComValue_IsNumber(const ComValue* value) {
    return value && (IsInteger(value->type) || value->type == COMVALUE_FLOAT || value->type == COMVALUE_DOUBLE);
}

// Takes a non-const value because it also repairs it: a STRING gets its closing NUL, and a
// fixed-width type gets its length byte rewritten from the table. That matters after setters such
// as ComValue_SetFloat, which change the type but not the length.
uint32_t ComValue_GetSize(ComValue* value) {
    if (!value) return 0;
    switch (value->type) {
    case COMVALUE_NONE: return 0;
    case COMVALUE_BOOL: return 1;
    case COMVALUE_STRING:
        value->content[COMVALUE_STRING_MAX] = 0;
        // Counts the closing NUL, so an empty STRING has size 1 and a full one 129.
        return (uint32_t)StringLength(value) + 1;
    case COMVALUE_BUFFER: return 1 + BufferLength(value); // the length byte and the bytes
    default:
        // The division gives 4 for a UI32 and 16 for a UUID. An unknown type code has 0 bits and
        // so ends with length 0.
        value->length = (uint8_t)(ComValue_GetBitSize(value->type) / 8);
        return value->length;
    }
}

uint32_t ComValue_GetSlotSize(uint32_t code) {
    // BOOL has 1 bit, which divides down to 0 bytes, so the minimum of 1 gives it a whole byte.
    // NONE and unknown codes also come out as 1. A STRING slot is 1024 / 8 = 128 bytes, one less
    // than the stored text with its NUL.
    uint32_t bytes = ComValue_GetBitSize(code) / 8;
    return bytes ? bytes : 1;
}

// ---- set-up ----

void ComValue_Clear(ComValue* value) {
    if (value) memset((void*)value, 0, sizeof *value); // padding too
}

void ComValue_SetUInt8(ComValue* value, uint8_t number) {
    if (!value) return;
    ComValue_Clear(value);
    value->type = COMVALUE_UI8;
    value->length = 1;
    value->content[0] = number;
}

// Returns 0, or -1 for a null argument or for text over 128 characters when cut is 0. Both
// failures are found before the value is cleared, so it then keeps its old content.
int ComValue_SetString(ComValue* value, const char* text, int cut) {
    if (!value || !text) return -1;
    // Looking one character past the limit is enough to tell a text that just fits (128) from one
    // that is too long (129 or more), without scanning all of a long text.
    size_t n = strnlen(text, COMVALUE_STRING_MAX + 1);
    if (n > COMVALUE_STRING_MAX) {
        if (!cut) return -1;
        n = COMVALUE_STRING_MAX;
    }
    // text may point into value itself (a STRING set from its own content).
    char copy[COMVALUE_STRING_MAX];
    memcpy(copy, text, n);
    // Clearing also supplies the terminator: the bytes behind the n copied ones are zero, so no
    // NUL has to be written.
    ComValue_Clear(value);
    value->type = COMVALUE_STRING;
    memcpy(value->content, copy, n);
    // The length of a STRING includes its NUL: "abc" gives 4.
    value->length = (uint8_t)(n + 1);
    return 0;
}

// Stores a number into the value's present type. `stringFormat` is the text
// form a STRING takes it in.
static void StoreNumber(ComValue* value, double number, float single, const char* stringFormat) {
    if (IsInteger(value->type)) {
        PutTruncated(value, number);
        return;
    }
    switch (value->type) {
    // BOOL is true from 1.0 upwards: 0.9, negative numbers and NaN all store 0. ComValue_ToBool
    // uses the same limit for floating point.
    case COMVALUE_BOOL: value->content[0] = number >= 1.0 ? 1 : 0; break;
    case COMVALUE_FLOAT: Put(value, single); break;
    case COMVALUE_DOUBLE: Put(value, number); break;
    case COMVALUE_STRING: {
        char text[COMVALUE_STRING_MAX + 1];
        // A large double can print more than 300 digits in this format; snprintf cuts the text to
        // the 128 characters a STRING holds.
        snprintf(text, sizeof text, stringFormat, number);
        ComValue_SetString(value, text, 1);
        break;
    }
    default: break;
    }
}

// With setType set, the value becomes a FLOAT whatever it was before. Otherwise the number is
// converted to the present type, so 3.14159 sent to a STRING becomes "3.14" and sent to a UI8
// becomes 3.
void ComValue_SetFloat(ComValue* value, int setType, float number) {
    if (!value) return;
    if (setType) {
        value->type = COMVALUE_FLOAT;
        Put(value, number);
        return;
    }
    StoreNumber(value, number, number, "%2.2f");
}

void ComValue_SetDouble(ComValue* value, int setType, double number) {
    if (!value) return;
    if (setType) {
        value->type = COMVALUE_DOUBLE;
        Put(value, number);
        return;
    }
    StoreNumber(value, number, (float)number, "%2.4lf");
}

// Converts source to the type target already has; the type is never changed. Integer targets
// narrower than the conversion wrap: a source of 300 put into a UI8 stores 44, where
// ComValue_SetDouble would store 255. Types without a conversion return -1 and leave target
// untouched.
int ComValue_SetSmart(ComValue* target, const ComValue* source) {
    if (!target || !source) return -1;
    switch (target->type) {
    case COMVALUE_DOUBLE: Put(target, ComValue_ToDouble(source)); return 0;
    case COMVALUE_FLOAT: Put(target, ComValue_ToFloat(source)); return 0;
    // The text passes through g_StringBuffer, so a result of ComValue_ToString the caller still
    // holds is overwritten by this case.
    case COMVALUE_STRING: ComValue_SetString(target, ComValue_ToString_ex(source), 1); return 0;
    case COMVALUE_UI8:
    case COMVALUE_UI16:
    case COMVALUE_UI32: PutInteger(target, ComValue_ToUInt32(source)); return 0;
    case COMVALUE_UI64: PutInteger(target, ComValue_ToUInt64(source)); return 0;
    case COMVALUE_I8:
    case COMVALUE_I16:
    // The value is sign-extended before PutInteger cuts it to width, so -1 arrives as all ones and
    // is stored as -1 in an I8, I16 or I32.
    case COMVALUE_I32: PutInteger(target, (uint64_t)(int64_t)ComValue_ToInt32(source)); return 0;
    case COMVALUE_I64: PutInteger(target, (uint64_t)ComValue_ToInt64(source)); return 0;
    case COMVALUE_BOOL: target->content[0] = ComValue_ToBool(source) ? 1 : 0; return 0;
    default: return -1;
    }
}

void ComValue_Randomize(ComValue* value, uint8_t type) {
    if (!value) return;
    value->type = type;
    uuid random;
    uuid_Generate(&random);
    const uint8_t* bytes = uuid_GetData(&random);
    // n is the number of content bytes the type uses. It stays 0 for BOOL, which is set in its own
    // case, and for types not listed such as STRING and BUFFER, so the copy at the end does
    // nothing for them. FLOAT and DOUBLE take the raw bytes as their bit pattern, not a number
    // from a chosen range.
    uint32_t n = 0;
    switch (type) {
    case COMVALUE_UI8:
    case COMVALUE_I8: n = 1; break;
    case COMVALUE_UI16:
    case COMVALUE_I16: n = 2; break;
    case COMVALUE_UI32:
    case COMVALUE_I32:
    case COMVALUE_FLOAT:
    case COMVALUE_IP: n = 4; break;
    case COMVALUE_UI64:
    case COMVALUE_I64:
    case COMVALUE_DOUBLE: n = 8; break;
    case COMVALUE_UUID: n = 16; break;
    case COMVALUE_E48ID:
    case COMVALUE_MAC: n = 6; break;
    case COMVALUE_BOOL: value->content[0] = bytes[0] > 128 ? 1 : 0; break;
    default: break;
    }
    memcpy(value->content, bytes, n);
}

const char* ComValue_RandomizeToString(uint8_t type) {
    ComValue value;
    ComValue_Randomize(&value, type);
    // The returned text lies in g_StringBuffer and not in the local value, so it stays readable
    // after the return until the buffer is next written.
    return ComValue_ToString(&value);
}

// Returns -1 for a missing out and -2 for a missing value or one of another type. There is no
// conversion from STRING; out is written only on success.
int ComValue_ToUUID(const ComValue* value, uuid* out) {
    if (!out) return -1;
    if (!value || value->type != COMVALUE_UUID) return -2;
    uuid_SetData(out, value->content, 16);
    return 0;
}

// ---- text form ----

static const char kHexDigits[] = "0123456789abcdef";

// Needs 2 * n + 1 bytes at out and has no way to check for them. The high nibble goes first: 0x3F
// becomes "3f".
static size_t HexBytes(char* out, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
    }
    out[2 * n] = 0;
    return 2 * n;
}

// Writes the value part of the text form at out (room bytes) and returns its
// length. `bare` selects the ComValue_ToString_ex spelling of BOOL.
static int FormatValue(const ComValue* value, char* out, size_t room, bool bare) {
    const uint8_t* c = value->content;
    switch (value->type) {
    case COMVALUE_UI8:
    case COMVALUE_UI16:
    case COMVALUE_UI32: return snprintf(out, room, "%u", (unsigned)GetUnsigned(value));
    case COMVALUE_UI64: return snprintf(out, room, "%" PRIu64, GetUnsigned(value));
    case COMVALUE_I8:
    case COMVALUE_I16:
    case COMVALUE_I32: return snprintf(out, room, "%i", (int)GetSigned(value));
    case COMVALUE_I64: return snprintf(out, room, "%" PRIi64, GetSigned(value));
    case COMVALUE_BOOL:
        // Only a stored 1 prints as true; any other byte prints as false. ComValue_Parse reads
        // both spellings, so either form can be parsed back.
        if (bare) return snprintf(out, room, "%s", c[0] == 1 ? "true" : "false");
        return snprintf(out, room, "%s", c[0] == 1 ? "True" : "False");
    case COMVALUE_FLOAT: return snprintf(out, room, "%2.2f", (double)Get<float>(value));
    case COMVALUE_DOUBLE: return snprintf(out, room, "%2.4lf", Get<double>(value));
    case COMVALUE_STRING: return snprintf(out, room, "%.*s", (int)StringLength(value), (const char*)c);
    case COMVALUE_BUFFER: return (int)HexBytes(out, c, BufferLength(value)); // at most 258 digits
    case COMVALUE_UUID: uuid_ToString(c, out); return (int)strlen(out);
    case COMVALUE_E48ID:
    case COMVALUE_MAC: return (int)HexBytes(out, c, 6);
    case COMVALUE_IP: return snprintf(out, room, "%u.%u.%u.%u", c[0], c[1], c[2], c[3]);
    default: out[0] = 0; return 0; // NONE and unknown codes
    }
}

// The result has the form "UI8(5)", the form ComValue_Parse reads. It lives in the shared
// g_StringBuffer, so two calls inside one printf would show the same text twice; copy the first
// result before making the second call.
const char* ComValue_ToString(const ComValue* value) {
    char* out = g_StringBuffer;
    if (!value) {
        snprintf(out, g_StringBuffer_Size, "NULL()");
        return out;
    }
    // The longest form takes COMVALUE_TEXT_MAX characters.
    int n = snprintf(out, g_StringBuffer_Size, "%s(", ComValue_Type_ToString(value->type));
    // The room is reduced by one to keep a place for the closing parenthesis besides the
    // terminator.
    n += FormatValue(value, out + n, g_StringBuffer_Size - n - 1, false);
    out[n++] = ')';
    out[n] = 0;
    return out;
}

const char* ComValue_ToString_ex(const ComValue* value) {
    // A null value gives an empty string here, whereas ComValue_ToString gives "NULL()".
    g_StringBuffer[0] = 0;
    if (value) FormatValue(value, g_StringBuffer, g_StringBuffer_Size, true);
    return g_StringBuffer;
}

// Results of the number readers: the two codes each type has.
enum ReadResult { READ_OK, READ_NOT_A_NUMBER, READ_BAD };

// Reads [begin, end) as an unsigned decimal number of at most `max`. The
// conversion stops at the ")" behind the value text, so it never passes end.
static ReadResult ReadUnsigned(const char* begin, const char* end, uint64_t max, uint64_t* out) {
    char* stop = nullptr;
    errno = 0;
    // strtoull skips leading white space and accepts a minus sign, turning "-5" into 2^64 - 5
    // without reporting an error. The code after it therefore finds the first real character
    // itself and refuses a minus unless the number is 0.
    uint64_t number = strtoull(begin, &stop, 10);
    // No digits at all, as in "UI8()", is told apart from digits with something behind them, as in
    // "UI8(12a)", because the two get different parse codes.
    if (stop == begin) return READ_NOT_A_NUMBER;
    if (stop != end) return READ_BAD;
    const char* p = begin;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    // strtoull reports overflow only through errno, which is why errno is zeroed before the call.
    // For a UI64, max excludes nothing, so this is the only overflow test.
    if (errno == ERANGE || (*p == '-' && number != 0) || number > max) return READ_BAD;
    *out = number;
    return READ_OK;
}

// Signed numbers take the base from the text ("0x" hex, leading 0 octal), as "%i" does.
static ReadResult ReadSigned(const char* begin, const char* end, int64_t min, int64_t max, int64_t* out) {
    char* stop = nullptr;
    errno = 0;
    // Base 0 makes "I8(0x7F)" 127 and "I8(010)" 8, whereas "UI8(010)" is 10 because ReadUnsigned
    // works in base 10.
    long long number = strtoll(begin, &stop, 0);
    if (stop == begin) return READ_NOT_A_NUMBER;
    if (stop != end) return READ_BAD;
    if (errno == ERANGE || number < min || number > max) return READ_BAD;
    *out = number;
    return READ_OK;
}

static ReadResult ReadDouble(const char* begin, const char* end, bool single, double* out) {
    char* stop = nullptr;
    // strtof rounds the text straight to single precision. Reading it as double and narrowing
    // afterwards would round twice and could land on a neighbouring float. Overflow is not an
    // error in this reader: "FLOAT(1e40)" stores infinity.
    double number = single ? (double)strtof(begin, &stop) : strtod(begin, &stop);
    if (stop == begin) return READ_NOT_A_NUMBER;
    if (stop != end) return READ_BAD;
    *out = number;
    return READ_OK;
}

// The parse code of a reader's result: `code` for not a number, code - 1 for the rest.
static int ReadCode(ReadResult r, int code) { return r == READ_NOT_A_NUMBER ? code : code - 1; }

// Longest value text handed to the hex reader. A BUFFER of 129 bytes with
// colons takes 386 characters; anything beyond this bound is not read.
constexpr size_t kHexTextMax = 1023;

static int ReadHex(const char* begin, size_t length, uint8_t* out, int maxCount, int* used) {
    // The value text ends at a parenthesis inside a longer string, so it is copied out to give the
    // hex reader a NUL-terminated string.
    char text[kHexTextMax + 1];
    if (length > kHexTextMax) length = kHexTextMax;
    memcpy(text, begin, length);
    text[length] = 0;
    return hex_parse_string(text, out, maxCount, used);
}

static int ReadIP(const char* begin, const char* end, uint8_t* out) {
    const char* p = begin;
    bool inRange = true;
    for (int i = 0; i < 4; i++) {
        if (i > 0) {
            if (*p != '.') return -35;
            p++;
        }
        char* stop = nullptr;
        errno = 0;
        unsigned long part = strtoul(p, &stop, 10);
        if (stop == p) return -35;
        const char* q = p;
        while (*q == ' ' || (*q >= '\t' && *q <= '\r')) q++;
        if (errno == ERANGE || part > 255 || (*q == '-' && part != 0)) inRange = false;
        out[i] = (uint8_t)part;
        p = stop;
    }
    // Text left over after the fourth part also gives -36, as in "1.2.3.4.5".
    return (p == end && inRange) ? 0 : -36;
}

// Fills the content of work according to the type already set in it and returns 0 or a negative
// code specific to that type. A failure may leave work half written, which is harmless because
// ComValue_Parse then throws it away.
static int ParseValue(ComValue* work, const char* begin, const char* end) {
    const size_t length = (size_t)(end - begin);
    ReadResult r;
    uint64_t u = 0;
    int64_t s = 0;
    double d = 0;
    switch (work->type) {
    // Whatever stands between the parentheses of a NONE is ignored.
    case COMVALUE_NONE: return 0;
    case COMVALUE_UI8:
        if ((r = ReadUnsigned(begin, end, UINT8_MAX, &u)) != READ_OK) return ReadCode(r, -6);
        break;
    case COMVALUE_UI16:
        if ((r = ReadUnsigned(begin, end, UINT16_MAX, &u)) != READ_OK) return ReadCode(r, -8);
        break;
    case COMVALUE_UI32:
        if ((r = ReadUnsigned(begin, end, UINT32_MAX, &u)) != READ_OK) return ReadCode(r, -10);
        break;
    case COMVALUE_UI64:
        if ((r = ReadUnsigned(begin, end, UINT64_MAX, &u)) != READ_OK) return ReadCode(r, -12);
        break;
    case COMVALUE_I8:
        if ((r = ReadSigned(begin, end, INT8_MIN, INT8_MAX, &s)) != READ_OK) return ReadCode(r, -14);
        break;
    case COMVALUE_I16:
        if ((r = ReadSigned(begin, end, INT16_MIN, INT16_MAX, &s)) != READ_OK) return ReadCode(r, -16);
        break;
    case COMVALUE_I32:
        if ((r = ReadSigned(begin, end, INT32_MIN, INT32_MAX, &s)) != READ_OK) return ReadCode(r, -18);
        break;
    case COMVALUE_I64:
        if ((r = ReadSigned(begin, end, INT64_MIN, INT64_MAX, &s)) != READ_OK) return ReadCode(r, -20);
        break;
    case COMVALUE_BOOL:
        // The length is checked before the bytes are compared, so only the exact words pass. A
        // wrong four-letter text gives -22, a wrong five-letter one -23, any other length -24.
        if (length == 4) {
            if (memcmp(begin, "true", 4) && memcmp(begin, "True", 4)) return -22;
            work->content[0] = 1;
        } else if (length == 5) {
            if (memcmp(begin, "false", 5) && memcmp(begin, "False", 5)) return -23;
            work->content[0] = 0;
        } else {
            return -24;
        }
        return 0;
    case COMVALUE_FLOAT:
        if ((r = ReadDouble(begin, end, true, &d)) != READ_OK) return ReadCode(r, -25);
        Put(work, (float)d);
        return 0;
    case COMVALUE_DOUBLE:
        if ((r = ReadDouble(begin, end, false, &d)) != READ_OK) return ReadCode(r, -27);
        Put(work, d);
        return 0;
    case COMVALUE_STRING:
        // Longer text is cut to 128 characters without an error. The text can't contain a closing
        // parenthesis, because the caller ends the value at the first one: "STRING(a)b)" yields
        // "a".
        memcpy(work->content, begin, length < COMVALUE_STRING_MAX ? length : COMVALUE_STRING_MAX);
        return 0;
    case COMVALUE_BUFFER: {
        int n = ReadHex(begin, length, work->content, COMVALUE_BUFFER_MAX, nullptr);
        if (n <= 0) return -29;
        // Replaces the preset length taken from the type table with the number of bytes actually
        // read.
        work->length = (uint8_t)n;
        return 0;
    }
    case COMVALUE_UUID: {
        // Exactly the 36 characters of the canonical text: nothing may trail it.
        char text[37];
        uuid parsed;
        if (length != 36) return -30;
        memcpy(text, begin, 36);
        text[36] = 0;
        if (uuid_Parse(&parsed, text) != 0) return -30;
        memcpy(work->content, uuid_GetData(&parsed), 16);
        return 0;
    }
    case COMVALUE_E48ID:
    case COMVALUE_MAC: {
        // Each of the two types has its own pair of codes: -31 or -33 when there are not exactly
        // six bytes, and one lower when text is left behind them.
        const int code = work->type == COMVALUE_E48ID ? -31 : -33;
        int used = 0;
        if (ReadHex(begin, length, work->content, 6, &used) != 6) return code;
        if ((size_t)used != length) return code - 1;
        return 0;
    }
    case COMVALUE_IP: return ReadIP(begin, end, work->content);
    default: return -4;
    }
    // The integer readers end here with the number in u or s.
    PutInteger(work, IsUnsigned(work->type) ? u : (uint64_t)s);
    return 0;
}

// Returns the number of characters used, closing parenthesis included, or a negative code.
// "UI8(5)" returns 6, so a caller can continue at text + 6 with whatever follows. Passing null for
// out only checks the text.
int ComValue_Parse(const char* text, ComValue* out) {
    if (!text) return -1;
    const char* open = strchr(text, '(');
    if (!open) return -2;
    const size_t nameLength = (size_t)(open - text);
    // The name must have 1 to 15 characters; a text starting with "(" gives -3, while a name of
    // acceptable length that is not in the table gives -4.
    if (nameLength < 1 || nameLength > 15) return -3;
    uint8_t code = COMVALUE_TYPE_COUNT;
    for (uint8_t i = 0; i < COMVALUE_TYPE_COUNT; i++) {
        // The name is ended by "(" and not by a NUL, so both length and bytes are compared.
        // Without the length test "UI8" would need a terminated copy, and a shorter text could
        // match the start of a longer name.
        if (strlen(ComValue_Type_PRI[i]) == nameLength && memcmp(ComValue_Type_PRI[i], text, nameLength) == 0) {
            code = i;
            break;
        }
    }
    if (code == COMVALUE_TYPE_COUNT) return -4;
    const char* close = strchr(open + 1, ')');
    if (!close) return -5;

    ComValue work;
    work.type = code;
    // Gives 4 for a UI32, 128 for a STRING and 0 for a BOOL. For a STRING this is not the length
    // of its text, which readers find with StringLength.
    work.length = (uint8_t)(ComValue_GetBitSize(code) / 8);
    int result = ParseValue(&work, open + 1, close);
    // Leaving before the copy means out keeps its previous value on every failure.
    if (result < 0) return result;
    if (out) *out = work;
    return (int)(close - text) + 1;
}

// Returns a pointer to the shared g_ComValue, or null after logging the error. A failed parse
// leaves the last good result in place. Callers that need the value beyond the next call must copy
// it.
ComValue* ComValue_QuickParse(const char* text) {
    int result = ComValue_Parse(text, &g_ComValue);
    if (result < 0) {
        LOG_ERR("ComValue_QuickParse: Failed to parse string: \"%s\" error: %i", text ? text : "(null)", result);
        return nullptr;
    }
    return &g_ComValue;
}

int ComValue_ParseJSON(json_t* object, const char* name, ComValue* value) {
    if (!value) return -1;
    // Cleared before the lookup, so any failure leaves a NONE value and not the earlier one. A
    // missing or unusable field returns -1; otherwise the result is that of ComValue_Parse,
    // positive on success.
    ComValue_Clear(value);
    const char* text = nullptr;
    if (jansson_extend_getStringValueByName(object, name, &text) != 0) return -1;
    return ComValue_Parse(text, value);
}

// ---- comparison and arithmetic ----

// FLOAT values stand for decimals that single precision cannot hold exactly
// (1.01f is 1.00999999), so a difference of 0.01 between the decimals can come
// out a hair below 0.01. The difference is taken in double and the threshold
// is lowered by the rounding the two operands may carry (half an ulp each).
static bool FloatsDiffer(float a, float b) {
    const double diff = std::fabs((double)a - (double)b);
    double slack = (std::fabs((double)a) + std::fabs((double)b)) * (FLT_EPSILON / 2);
    // The cap is reached when the magnitudes add up to about 83886. Without it the slack would
    // grow to 0.01 at about twice that sum, the threshold would fall to 0, and two identical
    // values would count as different.
    if (slack > 0.005) slack = 0.005;
    // For 1.00 and 1.01 the stored difference is about 0.00999999 and the slack about 0.00000012,
    // so the threshold is 0.00999988 and they count as different.
    return diff >= 0.01 - slack; // false for a NaN difference
}

// Returns 0 for equal and 1 for different; it gives no order, so it can't serve for sorting. Two
// null pointers are equal, one null is different. Apart from the FLOAT and DOUBLE pair, values of
// different types differ even when their numbers agree.
int ComValue_Compare(const ComValue* a, const ComValue* b) {
    if (!a || !b) return a == b ? 0 : 1;
    if (a->type != b->type) {
        if (a->type == COMVALUE_FLOAT && b->type == COMVALUE_DOUBLE) {
            // The DOUBLE is first rounded to single precision, so both sides carry the same kind
            // of rounding. The tolerance follows the type of the first argument: 0.01 here, 0.0001
            // when the DOUBLE comes first.
            double diff = std::fabs((double)Get<float>(a) - (double)(float)Get<double>(b));
            return diff > 0.01 ? 1 : 0;
        }
        if (a->type == COMVALUE_DOUBLE && b->type == COMVALUE_FLOAT) {
            double diff = std::fabs(Get<double>(a) - (double)Get<float>(b));
            return diff > 0.0001 ? 1 : 0;
        }
        return 1;
    }
    // Exact types are compared byte by byte over the width the type uses. Content behind that
    // width may hold leftovers from an earlier type and must not influence the result.
    size_t bytes = 0;
    switch (a->type) {
    case COMVALUE_NONE: return 0;
    case COMVALUE_FLOAT: return FloatsDiffer(Get<float>(a), Get<float>(b)) ? 1 : 0;
    case COMVALUE_DOUBLE: return std::fabs(Get<double>(a) - Get<double>(b)) >= 0.0001 ? 1 : 0;
    case COMVALUE_STRING:
        return strncmp((const char*)a->content, (const char*)b->content, COMVALUE_STRING_MAX) ? 1 : 0;
    case COMVALUE_BUFFER:
        if (a->length != b->length) return 1;
        bytes = BufferLength(a);
        break;
    case COMVALUE_UI8:
    case COMVALUE_I8:
    case COMVALUE_BOOL: bytes = 1; break;
    case COMVALUE_UI16:
    case COMVALUE_I16: bytes = 2; break;
    case COMVALUE_UI32:
    case COMVALUE_I32:
    case COMVALUE_IP: bytes = 4; break;
    case COMVALUE_UI64:
    case COMVALUE_I64: bytes = 8; break;
    case COMVALUE_UUID: bytes = 16; break;
    case COMVALUE_E48ID:
    case COMVALUE_MAC: bytes = 6; break;
    default: bytes = COMVALUE_CONTENT_SIZE; break; // unknown codes: the whole content
    }
    return memcmp(a->content, b->content, bytes) ? 1 : 0;
}

// Computes a minus b for two values of the same type and returns 0, or 1 for a null argument or
// unequal types. Only the content of out is written; its type and length stay as the caller left
// them. Types without a difference, such as STRING, return 0 with out unchanged.
int ComValue_GetDelta(const ComValue* a, const ComValue* b, ComValue* out) {
    if (!a || !b || !out) return 1;
    if (a->type != b->type) return 1;
    const uint8_t type = a->type;
    if (IsInteger(type)) {
        // Unsigned arithmetic wraps where signed would overflow; the bits are the same.
        uint64_t x = IsUnsigned(type) ? GetUnsigned(a) : (uint64_t)GetSigned(a);
        uint64_t y = IsUnsigned(type) ? GetUnsigned(b) : (uint64_t)GetSigned(b);
        // The result has the width of the type and wraps: for UI8, 3 - 5 stores 254.
        PutBits(out->content, type, x - y);
    } else if (type == COMVALUE_FLOAT) {
        Put(out, Get<float>(a) - Get<float>(b));
    } else if (type == COMVALUE_DOUBLE) {
        Put(out, Get<double>(a) - Get<double>(b));
    } else if (type == COMVALUE_BOOL) {
        // For BOOL the delta means "changed": 1 when the two bytes differ, otherwise 0.
        out->content[0] = a->content[0] != b->content[0] ? 1 : 0;
    }
    return 0;
}

// Integer arithmetic with a double operand: the exact result truncated toward
// zero, then wrapped to the type's width (a UI16 at 65535 plus 1 is 0). long
// double holds every 64-bit integer exactly, so sequence counters stay exact.
// A result that is not finite or lies beyond 2^127 leaves the value as it was.
static void PutWrapped(ComValue* value, long double result) {
    // Truncation happens on the full result, not on the operand: a UI8 of 5 plus 0.9 stays 5, and
    // 5 times 0.5 gives 2.
    result = truncl(result);
    constexpr long double limit = 170141183460469231731687303715884105728.0L; // 2^127
    // The limits keep the conversion to __int128 defined, as it would not be for NaN, infinity or
    // a number outside that range.
    if (!std::isfinite(result) || result >= limit || result <= -limit) return;
    // Going through a signed 128-bit integer keeps negative results in two's complement, so the
    // low bits are right for any width: a UI8 of 0 minus 1 ends as 255, and 250 plus 10 ends as 4.
    PutInteger(value, (uint64_t)(unsigned __int128)(__int128)result);
}

static long double IntegerOf(const ComValue* value) {
    return IsUnsigned(value->type) ? (long double)GetUnsigned(value) : (long double)GetSigned(value);
}

// Adds x in place and keeps the type. Integers wrap at their width, FLOAT adds in single
// precision, and types that are not numbers are left unchanged.
void ComValue_Increment(ComValue* value, double x) {
    if (!value) return;
    if (IsInteger(value->type))
        PutWrapped(value, IntegerOf(value) + (long double)x);
    else if (value->type == COMVALUE_FLOAT)
        Put(value, Get<float>(value) + (float)x);
    else if (value->type == COMVALUE_DOUBLE)
        Put(value, Get<double>(value) + x);
}

// Adding the negated operand gives subtraction the same truncation and wrapping as
// ComValue_Increment.
void ComValue_Decrement(ComValue* value, double n) { ComValue_Increment(value, -n); }

void ComValue_Multiply(ComValue* value, double x) {
    if (!value) return;
    if (IsInteger(value->type))
        PutWrapped(value, IntegerOf(value) * (long double)x);
    else if (value->type == COMVALUE_FLOAT)
        Put(value, Get<float>(value) * (float)x);
    else if (value->type == COMVALUE_DOUBLE)
        Put(value, Get<double>(value) * x);
}

// ---- conversions ----

bool ComValue_ToBool(const ComValue* value) {
    if (!value) return false;
    if (IsUnsigned(value->type)) return GetUnsigned(value) != 0;
    // A signed integer counts as true only above zero, so -1 is false, while any nonzero unsigned
    // value is true.
    if (IsSigned(value->type)) return GetSigned(value) > 0;
    switch (value->type) {
    case COMVALUE_BOOL: return value->content[0] != 0;
    case COMVALUE_FLOAT: return Get<float>(value) >= 1.0f;
    case COMVALUE_DOUBLE: return Get<double>(value) >= 1.0;
    case COMVALUE_STRING: {
        const char* text = (const char*)value->content;
        // Comparing five characters includes the NUL, so only the whole words "true" and "True"
        // match; "trueish" and "TRUE" are false.
        return strncmp(text, "true", 5) == 0 || strncmp(text, "True", 5) == 0;
    }
    default: return false;
    }
}

// Every integer conversion goes through one 64-bit pattern: integers widened
// by their sign, BOOL 1 or 0, floating point truncated and held to the range
// of the result type T; the caller's cast cuts it to 32 bits.
template <class T>
static T ToInteger(const ComValue* value) {
    if (!value) return 0;
    // Integers are cut to T by their bits, while floating point is held to T's range. With
    // uint32_t, an I8 of -1 gives 4294967295 but a DOUBLE of -1.0 gives 0.
    if (IsUnsigned(value->type)) return (T)GetUnsigned(value);
    if (IsSigned(value->type)) return (T)GetSigned(value);
    switch (value->type) {
    case COMVALUE_BOOL: return value->content[0] == 1 ? 1 : 0;
    case COMVALUE_FLOAT: return Truncate<T>(Get<float>(value));
    case COMVALUE_DOUBLE: return Truncate<T>(Get<double>(value));
    // STRING is not parsed: a STRING holding "12" converts to 0, as do the other types that aren't
    // numbers.
    default: return 0;
    }
}

int32_t ComValue_ToInt32(const ComValue* value) { return ToInteger<int32_t>(value); }
uint32_t ComValue_ToUInt32(const ComValue* value) { return ToInteger<uint32_t>(value); }
int64_t ComValue_ToInt64(const ComValue* value) { return ToInteger<int64_t>(value); }
uint64_t ComValue_ToUInt64(const ComValue* value) { return ToInteger<uint64_t>(value); }

double ComValue_ToDouble(const ComValue* value) {
    if (!value) return 0;
    // A double holds integers exactly only up to 2^53; larger 64-bit values are rounded to a
    // neighbour.
    if (IsUnsigned(value->type)) return (double)GetUnsigned(value);
    if (IsSigned(value->type)) return (double)GetSigned(value);
    switch (value->type) {
    case COMVALUE_BOOL: return value->content[0] == 1 ? 1 : 0;
    case COMVALUE_FLOAT: return Get<float>(value);
    case COMVALUE_DOUBLE: return Get<double>(value);
    default: return 0;
    }
}

float ComValue_ToFloat(const ComValue* value) {
    if (value && value->type == COMVALUE_FLOAT) return Get<float>(value);
    return (float)ComValue_ToDouble(value);
}

// ---- slot form ----

int ComValue_WriteToBuffer(const ComValue* value, uint8_t* destination, uint32_t room) {
    if (!value || value->type >= COMVALUE_TYPE_COUNT) return -1;
    const uint32_t width = ComValue_GetSlotSize(value->type);
    if (room < width || !destination) return -2;
    switch (value->type) {
    // A NONE writes nothing and returns 0, yet the check above still asks for its slot of one
    // byte.
    case COMVALUE_NONE: return 0;
    case COMVALUE_UI8:
    case COMVALUE_I8: destination[0] = value->content[0]; return 1;
    case COMVALUE_UI16:
    // Signed values are read as unsigned of the same width; only the bits matter, and
    // ComValue_ReadFromBuffer restores them the same way.
    case COMVALUE_I16: { uint16_t x = Get<uint16_t>(value); return Memory_UInt16ToBuffer(&x, destination); }
    case COMVALUE_UI32:
    case COMVALUE_I32: { uint32_t x = Get<uint32_t>(value); return Memory_UInt32ToBuffer(&x, destination); }
    case COMVALUE_UI64:
    case COMVALUE_I64: { uint64_t x = Get<uint64_t>(value); return Memory_UInt64ToBuffer(&x, destination); }
    case COMVALUE_FLOAT: { float x = Get<float>(value); return Memory_Float32ToBuffer(&x, destination); }
    case COMVALUE_DOUBLE: { double x = Get<double>(value); return Memory_Double64ToBuffer(&x, destination); }
    case COMVALUE_BOOL: destination[0] = value->content[0] == 1 ? 1 : 0; return 1;
    // A STRING slot is always 128 bytes, whatever the length of the text, and has no room for the
    // NUL of a full one.
    default: memcpy(destination, value->content, width); return (int)width; // bytes as stored
    }
}

// The counterpart of ComValue_WriteToBuffer. value->type must be set before the call, since it
// decides how many bytes are read and how. Only the content is filled; the return codes match
// those of the writer.
int ComValue_ReadFromBuffer(ComValue* value, const uint8_t* source, uint32_t available) {
    if (!value || value->type >= COMVALUE_TYPE_COUNT) return -1;
    const uint32_t width = ComValue_GetSlotSize(value->type);
    if (available < width || !source) return -2;
    switch (value->type) {
    case COMVALUE_NONE: return 0;
    case COMVALUE_UI8:
    case COMVALUE_I8: value->content[0] = source[0]; return 1;
    case COMVALUE_UI16:
    case COMVALUE_I16: { uint16_t x; int n = Memory_ParseUInt16(source, &x); Put(value, x); return n; }
    case COMVALUE_UI32:
    case COMVALUE_I32: { uint32_t x; int n = Memory_ParseUInt32(source, &x); Put(value, x); return n; }
    case COMVALUE_UI64:
    case COMVALUE_I64: { uint64_t x; int n = Memory_ParseUInt64(source, &x); Put(value, x); return n; }
    case COMVALUE_FLOAT: { float x; int n = Memory_ParseFloat32(source, &x); Put(value, x); return n; }
    case COMVALUE_DOUBLE: { double x; int n = Memory_ParseDouble64(source, &x); Put(value, x); return n; }
    // Any byte other than 1 is stored as 0, so the content is a clean 0 or 1 for the code that
    // tests for exactly 1.
    case COMVALUE_BOOL: value->content[0] = source[0] == 1 ? 1 : 0; return 1;
    case COMVALUE_STRING:
        // A full 128-character slot carries no NUL: keep the text terminated.
        memcpy(value->content, source, width);
        value->content[COMVALUE_STRING_MAX] = 0;
        return (int)width;
    default: memcpy(value->content, source, width); return (int)width;
    }
}
