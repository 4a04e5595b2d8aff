// Services: the registry of the features users switch on and off and
// configure from the cloud. Each registered service keeps its settings in
// "apps/<uuid>/config.json", owns a cloud sub-session whose channel is its
// UUID, and is started or stopped by the registry's task "Services" according
// to its enabled flag. The registry itself answers "Discover", "list",
// "enable" and "disable" on the sub-session "STRING(Services)".
//
// Settings file (one TAB of indentation per level, replaced atomically):
//   {"version": 1, "enabled": <bool>, "app": {...the service's own...}}
// A dynamic app's file also carries "dynamic": true and "app/name".
//
// Trust: a service sub-session answers only messages that arrived decrypted;
// "write_config" (and "enable"/"disable" on the registry) act only for an
// authenticated sender (wComSession_IsAuthenticated) and answer others as a
// clear message is answered (-1, no reply). Methods handed to a service's
// MessageReceived callback arrive decrypted; a callback that changes state
// tests wComSession_IsAuthenticated itself.
//
// Single thread. Callbacks run inside the "Services" task (Start, Work, Stop,
// Configure while starting) or inside message handling (Configure during
// "write_config", MessageReceived). A callback may unregister any service,
// its own included, during the registry's walk.
#pragma once
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/uuid.h"
#include "core/ComMessage.h"

struct json_t;
struct wComSession;
struct StateMachineTask;

constexpr int SERVICE_NAME_MAX = 64; // characters kept of a name
constexpr int SERVICE_ICON_MAX = 16; // characters kept of an icon code
constexpr int SERVICE_CONFIG_VERSION = 1;
constexpr char SERVICES_FOLDER[] = "apps";
constexpr char SERVICES_CONFIG_FILE[] = "config.json";
constexpr char SERVICES_DYNAMIC_DEFAULT_NAME[] = "No Name";
constexpr char SERVICES_DYNAMIC_ICON[] = "@";

typedef int (*Service_Start_t)(void* context);                           // 0 when started
typedef json_t* (*Service_Configure_t)(void* context, json_t* proposed); // accepted (new reference) or null
typedef void (*Service_Work_t)(void* context, uint64_t now);
typedef int (*Service_Stop_t)(void* context); // 0 when stopped

struct Service {
    ::uuid uuid;                          // identity; its text names the folder and is the "id" in replies
    char name[SERVICE_NAME_MAX + 1] = {}; // display name
    char icon[SERVICE_ICON_MAX + 1] = {}; // icon code shown by the cloud
    json_t* config = nullptr;             // content of the settings file (one reference held)
    wComSession* session = nullptr;       // sub-session on the Core session, channel UUID(<uuid>)
    uint8_t enabled = 0;                  // wanted state, kept in the settings file
    uint8_t started = 0;                  // Start succeeded and Stop has not
    void* context = nullptr;              // the owner's record, handed to every callback
    Service_Start_t Start = nullptr;
    Service_Configure_t Configure = nullptr;
    ComMessage_JSONHandler_t MessageReceived = nullptr; // every other method of the sub-session
    Service_Work_t Work = nullptr;                      // every pass while started
    Service_Stop_t Stop = nullptr;
};

struct Services {
    StateMachineTask* task = nullptr; // "Services", step Services_Work
    wComSession* session = nullptr;   // "STRING(Services)" on the Core session
    LinkedList list;                  // Service*, registration order
    // The walk of Services_Work: the next node to visit, and the record whose
    // callbacks run now (freed only once they have returned).
    LinkedList_Node* walkNext = nullptr;
    Service* walking = nullptr;
    uint8_t walkingRemoved = 0;
};

extern Services* g_Services;

// ---- registry ----
// 0 after: folder "apps", task "Services", sub-session (logged when it cannot
// be spawned; the registry goes on without), dynamic apps registered.
// 1 exists already; -1 out of memory; -2 the task cannot be created.
int Services_InitializeGlobal();
// 0 and the record appended (and in *out when given); -1 the record cannot be
// made (also without a registry).
int Services_Register(const char* uuidText, const char* name, const char* icon, uint8_t enabledDefault,
                      Service** out);
// 0 and the record whose UUID text is exactly that (lower case); 1 none.
int Services_Get(const char* uuidText, Service** out);
// Unlinks, disposes and frees a listed record: 0; 1 not listed (nothing done).
int Services_Unregister(Service* service);
// Registers every folder "apps/<uuid>" whose settings say dynamic and enabled.
void Services_LoadDynamics();
// The task step: Service_Work for every record, in list order.
void Services_Work(StateMachineTask* task, uint64_t now);
// The handler of "STRING(Services)".
int Services_JSONMessageReceived(void* registry, ComMessage* message, json_t* params, json_t** reply,
                                 void* data);
// Disposes and frees every record in list order, then the task and the registry.
void Services_DisposeGlobal();

// ---- one service ----
// 0; -1 out of memory; -2 Service_Initialize failed (record freed).
int Service_InitializePtr(const char* uuidText, const char* name, const char* icon, uint8_t enabledDefault,
                          Service** out);
// 0; -1 the UUID text does not parse; -2 new settings cannot be saved.
int Service_Initialize(Service* service, const char* uuidText, const char* name, const char* icon,
                       uint8_t enabledDefault);
// 0; 1 "enabled" missing or not boolean-like; -1 file missing or unreadable;
// -2 version not 1 (nothing held then).
int Service_LoadConfig(Service* service);
// Writes the held settings (with reset, or when none are held: the defaults
// with the current flag). 0; -2 the file cannot be written.
int Service_SaveConfig(Service* service, int reset);
json_t* Service_GetConfig(Service* service); // new reference to "app", or null without settings
// 0 changed and saved; 1 no change; -1 no Configure; -2 refused; -3 not saved.
int Service_SetConfig(Service* service, json_t* proposed);
// Service_SetConfig with the update merged into a copy of "app"; -1 when the
// update is none or not an object.
int Service_UpdateConfig(Service* service, json_t* update);
// The JSON handler of the service's sub-session.
int Service_MessageReceived(void* service, ComMessage* message, json_t* params, json_t** reply, void* data);
void Service_Work(Service* service, uint64_t now); // start, work or stop by the flags
int Service_Start(Service* service); // 0; 1 already started; -1 Start failed (tried again next pass)
int Service_Stop(Service* service);  // 0; 1 not started; -1 Stop failed (tried again next pass)
// 0 (also when the flag already had that value); -1 no record; -2 not saved
// (the flag stays changed in memory).
int Service_Enable(Service* service);
int Service_Disable(Service* service);
void Service_Dispose(Service* service); // stops it, releases its settings and its sub-session
void Service_DisposePtr(Service** service);

// True for true, or an integer or real above 0.
bool Service_IsTrueLike(const json_t* value);
