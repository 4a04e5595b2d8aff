// What the harnesses that load logic applications share: a bare logic
// manager (the block storage folder in the scratch folder, no session, no
// task, no model), the rows of their block-type tables, the clocks they move,
// and the wiring of a block's inputs.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "Libs/LinkedList.h"
#include "Libs/wString.h"
#include "logics/LogicBlock.h"
#include "logics/Logics.h"
#include "logics/wSchedulesV2.h"
#include "core/WAllocator.h"

#include <new>

inline void FuzzLogics_BareManager(Logics* manager) {
    if (mkdir(LOGICS_STORAGE_FOLDER, 0700) != 0) abort();
    LinkedList_Initialize(&manager->applications);
    if (wString_Initialize(&manager->storage, 16) != 0 || wString_Set(&manager->storage, LOGICS_STORAGE_FOLDER) != 0)
        abort();
}

// The schedule manager without its cloud session (there is no core here):
// the list the schedule blocks open their schedules in, so that a block finds
// one at once rather than trying to start one on every pass. Its passes are
// run by the harness.
inline void FuzzLogics_ScheduleManager() {
    if (g_wSchedulesV2) return;
    void* memory = WAllocator_Calloc(sizeof(wSchedulesV2));
    if (!memory) abort();
    g_wSchedulesV2 = new (memory) wSchedulesV2{};
    LinkedList_Initialize(&g_wSchedulesV2->schedules);
}

// A block type of a harness's table: its number, the constants it reads and
// its inputs (DEC or BOOL, by name).
struct FuzzLogics_Input {
    bool dec;
    const char* name;
};
struct FuzzLogics_Type {
    uint32_t number;
    std::vector<const char*> constants;
    std::vector<FuzzLogics_Input> inputs;
};

// The monotonic and wall clocks (ms) a harness moves; FuzzLogics_Gettime reads
// them in place of the system's.
struct FuzzLogics_Clock {
    uint64_t mono;
    uint64_t wall;
};
inline FuzzLogics_Clock g_FuzzLogics_Clock{};
inline int FuzzLogics_Gettime(clockid_t id, timespec* ts) {
    uint64_t ms = id == CLOCK_REALTIME ? g_FuzzLogics_Clock.wall : g_FuzzLogics_Clock.mono;
    ts->tv_sec = (time_t)(ms / 1000);
    ts->tv_nsec = (long)(ms % 1000) * 1000000L;
    return 0;
}

// Points the block's input `in` at `value` (null: unconnected); a block
// without that input aborts the harness.
inline void FuzzLogics_Wire(LogicBlock* block, const FuzzLogics_Input& in, void* value) {
    void** slot = nullptr;
    if (!LogicBlock_GetInput(block, in.dec ? LOGIC_KIND_DEC : LOGIC_KIND_BOOL, in.name, &slot) || !slot) abort();
    *slot = value;
}
