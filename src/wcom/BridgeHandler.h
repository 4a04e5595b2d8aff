// BridgeHandler: the process's one holder of buses (g_BusHandler). It creates
// the main bus "MainBus" at start-up and works every bus from its scheduler
// task "BridgeHandler". The core creates it once; the cloud client disposes
// it after destroying its interface.
#pragma once
#include "Libs/LinkedList.h"
#include "core/ComValue.h"

#include <cstdint>

struct Bridge;
struct StateMachineTask;

struct BridgeHandler {
    ComValue mainBusName;             // STRING "MainBus"
    StateMachineTask* task = nullptr; // "BridgeHandler"
    Bridge* mainBus = nullptr;
    LinkedList buses; // Bridge, owned
};

extern BridgeHandler* g_BusHandler; // null until BridgeHandler_Initialize

// 0 created; 1 it already exists; -1 out of memory (or the main bus failed).
int BridgeHandler_Initialize();
int BridgeHandler_GetBus(const ComValue* name, Bridge** out); // 0 found; 1 none
// 1 and the existing bus; 0 and a new listed one; -1 not created; -2 not listed ("FAILED7!").
int BridgeHandler_GetOrCreateBus(const ComValue* name, Bridge** out);
void BridgeHandler_DestroyBus(Bridge* bus); // unlists, disposes and frees
LinkedList* BridgeHandler_GetList();        // null without a handler
void BridgeHandler_TaskWork(StateMachineTask* task, uint64_t now);
void BridgeHandler_Work(uint64_t now);
// 0 (also without a handler); 1 buses remained listed.
int BridgeHandler_Dispose();
