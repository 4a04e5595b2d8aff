// jansson_extend: member lookups on jansson values that report a status and
// write the value through an out pointer (written only on success). Each
// getter takes (value, member name or null, out): with a name the member of
// the value (an object) is read, with null the value itself. Results borrow
// from the value: nothing is copied, no reference taken.
//
// Codes: 0 taken; -2 member missing (also: a name on a value that is not an
// object, or on null); -3 wrong kind (also: null value without a name);
// string getter: -1 for any kind other than string and for a null value
// without a name; double getter: -4 for a string that is not wholly a number.
// The `_` variants try (values, count) in order, skipping null entries, and
// stop at the first 0: 0, -1 when no object was tried, else the last code.
#pragma once
#include "Libs/jansson.h"

#include <cstdint>

int jansson_extend_getNodeByName(json_t* value, const char* name, json_t** out);       // object only
int jansson_extend_getIntValueByName(json_t* value, const char* name, int32_t* out);   // integer, real
int jansson_extend_getUIntValueByName(json_t* value, const char* name, uint32_t* out); // integer, real
int jansson_extend_getUInt64ValueByName(json_t* value, const char* name, uint64_t* out);
int jansson_extend_getLngValueByName(json_t* value, const char* name, int64_t* out);
int jansson_extend_getULngValueByName(json_t* value, const char* name, uint64_t* out);
int jansson_extend_getDblValueByName(json_t* value, const char* name, double* out); // also numeric strings
int jansson_extend_getFloatValueByName(json_t* value, const char* name, float* out);
int jansson_extend_getBoolValueByName(json_t* value, const char* name,
                                      uint8_t* out); // true/false, number > 0
int jansson_extend_getStringValueByName(json_t* value, const char* name, const char** out);
// An array is taken; any other kind gives 0 with the out pointer untouched.
int jansson_extend_getArrayByName(json_t* value, const char* name, json_t** out);

int jansson_extend_getNodeByName_(json_t** values, int count, const char* name, json_t** out);
int jansson_extend_getIntValueByName_(json_t** values, int count, const char* name, int32_t* out);
int jansson_extend_getUIntValueByName_(json_t** values, int count, const char* name, uint32_t* out);
int jansson_extend_getUInt64ValueByName_(json_t** values, int count, const char* name, uint64_t* out);
int jansson_extend_getLngValueByName_(json_t** values, int count, const char* name, int64_t* out);
int jansson_extend_getULngValueByName_(json_t** values, int count, const char* name, uint64_t* out);
int jansson_extend_getDblValueByName_(json_t** values, int count, const char* name, double* out);
int jansson_extend_getFloatValueByName_(json_t** values, int count, const char* name, float* out);
int jansson_extend_getBoolValueByName_(json_t** values, int count, const char* name, uint8_t* out);
int jansson_extend_getStringValueByName_(json_t** values, int count, const char* name, const char** out);
int jansson_extend_getArrayByName_(json_t** values, int count, const char* name, json_t** out);

// 0 the member exists with that kind, -2 it exists with another, -1 missing.
int jansson_extend_check(const json_t* object, const char* name, json_type kind);

// Conversions of a JSON real shared by the accessors: truncated toward zero;
// NaN gives 0 and values beyond the range the nearest end, where a plain cast
// would be undefined.
int64_t jansson_TruncateReal(double value);
uint64_t jansson_TruncateRealUnsigned(double value); // negative values wrap as integers do
