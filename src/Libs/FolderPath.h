// FolderPath: resolution of every file path before it reaches the file system
// (base prefix + path, runs of '/' collapsed) into the shared g_FolderBuffer.
#pragma once
#include <cstddef>

constexpr size_t g_FolderBuffer_Size = 1024;
// Last result of Folder_GetFullPath; overwritten by every call (single thread):
// copy a result before resolving a second path.
extern char g_FolderBuffer[g_FolderBuffer_Size];
// Placed in front of every path; empty: paths stay relative to the working
// directory (or absolute when given so).
extern const char g_FolderBasePrefix[];

// g_FolderBuffer holding prefix + path with '/' runs collapsed; null (logged at
// ERR) when the path is null or the result would not fit in 1023 characters,
// so a cut path never reaches the file system. Callers refuse the operation.
[[nodiscard]] char* Folder_GetFullPath(const char* path);
// Collapses '/' runs in g_FolderBuffer in place; pointer to the terminator.
char* Folder_RemoveDoubleSlashes();
