// Dimmer (type 307): turns push buttons, switches and set-point signals into
// a dimming level: the off value, or a level between a minimum and a
// maximum. A short push toggles between off and the last level, a long push
// ramps up or down and reverses at the ends after a pause, a double push
// reverses the ramp direction; further inputs toggle, ramp, jump to a level
// or take it from "Input". No storage: after a start the level is off.
//
// "Speed" is the time in s of a full ramp from minimum to maximum; "Delay"
// is both the long-push time and the pause at an end; half of it is the
// double-push window.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_Dimmer {
    LogicBlock* block = nullptr;
    // BOOL inputs ("Toogle" is spelled so).
    const uint8_t* push = nullptr;
    const uint8_t* toogle = nullptr;
    const uint8_t* up = nullptr;
    const uint8_t* down = nullptr;
    const uint8_t* setMax = nullptr;
    const uint8_t* setMin = nullptr;
    const uint8_t* setLast = nullptr;
    const uint8_t* setOff = nullptr;
    const uint8_t* setInput = nullptr;
    const uint8_t* holdInput = nullptr;
    const uint8_t* tempInput = nullptr;
    // DEC inputs.
    const double* input = nullptr;
    const double* maxValueIn = nullptr;
    const double* minValueIn = nullptr;
    const double* speedIn = nullptr;
    double output = 0;      // "Output" (DEC): the level
    uint8_t active = 0;     // "Active" (BOOL): Output differs from the off value
    uint8_t atMax = 0;      // "AtMax" (BOOL)
    uint8_t atMin = 0;      // "AtMin" (BOOL)
    double delayLeft = 0;   // "Delay" (DEC): s left of the wait the push logic is in
    // Working values of this pass.
    double max = 0, min = 0, off = 0, speed = 0, delay = 0;
    // Configured values (constants).
    double maxValue = 100, minValue = 10, speedValue = 5, delayValue = 1, offValue = 0;
    int32_t direction = 1;  // of the next long-push ramp: 0 up, 1 down
    double pressDeadline = 0; // monotonic s the current push becomes long; 0 no push
    double releaseWindow = 0; // monotonic s until a short push waits for a second; 0 closed
    double endDeadline = 0;   // monotonic s a long push at an end reverses; 0 not waiting
    double fadeTime = 0;      // monotonic s of the previous ramp step; 0 none
    double lastLevel = 0;     // level to switch back on to
    uint8_t toogleLatch = 0, upLatch = 0, downLatch = 0, setInputLatch = 0, tempInputLatch = 0;
};

int Logics_Dimmer_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Dimmer_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Dimmer_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Dimmer_Work(void* instance, int32_t tick, double now);
void Logics_Dimmer_Dispose(void* instance);
// The handlers, run by Work in this order; each acts on the Output left by the ones before.
void Logics_Dimmer_WorkPush(Logics_Dimmer* d, double now);
void Logics_Dimmer_WorkToggle(Logics_Dimmer* d, double now);
void Logics_Dimmer_WorkUp(Logics_Dimmer* d, double now);
void Logics_Dimmer_WorkDown(Logics_Dimmer* d, double now);
void Logics_Dimmer_WorkSetMax(Logics_Dimmer* d, double now);
void Logics_Dimmer_WorkSetMin(Logics_Dimmer* d, double now);
void Logics_Dimmer_WorkSetLast(Logics_Dimmer* d, double now);
void Logics_Dimmer_WorkSetOff(Logics_Dimmer* d, double now);
void Logics_Dimmer_WorkSetInput(Logics_Dimmer* d, double now);
void Logics_Dimmer_WorkHoldInput(Logics_Dimmer* d, double now);
void Logics_Dimmer_WorkTempInput(Logics_Dimmer* d, double now);
// One ramp step (direction 0 up, 1 down); the first step of a ramp only records the time.
void Logics_Dimmer_Fade(Logics_Dimmer* d, int32_t direction, double now);
