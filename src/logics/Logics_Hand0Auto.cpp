// Hand0Auto: position selector with overrides; computed afresh every pass,
// no storage.
#include "logics/Logics_Hand0Auto.h"

// Picks hand, off or auto anew on each pass, with the overrides asked before the normal inputs.
// Work clears the outputs, lets Override decide, and turns to the position inputs only when that
// returns false. Both stages test in the order hand, off, auto, and Value is set along with the
// flags.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Hand", offsetof(Logics_Hand0Auto, hand)},
    {LOGIC_KIND_BOOL, "Off", offsetof(Logics_Hand0Auto, off)},
    {LOGIC_KIND_BOOL, "Auto", offsetof(Logics_Hand0Auto, automatic)},
    {LOGIC_KIND_BOOL, "Overriden", offsetof(Logics_Hand0Auto, overriden)},
    {LOGIC_KIND_DEC, "Value", offsetof(Logics_Hand0Auto, value)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "HandInput", offsetof(Logics_Hand0Auto, handInput)},
    {LOGIC_KIND_BOOL, "OffInput", offsetof(Logics_Hand0Auto, offInput)},
    {LOGIC_KIND_BOOL, "AutoInput", offsetof(Logics_Hand0Auto, autoInput)},
    {LOGIC_KIND_BOOL, "HandOverride", offsetof(Logics_Hand0Auto, handOverride)},
    {LOGIC_KIND_BOOL, "OffOverride", offsetof(Logics_Hand0Auto, offOverride)},
    {LOGIC_KIND_BOOL, "AutoOverride", offsetof(Logics_Hand0Auto, autoOverride)},
    {LOGIC_KIND_DEC, "OverrideValue", offsetof(Logics_Hand0Auto, overrideValue)},
};

int Logics_Hand0Auto_Initialize(LogicBlock* block, void** instance) {
    Logics_Hand0Auto* s = LogicBlock_NewInstance<Logics_Hand0Auto>(
        block, Logics_Hand0Auto_GetOutputPtr, Logics_Hand0Auto_GetInputPtr, Logics_Hand0Auto_Work,
        Logics_Hand0Auto_Dispose);
    if (!s) return -1;
    if (instance) *instance = s;
    return 0;
}

bool Logics_Hand0Auto_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Hand0Auto_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

// Only the exact value 1 is on; null and other bytes, such as 2, count as off.
static bool Reads1(const uint8_t* input) {
    return input && *input == 1;
}

// The override in force, if any: sets the outputs and returns true.
static bool Override(Logics_Hand0Auto* s) {
    // The first match wins: hand goes before off, off before auto, and these three before
    // OverrideValue, which is not even read while one of them is on.
    if (Reads1(s->handOverride)) {
        s->hand = 1;
        s->value = 0;
    } else if (Reads1(s->offOverride)) {
        s->off = 1;
        s->value = 1;
    } else if (Reads1(s->autoOverride)) {
        s->automatic = 1;
        s->value = 2;
    } else {
        // NaN, a value outside 32 bits and a negative one are no override.
        int32_t n = -1;
        if (!s->overrideValue || !LogicBlock_ToInteger(*s->overrideValue, &n) || n < 0) return false;
        if (n == 0)
            s->hand = 1;
        else if (n == 1)
            s->off = 1;
        else
            s->automatic = 1;
        // Value keeps the number as given, so an OverrideValue of 5 selects Auto but shows 5, not
        // 2.
        s->value = n;
    }
    s->overriden = 1;
    return true;
}

void Logics_Hand0Auto_Work(void* instance, int32_t, double) {
    Logics_Hand0Auto* s = (Logics_Hand0Auto*)instance;
    // The branches below only ever set flags to 1, so without this reset the position of the
    // previous pass would stay on beside the new one.
    s->hand = s->off = s->automatic = s->overriden = 0;
    s->value = 0;
    if (Override(s)) return;
    if (Reads1(s->handInput)) {
        s->hand = 1;
        s->value = 0;
    } else if (Reads1(s->offInput)) {
        s->off = 1;
        s->value = 1;
    } else if (Reads1(s->autoInput)) {
        s->automatic = 1;
        s->value = 2;
    } else {
        // A switch wired on two inputs shows its third position when neither is on.
        if (!s->handInput) {
            s->hand = 1;
            s->value = 0;
        }
        // These tests are independent, and the last one that applies decides Value. With OffInput
        // alone connected and at 0, Hand and Auto are both 1 and Value ends at 2.
        if (!s->offInput) {
            s->off = 1;
            s->value = 1;
        }
        if (!s->autoInput) {
            s->automatic = 1;
            s->value = 2;
        }
        // Reached with no flag set when all three inputs are connected and none reads 1. Falling
        // back to auto ensures that at least one position is on after a pass.
        if (!s->hand && !s->off && !s->automatic) {
            s->automatic = 1;
            s->value = 2;
        }
    }
}

void Logics_Hand0Auto_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_Hand0Auto*)instance);
}
