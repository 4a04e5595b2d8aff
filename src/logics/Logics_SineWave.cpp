// SineWave: runs on every pass; the phase starts at 0 with each load (no
// storage).
#include "logics/Logics_SineWave.h"

#include <cmath>

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Output", offsetof(Logics_SineWave, output)},
    {LOGIC_KIND_DEC, "Phase", offsetof(Logics_SineWave, phase)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Enable", offsetof(Logics_SineWave, enable)},
    {LOGIC_KIND_BOOL, "Sync", offsetof(Logics_SineWave, sync)},
    {LOGIC_KIND_BOOL, "Pause", offsetof(Logics_SineWave, pause)},
    {LOGIC_KIND_DEC, "Frequency", offsetof(Logics_SineWave, frequencyIn)},
    {LOGIC_KIND_DEC, "Amplitude", offsetof(Logics_SineWave, amplitudeIn)},
    {LOGIC_KIND_DEC, "Offset", offsetof(Logics_SineWave, offsetIn)},
};

int Logics_SineWave_Initialize(LogicBlock* block, void** instance) {
    Logics_SineWave* s = LogicBlock_NewInstance<Logics_SineWave>(
        block, Logics_SineWave_GetOutputPtr, Logics_SineWave_GetInputPtr, Logics_SineWave_Work,
        Logics_SineWave_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_WLDEC(block, "Frequency", &s->frequency);
    LogicBlock_GetConstant_WLDEC(block, "Amplitude", &s->amplitude);
    LogicBlock_GetConstant_WLDEC(block, "Offset", &s->offset);
    if (instance) *instance = s;
    return 0;
}

bool Logics_SineWave_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_SineWave_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void generate_sine_wave(Logics_SineWave* s, double now) {
    // The remainder keeps the sign: a negative frequency gives a negative phase.
    double phase = fmod(s->phase + 360.0 * s->frequency * (now - s->lastTime), 360.0);
    s->lastTime = now;
    if (std::isnan(phase)) {
        // A frequency that is not a number (or infinite) for a pass would
        // poison the phase for good: that pass shows NaN, the phase stays.
        s->output = NAN;
        return;
    }
    s->phase = phase;
    s->output = s->amplitude * sin(M_PI * s->phase / 180.0) + s->offset;
}

void Logics_SineWave_Work(void* instance, int32_t, double now) {
    Logics_SineWave* s = (Logics_SineWave*)instance;
    if (s->enable && *s->enable == 0) {
        s->output = 0;
        s->phase = 0;
        return;
    }
    if (s->sync) {
        if (!s->syncLatch && *s->sync == 1) {
            s->lastTime = now;
            s->phase = 0;
            s->syncLatch = 1;
        } else if (s->syncLatch && *s->sync == 0) {
            s->syncLatch = 0;
        }
    }
    if (s->pause && *s->pause == 1) {
        s->lastTime = now; // the phase does not jump when the pause ends
        return;
    }
    if (s->frequencyIn) s->frequency = *s->frequencyIn;
    if (s->amplitudeIn) s->amplitude = *s->amplitudeIn;
    if (s->offsetIn) s->offset = *s->offsetIn;
    if (s->lastTime == 0) {
        s->lastTime = floor(now);
        return;
    }
    generate_sine_wave(s, now);
}

void Logics_SineWave_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_SineWave*)instance);
}
