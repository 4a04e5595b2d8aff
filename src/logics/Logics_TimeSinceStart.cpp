// TimeSinceStart: output DEC "Time", no inputs; see Logics_ClockBlock.
#include "logics/Logics_TimeSinceStart.h"

#include "logics/Logics_ClockBlock.h"

#include "core/portability.h"

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Time", offsetof(Logics_ClockBlock, value)},
};

int Logics_TimeSinceStart_Initialize(LogicBlock* block, void** instance) {
    Logics_ClockBlock* s =
        Logics_ClockBlock_New(block, Logics_TimeSinceStart_GetOutputPtr, Logics_TimeSinceStart_Work);
    if (!s) return -1;
    s->start = (double)SystemMonotonicMS() / 1000.0;
    if (instance) *instance = s;
    return 0;
}
bool Logics_TimeSinceStart_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}
bool Logics_TimeSinceStart_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return Logics_ClockBlock_GetInputPtr(instance, kind, name, slot);
}
void Logics_TimeSinceStart_Work(void* instance, int32_t, double now) {
    Logics_ClockBlock* s = (Logics_ClockBlock*)instance;
    s->value = now - s->start;
}
void Logics_TimeSinceStart_Dispose(void* instance) {
    Logics_ClockBlock_Dispose(instance);
}
