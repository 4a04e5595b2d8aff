// RGB: the colour LEDs' kind, a version byte and nothing else.
#include "hardware/RGB.h"

#include "Libs/Buffer.h"
#include "Libs/jansson.h"

int Peripheral_RGB_Initialize(Peripheral_RGB* s, Peripheral* peripheral) {
    *s = Peripheral_RGB{};
    s->peripheral = peripheral;
    return 0;
}

int Peripheral_RGB_InitializePtr(Peripheral* peripheral, Peripheral_RGB** out) {
    return Peripheral_KindInitializePtr(peripheral, out, Peripheral_RGB_Initialize, "Peripheral_RGB_InitializePtr");
}

void Peripheral_RGB_DisposePtr(Peripheral_RGB** s) {
    Peripheral_KindDisposePtr(s);
}

int Peripheral_RGB_Function_Init(Peripheral* peripheral, void** state) {
    Peripheral_RGB* s = nullptr;
    int r = Peripheral_RGB_InitializePtr(peripheral, &s);
    *state = s;
    return r;
}
int Peripheral_RGB_Function_Read(void*, Buffer* b) {
    uint8_t version;
    return Buffer_ReadUInt8(b, &version) == 0 && version == PERIPHERAL_RGB_VERSION ? 0 : -1;
}
int Peripheral_RGB_Function_Write(void*, Buffer* b) {
    return Buffer_AddUInt8(b, PERIPHERAL_RGB_VERSION) == 0 ? 0 : -1;
}
int Peripheral_RGB_Function_Work(void*, uint64_t) {
    return 0;
}
void Peripheral_RGB_Function_Dispose(void** state) {
    Peripheral_RGB_DisposePtr((Peripheral_RGB**)state);
}
json_t* Peripheral_RGB_Function_ToJSON(void*) {
    return jansson_object();
}
int Peripheral_RGB_Function_FromJSON(json_t*, Buffer* b) {
    return Buffer_AddUInt8(b, PERIPHERAL_RGB_VERSION) == 0 ? 0 : -1;
}
