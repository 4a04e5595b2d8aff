// MinOnMinOff: one pass follows a changed Input and starts the hold; the
// pass that finds the hold over only releases it, so a differing Input is
// taken on the pass after. Both stored values are written on every change,
// "nextTime" with an immediate flush.
#include "logics/Logics_MinOnMinOff.h"

#include "core/portability.h"

#include <algorithm>
#include <cmath>

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Output", offsetof(Logics_MinOnMinOff, output)},
    {LOGIC_KIND_BOOL, "Blocked", offsetof(Logics_MinOnMinOff, blocked)},
    {LOGIC_KIND_DEC, "Time", offsetof(Logics_MinOnMinOff, time)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Input", offsetof(Logics_MinOnMinOff, input)},
    {LOGIC_KIND_DEC, "MinOn", offsetof(Logics_MinOnMinOff, minOnIn)},
    {LOGIC_KIND_DEC, "MinOff", offsetof(Logics_MinOnMinOff, minOffIn)},
};

int Logics_MinOnMinOff_Initialize(LogicBlock* block, void** instance) {
    Logics_MinOnMinOff* s = LogicBlock_NewInstance<Logics_MinOnMinOff>(
        block, Logics_MinOnMinOff_GetOutputPtr, Logics_MinOnMinOff_GetInputPtr, Logics_MinOnMinOff_Work,
        Logics_MinOnMinOff_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_WLDEC(block, "MinOn", &s->minOn);
    LogicBlock_GetConstant_WLDEC(block, "MinOff", &s->minOff);
    uint8_t stored = 0;
    if (LogicBlock_GetStorage_Bool(block, "currentOutput", &stored) == 0) s->output = stored ? 1 : 0;
    LogicBlock_GetStorage_WLDEC(block, "nextTime", &s->nextTime);
    if (instance) *instance = s;
    return 0;
}

bool Logics_MinOnMinOff_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_MinOnMinOff_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

// A minimum time that is not a finite number of at least 0 holds nothing.
static double MinimumTime(const double* input, double constant) {
    double t = input ? *input : constant;
    return std::isfinite(t) && t > 0 ? t : 0;
}

static void Store(Logics_MinOnMinOff* s) {
    LogicBlock_SetStorage_Bool(s->block, "currentOutput", s->output, 0);
    LogicBlock_SetStorage_WLDEC(s->block, "nextTime", s->nextTime, 1);
}

void Logics_MinOnMinOff_Work(void* instance, int32_t, double) {
    Logics_MinOnMinOff* s = (Logics_MinOnMinOff*)instance;
    if (!s->input) {
        s->output = 0;
        s->time = 0;
        return;
    }
    const double minOn = MinimumTime(s->minOnIn, s->minOn);
    const double minOff = MinimumTime(s->minOffIn, s->minOff);
    const double nowWall = (double)SystemTimeMS() / 1000.0;
    const double longest = std::max(minOn, minOff);
    if (s->nextTime != 0 && !(s->nextTime <= nowWall + longest)) {
        s->nextTime = nowWall + longest;
        Store(s);
    }
    if (!s->firstPass) {
        // The restored state stands for this pass; only the display follows it.
        s->firstPass = 1;
    } else if (s->nextTime != 0) {
        if (nowWall >= s->nextTime) {
            s->nextTime = 0;
            Store(s);
        }
    } else {
        const uint8_t in = *s->input == 1 ? 1 : 0;
        if (in != s->output) {
            s->nextTime = nowWall + (in ? minOn : minOff);
            s->output = in;
            Store(s);
        }
    }
    if (s->nextTime > nowWall) {
        s->blocked = 1;
        s->time = s->nextTime - nowWall;
    } else {
        s->blocked = 0;
        s->time = 0;
    }
}

void Logics_MinOnMinOff_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_MinOnMinOff*)instance);
}
