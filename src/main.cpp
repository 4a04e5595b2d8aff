// Entry point of the controller. Turns the command line into named
// arguments, starts logging, and runs either the console loop (default) or,
// with an argument named "daemon", the supervised daemon. A reboot or a
// daemon restart re-executes the program file that was started.
#include <cstdlib>

#include "core/Args.h"
#include "core/Daemon.h"
#include "core/NLog.h"
#include "core/OrmuController.h"
#include "core/OrmuCore.h"
#include "core/OrmuProcess.h"

static const char LOG_TAG[] = "main";

// Returns only when execv failed.
static void Restart(char** argv) {
    LOG_DBG("Rebooting now...");
    OrmuProcess_ReExec(argv);
    LOG_ERR("execv failed, falling back to exit");
}

[[noreturn]] static void Finish(int status) {
    Args_Dispose();
    NLog_FlushAll();
    exit(status);
}

[[noreturn]] static void ConsoleMode(char** argv) {
    OrmuController_Init(nullptr);
    while (OrmuProcess_ConsolePass() == ORMUPROCESS_CONTINUE) {
    }
    bool reboot = g_OrmuCore.rebootNow != 0;
    OrmuController_Dispose(nullptr);
    if (reboot) Restart(argv);
    Finish(0);
}

[[noreturn]] static void DaemonMode(char** argv) {
    DaemonConfig config{};
    config.name = "OrmuCore";
    config.init = OrmuController_Init;
    config.work = OrmuController_DaemonWork;
    config.dispose = OrmuController_Dispose;
    int result = Daemon_Init(&config);
    if (result < 0) {
        LOG_ERR("Daemon_Init: Failed to initialize daemon");
        Finish(1);
    }
    Daemon_Dispose();
    if (result == 1) {
        Restart(argv);
    } else if (result == 2) {
        LOG_INF("Daemon requested a clean shutdown, exiting");
    }
    Finish(0);
}

int main(int argc, char** argv) {
    // Before anything could replace the program file.
    OrmuProcess_ResolveProgram(argc > 0 ? argv[0] : nullptr);
    Args_Init(argc, argv);
    NLog_Initialize();
    NLog_Sink_Stdout_Initialize(0);
    NLog_Sink_RamRing_Initialize(0);
    if (Args_Exist("daemon")) DaemonMode(argv);
    ConsoleMode(argv);
}
