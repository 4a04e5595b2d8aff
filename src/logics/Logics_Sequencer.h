// Sequencer (type 310): switches up to six stages by their own on and off
// thresholds of one demand, with minimum on and off times per stage and
// delays between successive switchings. All state is in memory: after a
// start every stage is off and the first may switch on at once.
#pragma once
#include "logics/LogicBlock.h"

constexpr int32_t LOGICS_SEQUENCER_STAGES = 6;

// A stage's mode, fixed at creation by its two thresholds.
enum Logics_Sequencer_Mode : uint8_t {
    LOGICS_SEQUENCER_OFF_DUTY = 0, // equal thresholds: never switches
    LOGICS_SEQUENCER_RISING = 1,   // on threshold above off threshold
    LOGICS_SEQUENCER_FALLING = 2,  // on threshold below off threshold
};

struct Logics_Sequencer {
    LogicBlock* block = nullptr;
    const uint8_t* enable = nullptr; // "Enable" (BOOL): unconnected counts as enabled
    const double* input = nullptr;   // "Input" (DEC): the demand
    uint8_t enabled = 0;             // "Enabled" (BOOL)
    uint8_t stage[LOGICS_SEQUENCER_STAGES] = {}; // "Stage1".."Stage6" (BOOL)
    double stageCount = 0;           // "StageCount" (DEC): stages on
    double minOn = 1;                // s a stage stays on once switched on
    double minOff = 1;               // s a stage stays off once switched off
    double stageDelayOn = 2;         // s between two switchings on
    double stageDelayOff = 1;        // s between two switchings off
    double on[LOGICS_SEQUENCER_STAGES] = {};  // "Stage%i_ON"
    double off[LOGICS_SEQUENCER_STAGES] = {}; // "Stage%i_OFF"
    double nextOnTime = 0;           // monotonic s: earliest switching on of any stage
    double nextOffTime = 0;          // monotonic s: earliest switching off of any stage
    uint8_t mode[LOGICS_SEQUENCER_STAGES] = {};
    double hold[LOGICS_SEQUENCER_STAGES] = {}; // monotonic s a stage must keep its state until; 0 none
};

int Logics_Sequencer_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Sequencer_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Sequencer_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Sequencer_Work(void* instance, int32_t tick, double now);
void Logics_Sequencer_Dispose(void* instance);
// One stage (index 0..5) against the demand: its state afterwards.
uint8_t Logics_Sequencer_SetState(Logics_Sequencer* s, int32_t index, double demand, double now);
uint8_t Logics_Sequencer_GetMode(double onThreshold, double offThreshold);
