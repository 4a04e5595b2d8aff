#include "Libs/jansson_extend.h"
#include "TestSupport.h"

#include <cmath>

namespace {
struct Doc {
    json_t* root;
    explicit Doc(const char* text) : root(jansson_parse(text)) {}
    ~Doc() { jansson_free(root); }
};
} // namespace

TEST(jansson_extend, GettersByKind) {
    Doc d(R"({"i": -7, "u": 4294967301, "r": 3.9, "nr": -3.9, "s": "3.5", "sx": "3.5x", "se": "",
              "t": true, "f": false, "z": 0, "p": 0.5, "o": {"k": 1}, "a": [1], "nul": null,
              "nan_ish": 1e300})");
    int32_t i = 11;
    EXPECT_EQ(jansson_extend_getIntValueByName(d.root, "i", &i), 0);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(jansson_extend_getIntValueByName(d.root, "u", &i), 0);
    EXPECT_EQ(i, 5); // low 32 bits
    EXPECT_EQ(jansson_extend_getIntValueByName(d.root, "nr", &i), 0);
    EXPECT_EQ(i, -3);
    i = 11;
    EXPECT_EQ(jansson_extend_getIntValueByName(d.root, "s", &i), -3);
    EXPECT_EQ(jansson_extend_getIntValueByName(d.root, "missing", &i), -2);
    EXPECT_EQ(i, 11); // untouched on failure

    uint32_t u = 0;
    EXPECT_EQ(jansson_extend_getUIntValueByName(d.root, "r", &u), 0);
    EXPECT_EQ(u, 3u);
    uint64_t u64 = 0;
    EXPECT_EQ(jansson_extend_getUInt64ValueByName(d.root, "u", &u64), 0);
    EXPECT_EQ(u64, 4294967301ull);
    EXPECT_EQ(jansson_extend_getULngValueByName(d.root, "nan_ish", &u64), 0);
    EXPECT_EQ(u64, UINT64_MAX); // clamped, not an undefined cast
    int64_t l = 0;
    EXPECT_EQ(jansson_extend_getLngValueByName(d.root, "nr", &l), 0);
    EXPECT_EQ(l, -3);
    EXPECT_EQ(jansson_extend_getLngValueByName(d.root, "nan_ish", &l), 0);
    EXPECT_EQ(l, INT64_MAX);

    double dbl = 0;
    EXPECT_EQ(jansson_extend_getDblValueByName(d.root, "s", &dbl), 0);
    EXPECT_DOUBLE_EQ(dbl, 3.5);
    EXPECT_EQ(jansson_extend_getDblValueByName(d.root, "sx", &dbl), -4);
    EXPECT_EQ(jansson_extend_getDblValueByName(d.root, "se", &dbl), -4);
    EXPECT_EQ(jansson_extend_getDblValueByName(d.root, "i", &dbl), 0);
    EXPECT_DOUBLE_EQ(dbl, -7.0);
    EXPECT_EQ(jansson_extend_getDblValueByName(d.root, "t", &dbl), -3);
    float fl = 0;
    EXPECT_EQ(jansson_extend_getFloatValueByName(d.root, "r", &fl), 0);
    EXPECT_FLOAT_EQ(fl, 3.9f);
    EXPECT_EQ(jansson_extend_getFloatValueByName(d.root, "s", &fl), -3);

    struct BoolRow {
        const char* name;
        int code;
        uint8_t value;
    } bools[] = {{"t", 0, 1}, {"f", 0, 0},  {"i", 0, 0},    {"z", 0, 0},       {"p", 0, 1},
                 {"u", 0, 1}, {"s", -3, 9}, {"nul", -3, 9}, {"missing", -2, 9}};
    for (const BoolRow& row : bools) {
        SCOPED_TRACE(row.name);
        uint8_t b = 9;
        EXPECT_EQ(jansson_extend_getBoolValueByName(d.root, row.name, &b), row.code);
        EXPECT_EQ(b, row.value);
    }

    const char* text = nullptr;
    EXPECT_EQ(jansson_extend_getStringValueByName(d.root, "s", &text), 0);
    EXPECT_STREQ(text, "3.5");
    EXPECT_EQ(jansson_extend_getStringValueByName(d.root, "i", &text), -1);
    EXPECT_EQ(jansson_extend_getStringValueByName(d.root, "missing", &text), -2);

    json_t* node = nullptr;
    EXPECT_EQ(jansson_extend_getNodeByName(d.root, "o", &node), 0);
    EXPECT_EQ(node, jansson_object_get(d.root, "o"));
    EXPECT_EQ(jansson_extend_getNodeByName(d.root, "a", &node), -3);

    json_t* arr = d.root; // callers preset it
    EXPECT_EQ(jansson_extend_getArrayByName(d.root, "s", &arr), 0);
    EXPECT_EQ(arr, d.root);
    EXPECT_EQ(jansson_extend_getArrayByName(d.root, "a", &arr), 0);
    EXPECT_EQ(arr, jansson_object_get(d.root, "a"));
    EXPECT_EQ(jansson_extend_getArrayByName(d.root, "missing", &arr), -2);
}

TEST(jansson_extend, NullNameReadsTheValueItself) {
    json_t* n = jansson_integer(42);
    int32_t i = 0;
    EXPECT_EQ(jansson_extend_getIntValueByName(n, nullptr, &i), 0);
    EXPECT_EQ(i, 42);
    EXPECT_EQ(jansson_extend_getIntValueByName(nullptr, nullptr, &i), -3);
    EXPECT_EQ(jansson_extend_getIntValueByName(nullptr, "x", &i), -2);
    EXPECT_EQ(jansson_extend_getIntValueByName(n, "x", &i), -2); // not an object: missing
    const char* text;
    EXPECT_EQ(jansson_extend_getStringValueByName(nullptr, nullptr, &text), -1);
    json_t* s = jansson_string("12.25");
    double d = 0;
    EXPECT_EQ(jansson_extend_getDblValueByName(s, nullptr, &d), 0);
    EXPECT_DOUBLE_EQ(d, 12.25);
    // A string with an embedded NUL is not wholly a number.
    json_t* embedded = jansson_stringn("1\0002", 3);
    EXPECT_EQ(jansson_extend_getDblValueByName(embedded, nullptr, &d), -4);
    jansson_decref(embedded);
    jansson_decref(s);
    jansson_decref(n);
}

TEST(jansson_extend, SeveralObjectsInTurn) {
    json_t* first = jansson_parse(R"({"other": 1, "k": "text"})");
    json_t* second = jansson_parse(R"({"k": 2})");
    json_t* values[] = {first, nullptr, second};
    int32_t i = -1;
    EXPECT_EQ(jansson_extend_getIntValueByName_(values, 3, "k", &i), 0);
    EXPECT_EQ(i, 2); // the first answered -3, the second was absent
    i = -1;
    EXPECT_EQ(jansson_extend_getIntValueByName_(values, 3, "none", &i), -2);
    EXPECT_EQ(i, -1);
    const char* text = nullptr;
    EXPECT_EQ(jansson_extend_getStringValueByName_(values, 3, "k", &text), 0);
    EXPECT_STREQ(text, "text");
    json_t* reversed[] = {second, first};
    EXPECT_EQ(jansson_extend_getStringValueByName_(reversed, 2, "other", &text), -1); // last object's code
    json_t* absent[] = {nullptr, nullptr};
    EXPECT_EQ(jansson_extend_getIntValueByName_(absent, 2, "k", &i), -1);
    EXPECT_EQ(jansson_extend_getIntValueByName_(values, 0, "k", &i), -1);
    EXPECT_EQ(jansson_extend_getIntValueByName_(nullptr, 3, "k", &i), -1);
    // One call of each remaining variant, so none is miswired.
    uint32_t u;
    uint64_t u64;
    int64_t l;
    double d;
    float f;
    uint8_t b;
    json_t* node = nullptr;
    EXPECT_EQ(jansson_extend_getUIntValueByName_(values, 3, "k", &u), 0);
    EXPECT_EQ(jansson_extend_getUInt64ValueByName_(values, 3, "k", &u64), 0);
    EXPECT_EQ(jansson_extend_getLngValueByName_(values, 3, "k", &l), 0);
    EXPECT_EQ(jansson_extend_getULngValueByName_(values, 3, "k", &u64), 0);
    EXPECT_EQ(jansson_extend_getDblValueByName_(values, 3, "k", &d), 0);
    EXPECT_EQ(jansson_extend_getFloatValueByName_(values, 3, "k", &f), 0);
    EXPECT_EQ(jansson_extend_getBoolValueByName_(values, 3, "k", &b), 0);
    EXPECT_EQ(u + u64 + l + d + f + b, 2 + 2 + 2 + 2.0 + 2.0f + 1);
    EXPECT_EQ(jansson_extend_getNodeByName_(values, 3, "k", &node), -3);
    EXPECT_EQ(jansson_extend_getArrayByName_(values, 3, "k", &node), 0); // answered by the first
    EXPECT_EQ(node, nullptr);
    jansson_decref(first);
    jansson_decref(second);
}

TEST(jansson_extend, KindCheckAndRealConversions) {
    json_t* v = jansson_parse(R"({"s": "x", "n": 1})");
    EXPECT_EQ(jansson_extend_check(v, "s", JSON_STRING), 0);
    EXPECT_EQ(jansson_extend_check(v, "n", JSON_STRING), -2);
    EXPECT_EQ(jansson_extend_check(v, "zz", JSON_STRING), -1);
    EXPECT_EQ(jansson_extend_check(nullptr, "s", JSON_STRING), -1);
    jansson_decref(v);

    EXPECT_EQ(jansson_TruncateReal(NAN), 0);
    EXPECT_EQ(jansson_TruncateReal(-1e30), INT64_MIN);
    EXPECT_EQ(jansson_TruncateReal(-2.7), -2);
    EXPECT_EQ(jansson_TruncateRealUnsigned(-1.0), UINT64_MAX); // wraps like the integer -1
    EXPECT_EQ(jansson_TruncateRealUnsigned(1.8446744073709552e19), UINT64_MAX);
    EXPECT_EQ(jansson_TruncateRealUnsigned(1.2e19), 12000000000000000000ull);
}
