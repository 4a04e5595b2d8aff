// AnalogOutput: the kind state of analog outputs: conversion ("None" or
// "Linear"), unit, clamped linear scaling and the board's filter values.
// Binary form (31 bytes): u8 version 2, u8 conversion, u8 unit, f32 inMin,
// inMax, outMin, outMax, u32 filter value, threshold, aggression. Version 1
// (the three u32 only) is still read.
#pragma once
#include "hardware/PeripheralKinds.h"

#include <cstdint>

constexpr uint8_t PERIPHERAL_ANALOGOUTPUT_VERSION = 2;
constexpr uint32_t PERIPHERAL_ANALOGOUTPUT_SIZE = 31;
constexpr uint8_t PERIPHERAL_CONVERSION_NONE = 0;
constexpr uint8_t PERIPHERAL_CONVERSION_LINEAR = 1;

struct Peripheral_AnalogOutput {
    Peripheral* peripheral = nullptr;
    uint8_t conversion = 0; // 0 "None", 1 "Linear"
    uint8_t unit = 0;       // index into ComUnit_PRI (0..26)
    float inMin = 0, inMax = 0, outMin = 0, outMax = 0;
    uint32_t filterValue = 0, filterThreshold = 0, filterAggression = 0;
};

// x as float without a state or conversion; with "Linear", x clamped into the
// input range and scaled (outMin when inMin equals inMax).
float Peripheral_AnalogOutput_Convert(const Peripheral_AnalogOutput* state, double x);
const char* Peripheral_AnalogOutput_ConversionName(uint8_t conversion); // 1 "Linear", else "None"
uint8_t Peripheral_AnalogOutput_ConversionFromName(const char* name);   // exactly "Linear" 1, else 0
double Peripheral_AnalogOutput_JSONNum(json_t* object, const char* key, double def);

int Peripheral_AnalogOutput_Initialize(Peripheral_AnalogOutput* state, Peripheral* peripheral); // 0
int Peripheral_AnalogOutput_Read(Peripheral_AnalogOutput* state, Buffer* buffer); // 0; -1 no version; -2 unknown
int Peripheral_AnalogOutput_Write(const Peripheral_AnalogOutput* state, Buffer* buffer); // 0; -1
json_t* Peripheral_AnalogOutput_ToJSON(const Peripheral_AnalogOutput* state);
int Peripheral_AnalogOutput_FromJSON(json_t* settings, Buffer* buffer); // 0; -1
int Peripheral_AnalogOutput_InitializePtr(Peripheral* peripheral, Peripheral_AnalogOutput** out); // 0; -1; -2
void Peripheral_AnalogOutput_DisposePtr(Peripheral_AnalogOutput** state);

int Peripheral_AnalogOutput_Function_Init(Peripheral* peripheral, void** state);
int Peripheral_AnalogOutput_Function_Read(void* state, Buffer* buffer);
int Peripheral_AnalogOutput_Function_Write(void* state, Buffer* buffer);
int Peripheral_AnalogOutput_Function_Work(void* state, uint64_t now);
void Peripheral_AnalogOutput_Function_Dispose(void** state);
json_t* Peripheral_AnalogOutput_Function_ToJSON(void* state);
int Peripheral_AnalogOutput_Function_FromJSON(json_t* settings, Buffer* buffer);
