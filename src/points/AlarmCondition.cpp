// AlarmCondition: building, evaluating, writing and freeing the condition
// trees of static alarms. A tree belongs to its AlarmDefinition; every leaf
// looks its point up anew at each evaluation, so a device that comes or goes
// is seen at the next one.
#include "points/AlarmCondition.h"

#include "Libs/jansson.h"
#include "Libs/strlib.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

#include <cmath>
#include <cstring>
#include <new>
#include <strings.h>

static const char LOG_TAG[] = "Alarms";

// ---- operators ----

uint8_t AlarmCondition_ParseOperator(const char* text) {
    if (text)
        for (uint8_t op = 0; op < ALARM_OP_COUNT; op++)
            if (strcmp(text, AlarmCondition_OperatorNames[op]) == 0) return op;
    return ALARM_OP_EQ;
}

const char* AlarmCondition_OperatorToString(uint8_t op) {
    return AlarmCondition_OperatorNames[op < ALARM_OP_COUNT ? op : (uint8_t)ALARM_OP_EQ];
}

// Texts and truth values have no order: only "==" and "!=" hold for them.
static bool CompareEquality(bool equal, uint8_t op) {
    if (op == ALARM_OP_EQ) return equal;
    if (op == ALARM_OP_NE) return !equal;
    return false;
}

bool AlarmCondition_CompareValues(const ComValue* a, uint8_t op, const ComValue* b) {
    if (!a || !b) return false;
    if (a->type == COMVALUE_STRING && b->type == COMVALUE_STRING)
        return CompareEquality(strcmp((const char*)a->content, (const char*)b->content) == 0, op);
    if (a->type == COMVALUE_BOOL && b->type == COMVALUE_BOOL)
        return CompareEquality((a->content[0] != 0) == (b->content[0] != 0), op);
    const double x = ComValue_ToDouble(a);
    const double y = ComValue_ToDouble(b);
    switch (op) {
    case ALARM_OP_GT: return x > y;
    case ALARM_OP_LT: return x < y;
    case ALARM_OP_EQ: return std::fabs(x - y) < ALARM_CONDITION_TOLERANCE;
    // The negation of "==", so a NaN on either side is unequal.
    case ALARM_OP_NE: return !(std::fabs(x - y) < ALARM_CONDITION_TOLERANCE);
    case ALARM_OP_GE: return x >= y;
    case ALARM_OP_LE: return x <= y;
    default: return false;
    }
}

// ---- records ----

template <typename T> static T* NewRecord() {
    void* memory = WAllocator_Alloc(sizeof(T));
    return memory ? new (memory) T{} : nullptr;
}
template <typename T> static void FreeRecord(T* record) {
    record->~T();
    WAllocator_Free(record);
}

void AlarmConditionLeaf_Dispose(AlarmConditionLeaf* leaf) {
    if (!leaf) return;
    WAllocator_Free(leaf->point);
    FreeRecord(leaf);
}

void AlarmConditionEntry_Dispose(AlarmConditionEntry* entry) {
    if (!entry) return;
    AlarmConditionGroup_Dispose(entry->group);
    AlarmConditionLeaf_Dispose(entry->leaf);
    FreeRecord(entry);
}

void AlarmConditionGroup_Dispose(AlarmConditionGroup* group) {
    if (!group) return;
    while (AlarmConditionEntry* entry = (AlarmConditionEntry*)LinkedList_RemoveFirst(&group->entries))
        AlarmConditionEntry_Dispose(entry);
    LinkedList_Dispose(&group->entries);
    FreeRecord(group);
}

// ---- building ----

int AlarmConditionLeaf_Create(json_t* object, AlarmConditionLeaf** out) {
    if (!jansson_is_object(object) || !out) return -1;
    json_t* point = jansson_object_get(object, "point");
    json_t* op = jansson_object_get(object, "operator");
    json_t* value = jansson_object_get(object, "value");
    if (!jansson_is_string(point) || !jansson_is_string(op) || !jansson_is_string(value)) return -1;
    ComValue parsed;
    if (ComValue_Parse(jansson_string_value(value), &parsed) < 1) return -4;
    AlarmConditionLeaf* leaf = NewRecord<AlarmConditionLeaf>();
    if (!leaf) return -2;
    leaf->point = strdup_(jansson_string_value(point));
    if (!leaf->point) {
        FreeRecord(leaf);
        return -3;
    }
    leaf->op = AlarmCondition_ParseOperator(jansson_string_value(op));
    leaf->value = parsed;
    *out = leaf;
    return 0;
}

// One element of a "conditions" array as an entry, or null when it does not build.
static AlarmConditionEntry* CreateEntry(json_t* element) {
    AlarmConditionEntry* entry = NewRecord<AlarmConditionEntry>();
    if (!entry) return nullptr;
    int result;
    if (jansson_object_get(element, "logic")) {
        entry->kind = ALARM_ENTRY_GROUP;
        result = AlarmConditionGroup_Create(element, &entry->group);
    } else {
        entry->kind = ALARM_ENTRY_LEAF;
        result = AlarmConditionLeaf_Create(element, &entry->leaf);
    }
    if (result != 0) {
        FreeRecord(entry);
        return nullptr;
    }
    return entry;
}

int AlarmConditionGroup_Create(json_t* object, AlarmConditionGroup** out) {
    if (!jansson_is_object(object) || !out) return -1;
    json_t* logic = jansson_object_get(object, "logic");
    if (!jansson_is_string(logic)) return -2;
    json_t* conditions = jansson_object_get(object, "conditions");
    if (!jansson_is_array(conditions)) return -3;
    AlarmConditionGroup* group = NewRecord<AlarmConditionGroup>();
    if (!group) return -4;
    LinkedList_Initialize(&group->entries);
    group->logic = strcasecmp(jansson_string_value(logic), "AND") == 0 ? ALARM_LOGIC_AND : ALARM_LOGIC_OR;
    size_t index;
    json_t* element;
    jansson_array_foreach(conditions, index, element) {
        AlarmConditionEntry* entry = CreateEntry(element);
        if (!entry) continue;
        if (LinkedList_AddLast(&group->entries, entry) != 0) {
            AlarmConditionEntry_Dispose(entry);
            AlarmConditionGroup_Dispose(group);
            return -4;
        }
    }
    *out = group;
    return 0;
}

// ---- evaluation ----

bool AlarmConditionLeaf_Evaluate(const AlarmConditionLeaf* leaf) {
    if (!leaf) return false;
    // The look-up is kept while nothing the address could resolve to has
    // changed; one that fails is made again (and logged) every time.
    VirtualPoint* point = leaf->resolved;
    if (leaf->stamp != g_VirtualManager_Generation || !point) {
        leaf->resolved = nullptr;
        leaf->stamp = 0;
        point = nullptr;
        if (VirtualManager_GetPoint(leaf->point, &point) != 0 || !point) return false;
        leaf->resolved = point;
        leaf->stamp = g_VirtualManager_Generation;
    }
    ComValue value;
    if (VirtualPoint_PeekValue(point, &value) != 0) return false;
    return AlarmCondition_CompareValues(&value, leaf->op, &leaf->value);
}

static bool EvaluateEntry(const AlarmConditionEntry* entry) {
    return entry->kind == ALARM_ENTRY_GROUP ? AlarmConditionGroup_Evaluate(entry->group)
                                            : AlarmConditionLeaf_Evaluate(entry->leaf);
}

bool AlarmConditionGroup_Evaluate(const AlarmConditionGroup* group) {
    if (!group || !group->entries.head) return false;
    const bool all = group->logic == ALARM_LOGIC_AND;
    for (const LinkedList_Node* node = group->entries.head; node; node = node->next)
        if (EvaluateEntry((const AlarmConditionEntry*)node->item) != all) return !all;
    return all;
}

// ---- JSON ----

json_t* AlarmConditionLeaf_ToJSON(const AlarmConditionLeaf* leaf) {
    if (!leaf) return nullptr;
    json_t* object = jansson_object();
    if (!object) return nullptr;
    if (jansson_object_set_new(object, "point", jansson_string(leaf->point ? leaf->point : "")) != 0 ||
        jansson_object_set_new(object, "operator", jansson_string(AlarmCondition_OperatorToString(leaf->op))) !=
            0 ||
        jansson_object_set_new(object, "value", jansson_string(ComValue_ToString(&leaf->value))) != 0) {
        jansson_decref(object);
        return nullptr;
    }
    return object;
}

json_t* AlarmConditionGroup_ToJSON(const AlarmConditionGroup* group) {
    if (!group) return nullptr;
    json_t* object = jansson_object();
    json_t* list = jansson_array();
    if (!object || !list ||
        jansson_object_set_new(object, "logic", jansson_string(group->logic == ALARM_LOGIC_AND ? "AND" : "OR")) !=
            0) {
        jansson_decref(object);
        jansson_decref(list);
        return nullptr;
    }
    for (const LinkedList_Node* node = group->entries.head; node; node = node->next) {
        const AlarmConditionEntry* entry = (const AlarmConditionEntry*)node->item;
        json_t* element = entry->kind == ALARM_ENTRY_GROUP ? AlarmConditionGroup_ToJSON(entry->group)
                                                           : AlarmConditionLeaf_ToJSON(entry->leaf);
        if (jansson_array_append_new(list, element) != 0) {
            jansson_decref(object);
            jansson_decref(list);
            return nullptr;
        }
    }
    if (jansson_object_set_new(object, "conditions", list) != 0) {
        jansson_decref(object);
        return nullptr;
    }
    return object;
}
