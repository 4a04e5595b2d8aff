// A board memory in RAM for the block and file system tests: counts calls,
// can refuse reads past a readable length and fail or corrupt writes on demand.
#pragma once
#include "hardware/HWFS.h"
#include "hardware/HardwareMemory.h"

#include "Libs/crc.h"

#include <cstdint>
#include <cstring>
#include <vector>

struct RamMemory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(HARDWAREMEMORY_BOARD_SIZE, 0);
    uint32_t readable = HARDWAREMEMORY_BOARD_SIZE; // reads reaching past this fail
    int reads = 0, writes = 0;
    int failWritesFrom = -1; // the write with this number (0 = next) and all later ones fail
    bool corruptWrites = false; // writes land with their last byte flipped
    std::vector<uint32_t> failBlocks; // reads touching these 64-byte blocks fail
};

inline int RamRead(void* ctx, uint32_t offset, void* buffer, uint32_t length) {
    RamMemory* m = (RamMemory*)ctx;
    m->reads++;
    if ((uint64_t)offset + length > m->readable) return -1;
    for (uint32_t b : m->failBlocks)
        if (length && offset < (b + 1) * 64 && offset + length > b * 64) return -1;
    memcpy(buffer, m->bytes.data() + offset, length);
    return 0;
}

inline int RamWrite(void* ctx, uint32_t offset, const void* data, uint32_t length) {
    RamMemory* m = (RamMemory*)ctx;
    if (m->failWritesFrom == 0) return -1;
    if (m->failWritesFrom > 0) m->failWritesFrom--;
    m->writes++;
    if ((uint64_t)offset + length > m->bytes.size()) return -1;
    memcpy(m->bytes.data() + offset, data, length);
    if (m->corruptWrites && length) m->bytes[offset + length - 1] ^= 0xFF;
    return 0;
}

// A block as the format describes it, built here byte by byte.
inline std::vector<uint8_t> MakeBlock(uint8_t flags, const std::vector<uint8_t>& payload, const char* magic = "OC") {
    std::vector<uint8_t> b(64, 0);
    b[0] = (uint8_t)magic[0];
    b[1] = (uint8_t)magic[1];
    b[2] = flags;
    for (size_t i = 0; i < payload.size() && i < 59; i++)
        b[3 + i] = payload[i];
    uint16_t c = crc16(1337, b.data(), 62);
    b[62] = (uint8_t)(c >> 8);
    b[63] = (uint8_t)c;
    return b;
}

inline void PutBlock(RamMemory& m, uint32_t n, const std::vector<uint8_t>& block) {
    memcpy(m.bytes.data() + n * 64, block.data(), 64);
}

inline std::vector<uint8_t> GetBlock(const RamMemory& m, uint32_t n) {
    return std::vector<uint8_t>(m.bytes.begin() + n * 64, m.bytes.begin() + n * 64 + 64);
}

// A data block payload: type 3, next, file bytes.
inline std::vector<uint8_t> DataPayload(uint16_t next, const std::vector<uint8_t>& data = {}) {
    std::vector<uint8_t> p(3 + data.size());
    p[0] = 3;
    p[1] = (uint8_t)(next >> 8);
    p[2] = (uint8_t)next;
    for (size_t i = 0; i < data.size(); i++)
        p[3 + i] = data[i];
    return p;
}

// A file system on a RAM memory, reloadable as after a restart.
struct FsRig {
    RamMemory ram;
    HardwareMemory mem;
    HWFS fs;
    int Load() {
        HardwareMemory_Initialize(&mem, &ram, HARDWAREMEMORY_BOARD_SIZE, RamRead, RamWrite);
        return HWFS_Initialize(&fs, &mem);
    }
    // Entry bytes straight from its table block in the memory.
    std::vector<uint8_t> RawEntry(int entry) const {
        std::vector<uint8_t> b = GetBlock(ram, 1 + entry / 3);
        size_t at = 3 + (entry % 3) * 17;
        return std::vector<uint8_t>(b.begin() + at, b.begin() + at + 17);
    }
    // Overwrites an entry in its table block (valid CRC), as another writer would have left it.
    void PokeEntry(int entry, uint8_t type, uint16_t parent, uint16_t start, const char* name, uint32_t size) {
        std::vector<uint8_t> b = GetBlock(ram, 1 + entry / 3);
        std::vector<uint8_t> payload(b.begin() + 3, b.begin() + 62);
        uint8_t* p = payload.data() + (entry % 3) * 17;
        memset(p, 0, 17);
        p[0] = type;
        p[1] = (uint8_t)(parent >> 8);
        p[2] = (uint8_t)parent;
        p[3] = (uint8_t)(start >> 8);
        p[4] = (uint8_t)start;
        memcpy(p + 5, name, strnlen(name, 8));
        p[13] = (uint8_t)(size >> 24);
        p[14] = (uint8_t)(size >> 16);
        p[15] = (uint8_t)(size >> 8);
        p[16] = (uint8_t)size;
        PutBlock(ram, 1 + entry / 3, MakeBlock(5, payload));
    }
    int EntryOf(const char* path) { return HWFS_TableFindPath(&fs, 0, path, false, false); }
};
