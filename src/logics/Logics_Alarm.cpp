// Alarm block: creates its dynamic alarm at set-up, then drives it by id
// through the alarm service's API on every pass and copies the alarm's
// status into its outputs. The block owns only its instance; the alarm
// belongs to the service.
#include "logics/Logics_Alarm.h"

#include "Libs/jansson.h"
#include "core/NLog.h"
#include "points/Alarms.h"

// Set-up turns the block's constants into a JSON definition under the block's UUID and hands it to
// the alarm service. Each pass first sends the connected inputs and then reads the status back, so
// the outputs are fetched after that pass's commands. Delay and State are sent on every pass,
// while Sign and Block are sent only when they differ from the value remembered from the pass
// before.
static const char LOG_TAG[] = "Logics_Alarm";

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Active", offsetof(Logics_Alarm, active)},
    {LOGIC_KIND_BOOL, "Signed", offsetof(Logics_Alarm, isSigned)},
    {LOGIC_KIND_BOOL, "Blocked", offsetof(Logics_Alarm, blocked)},
    {LOGIC_KIND_DEC, "Counter", offsetof(Logics_Alarm, counter)},
    {LOGIC_KIND_DEC, "Delay", offsetof(Logics_Alarm, delay)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "State", offsetof(Logics_Alarm, state)},
    {LOGIC_KIND_BOOL, "Sign", offsetof(Logics_Alarm, sign)},
    {LOGIC_KIND_BOOL, "Block", offsetof(Logics_Alarm, blockIn)},
    {LOGIC_KIND_DEC, "Delay", offsetof(Logics_Alarm, delayIn)},
};

uint32_t Logics_Alarm_DelayMs(double ms) {
    uint32_t out = 0;
    LogicBlock_ToInteger(ms, &out);
    return out;
}

// The scaling is done in floating point before the conversion, so fractions of a second survive:
// 12.5 becomes 12500.
uint64_t Logics_Alarm_NowMs(double seconds) {
    uint64_t out = 0;
    LogicBlock_ToInteger(seconds * 1000.0, &out);
    return out;
}

static const char* Id(const Logics_Alarm* a) {
    return a->block->uuid.text;
}

// Set-up uses this rather than Dispose when it fails, because Dispose would also remove the alarm
// with this id, which may have been created by another block.
static void Free(Logics_Alarm* a) {
    wString_Dispose(&a->title);
    wString_Dispose(&a->description);
    LogicBlock_FreeInstance(a);
}

int Logics_Alarm_Initialize(LogicBlock* block, void** instance) {
    Logics_Alarm* a = LogicBlock_NewInstance<Logics_Alarm>(block, Logics_Alarm_GetOutputPtr,
                                                           Logics_Alarm_GetInputPtr, Logics_Alarm_Work,
                                                           Logics_Alarm_Dispose);
    if (!a) return -1;
    const char* title = "";
    const char* description = "";
    LogicBlock_GetConstant_STRING(block, "Title", &title);
    LogicBlock_GetConstant_STRING(block, "Description", &description);
    LogicBlock_GetConstant_WLDEC(block, "Delay", &a->delayConstant);
    if (wString_Initialize(&a->title, 16) != 0 || wString_Initialize(&a->description, 16) != 0 ||
        wString_Set(&a->title, title) != 0 || wString_Set(&a->description, description) != 0) {
        Free(a);
        return -1;
    }
    // The "I" format reads a json_int_t from the variable arguments, so the cast is needed: the
    // 32-bit delay would otherwise be passed with the wrong width.
    json_t* definition =
        jansson_pack("{s:s, s:b, s:s, s:s, s:I}", "id", Id(a), "dynamic", 1, "title", a->title.buffer,
                     "description", a->description.buffer, "delay",
                     (json_int_t)Logics_Alarm_DelayMs(a->delayConstant));
    if (!definition) {
        Free(a);
        return -1;
    }
    // An alarm of this id that exists already (another block with the same
    // UUID), or no service: the block works with whatever alarm has the id.
    int result = Alarms_CreateDefinition(definition);
    jansson_decref(definition);
    if (result != 0) LOG_DBG("Logics_Alarm_Initialize(%s): Alarms_CreateDefinition: %i", Id(a), result);
    if (instance) *instance = a;
    return 0;
}

bool Logics_Alarm_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Alarm_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_Alarm_Work(void* instance, int32_t, double now) {
    Logics_Alarm* a = (Logics_Alarm*)instance;
    const char* id = Id(a);
    // A connected Delay input replaces the delay from the constant, starting with the first pass.
    if (a->delayIn) Alarms_SetDelay(id, Logics_Alarm_DelayMs(*a->delayIn));
    if (a->state) Alarms_SetState(id, *a->state != 0);
    if (a->sign) {
        uint8_t sign = *a->sign != 0;
        // The remembered value starts at 0, so an input that is already 1 at the first pass signs,
        // and one at 0 sends nothing. The sequence 0, 1, 1, 0 gives one sign and one unsign.
        if (sign != a->lastSign) {
            // A refused sign (the alarm not active) is not retried: the next change counts.
            a->lastSign = sign;
            if (sign)
                Alarms_Sign(id);
            else
                Alarms_Unsign(id);
        }
    }
    if (a->blockIn) {
        uint8_t blocked = *a->blockIn != 0;
        if (blocked != a->lastBlock) {
            a->lastBlock = blocked;
            if (blocked)
                Alarms_Block(id);
            else
                Alarms_Unblock(id);
        }
    }
    bool active = false, isSigned = false, blocked = false;
    uint32_t counter = 0;
    if (Alarms_GetStatus(id, &active, &isSigned, &blocked, &counter) != 0) {
        // When the status cannot be read, the outputs show zeros instead of the figures of an
        // earlier pass.
        active = isSigned = blocked = false;
        counter = 0;
    }
    a->active = active;
    a->isSigned = isSigned;
    a->blocked = blocked;
    a->counter = counter;
    uint64_t remaining = 0;
    if (Alarms_GetRemainingDelay(id, Logics_Alarm_NowMs(now), &remaining) != 0) remaining = 0;
    a->delay = (double)remaining;
}

void Logics_Alarm_Dispose(void* instance) {
    Logics_Alarm* a = (Logics_Alarm*)instance;
    if (!a) return;
    // The id is read through the instance's block pointer, so the alarm has to be removed before
    // the instance is freed.
    Alarms_RemoveDefinition(Id(a));
    Free(a);
}
