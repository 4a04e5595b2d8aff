// The block framework: creating a block from its object through the type
// registry, its pass (storage flush, tick divider, the type's Work), the
// constant and storage accessors every type uses, and the port tables behind
// the types' GetOutputPtr and GetInputPtr. Records are owned by their Logic;
// everything runs in that application's task.
#include "logics/LogicBlock.h"

#include "Libs/jansson.h"
#include "Libs/jansson_extend.h"
#include "Libs/strlib.h"
#include "core/NLog.h"
#include "logics/Logic.h"
#include "logics/LogicBlockTypes.h"

#include <cstring>

static const char LOG_TAG[] = "Logics";
static const char STORAGE_TAG[] = "LogicBlock";

// An unsigned number of a block object or a constant: an integer by its low
// 32 bits, a real truncated and saturated. 0 taken, -1 another kind.
static int ReadUInt32(json_t* value, uint32_t* out) {
    if (jansson_is_integer(value)) {
        *out = (uint32_t)jansson_integer_value(value);
        return 0;
    }
    if (jansson_is_real(value)) {
        LogicBlock_ToInteger(jansson_real_value(value), out);
        return 0;
    }
    return -1;
}

static json_t* Member(json_t* object, const char* name) {
    return jansson_is_object(object) ? jansson_object_get(object, name) : nullptr;
}

static json_t* ObjectOrNull(json_t* value) {
    return jansson_is_object(value) ? value : nullptr;
}

int LogicBlock_Initialize(Logic* logic, json_t* object, LogicBlock** out) {
    void* memory = WAllocator_Alloc(sizeof(LogicBlock));
    if (!memory) return -1;
    LogicBlock* block = new (memory) LogicBlock{};
    block->logic = logic;
    block->object = object;
    json_t* input = Member(object, "input");
    block->input = jansson_is_array(input) ? input : nullptr;
    block->constant = ObjectOrNull(Member(object, "constant"));
    block->persistent = ObjectOrNull(Member(object, "persistent"));

    bool ok = ReadUInt32(Member(object, "id"), &block->id) == 0;
    ok = ReadUInt32(Member(object, "type"), &block->type) == 0 && ok;
    const char* text = nullptr;
    ok = jansson_extend_getStringValueByName(object, "uuid", &text) == 0 && ok;
    // The storage file is named by the UUID: a text that is not exactly one
    // UUID (or the all-zero one every failed parse would share) is refused.
    ok = ok && strlen(text) == UUID_TEXT_LENGTH && uuid_Parse(&block->uuid, text) == 0 &&
         !uuid_IsEmpty(&block->uuid);

    int rc = -2;
    if (ok) {
        const LogicBlock_Type* type = LogicBlock_FindType(block->type);
        if (type && type->create && type->create(block, &block->instance) == 0) rc = 0;
    }
    LOG_INF("%s block type #%u as blockID #%u into %p", rc == 0 ? "Loaded" : "Failed to load", block->type,
            block->id, (void*)block);
    if (rc != 0) {
        block->~LogicBlock();
        WAllocator_Free(block);
        return rc;
    }
    if (out) *out = block;
    return 0;
}

// Interval flushes that fall due together are spread: at most
// LOGIC_FLUSHES_PER_PASS of them for one pass time; the rest stay due and go
// in the next passes. A flush asked for at once is never held back.
static bool TakeFlush(double now) {
    static double s_now = -1;
    static uint32_t s_taken = 0;
    if (now != s_now) {
        s_now = now;
        s_taken = 0;
    }
    if (s_taken >= LOGIC_FLUSHES_PER_PASS) return false;
    s_taken++;
    return true;
}

void LogicBlock_Work(LogicBlock* block, int32_t tick, double now) {
    if (!block) return;
    if (block->storage && (block->flushNow || (block->dirty && now >= block->nextFlush && TakeFlush(now)))) {
        double interval = block->logic ? block->logic->flushInterval : LOGIC_FLUSH_INTERVAL;
        block->nextFlush = now + interval;
        if (Logic_SetBlockStorage(block->logic, block->uuid.text, block->storage) == 0) {
            block->flushNow = 0;
            block->dirty = 0;
        }
    }
    if (block->divider > 0 && (tick < 0 || tick % block->divider != 0)) return;
    if (block->Work && block->instance) block->Work(block->instance, tick, now);
}

bool LogicBlock_GetOutput(LogicBlock* block, const char* kind, const char* name, void** out) {
    if (!block || !block->GetOutputPtr || !block->instance || !kind || !name) return false;
    return block->GetOutputPtr(block->instance, kind, name, out);
}

bool LogicBlock_GetInput(LogicBlock* block, const char* kind, const char* name, void*** slot) {
    if (!block || !block->GetInputPtr || !block->instance || !kind || !name) return false;
    return block->GetInputPtr(block->instance, kind, name, slot);
}

void LogicBlock_Dispose(LogicBlock* block) {
    if (!block) return;
    if (block->Dispose && block->instance) block->Dispose(block->instance);
    block->instance = nullptr;
    if (block->storage) jansson_decref(block->storage);
    block->storage = nullptr;
    block->~LogicBlock();
    WAllocator_Free(block);
}

void* LogicBlock_FindPort(const LogicBlock_Port* ports, size_t count, void* instance, const char* kind,
                          const char* name) {
    if (!instance || !kind || !name) return nullptr;
    for (size_t i = 0; i < count; i++)
        if (!strcmp(ports[i].name, name) && !strcmp(ports[i].kind, kind))
            return (char*)instance + ports[i].offset;
    return nullptr;
}

// ---- constants ----

int LogicBlock_GetConstant(LogicBlock* block, const char* name, json_t** out) {
    if (!block || !name) return 0;
    if (json_t* value = Member(block->persistent, name)) {
        if (out) *out = value;
        return 2;
    }
    if (json_t* value = Member(block->constant, name)) {
        if (out) *out = value;
        return 1;
    }
    return 0;
}

int LogicBlock_GetConstant_BOOL(LogicBlock* block, const char* name, uint8_t* out) {
    json_t* value = nullptr;
    int found = LogicBlock_GetConstant(block, name, &value);
    if (!found || jansson_extend_getBoolValueByName(value, nullptr, out) != 0) return 0;
    return found;
}

// A number, or a string that is wholly a finite number ("nan" and "inf" are
// no settings).
static int ToDecimal(json_t* value, double* out) {
    double d;
    if (jansson_extend_getDblValueByName(value, nullptr, &d) != 0 || !std::isfinite(d)) return -1;
    *out = d;
    return 0;
}

int LogicBlock_GetConstant_WLDEC(LogicBlock* block, const char* name, double* out) {
    json_t* value = nullptr;
    int found = LogicBlock_GetConstant(block, name, &value);
    double d;
    if (!found || ToDecimal(value, &d) != 0) return 0;
    if (out) *out = d;
    return found;
}

int LogicBlock_GetConstant_STRING(LogicBlock* block, const char* name, const char** out) {
    json_t* value = nullptr;
    int found = LogicBlock_GetConstant(block, name, &value);
    if (!found || jansson_extend_getStringValueByName(value, nullptr, out) != 0) return 0;
    return found;
}

int LogicBlock_GetConstant_ENUM(LogicBlock* block, const char* name, uint32_t* out) {
    json_t* value = nullptr;
    int found = LogicBlock_GetConstant(block, name, &value);
    uint32_t n;
    if (!found || ReadUInt32(value, &n) != 0) return 0;
    if (out) *out = n;
    return found;
}

// ---- storage ----

// Reads the storage file once per block life.
static json_t* Storage(LogicBlock* block) {
    if (!block->storage && !block->storageRead) {
        block->storageRead = 1;
        block->storage = Logic_GetBlockStorage(block->logic, block->uuid.text);
    }
    return block->storage;
}

int LogicBlock_GetStorageValue(LogicBlock* block, const char* name, json_t** out) {
    if (!block || !name) return -1;
    json_t* storage = Storage(block);
    if (!storage) return -1;
    json_t* value = jansson_object_get(storage, name);
    if (!value) return -2;
    if (out) *out = value;
    return 0;
}

int LogicBlock_SetStorageValue(LogicBlock* block, const char* name, json_t* value, uint8_t flushNow) {
    if (!block || !name) {
        if (value) jansson_decref(value);
        return -1;
    }
    if (!Storage(block)) block->storage = jansson_object();
    // jansson_object_set_new takes the value's reference, also when it fails.
    if (!block->storage || jansson_object_set_new(block->storage, name, value) != 0) {
        if (!block->storage && value) jansson_decref(value);
        return -1;
    }
    block->flushNow = flushNow;
    block->dirty = 1;
    return 0;
}

static int StoredValue(LogicBlock* block, const char* name, json_t** value) {
    int rc = LogicBlock_GetStorageValue(block, name, value);
    if (rc != 0) {
        if (NLog_ShouldLog(NLOG_DBG, STORAGE_TAG))
            NLog_Write(NLOG_DBG, STORAGE_TAG, __FILE_NAME__, __LINE__, "LogicBlock_GetStorageValue: %i", rc);
        return -1;
    }
    return 0;
}

int LogicBlock_GetStorage_Bool(LogicBlock* block, const char* name, uint8_t* out) {
    json_t* value = nullptr;
    if (StoredValue(block, name, &value) != 0) return -1;
    return jansson_extend_getBoolValueByName(value, nullptr, out) == 0 ? 0 : -2;
}

int LogicBlock_GetStorage_WLDEC(LogicBlock* block, const char* name, double* out) {
    json_t* value = nullptr;
    if (StoredValue(block, name, &value) != 0) return -1;
    double d;
    if (ToDecimal(value, &d) != 0) return -2;
    if (out) *out = d;
    return 0;
}

int LogicBlock_SetStorage_Bool(LogicBlock* block, const char* name, uint8_t value, uint8_t flushNow) {
    return LogicBlock_SetStorageValue(block, name, jansson_boolean(value != 0), flushNow);
}

int LogicBlock_SetStorage_WLDEC(LogicBlock* block, const char* name, double value, uint8_t flushNow) {
    if (!block || !name) return -1;
    json_t* stored = Storage(block) ? jansson_object_get(block->storage, name) : nullptr;
    if (stored && jansson_is_number(stored) && jansson_number_value(stored) == value) return 1;
    // A value that moves on every pass changes the real it already has
    // instead of making a new one (only when nothing else holds that real).
    if (stored && jansson_is_real(stored) && stored->refcount == 1 && jansson_real_set(stored, value) == 0) {
        block->flushNow = flushNow;
        block->dirty = 1;
        return 0;
    }
    return LogicBlock_SetStorageValue(block, name, jansson_real(value), flushNow);
}

int LogicBlock_SetText(LogicBlock* block, wString* out, const char* text, size_t length) {
    if (!out) return -1;
    if (!text) text = "";
    if (length == SIZE_MAX) length = strlen(text);
    size_t kept = strUtf8Prefix(text, length, LOGIC_TEXT_MAX);
    if (kept < length && block && !block->textCut) {
        block->textCut = 1;
        LOG_WRN("Block #%u (type %u): a text of %zu bytes was cut to %zu", block->id, block->type, length, kept);
    }
    if (out->buffer && out->length == kept && memcmp(out->buffer, text, kept) == 0) return 0;
    if (kept == 0) return wString_Set(out, "");
    return wString_SetBuffer(out, text, (uint32_t)kept);
}
