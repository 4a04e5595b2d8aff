// Average: weighted mean of two values per pass; no storage.
#include "logics/Logics_Average.h"

// Blends two numbers by a share that can be set at creation and on each pass. The tables tie port
// names to fields of the record, and both lookups search them; Work then reads through the input
// pointers, stores what it read and writes the output.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Output", offsetof(Logics_Average, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Input1", offsetof(Logics_Average, input1)},
    {LOGIC_KIND_DEC, "Input2", offsetof(Logics_Average, input2)},
    {LOGIC_KIND_DEC, "Percent", offsetof(Logics_Average, percent)},
};

int Logics_Average_Initialize(LogicBlock* block, void** instance) {
    Logics_Average* s =
        LogicBlock_NewInstance<Logics_Average>(block, Logics_Average_GetOutputPtr, Logics_Average_GetInputPtr,
                                               Logics_Average_Work, Logics_Average_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_WLDEC(block, "Input1", &s->value1);
    LogicBlock_GetConstant_WLDEC(block, "Input2", &s->value2);
    double percent = 50;
    // The weight is kept as a fraction; without the constant the record's own 0.5 stands.
    if (LogicBlock_GetConstant_WLDEC(block, "Percent", &percent)) s->weight = percent / 100.0;
    if (instance) *instance = s;
    return 0;
}

bool Logics_Average_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Average_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_Average_Work(void* instance, int32_t, double) {
    Logics_Average* s = (Logics_Average*)instance;
    // What is read is stored, so an input that is no longer connected goes on with its last value.
    if (s->input1) s->value1 = *s->input1;
    if (s->input2) s->value2 = *s->input2;
    if (s->percent) s->weight = *s->percent / 100.0;
    // Values 10 and 20 at Percent 25 give 10 x 0.25 + 20 x 0.75 = 17.5.
    s->output = s->value1 * s->weight + s->value2 * (1.0 - s->weight);
}

void Logics_Average_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_Average*)instance);
}
