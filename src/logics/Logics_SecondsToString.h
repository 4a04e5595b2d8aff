// SecondsToString (type 501): writes the seconds of "Input" as a duration,
// "%ud %uh %um %us" from a day up, "%uh %um %us" from an hour, "%um %us"
// from a minute, else "%us". The input is truncated toward zero to 64 bits
// (saturating, NaN as 0) and shown whole; a negative value with a leading
// "-" (-1, the schedule's "no next time", reads "-1s"). Runs once per tick
// (divider 1); nothing while Input is unconnected.
#pragma once
#include "Libs/wString.h"
#include "logics/LogicBlock.h"

struct Logics_SecondsToString {
    LogicBlock* block = nullptr;
    const double* input = nullptr; // "Input" (DEC)
    wString output{};              // "Output" (STRING)
};

int Logics_SecondsToString_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_SecondsToString_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_SecondsToString_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_SecondsToString_Work(void* instance, int32_t tick, double now);
void Logics_SecondsToString_Dispose(void* instance);
