// PeripheralKinds: the seven function tables that give each peripheral type
// its kind (settings record, binary and JSON forms), and the JSON and text
// helpers the kind modules share. The tables are read-only data; the
// peripherals that own the kind states run on the scheduler thread.
#include "hardware/PeripheralKinds.h"

#include "hardware/AnalogInput.h"
#include "hardware/AnalogOutput.h"
#include "hardware/DigitalInput.h"
#include "hardware/DigitalOutput.h"
#include "hardware/RGB.h"
#include "hardware/RTC.h"

#include "Libs/Buffer.h"
#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/WAllocator.h"

#include <cmath>
#include <cstdio>
#include <cstring>

static const char LOG_TAG[] = "Hardware";

// One row per type: None, Data, DigitalInput, DigitalOutput, DigitalInternal,
// AnalogInput, AnalogOutput, AnalogInternal, Serial, RGB, RTC.
#define PERIPHERAL_KIND_TABLE(slot)                                                                     \
    {nullptr, nullptr, Peripheral_DigitalInput_Function_##slot, Peripheral_DigitalOutput_Function_##slot, \
     nullptr, Peripheral_AnalogInput_Function_##slot, Peripheral_AnalogOutput_Function_##slot, nullptr,    \
     nullptr, Peripheral_RGB_Function_##slot, Peripheral_RTC_Function_##slot}

const Peripheral_InitFunction Peripheral_Functions_Init[PERIPHERAL_TYPE_COUNT] = PERIPHERAL_KIND_TABLE(Init);
const Peripheral_ReadFunction Peripheral_Functions_Read[PERIPHERAL_TYPE_COUNT] = PERIPHERAL_KIND_TABLE(Read);
const Peripheral_WriteFunction Peripheral_Functions_Write[PERIPHERAL_TYPE_COUNT] = PERIPHERAL_KIND_TABLE(Write);
const Peripheral_WorkFunction Peripheral_Functions_Work[PERIPHERAL_TYPE_COUNT] = PERIPHERAL_KIND_TABLE(Work);
const Peripheral_DisposeFunction Peripheral_Functions_Dispose[PERIPHERAL_TYPE_COUNT] = PERIPHERAL_KIND_TABLE(Dispose);
const Peripheral_ToJSONFunction Peripheral_Functions_ToJSON[PERIPHERAL_TYPE_COUNT] = PERIPHERAL_KIND_TABLE(ToJSON);
const Peripheral_FromJSONFunction Peripheral_Functions_FromJSON[PERIPHERAL_TYPE_COUNT] = PERIPHERAL_KIND_TABLE(FromJSON);

int64_t Peripheral_JSON_GetInt(json_t* object, const char* key) {
    json_t* v = object ? jansson_object_get(object, key) : nullptr;
    return jansson_is_integer(v) ? (int64_t)jansson_integer_value(v) : 0;
}

bool Peripheral_JSON_GetBool(json_t* object, const char* key) {
    json_t* v = object ? jansson_object_get(object, key) : nullptr;
    if (jansson_is_true(v)) return true;
    if (jansson_is_false(v)) return false;
    return jansson_is_integer(v) && jansson_integer_value(v) != 0;
}

uint32_t Peripheral_JSON_GetUInt(json_t* object, const char* key, uint32_t low, uint32_t high) {
    int64_t v = Peripheral_JSON_GetInt(object, key);
    if (v < (int64_t)low) return low;
    if (v > (int64_t)high) return high;
    return (uint32_t)v;
}

double Peripheral_JSON_GetNumber(json_t* object, const char* key, double def) {
    json_t* v = object ? jansson_object_get(object, key) : nullptr;
    return jansson_is_number(v) ? jansson_number_value(v) : def;
}

double Peripheral_JSONReal(float value) {
    return std::isfinite(value) ? (double)value : 0.0;
}

json_t* Peripheral_JSONString(const char* text) {
    json_t* s = jansson_string(text ? text : "");
    if (s) return s;
    char clean[256];
    snprintf(clean, sizeof clean, "%s", text);
    for (char* p = clean; *p; p++)
        if ((unsigned char)*p >= 0x80) *p = '?';
    return jansson_string(clean);
}

void Peripheral_ReadText(Buffer* buffer, char* out, uint32_t capacity) {
    out[0] = 0;
    if (Buffer_ReadStringBuffer(buffer, out, capacity) == 0) return;
    // Cut: skip the rest of the text through its NUL, so the fields behind it
    // are read from where they start.
    const uint8_t* p = Buffer_GetReadPtr(buffer);
    uint32_t left = buffer->unread;
    const void* nul = p ? memchr(p, 0, left) : nullptr;
    Buffer_ForwardRead(buffer, nul ? (uint32_t)((const uint8_t*)nul - p) + 1 : left);
}

int Peripheral_KindAllocate(uint32_t size, void** out) {
    *out = WAllocator_Alloc(size);
    return *out ? 0 : -1;
}

void Peripheral_KindFree(void* record) {
    WAllocator_Free(record);
}

void Peripheral_KindLogInitFailure(const char* allocator, int code) {
    LOG_INF("Hardware: %s: %i", allocator, code);
}
