// Replay: the replay service. Its sub-session "STRING(Replay)" of the Core
// session answers the catalog of every stored series ("List"), places and
// clears a series' insights marker ("SetInsights", "ClearInsights") and
// opens replay sessions ("NewSession"), each streaming one series to its
// viewer (ReplaySession). The task "Replay" steps the sessions and ends the
// first one whose heartbeat ran out on each pass.
//
// Methods (JSON calls, reply {"code", "data"}):
//   "Discover"       {"name": "Replay", "version": 1}
//   "List"           {"items": [{"id", "name", "start", "end", "interval", "type",
//                    "unit"[, "description"][, "insights": {"x", "y"}]}...]}
//   "SetInsights"    "id", "x", "y" (numbers, 0 when absent): {"ok": true}
//   "ClearInsights"  "id": {"ok": true}
//   "NewSession"     {"id": the replay session's UUID text}
// Failures: code -1 with a text ("Missing id", "Failed to store insights
// placement", "Failed to clear insights placement", "Failed to start replay
// session", "Unknown method").
//
// Trust: a call that was not decrypted is answered {"code": -1} without
// data. "SetInsights" and "ClearInsights" change a sidecar, so they act only
// for an authenticated sender and answer others the same way; their "id" is
// parsed as a UUID and only its canonical text names a file. "List" reads
// headers without creating or removing any file. At most
// REPLAY_MAX_SESSIONS replay sessions are open at once.
//
// The service runs from start-up to the end of the process; the controller's
// Stop only ends the open sessions (Replay_EndSessions) before the
// time-series registry goes, and the process's disposal disposes it.
#pragma once
#include "Libs/LinkedList.h"
#include "core/ComValue.h"

#include <cstdint>

typedef struct json_t json_t;
struct ComMessage;
struct ReplaySession;
struct StateMachineTask;
struct wComSession;

constexpr char REPLAY_TASK[] = "Replay";
constexpr char REPLAY_NAME[] = "Replay"; // "Discover"'s name
constexpr int REPLAY_VERSION = 1;        // "Discover"'s version
constexpr int REPLAY_MAX_SESSIONS = 16;  // replay sessions open at once

struct Replay {
    wComSession* session = nullptr;   // "STRING(Replay)"; null when the spawn failed
    StateMachineTask* task = nullptr; // "Replay"
    LinkedList sessions;              // ReplaySession*, in creation order
};

extern Replay* g_Replay; // null before Replay_Initialize and after Replay_Dispose

// 0 started; 1 already running; -1 no memory. A missing Core session leaves
// the service without its sub-session (logged), still 0.
int Replay_Initialize();
void Replay_Work(StateMachineTask* task, uint64_t now); // the task's step
// The sub-session's JSON handler (context: the record): the call's code.
int Replay_MessageReceived(void* context, ComMessage* message, json_t* params, json_t** reply, void* data);
// A new replay session for that viewer, listed; null when it cannot be made
// or REPLAY_MAX_SESSIONS are open.
ReplaySession* Replay_NewSession(const ComValue* remote);
// Appends one catalog item per named series with a readable header. Nothing
// is created or removed.
void Replay_BuildCatalog(json_t* items);
// The enumeration's callback (user: the JSON array): 0.
int Replay_CatalogEntry(const char* uuidText, const char* name, const char* description, void* items);
// Disposes every open replay session (their series released, their
// sub-sessions unspawned); the service stays up.
void Replay_EndSessions();
// Ends the sessions, unspawns the sub-session, deletes the task and frees the record.
void Replay_Dispose();
