// Bridge and BridgeInterface: the bus that floods wCom messages between the
// network stacks attached to it and the bus's own transport. A bus owns its
// transport and its "BUS" interface; each attached interface belongs to the
// stack's owner and owns the copies queued for its network layer. Worked from
// the "BridgeHandler" task; the attached stacks call their interfaces from
// their own tasks on the same thread.
#include "wcom/Bridge.h"

#include "core/NLog.h"
#include "core/WAllocator.h"
#include "wcom/wComTransport.h"

#include <cstring>
#include <new>

static const char LOG_TAG[] = "Bridge";

static bool IsNone(const ComValue& value) {
    return value.type == COMVALUE_NONE;
}

static uint64_t SequenceOf(const ComMessage* message) {
    return message->sequence.type == COMVALUE_UI64 ? ComValue_ToUInt64(&message->sequence) : 0;
}

// ---- interface ----

int BridgeInterface_Initialize(BridgeInterface* interface, Bridge* bus, const char* name, uint8_t kind) {
    *interface = BridgeInterface{};
    interface->bus = bus;
    interface->kind = kind;
    const char* text = name && *name ? name : BridgeInterface_DEFAULT_NAME;
    size_t length = strlen(text);
    interface->name = (char*)wAlloc(length + 1);
    if (!interface->name) return -1;
    memcpy(interface->name, text, length + 1);
    if (ComMessage_Initialize(&interface->work, ComMessage_Type_NONE, -1) != 0) {
        wFree(interface->name);
        interface->name = nullptr;
        return -1;
    }
    Queue_Init(&interface->queue);
    LinkedList_Initialize(&interface->routes);
    wComTransport_SetUI64(&interface->sequence, 0);
    LOG_INF("BridgeInterface \"%s\" created on bus", interface->name);
    return 0;
}

int BridgeInterface_InitializePtr(Bridge* bus, const char* name, uint8_t kind, BridgeInterface** out) {
    void* block = WAllocator_Alloc(sizeof(BridgeInterface));
    if (!block) return -1;
    BridgeInterface* interface = new (block) BridgeInterface{};
    int rc = BridgeInterface_Initialize(interface, bus, name, kind);
    if (rc != 0) {
        WAllocator_Free(block);
        return LOG_FAIL(-2, "BridgeInterface_Initialize(%s): %i", name ? name : "", rc);
    }
    *out = interface;
    return 0;
}

void BridgeInterface_ClearQueue(BridgeInterface* interface) {
    while (ComMessage* copy = (ComMessage*)Queue_Pop(&interface->queue))
        ComMessage_DisposePtr(&copy);
}

void BridgeInterface_Dispose(BridgeInterface* interface) {
    BridgeInterface_ClearQueue(interface);
    Queue_Dispose(&interface->queue);
    ComMessage_Dispose(&interface->work);
    while (BridgeRoute* route = (BridgeRoute*)LinkedList_RemoveFirst(&interface->routes))
        WAllocator_Free(route);
    LinkedList_Dispose(&interface->routes);
    wFree(interface->name);
    interface->name = nullptr;
    ComMessage_FuncOut_Clear(&interface->upper);
    ComMessage_FuncIn_Clear(&interface->lower);
}

void BridgeInterface_DisposePtr(BridgeInterface** interface) {
    if (!interface || !*interface) return;
    BridgeInterface_Dispose(*interface);
    WAllocator_Free(*interface);
    *interface = nullptr;
}

void BridgeInterface_SetEnabled(BridgeInterface* interface, uint8_t enabled) {
    enabled = enabled ? 1 : 0;
    if (interface->enabled == enabled) return;
    interface->enabled = enabled;
    LOG_INF(enabled ? "BridgeInterface \"%s\" enabled" : "BridgeInterface \"%s\" disabled", interface->name);
}

void BridgeInterface_SetNetworkID(BridgeInterface* interface, const ComValue* network) {
    if (network)
        interface->network = *network;
    else
        ComValue_Clear(&interface->network);
}

int BridgeInterface_GetMaxSize(void* context, ComMessage* message) {
    BridgeInterface* interface = (BridgeInterface*)context;
    if (interface->lower.getMaxSize) return interface->lower.getMaxSize(interface->lower.context, message);
    return (int)ComMessage_MAX_SIZE;
}

int BridgeInterface_MessageReceived(void* context, ComMessage* message, uint64_t now) {
    BridgeInterface* interface = (BridgeInterface*)context;
    if (!interface->enabled) {
        LOG_DBG("BridgeInterface \"%s\" message ignored! Interface disabled.", interface->name);
        return 0;
    }
    if (interface->debug > 0)
        LOG_DBG("BridgeInterface \"%s\" MessageReceived called. Hops: %i", interface->name, message->hops);
    if (message->hops >= Bridge_HOP_LIMIT) {
        LOG_DBG("BridgeInterface \"%s\" message ignored! Hops: %i", interface->name, message->hops);
        return 0;
    }
    if (!interface->bus) return 0;
    return Bridge_MessageReceived(interface->bus, interface, message, now);
}

int BridgeInterface_QueueMessage(BridgeInterface* interface, ComMessage* message, uint64_t now) {
    if (!interface->enabled) return 0;
    if (interface->debug > 0)
        LOG_DBG("BridgeInterface \"%s\" QueueMessage called. Queue size: %i", interface->name,
                interface->queue.count);
    if (interface->upper.received) return interface->upper.received(interface->upper.context, message, now);

    if (interface->queueLimit > 0 && interface->queue.count >= interface->queueLimit) {
        LOG_WRN("BridgeInterface \"%s\" message lost! Queue buffer full! (%i >= %i). Clearing queue...",
                interface->name, interface->queue.count, interface->queueLimit);
        BridgeInterface_ClearQueue(interface);
    }
    // The copy holds only what is still unread: the layers below have already
    // taken their headers off.
    uint32_t unread = message->body.unread;
    ComMessage* copy = nullptr;
    if (ComMessage_InitializePtr(message->type, (int32_t)unread, &copy) != 0) {
        LOG_ERR("BridgeInterface message lost! Out of memory!");
        return 0;
    }
    ComMessage_Set(copy, message);
    if (Buffer_AddBuffer(&copy->body, Buffer_GetReadPtr(&message->body), unread) != 0 ||
        !Queue_Enqueue(&interface->queue, copy)) {
        LOG_ERR("BridgeInput message lost! Failed to queue!");
        ComMessage_DisposePtr(&copy);
        return 0;
    }
    return 1;
}

int BridgeInterface_NextMessage(void* context, ComMessage* message, uint64_t now) {
    (void)now;
    BridgeInterface* interface = (BridgeInterface*)context;
    if (!interface->enabled) return 0;
    if (interface->debug > 2)
        LOG_DBG("BridgeInterface \"%s\" NextMessage called. Queue size: %i", interface->name,
                interface->queue.count);
    ComMessage* copy = (ComMessage*)Queue_Pop(&interface->queue);
    if (!copy) return 0;
    if (interface->debug > 0)
        LOG_DBG("BridgeInterface \"%s\" NextMessage: Message dequeued. Queue size: %i", interface->name,
                interface->queue.count);
    int rc = ComMessage_Clone(message, copy);
    ComMessage_DisposePtr(&copy);
    if (rc != 0) {
        LOG_ERR("BridgeInterface \"%s\" message lost! It does not fit the network's message",
                interface->name);
        return 0;
    }
    return 1;
}

void BridgeInterface_Work(BridgeInterface* interface, uint64_t now) {
    if (!interface->enabled || !interface->upper.next || !interface->bus) return;
    ComMessage* work = &interface->work;
    ComMessage_Reset(work);
    if (interface->upper.next(interface->upper.context, work, now) < 1) return;
    work->sequence = interface->sequence;
    ComValue_Increment(&interface->sequence, 1);
    Bridge_MessageReceived(interface->bus, interface, work, now);
}

// ---- routes ----

int BridgeInterface_GetRoute(BridgeInterface* interface, const ComValue* network, const ComValue* src,
                             BridgeRoute** out) {
    for (LinkedList_Node* node = interface->routes.head; node; node = node->next) {
        BridgeRoute* route = (BridgeRoute*)node->item;
        if (ComValue_Compare(&route->network, network) == 0 && ComValue_Compare(&route->src, src) == 0) {
            if (out) *out = route;
            return 0;
        }
    }
    return 1;
}

int BridgeInterface_SetRoute(BridgeInterface* interface, const ComMessage* message, BridgeRoute** out) {
    if (IsNone(message->network) || IsNone(message->src)) return -1;
    uint64_t sequence = SequenceOf(message);
    BridgeRoute* route = nullptr;
    if (BridgeInterface_GetRoute(interface, &message->network, &message->src, &route) != 0) {
        void* block = WAllocator_Alloc(sizeof(BridgeRoute));
        if (!block) return LOG_FAIL(-2, "BridgeInterface_SetRoute: Out of memory!");
        route = new (block) BridgeRoute{};
        route->network = message->network;
        route->src = message->src;
        route->hops = message->hops;
        route->sequence = sequence;
        if (LinkedList_AddLast(&interface->routes, route) != 0) {
            WAllocator_Free(route);
            return LOG_FAIL(-2, "BridgeInterface_SetRoute: Out of memory!");
        }
        ComMessage_Print("Adding route", message);
        if (out) *out = route;
        return 0;
    }
    if (out) *out = route;
    if (sequence < route->sequence) return 2;
    if (message->hops < route->hops) {
        route->hops = message->hops;
        route->sequence = sequence;
        ComMessage_Print("Updated route", message);
    }
    return 1;
}

void BridgeInterface_RemoveRoute(BridgeInterface* interface, BridgeRoute* route) {
    if (LinkedList_Remove(&interface->routes, route)) WAllocator_Free(route);
}

// ---- bus ----

int Bridge_Initialize(Bridge* bus, const ComValue* name) {
    *bus = Bridge{};
    if (name && name->type != COMVALUE_NONE)
        bus->name = *name;
    else
        ComValue_SetString(&bus->name, Bridge_DEFAULT_NAME, 0);
    LinkedList_Initialize(&bus->interfaces);
    if (Bridge_CreateInterface(bus, BridgeInterface_BUS_NAME, BridgeInterface_Kind_BUS, &bus->busInterface) !=
        0)
        return -1;
    if (wComTransport_InitializePtr(&bus->transport) != 0) {
        Bridge_DestroyInterface(bus, &bus->busInterface);
        return -2;
    }
    ComMessage_FuncOut_Set(&bus->busInterface->upper, bus->transport, wComTransport_NextMessage,
                           wComTransport_MessageReceived, nullptr);
    ComMessage_FuncIn_Set(&bus->transport->lower, bus, Bridge_GetMaxSize);
    return 0;
}

int Bridge_InitializePtr(const ComValue* name, Bridge** out) {
    void* block = WAllocator_Alloc(sizeof(Bridge));
    if (!block) return -1;
    Bridge* bus = new (block) Bridge{};
    int rc = Bridge_Initialize(bus, name);
    if (rc != 0) {
        LinkedList_Dispose(&bus->interfaces);
        WAllocator_Free(block);
        return LOG_FAIL(-2, "Bridge_Initialize(): %i", rc);
    }
    *out = bus;
    return 0;
}

void Bridge_Dispose(Bridge* bus) {
    LOG_DBG("Bridge_Dispose: %p", (void*)bus);
    Bridge_DestroyInterface(bus, &bus->busInterface);
    wComTransport_DisposePtr(&bus->transport);
    // Attached interfaces stay with their owners; they no longer reach a bus.
    for (LinkedList_Node* node = bus->interfaces.head; node; node = node->next)
        ((BridgeInterface*)node->item)->bus = nullptr;
    LinkedList_Dispose(&bus->interfaces);
}

void Bridge_DisposePtr(Bridge** bus) {
    if (!bus || !*bus) return;
    Bridge_Dispose(*bus);
    WAllocator_Free(*bus);
    *bus = nullptr;
}

int Bridge_GetMaxSize(void* context, ComMessage* message) {
    Bridge* bus = (Bridge*)context;
    int least = (int)ComMessage_MAX_SIZE;
    for (LinkedList_Node* node = bus->interfaces.head; node; node = node->next) {
        int size = BridgeInterface_GetMaxSize(node->item, message);
        if (size < least) least = size;
    }
    return least;
}

int Bridge_CreateInterface(Bridge* bus, const char* name, uint8_t kind, BridgeInterface** out) {
    BridgeInterface* interface = nullptr;
    if (BridgeInterface_InitializePtr(bus, name, kind, &interface) != 0) return -1;
    if (LinkedList_AddLast(&bus->interfaces, interface) != 0) {
        BridgeInterface_DisposePtr(&interface);
        return -2;
    }
    if (out) *out = interface;
    return 0;
}

void Bridge_DestroyInterface(Bridge* bus, BridgeInterface** interface) {
    if (!interface || !*interface) return;
    if (bus) {
        LinkedList_Remove(&bus->interfaces, *interface);
        if (bus->busInterface == *interface && interface != &bus->busInterface) bus->busInterface = nullptr;
    }
    BridgeInterface_DisposePtr(interface);
}

int Bridge_MessageReceived(Bridge* bus, BridgeInterface* source, ComMessage* message, uint64_t now) {
    if (IsNone(message->network) && IsNone(message->dst)) return 0;
    uint32_t start = Buffer_GetReadAddress(&message->body);
    for (LinkedList_Node* node = bus->interfaces.head; node;) {
        LinkedList_Node* next = node->next;
        BridgeInterface* interface = (BridgeInterface*)node->item;
        if (interface != source) {
            BridgeInterface_QueueMessage(interface, message, now);
            Buffer_SetReadAddress(&message->body, start);
        }
        node = next;
    }
    return 1;
}

void Bridge_Work(Bridge* bus, uint64_t now) {
    if (bus->transport) wComTransport_Work(bus->transport, now);
    for (LinkedList_Node* node = bus->interfaces.head; node;) {
        LinkedList_Node* next = node->next;
        BridgeInterface_Work((BridgeInterface*)node->item, now);
        node = next;
    }
}

int Bridge_NextMessage(void* bus, ComMessage* message, uint64_t now) {
    (void)bus;
    (void)message;
    (void)now;
    return 0;
}

int Bridge_GetBestInterface(Bridge* bus, const ComMessage* message, BridgeInterface** out) {
    BridgeInterface* best = nullptr;
    const BridgeRoute* bestRoute = nullptr;
    for (LinkedList_Node* node = bus->interfaces.head; node; node = node->next) {
        BridgeInterface* interface = (BridgeInterface*)node->item;
        BridgeRoute* route = nullptr;
        if (interface->kind != BridgeInterface_Kind_NETWORK ||
            BridgeInterface_GetRoute(interface, &message->network, &message->dst, &route) != 0)
            continue;
        if (!bestRoute || route->hops < bestRoute->hops ||
            (route->hops == bestRoute->hops && route->sequence < bestRoute->sequence)) {
            best = interface;
            bestRoute = route;
        }
    }
    if (!best) return 1;
    if (out) *out = best;
    return 0;
}
