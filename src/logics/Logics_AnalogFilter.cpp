// AnalogFilter: Output moves by 1 / (1 + s) of its distance to Input on each
// pass, s = Level (+ Aggression below Threshold) x (1 + elapsed s / 1000).
// The output is stored on tick passes (a WLDEC store, so only a change marks
// the block) and read back at creation.
//
// An Input that is not finite, or a step whose result is not (a Level,
// Threshold or Aggression input that is not a number), leaves Output as it
// is: the stored value is always a number.
#include "logics/Logics_AnalogFilter.h"

#include <cmath>

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Output", offsetof(Logics_AnalogFilter, output)},
    {LOGIC_KIND_DEC, "Strength", offsetof(Logics_AnalogFilter, strength)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Input", offsetof(Logics_AnalogFilter, input)},
    {LOGIC_KIND_BOOL, "Bypass", offsetof(Logics_AnalogFilter, bypass)},
    {LOGIC_KIND_DEC, "Level", offsetof(Logics_AnalogFilter, levelIn)},
    {LOGIC_KIND_DEC, "Threshold", offsetof(Logics_AnalogFilter, thresholdIn)},
    {LOGIC_KIND_DEC, "Aggression", offsetof(Logics_AnalogFilter, aggressionIn)},
};

int Logics_AnalogFilter_Initialize(LogicBlock* block, void** instance) {
    Logics_AnalogFilter* f = LogicBlock_NewInstance<Logics_AnalogFilter>(
        block, Logics_AnalogFilter_GetOutputPtr, Logics_AnalogFilter_GetInputPtr, Logics_AnalogFilter_Work,
        Logics_AnalogFilter_Dispose);
    if (!f) return -1;
    LogicBlock_GetConstant_WLDEC(block, "StartupTime", &f->startupTime);
    LogicBlock_GetConstant_WLDEC(block, "Level", &f->level);
    LogicBlock_GetConstant_WLDEC(block, "Threshold", &f->threshold);
    LogicBlock_GetConstant_WLDEC(block, "Aggression", &f->aggression);
    LogicBlock_GetStorage_WLDEC(block, "output", &f->output);
    if (instance) *instance = f;
    return 0;
}

bool Logics_AnalogFilter_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_AnalogFilter_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_AnalogFilter_Work(void* instance, int32_t tick, double now) {
    Logics_AnalogFilter* f = (Logics_AnalogFilter*)instance;
    if (!f->input) return;
    if (f->levelIn) f->level = *f->levelIn;
    if (f->thresholdIn) f->threshold = *f->thresholdIn;
    if (f->aggressionIn) f->aggression = *f->aggressionIn;
    if (f->startDeadline == 0) {
        f->startDeadline = now + f->startupTime;
        return;
    }
    if (now < f->startDeadline) return;
    double x = *f->input;
    if (std::isfinite(x)) {
        if (f->lastTime == 0) {
            f->lastTime = now;
            f->lastInput = x;
        }
        if (f->bypass && *f->bypass == 1) {
            f->output = x;
        } else {
            double s = f->level;
            if (std::fabs(x - f->output) < f->threshold) s += f->aggression;
            s *= 1 + (now - f->lastTime) / 1000;
            f->strength = s;
            f->lastInput = x;
            double next = f->output + (x - f->output) / (1 + s);
            if (std::isfinite(next)) f->output = next;
        }
    }
    f->lastTime = now;
    if (tick >= 0) LogicBlock_SetStorage_WLDEC(f->block, "output", f->output, 0);
}

void Logics_AnalogFilter_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_AnalogFilter*)instance);
}
