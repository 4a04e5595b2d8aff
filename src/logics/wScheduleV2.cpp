// wScheduleV2: a schedule, its work pass and its two files. The manager
// (wSchedulesV2) owns the records and runs the passes from its task; the
// schedule owns its items.
#include "logics/wScheduleV2.h"

#include <json-parser/json.h>

#include "Libs/File.h"
#include "Libs/WriteBack.h"
#include "Libs/json_extend.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "logics/wScheduleV2ItemOccurrence.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

static const char LOG_TAG[] = "wScheduleV2";

// ---- json-parser documents ----
// A parse tree lives only inside the call that parsed it, so it takes the C
// allocator: a 500-item file is some 100000 values, and reporting each one to
// the leak tracker would cost a stack capture apiece.

_json_value* wScheduleV2_ParseJSON(const char* text, size_t length, char* error) {
    // Zeroed settings leave the allocator callbacks null, so json-parser uses malloc and free, and
    // json_value_free must be the call that releases the tree. The error buffer must hold
    // json_error_max bytes. It is emptied first, so a caller can print it whatever the outcome.
    json_settings settings = {};
    error[0] = 0;
    if (!text) {
        snprintf(error, json_error_max, "no text");
        return nullptr;
    }
    return json_parse_ex(&settings, text, length, error);
}

void wScheduleV2_FreeJSON(_json_value* json) {
    if (json) json_value_free(json);
}

// ---- small helpers ----

static const char* String(json_value* object, const char* name) {
    // Folds "member missing" and "not a string" into one null, so callers test a single pointer.
    // The text is read from the document, so it has to be copied before the tree is freed.
    const char* text = nullptr;
    return json_extend_getStringValueByName(object, name, &text) == 0 ? text : nullptr;
}

static void EventsPath(const wScheduleV2* schedule, char* out, size_t size) {
    snprintf(out, size, "%s/%s.events", wScheduleV2_FOLDER, schedule->uuid.text);
}

// Drops the published figures, including the pointer to the next item, which must not outlive that
// item. -1 means "no occurrence known". It differs from the 0 that EndPass publishes once an
// occurrence has begun or ended.
static void ClearStatus(wScheduleV2* schedule) {
    schedule->hasNext = false;
    schedule->active = false;
    schedule->nextItem = nullptr;
    schedule->timeToNext = -1;
    schedule->timeToEnd = -1;
}

static bool SameDouble(double a, double b) {
    return a == b; // NaN differs from everything
}

// Applies "value": each of "enabled", "unit", "max", "min" that is present and
// differs replaces its field. True when something changed.
static bool ReadValueSettings(wScheduleV2* schedule, json_value* json) {
    json_value* value = nullptr;
    if (json_extend_getNodeByName(json, "value", &value) != 0 || !value || value->type != json_object)
        return false;
    bool changed = false;
    uint8_t enabled = 0;
    // The parsed byte is reduced to a bool before the comparison, so a value already in force
    // doesn't count as a change.
    if (json_extend_getBoolValueByName(value, "enabled", &enabled) == 0 && (enabled != 0) != schedule->valueEnabled) {
        schedule->valueEnabled = enabled != 0;
        changed = true;
    }
    const char* unit = String(value, "unit");
    // The text is compared first, and the change is reported only if the copy succeeded. A failed
    // wString_Set therefore doesn't make the caller save on account of the unit.
    if (unit && wString_Compare(&schedule->unit, unit) != 0 && wString_Set(&schedule->unit, unit) == 0)
        changed = true;
    double number = 0;
    if (json_extend_getDblValueByName(value, "max", &number) == 0 && !SameDouble(number, schedule->max)) {
        schedule->max = number;
        changed = true;
    }
    if (json_extend_getDblValueByName(value, "min", &number) == 0 && !SameDouble(number, schedule->min)) {
        schedule->min = number;
        changed = true;
    }
    return changed;
}

// ---- the load, in steps ----
// The file is read in slices; then the top-level member "items" is found by
// a scan that follows strings and nesting; each of its entries is parsed and
// made into an item on its own, and the members around it are parsed last as
// one small document whose "items" is empty. A file whose every part parses
// is a valid document, and one that does not parse fails as it would whole.
// A file without such a member is parsed whole.

constexpr int LOAD_WORKING = 2; // LoadStep: more steps to come

// The order is Read, Scan, Items, Rest. Scan goes to Whole instead when it finds no usable "items"
// array. Rest and Whole are last steps: they return the load's result and not LOAD_WORKING.
enum class LoadPhase : uint8_t { Read, Scan, Items, Rest, Whole };

// State of one load in progress, owned by the schedule through its "loading" pointer. StartLoad
// makes it and EndLoad releases it along with the open file and the text. Offsets are kept rather
// than pointers, so they stay valid when the text buffer is enlarged.
struct wScheduleV2_LoadWork {
    FILE* file = nullptr;
    wString text;          // the file's bytes so far
    uint32_t size = 0;     // of the file
    uint32_t deadline = 0; // of reading it (wString_FileClock)
    LoadPhase phase = LoadPhase::Read;
    uint32_t at = 0;       // scan position
    int depth = 0;         // nesting at `at` (Scan)
    bool inString = false; // Scan
    bool escape = false;   // Scan
    uint32_t stringStart = 0;
    int keyState = 0;      // 1 after the top-level string "items", 2 after its ':'
    uint32_t arrayOpen = 0; // the '[' of "items"
    bool first = true;     // no entry taken yet
    bool needSave = false; // an entry was dropped or needs saving
};

// Allocates the working state and sets the schedule to Loading; no file is touched until the first
// LoadStep. On failure everything made here is released and the schedule keeps its former state,
// so the caller has nothing to undo.
static int StartLoad(wScheduleV2* schedule) {
    LOG_DBG("wScheduleV2_Load()"); // a load in steps is that load too
    auto* loading = (wScheduleV2_LoadWork*)WAllocator_Calloc(sizeof(wScheduleV2_LoadWork));
    if (!loading) return -1;
    new (loading) wScheduleV2_LoadWork{};
    if (wString_Initialize(&loading->text, 4096) != 0) {
        loading->~wScheduleV2_LoadWork();
        WAllocator_Free(loading);
        return -1;
    }
    schedule->loading = loading;
    schedule->load = wScheduleV2_Loading;
    return 0;
}

// Can be called at any time, also twice or with no load under way: the null check and the cleared
// pointer make a repeat do nothing. The load state is left alone, so the caller must set it.
static void EndLoad(wScheduleV2* schedule) {
    wScheduleV2_LoadWork* loading = schedule->loading;
    if (!loading) return;
    if (loading->file) File_Close(loading->file);
    wString_Dispose(&loading->text);
    loading->~wScheduleV2_LoadWork();
    WAllocator_Free(loading);
    schedule->loading = nullptr;
}

// The first slice opens the file: missing or empty gives -2 (a new schedule).
static int ReadSlice(wScheduleV2* schedule, wScheduleV2_LoadWork* l) {
    // The open file marks that the first slice is done, so the setup below runs once per load.
    if (!l->file) {
        File_RemoveLeftover(schedule->path); // a rewrite cut short by a kill
        if (File_Open(&l->file, schedule->path, "rb") != 0) {
            l->file = nullptr;
            // Only a file that does not exist counts as new. One that exists but won't open gives
            // -4, because wScheduleV2_Continue answers -2 by saving a fresh schedule to this path
            // and would replace the existing data.
            if (!File_Exist(schedule->path)) return -2;
            return LOG_FAIL(-4, "wScheduleV2_Load(%s): the file cannot be read", schedule->path);
        }
        int64_t size = File_GetSize(l->file);
        if (size == 0) return -2;
        // The buffer gets one byte more than the file for the closing NUL. The upper bound keeps
        // size + 1 within 32 bits.
        if (size < 0 || size >= (int64_t)UINT32_MAX - 1 || wString_ExtendBuffer(&l->text, (uint32_t)size + 1) != 0)
            return LOG_FAIL(-4, "wScheduleV2_Load(%s): the file cannot be read (size %lld)", schedule->path,
                            (long long)size);
        l->size = (uint32_t)size;
        l->deadline = wString_FileClock() + wScheduleV2_LOAD_SECONDS;
    }
    // Never 0 here, as the phase changes as soon as the length reaches the size. A read of 0 bytes
    // below is therefore a failure or a file that has shrunk, not a normal end. A short read is
    // fine: the next step goes on from the new length.
    uint32_t want = l->size - l->text.length;
    if (want > wScheduleV2_LOAD_READ_SLICE) want = wScheduleV2_LOAD_READ_SLICE;
    size_t got = File_Read(l->file, l->text.buffer + l->text.length, want);
    if (got == 0) return LOG_FAIL(-4, "wScheduleV2_Load(%s): the file cannot be read", schedule->path);
    l->text.length += (uint32_t)got;
    l->text.buffer[l->text.length] = 0;
    // The signed difference keeps the test right when the 32-bit clock wraps. With the deadline at
    // 5 and the clock still at 0xFFFFFFFE, the difference is -7, so time remains. The check comes
    // before the completion test, so a last slice that arrives too late also fails the load.
    if ((int32_t)(wString_FileClock() - l->deadline) >= 0)
        return LOG_FAIL(-4, "wScheduleV2_Load(%s): the file cannot be read (over the time limit)", schedule->path);
    if (l->text.length < l->size) return LOAD_WORKING;
    // Closed as soon as the text is complete, and cleared so that EndLoad doesn't close it a
    // second time.
    File_Close(l->file);
    l->file = nullptr;
    // The JSON reader takes a NUL byte for the end of the text: the slices
    // see the file as a read of the whole would, up to its first NUL.
    l->text.length = (uint32_t)strnlen(l->text.buffer, l->text.length);
    l->phase = LoadPhase::Scan;
    return LOAD_WORKING;
}

static bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Searches one slice for the top-level "items" whose value is an array.
static void ScanSlice(wScheduleV2_LoadWork* l) {
    const char* t = l->text.buffer;
    // The remaining length is compared, rather than at + slice, so the sum can't overflow near the
    // end of a very large text.
    uint32_t end = l->text.length - l->at > wScheduleV2_LOAD_SCAN_SLICE ? l->at + wScheduleV2_LOAD_SCAN_SLICE
                                                                         : l->text.length;
    for (; l->at < end; l->at++) {
        const char c = t[l->at];
        if (l->inString) {
            if (l->escape) {
                l->escape = false;
            } else if (c == '\\') {
                l->escape = true;
            } else if (c == '"') {
                l->inString = false;
                // At the closing quote the distance from stringStart is the string's length: for
                // {"items" the string starts at 2 and closes at 7, giving 5. Depth 1 limits the
                // match to members of the outer object. A key spelled with escapes doesn't match,
                // and such a file ends up being read whole.
                l->keyState = l->depth == 1 && l->at - l->stringStart == 5 &&
                                      memcmp(t + l->stringStart, "items", 5) == 0
                                  ? 1
                                  : 0;
            }
            continue;
        }
        if (l->keyState == 2 && c != '[' && !Blank(c)) {
            // The first top-level "items" holds no array: the text is read
            // whole, so the reader sees the member it always saw.
            l->phase = LoadPhase::Whole;
            return;
        }
        switch (c) {
        // Blanks leave keyState as it is, so "items" : [ is found as readily as the form without
        // spaces.
        case ' ': case '\t': case '\r': case '\n': break;
        case '"':
            l->inString = true;
            l->stringStart = l->at + 1;
            break;
        // A colon counts only directly after the key. A string value "items" is followed by a
        // comma or a brace, which resets the state.
        case ':': l->keyState = l->keyState == 1 ? 2 : 0; break;
        case '[':
            if (l->keyState == 2) {
                // arrayOpen keeps the bracket's own position, where RestOfFile cuts the text. The
                // scan position moves past it to the first entry, where ItemsSlice begins.
                l->arrayOpen = l->at++;
                l->phase = LoadPhase::Items;
                return;
            }
            l->depth++;
            l->keyState = 0;
            break;
        case '{': l->depth++; l->keyState = 0; break;
        case '}': case ']': l->depth--; l->keyState = 0; break;
        default: l->keyState = 0;
        }
    }
    // The loop also ends when just this slice is used up. Then the phase stays Scan and the next
    // call continues; only the true end of the text means there was no array to split.
    if (l->at >= l->text.length) l->phase = LoadPhase::Whole;
}

// The end of the entry starting at `from`: the ',' or ']' that follows it
// outside strings and nesting, or the text's length when there is none.
static uint32_t EntryEnd(const char* t, uint32_t from, uint32_t length) {
    int depth = 0;
    bool inString = false, escape = false;
    for (uint32_t i = from; i < length; i++) {
        const char c = t[i];
        if (inString) {
            if (escape) escape = false;
            else if (c == '\\') escape = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            depth++;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return c == ']' ? i : length;
            depth--;
        } else if (c == ',' && depth == 0) {
            return i;
        }
    }
    return length;
}

static int NotJSON(const char* error) {
    LOG_ERR("JSON error: %s", error);
    return -3;
}

// Parses and makes entries of "items" until a slice of text is used.
static int ItemsSlice(wScheduleV2* schedule, wScheduleV2_LoadWork* l) {
    const char* t = l->text.buffer;
    const uint32_t length = l->text.length;
    uint32_t used = 0;
    while (used < wScheduleV2_LOAD_ITEM_SLICE) {
        // Only before the first entry does a ']' mean an empty array. Later on, the closing
        // bracket is seen at the end of an entry or after a trailing comma.
        if (l->first) {
            while (l->at < length && Blank(t[l->at]))
                l->at++;
            if (l->at < length && t[l->at] == ']') {
                l->at++;
                l->phase = LoadPhase::Rest;
                return LOAD_WORKING;
            }
        }
        uint32_t end = EntryEnd(t, l->at, length);
        if (end >= length) return NotJSON("the array \"items\" does not end");
        char error[json_error_max];
        json_value* entry = wScheduleV2_ParseJSON(t + l->at, end - l->at, error);
        if (!entry) return NotJSON(error);
        wScheduleV2Item* item = nullptr;
        int rc = wScheduleV2_CreateItem(schedule, entry, &item, true);
        // The tree is freed as soon as the item exists, so an item must not keep pointers into it.
        wScheduleV2_FreeJSON(entry);
        // A nonzero result covers both an entry that could not become an item and one whose uuid
        // is already in the list. Either way the load goes on without it, and the file is marked
        // for rewriting.
        if (rc != 0) {
            LOG_WRN("Warning! Found errors in wScheduleV2 \"%s\"!", schedule->name.buffer);
            l->needSave = true;
        } else if (item->needSave) {
            l->needSave = true;
        }
        // The entry's bytes plus its separator, counted before the position moves on.
        used += end - l->at + 1;
        l->first = false;
        l->at = end + 1;
        if (t[end] == ',') {
            // The JSON reader takes a comma after the last entry ("[1,]").
            uint32_t next = l->at;
            while (next < length && Blank(t[next]))
                next++;
            // For [1,] the entry ends at the comma and the next character that isn't blank is ']'.
            // Moving "end" there lets the test below finish the array; otherwise the next round
            // would try to parse an empty entry and refuse the file.
            if (next < length && t[next] == ']') {
                end = next;
                l->at = next + 1;
            }
        }
        if (t[end] == ']') {
            l->phase = LoadPhase::Rest;
            return LOAD_WORKING;
        }
    }
    return LOAD_WORKING;
}

// Renumbers the results of wScheduleV2_Read for the load. The point that matters is its -2, "newer
// version": passed on unchanged, it would look like "no file" to wScheduleV2_Continue, which would
// then overwrite the newer file.
static int ReadDocument(wScheduleV2* schedule, const char* text, size_t length) {
    char error[json_error_max];
    json_value* json = wScheduleV2_ParseJSON(text, length, error);
    if (!json) return NotJSON(error);
    int rc = wScheduleV2_Read(schedule, json, true);
    wScheduleV2_FreeJSON(json);
    switch (rc) {
    case -1: return -4;
    case -2: return LOG_FAIL(-6, "wScheduleV2_Load(%s): a newer file version", schedule->path);
    case -3: return LOG_FAIL(-5, "wScheduleV2_Load(%s): not a schedule object", schedule->path);
    default: return rc;
    }
}

// The members around "items", with "items" empty.
static int RestOfFile(wScheduleV2* schedule, wScheduleV2_LoadWork* l) {
    const uint32_t tail = l->text.length - l->at;
    wString rest;
    if (wString_Initialize(&rest, l->arrayOpen + tail + 4) != 0) return -4;
    int rc = wString_SetBuffer(&rest, l->text.buffer, l->arrayOpen);
    if (rc == 0) rc = wString_Put(&rest, "[]");
    // The tail needs no length, because the text ends in a NUL: either the one written after the
    // last slice or the one at which the text was cut.
    if (rc == 0 && tail) rc = wString_Put(&rest, l->text.buffer + l->at);
    if (rc == 0) rc = ReadDocument(schedule, rest.buffer, rest.length);
    else rc = -4;
    wString_Dispose(&rest);
    if (rc == 0 && l->needSave) rc = 1;
    return rc;
}

// One step: LOAD_WORKING, or wScheduleV2_Load's result.
static int LoadStep(wScheduleV2* schedule) {
    wScheduleV2_LoadWork* l = schedule->loading;
    if (!l) return -4;
    switch (l->phase) {
    case LoadPhase::Read: return ReadSlice(schedule, l);
    case LoadPhase::Scan: ScanSlice(l); return LOAD_WORKING;
    case LoadPhase::Items: return ItemsSlice(schedule, l);
    case LoadPhase::Rest: return RestOfFile(schedule, l);
    case LoadPhase::Whole: return ReadDocument(schedule, l->text.buffer, l->text.length);
    }
    return -4;
}

// ---- saves through the writer ----
// Tickets of superseded saves: collected later, their outcomes answered by the newer save's.
static std::vector<uint64_t> s_orphans;

// Keeps only tickets still pending (outcome 1); a settled one needs no further polling. The list
// is shared by all schedules, so a ticket can be collected after its own schedule is gone.
static void Orphan(uint64_t ticket) {
    if (WriteBack_Outcome(ticket) == 1) s_orphans.push_back(ticket);
}

// Returns 1 while this schedule's save is pending, and 0 when there is none or it has just
// settled, with the result in saveOutcome. Each call also goes through the shared orphan list,
// whichever schedule the tickets came from.
int wScheduleV2_PollSave(wScheduleV2* schedule) {
    for (size_t i = 0; i < s_orphans.size();)
        if (WriteBack_Outcome(s_orphans[i]) != 1) {
            // The last ticket fills the gap and the index stays put, so the moved ticket is looked
            // at next. Order in the list doesn't matter.
            s_orphans[i] = s_orphans.back();
            s_orphans.pop_back();
        } else {
            i++;
        }
    if (!schedule->saveTicket) return 0;
    int rc = WriteBack_Outcome(schedule->saveTicket);
    if (rc == 1) return 1;
    schedule->saveTicket = 0;
    schedule->saveOutcome = rc;
    if (rc != 0) {
        LOG_ERR("wScheduleV2_Save(%s): the file was not written (retried by the work pass)", schedule->path);
        // Submit cleared these flags when the writer took the text, before the outcome was known.
        // After a failure they are all set again, so the next finished pass saves the complete
        // schedule.
        schedule->needSave = true;
        for (LinkedList_Node* n = schedule->items.head; n; n = n->next)
            ((wScheduleV2Item*)n->item)->needSave = true;
    }
    return 0;
}

// ---- life ----

int wScheduleV2_Begin(wSchedulesV2* manager, const char* uuidText, const char* name,
                      const char* const* outputs, wScheduleV2** out) {
    wScheduleV2* schedule = (wScheduleV2*)WAllocator_Calloc(sizeof(wScheduleV2));
    if (!schedule) return LOG_FAIL(-1, "wScheduleV2_Initialize: out of memory");
    new (schedule) wScheduleV2{};
    schedule->manager = manager;
    LinkedList_Initialize(&schedule->items);
    if (wString_Initialize(&schedule->name, 32) != 0 || wString_Initialize(&schedule->unit, 8) != 0 ||
        wString_Set(&schedule->name, name ? name : wScheduleV2_DEFAULT_NAME) != 0) {
        wScheduleV2_Dispose(schedule);
        return LOG_FAIL(-1, "wScheduleV2_Initialize: out of memory");
    }
    // A missing or malformed uuid gets a new one. The file path is derived from the uuid, so this
    // must come before the path is composed below.
    if (!uuidText || uuid_Parse(&schedule->uuid, uuidText) != 0) uuid_Generate(&schedule->uuid);
    for (int i = 0; i < wScheduleV2_OUTPUTS; i++) {
        wScheduleV2Item_CopyName(schedule->outputs[i].name, outputs ? outputs[i] : nullptr);
        LOG_DBG("wScheduleV2 output[%i]: %s", i, schedule->outputs[i].name);
    }
    snprintf(schedule->path, sizeof schedule->path, "%s/%s.json", wScheduleV2_FOLDER, schedule->uuid.text);
    if (StartLoad(schedule) != 0) {
        wScheduleV2_Dispose(schedule);
        return LOG_FAIL(-1, "wScheduleV2_Initialize: out of memory");
    }
    *out = schedule;
    return 0;
}

// Returns 1 while steps remain, 0 once loaded and -2 if the file can't be used. After the load is
// over it does nothing but repeat that answer.
int wScheduleV2_Continue(wScheduleV2* schedule) {
    if (schedule->load != wScheduleV2_Loading) return schedule->load == wScheduleV2_Loaded ? 0 : -2;
    int rc = LoadStep(schedule);
    if (rc == LOAD_WORKING) return 1;
    // Released before the save below, so the schedule's own file isn't still open for reading when
    // it is written.
    EndLoad(schedule);
    LOG_DBG("wScheduleV2_Load(%s): %i", schedule->uuid.text, rc);
    // -2 is a missing or empty file and 1 is a file whose content needs rewriting; both are saved
    // at once. If the save is refused the schedule still counts as loaded, and needSave stays set
    // for a later pass.
    if (rc == -2 || rc == 1) {
        schedule->needSave = true;
        int saved = wScheduleV2_Save(schedule);
        if (saved != 0) LOG_ERR("wScheduleV2_Save(%s): %i (retried by the work pass)", schedule->uuid.text, saved);
    } else if (rc < 0) {
        LOG_ERR("wScheduleV2_Initialize(%s): the file cannot be used (%i); left untouched", schedule->path, rc);
        // Items may already have been made from a file that fails further on, so they are removed.
        // needSave is cleared as well: with the state Unusable, wScheduleV2_Work returns before
        // any pass, and the file keeps its content.
        while (schedule->items.count > 0)
            wScheduleV2Item_Dispose((wScheduleV2Item*)LinkedList_RemoveFirst(&schedule->items));
        ClearStatus(schedule);
        schedule->needSave = false;
        schedule->load = wScheduleV2_Unusable;
        return -2;
    }
    schedule->load = wScheduleV2_Loaded;
    LOG_INF("wScheduleV2 initiated(%s): %s", schedule->uuid.text, schedule->name.buffer);
    return 0;
}

// The blocking form of Begin and Continue: all steps run inside this call. It returns -1 when the
// schedule could not be set up and -2 when its file can't be used, and in both cases no schedule
// is left behind.
int wScheduleV2_Initialize(wSchedulesV2* manager, const char* uuidText, const char* name,
                           const char* const* outputs, wScheduleV2** out) {
    wScheduleV2* schedule = nullptr;
    if (wScheduleV2_Begin(manager, uuidText, name, outputs, &schedule) != 0) return -1;
    int rc = 1;
    while (rc == 1)
        rc = wScheduleV2_Continue(schedule);
    if (rc != 0) {
        wScheduleV2_Dispose(schedule);
        return -2;
    }
    *out = schedule;
    return 0;
}

void wScheduleV2_Dispose(wScheduleV2* schedule) {
    if (!schedule) return;
    LOG_DBG("wScheduleV2_Dispose();");
    EndLoad(schedule);
    // The writer may still be busy with the last save. Its ticket moves to the shared list, where
    // the poll of another schedule can collect it.
    if (schedule->saveTicket) Orphan(schedule->saveTicket);
    while (schedule->items.count > 0)
        wScheduleV2Item_Dispose((wScheduleV2Item*)LinkedList_RemoveFirst(&schedule->items));
    LinkedList_Dispose(&schedule->items);
    wString_Dispose(&schedule->name);
    wString_Dispose(&schedule->unit);
    schedule->~wScheduleV2();
    WAllocator_Free(schedule);
}

// ---- files ----

int wScheduleV2_Load(wScheduleV2* schedule) {
    const wScheduleV2_LoadState state = schedule->load;
    EndLoad(schedule);
    if (StartLoad(schedule) != 0) return -4;
    int rc = LOAD_WORKING;
    while (rc == LOAD_WORKING)
        rc = LoadStep(schedule);
    EndLoad(schedule);
    schedule->load = state;
    return rc;
}

int wScheduleV2_Read(wScheduleV2* schedule, _json_value* json, bool loading) {
    LOG_DBG("wScheduleV2_Read()");
    if (!json || json->type != json_object) return -3;
    uint32_t version = wScheduleV2_VERSION; // a file without "version" is version 2
    json_extend_getUIntValueByName(json, "version", &version);
    // Checked before any field is touched, so a document of a newer version leaves the schedule as
    // it was.
    if (version > wScheduleV2_VERSION) return -2;
    bool needSave = false;

    // The uuid the schedule was opened by names the file: keep it.
    const char* text = String(json, "uuid");
    ::uuid stored;
    if (!text || uuid_Parse(&stored, text) != 0 || uuid_Compare(&stored, &schedule->uuid) != 0) {
        LOG_WRN("wScheduleV2_Read(%s): stored uuid %s replaced", schedule->uuid.text, text ? text : "(none)");
        needSave = true;
    }

    // The stored name wins over the one given to wScheduleV2_Begin, and a difference between the
    // two also asks for a save.
    text = String(json, "name");
    if (!text) {
        if (wString_Set(&schedule->name, wScheduleV2_DEFAULT_NAME) != 0) return -1;
        needSave = true;
    } else if (wString_Compare(&schedule->name, text) != 0) {
        if (wString_Set(&schedule->name, text) != 0) return -1;
        needSave = true;
    }

    ReadValueSettings(schedule, json);

    json_value* outputs = nullptr;
    if (json_extend_getArrayByName(json, "outputs", &outputs) == 0) {
        for (int i = 0; i < wScheduleV2_OUTPUTS; i++) {
            // Each output is reset first. When the array is shorter than wScheduleV2_OUTPUTS, or
            // an entry isn't a string, that output keeps its defaults rather than an earlier name.
            schedule->outputs[i] = wScheduleV2_Output{};
            json_value* entry = i < (int)outputs->u.array.length ? outputs->u.array.values[i] : nullptr;
            if (entry && entry->type == json_string) wScheduleV2Item_CopyName(schedule->outputs[i].name, entry->u.string.ptr);
        }
    }

    json_value* items = nullptr;
    // During a stepped load the items exist already and this array is empty, so the loop does
    // nothing. It does the work when a file is read whole.
    if (json_extend_getArrayByName(json, "items", &items) == 0) {
        for (unsigned i = 0; i < items->u.array.length; i++) {
            wScheduleV2Item* item = nullptr;
            int rc = wScheduleV2_CreateItem(schedule, items->u.array.values[i], &item, loading);
            if (rc != 0) {
                LOG_WRN("Warning! Found errors in wScheduleV2 \"%s\"!", schedule->name.buffer);
                needSave = true;
                continue;
            }
            if (item->needSave) needSave = true;
        }
    } else {
        needSave = true;
    }
    LOG_DBG("wScheduleV2.needSave = %u", (unsigned)needSave);
    return needSave ? 1 : 0;
}

// Appends a JSON string of the text in quotes.
static int Quoted(wString* out, const char* text) {
    // Text without special characters is written straight out. The escaped copy is made only when
    // needed, because wString_ToJSONSafe changes the string it is given.
    if (!wScheduleV2Item_NeedsEscape(text)) return wString_sprintf(out, "\"%s\"", text ? text : "");
    wString escaped;
    if (wString_Initialize(&escaped, (uint32_t)(text ? strlen(text) : 0) + 16) != 0) return -1;
    int rc = wString_Set(&escaped, text ? text : "");
    if (rc == 0) rc = wString_ToJSONSafe(&escaped);
    if (rc == 0) rc = wString_sprintf(out, "\"%s\"", escaped.buffer);
    wString_Dispose(&escaped);
    return rc;
}

// JSON has no form for NaN or infinity. printf would write "nan" or "inf", and the parser would
// refuse the whole file at the next load.
static double Finite(double value) {
    return std::isfinite(value) ? value : 0.0;
}

// The file text up to the items: "{...,\"outputs\":[...]".
static int GetHead(const wScheduleV2* schedule, wString* text) {
    int rc = wString_sprintf(text, "{\"version\":%u,\"uuid\":\"%s\",\"name\":", wScheduleV2_VERSION,
                             schedule->uuid.text);
    if (rc == 0) rc = Quoted(text, schedule->name.buffer);
    if (rc == 0) rc = wString_sprintf(text, ",\"value\":{\"enabled\":%s,\"unit\":", schedule->valueEnabled ? "true" : "false");
    if (rc == 0) rc = Quoted(text, schedule->unit.buffer);
    if (rc == 0)
        rc = wString_sprintf(text, ",\"max\":%2.4lf,\"min\":%2.4lf},\"outputs\":[", Finite(schedule->max),
                             Finite(schedule->min));
    for (int i = 0; i < wScheduleV2_OUTPUTS && rc == 0; i++) {
        if (i > 0) rc = wString_Put(text, ",");
        if (rc == 0) rc = Quoted(text, schedule->outputs[i].name);
    }
    if (rc == 0) rc = wString_Put(text, "]");
    return rc;
}

int wScheduleV2_GetData(const wScheduleV2* schedule, bool withItems, wString* text) {
    int rc = GetHead(schedule, text);
    if (withItems && rc == 0) {
        rc = wString_Put(text, ",\"items\":[");
        for (LinkedList_Node* n = schedule->items.head; n && rc == 0; n = n->next) {
            if (n != schedule->items.head) rc = wString_Put(text, ",");
            if (rc == 0) rc = wScheduleV2Item_Write((const wScheduleV2Item*)n->item, text);
        }
        if (rc == 0) rc = wString_Put(text, "]");
    }
    if (rc == 0) rc = wString_Put(text, "}");
    return rc == 0 ? 0 : -1;
}

// Sizes the buffer for the whole text up front, at 2048 bytes per item: 10 items add 20480 to the
// base amount.
uint32_t wScheduleV2_TextCapacity(const wScheduleV2* schedule) {
    return wScheduleV2_TEXT_CAPACITY + 2048u * (uint32_t)schedule->items.count;
}

// Hands the file text (in parts) to the writer and clears the flags: 0; -3 refused.
static int Submit(wScheduleV2* schedule, const WriteBack_Part* parts, size_t count) {
    uint64_t ticket = 0;
    int rc = WriteBack_SubmitTrackedParts(schedule->path, parts, count, &ticket);
    if (rc != 0) return LOG_FAIL(-3, "wScheduleV2_Save(%s): %i", schedule->path, rc);
    // An earlier save still being tracked is superseded by this one. If the writer answers with
    // the same ticket, it must stay here and not go to the orphans as well.
    if (schedule->saveTicket && schedule->saveTicket != ticket) Orphan(schedule->saveTicket);
    schedule->saveTicket = ticket;
    for (LinkedList_Node* n = schedule->items.head; n; n = n->next)
        ((wScheduleV2Item*)n->item)->needSave = false;
    schedule->needSave = false;
    return 0;
}

int wScheduleV2_Save(wScheduleV2* schedule) {
    LOG_DBG("wScheduleV2_Save(%s): ", schedule->path);
    wString text;
    if (wString_Initialize(&text, wScheduleV2_TextCapacity(schedule)) != 0) return -1;
    int rc = -1;
    if (wScheduleV2_GetData(schedule, true, &text) == 0) {
        const WriteBack_Part part{text.buffer, text.length};
        rc = Submit(schedule, &part, 1);
    }
    wString_Dispose(&text);
    return rc;
}

// Saves with item text the caller has already made: the entries joined by commas, without the
// brackets, which are added here. An empty text gives an empty array. The text must cover all
// current items, because Submit clears needSave on each of them.
int wScheduleV2_SaveWithItemsText(wScheduleV2* schedule, const wString* itemsText) {
    LOG_DBG("wScheduleV2_Save(%s): ", schedule->path);
    wString head;
    if (wString_Initialize(&head, wScheduleV2_TEXT_CAPACITY) != 0) return -1;
    int rc = GetHead(schedule, &head);
    if (rc == 0) rc = wString_Put(&head, ",\"items\":[");
    if (rc == 0) {
        const WriteBack_Part parts[] = {{head.buffer, head.length}, {itemsText->buffer, itemsText->length}, {"]}", 2}};
        rc = Submit(schedule, parts, 3);
    } else {
        rc = -1;
    }
    wString_Dispose(&head);
    return rc;
}

// Passes on a nonzero result of wScheduleV2_ApplyData, so 1 means nothing changed and nothing was
// saved. On -3 the new values are in force and needSave is still set, so a later pass tries the
// save again.
int wScheduleV2_SetData(wScheduleV2* schedule, _json_value* json) {
    int rc = wScheduleV2_ApplyData(schedule, json);
    if (rc != 0) return rc;
    return wScheduleV2_Save(schedule) == 0 ? 0 : -3;
}

// Stricter than reading a file: "version" must be present and equal to the current one, or nothing
// is applied. Only the name and the value settings are taken; outputs and items in the document
// are ignored. The caller does the saving.
int wScheduleV2_ApplyData(wScheduleV2* schedule, _json_value* json) {
    uint32_t version = 0;
    if (json_extend_getUIntValueByName(json, "version", &version) != 0 || version != wScheduleV2_VERSION)
        return -2;
    bool changed = false;
    const char* name = String(json, "name");
    if (name && wString_Compare(&schedule->name, name) != 0 && wString_Set(&schedule->name, name) == 0)
        changed = true;
    if (ReadValueSettings(schedule, json)) changed = true;
    if (!changed) return 1;
    schedule->needSave = true;
    return 0;
}

// Once the event file has grown past wScheduleV2_EVENTS_MAX_BYTES it is
// rewritten whole (atomically) with its newest whole lines, at most
// wScheduleV2_EVENTS_KEEP_BYTES of them, so it stays bounded and a rewrite
// happens only every few hundred events. A failure leaves the file as it was.
static int TrimEvents(const char* path) {
    const int64_t size = File_Size(path);
    if (size <= (int64_t)wScheduleV2_EVENTS_MAX_BYTES) return 0;
    wString text, kept;
    if (wString_Initialize(&text, (uint32_t)size + 1) != 0) return -1;
    int rc = wString_ReadFromFile(&text, path, wScheduleV2_SAVE_SECONDS);
    if (rc == 0 && text.length > wScheduleV2_EVENTS_KEEP_BYTES) {
        const char* from = text.buffer + (text.length - wScheduleV2_EVENTS_KEEP_BYTES);
        // Start at a line's start: the line cut into is dropped whole.
        while (from > text.buffer && from[-1] != '\n' && *from)
            from++;
        const uint32_t length = (uint32_t)(text.buffer + text.length - from);
        rc = wString_Initialize(&kept, length + 1);
        if (rc == 0) {
            rc = length ? wString_SetBuffer(&kept, from, length) : 0;
            if (rc == 0) rc = wString_SaveToFile(&kept, path, wScheduleV2_SAVE_SECONDS);
            wString_Dispose(&kept);
        }
    }
    wString_Dispose(&text);
    if (rc != 0) LOG_ERR("wScheduleV2_WriteEvent(%s): not shortened: %i", path, rc);
    return rc;
}

// Appends one line directly to the event file, not through the writer: a constant 1, the time, the
// event's name and the item's uuid or NULL. An event number out of range returns 1 and writes
// nothing, which also protects the name table from an index past its end.
int wScheduleV2_WriteEvent(wScheduleV2* schedule, const wScheduleV2Item* item, uint32_t event) {
    if (event >= wScheduleV2Item_Event_COUNT) return 1;
    char path[64];
    EventsPath(schedule, path, sizeof path);
    char line[128];
    snprintf(line, sizeof line, "%i,%u,%s,%s\r\n", 1, (unsigned)SystemTime(), wScheduleV2_EventStr[event],
             item ? item->uuid.text : "NULL");
    wString text;
    if (wString_Initialize(&text, sizeof line) != 0) return -1;
    int rc = wString_Set(&text, line);
    if (rc == 0) rc = wString_AppendToFile(&text, path, wScheduleV2_SAVE_SECONDS);
    wString_Dispose(&text);
    if (rc != 0) LOG_ERR("wScheduleV2_WriteEvent(%s): %i", path, rc);
    // Shortening comes after a successful append, and its result is ignored: the event is already
    // stored, so the caller is told of success.
    if (rc == 0) TrimEvents(path);
    return rc;
}

// ---- items ----

int wScheduleV2_GetItem(const wScheduleV2* schedule, const char* uuidText, wScheduleV2Item** out) {
    ::uuid id;
    if (!uuidText || uuid_Parse(&id, uuidText) != 0) return 1;
    for (LinkedList_Node* n = schedule->items.head; n; n = n->next) {
        wScheduleV2Item* item = (wScheduleV2Item*)n->item;
        if (uuid_Compare(&item->uuid, &id) == 0) {
            *out = item;
            return 0;
        }
    }
    return 1;
}

// Returns 0 for a new item, 1 when the uuid is already in the list and -1 on failure. With 1, *out
// is the existing item and the document's other values are not applied to it, so a caller must not
// treat it as new or dispose of it.
int wScheduleV2_CreateItem(wScheduleV2* schedule, _json_value* json, wScheduleV2Item** out, bool loading) {
    wScheduleV2Item* item = nullptr;
    if (wScheduleV2_GetItem(schedule, String(json, "uuid"), &item) == 0) {
        *out = item;
        return 1;
    }
    int rc = wScheduleV2Item_Initialize(schedule, json, &item);
    // Only negative results are failures; an item made with a positive result is accepted.
    if (rc < 0) return -1;
    if (wScheduleV2_AppendItem(schedule, item, loading) != 0) {
        wScheduleV2Item_Dispose(item);
        return -1;
    }
    *out = item;
    return 0;
}

// From here on the list owns the item. If adding fails, the item still belongs to the caller, as
// the dispose in wScheduleV2_CreateItem shows. Items being loaded aren't flagged, since they come
// from the file just read.
int wScheduleV2_AppendItem(wScheduleV2* schedule, wScheduleV2Item* item, bool loading) {
    if (LinkedList_AddLast(&schedule->items, item) != 0) return -1;
    item->schedule = schedule;
    if (!loading) {
        item->needSave = true;
        schedule->needSave = true;
    }
    return 0;
}

// Takes the item out of the list but doesn't dispose of it, so it passes to the caller. "quiet"
// leaves the save flags alone. The status is cleared even if the item turns out not to be listed,
// which returns 1.
int wScheduleV2_RemoveItem(wScheduleV2* schedule, wScheduleV2Item* item, bool quiet) {
    ClearStatus(schedule);
    if (schedule->sweeping) { // the pass in progress starts again on the next call
        schedule->sweeping = false;
        // sweepAt may point to the very node being removed, and sweepNext to its item. The pass is
        // therefore abandoned, and sweepAgain lets a new one start without waiting for the
        // interval.
        schedule->sweepAt = nullptr;
        schedule->sweepAgain = true;
    }
    if (!LinkedList_Remove(&schedule->items, item)) return 1;
    if (!quiet) {
        item->needSave = true;
        schedule->needSave = true;
    }
    return 0;
}

int wScheduleV2_ArchiveItem(wScheduleV2*, wScheduleV2Item*, uint32_t) {
    return 0;
}

// A null name addresses every output. Otherwise all outputs with that name are switched, so two
// outputs of the same name go together.
void wScheduleV2_SetOutputName(wScheduleV2* schedule, const char* name, uint8_t on) {
    for (wScheduleV2_Output& output : schedule->outputs)
        if (!name || strcmp(output.name, name) == 0) output.on = on;
}

// ---- work ----

// A pass works wScheduleV2_WORK_SLICE items per call: the time and the
// next item of the pass are kept from its first call, the figures the block
// reads are published by its last, so they are those of one pass at that time.
static void EndPass(wScheduleV2* schedule) {
    schedule->sweeping = false;
    schedule->nextItem = schedule->sweepNext;
    uint8_t bits = 0;
    for (int i = 0; i < wScheduleV2_OUTPUTS; i++)
        if (schedule->outputs[i].on) bits |= (uint8_t)(1u << i);
    schedule->outputBits = bits;

    if (wScheduleV2Item* item = schedule->nextItem) {
        // For an occurrence from 1060 to 1120: at 1000 it is inactive with timeToNext 60 and
        // timeToEnd 120; at 1090 it is active with 0 and 30; at 1130 it is inactive again with 0
        // and 0. hasNext is true in all three cases.
        const int64_t now = schedule->sweepNow, start = item->currentStart.epoch, end = item->currentEnd.epoch;
        schedule->hasNext = true;
        if (DateTime_Before(now, start)) {
            schedule->timeToNext = start - now;
            schedule->active = false;
        } else {
            schedule->active = true;
            schedule->timeToNext = 0;
        }
        if (DateTime_Before(now, end)) {
            schedule->timeToEnd = end - now;
        } else {
            schedule->active = false;
            schedule->timeToEnd = 0;
        }
    } else {
        ClearStatus(schedule);
    }
    // Changes collected since the last save go out here, once per pass, rather than for each item.
    if (schedule->needSave) wScheduleV2_Save(schedule);
}

// Called repeatedly by the manager's task, and does a bounded share each time: one load step, or
// one slice of a pass. Saves are polled first, so a failed write has set needSave again before the
// pass decides whether to save.
void wScheduleV2_Work(wScheduleV2* schedule, uint64_t now_ms) {
    wScheduleV2_PollSave(schedule);
    if (schedule->load != wScheduleV2_Loaded) {
        wScheduleV2_Continue(schedule);
        return;
    }
    if (!schedule->sweeping) {
        // 0 means the timer was never set. The first call after loading just sets it, so the first
        // pass comes one interval later.
        if (schedule->nextWorkTime == 0) {
            schedule->nextWorkTime = now_ms + wScheduleV2_WORK_INTERVAL_MS;
            return;
        }
        if (now_ms < schedule->nextWorkTime && !schedule->sweepAgain) return;
        // Neither nextWorkTime nor sweepAgain is changed here, so once the schedule is enabled
        // again the next call starts a pass straight away.
        if (schedule->disabled) {
            ClearStatus(schedule);
            return;
        }
        schedule->sweepAgain = false;
        schedule->sweeping = true;
        schedule->sweepNow = (uint32_t)(SystemTimeMS() / 1000u);
        schedule->sweepNowMs = now_ms;
        schedule->sweepAt = schedule->items.head;
        // The search starts from the item published last, which is replaced only by one that
        // begins earlier. With no item published, starts of 300 and then 200 leave the second as
        // the next.
        schedule->sweepNext = schedule->nextItem;
        schedule->nextWorkTime = now_ms + wScheduleV2_WORK_INTERVAL_MS;
        // All outputs go off and the active items switch theirs on again during the pass. Outside
        // readers aren't shown this gap, because outputBits is set only in EndPass.
        wScheduleV2_SetOutputName(schedule, nullptr, 0);
    } else if (schedule->disabled) {
        schedule->sweeping = false;
        ClearStatus(schedule);
        return;
    }

    for (int done = 0; schedule->sweepAt && done < wScheduleV2_WORK_SLICE; done++) {
        LinkedList_Node* n = schedule->sweepAt;
        // Moved on before the item is worked: an ended item is removed below, and its node can't
        // be followed after that.
        schedule->sweepAt = n->next;
        wScheduleV2Item* item = (wScheduleV2Item*)n->item;
        wScheduleV2Item_Work(item, schedule->sweepNow, schedule->sweepNowMs);
        bool current = item->state == wScheduleV2Item_State_Unactive || item->state == wScheduleV2Item_State_Active;
        // Only an item with an occurrence can be the next one.
        if (current && (!schedule->sweepNext ||
                        DateTime_Before(item->currentStart.epoch, schedule->sweepNext->currentStart.epoch)))
            schedule->sweepNext = item;
        if (item->state == wScheduleV2Item_State_Active)
            for (int o = 0; o < item->outputs.count; o++)
                wScheduleV2_SetOutputName(schedule, item->outputs.at[o].text, 1);
        if (item->state == wScheduleV2Item_State_Ended) {
            // Removed as wScheduleV2_RemoveItem does, within the pass: the
            // next item starts over; the figures the block reads stay until
            // the pass ends unless they name this item.
            wScheduleV2_ArchiveItem(schedule, item, 1);
            // Both pointers to the next item must let go of an item about to be disposed of:
            // nextItem here, and sweepNext just below, from where EndPass would publish it. Items
            // later in the list can then take the empty place.
            if (item == schedule->nextItem) ClearStatus(schedule);
            LinkedList_Remove(&schedule->items, item);
            schedule->sweepNext = nullptr;
            item->needSave = true;
            schedule->needSave = true;
            wScheduleV2Item_Dispose(item);
            // Skips the needSave test at the end of the loop, which would read the item just
            // disposed of.
            continue;
        }
        if (item->needSave) schedule->needSave = true;
    }
    // Reached with no node left, also when the list is empty from the start, so an empty schedule
    // finishes its pass in the call that began it. Otherwise the next call continues at sweepAt.
    if (!schedule->sweepAt) EndPass(schedule);
}
