// Alarms: the alarm service. The one record (g_Alarms) owns the list of
// definitions; its task "Alarms" evaluates and saves them, the cloud reaches
// them through the sub-session "STRING(ALARMS)", and the logic blocks through
// the API by id. All of it runs on the worker thread, between passes of the
// task.
#include "points/Alarms.h"

#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/JSON.h"
#include "Libs/jansson.h"
#include "Libs/strlib.h"
#include "core/NLog.h"
#include "core/OrmuCoreSession.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "points/AlarmDefinition.h"
#include "wcom/wComSession.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

static const char LOG_TAG[] = "Alarms";

Alarms* g_Alarms = nullptr;

// "alarms/<id>.alarm" (ids are at most ALARM_ID_MAX characters).
struct AlarmPath {
    char text[sizeof ALARMS_FOLDER + ALARM_ID_MAX + sizeof ALARMS_FILE_EXTENSION + 1];
};
static bool MakePath(const char* id, AlarmPath* path) {
    if (!id || !AlarmDefinition_IdIsSafe(id)) return false;
    snprintf(path->text, sizeof path->text, "%s/%s%s", ALARMS_FOLDER, id, ALARMS_FILE_EXTENSION);
    return true;
}

static AlarmDefinition* Find(Alarms* a, const char* id) {
    if (!a || !id) return nullptr;
    for (LinkedList_Node* node = a->definitions.head; node; node = node->next) {
        AlarmDefinition* d = (AlarmDefinition*)node->item;
        if (strcmp(d->id, id) == 0) return d;
    }
    return nullptr;
}

AlarmDefinition* Alarms_FindDefinition(const char* id) {
    return Find(g_Alarms, id);
}

// ---- files ----

// Evaluation's own changes go to the write-back writer (queued), so a pass
// never waits for the disk; a change a user asked for and the service's end
// save in place.
static int WriteDefinition(const AlarmDefinition* d, bool queued) {
    if (!d) return -1;
    AlarmPath path;
    if (!MakePath(d->id, &path)) return -2;
    json_t* json = AlarmDefinition_ToJSON(d);
    if (!json) return -3;
    int result = queued ? jansson_queue_file(json, path.text, JSON_INDENT(1))
                        : jansson_dump_file(json, path.text, JSON_INDENT(1));
    jansson_decref(json);
    return result == 0 ? 0 : -4;
}

int Alarms_SaveDefinition(const AlarmDefinition* d) {
    return WriteDefinition(d, false);
}

// Saves the dirty definitions, at most `limit` of them (0: all): true when
// every dirty one was saved.
static bool SaveDirty(Alarms* a, bool queued, uint32_t limit = 0) {
    uint32_t saved = 0;
    // Every file reaches the disk before its rename; the folder is synced once for the pass.
    File_BeginFolderSyncBatch();
    for (LinkedList_Node* node = a->definitions.head; node; node = node->next) {
        AlarmDefinition* d = (AlarmDefinition*)node->item;
        if (!d->dirty) continue;
        if (limit && saved == limit) {
            File_EndFolderSyncBatch();
            return false;
        }
        if (WriteDefinition(d, queued) != 0)
            LOG_ERR("Alarms: Failed to save definition %s", d->id);
        d->dirty = 0; // retried only after its next change
        saved++;
    }
    File_EndFolderSyncBatch();
    return true;
}

void Alarms_SaveDirtyDefinitions() {
    if (g_Alarms) SaveDirty(g_Alarms, false);
}

// One "<name>.alarm" file of the folder into the list.
static void LoadFile(Alarms* a, const FolderItem* item) {
    json_t* json = jansson_load_file(item->filePath, 0, nullptr);
    if (!jansson_is_object(json) || jansson_is_true(jansson_object_get(json, "dynamic"))) {
        jansson_decref(json);
        return;
    }
    // An id that cannot name a file (or none) gives way to the file's own name.
    json_t* id = jansson_object_get(json, "id");
    if (!jansson_is_string(id) || !AlarmDefinition_IdIsSafe(jansson_string_value(id))) {
        const char* dot = strrchr(item->name, '.');
        std::string_view stem(item->name, dot ? (size_t)(dot - item->name) : strlen(item->name));
        if (!AlarmDefinition_IdIsSafe(stem)) {
            LOG_WRN("Alarms: Skipped %s: its name cannot be an alarm id", item->name);
            jansson_decref(json);
            return;
        }
        if (jansson_is_string(id))
            LOG_WRN("Alarms: %s: the id cannot name a file, the file's name is used", item->name);
        jansson_object_set_new(json, "id", jansson_stringn(stem.data(), stem.size()));
    }
    AlarmDefinition* d = nullptr;
    if (AlarmDefinition_Create(json, &d) == 0) {
        if (LinkedList_AddLast(&a->definitions, d) == 0)
            LOG_INF("Alarms: Loaded definition %s", d->id);
        else
            AlarmDefinition_Dispose(d);
    }
    jansson_decref(json);
}

static void LoadFromDisk(Alarms* a) {
    static const char* const kEndings[] = {ALARMS_FILE_EXTENSION};
    File_RemoveLeftoversIn(ALARMS_FOLDER, kEndings, 1);
    FolderListing listing;
    if (Folder_Open(&listing, ALARMS_FOLDER) != 0) return;
    for (; Folder_HasNext(&listing); Folder_Next(&listing)) {
        FolderItem item;
        if (Folder_ReadItem(&listing, &item) != 0 || item.isDirectory) continue;
        if (!strEndsWith(item.name, ALARMS_FILE_EXTENSION)) continue;
        LoadFile(a, &item);
    }
    Folder_Close(&listing);
}

void Alarms_LoadFromDisk() {
    if (g_Alarms) LoadFromDisk(g_Alarms);
}

// ---- life ----

static void FreeService(Alarms* a) {
    while (AlarmDefinition* d = (AlarmDefinition*)LinkedList_RemoveFirst(&a->definitions))
        AlarmDefinition_Dispose(d);
    LinkedList_Dispose(&a->definitions);
    if (a->task) StateMachineWorker_DeleteTask(a->task);
    a->~Alarms();
    WAllocator_Free(a);
}

int Alarms_Initialize() {
    if (g_Alarms) return 1;
    void* memory = WAllocator_Alloc(sizeof(Alarms));
    if (!memory) return LOG_FAIL(-1, "Alarms_Initialize: out of memory");
    Alarms* a = new (memory) Alarms{};
    LinkedList_Initialize(&a->definitions);
    if (Folder_Create(ALARMS_FOLDER) < 0) LOG_ERR("Alarms_Initialize: the folder %s cannot be made", ALARMS_FOLDER);
    LoadFromDisk(a);
    a->task = StateMachineWorker_CreateTask(a, Alarms_TaskFunc, ALARMS_TASK, nullptr);
    if (!a->task) {
        FreeService(a);
        return LOG_FAIL(-1, "Alarms_Initialize: the task cannot be made");
    }
    int result =
        OrmuCore_SpawnChannel(OrmuCore_Spawn::Alarms, nullptr, a, Alarms_JSONMessageReceived, &a->session);
    if (result != 0 || !a->session) {
        a->session = nullptr;
        LOG_INF("Alarms_Initialize: no sub-session (%i), running without the cloud", result);
    }
    g_Alarms = a;
    return 0;
}

void Alarms_Dispose() {
    Alarms* a = g_Alarms;
    if (!a) return;
    // No cloud call and no API call reaches the record from here on.
    g_Alarms = nullptr;
    if (a->session) {
        wComSession_RemoveCallbacks(a->session, a);
        OrmuCore_UnSpawnSession(a->session);
        a->session = nullptr;
    }
    SaveDirty(a, false);
    FreeService(a);
}

// ---- the task ----

void Alarms_Work(uint64_t now) {
    Alarms* a = g_Alarms;
    if (!a || now < a->nextPass) return;
    a->nextPass = now + ALARMS_PASS_INTERVAL_MS;
    for (LinkedList_Node* node = a->definitions.head; node; node = node->next) {
        AlarmDefinition* d = (AlarmDefinition*)node->item;
        if (d->nextEval > now) continue;
        AlarmDefinition_Evaluate(d, now);
        if (d->dirty) a->dirty = 1;
    }
    // A round of saves due together is spread over passes, a bounded number each.
    if (a->dirty && (now >= a->nextSave || a->saving)) {
        if (!a->saving) a->nextSave = now + ALARMS_SAVE_INTERVAL_MS;
        bool all = SaveDirty(a, true, ALARMS_SAVES_PER_PASS);
        a->saving = all ? 0 : 1;
        if (all) a->dirty = 0;
    }
}

void Alarms_TaskFunc(StateMachineTask*, uint64_t now) {
    Alarms_Work(now);
}

// ---- the API of the logic blocks ----

int Alarms_CreateDefinition(json_t* object) {
    Alarms* a = g_Alarms;
    if (!a) return -1;
    if (!jansson_is_object(object)) return -2;
    json_t* id = jansson_object_get(object, "id");
    if (!jansson_is_string(id)) return -3;
    const char* idText = jansson_string_value(id);
    if (Find(a, idText)) return -4;
    AlarmPath path;
    if (!MakePath(idText, &path)) return -5;
    // A dynamic alarm takes its stored state back; the given members win.
    json_t* source = jansson_incref(object);
    if (jansson_is_true(jansson_object_get(object, "dynamic")) && File_Exist(path.text)) {
        json_t* stored = jansson_load_file(path.text, 0, nullptr);
        if (jansson_is_object(stored) && JSON_update(object, stored) == 0) {
            jansson_decref(source);
            source = stored;
        } else {
            jansson_decref(stored);
        }
    }
    AlarmDefinition* d = nullptr;
    int result = AlarmDefinition_Create(source, &d);
    jansson_decref(source);
    if (result != 0) return -5;
    if (LinkedList_AddLast(&a->definitions, d) != 0) {
        AlarmDefinition_Dispose(d);
        return -5;
    }
    return 0;
}

int Alarms_RemoveDefinition(const char* id) {
    Alarms* a = g_Alarms;
    if (!a) return -1;
    if (!id) return -2;
    AlarmDefinition* d = Find(a, id);
    if (!d) return -3;
    if (!d->dynamic) return -4;
    // Its file lends the next creation its state: a change not saved yet goes in now.
    if (d->dirty && WriteDefinition(d, true) != 0) LOG_ERR("Alarms: Failed to save definition %s", d->id);
    LinkedList_Remove(&a->definitions, d);
    AlarmDefinition_Dispose(d);
    return 0;
}

int Alarms_SetState(const char* id, bool state) {
    Alarms* a = g_Alarms;
    if (!a) return -1;
    if (!id) return -2;
    AlarmDefinition* d = Find(a, id);
    if (!d) return -3;
    AlarmDefinition_SetState(d, state);
    return 0;
}

// A call that changes a definition and marks the service dirty.
static int Change(const char* id, int (*apply)(AlarmDefinition*)) {
    Alarms* a = g_Alarms;
    if (!a) return -1;
    AlarmDefinition* d = Find(a, id);
    if (!d) return -2;
    int result = apply(d);
    if (result != 0) return result;
    a->dirty = 1;
    return 0;
}
int Alarms_Sign(const char* id) {
    return Change(id, AlarmDefinition_Sign);
}
int Alarms_Unsign(const char* id) {
    return Change(id, AlarmDefinition_Unsign);
}
int Alarms_Block(const char* id) {
    return Change(id, AlarmDefinition_Block);
}
int Alarms_Unblock(const char* id) {
    return Change(id, AlarmDefinition_Unblock);
}

int Alarms_SetDelay(const char* id, uint32_t ms) {
    Alarms* a = g_Alarms;
    if (!a) return -1;
    AlarmDefinition* d = Find(a, id);
    if (!d) return -2;
    AlarmDefinition_SetDelay(d, ms);
    return 0;
}

int Alarms_GetStatus(const char* id, bool* active, bool* isSigned, bool* blocked, uint32_t* counter) {
    Alarms* a = g_Alarms;
    if (!a) return -1;
    AlarmDefinition* d = Find(a, id);
    if (!d) return -2;
    if (active) *active = d->alarming;
    if (isSigned) *isSigned = d->isSigned;
    if (blocked) *blocked = d->blocked;
    if (counter) *counter = d->counter;
    return 0;
}

int Alarms_GetRemainingDelay(const char* id, uint64_t now, uint64_t* ms) {
    Alarms* a = g_Alarms;
    if (!a) return -1;
    AlarmDefinition* d = Find(a, id);
    if (!d) return -2;
    if (ms) *ms = AlarmDefinition_GetRemainingDelay(d, now);
    return 0;
}

// ---- the cloud ----

static int Fail(json_t** reply, const char* text) {
    *reply = jansson_string(text);
    return -1;
}
static int Ok(json_t** reply) {
    *reply = jansson_pack("{s:b}", "ok", 1);
    return 0;
}
// The definition named by the call's "id", or null with the failure reply set.
// A change a user asked for is on disk before its success answer; the save
// throttle is for the changes evaluation makes. A failed save is answered as
// a failure and left to the throttled saves to retry.
static int Saved(Alarms* a, AlarmDefinition* d, json_t** reply) {
    if (Alarms_SaveDefinition(d) != 0) {
        LOG_ERR("Alarms: Failed to save definition %s", d->id);
        d->dirty = 1;
        a->dirty = 1;
        return Fail(reply, "Save failed");
    }
    d->dirty = 0;
    return 0;
}

static AlarmDefinition* Lookup(Alarms* a, json_t* params, json_t** reply, int* result) {
    json_t* id = jansson_object_get(params, "id");
    if (!jansson_is_string(id)) {
        *result = Fail(reply, "Missing id");
        return nullptr;
    }
    AlarmDefinition* d = Find(a, jansson_string_value(id));
    if (!d) *result = Fail(reply, "Definition not found");
    return d;
}

static int List(Alarms* a, json_t*, json_t** reply) {
    json_t* list = jansson_array();
    if (!list) return -1;
    for (LinkedList_Node* node = a->definitions.head; node; node = node->next) {
        AlarmDefinition* d = (AlarmDefinition*)node->item;
        if (jansson_array_append_new(list, AlarmDefinition_ToListJSON(d)) != 0)
            LOG_ERR("Alarms_JSONMessageReceived: Failed to convert definition %s to JSON", d->id);
    }
    *reply = list;
    return 0;
}

static int Read(Alarms* a, json_t* params, json_t** reply) {
    int result = 0;
    AlarmDefinition* d = Lookup(a, params, reply, &result);
    if (!d) return result;
    *reply = AlarmDefinition_ToJSON(d);
    return 0;
}

static int Write(Alarms* a, json_t* params, json_t** reply) {
    int result = 0;
    AlarmDefinition* d = Lookup(a, params, reply, &result);
    if (!d) return result;
    if (d->dynamic) return Fail(reply, "Dynamic definitions are read-only");
    if (AlarmDefinition_UpdateFromJSON(d, params) != 0) return Fail(reply, "Update failed");
    if (Saved(a, d, reply) != 0) return -1;
    *reply = AlarmDefinition_ToJSON(d);
    return 0;
}

static int Delete(Alarms* a, json_t* params, json_t** reply) {
    int result = 0;
    AlarmDefinition* d = Lookup(a, params, reply, &result);
    if (!d) return result;
    if (d->dynamic) return Fail(reply, "Dynamic definitions cannot be deleted");
    AlarmPath path;
    // Gone from the folder for good before the answer; a file that stays keeps the alarm.
    if (MakePath(d->id, &path) && File_RemoveDurably(path.text) != 0) return Fail(reply, "Delete failed");
    LinkedList_Remove(&a->definitions, d);
    AlarmDefinition_Dispose(d);
    return Ok(reply);
}

static int Flag(Alarms* a, json_t* params, json_t** reply, int (*apply)(AlarmDefinition*)) {
    int result = 0;
    AlarmDefinition* d = Lookup(a, params, reply, &result);
    if (!d) return result;
    if (apply(d) != 0) return Fail(reply, "Cannot sign: alarm is not active");
    if (Saved(a, d, reply) != 0) return -1;
    return Ok(reply);
}
static int Sign(Alarms* a, json_t* params, json_t** reply) {
    return Flag(a, params, reply, AlarmDefinition_Sign);
}
static int Unsign(Alarms* a, json_t* params, json_t** reply) {
    return Flag(a, params, reply, AlarmDefinition_Unsign);
}
static int Block(Alarms* a, json_t* params, json_t** reply) {
    return Flag(a, params, reply, AlarmDefinition_Block);
}
static int Unblock(Alarms* a, json_t* params, json_t** reply) {
    return Flag(a, params, reply, AlarmDefinition_Unblock);
}

struct AlarmsMethod {
    const char* name;
    int (*run)(Alarms* a, json_t* params, json_t** reply);
    bool changes; // acts only for an authenticated sender
};
static const AlarmsMethod kMethods[] = {
    {"list", List, false},   {"read", Read, false},     {"write", Write, true},
    {"delete", Delete, true}, {"sign", Sign, true},     {"unsign", Unsign, true},
    {"block", Block, true},  {"unblock", Unblock, true},
};

int Alarms_JSONMessageReceived(void* context, ComMessage* message, json_t* params, json_t** reply, void*) {
    Alarms* a = (Alarms*)context;
    if (!a || !message || !reply || !wComSession_IsDecrypted(message)) return -1;
    if (message->method.type != COMVALUE_STRING) return -1;
    const char* method = (const char*)message->method.content;
    LOG_DBG("Alarms_JSONMessageReceived: method = %s", method);
    for (const AlarmsMethod& m : kMethods) {
        if (strcmp(method, m.name) != 0) continue;
        if (m.changes && !wComSession_IsAuthenticated(message)) return -1;
        return m.run(a, params, reply);
    }
    return -1;
}
