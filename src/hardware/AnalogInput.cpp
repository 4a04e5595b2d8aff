// AnalogInput: the analog input kind record, its binary forms (version 4
// written, 1 to 3 read) and JSON form, and the conversion of a raw reading
// through linear scaling or a sensor curve. Records belong to their
// peripheral; all use is on the scheduler thread.
#include "hardware/AnalogInput.h"

#include "hardware/SensorCurve.h"
#include "Libs/Buffer.h"
#include "Libs/jansson.h"

#include <cstdio>
#include <cstring>

// Holds the settings of an analog input and turns raw readings into values. Settings arrive as
// JSON or as a stored record: FromJSON does not fill the struct but writes a version 4 record,
// which Read then loads, and Write produces the same layout through the shared WriteV4. Convert
// uses the loaded settings to pass a reading through, scale it or look it up on a curve. The
// Function_ wrappers at the end adapt all this to untyped state pointers.
static constexpr float IN_MIN = 0, IN_MAX = 10, OUT_MIN = 0, OUT_MAX = 100;
static constexpr uint8_t UNIT_COUNT = 27;

void Peripheral_AnalogInput_SetSensor(Peripheral_AnalogInput* s, const char* sensor) {
    // A null or empty name becomes "None", and a longer one is cut to fit the field.
    snprintf(s->sensor, sizeof s->sensor, "%s", sensor && *sensor ? sensor : "None");
}

const char* Peripheral_AnalogInput_LegacySensorName(uint8_t code) {
    // The position is the code stored in version 2 and 3 records, so the order must not change:
    // code 3 has to stay PT100. Codes from 6 on read as "None".
    static const char* const names[] = {"None", "Linear", "PT1000", "PT100", "NTC15k", "NI1000LG"};
    return code < 6 ? names[code] : "None";
}

const char* Peripheral_AnalogInput_MeasurementName(uint8_t m) {
    return m == PERIPHERAL_MEASUREMENT_OHM ? "Ohm" : m == PERIPHERAL_MEASUREMENT_MA ? "mA" : "Voltage";
}

// Matching is exact and case-sensitive; null or an unknown name falls back to voltage.
uint8_t Peripheral_AnalogInput_MeasurementFromName(const char* name) {
    if (name && !strcmp(name, "Ohm")) return PERIPHERAL_MEASUREMENT_OHM;
    if (name && !strcmp(name, "mA")) return PERIPHERAL_MEASUREMENT_MA;
    return PERIPHERAL_MEASUREMENT_VOLTAGE;
}

// Returns -1 when the user may choose the measurement. Any other sensor dictates it: its curve's
// own, or Ohm when no curve has that name.
int Peripheral_AnalogInput_SensorForcedMeasurement(const char* sensor) {
    if (!sensor || !*sensor || !strcmp(sensor, "None") || !strcmp(sensor, "Linear")) return -1;
    const SensorCurve* curve = SensorCurve_GetByName(sensor);
    return curve ? Peripheral_AnalogInput_MeasurementFromName(curve->measurement) : PERIPHERAL_MEASUREMENT_OHM;
}

double Peripheral_AnalogInput_JSONNum(json_t* object, const char* key, double def) {
    return Peripheral_JSON_GetNumber(object, key, def);
}

// A null record, "None" or a sensor without a known curve returns the reading unchanged.
float Peripheral_AnalogInput_Convert(const Peripheral_AnalogInput* s, double x) {
    float fx = (float)x;
    if (!s || !s->sensor[0] || !strcmp(s->sensor, "None")) return fx;
    if (!strcmp(s->sensor, "Linear")) {
        float span = s->inMax - s->inMin;
        // An empty input range would divide by zero, so the lower output bound is returned
        // instead.
        if (span == 0) return s->outMin;
        // Not clamped to the output range: with 0..10 mapped to 0..100, 2.5 gives 25 and 12 gives
        // 120.
        return (s->outMax - s->outMin) * (fx - s->inMin) / span + s->outMin;
    }
    const SensorCurve* curve = SensorCurve_GetByName(s->sensor);
    return curve ? SensorCurve_Lookup(curve, fx) : fx;
}

int Peripheral_AnalogInput_Initialize(Peripheral_AnalogInput* s, Peripheral* peripheral) {
    *s = Peripheral_AnalogInput{};
    s->peripheral = peripheral;
    return 0;
}

// Returns -1 when not even a version byte is there and -2 for an unknown version; in both cases
// the record is left untouched. Later reads are not checked, so a record that ends early still
// returns 0.
int Peripheral_AnalogInput_Read(Peripheral_AnalogInput* s, Buffer* b) {
    uint8_t version;
    if (Buffer_ReadUInt8(b, &version) != 0) return -1;
    if (version < 1 || version > PERIPHERAL_ANALOGINPUT_VERSION) return -2;
    // Defaults for whatever the record does not hold.
    s->measurement = 0;
    Peripheral_AnalogInput_SetSensor(s, "None");
    s->unit = 0;
    s->inMin = IN_MIN, s->inMax = IN_MAX, s->outMin = OUT_MIN, s->outMax = OUT_MAX;
    s->filterValue = s->filterThreshold = s->filterAggression = 0;
    Buffer_ReadUInt8(b, &s->measurement);
    // Versions 2 and 3 store the sensor as a one-byte code, and version 3 adds the unit. Version 4
    // stores the name as text. Version 1 has neither sensor, unit nor scaling.
    if (version >= 2 && version <= 3) {
        uint8_t code;
        if (Buffer_ReadUInt8(b, &code) == 0) Peripheral_AnalogInput_SetSensor(s, Peripheral_AnalogInput_LegacySensorName(code));
        if (version == 3) Buffer_ReadUInt8(b, &s->unit);
    } else if (version == 4) {
        // With nothing left to read, the sensor stays "None".
        if (b->unread > 0) Peripheral_ReadText(b, s->sensor, sizeof s->sensor);
        Buffer_ReadUInt8(b, &s->unit);
    }
    if (version >= 2) {
        Buffer_ReadFloat(b, &s->inMin);
        Buffer_ReadFloat(b, &s->inMax);
        Buffer_ReadFloat(b, &s->outMin);
        Buffer_ReadFloat(b, &s->outMax);
    }
    // The filter values close the record in every version, so they must be read after the
    // version-dependent part.
    Buffer_ReadUInt32(b, &s->filterValue);
    Buffer_ReadUInt32(b, &s->filterThreshold);
    Buffer_ReadUInt32(b, &s->filterAggression);
    return 0;
}

// The field order here has to match the version 4 path of Peripheral_AnalogInput_Read; a changed
// layout needs a new version number.
static int WriteV4(Buffer* b, uint8_t measurement, const char* sensor, uint8_t unit, const float scaling[4],
                   const uint32_t filter[3]) {
    char text[PERIPHERAL_SENSOR_MAX + 1];
    // Bounds the stored name to PERIPHERAL_SENSOR_MAX characters.
    snprintf(text, sizeof text, "%s", sensor);
    // Results are collected with OR and writing goes on after a failure, so on -1 the buffer may
    // already hold part of a record.
    int r = Buffer_AddUInt8(b, PERIPHERAL_ANALOGINPUT_VERSION);
    r |= Buffer_AddUInt8(b, measurement);
    r |= Buffer_AddString(b, text);
    r |= Buffer_AddUInt8(b, unit);
    for (int i = 0; i < 4; i++)
        r |= Buffer_AddFloat(b, scaling[i]);
    for (int i = 0; i < 3; i++)
        r |= Buffer_AddUInt32(b, filter[i]);
    return r == 0 ? 0 : -1;
}

int Peripheral_AnalogInput_Write(const Peripheral_AnalogInput* s, Buffer* b) {
    const float scaling[4] = {s->inMin, s->inMax, s->outMin, s->outMax};
    const uint32_t filter[3] = {s->filterValue, s->filterThreshold, s->filterAggression};
    return WriteV4(b, s->measurement, s->sensor, s->unit, scaling, filter);
}

json_t* Peripheral_AnalogInput_ToJSON(const Peripheral_AnalogInput* s) {
    // The format string and the arguments must stay in step, as the compiler does not check them.
    // The casts to json_int_t matter because "I" fetches that wider type from the variable
    // arguments.
    return jansson_pack("{s:s s:o s:i s:{s:f s:f s:f s:f} s:{s:I s:I s:I}}", "measurement",
                        Peripheral_AnalogInput_MeasurementName(s->measurement), "sensor", Peripheral_JSONString(s->sensor), "unit",
                        (int)s->unit, "linear", "inMin", Peripheral_JSONReal(s->inMin), "inMax", Peripheral_JSONReal(s->inMax), "outMin",
                        Peripheral_JSONReal(s->outMin), "outMax", Peripheral_JSONReal(s->outMax), "filter", "value", (json_int_t)s->filterValue,
                        "threshold", (json_int_t)s->filterThreshold, "aggression", (json_int_t)s->filterAggression);
}

int Peripheral_AnalogInput_FromJSON(json_t* settings, Buffer* b) {
    json_t* sensorValue = settings ? jansson_object_get(settings, "sensor") : nullptr;
    char sensor[PERIPHERAL_SENSOR_MAX + 1];
    // A sensor that is missing or not a string ends up as "None".
    const char* given = jansson_is_string(sensorValue) ? jansson_string_value(sensorValue) : "";
    snprintf(sensor, sizeof sensor, "%s", given && *given ? given : "None");
    int forced = Peripheral_AnalogInput_SensorForcedMeasurement(sensor);
    json_t* m = settings ? jansson_object_get(settings, "measurement") : nullptr;
    // The sensor's own measurement overrides the one in the JSON, so a curve is not paired with
    // the wrong quantity.
    uint8_t measurement = forced >= 0 ? (uint8_t)forced
                                      : Peripheral_AnalogInput_MeasurementFromName(jansson_is_string(m) ? jansson_string_value(m) : nullptr);
    int64_t unit = Peripheral_JSON_GetInt(settings, "unit");
    json_t* linear = settings ? jansson_object_get(settings, "linear") : nullptr;
    // A value of the wrong type is treated like a missing one.
    if (!jansson_is_object(linear)) linear = nullptr;
    const float scaling[4] = {(float)Peripheral_AnalogInput_JSONNum(linear, "inMin", IN_MIN),
                              (float)Peripheral_AnalogInput_JSONNum(linear, "inMax", IN_MAX),
                              (float)Peripheral_AnalogInput_JSONNum(linear, "outMin", OUT_MIN),
                              (float)Peripheral_AnalogInput_JSONNum(linear, "outMax", OUT_MAX)};
    json_t* f = settings ? jansson_object_get(settings, "filter") : nullptr;
    if (!jansson_is_object(f)) f = nullptr;
    const uint32_t filter[3] = {Peripheral_JSON_GetUInt(f, "value", 0, UINT32_MAX),
                                Peripheral_JSON_GetUInt(f, "threshold", 0, UINT32_MAX),
                                Peripheral_JSON_GetUInt(f, "aggression", 0, UINT32_MAX)};
    // Units 0 to 26 are kept; anything outside, such as -1 or 27, is stored as 0. The range check
    // comes before the cast, which would otherwise turn 256 into 0 and 257 into 1.
    return WriteV4(b, measurement, sensor, unit >= 0 && unit < UNIT_COUNT ? (uint8_t)unit : 0, scaling, filter);
}

int Peripheral_AnalogInput_InitializePtr(Peripheral* peripheral, Peripheral_AnalogInput** out) {
    return Peripheral_KindInitializePtr(peripheral, out, Peripheral_AnalogInput_Initialize,
                                        "Peripheral_AnalogInput_InitializePtr");
}

void Peripheral_AnalogInput_DisposePtr(Peripheral_AnalogInput** s) {
    Peripheral_KindDisposePtr(s);
}

int Peripheral_AnalogInput_Function_Init(Peripheral* peripheral, void** state) {
    // Starts as null and is handed to the caller even when creation fails, so the caller must look
    // at the return code.
    Peripheral_AnalogInput* s = nullptr;
    int r = Peripheral_AnalogInput_InitializePtr(peripheral, &s);
    *state = s;
    return r;
}
int Peripheral_AnalogInput_Function_Read(void* state, Buffer* b) {
    return Peripheral_AnalogInput_Read((Peripheral_AnalogInput*)state, b);
}
int Peripheral_AnalogInput_Function_Write(void* state, Buffer* b) {
    return Peripheral_AnalogInput_Write((const Peripheral_AnalogInput*)state, b);
}
// This kind has no periodic work; readings are converted when Peripheral_AnalogInput_Convert is
// called.
int Peripheral_AnalogInput_Function_Work(void*, uint64_t) {
    return 0;
}
void Peripheral_AnalogInput_Function_Dispose(void** state) {
    Peripheral_AnalogInput_DisposePtr((Peripheral_AnalogInput**)state);
}
json_t* Peripheral_AnalogInput_Function_ToJSON(void* state) {
    return Peripheral_AnalogInput_ToJSON((const Peripheral_AnalogInput*)state);
}
// Takes no state, since the settings go straight into the buffer and an existing record changes
// only when it reads them.
int Peripheral_AnalogInput_Function_FromJSON(json_t* settings, Buffer* b) {
    return Peripheral_AnalogInput_FromJSON(settings, b);
}
