// TimeSinceBoot: output DEC "Time", no inputs; see Logics_ClockBlock.
#include "logics/Logics_TimeSinceBoot.h"

#include "logics/Logics_ClockBlock.h"

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Time", offsetof(Logics_ClockBlock, value)},
};

int Logics_TimeSinceBoot_Initialize(LogicBlock* block, void** instance) {
    Logics_ClockBlock* s =
        Logics_ClockBlock_New(block, Logics_TimeSinceBoot_GetOutputPtr, Logics_TimeSinceBoot_Work);
    if (!s) return -1;
    if (instance) *instance = s;
    return 0;
}
bool Logics_TimeSinceBoot_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}
bool Logics_TimeSinceBoot_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return Logics_ClockBlock_GetInputPtr(instance, kind, name, slot);
}
void Logics_TimeSinceBoot_Work(void* instance, int32_t, double now) {
    ((Logics_ClockBlock*)instance)->value = now;
}
void Logics_TimeSinceBoot_Dispose(void* instance) {
    Logics_ClockBlock_Dispose(instance);
}
