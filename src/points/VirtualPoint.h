// VirtualPoint: one named value of a virtual device. The owner of the device
// sets its current value (VirtualPoint_SetValue) or takes over what arrived
// from outside (VirtualPoint_GetValue); connections, cloud writes and pulses
// put their values into the received value. The manager's task works every
// point (VirtualPoint_Work): pulse end, pull from connected sources, push to
// connected destinations, cloud mirror and the point's time-series log.
//
// A point is owned by its device's point list (VirtualDevice_CreatePoint,
// VirtualDevice_DestroyPoint). Every entry but the dispose functions (which
// the manager's own disposal calls) returns its "absent" code when no manager
// exists.
//
// Point description (JSON object, other members ignored):
//   "name" string, "direction" 0 input / 1 output (other numbers 0),
//   "type" ComValue type 0..17 (other numbers 0), "unit" string,
//   "value" initial value text (only without a stored value), "default" value
//   text taken when a pulse ends, "pulse" value text ("NONE()" or absent: not
//   a pulse point), "logInterval" ms (absent or 0: no log).
#pragma once
#include <cstdint>

#include "Libs/uuid.h"
#include "core/ComValue.h"

struct VirtualDevice;
struct TimeSeries;
typedef struct json_t json_t;

constexpr int VIRTUALPOINT_CONNECTIONS = 16;                // connection slots of a point
constexpr uint32_t VIRTUALPOINT_DIRECTION_INPUT = 0;         // pulls from its connections
constexpr uint32_t VIRTUALPOINT_DIRECTION_OUTPUT = 1;
constexpr uint64_t VIRTUALPOINT_PULSE_MS = 250;              // wall-clock length of a pulse
constexpr uint64_t VIRTUALPOINT_PULL_MS = 1000;              // input points read their sources
constexpr uint64_t VIRTUALPOINT_PUSH_CHANGED_MS = 50;        // push after a change
constexpr uint64_t VIRTUALPOINT_PUSH_PERIOD_MS = 2000;       // push of a non-pulse point anyway
constexpr uint64_t VIRTUALPOINT_MIRROR_LIVE_MS = 1000;       // mirror period while a viewer is live
constexpr uint64_t VIRTUALPOINT_MIRROR_LIVE_FORCE_MS = 4000; // unchanged value, viewer live
constexpr uint64_t VIRTUALPOINT_MIRROR_IDLE_MS = 600000;     // mirror period without a viewer
constexpr uint64_t VIRTUALPOINT_MIRROR_IDLE_FORCE_MS = 240000;
constexpr char VIRTUALPOINT_NO_NAME[] = "No name!";
constexpr char VIRTUALPOINT_LOG_PREFIX[] = "cdb";     // log UUID: MD5 of "cdb-<device>-<name>"
constexpr int VIRTUALPOINT_LOG_NAME_MAX = 255;        // characters of that text that are hashed
// Characters of an address "<device uuid>.<point name>" (connections, cloud
// updates); a longer one is refused, never cut. A point name therefore has at
// most VIRTUALPOINT_NAME_MAX characters, so that every point is addressable.
constexpr uint32_t VIRTUAL_ADDRESS_MAX = 127;
constexpr uint32_t VIRTUALPOINT_NAME_MAX = VIRTUAL_ADDRESS_MAX - 37;

// The fields every work pass reads come first, so a pass over many points
// touches one cache line of each until something is due.
struct VirtualPoint {
    VirtualDevice* device = nullptr; // owner of the point list
    uint32_t direction = 0;          // VIRTUALPOINT_DIRECTION_*
    uint8_t saveReason = 0;          // VirtualDevice_NeedSaveReason pending for this point
    uint8_t transmit = 0;            // push due (value changed or pulse ended); owners may clear it
    uint8_t cloudUpdate = 0;         // mirror due (value changed)
    uint8_t connected = 0;           // at least one slot used
    uint8_t firstRead = 1;           // until the owner's first VirtualPoint_GetValue
    uint8_t logging = 0;             // 1 while the log series is held
    uint64_t lastPull = 0;           // monotonic ms
    uint64_t lastPush = 0;
    uint64_t lastCloudUpdate = 0;
    uint64_t pulseEnd = 0;           // wall-clock epoch ms at which the running pulse ends; 0 none
    TimeSeries* log = nullptr;       // the series this point writes, held as writer
    uint64_t nextLog = 0;            // monotonic ms of the next logged value; 0 not computed
    uint64_t nextLogSlot = 0;        // wall-clock start of the slot due at nextLog; 0 none
    char* name = nullptr;            // owned; "No name!" without one
    char* unit = nullptr;            // owned; "" without one
    char* connections[VIRTUALPOINT_CONNECTIONS] = {}; // owned address texts; null: free slot
    ComValue value;                  // current value: the owner's, shown, pushed and logged
    ComValue received;               // latest value from outside, until the owner takes it
    ComValue pulse;                  // NONE: not a pulse point
    ComValue defaultValue;           // becomes the received value when a pulse ends
    json_t* settings = nullptr;      // owned object, never null after set-up
    uuid logUUID;                    // set when the point logs
};

// ---- life ----
// Allocates and sets up a point; the description's reference passes to this
// call in every case. 0; -1 out of memory (or no manager).
int VirtualPoint_InitializePtr(VirtualDevice* device, json_t* description, const char* storedValue,
                               json_t* storedSettings, VirtualPoint** out);
// Set-up in caller storage (the description is released). 0.
int VirtualPoint_Initialize(VirtualPoint* point, VirtualDevice* device, json_t* description,
                            const char* storedValue, json_t* storedSettings);
// Releases the log series, the settings and the texts.
void VirtualPoint_Dispose(VirtualPoint* point);
void VirtualPoint_DisposePtr(VirtualPoint** point); // also frees the record and clears the slot

// ---- values ----
// Owner side: -1 no value (or no point); 1 equal to the current value; 0 the
// current value (type included) became it: save reason ValueChanged, push and
// mirror due. The received value is not touched.
int VirtualPoint_SetValue(VirtualPoint* point, const ComValue* value);
// From outside: 0 taken; 1 equal to the received value; 2 refused (an input
// with connections); -1 refused value (none for a non-pulse point, or a type
// that is neither the current one nor number to number). A pulse point takes
// its pulse value whatever is given and ends the pulse 250 ms later.
int VirtualPoint_ReceivedValue(VirtualPoint* point, const ComValue* value);
// A cloud write: VirtualPoint_ReceivedValue, with save reason ValueWritten on 0.
int VirtualPoint_WriteValue(VirtualPoint* point, const ComValue* value);
// Owner side: 0 the received value became the current value (always so on the
// first call after set-up); 1 nothing new. The current value is copied to out.
int VirtualPoint_GetValue(VirtualPoint* point, ComValue* out);
// The current value, nothing taken over: 0; -1 either is absent.
int VirtualPoint_PeekValue(const VirtualPoint* point, ComValue* out);

// ---- connections ----
// 0 connected; 1 already connected; -1 all slots used (or no point); -2 no
// address, an empty one or one longer than VIRTUAL_ADDRESS_MAX.
int VirtualPoint_Connect(VirtualPoint* point, const char* address);
// 0 disconnected; 1 not connected (or no point).
int VirtualPoint_Disconnect(VirtualPoint* point, const char* address);
// A slot holds the address; with none, any slot is used.
bool VirtualPoint_IsConnected(const VirtualPoint* point, const char* address);

// ---- settings and description ----
// -1 no point; -2 not an object; -3 the copy failed; 0 the settings became a
// copy ({} for none), save reason DataChanged.
int VirtualPoint_SetSettings(VirtualPoint* point, const json_t* settings);
json_t* VirtualPoint_GetSettings(const VirtualPoint* point); // borrowed; null for no point
// {"name", "direction", "type", "isPulse", "value", "unit", "settings",
// "connections", "logUUID"} as a new object (the caller's), or null.
json_t* VirtualPoint_GetData(const VirtualPoint* point);

// ---- periodic work (the manager's task, through the device) ----
void VirtualPoint_Work(VirtualPoint* point, uint64_t now);
