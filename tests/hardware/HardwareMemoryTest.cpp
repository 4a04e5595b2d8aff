#include "hardware/HardwareMemory.h"

#include "BoardMemoryRig.h"
#include "FileTestHelpers.h"
#include "TestSupport.h"

#include "Libs/FileEEPROM.h"

#include <cstring>
#include <vector>

namespace {

// The memory is given the address of `ram`, so `ram` is declared first and destroyed last. The 512
// blocks of 64 bytes make 32768 bytes, with 511 as the highest valid index.
class HardwareMemoryTest : public ::testing::Test {
  protected:
    RamMemory ram;
    HardwareMemory mem;
    void SetUp() override {
        ASSERT_EQ(HardwareMemory_Initialize(&mem, &ram, HARDWAREMEMORY_BOARD_SIZE, RamRead, RamWrite), 0);
        ASSERT_EQ(mem.blockCount, 512u);
    }
};

// Fills the 59 payload bytes of a block. The step of 7 is odd, so no value repeats within 59 bytes
// and a shifted copy shows up. Sums wrap at 256: with seed 1, byte 37 is 260, stored as 4.
std::vector<uint8_t> Payload(uint8_t seed) {
    std::vector<uint8_t> p(59);
    for (size_t i = 0; i < p.size(); i++)
        p[i] = (uint8_t)(seed + i * 7);
    return p;
}

// Progress callback for the format. The context must point to a vector of exactly this pair type,
// since the cast is unchecked.
void Record(void* ctx, uint32_t done, uint32_t count) {
    auto* calls = (std::vector<std::pair<uint32_t, uint32_t>>*)ctx;
    calls->push_back({done, count});
}

} // namespace

TEST_F(HardwareMemoryTest, ReadBlockCodesInTheirOrder) {
    auto good = MakeBlock(5, Payload(1));
    auto badCrc = good;
    // Byte 10 lies in the payload, which spans bytes 3 to 61, so the stored CRC no longer fits.
    badCrc[10] ^= 1;
    struct Row {
        const char* name;
        std::vector<uint8_t> block;
        int code;
    } rows[] = {
        {"valid block in use", good, 0},
        {"CRC differs", badCrc, -3},
        {"all zero bytes", std::vector<uint8_t>(64, 0), -3},
        {"all 0xFF bytes", std::vector<uint8_t>(64, 0xFF), -3},
        {"CRC checked before magic", [] { auto b = MakeBlock(5, {}, "XC"); b[63] ^= 1; return b; }(), -3},
        {"magic not OC", MakeBlock(5, Payload(2), "OX"), -5},
        {"magic before format mark", MakeBlock(6, {}, "XX"), -5},
        {"format mark 10", MakeBlock(6, Payload(3)), -4},
        {"format mark 00", MakeBlock(4, Payload(3)), -4},
        {"format mark before refused", MakeBlock(0x0E, {}), -4},
        {"refused bit", MakeBlock(0x0D, Payload(4)), -8},
        {"refused before free", MakeBlock(0x09, {}), -8},
        {"free block, CRC correct", MakeBlock(1, {}), -7},
        {"upper flag bits ignored", MakeBlock(0xF5, Payload(5)), 0},
    };
    // The low flag bits decide the code: the lowest two must be 01, 0x04 means in use and 0x08
    // refused. So 0x0D (1101) gives -8 although in use, and 0x09 (1001) gives -8 rather than the
    // -7 of a free block.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PutBlock(ram, 7, row.block);
        uint8_t* payload = nullptr;
        EXPECT_EQ(HardwareMemory_ReadBlock(&mem, 7, &payload), row.code);
        if (row.code == 0) {
            ASSERT_NE(payload, nullptr);
            EXPECT_EQ(memcmp(payload, row.block.data() + 3, 59), 0);
        }
    }
    // Out of range: -6 without calling the read function.
    int before = ram.reads;
    EXPECT_EQ(HardwareMemory_ReadBlock(&mem, 512, nullptr), -6);
    EXPECT_EQ(HardwareMemory_ReadBlock(&mem, 65535, nullptr), -6);
    EXPECT_EQ(ram.reads, before);
    // The read function fails (an EEPROM file too short).
    ram.readable = 7 * 64 + 63;
    // Block 7 covers bytes 448 to 511 and 511 bytes are readable, so just its last byte is
    // missing. A partial block is a failed read, not a CRC error.
    EXPECT_EQ(HardwareMemory_ReadBlock(&mem, 7, nullptr), -1);
    EXPECT_EQ(HardwareMemory_ReadBlockHeader(&mem, 8), nullptr);
    EXPECT_EQ(errno, -1);
}

TEST_F(HardwareMemoryTest, WriteVerifiesAndClearWritesAFreeBlock) {
    uint8_t* w = HardwareMemory_GetWriteBuffer(&mem);
    auto p = Payload(9);
    memcpy(w, p.data(), 59);
    ASSERT_EQ(HardwareMemory_WriteBlock(&mem, 44), 0);
    // The caller fills in the payload alone; flags, magic and CRC are added by the write.
    EXPECT_EQ(GetBlock(ram, 44), MakeBlock(5, p));
    uint8_t* r = nullptr;
    ASSERT_EQ(HardwareMemory_ReadBlock(&mem, 44, &r), 0);
    EXPECT_EQ(memcmp(r, p.data(), 59), 0);

    // A stale buffer never leaks into a cleared block.
    HardwareMemory_ClearBlock(&mem, 44);
    EXPECT_EQ(GetBlock(ram, 44), MakeBlock(1, {}));
    EXPECT_EQ(HardwareMemory_ReadBlock(&mem, 44, nullptr), -7);

    Test_LogCapture log;
    // A write that fails outright gives -2. One that reports success but stores wrong bytes is
    // caught by reading the block back, and gives -10.
    ram.failWritesFrom = 0;
    EXPECT_EQ(HardwareMemory_WriteBlock(&mem, 45), -2);
    EXPECT_TRUE(log.contains("_HardwareMemory->m_Write: -1"));
    ram.failWritesFrom = -1;
    ram.corruptWrites = true;
    EXPECT_EQ(HardwareMemory_WriteBlock(&mem, 45), -10);
    EXPECT_TRUE(log.contains("HardwareMemory_ReadBlock(VERIFY): -3"));
    ram.corruptWrites = false;

    // Never written past the memory's end.
    int writes = ram.writes;
    EXPECT_EQ(HardwareMemory_WriteBlock(&mem, 512), -6);
    EXPECT_EQ(HardwareMemory_ClearBlock(&mem, 600), -6);
    EXPECT_EQ(ram.writes, writes);
}

// The board memory on its EEPROM file when the file cannot grow past four
// blocks (a full disk): every write that does not reach the file fails as a
// write, cleared blocks included, and so does the format.
TEST(HardwareMemoryFileTest, WritesThatDoNotReachTheFileFail) {
    std::string dir = Test_MakeTempDir("HardwareMemoryFile");
    ASSERT_FALSE(dir.empty());
    FileEEPROM eeprom;
    ASSERT_EQ(FileEEPROM_Initialize(&eeprom, (dir + "/hardware.dat").c_str()), 1);
    HardwareMemory mem;
    ASSERT_EQ(HardwareMemory_Initialize(&mem, &eeprom, HARDWAREMEMORY_BOARD_SIZE, HardwareMemory_FileEEPROM_Read,
                                        HardwareMemory_FileEEPROM_Write),
              0);
    {
        // The limit lasts until this scope ends, which is what lets the last format succeed.
        FileTest_SizeLimit limit(4 * 64);
        ASSERT_TRUE(limit.active);
        Test_LogCapture log;
        // Formatting goes on after a failed block: blocks 0 to 3 fit in 256 bytes, the other 508
        // are tried and counted.
        EXPECT_EQ(HardwareMemory_Format(&mem), -2);
        EXPECT_TRUE(log.contains("HardwareMemory_Format: 508 of 512 blocks could not be cleared"));
        struct Row {
            const char* name;
            uint16_t block;
            bool clear;
            int result;
        } rows[] = {
            {"clear inside the file", 3, true, 0},
            {"clear past its end", 4, true, -2},
            {"write inside the file", 2, false, 0},
            {"write past its end", 5, false, -2},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            if (!row.clear) memset(HardwareMemory_GetWriteBuffer(&mem), 0x5A, 59);
            EXPECT_EQ(row.clear ? HardwareMemory_ClearBlock(&mem, row.block) : HardwareMemory_WriteBlock(&mem, row.block),
                      row.result);
        }
        EXPECT_EQ(eeprom.size, 4u * 64);
    }
    // Passing null for the payload is allowed when just the code matters. Block 4 starts at byte
    // 256, the end of the file, so its read fails.
    EXPECT_EQ(HardwareMemory_ReadBlock(&mem, 2, nullptr), 0);
    EXPECT_EQ(HardwareMemory_ReadBlock(&mem, 3, nullptr), -7);
    EXPECT_EQ(HardwareMemory_ReadBlock(&mem, 4, nullptr), -1);
    EXPECT_EQ(HardwareMemory_Format(&mem), 0);
    FileEEPROM_Dispose(&eeprom);
    Test_RemoveTree(dir);
}

TEST_F(HardwareMemoryTest, FreeBlockSearch) {
    // Unformatted (all zero) blocks count as free: flags read as 0.
    EXPECT_EQ(HardwareMemory_GetFreeBlock(&mem, 0), 1);
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&mem), 512u);

    std::vector<std::pair<uint32_t, uint32_t>> calls;
    mem.formatProgress = Record;
    mem.formatProgressContext = &calls;
    EXPECT_EQ(HardwareMemory_Format(&mem), 0);
    ASSERT_EQ(calls.size(), 512u);
    for (uint32_t i = 0; i < 512; i++)
        ASSERT_EQ(calls[i], std::make_pair(i + 1, 512u));

    auto inUse = MakeBlock(5, {});
    struct Row {
        const char* name;
        uint16_t start;
        uint16_t expected;
    } fresh[] = {{"start 0 taken as 1", 0, 1}, {"start 5", 5, 5}, {"start 511", 511, 511}, {"start past the end", 512, 1},
                 {"start far past the end", 60000, 1}};
    for (const Row& row : fresh) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(HardwareMemory_GetFreeBlock(&mem, row.start), row.expected);
    }

    for (uint32_t b = 5; b < 512; b++)
        PutBlock(ram, b, inUse);
    // Blocks 0 to 4 are free here, yet the wrap lands on 1.
    EXPECT_EQ(HardwareMemory_GetFreeBlock(&mem, 5), 1); // wraps to block 1
    EXPECT_EQ(HardwareMemory_GetFreeBlock(&mem, 300), 1);
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&mem), 5u); // blocks 0 to 4
    for (uint32_t b = 1; b < 5; b++)
        PutBlock(ram, b, inUse);
    for (uint16_t start : {0, 1, 5, 511, 512}) {
        SCOPED_TRACE(start);
        EXPECT_EQ(HardwareMemory_GetFreeBlock(&mem, start), 0); // one pass, never block 0
    }

    // Erased (0xFF) blocks are never free; an all-zero block is, whatever its CRC.
    std::fill(ram.bytes.begin(), ram.bytes.end(), 0xFF);
    memset(ram.bytes.data() + 9 * 64, 0, 64);
    // The search goes by the flags: 0xFF has the in-use and refused bits set, 0 has neither. From
    // 10 it must wrap to reach 9.
    EXPECT_EQ(HardwareMemory_GetFreeBlock(&mem, 10), 9);
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&mem), 1u);
    PutBlock(ram, 9, MakeBlock(0x09, {})); // refused, in use clear
    EXPECT_EQ(HardwareMemory_GetFreeBlock(&mem, 10), 0);

    // Unreadable headers are skipped with a DBG line.
    std::fill(ram.bytes.begin(), ram.bytes.end(), 0);
    ram.readable = 100 * 64;
    Test_LogCapture log;
    // Headers of blocks 0 to 99 can be read. The search from 200 passes over 312 unreadable ones
    // before it wraps to 1.
    EXPECT_EQ(HardwareMemory_GetFreeBlock(&mem, 200), 1);
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&mem), 100u);
    EXPECT_TRUE(log.contains("HardwareMemory_ReadBlockHeader: -1"));
}

TEST(HardwareMemoryRecordTest, InitializePtrAndDispose) {
    RamMemory ram;
    HardwareMemory* mem = nullptr;
    EXPECT_EQ(HardwareMemory_InitializePtr(&ram, 4096, RamRead, nullptr, &mem), -2);
    EXPECT_EQ(mem, nullptr);
    ASSERT_EQ(HardwareMemory_InitializePtr(&ram, 4096, RamRead, RamWrite, &mem), 0);
    EXPECT_EQ(mem->blockCount, 64u);
    HardwareMemory_Dispose(mem);
    // Disposing leaves the record itself in place, so these calls may still use the pointer; block
    // 0 is now out of range. `HardwareMemory_DisposePtr` accepts a record already disposed and
    // nulls the caller's pointer.
    EXPECT_EQ(HardwareMemory_ReadBlock(mem, 0, nullptr), -6); // a disposed memory reads nothing
    EXPECT_EQ(HardwareMemory_GetFreeBlock(mem, 0), 0);
    HardwareMemory_DisposePtr(&mem);
    EXPECT_EQ(mem, nullptr);
}
