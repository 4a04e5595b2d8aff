// The logic manager: its record with the storage folder, the cloud session
// and the idle task; the applications it runs; the "LOGIC" model that turns
// virtual devices into running applications; and the "Commit" call.
#include "logics/Logics.h"

#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/OrmuCoreSession.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "logics/Logic.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "wcom/wComSession.h"

#include <cstring>
#include <new>

static const char LOG_TAG[] = "Logics";

// ---- the applications ----

static void DisposeApplications(Logics* m) {
    while (Logic* logic = (Logic*)LinkedList_RemoveFirst(&m->applications)) {
        if (logic->device && logic->device->handle == logic) logic->device->handle = nullptr;
        Logic_Dispose(logic);
    }
}

int Logics_LoadApplication(Logics* manager, VirtualDevice* device, json_t* document, Logic** out) {
    if (!manager) return -1;
    Logic* logic = nullptr;
    int rc = Logic_Initialize(manager, device, document, nullptr, nullptr, &logic);
    if (rc != 0) {
        LOG_DBG("Logic_Initialize: %i", rc);
        return -1;
    }
    if (LinkedList_AddLast(&manager->applications, logic) != 0) {
        Logic_Dispose(logic);
        LOG_DBG("Logic_Initialize: %i", -1);
        return -1;
    }
    if (out) *out = logic;
    return 0;
}

Logic* Logics_GetApplication(Logics* manager, const char* uuidText) {
    ::uuid wanted;
    if (!manager || !uuidText || uuid_Parse(&wanted, uuidText) != 0) return nullptr;
    for (LinkedList_Node* n = manager->applications.head; n; n = n->next) {
        Logic* logic = (Logic*)n->item;
        if (uuid_Compare(&logic->uuid, &wanted) == 0) return logic;
    }
    return nullptr;
}

int Logics_RemoveApplication(Logics* manager, Logic* logic) {
    if (manager && logic) LinkedList_Remove(&manager->applications, logic);
    return 0;
}

void Logics_Work(StateMachineTask*, uint64_t) {}

// ---- the model ----

int Logics_CreateHandle(VirtualDeviceModel*, void* manager, json_t* data, VirtualDevice* device) {
    Logic* logic = nullptr;
    int rc = Logics_LoadApplication((Logics*)manager, device, data, &logic);
    if (rc != 0) {
        LOG_DBG("Logics_CreateHandle: Logics_LoadApplication result: %i", rc);
        return -1;
    }
    if (device) device->handle = logic;
    return 0;
}

json_t* Logics_GetHandle(void*) {
    return jansson_pack("{s:i}", "version", LOGICS_MODEL_VERSION);
}

// The application built on that device. A device's document may carry
// another "id" than the device (a cloud-made device), so the device decides;
// an application without a device answers by its own UUID.
static Logic* ApplicationOfDevice(Logics* m, const char* deviceId) {
    ::uuid wanted;
    if (!m || !deviceId || uuid_Parse(&wanted, deviceId) != 0) return nullptr;
    for (LinkedList_Node* n = m->applications.head; n; n = n->next) {
        Logic* logic = (Logic*)n->item;
        const ::uuid* id = logic->device ? &logic->device->id : &logic->uuid;
        if (uuid_Compare(id, &wanted) == 0) return logic;
    }
    return nullptr;
}

int Logics_DestroyHandle(void* manager, const char* deviceId) {
    Logics* m = (Logics*)manager;
    Logic* logic = ApplicationOfDevice(m, deviceId);
    if (!logic) return 1;
    Logics_RemoveApplication(m, logic);
    if (logic->device && logic->device->handle == logic) logic->device->handle = nullptr;
    Logic_Dispose(logic);
    return 0;
}

void Logics_DetachModel(VirtualDeviceModel* model, void* manager) {
    Logics* m = (Logics*)manager;
    if (!m || m->model != model) return;
    LOG_INF("Logics: the virtual manager is going, %u application(s) end", (unsigned)m->applications.count);
    DisposeApplications(m);
    m->model = nullptr;
}

static void ClearSlots(VirtualDeviceModel* model) {
    model->create = nullptr;
    model->get = nullptr;
    model->destroy = nullptr;
    model->detach = nullptr;
    model->context = nullptr;
}

static void RegisterModel(Logics* m) {
    VirtualDeviceModel* model = VirtualManager_RegisterModel(m, VIRTUALMANAGER_MODEL_TYPE_PROCESS, LOGICS_MODEL_KEY,
                                                             LOGICS_MODEL_NAME);
    if (!model) {
        LOG_ERR("Logics_Initialize: the model %s cannot be registered; no application can run", LOGICS_MODEL_KEY);
        return;
    }
    model->dataHeld = 1; // never loaded from the device folder
    model->create = Logics_CreateHandle;
    model->get = Logics_GetHandle;
    model->destroy = Logics_DestroyHandle;
    model->detach = Logics_DetachModel;
    m->model = model;
}

// ---- life ----

static void Release(Logics* m) {
    // Nothing of the model reaches this record any more, whatever comes next.
    if (m->model) ClearSlots(m->model);
    if (m->session) {
        ComMessage_FuncOut_Clear(&m->session->upper);
        OrmuCore_UnSpawnSession(m->session);
        m->session = nullptr;
    }
    if (m->task) StateMachineWorker_DeleteTask(m->task);
    m->task = nullptr;
    DisposeApplications(m);
    // Its devices leave the list with it; their files stay.
    if (m->model && g_VirtualManager) VirtualManager_UnregisterModel(m->model);
    m->model = nullptr;
    LinkedList_Dispose(&m->applications);
    wString_Dispose(&m->storage);
    m->~Logics();
    WAllocator_Free(m);
}

int Logics_Initialize(Logics** out) {
    void* memory = WAllocator_Calloc(sizeof(Logics));
    if (!memory) return -1;
    Logics* m = new (memory) Logics{};
    LinkedList_Initialize(&m->applications);
    if (wString_Initialize(&m->storage, 16) != 0 || wString_Set(&m->storage, LOGICS_STORAGE_FOLDER) != 0) {
        Release(m);
        return -1;
    }
    if (Folder_Create(m->storage.buffer) < 0 || !Folder_Exists(m->storage.buffer)) {
        LOG_ERR("Logics_Initialize: the folder %s cannot be created", m->storage.buffer);
        Release(m);
        return -4;
    }
    // Rewrites cut short by a kill leave "<uuid>.json.~tmp" behind.
    static const char* const endings[] = {".json"};
    File_RemoveLeftoversIn(m->storage.buffer, endings, 1);

    int rc = OrmuCore_SpawnChannel(OrmuCore_Spawn::Logics, nullptr, m, Logics_JSONMessageReceived, &m->session);
    if (rc == -2 || rc == -4) {
        m->session = nullptr;
        LOG_INF("Logics_Initialize: no cloud device (%i), running without the session", rc);
    } else if (rc != 0) {
        m->session = nullptr;
        LOG_ERR("Failed to initialize session for Logics!");
        Release(m);
        return -5;
    }
    m->task = StateMachineWorker_CreateTask(m, Logics_Work, LOGICS_TASK_NAME, LOGICS_TASK_NAME);
    if (!m->task) {
        Release(m);
        return -6;
    }
    RegisterModel(m);
    if (out) *out = m;
    return 0;
}

int Logics_Dispose(Logics* manager) {
    if (manager) Release(manager);
    return 0;
}

// ---- the cloud session ----

static int Answer(json_t** reply, int code, const char* text) {
    if (reply) *reply = jansson_string(text);
    return code;
}

// The commit step: the staged edit of the application's device becomes its
// document; the device's model slots rebuild the application.
static int Commit(Logic* logic) {
    if (!logic->device) return -1;
    return VirtualDevice_CommitData(logic->device);
}

int Logics_JSONMessageReceived(void* manager, ComMessage* message, json_t* params, json_t** reply, void*) {
    Logics* m = (Logics*)manager;
    if (!message || message->method.type != COMVALUE_STRING || strcmp((const char*)message->method.content, "Commit"))
        return 0;
    if (!m || !wComSession_IsAuthenticated(message)) return -1;
    json_t* version = jansson_is_object(params) ? jansson_object_get(params, "version") : nullptr;
    if (!jansson_is_integer(version) || jansson_integer_value(version) != LOGICS_COMMIT_VERSION)
        return Answer(reply, -1, "Unknown request version!");
    json_t* id = jansson_object_get(params, "uuid");
    if (!jansson_is_string(id)) return Answer(reply, -2, "No uuid in request!");
    Logic* logic = Logics_GetApplication(m, jansson_string_value(id));
    if (!logic) return Answer(reply, -3, "Failed to find app!");
    VirtualDevice* device = logic->device;
    int rc = Commit(logic); // `logic` is gone now, whatever the result
    if (rc != 0) {
        LOG_DBG("Logic_Commit: %i", rc);
        return Answer(reply, -4, "Failed to commit .save file!");
    }
    VirtualManager_InvalidateHash();
    VirtualDevice_InvalidateHash(device);
    return Answer(reply, 0, "OK");
}
