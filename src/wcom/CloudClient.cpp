// CloudClient: the cloud connection (TCP stream, DataLink framing, network
// header layer, the bus interface "Cloud") and the central-data exchange
// with the cloud's "Central" service. Owns g_CloudClient with its connection
// chain, its listed networks (the central one among them), the central data
// object and, at tear-down, the default network g_CloudNetwork. Driven by its
// own priority task: the link on every scheduler step, networks and central
// data every 100 ms. The main bus it joins is worked by the bus task.
#include "wcom/CloudClient.h"

#include "Libs/Buffer.h"
#include "Libs/jansson.h"
#include "Libs/md5.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "net/TCPClient.h"
#include "wcom/Bridge.h"
#include "wcom/BridgeHandler.h"
#include "wcom/DataLink.h"
#include "wcom/wComNetwork.h"
#include "wcom/wComSession.h"
#include "wcom/wComTransport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <new>

static const char LOG_TAG[] = "CloudClient";

CloudClient* g_CloudClient = nullptr;

static Bridge* MainBus() {
    return g_BusHandler ? g_BusHandler->mainBus : nullptr;
}

// ---- the TCP client as the link's carrier ----

static int CarrierConnect(void* context) {
    TCPClient* tcp = (TCPClient*)context;
    int rc = TCPClient_Connect(tcp);
    // The link hands a frame over in slices; without this the last slice of
    // each would wait for the server's delayed acknowledgement.
    if (rc == 0 && tcp->socket && tcp->socket->descriptor >= 0) {
        int one = 1;
        setsockopt(tcp->socket->descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return rc;
}
static int CarrierRead(void* tcp, void* buffer, uint32_t capacity) {
    return TCPClient_Read((TCPClient*)tcp, buffer, capacity);
}
static int CarrierWrite(void* tcp, const void* bytes, uint32_t count) {
    return TCPClient_Write((TCPClient*)tcp, bytes, count);
}
static int CarrierDisconnect(void* tcp) {
    return TCPClient_Disconnect((TCPClient*)tcp);
}

// Steps of the chain in the order they depend on each other; the first
// failure leaves the rest out.
static void BuildConnection(CloudClient* client, const char* host, uint16_t port) {
    if (!host || !*host) {
        LOG_INF("No cloud host set: the cloud client stays idle");
        return;
    }
    int rc = TCPClient_InitializePtr(host, port, &client->tcp);
    if (rc != 0) {
        client->tcp = nullptr;
        LOG_DBG("TCPClient_InitializePtr(%s:%u): %i", host, (unsigned)port, rc);
        return;
    }
    if (DataLink_InitializePtr(&client->link) != 0) {
        client->link = nullptr;
        return;
    }
    DataLink_Carrier carrier;
    carrier.context = client->tcp;
    carrier.connect = CarrierConnect;
    carrier.read = CarrierRead;
    carrier.write = CarrierWrite;
    carrier.disconnect = CarrierDisconnect;
    if (DataLink_Setup(client->link, &carrier) != 0) return;
    if (wComNetwork_InitializePtr(&client->network) != 0) {
        client->network = nullptr;
        return;
    }
    client->network->utcEnabled = 1;     // the cloud may set the wall clock,
    client->network->utcForwardOnly = 1; // but anyone on plain TCP may send the time: never far back
    ComMessage_FuncOut_Set(&client->link->funcOut, client->network, wComNetwork_NextMessage,
                           wComNetwork_MessageReceived, nullptr);
    ComMessage_FuncIn_Set(&client->network->lower, client->link, DataLink_GetMaxSize);
    Bridge* bus = MainBus();
    if (!bus || Bridge_CreateInterface(bus, CloudClient_INTERFACE_NAME, BridgeInterface_Kind_NETWORK,
                                       &client->interface) != 0) {
        client->interface = nullptr;
        return;
    }
    ComMessage_FuncOut_Set(&client->network->upper, client->interface, BridgeInterface_NextMessage,
                           BridgeInterface_MessageReceived, nullptr);
    ComMessage_FuncIn_Set(&client->interface->lower, client->network, wComNetwork_GetMaxSize);
}

// ---- set-up ----

int CloudClient_InitializeGlobal(const char* host, uint16_t port, const ComValue* deviceId) {
    if (g_CloudClient) return 1;
    int rc = CloudClient_InitializePtr(host, port, deviceId, &g_CloudClient);
    if (rc != 0) {
        g_CloudClient = nullptr;
        return LOG_FAIL_AT(NLOG_DBG, -1, "CloudClient_InitializePtr: %i", rc);
    }
    return 0;
}

int CloudClient_InitializePtr(const char* host, uint16_t port, const ComValue* deviceId, CloudClient** out) {
    void* area = wAlloc(sizeof(CloudClient));
    if (!area) return -1;
    CloudClient* client = new (area) CloudClient{};
    int rc = CloudClient_Initialize(client, host, port, deviceId);
    if (rc != 0) {
        CloudClient_Dispose(client);
        client->~CloudClient();
        wFree(area);
        return LOG_FAIL_AT(NLOG_DBG, -2, "CloudClient_Initialize: %i", rc);
    }
    *out = client;
    return 0;
}

int CloudClient_Initialize(CloudClient* client, const char* host, uint16_t port, const ComValue* deviceId) {
    *client = CloudClient{};
    LinkedList_Initialize(&client->networks);
    if (deviceId) client->deviceId = *deviceId;
    // Sessions exist only once the session layer sits in the devices; the
    // call is idempotent.
    wComSession_RegisterDeviceHooks();

    BuildConnection(client, host, port);
    client->task = StateMachineWorker_CreatePrio(client, CloudClient_Work);
    client->centralData = jansson_object();

    ComValue value;
    int rc = ComValue_Parse(CloudClient_CENTRAL_NETWORK, &value) > 0
                 ? CloudClient_NewNetwork(client, &value, &client->centralNetwork)
                 : -2;
    if (rc != 0) {
        client->centralNetwork = nullptr;
        LOG_DBG("CloudClient_NewNetwork: %i", rc);
    } else {
        ComValue function, channel, remote;
        ComValue_Parse(CloudClient_CENTRAL_FUNCTION, &function);
        ComValue_Parse(CloudClient_CENTRAL_CHANNEL, &channel);
        ComValue_Parse(CloudClient_CENTRAL_REMOTE, &remote);
        rc = CloudClientNetwork_OpenSession(client->centralNetwork, &function, &channel, &remote,
                                            &client->centralSession);
        if (rc != 0) {
            client->centralSession = nullptr;
            LOG_DBG("CloudClientNetwork_OpenSession: %i", rc);
        }
    }
    client->nextNetworkWork = 0;
    client->initialized = 1;
    return 0;
}

// ---- networks ----

static CloudClient* Resolve(CloudClient* client) {
    return client ? client : g_CloudClient;
}

int CloudClient_NewNetwork(CloudClient* client, const ComValue* networkId, CloudClientNetwork** out) {
    client = Resolve(client);
    if (!client) return -1;
    CloudClientNetwork* network = nullptr;
    int rc = CloudClientNetwork_InitializePtr(client, networkId, &network);
    if (rc != 0) return LOG_FAIL_AT(NLOG_DBG, -2, "CloudClientNetwork_InitializePtr: %i", rc);
    if (LinkedList_AddLast(&client->networks, network) != 0) {
        CloudClientNetwork_DisposePtr(&network);
        return -2;
    }
    if (out) *out = network;
    return 0;
}

int CloudClient_GetNetwork(CloudClient* client, const ComValue* networkId, CloudClientNetwork** out) {
    client = Resolve(client);
    if (!client) return -1;
    for (LinkedList_Node* node = client->networks.head; node; node = node->next) {
        CloudClientNetwork* network = (CloudClientNetwork*)node->item;
        if (networkId && ComValue_Compare(&network->networkId, networkId) != 0) continue;
        if (!networkId && network->networkId.type != COMVALUE_NONE) continue;
        if (out) *out = network;
        return 0;
    }
    return 1;
}

void CloudClient_RemoveNetwork(CloudClient* client, CloudClientNetwork** network) {
    client = Resolve(client);
    if (!network || !*network) return;
    // The holder may be the client's own central-network field.
    CloudClientNetwork* gone = *network;
    *network = nullptr;
    if (client) {
        LinkedList_Remove(&client->networks, gone);
        if (client->centralNetwork == gone) {
            client->centralNetwork = nullptr;
            client->centralSession = nullptr; // went with its network
        }
    }
    CloudClientNetwork_DisposePtr(&gone);
}

void CloudClient_SetNetworkID(CloudClient* client, const ComValue* networkId) {
    client = Resolve(client);
    if (client && client->interface) BridgeInterface_SetNetworkID(client->interface, networkId);
}

// ---- central data ----

int CloudClient_CentralData_Updated(CloudClient* client) {
    client = Resolve(client);
    if (!client || !client->centralData) return -1;
    char* text = jansson_dumps(client->centralData, JSON_COMPACT);
    if (!text) return -1;
    MD5_Hash(text, strlen(text), client->centralDigest);
    jansson_free_text(text);
    return 0;
}

int OrmuCentralHeartbeat_Callback(void* context, uint32_t event, ComMessage*, void* reply, void*) {
    CloudClient* client = (CloudClient*)context;
    if (event != ComMessage_Event_RESPONSE || !reply || !client) return 0;
    Buffer* body = &((ComMessage*)reply)->body;
    uint8_t version = 0, unused = 0, request = 0;
    if (Buffer_ReadUInt8(body, &version) != 0 || Buffer_ReadUInt8(body, &unused) != 0 ||
        Buffer_ReadUInt8(body, &request) != 0)
        return 0;
    if (version == CloudClient_CENTRAL_VERSION && request == 1) client->sendData = 1;
    return 0;
}

// 0 queued; otherwise the flag stays and the next network turn tries again.
static int SendCentralData(CloudClient* client) {
    char* text = client->centralData ? jansson_dumps(client->centralData, JSON_COMPACT) : nullptr;
    if (!text) return -1;
    ComMessage* message = nullptr;
    if (!client->centralSession ||
        CloudClientSession_CreateMessage(client->centralSession, ComMessage_Type_Ack, "Data", -1, &message) !=
            0) {
        jansson_free_text(text);
        return -2;
    }
    int failed = Buffer_AddUInt8(&message->body, CloudClient_CENTRAL_VERSION);
    failed |= Buffer_AddBuffer(&message->body, client->centralDigest, sizeof client->centralDigest);
    failed |= Buffer_AddString(&message->body, text);
    jansson_free_text(text);
    if (failed || CloudClientSession_SendMessage(client->centralSession, message, CloudClient_DATA_TIMEOUT_MS,
                                                 CloudClient_CENTRAL_RETRIES, nullptr, nullptr) != 0) {
        wComSession_DestroyMessage(client->centralSession->session, message);
        return -3;
    }
    client->sendData = 0;
    return 0;
}

static void SendHeartbeat(CloudClient* client, uint64_t now) {
    if (now < client->nextHeartbeat) return;
    if (client->nextHeartbeat == 0) {
        client->nextHeartbeat = now + CloudClient_FIRST_HEARTBEAT_MS;
        return;
    }
    client->nextHeartbeat = now + CloudClient_HEARTBEAT_MS;
    if (!client->centralSession) return;
    ComMessage* message = nullptr;
    if (CloudClientSession_CreateMessage(client->centralSession, ComMessage_Type_Request, "Heartbeat",
                                         (int32_t)CloudClient_HEARTBEAT_SIZE, &message) != 0)
        return;
    int failed = Buffer_AddUInt8(&message->body, CloudClient_CENTRAL_VERSION);
    failed |= Buffer_AddBuffer(&message->body, client->centralDigest, sizeof client->centralDigest);
    if (failed || CloudClientSession_SendMessage(
                      client->centralSession, message, CloudClient_HEARTBEAT_TIMEOUT_MS,
                      CloudClient_CENTRAL_RETRIES, OrmuCentralHeartbeat_Callback, client) != 0)
        wComSession_DestroyMessage(client->centralSession->session, message);
}

// ---- the task ----

void CloudClient_WorkNetworks(CloudClient* client, uint64_t now) {
    client = Resolve(client);
    if (!client) return;
    for (LinkedList_Node* node = client->networks.head; node; node = node->next)
        CloudClientNetwork_Work((CloudClientNetwork*)node->item, now);
}

void CloudClient_Work(StateMachineTask* task, uint64_t now) {
    CloudClient* client = task ? (CloudClient*)task->context : nullptr;
    if (!client || !client->initialized) return;
    if (client->tcp && client->link) DataLink_Work(client->link, now);
    if (now < client->nextNetworkWork) return;
    client->nextNetworkWork = now + CloudClient_NETWORK_WORK_MS;
    CloudClient_WorkNetworks(client, now);
    if (client->sendData) {
        SendCentralData(client); // no heartbeat while the data waits
        return;
    }
    SendHeartbeat(client, now);
}

// ---- tear-down ----

void CloudClient_Dispose(CloudClient* client) {
    if (!client) return;
    if (client->centralNetwork) {
        CloudClientNetwork_CloseSession(client->centralNetwork, client->centralSession);
        client->centralSession = nullptr;
        CloudClient_RemoveNetwork(client, &client->centralNetwork);
    }
    if (client->task) {
        StateMachineWorker_DeleteTask(client->task);
        client->task = nullptr;
    }
    while (CloudClientNetwork* network = (CloudClientNetwork*)LinkedList_RemoveFirst(&client->networks))
        CloudClientNetwork_DisposePtr(&network);
    LinkedList_Dispose(&client->networks);
    // The default network is not listed but cannot outlive the client it
    // points to; the core's session on it goes with it.
    if (g_CloudNetwork && g_CloudNetwork->client == client) {
        if (g_OrmuCore.session && g_OrmuCore.session->network == g_CloudNetwork) g_OrmuCore.session = nullptr;
        CloudClientNetwork_DisposeGlobal();
    }
    // Heartbeats still queued on the bus must not call back into a freed client.
    if (Bridge* bus = MainBus())
        if (bus->transport) wComTransport_RemoveCallbacks(bus->transport, client);
    wComNetwork_DisposePtr(&client->network);
    if (client->interface) {
        if (Bridge* bus = MainBus()) Bridge_DestroyInterface(bus, &client->interface);
        client->interface = nullptr;
    }
    DataLink_DisposePtr(&client->link);
    TCPClient_DisposePtr(&client->tcp);
    BridgeHandler_Dispose();
    if (client->centralData) {
        jansson_decref(client->centralData);
        client->centralData = nullptr;
    }
    client->initialized = 0;
}

void CloudClient_DisposePtr(CloudClient** client) {
    if (!client || !*client) return;
    CloudClient_Dispose(*client);
    (*client)->~CloudClient();
    wFree(*client);
    *client = nullptr;
}

void CloudClient_DisposeGlobal() {
    CloudClient_DisposePtr(&g_CloudClient);
}
