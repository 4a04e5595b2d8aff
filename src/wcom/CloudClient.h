// CloudClient: the device's one connection to the cloud server. A TCP stream
// framed by DataLink carries the wCom network layer, which joins the main bus
// through the bus interface "Cloud". Every cloud network is a wCom device on
// that bus (CloudClientNetwork) and every conversation a session on it
// (CloudClientSession).
//
// The client also keeps the central-data exchange with the cloud's "Central"
// service on its own network: every 10 s a "Heartbeat" Request with the MD5
// digest of the central data (body 01 + 16 digest bytes); a Response
// 01 xx 01 asks for the data, which then leaves once as an Ack "Data"
// (01, digest, compact JSON text, NUL), retried every 100 ms until queued.
//
// The client's task is a priority task: the link runs on every scheduler
// step, the network and central-data work every 100 ms. With no host the
// client keeps its networks and sessions but opens no connection.
#pragma once
#include "Libs/LinkedList.h"
#include "core/ComMessage.h"
#include "core/ComValue.h"
#include "wcom/CloudClientNetwork.h"
#include "wcom/CloudClientSession.h"

#include <cstdint>

struct TCPClient;
struct DataLink;
struct wComNetwork;
struct BridgeInterface;
struct StateMachineTask;
typedef struct json_t json_t;

constexpr uint16_t CloudClient_DEFAULT_PORT = 8080;
constexpr uint64_t CloudClient_NETWORK_WORK_MS = 100;
constexpr uint64_t CloudClient_FIRST_HEARTBEAT_MS = 1000;
constexpr uint64_t CloudClient_HEARTBEAT_MS = 10000;
constexpr uint64_t CloudClient_HEARTBEAT_TIMEOUT_MS = 5000;
constexpr uint64_t CloudClient_DATA_TIMEOUT_MS = 10000;
constexpr int32_t CloudClient_CENTRAL_RETRIES = 1;
constexpr uint8_t CloudClient_CENTRAL_VERSION = 1;
constexpr uint32_t CloudClient_HEARTBEAT_SIZE = 17;
constexpr const char CloudClient_INTERFACE_NAME[] = "Cloud";
constexpr const char CloudClient_CENTRAL_NETWORK[] = "UUID(0511f1e8-1169-4bcb-a59b-a6ef7c3eeb38)";
constexpr const char CloudClient_CENTRAL_FUNCTION[] = "STRING(Central)";
constexpr const char CloudClient_CENTRAL_CHANNEL[] = "UI8(0)";
constexpr const char CloudClient_CENTRAL_REMOTE[] = "UUID(53455256-0000-0000-0000-345a606ee010)";

struct CloudClient {
    uint8_t initialized = 0;
    TCPClient* tcp = nullptr;             // to host:port; null without a host
    DataLink* link = nullptr;             // over the TCP client
    wComNetwork* network = nullptr;       // network header layer (UTC honoured)
    BridgeInterface* interface = nullptr; // "Cloud" on the main bus (the bus lists it, the client owns it)
    ComValue deviceId;                    // identity of every cloud network's device
    LinkedList networks;                  // CloudClientNetwork, owned (the central network among them)
    StateMachineTask* task = nullptr;     // priority task: CloudClient_Work
    uint64_t nextNetworkWork = 0;         // monotonic ms
    json_t* centralData = nullptr;        // object the core fills (one reference held)
    uint8_t centralDigest[16] = {};       // MD5 of the compact central data; zero until computed
    CloudClientNetwork* centralNetwork = nullptr;
    CloudClientSession* centralSession = nullptr; // "STRING(Central)", "UI8(0)", to the central server
    uint64_t nextHeartbeat = 0;                   // monotonic ms; 0 until scheduled
    uint8_t sendData = 0;                         // 1: the cloud asked for the central data
};

extern CloudClient* g_CloudClient;

// 1 the global client exists already; 0 made; -1 making it failed.
int CloudClient_InitializeGlobal(const char* host, uint16_t port, const ComValue* deviceId);
// 0; -1 out of memory; -2 the initialisation failed.
int CloudClient_InitializePtr(const char* host, uint16_t port, const ComValue* deviceId, CloudClient** out);
// 0. A step of the connection chain that fails leaves the client without a
// working connection (its task, networks and sessions still run). The bus
// handler must exist.
int CloudClient_Initialize(CloudClient* client, const char* host, uint16_t port, const ComValue* deviceId);

// Every operation below that takes a client uses g_CloudClient for none.
// A new network appended to the client's list: 0; -1 no client; -2 it cannot be made.
int CloudClient_NewNetwork(CloudClient* client, const ComValue* networkId, CloudClientNetwork** out);
// 0 and the listed network with that ID (out may be null); 1 none; -1 no client.
int CloudClient_GetNetwork(CloudClient* client, const ComValue* networkId, CloudClientNetwork** out);
void CloudClient_RemoveNetwork(CloudClient* client,
                               CloudClientNetwork** network);                  // unlink, dispose, free, clear
void CloudClient_SetNetworkID(CloudClient* client, const ComValue* networkId); // of the "Cloud" interface
// Recomputes the digest: 0; -1 the data cannot be turned into text (the digest stays).
int CloudClient_CentralData_Updated(CloudClient* client);
void CloudClient_Work(StateMachineTask* task, uint64_t now); // the task step
void CloudClient_WorkNetworks(CloudClient* client, uint64_t now);
// The heartbeat's reply callback (message event callback); always 0.
int OrmuCentralHeartbeat_Callback(void* client, uint32_t event, ComMessage* message, void* reply, void* data);

void CloudClient_Dispose(CloudClient* client);
void CloudClient_DisposePtr(CloudClient** client);
void CloudClient_DisposeGlobal();
