// SystemTime: output DEC "Time", no inputs; see Logics_ClockBlock.
#include "logics/Logics_SystemTime.h"

#include "logics/Logics_ClockBlock.h"

#include "core/portability.h"

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Time", offsetof(Logics_ClockBlock, value)},
};

int Logics_SystemTime_Initialize(LogicBlock* block, void** instance) {
    Logics_ClockBlock* s =
        Logics_ClockBlock_New(block, Logics_SystemTime_GetOutputPtr, Logics_SystemTime_Work);
    if (!s) return -1;
    if (instance) *instance = s;
    return 0;
}
bool Logics_SystemTime_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}
bool Logics_SystemTime_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return Logics_ClockBlock_GetInputPtr(instance, kind, name, slot);
}
void Logics_SystemTime_Work(void* instance, int32_t, double) {
    ((Logics_ClockBlock*)instance)->value = (double)SystemTimeMS() / 1000.0;
}
void Logics_SystemTime_Dispose(void* instance) {
    Logics_ClockBlock_Dispose(instance);
}
