#include "Libs/FolderPath.h"
#include "TestSupport.h"
#include <string>

TEST(FolderPath, CollapsesSlashRuns) {
    struct Row {
        const char* path;
        const char* resolved;
    } rows[] = {
        {"a//b///c", "a/b/c"},          {"/x//", "/x/"}, {"apps//x///config.json", "apps/x/config.json"},
        {"config.json", "config.json"}, {"", ""},        {"////", "/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        char* got = Folder_GetFullPath(row.path);
        ASSERT_EQ(got, g_FolderBuffer);
        EXPECT_STREQ(got, row.resolved);
    }
    snprintf(g_FolderBuffer, g_FolderBuffer_Size, "a//b");
    EXPECT_EQ(Folder_RemoveDoubleSlashes(), g_FolderBuffer + 3);
    EXPECT_STREQ(g_FolderBuffer, "a/b");
    EXPECT_STREQ(Folder_GetFullPath(g_FolderBuffer), "a/b");
}

TEST(FolderPath, RefusesWhatWouldBeCutOrMisdirected) {
    std::string longest(1023, 'p');
    ASSERT_NE(Folder_GetFullPath(longest.c_str()), nullptr);
    EXPECT_EQ(std::string(g_FolderBuffer), longest);

    Test_LogCapture log;
    std::string tooLong(1024, 'q');
    EXPECT_EQ(Folder_GetFullPath(tooLong.c_str()), nullptr);
    EXPECT_TRUE(log.contains("path too long (1024 characters, at most 1023)"));
    // A null path must not hand back the previous result (another file).
    ASSERT_NE(Folder_GetFullPath("previous.json"), nullptr);
    EXPECT_EQ(Folder_GetFullPath(nullptr), nullptr);
    EXPECT_TRUE(log.contains("null path"));
}
