// Helpers for tests and benchmarks that run real processes: reading
// /proc/<pid>/stat, finding a parent's child by its process name, bounded
// waits, and removing what a test started in its scratch folder.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ProcStat {
    bool ok = false;
    std::string comm;
    char state = '?';
    int ppid = 0;
    int session = 0;
    int exitCode = -1;     // waitpid form; only meaningful for a zombie
    uint64_t cpuTicks = 0; // utime + stime
    uint64_t rssPages = 0;
};

inline uint64_t ProcTest_NowMS() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

inline void ProcTest_SleepMS(unsigned ms) {
    timespec ts{(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Not ok when the process is gone, also when it ends while being read (the
// read then fails with ESRCH).
inline ProcStat ProcTest_Stat(int pid) {
    ProcStat st;
    std::string text;
    int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return st;
    char buf[1024];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, (size_t)n);
    close(fd);
    size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return st;
    st.comm = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> f; // f[0] is field 3 (state)
    for (std::string t; rest >> t;)
        f.push_back(t);
    if (f.size() < 22) return st;
    st.state = f[0][0];
    st.ppid = std::atoi(f[1].c_str());
    st.session = std::atoi(f[3].c_str());
    st.cpuTicks = std::strtoull(f[11].c_str(), nullptr, 10) + std::strtoull(f[12].c_str(), nullptr, 10);
    st.rssPages = std::strtoull(f[21].c_str(), nullptr, 10);
    if (f.size() >= 50) st.exitCode = std::atoi(f[49].c_str());
    st.ok = true;
    return st;
}

// Resident set in KiB from /proc/<pid>/status ("VmRSS"), 0 when unknown.
inline uint64_t ProcTest_RssKiB(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

inline std::string ProcTest_Link(const std::string& path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0) return {};
    buf[n] = '\0';
    return buf;
}

inline std::vector<int> ProcTest_Pids() {
    std::vector<int> pids;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            int pid = std::atoi(e->d_name);
            if (pid > 0) pids.push_back(pid);
        }
        closedir(d);
    }
    return pids;
}

// A live (not zombie) child of `ppid` named `comm`, other than `except`; 0 none.
inline int ProcTest_FindChild(int ppid, const char* comm, int except = 0) {
    for (int pid : ProcTest_Pids()) {
        if (pid == except) continue;
        ProcStat st = ProcTest_Stat(pid);
        if (st.ok && st.ppid == ppid && st.state != 'Z' && st.comm == comm) return pid;
    }
    return 0;
}

// Polls every 50 ms until `found` gives non-zero or `timeoutMs` passed; its last result.
template <typename F> inline auto ProcTest_WaitFor(unsigned timeoutMs, F found) {
    uint64_t end = ProcTest_NowMS() + timeoutMs;
    for (;;) {
        auto result = found();
        if (result || ProcTest_NowMS() >= end) return result;
        ProcTest_SleepMS(50);
    }
}

// Reaps our child `pid` within `timeoutMs`: true and its status, or false.
inline bool ProcTest_WaitExit(int pid, unsigned timeoutMs, int* status) {
    return ProcTest_WaitFor(timeoutMs, [&] { return waitpid(pid, status, WNOHANG) == pid; });
}

// Everything readable from `fd` until end of file; closes it.
inline std::string ProcTest_ReadToEnd(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, (size_t)n);
    close(fd);
    return text;
}

// SIGKILL to every process whose working directory is `dir` (what a test
// started there), then reaps those that are ours.
inline void ProcTest_KillIn(const std::string& dir) {
    for (int pid : ProcTest_Pids()) {
        if (pid == getpid()) continue;
        if (ProcTest_Link("/proc/" + std::to_string(pid) + "/cwd") == dir) kill(pid, SIGKILL);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}
