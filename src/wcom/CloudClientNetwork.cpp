// CloudClientNetwork: a cloud network as one wCom device on the main bus and
// the sessions opened on it. A network owns its CloudClientSession records;
// the device belongs to the main bus's transport, which frees it at its next
// work pass once the network asks for its removal. Runs on the scheduler
// thread (cloud client task, bus task, and the owners' tasks).
#include "wcom/CloudClientNetwork.h"

#include "core/NLog.h"
#include "core/WAllocator.h"
#include "wcom/Bridge.h"
#include "wcom/BridgeHandler.h"
#include "wcom/CloudClient.h"
#include "wcom/CloudClientSession.h"
#include "wcom/wComDevice.h"
#include "wcom/wComSession.h"
#include "wcom/wComTransport.h"

#include <new>

static const char LOG_TAG[] = "CloudClientNetwork";

CloudClientNetwork* g_CloudNetwork = nullptr;

static wComTransport* MainTransport() {
    return g_BusHandler && g_BusHandler->mainBus ? g_BusHandler->mainBus->transport : nullptr;
}

int CloudClientNetwork_InitializeGlobal(const ComValue* networkId) {
    if (!g_CloudClient) return -1;
    if (g_CloudNetwork) return 1;
    int rc = CloudClientNetwork_InitializePtr(g_CloudClient, networkId, &g_CloudNetwork);
    if (rc != 0) {
        g_CloudNetwork = nullptr;
        return LOG_FAIL(-2, "CloudClientNetwork_InitializePtr: %i", rc);
    }
    return 0;
}

int CloudClientNetwork_Initialize(CloudClientNetwork* network, CloudClient* client,
                                  const ComValue* networkId) {
    *network = CloudClientNetwork{};
    LinkedList_Initialize(&network->sessions);
    network->client = client;
    if (networkId) network->networkId = *networkId;
    wComTransport* transport = MainTransport();
    const ComValue* deviceId = client ? &client->deviceId : nullptr;
    int rc = transport
                 ? wComTransport_CreateDevice(transport, deviceId, &network->networkId, &network->device)
                 : -1;
    if (rc != 0 || !network->device) {
        network->device = nullptr;
        return LOG_FAIL(-1, "wComTransport_CreateDevice: %i", rc);
    }
    network->initialized = 1;
    return 0;
}

int CloudClientNetwork_InitializePtr(CloudClient* client, const ComValue* networkId,
                                     CloudClientNetwork** out) {
    void* area = wAlloc(sizeof(CloudClientNetwork));
    if (!area) return -1;
    CloudClientNetwork* network = new (area) CloudClientNetwork{};
    int rc = CloudClientNetwork_Initialize(network, client, networkId);
    if (rc != 0) {
        LinkedList_Dispose(&network->sessions);
        network->~CloudClientNetwork();
        wFree(area);
        return LOG_FAIL(-2, "CloudClientNetwork_Initialize: %i", rc);
    }
    *out = network;
    return 0;
}

void CloudClientNetwork_SetID(CloudClientNetwork* network, const ComValue* networkId) {
    if (!network) return;
    if (networkId)
        network->networkId = *networkId;
    else
        ComValue_Clear(&network->networkId);
    if (network->device) wComDevice_SetNetworkID(network->device, &network->networkId);
}

int CloudClientNetwork_OpenSession(CloudClientNetwork* network, const ComValue* function,
                                   const ComValue* channel, const ComValue* remoteId,
                                   CloudClientSession** out) {
    CloudClientSession* session = nullptr;
    int rc = network ? CloudClientSession_InitializePtr(network, function, channel, remoteId, &session) : -2;
    if (rc != 0) return LOG_FAIL(-1, "CloudClientSession_InitializePtr: %i", rc);
    if (LinkedList_AddLast(&network->sessions, session) != 0) {
        CloudClientSession_DisposePtr(&session);
        return LOG_FAIL(-1, "CloudClientSession_InitializePtr: %i", -1);
    }
    if (out) *out = session;
    return 0;
}

void CloudClientNetwork_CloseSession(CloudClientNetwork* network, CloudClientSession* session) {
    if (!session) return;
    if (network) LinkedList_Remove(&network->sessions, session);
    CloudClientSession_DisposePtr(&session);
}

int CloudClientNetwork_GetSession(CloudClientNetwork* network, const ComValue* function,
                                  CloudClientSession** out) {
    if (!network) return 1;
    for (LinkedList_Node* node = network->sessions.head; node; node = node->next) {
        CloudClientSession* session = (CloudClientSession*)node->item;
        if (function && (!session->session || ComValue_Compare(&session->session->function, function) != 0))
            continue;
        if (out) *out = session;
        return 0;
    }
    return 1;
}

void CloudClientNetwork_RemoveSession(CloudClientNetwork* network, CloudClientSession* session) {
    if (network && session) LinkedList_Remove(&network->sessions, session);
}

void CloudClientNetwork_Work(CloudClientNetwork* network, uint64_t now) {
    if (!network) return;
    for (LinkedList_Node* node = network->sessions.head; node; node = node->next)
        CloudClientSession_Work((CloudClientSession*)node->item, now);
}

void CloudClientNetwork_Dispose(CloudClientNetwork* network) {
    if (!network) return;
    while (CloudClientSession* session = (CloudClientSession*)LinkedList_RemoveFirst(&network->sessions))
        CloudClientSession_DisposePtr(&session);
    LinkedList_Dispose(&network->sessions);
    if (network->device) {
        if (wComTransport* transport = network->device->transport)
            wComTransport_RemoveDevice(transport, &network->device);
        network->device = nullptr;
    }
    network->initialized = 0;
}

void CloudClientNetwork_DisposePtr(CloudClientNetwork** network) {
    if (!network || !*network) return;
    CloudClientNetwork_Dispose(*network);
    (*network)->~CloudClientNetwork();
    wFree(*network);
    *network = nullptr;
}

void CloudClientNetwork_DisposeGlobal() {
    CloudClientNetwork_DisposePtr(&g_CloudNetwork);
}
