// ComValue: the one typed value of the system (point values, message header
// fields, configured identifiers, time-series samples). 18 types, at most 129
// bytes of content, a text form TYPE(value), comparisons, conversions and
// arithmetic, and the fixed-width slot form of the time series. The binary
// form (type byte + payload) lives with Buffer (Libs/Buffer.h).
#pragma once
#include <cstddef>
#include <cstdint>

struct uuid;
typedef struct json_t json_t;

// Type codes: the type byte of the binary form and of every stored value.
enum ComValue_Type : uint8_t {
    COMVALUE_NONE = 0,
    COMVALUE_UI8 = 1,
    COMVALUE_UI16 = 2,
    COMVALUE_UI32 = 3,
    COMVALUE_UI64 = 4,
    COMVALUE_I8 = 5,
    COMVALUE_I16 = 6,
    COMVALUE_I32 = 7,
    COMVALUE_I64 = 8,
    COMVALUE_BOOL = 9,
    COMVALUE_FLOAT = 10,
    COMVALUE_DOUBLE = 11,
    COMVALUE_STRING = 12,
    COMVALUE_BUFFER = 13,
    COMVALUE_UUID = 14,
    COMVALUE_E48ID = 15,
    COMVALUE_MAC = 16,
    COMVALUE_IP = 17,
};
constexpr uint8_t COMVALUE_TYPE_COUNT = 18;      // codes 0..17; 18 and more are unknown
constexpr uint32_t COMVALUE_CONTENT_SIZE = 129;  // bytes of content
constexpr uint32_t COMVALUE_STRING_MAX = 128;    // characters of a STRING (NUL behind them)
constexpr uint32_t COMVALUE_BUFFER_MAX = 129;    // bytes of a BUFFER
// Characters of the longest text form (ComValue_ToString): a DOUBLE of
// -DBL_MAX, "DOUBLE(-1797...368.0000)"; a BUFFER of 129 bytes takes 266.
constexpr uint32_t COMVALUE_TEXT_MAX = 323;

extern const char* const ComValue_Type_PRI[COMVALUE_TYPE_COUNT];    // "NONE", "UI8", ...
extern const uint32_t ComValue_Type_BitSize[COMVALUE_TYPE_COUNT];   // 0, 8, 16, ...

struct ComValue {
    uint8_t type = COMVALUE_NONE;                    // ComValue_Type code
    uint8_t length = 0;                              // content length in bytes
    alignas(8) uint8_t content[COMVALUE_CONTENT_SIZE] = {}; // numbers in host order at the start;
                                                     // BOOL byte 0; STRING NUL-terminated text;
                                                     // UUID 16, E48ID/MAC 6, IP a.b.c.d bytes
};

// Result of ComValue_QuickParse; valid until its next call.
extern ComValue g_ComValue;

// ---- type names and sizes ----
const char* ComValue_Type_ToString(uint32_t code);  // the name, "UNKNOWN" for 18 and more
uint8_t ComValue_Type_Parse(const char* name);      // the code of the name, 0 when none matches
uint32_t ComValue_GetBitSize(uint32_t code);        // bit size; 0 for a code of 18 or more
bool ComValue_IsNumber(const ComValue* value);      // UI8..I64, FLOAT, DOUBLE
// Payload bytes of the binary form: NONE 0, BOOL 1, STRING characters + 1
// (cut to 128 characters in place first), BUFFER 1 + n, others bit size / 8
// (also stored as the length; 0 for a code of 18 or more). IP gives 4 although
// the binary form sends its type byte alone: header sizing errs on the safe side.
uint32_t ComValue_GetSize(ComValue* value);

// ---- set-up ----
void ComValue_Clear(ComValue* value);               // all zero: NONE, length 0
void ComValue_SetUInt8(ComValue* value, uint8_t number);
// 0; -1 text longer than 128 characters without cut (value untouched) or null text.
int ComValue_SetString(ComValue* value, const char* text, int cut);
// setType: the value becomes FLOAT (DOUBLE) with the number, length kept;
// otherwise the number is stored into the present type: integers truncated
// toward zero and held to the type's range, BOOL 1 from 1.0 up, STRING as
// "%2.2f" (SetFloat) or "%2.4lf" (SetDouble) text, other types unchanged.
void ComValue_SetFloat(ComValue* value, int setType, float number);
void ComValue_SetDouble(ComValue* value, int setType, double number);
int ComValue_SetSmart(ComValue* target, const ComValue* source); // 0, -1 target type takes no conversion
void ComValue_Randomize(ComValue* value, uint8_t type);
const char* ComValue_RandomizeToString(uint8_t type);            // in g_StringBuffer
int ComValue_ToUUID(const ComValue* value, uuid* out);          // 0, -1 null uuid, -2 not UUID

// ---- text form ----
const char* ComValue_ToString(const ComValue* value);    // "UI8(5)" in g_StringBuffer
const char* ComValue_ToString_ex(const ComValue* value); // "5" in g_StringBuffer
// Characters consumed through the closing ")", or: -1 null text, -2 no "(",
// -3 name of 0 or over 15 characters, -4 unknown name, -5 no ")", and per type
// (not a number / text left over or out of range): UI8 -6/-7, UI16 -8/-9,
// UI32 -10/-11, UI64 -12/-13, I8 -14/-15, I16 -16/-17, I32 -18/-19,
// I64 -20/-21, BOOL -22 (4 chars) -23 (5 chars) -24 (other), FLOAT -25/-26,
// DOUBLE -27/-28, BUFFER -29, UUID -30, E48ID -31/-32, MAC -33/-34, IP -35/-36.
// out (may be null) is written only on success.
int ComValue_Parse(const char* text, ComValue* out);
ComValue* ComValue_QuickParse(const char* text);         // &g_ComValue, or null (logged)
// ComValue_Parse's result (value cleared first); -1 member missing or not a string.
int ComValue_ParseJSON(json_t* object, const char* name, ComValue* value);

// ---- comparison and arithmetic ----
// 0 equal, 1 differ. FLOAT values differ from 0.01 apart (as decimals: the
// difference is taken in double, allowing for single-precision rounding),
// DOUBLE from 0.0001; FLOAT vs DOUBLE equal within 0.01, DOUBLE vs FLOAT
// within 0.0001; other mixed types differ; a NaN difference is equal.
int ComValue_Compare(const ComValue* a, const ComValue* b);
int ComValue_GetDelta(const ComValue* a, const ComValue* b, ComValue* out); // 0, 1 types differ
// Integers: exact sum truncated toward zero, wrapped to the width (UI16
// 65535 + 1 is 0); FLOAT in single, DOUBLE in double precision; others unchanged.
void ComValue_Increment(ComValue* value, double x);
void ComValue_Decrement(ComValue* value, double n);
void ComValue_Multiply(ComValue* value, double x);

// ---- conversions ----
// Integers widen or are cut to 32 bits; FLOAT/DOUBLE truncate toward zero,
// held to the result's range (NaN 0); BOOL 1 only for the byte 1 (ToBool:
// any non-zero byte); STRING: ToBool true for "true"/"True", numbers 0.
bool ComValue_ToBool(const ComValue* value);
int32_t ComValue_ToInt32(const ComValue* value);
uint32_t ComValue_ToUInt32(const ComValue* value);
int64_t ComValue_ToInt64(const ComValue* value);
uint64_t ComValue_ToUInt64(const ComValue* value);
float ComValue_ToFloat(const ComValue* value);
double ComValue_ToDouble(const ComValue* value);

// ---- slot form (time series) ----
// Slot width: bit size / 8, at least 1 (STRING 128, BUFFER 17, UUID 16).
uint32_t ComValue_GetSlotSize(uint32_t code);
// Bytes written / read; -1 code above 17, -2 room (available) below the slot width.
int ComValue_WriteToBuffer(const ComValue* value, uint8_t* destination, uint32_t room);
int ComValue_ReadFromBuffer(ComValue* value, const uint8_t* source, uint32_t available);
