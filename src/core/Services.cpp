// Services: the service registry and the life of each service record. The
// registry (g_Services) owns the records in its list; a record's owner fills
// its context and callbacks after registering it and unregisters it before
// freeing that context. The task "Services" walks the list on every pass and
// starts, works or stops each record by its enabled flag; the sub-sessions
// hand cloud calls to Services_JSONMessageReceived (the registry) and
// Service_MessageReceived (each service).
#include "core/Services.h"

#include <cstdio>
#include <cstring>

#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/JSON.h"
#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/OrmuCoreSession.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "wcom/wComSession.h"

static const char LOG_TAG[] = "Services";

Services* g_Services = nullptr;

// "apps/<uuid>" and "apps/<uuid>/config.json" of a record.
static void FolderOf(const Service* service, char* out, size_t size) {
    snprintf(out, size, "%s/%s", SERVICES_FOLDER, service->uuid.text);
}
static void ConfigPathOf(const Service* service, char* out, size_t size) {
    snprintf(out, size, "%s/%s/%s", SERVICES_FOLDER, service->uuid.text, SERVICES_CONFIG_FILE);
}

static void CopyCut(char* out, size_t size, const char* text) {
    snprintf(out, size, "%s", text ? text : "");
}

// Compact text with sorted members (released with jansson_free_text), so two
// objects with the same members compare equal whatever their order.
static char* CompactText(const json_t* value) {
    return jansson_dumps(value, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
}

static void LogJSON(const char* format, const json_t* value) {
    if (!NLog_ShouldLog(NLOG_DBG, LOG_TAG)) return;
    char* text = value ? CompactText(value) : nullptr;
    NLog_Write(NLOG_DBG, LOG_TAG, __FILE_NAME__, __LINE__, format, text ? text : "null");
    jansson_free_text(text);
}

bool Service_IsTrueLike(const json_t* value) {
    if (jansson_is_true(value)) return true;
    if (jansson_is_integer(value)) return jansson_integer_value(value) > 0;
    if (jansson_is_real(value)) return jansson_real_value(value) > 0;
    return false;
}

static bool IsBooleanLike(const json_t* value) {
    return jansson_is_boolean(value) || jansson_is_integer(value) || jansson_is_real(value);
}

static json_t* DefaultSettings(uint8_t enabled) {
    return jansson_pack("{s:i,s:b,s:{}}", "version", SERVICE_CONFIG_VERSION, "enabled", enabled ? 1 : 0,
                        "app");
}

// ---- one service ----

int Service_LoadConfig(Service* service) {
    jansson_decrefp(&service->config);
    char path[FILE_PATH_MAX];
    ConfigPathOf(service, path, sizeof path);
    File_RemoveLeftover(path); // a rewrite cut short by a kill
    json_error_t error{};
    json_t* config = jansson_load_file(path, 0, &error);
    if (!jansson_is_object(config)) {
        if (config) snprintf(error.text, sizeof error.text, "%s", "not an object");
        jansson_decref(config);
        return LOG_FAIL(-1, "Service_LoadConfig(%s): Failed to load config.json > %s", service->uuid.text,
                        error.text);
    }
    json_t* version = jansson_object_get(config, "version");
    int number = !version                      ? SERVICE_CONFIG_VERSION
                 : jansson_is_integer(version) ? (int)jansson_integer_value(version)
                                               : -1;
    if (number != SERVICE_CONFIG_VERSION) {
        jansson_decref(config);
        return LOG_FAIL(-2, "Service_LoadConfig(%s): Unknown version > %i", service->uuid.text, number);
    }
    // A file whose "app" is missing or not an object holds no settings of the
    // service yet: it starts from {} (written with the next save).
    if (!jansson_is_object(jansson_object_get(config, "app")))
        jansson_object_set_new(config, "app", jansson_object());
    service->config = config;
    json_t* enabled = jansson_object_get(config, "enabled");
    if (!IsBooleanLike(enabled)) return 1;
    service->enabled = Service_IsTrueLike(enabled) ? 1 : 0;
    return 0;
}

int Service_SaveConfig(Service* service, int reset) {
    if (reset || !service->config) {
        json_t* fresh = DefaultSettings(service->enabled);
        if (!fresh)
            return LOG_FAIL(-2, "Service_SaveConfig(%s): Failed to save config.json > Errorcode = %i",
                            service->uuid.text, -1);
        jansson_decref(service->config);
        service->config = fresh;
    }
    char path[FILE_PATH_MAX];
    ConfigPathOf(service, path, sizeof path);
    int rc = jansson_dump_file(service->config, path, JSON_INDENT(1));
    if (rc != 0)
        return LOG_FAIL(-2, "Service_SaveConfig(%s): Failed to save config.json > Errorcode = %i",
                        service->uuid.text, rc);
    return 0;
}

// A settings file this build cannot read is kept beside the defaults that
// replace it, so its settings are not lost: another version's (a newer
// build's, after a downgrade) as "config.json.v<version>", an unreadable one
// as "config.json.bad". `loaded` is Service_LoadConfig's result.
static void KeepAside(const Service* service, int loaded) {
    char path[FILE_PATH_MAX], aside[FILE_PATH_MAX + 32];
    ConfigPathOf(service, path, sizeof path);
    if ((loaded != -1 && loaded != -2) || !File_Exist(path)) return;
    json_t* config = loaded == -2 ? jansson_load_file(path, 0, nullptr) : nullptr;
    json_t* version = jansson_object_get(config, "version");
    if (jansson_is_integer(version))
        snprintf(aside, sizeof aside, "%s.v%lld", path, (long long)jansson_integer_value(version));
    else
        snprintf(aside, sizeof aside, "%s.bad", path);
    jansson_decref(config);
    if (File_Rename(path, aside) == 0)
        LOG_WRN("Service_Initialize(%s): config.json kept as %s, defaults written", service->uuid.text, aside);
    else
        LOG_ERR("Service_Initialize(%s): config.json cannot be kept as %s", service->uuid.text, aside);
}

int Service_Initialize(Service* service, const char* uuidText, const char* name, const char* icon,
                       uint8_t enabledDefault) {
    *service = Service{};
    if (!uuidText || uuid_Parse(&service->uuid, uuidText) != 0) return -1;
    CopyCut(service->name, sizeof service->name, name);
    CopyCut(service->icon, sizeof service->icon, icon);

    char folder[FILE_PATH_MAX];
    FolderOf(service, folder, sizeof folder);
    int rc = Folder_Create(folder);
    LOG_DBG("Folder_Create(%s): %i", folder, rc);

    service->enabled = enabledDefault ? 1 : 0;
    rc = Service_LoadConfig(service);
    if (rc != 0) {
        // Unreadable, another version, or no usable "enabled": the defaults.
        KeepAside(service, rc);
        rc = Service_SaveConfig(service, 1);
        if (rc != 0) {
            LOG_ERR("Service_Initialize(%s): Failed to save config.json > Errorcode = %i", service->uuid.text,
                    rc);
            jansson_decrefp(&service->config);
            return -2;
        }
    }

    ComValue channel;
    channel.type = COMVALUE_UUID;
    channel.length = UUID_SIZE;
    memcpy(channel.content, service->uuid.data, UUID_SIZE);
    rc = OrmuCore_SpawnChannel(OrmuCore_Spawn::Service, &channel, service, Service_MessageReceived,
                               &service->session);
    if (rc == 0 && service->session) {
        LOG_DBG("wComSession_Spawn(%s): Success", service->uuid.text);
    } else {
        service->session = nullptr;
        LOG_DBG("wComSession_Spawn(%s): %i", service->uuid.text, rc);
    }
    LOG_INF("Service_Initialize(%s): %s (started: %s)", service->uuid.text, service->name,
            service->started ? "True" : "False");
    return 0;
}

int Service_InitializePtr(const char* uuidText, const char* name, const char* icon, uint8_t enabledDefault,
                          Service** out) {
    Service* service = (Service*)WAllocator_Calloc(sizeof(Service));
    if (!service)
        return LOG_FAIL(-1, "Service_InitializePtr: Failed to initialize Service. Errorocode: %i", -1);
    int rc = Service_Initialize(service, uuidText, name, icon, enabledDefault);
    if (rc != 0) {
        WAllocator_Free(service);
        return LOG_FAIL(-2, "Service_InitializePtr: Failed to initialize Service. Errorocode: %i", rc);
    }
    *out = service;
    return 0;
}

json_t* Service_GetConfig(Service* service) {
    if (!service || !service->config) return nullptr;
    json_t* app = jansson_object_get(service->config, "app");
    return app ? jansson_incref(app) : nullptr;
}

int Service_SetConfig(Service* service, json_t* proposed) {
    if (!service->Configure) return -1;
    json_t* current = Service_GetConfig(service); // kept alive while Configure runs
    LogJSON("old_config: %s", current);
    json_t* offered = proposed ? jansson_incref(proposed) : jansson_object();
    json_t* accepted = service->Configure(service->context, offered);
    jansson_decref(offered);
    if (!accepted) {
        jansson_decref(current);
        return LOG_FAIL(-2, "Failed to configure service %s!", service->name);
    }
    LogJSON("new_config: %s", accepted);
    char* before = current ? CompactText(current) : nullptr;
    char* after = CompactText(accepted);
    bool changed = !before || !after || strcmp(before, after) != 0;
    jansson_free_text(before);
    jansson_free_text(after);
    jansson_decref(current);
    if (!changed) {
        LOG_DBG("no change in config!");
        jansson_decref(accepted);
        return 1;
    }
    if (!service->config) service->config = DefaultSettings(service->enabled);
    if (!service->config) {
        jansson_decref(accepted);
        return LOG_FAIL(-3, "Failed to save service config! Errorcode: %i", -1);
    }
    jansson_object_set_new(service->config, "app", accepted);
    int rc = Service_SaveConfig(service, 0);
    if (rc != 0) return LOG_FAIL(-3, "Failed to save service config! Errorcode: %i", rc);
    return 0;
}

int Service_UpdateConfig(Service* service, json_t* update) {
    if (!jansson_is_object(update)) {
        LOG_DBG("Service_UpdateConfig: _Config is NULL");
        return -1;
    }
    json_t* current = Service_GetConfig(service);
    json_t* copy = current ? jansson_deep_copy(current) : jansson_object();
    jansson_decref(current);
    if (!copy) return -1;
    LogJSON("Original: %s", copy);
    LogJSON("Update: %s", update);
    JSON_update(update, copy);
    LogJSON("New: %s", copy);
    int rc = Service_SetConfig(service, copy);
    jansson_decref(copy);
    return rc;
}

static bool MethodIs(const ComMessage* message, const char* name) {
    return message->method.type == COMVALUE_STRING && strcmp((const char*)message->method.content, name) == 0;
}

int Service_MessageReceived(void* context, ComMessage* message, json_t* params, json_t** reply, void* data) {
    Service* service = (Service*)context;
    if (!wComSession_IsDecrypted(message)) {
        ComMessage_Print("Service_MessageReceived: Message not decrypted!", message);
        return -1;
    }
    if (MethodIs(message, "read_config")) {
        *reply = Service_GetConfig(service);
        return 0;
    }
    if (MethodIs(message, "write_config")) {
        // A settings write changes state: only for an authenticated sender.
        if (!wComSession_IsAuthenticated(message)) return -1;
        int rc = Service_UpdateConfig(service, params);
        if (rc != 0) {
            LOG_DBG("Service_UpdateConfig: %i", rc);
            return -1;
        }
        *reply = Service_GetConfig(service);
        return 0;
    }
    if (!service->MessageReceived) return 0;
    return service->MessageReceived(service->context, message, params, reply, data);
}

int Service_Start(Service* service) {
    if (service->started) return 1;
    // How a service receives its settings before it starts.
    json_t* app = Service_GetConfig(service);
    Service_SetConfig(service, app);
    jansson_decref(app);
    if (service->Start) {
        int rc = service->Start(service->context);
        if (rc != 0)
            return LOG_FAIL(-1, "Service_Work(%s): Failed to start > Errorcode = %i", service->uuid.text, rc);
    }
    service->started = 1;
    return 0;
}

int Service_Stop(Service* service) {
    if (!service->started) return 1;
    if (service->Stop) {
        int rc = service->Stop(service->context);
        if (rc != 0)
            return LOG_FAIL(-1, "Service_Work(%s): Failed to stop > Errorcode = %i", service->uuid.text, rc);
    }
    service->started = 0;
    return 0;
}

void Service_Work(Service* service, uint64_t now) {
    if (service->enabled) {
        if (!service->started) Service_Start(service);
        if (service->started && service->Work) service->Work(service->context, now);
    } else if (service->started) {
        Service_Stop(service);
    }
}

static int SetEnabled(Service* service, uint8_t enabled, const char* operation) {
    if (!service) return -1;
    if (service->enabled == enabled) return 0;
    service->enabled = enabled;
    if (service->config) jansson_object_set_new(service->config, "enabled", jansson_boolean(enabled));
    int rc = Service_SaveConfig(service, 0);
    if (rc != 0)
        return LOG_FAIL(-2, "%s(%s): Failed to save config.json > Errorcode = %i", operation,
                        service->uuid.text, rc);
    LOG_DBG("%s(%s): %s", operation, service->uuid.text, service->name);
    return 0;
}

int Service_Enable(Service* service) {
    return SetEnabled(service, 1, "Service_Enable");
}

int Service_Disable(Service* service) {
    return SetEnabled(service, 0, "Service_Disable");
}

void Service_Dispose(Service* service) {
    if (!service) return;
    LOG_DBG("Service_Dispose(%s): %s", service->uuid.text, service->name);
    if (Service_Stop(service) < 0)
        LOG_ERR("Service_Dispose(%s): Failed to stop service!", service->uuid.text);
    // The record goes in any case: its settings go with it.
    jansson_decrefp(&service->config);
    if (service->session) {
        ComMessage_FuncOut_Clear(&service->session->upper);
        OrmuCore_UnSpawnSession(service->session);
        service->session = nullptr;
    }
}

void Service_DisposePtr(Service** service) {
    if (!service || !*service) return;
    Service_Dispose(*service);
    WAllocator_Free(*service);
    *service = nullptr;
}

// ---- registry ----

int Services_Register(const char* uuidText, const char* name, const char* icon, uint8_t enabledDefault,
                      Service** out) {
    if (!g_Services)
        return LOG_FAIL(-1, "{Services} Services_Register: Failed to initialize Service. Errorocode: %i", -3);
    Service* service = nullptr;
    int rc = Service_InitializePtr(uuidText, name, icon, enabledDefault, &service);
    if (rc != 0)
        return LOG_FAIL(-1, "{Services} Services_Register: Failed to initialize Service. Errorocode: %i", rc);
    if (LinkedList_AddLast(&g_Services->list, service) != 0) {
        Service_DisposePtr(&service);
        return LOG_FAIL(-1, "{Services} Services_Register: Failed to initialize Service. Errorocode: %i", -1);
    }
    LOG_INF("{Services} Registered service: %s", service->name);
    if (out) *out = service;
    return 0;
}

int Services_Get(const char* uuidText, Service** out) {
    if (!g_Services || !uuidText) return 1;
    for (LinkedList_Node* node = g_Services->list.head; node; node = node->next) {
        Service* service = (Service*)node->item;
        if (strcmp(service->uuid.text, uuidText) == 0) {
            if (out) *out = service;
            return 0;
        }
    }
    return 1;
}

int Services_Unregister(Service* service) {
    if (!g_Services || !service) return 1;
    LinkedList_Node* node = g_Services->list.head;
    while (node && node->item != service)
        node = node->next;
    if (!node) return 1;
    // The walk goes on with the node after the one removed.
    if (g_Services->walkNext == node) g_Services->walkNext = node->next;
    LinkedList_Remove(&g_Services->list, service);
    if (service == g_Services->walking) {
        // Its own callback is still running: the walk frees it afterwards.
        g_Services->walkingRemoved = 1;
        return 0;
    }
    Service_DisposePtr(&service);
    return 0;
}

void Services_Work(StateMachineTask*, uint64_t now) {
    if (!g_Services || g_Services->walking) return;
    for (LinkedList_Node* node = g_Services->list.head; node;) {
        Service* service = (Service*)node->item;
        g_Services->walkNext = node->next;
        g_Services->walking = service;
        g_Services->walkingRemoved = 0;
        Service_Work(service, now);
        g_Services->walking = nullptr;
        if (g_Services->walkingRemoved) Service_DisposePtr(&service);
        node = g_Services->walkNext;
    }
    g_Services->walkNext = nullptr;
}

void Services_LoadDynamics() {
    FolderListing listing;
    if (Folder_Open(&listing, SERVICES_FOLDER) != 0) return;
    for (; Folder_HasNext(&listing); Folder_Next(&listing)) {
        FolderItem item;
        if (Folder_ReadItem(&listing, &item) != 0) continue;
        if (!item.isDirectory || item.isSymlink) continue;
        // Only the canonical lower-case text: the record's own folder is named by it.
        ::uuid id;
        if (uuid_Parse(&id, item.name) != 0 || strcmp(id.text, item.name) != 0) continue;
        char path[FILE_PATH_MAX];
        snprintf(path, sizeof path, "%s/%s/%s", SERVICES_FOLDER, item.name, SERVICES_CONFIG_FILE);
        // Every app folder is met here at start-up, registered later or not.
        File_RemoveLeftover(path);
        json_t* config = jansson_load_file(path, 0, nullptr);
        if (jansson_is_object(config) && jansson_is_true(jansson_object_get(config, "dynamic")) &&
            Service_IsTrueLike(jansson_object_get(config, "enabled"))) {
            const char* name = JSON_getString(config, "app/name", SERVICES_DYNAMIC_DEFAULT_NAME, nullptr);
            char copy[SERVICE_NAME_MAX + 1];
            CopyCut(copy, sizeof copy, name);
            Services_Register(id.text, copy, SERVICES_DYNAMIC_ICON, 1, nullptr);
        }
        jansson_decref(config);
    }
    Folder_Close(&listing);
}

int Services_JSONMessageReceived(void*, ComMessage* message, json_t* params, json_t** reply, void*) {
    ComMessage_Print("Services_JSONMessageReceived", message);
    if (message->method.type != COMVALUE_STRING) return 0;
    if (MethodIs(message, "Discover")) {
        *reply = jansson_object();
        return 0;
    }
    if (MethodIs(message, "list")) {
        json_t* list = jansson_array();
        for (LinkedList_Node* node = g_Services ? g_Services->list.head : nullptr; list && node;
             node = node->next) {
            Service* service = (Service*)node->item;
            jansson_array_append_new(list, jansson_pack("{s:s,s:s,s:s,s:b}", "id", service->uuid.text, "name",
                                                        service->name, "icon", service->icon, "enabled",
                                                        service->enabled ? 1 : 0));
        }
        *reply = list;
        return 0;
    }
    bool enable = MethodIs(message, "enable");
    if (enable || MethodIs(message, "disable")) {
        // Switching a service changes state: only for an authenticated sender.
        if (!wComSession_IsAuthenticated(message)) return -1;
        const char* id = jansson_is_object(params) ? js_getString(params, "id") : nullptr;
        if (!id) return -1;
        Service* service = nullptr;
        if (Services_Get(id, &service) != 0) return -2;
        int rc = enable ? Service_Enable(service) : Service_Disable(service);
        if (rc != 0) {
            LOG_ERR(enable ? "{Services} Failed to enable service %s! Errorcode: %i"
                           : "{Services} Failed to disable service %s! Errorcode: %i",
                    id, rc);
            return -3;
        }
        *reply = jansson_pack("{s:s,s:b}", "id", service->uuid.text, "enabled", service->enabled ? 1 : 0);
        return 0;
    }
    return 0;
}

int Services_InitializeGlobal() {
    if (g_Services) return 1;
    Services* registry = (Services*)WAllocator_Calloc(sizeof(Services));
    if (!registry) return LOG_FAIL(-1, "Services_InitializeGlobal: out of memory");
    *registry = Services{};
    LinkedList_Initialize(&registry->list);
    Folder_Create(SERVICES_FOLDER);
    registry->task = StateMachineWorker_CreateTask(registry, Services_Work, "Services", nullptr);
    if (!registry->task) {
        WAllocator_Free(registry);
        return LOG_FAIL(-2, "Services_InitializeGlobal: the task cannot be created");
    }
    g_Services = registry;
    const char* channel = OrmuCore_GetSpawnEntry(OrmuCore_Spawn::Services).channel;
    int rc = OrmuCore_SpawnChannel(OrmuCore_Spawn::Services, nullptr, registry, Services_JSONMessageReceived,
                                   &registry->session);
    if (rc == 0 && registry->session) {
        LOG_DBG("wComSession_Spawn(%s): Success", channel);
    } else {
        registry->session = nullptr;
        LOG_DBG("wComSession_Spawn(%s): %i", channel, rc);
    }
    Services_LoadDynamics();
    return 0;
}

void Services_DisposeGlobal() {
    if (!g_Services) return;
    // A disposal may unregister later records (a Stop that takes features
    // down): each round takes whatever is first now.
    while (Service* service = (Service*)LinkedList_RemoveFirst(&g_Services->list))
        Service_DisposePtr(&service);
    LinkedList_Dispose(&g_Services->list);
    if (g_Services->session) {
        ComMessage_FuncOut_Clear(&g_Services->session->upper);
        OrmuCore_UnSpawnSession(g_Services->session);
    }
    if (g_Services->task) StateMachineWorker_DeleteTask(g_Services->task);
    WAllocator_Free(g_Services);
    g_Services = nullptr;
}
