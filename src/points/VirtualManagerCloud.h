// VirtualManagerCloud: the virtual manager's side of the cloud. The cloud
// calls JSON methods on the sub-session "STRING(VirtualDevice)" (list, edit,
// connect, commit, reset, delete and scan devices; read, write, set and pulse
// points; keep a viewer heartbeat), and the manager sends unacknowledged
// point updates back on it: mirrors of local points for viewers ("value")
// and values for connection destinations on other controllers ("point" with
// "cmd" "set").
//
// Who may do what: every method answers only a message that arrived RSA- or
// AES-decrypted (others get {"code": -1}); the methods that change state
// ("create", "set", "commit", "reset", "delete", "connect", "disconnect",
// "scan", and "point" with "write", "set" or "pulse") act only for an
// authenticated sender and answer others -1 as well.
//
// Update queue (in the manager's record): a ring of entries {address, value
// text, remote-set flag}; one entry per address waits, holding the newest
// value. The ring starts with 256 entries and doubles when it is full, up to
// 2048: every address that waits keeps its place in line, so under a viewer
// every point's newest value leaves in turn (a fixed ring smaller than the
// number of points would let the points worked first take every freed place
// and starve the rest); beyond that size new addresses are dropped. The pump
// sends the head entry when fewer than 4 updates are in flight and at least
// 10 ms have passed since the last send; an update frees its in-flight place
// when the transport raises "REMOVED" for it. The pump runs after every queued
// update, on every "REMOVED", at every work pass of the manager and, while
// only the 10 ms spacing holds an entry back, from a priority task woken at
// the end of the spacing, so the queue drains at its full rate whatever the
// round-robin pass time is. Updates are addressed to the central server (the
// Core session names no remote; a broadcast could not be segmented, and the
// longest value texts need segments).
//
// Everything runs on the scheduler thread; no call blocks.
#pragma once
#include <cstdint>

#include "core/ComMessage.h"
#include "core/ComValue.h"
#include "points/VirtualPoint.h"

struct wComSession;
struct VirtualManager;
struct ComValue;
typedef struct json_t json_t;

constexpr uint32_t VIRTUALMANAGER_QUEUE_SIZE = 256;     // first size of the update ring
constexpr uint32_t VIRTUALMANAGER_QUEUE_MAX = 2048;     // largest size of the ring
constexpr uint32_t VIRTUALMANAGER_MAX_IN_FLIGHT = 4;    // updates sent and not yet "REMOVED"
constexpr uint64_t VIRTUALMANAGER_SEND_SPACING_MS = 10; // between two sends
// Nesting and size bounds of what a call may have stored ("create" records,
// "set" data and bindings, point settings): the JSON reader's own bounds
// (2048 levels, 4 MiB of text), counted where the object sits in its file,
// so every stored file reads back.
constexpr int VIRTUALMANAGER_JSON_DEPTH_MAX = 2048;
constexpr int VIRTUALMANAGER_POINT_SETTINGS_LEVEL = 3; // "values" > point > "settings" in a device file

struct VirtualManager_UpdateEntry {
    uint32_t hash = 0;                              // of the address
    uint8_t remoteSet = 0;                          // 1 a value for a remote destination, 0 a mirror
    char address[VIRTUAL_ADDRESS_MAX + 1] = {};     // "<device uuid>.<point name>"
    char value[COMVALUE_TEXT_MAX + 1] = {};         // ComValue text form, never cut
};

struct VirtualManager_UpdateQueue {
    VirtualManager_UpdateEntry* entries = nullptr; // the ring, owned; null without a cloud sub-session
    uint32_t capacity = 0;                         // entries of the ring
    uint32_t* index = nullptr;                     // open addressing over the addresses: ring position + 1
    uint32_t indexSize = 0;                        // a power of two, twice the capacity
    uint32_t head = 0, tail = 0, count = 0;        // positions advance modulo the capacity
    uint32_t inFlight = 0;                         // sent, not yet "REMOVED"
    uint64_t lastSend = 0;                         // monotonic ms of the last send
    uint8_t sentAny = 0;                           // lastSend is meaningful
    uint64_t sent = 0, merged = 0, dropped = 0, failed = 0; // counters (benchmarks, diagnostics)
};

// Where the queue makes and sends its messages; tests replace entries to fail
// them. Null entries use wComSession_CreateJSONMessage / wComSession_SendMessage.
struct VirtualManagerCloud_Platform {
    int (*createJSONMessage)(wComSession* session, const ComValue* dst, uint32_t type, const char* method,
                             const json_t* json, ComMessage** out) = nullptr;
    int (*sendMessage)(wComSession* session, ComMessage* message, uint64_t timeout, int32_t tries,
                       ComMessage_EventCallback_t callback, void* context) = nullptr;
};
extern VirtualManagerCloud_Platform g_VirtualManagerCloud_Platform;

// ---- the sub-session's handler (context: the manager; data: the call's time) ----
// The call's code; *reply (a new reference, passed to the session) or none.
// Code 0 without a reply sends no answer at all (a method that is not a
// STRING, an unknown method, a point address or "connect" source of a device
// that is not local).
int VirtualManager_JSON_Received(void* context, ComMessage* message, json_t* params, json_t** reply, void* data);

// ---- the update queue ----
// 0 queued or merged into the entry waiting for that address (its flag
// stays); also 0 without a cloud sub-session (nobody to tell). -1 a text is
// missing, or longer than its bound (refused, logged, never cut); -2 the
// ring is at its largest size, or cannot grow, and full (the update is dropped).
int VirtualManager_EnqueueUpdate(const char* address, const char* value, int remoteSet);
// Sends at most one queued update (see above); 0.
int VirtualManager_PumpUpdates();
// Event callback of every sent update: "REMOVED" frees its in-flight place
// (never below 0) and pumps. 0.
int VirtualManager_PointUpdateCallback(void* context, uint32_t event, ComMessage* message, void* object,
                                       void* data);

// ---- life (called by the manager) ----
// The ring and the priority task that pumps at the end of the send spacing:
// 0, -1 out of memory. Stop frees both.
int VirtualManagerCloud_Start(VirtualManager* manager);
void VirtualManagerCloud_Stop(VirtualManager* manager);
