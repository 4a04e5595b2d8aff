// Logics_Gate: the record and the shared code of the two-input boolean gates
// AND, OR and XOR, which differ only in how they combine their inputs. Each
// gate type's own file wraps these in its functions.
#pragma once
#include "logics/LogicBlock.h"

#include <cstdint>

struct Logics_Gate {
    LogicBlock* block = nullptr;
    const uint8_t* input1 = nullptr; // "Input1" (BOOL)
    const uint8_t* input2 = nullptr; // "Input2" (BOOL)
    uint8_t output = 0;              // "Output" (BOOL)
    uint8_t invertInput1 = 0;        // constant "InvertInput1"
    uint8_t invertInput2 = 0;        // constant "InvertInput2"
    uint8_t invertOutput = 0;        // constant "InvertOutput"
};

typedef uint8_t (*Logics_Gate_Combine)(uint8_t a, uint8_t b);

// The instance with its constants read, the block's slots set to the given
// functions: 0, -1 no memory.
int Logics_Gate_Initialize(LogicBlock* block, void** out, LogicBlock_Work_t work);
bool Logics_Gate_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Gate_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
// Reads the inputs (unconnected: 0), inverts as set, combines, inverts the output as set.
void Logics_Gate_Work(Logics_Gate* gate, Logics_Gate_Combine combine);
void Logics_Gate_Dispose(void* instance);
