// wSchedulesV2Cloud: the cloud methods of the schedule manager, called by its
// sub-session of the Core session on the scheduler's thread. Replies are
// jansson values; the schedule's own readers (json-parser) get the
// parameters as compact text.
#include "logics/wSchedulesV2Cloud.h"

#include "Libs/jansson.h"
#include "Libs/uuid.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "logics/wScheduleV2.h"
#include "logics/wScheduleV2ItemOccurrence.h"
#include "logics/wSchedulesV2.h"
#include "wcom/wComSession.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

static const char LOG_TAG[] = "wSchedulesV2";

// A method's result when its call must wait for a later task step.
constexpr int LATER = 1000;
// Text of a write's entries made into items per task step.
constexpr size_t WRITE_SLICE_BYTES = 8 * 1024;

namespace {

struct Method;

// One call: its parameters and, while it waits, the request to answer and
// the progress of a "write".
struct Call {
    const Method* method = nullptr;
    json_t* params = nullptr; // held
    ComMessage request;       // header copy, for the answer
    // "write"
    int stage = 0;            // 0 checks, 1 entries, 2 commit, 3 the file on disk
    wScheduleV2* schedule = nullptr;
    bool gone = false;        // the schedule was freed while the call waited
    bool replace = false;
    bool saved = false;       // the commit queued a save
    size_t next = 0;          // entry to make next
    LinkedList made;
    wString itemsText;        // the text of `made`, formed as the items are made
    char why[96] = {};
    ::uuid id;                // "create": the uuid chosen on its first step
    bool idChosen = false;
};

} // namespace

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
    if (wSchedulesV2_GetSchedule(manager, id, out) != 0 || (*out)->load == wScheduleV2_Unusable)
        return Fail(reply, -2, "Schedule not found");
    return (*out)->load == wScheduleV2_Loading ? LATER : 0;
}

static json_t* Summary(const wScheduleV2* schedule) {
    return jansson_pack("{s:s, s:s}", "uuid", schedule->uuid.text, "name", schedule->name.buffer);
}

static int Discover(wSchedulesV2*, Call*, json_t** reply) {
    *reply = jansson_pack("{s:s, s:i}", "name", wSchedulesV2_DISCOVER_NAME, "version", wSchedulesV2_DISCOVER_VERSION);
    return 0;
}

static int List(wSchedulesV2* manager, Call*, json_t** reply) {
    json_t* list = jansson_array();
    for (LinkedList_Node* n = manager->schedules.head; n; n = n->next)
        if (((const wScheduleV2*)n->item)->load != wScheduleV2_Unusable)
            jansson_array_append_new(list, Summary((const wScheduleV2*)n->item));
    *reply = list;
    return 0;
}

static int Read(wSchedulesV2* manager, Call* call, json_t** reply) {
    json_t* params = call->params;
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

static int Create(wSchedulesV2* manager, Call* call, json_t** reply) {
    json_t* params = call->params;
    const char* name = StringParam(params, "name");
    ::uuid& id = call->id;
    const char* given = StringParam(params, "uuid");
    if (!call->idChosen && (!given || uuid_Parse(&id, given) != 0)) uuid_Generate(&id);
    call->idChosen = true;
    const char* outputs[wScheduleV2_OUTPUTS] = {};
    json_t* array = jansson_is_object(params) ? jansson_object_get(params, "outputs") : nullptr;
    if (jansson_is_array(array))
        for (size_t i = 0; i < std::size(outputs) && i < jansson_array_size(array); i++) {
            json_t* entry = jansson_array_get(array, i);
            if (jansson_is_string(entry)) outputs[i] = jansson_string_value(entry);
        }
    wScheduleV2* schedule = nullptr;
    if (call->stage == 0) {
        if (wSchedulesV2_Open(manager, id.text, name ? name : wSchedulesV2_CREATE_DEFAULT_NAME, outputs, false,
                              &schedule) < 0)
            return Fail(reply, -1, "Failed to create schedule");
        if (schedule->load == wScheduleV2_Loading) return LATER;
        if (schedule->load == wScheduleV2_Unusable) return Fail(reply, -1, "Failed to create schedule");
        if (wScheduleV2_Save(schedule) != 0) LOG_ERR("create(%s): not saved yet (retried by the work pass)", id.text);
        call->stage = 1;
    }
    if (wSchedulesV2_GetSchedule(manager, id.text, &schedule) != 0) return Fail(reply, -1, "Failed to create schedule");
    if (wScheduleV2_PollSave(schedule) == 1) return LATER; // answered once the file is on disk (or failed)
    *reply = Summary(schedule);
    return 0;
}

static int WriteFailed(Call* call, json_t** reply) {
    wSchedulesV2_DisposeItems(&call->made);
    // The code stays -3; the text names what was refused when the write was checked.
    char message[128];
    snprintf(message, sizeof message, call->why[0] ? "Failed to write schedule: %s" : "Failed to write schedule",
             call->why);
    return Fail(reply, -3, message);
}

static bool VersionTwo(json_t* params) {
    json_t* version = jansson_object_get(params, "version");
    if (jansson_is_integer(version)) return jansson_integer_value(version) == (long long)wScheduleV2_VERSION;
    return jansson_is_real(version) && jansson_real_value(version) == (double)wScheduleV2_VERSION;
}

// The write in steps: checks; the entries of "items" made into new items, a
// slice of text per step; the settings and items applied at once and the
// file queued; the answer once the file is on disk (a failed write answers
// as a refused one, and the work pass writes the file again).
static int Write(wSchedulesV2* manager, Call* call, json_t** reply) {
    json_t* params = call->params;
    if (call->gone) {
        wSchedulesV2_DisposeItems(&call->made);
        return Fail(reply, -2, "Schedule not found");
    }
    if (call->stage == 0) {
        wScheduleV2* schedule = nullptr;
        if (int rc = FindSchedule(manager, params, reply, &schedule)) return rc;
        if (!VersionTwo(params)) return WriteFailed(call, reply);
        call->schedule = schedule;
        call->replace = jansson_is_array(jansson_object_get(params, "items"));
        // Texts grow by their first room: room for all the items at once.
        const size_t count = call->replace ? jansson_array_size(jansson_object_get(params, "items")) : 0;
        if (wString_Initialize(&call->itemsText, (uint32_t)(wScheduleV2_TEXT_CAPACITY + 3072u * count)) != 0)
            return WriteFailed(call, reply);
        call->stage = 1;
    }
    if (call->stage == 1) {
        json_t* items = call->replace ? jansson_object_get(params, "items") : nullptr;
        size_t used = 0;
        while (items && call->next < jansson_array_size(items) && used < WRITE_SLICE_BYTES) {
            char* text = jansson_dumps(jansson_array_get(items, call->next), JSON_COMPACT | JSON_ENCODE_ANY);
            const int before = call->made.count;
            int rc = text ? wSchedulesV2_MakeWriteItem(call->schedule, text, (unsigned)call->next, &call->made,
                                                       call->why, sizeof call->why)
                          : -1;
            if (rc == 0) {
                // The new item's text, while no pass can change it yet.
                if (call->made.count != before + 1 ||
                    (call->itemsText.length > 0 && wString_Put(&call->itemsText, ",") != 0) ||
                    wScheduleV2Item_Write((const wScheduleV2Item*)LinkedList_GetLast(&call->made), &call->itemsText) != 0)
                    rc = -1;
            }
            used += text ? strlen(text) : 0;
            jansson_free_text(text);
            if (rc != 0) return WriteFailed(call, reply);
            call->next++;
        }
        if (items && call->next < jansson_array_size(items)) return LATER;
        call->stage = 2;
        return LATER; // the commit takes a step of its own
    }
    if (call->stage == 2) {
        // The settings: every parameter but "items" (made already).
        json_t* settings = jansson_object();
        for (void* it = jansson_object_iter(params); it && settings; it = jansson_object_iter_next(params, it))
            if (strcmp(jansson_object_iter_key(it), "items") != 0)
                jansson_object_set(settings, jansson_object_iter_key(it), jansson_object_iter_value(it));
        char* text = settings ? jansson_dumps(settings, JSON_COMPACT) : nullptr;
        if (settings) jansson_decref(settings);
        const uint64_t pending = call->schedule->saveTicket;
        int rc = text ? wSchedulesV2_CommitWrite(manager, call->schedule, text, call->replace, &call->made,
                                                 &call->itemsText)
                      : -1;
        jansson_free_text(text);
        if (rc != 0) return WriteFailed(call, reply);
        call->saved = call->schedule->saveTicket != pending || pending != 0;
        call->stage = 3;
    }
    if (call->saved) {
        if (wScheduleV2_PollSave(call->schedule) == 1) return LATER;
        if (call->schedule->saveOutcome != 0) return WriteFailed(call, reply);
    }
    *reply = jansson_object();
    return 0;
}

static int Delete(wSchedulesV2* manager, Call* call, json_t** reply) {
    json_t* params = call->params;
    wScheduleV2* schedule = nullptr;
    if (int rc = FindSchedule(manager, params, reply, &schedule)) return rc;
    // A block holding the schedule reads it on every pass: never free it under the block.
    if (schedule->holders > 0) return Fail(reply, -3, "Schedule in use");
    wSchedulesV2_RemoveSchedule(manager, schedule);
    *reply = jansson_object();
    return 0;
}

static int ItemEvents(wSchedulesV2* manager, Call* call, json_t** reply) {
    json_t* params = call->params;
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

namespace {
struct Method {
    const char* name;
    int (*run)(wSchedulesV2* manager, Call* call, json_t** reply);
    bool changes; // acts only for an authenticated sender
};
} // namespace
static const Method METHODS[] = {
    {"discover", Discover, false}, {"list", List, false},     {"read", Read, false},
    {"create", Create, true},      {"write", Write, true},    {"delete", Delete, true},
    {"item.events", ItemEvents, false},
};

static void FreeCall(Call* call) {
    wSchedulesV2_DisposeItems(&call->made);
    wString_Dispose(&call->itemsText);
    LinkedList_Dispose(&call->made);
    if (call->params) jansson_decref(call->params);
    ComMessage_Dispose(&call->request);
    call->~Call();
    WAllocator_Free(call);
}

int wSchedulesV2_JSON_Received(void* context, ComMessage* message, json_t* params, json_t** reply, void*) {
    wSchedulesV2* manager = (wSchedulesV2*)context;
    if (!message || message->method.type != COMVALUE_STRING) return 0;
    if (!wComSession_IsDecrypted(message)) return -1;
    const char* method = (const char*)message->method.content;
    LOG_DBG("wSchedulesV2_JSON_Received: method = %s", method);
    for (const Method& m : METHODS) {
        if (strcmp(method, m.name) != 0) continue;
        if (m.changes && !wComSession_IsAuthenticated(message)) return -1;
        Call* call = (Call*)WAllocator_Calloc(sizeof(Call));
        if (!call) return Fail(reply, -3, "Out of memory");
        new (call) Call{};
        LinkedList_Initialize(&call->made);
        call->method = &m;
        call->params = jansson_incref(params);
        int rc = LATER;
        if (manager->calls.count == 0) rc = m.run(manager, call, reply);
        if (rc != LATER) {
            FreeCall(call);
            return rc;
        }
        if (*reply) {
            jansson_decref(*reply);
            *reply = nullptr;
        }
        ComMessage_Set(&call->request, message);
        if (LinkedList_AddLast(&manager->calls, call) != 0) {
            FreeCall(call);
            return Fail(reply, -3, "Out of memory");
        }
        return 0; // answered by a later task step
    }
    return 0;
}

void wSchedulesV2Cloud_Work(wSchedulesV2* manager) {
    while (manager->calls.count > 0) {
        Call* call = (Call*)LinkedList_GetFirst(&manager->calls);
        json_t* reply = nullptr;
        int rc = call->method->run(manager, call, &reply);
        if (rc == LATER) {
            if (reply) jansson_decref(reply);
            return;
        }
        LinkedList_Remove(&manager->calls, call);
        if (manager->session && (rc != 0 || reply))
            wComSession_SendJSONAnswer(manager->session, &call->request, rc, reply);
        else if (reply)
            jansson_decref(reply);
        FreeCall(call);
    }
}

void wSchedulesV2Cloud_Forget(wSchedulesV2* manager, wScheduleV2* schedule) {
    for (LinkedList_Node* n = manager->calls.head; n; n = n->next) {
        Call* call = (Call*)n->item;
        if (call->schedule != schedule) continue;
        wSchedulesV2_DisposeItems(&call->made);
        call->schedule = nullptr;
        call->gone = true;
    }
}

void wSchedulesV2Cloud_DropCalls(wSchedulesV2* manager) {
    while (manager->calls.count > 0)
        FreeCall((Call*)LinkedList_RemoveFirst(&manager->calls));
}
