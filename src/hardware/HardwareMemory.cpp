// HardwareMemory: CRC-framed 64-byte blocks over a byte memory, the storage
// under the board file system. The hardware service owns the record (set up
// before the file system, disposed with it); all calls come from the
// scheduler thread, as the working buffer is shared.
#include "hardware/HardwareMemory.h"

#include "Libs/FileEEPROM.h"
#include "Libs/crc.h"
#include "core/NLog.h"
#include "core/WAllocator.h"

#include <cerrno>
#include <cstring>
#include <new>

// Stores 59 payload bytes per 64-byte block, framed by two magic bytes and a flag byte in front
// and a CRC-16 behind. The memory itself is reached only through the read and write functions
// given at initialization. To write, a caller takes GetWriteBuffer, fills the payload and calls
// WriteBlock, which frames, stores and reads back; reading checks the frame and returns a pointer
// into the same buffer. The free-block search reads only headers into a separate field, so it may
// run while a payload is being prepared.
static const char LOG_TAG[] = "HardwareMemory";

static constexpr uint8_t MAGIC0 = 'O', MAGIC1 = 'C';
static constexpr uint16_t MAGIC = (MAGIC0 << 8) | MAGIC1;
// The in-use bit is all that separates written from cleared blocks: the free-block search skips
// flags 5 and takes flags 1.
static constexpr uint8_t FLAGS_CONTENT = HARDWAREMEMORY_FLAG_FORMATTED | HARDWAREMEMORY_FLAG_IN_USE; // 5
static constexpr uint8_t FLAGS_CLEAR = HARDWAREMEMORY_FLAG_FORMATTED;                                // 1

int HardwareMemory_Initialize(HardwareMemory* memory, void* context, uint32_t size, HardwareMemory_ReadFunction read,
                              HardwareMemory_WriteFunction write) {
    if (!memory || !read || !write) return -1;
    *memory = HardwareMemory{};
    memory->memory = context;
    memory->size = size;
    memory->read = read;
    memory->write = write;
    // A remainder smaller than a block stays unused: 1000 bytes give 15 blocks and leave 40 bytes
    // over.
    uint32_t count = size / HARDWAREMEMORY_BLOCK_SIZE;
    memory->blockCount = count > 65536 ? 65536 : count; // block numbers are 16-bit
    return 0;
}

int HardwareMemory_InitializePtr(void* context, uint32_t size, HardwareMemory_ReadFunction read,
                                 HardwareMemory_WriteFunction write, HardwareMemory** out) {
    void* block = WAllocator_Alloc(sizeof(HardwareMemory));
    if (!block) return -1;
    HardwareMemory* memory = new (block) HardwareMemory{};
    if (HardwareMemory_Initialize(memory, context, size, read, write) != 0) {
        WAllocator_Free(memory);
        return -2;
    }
    // With no `out` nobody could free the record, so it is disposed at once and the call still
    // returns 0.
    if (out)
        *out = memory;
    else
        HardwareMemory_DisposePtr(&memory);
    return 0;
}

static uint16_t StoredCrc(const uint8_t* b) {
    // The CRC is stored high byte first: 0x12, 0x34 reads as 0x1234. WriteFramed writes it in the
    // same order.
    return (uint16_t)((b[62] << 8) | b[63]);
}

// The CRC is checked before magic and flags, so -5, -4, -8 and -7 describe a block whose bytes are
// intact. A cleared block gives -7. The payload pointer refers to the shared buffer and holds only
// until the next block read, write or GetWriteBuffer.
int HardwareMemory_ReadBlock(HardwareMemory* memory, uint16_t block, uint8_t** payload) {
    if (!memory || block >= memory->blockCount) return -6;
    uint8_t* b = memory->block;
    if (memory->read(memory->memory, (uint32_t)block * HARDWAREMEMORY_BLOCK_SIZE, b, HARDWAREMEMORY_BLOCK_SIZE) != 0)
        return -1;
    if (crc16(CRC16_START_BOARD_MEMORY, b, 62) != StoredCrc(b)) return -3;
    if (b[0] != MAGIC0 || b[1] != MAGIC1) return -5;
    uint8_t flags = b[2];
    if ((flags & HARDWAREMEMORY_FLAG_FORMAT_MASK) != HARDWAREMEMORY_FLAG_FORMATTED) return -4;
    if (flags & HARDWAREMEMORY_FLAG_REFUSED) return -8;
    if (!(flags & HARDWAREMEMORY_FLAG_IN_USE)) return -7;
    if (payload) *payload = b + 3;
    return 0;
}

HardwareMemory_Header* HardwareMemory_ReadBlockHeader(HardwareMemory* memory, uint16_t block) {
    // Three bytes are enough for magic and flags; the CRC is not checked and memory->block stays
    // untouched. The returned header is overwritten by the next call.
    uint8_t h[3];
    if (!memory || block >= memory->blockCount ||
        memory->read(memory->memory, (uint32_t)block * HARDWAREMEMORY_BLOCK_SIZE, h, sizeof h) != 0) {
        errno = -1;
        return nullptr;
    }
    memory->header.magic = (uint16_t)((h[0] << 8) | h[1]);
    memory->header.flags = h[2];
    return &memory->header;
}

uint8_t* HardwareMemory_GetWriteBuffer(HardwareMemory* memory) {
    // Zeroing first keeps bytes of the last block out of a payload that is not filled completely.
    // The caller may fill 59 bytes, offsets 3 to 61.
    memset(memory->block, 0, sizeof memory->block);
    return memory->block + 3;
}

static int WriteFramed(HardwareMemory* memory, uint16_t block, uint8_t flags) {
    if (block >= memory->blockCount) return -6; // never past the memory's end
    uint8_t* b = memory->block;
    b[0] = MAGIC0;
    b[1] = MAGIC1;
    b[2] = flags;
    // The CRC covers bytes 0 to 61, header included, so it has to be computed after the magic and
    // flags are set.
    uint16_t crc = crc16(CRC16_START_BOARD_MEMORY, b, 62);
    b[62] = (uint8_t)(crc >> 8);
    b[63] = (uint8_t)crc;
    int r = memory->write(memory->memory, (uint32_t)block * HARDWAREMEMORY_BLOCK_SIZE, b, HARDWAREMEMORY_BLOCK_SIZE);
    if (r != 0) {
        LOG_DBG("_HardwareMemory->m_Write: %i", r);
        return -2;
    }
    return 0;
}

int HardwareMemory_WriteBlock(HardwareMemory* memory, uint16_t block) {
    if (!memory) return -2;
    int r = WriteFramed(memory, block, FLAGS_CONTENT);
    if (r != 0) return r;
    // Reading back goes through the same buffer, which afterwards holds the stored bytes. Any
    // frame error, whatever its code, becomes -10.
    r = HardwareMemory_ReadBlock(memory, block, nullptr);
    if (r != 0) {
        LOG_DBG("HardwareMemory_ReadBlock(VERIFY): %i", r);
        return -10;
    }
    return 0;
}

int HardwareMemory_ClearBlock(HardwareMemory* memory, uint16_t block) {
    if (!memory) return -2;
    // Wipes the shared buffer, so a payload prepared but not yet written is lost.
    HardwareMemory_GetWriteBuffer(memory);
    return WriteFramed(memory, block, FLAGS_CLEAR);
}

int HardwareMemory_Format(HardwareMemory* memory) {
    if (!memory) return 0;
    // Every block is tried, so a memory that takes only some is cleared as far as it goes.
    uint32_t failed = 0;
    // The counter is 32-bit because blockCount can be 65536, which a 16-bit counter would never
    // reach.
    for (uint32_t n = 0; n < memory->blockCount; n++) {
        if (memory->formatProgress) memory->formatProgress(memory->formatProgressContext, n + 1, memory->blockCount);
        if (HardwareMemory_ClearBlock(memory, (uint16_t)n) != 0) failed++;
    }
    if (failed == 0) return 0;
    return LOG_FAIL(-2, "HardwareMemory_Format: %u of %u blocks could not be cleared", (unsigned)failed,
                    (unsigned)memory->blockCount);
}

// Free: neither in use nor refused. Magic, format mark and CRC are not looked at.
static int HeaderFree(HardwareMemory* memory, uint16_t block) {
    HardwareMemory_Header* h = HardwareMemory_ReadBlockHeader(memory, block);
    // A header that cannot be read gives -1; both callers test for exactly 1, so such a block is
    // not taken as free.
    if (!h) {
        LOG_DBG("HardwareMemory_ReadBlockHeader: %i", errno);
        return -1;
    }
    return (h->flags & (HARDWAREMEMORY_FLAG_IN_USE | HARDWAREMEMORY_FLAG_REFUSED)) == 0 ? 1 : 0;
}

uint16_t HardwareMemory_GetFreeBlock(HardwareMemory* memory, uint16_t start) {
    // Block 0 is never handed out, as 0 means none found. The guard also keeps count - 1, the
    // divisor below, above zero.
    if (!memory || memory->blockCount < 2) return 0;
    uint32_t count = memory->blockCount;
    uint32_t s = (start == 0 || start >= count) ? 1 : start;
    for (uint32_t i = 0; i < count - 1; i++) {
        // With 5 blocks and start 3 the order is 3, 4, 1, 2: each block but 0 is tried once.
        uint32_t b = 1 + (s - 1 + i) % (count - 1); // s .. count-1, then 1 .. s-1
        if (HeaderFree(memory, (uint16_t)b) == 1) return (uint16_t)b;
    }
    return 0;
}

uint32_t HardwareMemory_CountFreeBlocks(HardwareMemory* memory) {
    if (!memory) return 0;
    uint32_t free = 0;
    // Block 0 is counted too, although GetFreeBlock never returns it.
    for (uint32_t b = 0; b < memory->blockCount; b++)
        if (HeaderFree(memory, (uint16_t)b) == 1) free++;
    return free;
}

void HardwareMemory_Dispose(HardwareMemory* memory) {
    if (!memory) return;
    memory->memory = nullptr;
    memory->size = 0;
    memory->read = nullptr;
    memory->write = nullptr;
    // With no blocks left, later reads and writes return -6 before they reach the cleared
    // functions. The memory behind the context is not freed here.
    memory->blockCount = 0;
}

void HardwareMemory_DisposePtr(HardwareMemory** memory) {
    if (!memory) return;
    if (*memory) {
        HardwareMemory_Dispose(*memory);
        WAllocator_Free(*memory);
    }
    *memory = nullptr;
}

int HardwareMemory_FileEEPROM_Read(void* eeprom, uint32_t offset, void* buffer, uint32_t length) {
    // FileEEPROM_Read returns a byte count, while the block layer expects 0 for success; a short
    // read therefore becomes -1. The write adapter below does the same.
    return FileEEPROM_Read((FileEEPROM*)eeprom, offset, buffer, length) == (int)length ? 0 : -1;
}

int HardwareMemory_FileEEPROM_Write(void* eeprom, uint32_t offset, const void* data, uint32_t length) {
    return FileEEPROM_Write((FileEEPROM*)eeprom, offset, data, length) == (int)length ? 0 : -1;
}
