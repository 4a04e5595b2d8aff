// VirtualManager: the registry of device models and the owner of every
// virtual device (g_VirtualManager). Its task "VirtualManager" works every
// device and point once per round-robin pass; one-shot timers load each
// model's stored devices 1000 ms after its registration. The cloud side (the
// sub-session's methods and the point-update queue, VirtualManagerCloud) is
// reached only through g_VirtualManager_CloudHooks.
#include "points/VirtualManager.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/crc.h"
#include "Libs/jansson.h"
#include "Libs/strlib.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/OrmuCoreSession.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "points/VirtualDevice.h"
#include "points/VirtualPoint.h"
#include "wcom/CloudClientNetwork.h"
#include "wcom/wComDevice.h"
#include "wcom/wComSession.h"

// Keeps models and devices in two lists and finds devices by UUID through a hash index beside the
// device list. Registering a model starts a timer that reads the folder and builds a device from
// each matching file; those devices and the ones made by direct calls take the same creation path
// into list and index. An address "<uuid>.<point>" is split, its device looked up, and the value
// goes to the local point or, when transmitted to a device that is not here, to the cloud queue.
// The work pass keeps its cursor in the manager, so removals must go through Unlist or
// PointLeaving while the node is still linked. VirtualManager_Initialize has to succeed before
// anything else does useful work, and disposal clears the global pointer before it frees devices
// and models.
static const char LOG_TAG[] = "VirtualManager";

VirtualManager* g_VirtualManager = nullptr;
const VirtualManager_CloudHooks VirtualManager_CloudHooks_Default = {
    VirtualManager_JSON_Received, VirtualManager_EnqueueUpdate, VirtualManager_PumpUpdates};
// The two update hooks are read at each call and may be null. The json hook is read once, when
// VirtualManager_Initialize spawns the sub-session, so a replacement has to be in place before
// that.
VirtualManager_CloudHooks g_VirtualManager_CloudHooks = VirtualManager_CloudHooks_Default;

// ---- cloud hooks ----

static int Enqueue(const char* address, const char* value, int remoteSet) {
    // Without a hook the update counts as accepted: callers take only a negative result as a
    // failure.
    return g_VirtualManager_CloudHooks.enqueueUpdate ? g_VirtualManager_CloudHooks.enqueueUpdate(address, value, remoteSet)
                                                     : 0;
}
static void Pump() {
    if (g_VirtualManager_CloudHooks.pumpUpdates) g_VirtualManager_CloudHooks.pumpUpdates();
}

// ---- the device index: open addressing over the UUID bytes ----
// Every pull and push resolves an address, so devices are found by their
// UUID without walking the list.

static uint32_t Slot(const VirtualManager* m, const uint8_t* id) {
    // The bytes are copied out with memcpy because the id need not be aligned for 64-bit reads.
    // Both halves are mixed, so ids that differ in only one half still spread over the table. The
    // final mask works only for a capacity that is a power of two and not 0, so callers need an
    // existing table.
    uint64_t a, b;
    memcpy(&a, id, 8);
    memcpy(&b, id + 8, 8);
    uint64_t h = a ^ (b * 0x9E3779B97F4A7C15ull);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return (uint32_t)h & (m->indexCapacity - 1);
}

uint64_t g_VirtualManager_Generation = 1;

// Needs a live manager; callers check that first. The probe ends at the device or at the first
// empty slot, and the half-full limit kept by IndexReserve guarantees such a slot. An empty slot
// means "not here", which is why IndexRemove may not leave a gap inside a run.
static VirtualDevice* FindByUUID(const uuid* id) {
    VirtualManager* m = g_VirtualManager;
    if (!m->index) return nullptr;
    for (uint32_t i = Slot(m, id->data);; i = (i + 1) & (m->indexCapacity - 1)) {
        VirtualDevice* device = m->index[i];
        if (!device) return nullptr;
        if (memcmp(device->id.data, id->data, UUID_SIZE) == 0) return device;
    }
}

// Checks neither for room nor for duplicates: the caller has reserved the slot with IndexReserve
// and has ruled out a second device with the same UUID.
static void IndexPut(VirtualManager* m, VirtualDevice* device) {
    uint32_t i = Slot(m, device->id.data);
    while (m->index[i]) i = (i + 1) & (m->indexCapacity - 1);
    m->index[i] = device;
    m->indexCount++;
}

// Room for one more, keeping the table at most half full: 0, -1 out of memory.
static int IndexReserve(VirtualManager* m) {
    // With 8 slots and 3 devices, (3 + 1) * 2 = 8 still fits; with 4 devices, (4 + 1) * 2 = 10
    // does not, and the table grows to 16.
    if ((m->indexCount + 1) * 2 <= m->indexCapacity) return 0;
    uint32_t capacity = m->indexCapacity ? m->indexCapacity * 2 : VIRTUALMANAGER_INDEX_START;
    // The new table is allocated before any field changes, so a failure leaves the old index
    // complete and usable.
    VirtualDevice** table = (VirtualDevice**)WAllocator_Calloc(capacity * (uint32_t)sizeof(VirtualDevice*));
    if (!table) return -1;
    VirtualDevice** old = m->index;
    uint32_t oldCapacity = m->indexCapacity;
    m->index = table;
    m->indexCapacity = capacity;
    // IndexPut counts every device again while the old table is moved over. Slots cannot simply be
    // copied, as the wider mask gives many devices another position.
    m->indexCount = 0;
    for (uint32_t i = 0; i < oldCapacity; i++)
        if (old[i]) IndexPut(m, old[i]);
    WAllocator_Free(old);
    return 0;
}

// Takes the device out and moves back the entries of its probe run.
static void IndexRemove(VirtualManager* m, VirtualDevice* device) {
    if (!m->index) return;
    uint32_t mask = m->indexCapacity - 1;
    uint32_t i = Slot(m, device->id.data);
    while (m->index[i] && m->index[i] != device) i = (i + 1) & mask;
    // The search compares pointers, not ids, so a device that was never indexed ends at an empty
    // slot and nothing is removed.
    if (!m->index[i]) return;
    m->index[i] = nullptr;
    m->indexCount--;
    // Say two devices hash to slot 5 and sit in 5 and 6. Emptying 5 would make a lookup of the
    // second stop there and miss it. Each entry up to the next empty slot is therefore lifted out
    // and put in again; the second one lands in 5.
    for (uint32_t j = (i + 1) & mask; m->index[j]; j = (j + 1) & mask) {
        VirtualDevice* moved = m->index[j];
        m->index[j] = nullptr;
        m->indexCount--;
        IndexPut(m, moved);
    }
}

// Takes a listed device off the list and the index.
static void Unlist(VirtualManager* m, VirtualDevice* device) {
    // Runs before the removal because it reads the node's next pointer. A deviceBegun of 0 also
    // tells a VirtualManager_WorkStep that is in the middle of this device that the device is
    // gone.
    if (m->walkDevice && m->walkDevice->item == device) { // the walk goes on with the next device
        m->walkDevice = m->walkDevice->next;
        m->walkPoint = nullptr;
        m->deviceBegun = 0;
    }
    LinkedList_Remove(&m->devices, device);
    // Finds its slot from the device's id, so the device may be disposed only after Unlist has
    // returned.
    IndexRemove(m, device);
    m->hashStale = 1;
    VirtualManager_Changed();
}

// ---- models ----

static void FreeModel(VirtualDeviceModel* model) {
    // Also takes a half-built model, whose text copies may be null after a failed allocation.
    WAllocator_Free(model->type);
    WAllocator_Free(model->key);
    WAllocator_Free(model->name);
    WAllocator_Free(model);
}

// The context is the bare model pointer. Whoever frees a registered model must first call
// Scheduler_Remove with it, as unregistering and the manager's disposal do.
static int LoadTimer(void* context, uint64_t, uint64_t, uint64_t) {
    VirtualManager_LoadDevices((VirtualDeviceModel*)context);
    return 0;
}

// A key names files ("<uuid>.<key>"): no separators, no dots, not the staged
// edit files' extension.
static bool KeyIsUsable(const char* key) {
    // Reads at most one character beyond the limit, so an overlong key is recognised without
    // walking to its end. A null key counts as length 0 and is refused.
    size_t length = key ? strnlen(key, VIRTUALMANAGER_MODEL_KEY_MAX + 1) : 0;
    return length > 0 && length <= VIRTUALMANAGER_MODEL_KEY_MAX && File_NameIsSafe(key) && !strchr(key, '.') &&
           strcmp(key, VIRTUALDEVICE_SAVE_EXTENSION) != 0;
}

VirtualDeviceModel* VirtualManager_RegisterModel(void* context, const char* type, const char* key,
                                                 const char* name) {
    VirtualManager* m = g_VirtualManager;
    // During disposal the global pointer is still set while the detach callbacks run, so the flag
    // is what refuses a new model then.
    if (!m || m->disposing) return nullptr;
    if (!KeyIsUsable(key)) {
        LOG_ERR("VirtualManager_RegisterModel: unusable model key \"%.64s\"", key ? key : "");
        return nullptr;
    }
    void* block = WAllocator_Calloc(sizeof(VirtualDeviceModel));
    if (!block) return nullptr;
    VirtualDeviceModel* model = new (block) VirtualDeviceModel{};
    model->context = context;
    // The model keeps its own copies of the three texts, so the caller's strings may go after the
    // call. A null type or name falls back to a default, whereas the key has no default.
    model->type = strdup_(type ? type : VIRTUALMANAGER_MODEL_TYPE_DEVICE);
    model->key = strdup_(key);
    model->name = strdup_(name ? name : "");
    if (!model->type || !model->key || !model->name || LinkedList_AddLast(&m->models, model) != 0) {
        FreeModel(model);
        return nullptr;
    }
    VirtualManager_Changed();
    // The model is returned without its create function, and a load without one ends in -4 for
    // each file. The delay gives the caller time to fill in the callbacks. If the timer cannot be
    // made, the model stays registered and only the automatic load is missing.
    if (!Scheduler_New(model, LoadTimer, VIRTUALMANAGER_LOAD_DELAY_MS, 0))
        LOG_ERR("VirtualManager_RegisterModel(%s): the load of its devices cannot be scheduled", key);
    return model;
}

// Registration does not compare keys, so among models with equal keys the one registered first is
// found.
VirtualDeviceModel* VirtualManager_GetModel(const char* key) {
    if (!g_VirtualManager || !key) return nullptr;
    for (LinkedList_Node* node = g_VirtualManager->models.head; node; node = node->next) {
        VirtualDeviceModel* model = (VirtualDeviceModel*)node->item;
        if (strcmp(model->key, key) == 0) return model;
    }
    return nullptr;
}

void VirtualManager_UnregisterModel(VirtualDeviceModel* model) {
    VirtualManager* m = g_VirtualManager;
    // Ignored during disposal because VirtualManager_Dispose is then walking the model list and
    // frees the models itself. The list search compares the pointer only, so a model that is not
    // registered is not touched.
    if (!m || m->disposing || !model || LinkedList_IndexOf(&m->models, model) < 0) return;
    // Comes first so that a pending load cannot run with the model after it is freed.
    Scheduler_Remove(model);
    // Its devices would point at the freed model: they leave the list with it.
    for (LinkedList_Node* node = m->devices.head; node;) {
        VirtualDevice* device = (VirtualDevice*)node->item;
        // The next node is fetched before Unlist can take the current one off the list.
        node = node->next;
        if (device->model != model) continue;
        Unlist(m, device);
        VirtualDevice_DisposePtr(&device);
    }
    LinkedList_Remove(&m->models, model);
    FreeModel(model);
    VirtualManager_Changed();
}

void VirtualManager_LoadDevices(VirtualDeviceModel* model) {
    VirtualManager* m = g_VirtualManager;
    // Files of data-held models carry no "data" object, which VirtualManager_LoadDevice demands,
    // so they are not loaded from here.
    if (!m || !model || model->dataHeld) return;
    FolderListing listing;
    if (Folder_Open(&listing, m->folder) != 0) {
        LOG_ERR("VirtualManager_LoadDevices(%s): the folder %s cannot be listed", model->key, m->folder);
        return;
    }
    size_t keyLength = strlen(model->key);
    // The step to the next entry sits in the loop header so that each continue below still
    // advances.
    for (; Folder_HasNext(&listing); Folder_Next(&listing)) {
        FolderItem item;
        if (Folder_ReadItem(&listing, &item) != 0 || item.isDirectory) continue;
        size_t length = strlen(item.name);
        // The folder is shared by all models; the extension picks out the files of this one.
        if (length <= 7 || strcmp(item.extension, model->key) != 0) continue;
        LOG_DBG("Found file: %s", item.name);
        // Only "<canonical uuid>.<key>": the name the device's own saves use.
        ::uuid id;
        // For a key "abc" the name must be 36 + 1 + 3 = 40 characters long. A name in upper case
        // parses too, but differs from the lower-case id.text and is skipped, since saves would go
        // to the lower-case name.
        if (length != UUID_TEXT_LENGTH + 1 + keyLength || !uuid_tryParse(&id, item.name) ||
            strncmp(id.text, item.name, UUID_TEXT_LENGTH) != 0)
            continue;
        int result = VirtualManager_LoadDevice(model, id.text);
        if (result != 0) LOG_DBG("VirtualManager_LoadDevices(%s): %i", model->key, result);
    }
    Folder_Close(&listing);
}

// Common path of VirtualManager_LoadDevice and VirtualManager_CreateDevice. Gives 0 for a new
// device, 1 with the existing one for a duplicate, -2 for an unusable record and -3 when set-up or
// listing fails. The out slot may be null and is written only for 0 and 1. The record is changed
// in place, and the caller keeps its reference.
static int CreateDeviceOf(VirtualDeviceModel* model, json_t* record, VirtualDevice** out);

// Loads one stored device. Returns 0 for a new device, 1 when it is there already, -1 for bad
// arguments or an unreadable file, -2 when creation fails, -4 when the model has no create
// function and -5 when the record has no "data" object. The UUID text is checked first because it
// becomes part of the path.
int VirtualManager_LoadDevice(VirtualDeviceModel* model, const char* uuidText) {
    VirtualManager* m = g_VirtualManager;
    if (!m || !model || !uuid_Validate(uuidText)) return -1;
    char path[FILE_PATH_MAX];
    snprintf(path, sizeof path, "%s/%s.%s", m->folder, uuidText, model->key);
    json_error_t error{};
    json_t* record = jansson_load_file(path, 0, &error);
    // A missing file, broken JSON and a top-level value that is not an object all end here.
    if (!jansson_is_object(record)) {
        jansson_decref(record);
        LOG_ERR("Failed to load virtual device data from file: %s", path);
        return -1;
    }
    if (!model->create) {
        LOG_DBG("Virtual %s/%s create function not implemented!", uuidText, model->key);
        jansson_decref(record);
        return -4;
    }
    if (!jansson_is_object(jansson_object_get(record, "data"))) {
        LOG_ERR("Data object missing in device file: %s", path);
        jansson_decref(record);
        return -5;
    }
    // The file's name is the device's identity: a record carrying another
    // "id" (or none) would otherwise be saved under a new name at every start.
    if (strcmp(jansson_readString(record, "id"), uuidText) != 0) {
        LOG_WRN("VirtualManager_LoadDevice: %s holds the id \"%.64s\", kept as %s", path,
                jansson_readString(record, "id"), uuidText);
        jansson_object_set_new(record, "id", jansson_string(uuidText));
    }
    int result = CreateDeviceOf(model, record, nullptr);
    // Drops the loader's own reference whatever the result; a created device holds one of its own.
    jansson_decref(record);
    // A device its owner made moments before from the same file (or loaded
    // already) is there: nothing to do, and nothing failed.
    if (result == 1) {
        LOG_DBG("VirtualManager_LoadDevice: %s is loaded already", uuidText);
        return 1;
    }
    if (result != 0) {
        LOG_ERR("VirtualManager_LoadDevice: VirtualManager_CreateDevice(%s) failed with error code: %d", uuidText,
                result);
        return -2;
    }
    return 0;
}

// ---- devices ----

static int CreateDeviceOf(VirtualDeviceModel* model, json_t* record, VirtualDevice** out) {
    VirtualManager* m = g_VirtualManager;
    if (!jansson_is_object(record)) return -2;
    // The model decides the type; a different "type" in the record is overwritten.
    jansson_object_set_new(record, "type", jansson_string(model->type));
    const char* idText = jansson_readString(record, "id");
    ::uuid id;
    // Without a valid id the name serves as identity, so it must not be empty. A creator that asks
    // twice for "Pump" without an id gets the first device back with result 1 instead of a second
    // one. A record with a valid id may go without a name, and its name is not compared with
    // others.
    if (!uuid_Validate(idText)) {
        uuid_Generate(&id);
        jansson_object_set_new(record, "id", jansson_string(id.text));
        const char* name = js_getString(record, "name");
        if (!name || !*name) {
            LOG_DBG("VirtualManager_CreateDevice: Device name is empty or not set.");
            return -2;
        }
        VirtualDevice* existing = nullptr;
        if (VirtualManager_GetDeviceByName(name, &existing) == 0) {
            if (out) *out = existing;
            return 1;
        }
    } else {
        uuid_Parse(&id, idText);
        // Stores the canonical spelling, so the record, the file name and text comparisons with
        // the device's id all agree.
        if (strcmp(id.text, idText) != 0) jansson_object_set_new(record, "id", jansson_string(id.text));
        if (VirtualDevice* existing = FindByUUID(&id)) {
            if (out) *out = existing;
            return 1;
        }
    }
    VirtualDevice* device = nullptr;
    int result = VirtualDevice_InitializePtr(model, record, &device);
    if (result != 0) {
        LOG_ERR("VirtualDevice_InitializePtr failed with error code: %d", result);
        return -3;
    }
    // Room in the index is made before the device is listed, so the IndexPut below cannot fail and
    // list and index stay in step. On failure the device is not listed yet and is disposed
    // directly, without Unlist.
    if (IndexReserve(m) != 0 || LinkedList_AddLast(&m->devices, device) != 0) {
        VirtualDevice_DisposePtr(&device);
        return -3;
    }
    IndexPut(m, device);
    VirtualManager_Changed();
    m->hashStale = 1;
    const char* name = js_getString(record, "name");
    LOG_DBG("Virtual device added: %s (%s)", name ? name : VIRTUALMANAGER_NO_NAME, device->id.text);
    if (out) *out = device;
    return 0;
}

int VirtualManager_CreateDevice(const char* key, json_t* record, VirtualDevice** out) {
    if (!g_VirtualManager || g_VirtualManager->disposing) return -1;
    VirtualDeviceModel* model = VirtualManager_GetModel(key);
    if (!model) return -1;
    return CreateDeviceOf(model, record, out);
}

// Compares the UUID bytes through the index. The pointer is borrowed and ends with the device.
VirtualDevice* VirtualManager_FindDevice(const uuid* id) {
    return g_VirtualManager && id ? FindByUUID(id) : nullptr;
}

// Walks the list and compares the text exactly, so only the canonical lower-case form matches. The
// out slot stays untouched when nothing is found.
int VirtualManager_GetDeviceByID(const char* uuidText, VirtualDevice** out) {
    if (!g_VirtualManager || !uuidText) return 1;
    for (LinkedList_Node* node = g_VirtualManager->devices.head; node; node = node->next) {
        VirtualDevice* device = (VirtualDevice*)node->item;
        if (strcmp(device->id.text, uuidText) != 0) continue;
        if (out) *out = device;
        return 0;
    }
    return 1;
}

// Names need not be unique: the earliest device in the list wins. Devices without a name are
// passed over.
int VirtualManager_GetDeviceByName(const char* name, VirtualDevice** out) {
    if (!g_VirtualManager || !name) return 1;
    for (LinkedList_Node* node = g_VirtualManager->devices.head; node; node = node->next) {
        VirtualDevice* device = (VirtualDevice*)node->item;
        const char* own = js_getString(device->record, "name");
        if (!own || strcmp(own, name) != 0) continue;
        if (out) *out = device;
        return 0;
    }
    return 1;
}

int VirtualManager_DestroyDevice(VirtualDevice** slot, int deleteFile) {
    VirtualManager* m = g_VirtualManager;
    if (!m || !slot || !*slot || LinkedList_IndexOf(&m->devices, *slot) < 0) return -1;
    // The file goes first: if it cannot be removed, the device stays listed and working and the
    // caller gets -2. Without deleteFile the file remains, and a later load of the model's devices
    // can bring the device back.
    if (deleteFile) {
        int result = VirtualDevice_Delete(*slot);
        if (result != 0) {
            LOG_ERR("VirtualManager_DestroyDevice: VirtualDevice_Delete failed with error code: %d", result);
            return -2;
        }
    }
    Unlist(m, *slot);
    VirtualDevice_DisposePtr(slot);
    return 0;
}

// ---- addresses ----

int VirtualManager_ParseDestination(const char* tag, const char* address, uuid* outId, const char** outName) {
    // Both outputs are written only on success. The name is not copied but points into the
    // address, so it lives no longer than the address does. An address ending in its dot passes
    // with an empty name, which is left for the point lookup to judge.
    if (!tag) tag = "";
    if (!address) {
        LOG_DBG("%s: VirtualManager_ParseDestination: _Str is NULL", tag);
        return -1;
    }
    if (!outId) {
        LOG_DBG("%s: VirtualManager_ParseDestination: _DeviceID is NULL", tag);
        return -2;
    }
    if (!outName) return -3;
    // Bounds the scan before the searches below, and the log shows just the first 40 characters of
    // an overlong address.
    if (strnlen(address, VIRTUAL_ADDRESS_MAX + 1) > VIRTUAL_ADDRESS_MAX) {
        LOG_ERR("%s: VirtualManager_ParseDestination: address longer than %u characters: \"%.*s...\"", tag,
                VIRTUAL_ADDRESS_MAX, 40, address);
        return -6;
    }
    // The first dot ends the UUID, which has none itself, so a point name may contain dots:
    // "<uuid>.a.b" names the point "a.b".
    const char* dot = strchr(address, '.');
    if (!dot) {
        LOG_ERR("%s: VirtualManager_ParseDestination: Failed to parse destination, missing point name: \"%s\"", tag,
                address);
        return -4;
    }
    ::uuid id;
    // The parse is limited to the text before the dot and must use a full UUID's length, so a
    // shortened id is refused.
    if (uuid_Parse_(&id, address, (int)(dot - address)) != UUID_TEXT_LENGTH) {
        LOG_ERR("%s: VirtualManager_ParseDestination: Failed to parse device ID from destination: \"%s\"", tag,
                address);
        return -5;
    }
    *outId = id;
    *outName = dot + 1;
    return 0;
}

// Parses the address and looks its device up among the local ones: the
// parse's result, with *device null for a device that is not local.
static int Resolve(const char* tag, const char* address, VirtualDevice** device, const char** name) {
    ::uuid id;
    *device = nullptr;
    // A result of 0 with a null device means a well-formed address that belongs elsewhere; callers
    // have to tell this apart from a parse error. The manager must exist.
    int result = VirtualManager_ParseDestination(tag, address, &id, name);
    if (result == 0) *device = FindByUUID(&id);
    return result;
}

// Gives -1 for a malformed address, -2 when the device is local but lacks the point, and -3 when
// the device is not local or there is no manager.
int VirtualManager_GetPoint(const char* address, VirtualPoint** out) {
    if (!g_VirtualManager) return -3;
    VirtualDevice* device = nullptr;
    const char* name = nullptr;
    int result = Resolve("VirtualManager_GetPoint", address, &device, &name);
    if (result != 0) {
        LOG_ERR("VirtualManager_GetPoint: VirtualManager_ParseDestination failed with error code: %d", result);
        return -1;
    }
    if (!device) return -3;
    result = VirtualDevice_GetPoint(device, name, out);
    if (result != 0) {
        LOG_ERR("VirtualManager_GetPoint(%s): VirtualDevice_GetPoint failed with error code %i", address, result);
        return -2;
    }
    return 0;
}

// The result 1 means "not held here", so the caller can look elsewhere, while negative results
// mean a missing out slot, a bad address or an unknown point.
int VirtualManager_ReceivePoint(const char* address, ComValue* out) {
    if (!out) return -1;
    if (!g_VirtualManager) return 1;
    VirtualDevice* device = nullptr;
    const char* name = nullptr;
    int result = Resolve("VirtualManager_ReceivePoint", address, &device, &name);
    if (result != 0) {
        LOG_ERR("VirtualManager_ReceivePoint: VirtualManager_ParseDestination failed with error code: %d", result);
        return -2;
    }
    if (!device) return 1;
    VirtualPoint* point = nullptr;
    if (VirtualDevice_GetPoint(device, name, &point) != 0) {
        LOG_ERR("VirtualManager_ReceivePoint: VirtualDevice_GetPoint failed");
        return -2;
    }
    *out = point->value;
    return 0;
}

int VirtualManager_TransmitPoint(VirtualPoint* source, const char* address, const ComValue* value) {
    (void)source;
    if (!g_VirtualManager) return -4;
    // A missing address means there is no destination, which counts as done.
    if (!address) return 0;
    VirtualDevice* device = nullptr;
    const char* name = nullptr;
    int result = Resolve("VirtualManager_TransmitPoint", address, &device, &name);
    if (result != 0) {
        LOG_ERR("VirtualManager_TransmitPoint: VirtualManager_ParseDestination failed with error code: %d", result);
        return -2;
    }
    if (!device) {
        // A destination on another controller: handed to the cloud.
        result = value ? Enqueue(address, ComValue_ToString(value), 1) : -1;
        // Pumped at once, so the update need not wait for the end of the next work pass. A null
        // value has nothing to send and ends as -5.
        Pump();
        return result < 0 ? -5 : 0;
    }
    VirtualPoint* destination = nullptr;
    result = VirtualDevice_GetPoint(device, name, &destination);
    if (result != 0) {
        LOG_ERR("VirtualManager_GetPoint(%s): VirtualDevice_GetPoint failed with error code %i", address, result);
        return -4;
    }
    // Positive results from the point count as delivered; only negative ones become -3.
    result = VirtualPoint_ReceivedValue(destination, value);
    if (result < 0) {
        LOG_ERR("VirtualManager_TransmitPoint: VirtualPoint_ReceivedValue failed with error code: %i", result);
        return -3;
    }
    return 0;
}

// Reports a local point's own value to the cloud under its full address. The last argument of
// Enqueue is 0 here and 1 in VirtualManager_TransmitPoint, which keeps a report apart from a write
// to a remote point.
int VirtualManager_PointUpdate(VirtualPoint* point, int unused, const ComValue* value) {
    (void)unused;
    if (!g_VirtualManager || !point || !point->device || !value) return -1;
    char address[VIRTUAL_ADDRESS_MAX + 1];
    int length = snprintf(address, sizeof address, "%s.%s", point->device->id.text, point->name);
    // snprintf returns the length the full text would have had, so a cut address shows up as a
    // length above the limit.
    if (length < 0 || (uint32_t)length > VIRTUAL_ADDRESS_MAX) return -3; // never cut: no such point is made
    int result = Enqueue(address, ComValue_ToString(value), 0);
    Pump();
    return result < 0 ? result : 0;
}

// ---- work, hashes, scan ----

void VirtualManager_PointLeaving(VirtualDevice* device, VirtualPoint* point) {
    // Must be called while the point is still linked, because the cursor moves on through its
    // node. A point already being worked needs no correction: the cursor has passed it.
    VirtualManager* m = g_VirtualManager;
    if (!m || !m->walkDevice || m->walkDevice->item != device) return;
    if (m->walkPoint && m->walkPoint->item == point) m->walkPoint = m->walkPoint->next;
}

// Does one bounded part of a pass and returns true when the pass is complete. With a budget of 10
// and two devices of 4 and 12 points, the first costs 1 + 4, the second 1 + 4 of its points, and
// the call returns false. The next call continues with the remaining 8 points without a second
// WorkBegin. A device added at the tail during the pass is still reached by it.
bool VirtualManager_WorkStep(uint64_t now) {
    VirtualManager* m = g_VirtualManager;
    if (!m) return true;
    if (!m->walking) {
        // A heartbeat of 0 means none is being watched. Clearing it after the timeout keeps the
        // warning from repeating on each pass.
        if (m->heartbeat && now > m->heartbeat + VIRTUALMANAGER_HEARTBEAT_TIMEOUT_MS) {
            LOG_WRN("VirtualManager_Work: Heartbeat timeout");
            m->heartbeat = 0;
        }
        m->walking = 1;
        m->walkDevice = m->devices.head;
        m->walkPoint = nullptr;
        m->deviceBegun = 0;
    }
    // The cursor lives in the manager, so a device or point that leaves its
    // list during a point's work moves it on (Unlist, PointLeaving).
    uint32_t budget = VIRTUALMANAGER_POINTS_PER_STEP;
    while (m->walkDevice && budget > 0) {
        VirtualDevice* device = (VirtualDevice*)m->walkDevice->item;
        if (!m->deviceBegun) {
            m->walkReason = VirtualDevice_WorkBegin(device, now);
            m->walkPoint = device->points.head;
            m->deviceBegun = 1;
            // Starting a device costs one unit as well, so a long row of devices without points
            // cannot stretch a step.
            budget--;
        }
        while (m->deviceBegun && m->walkPoint && budget > 0) {
            VirtualPoint* point = (VirtualPoint*)m->walkPoint->item;
            // Moves on before the work, which may change the point list; PointLeaving then has to
            // correct the cursor only if the point it now rests on leaves.
            m->walkPoint = m->walkPoint->next;
            VirtualPoint_Work(point, now);
            // After Unlist has cleared deviceBegun the device's points must not be read, so the
            // flag is tested before saveReason. The highest reason is kept across steps in
            // walkReason.
            if (m->deviceBegun && point->saveReason > m->walkReason) m->walkReason = point->saveReason;
            budget--;
        }
        if (!m->deviceBegun || m->walkPoint) continue; // device gone, or its points go on in the next step
        m->deviceBegun = 0;
        // The cursor leaves the device before WorkEnd runs, so the walk no longer depends on it
        // during the save.
        m->walkDevice = m->walkDevice->next;
        VirtualDevice_WorkEnd(device, now, m->walkReason);
    }
    if (m->walkDevice) return false;
    m->walking = 0;
    // Updates queued during the pass get a push once at its end, even if no point called for one.
    Pump();
    return true;
}

// Runs to the end of the pass in one call, finishing one that is already under way; all its steps
// share the same time.
void VirtualManager_Work(uint64_t now) {
    while (!VirtualManager_WorkStep(now)) {
    }
}

static void Step(StateMachineTask* task, uint64_t now) {
    // The context check ignores a task whose manager is not the current one. An unfinished pass
    // asks for another step instead of looping here, so one step stays within its budget.
    if (task && task->context == g_VirtualManager && !VirtualManager_WorkStep(now))
        StateMachineWorker_StepAgain(task);
}

void VirtualManager_RecomputeHash() {
    VirtualManager* m = g_VirtualManager;
    if (!m) return;
    // Covers id, type, model key and name of each device in list order. The same devices in
    // another order give another hash, while a change to "data" or to points does not affect it.
    json_t* list = jansson_array();
    for (LinkedList_Node* node = m->devices.head; node; node = node->next) {
        VirtualDevice* device = (VirtualDevice*)node->item;
        const char* type = js_getString(device->record, "type");
        const char* name = js_getString(device->record, "name");
        // jansson_pack fails on a null string, so missing texts are replaced before they reach it.
        jansson_array_append_new(list, jansson_pack("{s:s, s:s, s:s, s:s}", "id", device->id.text, "type",
                                                    type ? type : VIRTUALMANAGER_MODEL_TYPE_DEVICE, "model",
                                                    device->model ? device->model->key : "", "name",
                                                    name ? name : ""));
    }
    char* text = jansson_dumps(list, JSON_COMPACT | JSON_SORT_KEYS);
    // A failed dump yields 0 and is stored as current, so it is not tried again until the hash is
    // marked stale.
    m->hash = text ? crc32(0, text, (uint32_t)strlen(text)) : 0;
    m->hashStale = 0;
    jansson_free_text(text);
    jansson_decref(list);
}

uint32_t VirtualManager_GetHash() {
    if (!g_VirtualManager) return 0;
    if (g_VirtualManager->hashStale) VirtualManager_RecomputeHash();
    return g_VirtualManager->hash;
}

// Needed after a change to a hashed field of a device's record, such as its name; adding and
// removing devices marks the hash by itself.
void VirtualManager_InvalidateHash() {
    if (g_VirtualManager) g_VirtualManager->hashStale = 1;
}

uint32_t VirtualManager_GetCombinedPointsHash() {
    if (!g_VirtualManager) return 0;
    uint32_t hash = 0;
    char text[16];
    for (LinkedList_Node* node = g_VirtualManager->devices.head; node; node = node->next) {
        // Each hash goes in as hex text without leading zeros, so 0x00001a2b adds "1a2b". At most
        // 8 digits and the terminator fit easily into 16 bytes. The CRC runs on from device to
        // device, which makes the result depend on their order.
        int length = snprintf(text, sizeof text, "%x", VirtualDevice_GetHash((VirtualDevice*)node->item));
        hash = crc32(hash, text, (uint32_t)length);
    }
    return hash;
}

json_t* VirtualManager_Scan(json_t* params) {
    if (!g_VirtualManager) return nullptr;
    json_t* devices = jansson_array();
    bool done = true;
    for (LinkedList_Node* node = g_VirtualManager->models.head; node; node = node->next) {
        VirtualDeviceModel* model = (VirtualDeviceModel*)node->item;
        if (!model->scan) continue;
        // Starts as 1, so a scan that leaves the flag alone counts as finished. One unfinished
        // model makes the whole answer "done": false, and the caller has to ask again.
        uint8_t modelDone = 1;
        model->scan(model->context, params, devices, &modelDone);
        if (!modelDone) done = false;
    }
    // The "o" format hands the array's reference to the result, which belongs to the caller.
    return jansson_pack("{s:b, s:o}", "done", done, "devices", devices);
}

// ---- life ----

// The cloud side goes first, so no message in flight and no call from the
// cloud reaches the manager while it is taken apart.
static void CloseCloud(VirtualManager* m) {
    // VirtualManager_Dispose reaches this function twice, directly and through FreeManager, and a
    // failed start reaches it before the cloud was started. The stop has to accept both; the
    // session pointers are cleared so that their part runs once.
    VirtualManagerCloud_Stop(m);
    if (m->session) {
        wComSession_RemoveCallbacks(m->session, m);
        OrmuCore_UnSpawnSession(m->session);
        m->session = nullptr;
    }
    if (wComSession* session = m->deviceSession) {
        // The field is cleared before the session is taken down, so nothing finds a half-destroyed
        // session through the manager. A session still attached to a device is destroyed through
        // that device, a detached one directly.
        m->deviceSession = nullptr;
        wComSession_RemoveCallbacks(session, m);
        if (session->device)
            wComDevice_DestroySession(session->device, session);
        else
            wComSession_Dispose(session);
    }
}

// Both callers have cleared the global pointer by now, so manager calls made while devices are
// disposed return their "absent" codes. Devices go before models because they point at a model
// they do not own.
static void FreeManager(VirtualManager* m) {
    CloseCloud(m);
    m->walking = m->deviceBegun = 0; // the walk's nodes go with the list
    m->walkDevice = m->walkPoint = nullptr;
    while (VirtualDevice* device = (VirtualDevice*)LinkedList_RemoveFirst(&m->devices))
        VirtualDevice_DisposePtr(&device);
    while (VirtualDeviceModel* model = (VirtualDeviceModel*)LinkedList_RemoveFirst(&m->models)) {
        // A load timer that has not fired yet still holds this model pointer.
        Scheduler_Remove(model);
        FreeModel(model);
    }
    LinkedList_Dispose(&m->devices);
    LinkedList_Dispose(&m->models);
    WAllocator_Free(m->index);
    if (m->task) StateMachineWorker_DeleteTask(m->task);
    WAllocator_Free(m->folder);
    WAllocator_Free(m);
}

// Failed start: what was made goes again, and the code is handed back.
static int Abandon(VirtualManager* m, int code) {
    // Serves failures before and after the global pointer is set, and clears it only if it refers
    // to this manager.
    if (g_VirtualManager == m) g_VirtualManager = nullptr;
    FreeManager(m);
    return code;
}

// Returns 0 when started, 1 when a manager already exists, and a negative code after a failure,
// with everything made so far released.
int VirtualManager_Initialize() {
    if (g_VirtualManager) return 1;
    void* block = WAllocator_Calloc(sizeof(VirtualManager));
    if (!block) return -1;
    VirtualManager* m = new (block) VirtualManager{};
    LinkedList_Initialize(&m->models);
    LinkedList_Initialize(&m->devices);
    VirtualManager_Changed();

    // Without a cloud network or a Core session the point model still runs
    // the local control; only the cloud side is missing.
    if (g_CloudNetwork && g_CloudNetwork->device) {
        ComValue function, channel;
        ComValue_Parse(VIRTUALMANAGER_FUNCTION, &function);
        ComValue_Parse(VIRTUALMANAGER_DEVICE_SESSION_CHANNEL, &channel);
        int result = wComDevice_CreateSession(g_CloudNetwork->device, VIRTUALMANAGER_DEVICE_SESSION_UUID, &function,
                                              &channel, nullptr, &m->deviceSession);
        // A missing cloud network is accepted above, but a network that refuses the session stops
        // the start.
        if (result != 0) {
            m->deviceSession = nullptr;
            LOG_ERR("VirtualManager_Initialize: wComDevice_CreateSession failed: %i", result);
            return Abandon(m, -1);
        }
    } else {
        LOG_INF("VirtualManager_Initialize: no cloud network, running without the device session");
    }
    const char* channel = OrmuCore_GetSpawnEntry(OrmuCore_Spawn::VirtualDevice).channel;
    int result = OrmuCore_SpawnChannel(OrmuCore_Spawn::VirtualDevice, nullptr, m, g_VirtualManager_CloudHooks.json,
                                       &m->session);
    // Only -1 is fatal. Any other non-zero result leaves the session null, which later skips
    // VirtualManagerCloud_Start.
    if (result == 0) {
        LOG_DBG("wComSession_Spawn(%s): Success", channel);
    } else if (result == -1) {
        m->session = nullptr;
        LOG_ERR("wComSession_Spawn(%s): %i", channel, result);
        return Abandon(m, -2);
    } else {
        m->session = nullptr;
        LOG_INF("wComSession_Spawn(%s): %i, running without the cloud sub-session", channel, result);
    }

    m->folder = strdup_(VIRTUALMANAGER_FOLDER);
    if (!m->folder) return Abandon(m, -3);
    if (Folder_Create(m->folder) < 0 || !Folder_Exists(m->folder)) {
        LOG_ERR("Failed to create folder: %s", m->folder);
        return Abandon(m, -4);
    }
    m->heartbeat = 0;
    m->hash = 0;
    m->hashStale = 1;
    // Published before the next call, because VirtualManager_RegisterModel works on the global
    // manager and would return null without it.
    g_VirtualManager = m;
    if (!VirtualManager_RegisterModel(m, VIRTUALMANAGER_MODEL_TYPE_PROCESS, VIRTUALMANAGER_PROCESS_MODEL,
                                      VIRTUALMANAGER_PROCESS_NAME))
        return Abandon(m, -1);
    m->task = StateMachineWorker_CreateTask(m, Step, VIRTUALMANAGER_TASK, nullptr);
    if (!m->task) return Abandon(m, -1);
    // Started last, once folder, built-in model and task are in place for whatever the cloud side
    // asks.
    if (m->session && VirtualManagerCloud_Start(m) != 0) return Abandon(m, -1);
    return 0;
}

void VirtualManager_Dispose() {
    VirtualManager* m = g_VirtualManager;
    // The flag stops a detach callback from entering disposal a second time, and it also refuses
    // new models, new devices and unregistering from there on.
    if (!m || m->disposing) return;
    m->disposing = 1;
    CloseCloud(m);
    // Owners that outlive the manager let go of its records now, while they
    // are still whole.
    for (LinkedList_Node* node = m->models.head; node; node = node->next) {
        VirtualDeviceModel* model = (VirtualDeviceModel*)node->item;
        if (model->detach) model->detach(model, model->context);
    }
    // Cleared only after the detach callbacks, which may still need the manager, and before the
    // devices are freed, so that no call reaches lists that are being emptied.
    g_VirtualManager = nullptr;
    FreeManager(m);
    VirtualManager_Changed();
}
