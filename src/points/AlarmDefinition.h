// AlarmDefinition: one alarm of the alarm service. Its condition is a tree
// of point comparisons (a static alarm, from its file) or a plain state a
// logic block sets (a dynamic alarm). On that condition it runs a small state
// machine: once the condition has held for the delay the alarm becomes
// active and its counter rises; a user signs (acknowledges) it; it clears
// when it is signed and the condition has gone; while blocked it does not
// become active.
//
//   state          alarming  signed  delay running
//   Idle           false     false   false
//   Delaying       false     false   true
//   Active         true      false   false
//   Acknowledged   true      true    false
//
// The JSON form (AlarmDefinition_ToJSON) is also the content of the alarm's
// file "alarms/<id>.alarm". The delay's timing is not stored: a definition
// read back starts with the delay stopped.
#pragma once
#include "points/AlarmCondition.h"

#include <cstdint>
#include <string_view>

typedef struct json_t json_t;

constexpr uint32_t ALARM_DEFAULT_EVAL_INTERVAL_MS = 1000;
constexpr size_t ALARM_ID_MAX = 128; // characters of an id (it names a file)

struct AlarmDefinition {
    char* id = nullptr;          // key of the alarm; names its file (owned)
    uint8_t dynamic = 0;         // driven by a logic block
    uint8_t priority = 0;        // stored and reported
    uint8_t aid = 0;             // stored and reported
    char* title = nullptr;       // owned
    char* description = nullptr; // owned
    uint32_t delay = 0;          // ms the condition must hold before the alarm is active
    uint32_t evalInterval = ALARM_DEFAULT_EVAL_INTERVAL_MS; // ms between evaluations
    uint8_t state = 0;           // the condition's present value
    uint8_t alarming = 0;        // active
    uint8_t isSigned = 0;        // the active alarm is acknowledged
    uint8_t blocked = 0;         // activation suppressed
    uint32_t counter = 0;        // activations since the last acknowledgement
    AlarmConditionGroup* conditions = nullptr; // tree of a static alarm (owned), may be absent
    uint64_t nextEval = 0;       // monotonic ms when next due
    uint64_t delayStart = 0;     // monotonic ms when the delay began
    uint8_t delayRunning = 0;
    uint8_t dirty = 0;           // changed, to be saved
};

// An id can name a file: 1..ALARM_ID_MAX characters of [A-Za-z0-9_.-], no "..".
bool AlarmDefinition_IdIsSafe(std::string_view id);

// ---- life ----
// Reads every member of the JSON form; members of another JSON type take
// their default, integers are cut to the field's width, and a missing "id"
// becomes a new random UUID text. 0 and *out; -1 no object or no out; -2 / -3
// out of memory; -4 an "id" that cannot name a file.
int AlarmDefinition_Create(json_t* object, AlarmDefinition** out);
void AlarmDefinition_Dispose(AlarmDefinition* definition); // null ignored

// ---- the state machine ----
// A static alarm with a tree takes its state from it; then the state machine
// runs at `now` and the alarm is next due now + eval_interval.
void AlarmDefinition_Evaluate(AlarmDefinition* definition, uint64_t now);
void AlarmDefinition_RunStateMachine(AlarmDefinition* definition, uint64_t now);
void AlarmDefinition_SetState(AlarmDefinition* definition, bool state);
// 0 signed (counter 0, dirty); -2 the alarm is not active; -1 absent.
int AlarmDefinition_Sign(AlarmDefinition* definition);
// 0 (dirty, whatever the state); -1 absent.
int AlarmDefinition_Unsign(AlarmDefinition* definition);
int AlarmDefinition_Block(AlarmDefinition* definition);
int AlarmDefinition_Unblock(AlarmDefinition* definition);
void AlarmDefinition_SetDelay(AlarmDefinition* definition, uint32_t ms);
// ms left until activation while the delay runs, else 0.
uint64_t AlarmDefinition_GetRemainingDelay(const AlarmDefinition* definition, uint64_t now);

// Changes a static alarm from a JSON object: texts when strings, numbers and
// flags when of their JSON type, a "conditions" object replaces the tree (no
// tree when it does not build); "id" and "dynamic" never change. Marks it
// dirty. 0; -1 no definition or no object; -2 the alarm is dynamic.
int AlarmDefinition_UpdateFromJSON(AlarmDefinition* definition, json_t* object);

// ---- fields (false, 0 or null for an absent definition) ----
const char* AlarmDefinition_GetID(const AlarmDefinition* definition);
bool AlarmDefinition_IsDynamic(const AlarmDefinition* definition);
uint64_t AlarmDefinition_GetNextEvalTime(const AlarmDefinition* definition);
bool AlarmDefinition_IsDirty(const AlarmDefinition* definition);
bool AlarmDefinition_IsAlarming(const AlarmDefinition* definition);
bool AlarmDefinition_IsSigned(const AlarmDefinition* definition);
bool AlarmDefinition_IsBlocked(const AlarmDefinition* definition);
uint32_t AlarmDefinition_GetCounter(const AlarmDefinition* definition);
void AlarmDefinition_ClearDirty(AlarmDefinition* definition);

// ---- JSON (new objects, null when absent or out of memory) ----
// The full form, members in file order, "conditions" only with a tree.
json_t* AlarmDefinition_ToJSON(const AlarmDefinition* definition);
// "id", "priority", "aid", "title", "alarming", "signed", "blocked", "counter".
json_t* AlarmDefinition_ToListJSON(const AlarmDefinition* definition);
