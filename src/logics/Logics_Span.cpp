// Span: linear scaling with optional clamping on either side; no storage.
// An unclamped side passes the input through; it does not extrapolate.
#include "logics/Logics_Span.h"

// Maps an input linearly from one range onto another. The constants and the connected inputs share
// the same four range fields, so each working pass first refreshes those fields and then scales
// with them.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Output", offsetof(Logics_Span, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Input", offsetof(Logics_Span, input)},
    {LOGIC_KIND_DEC, "X1", offsetof(Logics_Span, x1In)},
    {LOGIC_KIND_DEC, "X2", offsetof(Logics_Span, x2In)},
    {LOGIC_KIND_DEC, "Y1", offsetof(Logics_Span, y1In)},
    {LOGIC_KIND_DEC, "Y2", offsetof(Logics_Span, y2In)},
};

int Logics_Span_Initialize(LogicBlock* block, void** instance) {
    Logics_Span* s = LogicBlock_NewInstance<Logics_Span>(
        block, Logics_Span_GetOutputPtr, Logics_Span_GetInputPtr, Logics_Span_Work, Logics_Span_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_WLDEC(block, "X1", &s->x1);
    LogicBlock_GetConstant_WLDEC(block, "X2", &s->x2);
    LogicBlock_GetConstant_WLDEC(block, "Y1", &s->y1);
    LogicBlock_GetConstant_WLDEC(block, "Y2", &s->y2);
    LogicBlock_GetConstant_BOOL(block, "Y1Clamp", &s->y1Clamp);
    LogicBlock_GetConstant_BOOL(block, "Y2Clamp", &s->y2Clamp);
    if (instance) *instance = s;
    return 0;
}

bool Logics_Span_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Span_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_Span_Work(void* instance, int32_t, double) {
    Logics_Span* s = (Logics_Span*)instance;
    // Without a connected input the output keeps its last value, 0 if none was ever computed, and
    // the range fields are left alone.
    if (!s->input) return;
    if (s->x1In) s->x1 = *s->x1In;
    if (s->x2In) s->x2 = *s->x2In;
    if (s->y1In) s->y1 = *s->y1In;
    if (s->y2In) s->y2 = *s->y2In;
    double x = *s->input;
    // With X1 4, X2 20, Y1 0 and Y2 100, an input of 12 gives 0 + 8 x 100 / 16 = 50, and an input
    // of 2 gives 0 clamped or 2 unclamped. The empty range is tested before the division, which
    // would be 0 / 0 when the input equals both ends.
    if (x < s->x1)
        s->output = s->y1Clamp ? s->y1 : x;
    else if (x > s->x2)
        s->output = s->y2Clamp ? s->y2 : x;
    else if (s->x2 - s->x1 == 0)
        s->output = s->y1Clamp ? s->y1 : x;
    else
        s->output = s->y1 + (x - s->x1) * (s->y2 - s->y1) / (s->x2 - s->x1);
}

void Logics_Span_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_Span*)instance);
}
