// wScheduleV2: a schedule, its work pass and its two files. The manager
// (wSchedulesV2) owns the records and runs the passes from its task; the
// schedule owns its items.
#include "logics/wScheduleV2.h"

#include <json-parser/json.h>

#include "Libs/File.h"
#include "Libs/json_extend.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "logics/wScheduleV2ItemOccurrence.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

static const char LOG_TAG[] = "wScheduleV2";

// ---- json-parser documents ----
// A parse tree lives only inside the call that parsed it, so it takes the C
// allocator: a 500-item file is some 100000 values, and reporting each one to
// the leak tracker would cost a stack capture apiece.

_json_value* wScheduleV2_ParseJSON(const char* text, size_t length, char* error) {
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
    const char* text = nullptr;
    return json_extend_getStringValueByName(object, name, &text) == 0 ? text : nullptr;
}

static void EventsPath(const wScheduleV2* schedule, char* out, size_t size) {
    snprintf(out, size, "%s/%s.events", wScheduleV2_FOLDER, schedule->uuid.text);
}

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
    if (json_extend_getBoolValueByName(value, "enabled", &enabled) == 0 && (enabled != 0) != schedule->valueEnabled) {
        schedule->valueEnabled = enabled != 0;
        changed = true;
    }
    const char* unit = String(value, "unit");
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

// ---- life ----

int wScheduleV2_Initialize(wSchedulesV2* manager, const char* uuidText, const char* name,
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
    if (!uuidText || uuid_Parse(&schedule->uuid, uuidText) != 0) uuid_Generate(&schedule->uuid);
    for (int i = 0; i < wScheduleV2_OUTPUTS; i++) {
        wScheduleV2Item_CopyName(schedule->outputs[i].name, outputs ? outputs[i] : nullptr);
        LOG_DBG("wScheduleV2 output[%i]: %s", i, schedule->outputs[i].name);
    }
    snprintf(schedule->path, sizeof schedule->path, "%s/%s.json", wScheduleV2_FOLDER, schedule->uuid.text);

    int rc = wScheduleV2_Load(schedule);
    LOG_DBG("wScheduleV2_Load(%s): %i", schedule->uuid.text, rc);
    if (rc == -2 || rc == 1) {
        schedule->needSave = true;
        int saved = wScheduleV2_Save(schedule);
        if (saved != 0) LOG_ERR("wScheduleV2_Save(%s): %i (retried by the work pass)", schedule->uuid.text, saved);
    } else if (rc < 0) {
        LOG_ERR("wScheduleV2_Initialize(%s): the file cannot be used (%i); left untouched", schedule->path, rc);
        wScheduleV2_Dispose(schedule);
        return -2;
    }
    LOG_INF("wScheduleV2 initiated(%s): %s", schedule->uuid.text, schedule->name.buffer);
    *out = schedule;
    return 0;
}

void wScheduleV2_Dispose(wScheduleV2* schedule) {
    if (!schedule) return;
    LOG_DBG("wScheduleV2_Dispose();");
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
    LOG_DBG("wScheduleV2_Load()");
    File_RemoveLeftover(schedule->path); // a rewrite cut short by a kill
    wString text;
    if (wString_Initialize(&text, 4096) != 0) return -4;
    int rc = wString_ReadFromFile(&text, schedule->path, wScheduleV2_LOAD_SECONDS);
    if (rc != 0) {
        wString_Dispose(&text);
        bool exists = File_Exist(schedule->path);
        if (!exists || (rc == -2 && File_Size(schedule->path) == 0)) return -2;
        return LOG_FAIL(-4, "wScheduleV2_Load(%s): the file cannot be read (%i)", schedule->path, rc);
    }
    char error[json_error_max];
    json_value* json = wScheduleV2_ParseJSON(text.buffer, text.length, error);
    wString_Dispose(&text);
    if (!json) {
        LOG_ERR("JSON error: %s", error);
        return -3;
    }
    rc = wScheduleV2_Read(schedule, json, true);
    wScheduleV2_FreeJSON(json);
    switch (rc) {
    case -1: return -4;
    case -2: return LOG_FAIL(-6, "wScheduleV2_Load(%s): a newer file version", schedule->path);
    case -3: return LOG_FAIL(-5, "wScheduleV2_Load(%s): not a schedule object", schedule->path);
    default: return rc;
    }
}

int wScheduleV2_Read(wScheduleV2* schedule, _json_value* json, bool loading) {
    LOG_DBG("wScheduleV2_Read()");
    if (!json || json->type != json_object) return -3;
    uint32_t version = wScheduleV2_VERSION; // a file without "version" is version 2
    json_extend_getUIntValueByName(json, "version", &version);
    if (version > wScheduleV2_VERSION) return -2;
    bool needSave = false;

    // The uuid the schedule was opened by names the file: keep it.
    const char* text = String(json, "uuid");
    ::uuid stored;
    if (!text || uuid_Parse(&stored, text) != 0 || uuid_Compare(&stored, &schedule->uuid) != 0) {
        LOG_WRN("wScheduleV2_Read(%s): stored uuid %s replaced", schedule->uuid.text, text ? text : "(none)");
        needSave = true;
    }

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
            schedule->outputs[i] = wScheduleV2_Output{};
            json_value* entry = i < (int)outputs->u.array.length ? outputs->u.array.values[i] : nullptr;
            if (entry && entry->type == json_string) wScheduleV2Item_CopyName(schedule->outputs[i].name, entry->u.string.ptr);
        }
    }

    json_value* items = nullptr;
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
    if (!wScheduleV2Item_NeedsEscape(text)) return wString_sprintf(out, "\"%s\"", text ? text : "");
    wString escaped;
    if (wString_Initialize(&escaped, (uint32_t)(text ? strlen(text) : 0) + 16) != 0) return -1;
    int rc = wString_Set(&escaped, text ? text : "");
    if (rc == 0) rc = wString_ToJSONSafe(&escaped);
    if (rc == 0) rc = wString_sprintf(out, "\"%s\"", escaped.buffer);
    wString_Dispose(&escaped);
    return rc;
}

static double Finite(double value) {
    return std::isfinite(value) ? value : 0.0;
}

int wScheduleV2_GetData(const wScheduleV2* schedule, bool withItems, wString* text) {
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

uint32_t wScheduleV2_TextCapacity(const wScheduleV2* schedule) {
    return wScheduleV2_TEXT_CAPACITY + 2048u * (uint32_t)schedule->items.count;
}

int wScheduleV2_Save(wScheduleV2* schedule) {
    LOG_DBG("wScheduleV2_Save(%s): ", schedule->path);
    wString text;
    if (wString_Initialize(&text, wScheduleV2_TextCapacity(schedule)) != 0) return -1;
    if (wScheduleV2_GetData(schedule, true, &text) != 0) {
        wString_Dispose(&text);
        return -1;
    }
    int rc = wString_SaveToFile(&text, schedule->path, wScheduleV2_SAVE_SECONDS);
    wString_Dispose(&text);
    if (rc != 0) return LOG_FAIL(-3, "wScheduleV2_Save(%s): %i", schedule->path, rc);
    for (LinkedList_Node* n = schedule->items.head; n; n = n->next)
        ((wScheduleV2Item*)n->item)->needSave = false;
    schedule->needSave = false;
    return 0;
}

int wScheduleV2_SetData(wScheduleV2* schedule, _json_value* json) {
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
    return wScheduleV2_Save(schedule) == 0 ? 0 : -3;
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

int wScheduleV2_CreateItem(wScheduleV2* schedule, _json_value* json, wScheduleV2Item** out, bool loading) {
    wScheduleV2Item* item = nullptr;
    if (wScheduleV2_GetItem(schedule, String(json, "uuid"), &item) == 0) {
        *out = item;
        return 1;
    }
    int rc = wScheduleV2Item_Initialize(schedule, json, &item);
    if (rc < 0) return -1;
    if (wScheduleV2_AppendItem(schedule, item, loading) != 0) {
        wScheduleV2Item_Dispose(item);
        return -1;
    }
    *out = item;
    return 0;
}

int wScheduleV2_AppendItem(wScheduleV2* schedule, wScheduleV2Item* item, bool loading) {
    if (LinkedList_AddLast(&schedule->items, item) != 0) return -1;
    item->schedule = schedule;
    if (!loading) {
        item->needSave = true;
        schedule->needSave = true;
    }
    return 0;
}

int wScheduleV2_RemoveItem(wScheduleV2* schedule, wScheduleV2Item* item, bool quiet) {
    ClearStatus(schedule);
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

void wScheduleV2_SetOutputName(wScheduleV2* schedule, const char* name, uint8_t on) {
    for (wScheduleV2_Output& output : schedule->outputs)
        if (!name || strcmp(output.name, name) == 0) output.on = on;
}

// ---- work ----

void wScheduleV2_Work(wScheduleV2* schedule, uint64_t now_ms) {
    if (schedule->nextWorkTime == 0) {
        schedule->nextWorkTime = now_ms + wScheduleV2_WORK_INTERVAL_MS;
        return;
    }
    if (now_ms < schedule->nextWorkTime) return;
    if (schedule->disabled) {
        ClearStatus(schedule);
        return;
    }
    const uint32_t now_s = (uint32_t)(SystemTimeMS() / 1000u);
    schedule->nextWorkTime = now_ms + wScheduleV2_WORK_INTERVAL_MS;
    wScheduleV2_SetOutputName(schedule, nullptr, 0);

    LinkedList_Node* next = nullptr;
    for (LinkedList_Node* n = schedule->items.head; n; n = next) {
        next = n->next;
        wScheduleV2Item* item = (wScheduleV2Item*)n->item;
        wScheduleV2Item_Work(item, now_s, now_ms);
        bool current = item->state == wScheduleV2Item_State_Unactive || item->state == wScheduleV2Item_State_Active;
        // Only an item with an occurrence can be the next one.
        if (current && (!schedule->nextItem ||
                        DateTime_Before(item->currentStart.epoch, schedule->nextItem->currentStart.epoch)))
            schedule->nextItem = item;
        if (item->state == wScheduleV2Item_State_Active)
            for (int o = 0; o < item->outputs.count; o++)
                wScheduleV2_SetOutputName(schedule, item->outputs.at[o].text, 1);
        if (item->state == wScheduleV2Item_State_Ended) {
            wScheduleV2_ArchiveItem(schedule, item, 1);
            wScheduleV2_RemoveItem(schedule, item, false);
            wScheduleV2Item_Dispose(item);
            continue;
        }
        if (item->needSave) schedule->needSave = true;
    }

    uint8_t bits = 0;
    for (int i = 0; i < wScheduleV2_OUTPUTS; i++)
        if (schedule->outputs[i].on) bits |= (uint8_t)(1u << i);
    schedule->outputBits = bits;

    if (wScheduleV2Item* item = schedule->nextItem) {
        const int64_t now = now_s, start = item->currentStart.epoch, end = item->currentEnd.epoch;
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
    if (schedule->needSave) wScheduleV2_Save(schedule);
}
