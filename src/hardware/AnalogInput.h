// AnalogInput: the kind state of analog inputs: what is measured, the sensor
// ("None", "Linear" or a sensor curve's name), the unit of the point, linear
// scaling and the board's filter values. Binary form version 4 (at most 56
// bytes): u8 version, u8 measurement, sensor text with NUL, u8 unit, f32
// inMin, inMax, outMin, outMax, u32 filter value, threshold, aggression.
// Versions 1 to 3 are still read.
#pragma once
#include "hardware/PeripheralKinds.h"

#include <cstdint>

constexpr uint8_t PERIPHERAL_ANALOGINPUT_VERSION = 4;
constexpr int PERIPHERAL_SENSOR_MAX = 24;
constexpr uint8_t PERIPHERAL_MEASUREMENT_VOLTAGE = 0;
constexpr uint8_t PERIPHERAL_MEASUREMENT_OHM = 1;
constexpr uint8_t PERIPHERAL_MEASUREMENT_MA = 2;

struct Peripheral_AnalogInput {
    Peripheral* peripheral = nullptr;
    uint8_t measurement = 0;                     // 0 "Voltage", 1 "Ohm", 2 "mA"
    char sensor[PERIPHERAL_SENSOR_MAX + 1] = {};  // "None", "Linear" or a curve name
    uint8_t unit = 0;                            // index into ComUnit_PRI (0..26)
    float inMin = 0, inMax = 0, outMin = 0, outMax = 0;
    uint32_t filterValue = 0, filterThreshold = 0, filterAggression = 0; // the board's; stored and shown only
};

// x through the sensor: as it is without a state, with no sensor or "None";
// linear scaling (outMin when inMin equals inMax) for "Linear"; else the
// sensor's curve, x when the curve cannot be had.
float Peripheral_AnalogInput_Convert(const Peripheral_AnalogInput* state, double x);
// Null or empty = "None"; cut to 24 characters.
void Peripheral_AnalogInput_SetSensor(Peripheral_AnalogInput* state, const char* sensor);
const char* Peripheral_AnalogInput_LegacySensorName(uint8_t code); // 1..5, else "None"
const char* Peripheral_AnalogInput_MeasurementName(uint8_t measurement); // other values "Voltage"
uint8_t Peripheral_AnalogInput_MeasurementFromName(const char* name);    // "Ohm" 1, "mA" 2, else 0
// The measurement a sensor curve forces: -1 none ("None", "Linear", empty);
// the curve's measurement; 1 ("Ohm") when the curve cannot be had.
int Peripheral_AnalogInput_SensorForcedMeasurement(const char* sensor);
double Peripheral_AnalogInput_JSONNum(json_t* object, const char* key, double def);

int Peripheral_AnalogInput_Initialize(Peripheral_AnalogInput* state, Peripheral* peripheral); // 0
// 0; -1 no version byte; -2 unknown version. Shorter data leaves defaults.
int Peripheral_AnalogInput_Read(Peripheral_AnalogInput* state, Buffer* buffer);
int Peripheral_AnalogInput_Write(const Peripheral_AnalogInput* state, Buffer* buffer); // 0; -1
json_t* Peripheral_AnalogInput_ToJSON(const Peripheral_AnalogInput* state);
int Peripheral_AnalogInput_FromJSON(json_t* settings, Buffer* buffer); // 0; -1
int Peripheral_AnalogInput_InitializePtr(Peripheral* peripheral, Peripheral_AnalogInput** out); // 0; -1; -2
void Peripheral_AnalogInput_DisposePtr(Peripheral_AnalogInput** state);

int Peripheral_AnalogInput_Function_Init(Peripheral* peripheral, void** state);
int Peripheral_AnalogInput_Function_Read(void* state, Buffer* buffer);
int Peripheral_AnalogInput_Function_Write(void* state, Buffer* buffer);
int Peripheral_AnalogInput_Function_Work(void* state, uint64_t now);
void Peripheral_AnalogInput_Function_Dispose(void** state);
json_t* Peripheral_AnalogInput_Function_ToJSON(void* state);
int Peripheral_AnalogInput_Function_FromJSON(json_t* settings, Buffer* buffer);
