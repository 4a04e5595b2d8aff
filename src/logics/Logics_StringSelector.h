// StringSelector (type 303): Output is a copy of Input2 while Select reads 1,
// else of Input1; an unconnected side gives its constant text ("Input1" /
// "Input2", empty when absent). With Select unconnected nothing moves.
#pragma once
#include "Libs/wString.h"
#include "logics/LogicBlock.h"

struct Logics_StringSelector {
    LogicBlock* block = nullptr;
    const uint8_t* select = nullptr; // "Select" (BOOL)
    const wString* input1 = nullptr; // "Input1" (STRING)
    const wString* input2 = nullptr; // "Input2" (STRING)
    wString output{};                // "Output" (STRING)
    wString text1{};                 // constant "Input1"
    wString text2{};                 // constant "Input2"
};

int Logics_StringSelector_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_StringSelector_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_StringSelector_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_StringSelector_Work(void* instance, int32_t tick, double now);
void Logics_StringSelector_Dispose(void* instance);
