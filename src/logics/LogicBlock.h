// LogicBlock: the record that wraps one block object of a logic application,
// the value kinds that flow along its connections, its constants and
// persistent values, its storage object with the delayed flush, and the pass
// with its tick divider. The type registry (LogicBlockTypes) maps a type
// number to the initialiser of its block type; each type lives in a file of
// its own (Logics_<Name>).
//
// A block type's instance record starts with the owning LogicBlock pointer;
// its initialiser (block, out instance) allocates the instance, fills the
// four function slots of the block, reads its constants and stored values,
// may set the divider, and returns 0 (-1 no memory; a type may add codes).
//
// Outputs are values held inside the producing instance (their address never
// changes while it lives); inputs are pointer slots inside the consuming
// instance, null while unconnected, else the producer's output address. Kinds
// are compared exactly: "BOOL" (one byte, 0 or 1), "DEC" (double), "STRING"
// (wString), "CARRIER_LINE" and "NETWORK_LINE" (the records below).
//
// Blocks are owned by their Logic and run inside its task (single thread).
#pragma once
#include "Libs/uuid.h"
#include "Libs/wString.h"
#include "core/ComMessage.h"
#include "core/WAllocator.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

struct Logic;
typedef struct json_t json_t;

constexpr char LOGIC_KIND_BOOL[] = "BOOL";
constexpr char LOGIC_KIND_DEC[] = "DEC";
constexpr char LOGIC_KIND_STRING[] = "STRING";
constexpr char LOGIC_KIND_CARRIER_LINE[] = "CARRIER_LINE";
constexpr char LOGIC_KIND_NETWORK_LINE[] = "NETWORK_LINE";

typedef bool (*LogicBlock_GetOutputPtr_t)(void* instance, const char* kind, const char* name, void** out);
typedef bool (*LogicBlock_GetInputPtr_t)(void* instance, const char* kind, const char* name, void*** slot);
typedef void (*LogicBlock_Work_t)(void* instance, int32_t tick, double now);
typedef void (*LogicBlock_Dispose_t)(void* instance);

struct LogicBlock {
    uint8_t dirty = 0;             // the storage object changed since it was last written
    uint8_t flushNow = 0;          // write the storage on the next pass, whatever the interval
    Logic* logic = nullptr;        // the owning application
    json_t* object = nullptr;      // the block's element of "block" (borrowed from the document)
    json_t* input = nullptr;       // "input" (wiring list) or null, borrowed
    json_t* constant = nullptr;    // "constant" or null, borrowed
    json_t* persistent = nullptr;  // "persistent" or null, borrowed
    json_t* storage = nullptr;     // storage object, one reference; null until first used
    uint8_t storageRead = 0;       // the storage file was tried (it is read at most once)
    uint8_t textCut = 0;           // a text of this block was cut to LOGIC_TEXT_MAX (warned once)
    double nextFlush = 0;          // monotonic s: earliest interval flush
    ::uuid uuid;                   // "uuid"; its canonical text names the storage file
    uint32_t id = 0;               // "id", unique within the application
    uint32_t type = 0;             // "type"
    int32_t divider = 0;           // > 0: Work only on every divider-th tick
    void* instance = nullptr;      // the block type's record
    LogicBlock_GetOutputPtr_t GetOutputPtr = nullptr;
    LogicBlock_GetInputPtr_t GetInputPtr = nullptr;
    LogicBlock_Work_t Work = nullptr;
    LogicBlock_Dispose_t Dispose = nullptr;
};

typedef int (*LogicBlock_Initializer)(LogicBlock* block, void** instance);

// A byte-stream transport offered by a carrier block. A function the
// transport lacks is null.
struct CARRIER_LINE {
    void* context = nullptr;
    int (*open)(void* context) = nullptr;
    int (*flushRX)(void* context) = nullptr;
    int (*flushTX)(void* context) = nullptr;
    int (*read)(void* context, uint8_t* buffer, int size) = nullptr; // bytes, 0 none, < 0 error
    int (*write)(void* context, const uint8_t* bytes, int length) = nullptr; // bytes, 0 would block, < 0 error
    int (*close)(void* context) = nullptr;
    int (*getBaudRate)(void* context) = nullptr;
};

// The junction of a lower wCom layer (offers it as an output, fills `down`)
// and an upper one (takes it as an input, fills `up`). Both start zeroed.
struct NETWORK_LINE {
    ComMessage_FuncOut up;
    ComMessage_FuncIn down;
};

// Interval flushes of block storage made for one pass time, at most.
constexpr uint32_t LOGIC_FLUSHES_PER_PASS = 16;

// ---- life ----
// 0 and *out; -1 no memory; -2 "id", "type" or "uuid" missing or of the wrong
// kind, a "uuid" that is not a UUID (or the all-zero one), a type number
// without an initialiser, or the initialiser failed. Logs one INF line
// "Loaded/Failed to load block type #%u as blockID #%u into %p" either way.
int LogicBlock_Initialize(Logic* logic, json_t* object, LogicBlock** out);
// Flush when due (the storage handed to the write-back writer; interval
// flushes spread over passes), then the type's Work unless the divider holds it back.
void LogicBlock_Work(LogicBlock* block, int32_t tick, double now);
// The type's GetOutputPtr / GetInputPtr; false when the slot or instance is missing.
bool LogicBlock_GetOutput(LogicBlock* block, const char* kind, const char* name, void** out);
bool LogicBlock_GetInput(LogicBlock* block, const char* kind, const char* name, void*** slot);
// The type's Dispose, the storage released unwritten, the record freed.
void LogicBlock_Dispose(LogicBlock* block);

// ---- ports ----
// One row of a type's output or input table: the field at `offset` of the
// instance is the output value (outputs) or the pointer slot (inputs).
struct LogicBlock_Port {
    const char* kind;
    const char* name;
    size_t offset;
};
// The instance address plus the offset of the row whose kind and name equal
// exactly; null when none does.
void* LogicBlock_FindPort(const LogicBlock_Port* ports, size_t count, void* instance, const char* kind,
                          const char* name);
template <size_t N>
bool LogicBlock_Output(const LogicBlock_Port (&ports)[N], void* instance, const char* kind, const char* name,
                       void** out) {
    void* at = LogicBlock_FindPort(ports, N, instance, kind, name);
    if (at && out) *out = at;
    return at != nullptr;
}
template <size_t N>
bool LogicBlock_Input(const LogicBlock_Port (&ports)[N], void* instance, const char* kind, const char* name,
                      void*** slot) {
    void* at = LogicBlock_FindPort(ports, N, instance, kind, name);
    if (at && slot) *slot = (void**)at;
    return at != nullptr;
}

// ---- constants ----
// "persistent" first, then "constant": 2 / 1 found (out borrowed), 0 neither.
int LogicBlock_GetConstant(LogicBlock* block, const char* name, json_t** out);
// 1 or 2 when found and converted, else 0 with *out untouched.
// BOOL: true/false, a number > 0. WLDEC: a number, or a string that is wholly
// a finite number. STRING: a string (owned by the document). ENUM: an integer
// (low 32 bits) or a real (truncated, saturated to 0..UINT32_MAX).
int LogicBlock_GetConstant_BOOL(LogicBlock* block, const char* name, uint8_t* out);
int LogicBlock_GetConstant_WLDEC(LogicBlock* block, const char* name, double* out);
int LogicBlock_GetConstant_STRING(LogicBlock* block, const char* name, const char** out);
int LogicBlock_GetConstant_ENUM(LogicBlock* block, const char* name, uint32_t* out);

// ---- storage ("<storage folder>/<uuid>.json", read on first use) ----
// 0 and the borrowed value; -1 no storage (no file, not JSON, not an object);
// -2 no such member.
int LogicBlock_GetStorageValue(LogicBlock* block, const char* name, json_t** out);
// Takes the value's reference in every case. 0 set (dirty, flush now as
// given); -1 the member cannot be set (a null value too).
int LogicBlock_SetStorageValue(LogicBlock* block, const char* name, json_t* value, uint8_t flushNow);
// 0 read; -1 no storage or no member (logged at DBG); -2 does not convert.
int LogicBlock_GetStorage_Bool(LogicBlock* block, const char* name, uint8_t* out);
int LogicBlock_GetStorage_WLDEC(LogicBlock* block, const char* name, double* out);
// Always stores JSON true or false: LogicBlock_SetStorageValue's result.
int LogicBlock_SetStorage_Bool(LogicBlock* block, const char* name, uint8_t value, uint8_t flushNow);
// 1 the stored number already equals value (nothing marked); else stored as a
// real: LogicBlock_SetStorageValue's result (-1 for a value JSON cannot hold).
int LogicBlock_SetStorage_WLDEC(LogicBlock* block, const char* name, double value, uint8_t flushNow);

// ---- numbers ----
// The one conversion of a double to an integer type: truncated toward zero
// and saturated at the type's ends, NaN giving 0, so no cast is ever out of
// range. True when the value was a number whose truncation fits T; false
// when it was NaN or saturated.
template <typename T> bool LogicBlock_ToInteger(double value, T* out) {
    static_assert(std::numeric_limits<T>::is_integer);
    constexpr double lo = (double)std::numeric_limits<T>::min();
    // One past the largest value, exact as a double for every width.
    constexpr double hi = 2.0 * (double)(std::numeric_limits<T>::max() / 2 + 1);
    T result;
    bool fits = true;
    if (std::isnan(value)) {
        result = 0;
        fits = false;
    } else if (value >= hi) {
        result = std::numeric_limits<T>::max();
        fits = false;
    } else if (value <= lo - 1.0) {
        result = std::numeric_limits<T>::min();
        fits = false;
    } else {
        result = (T)value;
    }
    if (out) *out = result;
    return fits;
}

// ---- texts ----
// Every STRING a block produces holds at most this many bytes: what a point's
// value, a page field and the cloud's STRING carry.
constexpr uint32_t LOGIC_TEXT_MAX = 128;
// Sets `out` to text[0..length) (length SIZE_MAX: up to the terminator), held
// to LOGIC_TEXT_MAX bytes and never cut inside a UTF-8 character; `out` is
// only written when its text differs. The first cut in the block's life logs
// one WRN. 0; -1 no memory (out unchanged).
int LogicBlock_SetText(LogicBlock* block, wString* out, const char* text, size_t length = SIZE_MAX);

// ---- instances ----
// Allocates a value-initialised T (WAllocator), stores the block in its
// `block` field and fills the block's four slots: the instance, or null.
template <typename T>
T* LogicBlock_NewInstance(LogicBlock* block, LogicBlock_GetOutputPtr_t out, LogicBlock_GetInputPtr_t in,
                          LogicBlock_Work_t work, LogicBlock_Dispose_t dispose) {
    void* memory = WAllocator_Alloc(sizeof(T));
    if (!memory) return nullptr;
    T* instance = new (memory) T{};
    instance->block = block;
    block->GetOutputPtr = out;
    block->GetInputPtr = in;
    block->Work = work;
    block->Dispose = dispose;
    return instance;
}
// Frees an instance made by LogicBlock_NewInstance.
template <typename T> void LogicBlock_FreeInstance(T* instance) {
    if (!instance) return;
    instance->~T();
    WAllocator_Free(instance);
}
