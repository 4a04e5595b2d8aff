// FolderPath: the one place a path becomes a file-system path. Owns the shared
// g_FolderBuffer; every file operation of every task resolves through it on
// the one thread, so a result lives only until the next resolution.
#include "Libs/FolderPath.h"
#include "core/NLog.h"
#include <cstdio>
#include <cstring>

static const char LOG_TAG[] = "Folder";

char g_FolderBuffer[g_FolderBuffer_Size];
const char g_FolderBasePrefix[] = "";

char* Folder_RemoveDoubleSlashes() {
    char* w = g_FolderBuffer;
    char previous = 0;
    for (const char* r = g_FolderBuffer; *r; previous = *r++)
        if (*r != '/' || previous != '/') *w++ = *r;
    *w = 0;
    return w;
}

char* Folder_GetFullPath(const char* path) {
    if (!path) {
        // Handing back the previous result would send the caller to another file.
        LOG_ERR("null path");
        return nullptr;
    }
    size_t prefix = strlen(g_FolderBasePrefix), length = strlen(path);
    if (prefix + length >= g_FolderBuffer_Size) {
        LOG_ERR("path too long (%zu characters, at most %zu): %.48s...", prefix + length,
                g_FolderBuffer_Size - 1, path);
        return nullptr;
    }
    memcpy(g_FolderBuffer, g_FolderBasePrefix, prefix);
    memmove(g_FolderBuffer + prefix, path, length + 1); // path may be g_FolderBuffer itself
    Folder_RemoveDoubleSlashes();
    return g_FolderBuffer;
}
