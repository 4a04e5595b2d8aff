// The two-input gates' shared record handling (AND, OR, XOR). No storage, no
// divider: a gate computes on every pass of its application.
#include "logics/Logics_Gate.h"

// Evaluates a two-input gate from one shared record, with the actual boolean function passed in by
// the caller of Logics_Gate_Work. The port tables tie names to fields of that record, through
// which the input pointers and the output address are found. Initialize fills the inversion flags
// once, and Work then applies them around the combine call.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Output", offsetof(Logics_Gate, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Input1", offsetof(Logics_Gate, input1)},
    {LOGIC_KIND_BOOL, "Input2", offsetof(Logics_Gate, input2)},
};

int Logics_Gate_Initialize(LogicBlock* block, void** out, LogicBlock_Work_t work) {
    Logics_Gate* gate = LogicBlock_NewInstance<Logics_Gate>(block, Logics_Gate_GetOutputPtr, Logics_Gate_GetInputPtr,
                                                            work, Logics_Gate_Dispose);
    if (!gate) return -1;
    LogicBlock_GetConstant_BOOL(block, "InvertInput1", &gate->invertInput1);
    LogicBlock_GetConstant_BOOL(block, "InvertInput2", &gate->invertInput2);
    LogicBlock_GetConstant_BOOL(block, "InvertOutput", &gate->invertOutput);
    if (out) *out = gate;
    return 0;
}

bool Logics_Gate_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Gate_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

// An unconnected input counts as 0 before the inversion, so with InvertInput1 set it reaches
// combine as 1. An input that is not inverted is handed over as read: a byte of 5 stays 5.
void Logics_Gate_Work(Logics_Gate* gate, Logics_Gate_Combine combine) {
    uint8_t a = gate->input1 ? *gate->input1 : 0;
    uint8_t b = gate->input2 ? *gate->input2 : 0;
    if (gate->invertInput1) a = a == 0 ? 1 : 0;
    if (gate->invertInput2) b = b == 0 ? 1 : 0;
    uint8_t result = combine(a, b);
    if (gate->invertOutput) result = result == 0 ? 1 : 0;
    gate->output = result;
}

void Logics_Gate_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_Gate*)instance);
}
