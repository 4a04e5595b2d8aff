// BinarySequencer (type 306): drives up to four binary-weighted stages
// (stage k weighs 2^(k-1)) from a demand in percent, and reports the
// capacity switched and what is left of the demand. No storage.
#pragma once
#include "logics/LogicBlock.h"

constexpr int32_t LOGICS_BINARYSEQUENCER_STAGES = 4;

struct Logics_BinarySequencer {
    LogicBlock* block = nullptr;
    const double* input = nullptr;         // "Input" (DEC): demand, %
    const uint8_t* disable = nullptr;      // "Disable" (BOOL): 1 switches every stage off
    const double* stageNumberIn = nullptr; // "StageNumber" (DEC)
    uint8_t stage[LOGICS_BINARYSEQUENCER_STAGES] = {}; // "Stage1".."Stage4" (BOOL)
    double effective = 0;                  // "Effective" (DEC): capacity switched, %
    double remaining = 0;                  // "Remaining" (DEC): demand - capacity (Type 1: capacity - demand)
    double stageNumber = 0;                // constant "StageNumber"
    uint32_t type = 0;                     // constant "Type": 1 rounds the capacity up to the demand
};

int Logics_BinarySequencer_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_BinarySequencer_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_BinarySequencer_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_BinarySequencer_Work(void* instance, int32_t tick, double now);
void Logics_BinarySequencer_Dispose(void* instance);
