// InstantaneousCounter: one rectangle per pass (the rate at this pass times
// the time since the previous one). A disabled stretch moves the time base
// on, so it is skipped, not integrated later.
#include "logics/Logics_InstantaneousCounter.h"

#include "core/NLog.h"

#include <cmath>

// Adds rate times elapsed time to a running total that is carried over restarts in block storage.
// Initialize restores the total and settles the divisor, the port tables tie the fields to other
// blocks, and Work does the integration against lastTime, the moment of its previous pass. Work
// divides by timeframe and adds to output without checking them first, so it relies on Initialize
// leaving the one above 0 and the other finite.
static const char LOG_TAG[] = "InstantaneousCounter";

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Output", offsetof(Logics_InstantaneousCounter, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Enable", offsetof(Logics_InstantaneousCounter, enable)},
    {LOGIC_KIND_DEC, "Value", offsetof(Logics_InstantaneousCounter, value)},
    {LOGIC_KIND_DEC, "Factor", offsetof(Logics_InstantaneousCounter, factorIn)},
    {LOGIC_KIND_BOOL, "Reset", offsetof(Logics_InstantaneousCounter, reset)},
};

int Logics_InstantaneousCounter_Initialize(LogicBlock* block, void** instance) {
    Logics_InstantaneousCounter* s = LogicBlock_NewInstance<Logics_InstantaneousCounter>(
        block, Logics_InstantaneousCounter_GetOutputPtr, Logics_InstantaneousCounter_GetInputPtr,
        Logics_InstantaneousCounter_Work, Logics_InstantaneousCounter_Dispose);
    if (!s) return -1;
    // A timeframe of 0 would make every increment infinite or not a number.
    double timeframe = LOGICS_INSTANTANEOUSCOUNTER_TIMEFRAME;
    // Presence is asked for separately so that an absent constant takes the default silently,
    // while one that is there but unusable is logged.
    bool given = LogicBlock_GetConstant(block, "Timeframe", nullptr) != 0;
    // The negated comparison also catches a NaN, for which timeframe <= 0 would be false.
    if (given && (!LogicBlock_GetConstant_WLDEC(block, "Timeframe", &timeframe) || !(timeframe > 0))) {
        LOG_WRN("Block #%u: Timeframe is not a number above 0, %.0f s taken", block->id,
                LOGICS_INSTANTANEOUSCOUNTER_TIMEFRAME);
        timeframe = LOGICS_INSTANTANEOUSCOUNTER_TIMEFRAME;
    }
    s->timeframe = timeframe;
    LogicBlock_GetConstant_WLDEC(block, "Factor", &s->factor);
    LogicBlock_GetStorage_WLDEC(block, "output", &s->output);
    if (!std::isfinite(s->output)) s->output = 0;
    if (instance) *instance = s;
    return 0;
}

bool Logics_InstantaneousCounter_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_InstantaneousCounter_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_InstantaneousCounter_Work(void* instance, int32_t tick, double now) {
    Logics_InstantaneousCounter* s = (Logics_InstantaneousCounter*)instance;
    if (!s->value) return;
    // The first pass only sets the time base, as there is no earlier moment to measure from.
    if (s->lastTime <= 0) {
        s->lastTime = now;
        return;
    }
    if (s->factorIn) s->factor = *s->factorIn;
    if (!s->enable || *s->enable == 1) {
        // With Factor 1 and Timeframe 3600, a Value of 1800 over 2 s adds 1800 x 2 / 3600 = 1.
        const double total = s->output + s->factor * (*s->value * (now - s->lastTime) / s->timeframe);
        if (std::isfinite(total)) s->output = total;
    }
    s->lastTime = now;
    // Reset comes after the addition and before storing, so its pass ends at 0 and a tick stores
    // that 0.
    if (s->reset && *s->reset == 1) s->output = 0;
    if (tick >= 0) LogicBlock_SetStorage_WLDEC(s->block, "output", s->output, 0);
}

void Logics_InstantaneousCounter_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_InstantaneousCounter*)instance);
}
