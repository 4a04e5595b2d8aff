// Alarm (type 502): one dynamic alarm of the alarm service inside a logic
// application. Its id is the block's UUID text, so the alarm keeps its
// stored state across restarts of the logic and of the process. The inputs
// drive the alarm's condition state, acknowledgement, blocking and delay; the
// outputs show its flags, its counter and the delay still to run. The alarm
// service evaluates the alarm on its own task, so a change of State shows in
// the outputs after the service's next evaluation.
#pragma once
#include "Libs/wString.h"
#include "logics/LogicBlock.h"

struct Logics_Alarm {
    LogicBlock* block = nullptr;
    const uint8_t* state = nullptr;   // input "State" (BOOL): the condition
    const uint8_t* sign = nullptr;    // input "Sign" (BOOL): acknowledgement, on its changes
    const uint8_t* blockIn = nullptr; // input "Block" (BOOL): blocking, on its changes
    const double* delayIn = nullptr;  // input "Delay" (DEC): ms, every pass
    uint8_t active = 0;               // output "Active" (BOOL)
    uint8_t isSigned = 0;             // output "Signed" (BOOL)
    uint8_t blocked = 0;              // output "Blocked" (BOOL)
    double counter = 0;               // output "Counter" (DEC)
    double delay = 0;                 // output "Delay" (DEC): remaining ms
    wString title{};                  // constant "Title"
    wString description{};            // constant "Description"
    double delayConstant = 0;         // constant "Delay", ms
    uint8_t lastSign = 0;             // Sign as seen at the previous pass
    uint8_t lastBlock = 0;            // Block as seen at the previous pass
};

// Milliseconds of a delay input or constant: clamped to 0..4294967295, NaN as 0.
uint32_t Logics_Alarm_DelayMs(double ms);
// Monotonic ms of the framework's seconds: clamped to 0..2^64-1, NaN as 0.
uint64_t Logics_Alarm_NowMs(double seconds);

// 0 (the alarm created, or left as it is when one with the id exists or the
// service is not running); -1 no memory.
int Logics_Alarm_Initialize(LogicBlock* block, void** instance);
bool Logics_Alarm_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Alarm_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Alarm_Work(void* instance, int32_t tick, double now); // the tick is not used
// Removes the alarm from the service (its file stays) and frees the instance.
void Logics_Alarm_Dispose(void* instance);
