// jansson_extend: status-reporting member lookups on jansson values, used by
// the readers of settings files and cloud calls. Stateless; every result is
// borrowed from the value the caller owns.
#include "Libs/jansson_extend.h"

#include "Libs/json_extend.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <type_traits>

int64_t jansson_TruncateReal(double value) {
    // NaN has to be caught first: it compares false with both limits below and would otherwise
    // reach the cast.
    if (std::isnan(value)) return 0;
    // The limit is written as 2^63 because a double cannot hold INT64_MAX exactly. Every double
    // below it fits the cast, which drops the fraction: -2.9 becomes -2.
    if (value >= 9223372036854775808.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return (int64_t)value;
}

uint64_t jansson_TruncateRealUnsigned(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    // From 2^63 up to 2^64 the value fits only the unsigned type, so it is cast directly here and
    // does not go through the signed helper, which would clamp it.
    if (value >= 9223372036854775808.0) return (uint64_t)value;
    // Smaller values go through the signed conversion and then wrap: -1.5 becomes -1 and then
    // 18446744073709551615, and anything below -2^63 ends as 9223372036854775808.
    return (uint64_t)jansson_TruncateReal(value);
}

// The value a getter reads: the member when a name is given, else the value.
// Null with *missing set when the member is not there.
static json_t* Target(json_t* value, const char* name, bool* missing) {
    *missing = false;
    // A null value passes through here with missing left false, so the getter's own kind test
    // decides the code for it, not -2.
    if (!name) return value;
    json_t* member = jansson_object_get(value, name); // null for a non-object
    if (!member) *missing = true;
    return member;
}

// Reads the target as one kind: convert returns 0 with the converted value, or the
// wrong-kind code.
template <typename T, typename Convert>
static int GetAs(json_t* value, const char* name, T* out, Convert convert) {
    bool missing;
    json_t* target = Target(value, name, &missing);
    if (missing) return -2;
    // The conversion fills a local, so a failed one leaves the caller's variable as it was and a
    // default set beforehand survives. With a null out the call only reports the status.
    T result{};
    int code = convert(target, &result);
    if (code == 0 && out) *out = result;
    return code;
}

// Unlike the array getter, another kind is an error here: an array or a string under the name
// gives -3.
int jansson_extend_getNodeByName(json_t* value, const char* name, json_t** out) {
    return GetAs(value, name, out, [](json_t* t, json_t** r) {
        if (!jansson_is_object(t)) return -3;
        *r = t;
        return 0;
    });
}

// The integer getters: integer (low bits), real (truncated).
template <typename T> static int GetInteger(json_t* value, const char* name, T* out) {
    // Clamping happens at 64 bits and the cast to T then keeps the low bits. For int32_t the real
    // 3000000000.0 gives -1294967296, and 1e300 gives INT64_MAX and then -1. Strings and booleans
    // are refused, even a string of digits.
    return GetAs(value, name, out, [](json_t* t, T* r) {
        if (jansson_is_integer(t))
            *r = (T)jansson_integer_value(t);
        else if (jansson_is_real(t))
            *r = std::is_signed_v<T> ? (T)jansson_TruncateReal(jansson_real_value(t))
                                     : (T)jansson_TruncateRealUnsigned(jansson_real_value(t));
        else
            return -3;
        return 0;
    });
}

int jansson_extend_getIntValueByName(json_t* value, const char* name, int32_t* out) {
    return GetInteger(value, name, out);
}
int jansson_extend_getUIntValueByName(json_t* value, const char* name, uint32_t* out) {
    return GetInteger(value, name, out);
}
// A negative integer is taken and wraps: -1 is read as 18446744073709551615 with code 0.
int jansson_extend_getUInt64ValueByName(json_t* value, const char* name, uint64_t* out) {
    return GetInteger(value, name, out);
}
int jansson_extend_getLngValueByName(json_t* value, const char* name, int64_t* out) {
    return GetInteger(value, name, out);
}
int jansson_extend_getULngValueByName(json_t* value, const char* name, uint64_t* out) {
    return GetInteger(value, name, out);
}

int jansson_extend_getDblValueByName(json_t* value, const char* name, double* out) {
    return GetAs(value, name, out, [](json_t* t, double* r) {
        if (jansson_is_number(t)) {
            *r = jansson_number_value(t);
        } else if (jansson_is_string(t)) {
            // strtod skips leading blanks but not trailing ones, so " 1.5" is taken and "1.5 "
            // gives -4. An empty string converts nothing, leaves end at text and gives -4 too.
            const char* text = jansson_string_value(t);
            char* end = nullptr;
            double d = strtod(text, &end);
            // The whole text, and nothing hidden behind an embedded NUL.
            if (end == text || *end || (size_t)(end - text) != jansson_string_length(t)) return -4;
            *r = d;
        } else {
            return -3;
        }
        return 0;
    });
}

// Numeric strings give -3 here, although the double getter takes them.
int jansson_extend_getFloatValueByName(json_t* value, const char* name, float* out) {
    return GetAs(value, name, out, [](json_t* t, float* r) {
        if (!jansson_is_number(t)) return -3;
        *r = (float)jansson_number_value(t);
        return 0;
    });
}

// Numbers are compared with zero, not truncated first: 0.5 gives 1, while 0 and -1 give 0. Strings
// are refused, including "true".
int jansson_extend_getBoolValueByName(json_t* value, const char* name, uint8_t* out) {
    return GetAs(value, name, out, [](json_t* t, uint8_t* r) {
        if (jansson_is_boolean(t))
            *r = jansson_is_true(t) ? 1 : 0;
        else if (jansson_is_number(t))
            *r = jansson_number_value(t) > 0 ? 1 : 0;
        else
            return -3;
        return 0;
    });
}

// The pointer is the value's own buffer, so it must not be freed and is good only while that
// string value lives unchanged. Wrong kinds answer -1 here, where the other getters use -3.
int jansson_extend_getStringValueByName(json_t* value, const char* name, const char** out) {
    return GetAs(value, name, out, [](json_t* t, const char** r) {
        if (!jansson_is_string(t)) return -1;
        *r = jansson_string_value(t);
        return 0;
    });
}

// GetAs is not used because a wrong kind must still answer 0. Code 0 therefore does not prove that
// out was written: set it to null before the call and test it afterwards.
int jansson_extend_getArrayByName(json_t* value, const char* name, json_t** out) {
    bool missing;
    json_t* target = Target(value, name, &missing);
    if (missing) return -2;
    if (jansson_is_array(target) && out) *out = target;
    return 0;
}

// A failure in one object does not end the search, and only the last code survives: a wrong kind
// in the first object (-3) followed by a missing member in the second (-2) gives -2.
int jansson_extend_getNodeByName_(json_t** values, int count, const char* name, json_t** out) {
    return json_FirstOf(values, count, name, out, jansson_extend_getNodeByName);
}
int jansson_extend_getIntValueByName_(json_t** values, int count, const char* name, int32_t* out) {
    return json_FirstOf(values, count, name, out, jansson_extend_getIntValueByName);
}
int jansson_extend_getUIntValueByName_(json_t** values, int count, const char* name, uint32_t* out) {
    return json_FirstOf(values, count, name, out, jansson_extend_getUIntValueByName);
}
int jansson_extend_getUInt64ValueByName_(json_t** values, int count, const char* name, uint64_t* out) {
    return json_FirstOf(values, count, name, out, jansson_extend_getUInt64ValueByName);
}
int jansson_extend_getLngValueByName_(json_t** values, int count, const char* name, int64_t* out) {
    return json_FirstOf(values, count, name, out, jansson_extend_getLngValueByName);
}
int jansson_extend_getULngValueByName_(json_t** values, int count, const char* name, uint64_t* out) {
    return json_FirstOf(values, count, name, out, jansson_extend_getULngValueByName);
}
int jansson_extend_getDblValueByName_(json_t** values, int count, const char* name, double* out) {
    return json_FirstOf(values, count, name, out, jansson_extend_getDblValueByName);
}
int jansson_extend_getFloatValueByName_(json_t** values, int count, const char* name, float* out) {
    return json_FirstOf(values, count, name, out, jansson_extend_getFloatValueByName);
}
int jansson_extend_getBoolValueByName_(json_t** values, int count, const char* name, uint8_t* out) {
    return json_FirstOf(values, count, name, out, jansson_extend_getBoolValueByName);
}
int jansson_extend_getStringValueByName_(json_t** values, int count, const char* name, const char** out) {
    return json_FirstOf(values, count, name, out, jansson_extend_getStringValueByName);
}
// The single getter answers 0 for a member of whatever kind, so the search ends at the first
// object that has the name, even if its member is no array and a later object holds one.
int jansson_extend_getArrayByName_(json_t** values, int count, const char* name, json_t** out) {
    return json_FirstOf(values, count, name, out, jansson_extend_getArrayByName);
}

// The codes differ from the getters': here -1 means missing, also for a null or non-object value,
// and -2 means another kind.
int jansson_extend_check(const json_t* object, const char* name, json_type kind) {
    json_t* member = jansson_object_get(object, name);
    if (!member) return -1;
    // The match is on jansson's exact type, so JSON_INTEGER does not accept a real such as 1.0,
    // and JSON_TRUE does not accept false.
    return jansson_typeof(member) == kind ? 0 : -2;
}
