// EventHooks: per-owner callback lists for numbered events. The owner (a wCom
// session) embeds the list and raises its events on it; the hookers own their
// contexts, the list owns the hook records. Runs inside whatever raises.
//
// A hook unhooked while its list is being raised is only disarmed and freed
// when the outermost raise ends, so a callback may unhook its own hook or any
// other without pulling a node from under the walk.
#include "core/EventHooks.h"

#include "core/WAllocator.h"

#include <algorithm>

int EventHooks_Initialize(EventHooks* hooks, void* owner) {
    LinkedList_Initialize(&hooks->list);
    hooks->owner = owner;
    hooks->raising = 0;
    hooks->unhooked = 0;
    return 0;
}

EventHook* EventHooks_Hook(EventHooks* hooks, void* context, EventHook_Callback callback) {
    return EventHooks_HookEvent(hooks, EVENTHOOKS_ALL, context, callback);
}

EventHook* EventHooks_HookEvent(EventHooks* hooks, int32_t event, void* context,
                                EventHook_Callback callback) {
    if (!hooks || !callback) return nullptr;
    EventHook* hook = (EventHook*)WAllocator_Alloc(sizeof(EventHook));
    if (!hook) return nullptr;
    *hook = EventHook{event, context, callback};
    if (LinkedList_AddLast(&hooks->list, hook) != 0) {
        WAllocator_Free(hook);
        return nullptr;
    }
    return hook;
}

int EventHooks_Unhook(EventHooks* hooks, EventHook* hook) {
    // Membership first: a stale pointer is only compared, never read.
    if (!hooks || !hook || LinkedList_IndexOf(&hooks->list, hook) < 0 || !hook->callback) return 1;
    if (hooks->raising > 0) {
        hook->callback = nullptr;
        hooks->unhooked++;
        return 0;
    }
    LinkedList_Remove(&hooks->list, hook);
    WAllocator_Free(hook);
    return 0;
}

static void Sweep(EventHooks* hooks) {
    for (LinkedList_Node* node = hooks->list.head; node && hooks->unhooked > 0;) {
        LinkedList_Node* next = node->next;
        EventHook* hook = (EventHook*)node->item;
        if (!hook->callback) {
            LinkedList_Remove(&hooks->list, hook);
            WAllocator_Free(hook);
            hooks->unhooked--;
        }
        node = next;
    }
    hooks->unhooked = 0;
}

int EventHooks_NewEvent(EventHooks* hooks, int32_t event, void* data) {
    if (!hooks) return 0;
    int result = 0;
    hooks->raising++;
    for (LinkedList_Node *node = hooks->list.head, *next; node; node = next) {
        next = node->next;
        EventHook* hook = (EventHook*)node->item;
        if (!hook->callback || (hook->event != event && hook->event != EVENTHOOKS_ALL)) continue;
        result = std::max(result, hook->callback(hooks, event, hook, data));
    }
    if (--hooks->raising == 0 && hooks->unhooked > 0) Sweep(hooks);
    return result;
}

void EventHooks_Dispose(EventHooks* hooks) {
    if (!hooks) return;
    while (EventHook* hook = (EventHook*)LinkedList_RemoveFirst(&hooks->list))
        WAllocator_Free(hook);
    LinkedList_Dispose(&hooks->list);
    hooks->raising = 0;
    hooks->unhooked = 0;
}
