// BridgeHandler: the process's holder of wCom buses. It owns every bus, the
// main bus "MainBus" among them, and the scheduler task "BridgeHandler" that
// works them. Created once by the core's start-up, disposed by the cloud
// client at shut-down.
#include "wcom/BridgeHandler.h"

#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "wcom/Bridge.h"

#include <new>

static const char LOG_TAG[] = "BridgeHandler";

BridgeHandler* g_BusHandler = nullptr;

int BridgeHandler_Initialize() {
    if (g_BusHandler) return 1;
    void* block = WAllocator_Alloc(sizeof(BridgeHandler));
    if (!block) return -1;
    BridgeHandler* handler = new (block) BridgeHandler{};
    LinkedList_Initialize(&handler->buses);
    ComValue_SetString(&handler->mainBusName, Bridge_DEFAULT_NAME, 0);
    g_BusHandler = handler;
    handler->task = StateMachineWorker_CreateTask(handler, BridgeHandler_TaskWork, "BridgeHandler", nullptr);
    if (!handler->task) {
        // Without its task no bus would ever be worked: report it rather than run dead.
        BridgeHandler_Dispose();
        return LOG_FAIL(-1, "BridgeHandler: task not created");
    }
    if (BridgeHandler_GetOrCreateBus(&handler->mainBusName, &handler->mainBus) < 0) {
        BridgeHandler_Dispose();
        return LOG_FAIL(-1, "BridgeHandler: main bus not created");
    }
    return 0;
}

int BridgeHandler_GetBus(const ComValue* name, Bridge** out) {
    if (!g_BusHandler) return 1;
    for (LinkedList_Node* node = g_BusHandler->buses.head; node; node = node->next) {
        Bridge* bus = (Bridge*)node->item;
        if (ComValue_Compare(&bus->name, name) == 0) {
            if (out) *out = bus;
            return 0;
        }
    }
    return 1;
}

int BridgeHandler_GetOrCreateBus(const ComValue* name, Bridge** out) {
    if (!g_BusHandler) return -1;
    if (BridgeHandler_GetBus(name, out) == 0) return 1;
    Bridge* bus = nullptr;
    if (Bridge_InitializePtr(name, &bus) != 0) return -1;
    if (LinkedList_AddLast(&g_BusHandler->buses, bus) != 0) {
        LOG_ERR("FAILED7!");
        Bridge_DisposePtr(&bus);
        return -2;
    }
    if (out) *out = bus;
    return 0;
}

void BridgeHandler_DestroyBus(Bridge* bus) {
    if (!bus) return;
    if (g_BusHandler) {
        LinkedList_Remove(&g_BusHandler->buses, bus);
        if (g_BusHandler->mainBus == bus) g_BusHandler->mainBus = nullptr;
    }
    Bridge_DisposePtr(&bus);
}

LinkedList* BridgeHandler_GetList() {
    return g_BusHandler ? &g_BusHandler->buses : nullptr;
}

void BridgeHandler_TaskWork(StateMachineTask* task, uint64_t now) {
    (void)task;
    BridgeHandler_Work(now);
}

void BridgeHandler_Work(uint64_t now) {
    if (!g_BusHandler) return;
    for (LinkedList_Node* node = g_BusHandler->buses.head; node;) {
        LinkedList_Node* next = node->next;
        Bridge_Work((Bridge*)node->item, now);
        node = next;
    }
}

int BridgeHandler_Dispose() {
    BridgeHandler* handler = g_BusHandler;
    if (!handler) return 0;
    while (Bridge* bus = (Bridge*)LinkedList_RemoveFirst(&handler->buses))
        Bridge_DisposePtr(&bus);
    handler->mainBus = nullptr;
    if (handler->buses.count > 0) return 1;
    if (handler->task) StateMachineWorker_DeleteTask(handler->task);
    LinkedList_Dispose(&handler->buses);
    WAllocator_Free(handler);
    g_BusHandler = nullptr;
    return 0;
}
