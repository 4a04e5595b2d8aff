// Bridge: a bus that joins several wCom network stacks in one place. Each
// attached stack is a BridgeInterface (kind 0) whose network layer pulls the
// interface's queue and hands it what it receives; the bus's own interface
// "BUS" (kind 1) sits in front of the bus transport, on which this
// controller's devices live. A message arriving on one interface is flooded
// to every other one: straight into the bus transport, into a queue (at most
// 512 copies, cleared whole when full) for every attached stack. Messages
// the bus transport sends leave with a fresh UI64 sequence number.
//
// The bus owns its transport and its "BUS" interface; attached interfaces
// belong to their owners (the cloud client), who destroy them before the bus
// goes. Everything runs in the "BridgeHandler" task (BridgeHandler.h) and in
// the tasks of the attached stacks, on the one scheduler thread.
#pragma once
#include "Libs/LinkedList.h"
#include "Libs/Queue.h"
#include "core/ComMessage.h"
#include "core/ComValue.h"

#include <cstdint>

struct wComTransport;
struct Bridge;

constexpr uint8_t BridgeInterface_Kind_NETWORK = 0;
constexpr uint8_t BridgeInterface_Kind_BUS = 1;
constexpr int BridgeInterface_QUEUE_LIMIT = 512;
constexpr uint8_t Bridge_HOP_LIMIT = 4; // a message that has crossed this many networks is dropped
constexpr const char Bridge_DEFAULT_NAME[] = "MainBus";
constexpr const char BridgeInterface_BUS_NAME[] = "BUS";
constexpr const char BridgeInterface_DEFAULT_NAME[] = "interface";

// A learnt route (kept, never consulted by the forwarding, which floods).
struct BridgeRoute {
    ComValue network;
    ComValue src;
    uint8_t hops = 0;
    uint64_t sequence = 0;
};

struct BridgeInterface {
    Bridge* bus = nullptr;
    uint8_t kind = BridgeInterface_Kind_NETWORK;
    ComValue network;                             // set by the owner; the forwarding does not read it
    char* name = nullptr;                         // owned copy
    int queueLimit = BridgeInterface_QUEUE_LIMIT; // 0 or less: no limit
    uint8_t enabled = 1;
    uint8_t debug = 0;        // > 0 every call logged, > 2 also every pull
    ComMessage_FuncOut upper; // "BUS": the bus transport; empty for attached networks
    ComMessage_FuncIn lower;  // attached networks: the network layer's maximum size
    Queue queue;              // owned message copies waiting for the network layer
    ComMessage work;          // growable body: the bus transport's next message
    LinkedList routes;        // BridgeRoute, owned
    ComValue sequence;        // UI64, next sequence given to the bus transport's messages
};

struct Bridge {
    ComValue name;
    LinkedList interfaces; // BridgeInterface, list order = flooding order ("BUS" first)
    BridgeInterface* busInterface = nullptr;
    wComTransport* transport = nullptr; // owned
};

// ---- bus ----
// 0; -1 "BUS" cannot be made; -2 the transport cannot be made.
int Bridge_Initialize(Bridge* bus, const ComValue* name);
int Bridge_InitializePtr(const ComValue* name, Bridge** out); // 0; -1 out of memory; -2 set-up failed
void Bridge_Dispose(Bridge* bus);     // "BUS" and the transport go; attached interfaces stay their owners'
void Bridge_DisposePtr(Bridge** bus); // also frees the record; null ignored
int Bridge_GetMaxSize(void* bus, ComMessage* message); // least of 500 and every interface's maximum
// 0; -1 not created; -2 not listed.
int Bridge_CreateInterface(Bridge* bus, const char* name, uint8_t kind, BridgeInterface** out);
void Bridge_DestroyInterface(Bridge* bus, BridgeInterface** interface); // unlists, frees, clears the holder
// Floods to every interface but the source: 1; 0 a message with neither network nor dst.
int Bridge_MessageReceived(Bridge* bus, BridgeInterface* source, ComMessage* message, uint64_t now);
void Bridge_Work(Bridge* bus, uint64_t now); // the bus transport, then every interface in list order
int Bridge_NextMessage(void* bus, ComMessage* message, uint64_t now); // 0: a bus has no layer above
// Among the kind-0 interfaces with a route for the message's network and dst,
// the one with the fewest hops (lower sequence on a tie): 0 and *out; 1 none.
int Bridge_GetBestInterface(Bridge* bus, const ComMessage* message, BridgeInterface** out);

// ---- interface ----
int BridgeInterface_Initialize(BridgeInterface* interface, Bridge* bus, const char* name, uint8_t kind); // 0
// 0; -1 out of memory; -2 set-up failed.
int BridgeInterface_InitializePtr(Bridge* bus, const char* name, uint8_t kind, BridgeInterface** out);
void BridgeInterface_Dispose(BridgeInterface* interface); // queued copies, work message, routes, name
void BridgeInterface_DisposePtr(BridgeInterface** interface);
void BridgeInterface_SetEnabled(BridgeInterface* interface, uint8_t enabled);
void BridgeInterface_SetNetworkID(BridgeInterface* interface, const ComValue* network); // null clears
int BridgeInterface_GetMaxSize(void* interface, ComMessage* message); // lower hook's value, else 500
// The attached network layer's upper hook. MessageReceived: the flooding's
// result, 0 when disabled or at the hop limit. NextMessage: 1 when the oldest
// queued copy was moved into the network's message.
int BridgeInterface_MessageReceived(void* interface, ComMessage* message, uint64_t now);
int BridgeInterface_NextMessage(void* interface, ComMessage* message, uint64_t now);
// "BUS": the bus transport's result. Attached networks: 1 queued, 0 lost or disabled.
int BridgeInterface_QueueMessage(BridgeInterface* interface, ComMessage* message, uint64_t now);
void BridgeInterface_Work(BridgeInterface* interface, uint64_t now); // pulls the bus transport ("BUS")
void BridgeInterface_ClearQueue(BridgeInterface* interface);         // frees every queued copy

// Routes. SetRoute: -1 no network or src; -2 out of memory; 0 added; 1 known
// (hops and sequence taken when the hop count is lower); 2 an older sequence.
int BridgeInterface_SetRoute(BridgeInterface* interface, const ComMessage* message, BridgeRoute** out);
int BridgeInterface_GetRoute(BridgeInterface* interface, const ComValue* network, const ComValue* src,
                             BridgeRoute** out); // 0; 1 none
void BridgeInterface_RemoveRoute(BridgeInterface* interface, BridgeRoute* route);
