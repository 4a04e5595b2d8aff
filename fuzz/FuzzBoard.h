// A board memory in RAM with its file system, and an I/O controller over it
// (no link, no virtual manager), for the harnesses of the controller's
// readers. The file system is formatted afresh for every input.
#pragma once
#include "hardware/HWFS.h"
#include "hardware/Hardware.h"
#include "hardware/HardwareMemory.h"
#include "hardware/Peripheral.h"

#include "Libs/Buffer.h"
#include "Libs/jansson.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzzboard {

inline std::vector<uint8_t>& Image() {
    static std::vector<uint8_t> image;
    return image;
}

inline int Read(void*, uint32_t offset, void* buffer, uint32_t length) {
    if ((uint64_t)offset + length > Image().size()) return -1;
    memcpy(buffer, Image().data() + offset, length);
    return 0;
}

inline int Write(void*, uint32_t offset, const void* data, uint32_t length) {
    if ((uint64_t)offset + length > Image().size()) return -1;
    memcpy(Image().data() + offset, data, length);
    return 0;
}

struct Board {
    HardwareMemory memory;
    HWFS fs;
    Hardware* hw = nullptr;
};

// A formatted memory; `files` written into it before the controller starts.
inline void Format(Board* board) {
    Image().assign(HARDWAREMEMORY_BOARD_SIZE, 0);
    HardwareMemory_Initialize(&board->memory, nullptr, HARDWAREMEMORY_BOARD_SIZE, Read, Write);
    if (HWFS_Initialize(&board->fs, &board->memory) != 0) abort();
    HWFS_MakeDir(&board->fs, "/PIO");
}

inline void PutFile(Board* board, const char* path, const uint8_t* data, size_t size) {
    int h = HWFS_Open(&board->fs, path, "w");
    if (h < 0) abort();
    if (size && HWFS_Write(&board->fs, h, data, (uint32_t)size) != 0) abort();
    HWFS_Close(&board->fs, h);
}

// One settings record per kind of channel: the catalogue the harnesses work on.
inline void StandardChannels(Board* board) {
    const uint8_t types[] = {2, 3, 5, 6, 9, 10, 1, 4};
    const uint8_t directions[] = {1, 2, 1, 2, 2, 0, 0, 2};
    for (uint8_t i = 0; i < sizeof types; i++) {
        uint8_t bytes[64] = {3, 0, 0, 0, 0, 0, 0, 0, 1, types[i], 0, directions[i], 3, (uint8_t)('a' + i), 0, 0, 0, 0, 0};
        char path[16];
        snprintf(path, sizeof path, "/PIO/%u.pio", (unsigned)i);
        PutFile(board, path, bytes, 19);
    }
    uint8_t device[32] = {4, 0, 0, 0, 0, 0, 0, 0, 1, 0, sizeof types, 0, 0, 0, 0, 's', 't', 'a', 'b', 'l', 'e'};
    PutFile(board, "device", device, sizeof device);
}

inline void Start(Board* board, int32_t mode) {
    if (Hardware_InitializePtr(mode, nullptr, &board->fs, &board->hw) != 0) abort();
}

// The handle of the controller must serialise whatever it went through.
inline void CheckHandle(Hardware* hw) {
    json_t* handle = Hardware_GetHandle(hw);
    char* text = handle ? jansson_dumps(handle, JSON_COMPACT) : nullptr;
    if (!text) abort();
    jansson_free_text(text);
    jansson_decref(handle);
}

inline void Stop(Board* board) {
    Hardware_DisposePtr(&board->hw);
    HWFS_Dispose(&board->fs);
}

} // namespace fuzzboard
