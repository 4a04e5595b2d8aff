// A scratch folder for one benchmark: made under /tmp, the working directory
// while the benchmark runs, removed afterwards.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

struct BenchScratch {
    std::string dir, oldCwd;
    explicit BenchScratch(const char* name) {
        std::string pattern = std::string("/tmp/ormu-bench-") + name + "-XXXXXX";
        dir = mkdtemp(pattern.data()) ? pattern : "";
        char cwd[4096];
        oldCwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
        if (dir.empty() || chdir(dir.c_str()) != 0) abort();
    }
    ~BenchScratch() {
        if (chdir(oldCwd.c_str()) != 0) return;
        std::string command = "rm -rf '" + dir + "'";
        if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
    BenchScratch(const BenchScratch&) = delete;
    BenchScratch& operator=(const BenchScratch&) = delete;
};
