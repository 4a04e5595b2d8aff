// TimeToString (type 504): formats a time with a strftime pattern, once per
// tick (divider 1). The time is the wall clock's whole seconds unless "Time"
// is connected (truncated toward zero); the pattern is the constant "Format"
// until a connected "Format" input brings another; "UTC" (constant, or a
// connected input reading 1) breaks the time down in UTC, else in the local
// zone. The output changes only when the text does. A time that is not a
// number, infinite or outside time_t, one the calendar cannot break down,
// and a text longer than the 1024-byte buffer all give an empty output.
#pragma once
#include "Libs/wString.h"
#include "logics/LogicBlock.h"

constexpr size_t LOGICS_TIMETOSTRING_BUFFER = 1024;

struct Logics_TimeToString {
    LogicBlock* block = nullptr;
    const double* timeIn = nullptr;    // "Time" (DEC)
    const wString* formatIn = nullptr; // "Format" (STRING)
    const uint8_t* utcIn = nullptr;    // "UTC" (BOOL)
    wString output{};                  // "String" (STRING)
    wString format{};                  // constant "Format", then the last input text
    uint8_t utc = 0;                   // constant "UTC", then the last input
};

int Logics_TimeToString_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_TimeToString_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_TimeToString_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_TimeToString_Work(void* instance, int32_t tick, double now);
void Logics_TimeToString_Dispose(void* instance);
