// HWFS: the board's small file system inside a HardwareMemory: block 0 the
// start block (version 1, "ORMU"), blocks 1-42 a table of 126 entries (three
// per block), data blocks of 56 bytes chained by a next link. The table lives
// in memory and every change is written through; 16 handles, not persistent.
// Failures return -1 (or another negative code) and leave one of the codes
// below in errno; HWFS_Error_String turns it into text.
#pragma once
#include <cstdint>

struct HardwareMemory;

constexpr int HWFS_ENTRY_COUNT = 126;
constexpr int HWFS_HANDLE_COUNT = 16;
constexpr int HWFS_TABLE_BLOCKS = 42;
constexpr int HWFS_ENTRIES_PER_BLOCK = 3;
constexpr int HWFS_ENTRY_SIZE = 17;
constexpr uint32_t HWFS_DATA_SIZE = 56;     // file bytes per data block
constexpr uint16_t HWFS_FIRST_DATA_BLOCK = 43;
constexpr int HWFS_NAME_MAX = 8;
constexpr int HWFS_PATH_MAX = 256;
constexpr uint8_t HWFS_VERSION = 1;
constexpr uint32_t HWFS_MAGIC = 0x4F524D55; // "ORMU"

constexpr uint8_t HWFS_TYPE_FREE = 0;
constexpr uint8_t HWFS_TYPE_DIRECTORY = 1;
constexpr uint8_t HWFS_TYPE_FILE = 2;
constexpr uint8_t HWFS_TYPE_DATA = 3; // type byte of a data block

enum HWFS_Error : int {
    HWFS_OK = 0,
    HWFS_ERR_GENERAL = 1,
    HWFS_ERR_OUT_OF_TABLE = 2,
    HWFS_ERR_NOT_FOUND = 3,
    HWFS_ERR_OUT_OF_SPACE = 4,
    HWFS_ERR_NAME_TOO_LONG = 5,
    HWFS_ERR_INVALID_MODE = 6,
    HWFS_ERR_INVALID_PATH = 7,
    HWFS_ERR_INVALID_PARENT = 8,
    HWFS_ERR_OUT_OF_MEMORY = 9,
    HWFS_ERR_IO_WRITE = 10,
    HWFS_ERR_IO_READ = 11,
    HWFS_ERR_UNKNOWN_VERSION = 12,
    HWFS_ERR_WRONG_SANITY = 13,
    HWFS_ERR_ALREADY_OPEN = 14,
    HWFS_ERR_INVALID_OPERATION = 15,
    HWFS_ERR_INVALID_BLOCK_TYPE = 16,
    HWFS_ERR_END_OF_FILE = 17,
    HWFS_ERR_START_OF_FILE = 18,
    HWFS_ERR_ROOT_NOT_FOUND = 19,
    HWFS_ERR_TOO_MANY_FILES = 20,
    HWFS_ERR_INDEX_OUT_OF_RANGE = 21,
    HWFS_ERROR_COUNT = 22,
};
extern const char* const HWFS_Error_String[HWFS_ERROR_COUNT];
// The text of a code; "General error" for a code outside the table.
const char* HWFS_ErrorText(int code);

struct HWFS_Entry {
    uint8_t type = 0;        // HWFS_TYPE_FREE, _DIRECTORY or _FILE
    uint16_t parent = 0;     // entry of the containing directory (0 for the root and its children)
    uint16_t startBlock = 0; // first data block of a file, 0 none
    char name[HWFS_NAME_MAX + 1] = {};
    uint32_t size = 0;       // file length in bytes
};

struct HWFS_Handle {
    int32_t entry = -1;      // -1 free
    bool directory = false;  // opened with 'd'
    bool writable = false;   // opened with 'w' or 'a'
    uint32_t offset = 0;
};

struct HWFS {
    HardwareMemory* memory = nullptr; // not owned
    uint8_t version = 0;
    uint32_t magic = 0;
    HWFS_Entry table[HWFS_ENTRY_COUNT];
    HWFS_Handle handles[HWFS_HANDLE_COUNT];
};

// Shared text of HWFS_GetName, HWFS_GetPath and HWFS_GetParentPath.
extern char g_HWFS_Buffer[HWFS_PATH_MAX + 1];

// Loads the file system, repairing what a torn write can leave, or formats a
// memory that holds none: 0; -1 formatting failed.
int HWFS_Initialize(HWFS* fs, HardwareMemory* memory);
int HWFS_InitializePtr(HardwareMemory* memory, HWFS** out); // 0; -1 (code 9 no memory)
void HWFS_Dispose(HWFS* fs);
void HWFS_DisposePtr(HWFS** fs);
int HWFS_Format(HWFS* fs); // 0; -1 a table block could not be written

// Handle 0..15, or -1. Mode letters: 'r' read, 'w' write an emptied file, 'a'
// append, 'd' directory.
int HWFS_Open(HWFS* fs, const char* path, const char* mode);
int HWFS_Close(HWFS* fs, int handle);                           // 0; -1 code 21 out of range
int HWFS_Read(HWFS* fs, int handle, void* buffer, uint32_t count); // bytes copied (at most to the size), or -1
int HWFS_Write(HWFS* fs, int handle, const void* data, uint32_t count); // 0 or -1
int HWFS_Seek(HWFS* fs, int handle, int32_t distance);           // 0 (errno 0); -1 code 17
int HWFS_Fill(HWFS* fs, int handle, uint8_t value, uint32_t count); // 0 or -1
int HWFS_Delete(HWFS* fs, int handle);                            // 0 or -1
int HWFS_MakeDir(HWFS* fs, const char* path);                     // 0 or -1

uint32_t HWFS_GetSize(HWFS* fs, int handle);
uint32_t HWFS_GetOffset(HWFS* fs, int handle);
uint16_t HWFS_GetStartBlock(HWFS* fs, int handle);
const char* HWFS_GetName(HWFS* fs, int handle);       // g_HWFS_Buffer
const char* HWFS_GetPath(HWFS* fs, int handle);       // g_HWFS_Buffer
const char* HWFS_GetParentPath(HWFS* fs, int handle); // g_HWFS_Buffer
bool HWFS_IsRoot(HWFS* fs, int handle);
bool HWFS_IsDirectory(HWFS* fs, int handle);          // opened with 'd'

// Inner operations.
int HWFS_ReadStartBlock(HWFS* fs);  // 0; -1 code 1, 12 or 13
int HWFS_WriteStartBlock(HWFS* fs); // 0
int HWFS_LoadTableBlocks(HWFS* fs); // 0
int HWFS_ReadTableBlock(HWFS* fs, int tableBlock);  // 0; -1 unreadable
int HWFS_WriteTableBlock(HWFS* fs, int tableBlock); // 0; -1 code 10
int HWFS_WriteTableIndex(HWFS* fs, int entry);      // the table block holding the entry
// Free entry number; -1 code 8 bad parent; -2 code 5 name too long; -3 code 2 table full.
int HWFS_Make(HWFS* fs, int parent, const char* name, bool directory);
int HWFS_TableFindName(HWFS* fs, int parent, const char* name); // entry, -1
// Entry of the path from `start`, creating missing components when asked: entry or -1.
int HWFS_TableFindPath(HWFS* fs, int start, const char* path, bool create, bool directory);
// Full path of an entry into out (size bytes, at most 257 used): 0; -1 bad entry.
int HWFS_GetPathFromTableIndex(HWFS* fs, int entry, char* out, uint32_t size);
int HWFS_AllocateBlock(HWFS* fs, uint16_t block, uint16_t next); // 0; -1 code 10
int HWFS_TruncateFileBlocks(HWFS* fs, int handle);               // 0; -1 code 11 or 16
uint32_t HWFS_GetBlockIndexByOffset(uint32_t offset);            // offset / 56
// Block at a chain position (0 = start block), taking and linking blocks when
// create is set: the block, or 0 with code 11, 16, 17 or 4.
uint16_t HWFS_GetBlockByIndex(HWFS* fs, int handle, uint32_t position, bool create);
