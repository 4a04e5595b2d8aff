// PulseCounter: a change of the Input byte to 1 adds Factor. The total only
// takes finite sums, so it is always a number the storage can hold.
#include "logics/Logics_PulseCounter.h"

#include "core/NLog.h"

#include <cmath>

// Turns changes of an input byte into a running total that outlives a restart. Initialize loads
// the constants and the stored total, and Work then handles Reset first, an edge second and the
// limit last. Each change of the total is handed to the block storage in the same pass, so output
// and storage stay in step.
static const char LOG_TAG[] = "PulseCounter";

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Output", offsetof(Logics_PulseCounter, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Input", offsetof(Logics_PulseCounter, input)},
    {LOGIC_KIND_BOOL, "Reset", offsetof(Logics_PulseCounter, reset)},
};

int Logics_PulseCounter_Initialize(LogicBlock* block, void** instance) {
    Logics_PulseCounter* s = LogicBlock_NewInstance<Logics_PulseCounter>(
        block, Logics_PulseCounter_GetOutputPtr, Logics_PulseCounter_GetInputPtr, Logics_PulseCounter_Work,
        Logics_PulseCounter_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_WLDEC(block, "Factor", &s->factor);
    LogicBlock_GetConstant_WLDEC(block, "AutoResetAt", &s->autoResetAt);
    LOG_DBG("_PulseCounter->m_AutoResetAt: %2.2f", s->autoResetAt);
    // The stored total is loaded before the first Work, so counting goes on from it rather than
    // from 0.
    LogicBlock_GetStorage_WLDEC(block, "output", &s->output);
    if (instance) *instance = s;
    return 0;
}

bool Logics_PulseCounter_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_PulseCounter_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_PulseCounter_Work(void* instance, int32_t, double) {
    Logics_PulseCounter* s = (Logics_PulseCounter*)instance;
    // Without a connected Input the pass ends here, before Reset is looked at.
    if (!s->input) return;
    if (!s->started) {
        s->started = true;
        s->lastInput = *s->input;
    }
    if (s->reset && *s->reset == 1) {
        // Storage is written only when there is a total to clear, so a Reset held at 1 does not
        // cause a write on each pass.
        if (s->output != 0) {
            s->output = 0;
            LogicBlock_SetStorage_WLDEC(s->block, "output", 0, 0);
        }
        return;
    }
    const uint8_t v = *s->input;
    if (v == s->lastInput) return;
    // Remembered for falling changes too, or the next rise would look like no change. The bytes 0,
    // 1, 1, 0, 1 give two pulses.
    s->lastInput = v;
    if (v != 1) return;
    const double total = s->output + s->factor;
    // A sum that overflows is dropped, and output and storage keep the last finite total.
    if (!std::isfinite(total)) return;
    // The excess over the limit is not carried over: with Factor 4 and AutoResetAt 10 the total
    // runs 4, 8, then 0, since 12 reaches the limit.
    s->output = s->autoResetAt > 0 && total >= s->autoResetAt ? 0 : total;
    LogicBlock_SetStorage_WLDEC(s->block, "output", s->output, 0);
}

void Logics_PulseCounter_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_PulseCounter*)instance);
}
