/*
 * Checks the lookup of a named member in a parsed JSON object and its conversion to C types. Each
 * test parses literals through Doc and compares both the return code and the output variable. The
 * codes seen here are 0 for success, -1 for a root that is no object, -2 for a missing name, -3
 * for an unsuitable kind and -4 for text that does not convert. The getters with a trailing
 * underscore take an array of objects and try them in order.
 */
#include "Libs/json_extend.h"
#include "TestSupport.h"

#include <json-parser/json.h>

namespace {
// Owns the tree for one scope: root stays valid until the Doc goes out of scope, and is null when
// the text does not parse.
struct Doc {
    json_value* root;
    explicit Doc(const char* text) : root(json_parse(text, strlen(text))) {}
    ~Doc() { json_value_free(root); }
};
} // namespace

TEST(json_extend, GettersByKind) {
    Doc d(R"({"i": -7, "big": 4294967301, "r": 2.9, "s": "42", "sx": "42x", "se": "", "sd": "1.25",
              "b": true, "T": "True", "t": "true", "F": "False", "U": "TRUE", "z": 0, "p": 0.5,
              "a": [1], "o": {}, "nul": null, "dup": 1, "dup": 2})");
    ASSERT_NE(d.root, nullptr);
    int32_t i = 0;
    EXPECT_EQ(json_extend_getIntValueByName(d.root, "i", &i), 0);
    EXPECT_EQ(i, -7);
    // 4294967301 is 2^32 + 5, so the 32-bit getter reports success and keeps just the low bits, 5.
    EXPECT_EQ(json_extend_getIntValueByName(d.root, "big", &i), 0);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(json_extend_getIntValueByName(d.root, "r", &i), 0);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(json_extend_getIntValueByName(d.root, "s", &i), 0);
    EXPECT_EQ(i, 42);
    EXPECT_EQ(json_extend_getIntValueByName(d.root, "se", &i), 0);
    EXPECT_EQ(i, 0); // nothing left unparsed
    // The three failing calls below must leave this 9 in place.
    i = 9;
    EXPECT_EQ(json_extend_getIntValueByName(d.root, "sx", &i), -4);
    EXPECT_EQ(json_extend_getIntValueByName(d.root, "b", &i), -3);
    EXPECT_EQ(json_extend_getIntValueByName(d.root, "missing", &i), -2);
    EXPECT_EQ(i, 9);
    EXPECT_EQ(json_extend_getIntValueByName(d.root, "dup", &i), 0);
    EXPECT_EQ(i, 1); // first entry in document order

    uint32_t u;
    EXPECT_EQ(json_extend_getUIntValueByName(d.root, "s", &u), 0);
    EXPECT_EQ(u, 42u);
    uint64_t u64;
    EXPECT_EQ(json_extend_getUInt64ValueByName(d.root, "big", &u64), 0);
    EXPECT_EQ(u64, 4294967301ull);
    EXPECT_EQ(json_extend_getULngValueByName(d.root, "sx", &u64), -4);
    int64_t l;
    EXPECT_EQ(json_extend_getLngValueByName(d.root, "i", &l), 0);
    EXPECT_EQ(l, -7);
    double dbl;
    EXPECT_EQ(json_extend_getDblValueByName(d.root, "sd", &dbl), 0);
    EXPECT_DOUBLE_EQ(dbl, 1.25);
    EXPECT_EQ(json_extend_getDblValueByName(d.root, "sx", &dbl), -4);
    float f;
    EXPECT_EQ(json_extend_getFloatValueByName(d.root, "r", &f), 0);
    EXPECT_FLOAT_EQ(f, 2.9f);

    struct BoolRow {
        const char* name;
        int code;
        uint8_t value;
    } bools[] = {{"b", 0, 1}, {"T", 0, 1}, {"t", 0, 1},  {"F", 0, 0},    {"U", -4, 7},      {"z", 0, 0},
                 {"p", 0, 1}, {"i", 0, 0}, {"a", -3, 7}, {"nul", -3, 7}, {"missing", -2, 7}};
    for (const BoolRow& row : bools) {
        SCOPED_TRACE(row.name);
        // A 7 can come from no conversion, so finding it afterwards proves that the failing getter
        // wrote nothing. In these rows a number above zero is true: 0.5 gives 1, -7 gives 0.
        uint8_t b = 7;
        EXPECT_EQ(json_extend_getBoolValueByName(d.root, row.name, &b), row.code);
        EXPECT_EQ(b, row.value);
    }

    const char* text = "preset";
    EXPECT_EQ(json_extend_getStringValueByName(d.root, "s", &text), 0);
    EXPECT_STREQ(text, "42");
    text = "preset";
    EXPECT_EQ(json_extend_getStringValueByName(d.root, "i", &text), -3);
    EXPECT_EQ(text, nullptr); // cleared first
    json_value* node = d.root;
    EXPECT_EQ(json_extend_getNodeByName(d.root, "missing", &node), -2);
    EXPECT_EQ(node, nullptr);
    // A member holding null is found with code 0, which tells it apart from a missing one.
    EXPECT_EQ(json_extend_getNodeByName(d.root, "nul", &node), 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->type, json_null);
    EXPECT_EQ(json_extend_getArrayByName(d.root, "a", &node), 0);
    EXPECT_EQ(node->type, json_array);
    EXPECT_EQ(json_extend_getArrayByName(d.root, "o", &node), -3);
}

TEST(json_extend, LookupFailuresAndSeveralObjects) {
    Doc arr("[1, 2]");
    int32_t i = 3;
    EXPECT_EQ(json_extend_getIntValueByName(nullptr, "x", &i), -3);
    EXPECT_EQ(json_extend_getIntValueByName(arr.root, "x", &i), -1);

    Doc a(R"({"k": "word", "only": 1})");
    Doc b(R"({"k": 5})");
    // For k the first object yields -4 because word is no number, the null entry is passed over,
    // and the third object supplies 5.
    json_value* values[] = {a.root, nullptr, b.root};
    EXPECT_EQ(json_extend_getIntValueByName_(values, 3, "k", &i), 0);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(json_extend_getIntValueByName_(values, 3, "none", &i), -2);
    const char* text = "preset";
    EXPECT_EQ(json_extend_getStringValueByName_(values, 3, "only", &text), -2); // the last object's code
    EXPECT_EQ(text, nullptr); // cleared by the lookups that failed
    // With nothing but null entries the code is -1, while the single-object getter above gives -3
    // for null.
    json_value* none[] = {nullptr};
    EXPECT_EQ(json_extend_getIntValueByName_(none, 1, "k", &i), -1);

    uint32_t u;
    int64_t l;
    uint64_t u64;
    double d;
    float f;
    uint8_t bo;
    json_value* node;
    EXPECT_EQ(json_extend_getUIntValueByName_(values, 3, "k", &u), 0);
    EXPECT_EQ(json_extend_getLngValueByName_(values, 3, "k", &l), 0);
    EXPECT_EQ(json_extend_getULngValueByName_(values, 3, "k", &u64), 0);
    EXPECT_EQ(json_extend_getDblValueByName_(values, 3, "k", &d), 0);
    EXPECT_EQ(json_extend_getFloatValueByName_(values, 3, "k", &f), 0);
    EXPECT_EQ(json_extend_getBoolValueByName_(values, 3, "k", &bo), 0);
    // One sum covers all six outputs: five fives and a true make 26.
    EXPECT_EQ(u + l + u64 + d + f + bo, 5 + 5 + 5 + 5.0 + 5.0f + 1);
    EXPECT_EQ(json_extend_getNodeByName_(values, 3, "k", &node), 0);
    EXPECT_EQ(node->type, json_string); // the first object answers for any kind
    EXPECT_EQ(json_extend_getArrayByName_(values, 3, "k", &node), -3);
}
