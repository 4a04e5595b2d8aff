// ToggleSwitch: a press (Input reading 1) arms a deadline MinTime ahead on
// its first pass and toggles Output on the first later pass at or past it;
// the press must end (Input reading 0) before the next one can toggle.
#include "logics/Logics_ToggleSwitch.h"

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Output", offsetof(Logics_ToggleSwitch, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Input", offsetof(Logics_ToggleSwitch, input)},
};

int Logics_ToggleSwitch_Initialize(LogicBlock* block, void** instance) {
    Logics_ToggleSwitch* s = LogicBlock_NewInstance<Logics_ToggleSwitch>(
        block, Logics_ToggleSwitch_GetOutputPtr, Logics_ToggleSwitch_GetInputPtr, Logics_ToggleSwitch_Work,
        Logics_ToggleSwitch_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_WLDEC(block, "MinTime", &s->minTime);
    LogicBlock_GetConstant_BOOL(block, "InvertInput", &s->invertInput);
    LogicBlock_GetConstant_BOOL(block, "InvertOutput", &s->invertOutput);
    uint8_t stored = 0;
    if (LogicBlock_GetStorage_Bool(block, "output", &stored) == 0) s->output = stored;
    if (instance) *instance = s;
    return 0;
}

bool Logics_ToggleSwitch_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_ToggleSwitch_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_ToggleSwitch_Work(void* instance, int32_t, double now) {
    Logics_ToggleSwitch* s = (Logics_ToggleSwitch*)instance;
    if (!s->input) return;
    uint8_t in = *s->input;
    if (s->latch) {
        if (in == 0) s->latch = 0;
        return;
    }
    if (in != 1) {
        s->armed = 0;
        s->deadline = 0;
        return;
    }
    // Armed is its own flag: a deadline that happens to be 0.0 (a press at
    // boot with MinTime 0) still counts as armed.
    if (!s->armed) {
        s->armed = 1;
        s->deadline = now + s->minTime;
        return;
    }
    if (now < s->deadline) return;
    s->latch = 1;
    s->output = s->output == 1 ? 0 : 1;
    s->armed = 0;
    s->deadline = 0;
    LogicBlock_SetStorage_Bool(s->block, "output", s->output, 0);
}

void Logics_ToggleSwitch_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_ToggleSwitch*)instance);
}
