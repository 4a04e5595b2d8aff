// NTPClient: asks the configured time server for the time, one query at a
// time, and hands the answer to the caller's callback; it never sets the clock.
// The core owns the one client (g_NTPClient); each query owns a UDP client and
// a scheduler task "NTPClient" that steps the state machine and is deleted
// when the query ends. A reply counts only when it comes from the server (the
// UDP socket is connected), is a synchronised server reply and echoes the
// random nonce the request carried in its transmit field.
#include "core/NTPClient.h"

#include "Libs/JSON.h"
#include "Libs/Memory.h"
#include "Libs/TZD_Random.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "net/UDPClient.h"

#include <cstring>
#include <iterator>

static const char LOG_TAG[] = "ntp";

NTPClient* g_NTPClient = nullptr;

const char* const NTPClient_State_PRI[] = {"IDLE",     "CONNECTING", "SENDING",
                                           "AWAITING", "FINISHED",   "DISPOSING"};
static_assert(std::size(NTPClient_State_PRI) == NTPCLIENT_DISPOSING + 1);

static char s_Server[NTPCLIENT_SERVER_MAX + 1] = "";
static uint16_t s_Port = NTPCLIENT_DEFAULT_PORT;
static uint8_t s_IdleLogged = 0;

static void SetState(NTPClient* client, int state, uint64_t now) {
    if (client->state != state) LOG_DBG("-> %s", NTPClient_State_PRI[state]);
    client->state = state;
    client->stateSince = now;
}

int NTPClient_SetServer(const char* host, uint16_t port) {
    if (!host) host = "";
    if (strlen(host) > NTPCLIENT_SERVER_MAX) return -1;
    strcpy(s_Server, host);
    s_Port = port;
    if (*host) s_IdleLogged = 0;
    return 0;
}

const char* NTPClient_GetServer() {
    return s_Server;
}

int NTPClient_Configure(json_t* settings) {
    if (!settings) settings = g_OrmuCore.config;
    // The path lookups share one result area: copy the text before the next.
    char host[NTPCLIENT_SERVER_MAX + 2] = {};
    const char* value = settings ? JSON_getString(settings, NTPCLIENT_SETTING_SERVER, "", nullptr) : "";
    strncpy(host, value ? value : "", sizeof host - 1);
    int port = settings ? JSON_getInt(settings, NTPCLIENT_SETTING_PORT, NTPCLIENT_DEFAULT_PORT, nullptr)
                        : NTPCLIENT_DEFAULT_PORT;
    if (port < 1 || port > 65535 || NTPClient_SetServer(host, (uint16_t)port) != 0) {
        NTPClient_SetServer("", NTPCLIENT_DEFAULT_PORT);
        return LOG_FAIL_AT(NLOG_WRN, -2, "Warning! \"%s\" / \"%s\" %i is not a time server: none set",
                           NTPCLIENT_SETTING_SERVER, NTPCLIENT_SETTING_PORT, port);
    }
    if (host[0] == 0) return 1;
    LOG_INF("Time server %s:%i", host, port);
    return 0;
}

int NTPClient_Initialize(NTPClient* client) {
    *client = NTPClient{};
    return 0;
}

int NTPClient_InitializePtr(NTPClient** out) {
    NTPClient* client = (NTPClient*)WAllocator_Alloc(sizeof(NTPClient));
    if (!client) return -1;
    int r = NTPClient_Initialize(client);
    if (r != 0) {
        LOG_DBG("NTPClient_InitializePtr: %i", r);
        WAllocator_Free(client);
        return -2;
    }
    *out = client;
    return 0;
}

int NTPClient_InitializeGlobal() {
    if (g_NTPClient) return 1;
    return NTPClient_InitializePtr(&g_NTPClient) == 0 ? 0 : -1;
}

int NTPClient_Get(NTPClient* client, void* userData, NTPClient_Callback callback) {
    if (!client) client = g_NTPClient;
    if (!client) return -1;
    if (client->state != NTPCLIENT_IDLE) return 1;
    if (s_Server[0] == 0) {
        if (!s_IdleLogged)
            LOG_INF("No time server set (\"%s\"): the time is not asked", NTPCLIENT_SETTING_SERVER);
        s_IdleLogged = 1;
        return -2;
    }
    if (UDPClient_InitializePtr(s_Server, s_Port, &client->udp) != 0) {
        client->udp = nullptr;
        return -1;
    }
    client->userData = userData;
    client->callback = callback;
    SetState(client, NTPCLIENT_CONNECTING, 0);
    if (!client->task)
        client->task = StateMachineWorker_CreateTask(client, NTPClient_Work, "NTPClient", nullptr);
    if (!client->task) {
        UDPClient_DisposePtr(&client->udp);
        client->userData = nullptr;
        client->callback = nullptr;
        SetState(client, NTPCLIENT_IDLE, 0);
        return -3;
    }
    return 0;
}

int NTPClient_ParseReply(const uint8_t* p, const uint8_t nonce[8], uint64_t* unixMs) {
    if ((p[0] & 0x07) != 4) return -1;
    if ((p[0] >> 6) == 3) return -2;
    if (p[1] < 1 || p[1] > 15) return -3;
    static const uint8_t zero[8] = {};
    if (memcmp(p + 40, zero, 8) == 0) return -4;
    if (memcmp(p + 24, nonce, 8) != 0) return -5;
    uint32_t seconds = 0;
    Memory_ParseUInt32(p + 40, &seconds);
    // 32-bit arithmetic on purpose: the era wraps the same way for every caller.
    uint32_t unixSeconds = seconds + NTPCLIENT_UNIX_OFFSET;
    *unixMs = (uint64_t)unixSeconds * 1000u;
    return 0;
}

static void Release(NTPClient* client) {
    StateMachineWorker_DeleteTask(client->task);
    client->task = nullptr;
    UDPClient_DisposePtr(&client->udp);
    if (g_NTPClient == client) g_NTPClient = nullptr;
    WAllocator_Free(client);
}

// Error 1, time 0, then the clean-up of the finished state.
static void Fail(NTPClient* client, uint64_t now, const char* why) {
    LOG_DBG("NTPClient: %s", why);
    if (client->callback) client->callback(client, now, 1, client->userData, 0);
    if (client->state != NTPCLIENT_DISPOSING) SetState(client, NTPCLIENT_FINISHED, now);
}

static bool Expired(NTPClient* client, uint64_t now, uint64_t limit) {
    if (client->stateSince == 0) client->stateSince = now; // first step in this state
    return now >= client->stateSince + limit;
}

void NTPClient_Work(StateMachineTask* task, uint64_t now) {
    NTPClient* client = task ? (NTPClient*)task->context : nullptr;
    if (!client) return;
    switch (client->state) {
    case NTPCLIENT_CONNECTING: {
        int r = UDPClient_Connect(client->udp);
        if (r == 0) {
            SetState(client, NTPCLIENT_SENDING, now);
        } else if (r == 3) {
            Fail(client, now, "no connection");
        } else if (Expired(client, now, NTPCLIENT_CONNECT_TIMEOUT_MS)) {
            Fail(client, now, "connect timed out");
        }
        break;
    }
    case NTPCLIENT_SENDING: {
        memset(client->packet, 0, sizeof client->packet);
        client->packet[0] = NTPCLIENT_REQUEST_BYTE0;
        // The transmit field carries a nonce the server echoes as originate:
        // a reply that does not know it was not made for this request.
        if (s_read_TZD_ChosenRandomFunc(client->nonce, sizeof client->nonce) != 0) {
            Fail(client, now, "no random nonce");
            break;
        }
        memcpy(client->packet + 40, client->nonce, sizeof client->nonce);
        int n = UDPClient_Write(client->udp, client->packet, sizeof client->packet);
        if (n == (int)sizeof client->packet) {
            SetState(client, NTPCLIENT_AWAITING, now);
        } else if (Expired(client, now, NTPCLIENT_SEND_TIMEOUT_MS)) {
            Fail(client, now, "request not sent");
        }
        break;
    }
    case NTPCLIENT_AWAITING: {
        int n = UDPClient_Read(client->udp, client->packet, sizeof client->packet);
        uint64_t unixMs = 0;
        int r = n == (int)sizeof client->packet ? NTPClient_ParseReply(client->packet, client->nonce, &unixMs)
                                                : 1;
        if (r == 0) {
            if (client->callback) client->callback(client, now, 0, client->userData, unixMs);
            if (client->state != NTPCLIENT_DISPOSING) SetState(client, NTPCLIENT_FINISHED, now);
            break;
        }
        if (n > 0) LOG_DBG("NTPClient: reply of %i bytes refused (%i)", n, r);
        if (Expired(client, now, NTPCLIENT_REPLY_TIMEOUT_MS)) Fail(client, now, "no reply");
        break;
    }
    case NTPCLIENT_FINISHED:
        UDPClient_DisposePtr(&client->udp);
        StateMachineWorker_DeleteTask(client->task);
        client->task = nullptr;
        client->userData = nullptr;
        client->callback = nullptr;
        SetState(client, NTPCLIENT_IDLE, now);
        break;
    case NTPCLIENT_DISPOSING:
        LOG_DBG("NTPClient_Internal_Dispose");
        Release(client);
        break;
    default:
        break;
    }
}

void NTPClient_Dispose(NTPClient* client) {
    if (!client) return;
    // Without a task nothing would ever step the client again.
    if (!client->task) {
        Release(client);
        return;
    }
    SetState(client, NTPCLIENT_DISPOSING, client->stateSince);
}

void NTPClient_DisposePtr(NTPClient** client) {
    if (!client || !*client) return;
    Release(*client);
    *client = nullptr;
}

void NTPClient_DisposeGlobal() {
    NTPClient_DisposePtr(&g_NTPClient);
}
