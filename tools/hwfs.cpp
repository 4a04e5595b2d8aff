// hwfs: the board file system console on a given board memory file.
//
//     hwfs FILE        (e.g. hwfs run/hardware.dat)
//
// Loads (or, when it holds no file system, formats) FILE as the 32 KiB board
// memory and runs console lines from standard input until "q", "quit", "exit"
// or the end of input. Answers are log lines on standard output.
#include "Libs/FileEEPROM.h"
#include "core/NLog.h"
#include "hardware/HWFS.h"
#include "hardware/HWFSConsole.h"
#include "hardware/HardwareMemory.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: hwfs FILE   (console lines from standard input)\n");
        return 2;
    }
    NLog_Initialize();
    NLog_Sink_Stdout_Initialize(NLOG_DBG);
    NLog_SetGlobalLevel(NLOG_DBG);
    int status = 0;
    FileEEPROM eeprom;
    HardwareMemory memory;
    HWFS fs;
    HWFS_GUI gui;
    if (FileEEPROM_Initialize(&eeprom, argv[1]) < 0) {
        fprintf(stderr, "hwfs: cannot open %s\n", argv[1]);
        status = 1;
    } else if (HardwareMemory_Initialize(&memory, &eeprom, HARDWAREMEMORY_BOARD_SIZE, HardwareMemory_FileEEPROM_Read,
                                         HardwareMemory_FileEEPROM_Write) != 0 ||
               HWFS_Initialize(&fs, &memory) != 0 || HWFS_NewGUI(&fs, &gui) != 0) {
        fprintf(stderr, "hwfs: %s holds no usable file system\n", argv[1]);
        status = 1;
    } else {
        char line[1024];
        while (fgets(line, sizeof line, stdin)) {
            line[strcspn(line, "\r\n")] = 0;
            if (HWFS_GUI_RunCommand(&gui, line) == 1) break;
        }
        HWFS_GUI_Dispose(&gui);
        FileEEPROM_Flush(&eeprom);
    }
    FileEEPROM_Dispose(&eeprom);
    NLog_FlushAll();
    NLog_Shutdown();
    return status;
}
