// Values in the tests written as their text: ComValues ("I32(5)") and JSON.
// A text that does not parse fails the test where it is used.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "Libs/jansson.h"
#include "core/ComValue.h"

namespace testvalues {

inline ComValue V(const char* text) {
    ComValue v;
    ComValue_Clear(&v);
    EXPECT_GT(ComValue_Parse(text, &v), 0) << text;
    return v;
}
inline std::string S(const ComValue& v) {
    return ComValue_ToString(&v);
}
inline json_t* J(const char* text) {
    json_t* json = jansson_loads(text, 0, nullptr);
    EXPECT_NE(json, nullptr) << text;
    return json;
}

} // namespace testvalues
