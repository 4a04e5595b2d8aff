// AdvancedSchedule: the manager made on demand, the schedule opened and
// held, its figures mirrored into the outputs.
#include "logics/Logics_AdvancedSchedule.h"

#include "logics/Logic.h"
#include "logics/wScheduleV2.h"
#include "logics/wScheduleV2Item.h"
#include "logics/wSchedulesV2.h"

#include "core/NLog.h"

#include <cstdio>
#include <cstring>

// Connects one block to a schedule held from the shared manager g_wSchedulesV2. Set-up only reads
// the constants; the passes of Work obtain the manager and then the schedule, so early passes can
// end with the outputs untouched. Once the schedule is held and its file read, each pass copies
// its figures into the outputs. Two fields steer this: failed stops all later passes, and manager
// records where the hold was taken, so a pointer from a manager that has been replaced is neither
// used nor given back.
static const char LOG_TAG[] = "AdvancedSchedule";

// The outputs are one-byte flags in a row, so number i lies i - 1 bytes into the array: "Output3"
// is at offset 2.
#define ADVSCHED_OUTPUT(i)                                                                                    \
    { LOGIC_KIND_BOOL, "Output" #i, offsetof(Logics_AdvancedSchedule, outputs) + (i) - 1 }
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Active", offsetof(Logics_AdvancedSchedule, active)},
    {LOGIC_KIND_DEC, "Value", offsetof(Logics_AdvancedSchedule, value)},
    {LOGIC_KIND_DEC, "TimeToNext", offsetof(Logics_AdvancedSchedule, timeToNext)},
    {LOGIC_KIND_DEC, "TimeToEnd", offsetof(Logics_AdvancedSchedule, timeToEnd)},
    {LOGIC_KIND_DEC, "NextStart", offsetof(Logics_AdvancedSchedule, nextStart)},
    {LOGIC_KIND_DEC, "NextEnd", offsetof(Logics_AdvancedSchedule, nextEnd)},
    {LOGIC_KIND_DEC, "NextOutput", offsetof(Logics_AdvancedSchedule, nextOutput)},
    {LOGIC_KIND_STRING, "NextTitle", offsetof(Logics_AdvancedSchedule, nextTitle)},
    ADVSCHED_OUTPUT(1), ADVSCHED_OUTPUT(2), ADVSCHED_OUTPUT(3), ADVSCHED_OUTPUT(4),
    ADVSCHED_OUTPUT(5), ADVSCHED_OUTPUT(6), ADVSCHED_OUTPUT(7), ADVSCHED_OUTPUT(8),
};
#undef ADVSCHED_OUTPUT
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Disabled", offsetof(Logics_AdvancedSchedule, disabledIn)},
};

// A text without a buffer reads as empty, so callers never pass on a null pointer.
static const char* Text(const wString* s) {
    return s->buffer ? s->buffer : "";
}

int Logics_AdvancedSchedule_Initialize(LogicBlock* block, void** instance) {
    Logics_AdvancedSchedule* s = LogicBlock_NewInstance<Logics_AdvancedSchedule>(
        block, Logics_AdvancedSchedule_GetOutputPtr, Logics_AdvancedSchedule_GetInputPtr,
        Logics_AdvancedSchedule_Work, Logics_AdvancedSchedule_Dispose);
    if (!s) return -1;
    const char* uuidText = "";
    const char* unit = "";
    LogicBlock_GetConstant_STRING(block, "UUID", &uuidText);
    LogicBlock_GetConstant_STRING(block, "ValueUnit", &unit);
    // The chain stops at the first step that fails. Dispose can then clean up, because no schedule
    // is held yet and so no hold is given back.
    if (wString_Initialize(&s->nextTitle, 32) != 0 || wString_Initialize(&s->uuid, 40) != 0 ||
        wString_Initialize(&s->valueUnit, 16) != 0 || wString_Set(&s->uuid, uuidText) != 0 ||
        wString_Set(&s->valueUnit, unit) != 0) {
        Logics_AdvancedSchedule_Dispose(s);
        return -1;
    }
    LogicBlock_GetConstant_WLDEC(block, "MaxLength", &s->maxLength);
    uint8_t enabled = 0;
    if (LogicBlock_GetConstant_BOOL(block, "ValueEnabled", &enabled)) s->valueEnabled = enabled != 0;
    LogicBlock_GetConstant_WLDEC(block, "ValueMin", &s->valueMin);
    LogicBlock_GetConstant_WLDEC(block, "ValueMax", &s->valueMax);
    for (int i = 0; i < wScheduleV2_OUTPUTS; i++) {
        char key[16];
        snprintf(key, sizeof key, "Output%i", i + 1);
        const char* name = nullptr;
        // A constant that is absent leaves its name as the empty text it was created with; the
        // numbering of the other outputs does not shift.
        if (!LogicBlock_GetConstant_STRING(block, key, &name) || !name) continue;
        wScheduleV2Item_CopyName(s->outputNames[i], name);
        LOG_DBG(">Output%i = \"%s\"", i + 1, s->outputNames[i]);
    }
    block->divider = 1;
    if (instance) *instance = s;
    return 0;
}

bool Logics_AdvancedSchedule_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_AdvancedSchedule_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

// Opens and holds the schedule: true when the block now holds it.
static bool Open(Logics_AdvancedSchedule* s) {
    const char* full = Logic_GetFullName(s->block->logic);
    const char* name = "NoName";
    LogicBlock_GetConstant_STRING(s->block, "Name", &name);
    wString title;
    if (wString_Initialize(&title, 64) != 0) return false; // no memory: tried again next tick
    // With full name "Plant" and Name "Pump" the title is "Plant/Pump"; an empty Name gives
    // "Plant" alone, without the slash.
    int printed = name && *name ? wString_sprintf(&title, "%s/%s", full, name) : wString_sprintf(&title, "%s", full);
    if (printed != 0) {
        // Returning without setting failed means the next pass tries the open again, as for the
        // allocation above.
        wString_Dispose(&title);
        return false;
    }
    const char* outputs[wScheduleV2_OUTPUTS];
    for (int i = 0; i < wScheduleV2_OUTPUTS; i++)
        outputs[i] = s->outputNames[i];
    wScheduleV2* schedule = nullptr;
    int rc = wSchedulesV2_OpenOrCreate(g_wSchedulesV2, Text(&s->uuid), title.buffer, outputs, &schedule);
    // The open reads the title's buffer, so the title can be released only after that call.
    wString_Dispose(&title);
    // Open already, but held by no one else (only the cloud made it): ours.
    if (rc == 0 || (rc == 1 && schedule && schedule->holders == 1)) {
        // The hold and its manager are stored together, because Work and Dispose compare the
        // manager before they touch the schedule.
        s->schedule = schedule;
        s->manager = g_wSchedulesV2;
        return true;
    }
    LOG_ERR("Failed to initialize new wSchedulesV2! Errorcode: %i", rc);
    // The hold the open took on another holder's schedule goes back at once.
    if (rc == 1 && schedule) wSchedulesV2_RemoveSchedule(g_wSchedulesV2, schedule);
    // Unlike the memory failures above, this is final: Work returns at its first check from now
    // on. A result of 1 with two holders ends here, for example.
    s->failed = 1;
    return false;
}

// Work calls this after it has copied active and the two times, so those are overwritten here as
// well. The title is written only when it is not already empty.
static void NoNext(Logics_AdvancedSchedule* s) {
    s->active = 0;
    s->value = 0;
    s->timeToNext = s->timeToEnd = s->nextStart = s->nextEnd = -1;
    if (s->nextTitle.length) wString_Set(&s->nextTitle, "");
    s->nextOutput = 0;
    memset(s->outputs, 0, sizeof s->outputs);
}

void Logics_AdvancedSchedule_Work(void* instance, int32_t, double) {
    Logics_AdvancedSchedule* s = (Logics_AdvancedSchedule*)instance;
    if (s->failed) return;
    // A schedule of a manager that is gone went with it: start over.
    if (s->schedule && s->manager != g_wSchedulesV2) {
        // Only the pointers are dropped, with no call to the manager. The same pass goes on below:
        // it opens the schedule again if another manager exists, or else asks for one.
        s->schedule = nullptr;
        s->manager = nullptr;
    }
    if (!s->schedule) {
        if (!g_wSchedulesV2) {
            wSchedulesV2_InitializeGlobal();
            // The result of making the manager is not looked at here; if there is still none at
            // the next pass, this branch simply runs again.
            return;
        }
        if (!Open(s)) return;
    }
    wScheduleV2* schedule = s->schedule;
    // Written before the load checks, so the flag also reaches a schedule whose file is still
    // being read. Only the value 1 disables, and an unconnected input leaves the flag alone.
    if (s->disabledIn) schedule->disabled = *s->disabledIn == 1;
    // While its file is read the block shows what it showed before the open.
    if (schedule->load == wScheduleV2_Loading) return;
    if (schedule->load == wScheduleV2_Unusable) {
        // The file cannot be used: as an open that failed, for good.
        LOG_ERR("Failed to initialize new wSchedulesV2! Errorcode: %i", -1);
        // The hold goes back before the pointer is cleared, and the cleared pointer keeps Dispose
        // from giving it back a second time.
        wSchedulesV2_RemoveSchedule(g_wSchedulesV2, schedule);
        s->schedule = nullptr;
        s->failed = 1;
        return;
    }
    s->active = schedule->active ? 1 : 0;
    s->timeToNext = (double)schedule->timeToNext;
    s->timeToEnd = (double)schedule->timeToEnd;
    const wScheduleV2Item* item = schedule->nextItem;
    if (!schedule->hasNext || !item) return NoNext(s);
    s->nextStart = (double)item->currentStart.epoch;
    s->nextEnd = (double)item->currentEnd.epoch;
    LogicBlock_SetText(s->block, &s->nextTitle, Text(&item->title));
    // Bit i drives output i + 1: outputBits 5 sets "Output1" and "Output3" and clears the other
    // six.
    for (int i = 0; i < wScheduleV2_OUTPUTS; i++)
        s->outputs[i] = (schedule->outputBits >> i) & 1;
}

void Logics_AdvancedSchedule_Dispose(void* instance) {
    Logics_AdvancedSchedule* s = (Logics_AdvancedSchedule*)instance;
    if (!s) return;
    // The hold is returned only to the manager it was taken from; after a change of manager the
    // old pointer must not be handed to the new one.
    if (s->schedule && g_wSchedulesV2 && s->manager == g_wSchedulesV2)
        wSchedulesV2_RemoveSchedule(g_wSchedulesV2, s->schedule);
    s->schedule = nullptr;
    wString_Dispose(&s->nextTitle);
    wString_Dispose(&s->uuid);
    wString_Dispose(&s->valueUnit);
    LogicBlock_FreeInstance(s);
}
