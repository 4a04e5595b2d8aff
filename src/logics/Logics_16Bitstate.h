// 16Bitstate (type 309): packs the BOOL inputs "Bit1".."Bit16" into the text
// "b1,b2,...,b16" ("1" for an input reading 1, else "0"; unconnected "0").
#pragma once
#include "Libs/wString.h"
#include "logics/LogicBlock.h"

constexpr int LOGICS_16BITSTATE_BITS = 16;

struct Logics_16Bitstate {
    LogicBlock* block = nullptr;
    const uint8_t* bits[LOGICS_16BITSTATE_BITS] = {}; // "Bit1".."Bit16" (BOOL)
    wString output{};                                 // "Output" (STRING)
    uint16_t state = 0;                               // the word the text shows
};

int Logics_16Bitstate_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_16Bitstate_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
// "Bit" and a decimal number 1..16 (digits only).
bool Logics_16Bitstate_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_16Bitstate_Work(void* instance, int32_t tick, double now);
void Logics_16Bitstate_Dispose(void* instance);
