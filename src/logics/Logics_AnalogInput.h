// AnalogInput (type 102): the reading the I/O board reports for one of its
// analog inputs (peripheral type AnalogInput, id "Channel", read by the
// controller), as "Raw" and, through the block's sensor type, as "Output":
// 3 the curve "PT1000", 5 0..10 V to 0..50, 6 0..10 V to 0..100, 7 the curve
// "NI1000LG", any other type the reading itself. The sensor type also sets
// what the channel measures; the block writes that into the channel's
// settings (saved and sent to the board) whenever they differ.
#pragma once
#include "Libs/wString.h"
#include "logics/LogicBlock.h"

#include <cstdint>

struct Peripheral;
struct Peripheral_AnalogInput;

constexpr uint32_t LOGICS_AIN_SENSORTYPE_MAX = 21; // a higher "SensorType" becomes 0
// The measurement of each sensor type (0 "Voltage", 1 "Ohm", 2 "mA").
extern const uint32_t Logics_AIN_STYPE_TO_MTYPE[23];

struct Logics_AnalogInput {
    LogicBlock* block = nullptr;
    double output = 0;             // output "Output" (DEC)
    double raw = 0;                // output "Raw" (DEC)
    uint8_t overriden = 0;         // output "Overriden" (BOOL), never set
    uint8_t error = 0;             // output "Error" (BOOL)
    wString description{};         // constant "Description"
    uint32_t channel = 0;          // constant "Channel": the peripheral id (low 8 bits)
    uint32_t sensorType = 0;       // constant "SensorType", 0..21
    uint32_t measurement = 0;      // Logics_AIN_STYPE_TO_MTYPE[sensorType]
    Peripheral* peripheral = nullptr; // owned record, null until bound
    Peripheral_AnalogInput* kindState = nullptr; // its analog-input kind record
};

int Logics_AnalogInput_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_AnalogInput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_AnalogInput_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_AnalogInput_Work(void* instance, int32_t tick, double now);
void Logics_AnalogInput_Dispose(void* instance);
// x through the named sensor curve; x itself when the curve cannot be had.
float Logics_AnalogInput_CurveLookup(const char* curve, float x);
// (out_hi - out_lo) (x - in_lo) / (in_hi - in_lo) + out_lo, in single precision.
float mapf(float x, float in_lo, float in_hi, float out_lo, float out_hi);
