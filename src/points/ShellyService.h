// ShellyService: the service "Shelly" that brings Shelly devices into the
// point model. While it runs it keeps the mDNS browser listening and asking
// for "_shelly._tcp.local" and "_http._tcp.local", serves every virtual
// device of the model "SHELLY" on each pass (ShellyDevice_Work), and answers
// the virtual manager's "scan" with the Shelly devices found on the local
// network: those announced over mDNS, the addresses given in the request
// ("ips", dotted IPv4 literals only) and the hosts of the controller's own
// subnet (the /24 of its first non-loopback IPv4 address, held to that
// interface's netmask), each probed with a GET of "/shelly" (600 ms, no
// login, 8 at once). A scan lasts at least 25 s; the first request answers
// {"done": false, "devices": []}, later ones add what was found, the first
// after the end answers "done": true once, and the next starts a new scan.
//
// One instance, g_ShellyService: created by the controller's Start
// (registered off: nothing browses or scans until a user enables it),
// disposed by its Stop after the Logics service and before the virtual
// manager. Dispose unregisters the service (its Stop closes the sockets and
// cancels the probes), clears the model's owner context and scan callback,
// then frees the state; nothing that completes later touches it.
//
// Single thread: the service task calls Start, Work and Stop; the probes
// complete from the HTTP client's tasks and find the state through
// g_ShellyService.
#pragma once
#include <ifaddrs.h>

#include <cstdint>

#include "net/Mdns_Browser.h"
#include "points/ShellyDescriptor.h"

struct Service;
struct SimpleHTTPClient;
typedef struct json_t json_t;

constexpr char SHELLYSERVICE_UUID[] = "b6d2e7a1-9c34-4f81-bf2a-7e1c5d3a9088";
constexpr char SHELLYSERVICE_NAME[] = "Shelly";
constexpr char SHELLYSERVICE_ICON[] = "0000000";
constexpr char SHELLYSERVICE_MDNS_SHELLY[] = "_shelly._tcp.local";
constexpr char SHELLYSERVICE_MDNS_HTTP[] = "_http._tcp.local";
constexpr char SHELLYSERVICE_VENDOR[] = "SHELLY";
constexpr int SHELLYSERVICE_PROBES = 8;
constexpr int SHELLYSERVICE_TARGETS = 320;
constexpr int SHELLYSERVICE_RESULTS = 64;
constexpr int SHELLYSERVICE_ADDRESS_MAX = 15;
constexpr uint64_t SHELLYSERVICE_PROBE_TIMEOUT_MS = 600;
constexpr uint64_t SHELLYSERVICE_SCAN_MS = 25000;          // a scan lasts at least this long
constexpr uint64_t SHELLYSERVICE_SCAN_QUERY_MS = 1000;     // mDNS questions while scanning
constexpr uint64_t SHELLYSERVICE_BROWSE_QUERY_MS = 30000;  // mDNS questions otherwise
constexpr uint64_t SHELLYSERVICE_PROBE_REPLY_MAX = 65536;  // bytes of a "/shelly" reply
constexpr int SHELLYSERVICE_NO_SWEEP = 255;

struct ShellyScanResult {
    char ip[SHELLYSERVICE_ADDRESS_MAX + 1] = {};
    ShellyIdentity identity;
    char name[64] = {};
    char image[40] = {};
};

struct ShellyServiceProbe {
    char address[SHELLYSERVICE_ADDRESS_MAX + 1] = {};
    uint8_t busy = 0;
    SimpleHTTPClient* client = nullptr; // the running request (cancelled at Stop)
};

struct ShellyService {
    Service* service = nullptr;
    Mdns_Browser browser;
    uint8_t browserOpen = 0;
    uint8_t scanning = 0;
    uint8_t scanFinished = 0;      // ended, and the end not reported yet
    uint64_t scanDeadline = 0;
    uint64_t lastScanQuery = 0;
    uint64_t lastBrowseQuery = 0;
    uint8_t browseQueried = 0;     // a periodic question went out since the start
    uint8_t running = 0;           // between Start and Stop
    ShellyServiceProbe probes[SHELLYSERVICE_PROBES];
    int probesInFlight = 0;
    char targets[SHELLYSERVICE_TARGETS][SHELLYSERVICE_ADDRESS_MAX + 1] = {};
    int targetCount = 0;
    int nextTarget = 0;
    char subnetPrefix[SHELLYSERVICE_ADDRESS_MAX + 1] = {}; // "a.b.c."; empty: no sweep
    int nextHost = SHELLYSERVICE_NO_SWEEP;                 // 1..254; 255: the sweep has ended
    int lastHost = 254;                                    // the sweep's last host (the netmask's bound)
    ShellyScanResult results[SHELLYSERVICE_RESULTS];
    int resultCount = 0;
};

extern ShellyService* g_ShellyService;

// The interface list behind the subnet sweep; tests hand their own.
struct ShellyService_Platform {
    int (*getifaddrs)(ifaddrs** list);
    void (*freeifaddrs)(ifaddrs* list);
};
extern ShellyService_Platform g_ShellyService_Platform;

// ---- life ----
// 0; 1 exists already; -1 no memory; -2 the registration failed (ERR
// "Services_Register failed: %d", state freed).
int ShellyService_Initialize();
void ShellyService_Dispose();
int ShellyService_Start(void* ctx); // 0
int ShellyService_Stop(void* ctx);  // 0
void ShellyService_Work(void* ctx, uint64_t now);

// ---- the scan ----
// The model's scan callback: 0 (see the file comment). Nothing while the
// service is stopped.
int ShellyService_ModelScan(void* ctx, json_t* params, json_t* devices, uint8_t* done);
void ShellyService_StartScan(ShellyService* s, uint64_t now);
// 0 added; 1 ignored (none, empty, listed already, or 320 listed); -1 not a
// dotted IPv4 literal of at most 15 characters (refused, never cut).
int ShellyService_EnqueueTarget(ShellyService* s, const char* address);
void ShellyService_ScanPump(ShellyService* s, uint64_t now);
void ShellyService_PumpProbe(ShellyService* s);
void ShellyService_OnIdentify(void* slot, int event, SimpleHTTPClient* client);
void ShellyService_UpsertResult(ShellyService* s, const char* address, const ShellyIdentity* identity);
void ShellyService_BrowseQuery(ShellyService* s);
// One result as the scan reply shows it (new object).
json_t* ShellyService_ResultJSON(const ShellyScanResult* result);
