// DigitalOutput: the kind of digital outputs over the shared digital record;
// the filter runs on the value first and the inversion comes last.
#include "hardware/DigitalOutput.h"

// Runs the shared digital record for outputs: the wanted state goes through the timing filter
// first and is inverted last, the reverse of the order used for inputs. The times therefore count
// in terms of the wanted state, not of the level sent out. Reading, writing and JSON go straight
// to the shared Peripheral_Digital functions, so inputs and outputs have one stored format.
bool Peripheral_DigitalOutput_Apply(Peripheral_Digital* s, bool input, uint64_t now) {
    if (!s) return input;
    bool out = Peripheral_DigitalTiming(input, now, s->minOnTime, s->maxOnTime, s->minOffTime, s->maxOffTime, &s->filter);
    // The filter keeps the state before inversion, so a wanted on with the flag set is remembered
    // as on and returned as false.
    return (s->flags & PERIPHERAL_DIGITAL_INVERTED) ? !out : out;
}

int Peripheral_DigitalOutput_InitializePtr(Peripheral* peripheral, Peripheral_Digital** out) {
    // Uses the same initialiser as digital inputs.
    return Peripheral_KindInitializePtr(peripheral, out, Peripheral_Digital_Initialize,
                                        "Peripheral_DigitalOutput_InitializePtr");
}

void Peripheral_DigitalOutput_DisposePtr(Peripheral_Digital** s) {
    Peripheral_KindDisposePtr(s);
}

int Peripheral_DigitalOutput_Function_Init(Peripheral* peripheral, void** state) {
    Peripheral_Digital* s = nullptr;
    int r = Peripheral_DigitalOutput_InitializePtr(peripheral, &s);
    *state = s;
    return r;
}
int Peripheral_DigitalOutput_Function_Read(void* state, Buffer* b) {
    return Peripheral_Digital_Read((Peripheral_Digital*)state, b);
}
int Peripheral_DigitalOutput_Function_Write(void* state, Buffer* b) {
    return Peripheral_Digital_Write((Peripheral_Digital*)state, b);
}
// Timing advances in Apply, not here.
int Peripheral_DigitalOutput_Function_Work(void*, uint64_t) {
    return 0;
}
void Peripheral_DigitalOutput_Function_Dispose(void** state) {
    Peripheral_DigitalOutput_DisposePtr((Peripheral_Digital**)state);
}
json_t* Peripheral_DigitalOutput_Function_ToJSON(void* state) {
    return Peripheral_Digital_ToJSON((const Peripheral_Digital*)state);
}
int Peripheral_DigitalOutput_Function_FromJSON(json_t* settings, Buffer* b) {
    return Peripheral_Digital_FromJSON(settings, b);
}
