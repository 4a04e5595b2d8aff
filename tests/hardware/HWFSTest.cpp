/*
 * Exercises a small file system that lives in 64-byte blocks of board memory: block 0 is the start
 * block, blocks 1 to 42 hold the entry table and blocks 43 to 511 hold file data in linked chains.
 * Many tests work on FsRig, whose RAM can be changed or made to refuse writes between calls, and
 * where a second Load() stands for a restart. The damage tests load, write files, alter raw
 * blocks, load again, then compare names, contents and the count of free blocks. The image test
 * and the kill test use a FileEEPROM on disk, because the bytes must outlive one instance or the
 * process writing them.
 */
#include "hardware/HWFS.h"

#include "BoardMemoryRig.h"
#include "FileTestHelpers.h"
#include "Libs/FileEEPROM.h"
#include "TestSupport.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Gives a rising pattern, so bytes that land in the wrong place show up in a comparison. Values
// wrap past 255: Bytes(3, 254) is 254, 255, 0.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(seed + i);
    return v;
}

// Starts from the source directory, so the result does not depend on where the test binary is run.
std::string ReadGolden(const char* name) {
    return FileTest_Read(std::string(ORMU_SOURCE_DIR) + "/tests/hardware/golden/" + name);
}

// Writes a whole file: 0 or the failing step.
int WriteFile(HWFS* fs, const char* path, const std::vector<uint8_t>& data) {
    // Mode "w" also creates missing directories, so callers can write "/PIO/1.pio" on an empty
    // file system. A result of -1 means the open failed, -2 the write.
    int h = HWFS_Open(fs, path, "w");
    if (h < 0) return -1;
    int r = HWFS_Write(fs, h, data.data(), (uint32_t)data.size());
    // Closed before the result is looked at, so a failed write does not use up one of the 16
    // handles.
    HWFS_Close(fs, h);
    return r == 0 ? 0 : -2;
}

// The whole file, or an empty vector when it cannot be read.
std::vector<uint8_t> ReadFile(HWFS* fs, const char* path) {
    int h = HWFS_Open(fs, path, "r");
    if (h < 0) return {};
    std::vector<uint8_t> out(HWFS_GetSize(fs, h));
    // An empty file skips the read, since reading at the end of a file returns -1 rather than 0.
    // The result is an empty vector either way, so callers can't tell an empty file from an
    // unreadable one.
    int n = out.empty() ? 0 : HWFS_Read(fs, h, out.data(), (uint32_t)out.size());
    HWFS_Close(fs, h);
    if (n != (int)out.size()) return {};
    return out;
}

// Each TEST_F gets its own rig, loaded once in SetUp. The fs pointer refers to the file system
// inside the rig, so it stays usable when a test calls rig.Load() again.
class HWFSTest : public ::testing::Test {
  protected:
    FsRig rig;
    HWFS* fs = &rig.fs;
    void SetUp() override { ASSERT_EQ(rig.Load(), 0); }
};

} // namespace

// The error codes index this list, so its order matters as much as its wording. Codes on either
// side of the range, -1 and 22, fall back to the text of code 1.
TEST(HWFSErrorTest, TwentyTwoTextsInOrder) {
    const char* texts[] = {"OK", "General error", "Out of table", "No such file or directory", "Out of space",
                           "Name too long", "Invalid mode", "Invalid path", "Invalid parent", "Out of memory",
                           "IO write error", "IO read error", "Unknown block version", "Wrong sanity bytes",
                           "File already open", "Invalid operation", "Invalid block type", "End of file",
                           "Start of file", "Root not found", "Too many files", "Index out of range"};
    // Adding an error code without its text here stops the build instead of letting the loop read
    // past the array.
    static_assert(std::size(texts) == HWFS_ERROR_COUNT);
    for (int i = 0; i < HWFS_ERROR_COUNT; i++)
        EXPECT_STREQ(HWFS_Error_String[i], texts[i]) << i;
    EXPECT_STREQ(HWFS_ErrorText(-1), "General error");
    EXPECT_STREQ(HWFS_ErrorText(22), "General error");
}

TEST(HWFSImageTest, NewBoardMemoryFileIsFormattedByteExact) {
    std::string dir = Test_MakeTempDir("HWFSImage");
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/hardware.dat";
    FileEEPROM eeprom;
    // FileEEPROM_Initialize returns 1 when it had to create the file and 0 when the file was there
    // already, as the second call below expects.
    ASSERT_EQ(FileEEPROM_Initialize(&eeprom, path.c_str()), 1);
    HardwareMemory mem;
    ASSERT_EQ(HardwareMemory_Initialize(&mem, &eeprom, HARDWAREMEMORY_BOARD_SIZE, HardwareMemory_FileEEPROM_Read,
                                        HardwareMemory_FileEEPROM_Write),
              0);
    EXPECT_EQ(HardwareMemory_ReadBlock(&mem, 0, nullptr), -1); // an empty file has no blocks yet
    HWFS fs;
    ASSERT_EQ(HWFS_Initialize(&fs, &mem), 0);
    FileEEPROM_Dispose(&eeprom);

    std::string image = FileTest_Read(path);
    ASSERT_EQ(image.size(), 32768u);
    // Block 0 is the start block, block 1 the table block with the root entry, and block 43 the
    // first data block. Only these three need a golden file; the other blocks are compared with an
    // empty table block or with block 43.
    EXPECT_EQ(image.substr(0, 64), ReadGolden("hwfs_new_block0.bin"));
    EXPECT_EQ(image.substr(64, 64), ReadGolden("hwfs_new_block1.bin"));
    EXPECT_EQ(image.substr(43 * 64, 64), ReadGolden("hwfs_new_block43.bin"));
    std::vector<uint8_t> emptyTable = MakeBlock(5, {});
    for (int b = 2; b <= 42; b++)
        EXPECT_EQ(image.substr(b * 64, 64), std::string(emptyTable.begin(), emptyTable.end())) << b;
    for (int b = 44; b < 512; b++)
        ASSERT_EQ(image.substr(b * 64, 64), image.substr(43 * 64, 64)) << b;
    EXPECT_EQ(fs.version, 1);
    EXPECT_EQ(fs.magic, HWFS_MAGIC);
    EXPECT_STREQ(fs.table[0].name, "/");

    // Loaded again, as it stands.
    ASSERT_EQ(FileEEPROM_Initialize(&eeprom, path.c_str()), 0);
    // mem still points at eeprom, which was set up again in place, so it needs no second
    // HardwareMemory_Initialize. The image comparison that follows shows that loading a valid
    // memory leaves its bytes unchanged.
    ASSERT_EQ(HWFS_Initialize(&fs, &mem), 0);
    EXPECT_EQ(FileTest_Read(path), image);
    FileEEPROM_Dispose(&eeprom);
    Test_RemoveTree(dir);
}

TEST_F(HWFSTest, PathsEntriesAndHandles) {
    // Three missing components with "w": two directories and a file.
    int h = HWFS_Open(fs, "/a/b/c", "w");
    ASSERT_GE(h, 0);
    // Handles are given out from the top down, which is why the reader opened later gets 14 while
    // this one is still held.
    EXPECT_EQ(h, 15); // the highest free handle
    EXPECT_EQ(fs->table[rig.EntryOf("/a")].type, HWFS_TYPE_DIRECTORY);
    EXPECT_EQ(fs->table[rig.EntryOf("/a/b")].type, HWFS_TYPE_DIRECTORY);
    EXPECT_EQ(fs->table[rig.EntryOf("/a/b/c")].type, HWFS_TYPE_FILE);
    // Repeated and trailing slashes don't matter in a path, and the open of "a/b/c" below shows
    // that the leading one is optional too.
    EXPECT_EQ(rig.EntryOf("//a///b/c/"), rig.EntryOf("/a/b/c"));
    EXPECT_STREQ(HWFS_GetPath(fs, h), "/a/b/c");
    EXPECT_STREQ(HWFS_GetParentPath(fs, h), "/a/b");
    EXPECT_STREQ(HWFS_GetName(fs, h), "c");
    EXPECT_GE(HWFS_GetStartBlock(fs, h), HWFS_FIRST_DATA_BLOCK);

    // A second writer of the same file is refused; a reader is not.
    EXPECT_EQ(HWFS_Open(fs, "/a/b/c", "a"), -1);
    EXPECT_EQ(errno, HWFS_ERR_ALREADY_OPEN);
    int r = HWFS_Open(fs, "a/b/c", "r");
    EXPECT_EQ(r, 14);
    HWFS_Close(fs, r);
    HWFS_Close(fs, h);

    // Names: 8 bytes stored without terminator, 9 refused.
    ASSERT_GE((h = HWFS_Open(fs, "/12345678", "w")), 0);
    // Reads the stored bytes instead of the loaded table. The name takes bytes 5 to 12 of the
    // entry, so eight characters fill the field and leave no room for a terminator.
    std::vector<uint8_t> raw = rig.RawEntry(rig.EntryOf("/12345678"));
    EXPECT_EQ(std::string(raw.begin() + 5, raw.begin() + 13), "12345678");
    HWFS_Close(fs, h);

    // Counts the used entries before the refused opens, so that a directory or file left behind by
    // one of them is noticed afterwards.
    int entries = 0;
    for (const HWFS_Entry& e : fs->table)
        entries += e.type != 0;
    struct Row {
        const char* name;
        const char* path;
        const char* mode;
        int code;
    } refused[] = {
        {"name of 9 bytes", "/123456789", "w", HWFS_ERR_NAME_TOO_LONG},
        {"component of 9 bytes", "/123456789/x", "w", HWFS_ERR_NAME_TOO_LONG},
        {"missing file read", "/nothere", "r", HWFS_ERR_NOT_FOUND},
        {"missing directory", "/nothere", "d", HWFS_ERR_NOT_FOUND},
        {"empty path", "", "w", HWFS_ERR_INVALID_PATH},
        {"no path", nullptr, "w", HWFS_ERR_INVALID_PATH},
        {"mode without r, w, a or d", "/a/b/c", "x+", HWFS_ERR_INVALID_MODE},
        {"file opened as a directory", "/a/b/c", "d", HWFS_ERR_INVALID_OPERATION},
        {"directory opened for writing", "/a", "w", HWFS_ERR_INVALID_OPERATION},
        {"root opened for writing", "/", "w", HWFS_ERR_INVALID_OPERATION},
        {"path below a file", "/a/b/c/d", "w", HWFS_ERR_NOT_FOUND},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, otherwise the code left by the previous row could satisfy the
        // check when two neighbours expect the same one.
        errno = 0;
        EXPECT_EQ(HWFS_Open(fs, row.path, row.mode), -1);
        EXPECT_EQ(errno, row.code);
    }
    int after = 0;
    for (const HWFS_Entry& e : fs->table)
        after += e.type != 0;
    EXPECT_EQ(after, entries); // refused opens create nothing

    // Handles run out at 16; close takes 0..15 and a free handle.
    std::vector<int> open;
    for (int i = 0; i < 16; i++) {
        int x = HWFS_Open(fs, "/", "d");
        ASSERT_GE(x, 0);
        open.push_back(x);
    }
    // Sixteen opens hand out 15 down to 0, so the last one is 0. Code that takes 0 for "no handle"
    // would lose it.
    EXPECT_EQ(open.back(), 0); // handle 0 is a handle like any other
    EXPECT_TRUE(HWFS_IsRoot(fs, 0));
    EXPECT_TRUE(HWFS_IsDirectory(fs, 0));
    EXPECT_EQ(HWFS_Open(fs, "/", "d"), -1);
    EXPECT_EQ(errno, HWFS_ERR_TOO_MANY_FILES);
    for (int x : open)
        EXPECT_EQ(HWFS_Close(fs, x), 0);
    // Handle 3 was closed in the loop above; closing it once more still succeeds. Only numbers
    // outside 0 to 15 are refused.
    EXPECT_EQ(HWFS_Close(fs, 3), 0);
    EXPECT_EQ(HWFS_Close(fs, 16), -1);
    EXPECT_EQ(errno, HWFS_ERR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(HWFS_Close(fs, -1), -1);

    // The table holds 126 entries, the root counting as the first.
    for (int i = 0; after < HWFS_ENTRY_COUNT; i++, after++) {
        std::string name = "/f" + std::to_string(i);
        // Parent 0 is the root, and the +1 skips the slash because HWFS_Make takes a bare name.
        // The loop carries on from the entries already in use until all 126 are taken.
        ASSERT_GE(HWFS_Make(fs, 0, name.c_str() + 1, false), 0) << i;
    }
    EXPECT_EQ(HWFS_Make(fs, 0, "last", false), -3);
    EXPECT_EQ(errno, HWFS_ERR_OUT_OF_TABLE);
    EXPECT_EQ(HWFS_Open(fs, "/new", "w"), -1);
    EXPECT_EQ(errno, HWFS_ERR_OUT_OF_TABLE);
    // The table is still full here, so this also fixes the order of the checks: a bad parent is
    // reported before the lack of room.
    EXPECT_EQ(HWFS_Make(fs, -1, "x", false), -1);
    EXPECT_EQ(errno, HWFS_ERR_INVALID_PARENT);
}

TEST_F(HWFSTest, ReadWriteSeekAndChains) {
    auto data = Bytes(60, 1);
    int w = HWFS_Open(fs, "/PIO/1.pio", "w");
    ASSERT_GE(w, 0);
    ASSERT_EQ(HWFS_Write(fs, w, data.data(), 60), 0);
    EXPECT_EQ(HWFS_GetSize(fs, w), 60u);
    EXPECT_EQ(HWFS_GetOffset(fs, w), 60u);
    uint8_t buf[200];
    // A handle opened with "w" can't read, even where the file has data.
    EXPECT_EQ(HWFS_Read(fs, w, buf, 10), -1);
    EXPECT_EQ(errno, HWFS_ERR_INVALID_OPERATION);
    // Two blocks, chained.
    uint16_t first = HWFS_GetStartBlock(fs, w);
    std::vector<uint8_t> b1 = GetBlock(rig.ram, first);
    // Bytes 4 and 5 of a data block hold the number of the next block, high byte first, and 0 ends
    // the chain. File data starts at byte 6 and takes 56 bytes, so 60 bytes become 56 in the first
    // block and 4 in the second.
    uint16_t second = (uint16_t)((b1[4] << 8) | b1[5]);
    EXPECT_EQ(b1[3], 3);
    EXPECT_NE(second, 0);
    EXPECT_EQ(std::vector<uint8_t>(b1.begin() + 6, b1.begin() + 62), std::vector<uint8_t>(data.begin(), data.begin() + 56));
    std::vector<uint8_t> b2 = GetBlock(rig.ram, second);
    EXPECT_EQ(b2[4], 0);
    EXPECT_EQ(b2[5], 0);
    HWFS_Close(fs, w);

    int r = HWFS_Open(fs, "/PIO/1.pio", "r");
    ASSERT_GE(r, 0);
    EXPECT_EQ(HWFS_Write(fs, r, data.data(), 1), -1);
    EXPECT_EQ(errno, HWFS_ERR_INVALID_OPERATION);
    // Reads stop at the size.
    EXPECT_EQ(HWFS_Read(fs, r, buf, 100), 60);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 60), data);
    // With the offset at the size, a read fails with END_OF_FILE; it does not return 0.
    EXPECT_EQ(HWFS_Read(fs, r, buf, 1), -1);
    EXPECT_EQ(errno, HWFS_ERR_END_OF_FILE);
    // Seek is relative to the current offset: 60 - 60 puts it back at the start.
    ASSERT_EQ(HWFS_Seek(fs, r, -60), 0);
    EXPECT_EQ(HWFS_Read(fs, r, buf, 200), 60);
    // Seek: inside moves; past either end sets the offset to the size.
    ASSERT_EQ(HWFS_Seek(fs, r, -55), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(HWFS_GetOffset(fs, r), 5u);
    // Covers file bytes 5 to 57. The first block ends at byte 55, so the last two come from the
    // second block.
    EXPECT_EQ(HWFS_Read(fs, r, buf, 53), 53); // across the block boundary
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 53), std::vector<uint8_t>(data.begin() + 5, data.begin() + 58));
    // Moves back from 58 to 5, so that the next seek of -10 would land at -5. It fails, and the
    // offset ends up at 60, not at 0.
    ASSERT_EQ(HWFS_Seek(fs, r, -53), 0);
    EXPECT_EQ(HWFS_Seek(fs, r, -10), -1);
    EXPECT_EQ(errno, HWFS_ERR_END_OF_FILE);
    EXPECT_EQ(HWFS_GetOffset(fs, r), 60u);
    EXPECT_EQ(HWFS_Seek(fs, r, 1), -1);
    EXPECT_EQ(HWFS_GetOffset(fs, r), 60u);
    // Deleting needs a writable handle.
    EXPECT_EQ(HWFS_Delete(fs, r), -1);
    EXPECT_EQ(errno, HWFS_ERR_INVALID_OPERATION);
    HWFS_Close(fs, r);

    // Append, fill, and overwrite in the middle.
    int a = HWFS_Open(fs, "/PIO/1.pio", "a");
    // Mode "a" starts at the end of the file, so the fill takes it from 60 to 190 bytes.
    EXPECT_EQ(HWFS_GetOffset(fs, a), 60u);
    ASSERT_EQ(HWFS_Fill(fs, a, 0xEE, 130), 0);
    EXPECT_EQ(HWFS_GetSize(fs, a), 190u);
    // 190 - 150 puts the offset at 40. Writing three bytes there replaces old ones, and the size
    // must not change.
    ASSERT_EQ(HWFS_Seek(fs, a, -150), 0);
    ASSERT_EQ(HWFS_Write(fs, a, "XYZ", 3), 0);
    EXPECT_EQ(HWFS_GetSize(fs, a), 190u);
    HWFS_Close(fs, a);
    std::vector<uint8_t> expect = data;
    expect.resize(190, 0xEE);
    memcpy(expect.data() + 40, "XYZ", 3);
    EXPECT_EQ(ReadFile(fs, "/PIO/1.pio"), expect);

    // Everything survives a restart.
    uint32_t freeBefore = HardwareMemory_CountFreeBlocks(&rig.mem);
    ASSERT_EQ(rig.Load(), 0);
    EXPECT_EQ(ReadFile(fs, "/PIO/1.pio"), expect);
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&rig.mem), freeBefore);

    // "w" empties the file to one block and frees the rest.
    w = HWFS_Open(fs, "/PIO/1.pio", "w");
    EXPECT_EQ(HWFS_GetSize(fs, w), 0u);
    // 190 bytes take four blocks, as three hold only 168. Emptying the file keeps one and gives
    // back three; the delete then returns the last.
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&rig.mem), freeBefore + 3);
    EXPECT_EQ(HWFS_Delete(fs, w), 0);
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&rig.mem), freeBefore + 4);
    EXPECT_EQ(rig.EntryOf("/PIO/1.pio"), -1);
    // Entry 1 is "/PIO", the first one made after the root. Deleting the file does not remove the
    // directory that was created along with it.
    EXPECT_EQ(rig.RawEntry(1)[0], HWFS_TYPE_DIRECTORY); // "/PIO" stays
}

TEST_F(HWFSTest, DirectoriesDeleteOnlyWhenEmpty) {
    ASSERT_EQ(HWFS_MakeDir(fs, "/x/y"), 0);
    ASSERT_EQ(WriteFile(fs, "/x/y/f", Bytes(3, 0)), 0);
    int d = HWFS_Open(fs, "/x/y", "d");
    // Refused because "/x/y" still holds "f". The same handle stays open and works further down,
    // once the file is gone.
    EXPECT_EQ(HWFS_Delete(fs, d), -1);
    EXPECT_EQ(errno, HWFS_ERR_INVALID_OPERATION);
    int root = HWFS_Open(fs, "/", "d");
    EXPECT_EQ(HWFS_Delete(fs, root), -1); // never the root
    EXPECT_EQ(HWFS_Seek(fs, root, 0), -1);
    int f = HWFS_Open(fs, "/x/y/f", "w");
    int reader = HWFS_Open(fs, "/x/y/f", "r");
    ASSERT_EQ(HWFS_Delete(fs, f), 0);
    EXPECT_EQ(HWFS_GetSize(fs, reader), 0u); // handles on a deleted entry are gone too
    // No bytes are asked for, so the failure comes from the handle itself and the null buffer
    // plays no part.
    EXPECT_EQ(HWFS_Read(fs, reader, nullptr, 0), -1);
    EXPECT_EQ(HWFS_Delete(fs, d), 0);
    EXPECT_EQ(rig.EntryOf("/x/y"), -1);
    EXPECT_GE(rig.EntryOf("/x"), 0);
}

TEST_F(HWFSTest, SpaceAndWriteFailures) {
    // 469 data blocks of 56 bytes: 26264 bytes in all.
    int w = HWFS_Open(fs, "/big", "w");
    // Fills the memory to the last byte: 469 blocks times 56 bytes is 26264, so even a single
    // extra byte needs a block that does not exist.
    ASSERT_EQ(HWFS_Fill(fs, w, 0x11, 26264), 0);
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&rig.mem), 0u);
    EXPECT_EQ(HWFS_Write(fs, w, "x", 1), -1);
    EXPECT_EQ(errno, HWFS_ERR_OUT_OF_SPACE);
    // A table block left free (its write failed) never becomes file data.
    PutBlock(rig.ram, 42, MakeBlock(1, {}));
    // Block 42 is now the only free block, but it belongs to the table. The search for a data
    // block must not take it, or file data would overwrite entries.
    EXPECT_EQ(HWFS_Write(fs, w, "x", 1), -1);
    EXPECT_EQ(errno, HWFS_ERR_OUT_OF_SPACE);
    EXPECT_EQ(GetBlock(rig.ram, 42), MakeBlock(1, {}));
    EXPECT_EQ(HWFS_Open(fs, "/other", "w"), -1);
    EXPECT_EQ(errno, HWFS_ERR_OUT_OF_SPACE);
    HWFS_Close(fs, w);
    // A full memory still lets the one file be rewritten.
    ASSERT_EQ(WriteFile(fs, "/big", Bytes(100, 7)), 0);
    EXPECT_EQ(ReadFile(fs, "/big"), Bytes(100, 7));

    // From here on every write to the RAM fails, until the value is set back to -1.
    rig.ram.failWritesFrom = 0;
    w = HWFS_Open(fs, "/big", "a");
    ASSERT_GE(w, 0);
    // The 103 bytes would still fit in the file's two blocks, which hold 112, so the error comes
    // from the write and not from a lack of space. The size has to stay at 100, or the file would
    // claim bytes that were not stored.
    EXPECT_EQ(HWFS_Write(fs, w, "abc", 3), -1);
    EXPECT_EQ(errno, HWFS_ERR_IO_WRITE);
    EXPECT_EQ(HWFS_GetSize(fs, w), 100u);
    EXPECT_EQ(HWFS_Open(fs, "/newdir/x", "w"), -1);
    rig.ram.failWritesFrom = -1;
    HWFS_Close(fs, w);
    EXPECT_EQ(ReadFile(fs, "/big"), Bytes(100, 7));
}

// Each row is a start block that must not be accepted: unreadable content, another version,
// another magic, or the right content in a block marked free. Load then has to format the whole
// memory, whatever the other blocks contain.
TEST(HWFSLoadTest, ForeignOrDamagedStartBlockIsFormatted) {
    struct Row {
        const char* name;
        std::vector<uint8_t> block0;
    } rows[] = {
        {"blank memory", std::vector<uint8_t>(64, 0)},
        {"erased memory", std::vector<uint8_t>(64, 0xFF)},
        {"version 2", MakeBlock(5, {2, 'O', 'R', 'M', 'U'})},
        {"other magic", MakeBlock(5, {1, 'O', 'R', 'M', 'X'})},
        {"free start block", MakeBlock(1, {1, 'O', 'R', 'M', 'U'})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FsRig rig;
        // The fixed seed fills the memory with the same junk on every run, so a failure can be
        // repeated.
        std::mt19937 rnd(7);
        for (auto& b : rig.ram.bytes)
            b = (uint8_t)rnd();
        PutBlock(rig.ram, 0, row.block0);
        ASSERT_EQ(rig.Load(), 0);
        EXPECT_EQ(GetBlock(rig.ram, 0), MakeBlock(5, {1, 'O', 'R', 'M', 'U'}));
        // All 469 data blocks have to be free again, which shows that formatting cleared the junk
        // beyond the start block and the table.
        EXPECT_EQ(HardwareMemory_CountFreeBlocks(&rig.mem), 469u);
        EXPECT_EQ(rig.EntryOf("/"), 0);
        EXPECT_GE(HWFS_Open(&rig.fs, "/f", "w"), 0);
    }
    FsRig rig;
    rig.ram.failWritesFrom = 0;
    // Formatting needs writes, so with all of them failing the load has to report an error.
    EXPECT_EQ(rig.Load(), -1);
}

TEST(HWFSLoadTest, DamagedTableBlockIsRewrittenEmptyOthersKept) {
    FsRig rig;
    ASSERT_EQ(rig.Load(), 0);
    const char* names[] = {"/e1", "/e2", "/e3", "/e4", "/e5", "/e6"};
    for (int i = 0; i < 6; i++)
        ASSERT_EQ(WriteFile(&rig.fs, names[i], Bytes(70, (uint8_t)i)), 0); // entries 1-6, two blocks each
    uint32_t freeBefore = HardwareMemory_CountFreeBlocks(&rig.mem);
    // A table block holds three entries. Table block 1, counted from 0, is memory block 2 and
    // holds entries 3 to 5. One flipped bit is enough to make it invalid.
    rig.ram.bytes[2 * 64 + 20] ^= 0x40; // table block 1: entries 3, 4, 5
    ASSERT_EQ(rig.Load(), 0);
    EXPECT_EQ(HardwareMemory_ReadBlock(&rig.mem, 2, nullptr), 0);
    EXPECT_EQ(GetBlock(rig.ram, 2), MakeBlock(5, {}));
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(names[i]);
        // names[i] is entry i + 1, so entries 3 to 5 are i = 2 to 4, the files "/e3", "/e4" and
        // "/e5".
        bool lost = i >= 2 && i <= 4;
        EXPECT_EQ(rig.EntryOf(names[i]) < 0, lost);
        if (!lost) {
            EXPECT_EQ(ReadFile(&rig.fs, names[i]), Bytes(70, (uint8_t)i));
        }
    }
    // The lost files' blocks are in use by nobody and come back.
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&rig.mem), freeBefore + 6);
}

// Entries are written straight into the table, as damage would leave them, and then loaded. An
// entry stays only if its type is known and its chain of parents leads to the root.
TEST(HWFSLoadTest, BadEntriesAreFreedAndTheirBlockRewritten) {
    FsRig rig;
    ASSERT_EQ(rig.Load(), 0);
    ASSERT_EQ(WriteFile(&rig.fs, "/keep", Bytes(5, 1)), 0); // entry 1
    rig.PokeEntry(2, 7, 0, 0, "type7", 0);
    // Entry numbers end at 125, so parent 126 lies just outside the table.
    rig.PokeEntry(3, 2, 126, 0, "parent", 0);
    // Entries 4 and 5 name each other as parent. Entry 6 is sound in itself but hangs below them,
    // so it never reaches the root either, and entry 7 is its own parent.
    rig.PokeEntry(4, 1, 5, 0, "cycA", 0);
    rig.PokeEntry(5, 1, 4, 0, "cycB", 0);
    rig.PokeEntry(6, 2, 5, 0, "belowcyc", 0);
    rig.PokeEntry(7, 1, 7, 0, "self", 0);
    // Entry 8 shares a table block with the bad entries 6 and 7, so it must survive the rewriting
    // of that block.
    rig.PokeEntry(8, 1, 0, 0, "okdir", 0);
    rig.PokeEntry(9, 2, 8, 0, "okfile", 0);
    rig.PokeEntry(0, 2, 3, 0, "notroot", 0); // entry 0 is always the root
    ASSERT_EQ(rig.Load(), 0);
    for (int e = 2; e <= 7; e++) {
        SCOPED_TRACE(e);
        EXPECT_EQ(rig.fs.table[e].type, 0);
        EXPECT_EQ(rig.RawEntry(e), std::vector<uint8_t>(17, 0));
    }
    EXPECT_STREQ(rig.fs.table[0].name, "/");
    EXPECT_EQ(rig.RawEntry(0)[0], HWFS_TYPE_DIRECTORY);
    EXPECT_EQ(ReadFile(&rig.fs, "/keep"), Bytes(5, 1));
    EXPECT_EQ(rig.EntryOf("/okdir/okfile"), 9);
    // A listing or a path of any entry ends.
    char path[300];
    // The path is built by going from parent to parent, here 9, 8, 0. With a cycle left in the
    // table that walk would not end.
    EXPECT_EQ(HWFS_GetPathFromTableIndex(&rig.fs, 9, path, sizeof path), 0);
    EXPECT_STREQ(path, "/okdir/okfile");
}

// Four files of three blocks each are damaged in different ways. After the load a file keeps only
// the blocks up to the first link that leads somewhere it may not go, and its size shrinks to
// match.
TEST(HWFSLoadTest, ChainsAreCutWhereTheyLeaveTheirFile) {
    FsRig rig;
    ASSERT_EQ(rig.Load(), 0);
    ASSERT_EQ(WriteFile(&rig.fs, "/a", Bytes(120, 1)), 0); // 3 blocks
    ASSERT_EQ(WriteFile(&rig.fs, "/b", Bytes(120, 2)), 0);
    ASSERT_EQ(WriteFile(&rig.fs, "/c", Bytes(120, 3)), 0);
    ASSERT_EQ(WriteFile(&rig.fs, "/d", Bytes(120, 4)), 0);
    // Follows the links in the raw RAM instead of reading through the file system, so it shows
    // what is stored. The path must exist, since EntryOf gives -1 for a missing one.
    auto chain = [&](const char* path) {
        std::vector<uint16_t> blocks;
        for (uint16_t b = rig.fs.table[rig.EntryOf(path)].startBlock; b != 0;) {
            blocks.push_back(b);
            auto raw = GetBlock(rig.ram, b);
            b = (uint16_t)((raw[4] << 8) | raw[5]);
            // Stops a chain that loops back on itself from hanging the test; the files here need
            // at most three blocks.
            if (blocks.size() > 10) break;
        }
        return blocks;
    };
    auto a = chain("/a"), b = chain("/b"), c = chain("/c"), d = chain("/d");
    ASSERT_EQ(a.size(), 3u);
    // A kill between freeing a's chain and rewriting its entry: a points at a free block.
    for (uint16_t x : a)
        PutBlock(rig.ram, x, MakeBlock(1, {}));
    // c's second block links into d's chain; b's second links to a table block.
    auto c1 = GetBlock(rig.ram, c[1]);
    // Keeps the 56 data bytes and changes only the link. "/c" is left with two good blocks, 112
    // bytes, and "/d" must keep its blocks because they are its own.
    PutBlock(rig.ram, c[1], MakeBlock(5, DataPayload(d[0], std::vector<uint8_t>(c1.begin() + 6, c1.begin() + 62))));
    auto b0 = GetBlock(rig.ram, b[0]);
    // Block 5 is part of the table. The changed link sits in the first block of "/b", so only that
    // block's 56 bytes remain.
    PutBlock(rig.ram, b[0], MakeBlock(5, DataPayload(5, std::vector<uint8_t>(b0.begin() + 6, b0.begin() + 62))));
    // An orphan block in use that no file reaches.
    PutBlock(rig.ram, c[2], MakeBlock(5, DataPayload(0)));
    // Taken after the damage, so the three blocks of "/a" already count as free and only those
    // released by the load make a difference.
    uint32_t freeBefore = HardwareMemory_CountFreeBlocks(&rig.mem);
    ASSERT_EQ(rig.Load(), 0);

    EXPECT_EQ(rig.fs.table[rig.EntryOf("/a")].startBlock, 0);
    EXPECT_EQ(rig.fs.table[rig.EntryOf("/a")].size, 0u);
    EXPECT_EQ(rig.fs.table[rig.EntryOf("/b")].size, 56u);
    EXPECT_EQ(rig.fs.table[rig.EntryOf("/c")].size, 112u);
    EXPECT_EQ(chain("/b").size(), 1u);
    EXPECT_EQ(chain("/c").size(), 2u);
    EXPECT_EQ(ReadFile(&rig.fs, "/d"), Bytes(120, 4));
    auto b56 = Bytes(120, 2);
    b56.resize(56);
    EXPECT_EQ(ReadFile(&rig.fs, "/b"), b56);
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&rig.mem), freeBefore + 3); // b's two cut-off blocks, c's orphan

    // "w" opens of the cut files work and never touch another file's blocks.
    ASSERT_EQ(WriteFile(&rig.fs, "/a", Bytes(90, 9)), 0);
    ASSERT_EQ(WriteFile(&rig.fs, "/c", Bytes(10, 8)), 0);
    ASSERT_EQ(WriteFile(&rig.fs, "/b", Bytes(10, 7)), 0);
    EXPECT_EQ(ReadFile(&rig.fs, "/d"), Bytes(120, 4));
    // Compares block numbers as well as content: the three rewritten files may take freed blocks,
    // but none from "/d".
    EXPECT_EQ(chain("/d"), d);
    ASSERT_EQ(rig.Load(), 0);
    EXPECT_EQ(ReadFile(&rig.fs, "/a"), Bytes(90, 9));
    EXPECT_EQ(ReadFile(&rig.fs, "/d"), Bytes(120, 4));
}

// A child rewrites the peripheral files in a loop and is killed at random
// moments; each time the image must load without formatting, and every file
// but the one the child was writing must read back whole.
TEST(HWFSKillTest, KilledWriterCostsAtMostTheFileBeingWritten) {
    std::string dir = Test_MakeTempDir("HWFSKill");
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/hardware.dat";
    constexpr int FILES = 8;
    // A file's content: its index, a generation, filler, then a byte sum.
    auto content = [](int index, uint32_t gen) {
        // Sizes run from 40 to 119 bytes, so a file takes one to three blocks and changes its
        // length between generations. Index 0 with generation 1 gives 40 + 37 = 77 bytes, two
        // blocks.
        size_t n = 40 + (gen * 37 + index * 11) % 80;
        std::vector<uint8_t> v(n);
        v[0] = (uint8_t)index;
        memcpy(v.data() + 1, &gen, 4);
        for (size_t i = 5; i < n - 1; i++)
            v[i] = (uint8_t)(gen * 13 + i);
        uint8_t sum = 0;
        for (size_t i = 0; i < n - 1; i++)
            sum += v[i];
        v[n - 1] = sum;
        return v;
    };
    // Accepts any complete generation, since the parent can't know how far the child got. The
    // index catches a file holding another one's data, and the sum catches a mix of old and new
    // bytes.
    auto whole = [](const std::vector<uint8_t>& v, int index) {
        if (v.size() < 6 || v[0] != index) return false;
        uint8_t sum = 0;
        for (size_t i = 0; i + 1 < v.size(); i++)
            sum += v[i];
        return sum == v.back();
    };
    auto open = [&](FileEEPROM& e, HardwareMemory& m, HWFS& fs) {
        if (FileEEPROM_Initialize(&e, path.c_str()) < 0) return -1;
        HardwareMemory_Initialize(&m, &e, HARDWAREMEMORY_BOARD_SIZE, HardwareMemory_FileEEPROM_Read,
                                  HardwareMemory_FileEEPROM_Write);
        return HWFS_Initialize(&fs, &m);
    };
    {
        FileEEPROM e;
        HardwareMemory m;
        HWFS fs;
        ASSERT_EQ(open(e, m, fs), 0);
        for (int i = 0; i < FILES; i++) {
            std::string p = "/PIO/" + std::to_string(i) + ".pio";
            ASSERT_EQ(WriteFile(&fs, p.c_str(), content(i, 0)), 0);
        }
        FileEEPROM_Dispose(&e);
    }
    // The index the child is writing, shared with the parent.
    volatile int* writing = (volatile int*)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // The mapping is shared, so the parent still sees the child's last value after the kill; an
    // ordinary variable would be a separate copy after fork. A failed mmap returns MAP_FAILED, not
    // null.
    ASSERT_NE((void*)writing, MAP_FAILED);
    std::mt19937 rnd(12345);
    const int rounds = 300;
    int midWrite = 0; // rounds killed inside a file write
    for (int round = 0; round < rounds; round++) {
        *writing = -1;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FileEEPROM e;
            HardwareMemory m;
            HWFS fs;
            // _exit ends the child at once, without running the test framework's cleanup a second
            // time. The codes tell a failed open (3) from a failed write (4).
            if (open(e, m, fs) != 0) _exit(3);
            // Each round starts at its own multiple of 100000, so new content differs from what
            // earlier rounds left. As 8 divides 100000, every round begins with file 1.
            for (uint32_t gen = 1 + (uint32_t)round * 100000;; gen++) {
                int i = (int)(gen % FILES);
                std::string p = "/PIO/" + std::to_string(i) + ".pio";
                *writing = i;
                if (WriteFile(&fs, p.c_str(), content(i, gen)) != 0) _exit(4);
                *writing = -1;
            }
        }
        // Waits 200 to 3199 microseconds, so the kill falls at a different point of the child's
        // work each time.
        usleep(200 + rnd() % 3000);
        kill(child, SIGKILL);
        int status = 0;
        // The child must be gone before the file and *writing are read, otherwise both could still
        // change.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << WEXITSTATUS(status);

        FileEEPROM e;
        HardwareMemory m;
        HWFS fs;
        ASSERT_EQ(FileEEPROM_Initialize(&e, path.c_str()), 0);
        HardwareMemory_Initialize(&m, &e, HARDWAREMEMORY_BOARD_SIZE, HardwareMemory_FileEEPROM_Read,
                                  HardwareMemory_FileEEPROM_Write);
        HWFS probe;
        probe.memory = &m;
        // Checked on a separate HWFS before the full load, because HWFS_Initialize would format a
        // bad start block and still return 0.
        ASSERT_EQ(HWFS_ReadStartBlock(&probe), 0) << "round " << round; // loads without formatting
        ASSERT_EQ(HWFS_Initialize(&fs, &m), 0);
        for (int i = 0; i < FILES; i++) {
            if (i == *writing) continue;
            std::string p = "/PIO/" + std::to_string(i) + ".pio";
            ASSERT_TRUE(whole(ReadFile(&fs, p.c_str()), i)) << "round " << round << " file " << i << " (writing "
                                                             << *writing << ")";
        }
        // The torn file comes back whole at the next sync, as the board gives it back.
        if (*writing >= 0) {
            midWrite++;
            std::string p = "/PIO/" + std::to_string(*writing) + ".pio";
            // Needed for the next round too: its child may be killed before it reaches this file,
            // and the file would then be checked while still torn.
            ASSERT_EQ(WriteFile(&fs, p.c_str(), content(*writing, 0)), 0);
        }
        // No block leaks across kills: 8 files of at most 3 blocks each.
        ASSERT_GE(HardwareMemory_CountFreeBlocks(&m), 469u - FILES * 3) << "round " << round;
        FileEEPROM_Dispose(&e);
    }
    // Guards the test itself. If the kills came too early or between writes, the checks above
    // would pass without having tested an interrupted write; more than 75 of the 300 rounds must
    // hit one.
    EXPECT_GT(midWrite, rounds / 4); // the kills did land inside writes
    munmap((void*)writing, 4096);
    Test_RemoveTree(dir);
}
