// The Logics service: its registry record, the manager's life, and the
// handlers that turn a bundle's logic document into a "LOGIC" device and back.
#include "logics/LogicsService.h"

#include "Libs/jansson.h"
#include "Libs/uuid.h"
#include "core/NLog.h"
#include "core/Services.h"
#include "core/WAllocator.h"
#include "logics/LogicRegistration.h"
#include "logics/Logics.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"

#include <cstring>
#include <new>

static const char LOG_TAG[] = "Logics";

LogicsService* g_LogicsService = nullptr;

// ---- the registration handlers ----

// {"id", "name", "data": document} for the virtual manager, the document
// gaining a reference: 0; -2 not made; -3 a member not set.
static int Describe(const char* id, const char* name, json_t* document, json_t** out) {
    json_t* description = jansson_object();
    if (!description) return -2;
    if (jansson_object_set_new(description, "id", jansson_string(id)) != 0 ||
        jansson_object_set_new(description, "name", jansson_string(name)) != 0 ||
        jansson_object_set(description, "data", document) != 0) {
        jansson_decref(description);
        return -3;
    }
    *out = description;
    return 0;
}

static int RegisterLogic(void*, const char* id, const char* name, json_t* document) {
    // The device is named by the id; only a UUID names the same device at
    // every start and when the bundle takes it back.
    ::uuid parsed;
    if (uuid_Parse(&parsed, id) != 0) {
        LOG_ERR("LogicsService_RegisterLogic: id \"%.64s\" is not a UUID", id);
        return -1;
    }
    json_t* description = nullptr;
    int rc = Describe(parsed.text, name, document, &description);
    if (rc != 0) return rc;
    rc = VirtualManager_CreateDevice(LOGICS_MODEL_KEY, description, nullptr);
    jansson_decref(description);
    if (rc != 0) {
        LOG_ERR("VirtualManager_CreateDevice(%s/%s): %i", LOGICS_MODEL_KEY, id, rc);
        return -4;
    }
    LOG_INF("Registered logic \"%s\" (%s)", name, id);
    return 0;
}

static int UnregisterLogic(void*, const char* id) {
    ::uuid parsed;
    VirtualDevice* device = nullptr;
    // Only a device of the model: another model's device is not a bundle's to take.
    if (uuid_Parse(&parsed, id) != 0 || VirtualManager_GetDeviceByID(parsed.text, &device) != 0 || !device ||
        !device->model || strcmp(device->model->key, LOGICS_MODEL_KEY) != 0)
        return -2;
    VirtualDeviceModel* model = device->model;
    if (model->destroy) model->destroy(model->context, device->id.text); // 1 (already gone) is fine
    int rc = VirtualManager_DestroyDevice(&device, 0);
    if (rc != 0) {
        LOG_ERR("VirtualManager_DestroyDevice(%s): %i", id, rc);
        return -3;
    }
    LOG_INF("Unregistered logic (%s)", id);
    return 0;
}

// ---- the service ----

static void Free(LogicsService* s) {
    if (g_LogicsService == s) g_LogicsService = nullptr;
    s->~LogicsService();
    WAllocator_Free(s);
}

int LogicsService_Initialize() {
    if (g_LogicsService) return 1;
    void* memory = WAllocator_Calloc(sizeof(LogicsService));
    if (!memory) return -1;
    LogicsService* s = new (memory) LogicsService{};
    g_LogicsService = s;
    int rc = Services_Register(LOGICSSERVICE_UUID, LOGICSSERVICE_NAME, LOGICSSERVICE_ICON, 1, &s->service);
    if (rc != 0 || !s->service) {
        LOG_ERR("Services_Register: Failed to initialize Service for %s. Errorocode: %i", LOGICSSERVICE_NAME, rc);
        Free(s);
        return -2;
    }
    s->service->context = s;
    s->service->Start = LogicsService_Start;
    s->service->Stop = LogicsService_Stop;
    rc = Logics_Initialize(&s->manager);
    if (rc != 0) {
        s->manager = nullptr;
        LOG_ERR("Failed to initialize Logics! Errorcode: %i", rc);
        return -3;
    }
    LogicRegistration_Hooks hooks;
    hooks.context = s;
    hooks.registerLogic = RegisterLogic;
    hooks.unregisterLogic = UnregisterLogic;
    LogicRegistration_Set(&hooks);
    LOG_INF("LogicsService_Initialize: the Logics service is up");
    return 0;
}

int LogicsService_Start(void* context) {
    LogicsService* s = (LogicsService*)context;
    if (!s) return -1;
    LOG_DBG("LogicsService_Start();");
    if (!s->manager)
        LOG_WRN("LogicsService_Start: no logic manager since the last stop; the logic applications return at the "
                "next process start");
    return 0;
}

int LogicsService_Stop(void* context) {
    LogicsService* s = (LogicsService*)context;
    if (!s) return -1;
    LOG_DBG("LogicsService_Stop();");
    if (s->manager) {
        LogicRegistration_Set(nullptr);
        Logics_Dispose(s->manager);
        s->manager = nullptr;
    }
    return 0;
}

void LogicsService_Dispose() {
    LogicsService* s = g_LogicsService;
    if (!s) return;
    // The registry runs Stop when the service is started, then frees its record.
    if (s->service) Services_Unregister(s->service);
    s->service = nullptr;
    LogicsService_Stop(s); // the manager of a service that never started
    Free(s);
}
