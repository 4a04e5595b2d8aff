// Fuzz harness: the remote shell's sub-session "STRING(BASH)" from the cloud
// stand-in's calls, over the device's whole cloud stack: the trust checks
// (a clear session is refused; an encrypted one is decrypted and its sender
// authenticated), "status" and "run" with the fuzzer's parameters, the job
// limit, output collection (invalid UTF-8, NULs, the output cap), the time
// limit that kills a command's group, the deferred answers matched to the
// stand-in's outstanding calls, and disposal with commands still running.
//
// The shell is never run: the shell program is pointed at a stand-in script
// written into the scratch folder, which only looks at the first word of its
// command text to pick a behaviour and otherwise prints the text back
// (printf '%s'), so nothing the fuzzer writes is ever executed:
//   wait*   prints '~' and sleeps (killed at its deadline)
//   linger* prints '~' and leaves a child holding the output open
//   flood*  writes 70000 NULs (past the cap)
//   bytes*  the text with its letters turned into UTF-8 lead and
//           continuation bytes (A-Z 80-99, a-u E0-F4, v-z C0-C4)
//   quiet*  nothing;  fail*  exits 3;  anything else: the text itself
//
// Byte 0: bit 0 an encrypted session towards the device. Then steps, each a
// byte and its arguments (short strings: a length byte and that many bytes),
// up to 24:
//   0 "run" with a command (kind, text)
//   1 a call on "STRING(BASH)" (method, params as JSON text)
//   2 the same as an UnAck message, or on another channel (channel, method, params)
//   3 time passes (byte x 50 ms)
//   4 raw stream bytes (string) towards the device
//   5 change one of the next 1024 bytes the stand-in sends (offset x2, xor)
//   6 "run" while the shell program cannot be started (text)
// After each step: 100 ms of work, and the commands that end by themselves
// are waited for (in real time, the clock standing still), so their output is
// whole. At the end time passes until every command is done or timed out and
// every call answered or timed out; then the shell is disposed of, and no
// command may be left.
#include "FuzzArgs.h"
#include "FuzzBytes.h"
#include "FuzzCloud.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>

#include "core/Bash.h"

namespace {

const char* const kMethods[] = {"run", "status", "Run", "stop", ""};
const char* const kKinds[] = {"echo ", "wait", "linger", "flood", "quiet", "fail", "bytes "};
const char* const kChannels[] = {BASH_CHANNEL, "STRING(Core)", "STRING(bash)", "UI8(0)"};

const char kStandIn[] = R"(#!/bin/sh
# Stand-in for the remote shell's program in a fuzz harness: its command
# text ($2) is never run; only its first word picks what happens.
case "$2" in
wait*) printf '~'; exec sleep 30 ;;
linger*) printf '~'; sleep 30 & exit 0 ;;
flood*) exec head -c 70000 /dev/zero ;;
quiet*) ;;
fail*) exit 3 ;;
bytes*) printf '%s' "$2" | tr 'A-Za-z' '\200-\231\340-\364\300-\304' ;;
*) printf '%s' "$2" ;;
esac
)";

std::string g_standIn;
std::set<pid_t> g_started; // the commands seen running during this input

using fuzzargs::Pick;
using fuzzargs::Text;

json_t* Params(FuzzBytes& in) {
    std::string text = Text(in);
    return jansson_loadb(text.data(), text.size(), JSON_DECODE_ANY, nullptr);
}

// Commands that end by themselves are waited for until their output has
// ended and they have exited; the ones marked '~' run until their deadline.
void WaitForCommands() {
    if (!g_Bash) return;
    for (BashJob& job : g_Bash->jobs) {
        if (job.used && job.pid > 0) g_started.insert(job.pid);
        for (int guard = 0; job.used && job.fd >= 0 && guard < 200; guard++) {
            if (job.length > 0 && job.output[0] == '~') break;
            pollfd p{job.fd, POLLIN, 0};
            poll(&p, 1, 20);
            Bash_StepJob(&job, fuzzcloud::Clock::mono);
        }
        if (job.used && job.fd < 0 && job.pid > 0) {
            siginfo_t info{};
            waitid(P_PID, (id_t)job.pid, &info, WEXITED | WNOWAIT);
        }
    }
}

// Both parties' work in steps of 50 ms (the commands' time limit is what
// most inputs wait for), the commands waited for every 100 ms.
void Run(fuzzcloud::Session& s, uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 100) {
        s.Step(50);
        s.Step(50);
        WaitForCommands();
    }
}

bool Busy(const CloudSim& sim) {
    for (const BashJob& job : g_Bash->jobs)
        if (job.used) return true;
    for (const CloudSim_CallSlot& call : sim.calls)
        if (call.id != 0) return true;
    return false;
}

void RunCommand(fuzzcloud::Session& s, const std::string& command) {
    json_t* params = jansson_pack("{s:s%}", "cmd", command.data(), command.size());
    uint32_t id = 0;
    // Longer than the commands' time limit, so a timed-out answer still finds its call.
    (void)CloudSim_Call(&s.sim, BASH_CHANNEL, "run", params, BASH_RUN_TIMEOUT_MS + 3000, &id);
    jansson_decref(params);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzcloud::Setup(argc, argv, "bash");
    g_standIn = fuzzscratch::Folder() + "/shell-stand-in";
    FILE* file = fopen(g_standIn.c_str(), "w");
    if (!file || fputs(kStandIn, file) < 0 || fclose(file) != 0 || chmod(g_standIn.c_str(), 0755) != 0) {
        fprintf(stderr, "fuzz_bash: the shell stand-in cannot be written\n");
        abort();
    }
    g_Bash_Shell = g_standIn.c_str();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    FuzzBytes in{data, size};
    const uint8_t flags = in.byte();
    fuzzcloud::Session s(flags & 1);
    if (Bash_Init() != 0 || !g_Bash || !g_Bash->session) abort();
    if (!s.Connect()) abort();

    for (int step = 0; step < 24 && !in.done(); step++) {
        uint32_t id = 0;
        switch (in.byte() % 7) {
        case 0: {
            std::string command = Pick(in, kKinds);
            RunCommand(s, command + Text(in));
            break;
        }
        case 1: {
            std::string method = fuzzargs::Method(in, kMethods);
            json_t* params = Params(in);
            (void)CloudSim_Call(&s.sim, BASH_CHANNEL, method.c_str(), params, BASH_RUN_TIMEOUT_MS + 3000,
                                &id);
            jansson_decref(params);
            break;
        }
        case 2: {
            const char* channel = Pick(in, kChannels);
            std::string method = fuzzargs::Method(in, kMethods);
            json_t* params = Params(in);
            if (channel == kChannels[0])
                (void)CloudSim_Send(&s.sim, channel, method.c_str(), params);
            else
                (void)CloudSim_Call(&s.sim, channel, method.c_str(), params, 3000, &id);
            jansson_decref(params);
            break;
        }
        case 3:
            Run(s, 50 * (uint64_t)in.byte());
            break;
        case 4:
            s.Inject(Text(in));
            break;
        case 5:
            s.Tamper(in);
            break;
        default: {
            g_Bash_Shell = "/nonexistent/shell-stand-in";
            RunCommand(s, Text(in));
            s.Run(300); // the call is handled, and refused, with the program missing
            g_Bash_Shell = g_standIn.c_str();
            break;
        }
        }
        Run(s, 100);
    }
    // Until every command is done (or timed out) and every call answered (or timed out).
    for (uint64_t t = 0; t < BASH_RUN_TIMEOUT_MS + 4000 && Busy(s.sim); t += 100)
        Run(s, 100);
    if (!g_CloudClient || !g_OrmuCore.session) abort();
    Bash_Dispose();
    // Every command seen running was reaped, none is left behind.
    for (pid_t pid : g_started) {
        errno = 0;
        if (waitpid(pid, nullptr, WNOHANG) != -1 || errno != ECHILD) {
            fprintf(stderr, "fuzz_bash: command %d is left after disposal\n", (int)pid);
            abort();
        }
    }
    g_started.clear();
    return 0;
}
