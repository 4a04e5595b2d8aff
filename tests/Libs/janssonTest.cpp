#include "Libs/jansson.h"
#include "TestSupport.h"
#include "core/NLog.h"
#include "core/WAllocator.h"

#include <fstream>
#include <sstream>
#include <string>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

static std::string Dump(const json_t* v, size_t flags) {
    char* text = jansson_dumps(v, flags);
    std::string s = text ? text : "<null>";
    jansson_free_text(text);
    return s;
}

TEST(jansson, IndentationIsTabsPerLevel) {
    json_t* v = jansson_parse(R"({"a": [1, {"k": "x  y\n"}], "e": {}})");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Dump(v, JSON_COMPACT), R"({"a":[1,{"k":"x  y\n"}],"e":{}})");
    EXPECT_EQ(Dump(v, JSON_INDENT(1)),
              "{\n\t\"a\": [\n\t\t1,\n\t\t{\n\t\t\t\"k\": \"x  y\\n\"\n\t\t}\n\t],\n\t\"e\": {}\n}");
    EXPECT_EQ(Dump(v, JSON_INDENT(2)), "{\n\t\t\"a\": [\n\t\t\t\t1,\n\t\t\t\t{\n\t\t\t\t\t\t\"k\": \"x  "
                                       "y\\n\"\n\t\t\t\t}\n\t\t],\n\t\t\"e\": {}\n}");
    // 516: indentation 4 with any value at the top.
    json_t* n = jansson_integer(5);
    EXPECT_EQ(Dump(n, 516), "5");
    EXPECT_EQ(Dump(n, 4), "<null>");
    jansson_decref(n);
    // Control characters are escaped, never written raw.
    json_t* s = jansson_pack("{s:s}", "c", "\x01\x1f");
    EXPECT_EQ(Dump(s, JSON_COMPACT), R"({"c":"\u0001\u001F"})");
    jansson_decref(s);
    jansson_decref(v);
}

TEST(jansson, SmallHelpers) {
    json_t* v = jansson_parse(R"({"s": "text", "n": 1, "list": [{"name": "zero"}, {"name": "one"}],
                                 "o": {"p": {"q": 3}}})");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(jansson_parse("{not json"), nullptr);
    EXPECT_EQ(jansson_parse(nullptr), nullptr);
    EXPECT_STREQ(jansson_readString(v, "s"), "text");
    EXPECT_EQ(jansson_readString(v, "n"), g_jansson_EmptyString);
    EXPECT_EQ(jansson_readString(v, "missing"), g_jansson_EmptyString);
    EXPECT_STREQ(js_getString(v, "s"), "text");
    EXPECT_EQ(js_getString(v, "n"), nullptr);
    EXPECT_EQ(js_getString(nullptr, "s"), nullptr);

    json_t* list = jansson_object_get(v, "list");
    EXPECT_EQ(jansson_getPath(v, "list.1"), jansson_array_get(list, 1));
    EXPECT_EQ(jansson_getPath(v, "list.2"), nullptr);
    EXPECT_EQ(jansson_getPath(v, "list.-1"), nullptr);
    EXPECT_EQ(jansson_getPath(v, "list.99999999999999999999"), nullptr);
    EXPECT_STREQ(jansson_string_value(jansson_getPath(v, "list.1.name")), "one");
    EXPECT_EQ(jansson_getPath(v, "list"), list);
    EXPECT_EQ(jansson_integer_value(jansson_getPath(v, "o.p.q")), 3);
    EXPECT_EQ(jansson_getPath(v, "s.x"), nullptr);
    EXPECT_EQ(jansson_getPath(v, "o..p"), nullptr);
    EXPECT_EQ(jansson_getPath(nullptr, "o"), nullptr);
    EXPECT_EQ(jansson_getPath(v, nullptr), nullptr);

    // jansson_object_set keeps the caller's reference.
    json_t* item = jansson_string("kept");
    ASSERT_EQ(jansson_object_set(v, "item", item), 0);
    EXPECT_EQ(item->refcount, 2u);
    jansson_decref(item);
    jansson_printf("unused", v); // no output, no fault
    jansson_printf("unused", nullptr);
    jansson_free(v);
    jansson_free(nullptr);
}

TEST(jansson, AllocatorHooksGoThroughWAllocator) {
    jansson_InstallAllocator();
    WAllocator_FailAfter(1);
    EXPECT_EQ(jansson_object(), nullptr);
    WAllocator_FailAfter(0);
    json_t* v = jansson_pack("{s:i}", "a", 1);
    ASSERT_NE(v, nullptr);
    char* text = jansson_dumps(v, JSON_COMPACT);
    ASSERT_NE(text, nullptr);
    jansson_free_text(text);
    jansson_decref(v);
}

class janssonFiles : public ::testing::Test {
  protected:
    void SetUp() override { dir = Test_MakeTempDir("jansson"); }
    void TearDown() override { Test_RemoveTree(dir); }
    std::string dir;
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(janssonFiles, DumpIsAtomicAndLoadReadsItBack) {
    std::string path = dir + "//config.json";
    json_t* v = jansson_pack("{s:{s:i}}", "a", "b", 1);
    ASSERT_EQ(jansson_dump_file(v, path.c_str(), JSON_INDENT(1)), 0);
    EXPECT_EQ(Read(dir + "/config.json"), "{\n\t\"a\": {\n\t\t\"b\": 1\n\t}\n}");
    // Nothing else left in the folder (the temporary file was renamed).
    ASSERT_EQ(access((dir + "/config.json").c_str(), R_OK), 0);
    int entries = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            entries += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(entries, 1);

    Test_LogCapture log;
    int level = NLog_GetGlobalLevel();
    NLog_SetGlobalLevel(NLOG_TRC);
    json_error_t error;
    json_t* back = jansson_load_file(path.c_str(), 0, &error);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(jansson_equal(back, v));
    EXPECT_TRUE(log.contains(("Loading JSON file: " + dir + "/config.json").c_str())) << log.text;
    jansson_decref(back);
    NLog_SetGlobalLevel(level);

    EXPECT_EQ(jansson_load_file((dir + "/missing.json").c_str(), 0, &error), nullptr);
    EXPECT_NE(error.text[0], '\0');
    EXPECT_EQ(jansson_load_file(nullptr, 0, &error), nullptr);
    // A folder that does not exist: failure, and no stray file anywhere.
    EXPECT_EQ(jansson_dump_file(v, (dir + "/no/such/dir/x.json").c_str(), 0), -1);
    EXPECT_EQ(jansson_dump_file(nullptr, path.c_str(), 0), -1);
    std::string tooLong = dir + "/" + std::string(1100, 'n');
    EXPECT_EQ(jansson_dump_file(v, tooLong.c_str(), 0), -1);
    jansson_decref(v);
}

TEST_F(janssonFiles, FailedRewriteKeepsTheOldFile) {
    std::string path = dir + "/keep.json";
    json_t* v = jansson_pack("{s:i}", "old", 1);
    ASSERT_EQ(jansson_dump_file(v, path.c_str(), 0), 0);
    jansson_decref(v);
    // A value the serialiser refuses (a bare number without encode-any).
    json_t* n = jansson_integer(3);
    EXPECT_EQ(jansson_dump_file(n, path.c_str(), 0), -1);
    jansson_decref(n);
    EXPECT_EQ(Read(path), R"({"old": 1})");
}
