// json_extend: member lookups on json-parser values (the small reader used by
// the week schedules and the booking block), in the same form as
// jansson_extend: (object, member name, out), out written only on success.
//
// Codes: 0 taken; -1 the value is not an object; -2 member missing; -3 no
// value given, or wrong kind; -4 a string that is not wholly a number (or,
// for the bool getter, not one of "true", "True", "false", "False"). Number
// getters read strings in base 10; an empty string gives 0 with code 0. The
// node and string getters clear the out pointer first.
// The `_` variants try (values, count) in order, skipping null entries, and
// stop at the first 0: 0, -1 when no object was tried, else the last code.
//
// json-parser's header cannot share a translation unit with jansson's (their
// names collide), so the value type is only declared here.
#pragma once
#include <cstdint>

struct _json_value;

// The several-objects rule shared by this family and jansson_extend: try the
// values in order, skipping null entries, stop at the first 0; -1 when none
// was tried, else the last code.
template <typename V, typename T>
int json_FirstOf(V** values, int count, const char* name, T* out, int (*get)(V*, const char*, T*)) {
    int result = -1;
    if (!values) return result;
    for (int i = 0; i < count; ++i) {
        if (!values[i]) continue;
        result = get(values[i], name, out);
        if (result == 0) return 0;
    }
    return result;
}

int json_extend_getNodeByName(_json_value* object, const char* name, _json_value** out);
int json_extend_getIntValueByName(_json_value* object, const char* name, int32_t* out);
int json_extend_getUIntValueByName(_json_value* object, const char* name, uint32_t* out);
int json_extend_getUInt64ValueByName(_json_value* object, const char* name, uint64_t* out);
int json_extend_getLngValueByName(_json_value* object, const char* name, int64_t* out);
int json_extend_getULngValueByName(_json_value* object, const char* name, uint64_t* out);
int json_extend_getDblValueByName(_json_value* object, const char* name, double* out);
int json_extend_getFloatValueByName(_json_value* object, const char* name, float* out);
int json_extend_getBoolValueByName(_json_value* object, const char* name, uint8_t* out);
int json_extend_getStringValueByName(_json_value* object, const char* name, const char** out);
int json_extend_getArrayByName(_json_value* object, const char* name, _json_value** out);

int json_extend_getNodeByName_(_json_value** values, int count, const char* name, _json_value** out);
int json_extend_getIntValueByName_(_json_value** values, int count, const char* name, int32_t* out);
int json_extend_getUIntValueByName_(_json_value** values, int count, const char* name, uint32_t* out);
int json_extend_getLngValueByName_(_json_value** values, int count, const char* name, int64_t* out);
int json_extend_getULngValueByName_(_json_value** values, int count, const char* name, uint64_t* out);
int json_extend_getDblValueByName_(_json_value** values, int count, const char* name, double* out);
int json_extend_getFloatValueByName_(_json_value** values, int count, const char* name, float* out);
int json_extend_getBoolValueByName_(_json_value** values, int count, const char* name, uint8_t* out);
int json_extend_getStringValueByName_(_json_value** values, int count, const char* name, const char** out);
int json_extend_getArrayByName_(_json_value** values, int count, const char* name, _json_value** out);
