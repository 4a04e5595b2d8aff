// The working directory of the harnesses whose readers use relative paths
// (settings, app folders, key files, bundles, downloads): a fresh folder
// under TMPDIR, entered once from LLVMFuzzerInitialize and removed when the
// process ends. The file arguments of the fuzzer (and of the replay driver)
// are made absolute first, since the working directory changes under them.
#pragma once
#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Libs/WriteBack.h"

namespace fuzzscratch {

inline std::string& Folder() {
    static std::string folder;
    return folder;
}

inline int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

// Files the write-back writer still holds land first: a write queued by one
// input must not land in the next input's fresh folder, nor show up half
// written in a check of this one.
inline void RemoveTree(const char* path) {
    WriteBack_Drain();
    nftw(path, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

// Removes the files of a folder (not the folder itself, nor sub-folders).
inline void EmptyFolder(const char* folder) {
    WriteBack_Drain();
    if (DIR* d = opendir(folder)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') remove((std::string(folder) + "/" + e->d_name).c_str());
        closedir(d);
    }
}

inline void RemoveAtExit() {
    if (!Folder().empty()) RemoveTree(Folder().c_str());
}

inline char* Absolute(const char* cwd, const char* path) {
    if (!*path || path[0] == '/') return nullptr;
    std::string whole = std::string(cwd) + "/" + path;
    return strdup(whole.c_str()); // lives as long as the process
}

// Makes the named folder under TMPDIR and enters it; aborts when it cannot.
inline void Enter(int* argc, char*** argv, const char* name) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) abort();
    for (int i = 1; argc && argv && i < *argc; i++) {
        char* arg = (*argv)[i];
        if (arg[0] != '-') {
            if (char* made = Absolute(cwd, arg)) (*argv)[i] = made;
            continue;
        }
        for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
            size_t n = strlen(flag);
            if (strncmp(arg, flag, n) != 0) continue;
            if (char* made = Absolute(cwd, arg + n)) {
                std::string whole = std::string(flag) + made;
                free(made);
                (*argv)[i] = strdup(whole.c_str());
            }
        }
    }
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ormu-fuzz-" + name + "-XXXXXX";
    std::string buffer = pattern;
    if (!mkdtemp(buffer.data())) abort();
    Folder() = buffer;
    atexit(RemoveAtExit);
    if (chdir(buffer.c_str()) != 0) abort();
}

} // namespace fuzzscratch
