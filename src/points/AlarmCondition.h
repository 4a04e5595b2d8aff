// AlarmCondition: the condition tree of a static alarm. A group joins its
// entries with AND or OR; an entry is a nested group or a leaf; a leaf
// compares the current value of one virtual point (resolved by its address
// at every evaluation) with a fixed value. Trees are owned by their
// AlarmDefinition and evaluated from the alarm service's task.
//
// JSON form: a group {"logic": "AND" | "OR", "conditions": [entries]}; an
// entry with a member "logic" is a group, any other a leaf {"point":
// "<device uuid>.<point name>", "operator": ">", "value": "FLOAT(20.5)"}.
#pragma once
#include "Libs/LinkedList.h"
#include "core/ComValue.h"

#include <cstdint>
#include <iterator>

typedef struct json_t json_t;

// ---- operators ----
enum AlarmCondition_Operator : uint8_t {
    ALARM_OP_GT = 0, // ">"
    ALARM_OP_LT = 1, // "<"
    ALARM_OP_EQ = 2, // "==", numbers within ALARM_CONDITION_TOLERANCE
    ALARM_OP_NE = 3, // "!=", numbers not within it
    ALARM_OP_GE = 4, // ">="
    ALARM_OP_LE = 5, // "<="
    ALARM_OP_COUNT = 6,
};
constexpr const char* AlarmCondition_OperatorNames[] = {">", "<", "==", "!=", ">=", "<="};
static_assert(std::size(AlarmCondition_OperatorNames) == ALARM_OP_COUNT);
constexpr double ALARM_CONDITION_TOLERANCE = 0.0001; // of "==" and "!=" on numbers

// The operator's number; any text not in the table (null too) reads as "==".
uint8_t AlarmCondition_ParseOperator(const char* text);
// The operator's text; a number outside the table gives "==".
const char* AlarmCondition_OperatorToString(uint8_t op);
// a (the point's value) against b (the condition's value): two STRINGs or two
// BOOLs only by "==" and "!="; anything else as doubles (ComValue_ToDouble).
// False for an operator outside the table.
bool AlarmCondition_CompareValues(const ComValue* a, uint8_t op, const ComValue* b);

// ---- records ----
enum AlarmCondition_Logic : uint8_t { ALARM_LOGIC_OR = 0, ALARM_LOGIC_AND = 1 };
enum AlarmCondition_Kind : uint8_t { ALARM_ENTRY_LEAF = 0, ALARM_ENTRY_GROUP = 1 };

struct VirtualPoint;
struct AlarmConditionLeaf {
    char* point = nullptr;      // address "<device uuid>.<point name>" (owned)
    uint8_t op = ALARM_OP_EQ;   // AlarmCondition_Operator
    ComValue value;             // compared with the point's current value
    // The point the address resolved to, valid while the virtual manager's
    // generation equals the stamp (0: resolve anew at the next evaluation).
    mutable VirtualPoint* resolved = nullptr;
    mutable uint64_t stamp = 0;
};
struct AlarmConditionGroup;
struct AlarmConditionEntry {
    uint8_t kind = ALARM_ENTRY_LEAF;      // AlarmCondition_Kind
    AlarmConditionGroup* group = nullptr; // owned, kind GROUP
    AlarmConditionLeaf* leaf = nullptr;   // owned, kind LEAF
};
struct AlarmConditionGroup {
    uint8_t logic = ALARM_LOGIC_OR; // AlarmCondition_Logic
    LinkedList entries;             // AlarmConditionEntry, owned, in file order
};

// ---- building ----
// 0 and *out; -1 no object or no out; -2 no "logic" string; -3 "conditions"
// missing or not an array; -4 out of memory. "logic" is AND when it reads
// "AND" in any letter case, else OR. Elements that do not build are left out.
int AlarmConditionGroup_Create(json_t* object, AlarmConditionGroup** out);
// 0 and *out; -1 no object, no out, or "point", "operator" or "value" not a
// string; -2 / -3 out of memory; -4 the value text does not parse.
int AlarmConditionLeaf_Create(json_t* object, AlarmConditionLeaf** out);

// ---- evaluation ----
// False for a null or empty group; AND and OR stop at the first entry that decides.
bool AlarmConditionGroup_Evaluate(const AlarmConditionGroup* group);
// The point's current value (VirtualPoint_PeekValue, nothing taken) against
// the leaf's value; false when the address does not resolve.
bool AlarmConditionLeaf_Evaluate(const AlarmConditionLeaf* leaf);

// ---- JSON (new objects, null when out of memory) ----
json_t* AlarmConditionGroup_ToJSON(const AlarmConditionGroup* group);
json_t* AlarmConditionLeaf_ToJSON(const AlarmConditionLeaf* leaf);

// ---- freeing (null ignored) ----
void AlarmConditionGroup_Dispose(AlarmConditionGroup* group);
void AlarmConditionLeaf_Dispose(AlarmConditionLeaf* leaf);
void AlarmConditionEntry_Dispose(AlarmConditionEntry* entry);
