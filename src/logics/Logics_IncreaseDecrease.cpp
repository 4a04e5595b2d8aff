// IncreaseDecrease: the closing run, then one modelling step per pass from
// the time since the previous one.
#include "logics/Logics_IncreaseDecrease.h"

#include <cmath>

// Estimates an actuator's position from how long its relays have run. Work passes through Disable,
// the closing run and the modelling step in that order, and an earlier stage returns before the
// later ones. Three fields carry the state between passes: startupEnd holds the phase, lastTime
// the start of the next step, and moving a run under way. The relays are cleared at the start of a
// pass and switched on again only where needed.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Position", offsetof(Logics_IncreaseDecrease, position)},
    {LOGIC_KIND_BOOL, "Increase", offsetof(Logics_IncreaseDecrease, increase)},
    {LOGIC_KIND_BOOL, "Decrease", offsetof(Logics_IncreaseDecrease, decrease)},
    {LOGIC_KIND_DEC, "Startup", offsetof(Logics_IncreaseDecrease, startup)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Input", offsetof(Logics_IncreaseDecrease, input)},
    {LOGIC_KIND_BOOL, "Disable", offsetof(Logics_IncreaseDecrease, disable)},
};

int Logics_IncreaseDecrease_Initialize(LogicBlock* block, void** instance) {
    Logics_IncreaseDecrease* s = LogicBlock_NewInstance<Logics_IncreaseDecrease>(
        block, Logics_IncreaseDecrease_GetOutputPtr, Logics_IncreaseDecrease_GetInputPtr,
        Logics_IncreaseDecrease_Work, Logics_IncreaseDecrease_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_WLDEC(block, "Time", &s->time);
    LogicBlock_GetConstant_WLDEC(block, "Max", &s->max);
    LogicBlock_GetConstant_WLDEC(block, "Min", &s->min);
    LogicBlock_GetConstant_WLDEC(block, "Edges", &s->edges);
    LogicBlock_GetConstant_WLDEC(block, "DeadZone", &s->deadZone);
    // A stroke time of 0 or below would run the model backwards.
    if (!(s->time > 0)) s->time = 120.0;
    if (s->deadZone < 0) s->deadZone = 0.2;
    if (instance) *instance = s;
    return 0;
}

bool Logics_IncreaseDecrease_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_IncreaseDecrease_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_IncreaseDecrease_Work(void* instance, int32_t, double now) {
    Logics_IncreaseDecrease* s = (Logics_IncreaseDecrease*)instance;
    s->increase = 0;
    s->decrease = 0;
    if (s->disable && *s->disable == 1) {
        // Moving the time base along keeps the disabled period from being counted as travel in the
        // next step.
        s->lastTime = now;
        return;
    }
    if (s->startupEnd == 0) {
        // This pass only sets the deadline; Decrease comes on with the next enabled pass.
        s->startupEnd = now + s->time;
        s->startup = s->time;
        return;
    }
    if (s->startupEnd > 0) {
        if (now < s->startupEnd) {
            s->position = 0;
            s->decrease = 1;
            s->startup = s->startupEnd - now;
            return;
        }
        // The model starts from here: a pass disabled during the run is no
        // modelling pass.
        s->startupEnd = -1;
        s->startup = 0;
        // With 0 here the first modelling pass records its time without a step, as there is no
        // earlier pass to measure from.
        s->lastTime = 0;
    }
    // No demand, or one that is not a number: the model stays where it is.
    if (!s->input) return;
    if (std::isnan(*s->input)) {
        // The wait for a valid number must not count as travel either.
        s->lastTime = now;
        return;
    }
    if (s->lastTime != 0) {
        double target = *s->input;
        if (target < s->min) target = s->min;
        if (target > s->max) target = s->max;
        // The dead zone decides only whether a run starts; moving then carries it to the target.
        // With a DeadZone of 0.2 and the position at 50, a target of 50.1 starts nothing, while 51
        // starts a run that also covers the last 0.2.
        if (s->moving || std::fabs(s->position - target) > s->deadZone) {
            s->moving = 1;
            // Travel since the previous pass: with a range of 0 to 100 and a Time of 120, a pass
            // after 1.2 s moves the model by 1.
            const double step = (s->max - s->min) / s->time * (now - s->lastTime);
            if (target > s->position) {
                s->increase = 1;
                s->position += step;
                if (target <= s->position) {
                    s->moving = 0;
                    s->position = target;
                }
            } else {
                s->decrease = 1;
                s->position -= step;
                // A target equal to the position also lands in this branch, if the demand moves
                // there during a run: the step overshoots, the position is put back on the target
                // and the run ends.
                if (target >= s->position) {
                    s->moving = 0;
                    s->position = target;
                }
            }
        }
        // This looks at the target alone, so the relay stays on after the model has arrived and
        // holds the actuator against its stop. With Min 0 and Edges 0.2, a target of 0.1 keeps
        // Decrease on, while 0.2 does not.
        if (target < s->min + s->edges)
            s->decrease = 1;
        else if (target > s->max - s->edges)
            s->increase = 1;
    }
    s->lastTime = now;
}

void Logics_IncreaseDecrease_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_IncreaseDecrease*)instance);
}
