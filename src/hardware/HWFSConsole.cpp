// HWFSConsole: a service console over the board file system. One command line
// per call, answers as log lines; the console record (current directory and
// open file handles) belongs to its caller, here tools/hwfs.
#include "hardware/HWFSConsole.h"

#include "hardware/HWFS.h"
#include "hardware/HardwareMemory.h"
#include "Libs/hex.h"
#include "core/NLog.h"
#include "core/WAllocator.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

static const char LOG_TAG[] = "HWFS";

static const char* ErrorText() {
    return HWFS_ErrorText(errno);
}

static bool HandleOpen(HWFS* fs, int handle) {
    return fs && handle >= 0 && handle < HWFS_HANDLE_COUNT && fs->handles[handle].entry >= 0;
}

int HWFS_NewGUI(HWFS* fs, HWFS_GUI* gui) {
    if (!gui) return -1;
    *gui = HWFS_GUI{};
    gui->fs = fs;
    gui->directory = fs ? HWFS_Open(fs, "/", "d") : -1;
    if (gui->directory < 0) {
        errno = HWFS_ERR_ROOT_NOT_FOUND;
        return -1;
    }
    return 0;
}

void HWFS_GUI_Dispose(HWFS_GUI* gui) {
    if (!gui) return;
    if (gui->file >= 0) HWFS_Close(gui->fs, gui->file);
    if (gui->directory >= 0) HWFS_Close(gui->fs, gui->directory);
    gui->file = gui->directory = -1;
}

int HWFS_GUI_ParseWords(char* line, char** words) {
    int count = 0;
    char* p = line;
    while (p && *p && count < HWFS_GUI_MAX_WORDS) {
        while (*p == ' ')
            p++;
        if (!*p) break;
        bool quoting = false;
        if (*p == '"') {
            quoting = true;
            p++;
        }
        words[count++] = p;
        while (*p && (quoting || *p != ' ')) {
            if (*p == '"') quoting = !quoting;
            p++;
        }
        if (*p) *p++ = 0;
    }
    words[count] = nullptr;
    return count;
}

// ---- listing ----

// Appends a piece whole or not at all, so a long prefix is cut between pieces.
static void AppendPiece(char* line, size_t size, size_t& used, const char* piece) {
    size_t n = strlen(piece);
    if (used + n >= size) return;
    memcpy(line + used, piece, n);
    used += n;
    line[used] = 0;
}

static bool IsChild(const HWFS* fs, int e, int parent) {
    return e != parent && fs->table[e].type != HWFS_TYPE_FREE && fs->table[e].parent == parent;
}

static void ListLevel(HWFS* fs, int parent, int depth, bool* visited) {
    if (depth >= HWFS_ENTRY_COUNT) return;
    int last = -1;
    for (int e = 0; e < HWFS_ENTRY_COUNT; e++)
        if (IsChild(fs, e, parent)) last = e;
    for (int e = 0; e < HWFS_ENTRY_COUNT; e++) {
        if (!IsChild(fs, e, parent)) continue;
        char line[128] = {};
        size_t used = 0;
        for (int i = 1; i < depth; i++)
            AppendPiece(line, sizeof line, used, " │   ");
        if (depth >= 1) AppendPiece(line, sizeof line, used, e == last ? " └──" : " ├──");
        const HWFS_Entry& x = fs->table[e];
        if (x.type == HWFS_TYPE_DIRECTORY) {
            LOG_DBG("%s📁 %s", line, x.name);
            if (!visited[e]) {
                visited[e] = true;
                ListLevel(fs, e, depth + 1, visited);
            }
        } else if (x.type == HWFS_TYPE_FILE) {
            LOG_DBG("%s📄 %s", line, x.name);
        }
    }
}

int HWFS_TableList(HWFS* fs, int entry) {
    if (!fs || entry < 0 || entry >= HWFS_ENTRY_COUNT) return -1;
    char path[HWFS_PATH_MAX + 1];
    HWFS_GetPathFromTableIndex(fs, entry, path, sizeof path);
    LOG_DBG("Listing: %s", path);
    bool visited[HWFS_ENTRY_COUNT] = {};
    visited[entry] = true;
    ListLevel(fs, entry, 0, visited);
    int files = 0, directories = 0, free = 0;
    for (const HWFS_Entry& x : fs->table) {
        if (x.type == HWFS_TYPE_FILE) files++;
        if (x.type == HWFS_TYPE_DIRECTORY) directories++;
        if (x.type == HWFS_TYPE_FREE) free++;
    }
    LOG_DBG("Files: %i, Directories: %i, Free: %i", files, directories, free);
    return 0;
}

int HWFS_LS(HWFS* fs, int directoryHandle) {
    if (!HandleOpen(fs, directoryHandle)) return -1;
    return HWFS_TableList(fs, fs->handles[directoryHandle].entry);
}

// ---- commands ----

// The argument joined to the current directory ("%s%s%s"): false (code 7)
// when it does not fit.
static bool JoinPath(HWFS_GUI* gui, const char* arg, char* out, size_t size) {
    char dir[HWFS_PATH_MAX + 1];
    snprintf(dir, sizeof dir, "%s", HWFS_GetPath(gui->fs, gui->directory));
    int n = snprintf(out, size, "%s%s%s", dir, HWFS_IsRoot(gui->fs, gui->directory) ? "" : "/", arg);
    if (n < 0 || (size_t)n >= size) {
        errno = HWFS_ERR_INVALID_PATH;
        return false;
    }
    return true;
}

static long Number(const char* word) {
    return word ? strtol(word, nullptr, 10) : 0;
}

static bool NeedFile(HWFS_GUI* gui) {
    if (gui->file >= 0) return true;
    LOG_DBG("No file open!");
    return false;
}

// Puts the console back on "/" when its directory handle went away (format,
// or deleting the directory it stood in).
static void KeepDirectory(HWFS_GUI* gui) {
    if (HandleOpen(gui->fs, gui->directory)) return;
    gui->directory = HWFS_Open(gui->fs, "/", "d");
}

struct Command {
    const char* name;
    void (*run)(HWFS_GUI* gui, char** args, int argc); // args[0] is the command word
};

static void Cmd_Format(HWFS_GUI* gui, char**, int) {
    LOG_DBG("Formatting filesystem... ");
    HWFS_Format(gui->fs);
    gui->file = -1; // formatting released every handle
    gui->directory = -1;
    KeepDirectory(gui);
    LOG_INF("done.");
}

static void Cmd_Ls(HWFS_GUI* gui, char**, int) {
    HWFS_LS(gui->fs, gui->directory);
}

static void Cmd_Cd(HWFS_GUI* gui, char** args, int argc) {
    char target[HWFS_PATH_MAX * 2 + 2];
    bool ok = true;
    if (argc < 2)
        snprintf(target, sizeof target, "/");
    else if (strcmp(args[1], "..") == 0)
        snprintf(target, sizeof target, "%s", HWFS_GetParentPath(gui->fs, gui->directory));
    else
        ok = JoinPath(gui, args[1], target, sizeof target);
    int handle = ok ? HWFS_Open(gui->fs, target, "d") : -1;
    if (handle < 0) {
        LOG_DBG("%s", ErrorText());
        return;
    }
    if (gui->directory >= 0) HWFS_Close(gui->fs, gui->directory);
    gui->directory = handle;
}

static void Cmd_Mkdir(HWFS_GUI* gui, char** args, int argc) {
    if (argc < 2) {
        LOG_DBG("Usage: mkdir <path>");
        return;
    }
    LOG_DBG("Creating directory... ");
    char path[HWFS_PATH_MAX * 2 + 2];
    if (JoinPath(gui, args[1], path, sizeof path) && HWFS_MakeDir(gui->fs, path) == 0)
        LOG_INF("done.");
    else
        LOG_ERR("error: %s", ErrorText());
}

static void Cmd_Open(HWFS_GUI* gui, char** args, int argc) {
    if (gui->file >= 0) {
        LOG_DBG("A file is already open!");
        return;
    }
    if (argc < 3) {
        LOG_DBG("Usage: open <path> <mode>");
        return;
    }
    char path[HWFS_PATH_MAX * 2 + 2];
    if (!JoinPath(gui, args[1], path, sizeof path)) {
        LOG_ERR("error: %s", ErrorText());
        return;
    }
    LOG_INF("Opening file (%s)... ", path);
    int handle = HWFS_Open(gui->fs, path, args[2]);
    if (handle < 0) {
        LOG_ERR("error: %s", ErrorText());
        return;
    }
    gui->file = handle;
    LOG_INF("done. (IsDir: %s)", HWFS_IsDirectory(gui->fs, handle) ? "True" : "False");
}

static void Cmd_Write(HWFS_GUI* gui, char** args, int argc) {
    if (!NeedFile(gui)) return;
    if (argc < 2) {
        LOG_DBG("Usage: write <data>");
        return;
    }
    LOG_DBG("Writing data... ");
    uint32_t n = (uint32_t)strlen(args[1]);
    if (HWFS_Write(gui->fs, gui->file, args[1], n) == 0)
        LOG_INF("done. (%i bytes written)", (int)n);
    else
        LOG_ERR("error: %s", ErrorText());
}

static void Cmd_Read(HWFS_GUI* gui, char** args, int argc) {
    if (!NeedFile(gui)) return;
    long count = Number(argc > 1 ? args[1] : nullptr);
    uint32_t size = HWFS_GetSize(gui->fs, gui->file);
    uint32_t n = count < 0 ? 0 : (uint32_t)count > size ? size : (uint32_t)count;
    LOG_DBG("Reading data... ");
    uint8_t* buffer = (uint8_t*)WAllocator_Alloc(n ? n : 1);
    if (!buffer) {
        LOG_ERR("error: %s", HWFS_ErrorText(HWFS_ERR_OUT_OF_MEMORY));
        return;
    }
    int r = HWFS_Read(gui->fs, gui->file, buffer, n);
    if (r >= 0) {
        LOG_INF("done. (%i bytes read)", r);
        hex_printf(buffer, r);
    } else {
        LOG_ERR("error: %s", ErrorText());
    }
    WAllocator_Free(buffer);
}

static void Cmd_Seek(HWFS_GUI* gui, char** args, int argc) {
    if (!NeedFile(gui)) return;
    long d = Number(argc > 1 ? args[1] : nullptr);
    int32_t distance = d > INT32_MAX ? INT32_MAX : d < INT32_MIN ? INT32_MIN : (int32_t)d;
    LOG_DBG("Seeking %i... ", (int)distance);
    if (HWFS_Seek(gui->fs, gui->file, distance) == 0)
        LOG_INF("done. (Offset is %i)", (int)HWFS_GetOffset(gui->fs, gui->file));
    else
        LOG_ERR("error: %s", ErrorText());
}

static void Cmd_Fill(HWFS_GUI* gui, char** args, int argc) {
    if (!NeedFile(gui)) return;
    if (argc < 3) {
        LOG_DBG("Usage: fill <value> <count>");
        return;
    }
    long count = Number(args[2]);
    LOG_DBG("Filling... ");
    if (HWFS_Fill(gui->fs, gui->file, (uint8_t)Number(args[1]), count < 0 ? 0 : (uint32_t)count) == 0)
        LOG_INF("done.");
    else
        LOG_ERR("error: %s", ErrorText());
}

static void Cmd_Offset(HWFS_GUI* gui, char**, int) {
    if (NeedFile(gui)) LOG_DBG("File offset: %u", HWFS_GetOffset(gui->fs, gui->file));
}

static void Cmd_Size(HWFS_GUI* gui, char**, int) {
    if (NeedFile(gui)) LOG_DBG("File size: %u", HWFS_GetSize(gui->fs, gui->file));
}

static void Cmd_Block(HWFS_GUI* gui, char**, int) {
    if (NeedFile(gui)) LOG_DBG("File start block: %u", HWFS_GetStartBlock(gui->fs, gui->file));
}

static void Cmd_Delete(HWFS_GUI* gui, char**, int) {
    if (!NeedFile(gui)) return;
    LOG_DBG("Deleting file... ");
    if (HWFS_Delete(gui->fs, gui->file) != 0) {
        LOG_ERR("error: %s", ErrorText());
        return;
    }
    LOG_INF("done.");
    gui->file = -1;
    KeepDirectory(gui);
}

static void Cmd_File(HWFS_GUI* gui, char**, int) {
    if (NeedFile(gui)) LOG_DBG("File name: %s", HWFS_GetName(gui->fs, gui->file));
}

static void Cmd_Directory(HWFS_GUI* gui, char**, int) {
    if (gui->directory >= 0)
        LOG_DBG("Directory name: %s", HWFS_GetName(gui->fs, gui->directory));
    else
        LOG_DBG("No directory open!");
}

static void Cmd_Close(HWFS_GUI* gui, char**, int) {
    if (!NeedFile(gui)) return;
    HWFS_Close(gui->fs, gui->file);
    gui->file = -1;
}

static void Cmd_Free(HWFS_GUI* gui, char**, int) {
    uint32_t free = gui->fs ? HardwareMemory_CountFreeBlocks(gui->fs->memory) : 0;
    LOG_DBG("Free blocks: %i (%2.2f kb)", (int)free, free * (double)HWFS_DATA_SIZE / 1024.0);
}

static const Command s_Commands[] = {
    {"format", Cmd_Format}, {"ls", Cmd_Ls},       {"cd", Cmd_Cd},         {"mkdir", Cmd_Mkdir},
    {"open", Cmd_Open},     {"write", Cmd_Write}, {"read", Cmd_Read},     {"seek", Cmd_Seek},
    {"fill", Cmd_Fill},     {"offset", Cmd_Offset}, {"size", Cmd_Size},   {"block", Cmd_Block},
    {"delete", Cmd_Delete}, {"file", Cmd_File},   {"directory", Cmd_Directory}, {"close", Cmd_Close},
    {"free", Cmd_Free},
};
static_assert(std::size(s_Commands) == 17);

int HWFS_GUI_RunCommand(HWFS_GUI* gui, char* line) {
    char* words[HWFS_GUI_MAX_WORDS + 1];
    int argc = HWFS_GUI_ParseWords(line, words);
    if (argc == 0) return -1;
    const char* cmd = words[0];
    if (!strcmp(cmd, "q") || !strcmp(cmd, "quit") || !strcmp(cmd, "exit")) return 1;
    for (const Command& c : s_Commands)
        if (strcmp(c.name, cmd) == 0) {
            c.run(gui, words, argc);
            return 0;
        }
    LOG_ERR("Unknown command \"%s\"", cmd);
    return 0;
}
