// DigitalInput: binding, then the board's BOOL copied to "Output".
#include "logics/Logics_DigitalInput.h"

#include "hardware/Peripheral.h"
#include "logics/Logics_HardwareIO.h"

// Shows one digital input of an I/O board as a BOOL with an error flag. Initialize only stores the
// constants; the channel is bound from Work, which asks for the binding on every pass, so a
// channel that is unavailable at first can still be picked up later. Dispose gives the binding
// back.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Output", offsetof(Logics_DigitalInput, output)},
    {LOGIC_KIND_BOOL, "Overriden", offsetof(Logics_DigitalInput, overriden)},
    {LOGIC_KIND_BOOL, "Error", offsetof(Logics_DigitalInput, error)},
};

int Logics_DigitalInput_Initialize(LogicBlock* block, void** instance) {
    Logics_DigitalInput* s = LogicBlock_NewInstance<Logics_DigitalInput>(
        block, Logics_DigitalInput_GetOutputPtr, Logics_DigitalInput_GetInputPtr, Logics_DigitalInput_Work,
        Logics_DigitalInput_Dispose);
    if (!s) return -1;
    const char* description = "";
    LogicBlock_GetConstant_STRING(block, "Description", &description);
    LogicBlock_GetConstant_ENUM(block, "Channel", &s->channel);
    // Dispose also serves as the clean-up for this half-built instance, whose peripheral is still
    // null; *instance has not been written by then.
    if (wString_Initialize(&s->description, 16) != 0 || wString_Set(&s->description, description) != 0) {
        Logics_DigitalInput_Dispose(s);
        return -1;
    }
    if (instance) *instance = s;
    return 0;
}

bool Logics_DigitalInput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_DigitalInput_GetInputPtr(void*, const char*, const char*, void***) {
    return false;
}

void Logics_DigitalInput_Work(void* instance, int32_t, double) {
    Logics_DigitalInput* s = (Logics_DigitalInput*)instance;
    // Just the low byte of Channel counts: 257 addresses the same id as 1.
    Logics_HardwareIO_Channel channel{PERIPHERAL_TYPE_DIGITAL_INPUT, (uint8_t)(s->channel & 0xFF),
                                      PERIPHERAL_DIRECTION_MRSW, nullptr};
    int rc = Logics_HardwareIO_Bind(s, &channel, &s->peripheral, &s->kindState);
    s->overriden = 0;
    if (rc == LOGICS_HWIO_OWNED) {
        s->error = 1; // the last value stays shown
        return;
    }
    // The type is checked before content[0] is read. A bound record that holds no BOOL yet falls
    // through to the error case below.
    if (rc == LOGICS_HWIO_BOUND && s->peripheral->remote.type == COMVALUE_BOOL) {
        s->output = s->peripheral->remote.content[0] != 0;
        s->error = 0;
        return;
    }
    // Unlike the owned case above, these failures clear the value, so an old 1 does not remain
    // visible.
    s->output = 0;
    s->error = 1;
}

void Logics_DigitalInput_Dispose(void* instance) {
    Logics_DigitalInput* s = (Logics_DigitalInput*)instance;
    if (!s) return;
    // Bind was given the addresses of fields in this instance, so the release comes before the
    // memory is freed.
    Logics_HardwareIO_Release(s, &s->peripheral, &s->kindState);
    wString_Dispose(&s->description);
    LogicBlock_FreeInstance(s);
}
