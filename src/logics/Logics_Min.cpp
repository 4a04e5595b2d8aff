// Min: inputs "Input1", "Input2" (DEC), outputs "Output" (DEC) and "Selected"
// (BOOL), constants "Input1", "Input2", "Factor1", "Factor2" (1.0 each).
// Runs on every pass.
#include "logics/Logics_Min.h"

#include "logics/Logics_MinMax.h"

int Logics_Min_Initialize(LogicBlock* block, void** instance) {
    return Logics_MinMax_Initialize(block, instance, Logics_Min_Work);
}
bool Logics_Min_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return Logics_MinMax_GetOutputPtr(instance, kind, name, out);
}
bool Logics_Min_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return Logics_MinMax_GetInputPtr(instance, kind, name, slot);
}
void Logics_Min_Work(void* instance, int32_t, double) {
    Logics_MinMax_Work((Logics_MinMax*)instance, false);
}
void Logics_Min_Dispose(void* instance) {
    Logics_MinMax_Dispose(instance);
}
