// AnalogOutput: binding, the input written as a FLOAT, the board's FLOAT as Feedback.
#include "logics/Logics_AnalogOutput.h"

#include "hardware/Peripheral.h"
#include "logics/Logics_HardwareIO.h"

#include <cstring>

// Drives a board output from Input and shows what the board reports for it. Work binds the channel
// on each pass, writes the value and then reads the record's remote value, so Feedback comes from
// the board's report and not from the number just written. The bound record stays in the instance
// between passes, and Dispose gives it back.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Feedback", offsetof(Logics_AnalogOutput, feedback)},
    {LOGIC_KIND_BOOL, "Overriden", offsetof(Logics_AnalogOutput, overriden)},
    {LOGIC_KIND_BOOL, "Error", offsetof(Logics_AnalogOutput, error)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Input", offsetof(Logics_AnalogOutput, input)},
};

int Logics_AnalogOutput_Initialize(LogicBlock* block, void** instance) {
    Logics_AnalogOutput* s = LogicBlock_NewInstance<Logics_AnalogOutput>(
        block, Logics_AnalogOutput_GetOutputPtr, Logics_AnalogOutput_GetInputPtr, Logics_AnalogOutput_Work,
        Logics_AnalogOutput_Dispose);
    if (!s) return -1;
    const char* description = "";
    LogicBlock_GetConstant_STRING(block, "Description", &description);
    LogicBlock_GetConstant_ENUM(block, "Channel", &s->channel);
    // The instance reaches the caller only after both string calls succeed; on failure it is
    // disposed here and the caller's pointer is left untouched.
    if (wString_Initialize(&s->description, 16) != 0 || wString_Set(&s->description, description) != 0) {
        Logics_AnalogOutput_Dispose(s);
        return -1;
    }
    if (instance) *instance = s;
    return 0;
}

bool Logics_AnalogOutput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_AnalogOutput_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_AnalogOutput_Work(void* instance, int32_t, double) {
    Logics_AnalogOutput* s = (Logics_AnalogOutput*)instance;
    Logics_HardwareIO_Channel channel{PERIPHERAL_TYPE_ANALOG_OUTPUT, (uint8_t)(s->channel & 0xFF),
                                      PERIPHERAL_DIRECTION_MWSR, nullptr};
    int rc = Logics_HardwareIO_Bind(s, &channel, &s->peripheral, &s->kindState);
    s->overriden = 0;
    // Without a binding nothing is written on this pass, and the next one tries to bind again.
    if (rc != LOGICS_HWIO_BOUND) {
        if (rc != LOGICS_HWIO_NO_CONTROLLER) s->feedback = 0; // without a controller Feedback stays as it was
        s->error = 1;
        return;
    }
    // An unconnected Input still writes, so the channel is driven to 0 and does not hold its last
    // value.
    Logics_HardwareIO_WriteFloat(s->peripheral, &s->written, s->input ? *s->input : 0.0);
    const ComValue& remote = s->peripheral->remote;
    // Only a FLOAT counts as feedback. Any other type shows 0 with Error set, although the write
    // above has already been made.
    if (remote.type == COMVALUE_FLOAT) {
        float reported;
        memcpy(&reported, remote.content, sizeof reported);
        s->feedback = (double)reported;
        s->error = 0;
    } else {
        s->feedback = 0;
        s->error = 1;
    }
}

// The channel is released while the instance still exists, since Release works on its fields;
// freeing comes last.
void Logics_AnalogOutput_Dispose(void* instance) {
    Logics_AnalogOutput* s = (Logics_AnalogOutput*)instance;
    if (!s) return;
    Logics_HardwareIO_Release(s, &s->peripheral, &s->kindState);
    wString_Dispose(&s->description);
    LogicBlock_FreeInstance(s);
}
