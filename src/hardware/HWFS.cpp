// HWFS: the board file system that keeps the device record and one settings
// file per peripheral in the board memory. The hardware service owns the
// record; the I/O controller, the peripherals and the console use it from the
// scheduler thread. Every change of an entry is written through to its table
// block at once, and a file's blocks are written in an order that lets the
// loader repair whatever a kill between two block writes leaves: at worst the
// file being written is lost, never another one.
#include "hardware/HWFS.h"

#include "hardware/HardwareMemory.h"
#include "core/WAllocator.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>

const char* const HWFS_Error_String[HWFS_ERROR_COUNT] = {
    "OK",
    "General error",
    "Out of table",
    "No such file or directory",
    "Out of space",
    "Name too long",
    "Invalid mode",
    "Invalid path",
    "Invalid parent",
    "Out of memory",
    "IO write error",
    "IO read error",
    "Unknown block version",
    "Wrong sanity bytes",
    "File already open",
    "Invalid operation",
    "Invalid block type",
    "End of file",
    "Start of file",
    "Root not found",
    "Too many files",
    "Index out of range",
};
static_assert(std::size(HWFS_Error_String) == HWFS_ERROR_COUNT);

char g_HWFS_Buffer[HWFS_PATH_MAX + 1];

const char* HWFS_ErrorText(int code) {
    return code >= 0 && code < HWFS_ERROR_COUNT ? HWFS_Error_String[code] : HWFS_Error_String[HWFS_ERR_GENERAL];
}

static int Fail(int code, int result = -1) {
    errno = code;
    return result;
}

static uint16_t Get16(const uint8_t* p) {
    return (uint16_t)((p[0] << 8) | p[1]);
}
static void Put16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
static uint32_t Get32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
static void Put32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static void EncodeEntry(const HWFS_Entry& e, uint8_t* p) {
    p[0] = e.type;
    Put16(p + 1, e.parent);
    Put16(p + 3, e.startBlock);
    memset(p + 5, 0, HWFS_NAME_MAX);
    memcpy(p + 5, e.name, strnlen(e.name, HWFS_NAME_MAX));
    Put32(p + 13, e.size);
}

static void DecodeEntry(const uint8_t* p, HWFS_Entry& e) {
    e.type = p[0];
    e.parent = Get16(p + 1);
    e.startBlock = Get16(p + 3);
    memcpy(e.name, p + 5, HWFS_NAME_MAX);
    e.name[HWFS_NAME_MAX] = 0;
    e.size = Get32(p + 13);
}

static bool EntryIsZero(const HWFS_Entry& e) {
    return e.type == 0 && e.parent == 0 && e.startBlock == 0 && e.size == 0 && e.name[0] == 0;
}

static void SetRoot(HWFS_Entry& root) {
    root = HWFS_Entry{};
    root.type = HWFS_TYPE_DIRECTORY;
    root.name[0] = '/';
}

static HWFS_Handle* OpenHandle(HWFS* fs, int handle) {
    if (!fs || handle < 0 || handle >= HWFS_HANDLE_COUNT) return nullptr;
    HWFS_Handle* h = &fs->handles[handle];
    return h->entry >= 0 && h->entry < HWFS_ENTRY_COUNT ? h : nullptr;
}

// ---- blocks ----

// A data block of a file: 0 and its payload; code 16 for a number that cannot
// hold file data or a block of another type, 11 when it does not read.
static int ReadData(HWFS* fs, uint16_t block, uint8_t** payload) {
    if (block < HWFS_FIRST_DATA_BLOCK || block >= fs->memory->blockCount) return HWFS_ERR_INVALID_BLOCK_TYPE;
    if (HardwareMemory_ReadBlock(fs->memory, block, payload) != 0) return HWFS_ERR_IO_READ;
    return (*payload)[0] == HWFS_TYPE_DATA ? 0 : HWFS_ERR_INVALID_BLOCK_TYPE;
}

// A free block for file data, 0 when none: the search starts among the data
// blocks (the start and table blocks are always in use), and a free block
// below them (a table block whose write failed) is never handed out.
static uint16_t FreeDataBlock(HWFS* fs, uint16_t from) {
    uint16_t block = HardwareMemory_GetFreeBlock(fs->memory, from);
    return block >= HWFS_FIRST_DATA_BLOCK ? block : 0;
}

static int WriteEmptyData(HWFS* fs, uint16_t block) {
    uint8_t* p = HardwareMemory_GetWriteBuffer(fs->memory);
    p[0] = HWFS_TYPE_DATA;
    return HardwareMemory_WriteBlock(fs->memory, block) == 0 ? 0 : Fail(HWFS_ERR_IO_WRITE);
}

// Frees every block of a chain: 0; -1 (code 11 or 16) at a block that is not
// one of a file's, the blocks before it freed.
static int ClearChain(HWFS* fs, uint16_t block) {
    for (uint32_t steps = 0; block != 0; steps++) {
        uint8_t* p;
        int code = steps < fs->memory->blockCount ? ReadData(fs, block, &p) : HWFS_ERR_INVALID_BLOCK_TYPE;
        if (code) return Fail(code);
        uint16_t next = Get16(p + 1);
        HardwareMemory_ClearBlock(fs->memory, block);
        block = next;
    }
    return 0;
}

int HWFS_AllocateBlock(HWFS* fs, uint16_t block, uint16_t next) {
    if (!fs || !fs->memory) return Fail(HWFS_ERR_GENERAL);
    // The new block first: a kill between the two writes leaves an unlinked
    // block (reclaimed at load), never a link to a free block.
    if (next != 0 && WriteEmptyData(fs, next) != 0) return -1;
    uint8_t* p;
    if (HardwareMemory_ReadBlock(fs->memory, block, &p) != 0) p = HardwareMemory_GetWriteBuffer(fs->memory);
    p[0] = HWFS_TYPE_DATA;
    Put16(p + 1, next);
    return HardwareMemory_WriteBlock(fs->memory, block) == 0 ? 0 : Fail(HWFS_ERR_IO_WRITE);
}

// ---- start block and table ----

int HWFS_ReadStartBlock(HWFS* fs) {
    uint8_t* p;
    if (HardwareMemory_ReadBlock(fs->memory, 0, &p) != 0) return Fail(HWFS_ERR_GENERAL);
    fs->version = p[0];
    fs->magic = Get32(p + 1);
    if (fs->version != HWFS_VERSION) return Fail(HWFS_ERR_UNKNOWN_VERSION);
    if (fs->magic != HWFS_MAGIC) return Fail(HWFS_ERR_WRONG_SANITY);
    return 0;
}

int HWFS_WriteStartBlock(HWFS* fs) {
    uint8_t* p = HardwareMemory_GetWriteBuffer(fs->memory);
    p[0] = fs->version;
    Put32(p + 1, fs->magic);
    HardwareMemory_WriteBlock(fs->memory, 0);
    return 0;
}

int HWFS_ReadTableBlock(HWFS* fs, int tableBlock) {
    if (tableBlock < 0 || tableBlock >= HWFS_TABLE_BLOCKS) return -1;
    uint8_t* p;
    if (HardwareMemory_ReadBlock(fs->memory, (uint16_t)(tableBlock + 1), &p) != 0) return -1;
    for (int i = 0; i < HWFS_ENTRIES_PER_BLOCK; i++)
        DecodeEntry(p + i * HWFS_ENTRY_SIZE, fs->table[tableBlock * HWFS_ENTRIES_PER_BLOCK + i]);
    return 0;
}

int HWFS_WriteTableBlock(HWFS* fs, int tableBlock) {
    if (tableBlock < 0 || tableBlock >= HWFS_TABLE_BLOCKS) return Fail(HWFS_ERR_IO_WRITE);
    uint8_t* p = HardwareMemory_GetWriteBuffer(fs->memory);
    for (int i = 0; i < HWFS_ENTRIES_PER_BLOCK; i++)
        EncodeEntry(fs->table[tableBlock * HWFS_ENTRIES_PER_BLOCK + i], p + i * HWFS_ENTRY_SIZE);
    return HardwareMemory_WriteBlock(fs->memory, (uint16_t)(tableBlock + 1)) == 0 ? 0 : Fail(HWFS_ERR_IO_WRITE);
}

int HWFS_WriteTableIndex(HWFS* fs, int entry) {
    return HWFS_WriteTableBlock(fs, entry / HWFS_ENTRIES_PER_BLOCK);
}

int HWFS_LoadTableBlocks(HWFS* fs) {
    for (int t = 0; t < HWFS_TABLE_BLOCKS; t++)
        if (HWFS_ReadTableBlock(fs, t) != 0) HWFS_WriteTableBlock(fs, t); // its three entries are lost
    return 0;
}

// Makes the loaded table sound: the root in entry 0; entries of an unknown
// type, with a parent outside the table or inside a parent cycle freed; every
// file's chain cut at the first block that is free, not a data block or
// already another chain's (its size clipped to what the chain holds); blocks
// in use that no chain reaches (left by a kill between two writes) freed.
static void Repair(HWFS* fs) {
    bool dirty[HWFS_TABLE_BLOCKS] = {};
    HWFS_Entry& root = fs->table[0];
    if (root.type != HWFS_TYPE_DIRECTORY || root.parent != 0 || strcmp(root.name, "/") != 0 || root.startBlock ||
        root.size) {
        SetRoot(root);
        dirty[0] = true;
    }
    bool bad[HWFS_ENTRY_COUNT] = {};
    for (int e = 1; e < HWFS_ENTRY_COUNT; e++) {
        const HWFS_Entry& x = fs->table[e];
        if (x.type == HWFS_TYPE_FREE) {
            bad[e] = !EntryIsZero(x);
            continue;
        }
        if (x.type > HWFS_TYPE_FILE || x.parent >= HWFS_ENTRY_COUNT) {
            bad[e] = true;
            continue;
        }
        int p = x.parent, steps = 0;
        while (p != 0 && steps < HWFS_ENTRY_COUNT && fs->table[p].parent < HWFS_ENTRY_COUNT) {
            p = fs->table[p].parent;
            steps++;
        }
        bad[e] = p != 0;
    }
    for (int e = 1; e < HWFS_ENTRY_COUNT; e++)
        if (bad[e]) {
            fs->table[e] = HWFS_Entry{};
            dirty[e / HWFS_ENTRIES_PER_BLOCK] = true;
        }

    HardwareMemory* m = fs->memory;
    static uint8_t claimed[65536 / 8];
    memset(claimed, 0, sizeof claimed);
    auto isClaimed = [](uint32_t b) { return (claimed[b >> 3] >> (b & 7)) & 1; };
    auto claim = [](uint32_t b) { claimed[b >> 3] |= (uint8_t)(1 << (b & 7)); };
    auto unclaim = [](uint32_t b) { claimed[b >> 3] &= (uint8_t)~(1 << (b & 7)); };
    for (uint32_t b = 0; b < HWFS_FIRST_DATA_BLOCK; b++)
        claim(b);
    // A block that is some file's start block belongs to that file: another
    // chain reaching it is the one cut.
    bool ownsStart[HWFS_ENTRY_COUNT] = {};
    for (int e = 1; e < HWFS_ENTRY_COUNT; e++) {
        uint16_t s = fs->table[e].startBlock;
        if (fs->table[e].type == HWFS_TYPE_FILE && s < m->blockCount && !isClaimed(s)) {
            claim(s);
            ownsStart[e] = true;
        }
    }
    for (int e = 1; e < HWFS_ENTRY_COUNT; e++) {
        HWFS_Entry& x = fs->table[e];
        if (x.type != HWFS_TYPE_FILE) continue;
        uint16_t cur = x.startBlock, prev = 0;
        uint32_t blocks = 0;
        bool cut = cur != 0 && !ownsStart[e];
        uint8_t* p;
        while (cur != 0 && !cut) {
            if (prev != 0) { // a link: the block must be nobody's yet
                if (cur >= m->blockCount || isClaimed(cur)) {
                    cut = true;
                    break;
                }
                claim(cur);
            }
            if (ReadData(fs, cur, &p) != 0) {
                unclaim(cur);
                cut = true;
                break;
            }
            blocks++;
            prev = cur;
            cur = Get16(p + 1);
        }
        if (cut) {
            if (prev == 0) {
                x.startBlock = 0;
                dirty[e / HWFS_ENTRIES_PER_BLOCK] = true;
            } else if (HardwareMemory_ReadBlock(m, prev, &p) == 0) {
                Put16(p + 1, 0);
                HardwareMemory_WriteBlock(m, prev);
            }
        }
        if (x.size > blocks * HWFS_DATA_SIZE) {
            x.size = blocks * HWFS_DATA_SIZE;
            dirty[e / HWFS_ENTRIES_PER_BLOCK] = true;
        }
    }
    for (int t = 0; t < HWFS_TABLE_BLOCKS; t++)
        if (dirty[t]) HWFS_WriteTableBlock(fs, t);
    for (uint32_t b = HWFS_FIRST_DATA_BLOCK; b < m->blockCount; b++) {
        if (isClaimed(b)) continue;
        HardwareMemory_Header* h = HardwareMemory_ReadBlockHeader(m, (uint16_t)b);
        if (h && (h->flags & HARDWAREMEMORY_FLAG_IN_USE) && !(h->flags & HARDWAREMEMORY_FLAG_REFUSED))
            HardwareMemory_ClearBlock(m, (uint16_t)b);
    }
}

int HWFS_Format(HWFS* fs) {
    if (!fs || !fs->memory) return Fail(HWFS_ERR_GENERAL);
    HardwareMemory_Format(fs->memory);
    fs->version = HWFS_VERSION;
    fs->magic = HWFS_MAGIC;
    HWFS_WriteStartBlock(fs);
    for (HWFS_Entry& e : fs->table)
        e = HWFS_Entry{};
    // Handles on the old table would name entries that no longer exist.
    for (HWFS_Handle& h : fs->handles)
        h = HWFS_Handle{};
    for (int t = 0; t < HWFS_TABLE_BLOCKS; t++)
        if (HWFS_WriteTableBlock(fs, t) != 0) return -1;
    SetRoot(fs->table[0]);
    return HWFS_WriteTableIndex(fs, 0);
}

int HWFS_Initialize(HWFS* fs, HardwareMemory* memory) {
    if (!fs || !memory) return Fail(HWFS_ERR_GENERAL);
    *fs = HWFS{};
    fs->memory = memory;
    if (HWFS_ReadStartBlock(fs) == 0) {
        HWFS_LoadTableBlocks(fs);
        Repair(fs);
        return 0;
    }
    return HWFS_Format(fs) == 0 ? 0 : -1;
}

int HWFS_InitializePtr(HardwareMemory* memory, HWFS** out) {
    void* block = WAllocator_Alloc(sizeof(HWFS));
    if (!block) return Fail(HWFS_ERR_OUT_OF_MEMORY);
    HWFS* fs = new (block) HWFS{};
    if (HWFS_Initialize(fs, memory) != 0) {
        WAllocator_Free(fs);
        return -1;
    }
    if (out)
        *out = fs;
    else
        HWFS_DisposePtr(&fs);
    return 0;
}

void HWFS_Dispose(HWFS* fs) {
    if (fs) fs->memory = nullptr;
}

void HWFS_DisposePtr(HWFS** fs) {
    if (!fs) return;
    if (*fs) {
        HWFS_Dispose(*fs);
        WAllocator_Free(*fs);
    }
    *fs = nullptr;
}

// ---- names and paths ----

int HWFS_Make(HWFS* fs, int parent, const char* name, bool directory) {
    if (parent < 0 || parent >= HWFS_ENTRY_COUNT) return Fail(HWFS_ERR_INVALID_PARENT, -1);
    if (!name || strlen(name) > HWFS_NAME_MAX) return Fail(HWFS_ERR_NAME_TOO_LONG, -2);
    for (int e = 1; e < HWFS_ENTRY_COUNT; e++) {
        HWFS_Entry& x = fs->table[e];
        if (x.type != HWFS_TYPE_FREE) continue;
        x = HWFS_Entry{};
        x.type = directory ? HWFS_TYPE_DIRECTORY : HWFS_TYPE_FILE;
        x.parent = (uint16_t)parent;
        strncpy(x.name, name, HWFS_NAME_MAX);
        HWFS_WriteTableIndex(fs, e);
        return e;
    }
    return Fail(HWFS_ERR_OUT_OF_TABLE, -3);
}

int HWFS_TableFindName(HWFS* fs, int parent, const char* name) {
    for (int e = 0; e < HWFS_ENTRY_COUNT; e++) {
        const HWFS_Entry& x = fs->table[e];
        if (x.type != HWFS_TYPE_FREE && x.parent == parent && strcmp(x.name, name) == 0) return e;
    }
    return -1;
}

int HWFS_TableFindPath(HWFS* fs, int start, const char* path, bool create, bool directory) {
    if (!fs || !path || !*path) return Fail(HWFS_ERR_INVALID_PATH);
    if (start < 0 || start >= HWFS_ENTRY_COUNT) return Fail(HWFS_ERR_INVALID_PARENT);
    int cur = start;
    const char* p = path;
    for (;;) {
        while (*p == '/')
            p++;
        if (!*p) return cur;
        const char* end = strchr(p, '/');
        if (!end) end = p + strlen(p);
        size_t len = (size_t)(end - p);
        if (len > HWFS_NAME_MAX) return Fail(HWFS_ERR_NAME_TOO_LONG);
        if (fs->table[cur].type == HWFS_TYPE_FILE) return Fail(HWFS_ERR_NOT_FOUND); // nothing lies below a file
        char name[HWFS_NAME_MAX + 1] = {};
        memcpy(name, p, len);
        int found = HWFS_TableFindName(fs, cur, name);
        if (found < 0) {
            if (!create) return Fail(HWFS_ERR_NOT_FOUND);
            found = HWFS_Make(fs, cur, name, *end == '/' ? true : directory);
            if (found < 0) return -1;
        }
        cur = found;
        p = end;
    }
}

// Appends text to out (capacity size), never past HWFS_PATH_MAX characters.
static void Append(char* out, uint32_t size, uint32_t& used, const char* text) {
    uint32_t limit = size - 1 < (uint32_t)HWFS_PATH_MAX ? size - 1 : (uint32_t)HWFS_PATH_MAX;
    while (*text && used < limit)
        out[used++] = *text++;
    out[used] = 0;
}

int HWFS_GetPathFromTableIndex(HWFS* fs, int entry, char* out, uint32_t size) {
    if (!out || size == 0) return -1;
    out[0] = 0;
    if (!fs || entry < 0 || entry >= HWFS_ENTRY_COUNT) return -1;
    int chain[HWFS_ENTRY_COUNT];
    int n = 0;
    for (int cur = entry; cur != 0 && n < HWFS_ENTRY_COUNT; n++) {
        chain[n] = cur;
        cur = fs->table[cur].parent;
        if (cur >= HWFS_ENTRY_COUNT) break;
    }
    uint32_t used = 0;
    Append(out, size, used, "/");
    for (int i = n - 1; i >= 0; i--) {
        Append(out, size, used, fs->table[chain[i]].name);
        if (i > 0) Append(out, size, used, "/");
    }
    return 0;
}

// ---- handles ----

// Gives the file an empty first block. The new block is written and the entry
// pointed at it before the old chain is freed, so a kill at any point leaves
// the old file or the empty one; only when no spare block exists is the old
// chain freed first.
static int EmptyFile(HWFS* fs, int entry) {
    HWFS_Entry& x = fs->table[entry];
    uint16_t old = x.startBlock;
    uint32_t oldSize = x.size;
    uint16_t block = FreeDataBlock(fs, HWFS_FIRST_DATA_BLOCK);
    bool freedFirst = false;
    if (block == 0 && old != 0) {
        if (ClearChain(fs, old) != 0) return -1;
        freedFirst = true;
        x.startBlock = 0;
        block = FreeDataBlock(fs, HWFS_FIRST_DATA_BLOCK);
    }
    if (block == 0) return Fail(HWFS_ERR_OUT_OF_SPACE);
    if (WriteEmptyData(fs, block) != 0) return -1;
    x.startBlock = block;
    x.size = 0;
    if (HWFS_WriteTableIndex(fs, entry) != 0) {
        x.startBlock = freedFirst ? 0 : old;
        x.size = freedFirst ? 0 : oldSize;
        HardwareMemory_ClearBlock(fs->memory, block);
        return -1;
    }
    if (!freedFirst && old != 0) ClearChain(fs, old); // a bad old chain only leaves blocks the loader reclaims
    return 0;
}

static int NewStartBlock(HWFS* fs, int entry) {
    uint16_t block = FreeDataBlock(fs, HWFS_FIRST_DATA_BLOCK);
    if (block == 0) return Fail(HWFS_ERR_OUT_OF_SPACE);
    if (WriteEmptyData(fs, block) != 0) return -1;
    fs->table[entry].startBlock = block;
    if (HWFS_WriteTableIndex(fs, entry) != 0) {
        fs->table[entry].startBlock = 0;
        HardwareMemory_ClearBlock(fs->memory, block);
        return -1;
    }
    return 0;
}

int HWFS_Open(HWFS* fs, const char* path, const char* mode) {
    if (!fs || !fs->memory) return Fail(HWFS_ERR_GENERAL);
    if (!mode || !strpbrk(mode, "rwad")) return Fail(HWFS_ERR_INVALID_MODE);
    bool writable = strchr(mode, 'w') || strchr(mode, 'a');
    bool directory = strchr(mode, 'd') != nullptr;
    int entry = HWFS_TableFindPath(fs, 0, path, false, directory);
    if (entry < 0) {
        if (!writable || errno != HWFS_ERR_NOT_FOUND) return -1;
        entry = HWFS_TableFindPath(fs, 0, path, true, directory);
        if (entry < 0) return -1;
    }
    // A file handle on a directory (or the reverse) would treat the entry as
    // what it is not: a "w" open of a directory would give it blocks.
    uint8_t type = fs->table[entry].type;
    if ((type == HWFS_TYPE_DIRECTORY) != directory) return Fail(HWFS_ERR_INVALID_OPERATION);
    if (writable)
        for (const HWFS_Handle& h : fs->handles)
            if (h.entry == entry && h.writable) return Fail(HWFS_ERR_ALREADY_OPEN);
    int handle = -1;
    for (int i = HWFS_HANDLE_COUNT - 1; i >= 0 && handle < 0; i--)
        if (fs->handles[i].entry < 0) handle = i;
    if (handle < 0) return Fail(HWFS_ERR_TOO_MANY_FILES);
    HWFS_Handle& h = fs->handles[handle];
    h = HWFS_Handle{entry, directory, writable, 0};
    if (directory) return handle;
    int r = 0;
    if (strchr(mode, 'w'))
        r = EmptyFile(fs, entry);
    else if (strchr(mode, 'a') && fs->table[entry].startBlock == 0)
        r = NewStartBlock(fs, entry);
    if (r != 0) {
        int code = errno;
        h = HWFS_Handle{};
        return Fail(code);
    }
    h.offset = strchr(mode, 'a') && !strchr(mode, 'w') ? fs->table[entry].size : 0;
    return handle;
}

int HWFS_Close(HWFS* fs, int handle) {
    if (!fs || handle < 0 || handle >= HWFS_HANDLE_COUNT) return Fail(HWFS_ERR_INDEX_OUT_OF_RANGE);
    fs->handles[handle] = HWFS_Handle{};
    return 0;
}

uint32_t HWFS_GetBlockIndexByOffset(uint32_t offset) {
    return offset / HWFS_DATA_SIZE;
}

// The block at a chain position of the entry, following next links; with
// create, a missing first block or missing links are taken (searched from
// block 1, or from the current block with fromCurrent). 0 or a code.
static int Walk(HWFS* fs, int entry, uint32_t position, bool create, bool fromCurrent, uint16_t* out) {
    if (position >= fs->memory->blockCount) return create ? HWFS_ERR_OUT_OF_SPACE : HWFS_ERR_END_OF_FILE;
    uint16_t cur = fs->table[entry].startBlock;
    if (cur == 0) {
        if (!create) return HWFS_ERR_END_OF_FILE;
        if (NewStartBlock(fs, entry) != 0) return errno;
        cur = fs->table[entry].startBlock;
    }
    for (uint32_t i = 0; i < position; i++) {
        uint8_t* p;
        if (int code = ReadData(fs, cur, &p)) return code;
        uint16_t next = Get16(p + 1);
        if (next == 0) {
            if (!create) return HWFS_ERR_END_OF_FILE;
            next = FreeDataBlock(fs, fromCurrent ? cur : HWFS_FIRST_DATA_BLOCK);
            if (next == 0) return HWFS_ERR_OUT_OF_SPACE;
            if (HWFS_AllocateBlock(fs, cur, next) != 0) return HWFS_ERR_IO_WRITE;
        }
        cur = next;
    }
    *out = cur;
    return 0;
}

uint16_t HWFS_GetBlockByIndex(HWFS* fs, int handle, uint32_t position, bool create) {
    HWFS_Handle* h = OpenHandle(fs, handle);
    if (!h) return (uint16_t)Fail(HWFS_ERR_INVALID_OPERATION, 0);
    uint16_t block = 0;
    int code = Walk(fs, h->entry, position, create, false, &block);
    if (code) return (uint16_t)Fail(code, 0);
    return block;
}

int HWFS_TruncateFileBlocks(HWFS* fs, int handle) {
    HWFS_Handle* h = OpenHandle(fs, handle);
    if (!h) return Fail(HWFS_ERR_INVALID_OPERATION);
    return ClearChain(fs, fs->table[h->entry].startBlock);
}

int HWFS_Write(HWFS* fs, int handle, const void* data, uint32_t count) {
    HWFS_Handle* h = OpenHandle(fs, handle);
    if (!h || !h->writable || h->directory || (!data && count)) return Fail(HWFS_ERR_INVALID_OPERATION);
    if (count == 0) return 0;
    HWFS_Entry& x = fs->table[h->entry];
    uint64_t end = (uint64_t)h->offset + count;
    if (end > UINT32_MAX) return Fail(HWFS_ERR_OUT_OF_SPACE);
    if (end > x.size) {
        uint32_t oldSize = x.size;
        x.size = (uint32_t)end;
        if (HWFS_WriteTableIndex(fs, h->entry) != 0) {
            x.size = oldSize;
            return -1;
        }
    }
    uint16_t cur = 0;
    if (int code = Walk(fs, h->entry, h->offset / HWFS_DATA_SIZE, true, true, &cur)) return Fail(code);
    const uint8_t* src = (const uint8_t*)data;
    uint32_t pos = h->offset % HWFS_DATA_SIZE, remaining = count;
    while (remaining > 0) {
        uint8_t* p;
        if (int code = ReadData(fs, cur, &p)) return Fail(code == HWFS_ERR_INVALID_BLOCK_TYPE ? code : HWFS_ERR_IO_READ);
        uint32_t k = HWFS_DATA_SIZE - pos < remaining ? HWFS_DATA_SIZE - pos : remaining;
        uint16_t next = Get16(p + 1);
        if (next == 0 && remaining > k) {
            next = FreeDataBlock(fs, cur);
            if (next == 0) return Fail(HWFS_ERR_OUT_OF_SPACE);
            if (WriteEmptyData(fs, next) != 0) return -1;
            if (ReadData(fs, cur, &p) != 0) return Fail(HWFS_ERR_IO_READ);
        }
        p[0] = HWFS_TYPE_DATA;
        Put16(p + 1, next);
        memcpy(p + 3 + pos, src, k);
        if (HardwareMemory_WriteBlock(fs->memory, cur) != 0) return Fail(HWFS_ERR_IO_WRITE);
        h->offset += k;
        src += k;
        remaining -= k;
        pos = 0;
        cur = next;
    }
    return 0;
}

int HWFS_Read(HWFS* fs, int handle, void* buffer, uint32_t count) {
    HWFS_Handle* h = OpenHandle(fs, handle);
    if (!h || h->writable || h->directory || (!buffer && count)) return Fail(HWFS_ERR_INVALID_OPERATION);
    const HWFS_Entry& x = fs->table[h->entry];
    if (h->offset >= x.size) return Fail(HWFS_ERR_END_OF_FILE);
    uint32_t n = x.size - h->offset < count ? x.size - h->offset : count; // never past the size
    if (n == 0) return 0;
    uint16_t cur = 0;
    if (int code = Walk(fs, h->entry, h->offset / HWFS_DATA_SIZE, false, false, &cur))
        return Fail(code == HWFS_ERR_IO_READ ? code : HWFS_ERR_INVALID_BLOCK_TYPE);
    uint8_t* out = (uint8_t*)buffer;
    uint32_t pos = h->offset % HWFS_DATA_SIZE, copied = 0;
    while (copied < n) {
        uint8_t* p;
        if (int code = ReadData(fs, cur, &p)) return Fail(code);
        uint32_t k = HWFS_DATA_SIZE - pos < n - copied ? HWFS_DATA_SIZE - pos : n - copied;
        memcpy(out + copied, p + 3 + pos, k);
        copied += k;
        h->offset += k;
        pos = 0;
        cur = Get16(p + 1);
        if (cur == 0) break;
    }
    return (int)copied;
}

int HWFS_Seek(HWFS* fs, int handle, int32_t distance) {
    HWFS_Handle* h = OpenHandle(fs, handle);
    if (!h || h->directory) return Fail(HWFS_ERR_INVALID_OPERATION);
    uint32_t size = fs->table[h->entry].size;
    int64_t target = (int64_t)h->offset + distance;
    if (target >= 0 && target <= (int64_t)size) {
        h->offset = (uint32_t)target;
        errno = 0;
        return 0;
    }
    h->offset = size;
    return Fail(HWFS_ERR_END_OF_FILE);
}

int HWFS_Fill(HWFS* fs, int handle, uint8_t value, uint32_t count) {
    uint8_t piece[HWFS_DATA_SIZE];
    memset(piece, value, sizeof piece);
    while (count > 0) {
        uint32_t k = count < HWFS_DATA_SIZE ? count : HWFS_DATA_SIZE;
        if (HWFS_Write(fs, handle, piece, k) != 0) return -1;
        count -= k;
    }
    return 0;
}

int HWFS_Delete(HWFS* fs, int handle) {
    HWFS_Handle* h = OpenHandle(fs, handle);
    if (!h) return Fail(HWFS_ERR_INVALID_OPERATION);
    int entry = h->entry;
    if (h->directory) {
        // The root, and a directory with entries below it, stay: those
        // entries would otherwise hang on a parent that no longer exists.
        if (entry == 0) return Fail(HWFS_ERR_INVALID_OPERATION);
        for (int e = 1; e < HWFS_ENTRY_COUNT; e++)
            if (e != entry && fs->table[e].type != HWFS_TYPE_FREE && fs->table[e].parent == entry)
                return Fail(HWFS_ERR_INVALID_OPERATION);
    } else {
        if (!h->writable) return Fail(HWFS_ERR_INVALID_OPERATION);
        if (ClearChain(fs, fs->table[entry].startBlock) != 0) return -1;
    }
    fs->table[entry] = HWFS_Entry{};
    for (HWFS_Handle& other : fs->handles) // every handle on the entry, not only this one
        if (other.entry == entry) other = HWFS_Handle{};
    return HWFS_WriteTableIndex(fs, entry) == 0 ? 0 : -1;
}

int HWFS_MakeDir(HWFS* fs, const char* path) {
    return HWFS_TableFindPath(fs, 0, path, true, true) < 0 ? -1 : 0;
}

// ---- queries ----

uint32_t HWFS_GetSize(HWFS* fs, int handle) {
    HWFS_Handle* h = OpenHandle(fs, handle);
    return h ? fs->table[h->entry].size : 0;
}

uint32_t HWFS_GetOffset(HWFS* fs, int handle) {
    HWFS_Handle* h = OpenHandle(fs, handle);
    return h ? h->offset : 0;
}

uint16_t HWFS_GetStartBlock(HWFS* fs, int handle) {
    HWFS_Handle* h = OpenHandle(fs, handle);
    return h ? fs->table[h->entry].startBlock : 0;
}

const char* HWFS_GetName(HWFS* fs, int handle) {
    HWFS_Handle* h = OpenHandle(fs, handle);
    snprintf(g_HWFS_Buffer, sizeof g_HWFS_Buffer, "%s", h ? fs->table[h->entry].name : "");
    return g_HWFS_Buffer;
}

const char* HWFS_GetPath(HWFS* fs, int handle) {
    HWFS_Handle* h = OpenHandle(fs, handle);
    if (!h) {
        g_HWFS_Buffer[0] = 0;
        return g_HWFS_Buffer;
    }
    HWFS_GetPathFromTableIndex(fs, h->entry, g_HWFS_Buffer, sizeof g_HWFS_Buffer);
    return g_HWFS_Buffer;
}

const char* HWFS_GetParentPath(HWFS* fs, int handle) {
    HWFS_Handle* h = OpenHandle(fs, handle);
    int parent = h ? fs->table[h->entry].parent : -1;
    if (parent < 0 || parent >= HWFS_ENTRY_COUNT) {
        g_HWFS_Buffer[0] = 0;
        return g_HWFS_Buffer;
    }
    HWFS_GetPathFromTableIndex(fs, parent, g_HWFS_Buffer, sizeof g_HWFS_Buffer);
    return g_HWFS_Buffer;
}

bool HWFS_IsRoot(HWFS* fs, int handle) {
    HWFS_Handle* h = OpenHandle(fs, handle);
    return h && h->entry == 0;
}

bool HWFS_IsDirectory(HWFS* fs, int handle) {
    HWFS_Handle* h = OpenHandle(fs, handle);
    return h && h->directory;
}
