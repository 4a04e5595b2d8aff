// NTPClient: a one-shot SNTP client run as a scheduler task. NTPClient_Get
// sends one client-mode request over UDP to the configured time server and
// hands the server's transmit time, as Unix milliseconds, to the callback. It
// never sets the clock itself. The process has one client, g_NTPClient.
#pragma once
#include <cstdint>

struct StateMachineTask;
struct UDPClient;
struct json_t;
struct NTPClient;

constexpr uint16_t NTPCLIENT_DEFAULT_PORT = 123;
constexpr uint32_t NTPCLIENT_PACKET_SIZE = 48;
constexpr uint8_t NTPCLIENT_REQUEST_BYTE0 = 0x1B;        // LI 0, version 3, mode 3 (client)
constexpr uint32_t NTPCLIENT_UNIX_OFFSET = 0x7C558180u;  // added mod 2^32: seconds 1900 -> 1970
constexpr uint64_t NTPCLIENT_CONNECT_TIMEOUT_MS = 15000; // state 1: covers the resolver's 10 s wait
constexpr uint64_t NTPCLIENT_SEND_TIMEOUT_MS = 5000;     // state 2: bound on writing the request
constexpr uint64_t NTPCLIENT_REPLY_TIMEOUT_MS = 5000;    // state 3: wait for the reply
constexpr uint32_t NTPCLIENT_SERVER_MAX = 255;           // characters of the server's host name

// States.
constexpr int NTPCLIENT_IDLE = 0;
constexpr int NTPCLIENT_CONNECTING = 1;
constexpr int NTPCLIENT_SENDING = 2;
constexpr int NTPCLIENT_AWAITING = 3;
constexpr int NTPCLIENT_FINISHED = 4;
constexpr int NTPCLIENT_DISPOSING = 5;
extern const char* const NTPClient_State_PRI[6];

// Called once per query: error 0 with the server's time, or error 1 with time
// 0 (no connection, or no acceptable reply in time). The result is ignored.
// The callback may call NTPClient_Dispose (not _DisposePtr) on the client.
typedef int (*NTPClient_Callback)(NTPClient* client, uint64_t now, int error, void* userData,
                                  uint64_t unixMs);

struct NTPClient {
    UDPClient* udp = nullptr; // the connection while a query runs
    int state = NTPCLIENT_IDLE;
    StateMachineTask* task = nullptr;           // "NTPClient" while a query runs
    uint8_t packet[NTPCLIENT_PACKET_SIZE] = {}; // the request sent and, in place, the reply
    void* userData = nullptr;
    NTPClient_Callback callback = nullptr;
    uint8_t nonce[8] = {};   // random transmit field of the request; the reply's originate
    uint64_t stateSince = 0; // monotonic ms the current state began; 0 until its first step
};

extern NTPClient* g_NTPClient;

int NTPClient_Initialize(NTPClient* client);  // 0
int NTPClient_InitializePtr(NTPClient** out); // 0; -1 out of memory; -2 set-up failed
int NTPClient_InitializeGlobal();             // 0; 1 exists already; -1
// Starts one query (client null: g_NTPClient). 0 started; 1 a query runs
// already (nothing changed); -1 no client or no UDP client; -2 no time server
// set (logged once at INF); -3 no task (the client stays idle).
int NTPClient_Get(NTPClient* client, void* userData, NTPClient_Callback callback);
void NTPClient_Work(StateMachineTask* task, uint64_t now);
void NTPClient_Dispose(NTPClient* client); // released by its task's next step (at once when idle)
void NTPClient_DisposePtr(NTPClient** client);
void NTPClient_DisposeGlobal();

// The time server: host name or dotted address (empty: none, the client stays
// idle) and UDP port. 0; -1 a name longer than 255 characters (unchanged).
int NTPClient_SetServer(const char* host, uint16_t port);
const char* NTPClient_GetServer();
// From the device settings (null: those held by the core): "ntp/server"
// (default "": none) and "ntp/port" (default 123). 0 set; 1 none; -2 bad port
// or name (logged at WRN; none set).
int NTPClient_Configure(json_t* settings);
constexpr const char NTPCLIENT_SETTING_SERVER[] = "ntp/server";
constexpr const char NTPCLIENT_SETTING_PORT[] = "ntp/port";

// The 48-byte reply's checks and time: 0 and *unixMs; -1 not a server reply
// (mode), -2 server not synchronised (leap indicator 3), -3 stratum not 1-15,
// -4 no transmit time, -5 originate is not our nonce.
int NTPClient_ParseReply(const uint8_t* packet, const uint8_t nonce[8], uint64_t* unixMs);
