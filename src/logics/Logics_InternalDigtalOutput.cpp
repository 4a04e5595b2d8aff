// InternalDigtalOutput: the DigitalOutput pass on the named internal channel.
#include "logics/Logics_InternalDigtalOutput.h"

#include "logics/Logics_HardwareIO.h"

// Drives one fixed, named channel by handing its instance to the DigitalOutput functions for
// ports, driving and disposal, which works because the instance type is that same record.
// Initialize fills in channel and description; Work binds the channel on every pass and then
// drives it, leaves the outputs alone when another owner has it, or reports an error.
int Logics_InternalDigtalOutput_Initialize(LogicBlock* block, void** instance) {
    Logics_InternalDigtalOutput* s = LogicBlock_NewInstance<Logics_InternalDigtalOutput>(
        block, Logics_InternalDigtalOutput_GetOutputPtr, Logics_InternalDigtalOutput_GetInputPtr,
        Logics_InternalDigtalOutput_Work, Logics_InternalDigtalOutput_Dispose);
    if (!s) return -1;
    s->channel = 1;
    const char* description = "";
    LogicBlock_GetConstant_STRING(block, "Description", &description);
    LogicBlock_GetConstant_ENUM(block, "Channel", &s->channel);
    // On failure the half-built instance goes through the regular Dispose, and the caller's
    // instance pointer is not written.
    if (wString_Initialize(&s->description, 16) != 0 || wString_Set(&s->description, description) != 0) {
        Logics_InternalDigtalOutput_Dispose(s);
        return -1;
    }
    if (instance) *instance = s;
    return 0;
}

bool Logics_InternalDigtalOutput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return Logics_DigitalOutput_GetOutputPtr(instance, kind, name, out);
}

bool Logics_InternalDigtalOutput_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return Logics_DigitalOutput_GetInputPtr(instance, kind, name, slot);
}

void Logics_InternalDigtalOutput_Work(void* instance, int32_t, double) {
    Logics_InternalDigtalOutput* s = (Logics_InternalDigtalOutput*)instance;
    static const Logics_HardwareIO_Channel named{0, 0, 0, LOGICS_INTERNAL_A5V_NAME};
    int rc = Logics_HardwareIO_Bind(s, s->channel == 1 ? &named : nullptr, &s->peripheral, &s->kindState);
    if (rc == LOGICS_HWIO_BOUND) return Logics_DigitalOutput_Drive(s);
    if (rc == LOGICS_HWIO_OWNED) return; // the owner's channel: nothing shown changes
    // Any other bind result clears what an earlier bound pass may have left, so feedback and
    // override do not linger beside the error.
    s->feedback = 0;
    s->overriden = 0;
    s->error = 1;
}

void Logics_InternalDigtalOutput_Dispose(void* instance) {
    Logics_DigitalOutput_Dispose(instance);
}
