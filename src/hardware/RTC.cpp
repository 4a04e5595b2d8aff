// RTC: the board clock's kind, the interval the board is given.
#include "hardware/RTC.h"

#include "Libs/Buffer.h"
#include "Libs/jansson.h"

int Peripheral_RTC_Initialize(Peripheral_RTC* s, Peripheral* peripheral) {
    *s = Peripheral_RTC{};
    s->peripheral = peripheral;
    return 0;
}

int Peripheral_RTC_InitializePtr(Peripheral* peripheral, Peripheral_RTC** out) {
    return Peripheral_KindInitializePtr(peripheral, out, Peripheral_RTC_Initialize, "Peripheral_RTC_InitializePtr");
}

void Peripheral_RTC_DisposePtr(Peripheral_RTC** s) {
    Peripheral_KindDisposePtr(s);
}

int Peripheral_RTC_Function_Init(Peripheral* peripheral, void** state) {
    Peripheral_RTC* s = nullptr;
    int r = Peripheral_RTC_InitializePtr(peripheral, &s);
    *state = s;
    return r;
}
int Peripheral_RTC_Function_Read(void* state, Buffer* b) {
    uint8_t version;
    if (Buffer_ReadUInt8(b, &version) != 0 || version != PERIPHERAL_RTC_VERSION) return -1;
    Peripheral_RTC* s = (Peripheral_RTC*)state;
    s->interval = 0;
    Buffer_ReadUInt16(b, &s->interval);
    return 0;
}
int Peripheral_RTC_Function_Write(void* state, Buffer* b) {
    int r = Buffer_AddUInt8(b, PERIPHERAL_RTC_VERSION);
    r |= Buffer_AddUInt16(b, ((Peripheral_RTC*)state)->interval);
    return r == 0 ? 0 : -1;
}
int Peripheral_RTC_Function_Work(void*, uint64_t) {
    return 0;
}
void Peripheral_RTC_Function_Dispose(void** state) {
    Peripheral_RTC_DisposePtr((Peripheral_RTC**)state);
}
json_t* Peripheral_RTC_Function_ToJSON(void* state) {
    return jansson_pack("{s:i}", "interval", (int)((Peripheral_RTC*)state)->interval);
}
int Peripheral_RTC_Function_FromJSON(json_t* settings, Buffer* b) {
    int r = Buffer_AddUInt8(b, PERIPHERAL_RTC_VERSION);
    r |= Buffer_AddUInt16(b, (uint16_t)Peripheral_JSON_GetUInt(settings, "interval", 0, 65535));
    return r == 0 ? 0 : -1;
}
