// Logic: one logic application, a JSON document (version 3) of function
// blocks. Loading reads the header, creates every block through the type
// registry, and wires block inputs to block outputs once, to raw addresses.
// A top-level application runs as the round-robin task "Logic/<uuid>": every
// turn is a pass over all blocks in list order with one (tick, now); a tick
// (1, 2, 3 ...) comes at most once per interval (1.0 s), counted from the
// actual time, and the passes between ticks get tick -1. A nested page (made
// by a page block inside its parent) has no task: its parent runs it.
//
// Block storage files "<storage folder>/<block uuid>.json" (one TAB per
// level, replaced atomically) are read and written here for the blocks.
//
// Application document:
//   "version" 3 (required); "id" UUID text (top level only; a random UUID
//   when absent or not a UUID); "enabled" (default true; an enabled
//   document must have "block"); "name" (default "NoName!"); "block": array
//   of block objects {"id", "type", "uuid", "input", "constant", "persistent"}.
// Wiring entry (element of a block's "input"): {"type": kind, "name": input
//   of this block, "output": output of the source, "block": source "id"}.
#pragma once
#include "Libs/LinkedList.h"
#include "Libs/uuid.h"
#include "Libs/wString.h"

#include <cstdint>

struct Logics;
struct LogicBlock;
struct VirtualDevice;
struct StateMachineTask;
typedef struct json_t json_t;

constexpr int LOGIC_DOCUMENT_VERSION = 3;
constexpr double LOGIC_TICK_INTERVAL = 1.0;    // s
constexpr double LOGIC_FLUSH_INTERVAL = 60.0;  // s, block storage
constexpr char LOGIC_TASK_NAME[] = "Logic";

struct Logic {
    Logics* manager = nullptr;        // gives the storage folder
    VirtualDevice* device = nullptr;  // the device carrying a top-level application, or null
    Logic* parent = nullptr;          // the enclosing application of a nested page
    ::uuid uuid;                      // "id" (top level); all zero for a nested page
    json_t* document = nullptr;       // one reference
    int32_t tickCounter = 0;          // ticks so far
    double interval = LOGIC_TICK_INTERVAL;
    double nextTick = 0;              // monotonic s
    double flushInterval = LOGIC_FLUSH_INTERVAL;
    uint8_t enabled = 1;
    wString name{};
    char* fullName = nullptr;         // owned cache of Logic_GetFullName
    StateMachineTask* task = nullptr; // top level only
    LinkedList blocks{};              // LogicBlock*, owned, "block" order
};

// 0 and *out; -1 no manager or no memory; -3 the document is refused (logged
// "Failed to read Logics application! Errorcode: %i" with Logic_Read's
// code); -6 the task cannot be made. The document gains a reference. `name`
// is used when the document has none. Nothing is left behind on failure.
int Logic_Initialize(Logics* manager, VirtualDevice* device, json_t* document, Logic* parent, const char* name,
                     Logic** out);
// The header: 0; -1 no document; -2 "version" is not 3; -4 enabled without a "block" array.
int Logic_Read(Logic* logic);
// Creates the blocks of "block" in order, leaving out each that fails: 0.
int Logic_ReadBlocks(Logic* logic);
// Wires every block from scratch (again when called again): 0.
int Logic_ConnectBlocks(Logic* logic);
void Logic_ConnectBlock(Logic* logic, LogicBlock* block);
// The task step: the tick, then one pass (now in monotonic ms).
void Logic_TaskWork(StateMachineTask* task, uint64_t now);
// One pass: every block in list order with this tick and time (s).
void Logic_Work(Logic* logic, int32_t tick, double now);
LogicBlock* Logic_GetBlock(Logic* logic, uint32_t id);
LogicBlock* Logic_GetBlockByUUID(Logic* logic, const char* uuidText);
// The instance of the first block of that type whose "Name" constant is that string, or null.
void* Logic_GetBlockByTypeAndName(Logic* logic, uint32_t type, const char* name);
// "name" at top level, "<parent full name>/<name>" for a page; made once and
// kept for the life of the logic (later renames do not change it).
const char* Logic_GetFullName(Logic* logic);
// The block's storage file as a new object, or null: missing, not JSON, not
// an object, or a text that is not a UUID.
json_t* Logic_GetBlockStorage(Logic* logic, const char* uuidText);
// Writes the block's storage file: 0; -1 failed (logged at DBG).
int Logic_SetBlockStorage(Logic* logic, const char* uuidText, const json_t* object);
// Deletes the task, disposes the blocks (storage unwritten), releases the rest.
void Logic_Dispose(Logic* logic);
