// wSchedulesV2: the schedule manager's life, its task and the list of open
// schedules with their hold counts. The cloud methods are wSchedulesV2Cloud;
// the cloud's "write" is applied here, where the schedule's json-parser
// readers live.
#include "logics/wSchedulesV2.h"

#include <json-parser/json.h>

#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/json_extend.h"
#include "Libs/uuid.h"
#include "core/ComMessage.h"
#include "core/NLog.h"
#include "core/OrmuCoreSession.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "logics/DateTime.h"
#include "logics/wScheduleV2.h"
#include "logics/wSchedulesV2Cloud.h"
#include "wcom/wComSession.h"

#include <cstdio>
#include <cstring>
#include <new>

static const char LOG_TAG[] = "wSchedulesV2";

wSchedulesV2* g_wSchedulesV2 = nullptr;

// ---- life ----

static void TaskStep(StateMachineTask* task, uint64_t now) {
    wSchedulesV2_Work((wSchedulesV2*)task->context, now);
}

static void FreeRecord(wSchedulesV2* manager) {
    LinkedList_Dispose(&manager->schedules);
    LinkedList_Dispose(&manager->calls);
    wSchedulesV2_DisposeItems(&manager->retired);
    LinkedList_Dispose(&manager->retired);
    manager->~wSchedulesV2();
    WAllocator_Free(manager);
}

int wSchedulesV2_Initialize(wSchedulesV2** out) {
    wSchedulesV2* manager = (wSchedulesV2*)WAllocator_Calloc(sizeof(wSchedulesV2));
    if (!manager) return LOG_FAIL(-1, "wSchedulesV2_Initialize: out of memory");
    new (manager) wSchedulesV2{};
    LinkedList_Initialize(&manager->schedules);
    LinkedList_Initialize(&manager->calls);
    LinkedList_Initialize(&manager->retired);
    manager->task = StateMachineWorker_CreateTask(manager, TaskStep, wSchedulesV2_TASK_NAME, nullptr);
    if (!manager->task) {
        FreeRecord(manager);
        return LOG_FAIL(-2, "wSchedulesV2_Initialize: the task cannot be created");
    }
    if (Folder_Create(wScheduleV2_FOLDER) < 0) {
        StateMachineWorker_DeleteTask(manager->task);
        FreeRecord(manager);
        return LOG_FAIL(-3, "wSchedulesV2_Initialize: Folder_Create(%s) failed", wScheduleV2_FOLDER);
    }
    // Rewrites cut short by a kill leave "<uuid>.json.~tmp" behind.
    static const char* const files[] = {".json"};
    File_RemoveLeftoversIn(wScheduleV2_FOLDER, files, 1);
    int rc = OrmuCore_SpawnChannel(OrmuCore_Spawn::Schedules, nullptr, manager, wSchedulesV2_JSON_Received,
                                   &manager->session);
    if (rc != 0 || !manager->session) {
        LOG_ERR("wSchedulesV2_Initialize: OrmuCore_SpawnSession failed: %i", rc);
        StateMachineWorker_DeleteTask(manager->task);
        FreeRecord(manager);
        return -4;
    }
    *out = manager;
    return 0;
}

int wSchedulesV2_InitializeGlobal() {
    if (g_wSchedulesV2) return 1;
    wSchedulesV2* manager = nullptr;
    int rc = wSchedulesV2_Initialize(&manager);
    if (rc == 0) g_wSchedulesV2 = manager;
    return rc;
}

void wSchedulesV2_Dispose(wSchedulesV2* manager) {
    if (!manager) return;
    if (manager->session) {
        ComMessage_FuncOut_Clear(&manager->session->upper);
        OrmuCore_UnSpawnSession(manager->session);
        manager->session = nullptr;
    }
    if (manager->task) StateMachineWorker_DeleteTask(manager->task);
    wSchedulesV2Cloud_DropCalls(manager);
    while (manager->schedules.count > 0)
        wScheduleV2_Dispose((wScheduleV2*)LinkedList_RemoveFirst(&manager->schedules));
    FreeRecord(manager);
}

void wSchedulesV2_DisposeGlobal() {
    wSchedulesV2* manager = g_wSchedulesV2;
    g_wSchedulesV2 = nullptr;
    wSchedulesV2_Dispose(manager);
}

void wSchedulesV2_Work(wSchedulesV2* manager, uint64_t now_ms) {
    for (LinkedList_Node* n = manager->schedules.head; n; n = n->next)
        wScheduleV2_Work((wScheduleV2*)n->item, now_ms);
    wSchedulesV2Cloud_Work(manager);
    // Items a write replaced, a bounded number per step.
    for (int i = 0; i < wSchedulesV2_RETIRE_PER_STEP && manager->retired.count > 0; i++)
        wScheduleV2Item_Dispose((wScheduleV2Item*)LinkedList_RemoveFirst(&manager->retired));
    // A schedule whose file turned out unusable and that no block holds
    // (only the cloud opened it) goes once the calls waiting on it are answered.
    LinkedList_Node* next = nullptr;
    for (LinkedList_Node* n = manager->schedules.head; n; n = next) {
        next = n->next;
        wScheduleV2* schedule = (wScheduleV2*)n->item;
        if (schedule->load == wScheduleV2_Unusable && schedule->holders == 0 && manager->calls.count == 0)
            wSchedulesV2_RemoveSchedule(manager, schedule);
    }
}

// ---- schedules ----

int wSchedulesV2_GetSchedule(wSchedulesV2* manager, const char* uuidText, wScheduleV2** out) {
    ::uuid id;
    if (!uuidText || uuid_Parse(&id, uuidText) != 0) return 1;
    for (LinkedList_Node* n = manager->schedules.head; n; n = n->next) {
        wScheduleV2* schedule = (wScheduleV2*)n->item;
        if (uuid_Compare(&schedule->uuid, &id) == 0) {
            *out = schedule;
            return 0;
        }
    }
    return 1;
}

int wSchedulesV2_Open(wSchedulesV2* manager, const char* uuidText, const char* name,
                      const char* const* outputs, bool hold, wScheduleV2** out) {
    wScheduleV2* schedule = nullptr;
    int result = 1;
    if (wSchedulesV2_GetSchedule(manager, uuidText, &schedule) != 0) {
        if (wScheduleV2_Begin(manager, uuidText, name, outputs, &schedule) != 0) return -1;
        if (LinkedList_AddLast(&manager->schedules, schedule) != 0) {
            wScheduleV2_Dispose(schedule);
            return LOG_FAIL(-1, "wSchedulesV2_OpenOrCreate: out of memory");
        }
        result = 0;
    } else if (schedule->load == wScheduleV2_Unusable) {
        return -1; // its file cannot be used: as if it had failed to open now
    }
    if (hold) schedule->holders++;
    *out = schedule;
    return result;
}

int wSchedulesV2_OpenOrCreate(wSchedulesV2* manager, const char* uuidText, const char* name,
                              const char* const* outputs, wScheduleV2** out) {
    return wSchedulesV2_Open(manager, uuidText, name, outputs, true, out);
}

int wSchedulesV2_RemoveSchedule(wSchedulesV2* manager, wScheduleV2* schedule) {
    // Compared as a pointer before it is read: a stale one is never touched.
    if (!schedule || LinkedList_IndexOf(&manager->schedules, schedule) < 0) return -1;
    if (schedule->holders > 1) {
        schedule->holders--;
        return 1;
    }
    LinkedList_Remove(&manager->schedules, schedule);
    wSchedulesV2Cloud_Forget(manager, schedule);
    wScheduleV2_Dispose(schedule);
    return 0;
}

// Why an entry of a write's "items" cannot be taken, or null when it can:
// it must be an object whose "startDate" reads as a day and whose "endDate",
// when present, reads too (a date that does not read would leave the item
// without an end).
static const char* EntryFault(json_value* entry) {
    if (!entry || entry->type != json_object) return "not an object";
    const char* text = nullptr;
    DateTime day;
    if (json_extend_getStringValueByName(entry, "startDate", &text) != 0 || !text) return "no startDate";
    if (DateTime_Parse(&day, text) != 0) return "startDate is not a date";
    json_value* end = nullptr;
    if (json_extend_getNodeByName(entry, "endDate", &end) == 0 && end && end->type != json_null &&
        (json_extend_getStringValueByName(entry, "endDate", &text) != 0 || !text || DateTime_Parse(&day, text) != 0))
        return "endDate is not a date";
    return nullptr;
}

void wSchedulesV2_DisposeItems(LinkedList* list) {
    while (list->count > 0) {
        wScheduleV2Item* item = (wScheduleV2Item*)LinkedList_GetFirst(list);
        LinkedList_Remove(list, item);
        wScheduleV2Item_Dispose(item);
    }
}

// One entry of "items" made into a new item at the end of `made`: 0; -3
// it cannot be taken (`why` names it and `made` is emptied); -1 no memory.
static int MakeEntry(wScheduleV2* schedule, json_value* entry, unsigned i, LinkedList* made, char* why,
                     size_t whySize) {
    const char* fault = EntryFault(entry);
    wScheduleV2Item* item = nullptr;
    int rc = fault ? -2 : wScheduleV2Item_Initialize(schedule, entry, &item);
    if (rc == -2 && !fault) fault = "cannot be read";
    if (rc >= 0) {
        for (LinkedList_Node* n = made->head; n && !fault; n = n->next)
            if (uuid_Compare(&((wScheduleV2Item*)n->item)->uuid, &item->uuid) == 0) fault = "repeats a uuid";
        if (fault) wScheduleV2Item_Dispose(item);
    }
    if (!fault && rc >= 0 && LinkedList_AddLast(made, item) != 0) {
        wScheduleV2Item_Dispose(item);
        rc = -1;
    }
    if (!fault && rc >= 0) return 0;
    wSchedulesV2_DisposeItems(made);
    if (!fault) return LOG_FAIL(-1, "wSchedulesV2_ApplyWrite: items[%u]: out of memory", i);
    snprintf(why, whySize, "items[%u] %s", i, fault);
    return LOG_FAIL(-3, "wSchedulesV2_ApplyWrite(%s): %s", schedule->uuid.text, why);
}

int wSchedulesV2_MakeWriteItem(wScheduleV2* schedule, const char* text, unsigned index, LinkedList* made,
                               char* why, size_t whySize) {
    char error[json_error_max];
    json_value* entry = wScheduleV2_ParseJSON(text, text ? strlen(text) : 0, error);
    if (!entry) {
        wSchedulesV2_DisposeItems(made);
        return LOG_FAIL(-1, "wSchedulesV2_ApplyWrite: items[%u]: %s", index, error);
    }
    int rc = MakeEntry(schedule, entry, index, made, why, whySize);
    wScheduleV2_FreeJSON(entry);
    return rc;
}

// Applies the checked write. With a manager the replaced items are retired
// (freed by its following task steps) instead of freed here; with
// `itemsText` (the text of `made`) the file is formed without writing the
// items again.
static int CommitParsed(wSchedulesV2* manager, wScheduleV2* schedule, json_value* json, bool replace,
                        LinkedList* made, const wString* itemsText) {
    if (wScheduleV2_ApplyData(schedule, json) < 0) return -2;
    if (replace) {
        while (schedule->items.count > 0) {
            wScheduleV2Item* item = (wScheduleV2Item*)LinkedList_GetFirst(&schedule->items);
            wScheduleV2_RemoveItem(schedule, item, false);
            if (!manager || LinkedList_AddLast(&manager->retired, item) != 0) wScheduleV2Item_Dispose(item);
        }
        while (made->count > 0) {
            wScheduleV2Item* item = (wScheduleV2Item*)LinkedList_RemoveFirst(made);
            if (wScheduleV2_AppendItem(schedule, item, false) != 0) {
                LOG_ERR("wSchedulesV2_ApplyWrite: out of memory");
                wScheduleV2Item_Dispose(item);
                itemsText = nullptr; // the file must be formed of what the schedule holds
            }
        }
        schedule->needSave = true;
    }
    if (!schedule->needSave) return 0;
    int rc = replace && itemsText ? wScheduleV2_SaveWithItemsText(schedule, itemsText) : wScheduleV2_Save(schedule);
    return rc == 0 ? 0 : -4;
}

int wSchedulesV2_CommitWrite(wSchedulesV2* manager, wScheduleV2* schedule, const char* settings, bool replace,
                             LinkedList* made, const wString* itemsText) {
    char error[json_error_max];
    json_value* json = wScheduleV2_ParseJSON(settings, settings ? strlen(settings) : 0, error);
    if (!json) {
        wSchedulesV2_DisposeItems(made);
        return LOG_FAIL(-1, "wSchedulesV2_ApplyWrite: %s", error);
    }
    int rc = CommitParsed(manager, schedule, json, replace, made, itemsText);
    wSchedulesV2_DisposeItems(made);
    wScheduleV2_FreeJSON(json);
    return rc;
}

int wSchedulesV2_ApplyWrite(wSchedulesV2*, wScheduleV2* schedule, const char* text, char* why, size_t whySize) {
    char error[json_error_max];
    char scratch[8];
    if (!why || whySize == 0) {
        why = scratch;
        whySize = sizeof scratch;
    }
    why[0] = '\0';
    json_value* json = wScheduleV2_ParseJSON(text, text ? strlen(text) : 0, error);
    if (!json) return LOG_FAIL(-1, "wSchedulesV2_ApplyWrite: %s", error);
    // The whole write is read and checked before anything changes: a version
    // or an entry it cannot take leaves the schedule and its file as they were.
    uint32_t version = 0;
    json_value* items = nullptr;
    bool replace = json_extend_getArrayByName(json, "items", &items) == 0 && items;
    LinkedList made;
    LinkedList_Initialize(&made);
    int result = 0;
    if (json_extend_getUIntValueByName(json, "version", &version) != 0 || version != wScheduleV2_VERSION) {
        result = -2;
    } else if (replace) {
        for (unsigned i = 0; i < items->u.array.length && result == 0; i++)
            result = MakeEntry(schedule, items->u.array.values[i], i, &made, why, whySize);
    }
    if (result == 0) result = CommitParsed(nullptr, schedule, json, replace, &made, nullptr);
    wSchedulesV2_DisposeItems(&made);
    LinkedList_Dispose(&made);
    wScheduleV2_FreeJSON(json);
    return result;
}
