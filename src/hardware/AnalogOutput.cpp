// AnalogOutput: the analog output kind record, its binary (version 2
// written, 1 read) and JSON forms, and the clamped linear conversion of the
// value sent to the board. Records belong to their peripheral.
#include "hardware/AnalogOutput.h"

#include "Libs/Buffer.h"
#include "Libs/jansson.h"

#include <cstring>

// Scales the value bound for an analog output and moves its settings between the record, the
// binary form and JSON. JSON does not fill a record directly: FromJSON writes version 2 bytes in
// the layout that Read loads. Write and FromJSON both end in WriteV2, so the two paths cannot
// drift apart in field order. The constants here are the scaling defaults for Read and FromJSON
// alike, and the Function_ entry points only cast the untyped state and pass it on.
static constexpr float IN_MIN = 0, IN_MAX = 100, OUT_MIN = 0, OUT_MAX = 10;
static constexpr uint8_t UNIT_COUNT = 27;

const char* Peripheral_AnalogOutput_ConversionName(uint8_t c) {
    return c == PERIPHERAL_CONVERSION_LINEAR ? "Linear" : "None";
}

uint8_t Peripheral_AnalogOutput_ConversionFromName(const char* name) {
    return name && !strcmp(name, "Linear") ? PERIPHERAL_CONVERSION_LINEAR : PERIPHERAL_CONVERSION_NONE;
}

double Peripheral_AnalogOutput_JSONNum(json_t* object, const char* key, double def) {
    return Peripheral_JSON_GetNumber(object, key, def);
}

// With 0..100 scaled to 0..10, x = 25 gives 2.5, while x = 150 is first clamped to 100 and gives
// 10.
float Peripheral_AnalogOutput_Convert(const Peripheral_AnalogOutput* s, double x) {
    float fx = (float)x;
    if (!s || s->conversion != PERIPHERAL_CONVERSION_LINEAR) return fx;
    // The ends are sorted for the clamp only, so a reversed input range works too: inMin 100,
    // inMax 0 and an output of 0..10 turn x = 25 into 10 * (25 - 100) / -100 = 7.5.
    float lo = s->inMin < s->inMax ? s->inMin : s->inMax;
    float hi = s->inMin < s->inMax ? s->inMax : s->inMin;
    if (fx < lo) fx = lo;
    if (fx > hi) fx = hi;
    float span = s->inMax - s->inMin;
    // Equal input ends would divide by zero below.
    if (span == 0) return s->outMin;
    return (s->outMax - s->outMin) * (fx - s->inMin) / span + s->outMin;
}

int Peripheral_AnalogOutput_Initialize(Peripheral_AnalogOutput* s, Peripheral* peripheral) {
    *s = Peripheral_AnalogOutput{};
    s->peripheral = peripheral;
    return 0;
}

int Peripheral_AnalogOutput_Read(Peripheral_AnalogOutput* s, Buffer* b) {
    uint8_t version;
    if (Buffer_ReadUInt8(b, &version) != 0) return -1;
    // Both failure returns come before the first assignment, so a rejected buffer leaves the
    // record as it was.
    if (version != 1 && version != PERIPHERAL_ANALOGOUTPUT_VERSION) return -2;
    // Version 1 data has no conversion, unit or scaling, so these defaults are what such a record
    // ends up with: no conversion, unit 0, and 0..100 to 0..10. The peripheral link is not
    // touched.
    s->conversion = 0;
    s->unit = 0;
    s->inMin = IN_MIN, s->inMax = IN_MAX, s->outMin = OUT_MIN, s->outMax = OUT_MAX;
    s->filterValue = s->filterThreshold = s->filterAggression = 0;
    if (version == 2) {
        Buffer_ReadUInt8(b, &s->conversion);
        Buffer_ReadUInt8(b, &s->unit);
        Buffer_ReadFloat(b, &s->inMin);
        Buffer_ReadFloat(b, &s->inMax);
        Buffer_ReadFloat(b, &s->outMin);
        Buffer_ReadFloat(b, &s->outMax);
    }
    // The results of the field reads are not checked, so data that ends early still returns 0.
    Buffer_ReadUInt32(b, &s->filterValue);
    Buffer_ReadUInt32(b, &s->filterThreshold);
    Buffer_ReadUInt32(b, &s->filterAggression);
    return 0;
}

// The field order must stay the one Read uses. The sum is 3 single bytes, 4 floats and 3 u32: 3 +
// 16 + 12 = 31 bytes.
static int WriteV2(Buffer* b, uint8_t conversion, uint8_t unit, const float scaling[4], const uint32_t filter[3]) {
    // The results are ORed together, so one failed add is enough for -1, though the adds after it
    // are still attempted.
    int r = Buffer_AddUInt8(b, PERIPHERAL_ANALOGOUTPUT_VERSION);
    r |= Buffer_AddUInt8(b, conversion);
    r |= Buffer_AddUInt8(b, unit);
    for (int i = 0; i < 4; i++)
        r |= Buffer_AddFloat(b, scaling[i]);
    for (int i = 0; i < 3; i++)
        r |= Buffer_AddUInt32(b, filter[i]);
    return r == 0 ? 0 : -1;
}

int Peripheral_AnalogOutput_Write(const Peripheral_AnalogOutput* s, Buffer* b) {
    const float scaling[4] = {s->inMin, s->inMax, s->outMin, s->outMax};
    const uint32_t filter[3] = {s->filterValue, s->filterThreshold, s->filterAggression};
    return WriteV2(b, s->conversion, s->unit, scaling, filter);
}

json_t* Peripheral_AnalogOutput_ToJSON(const Peripheral_AnalogOutput* s) {
    return jansson_pack("{s:s s:i s:{s:f s:f s:f s:f} s:{s:I s:I s:I}}", "conversion",
                        Peripheral_AnalogOutput_ConversionName(s->conversion), "unit", (int)s->unit, "linear", "inMin",
                        Peripheral_JSONReal(s->inMin), "inMax", Peripheral_JSONReal(s->inMax), "outMin", Peripheral_JSONReal(s->outMin), "outMax",
                        Peripheral_JSONReal(s->outMax), "filter", "value", (json_int_t)s->filterValue, "threshold",
                        (json_int_t)s->filterThreshold, "aggression", (json_int_t)s->filterAggression);
}

int Peripheral_AnalogOutput_FromJSON(json_t* settings, Buffer* b) {
    json_t* c = settings ? jansson_object_get(settings, "conversion") : nullptr;
    // A conversion that is missing or not a string is passed on as null, which gives "None".
    uint8_t conversion = Peripheral_AnalogOutput_ConversionFromName(jansson_is_string(c) ? jansson_string_value(c) : nullptr);
    int64_t unit = Peripheral_JSON_GetInt(settings, "unit");
    json_t* linear = settings ? jansson_object_get(settings, "linear") : nullptr;
    // A "linear" entry of another JSON type is handled like a missing one.
    if (!jansson_is_object(linear)) linear = nullptr;
    const float scaling[4] = {(float)Peripheral_AnalogOutput_JSONNum(linear, "inMin", IN_MIN),
                              (float)Peripheral_AnalogOutput_JSONNum(linear, "inMax", IN_MAX),
                              (float)Peripheral_AnalogOutput_JSONNum(linear, "outMin", OUT_MIN),
                              (float)Peripheral_AnalogOutput_JSONNum(linear, "outMax", OUT_MAX)};
    json_t* f = settings ? jansson_object_get(settings, "filter") : nullptr;
    if (!jansson_is_object(f)) f = nullptr;
    const uint32_t filter[3] = {Peripheral_JSON_GetUInt(f, "value", 0, UINT32_MAX),
                                Peripheral_JSON_GetUInt(f, "threshold", 0, UINT32_MAX),
                                Peripheral_JSON_GetUInt(f, "aggression", 0, UINT32_MAX)};
    // The range is checked on the 64-bit value before the cast; otherwise a unit of 257 would wrap
    // to 1 and pass as valid.
    return WriteV2(b, conversion, unit >= 0 && unit < UNIT_COUNT ? (uint8_t)unit : 0, scaling, filter);
}

int Peripheral_AnalogOutput_InitializePtr(Peripheral* peripheral, Peripheral_AnalogOutput** out) {
    return Peripheral_KindInitializePtr(peripheral, out, Peripheral_AnalogOutput_Initialize,
                                        "Peripheral_AnalogOutput_InitializePtr");
}

void Peripheral_AnalogOutput_DisposePtr(Peripheral_AnalogOutput** s) {
    Peripheral_KindDisposePtr(s);
}

int Peripheral_AnalogOutput_Function_Init(Peripheral* peripheral, void** state) {
    Peripheral_AnalogOutput* s = nullptr;
    // s starts as null, so the caller's state is a defined value even if the initialisation fails
    // without setting it.
    int r = Peripheral_AnalogOutput_InitializePtr(peripheral, &s);
    *state = s;
    return r;
}
int Peripheral_AnalogOutput_Function_Read(void* state, Buffer* b) {
    return Peripheral_AnalogOutput_Read((Peripheral_AnalogOutput*)state, b);
}
int Peripheral_AnalogOutput_Function_Write(void* state, Buffer* b) {
    return Peripheral_AnalogOutput_Write((const Peripheral_AnalogOutput*)state, b);
}
// Outputs have no periodic work; Convert runs when a caller asks for it.
int Peripheral_AnalogOutput_Function_Work(void*, uint64_t) {
    return 0;
}
void Peripheral_AnalogOutput_Function_Dispose(void** state) {
    Peripheral_AnalogOutput_DisposePtr((Peripheral_AnalogOutput**)state);
}
json_t* Peripheral_AnalogOutput_Function_ToJSON(void* state) {
    return Peripheral_AnalogOutput_ToJSON((const Peripheral_AnalogOutput*)state);
}
int Peripheral_AnalogOutput_Function_FromJSON(json_t* settings, Buffer* b) {
    return Peripheral_AnalogOutput_FromJSON(settings, b);
}
