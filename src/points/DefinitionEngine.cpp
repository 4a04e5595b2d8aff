// DefinitionEngine: loader, method dispatch, create/update/delete, device
// model, device and points of the definition-based data services, driven by
// each service's DefinitionEngine_Kind. The holder and the engine belong to
// the kind's service module; definitions belong to the engine's list; the
// model, device and points belong to the virtual manager. Runs on the worker
// thread from the service registry's task and the service's sub-session.
#include "points/DefinitionEngine.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Libs/CalendarInterval.h"
#include "Libs/DateTimeMS.h"
#include "Libs/Folder.h"
#include "Libs/File.h"
#include "Libs/jansson.h"
#include "Libs/strlib.h"
#include "Libs/uuid.h"
#include "core/ComMessage.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/Services.h"
#include "core/WAllocator.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"
#include "wcom/wComSession.h"

// Lines go out under the kind's own tags ("MetricsEngine", "MetricsService").
#define KLOG(level, tag, ...)                                                                   \
    do {                                                                                        \
        if (NLog_ShouldLog((level), (tag))) NLog_Write((level), (tag), __FILE_NAME__, __LINE__, __VA_ARGS__); \
    } while (0)
#define ELOG(engine, level, ...) KLOG(level, (engine)->kind->engineTag, __VA_ARGS__)

namespace {

constexpr char kUnnamed[] = "(unnamed)";

const DefinitionEngine_Steps& StepsOf(const DefinitionEngine* engine) {
    return engine->kind->steps;
}

void ForgetPoints(const DefinitionEngine* engine, void* definition) {
    for (int r = 0; r < engine->kind->roleCount; r++)
        *StepsOf(engine).point(definition, r) = nullptr;
}

void ForgetAllPoints(DefinitionEngine* engine) {
    for (LinkedList_Node* node = engine->definitions.head; node; node = node->next)
        ForgetPoints(engine, node->item);
}

// Every definition holding the point lets go of it.
void DropBindings(DefinitionEngine* engine, const VirtualPoint* point) {
    for (LinkedList_Node* node = engine->definitions.head; node; node = node->next)
        for (int r = 0; r < engine->kind->roleCount; r++) {
            VirtualPoint** slot = StepsOf(engine).point(node->item, r);
            if (*slot == point) *slot = nullptr;
        }
}

// ---- the files of loaded ids ----

DefinitionEngine_Files* FilesOf(DefinitionEngine* engine, const char* id) {
    for (LinkedList_Node* node = engine->files.head; node; node = node->next) {
        auto* files = (DefinitionEngine_Files*)node->item;
        if (strcmp(files->id, id) == 0) return files;
    }
    return nullptr;
}

void FreeFiles(DefinitionEngine_Files* files) {
    while (void* name = LinkedList_RemoveFirst(&files->names))
        WAllocator_Free(name);
    LinkedList_Dispose(&files->names);
    files->~DefinitionEngine_Files();
    WAllocator_Free(files);
}

// Adds an entry name to the id's files: false without memory.
bool RememberFile(DefinitionEngine* engine, const char* id, const char* name) {
    DefinitionEngine_Files* files = FilesOf(engine, id);
    if (!files) {
        void* block = WAllocator_Alloc(sizeof(DefinitionEngine_Files));
        if (!block) return false;
        files = new (block) DefinitionEngine_Files{};
        snprintf(files->id, sizeof files->id, "%s", id);
        LinkedList_Initialize(&files->names);
        if (LinkedList_AddLast(&engine->files, files) != 0) {
            FreeFiles(files);
            return false;
        }
    }
    char* copy = strdup_(name);
    if (!copy) return false;
    if (LinkedList_AddLast(&files->names, copy) != 0) {
        WAllocator_Free(copy);
        return false;
    }
    return true;
}

void ForgetFiles(DefinitionEngine* engine, const char* id) {
    if (DefinitionEngine_Files* files = FilesOf(engine, id)) {
        LinkedList_Remove(&engine->files, files);
        FreeFiles(files);
    }
}

void ForgetAllFiles(DefinitionEngine* engine) {
    while (void* files = LinkedList_RemoveFirst(&engine->files))
        FreeFiles((DefinitionEngine_Files*)files);
    LinkedList_Dispose(&engine->files);
}

// "<key>/<name>", or the id's own "<key>/<id>.json" for no name.
void FilePath(const DefinitionEngine* engine, const char* id, const char* name, char* path, size_t size) {
    if (name) snprintf(path, size, "%s/%s", engine->kind->key, name);
    else snprintf(path, size, "%s/%s.json", engine->kind->key, id);
}

// The file the id's definition lives in: the one it was loaded from.
void SourcePath(DefinitionEngine* engine, const char* id, char* path, size_t size) {
    DefinitionEngine_Files* files = FilesOf(engine, id);
    FilePath(engine, id, files ? (const char*)LinkedList_GetFirst(&files->names) : nullptr, path, size);
}

// True when the file is gone: removed here, or not there.
bool RemoveGone(const char* path) {
    return File_Remove(path) == 0 || !File_Exist(path);
}

// Removes every file of the id: those passed over at load first, the one it
// was loaded from last. False (logged) at the first that stays.
bool RemoveFiles(DefinitionEngine* engine, const char* id) {
    char path[FOLDER_PATH_MAX + 1];
    DefinitionEngine_Files* files = FilesOf(engine, id);
    LinkedList_Node* first = files ? files->names.head : nullptr;
    for (LinkedList_Node* node = first ? first->next : nullptr; node; node = node->next) {
        FilePath(engine, id, (const char*)node->item, path, sizeof path);
        if (!RemoveGone(path)) {
            ELOG(engine, NLOG_ERR, "%s: Failed to remove %s", engine->kind->engineTag, path);
            return false;
        }
    }
    FilePath(engine, id, first ? (const char*)first->item : nullptr, path, sizeof path);
    if (!RemoveGone(path)) {
        ELOG(engine, NLOG_ERR, "%s: Failed to remove %s", engine->kind->engineTag, path);
        return false;
    }
    return true;
}

const char* IdParam(json_t* params) {
    return js_getString(params, "id");
}

// The texts composed from the kind's noun.
json_t* NounError(const DefinitionEngine* engine, const char* format) {
    char text[128];
    snprintf(text, sizeof text, format, engine->kind->noun);
    return MakeError(text);
}

// The reply to a definition the load step refused with `code`: the general
// text, or the kind's own text for that code after it, with the code.
json_t* RefusalError(const DefinitionEngine* engine, const char* format, int code) {
    const char* detail = engine->kind->steps.refusal ? engine->kind->steps.refusal(code) : nullptr;
    if (!detail) return NounError(engine, format);
    char head[128], text[256];
    snprintf(head, sizeof head, format, engine->kind->noun);
    snprintf(text, sizeof text, "%s: %s", head, detail);
    json_t* reply = MakeError(text);
    jansson_object_set_new(reply, "code", jansson_integer(code));
    return reply;
}

void* Lookup(DefinitionEngine* engine, json_t* params, json_t** error) {
    if (!jansson_is_object(params)) {
        *error = MakeError("Missing request body");
        return nullptr;
    }
    const char* id = IdParam(params);
    if (!id) {
        *error = MakeError("Missing 'id'");
        return nullptr;
    }
    void* definition = DefinitionEngine_FindByID(engine, id);
    if (!definition) *error = MakeError(engine->kind->notFound);
    return definition;
}

bool SameText(const char* a, const char* b) {
    if (!a || !b) return a == b;
    return strcmp(a, b) == 0;
}

struct Method {
    const char* name;
    bool changes; // acts only for an authenticated sender
    json_t* (*handle)(DefinitionEngine* engine, json_t* params);
};
constexpr Method kMethods[] = {
    {"list", false, DefinitionEngine_HandleList},     {"get", false, DefinitionEngine_HandleGet},
    {"create", true, DefinitionEngine_HandleCreate},  {"update", true, DefinitionEngine_HandleUpdate},
    {"delete", true, DefinitionEngine_HandleDelete},
};

const char* MethodOf(const ComMessage* message, json_t* params) {
    if (message->method.type == COMVALUE_STRING && message->method.content[0])
        return (const char*)message->method.content;
    return js_getString(params, "method");
}

} // namespace

// ---- members the definitions share ----

bool DefinitionEngine_ReadMs(const json_t* value, uint64_t* out) {
    if (!jansson_is_number(value)) return false;
    double d = jansson_number_value(value);
    constexpr uint64_t limit = (uint64_t)INT64_MAX;
    if (!(d > 0)) *out = 0;
    else if (d >= (double)limit) *out = limit;
    else *out = (uint64_t)d;
    return true;
}

uint64_t DefinitionEngine_ReadStartTime(const json_t* value) {
    uint64_t start = 0;
    if (jansson_is_string(value)) {
        if (DateTimeMS_ParseLocalToEpoch(jansson_string_value(value), &start) != 0) start = 0;
    } else if (jansson_is_integer(value) && jansson_integer_value(value) > 0) {
        start = (uint64_t)jansson_integer_value(value);
    }
    // A date before 1970 (a negative epoch) or after 9999 is no start time either.
    return start > DEFINITIONENGINE_LATEST_START ? 0 : start;
}

void DefinitionEngine_HoldStartTime(json_t* json, uint64_t start) {
    char text[32];
    uint64_t back = 0;
    if (DateTimeMS_FormatLocalDateOrDateTime(start, text, sizeof text) == 0 &&
        DateTimeMS_ParseLocalToEpoch(text, &back) == 0 && back == start)
        jansson_object_set_new(json, "startTime", jansson_string(text));
    else
        jansson_object_set_new(json, "startTime", jansson_integer((json_int_t)start));
}

int DefinitionEngine_ReadHead(const json_t* json, const char* tag, ::uuid* id, char** name, bool* enabled,
                              int* intervalKind, uint64_t* intervalMs) {
    const char* idText = js_getString(json, "id");
    if (!idText) {
        KLOG(NLOG_ERR, tag, "%s: Missing 'id' field", tag);
        return -2;
    }
    if (!uuid_Validate(idText) || uuid_Parse(id, idText) != 0) {
        KLOG(NLOG_ERR, tag, "%s: Invalid id '%s'", tag, idText);
        return -3;
    }
    const char* given = js_getString(json, "name");
    *name = strdup_(given ? given : kUnnamed);
    if (!*name) return -1;
    const json_t* on = jansson_object_get(json, "enabled");
    *enabled = jansson_is_boolean(on) || jansson_is_number(on) ? Service_IsTrueLike(on) : true;
    *intervalKind = CalendarInterval_MONTHLY;
    *intervalMs = 0;
    int rc = 0;
    if (const json_t* interval = jansson_object_get(json, "interval")) {
        if (CalendarInterval_Parse(interval, intervalKind, intervalMs) != 0) {
            KLOG(NLOG_ERR, tag, "%s '%s': Failed to parse interval", tag, *name);
            rc = -4;
        } else if (*intervalKind == CalendarInterval_FIXED && *intervalMs == 0) {
            KLOG(NLOG_DBG, tag, "%s '%s': Fixed interval must be > 0", tag, *name);
            rc = -5;
        }
    }
    if (rc != 0) {
        WAllocator_Free(*name);
        *name = nullptr;
    }
    return rc;
}

void DefinitionEngine_PointName(const char* folder, const char* base, const char* role, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    if (!base) {
        buffer[0] = 0;
        return;
    }
    snprintf(buffer, (size_t)size, "%s/%s/%s", folder, base, role);
}

int DefinitionEngine_RequireArray(const json_t* json, const char* key, const char* tag, const char* name,
                                  int missing, int empty, const json_t** out) {
    const json_t* array = jansson_object_get(json, key);
    if (!jansson_is_array(array)) {
        KLOG(NLOG_ERR, tag, "%s '%s': Missing or invalid '%s' array", tag, name, key);
        return missing;
    }
    if (jansson_array_size(array) == 0) {
        KLOG(NLOG_DBG, tag, "%s '%s': %s array is empty", tag, name, key);
        return empty;
    }
    *out = array;
    return 0;
}

// ---- trigger points ----

int DefinitionTrigger_Read(DefinitionTrigger* trigger, VirtualPoint* point, uint64_t now, uint64_t window) {
    if (!trigger || !point) return DefinitionTrigger_NONE;
    bool level = ComValue_ToBool(&point->received);
    int edge = DefinitionTrigger_NONE;
    if (level && (!trigger->valid || !trigger->level)) {
        if (trigger->accepted != 0 && now >= trigger->accepted && now - trigger->accepted < window) {
            edge = DefinitionTrigger_DEBOUNCED;
        } else {
            trigger->accepted = now;
            ComValue off;
            off.type = COMVALUE_BOOL;
            off.length = 1;
            point->received = off; // in place: no value function, no push
            edge = DefinitionTrigger_ACCEPTED;
        }
    }
    trigger->level = level;
    trigger->valid = true;
    return edge;
}

// ---- replies ----

json_t* MakeError(const char* text) {
    return jansson_pack("{s:b, s:s}", "ok", 0, "error", text ? text : "error");
}

json_t* MakeOK(const char* text) {
    return jansson_pack("{s:b, s:s}", "ok", 1, "message", text ? text : "ok");
}

// ---- service ----

int DefinitionService_Initialize(const DefinitionEngine_Kind* kind, DefinitionService** holder,
                                 int (*start)(void*), int (*stop)(void*), void (*work)(void*, uint64_t),
                                 int (*received)(void*, ComMessage*, json_t*, json_t**, void*)) {
    if (!kind || !holder) return -1;
    if (*holder) return 1;
    void* block = WAllocator_Alloc(sizeof(DefinitionService));
    if (!block) return -1;
    DefinitionService* h = new (block) DefinitionService{};
    h->kind = kind;
    int rc = Services_Register(kind->serviceUuid, kind->serviceName, DEFINITIONENGINE_ICON, 0, &h->service);
    if (rc != 0 || !h->service) {
        KLOG(NLOG_ERR, kind->serviceTag, "%s: Services_Register failed: %i", kind->serviceTag, rc);
        h->~DefinitionService();
        WAllocator_Free(block);
        return -2;
    }
    h->service->context = h;
    h->service->Start = start;
    h->service->Stop = stop;
    h->service->Work = work;
    h->service->MessageReceived = received;
    *holder = h;
    return 0;
}

int DefinitionService_Start(DefinitionService* h) {
    if (!h) return -1;
    KLOG(NLOG_DBG, h->kind->serviceTag, "%s_Start();", h->kind->serviceTag);
    if (h->engine) return 0;
    int rc = DefinitionEngine_Initialize(h);
    if (rc != 0) {
        KLOG(NLOG_ERR, h->kind->serviceTag, "%s: %s_Initialize failed: %i", h->kind->serviceTag, h->kind->engineTag,
             rc);
        return -2;
    }
    return 0;
}

int DefinitionService_Stop(DefinitionService* h) {
    if (!h) return -1;
    KLOG(NLOG_DBG, h->kind->serviceTag, "%s_Stop();", h->kind->serviceTag);
    if (h->engine) {
        DefinitionEngine_SyncAll(h->engine);
        DefinitionEngine_Dispose(h->engine);
        h->engine = nullptr;
    }
    return 0;
}

void DefinitionService_Work(DefinitionService* h, uint64_t now) {
    if (h && h->engine) DefinitionEngine_Work(h->engine, now);
}

int DefinitionService_Received(DefinitionService* h, ComMessage* message, json_t* params, json_t** reply) {
    if (!h || !h->engine) return -1;
    return DefinitionEngine_HandleMessage(h->engine, message, params, reply);
}

void DefinitionService_Dispose(DefinitionService** holder) {
    if (!holder || !*holder) return;
    DefinitionService* h = *holder;
    // The registry stops the service as it takes it off; without a registry we stop it here.
    if (h->service) Services_Unregister(h->service);
    h->service = nullptr;
    DefinitionService_Stop(h);
    h->~DefinitionService();
    WAllocator_Free(h);
    *holder = nullptr;
}

// ---- engine ----

int DefinitionEngine_Initialize(DefinitionService* holder) {
    if (!holder || !holder->kind) return -1;
    const DefinitionEngine_Kind* kind = holder->kind;
    void* block = WAllocator_Alloc(sizeof(DefinitionEngine));
    if (!block) return -2;
    DefinitionEngine* engine = new (block) DefinitionEngine{};
    engine->kind = kind;
    LinkedList_Initialize(&engine->definitions);
    LinkedList_Initialize(&engine->files);
    if (Folder_Create(kind->key) < 0) {
        ELOG(engine, NLOG_ERR, "%s: Failed to create folder '%s'", kind->engineTag, kind->key);
        engine->~DefinitionEngine();
        WAllocator_Free(block);
        return -3;
    }
    if (kind->extraFolder && Folder_Create(kind->extraFolder) < 0)
        ELOG(engine, NLOG_ERR, "%s: Failed to create folder '%s'", kind->engineTag, kind->extraFolder);
    int loaded = DefinitionEngine_LoadAll(engine);
    ELOG(engine, NLOG_INF, "%s: Loaded %i %s", kind->engineTag, loaded, kind->loadedWhat);
    holder->engine = engine;
    if (DefinitionEngine_RegisterDevice(engine) != 0)
        ELOG(engine, NLOG_ERR, "%s: Warning — failed to set up VirtualDevice", kind->engineTag);
    if (engine->device)
        for (LinkedList_Node* node = engine->definitions.head; node; node = node->next)
            DefinitionEngine_EnsurePoint(engine, node->item);
    return 0;
}

void DefinitionEngine_Dispose(DefinitionEngine* engine) {
    if (!engine) return;
    DefinitionEngine_SyncAll(engine);
    while (void* definition = LinkedList_RemoveFirst(&engine->definitions))
        StepsOf(engine).dispose(&definition);
    LinkedList_Dispose(&engine->definitions);
    ForgetAllFiles(engine);
    // The model stays with the manager, ownerless until the next start takes it over.
    if (engine->model && g_VirtualManager && LinkedList_IndexOf(&g_VirtualManager->models, engine->model) >= 0)
        engine->model->context = nullptr;
    engine->~DefinitionEngine();
    WAllocator_Free(engine);
}

namespace {

// A definition file read at load: its entry name, its JSON, and whether the
// name is the canonical text of the id inside.
struct LoadedFile {
    std::string name;
    json_t* json = nullptr;
    bool ownName = false;
};

// The canonical text of the file's id, or false when it has none.
bool FileId(const json_t* json, ::uuid* id) {
    const char* text = js_getString(json, "id");
    return text && uuid_Validate(text) && uuid_Parse(id, text) == 0;
}

} // namespace

int DefinitionEngine_LoadAll(DefinitionEngine* engine) {
    if (!engine) return 0;
    const DefinitionEngine_Kind* kind = engine->kind;
    FolderListing listing;
    if (Folder_Open(&listing, kind->key) != 0) {
        ELOG(engine, NLOG_ERR, "%s: Failed to open folder '%s'", kind->engineTag, kind->key);
        return 0;
    }
    std::vector<LoadedFile> files;
    for (; Folder_HasNext(&listing); Folder_Next(&listing)) {
        FolderItem item;
        if (Folder_ReadItem(&listing, &item) != 0 || item.isDirectory) continue;
        const char* dot = strrchr(item.name, '.');
        if (!dot || strcmp(dot, ".json") != 0) continue;
        char path[FOLDER_PATH_MAX + 1];
        snprintf(path, sizeof path, "%s/%s", kind->key, item.name);
        json_error_t error{};
        json_t* json = jansson_load_file(path, 0, &error);
        if (!json) {
            ELOG(engine, NLOG_ERR, "%s: Failed to load %s — %s", kind->engineTag, path, error.text);
            continue;
        }
        ::uuid id;
        std::string stem(item.name, (size_t)(dot - item.name));
        files.push_back({item.name, json, FileId(json, &id) && stem == id.text});
    }
    Folder_Close(&listing);
    // Files named by their own id first, then the others, each in byte order.
    std::sort(files.begin(), files.end(), [](const LoadedFile& a, const LoadedFile& b) {
        if (a.ownName != b.ownName) return a.ownName;
        return strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    int loaded = 0;
    for (LoadedFile& file : files) {
        char path[FOLDER_PATH_MAX + 1];
        snprintf(path, sizeof path, "%s/%s", kind->key, file.name.c_str());
        json_t* json = file.json;
        ::uuid id;
        if (FileId(json, &id) && DefinitionEngine_FindByID(engine, id.text)) {
            ELOG(engine, NLOG_WRN, "%s: %s holds the id %s, loaded already; left alone", kind->engineTag, path,
                 id.text);
            RememberFile(engine, id.text, file.name.c_str());
            jansson_decref(json);
            continue;
        }
        void* definition = nullptr;
        int rc = StepsOf(engine).load(json, &definition);
        if (rc != 0) {
            ELOG(engine, NLOG_ERR, "%s: Failed to parse %s (err=%i)", kind->engineTag, path, rc);
            jansson_decref(json);
            continue;
        }
        if (LinkedList_AddLast(&engine->definitions, definition) != 0 ||
            !RememberFile(engine, StepsOf(engine).id(definition), file.name.c_str())) {
            // Not listed, or its file not known: it is neither run nor saved over.
            LinkedList_Remove(&engine->definitions, definition);
            StepsOf(engine).dispose(&definition);
            continue;
        }
        loaded++;
    }
    return loaded;
}

void DefinitionEngine_Work(DefinitionEngine* engine, uint64_t now) {
    if (!engine) return;
    // A manager that appeared after ours went (or before it let us register) takes our model again.
    if (!engine->model && g_VirtualManager && now >= engine->modelRetry) {
        DefinitionEngine_RegisterDevice(engine);
        if (!engine->model) engine->modelRetry = now + DEFINITIONENGINE_RETRY_MS;
    }
    for (LinkedList_Node* node = engine->definitions.head; node; node = node->next) {
        void* definition = node->item;
        if (engine->device && now >= engine->pointRetry && !DefinitionEngine_HasAllPoints(engine, definition) &&
            DefinitionEngine_EnsurePoint(engine, definition) != 0)
            engine->pointRetry = now + DEFINITIONENGINE_RETRY_MS;
        StepsOf(engine).work(definition, now);
    }
}

void DefinitionEngine_SyncAll(DefinitionEngine* engine) {
    if (!engine || !StepsOf(engine).sync) return;
    for (LinkedList_Node* node = engine->definitions.head; node; node = node->next)
        StepsOf(engine).sync(node->item);
}

int DefinitionEngine_HandleMessage(DefinitionEngine* engine, ComMessage* message, json_t* params, json_t** reply) {
    if (!engine || !message || !reply) return -1;
    const char* method = MethodOf(message, params);
    if (!method) {
        *reply = MakeError("Missing 'method'");
        return -2;
    }
    for (const Method& m : kMethods) {
        if (strcmp(m.name, method) != 0) continue;
        if (m.changes && !wComSession_IsAuthenticated(message)) {
            ELOG(engine, NLOG_DBG, "%s: \"%s\" refused: sender not authenticated", engine->kind->engineTag, m.name);
            return -1;
        }
        *reply = m.handle(engine, params);
        return 0;
    }
    *reply = MakeError("Unknown method");
    return -3;
}

json_t* DefinitionEngine_HandleList(DefinitionEngine* engine, json_t*) {
    json_t* list = jansson_array();
    for (LinkedList_Node* node = engine->definitions.head; node; node = node->next)
        jansson_array_append_new(list, StepsOf(engine).summary(node->item));
    return list;
}

json_t* DefinitionEngine_HandleGet(DefinitionEngine* engine, json_t* params) {
    json_t* error = nullptr;
    void* definition = Lookup(engine, params, &error);
    if (!definition) return error;
    return StepsOf(engine).details(definition, params);
}

json_t* DefinitionEngine_HandleCreate(DefinitionEngine* engine, json_t* params) {
    if (!jansson_is_object(params)) return MakeError("Missing request body");
    json_t* wrapped = jansson_object_get(params, "definition");
    json_t* copy = jansson_deep_copy(jansson_is_object(wrapped) ? wrapped : params);
    if (!copy) return MakeError("Failed to copy definition");
    ::uuid id;
    uuid_Generate(&id);
    jansson_object_set_new(copy, "id", jansson_string(id.text));
    void* definition = nullptr;
    int rc = StepsOf(engine).load(copy, &definition);
    if (rc != 0) {
        if (engine->kind->logInitFailure) ELOG(engine, NLOG_ERR, "Failed to initialize %s (err=%i)", engine->kind->noun, rc);
        jansson_decref(copy);
        return RefusalError(engine, "Failed to initialize %s", rc);
    }
    if (StepsOf(engine).created) StepsOf(engine).created(definition);
    if (StepsOf(engine).save(definition, nullptr) != 0) {
        StepsOf(engine).dispose(&definition);
        return NounError(engine, "Failed to save %s file");
    }
    if (LinkedList_AddLast(&engine->definitions, definition) != 0) {
        char path[FOLDER_PATH_MAX + 1];
        snprintf(path, sizeof path, "%s/%s.json", engine->kind->key, id.text);
        File_Remove(path);
        StepsOf(engine).dispose(&definition);
        return NounError(engine, "Failed to initialize %s");
    }
    if (engine->device) DefinitionEngine_EnsurePoint(engine, definition);
    return jansson_pack("{s:b, s:s}", "ok", 1, "id", id.text);
}

json_t* DefinitionEngine_HandleUpdate(DefinitionEngine* engine, json_t* params) {
    json_t* error = nullptr;
    void* old = Lookup(engine, params, &error);
    if (!old) return error;
    const DefinitionEngine_Steps& steps = StepsOf(engine);
    json_t* held = steps.json(old);
    json_t* copy = held ? jansson_deep_copy(held) : jansson_object();
    if (!copy) return MakeError("Failed to copy old definition");
    const char* key;
    json_t* value;
    jansson_object_foreach(params, key, value) {
        if (strcmp(key, "id") == 0 || strcmp(key, "method") == 0) continue;
        jansson_object_set_new(copy, key, jansson_deep_copy(value));
    }
    // The definition's own id text, canonical: the file it is saved under.
    jansson_object_set_new(copy, "id", jansson_string(steps.id(old)));
    void* updated = nullptr;
    int rc = steps.load(copy, &updated);
    if (rc != 0) {
        jansson_decref(copy);
        return RefusalError(engine, "Failed to initialize updated %s", rc);
    }
    // The file it came from is rewritten: no second file of the id appears.
    char path[FOLDER_PATH_MAX + 1];
    SourcePath(engine, steps.id(old), path, sizeof path);
    if (steps.save(updated, path) != 0) {
        steps.dispose(&updated);
        return NounError(engine, "Failed to save %s file");
    }
    if (!SameText(js_getString(held, "name"), js_getString(steps.json(updated), "name")))
        DefinitionEngine_RemovePoint(engine, old);
    DefinitionEngine_RemoveDefinition(engine, old);
    steps.dispose(&old);
    if (LinkedList_AddLast(&engine->definitions, updated) != 0) {
        // Saved but not listed: it loads again at the next start.
        steps.dispose(&updated);
        return NounError(engine, "Failed to initialize updated %s");
    }
    if (engine->device) DefinitionEngine_EnsurePoint(engine, updated);
    return MakeOK("Updated");
}

json_t* DefinitionEngine_HandleDelete(DefinitionEngine* engine, json_t* params) {
    json_t* error = nullptr;
    void* definition = Lookup(engine, params, &error);
    if (!definition) return error;
    const DefinitionEngine_Steps& steps = StepsOf(engine);
    // Every file of the id goes first, or the definition would be back at the
    // next start: one that stays keeps everything as it was.
    if (!RemoveFiles(engine, steps.id(definition))) return NounError(engine, "Failed to delete %s file");
    ForgetFiles(engine, steps.id(definition));
    DefinitionEngine_RemovePoint(engine, definition);
    if (steps.deleteOutput) steps.deleteOutput(definition);
    DefinitionEngine_RemoveDefinition(engine, definition);
    steps.dispose(&definition);
    return MakeOK("Deleted");
}

void* DefinitionEngine_FindByID(DefinitionEngine* engine, const char* id) {
    if (!engine || !id) return nullptr;
    for (LinkedList_Node* node = engine->definitions.head; node; node = node->next)
        if (strcmp(StepsOf(engine).id(node->item), id) == 0) return node->item;
    return nullptr;
}

int DefinitionEngine_RemoveDefinition(DefinitionEngine* engine, void* definition) {
    if (!engine || !definition) return -1;
    return LinkedList_Remove(&engine->definitions, definition) ? 0 : -1;
}

// ---- device model, device and points ----

int DefinitionEngine_RegisterDevice(DefinitionEngine* engine) {
    if (!engine || !g_VirtualManager) return -1;
    const DefinitionEngine_Kind* kind = engine->kind;
    VirtualDeviceModel* model = VirtualManager_GetModel(kind->key);
    if (model) {
        model->context = engine;
    } else {
        model = VirtualManager_RegisterModel(engine, VIRTUALMANAGER_MODEL_TYPE_DEVICE, kind->key, kind->modelName);
        if (!model) {
            ELOG(engine, NLOG_ERR, "%s: VirtualManager_RegisterModel failed", kind->engineTag);
            return -2;
        }
    }
    model->create = DefinitionEngine_DeviceCreate;
    model->get = kind->deviceGet;
    model->destroy = DefinitionEngine_DeviceDestroy;
    model->detach = DefinitionEngine_DeviceDetach;
    engine->model = model;

    ::uuid id;
    uuid_GenerateHash(&id, kind->deviceHashText);
    VirtualDevice* device = nullptr;
    if (VirtualManager_GetDeviceByID(id.text, &device) == 0) {
        engine->device = device;
        return 0;
    }
    json_t* record = jansson_pack("{s:s, s:s, s:s, s:{}, s:{}}", "id", id.text, "name", kind->modelName, "model",
                                  kind->key, "data", "values");
    if (!record) {
        ELOG(engine, NLOG_ERR, "%s: Failed to build device JSON", kind->engineTag);
        return -3;
    }
    int rc = VirtualManager_CreateDevice(kind->key, record, &device);
    jansson_decref(record);
    if (rc < 0 || !device) {
        ELOG(engine, NLOG_ERR, "%s: VirtualManager_CreateDevice failed (%i)", kind->engineTag, rc);
        return -4;
    }
    engine->device = device;
    ELOG(engine, NLOG_INF, "%s: VirtualDevice ready (id=%s)", kind->engineTag, device->id.text);
    return 0;
}

int DefinitionEngine_DeviceCreate(VirtualDeviceModel*, void* context, json_t*, VirtualDevice* device) {
    DefinitionEngine* engine = (DefinitionEngine*)context;
    if (!engine || !device) return -1;
    engine->device = device;
    ForgetAllPoints(engine);
    for (LinkedList_Node* node = engine->definitions.head; node; node = node->next)
        DefinitionEngine_EnsurePoint(engine, node->item);
    return 0;
}

json_t* DefinitionEngine_DeviceGet(const DefinitionEngine_Kind* kind) {
    return kind ? jansson_pack("{s:s}", "description", kind->deviceDescription) : nullptr;
}

int DefinitionEngine_DeviceDestroy(void* context, const char*) {
    DefinitionEngine* engine = (DefinitionEngine*)context;
    if (!engine) return 0;
    ForgetAllPoints(engine); // the points go with the device
    engine->device = nullptr;
    return 0;
}

void DefinitionEngine_DeviceDetach(VirtualDeviceModel*, void* context) {
    DefinitionEngine* engine = (DefinitionEngine*)context;
    if (!engine) return;
    ForgetAllPoints(engine);
    engine->device = nullptr;
    engine->model = nullptr;
}

bool DefinitionEngine_HasAllPoints(const DefinitionEngine* engine, void* definition) {
    for (int r = 0; r < engine->kind->roleCount; r++)
        if (!*StepsOf(engine).point(definition, r)) return false;
    return true;
}

int DefinitionEngine_EnsureNamedPoint(DefinitionEngine* engine, void* definition, const char* name, uint8_t type,
                                      uint32_t direction, const char* initial, const char* unit,
                                      VirtualPoint** out) {
    if (!out) return -1;
    if (!engine || !engine->device || !name) return -3;
    VirtualPoint* point = nullptr;
    if (VirtualDevice_GetPoint(engine->device, name, &point) == 0) {
        *out = point;
        return 0;
    }
    json_t* description = jansson_pack("{s:s, s:i, s:i, s:s, s:s}", "name", name, "direction", (int)direction,
                                       "type", type < COMVALUE_TYPE_COUNT ? (int)type : (int)COMVALUE_DOUBLE,
                                       "value", initial ? initial : "", "unit", unit ? unit : "");
    if (!description) return -2;
    int rc = VirtualDevice_CreatePoint(engine->device, description, &point);
    if (rc != 0 || !point) {
        ELOG(engine, NLOG_ERR, "Failed to create point '%s' (%i)", name, rc);
        return -3;
    }
    const char* own = definition ? StepsOf(engine).name(definition) : nullptr;
    ELOG(engine, NLOG_INF, "Bound %s '%s' to point '%s'", engine->kind->noun, own && *own ? own : kUnnamed, name);
    *out = point;
    return 0;
}

int DefinitionEngine_EnsurePoint(DefinitionEngine* engine, void* definition) {
    if (!engine || !definition) return -1;
    if (!engine->device) return -2;
    int result = 0;
    for (int r = 0; r < engine->kind->roleCount; r++) {
        const DefinitionEngine_PointRole& role = engine->kind->roles[r];
        char name[DEFINITIONENGINE_POINT_NAME_SIZE];
        role.name(definition, name, sizeof name);
        if (!name[0]) {
            result = -3;
            continue;
        }
        const char* unit = role.definitionUnit ? StepsOf(engine).unit(definition) : "";
        VirtualPoint** slot = StepsOf(engine).point(definition, r);
        VirtualPoint* point = nullptr;
        if (DefinitionEngine_EnsureNamedPoint(engine, definition, name, role.type, role.direction, role.initial,
                                              unit, &point) != 0) {
            *slot = nullptr;
            result = -4 - r;
            continue;
        }
        *slot = point;
    }
    StepsOf(engine).publish(definition);
    return result;
}

void DefinitionEngine_RemovePoint(DefinitionEngine* engine, void* definition) {
    if (!engine || !definition) return;
    for (int r = 0; r < engine->kind->roleCount; r++) {
        VirtualPoint* point = *StepsOf(engine).point(definition, r);
        if (!point) continue;
        *StepsOf(engine).point(definition, r) = nullptr;
        // Definitions sharing the point (one base name) let go before it is freed.
        DropBindings(engine, point);
        if (engine->device) VirtualDevice_DestroyPoint(engine->device, &point);
    }
}
