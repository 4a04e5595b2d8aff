// OrmuProcess: what the program's entry point needs around the controller:
// the single-key console, the path of its own program file, and re-executing
// that file for a reboot or a daemon restart.
#pragma once

#include <cstdint>

constexpr int ORMUPROCESS_PATH_MAX = 4095;
constexpr uint64_t ORMUPROCESS_KEY_LOOK_MS = 10; // a key the descriptor does not report is seen this late

enum OrmuProcess_Pass : int {
    ORMUPROCESS_CONTINUE = 0,
    ORMUPROCESS_QUIT = 1,   // "q"
    ORMUPROCESS_REBOOT = 2, // the core's reboot countdown expired
};

// 1 when a character waits on standard input (it stays there for the next
// read), else 0. Switches the terminal to single keys without echo only for
// the look and puts its settings and the file status flags back.
int kbhit();
// One console key: "q" quits (ORMUPROCESS_QUIT); "c" clears the terminal; "l"
// lists leak suspects; "t" prints the leak tracker's statistics; "s" toggles
// the scheduler's statistics table; anything else is ignored (CONTINUE).
int OrmuProcess_HandleKey(int key);
// One console pass: a core pass, then at most one key (looked for with kbhit
// when the descriptor reports input, after a key, and every
// ORMUPROCESS_KEY_LOOK_MS). ORMUPROCESS_QUIT for
// "q", else ORMUPROCESS_REBOOT when the reboot flag is set, else CONTINUE.
int OrmuProcess_ConsolePass();

// Resolves the running program file once, at start (before anything can
// replace it): /proc/self/exe, else argument 0 made absolute. 0; -1 neither.
int OrmuProcess_ResolveProgram(const char* argv0);
const char* OrmuProcess_ProgramPath(); // "" when unresolved
// execv of the resolved program file with `argv` (the vector the process was
// started with). Returns only when that failed.
void OrmuProcess_ReExec(char* const argv[]);
