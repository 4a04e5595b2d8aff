// Fuzz harness: the board memory image and the file system console. Byte 0
// picks the form: 'I' takes the next 32768 bytes as the image as it stands;
// anything else builds the image from the input, 60 bytes a block (a flag
// byte whose in-use and refused bits are kept, then the 59 payload bytes),
// framed with a valid magic and CRC so the loader's repairs are reached, and
// with bit 0 of byte 0 set also a valid start block. The file system is then
// loaded, every entry read, the root listed, and the rest of the input run as
// console lines. A second load of the result must find its own start block.
#include "hardware/HWFS.h"
#include "hardware/HWFSConsole.h"
#include "hardware/HardwareMemory.h"

#include "Libs/crc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> g_Image;

int Read(void*, uint32_t offset, void* buffer, uint32_t length) {
    if ((uint64_t)offset + length > g_Image.size()) return -1;
    memcpy(buffer, g_Image.data() + offset, length);
    return 0;
}

int Write(void*, uint32_t offset, const void* data, uint32_t length) {
    if ((uint64_t)offset + length > g_Image.size()) return -1;
    memcpy(g_Image.data() + offset, data, length);
    return 0;
}

void Frame(uint8_t* block, uint8_t flags) {
    block[0] = 'O';
    block[1] = 'C';
    block[2] = (uint8_t)((flags & 0x0C) | 0x01);
    uint16_t crc = crc16(CRC16_START_BOARD_MEMORY, block, 62);
    block[62] = (uint8_t)(crc >> 8);
    block[63] = (uint8_t)crc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    g_Image.assign(HARDWAREMEMORY_BOARD_SIZE, 0);
    size_t used = 1;
    if (data[0] == 'I') {
        size_t n = size - 1 < g_Image.size() ? size - 1 : g_Image.size();
        memcpy(g_Image.data(), data + 1, n);
        used += n;
    } else {
        for (uint32_t b = 0; b < 512 && used + 60 <= size; b++, used += 60) {
            uint8_t* block = g_Image.data() + b * 64;
            memcpy(block + 3, data + used + 1, 59);
            Frame(block, data[used]);
        }
        if (data[0] & 1) {
            uint8_t* block = g_Image.data();
            memset(block, 0, 64);
            memcpy(block + 3, "\x01ORMU", 5);
            Frame(block, 0x04);
        }
    }

    HardwareMemory mem;
    HardwareMemory_Initialize(&mem, nullptr, HARDWAREMEMORY_BOARD_SIZE, Read, Write);
    HWFS fs;
    if (HWFS_Initialize(&fs, &mem) != 0) abort();
    char path[HWFS_PATH_MAX + 1];
    static uint8_t buffer[32768];
    for (int e = 0; e < HWFS_ENTRY_COUNT; e++) {
        if (fs.table[e].type != HWFS_TYPE_FILE) continue;
        HWFS_GetPathFromTableIndex(&fs, e, path, sizeof path);
        int h = HWFS_Open(&fs, path, "r");
        if (h < 0) continue;
        uint32_t size = HWFS_GetSize(&fs, h);
        int n = HWFS_Read(&fs, h, buffer, sizeof buffer);
        if (n > (int)size) abort(); // reads stop at the size
        HWFS_Close(&fs, h);
    }
    HWFS_TableList(&fs, 0);

    HWFS_GUI gui;
    if (HWFS_NewGUI(&fs, &gui) == 0) {
        std::vector<char> text(data + used, data + size);
        text.push_back('\n');
        char* line = text.data();
        for (int lines = 0; lines < 64; lines++) {
            char* end = (char*)memchr(line, '\n', (size_t)(text.data() + text.size() - line));
            if (!end) break;
            *end = 0;
            if (HWFS_GUI_RunCommand(&gui, line) == 1) break;
            line = end + 1;
        }
        HWFS_GUI_Dispose(&gui);
    }

    HWFS again;
    again.memory = &mem;
    if (HWFS_ReadStartBlock(&again) != 0) abort(); // whatever happened, it stays a file system
    return 0;
}
