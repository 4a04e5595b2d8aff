// EventHooks: a list of callbacks attached to an owner (a wCom session), each
// for one numbered event or for all of them. Raising an event calls every
// matching callback; a callback may unhook any hook of the list meanwhile.
#pragma once
#include <cstdint>

#include "Libs/LinkedList.h"

constexpr int32_t EVENTHOOKS_ALL = 0x7fffffff; // a hook for this number hears every event

struct EventHooks;
struct EventHook;

// Called for each matching event; the largest result of a raise is returned to the raiser.
typedef int (*EventHook_Callback)(EventHooks* hooks, int32_t event, EventHook* hook, void* data);

struct EventHook {
    int32_t event = 0;                     // the event listened to, or EVENTHOOKS_ALL
    void* context = nullptr;               // the hooker's context
    EventHook_Callback callback = nullptr; // null while an unhook waits for the raise to end
};

struct EventHooks {
    LinkedList list;       // EventHook records, in hooking order
    void* owner = nullptr; // given at initialisation
    int raising = 0;       // depth of EventHooks_NewEvent calls now running on this list
    int unhooked = 0;      // hooks unhooked during a raise, freed when the outermost raise ends
};

int EventHooks_Initialize(EventHooks* hooks, void* owner); // 0
EventHook* EventHooks_Hook(EventHooks* hooks, void* context,
                           EventHook_Callback callback); // every event; null when out of memory
EventHook* EventHooks_HookEvent(EventHooks* hooks, int32_t event, void* context, EventHook_Callback callback);
int EventHooks_Unhook(EventHooks* hooks, EventHook* hook); // 0, 1 when the hook is not in this list
int EventHooks_NewEvent(EventHooks* hooks, int32_t event, void* data); // largest result, at least 0
void EventHooks_Dispose(EventHooks* hooks);
