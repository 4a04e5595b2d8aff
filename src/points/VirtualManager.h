// VirtualManager: the registry of the point model, one record in
// g_VirtualManager. Every value source registers a device model with it; it
// holds every virtual device of every model, loads each model's stored
// devices from the folder "virtual" 1000 ms after the model's registration
// (never for data-held models, whose owners create their devices), creates
// and destroys devices, resolves point addresses "<device uuid>.<point name>",
// keeps the device-list hash and works every device and point from its one
// task "VirtualManager". Its cloud side (the methods of the sub-session
// "STRING(VirtualDevice)" and the point-update queue) plugs in through
// g_VirtualManager_CloudHooks.
//
// The manager lives from VirtualManager_Initialize (the controller's Start)
// to VirtualManager_Dispose (the controller's Stop). Without a manager every
// VirtualManager_* and VirtualDevice_* entry returns its not-found code.
//
// Model owners that outlive the manager. The hardware and Modbus services
// stay up after the controller's Stop, so the manager and everything in it
// may be freed under them. The rule every owner follows:
//   1. An owner that can outlive the manager fills the model's `detach`
//      callback. VirtualManager_Dispose calls it for every model, in
//      registration order, after the cloud sessions are gone and before any
//      device, point or model is freed. The manager, its lists and the
//      owner's devices are still intact during the call (the owner may walk
//      g_VirtualManager->devices to free the per-device state it keeps in
//      their handles, and may destroy its devices), but nothing can be
//      created or registered. When detach returns, the owner holds no
//      pointer to the model, to any device or point, or into any handle it
//      freed; the model's `destroy` is not called for these devices.
//   2. An owner that is disposed before the manager unregisters its model
//      (VirtualManager_UnregisterModel, which also drops the model's
//      remaining devices from the list; their files stay).
//   3. An owner that holds no model registers again when a manager exists
//      (it checks g_VirtualManager from its own work, since a new manager
//      appears when the controller is started again) and creates its
//      devices anew; their files lend them their stored values.
// Nothing else may keep a device or point pointer across a task pass
// without belonging to a model that follows this rule.
#pragma once
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/uuid.h"
#include "core/ComMessage.h"
#include "points/VirtualManagerCloud.h"

struct VirtualDevice;
struct VirtualPoint;
struct VirtualDeviceModel;
struct StateMachineTask;
struct wComSession;
struct ComValue;
typedef struct json_t json_t;

constexpr char VIRTUALMANAGER_FOLDER[] = "virtual";
constexpr char VIRTUALMANAGER_TASK[] = "VirtualManager";
constexpr char VIRTUALMANAGER_FUNCTION[] = "STRING(VirtualDevice)";
constexpr char VIRTUALMANAGER_DEVICE_SESSION_UUID[] = "0f7b1fae-fb55-4c0b-b3b4-515a8a312e9b";
constexpr char VIRTUALMANAGER_DEVICE_SESSION_CHANNEL[] = "UI8(0)";
constexpr uint64_t VIRTUALMANAGER_LOAD_DELAY_MS = 1000;      // model registered .. its devices loaded
constexpr uint64_t VIRTUALMANAGER_HEARTBEAT_TIMEOUT_MS = 30000; // a viewer is live this long
constexpr char VIRTUALMANAGER_MODEL_TYPE_DEVICE[] = "device";
constexpr char VIRTUALMANAGER_MODEL_TYPE_PROCESS[] = "process";
constexpr char VIRTUALMANAGER_PROCESS_MODEL[] = "process"; // the manager's own model
constexpr char VIRTUALMANAGER_PROCESS_NAME[] = "Process controller";
constexpr char VIRTUALMANAGER_NO_NAME[] = "No name!";
constexpr int VIRTUALMANAGER_MODEL_KEY_MAX = 63; // characters of a model key (a file extension)
constexpr uint32_t VIRTUALMANAGER_INDEX_START = 64; // first size of the device index
constexpr char VIRTUALMANAGER_SECRET_MASK[] = "********"; // a secret data value as replies show it
constexpr uint32_t VIRTUALMANAGER_POINTS_PER_STEP = 256; // points (and devices begun) one task step works

// ---- model callbacks (all empty after registration) ----
// Set-up of a device of the model and, with the new data, a commit: the owner
// builds its state (often in device->handle) and the device's points. 0 ok.
typedef int (*VirtualDeviceModel_Create_t)(VirtualDeviceModel* model, void* context, json_t* data,
                                           VirtualDevice* device);
typedef json_t* (*VirtualDeviceModel_Get_t)(void* context); // model information, new reference or null
// The owner drops its state for the device (before a commit, before a delete); 0 ok.
typedef int (*VirtualDeviceModel_Destroy_t)(void* context, const char* deviceId);
typedef int (*VirtualDeviceModel_Reset_t)(void* context, const char* deviceId); // 0 ok
// One step of a device search: appends found devices, clears *done while it goes on.
typedef int (*VirtualDeviceModel_Scan_t)(void* context, json_t* params, json_t* devices, uint8_t* done);
// The manager is going: see rule 1 above.
typedef void (*VirtualDeviceModel_Detach_t)(VirtualDeviceModel* model, void* context);

struct VirtualDeviceModel {
    void* context = nullptr; // the owner's record, handed to every callback
    char* type = nullptr;    // "device" or "process", the "type" of its device records (owned)
    char* key = nullptr;     // model key, the extension of its device files (owned)
    char* name = nullptr;    // display name (owned)
    uint8_t dataHeld = 0;    // the owner keeps its devices' data: no "data" in files, no folder load
    // Keys of the devices' "data" that hold secrets (a login's password),
    // null-terminated; null: none. The cloud interface shows their values as
    // VIRTUALMANAGER_SECRET_MASK, and a "set" or "create" carrying the mask
    // keeps the stored value.
    const char* const* secretKeys = nullptr;
    VirtualDeviceModel_Create_t create = nullptr;
    VirtualDeviceModel_Get_t get = nullptr;
    VirtualDeviceModel_Destroy_t destroy = nullptr;
    VirtualDeviceModel_Reset_t reset = nullptr;
    VirtualDeviceModel_Scan_t scan = nullptr;
    VirtualDeviceModel_Detach_t detach = nullptr;
};

// ---- the cloud side ----
// Where the points reach the cloud interface (VirtualManagerCloud: the
// sub-session's methods and the update queue). It holds the real entries;
// tests put recording stand-ins in (the handler is read when the manager
// starts, the other two at each use). Null entries: no sub-session handler,
// and the points' mirrors and remote pushes go nowhere (counted as sent).
struct VirtualManager_CloudHooks {
    ComMessage_JSONHandler_t json = nullptr; // the sub-session's handler (context: the manager)
    // Queues a point update: a mirror (remoteSet 0, address of the local
    // point) or a value for a remote destination (remoteSet 1). 0 queued,
    // negative refused.
    int (*enqueueUpdate)(const char* address, const char* value, int remoteSet) = nullptr;
    int (*pumpUpdates)() = nullptr; // sends what is due; after each enqueue and each work pass
};
extern VirtualManager_CloudHooks g_VirtualManager_CloudHooks;
extern const VirtualManager_CloudHooks VirtualManager_CloudHooks_Default; // the real entries

struct VirtualManager {
    char* folder = nullptr;                // owned "virtual"
    wComSession* deviceSession = nullptr;  // on the cloud network's wCom device; no handler
    wComSession* session = nullptr;        // sub-session "STRING(VirtualDevice)" of the Core session
    StateMachineTask* task = nullptr;      // "VirtualManager"
    LinkedList models;                     // VirtualDeviceModel, owned, registration order
    LinkedList devices;                    // VirtualDevice, owned, creation order
    uint64_t heartbeat = 0;                // monotonic ms of the last viewer heartbeat; 0 none live
    uint32_t hash = 0;                     // device-list hash
    uint8_t hashStale = 1;
    uint8_t disposing = 0;                 // inside VirtualManager_Dispose: nothing is created
    VirtualDevice** index = nullptr;       // the listed devices by UUID (open addressing), owned
    uint32_t indexCapacity = 0;            // a power of two, at least twice the count
    uint32_t indexCount = 0;
    StateMachineTask* pumpTask = nullptr;  // priority task: the pump at the end of the send spacing
    VirtualManager_UpdateQueue updates;    // the cloud point-update queue
    // The walk over every device and point, spread over several steps of the
    // task (at most VIRTUALMANAGER_POINTS_PER_STEP each) within one scheduler
    // pass. Taking a device or point off its list moves these past it.
    uint8_t walking = 0;                   // a walk is under way
    uint8_t deviceBegun = 0;               // the cursor device's work has begun
    uint8_t walkReason = 0;                // highest save reason seen on the cursor device
    LinkedList_Node* walkDevice = nullptr; // node of the device worked next (or in part)
    LinkedList_Node* walkPoint = nullptr;  // node of its point worked next
};

extern VirtualManager* g_VirtualManager;

// ---- life ----
// 0; 1 already set up; -1 out of memory, the task or the device session
// cannot be made; -2 the sub-session cannot be made; -3 out of memory for the
// folder name; -4 the folder cannot be created. Without a cloud network or a
// Core session the manager runs without the cloud sessions (logged).
// Counts every change of what an address can resolve to: a device listed or
// taken off the list, a point created or destroyed (a rename is a destroy
// and a create), a model registered or unregistered, a manager set up or
// disposed. A look-up cached under one value holds while the value stands.
extern uint64_t g_VirtualManager_Generation;
inline void VirtualManager_Changed() {
    ++g_VirtualManager_Generation;
}

int VirtualManager_Initialize();
// Unspawns the sub-session (its callbacks taken off messages in flight),
// destroys the device session, detaches every model (rule 1), then disposes
// every device, unregisters every model, deletes the task and frees the manager.
void VirtualManager_Dispose();

// ---- models ----
// A new model appended to the list, its devices' load scheduled 1000 ms later.
// Null when out of memory, without a manager, or for a key that is empty,
// longer than VIRTUALMANAGER_MODEL_KEY_MAX, "save" or not a safe file name.
// A key registered already is not refused (owners look theirs up first).
VirtualDeviceModel* VirtualManager_RegisterModel(void* context, const char* type, const char* key,
                                                 const char* name);
VirtualDeviceModel* VirtualManager_GetModel(const char* key); // the first with that key, or null
// Removes its scheduled load, drops its remaining devices (files kept, owner
// not called), takes it off the list and frees it.
void VirtualManager_UnregisterModel(VirtualDeviceModel* model);
// The load of a model's stored devices (the timer's work; nothing for data-held models).
void VirtualManager_LoadDevices(VirtualDeviceModel* model);
// One stored device: 0; -1 the file does not load; -4 the model has no create;
// -5 no "data" in the file; -2 the device could not be created.
int VirtualManager_LoadDevice(VirtualDeviceModel* model, const char* uuidText);

// ---- devices ----
// 0 created; 1 a device with that id (or, for a record without a valid id,
// with that name) exists, and out gets it; -1 no such model; -2 no valid id
// and no name; -3 the device's set-up failed. The caller keeps its own
// reference to the record.
int VirtualManager_CreateDevice(const char* key, json_t* record, VirtualDevice** out);
int VirtualManager_GetDeviceByID(const char* uuidText, VirtualDevice** out); // 0 found, 1 not
int VirtualManager_GetDeviceByName(const char* name, VirtualDevice** out);   // 0 found, 1 not
VirtualDevice* VirtualManager_FindDevice(const uuid* id); // the listed device of that UUID, or null
// 0; -1 absent or unlisted device; -2 the file cannot be removed (the device
// stays listed). The model's destroy is not called here.
int VirtualManager_DestroyDevice(VirtualDevice** slot, int deleteFile);

// ---- addresses ----
// "<uuid>.<name>": 0 with the canonical UUID and the name (the text after the
// first '.', pointing into the address); -1 no address; -2 no uuid out; -3 no
// name out; -4 no '.'; -5 no UUID before the '.'; -6 longer than VIRTUAL_ADDRESS_MAX.
int VirtualManager_ParseDestination(const char* tag, const char* address, uuid* outId, const char** outName);
// 0; -1 the address does not parse; -3 the device is not local; -2 it has no such point.
int VirtualManager_GetPoint(const char* address, VirtualPoint** out);
// The addressed point's current value: 0; 1 the device is not local; -1 no
// out value; -2 the address does not parse or the point does not exist.
int VirtualManager_ReceivePoint(const char* address, ComValue* out);
// Pushes a value along a connection: 0 done (also when the local destination
// answered 1 or 2); -2 the address does not parse; -3 the local destination
// refused it; -4 the local device has no such point; -5 the remote update
// cannot be queued.
int VirtualManager_TransmitPoint(VirtualPoint* source, const char* address, const ComValue* value);
// Queues a mirror of the point's value for cloud viewers: 0, or the queue's negative result.
int VirtualManager_PointUpdate(VirtualPoint* point, int unused, const ComValue* value);

// ---- work, hashes, scan ----
// One step of the walk: heartbeat expiry when it begins, then the next
// devices and points in list order, each point at most once per walk, at
// most VIRTUALMANAGER_POINTS_PER_STEP points (and devices begun) per step,
// and the update pump when it ends. True when this step ended the walk.
bool VirtualManager_WorkStep(uint64_t now);
// A whole walk (every step until it ends): heartbeat expiry, every device, the update pump.
void VirtualManager_Work(uint64_t now);
// For VirtualDevice: a point is about to leave the device's list.
void VirtualManager_PointLeaving(VirtualDevice* device, VirtualPoint* point);
uint32_t VirtualManager_GetHash();      // device-list hash; 0 without a manager
void VirtualManager_RecomputeHash();
void VirtualManager_InvalidateHash();
uint32_t VirtualManager_GetCombinedPointsHash(); // CRC-32 over every device's "%x" point hash
// Runs every model's scan once: {"done": bool, "devices": [...]}, a new
// object (the caller's), or null without a manager.
json_t* VirtualManager_Scan(json_t* params);
