// StringConcat (type 506): Output = first text followed by the second, once
// per tick (divider 1); each text is its input's when connected, else the
// constant of the same name ("Input1", "Input2", empty by default).
#pragma once
#include "Libs/wString.h"
#include "logics/LogicBlock.h"

struct Logics_StringConcat {
    LogicBlock* block = nullptr;
    const wString* input1 = nullptr; // "Input1" (STRING)
    const wString* input2 = nullptr; // "Input2" (STRING)
    wString output{};                // "Output" (STRING)
    wString text1{};                 // constant "Input1"
    wString text2{};                 // constant "Input2"
    wString joined{};                // scratch: the new text, built apart from the output it may read
};

int Logics_StringConcat_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_StringConcat_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_StringConcat_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_StringConcat_Work(void* instance, int32_t tick, double now);
void Logics_StringConcat_Dispose(void* instance);
