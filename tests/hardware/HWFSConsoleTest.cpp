#include "hardware/HWFSConsole.h"

#include "BoardMemoryRig.h"
#include "TestSupport.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class HWFSConsoleTest : public ::testing::Test {
  protected:
    FsRig rig;
    HWFS_GUI gui;
    Test_LogCapture log;
    void SetUp() override {
        ASSERT_EQ(rig.Load(), 0);
        ASSERT_EQ(HWFS_NewGUI(&rig.fs, &gui), 0);
        log.clear();
    }
    void TearDown() override { HWFS_GUI_Dispose(&gui); }
    int Run(const char* text) {
        std::string line = text;
        return HWFS_GUI_RunCommand(&gui, line.data());
    }
    // Runs the line and returns what it logged.
    std::string Say(const char* text) {
        log.clear();
        Run(text);
        return log.text;
    }
};

std::vector<std::string> Words(const char* text) {
    std::string line = text;
    char* words[HWFS_GUI_MAX_WORDS + 1];
    int n = HWFS_GUI_ParseWords(line.data(), words);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++)
        out.push_back(words[i]);
    EXPECT_EQ(words[n], nullptr);
    return out;
}

} // namespace

TEST(HWFSConsoleWordsTest, SplitsAtSpacesWithQuotes) {
    struct Row {
        const char* line;
        std::vector<std::string> words;
    } rows[] = {
        {"", {}},
        {"    ", {}},
        {"ls", {"ls"}},
        {"  open  a.txt   w ", {"open", "a.txt", "w"}},
        {"write \"hello world\"", {"write", "hello world\""}},
        {"write ab\"c d\"e f", {"write", "ab\"c d\"e", "f"}},
        {"write \"unclosed quote", {"write", "unclosed quote"}},
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12",
                                                       "13", "14", "15"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(Words(row.line), row.words);
    }
}

TEST_F(HWFSConsoleTest, ScriptedSessionLogsItsLines) {
    struct Step {
        const char* line;
        int result;
        std::vector<std::string> expect; // substrings of what the line logs
    } steps[] = {
        {"mkdir PIO", 0, {"{DBG}{HWFS} Creating directory... ", "{INF}{HWFS} done."}},
        {"mkdir", 0, {"Usage: mkdir <path>"}},
        {"cd PIO", 0, {}},
        {"directory", 0, {"{DBG}{HWFS} Directory name: PIO"}},
        {"write x", 0, {"{DBG}{HWFS} No file open!"}},
        {"open 1.pio w", 0, {"{INF}{HWFS} Opening file (/PIO/1.pio)... ", "{INF}{HWFS} done. (IsDir: False)"}},
        {"open 2.pio w", 0, {"A file is already open!"}},
        {"write \"hello world\"", 0, {"{DBG}{HWFS} Writing data... ", "{INF}{HWFS} done. (12 bytes written)"}},
        {"write", 0, {"Usage: write <data>"}},
        {"size", 0, {"File size: 12"}},
        {"offset", 0, {"File offset: 12"}},
        {"block", 0, {"File start block: 43"}},
        {"file", 0, {"File name: 1.pio"}},
        {"fill 65 3", 0, {"{DBG}{HWFS} Filling... ", "{INF}{HWFS} done."}},
        {"fill 65", 0, {"Usage: fill <value> <count>"}},
        {"close", 0, {}},
        {"close", 0, {"No file open!"}},
        {"open 1.pio r", 0, {"done. (IsDir: False)"}},
        {"read 100", 0, {"{DBG}{HWFS} Reading data... ", "{INF}{HWFS} done. (15 bytes read)",
                         "68:65:6c:6c:6f:20:77:6f:72:6c:64:22:41:41:41"}},
        {"read", 0, {"error: End of file"}},
        {"seek -15", 0, {"{DBG}{HWFS} Seeking -15... ", "{INF}{HWFS} done. (Offset is 0)"}},
        {"seek 20", 0, {"{ERR}{HWFS} error: End of file"}},
        {"offset", 0, {"File offset: 15"}},
        {"delete", 0, {"Deleting file... ", "{ERR}{HWFS} error: Invalid operation"}},
        {"close", 0, {}},
        {"open 1.pio w", 0, {}},
        {"delete", 0, {"{DBG}{HWFS} Deleting file... ", "{INF}{HWFS} done."}},
        {"size", 0, {"No file open!"}},
        {"open missing r", 0, {"{ERR}{HWFS} error: No such file or directory"}},
        {"cd nothere", 0, {"{DBG}{HWFS} No such file or directory"}},
        {"cd ..", 0, {}},
        {"directory", 0, {"Directory name: /"}},
        {"cd ..", 0, {}},
        {"directory", 0, {"Directory name: /"}},
        {"free", 0, {"{DBG}{HWFS} Free blocks: 469 (25.65 kb)"}},
        {"frobnicate now", 0, {"{ERR}{HWFS} Unknown command \"frobnicate\""}},
        {"   ", -1, {}},
        {"quit", 1, {}},
        {"exit", 1, {}},
        {"q", 1, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.line);
        log.clear();
        EXPECT_EQ(Run(s.line), s.result);
        for (const std::string& e : s.expect)
            EXPECT_TRUE(log.contains(e.c_str())) << "missing: " << e << "\ngot:\n" << log.text;
    }
}

TEST_F(HWFSConsoleTest, SeekPastTheEndOfAFiveByteFile) {
    Run("open f w");
    Run("write abcde");
    Run("close");
    Run("open f r");
    std::string out = Say("seek 10");
    EXPECT_NE(out.find("error: End of file"), std::string::npos);
    EXPECT_NE(Say("offset").find("File offset: 5"), std::string::npos);
}

TEST_F(HWFSConsoleTest, CdWithoutArgumentReturnsToRootAndFormatKeepsAConsole) {
    Run("mkdir a/b");
    Run("cd a");
    Run("cd b");
    EXPECT_NE(Say("directory").find("Directory name: b"), std::string::npos);
    Run("open f w");
    Run("cd");
    EXPECT_NE(Say("directory").find("Directory name: /"), std::string::npos);
    std::string out = Say("format");
    EXPECT_NE(out.find("{DBG}{HWFS} Formatting filesystem... "), std::string::npos);
    EXPECT_NE(out.find("{INF}{HWFS} done."), std::string::npos);
    EXPECT_NE(Say("size").find("No file open!"), std::string::npos); // the file went with the format
    EXPECT_NE(Say("directory").find("Directory name: /"), std::string::npos);
    EXPECT_NE(Say("open g w").find("done. (IsDir: False)"), std::string::npos);
}

TEST_F(HWFSConsoleTest, TreeListing) {
    for (const char* line : {"mkdir PIO", "mkdir etc/deep/er", "open PIO/1.pio w", "close", "open PIO/2.pio w", "close",
                             "open device w", "close", "open etc/deep/x w", "close"})
        Run(line);
    std::string out = Say("ls");
    const char* lines[] = {
        "{DBG}{HWFS} Listing: /\r",      "{DBG}{HWFS} 📁 PIO\r",         "{DBG}{HWFS}  ├──📄 1.pio\r",
        "{DBG}{HWFS}  └──📄 2.pio\r",    "{DBG}{HWFS} 📁 etc\r",         "{DBG}{HWFS}  └──📁 deep\r",
        "{DBG}{HWFS}  │    ├──📁 er\r", "{DBG}{HWFS}  │    └──📄 x\r",  "{DBG}{HWFS} 📄 device\r",
        "{DBG}{HWFS} Files: 4, Directories: 5, Free: 117\r",
    };
    size_t at = 0;
    for (const char* l : lines) {
        std::string needle = std::string(l);
        needle.pop_back(); // lines end where the capture ends them
        size_t found = out.find(needle, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << needle << "\ngot:\n" << out;
        at = found + needle.size();
    }
    Run("cd etc");
    out = Say("ls");
    EXPECT_NE(out.find("Listing: /etc"), std::string::npos);
    EXPECT_NE(out.find("{DBG}{HWFS} 📁 deep"), std::string::npos);
    EXPECT_NE(out.find("{DBG}{HWFS}  ├──📁 er"), std::string::npos);
    EXPECT_EQ(out.find("PIO"), std::string::npos);
}

TEST_F(HWFSConsoleTest, DeepTreeListsWithBoundedPrefix) {
    // 40 nested directories: the prefix outgrows its line and is cut, the listing ends.
    std::string path;
    for (int i = 0; i < 40; i++) {
        path += "/d" + std::to_string(i);
        ASSERT_EQ(HWFS_MakeDir(&rig.fs, path.c_str()), 0);
    }
    std::string out = Say("ls");
    EXPECT_NE(out.find("📁 d39"), std::string::npos);
    EXPECT_NE(out.find("Files: 0, Directories: 41, Free: 85"), std::string::npos);
    // A parent cycle made behind the table's back does not loop the listing.
    rig.fs.table[1].parent = 40;
    out = Say("ls");
    EXPECT_NE(out.find("Files: 0, Directories: 41"), std::string::npos);
    EXPECT_EQ(HWFS_TableList(&rig.fs, 126), -1);
}

TEST(HWFSConsoleHandleTest, HandleZeroIsADirectoryLikeAnyOther) {
    FsRig rig;
    ASSERT_EQ(rig.Load(), 0);
    for (int i = 0; i < 15; i++)
        ASSERT_GE(HWFS_Open(&rig.fs, "/", "d"), 1);
    HWFS_GUI gui;
    ASSERT_EQ(HWFS_NewGUI(&rig.fs, &gui), 0);
    EXPECT_EQ(gui.directory, 0);
    Test_LogCapture log;
    std::string line = "directory";
    HWFS_GUI_RunCommand(&gui, line.data());
    EXPECT_TRUE(log.contains("Directory name: /"));
    EXPECT_FALSE(log.contains("No directory open!"));
}

// tools/hwfs: console lines from standard input on a board memory file.
TEST(HWFSToolTest, RunsLinesOnAFile) {
    std::string dir = Test_MakeTempDir("hwfs_tool");
    ASSERT_FALSE(dir.empty());
    std::string cmd = "printf 'mkdir PIO\nopen PIO/1.pio w\nwrite abc\nclose\ncd PIO\nls\nquit\nls\n' | " +
                      std::string(ORMU_BINARY_DIR) + "/hwfs " + dir + "/hardware.dat";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    EXPECT_EQ(pclose(p), 0);
    EXPECT_NE(out.find("done. (3 bytes written)"), std::string::npos) << out;
    EXPECT_NE(out.find("Listing: /PIO"), std::string::npos);
    EXPECT_EQ(out.find("Listing: /PIO", out.find("Listing: /PIO") + 1), std::string::npos); // nothing after quit
    struct stat st;
    ASSERT_EQ(stat((dir + "/hardware.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 32768);
    std::string again = std::string(ORMU_BINARY_DIR) + "/hwfs " + dir + "/hardware.dat < /dev/null > /dev/null";
    EXPECT_EQ(system(again.c_str()), 0);
    std::string usage = std::string(ORMU_BINARY_DIR) + "/hwfs > /dev/null 2>&1";
    EXPECT_NE(system(usage.c_str()), 0);
    Test_RemoveTree(dir);
}

TEST(HWFSConsoleRootTest, NoFileSystemGivesRootNotFound) {
    HWFS_GUI gui;
    errno = 0;
    EXPECT_EQ(HWFS_NewGUI(nullptr, &gui), -1);
    EXPECT_EQ(errno, HWFS_ERR_ROOT_NOT_FOUND);
}
