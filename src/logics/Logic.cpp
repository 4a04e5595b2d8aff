// A logic application: loading its document, creating and wiring its blocks,
// its task with the once-per-interval tick, the lookups the blocks use, the
// block storage files, and its disposal. The manager (Logics) owns top-level
// applications; a page block owns its nested page.
#include "logics/Logic.h"

#include "Libs/hex.h"
#include "Libs/jansson.h"
#include "Libs/jansson_extend.h"
#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "logics/LogicBlock.h"
#include "logics/Logics.h"

#include <cstdio>
#include <cstring>
#include <new>

// Builds an application in a fixed order: header, blocks, wiring, then the task. Wiring looks up
// sources in the finished block list and leaves raw output addresses in the input slots, so a pass
// needs no lookup, and blocks must stay in place while others point at them. The task's turns
// become passes over that list, each with one tick and time. A failed load and a normal disposal
// share one teardown, which has to cope with a partly built record.
static const char LOG_TAG[] = "Logics";

constexpr char LOGIC_DEFAULT_NAME[] = "NoName!";
// Marks a logic whose caller gave no name; Logic_Read replaces it with the default when the
// document has none either.
constexpr char LOGIC_UNSET_NAME[] = "NotSetYet";

static void DisposeBlocks(Logic* logic) {
    // Blocks go in list order, so a later block's input slots may already point into a disposed
    // producer; a type's Dispose must not read through its inputs.
    while (LogicBlock* block = (LogicBlock*)LinkedList_RemoveFirst(&logic->blocks))
        LogicBlock_Dispose(block);
    LinkedList_Dispose(&logic->blocks);
}

static void Release(Logic* logic) {
    // The task goes first, so that no pass can start on blocks that are being freed.
    if (logic->task) StateMachineWorker_DeleteTask(logic->task);
    logic->task = nullptr;
    DisposeBlocks(logic);
    // Released only after the blocks, whose object, input and constant pointers are borrowed from
    // this document.
    if (logic->document) jansson_decref(logic->document);
    logic->document = nullptr;
    wString_Dispose(&logic->name);
    if (logic->fullName) WAllocator_Free(logic->fullName);
    logic->fullName = nullptr;
    // The record was made by placement new, so its destructor is run by hand before the memory is
    // returned.
    logic->~Logic();
    WAllocator_Free(logic);
}

int Logic_Initialize(Logics* manager, VirtualDevice* device, json_t* document, Logic* parent, const char* name,
                     Logic** out) {
    if (!manager) return -1;
    void* memory = WAllocator_Alloc(sizeof(Logic));
    if (!memory) return -1;
    Logic* logic = new (memory) Logic{};
    logic->manager = manager;
    logic->device = device;
    logic->parent = parent;
    if (document) logic->document = jansson_incref(document);
    LinkedList_Initialize(&logic->blocks);
    // The name must be set before Logic_Read, which keeps it when the document has none and
    // compares it with the unset marker.
    if (wString_Initialize(&logic->name, 16) != 0 || wString_Set(&logic->name, name ? name : LOGIC_UNSET_NAME) != 0) {
        Release(logic);
        return -1;
    }

    int rc = Logic_Read(logic);
    if (rc < 0) {
        LOG_ERR("Failed to read Logics application! Errorcode: %i", rc);
        Release(logic);
        return -3;
    }
    Logic_ReadBlocks(logic);
    Logic_ConnectBlocks(logic);
    if (!parent) {
        // Made last, so the first pass finds every block wired; the task's name also needs the
        // UUID that Logic_Read settled.
        logic->task = StateMachineWorker_CreateTask(logic, Logic_TaskWork, LOGIC_TASK_NAME, logic->uuid.text);
        if (!logic->task) {
            Release(logic);
            return -6;
        }
    }
    if (out) *out = logic;
    return 0;
}

int Logic_Read(Logic* logic) {
    if (!logic || !jansson_is_object(logic->document)) return -1;
    json_t* doc = logic->document;
    int32_t version = 0;
    jansson_extend_getIntValueByName(doc, "version", &version);
    // A missing version leaves the 0 set above and is refused here too.
    if (version != LOGIC_DOCUMENT_VERSION) return -2;
    if (logic->parent) {
        // Copied once at load: a page does not follow later changes to its parent's intervals.
        logic->interval = logic->parent->interval;
        logic->flushInterval = logic->parent->flushInterval;
    } else {
        const char* id = nullptr;
        if (jansson_extend_getStringValueByName(doc, "id", &id) != 0 || uuid_Parse(&logic->uuid, id) != 0 ||
            strlen(id) != UUID_TEXT_LENGTH)
            uuid_Generate(&logic->uuid);
    }
    json_t* enabled = jansson_object_get(doc, "enabled");
    // Only a JSON boolean counts: a number 0 or the string "false" leaves the application enabled.
    logic->enabled = jansson_is_boolean(enabled) ? (jansson_is_true(enabled) ? 1 : 0) : 1;
    const char* name = nullptr;
    if (jansson_extend_getStringValueByName(doc, "name", &name) == 0)
        wString_Set(&logic->name, name);
    else if (!strcmp(logic->name.buffer, LOGIC_UNSET_NAME))
        wString_Set(&logic->name, LOGIC_DEFAULT_NAME);
    // A disabled document may lack the array; Logic_ReadBlocks then leaves the list empty.
    if (logic->enabled && !jansson_is_array(jansson_object_get(doc, "block"))) return -4;
    return 0;
}

int Logic_ReadBlocks(Logic* logic) {
    if (!logic) return 0;
    json_t* list = jansson_object_get(logic->document, "block");
    if (!jansson_is_array(list)) {
        LOG_DBG("Logic_ReadBlocks(%s) no blocks", logic->uuid.text);
        return 0;
    }
    size_t count = jansson_array_size(list);
    for (size_t i = 0; i < count; i++) {
        LogicBlock* block = nullptr;
        // One bad block does not stop the load; wiring entries that name it later find no source
        // and are skipped.
        if (LogicBlock_Initialize(logic, jansson_array_get(list, i), &block) != 0) continue;
        if (LinkedList_AddLast(&logic->blocks, block) != 0) LogicBlock_Dispose(block);
    }
    return 0;
}

int Logic_ConnectBlocks(Logic* logic) {
    if (!logic) return 0;
    for (LinkedList_Node* n = logic->blocks.head; n; n = n->next) Logic_ConnectBlock(logic, (LogicBlock*)n->item);
    return 0;
}

// Each usable entry stores the address of a source's output in one input slot. If several entries
// name the same input, the last one that finds its source decides.
void Logic_ConnectBlock(Logic* logic, LogicBlock* block) {
    if (!logic || !block || !block->input) return;
    size_t count = jansson_array_size(block->input);
    for (size_t i = 0; i < count; i++) {
        json_t* entry = jansson_array_get(block->input, i);
        const char *kind = nullptr, *name = nullptr, *output = nullptr;
        json_t* from = jansson_is_object(entry) ? jansson_object_get(entry, "block") : nullptr;
        if (jansson_extend_getStringValueByName(entry, "type", &kind) != 0 ||
            jansson_extend_getStringValueByName(entry, "name", &name) != 0 ||
            jansson_extend_getStringValueByName(entry, "output", &output) != 0 || !jansson_is_number(from))
            continue;
        uint32_t sourceId = 0;
        // An integer id keeps its low 32 bits, while a real is truncated and saturated: 7.9 gives
        // 7 and -3.0 gives 0.
        if (jansson_is_integer(from))
            sourceId = (uint32_t)jansson_integer_value(from);
        else
            LogicBlock_ToInteger(jansson_real_value(from), &sourceId);
        LogicBlock* source = Logic_GetBlock(logic, sourceId);
        if (!source) continue;
        void** slot = nullptr;
        // The same kind is used for both lookups. As the slot is an untyped pointer, this is what
        // keeps a "DEC" output from being wired to a "BOOL" input.
        if (!LogicBlock_GetInput(block, kind, name, &slot) || !slot) {
            LOG_ERR("Failed to connect output \"%s\" from block #%u to input \"%s\" of block #%u (GetInput "
                    "returned False)",
                    output, sourceId, name, block->id);
            continue;
        }
        void* value = nullptr;
        if (LogicBlock_GetOutput(source, kind, output, &value)) {
            *slot = value;
        } else {
            LOG_ERR("Failed to connect output \"%s\" from block #%u to input \"%s\" of block #%u (GetOutput "
                    "returned False)",
                    output, sourceId, name, block->id);
            *slot = nullptr;
        }
    }
}

void Logic_TaskWork(StateMachineTask* task, uint64_t now) {
    // Checked before the context is touched, because Release frees the logic after deleting its
    // task.
    if (!task || task->deleted) return;
    Logic* logic = (Logic*)task->context;
    if (!logic) return;
    double seconds = (double)now / 1000.0;
    int32_t tick = -1;
    if (seconds >= logic->nextTick) {
        // Counted from this pass, not from the missed due time, so a late pass causes no burst.
        // With interval 1.0, ticks at 5.0 s and then 6.4 s make the next one due at 7.4 s.
        logic->nextTick = seconds + logic->interval;
        // Incremented first, so ticks start at 1; a block with divider 5 first works on tick 5.
        tick = ++logic->tickCounter;
    }
    Logic_Work(logic, tick, seconds);
}

void Logic_Work(Logic* logic, int32_t tick, double now) {
    if (!logic) return;
    // List order matters: a block sees what earlier blocks produced in this pass, but what later
    // ones produced in the previous pass.
    for (LinkedList_Node* n = logic->blocks.head; n; n = n->next) LogicBlock_Work((LogicBlock*)n->item, tick, now);
}

LogicBlock* Logic_GetBlock(Logic* logic, uint32_t id) {
    if (!logic) return nullptr;
    for (LinkedList_Node* n = logic->blocks.head; n; n = n->next)
        if (((LogicBlock*)n->item)->id == id) return (LogicBlock*)n->item;
    return nullptr;
}

LogicBlock* Logic_GetBlockByUUID(Logic* logic, const char* uuidText) {
    if (!logic || !uuidText) return nullptr;
    for (LinkedList_Node* n = logic->blocks.head; n; n = n->next)
        if (!strcmp(((LogicBlock*)n->item)->uuid.text, uuidText)) return (LogicBlock*)n->item;
    return nullptr;
}

void* Logic_GetBlockByTypeAndName(Logic* logic, uint32_t type, const char* name) {
    if (!logic || !name) return nullptr;
    for (LinkedList_Node* n = logic->blocks.head; n; n = n->next) {
        LogicBlock* block = (LogicBlock*)n->item;
        if (block->type != type) continue;
        json_t* value = nullptr;
        // A "persistent" name hides a "constant" one, and a block whose name is not a string is
        // passed over.
        if (LogicBlock_GetConstant(block, "Name", &value) && jansson_is_string(value) &&
            !strcmp(jansson_string_value(value), name))
            return block->instance;
    }
    return nullptr;
}

const char* Logic_GetFullName(Logic* logic) {
    if (!logic) return "";
    if (logic->fullName) return logic->fullName;
    const char* name = logic->name.buffer ? logic->name.buffer : "";
    if (logic->parent)
        snprintf(g_StringBuffer, g_StringBuffer_Size, "%s/%s", Logic_GetFullName(logic->parent), name);
    else
        snprintf(g_StringBuffer, g_StringBuffer_Size, "%s", name);
    size_t length = strlen(g_StringBuffer);
    logic->fullName = (char*)WAllocator_Alloc((uint32_t)length + 1);
    // Without memory the bare name is returned and nothing is cached, so the next call tries
    // again.
    if (!logic->fullName) return name;
    memcpy(logic->fullName, g_StringBuffer, length + 1);
    return logic->fullName;
}

// "<storage folder>/<canonical uuid>.json" into path; false when the text is
// not a UUID or there is no folder.
static bool StoragePath(Logic* logic, const char* uuidText, char* path, size_t size) {
    uuid parsed;
    if (!logic || !logic->manager || !logic->manager->storage.buffer || !uuidText ||
        strlen(uuidText) != UUID_TEXT_LENGTH || uuid_Parse(&parsed, uuidText) != 0)
        return false;
    // The path uses the parsed text rather than the caller's, so different spellings of one UUID
    // reach the same file.
    int n = snprintf(path, size, "%s/%s.json", logic->manager->storage.buffer, parsed.text);
    // snprintf returns the length it needed, so a path that would be cut short is refused instead
    // of naming another file.
    return n > 0 && (size_t)n < size;
}

json_t* Logic_GetBlockStorage(Logic* logic, const char* uuidText) {
    char path[1024];
    if (!StoragePath(logic, uuidText, path, sizeof path)) return nullptr;
    json_error_t error;
    // The caller owns the returned reference; a block keeps it as its storage object until
    // disposal.
    json_t* object = jansson_load_file(path, 0, &error);
    if (object && !jansson_is_object(object)) {
        jansson_decref(object);
        object = nullptr;
    }
    return object;
}

int Logic_SetBlockStorage(Logic* logic, const char* uuidText, const json_t* object) {
    char path[1024];
    if (!StoragePath(logic, uuidText, path, sizeof path) || !object) {
        LOG_DBG("jansson_dump_file(%s): %i", uuidText ? uuidText : "", -1);
        return -1;
    }
    // Off the pass: the writer makes it durable (old or new after a power cut).
    int rc = jansson_queue_file(object, path, JSON_INDENT(1));
    // Zero means the write was queued, and LogicBlock_Work then clears its dirty marks; after a
    // failure they stay set and the flush is tried again.
    if (rc != 0) {
        LOG_DBG("jansson_queue_file(%s): %i", path, rc);
        return -1;
    }
    return 0;
}

void Logic_Dispose(Logic* logic) {
    if (!logic) return;
    Release(logic);
}
