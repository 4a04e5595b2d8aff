// DefinitionEngine: the one engine behind the data services whose items are
// JSON definitions (metrics; reports and notifications follow the same
// shape). What differs between them is a DefinitionEngine_Kind: a static
// const table of names and texts, the point roles of one definition, and the
// steps that act on the definition record itself. Everything else is here,
// once:
//
//   folder    "<key>/<uuid>.json", one file per definition, loaded at start
//             (a file that does not load is logged and skipped). Any other
//             "*.json" name loads too, under the id inside: files named by
//             their own id first, then the others, each in byte order of
//             names; a later file of an id already loaded is logged and left
//             alone. "update" rewrites the file the definition came from;
//             "delete" removes it and those left alone for its id, and fails
//             (nothing else removed) when one of them stays.
//   list      the definitions in load order; created ones appended, updated
//             ones replaced by a new record at the end, deleted ones removed
//   methods   "list", "get", "create", "update", "delete" on the service's
//             sub-session; replies {"ok": false, "error"} (MakeError)
//             or {"ok": true, ...}; a method's failure is told only there
//             (code 0). "create", "update" and "delete" act only for an
//             authenticated sender (others: -1, no reply).
//   model     the device model "<key>" (type "device"), one device whose UUID
//             is hash("<key>-device"), points "<key>/<base name>/<role>"
//   service   the registered Service (off by default), started and stopped by
//             the registry; the engine exists only while started
//
// Adding an engine of this shape takes a kind table (its DefinitionEngine_Kind
// and DefinitionEngine_PointRole rows), the hooks over its definition record,
// and thin named entries that hand the table to these functions.
//
// Points shared by two definitions (one base name, or both unnamed): before
// a definition's points are destroyed every definition holding them lets go,
// so the others bind again (to new points of the name) at the next work pass
// and nobody keeps a freed point.
//
// Single thread: the registry's task calls Start, Work and Stop, the cloud
// session the methods, the virtual manager the model callbacks.
#pragma once
#include <cstdint>
#include <new>

#include "Libs/LinkedList.h"
#include "Libs/uuid.h"
#include "core/WAllocator.h"

struct ComMessage;
struct Service;
struct VirtualDevice;
struct VirtualDeviceModel;
struct VirtualPoint;
typedef struct json_t json_t;

constexpr int DEFINITIONENGINE_POINTS_MAX = 4;          // point roles of one definition
constexpr int DEFINITIONENGINE_POINT_NAME_SIZE = 192;  // the largest a kind's names are cut to
constexpr uint64_t DEFINITIONENGINE_RETRY_MS = 10000;  // a failed point or model set-up waits this long
constexpr char DEFINITIONENGINE_ICON[] = "0000000";

// One point of every definition.
struct DefinitionEngine_PointRole {
    void (*name)(const void* definition, char* buffer, int size); // "<key>/<base>/<role>"
    uint8_t type;          // ComValue type of a new point
    uint32_t direction;    // VIRTUALPOINT_DIRECTION_*
    const char* initial;   // value text of a new point
    bool definitionUnit;   // the point's unit is the definition's (else empty)
};

// The definition record's steps. `definition` is the kind's own record.
struct DefinitionEngine_Steps {
    int (*load)(json_t* json, void** out);   // 0 and a new record holding the JSON; else the caller keeps it
    void (*dispose)(void** definition);      // frees it, clears the slot
    int (*save)(void* definition, const char* path); // 0 written to path (null: "<key>/<id>.json")
    const char* (*id)(const void* definition);   // canonical UUID text
    const char* (*name)(const void* definition); // display name (never null)
    json_t* (*json)(void* definition);       // the held JSON (borrowed)
    const char* (*unit)(const void* definition); // unit of the points that take it
    VirtualPoint** (*point)(void* definition, int role); // the record's slot of a role
    void (*work)(void* definition, uint64_t now);
    void (*sync)(void* definition);          // null: nothing to flush
    void (*publish)(void* definition);       // after binding its points
    json_t* (*summary)(void* definition);    // "list" entry
    json_t* (*details)(void* definition, json_t* params); // "get" reply
    void (*created)(void* definition);       // a new definition before its first save; may be null
    int (*deleteOutput)(void* definition);   // what "delete" removes beside file and points; may be null
    // A refused create or update: the text for a load code (its reply then
    // carries the code too), or null for the general text; may be null.
    const char* (*refusal)(int code);
};

struct DefinitionEngine_Kind {
    // service
    const char* serviceUuid;
    const char* serviceName;      // "Metrics"
    const char* serviceTag;       // log tag and prefix of the service ("MetricsService")
    // engine
    const char* engineTag;        // log tag and prefix of the engine ("MetricsEngine")
    const char* key;              // folder, model key, point prefix ("metrics")
    const char* extraFolder;      // made after the folder, failure only logged; may be null
    const char* modelName;        // display name of the model and the device ("Metrics")
    const char* deviceHashText;   // its UUID is the hash of this ("metrics-device")
    const char* deviceDescription; // the model's get
    json_t* (*deviceGet)(void* context); // the kind's model get (DefinitionEngine_DeviceGet of its table)
    const char* loadedWhat;       // "definition(s)" in "<tag>: Loaded %i <what>"
    const char* noun;             // "metric": "Failed to initialize metric", "Bound metric ..."
    const char* notFound;         // "Metric not found"
    bool logInitFailure;          // "Failed to initialize <noun> (err=%i)" on create
    const DefinitionEngine_PointRole* roles;
    int roleCount;
    DefinitionEngine_Steps steps;
};

struct DefinitionEngine {
    const DefinitionEngine_Kind* kind = nullptr;
    LinkedList definitions;              // the kind's records, owned, load order
    LinkedList files;                    // DefinitionEngine_Files of loaded ids, owned
    VirtualDeviceModel* model = nullptr; // the manager's; context is this engine while it runs
    VirtualDevice* device = nullptr;     // the manager's; null while not set up
    uint64_t pointRetry = 0;             // monotonic ms before which failed points are not tried again
    uint64_t modelRetry = 0;             // likewise for the model
};

// The files in the folder that hold one loaded id: the one it was loaded
// from first, then those passed over at load as holding an id already loaded.
// An id without an entry lives in "<key>/<id>.json" (created here).
struct DefinitionEngine_Files {
    char id[UUID_TEXT_LENGTH + 1] = {};
    LinkedList names; // owned texts, entry names in the folder
};

// The service holder: one per kind, global in the kind's module.
struct DefinitionService {
    Service* service = nullptr;          // registered record (the registry's)
    DefinitionEngine* engine = nullptr;  // null while stopped
    const DefinitionEngine_Kind* kind = nullptr;
};

// ---- service ----
// Allocates the holder and registers the service: 0; 1 exists already; -1 no
// memory; -2 registration failed (logged, holder freed).
int DefinitionService_Initialize(const DefinitionEngine_Kind* kind, DefinitionService** holder,
                                 int (*start)(void*), int (*stop)(void*), void (*work)(void*, uint64_t),
                                 int (*received)(void*, ComMessage*, json_t*, json_t**, void*));
int DefinitionService_Start(DefinitionService* holder); // 0; -1 no holder; -2 the engine failed
int DefinitionService_Stop(DefinitionService* holder);  // flush, dispose the engine: 0; -1 no holder
void DefinitionService_Work(DefinitionService* holder, uint64_t now);
// The engine's dispatch while started; -1 (no reply) while stopped.
int DefinitionService_Received(DefinitionService* holder, ComMessage* message, json_t* params, json_t** reply);
// Unregisters the service (the registry stops it), then frees the holder.
void DefinitionService_Dispose(DefinitionService** holder);

// ---- engine ----
// 0; -1 no holder; -2 no memory; -3 the folder cannot be created.
int DefinitionEngine_Initialize(DefinitionService* holder);
void DefinitionEngine_Dispose(DefinitionEngine* engine); // flush, dispose every definition, free
int DefinitionEngine_LoadAll(DefinitionEngine* engine);  // definitions loaded
void DefinitionEngine_Work(DefinitionEngine* engine, uint64_t now);
void DefinitionEngine_SyncAll(DefinitionEngine* engine);
// 0 a method ran; -1 no engine, message or reply slot, or a changing method
// from a sender that is not authenticated (no reply); -2 no method; -3 another name.
int DefinitionEngine_HandleMessage(DefinitionEngine* engine, ComMessage* message, json_t* params, json_t** reply);
json_t* DefinitionEngine_HandleList(DefinitionEngine* engine, json_t* params);
json_t* DefinitionEngine_HandleGet(DefinitionEngine* engine, json_t* params);
json_t* DefinitionEngine_HandleCreate(DefinitionEngine* engine, json_t* params);
json_t* DefinitionEngine_HandleUpdate(DefinitionEngine* engine, json_t* params);
json_t* DefinitionEngine_HandleDelete(DefinitionEngine* engine, json_t* params);
void* DefinitionEngine_FindByID(DefinitionEngine* engine, const char* id); // exact text, or null
int DefinitionEngine_RemoveDefinition(DefinitionEngine* engine, void* definition); // 0; -1 none

// ---- device model, device and points ----
// 0; -1 no engine or no manager; -2 the model cannot be registered; -3 the
// device object cannot be built; -4 the device cannot be created.
int DefinitionEngine_RegisterDevice(DefinitionEngine* engine);
int DefinitionEngine_DeviceCreate(VirtualDeviceModel* model, void* context, json_t* data, VirtualDevice* device);
json_t* DefinitionEngine_DeviceGet(const DefinitionEngine_Kind* kind);
int DefinitionEngine_DeviceDestroy(void* context, const char* deviceId);
void DefinitionEngine_DeviceDetach(VirtualDeviceModel* model, void* context);
// Binds or creates every point of the definition, then publishes: 0; -1 a
// missing argument; -2 no device; -3 no point name; -4 - role: that role
// failed (the last failure wins: -4 the first role, -5 the second ...).
int DefinitionEngine_EnsurePoint(DefinitionEngine* engine, void* definition);
// 0 and *out; -1 no out; -2 the description cannot be built; -3 creation failed.
int DefinitionEngine_EnsureNamedPoint(DefinitionEngine* engine, void* definition, const char* name, uint8_t type,
                                      uint32_t direction, const char* initial, const char* unit,
                                      VirtualPoint** out);
// Destroys the definition's points (every definition holding one lets go first); without a device only forgets them.
void DefinitionEngine_RemovePoint(DefinitionEngine* engine, void* definition);
bool DefinitionEngine_HasAllPoints(const DefinitionEngine* engine, void* definition);

// ---- the definition record's life ----
// A new record of the kind's type from `json` through its Initialize: 0 and
// *out; -1 no out slot or no memory; else Initialize's code (the record is
// freed again, *out null).
template <typename T> int DefinitionEngine_NewRecord(json_t* json, T** out, int (*initialize)(T*, json_t*)) {
    if (!out) return -1;
    *out = nullptr;
    void* block = WAllocator_Alloc(sizeof(T));
    if (!block) return -1;
    T* record = new (block) T{};
    int rc = initialize(record, json);
    if (rc != 0) {
        record->~T();
        WAllocator_Free(block);
        return rc;
    }
    *out = record;
    return 0;
}
// Disposes the record in *slot through its Dispose, frees it, clears the slot.
template <typename T> void DefinitionEngine_DeleteRecord(T** slot, void (*dispose)(T*)) {
    if (!slot || !*slot) return;
    dispose(*slot);
    (*slot)->~T();
    WAllocator_Free(*slot);
    *slot = nullptr;
}

// ---- members the definitions share ----
constexpr uint64_t DEFINITIONENGINE_LATEST_START = 253402300799999ULL; // 9999-12-31 23:59:59.999 UTC
// A JSON number as whole milliseconds (truncated; negative as 0; held below
// 2^63): true and *out for a number, false (out untouched) otherwise.
bool DefinitionEngine_ReadMs(const json_t* value, uint64_t* out);
// "startTime": a local date or date-time text, or epoch ms > 0; 0 (not set)
// for anything else, a text that reads as 0, before 1970 or after 9999.
uint64_t DefinitionEngine_ReadStartTime(const json_t* value);
// Holds the start time under "startTime" in the local form when that reads
// back to the same instant (not in the hour repeated when summer time ends),
// else as epoch ms.
void DefinitionEngine_HoldStartTime(json_t* json, uint64_t start);
// The members a report and a notification both start with, read in this
// order with lines under `tag`: "id" (-2 missing, -3 not a UUID), "name"
// (default "(unnamed)", copied: -1 no memory), "enabled" (true/false or a
// number > 0; another type keeps true), "interval" (default monthly; -4
// unreadable, -5 fixed 0 ms). 0; on failure the name is freed again.
int DefinitionEngine_ReadHead(const json_t* json, const char* tag, ::uuid* id, char** name, bool* enabled,
                              int* intervalKind, uint64_t* intervalMs);

// A definition's point name "<folder>/<base>/<role>" into buffer (size > 0);
// without a base (no definition) the buffer is left empty.
void DefinitionEngine_PointName(const char* folder, const char* base, const char* role, char* buffer, int size);

// The array member `key` of a definition named `name`: 0 and *out when it is
// a non-empty array; `missing` when absent or not an array (ERR "<tag> '<name>':
// Missing or invalid '<key>' array"); `empty` when empty (DBG "<tag> '<name>':
// <key> array is empty").
int DefinitionEngine_RequireArray(const json_t* json, const char* key, const char* tag, const char* name,
                                  int missing, int empty, const json_t** out);

// ---- trigger points ----
// A definition's trigger: a BOOL input point whose received value is read as
// a level. A rising edge (true after false, or at the first read) is
// accepted at most once per window of wall-clock time; an accepted edge
// overwrites the received value in place with BOOL false, so that the next
// true is a new edge. The level read is remembered in every case.
struct DefinitionTrigger {
    bool level = false;    // level at the last read
    bool valid = false;    // a level has been read
    uint64_t accepted = 0; // epoch ms of the last accepted edge; 0 none
};
enum DefinitionTrigger_Edge : int {
    DefinitionTrigger_NONE = 0,      // no rising edge (or no point)
    DefinitionTrigger_ACCEPTED = 1,
    DefinitionTrigger_DEBOUNCED = 2, // an edge within the window of the last accepted one
};
int DefinitionTrigger_Read(DefinitionTrigger* trigger, VirtualPoint* point, uint64_t now, uint64_t window);

// ---- replies ----
json_t* MakeError(const char* text); // {"ok": false, "error": text or "error"}
json_t* MakeOK(const char* text);    // {"ok": true, "message": text or "ok"}
