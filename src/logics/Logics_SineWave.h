// SineWave (type 713): a signal generator, Output = Amplitude x sin(Phase) +
// Offset with Phase (degrees) advancing by 360 x Frequency per second of the
// monotonic clock. Enable reading 0 holds Output and Phase at 0; a rising
// Sync restarts the phase at 0; Pause reading 1 holds the phase (it does not
// jump afterwards). The first running pass starts the clock at the whole
// second below now. Connected Frequency / Amplitude / Offset overwrite their
// values on every pass (the constants, 1.0 each, fill them at creation).
#pragma once
#include "logics/LogicBlock.h"

struct Logics_SineWave {
    LogicBlock* block = nullptr;
    const uint8_t* enable = nullptr;     // "Enable" (BOOL)
    const uint8_t* sync = nullptr;       // "Sync" (BOOL)
    const uint8_t* pause = nullptr;      // "Pause" (BOOL)
    const double* frequencyIn = nullptr; // "Frequency" (DEC)
    const double* amplitudeIn = nullptr; // "Amplitude" (DEC)
    const double* offsetIn = nullptr;    // "Offset" (DEC)
    double output = 0;                   // "Output" (DEC)
    double phase = 0;                    // "Phase" (DEC), degrees
    double frequency = 1.0;              // constant "Frequency", cycles per second
    double amplitude = 1.0;              // constant "Amplitude"
    double offset = 1.0;                 // constant "Offset"
    double lastTime = 0;                 // monotonic s of the last step; 0 = not started
    uint8_t syncLatch = 0;               // Sync was seen at 1 and has not gone back to 0
};

int Logics_SineWave_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_SineWave_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_SineWave_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_SineWave_Work(void* instance, int32_t tick, double now);
void Logics_SineWave_Dispose(void* instance);
// One step: the phase advanced by the time since the last step, the output
// from it, the last time moved to now. A step that is not a number (a NaN
// or infinite frequency) leaves the phase and shows NaN.
void generate_sine_wave(Logics_SineWave* s, double now);
