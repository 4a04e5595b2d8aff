// OR gate: inputs "Input1", "Input2", output "Output" (all BOOL), constants
// "InvertInput1", "InvertInput2", "InvertOutput". Runs on every pass.
#include "logics/Logics_OR.h"

#include "logics/Logics_Gate.h"

static uint8_t Combine(uint8_t a, uint8_t b) {
    return (a == 1 || b == 1) ? 1 : 0;
}

int Logics_OR_Initialize(LogicBlock* block, void** instance) {
    return Logics_Gate_Initialize(block, instance, Logics_OR_Work);
}
bool Logics_OR_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return Logics_Gate_GetOutputPtr(instance, kind, name, out);
}
bool Logics_OR_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return Logics_Gate_GetInputPtr(instance, kind, name, slot);
}
void Logics_OR_Work(void* instance, int32_t, double) {
    Logics_Gate_Work((Logics_Gate*)instance, Combine);
}
void Logics_OR_Dispose(void* instance) {
    Logics_Gate_Dispose(instance);
}
