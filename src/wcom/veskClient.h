// veskClient: the device's client of the vesk file-transfer service. One
// process-wide record (g_VeskClient, made on first use) with its own cloud
// network (506e99e1-...), the encrypted session "STRING(Core)"/"STRING(Vesk)"
// to the service 53455256-...-5645534b0a01, the task "veskClient" and the
// queue of veskClientFile items (at most 1001), which the task steps.
// The vesk client has no host of its own: the service's replies name where
// files go, and downloads are given their URL.
#pragma once
#include "Libs/LinkedList.h"
#include "core/ComMessage.h"
#include "core/ComValue.h"
#include "wcom/veskClientFile.h"

#include <cstdint>

struct CloudClientNetwork;
struct CloudClientSession;
struct EventHooks;
struct EventHook;
struct StateMachineTask;
typedef struct json_t json_t;

constexpr char veskClient_NETWORK_ID[] = "UUID(506e99e1-aea1-4ad0-bc63-3a938a01d1ea)";
constexpr char veskClient_SERVER_ID[] = "UUID(53455256-0000-0000-0000-5645534b0a01)";
constexpr char veskClient_FUNCTION[] = "STRING(Core)";
constexpr char veskClient_CHANNEL[] = "STRING(Vesk)";
constexpr int veskClient_QUEUE_MAX = 1000;           // more queued items than this refuse new ones
constexpr uint64_t veskClient_START_RETRY_MS = 1000; // a start that failed, or a session left unencrypted

struct veskClient {
    ComValue networkId;
    StateMachineTask* task = nullptr; // "veskClient"
    CloudClientNetwork* network = nullptr;
    CloudClientSession* session = nullptr;
    EventHook* hook = nullptr; // veskClient_SessionEvent on the wCom session
    LinkedList queue;          // veskClientFile, creation order (not owned by the list)
    uint64_t nextStart = 0;    // monotonic ms of the next start or re-encrypt attempt
};

extern veskClient* g_VeskClient;

int veskClient_Initialize(); // 0 made or existing; -1 out of memory
// 1 the network exists already; -1 the network cannot be made, a session
// exists already, or the session cannot be opened; 0 started.
int veskClient_Start();
void veskClient_Stop();
// The queued item of that path (either direction), or a new upload item;
// the handle is attached: 0; -1 the item cannot be made (or no client).
int veskClient_OpenFile(const char* localPath, veskClientFile** handle);
// -2 path or URL missing; otherwise as above with a new download item.
int veskClient_OpenFileForReceive(const char* localPath, const char* url, veskClientFile** handle);
void veskClient_CloseFile(veskClientFile** handle);
int veskClient_QueueFile(veskClientFile* item);                      // 0; -2 the queue holds more than 1000
int veskClient_GetFile(const char* localPath, veskClientFile** out); // 0 and the item; 1 none
void veskClient_DequeueFile(veskClientFile* item);
void veskClient_Work(StateMachineTask* task, uint64_t now);
int veskClient_SessionEvent(EventHooks* hooks, int32_t event, EventHook* hook, void* data); // 0
int veskClient_MessageReceived(void* context, ComMessage* message, uint64_t now);           // 0
int veskClient_JSONMessageReceived(void* context, ComMessage* message, json_t* json, json_t** reply,
                                   void* data); // 0
// Deletes the task, stops, empties the queue (the items are left to their
// users, cut loose from the client) and frees the client.
void veskClient_Dispose();
