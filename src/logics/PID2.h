// PID2: the discrete PID controller of the PID regulator block. The block owns
// the record and the three doubles it points to (measured input, driven
// output, setpoint). The controller works on a proportional band: gain =
// (max - min) / P. The integral term is gain x (integral of the error over
// time) / I: each computation adds the trapezoid of the last integrated and
// the present error over one sample time, times gain / I. Nothing is added
// without an integral time (I = 0) or while |error| is below the integration
// error limit (the dead band). A saturated output back-calculates the
// integral to the value that gives the limit. Times are in the caller's unit
// (the block: monotonic seconds), the sample time and I in the same unit.
//
// Guards, so a bad tuning or value cannot drive an output wild:
//   - PID2_tune refuses any negative tuning and a P of 0 or less (an infinite
//     gain); PID2_setsampletime refuses a time of 0 or less, PID2_limits
//     limits that are not finite; each refusal keeps the old values.
//   - PID2_compute with an input or setpoint that is NaN or infinite, or whose
//     result would be, changes nothing (output, integral, timing) and returns 0.
//   - PID2_init stores P = 100, I = 0, D = 0 before it tunes, so refused
//     tunings leave a proportional-only controller of gain 1 over 0..100.
// Log lines carry the tag "PID2". Single thread.
#pragma once
#include <cstdint>

constexpr double PID2_DEFAULT_MIN = 0;
constexpr double PID2_DEFAULT_MAX = 100;
constexpr double PID2_DEFAULT_SAMPLE_TIME = 1;
constexpr double PID2_FALLBACK_P = 100; // P kept when the tunings of PID2_init are refused

struct PID2 {
    double* input = nullptr;        // measured value (read)
    double* output = nullptr;       // output (written by compute, setOutput and limits)
    double* setpoint = nullptr;     // setpoint (read)
    double rawOutput = 0;           // u of the last computation, or the limit it was clamped to
    double P = 0;                   // proportional band (negated in reverse)
    double I = 0;                   // integral time (negated in reverse); 0: no integration
    double D = 0;                   // derivative factor
    double max = 0;                 // upper output limit
    double min = 0;                 // lower output limit
    double integrationErrorLimit = 0; // smallest |error| the trapezoid step integrates
    double bias = 0;                // added to the output
    double integralSum = 0;         // integral term
    double lastIntegratedError = 0; // the error the last computation integrated, 0 when it did not
    double lastError = 0;           // error of the last computation
    double lastComputeTime = 0;     // 0: timing starts again at the next PID2_need_compute
    double sampleTime = 0;
    int32_t direction = 0;          // 0 direct, 1 reverse (tunings held negated)
    bool integrating = false;       // the last computation integrated and was inside the limits
};

int PID2_init(PID2* pid, double* input, double* output, double* setpoint, double P, double I, double D,
              double integrationErrorLimit, double bias); // 0; -1 no record
bool PID2_need_compute(PID2* pid, double now);            // the first call only starts the timing
int PID2_compute(PID2* pid, double now);                  // 1 computed; 0 refused (nothing changed)
void PID2_setOutput(PID2* pid, double value);             // a value that is not finite is refused
int PID2_tune(PID2* pid, double P, double I, double D);   // 0; -1 refused
int PID2_setsampletime(PID2* pid, double sampleTime);     // 0; -1 refused
int PID2_limits(PID2* pid, double min, double max);       // 0; -1 refused (min >= max or not finite)
void PID2_direction(PID2* pid, int32_t direction);
