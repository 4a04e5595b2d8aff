// TimeCounter: accumulates the time its input is on, kept in block storage.
#include "logics/Logics_TimeCounter.h"

#include "core/NLog.h"

#include <cmath>

static const char LOG_TAG[] = "Logics";

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Time", offsetof(Logics_TimeCounter, total)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Active", offsetof(Logics_TimeCounter, active)},
    {LOGIC_KIND_BOOL, "Reset", offsetof(Logics_TimeCounter, reset)},
};

int Logics_TimeCounter_Initialize(LogicBlock* block, void** instance) {
    Logics_TimeCounter* s = LogicBlock_NewInstance<Logics_TimeCounter>(
        block, Logics_TimeCounter_GetOutputPtr, Logics_TimeCounter_GetInputPtr, Logics_TimeCounter_Work,
        Logics_TimeCounter_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_BOOL(block, "Persistent", &s->persistent);
    LogicBlock_GetStorage_WLDEC(block, "time", &s->total); // stays 0 when none is stored
    if (instance) *instance = s;
    return 0;
}

bool Logics_TimeCounter_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_TimeCounter_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_TimeCounter_Work(void* instance, int32_t tick, double now) {
    Logics_TimeCounter* s = (Logics_TimeCounter*)instance;
    if (s->active) {
        if (*s->active == 1) {
            double step = now - s->lastTime;
            if (s->lastTime > 0 && step > 0 && std::isfinite(step)) s->total += step;
            s->lastTime = now;
        } else {
            s->lastTime = 0;
        }
    }
    if (s->reset && *s->reset == 1) {
        s->total = 0;
        s->lastTime = 0;
    }
    if (tick < 0) return;
    if (!std::isfinite(s->total)) {
        if (!s->loggedNotFinite)
            LOG_WRN("TimeCounter block #%u: total %f is not stored", s->block->id, s->total);
        s->loggedNotFinite = 1;
        return;
    }
    LogicBlock_SetStorage_WLDEC(s->block, "time", s->total, 0); // an unchanged total marks nothing
}

void Logics_TimeCounter_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_TimeCounter*)instance);
}
