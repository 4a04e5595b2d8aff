// AlarmDefinition: the alarm record, its JSON form and its state machine.
// Definitions are owned by the alarm service (Alarms), which evaluates them
// from its task and saves the dirty ones; nothing here touches a file.
#include "points/AlarmDefinition.h"

#include "Libs/jansson.h"
#include "Libs/strlib.h"
#include "Libs/uuid.h"
#include "core/WAllocator.h"

#include <cstring>
#include <new>

// Builds alarm records from JSON, steps them through delay, activation, acknowledgement and
// clearing, and packs them back into JSON. Creation and update share the same member readers,
// which leave a field alone when its member is absent or of another type. An evaluation first
// refreshes the condition's state, then runs the state machine, the one place here that activates
// or clears an alarm by rule. Changes worth saving raise the dirty flag, which stays up until the
// caller lowers it. Time is passed in by the caller, so one clock has to serve evaluation and
// remaining-delay queries alike.
bool AlarmDefinition_IdIsSafe(std::string_view id) {
    if (id.empty() || id.size() > ALARM_ID_MAX || id.find("..") != std::string_view::npos) return false;
    for (char c : id) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// ---- reading members (only of their own JSON type) ----

static void ReadBool(json_t* object, const char* name, uint8_t* field) {
    json_t* member = jansson_object_get(object, name);
    if (jansson_is_boolean(member)) *field = jansson_is_true(member) ? 1 : 0;
}
template <typename T> static void ReadInteger(json_t* object, const char* name, T* field) {
    json_t* member = jansson_object_get(object, name);
    // The cast keeps only the low bits of the field's type: a "priority" of 300 is stored as 44 in
    // its uint8_t.
    if (jansson_is_integer(member)) *field = (T)jansson_integer_value(member);
}
// Replaces the text when the member is a string: 0; -1 out of memory (the old text stays).
static int ReadText(json_t* object, const char* name, char** field) {
    json_t* member = jansson_object_get(object, name);
    if (!jansson_is_string(member)) return 0;
    // The copy is made before the old text is freed, so a failed allocation leaves the field
    // valid.
    char* copy = strdup_(jansson_string_value(member));
    if (!copy) return -1;
    WAllocator_Free(*field);
    *field = copy;
    return 0;
}
static void ReadFields(AlarmDefinition* d, json_t* object) {
    ReadInteger(object, "priority", &d->priority);
    ReadInteger(object, "aid", &d->aid);
    ReadInteger(object, "delay", &d->delay);
    ReadInteger(object, "eval_interval", &d->evalInterval);
    ReadBool(object, "state", &d->state);
    ReadBool(object, "alarming", &d->alarming);
    ReadBool(object, "signed", &d->isSigned);
    ReadBool(object, "blocked", &d->blocked);
    ReadInteger(object, "counter", &d->counter);
}
// The tree from a "conditions" object; none when it is not one or does not build.
static AlarmConditionGroup* ReadTree(json_t* object) {
    json_t* member = jansson_object_get(object, "conditions");
    AlarmConditionGroup* group = nullptr;
    if (jansson_is_object(member) && AlarmConditionGroup_Create(member, &group) != 0) group = nullptr;
    return group;
}

// ---- life ----

void AlarmDefinition_Dispose(AlarmDefinition* d) {
    if (!d) return;
    WAllocator_Free(d->id);
    WAllocator_Free(d->title);
    WAllocator_Free(d->description);
    AlarmConditionGroup_Dispose(d->conditions);
    // The record was built by placement new in allocator memory, so the destructor runs by hand
    // before the memory goes back.
    d->~AlarmDefinition();
    WAllocator_Free(d);
}

int AlarmDefinition_Create(json_t* object, AlarmDefinition** out) {
    if (!jansson_is_object(object) || !out) return -1;
    json_t* id = jansson_object_get(object, "id");
    if (jansson_is_string(id) && !AlarmDefinition_IdIsSafe(jansson_string_value(id))) return -4;
    void* memory = WAllocator_Alloc(sizeof(AlarmDefinition));
    if (!memory) return -2;
    AlarmDefinition* d = new (memory) AlarmDefinition{};
    if (jansson_is_string(id)) {
        d->id = strdup_(jansson_string_value(id));
    } else {
        ::uuid random;
        uuid_Generate(&random);
        d->id = strdup_(random.text);
    }
    // Both texts start as empty strings rather than null, because the "s" format of the JSON
    // packing fails on a null string.
    d->title = strdup_("");
    d->description = strdup_("");
    if (!d->id || !d->title || !d->description || ReadText(object, "title", &d->title) != 0 ||
        ReadText(object, "description", &d->description) != 0) {
        AlarmDefinition_Dispose(d);
        return -3;
    }
    // Read here and not in ReadFields, which an update also calls; this keeps "dynamic" fixed
    // after creation.
    ReadBool(object, "dynamic", &d->dynamic);
    ReadFields(d, object);
    d->conditions = ReadTree(object);
    *out = d;
    return 0;
}

// ---- the state machine ----

static void StopDelay(AlarmDefinition* d) {
    d->delayRunning = 0;
    d->delayStart = 0;
}

void AlarmDefinition_RunStateMachine(AlarmDefinition* d, uint64_t now) {
    if (!d) return;
    // Clearing needs the signature as well as the vanished condition: an unsigned alarm stays
    // active after its condition has gone. Blocking does not hold clearing back.
    if (d->alarming && d->isSigned && !d->state) {
        d->alarming = 0;
        d->isSigned = 0;
        StopDelay(d);
        d->dirty = 1;
        return;
    }
    if (d->state && !d->alarming) {
        // Stopping the delay here means that an alarm unblocked later waits its full delay again.
        if (d->blocked) {
            StopDelay(d);
            return;
        }
        // The first pass that sees the condition only starts the delay, so even a delay of 0
        // activates on the following pass. With delay 2500, a start at 10000 and a pass every 1000
        // ms, the passes at 11000 and 12000 wait and the one at 13000 activates.
        if (!d->delayRunning) {
            d->delayStart = now;
            d->delayRunning = 1;
        } else if (now >= d->delayStart + d->delay) {
            d->alarming = 1;
            StopDelay(d);
            d->counter++;
            d->dirty = 1;
        }
        return;
    }
    // A condition that drops out during the delay loses the time gathered so far; its return
    // starts from zero.
    if (!d->state && d->delayRunning) StopDelay(d);
}

void AlarmDefinition_Evaluate(AlarmDefinition* d, uint64_t now) {
    if (!d) return;
    // A dynamic alarm, or a static one without a tree, keeps the state last set or read.
    if (!d->dynamic && d->conditions) d->state = AlarmConditionGroup_Evaluate(d->conditions) ? 1 : 0;
    AlarmDefinition_RunStateMachine(d, now);
    // Counted from this pass and not from the previous due time, so a late pass is not followed by
    // a burst of catch-up evaluations.
    d->nextEval = now + d->evalInterval;
}

void AlarmDefinition_SetState(AlarmDefinition* d, bool state) {
    // Only records the value: the state machine acts on it at the next evaluation, and a change
    // that reverts before then goes unnoticed.
    if (d) d->state = state ? 1 : 0;
}

int AlarmDefinition_Sign(AlarmDefinition* d) {
    if (!d) return -1;
    if (!d->alarming) return -2;
    // The alarm stays active here; the next run of the state machine clears it if the condition
    // has gone.
    d->isSigned = 1;
    d->counter = 0;
    d->dirty = 1;
    return 0;
}

static int SetFlag(AlarmDefinition* d, uint8_t AlarmDefinition::*flag, uint8_t value) {
    if (!d) return -1;
    // Blocking an alarm that is already active leaves it active, since the flag is only looked at
    // on the way to activation.
    d->*flag = value;
    d->dirty = 1;
    return 0;
}
int AlarmDefinition_Unsign(AlarmDefinition* d) {
    return SetFlag(d, &AlarmDefinition::isSigned, 0);
}
int AlarmDefinition_Block(AlarmDefinition* d) {
    return SetFlag(d, &AlarmDefinition::blocked, 1);
}
int AlarmDefinition_Unblock(AlarmDefinition* d) {
    return SetFlag(d, &AlarmDefinition::blocked, 0);
}

void AlarmDefinition_SetDelay(AlarmDefinition* d, uint32_t ms) {
    // A running delay is measured against the new length at once: cut from 10000 to 2000 after
    // 3000 ms, it is over and the next evaluation activates the alarm if the condition still
    // holds.
    if (d) d->delay = ms;
}

uint64_t AlarmDefinition_GetRemainingDelay(const AlarmDefinition* d, uint64_t now) {
    if (!d || !d->delayRunning) return 0;
    const uint64_t end = d->delayStart + d->delay;
    // The comparison keeps the unsigned subtraction from wrapping once the end has passed; 0 can
    // therefore also mean that activation awaits the next evaluation.
    return now < end ? end - now : 0;
}

int AlarmDefinition_UpdateFromJSON(AlarmDefinition* d, json_t* object) {
    if (!d || !jansson_is_object(object)) return -1;
    if (d->dynamic) return -2;
    // Out of memory for a text keeps the old one; everything else still applies.
    ReadText(object, "title", &d->title);
    ReadText(object, "description", &d->description);
    ReadFields(d, object);
    // Without a "conditions" object the present tree stays. With one, the old tree is freed first
    // and is not restored if the new one fails to build.
    if (jansson_is_object(jansson_object_get(object, "conditions"))) {
        AlarmConditionGroup_Dispose(d->conditions);
        d->conditions = ReadTree(object);
    }
    d->dirty = 1;
    return 0;
}

// ---- fields ----

const char* AlarmDefinition_GetID(const AlarmDefinition* d) {
    return d ? d->id : nullptr;
}
bool AlarmDefinition_IsDynamic(const AlarmDefinition* d) {
    return d && d->dynamic;
}
uint64_t AlarmDefinition_GetNextEvalTime(const AlarmDefinition* d) {
    return d ? d->nextEval : 0;
}
bool AlarmDefinition_IsDirty(const AlarmDefinition* d) {
    return d && d->dirty;
}
bool AlarmDefinition_IsAlarming(const AlarmDefinition* d) {
    return d && d->alarming;
}
bool AlarmDefinition_IsSigned(const AlarmDefinition* d) {
    return d && d->isSigned;
}
bool AlarmDefinition_IsBlocked(const AlarmDefinition* d) {
    return d && d->blocked;
}
uint32_t AlarmDefinition_GetCounter(const AlarmDefinition* d) {
    return d ? d->counter : 0;
}
void AlarmDefinition_ClearDirty(AlarmDefinition* d) {
    if (d) d->dirty = 0;
}

// ---- JSON ----

json_t* AlarmDefinition_ToJSON(const AlarmDefinition* d) {
    if (!d) return nullptr;
    // "I" takes a json_int_t from the argument list, so the 32-bit fields must be cast to it; "i"
    // and "b" take an int.
    json_t* object = jansson_pack("{s:s, s:b, s:i, s:i, s:s, s:s, s:I, s:I, s:b, s:b, s:b, s:b, s:I}", "id",
                                  d->id, "dynamic", (int)d->dynamic, "priority", (int)d->priority, "aid",
                                  (int)d->aid, "title", d->title, "description", d->description, "delay",
                                  (json_int_t)d->delay, "eval_interval", (json_int_t)d->evalInterval, "state",
                                  (int)d->state, "alarming", (int)d->alarming, "signed", (int)d->isSigned,
                                  "blocked", (int)d->blocked, "counter", (json_int_t)d->counter);
    if (!object || !d->conditions) return object;
    // Setting a null value fails, so a tree that could not be converted drops the whole object
    // instead of yielding an alarm that seems to have no conditions.
    if (jansson_object_set_new(object, "conditions", AlarmConditionGroup_ToJSON(d->conditions)) != 0) {
        jansson_decref(object);
        return nullptr;
    }
    return object;
}

json_t* AlarmDefinition_ToListJSON(const AlarmDefinition* d) {
    if (!d) return nullptr;
    // The state is left out, so an active alarm whose condition has already gone looks the same
    // here as one whose condition still holds.
    return jansson_pack("{s:s, s:i, s:i, s:s, s:b, s:b, s:b, s:I}", "id", d->id, "priority", (int)d->priority,
                        "aid", (int)d->aid, "title", d->title, "alarming", (int)d->alarming, "signed",
                        (int)d->isSigned, "blocked", (int)d->blocked, "counter", (json_int_t)d->counter);
}
