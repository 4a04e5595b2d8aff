// HWFSConsole: line commands for inspecting and editing the board file system
// by hand (format, ls, cd, mkdir, open, write, read, seek, fill, offset, size,
// block, delete, file, directory, close, free, quit), answered only through
// log lines under the tag "HWFS". It keeps a current directory and at most one
// open file. Also the tree listing of a directory. tools/hwfs feeds it lines.
#pragma once
#include <cstdint>

struct HWFS;

constexpr int HWFS_GUI_MAX_WORDS = 15;

struct HWFS_GUI {
    HWFS* fs = nullptr;   // not owned
    int32_t directory = -1; // handle of the current directory, -1 none
    int32_t file = -1;      // handle of the open file, -1 none
};

// Opens "/" as the current directory: 0; -1 (code 19) when it cannot be opened.
int HWFS_NewGUI(HWFS* fs, HWFS_GUI* gui);
// Closes the console's handles.
void HWFS_GUI_Dispose(HWFS_GUI* gui);
// -1 a line without words; 1 "q", "quit" or "exit"; else 0 after running it.
// The line is split in place.
int HWFS_GUI_RunCommand(HWFS_GUI* gui, char* line);
// Splits the line in place at spaces (double quotes group; a word's opening
// quote is dropped, later ones kept); at most 15 words, the array (16 slots)
// ended by null. The word count.
int HWFS_GUI_ParseWords(char* line, char** words);
int HWFS_LS(HWFS* fs, int directoryHandle); // HWFS_TableList of the handle's entry
// Logs the tree below the entry and the table's counts: 0; -1 bad entry.
int HWFS_TableList(HWFS* fs, int entry);
