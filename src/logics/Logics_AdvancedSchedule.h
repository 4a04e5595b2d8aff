// AdvancedSchedule (type 801): ties a logic to a schedule of the schedule
// manager, named by the constant "UUID", with up to eight output names
// ("Output1".."Output8"), and mirrors its state once per tick: whether an
// item is active, the times to the next start and end, the next item's
// start, end and title, and the eight output flags. "Disabled" (connected)
// writes the schedule's disabled flag. The first tick makes the manager when
// there is none; the schedule "<logic full name>/<Name>" is opened on a later
// one and held (the manager's holder rule) until Dispose gives it back. A
// schedule another holder has open under the same UUID refuses the block
// for good (logged once, outputs stay at their creation values).
#pragma once
#include "logics/LogicBlock.h"
#include "logics/wScheduleV2.h"

#include "Libs/wString.h"

struct wSchedulesV2;

struct Logics_AdvancedSchedule {
    LogicBlock* block = nullptr;
    const uint8_t* disabledIn = nullptr; // "Disabled" (BOOL)
    uint8_t active = 0;                  // output "Active"
    double value = 0;                    // output "Value" (always 0)
    double timeToNext = 0;               // output "TimeToNext" (s; 0 while it runs; -1 none)
    double timeToEnd = 0;                // output "TimeToEnd" (s; -1 none)
    double nextStart = 0;                // output "NextStart" (epoch s; -1 none)
    double nextEnd = 0;                  // output "NextEnd" (epoch s; -1 none)
    wString nextTitle;                   // output "NextTitle"
    double nextOutput = 0;               // output "NextOutput" (always 0)
    uint8_t outputs[wScheduleV2_OUTPUTS] = {}; // outputs "Output1".."Output8"
    wString uuid;                        // constant "UUID"
    double maxLength = 0;                // constant "MaxLength" (kept, no effect)
    bool valueEnabled = false;           // constant "ValueEnabled" (kept, no effect)
    wString valueUnit;                   // constant "ValueUnit" (kept, no effect)
    double valueMin = 0, valueMax = 0;   // constants "ValueMin", "ValueMax" (kept, no effect)
    char outputNames[wScheduleV2_OUTPUTS][wScheduleV2Item_OUTPUT_NAME_MAX + 1] = {};
    wScheduleV2* schedule = nullptr;     // held while set
    wSchedulesV2* manager = nullptr;     // the manager the hold was taken from
    uint8_t failed = 0;                  // opening failed: inert for good
};

int Logics_AdvancedSchedule_Initialize(LogicBlock* block, void** instance); // 0; -1 no memory
bool Logics_AdvancedSchedule_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_AdvancedSchedule_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_AdvancedSchedule_Work(void* instance, int32_t tick, double now);
void Logics_AdvancedSchedule_Dispose(void* instance); // gives the schedule back
