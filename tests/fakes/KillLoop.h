// Helpers of the kill-loop durability tests: a number from the environment
// (ORMU_DURABILITY_ROUNDS, ORMU_DURABILITY_SEED), and a child that reports on
// a pipe until it is killed with SIGKILL.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

// The variable's number, or fallback when it is unset or not a number.
inline unsigned long KillLoop_Setting(const char* name, unsigned long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    return end && *end == 0 ? value : fallback;
}

// Forks a child that runs child(write end) and never returns: its pid (-1
// when none started) and the read end in *readEnd.
template <typename Child> pid_t KillLoop_Start(int* readEnd, Child child) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        child(fds[1]);
        _exit(1);
    }
    close(fds[1]);
    *readEnd = fds[0];
    return pid;
}

// Kills the child and reaps it: true when the kill ended it.
inline bool KillLoop_Kill(pid_t pid, int readEnd) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(readEnd);
    return WIFSIGNALED(status);
}
