// Logics: the logic manager. It keeps the running top-level logic
// applications and owns the folder of block storage files, which every
// application's blocks read and write through Logic_GetBlockStorage and
// Logic_SetBlockStorage. It registers the virtual-device model "LOGIC": every
// device of that model carries one application document in its "data", and
// the model's create slot builds that application (a Logic with the task
// "Logic/<uuid>") on the device, its destroy slot disposes it again. Devices
// of the model are never loaded from the device folder (data-held model):
// applications come only from bundles (LogicsService_RegisterLogic) or from a
// device the cloud creates. The manager answers "Commit" on its cloud session
// "STRING(Logics)": the staged edit of the application's device
// ("virtual/<uuid>.save") becomes its document (VirtualDevice_CommitData),
// the application being rebuilt from it; a refused edit leaves the old
// document running and the staged file in place.
//
// The model follows the virtual manager's rule for model owners: the
// manager clears the model's slots before anything of it is freed and
// unregisters the model when it goes (its devices leave the device list,
// their files stay); when the virtual manager goes first, the model's detach
// disposes every application while the devices are still whole.
//
// Single thread: the model slots, the cloud call and the bundle calls run
// inside other tasks' turns and complete within the call.
#pragma once
#include "Libs/LinkedList.h"
#include "Libs/wString.h"
#include "core/ComMessage.h"

struct StateMachineTask;
struct wComSession;
struct Logic;
struct VirtualDevice;
struct VirtualDeviceModel;
typedef struct json_t json_t;

constexpr char LOGICS_STORAGE_FOLDER[] = "storage"; // relative to the working directory
constexpr char LOGICS_TASK_NAME[] = "Logics";
constexpr char LOGICS_MODEL_KEY[] = "LOGIC";
constexpr char LOGICS_MODEL_NAME[] = "Logic application";
constexpr int LOGICS_MODEL_VERSION = 6;       // "data" of the model's description
constexpr int LOGICS_COMMIT_VERSION = 1;      // "version" of a "Commit" request

struct Logics {
    wString storage{};                 // block storage folder
    wComSession* session = nullptr;    // the cloud session "Logics", or null
    StateMachineTask* task = nullptr;  // the task "Logics"
    LinkedList applications{};         // Logic*, running top-level applications, creation order
    VirtualDeviceModel* model = nullptr; // "LOGIC" while registered by this manager
};

// ---- the manager ----
// 0 and *out; -1 no memory; -4 the storage folder cannot be created; -5 the
// cloud session cannot be opened; -6 the task cannot be created. Without a
// cloud device (no Core session) the manager runs without the session;
// without a virtual manager, without the model (logged). Nothing is left
// behind on failure.
int Logics_Initialize(Logics** out);
// Clears the model's slots, closes the session, deletes the task, disposes
// every application, unregisters the model, frees the record. 0.
int Logics_Dispose(Logics* manager);
// Logic_Initialize(manager, device, document, no parent, no name): 0, the
// application appended and in *out; -1 refused (DBG "Logic_Initialize: %i").
int Logics_LoadApplication(Logics* manager, VirtualDevice* device, json_t* document, Logic** out);
// The first application whose UUID equals that text (either case), or null.
Logic* Logics_GetApplication(Logics* manager, const char* uuidText);
// Takes the application off the list without disposing it: 0.
int Logics_RemoveApplication(Logics* manager, Logic* logic);
// The task step: nothing to do.
void Logics_Work(StateMachineTask* task, uint64_t now);

// ---- the "LOGIC" model's slots ----
// Builds the application of the device's "data": 0; -1 refused (DBG
// "Logics_CreateHandle: Logics_LoadApplication result: %i").
int Logics_CreateHandle(VirtualDeviceModel* model, void* manager, json_t* data, VirtualDevice* device);
// {"version": 6}, a new object.
json_t* Logics_GetHandle(void* manager);
// Disposes the application of that device (by the device's UUID): 0; 1 none.
int Logics_DestroyHandle(void* manager, const char* deviceId);
// The virtual manager is going: every application is disposed, the model forgotten.
void Logics_DetachModel(VirtualDeviceModel* model, void* manager);

// ---- the cloud session ----
// "Commit" {"version": 1, "uuid": application}: 0 "OK"; -1 "Unknown request
// version!"; -2 "No uuid in request!"; -3 "Failed to find app!"; -4 "Failed
// to commit .save file!" (DBG "Logic_Commit: %i"). Only for an authenticated
// sender (others -1, no reply). Another method: 0 and no reply (no answer).
int Logics_JSONMessageReceived(void* manager, ComMessage* message, json_t* params, json_t** reply, void* data);
