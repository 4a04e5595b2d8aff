// veskClient: the vesk client record, its cloud network and encrypted
// session, and the queue of transfer items. Owns g_VeskClient (made on first
// use) and its round-robin task "veskClient", which (re)starts the session and
// steps every queued item; an item whose life time ended is freed here.
#include "wcom/veskClient.h"

#include "Libs/jansson.h"
#include "core/EventHooks.h"
#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "wcom/CloudClient.h"
#include "wcom/wComSession.h"

#include <cstring>
#include <new>

static const char LOG_TAG[] = "veskClient";

veskClient* g_VeskClient = nullptr;

int veskClient_Initialize() {
    if (g_VeskClient) return 0;
    void* area = wAlloc(sizeof(veskClient));
    if (!area) return -1;
    veskClient* client = new (area) veskClient{};
    ComValue_Parse(veskClient_NETWORK_ID, &client->networkId);
    LinkedList_Initialize(&client->queue);
    client->task = StateMachineWorker_CreateTask(client, veskClient_Work, "veskClient", nullptr);
    g_VeskClient = client;
    veskClient_Start();
    return 0;
}

int veskClient_Start() {
    LOG_DBG("veskClient_Start()");
    veskClient* client = g_VeskClient;
    if (!client) return -1;
    if (client->network) return 1;
    if (client->session) return -1;
    int rc = CloudClient_NewNetwork(nullptr, &client->networkId, &client->network);
    if (rc != 0) {
        client->network = nullptr;
        return LOG_FAIL_AT(NLOG_DBG, -1, "CloudClient_NewNetwork: %i", rc);
    }
    ComValue function, channel, remote;
    ComValue_Parse(veskClient_FUNCTION, &function);
    ComValue_Parse(veskClient_CHANNEL, &channel);
    ComValue_Parse(veskClient_SERVER_ID, &remote);
    rc = CloudClientNetwork_OpenSession(client->network, &function, &channel, &remote, &client->session);
    if (rc != 0 || !client->session || !client->session->session) {
        client->session = nullptr;
        CloudClient_RemoveNetwork(nullptr, &client->network);
        return LOG_FAIL_AT(NLOG_DBG, -1, "CloudClientNetwork_OpenSession: %i", rc);
    }
    wComSession* session = client->session->session;
    client->hook = EventHooks_Hook(&session->hooks, client, veskClient_SessionEvent);
    // Called outside the log line: its arguments are only evaluated when the level is on.
    int encrypt = wComSession_Encrypt(session);
    LOG_DBG("wComSession_Encrypt: %i", encrypt);
    ComMessage_FuncOut_Set(&session->upper, client, nullptr, veskClient_MessageReceived,
                           veskClient_JSONMessageReceived);
    return 0;
}

void veskClient_Stop() {
    veskClient* client = g_VeskClient;
    if (!client || !client->network) return;
    // The network is gone already when the cloud client went first.
    CloudClientNetwork* listed = nullptr;
    if (CloudClient_GetNetwork(nullptr, &client->networkId, &listed) != 0 || listed != client->network) {
        client->network = nullptr, client->session = nullptr, client->hook = nullptr;
        return;
    }
    if (client->hook && client->session && client->session->session)
        EventHooks_Unhook(&client->session->session->hooks, client->hook);
    client->hook = nullptr;
    if (client->session) CloudClientNetwork_CloseSession(client->network, client->session);
    client->session = nullptr;
    CloudClient_RemoveNetwork(nullptr, &client->network);
}

// ---- the queue ----

int veskClient_QueueFile(veskClientFile* item) {
    veskClient* client = g_VeskClient;
    if (!client || !item) return -1;
    if (LinkedList_IndexOf(&client->queue, item) >= 0) return 0;
    if (client->queue.count > veskClient_QUEUE_MAX) return -2;
    return LinkedList_AddLast(&client->queue, item) == 0 ? 0 : -1;
}

int veskClient_GetFile(const char* localPath, veskClientFile** out) {
    if (!g_VeskClient || !localPath) return 1;
    for (LinkedList_Node* node = g_VeskClient->queue.head; node; node = node->next) {
        auto* item = (veskClientFile*)node->item;
        if (!item->noPath && item->localPath.buffer && strcmp(item->localPath.buffer, localPath) == 0) {
            if (out) *out = item;
            return 0;
        }
    }
    return 1;
}

void veskClient_DequeueFile(veskClientFile* item) {
    if (g_VeskClient && item) LinkedList_Remove(&g_VeskClient->queue, item);
}

int veskClient_OpenFile(const char* localPath, veskClientFile** handle) {
    if (veskClient_Initialize() != 0 || !handle) return -1;
    veskClientFile* item = nullptr;
    if (veskClient_GetFile(localPath, &item) != 0) {
        int rc = veskClientFile_InitializePtr(g_VeskClient, localPath, &item);
        if (rc != 0) return LOG_FAIL_AT(NLOG_DBG, -1, "veskClientFile_InitializePtr: %i", rc);
    }
    return veskClientFile_Attach(item, handle) == 0 ? 0 : -1;
}

int veskClient_OpenFileForReceive(const char* localPath, const char* url, veskClientFile** handle) {
    if (!localPath || !url) return -2;
    if (veskClient_Initialize() != 0 || !handle) return -1;
    veskClientFile* item = nullptr;
    if (veskClient_GetFile(localPath, &item) != 0) {
        int rc = veskClientFile_InitializeReceivePtr(g_VeskClient, localPath, url, &item);
        if (rc != 0) return LOG_FAIL_AT(NLOG_DBG, -1, "veskClientFile_InitializeReceivePtr: %i", rc);
    }
    return veskClientFile_Attach(item, handle) == 0 ? 0 : -1;
}

void veskClient_CloseFile(veskClientFile** handle) {
    if (handle && *handle) veskClientFile_Detach(*handle, handle);
}

// ---- the task ----

void veskClient_Work(StateMachineTask* task, uint64_t now) {
    auto* client = (veskClient*)task->context;
    if (!client) return;
    if (now >= client->nextStart) {
        client->nextStart = now + veskClient_START_RETRY_MS;
        // Made before the cloud client, the client would otherwise never get its session.
        if (!client->network) veskClient_Start();
    }
    for (LinkedList_Node* node = client->queue.head; node;) {
        auto* item = (veskClientFile*)node->item;
        node = node->next;
        veskClientFile_Work(item, now);
        if (item->state == veskClientFile_State_Timeout) veskClientFile_DisposePtr(&item);
    }
}

int veskClient_SessionEvent(EventHooks*, int32_t event, EventHook* hook, void*) {
    LOG_DBG("veskClient_SessionEvent: %s", wComSession_Event_ToString(event));
    auto* client = (veskClient*)(hook ? hook->context : nullptr);
    if (client && event == wComSession_Event_Disposed) {
        // The session is going: its record stays listed on the network, without it.
        if (client->session) client->session->session = nullptr;
        client->hook = nullptr;
    }
    return 0;
}

int veskClient_MessageReceived(void*, ComMessage* message, uint64_t) {
    ComMessage_Print("veskClient_MessageReceived", message);
    return 0;
}

int veskClient_JSONMessageReceived(void*, ComMessage* message, json_t* json, json_t**, void*) {
    if (message && message->method.type == COMVALUE_STRING) {
        char* text = json ? jansson_dumps(json, JSON_COMPACT) : nullptr;
        LOG_DBG("veskClient_JSONMessageReceived(%s): %s", (const char*)message->method.content,
                text ? text : "");
        if (text) jansson_free_text(text);
    } else {
        ComMessage_Print("veskClient_JSONMessageReceived", message);
    }
    return 0;
}

void veskClient_Dispose() {
    veskClient* client = g_VeskClient;
    if (!client) return;
    if (client->task) StateMachineWorker_DeleteTask(client->task);
    client->task = nullptr;
    veskClient_Stop();
    while (auto* item = (veskClientFile*)LinkedList_RemoveFirst(&client->queue))
        item->client = nullptr;
    LinkedList_Dispose(&client->queue);
    client->~veskClient();
    wFree(client);
    g_VeskClient = nullptr;
}
