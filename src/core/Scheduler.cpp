// Scheduler: the timer list (`g_Scheduler`), created and disposed by the core.
// The list owns its entries; the users own the contexts handed to their
// callbacks. One round-robin task, "Scheduler", walks the entries each turn
// and fires those that are due; a fired one-shot entry is freed right after
// its callback and ends the turn.
#include "core/Scheduler.h"

#include "core/NLog.h"
#include "core/WAllocator.h"
#include "core/portability.h"

#include <algorithm>
#include <iterator>

static const char LOG_TAG[] = "Scheduler";

Scheduler* g_Scheduler = nullptr;

// The alignment periods, smallest first: second, minute, hour, day, week, 30 days, 365 days.
static constexpr uint64_t kPeriods[] = {1000ull,      60000ull,      3600000ull,    86400000ull,
                                        604800000ull, 2592000000ull, 31536000000ull};
static_assert(std::size(kPeriods) == 7);

static uint64_t AddSaturated(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t Scheduler_Align(uint64_t t, uint64_t interval) {
    if (interval == 0) return t;
    const uint64_t* period = std::lower_bound(std::begin(kPeriods), std::end(kPeriods), interval);
    // Beyond 365 days the interval is its own period, so such a timer keeps a real due time.
    uint64_t p = period != std::end(kPeriods) ? *period : interval;
    uint64_t offset = t % p;
    return AddSaturated(t - offset, std::min(interval * (offset / interval + 1), p));
}

int Scheduler_Initialize() {
    if (g_Scheduler) return 1;
    Scheduler* s = (Scheduler*)WAllocator_Alloc(sizeof(Scheduler));
    if (!s) return -1;
    *s = Scheduler{};
    LinkedList_Initialize(&s->list);
    s->task = StateMachineWorker_CreateTask(s, Scheduler_Work, "Scheduler", nullptr);
    if (!s->task) {
        WAllocator_Free(s);
        return -2;
    }
    g_Scheduler = s;
    return 0;
}

static uint64_t ClockNow(const SchedulerEntry* e, uint64_t mono, uint64_t wall) {
    return (e->flags & SCHEDULER_FLAG_WALL) ? wall : mono;
}

SchedulerEntry* Scheduler_New(void* context, SchedulerEntry_Callback callback, uint64_t interval,
                              uint8_t flags) {
    if (!g_Scheduler || !callback) return nullptr;
    if ((flags & SCHEDULER_FLAG_ALIGN) && interval == 0) {
        LOG_WRN("Scheduler_New: alignment needs an interval of at least 1 ms");
        return nullptr;
    }
    SchedulerEntry* e = (SchedulerEntry*)WAllocator_Alloc(sizeof(SchedulerEntry));
    if (!e) return nullptr;
    *e = SchedulerEntry{context, callback, interval, 0, flags};
    uint64_t now = (flags & SCHEDULER_FLAG_WALL) ? SystemTimeMS() : SystemMonotonicMS();
    e->due = (flags & SCHEDULER_FLAG_ALIGN) ? Scheduler_Align(now, interval) : AddSaturated(now, interval);
    if (LinkedList_AddLast(&g_Scheduler->list, e) != 0) {
        WAllocator_Free(e);
        return nullptr;
    }
    return e;
}

SchedulerEntry* Scheduler_Get(void* context) {
    if (!g_Scheduler) return nullptr;
    for (LinkedList_Node* node = g_Scheduler->list.head; node; node = node->next) {
        SchedulerEntry* e = (SchedulerEntry*)node->item;
        if (e->context == context) return e;
    }
    return nullptr;
}

int Scheduler_Remove(void* context) {
    SchedulerEntry* e = Scheduler_Get(context);
    if (!e) return 1;
    if (e == g_Scheduler->firing) {
        // Removing itself from inside its callback: the walk frees it afterwards.
        g_Scheduler->removeFiring = 1;
        return 0;
    }
    LinkedList_Remove(&g_Scheduler->list, e);
    WAllocator_Free(e);
    return 0;
}

void Scheduler_Work(StateMachineTask* task, uint64_t now) {
    Scheduler* s = g_Scheduler;
    if (!s || !task || task->context2 != s) {
        LOG_ERR("Scheduler_Work: Invalid StateMachineTask context!");
        return;
    }
    uint64_t wall = SystemTimeMS();
    for (LinkedList_Node* node = s->list.head; node;) {
        SchedulerEntry* e = (SchedulerEntry*)node->item;
        if (ClockNow(e, now, wall) < e->due) {
            node = node->next;
            continue;
        }
        bool repeat = e->flags & SCHEDULER_FLAG_REPEAT;
        if (!repeat)
            e->due = 0;
        else if (e->flags & SCHEDULER_FLAG_ALIGN)
            e->due = Scheduler_Align(ClockNow(e, now, wall), e->interval);
        else
            e->due = AddSaturated(e->due, e->interval);
        s->firing = e;
        s->removeFiring = 0;
        e->callback(e->context, now, wall, e->due);
        s->firing = nullptr;
        // One-shot is told by the flag, not by a due of 0, so no repeating entry is dropped.
        if (!repeat || s->removeFiring) {
            s->removeFiring = 0;
            LinkedList_Remove(&s->list, e);
            WAllocator_Free(e);
            return;
        }
        node = node->next;
    }
}

void Scheduler_Dispose() {
    Scheduler* s = g_Scheduler;
    if (!s) return;
    StateMachineWorker_DeleteTask(s->task);
    while (SchedulerEntry* e = (SchedulerEntry*)LinkedList_RemoveFirst(&s->list))
        WAllocator_Free(e);
    LinkedList_Dispose(&s->list);
    WAllocator_Free(s);
    g_Scheduler = nullptr;
}
