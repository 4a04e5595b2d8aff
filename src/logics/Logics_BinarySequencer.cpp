// BinarySequencer: each pass while "Input" is connected, the demand picks the
// band of width 100 / 2^n (Type 1: 100 / (2^n - 1)) it falls in, and the
// band's number is the bit pattern of the stages.
//
// Only whole stage counts of 2 to 4 switch anything (a count of 2.5 would
// light a third stage), and a demand that is not a number or below 0
// switches every stage off: the band search would otherwise land past the
// last band, on full capacity or a stage above the count.
#include "logics/Logics_BinarySequencer.h"

#include <cmath>

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Stage1", offsetof(Logics_BinarySequencer, stage[0])},
    {LOGIC_KIND_BOOL, "Stage2", offsetof(Logics_BinarySequencer, stage[1])},
    {LOGIC_KIND_BOOL, "Stage3", offsetof(Logics_BinarySequencer, stage[2])},
    {LOGIC_KIND_BOOL, "Stage4", offsetof(Logics_BinarySequencer, stage[3])},
    {LOGIC_KIND_DEC, "Effective", offsetof(Logics_BinarySequencer, effective)},
    {LOGIC_KIND_DEC, "Remaining", offsetof(Logics_BinarySequencer, remaining)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Input", offsetof(Logics_BinarySequencer, input)},
    {LOGIC_KIND_BOOL, "Disable", offsetof(Logics_BinarySequencer, disable)},
    {LOGIC_KIND_DEC, "StageNumber", offsetof(Logics_BinarySequencer, stageNumberIn)},
};

int Logics_BinarySequencer_Initialize(LogicBlock* block, void** instance) {
    Logics_BinarySequencer* s = LogicBlock_NewInstance<Logics_BinarySequencer>(
        block, Logics_BinarySequencer_GetOutputPtr, Logics_BinarySequencer_GetInputPtr,
        Logics_BinarySequencer_Work, Logics_BinarySequencer_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_WLDEC(block, "StageNumber", &s->stageNumber);
    LogicBlock_GetConstant_ENUM(block, "Type", &s->type);
    if (instance) *instance = s;
    return 0;
}

bool Logics_BinarySequencer_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_BinarySequencer_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

static void SwitchOff(Logics_BinarySequencer* s) {
    for (uint8_t& stage : s->stage) stage = 0;
    s->effective = 0;
}

void Logics_BinarySequencer_Work(void* instance, int32_t, double) {
    Logics_BinarySequencer* s = (Logics_BinarySequencer*)instance;
    if (!s->input) return;
    double a = *s->input;
    if (s->disable && *s->disable == 1) {
        SwitchOff(s);
        s->remaining = 0;
        return;
    }
    int32_t n = 0;
    LogicBlock_ToInteger(s->stageNumberIn ? *s->stageNumberIn : s->stageNumber, &n);
    if (n <= 1) {
        SwitchOff(s);
        s->remaining = 0;
        return;
    }
    if (n > LOGICS_BINARYSEQUENCER_STAGES) n = LOGICS_BINARYSEQUENCER_STAGES;
    bool roundUp = s->type == 1;
    if (a >= 100) {
        for (int32_t k = 0; k < LOGICS_BINARYSEQUENCER_STAGES; k++) s->stage[k] = k < n;
        s->effective = 100;
        s->remaining = 0;
        return;
    }
    if (!(a >= 0)) {
        SwitchOff(s);
        s->remaining = roundUp ? s->effective - a : a - s->effective;
        return;
    }
    double steps = std::pow(2.0, n);
    if (roundUp) steps -= 1;
    double width = 100 / steps;
    double count = roundUp ? steps : steps + 1;
    uint32_t d = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (roundUp || i > 0) d++;
        if (i * width <= a && a < (i + 1) * width) break;
    }
    for (int32_t k = 0; k < LOGICS_BINARYSEQUENCER_STAGES; k++) s->stage[k] = (d >> k) & 1;
    if (roundUp) {
        s->effective = d * width;
        s->remaining = s->effective - a;
    } else {
        s->effective = d * 100 / (std::pow(2.0, n) - 1);
        s->remaining = a - s->effective;
    }
}

void Logics_BinarySequencer_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_BinarySequencer*)instance);
}
