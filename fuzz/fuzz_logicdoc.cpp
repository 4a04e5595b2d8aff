// Fuzz harness: logic application documents. The input is parsed as JSON and
// loaded as a top-level application (blocks created, wired, task made), then
// as a nested page of it; it gets a few passes with ticks, one more after a
// minute (storage flushes), a second wiring, and is disposed. Block storage
// files land in "storage" of a scratch working directory. An I/O controller
// with one channel of each kind (no link) stands behind the board blocks;
// the colour LEDs and the supply enable carry their fixed names, and the
// channels hold board values of their own kind and of a wrong one. The
// schedule blocks find a schedule manager (without its cloud session), and
// the schedule files they leave are removed after each input.
#include "FuzzBoard.h"
#include "FuzzLogics.h"
#include "FuzzScratch.h"

#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "logics/Logic.h"
#include "logics/Logics.h"
#include "logics/wScheduleV2.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>

static Logics g_Manager;
static fuzzboard::Board g_Board;

static void Remote(uint16_t index, const char* text) {
    Peripheral* p = Hardware_GetPeripheral(g_Hardware, index);
    ComValue v;
    if (!p || ComValue_Parse(text, &v) <= 0) abort();
    Peripheral_SetRemote(p, &v);
}

static void StartBoard() {
    fuzzboard::Format(&g_Board);
    fuzzboard::StandardChannels(&g_Board);
    fuzzboard::Start(&g_Board, HARDWARE_MODE_MASTER);
    g_Hardware = g_Board.hw;
    strcpy(Hardware_GetPeripheral(g_Hardware, 4)->name, "INT/Logo");
    strcpy(Hardware_GetPeripheral(g_Hardware, 7)->name, "INT/A5V_OUT_ENABLE");
    Remote(0, "BOOL(true)");
    Remote(1, "STRING(on)");
    Remote(2, "FLOAT(1097.5)");
    Remote(3, "BOOL(true)");
    Remote(7, "BOOL(false)");
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "logicdoc");
    NLog_SetGlobalLevel(NLOG_FTL);
    if (StateMachineWorker_Initialize() != 0) abort();
    FuzzLogics_BareManager(&g_Manager);
    FuzzLogics_ScheduleManager();
    if (Folder_Create(wScheduleV2_FOLDER) < 0) abort();
    StartBoard();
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
        // The worker frees one deleted task of its round per step.
        uint64_t now = ms;
        for (int step = 0; step < 64 && g_StateMachineWorker.tasks.count != 0; step++)
            StateMachineWorker_Work(&now);
        if (g_StateMachineWorker.tasks.count != 0) abort();
        if (g_wSchedulesV2->schedules.count != 0) abort(); // every schedule went with its block
        // Every block let go of its channel.
        for (LinkedList_Node* n = g_Hardware->peripherals.head; n; n = n->next)
            if (((Peripheral*)n->item)->owner) abort();
    }
    jansson_decref(doc);
    fuzzscratch::EmptyFolder(wScheduleV2_FOLDER);
    return 0;
}
