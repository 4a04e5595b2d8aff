#include "Libs/File.h"
#include "Libs/wString.h"
#include "TestSupport.h"
#include "core/WAllocator.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Text(const wString& s) {
    return std::string(s.buffer, s.length);
}

// The record's own promises: one buffer behind three pointers, size == length,
// terminated at length.
void ExpectSound(const wString& s) {
    ASSERT_NE(s.buffer, nullptr);
    EXPECT_EQ(static_cast<void*>(s.bytes), static_cast<void*>(s.buffer));
    EXPECT_EQ(s.raw, static_cast<void*>(s.buffer));
    EXPECT_EQ(s.size, s.length);
    EXPECT_LE(s.length, s.capacity);
    EXPECT_EQ(s.buffer[s.length], 0);
}

struct wStringTest : ::testing::Test {
    wString s;
    std::string dir;
    void SetUp() override { ASSERT_EQ(wString_Initialize(&s, 8), 0); }
    void TearDown() override {
        WAllocator_FailAfter(0);
        g_File_Platform = {};
        g_wString_Platform = {};
        wString_Dispose(&s);
        if (!dir.empty()) Test_RemoveTree(dir);
    }
    std::string Path(const char* name) {
        if (dir.empty()) dir = Test_MakeTempDir("wString");
        return dir + "/" + name;
    }
    static void WriteFile(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

} // namespace

TEST_F(wStringTest, GrowsInStepsAndKeepsRoomForTwo) {
    EXPECT_EQ(s.capacity, 8u);
    EXPECT_EQ(s.growStep, 8u);
    for (int i = 0; i < 6; i++)
        ASSERT_EQ(wString_Append(&s, "x", 1), 0);
    EXPECT_EQ(s.capacity, 8u);
    ASSERT_EQ(wString_Append(&s, "y", 1), 0);
    EXPECT_EQ(s.capacity, 16u);
    EXPECT_EQ(Text(s), "xxxxxxy");
    ExpectSound(s);
    for (uint32_t i = s.length; i <= s.capacity; i++)
        EXPECT_EQ(s.buffer[i], 0); // zero behind after growth

    wString big;
    ASSERT_EQ(wString_Initialize(&big, 64), 0);
    ASSERT_EQ(wString_ExtendBuffer(&big, 100), 0);
    EXPECT_EQ(big.capacity, 64u + 128u);
    wString_Dispose(&big);
    EXPECT_EQ(big.buffer, nullptr);
}

TEST_F(wStringTest, SizesThatPass32BitsFailInsteadOfWrapping) {
    wString other;
    EXPECT_EQ(wString_Initialize(&other, UINT32_MAX), -1);
    ASSERT_EQ(wString_Put(&s, "keep"), 0);
    EXPECT_EQ(wString_ExtendBuffer(&s, UINT32_MAX - 2), -1);
    EXPECT_EQ(wString_ExtendBuffer(&s, UINT32_MAX), -1);
    // A capacity close to the limit cannot take another step.
    s.growStep = 0x80000000u;
    EXPECT_EQ(wString_ExtendBuffer(&s, 0x80000000u), -1);
    EXPECT_EQ(wString_sprintf(&s, "%s", ""), 0);
    EXPECT_EQ(Text(s), "keep");
    ExpectSound(s);
}

TEST_F(wStringTest, OutOfMemoryLeavesContent) {
    ASSERT_EQ(wString_Put(&s, "abc"), 0);
    const std::string large(40, 'z');
    struct Op {
        const char* name;
        int (*run)(wString*, const char*);
    } ops[] = {
        {"Append", [](wString* w, const char* t) { return wString_Append(w, t, 0); }},
        {"Set", [](wString* w, const char* t) { return wString_Set(w, t); }},
        {"sprintf", [](wString* w, const char* t) { return wString_sprintf(w, "%s", t); }},
        {"Base64", [](wString* w, const char* t) { return wString_AppendAsBase64(w, t, 40); }},
        {"ReplaceAll",
         [](wString* w, const char*) { return wString_ReplaceAll(w, "b", "0123456789abcdefghij"); }},
        {"ToJSONSafe", [](wString* w, const char*) { return wString_ToJSONSafe(w); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        WAllocator_FailAfter(1);
        EXPECT_EQ(op.run(&s, large.c_str()), -1);
        WAllocator_FailAfter(0);
        EXPECT_EQ(Text(s), "abc");
        ExpectSound(s);
    }
    wString* pieces = nullptr;
    ASSERT_EQ(wString_Put(&s, ",d"), 0);
    WAllocator_FailAfter(1);
    EXPECT_EQ(wString_Split(&s, ",", &pieces), -1);
    WAllocator_FailAfter(3); // array, first piece, then the second piece fails
    EXPECT_EQ(wString_Split(&s, ",", &pieces), -2);
    EXPECT_EQ(pieces, nullptr);
}

TEST_F(wStringTest, AppendSetAndConcat) {
    EXPECT_EQ(wString_Append(&s, nullptr, 3), 0);
    EXPECT_EQ(wString_Append(&s, "abcdef", 2), 0);
    EXPECT_EQ(wString_Put(&s, "cd"), 0);
    EXPECT_EQ(wString_Put(&s, nullptr), 0);
    EXPECT_EQ(Text(s), "abcd");
    EXPECT_EQ(wString_Set(&s, nullptr), 0);
    EXPECT_EQ(Text(s), "abcd");
    EXPECT_EQ(wString_Concat(&s, &s), 0); // its own content, across a reallocation
    EXPECT_EQ(Text(s), "abcdabcd");
    EXPECT_EQ(wString_Set(&s, s.buffer + 4), 0);
    EXPECT_EQ(Text(s), "abcd");
    EXPECT_EQ(wString_SetBuffer(&s, "x\0y", 3), 0);
    EXPECT_EQ(s.length, 3u);
    EXPECT_EQ(wString_SetBuffer(&s, "long enough to grow", 0), 0);
    EXPECT_EQ(Text(s), "long enough to grow");
    ExpectSound(s);
    wString_Clear(&s);
    EXPECT_EQ(s.length, 0u);
    for (uint32_t i = 0; i <= s.capacity; i++)
        EXPECT_EQ(s.buffer[i], 0);
}

TEST_F(wStringTest, SprintfFillsExactRoomAndGrows) {
    ASSERT_EQ(wString_Put(&s, "ab"), 0);
    EXPECT_EQ(wString_sprintf(&s, "%s", "123456"), 0); // exactly capacity - length
    EXPECT_EQ(s.capacity, 8u);
    EXPECT_EQ(Text(s), "ab123456");
    EXPECT_EQ(wString_sprintf(&s, "-%d-%s", 42, std::string(50, 'q').c_str()), 0);
    EXPECT_EQ(Text(s), "ab123456-42-" + std::string(50, 'q'));
    ExpectSound(s);
}

TEST_F(wStringTest, TrimSplitAndReplace) {
    wString_Set(&s, "hello");
    wString_TrimStart(&s, 2);
    EXPECT_EQ(Text(s), "llo");
    wString_TrimEnd(&s, 1);
    EXPECT_EQ(Text(s), "ll");
    wString_TrimStart(&s, 9);
    EXPECT_EQ(s.length, 0u);
    ExpectSound(s);
    wString_Set(&s, "ab");
    wString_TrimEnd(&s, 2);
    EXPECT_EQ(s.buffer[0], 0);

    struct SplitRow {
        const char* text;
        const char* sep;
        int count;
        std::vector<std::string> pieces;
    } rows[] = {
        {"a,,b", ",", 3, {"a", "", "b"}}, {"a,", ",", 2, {"a", ""}},   {"abc", ",", 1, {"abc"}},
        {"k::v", "::", 2, {"k", "v"}},    {"aaa", "aa", 3, {"", "a"}}, // overlapping matches count, pieces do
                                                                       // not overlap
    };
    for (const SplitRow& row : rows) {
        SCOPED_TRACE(row.text);
        wString_Set(&s, row.text);
        EXPECT_EQ(wString_SplitCount(&s, row.sep), row.count);
        wString* pieces = nullptr;
        int n = wString_Split(&s, row.sep, &pieces);
        ASSERT_EQ(n, static_cast<int>(row.pieces.size()));
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(Text(pieces[i]), row.pieces[i]);
            ExpectSound(pieces[i]);
            wString_Dispose(&pieces[i]);
        }
        WAllocator_Free(pieces);
    }

    struct CharRow {
        int which;
        int result;
        const char* text;
    } chars[] = {{2, 3, "a.b_c"}, {-1, 3, "a.b_c"}, {1, 1, "a_b.c"}, {0, 2, "a_b_c"}, {3, -1, "a.b.c"}};
    for (const CharRow& row : chars) {
        SCOPED_TRACE(row.which);
        wString_Set(&s, "a.b.c");
        EXPECT_EQ(wString_ReplaceChar(&s, '.', '_', row.which), row.result);
        EXPECT_EQ(Text(s), row.text);
    }
    EXPECT_EQ(wString_FindChar(&s, 'c'), 4);
    EXPECT_EQ(wString_FindChar(&s, 'z'), -1);

    wString_Set(&s, "aaa-aaa");
    EXPECT_EQ(wString_ReplaceAll(&s, "aa", "<x>"), 9);
    EXPECT_EQ(Text(s), "<x>a-<x>a");
    EXPECT_EQ(wString_ReplaceAll(&s, "", "y"), 9);
    EXPECT_EQ(wString_ReplaceAll(&s, "<x>", ""), 3);
    EXPECT_EQ(Text(s), "a-a");
    EXPECT_EQ(wString_ReplaceAll(&s, "a-a-a", "z"), 3); // longer than the content: no match
    ExpectSound(s);
}

TEST_F(wStringTest, ScriptValues) {
    wString_Set(&s, "<script>\n var host = \"h.local\";\tvar port = 8080;\nvar empty = \"\";"
                    " var hostname = \"no\"; var last = 7;");
    wString out;
    ASSERT_EQ(wString_Initialize(&out, 16), 0);
    EXPECT_EQ(wString_GetJSStringValue(&s, "host", &out), 0);
    EXPECT_EQ(Text(out), "h.local");
    EXPECT_EQ(wString_GetJSStringValue(&s, "empty", &out), 0);
    EXPECT_EQ(out.length, 0u);
    EXPECT_EQ(wString_GetJSStringValue(&s, "missing", &out), 1);
    EXPECT_EQ(wString_GetJSStringValue(&s, "hostnam", &out), 1);
    int value = 0;
    EXPECT_EQ(wString_GetJSIntValue(&s, "port", &value), 0);
    EXPECT_EQ(value, 8080);
    EXPECT_EQ(wString_GetJSIntValue(&s, "last", &value), 0); // at the very end of the text
    EXPECT_EQ(value, 7);
    EXPECT_EQ(wString_GetJSIntValue(&s, "nothere", &value), 1);
    wString_Set(&s, "var port = 1;"); // no blank before the keyword
    EXPECT_EQ(wString_GetJSIntValue(&s, "port", &value), 1);
    wString_Dispose(&out);
}

TEST_F(wStringTest, Comparisons) {
    wString_Set(&s, "Hello world");
    EXPECT_EQ(wString_CaseCompare(&s, "HELLO"), 0);
    EXPECT_EQ(wString_Compare(&s, "Hello world"), 0);
    EXPECT_LT(wString_Compare(&s, "Hello xorld"), 0);
    EXPECT_TRUE(wString_Contains(&s, "o w"));
    EXPECT_FALSE(wString_Contains(&s, "ow"));
    EXPECT_TRUE(wString_StartsWith(&s, "Hell"));
    EXPECT_TRUE(wString_EndsWith(&s, "world"));
    EXPECT_FALSE(wString_EndsWith(&s, "Hello world!"));
    wString_Set(&s, "Help");
    EXPECT_EQ(wString_CaseCompare(&s, "hello"), 4);
    wString_Set(&s, "He");
    EXPECT_EQ(wString_CaseCompare(&s, "hello"), 3);
}

TEST_F(wStringTest, Base64Appends) {
    ASSERT_EQ(wString_AppendAsBase64(&s, "foobar", 6), 0);
    EXPECT_EQ(Text(s), "Zm9vYmFy");
    wString_Put(&s, ":");
    ASSERT_EQ(wString_AppendAsBase64(&s, "fo", 2), 0);
    EXPECT_EQ(Text(s), "Zm9vYmFy:Zm8=");
    wString_Clear(&s);
    ASSERT_EQ(wString_AppendBase64(&s, "Zm9vYg==", 8), 0);
    ASSERT_EQ(wString_AppendBase64(&s, "AP8=", 4), 0);
    EXPECT_EQ(Text(s), std::string("foob\x00\xff", 6));
    ExpectSound(s);
}

TEST_F(wStringTest, JsonEscapingAndFiltering) {
    wString_Set(&s, "a\tb/c\"d\\e\n\x01\x1f\r\b\f");
    ASSERT_EQ(wString_ToJSONSafe(&s), 0);
    EXPECT_EQ(Text(s), "a\\tb\\/c\\\"d\\\\e\\n\\u0001\\u001f\\r\\b\\f");
    ExpectSound(s);

    wString_Set(&s, "Tå \"q\"\\^`\n~ 20°C Ö\x7f");
    wString_RemoveJSONUnsafe(&s);
    EXPECT_EQ(Text(s), "Tå q~ 20°C Ö");
    ExpectSound(s);
}

TEST_F(wStringTest, EncodingAndCase) {
    char one[3] = {'\xE9', 0, 0};
    EXPECT_EQ(Internal_wString_iso8859_1_to_utf8(one, 2), 3);
    EXPECT_EQ(one[0], '\xE9');
    EXPECT_EQ(Internal_wString_iso8859_1_to_utf8(one, 3), 0);
    EXPECT_STREQ(one, "\xC3\xA9");

    wString_Set(&s, "K\xF6ln \xE5r");             // 7 bytes in a capacity-8 string
    EXPECT_EQ(wString_ConvertEncoding(&s, 0), 1); // not marked ISO-8859-1
    s.encoding = 1;
    EXPECT_EQ(wString_ConvertEncoding(&s, 0), 0);
    EXPECT_EQ(Text(s), "Köln år");
    ExpectSound(s);
    EXPECT_EQ(wString_ConvertEncoding(&s, 0), 1); // never converted twice
    EXPECT_EQ(Text(s), "Köln år");

    EXPECT_EQ(wString_toUpper(&s), 5); // the K already was
    EXPECT_EQ(Text(s), "KÖLN ÅR");
    EXPECT_EQ(wString_toLower(&s), 6);
    EXPECT_EQ(Text(s), "köln år");
}

TEST_F(wStringTest, SaveReadAndAppendFiles) {
    std::string path = Path("a.txt");
    wString_Set(&s, "first");
    EXPECT_EQ(wString_SaveToFile(&s, path.c_str(), 0), 0);
    EXPECT_EQ(ReadFile(path), "first");
    wString_Set(&s, "+more");
    EXPECT_EQ(wString_AppendToFile(&s, path.c_str(), 0), 0);
    EXPECT_EQ(ReadFile(path), "first+more");

    wString_Set(&s, ">");
    EXPECT_EQ(wString_ReadFromFilename(&s, dir.c_str(), "a.txt", 0), 0);
    EXPECT_EQ(Text(s), ">first+more");
    ExpectSound(s);

    wString_Set(&s, "by name");
    EXPECT_EQ(wString_SaveToFilename(&s, (dir + "//").c_str(), "b.txt", 1), 0);
    EXPECT_EQ(ReadFile(dir + "/b.txt"), "by name");

    // A read-only file is still readable.
    chmod(path.c_str(), 0400);
    wString_Clear(&s);
    EXPECT_EQ(wString_ReadFromFile(&s, path.c_str(), 0), 0);
    EXPECT_EQ(Text(s), "first+more");

    WriteFile(Path("empty"), "");
    EXPECT_EQ(wString_ReadFromFile(&s, Path("empty").c_str(), 0), -2);
    EXPECT_EQ(wString_ReadFromFile(&s, Path("missing").c_str(), 0), -1);
    EXPECT_EQ(wString_SaveToFile(&s, (dir + "/no/such/folder").c_str(), 0), -2);

    std::string longName(2100, 'n');
    EXPECT_EQ(wString_SaveToFilename(&s, dir.c_str(), longName.c_str(), 0), -2);
    EXPECT_EQ(wString_ReadFromFilename(&s, dir.c_str(), longName.c_str(), 0), -1);
    // Over the resolver's bound: refused, never cut to another name.
    std::string longPath = dir + "/" + std::string(1100, 'p');
    EXPECT_EQ(wString_SaveToFile(&s, longPath.c_str(), 0), -2);
}

TEST_F(wStringTest, FailedWritesKeepTheOldFile) {
    std::string path = Path("keep.txt");
    WriteFile(path, "old");
    wString_Set(&s, "new content");

    g_File_Platform.fwrite = [](const void*, size_t, size_t, FILE*) -> size_t { return 0; };
    EXPECT_EQ(wString_SaveToFile(&s, path.c_str(), 0), -3); // stalled
    EXPECT_EQ(ReadFile(path), "old");

    // One byte per write while the clock runs: the time limit ends it.
    static uint32_t clock;
    clock = 100;
    g_wString_Platform.monotonic = [] { return clock++; };
    g_File_Platform.fwrite = [](const void* d, size_t, size_t, FILE* f) -> size_t {
        return fwrite(d, 1, 1, f);
    };
    EXPECT_EQ(wString_SaveToFile(&s, path.c_str(), 3), -4);
    EXPECT_EQ(ReadFile(path), "old");
    g_File_Platform = {};
    g_wString_Platform = {};

    if (FILE* full = fopen("/dev/full", "wb")) {
        fclose(full);
        EXPECT_EQ(wString_AppendToFile(&s, "/dev/full", 0), -3);
    }

    g_File_Platform.fread = [](void*, size_t, size_t, FILE*) -> size_t { return 0; };
    wString_Clear(&s);
    EXPECT_EQ(wString_ReadFromFile(&s, path.c_str(), 0), -3);

    clock = UINT32_MAX - 1; // the deadline lies past the counter's wrap
    g_wString_Platform.monotonic = [] { return clock++; };
    g_File_Platform.fread = [](void* d, size_t, size_t, FILE* f) -> size_t { return fread(d, 1, 1, f); };
    wString_Clear(&s);
    EXPECT_EQ(wString_ReadFromFile(&s, path.c_str(), 2), -4);
    EXPECT_EQ(Text(s), "o"); // bytes read before the limit stay appended
}

TEST_F(wStringTest, ReadLines) {
    std::string path = Path("lines");
    WriteFile(path, "x\r\ny\nz");
    EXPECT_EQ(wString_CloseFile(&s), 1);
    ASSERT_EQ(wString_OpenFile(&s, path.c_str()), 0);
    EXPECT_EQ(wString_OpenFile(&s, path.c_str()), 1);
    EXPECT_EQ(wString_ReadLine(&s), 1);
    EXPECT_EQ(Text(s), "x");
    wString_Clear(&s);
    EXPECT_EQ(wString_ReadLine(&s), 1);
    EXPECT_EQ(Text(s), "y");
    wString_Clear(&s);
    Test_LogCapture log;
    EXPECT_EQ(wString_ReadLine(&s), -1);
    EXPECT_EQ(Text(s), "z");
    EXPECT_TRUE(log.contains("FOUND EOF!"));
    EXPECT_EQ(wString_CloseFile(&s), 0);

    WriteFile(path, "a\n\rb\r\rc");
    ASSERT_EQ(wString_OpenFile(&s, path.c_str()), 0);
    std::vector<std::string> lines;
    for (int n = 0; n >= 0;) {
        wString_Clear(&s);
        n = wString_ReadLine(&s);
        lines.push_back(Text(s));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(wString_RewindFile(&s, nullptr), 0);
    EXPECT_EQ(fgetc(s.file), 'c');
    // Dispose also closes a file left open.
}

TEST_F(wStringTest, PrintLogsContentAndHex) {
    wString_Set(&s, "AB");
    Test_LogCapture log;
    wString_Print(&s, "name", 1);
    wString_Print(&s, nullptr, 0);
    EXPECT_TRUE(log.contains("name = \"AB\""));
    EXPECT_TRUE(log.contains("---------------wString data(2/8)---------------: 41:42:"));
    EXPECT_TRUE(log.contains("------------------------------------------\n"));
}
