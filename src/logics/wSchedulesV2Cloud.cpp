// wSchedulesV2Cloud: the cloud methods of the schedule manager, called by its
// sub-session of the Core session on the scheduler's thread. Replies are
// jansson values; the schedule's own readers (json-parser) get the
// parameters as compact text.
#include "logics/wSchedulesV2Cloud.h"

#include "Libs/jansson.h"
#include "Libs/uuid.h"
#include "core/NLog.h"
#include "logics/wScheduleV2.h"
#include "logics/wScheduleV2ItemOccurrence.h"
#include "logics/wSchedulesV2.h"
#include "wcom/wComSession.h"

#include <cstdio>
#include <cstring>
#include <iterator>

static const char LOG_TAG[] = "wSchedulesV2";

static int Fail(json_t** reply, int code, const char* text) {
    *reply = jansson_string(text);
    return code;
}

static const char* StringParam(json_t* params, const char* name) {
    json_t* value = jansson_is_object(params) ? jansson_object_get(params, name) : nullptr;
    return jansson_is_string(value) ? jansson_string_value(value) : nullptr;
}

// The schedule named by "uuid": 0 and *out, else the failure reply's code.
static int FindSchedule(wSchedulesV2* manager, json_t* params, json_t** reply, wScheduleV2** out) {
    const char* id = StringParam(params, "uuid");
    if (!id) return Fail(reply, -1, "Missing uuid");
    if (wSchedulesV2_GetSchedule(manager, id, out) != 0) return Fail(reply, -2, "Schedule not found");
    return 0;
}

static json_t* Summary(const wScheduleV2* schedule) {
    return jansson_pack("{s:s, s:s}", "uuid", schedule->uuid.text, "name", schedule->name.buffer);
}

static int Discover(wSchedulesV2*, json_t*, json_t** reply) {
    *reply = jansson_pack("{s:s, s:i}", "name", wSchedulesV2_DISCOVER_NAME, "version", wSchedulesV2_DISCOVER_VERSION);
    return 0;
}

static int List(wSchedulesV2* manager, json_t*, json_t** reply) {
    json_t* list = jansson_array();
    for (LinkedList_Node* n = manager->schedules.head; n; n = n->next)
        jansson_array_append_new(list, Summary((const wScheduleV2*)n->item));
    *reply = list;
    return 0;
}

static int Read(wSchedulesV2* manager, json_t* params, json_t** reply) {
    wScheduleV2* schedule = nullptr;
    if (int rc = FindSchedule(manager, params, reply, &schedule)) return rc;
    json_t* items = jansson_is_object(params) ? jansson_object_get(params, "items") : nullptr;
    bool withItems = jansson_is_boolean(items) ? jansson_is_true(items) : true;
    wString text;
    if (wString_Initialize(&text, wScheduleV2_TextCapacity(schedule)) != 0)
        return Fail(reply, -3, "Failed to read schedule");
    json_t* object = nullptr;
    if (wScheduleV2_GetData(schedule, withItems, &text) == 0)
        object = jansson_loadb(text.buffer, text.length, 0, nullptr);
    wString_Dispose(&text);
    if (!object) return Fail(reply, -3, "Failed to read schedule");
    *reply = object;
    return 0;
}

static int Create(wSchedulesV2* manager, json_t* params, json_t** reply) {
    const char* name = StringParam(params, "name");
    ::uuid id;
    const char* given = StringParam(params, "uuid");
    if (!given || uuid_Parse(&id, given) != 0) uuid_Generate(&id);
    const char* outputs[wScheduleV2_OUTPUTS] = {};
    json_t* array = jansson_is_object(params) ? jansson_object_get(params, "outputs") : nullptr;
    if (jansson_is_array(array))
        for (size_t i = 0; i < std::size(outputs) && i < jansson_array_size(array); i++) {
            json_t* entry = jansson_array_get(array, i);
            if (jansson_is_string(entry)) outputs[i] = jansson_string_value(entry);
        }
    wScheduleV2* schedule = nullptr;
    if (wSchedulesV2_Open(manager, id.text, name ? name : wSchedulesV2_CREATE_DEFAULT_NAME, outputs, false,
                          &schedule) < 0)
        return Fail(reply, -1, "Failed to create schedule");
    if (wScheduleV2_Save(schedule) != 0) LOG_ERR("create(%s): not saved yet (retried by the work pass)", id.text);
    *reply = Summary(schedule);
    return 0;
}

static int Write(wSchedulesV2* manager, json_t* params, json_t** reply) {
    wScheduleV2* schedule = nullptr;
    if (int rc = FindSchedule(manager, params, reply, &schedule)) return rc;
    char* text = jansson_dumps(params, JSON_COMPACT);
    char why[96] = {};
    int rc = text ? wSchedulesV2_ApplyWrite(manager, schedule, text, why, sizeof why) : -1;
    jansson_free_text(text);
    if (rc != 0) {
        // The code stays -3; the text names what was refused when the write was checked.
        char message[128];
        snprintf(message, sizeof message, why[0] ? "Failed to write schedule: %s" : "Failed to write schedule", why);
        return Fail(reply, -3, message);
    }
    *reply = jansson_object();
    return 0;
}

static int Delete(wSchedulesV2* manager, json_t* params, json_t** reply) {
    wScheduleV2* schedule = nullptr;
    if (int rc = FindSchedule(manager, params, reply, &schedule)) return rc;
    // A block holding the schedule reads it on every pass: never free it under the block.
    if (schedule->holders > 0) return Fail(reply, -3, "Schedule in use");
    wSchedulesV2_RemoveSchedule(manager, schedule);
    *reply = jansson_object();
    return 0;
}

static int ItemEvents(wSchedulesV2* manager, json_t* params, json_t** reply) {
    wScheduleV2* schedule = nullptr;
    if (int rc = FindSchedule(manager, params, reply, &schedule)) return rc;
    const char* from = StringParam(params, "from");
    const char* to = StringParam(params, "to");
    if (!from || !to) return Fail(reply, -3, "Missing from/to");
    json_t* max = jansson_object_get(params, "max");
    int limit = jansson_is_integer(max) ? (int)jansson_integer_value(max) : wSchedulesV2_EVENTS_DEFAULT_MAX;
    const char* only = StringParam(params, "item");
    ::uuid onlyId;
    bool filter = only != nullptr;
    bool filterValid = filter && uuid_Parse(&onlyId, only) == 0;

    json_t* list = jansson_array();
    for (LinkedList_Node* n = schedule->items.head; n; n = n->next) {
        wScheduleV2Item* item = (wScheduleV2Item*)n->item;
        if (filter && (!filterValid || uuid_Compare(&item->uuid, &onlyId) != 0)) continue;
        json_t* events = wScheduleV2Item_GetEvents(item, from, to, limit);
        if (!events) continue;
        jansson_array_append_new(list, jansson_pack("{s:s, s:s, s:o}", "uuid", item->uuid.text, "title",
                                                    item->title.buffer, "events", events));
    }
    if (NLog_ShouldLog(NLOG_DBG, LOG_TAG)) {
        char* text = jansson_dumps(list, JSON_COMPACT);
        LOG_DBG("wSchedulesV2_JSON_Received: item.events response: %s", text ? text : "");
        jansson_free_text(text);
    }
    *reply = list;
    return 0;
}

struct Method {
    const char* name;
    int (*run)(wSchedulesV2* manager, json_t* params, json_t** reply);
    bool changes; // acts only for an authenticated sender
};
static const Method METHODS[] = {
    {"discover", Discover, false}, {"list", List, false},     {"read", Read, false},
    {"create", Create, true},      {"write", Write, true},    {"delete", Delete, true},
    {"item.events", ItemEvents, false},
};

int wSchedulesV2_JSON_Received(void* context, ComMessage* message, json_t* params, json_t** reply, void*) {
    if (!message || message->method.type != COMVALUE_STRING) return 0;
    if (!wComSession_IsDecrypted(message)) return -1;
    const char* method = (const char*)message->method.content;
    LOG_DBG("wSchedulesV2_JSON_Received: method = %s", method);
    for (const Method& m : METHODS) {
        if (strcmp(method, m.name) != 0) continue;
        if (m.changes && !wComSession_IsAuthenticated(message)) return -1;
        return m.run((wSchedulesV2*)context, params, reply);
    }
    return 0;
}
