// wScheduleV2: a named set of schedule items with eight named boolean
// outputs. Once a second its work pass runs every item's work step, switches
// on each output that an Active item names (exact, case-sensitive names; on
// while at least one Active item names it), picks the next item (the one whose
// occurrence comes first) and derives what the advanced-schedule block shows:
// active, has next, seconds to the next start and to its end, the next item's
// start, end and title, and the output bits (bit i for output i).
//
// Files, both named by the schedule's canonical uuid text:
//   "Schedules/<uuid>.json"   the schedule, rewritten whole (atomically) when
//                             anything changed; read with json-parser;
//   "Schedules/<uuid>.events" one line "1,<epoch s>,<event>,<item uuid>\r\n"
//                             appended per item state change, never read by
//                             the system; past wScheduleV2_EVENTS_MAX_BYTES it
//                             is rewritten (atomically) with its newest lines.
// The file is read over several work passes (wScheduleV2_Begin, then
// wScheduleV2_Continue from each pass): a bounded slice of the file per pass,
// then the members before and after "items", and each entry of "items" parsed
// and made into an item on its own, some tens of kilobytes of text per pass.
// While loading the schedule shows what it shows before its first pass
// (without next item, outputs off) and its work pass does nothing else.
// Saves hand the file to the write-back writer (WriteBack) and return; the
// outcome is collected by a later pass (wScheduleV2_PollSave), and a failed
// write marks the schedule for saving again.
//
// A file that exists but cannot be read, is not valid JSON, or has a
// "version" above 2 fails the open and is never rewritten; a file without
// "version" reads as version 2; only a missing or empty file starts a new
// schedule (written at once).
//
// Schedules are owned by the manager (wSchedulesV2), whose task runs their
// passes and whose holder count keeps them alive while a block uses them.
#pragma once
#include "Libs/LinkedList.h"
#include "Libs/uuid.h"
#include "Libs/wString.h"
#include "logics/wScheduleV2Item.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

struct _json_value;
struct wSchedulesV2;
struct wScheduleV2_LoadWork;

constexpr int wScheduleV2_OUTPUTS = 8;
constexpr uint32_t wScheduleV2_VERSION = 2;
constexpr const char wScheduleV2_FOLDER[] = "Schedules";
constexpr const char wScheduleV2_DEFAULT_NAME[] = "New schedule";
constexpr uint32_t wScheduleV2_LOAD_SECONDS = 20; // time limit of reading the file
constexpr uint32_t wScheduleV2_SAVE_SECONDS = 2;  // of writing it and of an event line
constexpr uint64_t wScheduleV2_WORK_INTERVAL_MS = 1000;
constexpr uint32_t wScheduleV2_TEXT_CAPACITY = 1024;
constexpr uint32_t wScheduleV2_EVENTS_MAX_BYTES = 128 * 1024; // the event file is shortened past this
constexpr uint32_t wScheduleV2_EVENTS_KEEP_BYTES = 64 * 1024; // ... to its newest whole lines within this
constexpr uint32_t wScheduleV2_LOAD_READ_SLICE = 256 * 1024;  // bytes of the file read per load step
constexpr uint32_t wScheduleV2_LOAD_SCAN_SLICE = 256 * 1024;  // bytes searched for "items" per load step
constexpr uint32_t wScheduleV2_LOAD_ITEM_SLICE = 24 * 1024;   // item text parsed and made per load step
constexpr int wScheduleV2_WORK_SLICE = 64;                    // items a call of the work pass works

enum wScheduleV2_LoadState : int8_t {
    wScheduleV2_Loaded = 0,  // in use
    wScheduleV2_Loading = 1, // its file is still being read
    wScheduleV2_Unusable = -1, // the file cannot be used: no items, never saved, never worked
};

// Event names of the event file, by item event number.
constexpr const char* wScheduleV2_EventStr[] = {"unknown",         "itemAdded", "itemEdited",  "itemActivated",
                                                "itemUnactivated", "itemEnded", "itemDeleted"};
static_assert(std::size(wScheduleV2_EventStr) == wScheduleV2Item_Event_COUNT);

struct wScheduleV2_Output {
    uint8_t on = 0;                                      // an Active item names it
    char name[wScheduleV2Item_OUTPUT_NAME_MAX + 1] = {}; // empty: unused slot
};

struct wScheduleV2 {
    wSchedulesV2* manager = nullptr; // owning manager (not owned)
    ::uuid uuid;                     // identity; names the files
    char path[64] = {};              // "Schedules/<uuid>.json"
    wString name;
    bool valueEnabled = false; // value settings: stored and reported only
    wString unit;
    double max = 0;
    double min = 0;
    LinkedList items;       // wScheduleV2Item*, in file order
    bool needSave = false;  // the file differs from the record
    bool disabled = false;  // written by the owning block; stops the computation
    uint64_t nextWorkTime = 0; // monotonic ms; 0 until the first pass
    bool hasNext = false;
    bool active = false;                  // the next item's occurrence is current
    wScheduleV2Item* nextItem = nullptr;  // one of items, or null
    int64_t timeToNext = -1;              // s to the next start; 0 once started; -1 without next item
    int64_t timeToEnd = -1;               // s to its end; 0 once ended; -1 without next item
    uint8_t outputBits = 0;               // bit i: output i is on
    wScheduleV2_Output outputs[wScheduleV2_OUTPUTS];
    uint32_t holders = 0; // blocks holding the record (kept by the manager)
    wScheduleV2_LoadState load = wScheduleV2_Loaded;
    wScheduleV2_LoadWork* loading = nullptr; // the load in progress
    // A work pass spread over calls (wScheduleV2_WORK_SLICE items each):
    bool sweeping = false;                 // one is in progress
    bool sweepAgain = false;               // an item was removed during one: the next call starts over
    LinkedList_Node* sweepAt = nullptr;    // the next item's node
    uint32_t sweepNow = 0;                 // its wall-clock s and monotonic ms, from its first call
    uint64_t sweepNowMs = 0;
    wScheduleV2Item* sweepNext = nullptr;  // its next item so far
    uint64_t saveTicket = 0; // the write-back of the newest save, 0 when none is pending
    int saveOutcome = 0;     // of the last save collected: 0 on disk, -1 failed
};

// ---- life ----
// Opens the schedule of that uuid text (a new random uuid when none or not
// valid): name null gives "New schedule"; outputs are eight names (null: all
// empty; each null, or cut to wScheduleV2Item_OUTPUT_NAME_MAX bytes). Loads the
// file; a missing or empty one is written new, one that needed defaults is
// rewritten. 0 and *out; -1 no memory; -2 the file cannot be used (unreadable,
// not JSON, not a schedule, a newer version): it is left untouched.
int wScheduleV2_Initialize(wSchedulesV2* manager, const char* uuidText, const char* name,
                           const char* const* outputs, wScheduleV2** out);
// The same record with its load started, not done: 0 and *out (state
// wScheduleV2_Loading); -1 no memory. wScheduleV2_Continue does the rest.
int wScheduleV2_Begin(wSchedulesV2* manager, const char* uuidText, const char* name,
                      const char* const* outputs, wScheduleV2** out);
// One bounded step of the load: 1 still loading; 0 loaded (a missing file or
// one needing defaults is saved); -2 the file cannot be used: the schedule
// is wScheduleV2_Unusable and the file is left untouched. Loaded or unusable
// schedules answer their state at once.
int wScheduleV2_Continue(wScheduleV2* schedule);
// Collects the outcome of the pending save: 1 still being written; 0 none
// pending (saveOutcome holds the last one's; a failed one set needSave).
int wScheduleV2_PollSave(wScheduleV2* schedule);
// Frees the items and the record; its files stay. Null ignored.
void wScheduleV2_Dispose(wScheduleV2* schedule);

// ---- files ----
// 0 read clean; 1 read, the file needs rewriting; -2 no file (missing or
// empty); -3 not valid JSON; -4 the file exists but cannot be read (error,
// time limit, no memory); -5 not a schedule object; -6 a newer version.
int wScheduleV2_Load(wScheduleV2* schedule);
// Reads a json-parser schedule object. 0 clean; 1 something needs saving;
// -2 "version" above 2; -3 not an object; -1 no memory. The file's uuid never
// replaces the one the schedule was opened by (that names the file).
int wScheduleV2_Read(wScheduleV2* schedule, _json_value* json, bool loading);
// Appends the file text (compact up to "items"; items only when withItems): 0; -1 no memory.
int wScheduleV2_GetData(const wScheduleV2* schedule, bool withItems, wString* text);
// Room for the file text of the schedule (strings grow by their first
// capacity, so a large schedule starts large).
uint32_t wScheduleV2_TextCapacity(const wScheduleV2* schedule);
// Hands the whole file to the write-back writer (atomic rewrite): 0 queued,
// clearing every needSave (saveTicket names the write); -1 no memory; -3
// the writer refused it (the flags stay: the next pass retries). A save
// still pending is superseded: the newer content answers for both.
int wScheduleV2_Save(wScheduleV2* schedule);
// The same save with the items' text prepared beforehand: the item text
// forms (wScheduleV2Item_Write) of the schedule's items, in order, joined by
// commas, as the file's "items" array holds them without its brackets.
int wScheduleV2_SaveWithItemsText(wScheduleV2* schedule, const wString* itemsText);
// Applies a cloud write's "version" (must be 2), "name" and "value"
// ("enabled", "unit", "max", "min"): 0 changed and saved; 1 nothing changed;
// -2 version missing or not 2 (nothing changed); -3 changed, but the save failed.
int wScheduleV2_SetData(wScheduleV2* schedule, _json_value* json);
// The same without the save: 0 changed (needSave set); 1 nothing changed; -2 version.
int wScheduleV2_ApplyData(wScheduleV2* schedule, _json_value* json);
// Appends one event line: 0; 1 no such event; else wString_AppendToFile's code.
int wScheduleV2_WriteEvent(wScheduleV2* schedule, const wScheduleV2Item* item, uint32_t event);

// ---- items ----
// The item of the JSON's "uuid" when one is held already: 1 and *out,
// nothing changes. Else a new item appended: 0 and *out; -1 it cannot be made
// (no start date, no memory).
int wScheduleV2_CreateItem(wScheduleV2* schedule, _json_value* json, wScheduleV2Item** out, bool loading);
// At the end of the list; unless loading the item and the schedule need saving. 0; -1 no memory.
int wScheduleV2_AppendItem(wScheduleV2* schedule, wScheduleV2Item* item, bool loading);
// Clears the status and unlinks the item (unless quiet marking it and the
// schedule for saving); the caller disposes it. 0; 1 not held.
int wScheduleV2_RemoveItem(wScheduleV2* schedule, wScheduleV2Item* item, bool quiet);
// The item of that uuid (any case): 0 and *out; 1 none.
int wScheduleV2_GetItem(const wScheduleV2* schedule, const char* uuidText, wScheduleV2Item** out);
int wScheduleV2_ArchiveItem(wScheduleV2* schedule, wScheduleV2Item* item, uint32_t reason); // keeps nothing: 0
// Sets the on flag of every slot named so (all eight with a null name).
void wScheduleV2_SetOutputName(wScheduleV2* schedule, const char* name, uint8_t on);

// A json-parser document of the text, or null with the parser's message in
// `error` (128 bytes). Freed with wScheduleV2_FreeJSON in the same call.
_json_value* wScheduleV2_ParseJSON(const char* text, size_t length, char* error);
void wScheduleV2_FreeJSON(_json_value* json);

// ---- work ----
// The work pass (at most once per wScheduleV2_WORK_INTERVAL_MS of now_ms),
// wScheduleV2_WORK_SLICE items per call: a larger schedule finishes its pass
// on the following calls, all at the time its first call took, and the
// figures change when it ends. On every call it collects a pending save's
// outcome and, while loading, makes one load step instead.
void wScheduleV2_Work(wScheduleV2* schedule, uint64_t now_ms);
