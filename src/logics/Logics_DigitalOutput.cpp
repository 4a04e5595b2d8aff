// DigitalOutput: binding, the input written, the board's BOOL as Feedback.
#include "logics/Logics_DigitalOutput.h"

#include "hardware/Peripheral.h"
#include "logics/Logics_HardwareIO.h"

// Writes a BOOL to one digital output of an I/O board and shows what the board reports. Work
// requests the binding on every pass and, once bound, hands over to Logics_DigitalOutput_Drive,
// which writes first and then reads the reported value. When binding fails nothing is written and
// Error is set. Dispose releases the channel.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Feedback", offsetof(Logics_DigitalOutput, feedback)},
    {LOGIC_KIND_BOOL, "Overriden", offsetof(Logics_DigitalOutput, overriden)},
    {LOGIC_KIND_BOOL, "Error", offsetof(Logics_DigitalOutput, error)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Input", offsetof(Logics_DigitalOutput, input)},
};

int Logics_DigitalOutput_Initialize(LogicBlock* block, void** instance) {
    Logics_DigitalOutput* s = LogicBlock_NewInstance<Logics_DigitalOutput>(
        block, Logics_DigitalOutput_GetOutputPtr, Logics_DigitalOutput_GetInputPtr, Logics_DigitalOutput_Work,
        Logics_DigitalOutput_Dispose);
    if (!s) return -1;
    const char* description = "";
    LogicBlock_GetConstant_STRING(block, "Description", &description);
    LogicBlock_GetConstant_ENUM(block, "Channel", &s->channel);
    // If either string call fails, Dispose takes the instance down again and the caller gets -1
    // with *instance unwritten.
    if (wString_Initialize(&s->description, 16) != 0 || wString_Set(&s->description, description) != 0) {
        Logics_DigitalOutput_Dispose(s);
        return -1;
    }
    if (instance) *instance = s;
    return 0;
}

bool Logics_DigitalOutput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_DigitalOutput_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

// Needs a bound record: s->peripheral is dereferenced without a check, so call it only after a
// successful bind.
void Logics_DigitalOutput_Drive(Logics_DigitalOutput* s) {
    // Exactly 1 counts as on; an input of 2 writes false, just as an unconnected one does.
    Logics_HardwareIO_WriteBool(s->peripheral, &s->written, s->input && *s->input == 1);
    const ComValue& remote = s->peripheral->remote;
    bool reported = remote.type == COMVALUE_BOOL;
    // Feedback comes from the record's remote value, not from the value just written, so the two
    // can differ. Until a BOOL is reported Feedback is 0 and Error is 1.
    s->feedback = reported && remote.content[0] != 0;
    s->overriden = 0;
    s->error = !reported;
}

void Logics_DigitalOutput_Work(void* instance, int32_t, double) {
    Logics_DigitalOutput* s = (Logics_DigitalOutput*)instance;
    Logics_HardwareIO_Channel channel{PERIPHERAL_TYPE_DIGITAL_OUTPUT, (uint8_t)(s->channel & 0xFF),
                                      PERIPHERAL_DIRECTION_MWSR, nullptr};
    int rc = Logics_HardwareIO_Bind(s, &channel, &s->peripheral, &s->kindState);
    // Drive sets Feedback, Overriden and Error itself, so the failure code below must be skipped.
    if (rc == LOGICS_HWIO_BOUND) return Logics_DigitalOutput_Drive(s);
    if (rc != LOGICS_HWIO_NO_CONTROLLER) s->feedback = 0; // without a controller Feedback stays as it was
    s->overriden = 0;
    s->error = 1;
}

void Logics_DigitalOutput_Dispose(void* instance) {
    Logics_DigitalOutput* s = (Logics_DigitalOutput*)instance;
    if (!s) return;
    // Must precede the free, since the peripheral and kindState slots passed here belong to the
    // instance.
    Logics_HardwareIO_Release(s, &s->peripheral, &s->kindState);
    wString_Dispose(&s->description);
    LogicBlock_FreeInstance(s);
}
