// Folder: creating, listing, copying and removing folders. Paths are resolved
// with Folder_GetFullPath (FolderPath.h); an operation whose path cannot be
// resolved is refused. Recursive copy and removal never follow symbolic links.
#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>

#include "Libs/FolderPath.h"

constexpr int FOLDER_PATH_MAX = 4095; // characters of a listing's or an item's path
constexpr int FOLDER_NAME_MAX = 255;  // characters of an entry's name

// An open directory listing (Folder_Open .. Folder_Close).
struct FolderListing {
    char path[FOLDER_PATH_MAX + 1] = {}; // the resolved folder path
    int hasNext = 0;                     // 1 while a current entry exists
    DIR* dir = nullptr;                  // the directory stream
    struct dirent* entry = nullptr;      // its current entry
};

// One entry of a listing, filled by Folder_ReadItem.
struct FolderItem {
    char path[FOLDER_PATH_MAX + 1] = {}; // listing path + "/" + name
    char name[FOLDER_NAME_MAX + 1] = {}; // the entry's name
    char* extension = nullptr;           // behind the name's last '.', or at its terminator
    int isDirectory = 0;                 // from stat (links followed)
    int isRegularFile = 0;               // from stat (links followed)
    struct stat info = {};               // stat of the entry (lstat for a dangling link)
    uint8_t isDir = 0;                   // isDirectory as a byte flag
    const char* filePath = nullptr;      // the path to hand to further File_/Folder_ calls
    const char* fileName = nullptr;      // the name
    int isSymlink = 0;                   // the entry itself is a symbolic link (lstat)
};

int Folder_Create(const char* path);          // mkdir 0777: 0 created; 1 name exists; -1 failed (logged)
int _Folder_Create(const char* path);         // the same
int Folder_Exists(const char* path);          // 1 when it opens as a directory, else 0
int Folder_isEmpty(const char* path);         // 1 nothing but "." and ".." (or cannot be listed), else 0
int Folder_CreateRecursive(const char* path); // every prefix, then the path: 0; -1 empty / refused path
int Folder_Rename(const char* from, const char* to); // rename: 0, -1
int Folder_Move(const char* from, const char* to);   // rename: 0, -1
// Recursive copy: 0; -1 a destination subfolder existed or could not be made;
// -2 a subfolder's copy failed; -3 a file's copy failed. Links are copied as links.
int Folder_Copy(const char* src, const char* dst);
// Removes the contents, then the folder: 0; -1 the contents could not be removed
// (logged); -2 the folder itself could not be removed. A link is removed, not followed.
int Folder_Remove(const char* path);
// Removes every entry inside the folder, which stays: 0 (also when it cannot be
// listed); -1 a subfolder's removal failed; -2 a file's removal failed or was refused.
int Folder_RemoveAll(const char* path);

int Folder_Open(FolderListing* listing, const char* path); // 0, -1 (errno EINVAL, ENAMETOOLONG, ENOENT)
int Folder_HasNext(const FolderListing* listing);
int Folder_ReadItem(FolderListing* listing, FolderItem* item); // 0; -1 path too long or stat failed
int Folder_Next(FolderListing* listing);                       // 0; -1 no current entry
void Folder_Close(FolderListing* listing);
