// Pulser: on and off phases timed from the previous switch instant.
#include "logics/Logics_Pulser.h"

// Drives a two-state output from a schedule held in nextSwitch and reports the time left to the
// next change. Work first handles Enabled and Reset, then refreshes the periods, and finally
// either switches or updates the countdown. Clearing started is how both disabling and a Reset
// edge ask for a fresh on phase. The caller supplies the time, so the block reads no clock itself.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "State", offsetof(Logics_Pulser, state)},
    {LOGIC_KIND_DEC, "TimeToOn", offsetof(Logics_Pulser, timeToOn)},
    {LOGIC_KIND_DEC, "TimeToOff", offsetof(Logics_Pulser, timeToOff)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Enabled", offsetof(Logics_Pulser, enabled)},
    {LOGIC_KIND_BOOL, "Reset", offsetof(Logics_Pulser, reset)},
    {LOGIC_KIND_DEC, "OnPeriod", offsetof(Logics_Pulser, onIn)},
    {LOGIC_KIND_DEC, "OffPeriod", offsetof(Logics_Pulser, offIn)},
};

// A period of at least the minimum; not a number counts as the minimum.
static double Period(double seconds) {
    // Keeps both phases longer than zero, so adding one moves nextSwitch forward; 0 or -5 becomes
    // 0.001.
    return seconds >= LOGICS_PULSER_MIN_PERIOD ? seconds : LOGICS_PULSER_MIN_PERIOD;
}

int Logics_Pulser_Initialize(LogicBlock* block, void** instance) {
    Logics_Pulser* s = LogicBlock_NewInstance<Logics_Pulser>(block, Logics_Pulser_GetOutputPtr,
                                                             Logics_Pulser_GetInputPtr, Logics_Pulser_Work,
                                                             Logics_Pulser_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_WLDEC(block, "OnPeriod", &s->onPeriod);
    LogicBlock_GetConstant_WLDEC(block, "OffPeriod", &s->offPeriod);
    s->onPeriod = Period(s->onPeriod);
    s->offPeriod = Period(s->offPeriod);
    if (instance) *instance = s;
    return 0;
}

bool Logics_Pulser_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Pulser_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_Pulser_Work(void* instance, int32_t, double now) {
    Logics_Pulser* s = (Logics_Pulser*)instance;
    // A connected byte other than 1 disables the block. With started and nextSwitch cleared, the
    // first pass after enabling turns the output on and starts a new time grid.
    if (s->enabled && *s->enabled != 1) {
        s->state = 0;
        s->timeToOn = 0;
        s->timeToOff = 0;
        s->started = 0;
        s->nextSwitch = 0;
        s->resetEdge = 0;
        return;
    }
    if (s->reset) {
        if (*s->reset != 1) {
            s->resetEdge = 0;
        } else if (!s->resetEdge) {
            // Only the edge clears the schedule; resetEdge stops a held Reset from restarting the
            // phase on each pass. The code below still runs in this pass, so the output is on
            // again before Work returns.
            s->state = 0;
            s->started = 0;
            s->nextSwitch = 0;
            s->resetEdge = 1;
        }
    }
    // Inputs are limited again on each pass, because the values behind the pointers can change at
    // run time.
    if (s->offIn) s->offPeriod = Period(*s->offIn);
    if (s->onIn) s->onPeriod = Period(*s->onIn);
    // The phase now running, the one after it, and the outputs that show them.
    const double running = s->state ? s->onPeriod : s->offPeriod;
    const double following = s->state ? s->offPeriod : s->onPeriod;
    // Chosen before state flips: while on, TimeToOff is the countdown to the coming switch and
    // TimeToOn belongs to the phase after it.
    double* untilSwitch = s->state ? &s->timeToOff : &s->timeToOn;
    double* untilBack = s->state ? &s->timeToOn : &s->timeToOff;
    if (!s->started || now >= s->nextSwitch) {
        *untilSwitch = 0;
        *untilBack = following;
        // With on 2 s and off 3 s, a first pass at 10 sets nextSwitch to 12. A late pass at 12.4
        // switches off and sets 15, not 15.4, so the delay does not add up. Zero means there is no
        // grid yet, and now becomes its start.
        s->nextSwitch = (s->nextSwitch == 0 ? now : s->nextSwitch) + following;
        s->state = s->state ? 0 : 1;
        s->started = 1;
        return;
    }
    *untilBack = 0;
    *untilSwitch = s->nextSwitch - now;
    // If 8 s are left and the period drops to 2 s, the phase ends 2 s from now. A lengthened
    // period does not move the switch already planned; it counts from the next phase of that kind.
    if (*untilSwitch > running) {
        // The running phase was shortened: it now ends one new period from here.
        *untilSwitch = running;
        s->nextSwitch = now + running;
    }
}

void Logics_Pulser_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_Pulser*)instance);
}
