// Hand0Auto (type 311): a three-position selector (Value 0 hand, 1 off,
// 2 auto) from its inputs, overridden by the override inputs or by a
// non-negative OverrideValue; an unconnected position input counts as its
// position when no input reads 1.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_Hand0Auto {
    LogicBlock* block = nullptr;
    const uint8_t* handInput = nullptr;    // "HandInput" (BOOL)
    const uint8_t* offInput = nullptr;     // "OffInput" (BOOL)
    const uint8_t* autoInput = nullptr;    // "AutoInput" (BOOL)
    const uint8_t* handOverride = nullptr; // "HandOverride" (BOOL)
    const uint8_t* offOverride = nullptr;  // "OffOverride" (BOOL)
    const uint8_t* autoOverride = nullptr; // "AutoOverride" (BOOL)
    const double* overrideValue = nullptr; // "OverrideValue" (DEC)
    uint8_t hand = 0;                      // "Hand" (BOOL)
    uint8_t off = 0;                       // "Off" (BOOL)
    uint8_t automatic = 0;                 // "Auto" (BOOL)
    uint8_t overriden = 0;                 // "Overriden" (BOOL)
    double value = 0;                      // "Value" (DEC)
};

int Logics_Hand0Auto_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Hand0Auto_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Hand0Auto_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Hand0Auto_Work(void* instance, int32_t tick, double now);
void Logics_Hand0Auto_Dispose(void* instance);
