// Folder: folder creation, listings, recursive copy and removal. Listings and
// items live in the caller's storage; the recursive walks keep theirs on the
// heap, one pair per level, so a deep tree cannot exhaust the stack. Called
// from any task of the one thread. Recursive walks look at entries with lstat
// and never descend through a symbolic link.
#include "Libs/Folder.h"

#include "Libs/File.h"
#include "core/NLog.h"
#include "core/WAllocator.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

static const char LOG_TAG[] = "Folder";

static bool IsDotEntry(const char* name) {
    return !strcmp(name, ".") || !strcmp(name, "..");
}

static int MkdirResolved(const char* full) {
    if (mkdir(full, 0777) == 0) return 0;
    if (errno == EEXIST) return 1;
    return LOG_FAIL(-1, "mkdir(%s) failed: %i", full, errno);
}

int Folder_Create(const char* path) {
    const char* full = Folder_GetFullPath(path);
    return full ? MkdirResolved(full) : -1;
}

int _Folder_Create(const char* path) {
    return Folder_Create(path);
}

int Folder_Exists(const char* path) {
    const char* full = Folder_GetFullPath(path);
    DIR* dir = full ? opendir(full) : nullptr;
    if (!dir) return 0;
    closedir(dir);
    return 1;
}

int Folder_CreateRecursive(const char* path) {
    const char* full = Folder_GetFullPath(path);
    if (!full || !full[0]) return -1;
    char buf[FILE_PATH_MAX];
    snprintf(buf, sizeof buf, "%s", full);
    for (size_t i = 1; buf[i]; i++) {
        if (buf[i] != '/') continue;
        buf[i] = 0;
        MkdirResolved(buf);
        buf[i] = '/';
    }
    MkdirResolved(buf);
    return 0;
}

static int RenameResolved(const char* from, const char* to) {
    char source[FILE_PATH_MAX];
    const char* full = Folder_GetFullPath(from);
    if (!full) return -1;
    snprintf(source, sizeof source, "%s", full);
    full = Folder_GetFullPath(to);
    return full && rename(source, full) == 0 ? 0 : -1;
}

int Folder_Rename(const char* from, const char* to) {
    return RenameResolved(from, to);
}
int Folder_Move(const char* from, const char* to) {
    return RenameResolved(from, to);
}

// ---- directory reader ----

int Folder_Open(FolderListing* listing, const char* path) {
    if (!listing) return -1;
    if (!path || !path[0]) {
        errno = EINVAL;
        return -1;
    }
    const char* full = Folder_GetFullPath(path);
    if (!full) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (strlen(full) > FOLDER_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    *listing = FolderListing{};
    snprintf(listing->path, sizeof listing->path, "%s", full);
    listing->dir = opendir(full);
    if (!listing->dir) {
        *listing = FolderListing{};
        errno = ENOENT;
        return -1;
    }
    listing->hasNext = 1;
    listing->entry = readdir(listing->dir);
    if (!listing->entry) listing->hasNext = 0;
    return 0;
}

int Folder_HasNext(const FolderListing* listing) {
    return listing ? listing->hasNext : 0;
}

int Folder_ReadItem(FolderListing* listing, FolderItem* item) {
    if (!listing || !item || !listing->entry) {
        errno = ENOENT;
        return -1;
    }
    const char* name = listing->entry->d_name;
    size_t nameLength = strlen(name);
    if (strlen(listing->path) + nameLength + 1 > FOLDER_PATH_MAX || nameLength > FOLDER_NAME_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    *item = FolderItem{};
    size_t pathLength = strlen(listing->path);
    memcpy(item->path, listing->path, pathLength);
    item->path[pathLength] = '/';
    memcpy(item->path + pathLength + 1, name, nameLength + 1);
    memcpy(item->name, name, nameLength + 1);
    char* dot = strrchr(item->name, '.');
    item->extension = dot ? dot + 1 : item->name + nameLength;
    struct stat own;
    if (lstat(item->path, &own) != 0) return -1;
    item->isSymlink = S_ISLNK(own.st_mode);
    item->info = own;
    // The flags follow a link; a dangling link is still an entry (neither kind),
    // so that a removal can take it away.
    if (item->isSymlink && stat(item->path, &item->info) != 0) item->info = own;
    bool followed = !item->isSymlink || !S_ISLNK(item->info.st_mode);
    item->isDirectory = followed && S_ISDIR(item->info.st_mode);
    item->isRegularFile = followed && S_ISREG(item->info.st_mode);
    item->isDir = (uint8_t)item->isDirectory;
    // Resolving filePath again must give this same path: take the base prefix off.
    size_t prefix = strlen(g_FolderBasePrefix);
    item->filePath = strncmp(item->path, g_FolderBasePrefix, prefix) == 0 ? item->path + prefix : item->path;
    item->fileName = item->name;
    return 0;
}

int Folder_Next(FolderListing* listing) {
    if (!listing || !listing->hasNext || !listing->dir) {
        errno = ENOENT;
        return -1;
    }
    listing->entry = readdir(listing->dir);
    if (!listing->entry) listing->hasNext = 0;
    return 0;
}

void Folder_Close(FolderListing* listing) {
    if (!listing) return;
    memset(listing->path, 0, sizeof listing->path);
    listing->hasNext = 0;
    if (listing->dir) closedir(listing->dir);
    listing->dir = nullptr;
    listing->entry = nullptr;
}

int Folder_isEmpty(const char* path) {
    FolderListing listing;
    if (Folder_Open(&listing, path) != 0) return 1;
    int empty = 1;
    for (; listing.hasNext && empty; Folder_Next(&listing))
        if (!IsDotEntry(listing.entry->d_name)) empty = 0;
    Folder_Close(&listing);
    return empty;
}

// ---- recursive walks ----

// One level of a walk; on the heap, since it holds two paths of 4 KiB.
struct FolderWalk {
    FolderListing listing;
    FolderItem item;
    char dest[FOLDER_PATH_MAX + 1];
};

static FolderWalk* WalkNew() {
    void* block = WAllocator_Alloc(sizeof(FolderWalk));
    return block ? new (block) FolderWalk{} : nullptr;
}

static void WalkFree(FolderWalk* walk) {
    Folder_Close(&walk->listing);
    WAllocator_Free(walk);
}

// True when the path itself is a symbolic link (which a walk never enters).
static bool IsLink(const char* path) {
    const char* full = Folder_GetFullPath(path);
    struct stat st;
    return full && lstat(full, &st) == 0 && S_ISLNK(st.st_mode);
}

int Folder_RemoveAll(const char* path) {
    if (IsLink(path)) return 0;
    FolderWalk* walk = WalkNew();
    if (!walk) return -1;
    int rc = 0;
    if (Folder_Open(&walk->listing, path) == 0) {
        for (; walk->listing.hasNext && rc == 0; Folder_Next(&walk->listing)) {
            FolderItem& item = walk->item;
            if (Folder_ReadItem(&walk->listing, &item) != 0 || IsDotEntry(item.name)) continue;
            if (item.isDirectory && !item.isSymlink) {
                if (Folder_Remove(item.filePath) != 0) rc = -1;
            } else if (File_Remove(item.filePath) != 0) {
                rc = -2;
            }
        }
    }
    WalkFree(walk);
    return rc;
}

int Folder_Remove(const char* path) {
    int rc = Folder_RemoveAll(path);
    if (rc != 0) {
        LOG_ERR("Failed to remove folder %s. Folder_RemoveAll returned errorcode: %i", path ? path : "", rc);
        return -1;
    }
    const char* full = Folder_GetFullPath(path);
    return full && remove(full) == 0 ? 0 : -2;
}

// Makes `dest` a link with the same target as `source` (both resolved already).
static int CopyLink(const char* source, const char* dest) {
    char target[FOLDER_PATH_MAX + 1];
    ssize_t n = readlink(source, target, sizeof target - 1);
    if (n < 0) return -1;
    target[n] = 0;
    const char* full = Folder_GetFullPath(dest);
    return full && symlink(target, full) == 0 ? 0 : -1;
}

int Folder_Copy(const char* src, const char* dst) {
    Folder_Create(dst);
    const char* fullDst = Folder_GetFullPath(dst);
    if (!fullDst) return -1;
    FolderWalk* walk = WalkNew();
    if (!walk) return -1;
    char base[FILE_PATH_MAX];
    snprintf(base, sizeof base, "%s", fullDst);
    size_t baseLength = strlen(base);
    const char* separator = baseLength && base[baseLength - 1] == '/' ? "" : "/";
    // A source that cannot be listed was not copied.
    int rc = Folder_Open(&walk->listing, src) == 0 ? 0 : -2;
    for (; rc == 0 && walk->listing.hasNext; Folder_Next(&walk->listing)) {
        FolderItem& item = walk->item;
        if (Folder_ReadItem(&walk->listing, &item) != 0) continue;
        bool fits = snprintf(walk->dest, sizeof walk->dest, "%s%s%s", base, separator, item.name) <
                    (int)sizeof walk->dest - 1;
        if (item.isSymlink) {
            if (!fits || CopyLink(item.path, walk->dest) != 0) rc = -3;
        } else if (item.isDirectory) {
            if (IsDotEntry(item.name)) continue;
            strcat(walk->dest, "/");
            if (!fits || Folder_Create(walk->dest) != 0)
                rc = -1;
            else if (Folder_Copy(item.filePath, walk->dest) != 0)
                rc = -2;
        } else if (item.isRegularFile) {
            if (!fits || File_Copy(item.filePath, walk->dest) != 0) rc = -3;
        }
        // Other kinds (pipes, sockets, devices) are not copied: opening a pipe would block.
    }
    WalkFree(walk);
    return rc;
}
