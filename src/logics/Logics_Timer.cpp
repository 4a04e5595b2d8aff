// Timer: the common part of a pass (signal, period input, Toggle edge) and
// one routine per type. Types 1-3 end a period when now is strictly past
// start + T, types 4-7 when now reaches it.
#include "logics/Logics_Timer.h"

#include <cmath>
#include <iterator>

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Active", offsetof(Logics_Timer, active)},
    {LOGIC_KIND_DEC, "Time", offsetof(Logics_Timer, remaining)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Enabled", offsetof(Logics_Timer, enabled)},
    {LOGIC_KIND_BOOL, "Reset", offsetof(Logics_Timer, reset)},
    {LOGIC_KIND_BOOL, "Toggle", offsetof(Logics_Timer, toggle)},
    {LOGIC_KIND_DEC, "Time", offsetof(Logics_Timer, timeIn)},
};

typedef void (*Logics_Timer_Routine)(Logics_Timer* s, bool signal, double now);
static const Logics_Timer_Routine g_Routines[] = {
    nullptr,
    Logics_Timer_Internal_Work_RetrigPulse,
    Logics_Timer_Internal_Work_OnDelay,
    Logics_Timer_Internal_Work_OnDelay,
    Logics_Timer_Internal_Work_OffDelay,
    Logics_Timer_Internal_Work_MinOn,
    Logics_Timer_Internal_Work_MinOff,
    Logics_Timer_Internal_Work_MaxOn,
};

int Logics_Timer_Initialize(LogicBlock* block, void** instance) {
    Logics_Timer* s = LogicBlock_NewInstance<Logics_Timer>(block, Logics_Timer_GetOutputPtr, Logics_Timer_GetInputPtr,
                                                           Logics_Timer_Work, Logics_Timer_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_ENUM(block, "Type", &s->type);
    LogicBlock_GetConstant_WLDEC(block, "Time", &s->period);
    if (instance) *instance = s;
    return 0;
}

bool Logics_Timer_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Timer_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

static bool On(const uint8_t* input) {
    return input && *input == 1;
}

static void Cancel(Logics_Timer* s) {
    s->active = 0;
    s->remaining = 0;
    s->running = 0;
    s->resetHold = 0;
    s->retriggerEdge = 0;
    s->start = 0;
}

void Logics_Timer_Work(void* instance, int32_t, double now) {
    Logics_Timer* s = (Logics_Timer*)instance;
    if (s->type == 0 || s->type >= std::size(g_Routines)) return;
    bool signal = !s->enabled || *s->enabled == 1;
    // A period input that is not a number leaves the period as it was.
    if (s->timeIn && !std::isnan(*s->timeIn)) s->period = *s->timeIn;
    if (s->toggle) {
        if (*s->toggle != 1) {
            s->toggleEdge = 0;
        } else if (!s->toggleEdge) {
            s->toggleEdge = 1;
            if (s->active) {
                Cancel(s);
                return;
            }
            signal = true;
        }
    }
    g_Routines[s->type](s, signal, now);
}

// Not running: a true signal starts a period with Active on, a false one
// leaves the timer idle; remaining shows the whole period either way.
static void StartOrIdle(Logics_Timer* s, bool signal, double now) {
    if (signal) {
        s->start = now;
        s->active = 1;
        s->running = 1;
    } else {
        s->active = 0;
    }
    s->remaining = s->period;
}

static void Stop(Logics_Timer* s, double remaining) {
    s->active = 0;
    s->remaining = remaining;
    s->start = 0;
    s->running = 0;
}

static void CountDown(Logics_Timer* s, double now) {
    s->remaining = s->period - (now - s->start);
}

void Logics_Timer_Internal_Work_RetrigPulse(Logics_Timer* s, bool signal, double now) {
    if (!s->running) {
        if (s->resetHold && (signal || On(s->reset))) return;
        StartOrIdle(s, signal, now);
        s->resetHold = 0;
        return;
    }
    if (On(s->reset)) {
        Stop(s, s->period);
        s->resetHold = 1;
        return;
    }
    if (now > s->start + s->period) {
        // Expired: while the signal stays true the timer stays here, off.
        s->active = 0;
        s->remaining = 0;
        s->start = 0;
        if (!signal) s->running = 0;
        return;
    }
    if (signal && !s->retriggerEdge) {
        s->start = now;
        s->active = 1;
        s->resetHold = 0;
        s->retriggerEdge = 1;
    }
    if (!signal) s->retriggerEdge = 0;
    CountDown(s, now);
}

void Logics_Timer_Internal_Work_OnDelay(Logics_Timer* s, bool signal, double now) {
    if (!s->running) {
        StartOrIdle(s, signal, now);
        s->active = 0;
        return;
    }
    if (On(s->reset)) return Stop(s, s->period);
    if (s->type == 2 && !signal) return Stop(s, 0);
    if (now > s->start + s->period) {
        s->active = 1;
        s->remaining = 0;
    } else {
        CountDown(s, now);
    }
}

void Logics_Timer_Internal_Work_OffDelay(Logics_Timer* s, bool signal, double now) {
    if (On(s->reset)) return Stop(s, s->period);
    if (!s->running || signal) return StartOrIdle(s, signal, now);
    if (now >= s->start + s->period) {
        // Off; the timer stays running until the signal rises again.
        s->active = 0;
        s->remaining = 0;
    } else {
        CountDown(s, now);
    }
}

void Logics_Timer_Internal_Work_MinOn(Logics_Timer* s, bool signal, double now) {
    if (!s->running) return StartOrIdle(s, signal, now);
    const bool over = now >= s->start + s->period;
    if (over) {
        s->remaining = 0;
        if (!signal) Stop(s, 0);
    } else {
        CountDown(s, now);
    }
}

void Logics_Timer_Internal_Work_MinOff(Logics_Timer* s, bool signal, double now) {
    if (!s->running) {
        StartOrIdle(s, signal, now);
        s->start = 0; // no off period is timed yet
        return;
    }
    if (s->start > 0) {
        // An off period is being timed.
        if (now < s->start + s->period) {
            s->active = 0;
            CountDown(s, now);
            return;
        }
        s->start = 0;
        s->remaining = s->period;
        s->active = signal ? 1 : 0;
        if (!signal) s->running = 0;
        return;
    }
    if (signal) {
        s->active = 1;
    } else {
        s->start = now;
        s->active = 0;
    }
    s->remaining = s->period;
}

void Logics_Timer_Internal_Work_MaxOn(Logics_Timer* s, bool signal, double now) {
    if (!s->running) {
        if (signal) return StartOrIdle(s, signal, now);
        s->active = 0; // remaining stays as it was
        return;
    }
    if (!signal) return Stop(s, 0);
    if (now >= s->start + s->period) {
        // No restart until the signal has been false.
        s->active = 0;
        s->remaining = 0;
    } else {
        CountDown(s, now);
    }
}

void Logics_Timer_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_Timer*)instance);
}
