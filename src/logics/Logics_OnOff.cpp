// OnOff: a set/reset switch with a toggle input; On and Off store the output
// on every pass they are held (flushed by the framework's interval).
#include "logics/Logics_OnOff.h"

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Output", offsetof(Logics_OnOff, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "On", offsetof(Logics_OnOff, on)},
    {LOGIC_KIND_BOOL, "Off", offsetof(Logics_OnOff, off)},
    {LOGIC_KIND_BOOL, "Trigger", offsetof(Logics_OnOff, trigger)},
};

int Logics_OnOff_Initialize(LogicBlock* block, void** instance) {
    // The stored output is read only after the instance exists, so it lands in the new object.
    Logics_OnOff* s = LogicBlock_NewInstance<Logics_OnOff>(block, Logics_OnOff_GetOutputPtr, Logics_OnOff_GetInputPtr,
                                                           Logics_OnOff_Work, Logics_OnOff_Dispose);
    if (!s) return -1;
    uint8_t stored = 0;
    // When the read does not return 0, the output keeps its default of 0 and initialization still
    // succeeds.
    if (LogicBlock_GetStorage_Bool(block, "output", &stored) == 0) s->output = stored;
    if (instance) *instance = s;
    return 0;
}

bool Logics_OnOff_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_OnOff_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

// On is tested before Off, and Trigger is looked at only when neither is 1. Meanwhile latch stays
// as it was: if Trigger rises while On is held and is still 1 when On goes back to 0, that pass
// toggles the output from 1 to 0.
void Logics_OnOff_Work(void* instance, int32_t, double) {
    Logics_OnOff* s = (Logics_OnOff*)instance;
    if (s->on && *s->on == 1) {
        s->output = 1;
        LogicBlock_SetStorage_Bool(s->block, "output", 1, 0);
    } else if (s->off && *s->off == 1) {
        s->output = 0;
        LogicBlock_SetStorage_Bool(s->block, "output", 0, 0);
    } else if (s->trigger) {
        if (*s->trigger == 1) {
            // The latch allows one toggle per press; a Trigger held at 1 changes nothing more
            // until a pass sees it released.
            if (!s->latch) {
                s->latch = 1;
                s->output = s->output == 0 ? 1 : 0;
            }
        } else {
            s->latch = 0;
        }
    }
}

void Logics_OnOff_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_OnOff*)instance);
}
