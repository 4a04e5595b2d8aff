// VirtualDevice: one instance of a registered device model: its JSON record,
// its UUID, its points in creation order, an opaque bindings object, and its
// device file "virtual/<uuid>.<model key>", which keeps the record with the
// points' stored values, settings and connections across restarts. The cloud
// edits a device's "data" through the staged edit file "virtual/<uuid>.save"
// that takes effect on commit.
//
// Devices are owned by the manager's device list (VirtualManager_CreateDevice,
// VirtualManager_DestroyDevice) and worked by its task. Every entry but the
// dispose functions (which the manager's own disposal calls) returns its
// "absent" code when no manager exists.
//
// Device file (one TAB of indentation per level, mode 0600, replaced
// atomically): the record itself, refreshed at each save:
//   "id", "name", "type", "model", "data" (left out for data-held models),
//   "values": {"<point>": {"value": "<ComValue text>", "settings": {...}}}
//   (the received value of an input, the current value of an output),
//   "connections": ["<point>><address>", ...] in point and slot order,
//   "bindings" (when the device has any), and whatever else the creator wrote.
// A "values" entry that is a plain string (older files) is read as the value
// text and rewritten in the object form.
#pragma once
#include <cstdint>
#include <iterator>

#include "Libs/LinkedList.h"
#include "Libs/uuid.h"

struct VirtualDeviceModel;
struct VirtualPoint;
struct ComValue;
typedef struct json_t json_t;

// Why a device file is due; the highest pending one wins.
enum VirtualDevice_NeedSaveReason : uint8_t {
    VirtualDevice_NeedSaveReason_None = 0,
    VirtualDevice_NeedSaveReason_ValueChanged = 1,      // the owner set a new current value
    VirtualDevice_NeedSaveReason_ValueReceived = 2,     // a new received value arrived
    VirtualDevice_NeedSaveReason_ValueWritten = 3,      // a cloud write was accepted
    VirtualDevice_NeedSaveReason_ConnectionChanged = 4, // a connection was added or removed
    VirtualDevice_NeedSaveReason_DataChanged = 5,       // settings, data, bindings, legacy value, new file
    VirtualDevice_NeedSaveReason_COUNT = 6,
};
constexpr const char* VirtualDevice_NeedSaveReason_PRI[] = {
    "None", "ValueChanged", "ValueReceived", "ValueWritten", "ConnectionChanged", "DataChanged",
};
static_assert(std::size(VirtualDevice_NeedSaveReason_PRI) == VirtualDevice_NeedSaveReason_COUNT);
const char* VirtualDevice_NeedSaveReason_ToString(uint32_t reason); // "UNKNOWN" outside the table

constexpr uint64_t VIRTUALDEVICE_VALUE_SAVE_MS = 600000; // value changes wait this long after a save
constexpr char VIRTUALDEVICE_SAVE_EXTENSION[] = "save";  // staged edit file "<uuid>.save"
constexpr unsigned VIRTUALDEVICE_FILE_MODE = 0600;

struct VirtualDevice {
    VirtualDeviceModel* model = nullptr; // not owned
    json_t* record = nullptr;            // one reference
    uuid id;                             // parsed from the record's "id"; its text names the files
    json_t* bindings = nullptr;          // one reference, or none
    uint8_t saveReason = 0;              // the device's own pending VirtualDevice_NeedSaveReason
    uint64_t lastSave = 0;               // monotonic ms of the last successful save; 0 until worked
    LinkedList points;                   // VirtualPoint, owned, creation order
    VirtualPoint** nameIndex = nullptr;  // open-addressed by name: the first point of each name; owned
    uint32_t nameCapacity = 0;           // slots of nameIndex (a power of two, or 0: the list is walked)
    uint32_t nameCount = 0;              // names in nameIndex
    uint32_t pointHash = 0;
    uint8_t hashStale = 1;
    void* handle = nullptr;              // the model owner's per-device state; never used here
};

// ---- life ----
// 0; -1 out of memory (or no manager); -2 set-up failed (the device is released again).
int VirtualDevice_InitializePtr(VirtualDeviceModel* model, json_t* record, VirtualDevice** out);
// Set-up: takes a reference to the record, merges the device file (or writes
// a new one), calls the model's create. 0; -2 a new file cannot be written;
// -3 the model's create failed. A record whose "id" is not a UUID gets a
// random one; the "id" is rewritten in its canonical lower-case form.
int VirtualDevice_Initialize(VirtualDevice* device, VirtualDeviceModel* model, json_t* record);
// Disposes the points, the bindings and the record reference; the owner is not told.
void VirtualDevice_Dispose(VirtualDevice* device);
void VirtualDevice_DisposePtr(VirtualDevice** device); // also frees it and clears the slot

// ---- points ----
// The description's reference passes to this call in every case. 0; -1 no
// "name" (or no device); -2 the point cannot be set up (also a name longer
// than VIRTUALPOINT_NAME_MAX or holding '>', the mark of the stored
// connection texts). The point takes its stored value and settings from the
// record's "values"; the stored connections are re-applied.
int VirtualDevice_CreatePoint(VirtualDevice* device, json_t* description, VirtualPoint** out);
// Takes the point off the device, disposes it, clears the slot: 0; -1 the
// slot or the point is absent, or the point is not the device's.
int VirtualDevice_DestroyPoint(VirtualDevice* device, VirtualPoint** slot);
// 0 found; 1 not found. A name holding '>' (a stored connection text) looks
// for the part before its first '>'.
int VirtualDevice_GetPoint(VirtualDevice* device, const char* name, VirtualPoint** out);
// Re-applies the record's "connections"; the number of connections newly made.
int VirtualDevice_ConnectPoints(VirtualDevice* device);
// -1 no such point; else VirtualPoint_Connect's / VirtualPoint_Disconnect's result.
int VirtualDevice_ConnectPoint(VirtualDevice* device, const char* pointName, const char* address);
int VirtualDevice_DisconnectPoint(VirtualDevice* device, const char* pointName, const char* address);

// ---- the manager's operations, for the points ----
int VirtualDevice_TransmitPoint(VirtualDevice* device, VirtualPoint* point, const char* address,
                                const ComValue* value);
int VirtualDevice_PointUpdate(VirtualDevice* device, VirtualPoint* point, int unused, const ComValue* value);
int VirtualDevice_ReceivePoint(VirtualDevice* device, const char* address, ComValue* out);

// ---- files ----
// Merges "connections", "values" and "bindings" of the device file into the
// record: 0; 1 the file is missing or unreadable.
int VirtualDevice_LoadFile(VirtualDevice* device);
// 0; -1 reason outside 1..5; -2 no record; -3 the file cannot be written (every reason stays pending).
int VirtualDevice_SaveFile(VirtualDevice* device, uint32_t reason);
// Removes the device file (a missing one counts as removed): 0, or -1.
int VirtualDevice_Delete(VirtualDevice* device);

// ---- data, staged edits, bindings ----
// The staged edit with "commited": false, else a copy of the record's "data"
// with "commited": true; a new object (the caller's), or null.
json_t* VirtualDevice_GetData(VirtualDevice* device);
// Writes the staged edit file: 0, or -1.
int VirtualDevice_SetData(VirtualDevice* device, const json_t* data);
// Applies the staged edit file: 0; -1 none; -2 it does not load (deleted);
// -3 the model's destroy failed; -4 the model's create failed (old data
// restored); -5 the device file cannot be written (old data and state restored).
int VirtualDevice_CommitData(VirtualDevice* device);
int VirtualDevice_SetBindings(VirtualDevice* device, json_t* bindings);    // and save: the save's result
void VirtualDevice_SetBindingsRef(VirtualDevice* device, json_t* bindings); // no save; none clears
json_t* VirtualDevice_GetBindings(VirtualDevice* device);                   // borrowed, or null

// ---- work and hash ----
// Works every point; saves now for reasons 3..5 and for 1..2 once 600000 ms
// have passed since the last save.
void VirtualDevice_Work(VirtualDevice* device, uint64_t now);
// The same work in parts, for a walk spread over several steps: Begin before
// the device's first point (the device's own save reason), each point with
// VirtualPoint_Work, End after the last one with the highest reason seen.
uint8_t VirtualDevice_WorkBegin(VirtualDevice* device, uint64_t now);
void VirtualDevice_WorkEnd(VirtualDevice* device, uint64_t now, uint8_t reason);
// CRC-32 of the compact sorted JSON of the point descriptions, recomputed when
// stale; 0 for no device.
uint32_t VirtualDevice_GetHash(VirtualDevice* device);
void VirtualDevice_RecomputeHash(VirtualDevice* device);
void VirtualDevice_InvalidateHash(VirtualDevice* device);
