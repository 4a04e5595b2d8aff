// Shelly: the devices of the model "SHELLY". Each virtual device's owner
// state (device->handle) is a ShellyDevice with one leg per point; the
// Shelly service's task serves every device on each pass (ShellyDevice_Work)
// and the HTTP client's tasks complete its requests.
#include "points/Shelly.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "Libs/jansson.h"
#include "Libs/strlib.h"
#include "Libs/uuid.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "net/Mdns_Browser.h"
#include "net/SimpleHTTPClient.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

static const char LOG_TAG[] = "Shelly";

static const char* const kSecretKeys[] = {SHELLY_SECRET_KEY, nullptr};

// ---- small helpers ----

// The text, cut to size - 1 characters when longer; always terminated.
static void CopyCut(char* out, size_t size, const char* text) {
    size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) memcpy(out, text, n);
    out[n] = 0;
}

static void Upper(char* text) {
    for (; *text; text++)
        *text = (char)toupper((unsigned char)*text);
}

bool Shelly_MacValid(const char* mac) {
    if (!mac || strlen(mac) != 12) return false;
    for (const char* p = mac; *p; p++)
        if (!isxdigit((unsigned char)*p)) return false;
    return true;
}

// ---- identity ----

int ShellyIdentity_Parse(const char* text, ShellyIdentity* identity) {
    if (!identity) return -1;
    *identity = ShellyIdentity{};
    json_t* json = text ? jansson_loads(text, 0, nullptr) : nullptr;
    if (!jansson_is_object(json)) {
        jansson_decref(json);
        return -1;
    }
    json_t* gen = jansson_object_get(json, "gen");
    if (jansson_is_integer(gen) && jansson_integer_value(gen) >= INT32_MIN && jansson_integer_value(gen) <= INT32_MAX)
        identity->gen = (int32_t)jansson_integer_value(gen);
    CopyCut(identity->type, sizeof identity->type, js_getString(json, "type"));
    CopyCut(identity->app, sizeof identity->app, js_getString(json, "app"));
    CopyCut(identity->model, sizeof identity->model, js_getString(json, "model"));
    CopyCut(identity->profile, sizeof identity->profile, js_getString(json, "profile"));
    CopyCut(identity->mac, sizeof identity->mac, js_getString(json, "mac"));
    Upper(identity->mac);
    json_t* auth = jansson_object_get(json, "auth");
    if (!jansson_is_boolean(auth)) auth = jansson_object_get(json, "auth_en");
    identity->auth = jansson_is_true(auth) ? 1 : 0;
    jansson_decref(json);
    return 0;
}

// ---- life ----

static ShellyDevice* StateOf(VirtualDevice* device) {
    return device && device->model && strcmp(device->model->key, SHELLY_MODEL_KEY) == 0
               ? (ShellyDevice*)device->handle
               : nullptr;
}

// Cancels the device's requests and frees its state; with destroyPoints also
// the points its legs made (a commit creates them anew from the new data).
static void FreeState(ShellyDevice* s, bool destroyPoints) {
    if (!s) return;
    for (int i = 0; i < s->legCount; i++) {
        ShellyDeviceLeg& leg = s->legs[i];
        SimpleHTTPClient_Cancel(leg.inFlight);
        leg.inFlight = nullptr;
        if (destroyPoints && leg.point && s->device) VirtualDevice_DestroyPoint(s->device, &leg.point);
        WAllocator_Free(leg.setTemplate);
        WAllocator_Free(leg.pollPath);
        WAllocator_Free(leg.valuePath);
    }
    SimpleHTTPClient_Cancel(s->identify);
    s->identify = nullptr;
    explicit_bzero(s->authPass, sizeof s->authPass);
    s->~ShellyDevice();
    WAllocator_Free(s);
}

static int AddLeg(ShellyDevice* s, VirtualDevice* device, const char* name, const json_t* side, bool isOut) {
    if (s->legCount >= SHELLY_LEGS_MAX) return 0;
    json_t* typeMember = jansson_object_get(side, "type");
    uint32_t type = jansson_is_integer(typeMember) && jansson_integer_value(typeMember) >= 0 &&
                            jansson_integer_value(typeMember) < COMVALUE_TYPE_COUNT
                        ? (uint32_t)jansson_integer_value(typeMember)
                        : SHELLY_DEFAULT_TYPE;
    json_t* description = jansson_pack("{s:s, s:i, s:i}", "name", name, "direction", isOut ? 0 : 1, "type", (int)type);
    VirtualPoint* point = nullptr;
    if (!description || VirtualDevice_CreatePoint(device, description, &point) != 0 || !point) {
        LOG_ERR("Shelly_Create: CreatePoint(%s) failed", name);
        return 0;
    }
    ShellyDeviceLeg& leg = s->legs[s->legCount];
    leg = ShellyDeviceLeg{};
    leg.owner = s;
    leg.point = point;
    leg.isOut = isOut ? 1 : 0;
    leg.type = type;
    bool copied = true;
    if (isOut) {
        const char* set = js_getString(side, "set");
        if (set) copied = (leg.setTemplate = strdup_(set)) != nullptr;
        // The value the point holds now (stored or initial) is not sent:
        // only values written after the device came up go to it.
        VirtualPoint_GetValue(point, nullptr);
    } else {
        const char* poll = js_getString(side, "poll");
        const char* path = js_getString(side, "path");
        if (poll) copied = (leg.pollPath = strdup_(poll)) != nullptr;
        if (path && copied) copied = (leg.valuePath = strdup_(path)) != nullptr;
        json_t* interval = jansson_object_get(side, "interval");
        leg.interval = jansson_is_integer(interval) && jansson_integer_value(interval) > 0 &&
                               jansson_integer_value(interval) <= UINT32_MAX
                           ? (uint32_t)jansson_integer_value(interval)
                           : SHELLY_DEFAULT_INTERVAL_MS;
    }
    s->legCount++; // counted even when a copy failed, so FreeState frees what it got
    return copied ? 0 : -1;
}

int Shelly_Create(VirtualDeviceModel*, void*, json_t* data, VirtualDevice* device) {
    if (!device) return -1;
    void* block = WAllocator_Calloc(sizeof(ShellyDevice));
    if (!block) return -1;
    ShellyDevice* s = new (block) ShellyDevice{};
    s->device = device;
    CopyCut(s->mac, sizeof s->mac, js_getString(data, "mac"));
    Upper(s->mac);
    s->macValid = Shelly_MacValid(s->mac) ? 1 : 0;
    json_t* gen = jansson_object_get(data, "gen");
    if (jansson_is_integer(gen) && jansson_integer_value(gen) >= INT32_MIN && jansson_integer_value(gen) <= INT32_MAX)
        s->gen = (int32_t)jansson_integer_value(gen);
    const char* user = js_getString(data, "auth_user");
    const char* pass = js_getString(data, "auth_pass");
    if (user && *user) {
        if (strlen(user) > SHELLY_CRED_MAX || (pass && strlen(pass) > SHELLY_CRED_MAX)) {
            LOG_WRN("Shelly_Create: the login of %s is longer than %d characters and is not used", s->mac,
                    SHELLY_CRED_MAX);
        } else {
            s->authEnabled = 1;
            CopyCut(s->authUser, sizeof s->authUser, user);
            CopyCut(s->authPass, sizeof s->authPass, pass);
        }
    }
    if (!s->macValid)
        LOG_WRN("Shelly_Create: \"mac\" of %s is not 12 hex digits; the device is not served", device->id.text);

    ShellyIdentity identity;
    identity.gen = s->gen;
    CopyCut(identity.type, sizeof identity.type, js_getString(data, "type"));
    CopyCut(identity.app, sizeof identity.app, js_getString(data, "app"));
    CopyCut(identity.model, sizeof identity.model, js_getString(data, "model"));
    CopyCut(identity.profile, sizeof identity.profile, js_getString(data, "profile"));
    // A device created while the service is stopped (a commit) still gets its layout.
    bool ownCatalog = !g_catalog && ShellyDescriptor_Load() == 0;
    const json_t* descriptor = ShellyDescriptor_Match(&identity);

    int result = 0;
    size_t i;
    json_t* entry;
    jansson_array_foreach(jansson_object_get(descriptor, "points"), i, entry) {
        const char* name = js_getString(entry, "name");
        if (!name) continue;
        json_t* out = jansson_object_get(entry, "out");
        json_t* in = jansson_object_get(entry, "in");
        if (jansson_is_object(out) && AddLeg(s, device, name, out, true) != 0) result = -1;
        if (jansson_is_object(in)) {
            char stateName[VIRTUALPOINT_NAME_MAX + 8];
            snprintf(stateName, sizeof stateName, "%s%s", name, jansson_is_object(out) ? "_state" : "");
            if (AddLeg(s, device, stateName, in, false) != 0) result = -1;
        }
        if (result != 0) break;
    }
    if (ownCatalog) ShellyDescriptor_Dispose();
    if (result != 0) {
        FreeState(s, true);
        return -1;
    }
    device->handle = s;
    LOG_INF("Shelly_Create: mac=%s gen=%i points=%i", s->mac, s->gen, s->legCount);
    return 0;
}

int Shelly_Destroy(void*, const char* deviceId) {
    VirtualDevice* device = nullptr;
    if (!deviceId || VirtualManager_GetDeviceByID(deviceId, &device) != 0 || !device) return -1;
    FreeState(StateOf(device), true);
    device->handle = nullptr;
    return 0;
}

void Shelly_Detach(VirtualDeviceModel* model, void*) {
    if (!g_VirtualManager) return;
    for (LinkedList_Node* node = g_VirtualManager->devices.head; node; node = node->next) {
        VirtualDevice* device = (VirtualDevice*)node->item;
        if (device->model != model) continue;
        FreeState((ShellyDevice*)device->handle, false);
        device->handle = nullptr;
    }
}

VirtualDeviceModel* Shelly_Register() {
    VirtualDeviceModel* model = VirtualManager_GetModel(SHELLY_MODEL_KEY);
    if (!model)
        model = VirtualManager_RegisterModel(nullptr, VIRTUALMANAGER_MODEL_TYPE_DEVICE, SHELLY_MODEL_KEY,
                                             SHELLY_MODEL_NAME);
    if (!model) {
        LOG_ERR("Shelly_Register: RegisterModel failed");
        return nullptr;
    }
    model->create = Shelly_Create;
    model->destroy = Shelly_Destroy;
    model->detach = Shelly_Detach;
    model->secretKeys = kSecretKeys;
    return model;
}

// ---- requests ----

int ShellyDevice_HttpGet(ShellyDeviceLeg* leg, const char* url, void (*callback)(void*, int, SimpleHTTPClient*)) {
    ShellyDevice* s = leg->owner;
    SimpleHTTPClient_Config config;
    snprintf(config.url, sizeof config.url, "%s", url);
    config.user = leg;
    config.callback = callback;
    config.timeout = SHELLY_REQUEST_TIMEOUT_MS;
    config.maxBody = SHELLY_REPLY_MAX;
    config.handle = &leg->inFlight;
    if (s->authEnabled) {
        // Generation 1 speaks Basic; later generations get Digest only, so
        // a Basic challenge never draws the password out of them.
        config.authMode = s->gen == 1 ? 3 : 2;
        snprintf(config.username, sizeof config.username, "%s", s->authUser);
        snprintf(config.password, sizeof config.password, "%s", s->authPass);
    }
    int rc = SimpleHTTPClient_GET(&config);
    explicit_bzero(config.password, sizeof config.password);
    if (rc != 0) leg->inFlight = nullptr;
    return rc;
}

// The leg of a completion, or null when its request is not the leg's own.
static ShellyDeviceLeg* Finished(void* user, SimpleHTTPClient* client) {
    ShellyDeviceLeg* leg = (ShellyDeviceLeg*)user;
    if (!leg || leg->inFlight != client) return nullptr;
    leg->inFlight = nullptr;
    return leg;
}

void ShellyDevice_OnPollDone(void* user, int event, SimpleHTTPClient* client) {
    if (event == SimpleHTTPClient_Event_Progress) return;
    ShellyDeviceLeg* leg = Finished(user, client);
    if (!leg) return;
    if (event != SimpleHTTPClient_Event_Done) {
        leg->owner->ipValidUntil = 0;
        return;
    }
    json_t* json = jansson_loads(SimpleHTTPClient_GetResponse(client), 0, nullptr);
    if (!json) return;
    ComValue value;
    if (ShellyDescriptor_ExtractValue(json, leg->valuePath, leg->type, &value) == 0)
        VirtualPoint_SetValue(leg->point, &value);
    jansson_decref(json);
}

void ShellyDevice_OnControlDone(void* user, int event, SimpleHTTPClient* client) {
    if (event == SimpleHTTPClient_Event_Progress) return;
    ShellyDeviceLeg* leg = Finished(user, client);
    if (leg && event != SimpleHTTPClient_Event_Done) leg->owner->ipValidUntil = 0;
}

// The "/shelly" check of a new address, asked without credentials.
static void OnIdentifyDone(void* user, int event, SimpleHTTPClient* client) {
    if (event == SimpleHTTPClient_Event_Progress) return;
    ShellyDevice* s = (ShellyDevice*)user;
    if (!s || s->identify != client) return;
    s->identify = nullptr;
    ShellyIdentity identity;
    bool answered = event == SimpleHTTPClient_Event_Done &&
                    ShellyIdentity_Parse(SimpleHTTPClient_GetResponse(client), &identity) == 0;
    if (answered && strcmp(identity.mac, s->mac) == 0) {
        CopyCut(s->verifiedIp, sizeof s->verifiedIp, s->identifyIp);
        return;
    }
    if (answered) {
        LOG_WRN("Shelly %s: %s answers as \"%s\" at /shelly; no login is sent there", s->mac, s->identifyIp,
                identity.mac);
        CopyCut(s->rejectedIp, sizeof s->rejectedIp, s->identifyIp);
        s->rejectedUntil = SystemMonotonicMS() + SHELLY_IP_VALID_MS;
    }
    s->ipValidUntil = 0;
}

static void StartIdentify(ShellyDevice* s, uint64_t now) {
    if (s->identify || now < s->nextIdentify) return;
    s->nextIdentify = now + SHELLY_IDENTIFY_RETRY_MS;
    CopyCut(s->identifyIp, sizeof s->identifyIp, s->ip);
    SimpleHTTPClient_Config config;
    snprintf(config.url, sizeof config.url, "http://%s/shelly", s->ip);
    config.user = s;
    config.callback = OnIdentifyDone;
    config.timeout = SHELLY_REQUEST_TIMEOUT_MS;
    config.maxBody = SHELLY_REPLY_MAX;
    config.handle = &s->identify;
    if (SimpleHTTPClient_GET(&config) != 0) s->identify = nullptr;
}

// ---- serving ----

static void LookUp(ShellyDevice* s, const Mdns_Browser* browser, uint64_t now) {
    if (s->ip[0] && now < s->ipValidUntil) return;
    char full[13], tail[7];
    CopyCut(full, sizeof full, s->mac);
    for (char* p = full; *p; p++)
        *p = (char)tolower((unsigned char)*p);
    size_t length = strlen(full);
    CopyCut(tail, sizeof tail, length > 6 ? full + length - 6 : full);
    bool skipRejected = s->rejectedIp[0] && now < s->rejectedUntil;
    int count = browser ? Mdns_Browser_Count(browser) : 0;
    for (int i = 0; i < count; i++) {
        const Mdns_Instance* slot = Mdns_Browser_Get(browser, i);
        if (!slot || !slot->hasIPv4) continue;
        bool match = strcasestr(slot->host, full) || strcasestr(slot->instance, full) ||
                     strcasestr(slot->host, tail) || strcasestr(slot->instance, tail);
        if (!match) continue;
        char dotted[INET_ADDRSTRLEN];
        if (!inet_ntop(AF_INET, slot->ipv4, dotted, sizeof dotted)) continue;
        if (skipRejected && strcmp(dotted, s->rejectedIp) == 0) continue;
        if (strcmp(dotted, s->ip) != 0) s->nextIdentify = 0; // a new address is checked at once
        CopyCut(s->ip, sizeof s->ip, dotted);
        s->ipValidUntil = now + SHELLY_IP_VALID_MS;
        return;
    }
}

void ShellyDevice_Work(ShellyDevice* s, const Mdns_Browser* browser, uint64_t now) {
    if (!s || !s->macValid) return;
    LookUp(s, browser, now);
    if (!s->ip[0]) return;
    if (s->authEnabled && strcmp(s->ip, s->verifiedIp) != 0) {
        bool rejected = strcmp(s->ip, s->rejectedIp) == 0 && now < s->rejectedUntil;
        if (!rejected) StartIdentify(s, now);
        return;
    }
    char url[SHELLY_URL_MAX + 1];
    for (int i = 0; i < s->legCount; i++) {
        ShellyDeviceLeg& leg = s->legs[i];
        if (leg.inFlight) continue; // one request per leg; a newer value waits in the point
        if (leg.isOut) {
            if (!leg.setTemplate) continue;
            ComValue value;
            if (VirtualPoint_GetValue(leg.point, &value) != 0) continue;
            char path[SHELLY_SET_PATH_MAX + 1];
            if (!ShellyDescriptor_ValueAllowed(leg.setTemplate, &value)) {
                LOG_WRN("Shelly %s: %s takes only Open, Close or Stop; value dropped", s->mac, leg.point->name);
                continue;
            }
            if (ShellyDescriptor_FormatURL(path, sizeof path, leg.setTemplate, &value) != 0 ||
                snprintf(url, sizeof url, "http://%s%s", s->ip, path) >= (int)sizeof url) {
                LOG_WRN("Shelly %s: the request for %s does not fit %d characters; value dropped", s->mac,
                        leg.point->name, SHELLY_URL_MAX);
                continue;
            }
            if (ShellyDevice_HttpGet(&leg, url, ShellyDevice_OnControlDone) != 0)
                LOG_WRN("Shelly %s: the request for %s could not be started", s->mac, leg.point->name);
        } else {
            if (!leg.pollPath || now < leg.nextPoll) continue;
            leg.nextPoll = now + leg.interval;
            if (snprintf(url, sizeof url, "http://%s%s", s->ip, leg.pollPath) >= (int)sizeof url) continue;
            ShellyDevice_HttpGet(&leg, url, ShellyDevice_OnPollDone);
        }
    }
}
