// Dimmer: every pass sets up the working range from the constants and the
// connected range inputs, runs the eleven handlers in order (the last one
// that acts wins) and clamps the level: above the maximum to the maximum,
// below the off value to the off value, between the off value and the
// minimum up to the minimum.
//
// A Speed that is negative acts as 0 (a full ramp at once) rather than
// ramping the wrong way; MaxValue, MinValue or Speed inputs that are not a
// number leave the configured value in force for the pass.
#include "logics/Logics_Dimmer.h"

#include <cmath>

// Controls a dimmer level from push buttons, set commands and a decimal input. Work rebuilds the
// working range, lets each handler change the shared output in table order, then clamps it and
// derives the flags. Push, Up and Down ramp through Logics_Dimmer_Fade and share fadeTime, while
// Push and Toogle share Switch for on and off. The deadlines and fadeTime hold absolute times in
// which 0 means not running, and lastLevel carries the level to return to.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Output", offsetof(Logics_Dimmer, output)},
    {LOGIC_KIND_DEC, "Delay", offsetof(Logics_Dimmer, delayLeft)},
    {LOGIC_KIND_BOOL, "Active", offsetof(Logics_Dimmer, active)},
    {LOGIC_KIND_BOOL, "AtMax", offsetof(Logics_Dimmer, atMax)},
    {LOGIC_KIND_BOOL, "AtMin", offsetof(Logics_Dimmer, atMin)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Push", offsetof(Logics_Dimmer, push)},
    {LOGIC_KIND_BOOL, "Toogle", offsetof(Logics_Dimmer, toogle)},
    {LOGIC_KIND_BOOL, "Up", offsetof(Logics_Dimmer, up)},
    {LOGIC_KIND_BOOL, "Down", offsetof(Logics_Dimmer, down)},
    {LOGIC_KIND_BOOL, "SetMax", offsetof(Logics_Dimmer, setMax)},
    {LOGIC_KIND_BOOL, "SetMin", offsetof(Logics_Dimmer, setMin)},
    {LOGIC_KIND_BOOL, "SetLast", offsetof(Logics_Dimmer, setLast)},
    {LOGIC_KIND_BOOL, "SetOff", offsetof(Logics_Dimmer, setOff)},
    {LOGIC_KIND_BOOL, "SetInput", offsetof(Logics_Dimmer, setInput)},
    {LOGIC_KIND_BOOL, "HoldInput", offsetof(Logics_Dimmer, holdInput)},
    {LOGIC_KIND_BOOL, "TempInput", offsetof(Logics_Dimmer, tempInput)},
    {LOGIC_KIND_DEC, "Input", offsetof(Logics_Dimmer, input)},
    {LOGIC_KIND_DEC, "MaxValue", offsetof(Logics_Dimmer, maxValueIn)},
    {LOGIC_KIND_DEC, "MinValue", offsetof(Logics_Dimmer, minValueIn)},
    {LOGIC_KIND_DEC, "Speed", offsetof(Logics_Dimmer, speedIn)},
};

int Logics_Dimmer_Initialize(LogicBlock* block, void** instance) {
    Logics_Dimmer* d = LogicBlock_NewInstance<Logics_Dimmer>(block, Logics_Dimmer_GetOutputPtr,
                                                             Logics_Dimmer_GetInputPtr, Logics_Dimmer_Work,
                                                             Logics_Dimmer_Dispose);
    if (!d) return -1;
    LogicBlock_GetConstant_WLDEC(block, "MaxValue", &d->maxValue);
    LogicBlock_GetConstant_WLDEC(block, "MinValue", &d->minValue);
    LogicBlock_GetConstant_WLDEC(block, "OffValue", &d->offValue);
    LogicBlock_GetConstant_WLDEC(block, "Speed", &d->speedValue);
    LogicBlock_GetConstant_WLDEC(block, "Delay", &d->delayValue);
    // Deadlines are formed as now plus delay, so a negative delay would place them in the past.
    if (d->delayValue < 0) d->delayValue = 0;
    if (instance) *instance = d;
    return 0;
}

bool Logics_Dimmer_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Dimmer_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

static bool IsOne(const uint8_t* in) {
    return in && *in == 1;
}

// Short push and Toogle: off when on (remembering the level), else back on.
static void Switch(Logics_Dimmer* d) {
    // With off at 0 and a level of 60, one call stores 60 and goes to 0, and the next returns to
    // 60. A level equal to off counts as off.
    if (d->output > d->off) {
        d->lastLevel = d->output;
        d->output = d->off;
    } else {
        d->output = d->lastLevel;
    }
}

// Direction 0 ramps up, anything else down. The first call after fadeTime was cleared only records
// the time, so callers clear it to start a new ramp without counting the idle time before it. The
// result may overshoot; Work clamps it after the handlers.
void Logics_Dimmer_Fade(Logics_Dimmer* d, int32_t direction, double now) {
    if (d->fadeTime > 0) {
        // Speed is the time for the full range: from 0 to 100 with speed 10, a pass 0.5 s after
        // the last one moves the level by 5.
        double step = (d->max - d->min) / d->speed * (now - d->fadeTime);
        d->output += direction == 0 ? step : -step;
    }
    d->fadeTime = now;
}

// The wait at an end of the range, after which the ramp turns to `next`.
static void WaitAtEnd(Logics_Dimmer* d, int32_t next, double now) {
    // Set on the first pass at the end only, so later passes count down to a fixed moment. The
    // ramp branches in WorkPush clear it again once the level moves.
    if (d->endDeadline == 0) d->endDeadline = now + d->delay;
    if (now >= d->endDeadline) {
        d->delayLeft = 0;
        // Clearing the ramp time keeps the wait from being counted as ramp time after the turn.
        d->fadeTime = 0;
        d->direction = next;
    } else {
        d->delayLeft = d->endDeadline - now;
    }
}

// A press shorter than the delay switches on or off, a longer one ramps for as long as it is held,
// and a second press soon after a short one reverses the ramp direction. Pressing and releasing
// are told apart by pressDeadline and releaseWindow.
void Logics_Dimmer_WorkPush(Logics_Dimmer* d, double now) {
    if (!d->push) return;
    if (*d->push == 1) {
        if (d->releaseWindow > 0) { // a second push: the ramp turns
            d->releaseWindow = 0;
            d->direction = d->direction == 0 ? 1 : 0;
        }
        // First pass of a press: starts the delay and clears leftovers of an earlier ramp or wait.
        if (d->pressDeadline == 0) {
            d->pressDeadline = now + d->delay;
            d->endDeadline = 0;
            d->fadeTime = 0;
            return;
        }
        if (now < d->pressDeadline) {
            d->delayLeft = d->pressDeadline - now;
            return;
        }
        d->delayLeft = 0;
        if (d->direction == 0) {
            if (d->output < d->max) {
                Logics_Dimmer_Fade(d, 0, now);
                d->endDeadline = 0;
            } else {
                WaitAtEnd(d, 1, now);
            }
        } else {
            if (d->output > d->min) {
                Logics_Dimmer_Fade(d, 1, now);
                d->endDeadline = 0;
            } else {
                WaitAtEnd(d, 0, now);
            }
        }
        return;
    }
    if (d->releaseWindow == 0) {
        // Only a release before the deadline opens the window. With delay 1, a press at 10 sets
        // the deadline to 11; a release at 10.3 opens the window until 10.8, and Switch runs then
        // unless a new press comes first. A release after 11 just ends the ramp and keeps the
        // level.
        if (0 < d->pressDeadline && now < d->pressDeadline) d->releaseWindow = now + d->delay / 2;
        d->delayLeft = 0;
    } else if (now >= d->releaseWindow) { // no second push came
        d->releaseWindow = 0;
        Switch(d);
    } else {
        d->delayLeft = d->releaseWindow - now;
    }
    // Cleared after the test above, so that one release cannot open the window twice and the next
    // press starts afresh.
    d->pressDeadline = 0;
}

void Logics_Dimmer_WorkToggle(Logics_Dimmer* d, double) {
    if (!d->toogle) return;
    if (*d->toogle != 1) {
        d->toogleLatch = 0;
        return;
    }
    // The latch makes a held input switch once; it must leave 1 before it can switch again.
    if (d->toogleLatch) return;
    d->toogleLatch = 1;
    Switch(d);
}

static void Ramp(Logics_Dimmer* d, const uint8_t* in, uint8_t* latch, int32_t direction, double now) {
    if (!in) return;
    if (*in != 1) {
        *latch = 0;
        return;
    }
    if (!*latch) {
        // Up, Down and Push share fadeTime, so a new ramp drops the time another one left there,
        // which would otherwise cause a jump.
        d->fadeTime = 0;
        *latch = 1;
    }
    Logics_Dimmer_Fade(d, direction, now);
}

void Logics_Dimmer_WorkUp(Logics_Dimmer* d, double now) {
    Ramp(d, d->up, &d->upLatch, 0, now);
}

void Logics_Dimmer_WorkDown(Logics_Dimmer* d, double now) {
    Ramp(d, d->down, &d->downLatch, 1, now);
}

void Logics_Dimmer_WorkSetMax(Logics_Dimmer* d, double) {
    if (IsOne(d->setMax)) d->output = d->max;
}

void Logics_Dimmer_WorkSetMin(Logics_Dimmer* d, double) {
    if (IsOne(d->setMin)) d->output = d->min;
}

void Logics_Dimmer_WorkSetLast(Logics_Dimmer* d, double) {
    if (IsOne(d->setLast)) d->output = d->lastLevel;
}

void Logics_Dimmer_WorkSetOff(Logics_Dimmer* d, double) {
    if (IsOne(d->setOff)) d->output = d->off;
}

// Copies Input once per change of SetInput to 1, so other handlers can move the level afterwards.
// The latch is left alone while Input is unconnected.
void Logics_Dimmer_WorkSetInput(Logics_Dimmer* d, double) {
    if (!d->setInput || !d->input) return;
    if (*d->setInput != 1) {
        d->setInputLatch = 0;
        return;
    }
    if (d->setInputLatch) return;
    d->setInputLatch = 1;
    d->output = *d->input;
}

void Logics_Dimmer_WorkHoldInput(Logics_Dimmer* d, double) {
    // Has no latch, so Input overrides the earlier handlers on every pass while HoldInput is 1.
    if (d->holdInput && d->input && *d->holdInput == 1) d->output = *d->input;
}

void Logics_Dimmer_WorkTempInput(Logics_Dimmer* d, double) {
    if (!d->tempInput || !d->input) return;
    if (*d->tempInput == 1) {
        if (d->tempInputLatch) return;
        d->tempInputLatch = 1;
        // Saves the level for the return: from 30 with Input 80 the level goes to 80, then back to
        // 30 when TempInput ends. The field is shared with Switch, which overwrites the saved
        // level if it turns the dimmer off meanwhile.
        d->lastLevel = d->output;
        d->output = *d->input;
    } else if (d->tempInputLatch) {
        d->tempInputLatch = 0;
        d->output = d->lastLevel;
    }
}

typedef void (*Logics_Dimmer_Handler)(Logics_Dimmer* d, double now);
// The order is the priority, because each handler overwrites the same output; moving an entry
// changes which command prevails.
static const Logics_Dimmer_Handler g_Handlers[] = {
    Logics_Dimmer_WorkPush,   Logics_Dimmer_WorkToggle,   Logics_Dimmer_WorkUp,       Logics_Dimmer_WorkDown,
    Logics_Dimmer_WorkSetMax, Logics_Dimmer_WorkSetMin,   Logics_Dimmer_WorkSetLast,  Logics_Dimmer_WorkSetOff,
    Logics_Dimmer_WorkSetInput, Logics_Dimmer_WorkHoldInput, Logics_Dimmer_WorkTempInput,
};

void Logics_Dimmer_Work(void* instance, int32_t, double now) {
    Logics_Dimmer* d = (Logics_Dimmer*)instance;
    // The working values restart from the constants on every pass, so a range input stops counting
    // as soon as it is disconnected.
    d->max = d->maxValue;
    d->min = d->minValue;
    d->speed = d->speedValue;
    d->delay = d->delayValue;
    d->off = d->offValue;
    // Keeps a return to the last level from landing below the configured minimum; a connected
    // MinValue is read only afterwards and plays no part here.
    if (d->min > d->lastLevel) d->lastLevel = d->min;
    if (d->maxValueIn && !std::isnan(*d->maxValueIn)) d->max = *d->maxValueIn;
    if (d->minValueIn && !std::isnan(*d->minValueIn)) d->min = *d->minValueIn;
    if (d->speedIn && !std::isnan(*d->speedIn)) d->speed = *d->speedIn;
    if (d->speed < 0) d->speed = 0;
    // These two steps, in this order, give off <= min <= max. With off 10, min 5 and max 8, min
    // becomes 10 and then max 10.
    if (d->off > d->min) d->min = d->off;
    if (d->min > d->max) d->max = d->min;

    for (Logics_Dimmer_Handler handler : g_Handlers) handler(d, now);

    // NaN, which Input may deliver, fails every ordering comparison and would pass the limits
    // below, so it becomes 0 first and is then limited like other levels.
    if (std::isnan(d->output)) d->output = 0;
    // With off 0, min 10 and max 100, 120 becomes 100, -5 becomes 0 and 4 becomes 10, while
    // exactly 0 stays off.
    if (d->output > d->max)
        d->output = d->max;
    else if (d->output < d->off)
        d->output = d->off;
    else if (d->output != d->off && d->output < d->min)
        d->output = d->min;
    // Exact comparison works because the limits above assign these very values. When off equals
    // min, a level there sets AtMin while Active is 0.
    d->atMax = d->output == d->max;
    d->atMin = d->output == d->min;
    d->active = d->output != d->off;
}

void Logics_Dimmer_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_Dimmer*)instance);
}
