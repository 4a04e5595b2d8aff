#include "Libs/File.h"
#include "Libs/FileEEPROM.h"
#include "FileTestHelpers.h"
#include "TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

off_t FileLength(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++)
        s[i] = (char)('A' + i % 26);
    return s;
}

size_t NothingWritten(const void*, size_t, size_t, FILE*) {
    return 0;
}

} // namespace

class FileEEPROMTest : public ::testing::Test {
  protected:
    std::string dir, path;
    FileEEPROM e;
    void SetUp() override {
        dir = Test_MakeTempDir("FileEEPROM");
        ASSERT_FALSE(dir.empty());
        path = dir + "/mem.dat";
    }
    void TearDown() override {
        g_File_Platform = {};
        FileEEPROM_Dispose(&e);
        Test_RemoveTree(dir);
    }
};

TEST_F(FileEEPROMTest, InitializeTellsNewFromFilled) {
    EXPECT_EQ(FileEEPROM_Initialize(&e, path.c_str()), 1); // created
    EXPECT_EQ(FileLength(path), 0);
    FileEEPROM_Dispose(&e);
    EXPECT_EQ(FileEEPROM_Initialize(&e, path.c_str()), 1); // existing, empty
    FileEEPROM_Dispose(&e);
    FileTest_Write(path, "abc");
    EXPECT_EQ(FileEEPROM_Initialize(&e, path.c_str()), 0);
    EXPECT_EQ(e.size, 3u);
    EXPECT_EQ(FileEEPROM_Open(&e), 0); // open already
    FileEEPROM_Dispose(&e);

    Test_LogCapture log;
    EXPECT_EQ(FileEEPROM_Initialize(&e, (dir + "/missing/mem.dat").c_str()), -2);
    EXPECT_TRUE(log.contains(("Failed to open " + dir + "/missing/mem.dat").c_str()));
    FileEEPROM_Dispose(&e);

    FileEEPROM* p = nullptr;
    EXPECT_EQ(FileEEPROM_InitializePtr(path.c_str(), &p), 0);
    ASSERT_NE(p, nullptr);
    FileEEPROM_DisposePtr(&p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(FileEEPROM_InitializePtr((dir + "/missing/x").c_str(), &p), -2);
    EXPECT_EQ(p, nullptr);
}

// Opening never truncates: a file that cannot be opened for reading and
// writing keeps its content.
TEST_F(FileEEPROMTest, OpenNeverTruncates) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0); // a folder by that name cannot be opened
    EXPECT_EQ(FileEEPROM_Initialize(&e, path.c_str()), -2);
    FileEEPROM_Dispose(&e);
    rmdir(path.c_str());
    FileTest_Write(path, "keep");
    EXPECT_EQ(FileEEPROM_Initialize(&e, path.c_str()), 0);
    FileEEPROM_Dispose(&e);
    EXPECT_EQ(FileTest_Read(path), "keep");
}

TEST_F(FileEEPROMTest, WritePastTheEndFillsTheGapWithZeros) {
    ASSERT_EQ(FileEEPROM_Initialize(&e, path.c_str()), 1);
    EXPECT_EQ(FileEEPROM_Write(&e, 100, "wxyz", 4), 4);
    EXPECT_EQ(e.size, 104u);
    std::string bytes = FileTest_Read(path);
    ASSERT_EQ(bytes.size(), 104u);
    EXPECT_EQ(bytes.substr(0, 100), std::string(100, '\0'));
    EXPECT_EQ(bytes.substr(100), "wxyz");

    // Null data writes zeros; an overwrite inside keeps the size.
    EXPECT_EQ(FileEEPROM_Write(&e, 104, nullptr, 40), 40);
    EXPECT_EQ(e.size, 144u);
    EXPECT_EQ(FileEEPROM_Write(&e, 2, "ab", 2), 2);
    EXPECT_EQ(e.size, 144u);
    bytes = FileTest_Read(path);
    EXPECT_EQ(bytes.size(), 144u);
    EXPECT_EQ(bytes.substr(104), std::string(40, '\0'));
    EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0ab", 4));
}

TEST_F(FileEEPROMTest, ShortReadAtTheEndLeavesZeros) {
    FileTest_Write(path, Pattern(100));
    ASSERT_EQ(FileEEPROM_Initialize(&e, path.c_str()), 0);
    char buf[16];
    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(FileEEPROM_Read(&e, 96, buf, 16), 4);
    EXPECT_EQ(std::string(buf, 4), Pattern(100).substr(96));
    EXPECT_EQ(std::string(buf + 4, 12), std::string(12, '\0'));

    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(FileEEPROM_Read(&e, 100, buf, 16), -2);
    EXPECT_EQ(std::string(buf, 16), std::string(16, '\0'));
    EXPECT_EQ(FileEEPROM_Read(&e, 0xFFFFFFF0u, buf, 16), -2);

    // Another writer makes the file longer: a read beyond the known end sees it.
    std::ofstream(path, std::ios::binary | std::ios::app) << "0123456789";
    EXPECT_EQ(FileEEPROM_Read(&e, 104, buf, 16), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(e.size, 110u);
}

// Formatting makes the range the EEPROM's end: what lay behind it never comes
// back, neither through a read nor behind a later gap fill.
TEST_F(FileEEPROMTest, FormatToAShorterEndDropsWhatLayBehind) {
    FileTest_Write(path, Pattern(1000));
    ASSERT_EQ(FileEEPROM_Initialize(&e, path.c_str()), 0);
    EXPECT_EQ(FileEEPROM_Format(&e, 0, 52), 0);
    EXPECT_EQ(e.size, 52u);
    EXPECT_EQ(FileLength(path), 52);
    char buf[16];
    EXPECT_EQ(FileEEPROM_Read(&e, 60, buf, 16), -2);
    EXPECT_EQ(FileEEPROM_Read(&e, 40, buf, 16), 12);
    EXPECT_EQ(std::string(buf, 12), std::string(12, '\0'));

    EXPECT_EQ(FileEEPROM_Write(&e, 500, "z", 1), 1);
    std::string bytes = FileTest_Read(path);
    ASSERT_EQ(bytes.size(), 501u);
    EXPECT_EQ(bytes.substr(0, 500), std::string(500, '\0')); // no stale pattern bytes in the gap

    // A format that reaches past the end extends the file with zeros.
    EXPECT_EQ(FileEEPROM_Format(&e, 490, 100), 0);
    EXPECT_EQ(e.size, 590u);
    EXPECT_EQ(FileTest_Read(path), std::string(590, '\0'));
}

// A write counts once it has reached the file. Under a file size limit of
// 1024 bytes every write that does not fit fails, whether it is buffered or
// not, and the recorded size stays what the file holds; once the limit is
// gone the EEPROM goes on where the file ends, with no bytes of the failed
// writes turning up later.
TEST_F(FileEEPROMTest, AWriteThatDoesNotReachTheFileFailsAndKeepsTheSize) {
    ASSERT_EQ(FileEEPROM_Initialize(&e, path.c_str()), 1);
    ASSERT_EQ(FileEEPROM_Write(&e, 0, Pattern(1000).data(), 1000), 1000);
    FileTest_SizeLimit limit(1024);
    ASSERT_TRUE(limit.active);
    struct Row {
        const char* name;
        uint32_t address, length;
        int result;
    } rows[] = {
        {"fits up to the limit", 1000, 24, 24},
        {"past the limit, buffered", 1024, 4, -2},
        {"across the limit", 1020, 8, -2},
        {"larger than the stream's buffer", 1024, 10000, -2},
        {"gap fill past the limit", 3000, 4, -2},
        {"zeros past the limit", 1024, 0, -2}, // null data below
        {"overwrite inside the file", 10, 4, 4},
    };
    std::string data = Pattern(10000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool zeros = row.length == 0;
        uint32_t length = zeros ? 40 : row.length;
        EXPECT_EQ(FileEEPROM_Write(&e, row.address, zeros ? nullptr : data.data(), length), row.result);
        EXPECT_EQ(e.size, 1024u);
        EXPECT_EQ(FileLength(path), 1024);
    }
    EXPECT_EQ(FileEEPROM_Format(&e, 1024, 64), -2);
    EXPECT_EQ(e.size, 1024u);

    limit.Lift();
    ASSERT_EQ(FileEEPROM_Write(&e, 1030, "tail", 4), 4);
    EXPECT_EQ(e.size, 1034u);
    std::string expected = Pattern(1000) + Pattern(24) + std::string(6, '\0') + "tail";
    expected.replace(1020, 4, data.substr(0, 4)); // the part of "across" that fitted
    expected.replace(10, 4, data.substr(0, 4));
    EXPECT_EQ(FileTest_Read(path), expected);
    char back[1034];
    ASSERT_EQ(FileEEPROM_Read(&e, 0, back, sizeof back), 1034);
    EXPECT_EQ(std::string(back, sizeof back), expected);
}

// A device that takes nothing: the stream accepts the bytes into its buffer,
// the flush fails, and so does the write.
TEST_F(FileEEPROMTest, AFullDeviceFailsEveryWrite) {
    if (access("/dev/full", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    ASSERT_EQ(FileEEPROM_Initialize(&e, "/dev/full"), 1);
    EXPECT_EQ(FileEEPROM_Write(&e, 0, "abcd", 4), -2);
    EXPECT_EQ(e.size, 0u);
    EXPECT_EQ(FileEEPROM_Write(&e, 8, "abcd", 4), -2); // the gap fill fails first
    EXPECT_EQ(e.size, 0u);
    EXPECT_EQ(FileEEPROM_Format(&e, 0, 16), -2);
    EXPECT_EQ(e.size, 0u);
    char buf[4];
    EXPECT_EQ(FileEEPROM_Read(&e, 0, buf, 4), -2); // nothing was ever written
    FileEEPROM_Close(&e);
}

TEST_F(FileEEPROMTest, ClosedRecordAndStuckFile) {
    ASSERT_EQ(FileEEPROM_Initialize(&e, path.c_str()), 1);
    ASSERT_EQ(FileEEPROM_Write(&e, 0, "abcd", 4), 4);
    g_File_Platform.fwrite = NothingWritten;
    EXPECT_EQ(FileEEPROM_Write(&e, 0, "x", 1), -2);
    EXPECT_EQ(FileEEPROM_Write(&e, 10, "x", 1), -2); // the gap fill fails first
    EXPECT_EQ(FileEEPROM_Format(&e, 0, 4), -2);
    g_File_Platform = {};

    FileEEPROM_Close(&e);
    char buf[4];
    Test_LogCapture log;
    EXPECT_EQ(FileEEPROM_Write(&e, 0, "x", 1), -1);
    EXPECT_TRUE(log.contains("FileEEPROM_Write failed: File not opened!"));
    EXPECT_EQ(FileEEPROM_Read(&e, 0, buf, 4), -1);
    EXPECT_EQ(FileEEPROM_Format(&e, 0, 4), -1);
    FileEEPROM_Flush(&e); // nothing when closed
    FileEEPROM_SetPosition(&e, 3);
    EXPECT_EQ(FileEEPROM_Open(&e), 0);
    EXPECT_EQ(FileEEPROM_Read(&e, 0, buf, 4), 4);
}
