// wScheduleV2Item: the schedule item record, its reading from the schedule
// file's json-parser objects and its text form in that file. Items are owned
// by their schedule's list (wScheduleV2) and worked by its pass; this module
// keeps no state of its own.
#include "logics/wScheduleV2Item.h"

#include <json-parser/json.h>

#include "Libs/json_extend.h"
#include "core/NLog.h"
#include "core/WAllocator.h"

#include <cmath>
#include <new>
#include <cstdio>
#include <cstring>

// Turns a schedule file's JSON object into an item record and the record back into the same kind
// of text. wScheduleV2Item_Initialize makes an empty record and hands it to wScheduleV2Item_Read,
// which fills it member by member, replaces unusable parts with defaults and notes in a ReadState
// whether the file should be rewritten or memory ran out. wScheduleV2Item_Write goes the other way
// through the Lines helper, whose first failure turns all later writes into no-ops. What the
// reader accepts and what the writer emits have to change together, since saved text is read again
// at the next load.
static const char LOG_TAG[] = "wScheduleV2Item";

// ---- names ----

int wScheduleV2Item_DaysGetIntFromStr(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < (int)std::size(wScheduleV2Item_DaysStr); i++)
        if (strcmp(name, wScheduleV2Item_DaysStr[i]) == 0) return i;
    return -1;
}

// Months count from 1, so the first table entry gives 1 and -1 stays free for an unknown name.
int wScheduleV2Item_MonthGetIntFromStr(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < (int)std::size(wScheduleV2Item_MonthStr); i++)
        if (strcmp(name, wScheduleV2Item_MonthStr[i]) == 0) return i + 1;
    return -1;
}

// Days of a month in a leap year (so "feb,29" is a valid range bound).
static constexpr uint8_t MONTH_DAYS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Reads texts such as "feb,29": month 2, and 29 is within MONTH_DAYS[1], so it is accepted, while
// "feb,30" gives -1. The outputs are written only on success.
int wScheduleV2Item_ParseMonthDay(const char* text, uint8_t* month, uint8_t* day) {
    if (!text) return -1;
    // %3c stores three characters without a terminator, so the zeroed fourth byte is what ends the
    // string. It also does not skip leading blanks, so a text starting with a space fails.
    char name[4] = {};
    unsigned number = 0;
    if (sscanf(text, "%3c,%u", name, &number) != 2) return -1;
    int m = wScheduleV2Item_MonthGetIntFromStr(name);
    // The month must be tested first: an unknown name gives -1, which would index MONTH_DAYS out
    // of bounds.
    if (m < 1 || number < 1 || number > MONTH_DAYS[m - 1]) return -1;
    *month = (uint8_t)m;
    *day = (uint8_t)number;
    return 0;
}

// The out buffer needs wScheduleV2Item_OUTPUT_NAME_MAX + 1 bytes. A null name gives an empty
// string.
void wScheduleV2Item_CopyName(char* out, const char* name) {
    size_t n = name ? strlen(name) : 0;
    if (n > (size_t)wScheduleV2Item_OUTPUT_NAME_MAX) {
        // name[n] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
        // lies inside a character, so n moves back to that character's lead byte, which is then
        // left out as well. A two-byte character straddling the limit thus shortens the name by
        // one more byte.
        n = wScheduleV2Item_OUTPUT_NAME_MAX;
        // Never leave half a UTF-8 character behind.
        while (n > 0 && ((unsigned char)name[n] & 0xC0) == 0x80)
            n--;
    }
    if (n) memcpy(out, name, n);
    out[n] = 0;
}

// ---- life ----

template <typename T> static T* New() {
    // The allocation is only raw zeroed memory; the placement new is what applies the default
    // member values of T. Null when memory is out.
    T* p = (T*)WAllocator_Calloc(sizeof(T));
    if (p) new (p) T{};
    return p;
}
// Counterpart of New: runs the destructor by hand and returns the memory to the same allocator.
// Objects from New must not go to plain delete.
template <typename T> static void Delete(T* p) {
    if (!p) return;
    p->~T();
    WAllocator_Free(p);
}

static void FreeOnce(wScheduleV2Item* item) {
    Delete(item->once);
    item->once = nullptr;
}
static void FreeWeek(wScheduleV2Item* item) {
    // Unlike FreeOnce, this needs its own null check, because the arrays inside the week are freed
    // before the week itself.
    if (!item->week) return;
    wScheduleV2Item_ArrayFree(&item->week->times);
    wScheduleV2Item_ArrayFree(&item->week->ranges);
    Delete(item->week);
    item->week = nullptr;
}

// Also clears up half-built items when wScheduleV2Item_Initialize fails, so each release here has
// to cope with a member that was never filled. It does not touch the schedule's list: an item
// already in it has to be unlinked first (wScheduleV2_RemoveItem).
void wScheduleV2Item_Dispose(wScheduleV2Item* item) {
    if (!item) return;
    FreeOnce(item);
    FreeWeek(item);
    wScheduleV2Item_ArrayFree(&item->excludeRanges);
    wScheduleV2Item_ArrayFree(&item->excludeEvents);
    wScheduleV2Item_ArrayFree(&item->outputs);
    wString_Dispose(&item->title);
    wString_Dispose(&item->description);
    Delete(item);
}

// Returns 0 when the JSON was read clean, 1 when defaults were applied (needSave is then set), -1
// without memory and -2 when the JSON gives no item. *out is written only on success. The item
// gets its back pointer to the schedule but is not put in its list.
int wScheduleV2Item_Initialize(wScheduleV2* schedule, _json_value* json, wScheduleV2Item** out) {
    wScheduleV2Item* item = New<wScheduleV2Item>();
    if (!item) return LOG_FAIL(-1, "wScheduleV2Item_Initialize: out of memory");
    item->schedule = schedule;
    if (wString_Initialize(&item->title, 32) != 0 || wString_Initialize(&item->description, 32) != 0) {
        wScheduleV2Item_Dispose(item);
        return LOG_FAIL(-1, "wScheduleV2Item_Initialize: out of memory");
    }
    int rc = wScheduleV2Item_Read(item, json);
    if (rc < 0) {
        wScheduleV2Item_Dispose(item);
        return rc == -1 ? -1 : -2;
    }
    item->needSave = rc == 1;
    LOG_DBG("wScheduleV2Item_Initialize(%s)\r\n>\"%s\" %s > %s", item->uuid.text, item->title.buffer,
            item->startDate.local.text, item->endDate.local.text);
    *out = item;
    return rc;
}

// ---- reading ----

static const char* String(json_value* object, const char* name) {
    const char* text = nullptr;
    return json_extend_getStringValueByName(object, name, &text) == 0 ? text : nullptr;
}
static json_value* Object(json_value* object, const char* name) {
    json_value* node = nullptr;
    // A member of another type counts as missing, so callers can look up names in the result
    // without checking it again.
    if (json_extend_getNodeByName(object, name, &node) != 0 || !node || node->type != json_object)
        return nullptr;
    return node;
}
static json_value* Array(json_value* object, const char* name) {
    json_value* node = nullptr;
    return json_extend_getArrayByName(object, name, &node) == 0 ? node : nullptr;
}

// A date-time text of the object parsed into *out: true when present and valid.
static bool ParseMember(json_value* object, const char* name, DateTime* out) {
    const char* text = String(object, name);
    return text && DateTime_Parse(out, text) == 0;
}

// A day value read from a date text: 00:00:00 local of its day.
static bool ParseDay(json_value* object, const char* name, DateTime* out) {
    return ParseMember(object, name, out) && DateTime_Set(out, -1, -1, -1, 0, 0, 0) == 0;
}

// Room for every entry of a JSON array at once.
template <typename T> static void Reserve(wScheduleV2Item_Array<T>* list, json_value* array, int* status) {
    // A failure is only recorded in the status; wScheduleV2Item_Read turns it into -1 later, even
    // if the single appends that follow succeed.
    if (array && wScheduleV2Item_ArrayReserve(list, (int)array->u.array.length) != 0) *status = -1;
}

// The returned entry already counts as part of the list, so the caller must fill it or take it
// back with Drop.
template <typename T> static T* Append(wScheduleV2Item_Array<T>* list, int* status) {
    T* entry = wScheduleV2Item_ArrayAppend(list);
    if (!entry) *status = -1;
    return entry;
}

struct ReadState {
    // Besides being logged, any value other than 0 makes wScheduleV2Item_Read return 1, which
    // marks the item for saving. A new default therefore needs a nonzero code. Later defaults
    // overwrite earlier ones.
    int code = 0;   // the last default applied (for the log line only)
    int status = 0; // -1 once memory ran out
    void Default(int c) { code = c; }
};

static void ReadOutputs(wScheduleV2Item* item, json_value* json, ReadState* s) {
    json_value* outputs = Array(json, "outputs");
    if (!outputs) return s->Default(9);
    Reserve(&item->outputs, outputs, &s->status);
    for (unsigned i = 0; i < outputs->u.array.length; i++) {
        json_value* entry = outputs->u.array.values[i];
        // Entries that are not strings or are empty are skipped without a code, so they alone do
        // not cause a rewrite. An empty name stands for an unused output slot in the schedule and
        // could not name an output.
        if (!entry || entry->type != json_string || entry->u.string.length == 0) continue;
        wScheduleV2Item_Name* name = Append(&item->outputs, &s->status);
        if (!name) return;
        wScheduleV2Item_CopyName(name->text, entry->u.string.ptr);
    }
}

static void ReadValue(wScheduleV2Item* item, json_value* json, ReadState* s) {
    json_value* value = Object(json, "value");
    if (!value) return s->Default(11);
    // Preset so that a missing "enabled" reads as false; the number below is likewise preset to 0.
    uint8_t enabled = 0;
    if (json_extend_getBoolValueByName(value, "enabled", &enabled) != 0) s->Default(12);
    item->valueEnabled = enabled != 0;
    double number = 0;
    if (json_extend_getDblValueByName(value, "value", &number) != 0) s->Default(13);
    item->value = number;
}

// Entries are parsed in place at the end of their array and taken back when
// they do not parse (no copies of the large date-time values).
template <typename T> static void Drop(wScheduleV2Item_Array<T>* list) {
    // Valid only straight after a successful Append to the same list, as the count is lowered
    // without a check.
    list->count--;
}

static void ReadExcludes(wScheduleV2Item* item, json_value* json, ReadState* s) {
    json_value* excludes = Object(json, "excludes");
    if (!excludes) return s->Default(20);
    // "range" and "event" are optional: a missing array just means no such exclusions and sets no
    // code.
    if (json_value* ranges = Array(excludes, "range")) {
        Reserve(&item->excludeRanges, ranges, &s->status);
        for (unsigned i = 0; i < ranges->u.array.length && s->status == 0; i++) {
            json_value* entry = ranges->u.array.values[i];
            // Checked before appending, so an entry lacking either text never takes up a slot.
            if (!String(entry, "start") || !String(entry, "end")) {
                s->Default(14);
                continue;
            }
            wScheduleV2Item_Range* range = Append(&item->excludeRanges, &s->status);
            if (!range) break;
            // Either bound failing drops the whole range, since one with a single usable bound has
            // no meaning.
            if (!ParseMember(entry, "start", &range->start) || !ParseMember(entry, "end", &range->end)) {
                Drop(&item->excludeRanges);
                s->Default(15);
            }
        }
    }
    if (json_value* events = Array(excludes, "event")) {
        Reserve(&item->excludeEvents, events, &s->status);
        for (unsigned i = 0; i < events->u.array.length && s->status == 0; i++) {
            json_value* entry = events->u.array.values[i];
            wScheduleV2Item_ExcludeEvent* event = Append(&item->excludeEvents, &s->status);
            if (!event) break;
            if (!ParseMember(entry, "start", &event->start)) {
                Drop(&item->excludeEvents);
                s->Default(17);
                continue;
            }
            const char* moveText = String(entry, "move");
            const char* endText = String(entry, "end");
            // An event with both "move" and "end" texts moves an occurrence; with either one
            // missing or empty it is a plain exclusion of "start" and is kept as such.
            bool isMove = moveText && endText && *moveText && *endText;
            if (!isMove) {
                LOG_DBG("A exclude is append to list: %s", event->start.local.text);
                continue;
            }
            // A move with an unreadable target is dropped entirely rather than kept as a plain
            // exclusion, which would cancel the occurrence instead of moving it.
            if (DateTime_Parse(&event->move, moveText) != 0 || DateTime_Parse(&event->end, endText) != 0) {
                Drop(&item->excludeEvents);
                s->Default(18);
                continue;
            }
            LOG_DBG("A move is append to list: %s > %s - %s", event->start.local.text, event->move.local.text,
                    event->end.local.text);
        }
    }
}

// Times of day of an item whose "time" is missing or unusable.
static void MidnightTimes(wScheduleV2Item_Range* times) {
    DateTime_Parse(&times->start, "00:00:00");
    DateTime_Parse(&times->end, "00:00:00");
}

static void ReadOnce(wScheduleV2Item* item, json_value* repeat, ReadState* s) {
    item->once = New<wScheduleV2Item_Once>();
    if (!item->once) {
        s->status = -1;
        return;
    }
    item->repeatType = wScheduleV2Item_Repeat_Once;
    json_value* time = Object(repeat, "time");
    // Parsed into locals so that a valid start with an unusable end does not end up half applied;
    // in that case both times become midnight. This fallback sets no code.
    DateTime start, end;
    if (time && ParseMember(time, "start", &start) && ParseMember(time, "end", &end)) {
        item->once->start = start;
        item->once->end = end;
        LOG_DBG("Once time read OK > %s > %s", start.local.text, end.local.text);
    } else {
        wScheduleV2Item_Range cleared;
        MidnightTimes(&cleared);
        item->once->start = cleared.start;
        item->once->end = cleared.end;
    }
}

static void ReadWeek(wScheduleV2Item* item, json_value* repeat, ReadState* s) {
    wScheduleV2Item_Week* week = New<wScheduleV2Item_Week>();
    if (!week) {
        s->status = -1;
        return;
    }
    // Attached to the item before anything is parsed, so that wScheduleV2Item_Dispose frees the
    // week and its arrays if a later step runs out of memory.
    item->week = week;
    item->repeatType = wScheduleV2Item_Repeat_Week;
    int32_t every = 1;
    json_extend_getIntValueByName(repeat, "every", &every);
    // Range-checked before narrowing to eight bits: 300 becomes 1, where a bare cast would give
    // 44. 0 and negative values become 1 too.
    week->every = every >= 1 && every <= 255 ? (uint8_t)every : 1;

    if (json_value* days = Array(repeat, "days")) {
        for (unsigned i = 0; i < days->u.array.length; i++) {
            json_value* entry = days->u.array.values[i];
            if (!entry || entry->type != json_string || entry->u.string.length == 0) continue;
            int bit = wScheduleV2Item_DaysGetIntFromStr(entry->u.string.ptr);
            if (bit < 0) {
                s->Default(21);
                continue;
            }
            // One bit per table index, so names at indexes 0 and 2 give 1 | 4 = 5. A day listed
            // twice changes nothing.
            week->days |= (uint8_t)(1u << bit);
        }
    } else {
        s->Default(22);
    }

    if (json_value* times = Array(repeat, "time")) {
        Reserve(&week->times, times, &s->status);
        for (unsigned i = 0; i < times->u.array.length && s->status == 0; i++) {
            json_value* entry = times->u.array.values[i];
            // Same pattern as the exclude ranges: incomplete entries are skipped, unparsable ones
            // dropped, and the remaining windows keep their file order.
            if (!String(entry, "start") || !String(entry, "end")) {
                s->Default(23);
                continue;
            }
            wScheduleV2Item_Range* window = Append(&week->times, &s->status);
            if (!window) break;
            if (!ParseMember(entry, "start", &window->start) || !ParseMember(entry, "end", &window->end)) {
                Drop(&week->times);
                s->Default(24);
            }
        }
    } else {
        s->Default(25);
    }

    if (json_value* ranges = Array(repeat, "range")) {
        Reserve(&week->ranges, ranges, &s->status);
        for (unsigned i = 0; i < ranges->u.array.length && s->status == 0; i++) {
            json_value* entry = ranges->u.array.values[i];
            // Small enough to be parsed into a local and appended only when both bounds are valid,
            // so nothing has to be dropped here.
            wScheduleV2Item_DateRange r;
            if (wScheduleV2Item_ParseMonthDay(String(entry, "start"), &r.startMonth, &r.startDay) != 0 ||
                wScheduleV2Item_ParseMonthDay(String(entry, "end"), &r.endMonth, &r.endDay) != 0) {
                s->Default(26);
                continue;
            }
            if (wScheduleV2Item_DateRange* range = Append(&week->ranges, &s->status))
                *range = r;
        }
    } else {
        s->Default(28);
    }
}

// Without a usable "type" neither once nor week is created, and wScheduleV2Item_Write then emits
// an empty "repeat" object.
static void ReadRepeat(wScheduleV2Item* item, json_value* json, ReadState* s) {
    json_value* repeat = Object(json, "repeat");
    if (!repeat) return s->Default(31);
    const char* type = String(repeat, "type");
    if (!type) return s->Default(30);
    if (strcmp(type, "once") == 0) return ReadOnce(item, repeat, s);
    if (strcmp(type, "week") == 0) return ReadWeek(item, repeat, s);
    s->Default(29);
}

// Expects a fresh item, as made by wScheduleV2Item_Initialize: the arrays are appended to without
// being cleared, and once and week are set without freeing earlier ones. After a negative result
// the item may be partly filled and is only fit for disposal.
int wScheduleV2Item_Read(wScheduleV2Item* item, _json_value* json) {
    if (!json || json->type != json_object) return -2;
    ReadState s;

    // Without a start day there is no item: refuse before anything is kept.
    DateTime startDate;
    if (!ParseDay(json, "startDate", &startDate)) return -2;
    item->startDate = startDate;
    // A missing or unusable end day becomes epoch 0 and sets no code, so it does not cause a
    // rewrite by itself.
    if (!ParseDay(json, "endDate", &item->endDate)) DateTime_SetEpoch(&item->endDate, 0);

    const char* text = String(json, "uuid");
    if (!text) {
        // The new uuid sets a code so that it gets saved; otherwise the item would receive a
        // different identity at each load.
        uuid_Generate(&item->uuid);
        s.Default(2);
    } else if (uuid_Parse(&item->uuid, text) != 0) {
        uuid_Generate(&item->uuid);
        s.Default(1);
    }

    text = String(json, "title");
    if (!text) s.Default(3);
    if (wString_Set(&item->title, text ? text : wScheduleV2Item_DEFAULT_TITLE) != 0) return -1;
    text = String(json, "description");
    if (!text) s.Default(4);
    if (wString_Set(&item->description, text ? text : "") != 0) return -1;

    uint8_t external = 0;
    json_extend_getBoolValueByName(json, "external", &external);
    item->external = external != 0;

    item->holidays = 0;
    text = String(json, "holidays");
    if (!text) {
        s.Default(6);
    } else {
        uint32_t i = 0;
        // The position in the name table is the stored value. An unknown name runs the index to
        // the end of the table and leaves 0.
        while (i < wScheduleV2Item_Holidays_COUNT && strcmp(text, wScheduleV2Item_HolidaysStr[i]) != 0)
            i++;
        if (i < wScheduleV2Item_Holidays_COUNT)
            item->holidays = i;
        else
            s.Default(5);
    }

    ReadOutputs(item, json, &s);
    if (s.status != 0) return -1;

    int32_t priority = 0;
    if (json_extend_getIntValueByName(json, "priority", &priority) != 0) s.Default(10);
    item->priority = priority;

    ReadValue(item, json, &s);
    ReadExcludes(item, json, &s);
    if (s.status != 0) return -1;
    ReadRepeat(item, json, &s);
    if (s.status != 0) return -1;

    // Logs the last default's code, not a yes or no: several defaults show up as one number.
    LOG_DBG("wScheduleV2Item.needSave: %u", (unsigned)s.code);
    return s.code != 0 ? 1 : 0;
}

// ---- text form ----

bool wScheduleV2Item_NeedsEscape(const char* text) {
    // The unsigned cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be
    // negative and count as control characters. Null needs no escaping.
    for (const char* c = text; c && *c; c++)
        if ((unsigned char)*c < 0x20 || *c == '"' || *c == '\\' || *c == '/') return true;
    return false;
}

// Appends the text as a JSON string in quotes.
static int AppendQuoted(wString* out, const char* text) {
    // Most text goes straight to the output; only text that needs escaping pays for a temporary
    // copy. A null text is written as "".
    if (!wScheduleV2Item_NeedsEscape(text)) {
        int rc = wString_Put(out, "\"");
        if (rc == 0 && text && *text) rc = wString_Put(out, text);
        if (rc == 0) rc = wString_Put(out, "\"");
        return rc;
    }
    wString escaped;
    uint32_t length = text ? (uint32_t)strlen(text) : 0;
    // The 16 spare bytes leave room for a few escapes. From here on each path reaches the dispose
    // below, with rc carrying the first failure past the remaining steps.
    if (wString_Initialize(&escaped, length + 16) != 0) return -1;
    int rc = wString_Set(&escaped, text ? text : "");
    if (rc == 0) rc = wString_ToJSONSafe(&escaped);
    if (rc == 0) rc = wString_Put(out, "\"");
    if (rc == 0) rc = wString_Append(out, escaped.buffer, escaped.length);
    if (rc == 0) rc = wString_Put(out, "\"");
    wString_Dispose(&escaped);
    return rc;
}

// Writes lines one TAB per level deep, each ending in CR LF; the first
// failure sticks.
struct Lines {
    wString* out;
    int rc = 0;
    void Indent(int level) {
        for (int i = 0; i < level && rc == 0; i++)
            rc = wString_Put(out, "\t");
    }
    void Raw(const char* text) {
        if (rc == 0) rc = wString_Put(out, text);
    }
    void End() { Raw("\r\n"); }
    // <tabs><lead>"key": "value"<tail>CRLF
    void Text(int level, const char* lead, const char* key, const char* value, const char* tail) {
        Indent(level);
        Raw(lead);
        // A null key writes a bare string, as array entries such as outputs and days need.
        if (key) {
            if (rc == 0) rc = AppendQuoted(out, key);
            Raw(": ");
        }
        if (rc == 0) rc = AppendQuoted(out, value);
        Raw(tail);
        End();
    }
    // <tabs>"key": <literal><tail>CRLF
    void Literal(int level, const char* key, const char* literal, const char* tail) {
        Indent(level);
        if (rc == 0) rc = AppendQuoted(out, key);
        Raw(": ");
        Raw(literal);
        Raw(tail);
        End();
    }
    void Line(int level, const char* text) {
        Indent(level);
        Raw(text);
        End();
    }
};

// A double in the file's form; values JSON cannot hold are written as 0.
static void FormatDouble(char* out, size_t size, double value) {
    // Always four decimals: 21.5 becomes "21.5000" and 0.00004 becomes "0.0000", so finer digits
    // do not survive a save and reload.
    snprintf(out, size, "%2.4lf", std::isfinite(value) ? value : 0.0);
}

// Objects with "start" and "end" texts, one per entry, in an array member.
template <typename T, typename Get>
static void WriteStartEndArray(Lines& w, int level, const char* key, const wScheduleV2Item_Array<T>& list, Get get) {
    // Leaves the array open: the caller writes the closing bracket, with or without a comma
    // depending on what follows.
    w.Indent(level);
    if (w.rc == 0) w.rc = AppendQuoted(w.out, key);
    w.Raw(": [");
    w.End();
    for (int i = 0; i < list.count; i++) {
        const char* start = nullptr;
        const char* end = nullptr;
        // Scratch space for getters that build their texts. It is declared inside the loop body
        // and so outlives both Text calls that use the pointers.
        char a[16], b[16];
        get(list.at[i], &start, &end, a, b);
        w.Line(level + 1, "{");
        w.Text(level + 2, "", "start", start, ",");
        w.Text(level + 2, "", "end", end, "");
        w.Line(level + 1, i + 1 < list.count ? "}," : "}");
    }
}

// Appends one object without a line break after its closing brace, so the caller can join items
// with commas. On -1 the text may already hold part of the item.
int wScheduleV2Item_Write(const wScheduleV2Item* item, wString* text) {
    Lines w{text};
    // Large enough for any finite double: the largest has 309 digits before the point, and sign,
    // point, four decimals and terminator bring that to 316 bytes.
    char number[400];
    w.Raw("{");
    w.End();
    w.Text(1, "", "uuid", item->uuid.text, ",");
    w.Text(1, "", "title", item->title.buffer ? item->title.buffer : "", ",");
    w.Text(1, "", "description", item->description.buffer ? item->description.buffer : "", ",");
    // Written only when true, as a missing "external" reads back as false without setting a code.
    if (item->external) w.Literal(1, "external", "true", ",");
    // Only the date part is stored; wScheduleV2Item_Read sets both days to 00:00:00 anyway.
    w.Text(1, "", "startDate", item->startDate.local.date, ",");
    w.Text(1, "", "endDate", item->endDate.local.date, ",");
    w.Text(1, "", "holidays",
           wScheduleV2Item_HolidaysStr[item->holidays < wScheduleV2Item_Holidays_COUNT ? item->holidays : 0], ",");
    snprintf(number, sizeof number, "%i", (int)item->priority);
    w.Literal(1, "priority", number, ",");

    w.Line(1, "\"outputs\": [");
    for (int i = 0; i < item->outputs.count; i++)
        w.Text(2, i ? "," : "", nullptr, item->outputs.at[i].text, "");
    w.Line(1, "],");

    w.Line(1, "\"value\": {");
    w.Literal(2, "enabled", item->valueEnabled ? "true" : "false", ",");
    FormatDouble(number, sizeof number, item->value);
    w.Literal(2, "value", number, "");
    w.Line(1, "},");

    w.Line(1, "\"excludes\": {");
    WriteStartEndArray(w, 2, "range", item->excludeRanges,
                       [](const wScheduleV2Item_Range& r, const char** start, const char** end, char*, char*) {
                           *start = r.start.local.date;
                           *end = r.end.local.date;
                       });
    w.Line(2, "],");
    w.Line(2, "\"event\": [");
    for (int i = 0; i < item->excludeEvents.count; i++) {
        const wScheduleV2Item_ExcludeEvent* e = &item->excludeEvents.at[i];
        w.Line(3, "{");
        // No comma after "start", because what follows is optional; "move" and "end" bring their
        // own leading commas.
        w.Text(4, "", "start", e->start.local.text, "");
        // Written both or not at all, matching the reader, which takes an event as a move only
        // when both texts are there.
        if (e->move.epoch != 0 && e->end.epoch != 0) {
            w.Text(4, ",", "move", e->move.local.text, "");
            w.Text(4, ",", "end", e->end.local.text, "");
        }
        w.Line(3, i + 1 < item->excludeEvents.count ? "}," : "}");
    }
    w.Line(2, "]");
    w.Line(1, "},");

    // The type and its pointer are both checked, so a type whose data was never made falls through
    // to the empty "repeat" below.
    if (item->repeatType == wScheduleV2Item_Repeat_Once && item->once) {
        w.Line(1, "\"repeat\": {");
        w.Text(2, "", "type", "once", ",");
        w.Indent(2);
        w.Raw("\"time\": {\"start\":");
        if (w.rc == 0) w.rc = AppendQuoted(text, item->once->start.local.time);
        w.Raw(",\"end\":");
        if (w.rc == 0) w.rc = AppendQuoted(text, item->once->end.local.time);
        w.Raw("}");
        w.End();
        w.Line(1, "}");
    } else if (item->repeatType == wScheduleV2Item_Repeat_Week && item->week) {
        const wScheduleV2Item_Week* week = item->week;
        w.Line(1, "\"repeat\": {");
        w.Text(2, "", "type", "week", ",");
        snprintf(number, sizeof number, "%u", (unsigned)week->every);
        w.Literal(2, "every", number, ",");
        w.Line(2, "\"days\": [");
        // The "all" bit takes precedence: its name is written alone and any single day bits set
        // beside it are not saved.
        if (week->days & (1u << wScheduleV2Item_Days_ALL)) {
            w.Text(3, "", nullptr, wScheduleV2Item_DaysStr[wScheduleV2Item_Days_ALL], "");
        } else {
            bool first = true;
            for (int d = 0; d < 7; d++) {
                if (!(week->days & (1u << d))) continue;
                w.Text(3, first ? "" : ",", nullptr, wScheduleV2Item_DaysStr[d], "");
                first = false;
            }
        }
        w.Line(2, "],");
        WriteStartEndArray(w, 2, "time", week->times,
                           [](const wScheduleV2Item_Range& r, const char** start, const char** end, char*, char*) {
                               *start = r.start.local.time;
                               *end = r.end.local.time;
                           });
        w.Line(2, "],");
        WriteStartEndArray(w, 2, "range", week->ranges,
                           [](const wScheduleV2Item_DateRange& r, const char** start, const char** end, char* a,
                              char* b) {
                               // Maps months 1 to 12 to indexes 0 to 11: 1 gives 12 % 12 = 0 and
                               // 12 gives 23 % 12 = 11. The modulo also keeps a month of 0 inside
                               // the table.
                               snprintf(a, 16, "%s,%u", wScheduleV2Item_MonthStr[(r.startMonth + 11) % 12],
                                        (unsigned)r.startDay);
                               snprintf(b, 16, "%s,%u", wScheduleV2Item_MonthStr[(r.endMonth + 11) % 12],
                                        (unsigned)r.endDay);
                               *start = a;
                               *end = b;
                           });
        w.Line(2, "]");
        w.Line(1, "}");
    } else {
        w.Line(1, "\"repeat\": {}");
    }
    w.Raw("}");
    return w.rc == 0 ? 0 : -1;
}
