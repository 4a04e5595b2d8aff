// OrmuProcess: the console side of the entry point and the re-execution of
// the program file. The console loop is driven by main; this module keeps
// only the resolved program path. Re-execution always runs the file that was
// started, never a path from the command line or elsewhere.
#include "core/OrmuProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Libs/WriteBack.h"
#include "core/LeakMonitor.h"
#include "core/LeakTracker.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreMain.h"
#include "core/StateMachineWorker.h"

static const char LOG_TAG[] = "main";

static char s_program[ORMUPROCESS_PATH_MAX + 1];

int kbhit() {
    termios saved{};
    bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios keys = saved;
        keys.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    }
    int flags = fcntl(STDIN_FILENO, F_GETFL, 0);
    if (flags >= 0) fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    int c = getchar();
    if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (flags >= 0) fcntl(STDIN_FILENO, F_SETFL, flags);
    if (c == EOF) {
        clearerr(stdin); // "nothing waiting" sets the error flag; a later key must still be read
        return 0;
    }
    ungetc(c, stdin);
    return 1;
}

int OrmuProcess_HandleKey(int key) {
    switch (key) {
    case 'q':
        return ORMUPROCESS_QUIT;
    case 'c':
        StateMachineWorker_WriteClearSequence();
        break;
    case 'l':
        LeakMonitor_DumpActive();
        break;
    case 't':
        LeakTracker_DumpStats();
        break;
    case 's':
        StateMachineWorker_ToggleStats();
        break;
    default:
        break;
    }
    return ORMUPROCESS_CONTINUE;
}

// kbhit costs several system calls, and a pass comes thousands of times a
// second under load. A pass asks it only when a key can be waiting: the
// descriptor has input (poll, no wait), the last look found a key (the
// stream's buffer may hold more than one), or ORMUPROCESS_KEY_LOOK_MS have
// gone by since the last look (a terminal in line mode, where poll sees no
// key before its line ends).
static bool KeyMayWait(uint64_t now) {
    static bool found = false;
    static uint64_t nextLook = 0;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    bool look = found || now >= nextLook || (poll(&in, 1, 0) > 0 && (in.revents & POLLIN));
    if (!look) return false;
    nextLook = now + ORMUPROCESS_KEY_LOOK_MS;
    found = kbhit() != 0;
    return found;
}

int OrmuProcess_ConsolePass() {
    uint64_t now = OrmuCore_Work();
    int result = ORMUPROCESS_CONTINUE;
    if (g_OrmuCore.rebootNow) {
        LOG_DBG("Rebooting...");
        result = ORMUPROCESS_REBOOT;
    }
    if (KeyMayWait(now) && OrmuProcess_HandleKey(getchar()) == ORMUPROCESS_QUIT) result = ORMUPROCESS_QUIT;
    return result;
}

int OrmuProcess_ResolveProgram(const char* argv0) {
    s_program[0] = '\0';
    ssize_t length = readlink("/proc/self/exe", s_program, ORMUPROCESS_PATH_MAX);
    if (length > 0) {
        s_program[length] = '\0';
        return 0;
    }
    char resolved[PATH_MAX];
    if (argv0 && realpath(argv0, resolved) && strlen(resolved) <= (size_t)ORMUPROCESS_PATH_MAX) {
        snprintf(s_program, sizeof s_program, "%s", resolved);
        return 0;
    }
    s_program[0] = '\0';
    return -1;
}

const char* OrmuProcess_ProgramPath() {
    return s_program;
}

void OrmuProcess_ReExec(char* const argv[]) {
    if (!s_program[0]) return;
    WriteBack_Drain(); // the new image starts with no writer: what is queued goes first
    NLog_FlushAll();
    fflush(nullptr);
    char* fallback[] = {s_program, nullptr};
    execv(s_program, argv && argv[0] ? argv : fallback);
}
