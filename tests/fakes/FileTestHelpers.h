// Small file helpers for the tests of the file, folder, EEPROM and key modules.
#pragma once
#include <dirent.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"

#include "Libs/WriteBack.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The helpers look at the disk once the write-back writer has written what
// it was given, as a reader of the system's own would.
inline std::string FileTest_Read(const std::string& path) {
    WriteBack_Drain();
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void FileTest_Write(const std::string& path, const std::string& text) {
    WriteBack_Drain();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// True when something (a link too) has that name.
inline bool FileTest_Exists(const std::string& path) {
    WriteBack_Drain();
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Runs `body` in a child that file modes bind and returns its exit status
// (98 when it did not exit, 99 when the privileges could not be dropped).
// Run as root, the child takes over the working directory (a test's scratch
// folder) and becomes "nobody" without root's supplementary groups. It stays
// in that folder, so `body` reaches the test's files by relative names whatever
// the modes of the folders above it and the umask.
template <typename F> int FileTest_RunUnprivileged(F body) {
    pid_t pid = fork();
    if (pid == 0) {
        if (getuid() == 0 && (chown(".", 65534, 65534) != 0 || setgroups(0, nullptr) != 0 ||
                              setgid(65534) != 0 || setuid(65534) != 0))
            _exit(99);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// The entries of a folder other than "." and "..", sorted.
inline std::vector<std::string> FileTest_Names(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A scratch folder that is also the working directory while a test runs, so
// relative names (as the system uses them) land in it.
class FileTest_InScratchDir : public ::testing::Test {
  protected:
    explicit FileTest_InScratchDir(const char* name) : scratchName(name) {}
    void SetUp() override {
        dir = Test_MakeTempDir(scratchName);
        ASSERT_FALSE(dir.empty());
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd = cwd;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(oldCwd.c_str()), 0);
        Test_RemoveTree(dir);
    }
    const char* scratchName;
    std::string dir, oldCwd;
};

// While it lives, no file of this process grows beyond `bytes` (RLIMIT_FSIZE,
// SIGXFSZ ignored): a write past the limit fails with EFBIG, as on a full disk.
class FileTest_SizeLimit {
  public:
    explicit FileTest_SizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileTest_SizeLimit() { Lift(); }
    void Lift() {
        if (!active) return;
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
        active = false;
    }
    bool active = false;

  private:
    rlimit saved{};
    void (*oldHandler)(int) = SIG_DFL;
};
