// MultiStage (type 610): runs up to eight stages one after another, each for
// its own time, with an all-off Delay between stages (a stage time of 0
// leaves the stage out). Pause freezes the running stage's time, Inhibit
// also switches everything off, a NextStage edge ends the stage at once and
// ForceStage shows one stage while it lies in 1..8. Disabling starts again
// at stage 1. State lives in memory only.
#pragma once
#include "logics/LogicBlock.h"

constexpr int LOGICS_MULTISTAGE_STAGES = 8;

struct Logics_MultiStage {
    LogicBlock* block = nullptr;
    const uint8_t* enabled = nullptr;                        // "Enabled" (BOOL); unconnected counts as true
    const uint8_t* pause = nullptr;                          // "Pause" (BOOL)
    const uint8_t* nextStage = nullptr;                      // "NextStage" (BOOL): a rising edge ends the stage
    const uint8_t* inhibit = nullptr;                        // "Inhibit" (BOOL): pause with every output off
    const double* forceStage = nullptr;                      // "ForceStage" (DEC)
    const double* stageTimeIn[LOGICS_MULTISTAGE_STAGES] = {}; // "Stage1Time".."Stage8Time" (DEC)
    uint8_t active = 0;                                      // output "Active" (BOOL)
    double currentStage = 0;                                 // output "CurrentStage" (DEC): 1..8, 0 none
    double timeToNext = 0;                                   // output "TimeToNext" (DEC): s to the next stage's start
    uint8_t stage[LOGICS_MULTISTAGE_STAGES] = {};            // outputs "Stage1".."Stage8" (BOOL)
    double delay = 1.0;                                      // constant "Delay": s between stages
    double stageTime[LOGICS_MULTISTAGE_STAGES] = {10, 10, 10, 10, 10, 10, 10, 10}; // constants "Stage%iTime", s
    int32_t index = 0;                                       // running stage 0..7, -1 none
    double stageEnd = 0;                                     // monotonic s; 0 no stage started yet
    double delayEnd = 0;                                     // monotonic s; 0 no delay running
    double pauseRemaining = 0;                               // stage time left when the pause began
    uint8_t nextStageEdge = 0;                               // NextStage was true on the previous pass
    uint8_t pausing = 0;                                     // the previous pass was paused
};

int Logics_MultiStage_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
// "Active", "CurrentStage", "TimeToNext" and BOOL "Stage1".."Stage8".
bool Logics_MultiStage_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
// The four BOOL inputs, "ForceStage" and DEC "Stage1Time".."Stage8Time".
bool Logics_MultiStage_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_MultiStage_Work(void* instance, int32_t tick, double now);
void Logics_MultiStage_Dispose(void* instance);
