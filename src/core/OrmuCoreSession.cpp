// OrmuCoreSession: the core's cloud session and central data. Owns the
// "STRING(Core)" CloudClientSession held in g_OrmuCore.session (opened at
// start-up, closed before the cloud client goes) and fills the cloud client's
// central data object; the sub-sessions it spawns belong to the modules that
// asked for them. Its handlers run inside the cloud client's task and the bus
// task, whenever a message has passed the session layer.
#include "core/OrmuCoreSession.h"

#include "Libs/JSON.h"
#include "Libs/jansson.h"
#include "core/ComID.h"
#include "core/EventHooks.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreConfig.h"
#include "wcom/BridgeHandler.h"
#include "wcom/CloudClient.h"
#include "wcom/wComSession.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

static const char LOG_TAG[] = "OrmuCore";

OrmuCoreSession_Platform g_OrmuCoreSession_Platform;
static OrmuCore_CloudFacts s_Facts;

void OrmuCore_SetCloudFacts(const OrmuCore_CloudFacts* facts) {
    s_Facts = facts ? *facts : OrmuCore_CloudFacts{};
}

static bool Fact(bool (*fact)()) {
    return fact && fact();
}

// ---- settings ----

const char* OrmuCore_GetCloudHost() {
    return JSON_getString(g_OrmuCore.config, ORMU_CONFIG_CLOUD_HOST, "", nullptr);
}

uint16_t OrmuCore_GetCloudPort() {
    json_t* value = JSON_getObject(g_OrmuCore.config, ORMU_CONFIG_CLOUD_PORT);
    if (!value) return ORMU_DEFAULT_CLOUD_PORT;
    json_int_t port = jansson_is_integer(value) ? jansson_integer_value(value) : 0;
    if (port < 1 || port > 65535) {
        LOG_WRN("Setting %s is not a port number: using %u", ORMU_CONFIG_CLOUD_PORT,
                (unsigned)ORMU_DEFAULT_CLOUD_PORT);
        return ORMU_DEFAULT_CLOUD_PORT;
    }
    return (uint16_t)port;
}

// ---- life ----

int OrmuCore_InitializeCloud() {
    BridgeHandler_Initialize();
    ComValue deviceId;
    ComID_ToComValue(&g_OrmuCore.device, &deviceId);
    int rc = CloudClient_InitializeGlobal(OrmuCore_GetCloudHost(), OrmuCore_GetCloudPort(), &deviceId);
    if (rc < 0) {
        LOG_DBG("CloudClient_InitializeGlobal: %i", rc);
        return 0;
    }
    rc = CloudClientNetwork_InitializeGlobal(&g_OrmuCore.network);
    if (rc < 0)
        LOG_DBG("CloudClientNetwork_InitializeGlobal: %i", rc);
    else
        OrmuCore_OpenSession();
    OrmuCore_UpdateCloudClientData();
    return 0;
}

void OrmuCore_DisposeCloud() {
    OrmuCore_CloseSession();
    CloudClient_DisposeGlobal();
}

int OrmuCore_OpenSession() {
    if (g_OrmuCore.session) return 1;
    ComValue function;
    ComValue_Parse(ORMUCORE_SESSION_FUNCTION, &function);
    CloudClientSession* session = nullptr;
    int rc = g_CloudNetwork
                 ? CloudClientNetwork_OpenSession(g_CloudNetwork, &function, nullptr, nullptr, &session)
                 : -1;
    if (rc != 0 || !session || !session->session) {
        LOG_DBG("CloudClientNetwork_OpenSession(Core): %i", rc);
        return rc != 0 ? rc : -1;
    }
    g_OrmuCore.session = session;
    CloudClientSession_OnMessage(session, &g_OrmuCore, OrmuCore_JSONMessageReceived);
    EventHooks_Hook(&session->session->hooks, &g_OrmuCore, OrmuCore_SessionEvent);
    LOG_DBG("CloudClientNetwork_OpenSession(Core): Success");
    return 0;
}

void OrmuCore_CloseSession() {
    CloudClientSession* session = g_OrmuCore.session;
    if (!session) return;
    g_OrmuCore.session = nullptr;
    CloudClientNetwork_CloseSession(session->network, session);
}

// ---- sub-sessions ----

static wComSession* CoreSession() {
    return g_OrmuCore.session ? g_OrmuCore.session->session : nullptr;
}

int OrmuCore_SpawnSession(const ComValue* channel, const char* sessionUUID, wComSession** out,
                          const ComValue* remoteId) {
    wComSession* core = CoreSession();
    if (!core) return -4;
    if (!channel || channel->type == COMVALUE_NONE) return -3;
    wComSession* sub = nullptr;
    int rc = wComSession_Spawn(core, sessionUUID, nullptr, channel, remoteId, &sub);
    if (rc != 0 || !sub) return rc != 0 ? rc : -1;
    if (out) *out = sub;
    return 0;
}

int OrmuCore_SpawnChannel(OrmuCore_Spawn kind, const ComValue* channel, void* context,
                          ComMessage_JSONHandler_t handler, wComSession** out) {
    if ((size_t)kind >= std::size(OrmuCore_SpawnTable)) return -3;
    const OrmuCore_SpawnEntry& entry = OrmuCore_GetSpawnEntry(kind);
    ComValue fromTable;
    if (!channel && entry.channel && ComValue_Parse(entry.channel, &fromTable) > 0) channel = &fromTable;
    wComSession* sub = nullptr;
    int rc = OrmuCore_SpawnSession(channel, entry.sessionUUID, &sub);
    if (rc != 0) return rc;
    ComMessage_FuncOut_Set(&sub->upper, context, nullptr, nullptr, handler);
    if (out) *out = sub;
    return 0;
}

void OrmuCore_UnSpawnSession(wComSession* sub) {
    if (!sub) return;
    // Once the Core session is gone its sub-sessions have no parent and are
    // disposed on their own.
    wComSession_Unspawn(sub->parent, sub);
}

// ---- handlers ----

static json_t* DiscoverReply(json_t* config) {
    json_t* location = JSON_getObject(config, "location");
    return jansson_pack("{s:s, s:s}", "name",
                        JSON_getString(config, "name", ORMUCORE_DISCOVER_DEFAULT_NAME, nullptr), "location",
                        jansson_is_string(location) ? jansson_string_value(location) : "");
}

static json_t* HardwareReply(json_t* config) {
    const char* name = JSON_getString(config, "name", ORMUCORE_HARDWARE_DEFAULT_NAME, nullptr);
    json_t* reply = jansson_pack("{s:s, s:{s:s, s:i, s:b}}", "name", name, "hardware", "type",
                                 ORMUCORE_HARDWARE_TYPE, "revision", ORMUCORE_HARDWARE_REVISION, "pro", 0);
    if (!reply) return nullptr;
    const char* channel =
        JSON_getString(config, "firmware/channel", ORMUCORE_DEFAULT_FIRMWARE_CHANNEL, nullptr);
    jansson_object_set_new(reply, "firmware",
                           jansson_pack("{s:i, s:b, s:s}", "version", (json_int_t)ORMU_BUILD_NUMBER, "ota",
                                        Fact(s_Facts.otaPresent) ? 1 : 0, "channel", channel));
    jansson_object_set_new(
        reply, "connection",
        jansson_pack("{s:b, s:b}", "cloud", Fact(s_Facts.cloudEncrypted) ? 1 : 0, "wifi", 0));
    return reply;
}

static json_t* CurrentSettings() {
    json_t* settings = nullptr;
    OrmuCore_ReadConfig(&settings);
    return settings;
}

// A rule in the params is applied at once; anything else would be read by
// the C library as a file name, so it is left for the settings' own check.
static void ApplyTimeZone(json_t* params) {
    int status = 0;
    const char* tz = JSON_getString(params, ORMU_CONFIG_TZ_PATH, nullptr, &status);
    if (status != 0 || !tz) return;
    if (!OrmuCore_IsValidTimeZone(tz)) {
        LOG_WRN("Time zone not applied: \"%.64s\" is not a POSIX TZ rule", tz);
        return;
    }
    setenv("TZ", tz, 1);
    tzset();
    LOG_DBG("Setting timezone to %s", tz);
}

static int Write(ComMessage* message, json_t* params, json_t** reply) {
    if (!wComSession_IsAuthenticated(message)) return -1;
    int rc = OrmuCore_UpdateConfig(params);
    if (rc != 0) {
        LOG_DBG("OrmuCore_UpdateConfig: %i", rc);
        *reply = jansson_string("OrmuCore_WriteConfig failed");
        return rc;
    }
    ApplyTimeZone(params);
    *reply = CurrentSettings();
    return 0;
}

int OrmuCore_JSONMessageReceived(void*, ComMessage* message, json_t* params, json_t** reply, void*) {
    if (!message || message->method.type != COMVALUE_STRING) return -1;
    const char* method = (const char*)message->method.content;
    if (NLog_ShouldLog(NLOG_DBG, LOG_TAG)) {
        char* text = params ? jansson_dumps(params, JSON_COMPACT) : nullptr;
        LOG_DBG("OrmuCore_JSONMessageReceived(%s): %s", method, text ? text : "null");
        jansson_free_text(text);
    }
    json_t* config = g_OrmuCore.config;
    if (strcmp(method, "Discover") == 0) {
        *reply = DiscoverReply(config);
        return 0;
    }
    if (strcmp(method, "Hardware") == 0) {
        *reply = HardwareReply(config);
        return 0;
    }
    if (strcmp(method, "Read") == 0) {
        *reply = CurrentSettings();
        return 0;
    }
    if (strcmp(method, "Write") == 0) return Write(message, params, reply);
    *reply = jansson_string("Unknown method");
    return -1;
}

int OrmuCore_SessionEvent(EventHooks*, int32_t event, EventHook*, void* data) {
    LOG_DBG("OrmuCore_SessionEvent: %s", wComSession_Event_ToString(event));
    if (event == wComSession_Event_NewEncryptSpawn && data)
        LOG_DBG("m_RemoteValidated = %s", ((wComSession*)data)->m_RemoteValidated ? "True" : "False");
    return 0;
}

// ---- central data ----

int OrmuCore_CollectLocalIPs(char* out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    auto get = g_OrmuCoreSession_Platform.getifaddrs ? g_OrmuCoreSession_Platform.getifaddrs : ::getifaddrs;
    auto release =
        g_OrmuCoreSession_Platform.freeifaddrs ? g_OrmuCoreSession_Platform.freeifaddrs : ::freeifaddrs;
    ifaddrs* list = nullptr;
    if (get(&list) != 0) return 0;
    size_t limit = capacity - 1 < ORMUCORE_LOCAL_IPS_MAX ? capacity - 1 : ORMUCORE_LOCAL_IPS_MAX;
    size_t used = 0;
    int count = 0;
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
        if (ifa->ifa_name && strcmp(ifa->ifa_name, "lo") == 0) continue;
        char text[INET_ADDRSTRLEN];
        if (!inet_ntop(AF_INET, &((const sockaddr_in*)ifa->ifa_addr)->sin_addr, text, sizeof text)) continue;
        size_t need = strlen(text) + (used ? 1 : 0);
        if (used + need > limit) continue;
        snprintf(out + used, capacity - used, "%s%s", used ? "," : "", text);
        used += need;
        count++;
    }
    release(list);
    return count;
}

static void SetText(json_t* data, const char* key, const char* value) {
    jansson_object_set_new(data, key, jansson_string(value ? value : ""));
}

int OrmuCore_UpdateCloudClientData() {
    char ips[ORMUCORE_LOCAL_IPS_MAX + 1];
    OrmuCore_CollectLocalIPs(ips, sizeof ips);
    if (!g_CloudClient || !g_CloudClient->centralData) return 1;
    json_t* data = g_CloudClient->centralData;
    json_t* config = g_OrmuCore.config;

    SetText(data, "network", ComValue_ToString(&g_OrmuCore.network));
    SetText(data, "name", JSON_getString(config, "name", "", nullptr));
    // Members that are gone from the settings (or the system) are not
    // announced from an earlier update.
    if (json_t* location = JSON_getObject(config, "location"))
        jansson_object_set_new(data, "location", jansson_deep_copy(location));
    else
        jansson_object_del(data, "location");
    SetText(data, "mail", JSON_getString(config, "mail", "", nullptr));
    SetText(data, "rights", JSON_getString(config, "rights", "", nullptr));
    jansson_object_set_new(data, "firmware", jansson_integer(ORMU_BUILD_NUMBER));
    if (ips[0])
        SetText(data, "localIPs", ips);
    else
        jansson_object_del(data, "localIPs");
    jansson_object_set_new(data, "publicIP",
                           jansson_integer((json_int_t)__builtin_bswap32(g_OrmuCore.publicAddress)));

    if (NLog_ShouldLog(NLOG_DBG, LOG_TAG)) {
        char* text = jansson_dumps(data, JSON_COMPACT);
        LOG_DBG("Updated central data: %s", text ? text : "");
        jansson_free_text(text);
    }
    CloudClient_CentralData_Updated(g_CloudClient);
    return 0;
}
