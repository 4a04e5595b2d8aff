// wSchedulesV2: the schedule manager, the one global owner of every open
// schedule. Its round-robin task "wSchedulesV2" runs each schedule's work
// pass; it keeps the folder "Schedules" and answers the cloud on its own
// sub-session of the Core session, "STRING(wSchedulesV2)" (wSchedulesV2Cloud).
// It is made on demand, by the first advanced-schedule block
// (wSchedulesV2_InitializeGlobal), and lives until the process ends. It does
// not open the files in "Schedules" by itself: after a restart only the
// schedules that blocks open and those created since are listed.
//
// Holder rule (for the advanced-schedule block and any other user):
//   - every successful wSchedulesV2_OpenOrCreate (result 0 or 1) is one hold;
//     the schedule record stays valid, listed and worked while any hold is
//     out;
//   - each hold is given back exactly once with wSchedulesV2_RemoveSchedule;
//     the last give-back unlinks and frees the record (its files stay), after
//     which the holder must not touch the pointer again;
//   - the cloud's "delete" of a held schedule is refused (-3 "Schedule in
//     use") and changes nothing, so a holder never sees its schedule freed;
//     the cloud's "create" takes no hold, so a schedule only the cloud uses is
//     freed by its "delete".
//
// Single thread: the task step and the JSON hook run on the scheduler's thread.
#pragma once
#include "Libs/LinkedList.h"
#include "Libs/wString.h"

#include <cstddef>
#include <cstdint>

struct StateMachineTask;
struct wComSession;
struct wScheduleV2;

constexpr const char wSchedulesV2_TASK_NAME[] = "wSchedulesV2";

struct wSchedulesV2 {
    LinkedList schedules;            // wScheduleV2*, in the order they were opened
    StateMachineTask* task = nullptr; // "wSchedulesV2"
    wComSession* session = nullptr;  // "STRING(wSchedulesV2)" on the Core session
    LinkedList calls;                // cloud calls answered later (wSchedulesV2Cloud), oldest first
    LinkedList retired;              // wScheduleV2Item* a write replaced, freed by the task steps
};

constexpr int wSchedulesV2_RETIRE_PER_STEP = 16; // replaced items freed per task step

extern wSchedulesV2* g_wSchedulesV2; // null until made

// 1 the global manager exists; else wSchedulesV2_Initialize's result (0 made).
int wSchedulesV2_InitializeGlobal();
// Releases the global manager (the system never does) and clears the reference.
void wSchedulesV2_DisposeGlobal();
// A new manager: 0 and *out; -1 no memory; -2 the task cannot be made;
// -3 the folder "Schedules" cannot be made; -4 the cloud sub-session cannot
// be spawned (no Core session). Nothing is left behind on failure.
int wSchedulesV2_Initialize(wSchedulesV2** out);
void wSchedulesV2_Dispose(wSchedulesV2* manager); // sub-session, task, every schedule, the record

// The task step: every schedule's work pass, in list order (a schedule
// still loading makes one load step), then the cloud calls waiting.
void wSchedulesV2_Work(wSchedulesV2* manager, uint64_t now_ms);

// Opens the schedule of that uuid text (wScheduleV2_Begin with the name and
// the eight output names: its file is loaded by the following task steps, and
// until then it shows no next item) or hands out the open one unchanged, and
// takes a hold on it: 0 opened; 1 it was open; -1 it cannot be opened (no
// memory, or it is open but its file turned out unusable). A schedule whose
// load fails later stays held, empty and never saved or worked.
int wSchedulesV2_OpenOrCreate(wSchedulesV2* manager, const char* uuidText, const char* name,
                              const char* const* outputs, wScheduleV2** out);
// The same; `hold` false takes no hold (the cloud's "create").
int wSchedulesV2_Open(wSchedulesV2* manager, const char* uuidText, const char* name,
                      const char* const* outputs, bool hold, wScheduleV2** out);
// The open schedule of that uuid (compared in canonical form, any case): 0 and *out; 1 none.
int wSchedulesV2_GetSchedule(wSchedulesV2* manager, const char* uuidText, wScheduleV2** out);
// Gives one hold back; without a hold left the schedule is unlinked and freed.
// 0 freed; 1 still held by others; -1 not a schedule of this manager (nothing touched).
int wSchedulesV2_RemoveSchedule(wSchedulesV2* manager, wScheduleV2* schedule);
// The cloud's "write" from its compact parameter text: "version" (2),
// "name", "value", and "items" (an array replaces every item; without it the
// items stay). The whole write is checked first: every entry of "items" must
// be an object with a readable "startDate" (and "endDate" when given) and its
// own uuid. 0; -1 not JSON or no memory; -2 version not 2 or the settings
// could not be saved; -3 an entry cannot be taken; -4 the file could not be
// written (retried by the work pass). On -2 (version) and -3 nothing changed;
// on -3 `why` (when given) names the entry, e.g. "items[2] startDate is not a
// date".
int wSchedulesV2_ApplyWrite(wSchedulesV2* manager, wScheduleV2* schedule, const char* text,
                            char* why = nullptr, size_t whySize = 0);

// The steps of a cloud "write" that spreads over passes. A new item of one
// entry's compact text at the end of `made` (checked as above): 0; -3 (`why`
// names it); -1. On failure `made` is emptied.
int wSchedulesV2_MakeWriteItem(wScheduleV2* schedule, const char* text, unsigned index, LinkedList* made,
                               char* why, size_t whySize);
// Applies the checked write: `settings` the compact parameters without
// "items"; with `replace` the items of `made` replace the schedule's (the
// old ones retired to the manager's list when a manager is given, else
// freed) and `itemsText`, when given, is their text as
// wScheduleV2_SaveWithItemsText takes it. The save is queued (saveTicket).
// 0; -1 not JSON; -2 version not 2; -4 the save was refused. `made` is
// emptied either way.
int wSchedulesV2_CommitWrite(wSchedulesV2* manager, wScheduleV2* schedule, const char* settings, bool replace,
                             LinkedList* made, const wString* itemsText);
// Disposes every item of the list and empties it.
void wSchedulesV2_DisposeItems(LinkedList* list);
