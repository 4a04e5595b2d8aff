// Replay: the replay service record g_Replay, its sub-session and the list
// of open replay sessions, all owned here. Calls arrive through the
// sub-session's JSON handler (bus task); the task "Replay" steps the
// sessions on every pass of the scheduler.
#include "points/Replay.h"

#include "Libs/jansson.h"
#include "Libs/uuid.h"
#include "core/ComMessage.h"
#include "core/NLog.h"
#include "core/OrmuCoreSession.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "points/ReplaySession.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesMeta.h"
#include "points/TimeSeriesRegistry.h"
#include "wcom/wComSession.h"

#include <cstring>
#include <new>

static const char LOG_TAG[] = "Replay";

Replay* g_Replay = nullptr;

// ---- life ----

int Replay_Initialize() {
    if (g_Replay) return 1;
    void* block = WAllocator_Alloc(sizeof(Replay));
    if (!block) return -1;
    Replay* replay = new (block) Replay{};
    LinkedList_Initialize(&replay->sessions);
    int rc = OrmuCore_SpawnChannel(OrmuCore_Spawn::Replay, nullptr, replay, Replay_MessageReceived,
                                   &replay->session);
    const char* channel = OrmuCore_GetSpawnEntry(OrmuCore_Spawn::Replay).channel;
    if (rc == 0) {
        LOG_DBG("wComSession_Spawn(%s): Success", channel);
    } else {
        replay->session = nullptr;
        LOG_INF("wComSession_Spawn(%s): %i, running without the cloud sub-session", channel, rc);
    }
    replay->task = StateMachineWorker_CreateTask(replay, Replay_Work, REPLAY_TASK, nullptr);
    g_Replay = replay;
    return 0;
}

void Replay_EndSessions() {
    if (!g_Replay) return;
    while (auto* session = (ReplaySession*)LinkedList_RemoveFirst(&g_Replay->sessions))
        ReplaySession_Dispose(&session);
}

void Replay_Dispose() {
    Replay* replay = g_Replay;
    if (!replay) return;
    Replay_EndSessions();
    OrmuCore_UnSpawnSession(replay->session);
    if (replay->task) StateMachineWorker_DeleteTask(replay->task);
    LinkedList_Dispose(&replay->sessions);
    g_Replay = nullptr;
    replay->~Replay();
    WAllocator_Free(replay);
}

void Replay_Work(StateMachineTask* task, uint64_t now) {
    Replay* replay = task ? (Replay*)task->context : g_Replay;
    if (!replay) return;
    for (LinkedList_Node* node = replay->sessions.head; node; node = node->next) {
        auto* session = (ReplaySession*)node->item;
        if (ReplaySession_Work(session, now) != 1) continue;
        // One session ends per pass.
        LinkedList_Remove(&replay->sessions, session);
        LOG_DBG("Replay: session %s ended", ReplaySession_GetID(session));
        ReplaySession_Dispose(&session);
        break;
    }
}

ReplaySession* Replay_NewSession(const ComValue* remote) {
    if (!g_Replay) return nullptr;
    if (g_Replay->sessions.count >= REPLAY_MAX_SESSIONS) {
        LOG_WRN("Replay_NewSession: %i sessions open already", g_Replay->sessions.count);
        return nullptr;
    }
    ReplaySession* session = nullptr;
    int rc = ReplaySession_Initialize(remote, &session);
    if (rc != 0) {
        LOG_ERR("Replay_NewSession: Failed to initialize replay session: %i", rc);
        return nullptr;
    }
    if (LinkedList_AddLast(&g_Replay->sessions, session) != 0) {
        ReplaySession_Dispose(&session);
        return nullptr;
    }
    return session;
}

// ---- the catalog ----

int Replay_CatalogEntry(const char* uuidText, const char* name, const char* description, void* items) {
    if (!name || !*name || !items) return 0;
    TimeSeries header;
    // Read only: a missing series file is not made, a damaged one not removed.
    if (TimeSeriesRegistry_PeekHeader(uuidText, &header) != 0) return 0;
    json_t* item = jansson_object();
    if (!item) return 0;
    jansson_object_set_new(item, "id", jansson_string(header.uuid.text));
    jansson_object_set_new(item, "name", jansson_string(name));
    jansson_object_set_new(item, "start", jansson_integer((json_int_t)header.start));
    jansson_object_set_new(item, "end", jansson_integer((json_int_t)header.end));
    jansson_object_set_new(item, "interval", jansson_integer((json_int_t)header.interval));
    jansson_object_set_new(item, "type", jansson_integer(header.type));
    jansson_object_set_new(item, "unit", jansson_string(header.unit));
    if (description && *description) jansson_object_set_new(item, "description", jansson_string(description));
    double x = 0, y = 0;
    if (TimeSeriesMeta_GetInsights(header.uuid.text, &x, &y) == 0)
        jansson_object_set_new(item, "insights", jansson_pack("{s:f, s:f}", "x", x, "y", y));
    jansson_array_append_new((json_t*)items, item);
    return 0;
}

void Replay_BuildCatalog(json_t* items) {
    if (!items) return;
    TimeSeriesMeta_EnumerateAll(Replay_CatalogEntry, items);
}

// ---- calls ----

static bool MethodIs(const char* method, const char* name) {
    return strcmp(method, name) == 0;
}

static json_t* Text(const char* text) {
    return jansson_string(text);
}

// The canonical text of the call's "id", false unless it is a UUID string.
static bool ReadId(json_t* params, uuid* id) {
    json_t* value = jansson_is_object(params) ? jansson_object_get(params, "id") : nullptr;
    if (!jansson_is_string(value)) return false;
    const char* text = jansson_string_value(value);
    return strnlen(text, UUID_TEXT_LENGTH + 1) == UUID_TEXT_LENGTH && uuid_Parse(id, text) == 0;
}

static double Number(json_t* params, const char* name) {
    json_t* value = jansson_is_object(params) ? jansson_object_get(params, name) : nullptr;
    return jansson_is_number(value) ? jansson_number_value(value) : 0;
}

static int SetInsights(json_t* params, json_t** reply) {
    uuid id;
    if (!ReadId(params, &id)) {
        *reply = Text("Missing id");
        return -1;
    }
    if (TimeSeriesMeta_SetInsights(id.text, Number(params, "x"), Number(params, "y")) < 0) {
        *reply = Text("Failed to store insights placement");
        return -1;
    }
    *reply = jansson_pack("{s:b}", "ok", 1);
    return 0;
}

static int ClearInsights(json_t* params, json_t** reply) {
    uuid id;
    if (!ReadId(params, &id)) {
        *reply = Text("Missing id");
        return -1;
    }
    if (TimeSeriesMeta_ClearInsights(id.text) < 0) {
        *reply = Text("Failed to clear insights placement");
        return -1;
    }
    *reply = jansson_pack("{s:b}", "ok", 1);
    return 0;
}

int Replay_MessageReceived(void*, ComMessage* message, json_t* params, json_t** reply, void*) {
    if (!message || !reply) return -1;
    if (!wComSession_IsDecrypted(message)) {
        ComMessage_Print("Replay_JSONMessageReceived: Message not decrypted!", message);
        return -1;
    }
    if (message->method.type != COMVALUE_STRING) return -1;
    const char* method = (const char*)message->method.content;
    if (MethodIs(method, "Discover")) {
        *reply = jansson_pack("{s:s, s:i}", "name", REPLAY_NAME, "version", REPLAY_VERSION);
        return 0;
    }
    if (MethodIs(method, "List")) {
        json_t* items = jansson_array();
        Replay_BuildCatalog(items);
        *reply = jansson_pack("{s:o}", "items", items ? items : jansson_array());
        return 0;
    }
    if (MethodIs(method, "SetInsights") || MethodIs(method, "ClearInsights")) {
        // A sidecar changes: only for an authenticated sender; others as a clear call.
        if (!wComSession_IsAuthenticated(message)) return -1;
        return MethodIs(method, "SetInsights") ? SetInsights(params, reply) : ClearInsights(params, reply);
    }
    if (MethodIs(method, "NewSession")) {
        ReplaySession* session = Replay_NewSession(&message->src);
        if (!session) {
            *reply = Text("Failed to start replay session");
            return -1;
        }
        *reply = jansson_pack("{s:s}", "id", ReplaySession_GetID(session));
        return 0;
    }
    *reply = Text("Unknown method");
    return -1;
}
