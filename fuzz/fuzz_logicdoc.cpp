// Fuzz harness: logic application documents. The input is parsed as JSON and
// loaded as a top-level application (blocks created, wired, task made), then
// as a nested page of it; it gets a few passes with ticks, one more after a
// minute (storage flushes), a second wiring, and is disposed. Block storage
// files land in "storage" of a scratch working directory.
#include "FuzzScratch.h"

#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "logics/Logic.h"
#include "logics/Logics.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>

static Logics g_Manager;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "logicdoc");
    NLog_SetGlobalLevel(NLOG_FTL);
    if (StateMachineWorker_Initialize() != 0) abort();
    if (mkdir(LOGICS_STORAGE_FOLDER, 0700) != 0) abort();
    LinkedList_Initialize(&g_Manager.applications);
    if (wString_Initialize(&g_Manager.storage, 16) != 0 || wString_Set(&g_Manager.storage, LOGICS_STORAGE_FOLDER) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    json_t* doc = jansson_loadb((const char*)data, size, 0, nullptr);
    if (!doc) return 0;
    Logic* logic = nullptr;
    if (Logic_Initialize(&g_Manager, nullptr, doc, nullptr, nullptr, &logic) == 0) {
        if (!logic || !logic->task) abort();
        Logic* page = nullptr;
        if (Logic_Initialize(&g_Manager, nullptr, doc, logic, "page", &page) == 0) {
            Logic_Work(page, 1, 0.0);
            Logic_GetFullName(page);
            Logic_Dispose(page);
        }
        uint64_t ms = 0;
        for (int pass = 0; pass < 6; pass++, ms += 400) Logic_TaskWork(logic->task, ms);
        Logic_ConnectBlocks(logic);
        Logic_TaskWork(logic->task, ms += 61000);
        Logic_TaskWork(logic->task, ms += 20);
        Logic_Dispose(logic);
        uint64_t now = ms;
        StateMachineWorker_Work(&now); // frees the deleted task
        if (g_StateMachineWorker.tasks.count != 0) abort();
    }
    jansson_decref(doc);
    return 0;
}
