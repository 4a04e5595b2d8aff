// Constant (type 708): the text constant "Value" offered as three kinds,
// fixed at creation: Boolean true exactly for "true", "True" or "TRUE";
// Decimal the number the text begins with (as the "%lf" scan reads it), 0
// when it begins with none; String the text itself. No inputs and no Work.
#pragma once
#include "Libs/wString.h"
#include "logics/LogicBlock.h"

struct Logics_Constant {
    LogicBlock* block = nullptr;
    uint8_t boolean = 0; // "Boolean" (BOOL)
    double decimal = 0;  // "Decimal" (DEC)
    wString string{};    // "String" (STRING)
};

int Logics_Constant_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Constant_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Constant_GetInputPtr(void* instance, const char* kind, const char* name,
                                 void*** slot); // always false
void Logics_Constant_Dispose(void* instance);
