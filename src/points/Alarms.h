// Alarms: the process's alarm service, one record in g_Alarms. It holds
// every AlarmDefinition, loads the static ones from the folder "alarms" at
// start, evaluates all of them from its task "Alarms" (at most every 100 ms,
// each alarm when its own interval has passed), saves changed ones to
// "alarms/<id>.alarm" (the first change at once, later ones at most every
// 5000 ms), answers the cloud on the sub-session "STRING(ALARMS)", and offers
// the logic blocks an API by alarm id for their dynamic alarms.
//
// Trust: "list" and "read" answer any decrypted call; "write", "delete",
// "sign", "unsign", "block" and "unblock" act only for an authenticated
// sender (wComSession_IsAuthenticated). Everything else is answered -1
// without data. No method creates an alarm.
//
// The service lives from Alarms_Initialize (the controller's Start, right
// after the time-series registry) to Alarms_Dispose (the controller's Stop,
// after the virtual manager). Without it every Alarms_* call returns -1.
#pragma once
#include "Libs/LinkedList.h"

#include <cstdint>

struct AlarmDefinition;
struct ComMessage;
struct StateMachineTask;
struct wComSession;
typedef struct json_t json_t;

constexpr char ALARMS_FOLDER[] = "alarms";
constexpr char ALARMS_FILE_EXTENSION[] = ".alarm";
constexpr char ALARMS_TASK[] = "Alarms";
constexpr uint64_t ALARMS_PASS_INTERVAL_MS = 100;  // the task's pace
constexpr uint64_t ALARMS_SAVE_INTERVAL_MS = 5000; // between two saves
constexpr uint32_t ALARMS_SAVES_PER_PASS = 16;     // files one pass queues; the rest follow in the next

struct Alarms {
    wComSession* session = nullptr;  // "STRING(ALARMS)"; null when the spawn failed
    StateMachineTask* task = nullptr; // "Alarms"
    LinkedList definitions;           // AlarmDefinition, owned, in the order added
    uint8_t dirty = 0;                // some definition is to be saved
    uint64_t nextSave = 0;            // monotonic ms before which nothing is saved
    uint8_t saving = 0;               // a round of saves goes on over the next passes
    uint64_t nextPass = 0;            // monotonic ms before which the task does nothing
};

extern Alarms* g_Alarms;

// ---- life ----
// 0; 1 already running; -1 out of memory or no task. Creates the folder,
// loads the static alarms and spawns the sub-session (without it the service
// runs with no cloud interface).
int Alarms_Initialize();
// Unspawns the sub-session first, then saves what is dirty, frees every
// definition and deletes the task. Nothing without a service.
void Alarms_Dispose();

// ---- the API of the logic blocks ----
// 0 added; -1 not running; -2 no object; -3 no "id" string; -4 the id exists;
// -5 the definition cannot be built (an id that cannot name a file too). A
// dynamic alarm whose file parses is built from the file's object with the
// given members merged over it.
int Alarms_CreateDefinition(json_t* object);
// 0 removed (saved first when dirty; the file stays); -1 not running; -2 no
// id; -3 not found; -4 the alarm is static.
int Alarms_RemoveDefinition(const char* id);
int Alarms_SetState(const char* id, bool state); // 0; -1 not running; -2 no id; -3 not found
// 0 and the service marked dirty; -1 not running; -2 not found (Sign: also
// when the alarm is not active).
int Alarms_Sign(const char* id);
int Alarms_Unsign(const char* id);
int Alarms_Block(const char* id);
int Alarms_Unblock(const char* id);
int Alarms_SetDelay(const char* id, uint32_t ms); // 0; -1 not running; -2 not found
// 0 with the values (each out may be null); -1 not running; -2 not found.
int Alarms_GetStatus(const char* id, bool* active, bool* isSigned, bool* blocked, uint32_t* counter);
int Alarms_GetRemainingDelay(const char* id, uint64_t now, uint64_t* ms);

// ---- inner steps ----
AlarmDefinition* Alarms_FindDefinition(const char* id); // the first with that id, or null
// Every "*.alarm" file of the folder, in listing order, "dynamic" ones skipped.
void Alarms_LoadFromDisk();
// 0; -1 no definition; -2 no id; -3 no JSON; -4 the write failed.
int Alarms_SaveDefinition(const AlarmDefinition* definition);
void Alarms_SaveDirtyDefinitions(); // each dirty one saved (or logged), its flag cleared
void Alarms_Work(uint64_t now);     // one pass of the task
void Alarms_TaskFunc(StateMachineTask* task, uint64_t now);
// The JSON handler of "STRING(ALARMS)" (context: the service).
int Alarms_JSONMessageReceived(void* context, ComMessage* message, json_t* params, json_t** reply, void* data);
