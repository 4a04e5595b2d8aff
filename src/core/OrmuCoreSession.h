// OrmuCoreSession: the core's cloud session "STRING(Core)" on the default
// cloud network, its four methods ("Discover", "Hardware", "Read", "Write"),
// the sub-sessions every other cloud-facing module spawns on it (one channel
// each, table below), and the central data the cloud client announces with
// its heartbeat. The session is held in g_OrmuCore.session from start-up to
// the cloud client's disposal; the handlers run inside the cloud client's and
// the bus's tasks.
//
// Trust: only "Write" changes state, and it acts only for an authenticated
// sender (wComSession_IsAuthenticated); the reading methods answer however a
// message arrived.
#pragma once
#include "core/ComMessage.h"
#include "core/ComValue.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

struct wComSession;
struct EventHooks;
struct EventHook;
struct ifaddrs;
typedef struct json_t json_t;

constexpr const char ORMUCORE_SESSION_FUNCTION[] = "STRING(Core)";
constexpr const char ORMU_CONFIG_CLOUD_HOST[] = "cloud/host"; // cloud server host; empty: no connection
constexpr const char ORMU_CONFIG_CLOUD_PORT[] = "cloud/port"; // cloud server TCP port
constexpr uint16_t ORMU_DEFAULT_CLOUD_PORT = 8080;
constexpr const char ORMUCORE_DISCOVER_DEFAULT_NAME[] = "No name";
constexpr const char ORMUCORE_HARDWARE_DEFAULT_NAME[] = "Ormu Device";
constexpr const char ORMUCORE_HARDWARE_TYPE[] = "50469327-b707-45bf-b54c-c5d8fd31c66c";
constexpr int ORMUCORE_HARDWARE_REVISION = 1;
constexpr const char ORMUCORE_DEFAULT_FIRMWARE_CHANNEL[] = "stable";
constexpr uint32_t ORMUCORE_LOCAL_IPS_MAX = 1023; // characters of the "localIPs" list

// ---- the spawned channels ----
enum class OrmuCore_Spawn : uint8_t {
    Services = 0,      // service registry
    Service = 1,       // every registered service (channel: the service's UUID)
    Bash = 2,          // remote shell
    OTA = 3,           // OTA manager
    Bundles = 4,       // bundle manager
    VirtualDevice = 5, // virtual manager
    Alarms = 6,        // alarms
    Replay = 7,        // replay
    Schedules = 8,     // week and calendar schedules
    Logics = 9,        // Logics service
    COUNT = 10,
};
struct OrmuCore_SpawnEntry {
    OrmuCore_Spawn kind;
    const char* channel;     // ComValue text; null: the caller gives it (a service's UUID)
    const char* sessionUUID; // the sub-session's UUID text
    const char* owner;
};
constexpr OrmuCore_SpawnEntry OrmuCore_SpawnTable[] = {
    {OrmuCore_Spawn::Services, "STRING(Services)", "ad12608c-d1be-4e02-bdfc-3ba71151f3c6",
     "service registry"},
    {OrmuCore_Spawn::Service, nullptr, "2e52ee94-b3e4-409e-9985-c25f4537de63", "every registered service"},
    {OrmuCore_Spawn::Bash, "STRING(BASH)", "63023745-73b3-453b-9553-de0fc3a77901", "remote shell"},
    {OrmuCore_Spawn::OTA, "STRING(OTA)", "0b02c2fc-309c-41fe-aa13-7ca7e3bd1e0a", "OTA manager"},
    {OrmuCore_Spawn::Bundles, "STRING(Bundles)", "00000000-0000-0000-0000-000000000000", "bundle manager"},
    {OrmuCore_Spawn::VirtualDevice, "STRING(VirtualDevice)", "7374f867-4d7e-4414-8ac9-11c5ff4b213c",
     "virtual manager"},
    {OrmuCore_Spawn::Alarms, "STRING(ALARMS)", "00000000-0000-0000-0000-000000000000", "alarms"},
    {OrmuCore_Spawn::Replay, "STRING(Replay)", "9a6502d9-71c8-44e6-bc0f-ef05bfca88ff", "replay"},
    {OrmuCore_Spawn::Schedules, "STRING(wSchedulesV2)", "4d2a3cb9-55cb-4fd2-9f6e-3af8d6d0fde1", "schedules"},
    {OrmuCore_Spawn::Logics, "STRING(Logics)", "f2ded3eb-ff9f-47fb-8fc4-ef01bf704fff", "Logics"},
};
static_assert(std::size(OrmuCore_SpawnTable) == (size_t)OrmuCore_Spawn::COUNT);
constexpr bool OrmuCore_SpawnTableInOrder() {
    for (size_t i = 0; i < std::size(OrmuCore_SpawnTable); i++)
        if ((size_t)OrmuCore_SpawnTable[i].kind != i) return false;
    return true;
}
static_assert(OrmuCore_SpawnTableInOrder(), "the table is indexed by its kind");
constexpr const OrmuCore_SpawnEntry& OrmuCore_GetSpawnEntry(OrmuCore_Spawn kind) {
    return OrmuCore_SpawnTable[(size_t)kind];
}

// ---- facts other modules supply for "Hardware" ----
struct OrmuCore_CloudFacts {
    bool (*otaPresent)() = nullptr;     // the OTA manager exists
    bool (*cloudEncrypted)() = nullptr; // the authentication client holds an encrypted session
};
void OrmuCore_SetCloudFacts(const OrmuCore_CloudFacts* facts); // copied; null: none (both false)

// ---- platform seam (interface addresses) ----
struct OrmuCoreSession_Platform {
    int (*getifaddrs)(ifaddrs** out) = nullptr; // null: the system's
    void (*freeifaddrs)(ifaddrs* list) = nullptr;
};
extern OrmuCoreSession_Platform g_OrmuCoreSession_Platform;

// ---- settings ----
const char* OrmuCore_GetCloudHost(); // "cloud/host"; "" when missing or not a text
uint16_t OrmuCore_GetCloudPort();    // "cloud/port" when an integer 1..65535, else 8080

// ---- life ----
// Start-up from the bus handler to the central data: the bus handler, the
// cloud client (host and port from the settings, the device's identity), the
// default network with the settings' network, the Core session, the central
// data. Failures are logged and the rest goes on. 0.
int OrmuCore_InitializeCloud();
// Closes the Core session and disposes the cloud client (with its networks
// and the bus handler). Owners of sub-sessions unspawn them first.
void OrmuCore_DisposeCloud();
// Opens "STRING(Core)" on g_CloudNetwork into g_OrmuCore.session with its
// handler and event hook: 0; 1 open already; otherwise the opening's code
// (-1 without a default network).
int OrmuCore_OpenSession();
void OrmuCore_CloseSession(); // nothing when none is open

// ---- sub-sessions ----
// A sub-session of the Core session on `channel` (the Core's function; the
// given remote, else the Core's; its UUID the given text or, with none, the
// Core session's). The
// caller then sets its JSON handler. 0 and *out; -1 it cannot be created;
// -2 the Core session has no wCom device; -3 no channel or one of type NONE;
// -4 the Core session was never opened. *out is left as it was on failure.
int OrmuCore_SpawnSession(const ComValue* channel, const char* sessionUUID, wComSession** out,
                          const ComValue* remoteId = nullptr);
// The same for a row of the table, with the handler set (context, handler).
// `channel` is needed for the Service row and overrides the table's otherwise.
int OrmuCore_SpawnChannel(OrmuCore_Spawn kind, const ComValue* channel, void* context,
                          ComMessage_JSONHandler_t handler, wComSession** out);
// Removes the sub-session from the Core session and destroys it; null ignored.
void OrmuCore_UnSpawnSession(wComSession* sub);

// ---- handlers ----
// The Core session's JSON handler (context: the core record).
int OrmuCore_JSONMessageReceived(void* core, ComMessage* message, json_t* params, json_t** reply, void* data);
// The Core session's hook for every session event: logs it; 0.
int OrmuCore_SessionEvent(EventHooks* hooks, int32_t event, EventHook* hook, void* data);

// ---- central data ----
// The device's IPv4 addresses outside "lo", comma-separated, into `out`
// (at most ORMUCORE_LOCAL_IPS_MAX characters; addresses that do not fit are
// left out). The number of addresses listed.
int OrmuCore_CollectLocalIPs(char* out, size_t capacity);
// Fills the cloud client's central data from the settings and announces the
// change (new digest): 0; 1 no cloud client or no central data object.
int OrmuCore_UpdateCloudClientData();
