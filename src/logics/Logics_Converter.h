// Converter (type 503): one BOOL, DEC or STRING input offered as all three
// kinds. Only one source is used: "Boolean" when connected, else "Decimal",
// else "String". The outputs are recomputed when the source differs from
// what was last converted (a NaN always does), and always on the first pass.
//   Boolean b (true when it reads 1): b, 1.0 / 0.0, "true" / "false".
//   Decimal d: d >= 1, d, d printed "%2.4lf".
//   String t: t is "True", "true" or "TRUE"; the number t begins with ("%lf"),
//   else 1.0 / 0.0 by the Boolean; t.
// Runs on every pass.
#pragma once
#include "Libs/wString.h"
#include "logics/LogicBlock.h"

struct Logics_Converter {
    LogicBlock* block = nullptr;
    const uint8_t* booleanIn = nullptr; // "Boolean" (BOOL)
    const double* decimalIn = nullptr;  // "Decimal" (DEC)
    const wString* stringIn = nullptr;  // "String" (STRING)
    uint8_t boolean = 0;                // "Boolean" (BOOL)
    double decimal = 0;                 // "Decimal" (DEC)
    wString string{};                   // "String" (STRING)
    uint8_t converted = 0;              // a conversion has been made since creation
};

int Logics_Converter_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Converter_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Converter_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Converter_Work(void* instance, int32_t tick, double now);
void Logics_Converter_Dispose(void* instance);
