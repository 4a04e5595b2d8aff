// Shelly: every Shelly device a user adds is a virtual device of the model
// "SHELLY". At creation its points are laid out from the catalog descriptor
// that matches its data; while the Shelly service runs, each device is served
// on every pass of the service: its address is looked up by MAC in the mDNS
// browser's cache, its polled points are fetched over HTTP at their
// intervals, and each new value written into one of its settable points goes
// to the device as one HTTP GET.
//
// Device data (the virtual device's "data"): "mac" (12 hex digits), "gen"
// (default 1), "type", "app", "model", "profile", "auth_user", "auth_pass".
// A device whose "mac" is not 12 hex digits gets its points but is never
// served. "auth_pass" is a secret key of the model: the manager's replies show
// a mask for it, it is never logged and device files are 0600.
//
// Requests: "http://<ip><path>", 2000 ms, a body of at most 64 KiB. A leg
// has at most one request in flight; a settable leg's newer values wait in
// the point until the one in flight has ended, so the latest value is sent
// next and a value is never sent twice. The value a point holds when its
// device is created is not sent: only values written afterwards are.
// Credentials: only to an address whose "/shelly" reply, asked without them,
// showed the device's own MAC; generation 1 answers a Basic (or Digest)
// challenge, later generations only Digest. A failed request makes the next
// serving look the address up again. Shelly_Destroy cancels every request of
// the device: nothing is delivered to it afterwards.
//
// The model follows the manager's rule for owners: its detach callback frees
// every device's state (and cancels its requests) before the manager goes.
// Single thread; the HTTP client completes from its own scheduler tasks.
#pragma once
#include <cstdint>

#include "points/ShellyDescriptor.h"

struct VirtualDevice;
struct VirtualDeviceModel;
struct VirtualPoint;
struct SimpleHTTPClient;
struct Mdns_Browser;
typedef struct json_t json_t;

constexpr char SHELLY_MODEL_KEY[] = "SHELLY";
constexpr char SHELLY_MODEL_NAME[] = "Shelly Device";
constexpr char SHELLY_SECRET_KEY[] = "auth_pass";
constexpr int SHELLY_LEGS_MAX = 32;
constexpr int SHELLY_CRED_MAX = 63;              // characters of the user name and of the password
constexpr uint64_t SHELLY_REQUEST_TIMEOUT_MS = 2000;
constexpr uint64_t SHELLY_REPLY_MAX = 65536;     // bytes of a device's reply body
constexpr uint64_t SHELLY_IP_VALID_MS = 60000;   // a looked-up address is used this long
constexpr uint64_t SHELLY_IDENTIFY_RETRY_MS = 10000; // after a "/shelly" check that failed
constexpr int SHELLY_SET_PATH_MAX = 255;         // characters of an expanded set path
constexpr int SHELLY_URL_MAX = 319;              // characters of a device URL
constexpr int SHELLY_IP_MAX = 15;

struct ShellyDevice;

struct ShellyDeviceLeg {
    ShellyDevice* owner = nullptr;
    VirtualPoint* point = nullptr;
    uint8_t isOut = 0;               // 1 settable, 0 polled
    char* setTemplate = nullptr;     // owned copies: the leg outlives a catalog reload
    char* pollPath = nullptr;
    char* valuePath = nullptr;
    uint32_t type = 0;               // ComValue type of the point
    uint32_t interval = 0;           // poll interval in ms (0 for settable legs)
    uint64_t nextPoll = 0;           // monotonic ms of the next poll
    SimpleHTTPClient* inFlight = nullptr; // the leg's running request, or null
};

struct ShellyDevice {
    VirtualDevice* device = nullptr;
    char mac[13] = {};               // upper case
    int32_t gen = 1;
    uint8_t authEnabled = 0;         // "auth_user" is not empty
    char authUser[SHELLY_CRED_MAX + 1] = {};
    char authPass[SHELLY_CRED_MAX + 1] = {}; // never logged; wiped when freed
    char ip[SHELLY_IP_MAX + 1] = {}; // dotted IPv4, empty until found
    uint64_t ipValidUntil = 0;
    ShellyDeviceLeg legs[SHELLY_LEGS_MAX];
    int legCount = 0;
    uint8_t macValid = 0;            // 12 hex digits: only then is the device served
    // The address whose "/shelly" reply showed this MAC: credentials go only there.
    char verifiedIp[SHELLY_IP_MAX + 1] = {};
    char identifyIp[SHELLY_IP_MAX + 1] = {}; // the address the running check asks
    SimpleHTTPClient* identify = nullptr;    // the running "/shelly" check, or null
    uint64_t nextIdentify = 0;
    // An address whose "/shelly" showed another MAC: skipped by the look-up until then.
    char rejectedIp[SHELLY_IP_MAX + 1] = {};
    uint64_t rejectedUntil = 0;
};

// ---- the model ----
// Finds the model "SHELLY" or registers it, and fills its create, destroy and
// detach callbacks and its secret keys; the model, or null (logged ERR
// "Shelly_Register: RegisterModel failed").
VirtualDeviceModel* Shelly_Register();
// 0; -1 out of memory.
int Shelly_Create(VirtualDeviceModel* model, void* ctx, json_t* data, VirtualDevice* device);
// 0; -1 no device of that ID. Cancels the device's requests, frees its state.
int Shelly_Destroy(void* ctx, const char* deviceId);
// The manager goes: every SHELLY device's state is freed (its requests cancelled).
void Shelly_Detach(VirtualDeviceModel* model, void* ctx);

// ---- serving ----
void ShellyDevice_Work(ShellyDevice* state, const Mdns_Browser* browser, uint64_t now);
// Starts a GET for the leg (its inFlight set). 0 started; the client's negative result otherwise.
int ShellyDevice_HttpGet(ShellyDeviceLeg* leg, const char* url, void (*callback)(void*, int, SimpleHTTPClient*));
void ShellyDevice_OnPollDone(void* leg, int event, SimpleHTTPClient* client);
void ShellyDevice_OnControlDone(void* leg, int event, SimpleHTTPClient* client);

// ---- identity ----
// Fills the record from a "/shelly" reply: 0; -1 not JSON (the record zeroed, gen 1).
int ShellyIdentity_Parse(const char* text, ShellyIdentity* identity);
// True for exactly 12 hexadecimal digits.
bool Shelly_MacValid(const char* mac);
