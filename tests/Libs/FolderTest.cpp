#include "Libs/File.h"
#include "Libs/Folder.h"
#include "FileTestHelpers.h"
#include "TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool IsLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Entry names of a listing in the order it gives them, "." and ".." left out.
std::vector<std::string> ListNames(const char* path) {
    std::vector<std::string> names;
    FolderListing listing;
    if (Folder_Open(&listing, path) != 0) return names;
    FolderItem item;
    for (; Folder_HasNext(&listing); Folder_Next(&listing))
        if (Folder_ReadItem(&listing, &item) == 0 && strcmp(item.name, ".") && strcmp(item.name, ".."))
            names.push_back(item.name);
    Folder_Close(&listing);
    return names;
}

const std::string kProtected = std::string(FILE_PROTECTED_KEY_PREFIX) + ".public";

} // namespace

class FolderTest : public FileTest_InScratchDir {
  protected:
    FolderTest() : FileTest_InScratchDir("Folder") {}
};

TEST_F(FolderTest, CreateExistsAndEmpty) {
    EXPECT_EQ(Folder_Create("a"), 0);
    Test_LogCapture log;
    EXPECT_EQ(Folder_Create("a"), 1);
    EXPECT_EQ(log.text, ""); // an existing folder is not worth a line
    FileTest_Write("file", "x");
    EXPECT_EQ(Folder_Create("file"), 1);
    EXPECT_EQ(Folder_Create("missing/b"), -1);
    EXPECT_TRUE(log.contains("mkdir(missing/b) failed: 2"));

    EXPECT_EQ(Folder_Exists("a"), 1);
    EXPECT_EQ(Folder_Exists("file"), 0);
    EXPECT_EQ(Folder_Exists("missing"), 0);
    EXPECT_EQ(Folder_isEmpty("a"), 1);
    EXPECT_EQ(Folder_isEmpty("missing"), 1);
    FileTest_Write("a/x", "");
    EXPECT_EQ(Folder_isEmpty("a"), 0);

    EXPECT_EQ(Folder_CreateRecursive("p//q/r/"), 0);
    EXPECT_EQ(Folder_Exists("p/q/r"), 1);
    EXPECT_EQ(Folder_CreateRecursive((dir + "/s/t").c_str()), 0); // a leading '/' is not a step
    EXPECT_EQ(Folder_Exists("s/t"), 1);
    EXPECT_EQ(Folder_CreateRecursive(""), -1);

    EXPECT_EQ(Folder_Rename("p", "p2"), 0);
    EXPECT_EQ(Folder_Move("p2//q", "q2"), 0);
    EXPECT_EQ(Folder_Exists("q2/r"), 1);
    EXPECT_EQ(Folder_Rename("p", "p3"), -1);
}

TEST_F(FolderTest, ListingItems) {
    Folder_Create("d");
    FileTest_Write("d/archive.tar.gz", "x");
    FileTest_Write("d/noext", "");
    Folder_Create("d/sub");
    FolderListing listing;
    errno = 0;
    EXPECT_EQ(Folder_Open(&listing, ""), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Folder_Open(&listing, "missing"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(Folder_HasNext(&listing), 0);

    ASSERT_EQ(Folder_Open(&listing, "d//"), 0);
    EXPECT_STREQ(listing.path, "d/");
    int seen = 0;
    FolderItem item;
    for (; Folder_HasNext(&listing); Folder_Next(&listing)) {
        ASSERT_EQ(Folder_ReadItem(&listing, &item), 0);
        std::string name = item.name;
        EXPECT_EQ(std::string(item.path), "d//" + name); // resolved again by whoever uses it
        EXPECT_STREQ(item.fileName, item.name);
        if (name == "archive.tar.gz") {
            EXPECT_STREQ(item.extension, "gz");
            EXPECT_EQ(item.isRegularFile, 1);
            EXPECT_EQ(item.info.st_size, 1);
            seen++;
        } else if (name == "noext") {
            EXPECT_STREQ(item.extension, "");
            seen++;
        } else if (name == "sub") {
            EXPECT_EQ(item.isDirectory, 1);
            EXPECT_EQ(item.isDir, 1);
            seen++;
        }
    }
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(Folder_Next(&listing), -1);
    EXPECT_EQ(Folder_ReadItem(&listing, &item), -1);
    Folder_Close(&listing);
    EXPECT_EQ(listing.path[0], 0);

    // Items of an absolute listing keep their absolute path.
    ASSERT_EQ(Folder_Open(&listing, (dir + "/d").c_str()), 0);
    ASSERT_EQ(Folder_ReadItem(&listing, &item), 0);
    EXPECT_EQ(std::string(item.filePath).rfind(dir + "/d/", 0), 0u);
    Folder_Close(&listing);
}

TEST_F(FolderTest, RemovalStopsAtTheServersKeyFile) {
    Folder_Create("certs");
    for (const char* name : {"a.public", "b.private", "c.public", "d.pwd"})
        FileTest_Write(std::string("certs/") + name, "k");
    FileTest_Write("certs/" + kProtected, "k");
    std::vector<std::string> order = ListNames("certs");
    size_t at = std::find(order.begin(), order.end(), kProtected) - order.begin();
    ASSERT_LT(at, order.size());

    EXPECT_EQ(Folder_RemoveAll("certs"), -2);
    for (size_t i = 0; i < order.size(); i++) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(FileTest_Exists("certs/" + order[i]),
                  i >= at); // listed before it: gone; behind it: still there
    }
    Test_LogCapture log;
    EXPECT_EQ(Folder_Remove("certs"), -1);
    EXPECT_TRUE(log.contains("Failed to remove folder certs. Folder_RemoveAll returned errorcode: -2"));
    EXPECT_TRUE(FileTest_Exists("certs/" + kProtected));

    // The empty path cannot be listed: nothing is removed.
    EXPECT_EQ(Folder_RemoveAll(""), 0);
    EXPECT_TRUE(FileTest_Exists("certs/" + kProtected));
}

TEST_F(FolderTest, RemoveTakesNestedTrees) {
    Folder_CreateRecursive("t/a/b/c");
    FileTest_Write("t/a/b/c/f", "1");
    FileTest_Write("t/a/g", "2");
    FileTest_Write("t/h", "3");
    EXPECT_EQ(Folder_RemoveAll("t"), 0);
    EXPECT_TRUE(FileTest_Exists("t"));
    EXPECT_EQ(ListNames("t"), std::vector<std::string>{});
    Folder_CreateRecursive("t/x/y");
    EXPECT_EQ(Folder_Remove("t"), 0);
    EXPECT_FALSE(FileTest_Exists("t"));
    EXPECT_EQ(Folder_Remove("t"), -2);
}

// Removal takes links away and never reaches what they point at.
TEST_F(FolderTest, RemoveNeverFollowsLinks) {
    Folder_CreateRecursive("outside/deep");
    FileTest_Write("outside/keep", "k");
    FileTest_Write("outside/deep/keep", "k");
    Folder_Create("t");
    ASSERT_EQ(symlink("../outside", "t/dirlink"), 0);
    ASSERT_EQ(symlink("../outside/keep", "t/filelink"), 0);
    ASSERT_EQ(symlink("nowhere", "t/dangling"), 0);
    ASSERT_EQ(symlink("outside", "toplink"), 0);

    EXPECT_EQ(Folder_Remove("t"), 0);
    EXPECT_FALSE(FileTest_Exists("t"));
    EXPECT_EQ(Folder_Remove("toplink"), 0); // the link goes, not the folder behind it
    EXPECT_FALSE(FileTest_Exists("toplink"));
    EXPECT_EQ(FileTest_Read("outside/keep"), "k");
    EXPECT_EQ(FileTest_Read("outside/deep/keep"), "k");
}

TEST_F(FolderTest, CopyTreesAndLinksAsLinks) {
    Folder_CreateRecursive("src/a/b");
    FileTest_Write("src/top", "1");
    FileTest_Write("src/a/mid", "2");
    FileTest_Write("src/a/b/low", "3");
    Folder_CreateRecursive("outside/deep");
    FileTest_Write("outside/deep/secret", "s");
    ASSERT_EQ(symlink("../outside", "src/link"), 0);

    EXPECT_EQ(Folder_Copy("src", "dst"), 0);
    EXPECT_EQ(FileTest_Read("dst/top"), "1");
    EXPECT_EQ(FileTest_Read("dst/a/mid"), "2");
    EXPECT_EQ(FileTest_Read("dst/a/b/low"), "3");
    ASSERT_TRUE(IsLink("dst/link"));
    char target[64] = {};
    ASSERT_GT(readlink("dst/link", target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../outside");

    // Into a destination whose subfolder exists already.
    Folder_CreateRecursive("dst2/a");
    EXPECT_EQ(Folder_Copy("src/", "dst2/"), -1);
    EXPECT_EQ(Folder_Copy("missing", "dst3"), -2);
}
