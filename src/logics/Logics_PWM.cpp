// PWM: the off phase ends with the output on, the on phase with it off; the
// phase lengths are worked out afresh on every pass from Duty and Interval,
// so a new duty acts on the running phase.
#include "logics/Logics_PWM.h"

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Output", offsetof(Logics_PWM, output)},
    {LOGIC_KIND_DEC, "TimeToNext", offsetof(Logics_PWM, timeToNext)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Duty", offsetof(Logics_PWM, duty)},
    {LOGIC_KIND_DEC, "Interval", offsetof(Logics_PWM, interval)},
};

int Logics_PWM_Initialize(LogicBlock* block, void** instance) {
    Logics_PWM* s = LogicBlock_NewInstance<Logics_PWM>(block, Logics_PWM_GetOutputPtr, Logics_PWM_GetInputPtr,
                                                       Logics_PWM_Work, Logics_PWM_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_WLDEC(block, "Interval", &s->intervalConstant);
    LogicBlock_GetConstant_WLDEC(block, "MinWidth", &s->minWidth);
    LogicBlock_GetConstant_BOOL(block, "StartMode", &s->startMode);
    if (instance) *instance = s;
    return 0;
}

bool Logics_PWM_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_PWM_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_PWM_Work(void* instance, int32_t, double now) {
    Logics_PWM* s = (Logics_PWM*)instance;
    if (!s->duty) return;
    const double d = *s->duty;
    const double I = s->interval ? *s->interval : s->intervalConstant;
    if (d <= 0 || d >= 100) {
        s->output = d > 0 ? 1 : 0;
        s->timeToNext = 0;
        return;
    }
    double onTime = d / 100 * I;
    double offTime = I - onTime;
    if (s->minWidth > onTime) {
        onTime = s->minWidth;
        offTime = I - s->minWidth;
    } else if (s->minWidth > offTime) {
        offTime = s->minWidth;
        onTime = I - s->minWidth;
    }
    if (s->phaseStart < 0) {
        // The first phase: StartMode true times a whole off phase from this
        // pass; false switches on at once, whatever the monotonic time (the
        // off phase "before" the first pass is over even just after boot).
        s->phaseStart = now;
        if (!s->startMode) {
            s->output = 1;
            s->timeToNext = 0;
            return;
        }
    }
    const double phase = s->output ? onTime : offTime;
    s->timeToNext = s->phaseStart + phase - now;
    if (now >= s->phaseStart + phase) {
        s->phaseStart = now;
        s->output = s->output ? 0 : 1;
    }
    if (!(s->timeToNext > 0)) s->timeToNext = 0;
}

void Logics_PWM_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_PWM*)instance);
}
