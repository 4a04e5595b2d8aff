/*
 * Checks the string helpers: trimming, splitting, comparing and allocator-backed copies. Trimming,
 * splitting and lowering work inside the caller's buffer, so the tests pass writable arrays or
 * std::string copies. The copy test switches allocation failures on through WAllocator_FailAfter
 * and off again before going on.
 */
#include "Libs/strlib.h"
#include "core/WAllocator.h"
#include <gtest/gtest.h>
#include <string>

TEST(strlib, TrimPatterns) {
    struct Row {
        const char* text;
        const char* pattern;
        const char* trimmed;    // strtrim
        const char* allRemoved; // strtrim_all
    } rows[] = {
        {"--a--", "-", "a", "a"},  {"--", "-", "", ""},
        {"xxaxx", "xx", "a", "a"}, {"a-b-c", "-", "a-b-c", "abc"},
        {"xxx", "xx", "x", "x"},   {"abc", "", "abc", "abc"},
        {"", "-", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " / " + row.pattern);
        std::string a = row.text, b = row.text;
        // The pattern is matched as a whole: xxx loses one xx and keeps the last x. The result is
        // the new length.
        EXPECT_EQ(strtrim(a.data(), row.pattern), static_cast<int>(strlen(row.trimmed)));
        EXPECT_STREQ(a.c_str(), row.trimmed);
        EXPECT_EQ(strtrim_all(b.data(), row.pattern), static_cast<int>(strlen(row.allRemoved)));
        EXPECT_STREQ(b.c_str(), row.allRemoved);
    }
}

TEST(strlib, SplitInPlace) {
    char text[] = "a;b;;c";
    LinkedList list;
    LinkedList_Initialize(&list);
    EXPECT_EQ(strspl(text, ";", &list), 4);
    ASSERT_EQ(list.count, 4);
    const char* expected[] = {"a", "b", "", "c"};
    for (int i = 0; i < 4; i++) {
        // Pieces point into text rather than to copies, so the buffer must outlive the list.
        auto* piece = static_cast<char*>(LinkedList_Get(&list, i));
        EXPECT_GE(piece, text);
        EXPECT_LT(piece, text + sizeof text);
        EXPECT_STREQ(piece, expected[i]);
    }
    LinkedList_Dispose(&list);

    char two[] = "k==v";
    LinkedList_Initialize(&list);
    EXPECT_EQ(strspl(two, "==", &list), 2);
    EXPECT_STREQ(static_cast<char*>(LinkedList_GetLast(&list)), "v");
    LinkedList_Dispose(&list);
}

TEST(strlib, CompareAndSuffix) {
    EXPECT_EQ(strcmpi("Abc", "aBC"), 0);
    EXPECT_LT(strcmpi("ab", "abc"), 0);
    EXPECT_GT(strcmpi("abd", "ABC"), 0);
    EXPECT_TRUE(strEndsWith("config.json", ".json"));
    EXPECT_FALSE(strEndsWith("json", "config.json"));
    char text[] = "MiXeD 1";
    strToLower(text);
    EXPECT_STREQ(text, "mixed 1");
}

TEST(strlib, CopiesComeFromTheAllocator) {
    char* text = strdup_("old");
    ASSERT_NE(text, nullptr);
    char* before = text;
    strset(&text, nullptr);
    // A null value leaves the old string, and even its address, alone.
    EXPECT_EQ(text, before);
    WAllocator_FailAfter(1);
    // With the allocation failing, the old text must survive, so it may not be released before the
    // new copy exists.
    strset(&text, "new");
    WAllocator_FailAfter(0);
    EXPECT_STREQ(text, "old");
    strset(&text, "new");
    EXPECT_STREQ(text, "new");
    WAllocator_Free(text);
    WAllocator_FailAfter(1);
    EXPECT_EQ(strdup_("x"), nullptr);
    WAllocator_FailAfter(0);
}
