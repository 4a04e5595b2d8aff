// HardwareMemory: a byte-addressed memory cut into 64-byte blocks, each framed
// by the magic "OC", a flag byte, 59 payload bytes and a CRC-16 (start 1337),
// read with full validation and written with read-back verification. The
// memory is reached through two functions given at set-up (for the board: the
// FileEEPROM "hardware.dat" through the adapters below). Its one working
// buffer is shared by every operation: a payload pointer stays valid until the
// next operation on the same memory.
#pragma once
#include <cstdint>

struct FileEEPROM;

constexpr uint32_t HARDWAREMEMORY_BLOCK_SIZE = 64;
constexpr uint32_t HARDWAREMEMORY_PAYLOAD_SIZE = 59;
constexpr uint32_t HARDWAREMEMORY_BOARD_SIZE = 32768; // "hardware.dat"

constexpr uint8_t HARDWAREMEMORY_FLAG_FORMAT_MASK = 0x03; // 01 in every block written here
constexpr uint8_t HARDWAREMEMORY_FLAG_FORMATTED = 0x01;
constexpr uint8_t HARDWAREMEMORY_FLAG_IN_USE = 0x04;
constexpr uint8_t HARDWAREMEMORY_FLAG_REFUSED = 0x08; // never set here; such blocks are never used

// 0 when the whole length was read / written.
typedef int (*HardwareMemory_ReadFunction)(void* memory, uint32_t offset, void* buffer, uint32_t length);
typedef int (*HardwareMemory_WriteFunction)(void* memory, uint32_t offset, const void* data, uint32_t length);
typedef void (*HardwareMemory_ProgressFunction)(void* context, uint32_t done, uint32_t count);

struct HardwareMemory_Header {
    uint16_t magic = 0;
    uint8_t flags = 0;
};

struct HardwareMemory {
    void* memory = nullptr;                          // context of read and write (the EEPROM)
    uint32_t size = 0;                               // bytes
    HardwareMemory_ReadFunction read = nullptr;
    HardwareMemory_WriteFunction write = nullptr;
    uint32_t blockCount = 0;                         // size / 64
    uint8_t block[HARDWAREMEMORY_BLOCK_SIZE] = {};   // the one working buffer
    HardwareMemory_Header header;                    // last header read
    HardwareMemory_ProgressFunction formatProgress = nullptr; // called while formatting, may be null
    void* formatProgressContext = nullptr;
};

int HardwareMemory_Initialize(HardwareMemory* memory, void* context, uint32_t size, HardwareMemory_ReadFunction read,
                              HardwareMemory_WriteFunction write); // 0; -1 missing argument
// 0 and the record in *out (when given); -1 no memory; -2 set-up refused.
int HardwareMemory_InitializePtr(void* context, uint32_t size, HardwareMemory_ReadFunction read,
                                 HardwareMemory_WriteFunction write, HardwareMemory** out);
// 0 and the payload (59 bytes in the working buffer) for a valid block in use;
// -6 number not below the block count (nothing read), -1 read failed, -3 CRC,
// -5 magic, -4 format mark, -8 refused bit, -7 free block.
int HardwareMemory_ReadBlock(HardwareMemory* memory, uint16_t block, uint8_t** payload);
// The first 3 bytes of the block as the record's header; null (errno -1) when unreadable.
HardwareMemory_Header* HardwareMemory_ReadBlockHeader(HardwareMemory* memory, uint16_t block);
uint8_t* HardwareMemory_GetWriteBuffer(HardwareMemory* memory); // zeroed payload area
// Writes the working buffer as a block in use and reads it back: 0; -2 write
// failed; -10 verification failed; -6 number out of range.
int HardwareMemory_WriteBlock(HardwareMemory* memory, uint16_t block);
// Writes an empty free block (flags 1), unverified: 0; -2 write failed; -6 out of range.
int HardwareMemory_ClearBlock(HardwareMemory* memory, uint16_t block);
int HardwareMemory_Format(HardwareMemory* memory); // clears every block: 0; -2 a clear failed (logged)
// A free block (flag bits 2 and 3 clear) searched from start, wrapping, never
// block 0; 0 when there is none.
uint16_t HardwareMemory_GetFreeBlock(HardwareMemory* memory, uint16_t start);
uint32_t HardwareMemory_CountFreeBlocks(HardwareMemory* memory); // block 0 included
void HardwareMemory_Dispose(HardwareMemory* memory);
void HardwareMemory_DisposePtr(HardwareMemory** memory);

// Adapters over a FileEEPROM (the context): 0 when it moved exactly `length`
// bytes (a write: when they reached the file), else -1.
int HardwareMemory_FileEEPROM_Read(void* eeprom, uint32_t offset, void* buffer, uint32_t length);
int HardwareMemory_FileEEPROM_Write(void* eeprom, uint32_t offset, const void* data, uint32_t length);
