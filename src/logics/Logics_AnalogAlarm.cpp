// AnalogAlarm: idle -> delaying (TimeToAlarm counting down) -> alarm ->
// idle past the differential, or on Disable.
#include "logics/Logics_AnalogAlarm.h"

// Each pass of Work compares one value with a limit and steps a small state machine held in status
// and delayStart. Initialize seeds the settings from the block's constants, and Work overwrites
// each one that has a connected input, so a setting without one keeps its last value. The tables
// tie port names to struct offsets, which is how the two lookup functions reach the fields that
// Work reads and writes.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Status", offsetof(Logics_AnalogAlarm, status)},
    {LOGIC_KIND_DEC, "TimeToAlarm", offsetof(Logics_AnalogAlarm, timeToAlarm)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Input", offsetof(Logics_AnalogAlarm, input)},
    {LOGIC_KIND_DEC, "Reference", offsetof(Logics_AnalogAlarm, referenceIn)},
    {LOGIC_KIND_DEC, "ReferenceShift", offsetof(Logics_AnalogAlarm, shiftIn)},
    {LOGIC_KIND_DEC, "Differential", offsetof(Logics_AnalogAlarm, differentialIn)},
    {LOGIC_KIND_DEC, "DelayTime", offsetof(Logics_AnalogAlarm, delayTimeIn)},
    {LOGIC_KIND_BOOL, "Disable", offsetof(Logics_AnalogAlarm, disable)},
};

int Logics_AnalogAlarm_Initialize(LogicBlock* block, void** instance) {
    Logics_AnalogAlarm* s = LogicBlock_NewInstance<Logics_AnalogAlarm>(
        block, Logics_AnalogAlarm_GetOutputPtr, Logics_AnalogAlarm_GetInputPtr, Logics_AnalogAlarm_Work,
        Logics_AnalogAlarm_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_ENUM(block, "Type", &s->type);
    LogicBlock_GetConstant_WLDEC(block, "Reference", &s->reference);
    LogicBlock_GetConstant_WLDEC(block, "ReferenceShift", &s->referenceShift);
    LogicBlock_GetConstant_WLDEC(block, "Differential", &s->differential);
    LogicBlock_GetConstant_WLDEC(block, "DelayTime", &s->delayTime);
    if (instance) *instance = s;
    return 0;
}

bool Logics_AnalogAlarm_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_AnalogAlarm_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

// Resets the alarm state but not the settings. With delayStart back at 0, a condition that still
// holds must run through the whole delay again.
static void Clear(Logics_AnalogAlarm* s) {
    s->status = 0;
    s->timeToAlarm = 0;
    s->delayStart = 0;
}

void Logics_AnalogAlarm_Work(void* instance, int32_t, double now) {
    Logics_AnalogAlarm* s = (Logics_AnalogAlarm*)instance;
    // This comes before the Disable check, so while Input is unconnected Disable does not clear an
    // active alarm either.
    if (!s->input) return;
    if (s->disable && *s->disable == 1) {
        Clear(s);
        return;
    }
    if (s->referenceIn) s->reference = *s->referenceIn;
    if (s->shiftIn) s->referenceShift = *s->shiftIn;
    if (s->differentialIn) s->differential = *s->differentialIn;
    if (s->delayTimeIn) s->delayTime = *s->delayTimeIn;
    const double x = *s->input;
    const double limit = s->reference + s->referenceShift;
    if (s->status) {
        // With a limit of 80 and a differential of 5, a high alarm raised at 80 clears at 75 or
        // below, and a low one clears at 85 or above. Values in between leave it active.
        if ((s->type == 0 && limit - s->differential >= x) || (s->type == 1 && x >= limit + s->differential))
            Clear(s);
        return;
    }
    const bool condition = (s->type == 0 && x >= limit) || (s->type == 1 && x <= limit);
    if (!condition) {
        s->timeToAlarm = 0;
        s->delayStart = 0;
    } else if (s->delayStart > 0) {
        // The deadline is worked out afresh, so a changed DelayTime also moves a running delay.
        // Started at 100 with a delay of 5, a pass at 103 shows 2 left and one at 105 raises.
        if (now >= s->delayStart + s->delayTime) {
            s->status = 1;
            s->timeToAlarm = 0;
        } else {
            s->timeToAlarm = s->delayStart + s->delayTime - now;
        }
    } else {
        // This pass only notes the start, so even a delay of 0 raises on the next one. Since 0
        // means not counting, now must be above 0.
        s->delayStart = now;
        s->timeToAlarm = s->delayTime;
    }
}

void Logics_AnalogAlarm_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_AnalogAlarm*)instance);
}
