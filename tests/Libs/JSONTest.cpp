#include "Libs/JSON.h"
#include "Libs/hex.h"
#include "TestSupport.h"
#include "core/NLog.h"

#include <string>

namespace {
struct Doc {
    json_t* root;
    explicit Doc(const char* text) : root(jansson_parse(text)) {}
    ~Doc() { jansson_free(root); }
};
} // namespace

TEST(JSON, PathLookups) {
    Doc d(R"({"timezone": {"TZ": "CET-1CEST", "sub": {"deep": "yes"}},
              "a": {"b": {"c": "abc"}}, "s": "flat", "n": 5, "arr": [1, {"x": "in array"}]})");
    ASSERT_NE(d.root, nullptr);
    struct Row {
        const char* path;
        const char* expected; // null: nothing found
    } rows[] = {
        {"timezone/TZ", "CET-1CEST"},
        {"/timezone/TZ", "CET-1CEST"},
        {"timezone/sub/deep", "yes"},
        {"a/b/c", "abc"},
        {"/a/b/c", "abc"},
        {"s", "flat"},
        {"/s", "flat"},
        {"a//b/c", nullptr},
        {"a/b//c", nullptr},
        {"//a/b/c", nullptr},
        {"a/b/c/", nullptr},
        {"a/x/c", nullptr},
        {"", nullptr},
        {"arr/1/x", nullptr},
        {"n/x", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        int status = 99;
        const char* got = JSON_getString(d.root, row.path, "DEF", &status);
        if (row.expected) {
            EXPECT_STREQ(got, row.expected);
            EXPECT_EQ(status, 0);
        } else {
            EXPECT_STREQ(got, "DEF");
            EXPECT_EQ(status, -1);
        }
    }
    EXPECT_EQ(JSON_getObject(d.root, nullptr), nullptr);
    EXPECT_EQ(JSON_getObject(nullptr, "a/b"), nullptr);
}

TEST(JSON, WholeNameWithSlashWinsAndSegmentsUseTheSharedBuffer) {
    Doc d(R"({"timezone": {"TZ": "nested"}, "timezone/TZ": "whole"})");
    EXPECT_STREQ(JSON_getString(d.root, "timezone/TZ", nullptr, nullptr), "whole");

    Doc e(R"({"timezone": {"TZ": "nested"}})");
    strcpy(g_StringBuffer, "previous text");
    EXPECT_STREQ(JSON_getString(e.root, "timezone/TZ", nullptr, nullptr), "nested");
    EXPECT_STREQ(g_StringBuffer, "timezone"); // the lookup overwrote the shared area

    // A path that is itself a text in the shared area (from an earlier
    // conversion) still walks: each segment moves to the front over the rest.
    Doc p(R"({"a": {"bbbbbbbb": {"c": "deep"}}})");
    strcpy(g_StringBuffer, "a/bbbbbbbb/c");
    EXPECT_STREQ(JSON_getString(p.root, g_StringBuffer, nullptr, nullptr), "deep");

    // Segments of 4096 characters or more find nothing (and never overrun the area).
    std::string big(4095, 'k');
    std::string text = "{\"" + big + "\": {\"v\": 1}}";
    Doc f(text.c_str());
    int status = 0;
    EXPECT_EQ(JSON_getInt(f.root, (big + "/v").c_str(), -5, &status), 1);
    EXPECT_EQ(status, 0);
    std::string huge(4096, 'k');
    text = "{\"" + huge + "\": {\"v\": 1}}";
    Doc g(text.c_str());
    EXPECT_EQ(JSON_getInt(g.root, (huge + "/v").c_str(), -5, &status), -5);
    EXPECT_EQ(status, -1);
}

TEST(JSON, GetterKindsAndConversions) {
    Doc d(R"({"i": 300, "big": 4294967297, "neg": -1, "r": 2.9, "nr": -2.9, "s": "12abc", "t": "abc",
              "ds": "2.5x", "b": true, "f": false, "one": 1, "arr": [1], "o": {}, "nul": null,
              "huge": 1e300})");
    int st;
    EXPECT_EQ(JSON_getUInt8(d.root, "i", 7, &st), 44); // low 8 bits of 300
    EXPECT_EQ(st, 0);
    EXPECT_EQ(JSON_getUInt32(d.root, "big", 7, &st), 1u);
    EXPECT_EQ(JSON_getUInt32(d.root, "neg", 7, &st), 0xFFFFFFFFu);
    EXPECT_EQ(JSON_getUInt64(d.root, "big", 7, &st), 4294967297ull);
    EXPECT_EQ(JSON_getUInt32(d.root, "r", 7, &st), 7u);
    EXPECT_EQ(st, -2);
    EXPECT_EQ(JSON_getInt(d.root, "r", 7, &st), 2);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(JSON_getInt(d.root, "nr", 7, &st), -2);
    EXPECT_EQ(JSON_getInt(d.root, "s", 7, &st), 12);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(JSON_getInt(d.root, "t", 7, &st), 0);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(JSON_getInt(d.root, "big", 7, &st), 1);
    EXPECT_EQ(JSON_getInt(d.root, "b", 7, &st), 7);
    EXPECT_EQ(st, -2);
    EXPECT_EQ(JSON_getInt(d.root, "huge", 7, &st), -1); // clamped before taking the low bits
    EXPECT_EQ(st, 0);
    EXPECT_DOUBLE_EQ(JSON_getDouble(d.root, "r", 0, &st), 2.9);
    EXPECT_DOUBLE_EQ(JSON_getDouble(d.root, "i", 0, &st), 300.0);
    EXPECT_DOUBLE_EQ(JSON_getDouble(d.root, "ds", 0, &st), 2.5);
    EXPECT_EQ(st, 0);
    EXPECT_DOUBLE_EQ(JSON_getDouble(d.root, "o", 1.5, &st), 1.5);
    EXPECT_EQ(st, -2);
    EXPECT_TRUE(JSON_getBool(d.root, "b", false, &st));
    EXPECT_FALSE(JSON_getBool(d.root, "f", true, &st));
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(JSON_getBool(d.root, "one", true, &st));
    EXPECT_EQ(st, -2);
    EXPECT_FALSE(JSON_getBool(d.root, "nul", false, &st));
    EXPECT_EQ(st, -2);
    json_t* def = jansson_array();
    EXPECT_EQ(JSON_getArray(d.root, "arr", def, &st), jansson_object_get(d.root, "arr"));
    EXPECT_EQ(JSON_getArray(d.root, "o", def, &st), def);
    EXPECT_EQ(st, -2);
    EXPECT_EQ(JSON_getArray(d.root, "missing", def, &st), def);
    EXPECT_EQ(st, -1);
    jansson_decref(def);
    EXPECT_STREQ(JSON_getString(d.root, "i", "D", &st), "D");
    EXPECT_EQ(st, -2);
    // The status pointer is optional.
    EXPECT_EQ(JSON_getUInt32(d.root, "i", 0, nullptr), 300u);
}

TEST(JSON, CompatibilityWrappers) {
    Doc d(R"({"a": {"s": "t", "i": -3, "b": true, "f": 1.5, "l": [], "o": {"k": 1}}})");
    EXPECT_STREQ(jansson_loadString(d.root, "a/s", "x"), "t");
    EXPECT_EQ(jansson_loadInt(d.root, "a/i", 0), -3);
    EXPECT_EQ(jansson_loadUInt(d.root, "a/i", 0), -3);
    EXPECT_TRUE(jansson_loadBool(d.root, "a/b", false));
    EXPECT_FLOAT_EQ(jansson_loadFloat(d.root, "a/f", 0), 1.5f);
    EXPECT_EQ(jansson_loadArray(d.root, "a/l", nullptr), jansson_getPath(d.root, "a.l"));
    EXPECT_EQ(jansson_loadObject(d.root, "a/o", nullptr), jansson_getPath(d.root, "a.o"));
    EXPECT_EQ(jansson_loadObject(d.root, "a/zz", d.root), d.root);
}

TEST(JSON, MergeKeepsTargetMembersAndReplacesArrays) {
    Doc source(R"({"a": {"x": 1}, "b": [1]})");
    Doc target(R"({"a": {"y": 2}, "b": [3, 4], "c": 5})");
    Doc expected(R"({"a": {"y": 2, "x": 1}, "b": [1], "c": 5})");
    ASSERT_EQ(JSON_update(source.root, target.root), 0);
    EXPECT_TRUE(jansson_equal(target.root, expected.root));
    // The target holds its own reference: the source can go first.
    json_t* b = jansson_object_get(source.root, "b");
    EXPECT_EQ(jansson_object_get(target.root, "b"), b);
    EXPECT_EQ(b->refcount, 2u);

    Doc scalarOverObject(R"({"a": 7})");
    ASSERT_EQ(jansson_update(scalarOverObject.root, target.root), 0);
    EXPECT_EQ(jansson_integer_value(jansson_object_get(target.root, "a")), 7);

    json_t* notObject = jansson_array();
    EXPECT_EQ(JSON_update(notObject, target.root), -1);
    EXPECT_EQ(JSON_update(source.root, notObject), -1);
    EXPECT_EQ(JSON_update(nullptr, target.root), -1);
    jansson_decref(notObject);
    // Merging an object into itself changes nothing and frees nothing.
    ASSERT_EQ(JSON_update(target.root, target.root), 0);
    EXPECT_EQ(jansson_integer_value(jansson_object_get(target.root, "c")), 5);
}

TEST(JSON, PrintfLogsIndentedWithTabs) {
    Test_LogCapture log;
    int level = NLog_GetGlobalLevel();
    NLog_SetGlobalLevel(NLOG_TRC);
    JSON_Printf(nullptr);
    EXPECT_TRUE(log.contains("JSON_Printf: JSON is NULL"));
    Doc d(R"({"a": {"b": 1}})");
    JSON_Printf(d.root);
    EXPECT_TRUE(log.contains("{\n\t\"a\": {\n\t\t\"b\": 1\n\t}\n}")) << log.text;
    NLog_SetGlobalLevel(level);
}
