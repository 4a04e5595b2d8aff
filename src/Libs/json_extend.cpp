// json_extend: status-reporting member lookups on json-parser values, for the
// few readers that parse with json-parser. Stateless; results borrow from the
// parsed document, which its owner frees with json_value_free.
#include "Libs/json_extend.h"

#include <json-parser/json.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

// The real conversions of jansson_extend (declared here: its header brings
// jansson's names, which collide with json-parser's).
int64_t jansson_TruncateReal(double value);
uint64_t jansson_TruncateRealUnsigned(double value);
// The two declarations above repeat those of jansson_extend.h by hand and are not compared with
// them when this is compiled, so a change of signature has to be made in both places.
static int64_t TruncateReal(double value) {
    return jansson_TruncateReal(value);
}
static uint64_t TruncateRealUnsigned(double value) {
    return jansson_TruncateRealUnsigned(value);
}

// Entries compared byte-wise in document order; the first equal name wins.
static int FindMember(json_value* object, const char* name, json_value** member) {
    // The order of these tests fixes the code: no value gives -3, a value of another kind -1, and
    // a null name -2. A null name does not select the value itself, as it does in jansson_extend.
    if (!object) return -3;
    if (object->type != json_object) return -1;
    if (!name) return -2;
    // Lengths are compared before the bytes, so memcmp stays inside both names and "ab" does not
    // match "abc". The length comes from strlen, so a member name with an embedded NUL cannot be
    // found.
    size_t length = strlen(name);
    for (unsigned i = 0; i < object->u.object.length; ++i) {
        const json_object_entry& entry = object->u.object.values[i];
        if (entry.name_length == length && memcmp(entry.name, name, length) == 0) {
            *member = entry.value;
            return 0;
        }
    }
    return -2;
}

// A string read as a whole number in base 10: 0, or -4 when text is left over.
template <typename T, typename Parse>
static int ParseWhole(const json_value* string, T* result, Parse parse) {
    const char* text = string->u.string.ptr;
    char* end = nullptr;
    T value = parse(text, &end);
    // The parser must have consumed exactly the stored length: "12a" stops after 2 of 3 characters
    // and gives -4. An empty string consumes 0 of 0 and passes as 0. Digits beyond the type's
    // range are consumed as well, so they pass with the limit value the C function returns.
    if ((size_t)(end - text) != string->u.string.length) return -4;
    *result = value;
    return 0;
}

// Lookup codes are handed on unchanged and convert runs only on a member that was found. The
// result is built in a local, so a failed conversion writes nothing to out.
template <typename T, typename Convert>
static int GetAs(json_value* object, const char* name, T* out, Convert convert) {
    json_value* member = nullptr;
    int code = FindMember(object, name, &member);
    if (code != 0) return code;
    T result{};
    code = convert(member, &result);
    if (code == 0 && out) *out = result;
    return code;
}

// Fixes the base, giving ParseWhole the two-argument form that strtod already has. In base 10
// "010" is ten, and "0x10" stops after the 0 and is refused.
static long StrToL(const char* text, char** end) {
    return strtol(text, end, 10);
}
// strtoul accepts a minus sign and wraps, so "-1" read into a uint32_t gives 4294967295 with code
// 0.
static unsigned long StrToUL(const char* text, char** end) {
    return strtoul(text, end, 10);
}

// There is no kind test: a member of whatever kind is taken, including a JSON null, whereas the
// jansson node getter takes objects only.
int json_extend_getNodeByName(json_value* object, const char* name, json_value** out) {
    if (out) *out = nullptr;
    return GetAs(object, name, out, [](json_value* m, json_value** r) {
        *r = m;
        return 0;
    });
}

// The integer getters: integer (low bits), double (truncated), or a string
// that is wholly a base-10 number (strtol, or strtoul for unsigned types).
template <typename T> static int GetInteger(json_value* object, const char* name, T* out) {
    // Integers and reals are cut to the low bits of T after any 64-bit clamping: 4294967298 read
    // into a uint32_t gives 2.
    return GetAs(object, name, out, [](json_value* m, T* r) {
        switch (m->type) {
        case json_integer:
            *r = (T)m->u.integer;
            return 0;
        case json_double:
            *r = std::is_signed_v<T> ? (T)TruncateReal(m->u.dbl) : (T)TruncateRealUnsigned(m->u.dbl);
            return 0;
        case json_string:
            // The parser follows the signedness of T, but its range is that of long, whose width
            // depends on the platform; the cast to T comes afterwards.
            if constexpr (std::is_signed_v<T>) {
                long parsed;
                if (ParseWhole(m, &parsed, StrToL) != 0) return -4;
                *r = (T)parsed;
            } else {
                unsigned long parsed;
                if (ParseWhole(m, &parsed, StrToUL) != 0) return -4;
                *r = (T)parsed;
            }
            return 0;
        // Booleans, nulls, arrays and objects end here; true is not read as 1.
        default:
            return -3;
        }
    });
}

int json_extend_getIntValueByName(json_value* object, const char* name, int32_t* out) {
    return GetInteger(object, name, out);
}
int json_extend_getUIntValueByName(json_value* object, const char* name, uint32_t* out) {
    return GetInteger(object, name, out);
}
int json_extend_getULngValueByName(json_value* object, const char* name, uint64_t* out) {
    return GetInteger(object, name, out);
}
int json_extend_getUInt64ValueByName(json_value* object, const char* name, uint64_t* out) {
    return GetInteger(object, name, out);
}
int json_extend_getLngValueByName(json_value* object, const char* name, int64_t* out) {
    return GetInteger(object, name, out);
}

int json_extend_getDblValueByName(json_value* object, const char* name, double* out) {
    return GetAs(object, name, out, [](json_value* m, double* r) {
        switch (m->type) {
        case json_integer:
            *r = (double)m->u.integer;
            return 0;
        case json_double:
            *r = m->u.dbl;
            return 0;
        case json_string:
            // ParseWhole writes to the local of GetAs, so a refused string leaves the caller's out
            // alone. Exponents and fractions count as part of the number: "1e3" gives 1000 here
            // but -4 from the integer getters.
            return ParseWhole(m, r, strtod);
        default:
            return -3;
        }
    });
}

// Going through the double getter means strings are accepted here too, unlike in the jansson float
// getter. The local is set only on code 0 and is read only then.
int json_extend_getFloatValueByName(json_value* object, const char* name, float* out) {
    double value;
    int code = json_extend_getDblValueByName(object, name, &value);
    if (code == 0 && out) *out = (float)value;
    return code;
}

int json_extend_getBoolValueByName(json_value* object, const char* name, uint8_t* out) {
    return GetAs(object, name, out, [](json_value* m, uint8_t* r) {
        switch (m->type) {
        case json_boolean:
            *r = m->u.boolean ? 1 : 0;
            return 0;
        case json_integer:
            *r = m->u.integer > 0 ? 1 : 0;
            return 0;
        // Compared as a real without truncation, so 0.5 gives 1 although an integer getter would
        // read it as 0.
        case json_double:
            *r = m->u.dbl > 0 ? 1 : 0;
            return 0;
        case json_string: {
            const char* text = m->u.string.ptr;
            // Only these exact spellings count: "TRUE" and "1" give -4, although the number 1
            // gives 1.
            if (!strcmp(text, "true") || !strcmp(text, "True"))
                *r = 1;
            else if (!strcmp(text, "false") || !strcmp(text, "False"))
                *r = 0;
            else
                return -4;
            return 0;
        }
        default:
            return -3;
        }
    });
}

// The text stays inside the parsed document and becomes invalid once that is freed. A wrong kind
// gives -3 here, while the jansson string getter gives -1.
int json_extend_getStringValueByName(json_value* object, const char* name, const char** out) {
    if (out) *out = nullptr;
    return GetAs(object, name, out, [](json_value* m, const char** r) {
        if (m->type != json_string) return -3;
        *r = m->u.string.ptr;
        return 0;
    });
}

// Here out is not cleared first, so after a failure it still holds whatever the caller put in it.
int json_extend_getArrayByName(json_value* object, const char* name, json_value** out) {
    return GetAs(object, name, out, [](json_value* m, json_value** r) {
        if (m->type != json_array) return -3;
        *r = m;
        return 0;
    });
}

// Each attempt clears out, so it is null after a failed search. If the list is null or holds only
// null entries, no getter runs and out keeps its old value.
int json_extend_getNodeByName_(json_value** values, int count, const char* name, json_value** out) {
    return json_FirstOf(values, count, name, out, json_extend_getNodeByName);
}
int json_extend_getIntValueByName_(json_value** values, int count, const char* name, int32_t* out) {
    return json_FirstOf(values, count, name, out, json_extend_getIntValueByName);
}
int json_extend_getUIntValueByName_(json_value** values, int count, const char* name, uint32_t* out) {
    return json_FirstOf(values, count, name, out, json_extend_getUIntValueByName);
}
int json_extend_getLngValueByName_(json_value** values, int count, const char* name, int64_t* out) {
    return json_FirstOf(values, count, name, out, json_extend_getLngValueByName);
}
int json_extend_getULngValueByName_(json_value** values, int count, const char* name, uint64_t* out) {
    return json_FirstOf(values, count, name, out, json_extend_getULngValueByName);
}
// An unusable string in one object (-4) does not stop the search; a later object with a proper
// number still gives 0.
int json_extend_getDblValueByName_(json_value** values, int count, const char* name, double* out) {
    return json_FirstOf(values, count, name, out, json_extend_getDblValueByName);
}
int json_extend_getFloatValueByName_(json_value** values, int count, const char* name, float* out) {
    return json_FirstOf(values, count, name, out, json_extend_getFloatValueByName);
}
int json_extend_getBoolValueByName_(json_value** values, int count, const char* name, uint8_t* out) {
    return json_FirstOf(values, count, name, out, json_extend_getBoolValueByName);
}
// As with the node search, out is cleared only if at least one entry was tried, so set it before
// the call.
int json_extend_getStringValueByName_(json_value** values, int count, const char* name, const char** out) {
    return json_FirstOf(values, count, name, out, json_extend_getStringValueByName);
}
// A member of another kind gives -3 and the search moves on to the next object, whereas the
// jansson counterpart stops there with 0.
int json_extend_getArrayByName_(json_value** values, int count, const char* name, json_value** out) {
    return json_FirstOf(values, count, name, out, json_extend_getArrayByName);
}
