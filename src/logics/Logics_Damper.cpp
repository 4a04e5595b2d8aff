// Damper: each pass moves Output toward Input by rate x the time since the
// previous pass, never past Input.
//
// The rate is the magnitude of Span / Time, so a negative Span or Time still
// moves toward Input, never away from it. An Input that is not a number, or
// a rate that is not (a Span or Time input that is not a number), holds
// Output where it is instead of jumping it to 0. While Set holds Output on
// Input, or a Span or Time of 0 lets it follow, the time base moves along:
// when damping is back its first step covers one pass, not the whole time
// Output followed Input.
#include "logics/Logics_Damper.h"

#include <cmath>

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Output", offsetof(Logics_Damper, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Input", offsetof(Logics_Damper, input)},
    {LOGIC_KIND_BOOL, "Set", offsetof(Logics_Damper, set)},
    {LOGIC_KIND_BOOL, "Pause", offsetof(Logics_Damper, pause)},
    {LOGIC_KIND_DEC, "Span", offsetof(Logics_Damper, spanIn)},
    {LOGIC_KIND_DEC, "Time", offsetof(Logics_Damper, timeIn)},
};

static double Rate(const Logics_Damper* d) {
    return std::fabs(d->span / d->time);
}

int Logics_Damper_Initialize(LogicBlock* block, void** instance) {
    Logics_Damper* d = LogicBlock_NewInstance<Logics_Damper>(block, Logics_Damper_GetOutputPtr,
                                                             Logics_Damper_GetInputPtr, Logics_Damper_Work,
                                                             Logics_Damper_Dispose);
    if (!d) return -1;
    LogicBlock_GetConstant_WLDEC(block, "Span", &d->span);
    LogicBlock_GetConstant_WLDEC(block, "Time", &d->time);
    LogicBlock_GetConstant_WLDEC(block, "Acceleration", &d->acceleration);
    LogicBlock_GetConstant_WLDEC(block, "Break", &d->brake);
    d->rate = Rate(d);
    if (instance) *instance = d;
    return 0;
}

bool Logics_Damper_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Damper_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

// A connected input that differs from the field (or is not a number) replaces it.
static bool Take(const double* in, double* field) {
    if (!in) return false;
    double v = *in;
    if (v == *field) return false;
    *field = v;
    return true;
}

static void Step(Logics_Damper* d, double now) {
    double x = *d->input;
    if (d->set && *d->set == 1) {
        if (!std::isnan(x)) d->output = x;
        d->lastTime = now;
        return;
    }
    if (d->pause && *d->pause == 1) {
        d->lastTime = now;
        return;
    }
    bool changed = Take(d->spanIn, &d->span);
    changed = Take(d->timeIn, &d->time) || changed;
    if (d->span == 0 || d->time == 0) {
        if (!std::isnan(x)) d->output = x;
        d->lastTime = now;
        return;
    }
    if (changed) d->rate = Rate(d);
    double step = d->rate * (now - d->lastTime);
    if (!std::isnan(x) && !std::isnan(step)) {
        if (x > d->output) {
            d->output += step;
            if (d->output > x) d->output = x;
        } else {
            d->output -= step;
            if (d->output < x) d->output = x;
        }
    }
    d->lastTime = now;
}

void Logics_Damper_Work(void* instance, int32_t, double now) {
    Logics_Damper* d = (Logics_Damper*)instance;
    if (d->lastTime == 0) {
        d->lastTime = now;
        return;
    }
    if (d->input) Step(d, now);
    if (std::isnan(d->output)) d->output = 0;
}

void Logics_Damper_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_Damper*)instance);
}
