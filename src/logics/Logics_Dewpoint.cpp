// Dewpoint: computed afresh on every pass; no constants, no storage.
#include "logics/Logics_Dewpoint.h"

#include <cmath>

// Turns a temperature and a relative humidity into a dew point. The arithmetic is all in Work; the
// other functions create, connect and free the instance. The output field keeps its last result
// while either input is unconnected.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Output", offsetof(Logics_Dewpoint, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Temperature", offsetof(Logics_Dewpoint, temperature)},
    {LOGIC_KIND_DEC, "Humidity", offsetof(Logics_Dewpoint, humidity)},
};

static constexpr double kB = 17.625;
static constexpr double kC = (double)243.04f; // 243.04 rounded to single precision: 243.0399932861328125

int Logics_Dewpoint_Initialize(LogicBlock* block, void** instance) {
    Logics_Dewpoint* s = LogicBlock_NewInstance<Logics_Dewpoint>(
        block, Logics_Dewpoint_GetOutputPtr, Logics_Dewpoint_GetInputPtr, Logics_Dewpoint_Work,
        Logics_Dewpoint_Dispose);
    if (!s) return -1;
    if (instance) *instance = s;
    return 0;
}

bool Logics_Dewpoint_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Dewpoint_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_Dewpoint_Work(void* instance, int32_t, double) {
    Logics_Dewpoint* s = (Logics_Dewpoint*)instance;
    if (!s->temperature || !s->humidity) return;
    double t = *s->temperature, rh = *s->humidity;
    // The logarithm below has no finite result for 0 or less, so this case is settled first.
    if (rh <= 0) {
        s->output = 0;
        return;
    }
    // At 100 % l is 0 and the formula gives back t. For 20 °C and 50 %, l is about -0.693, m 1.340
    // and g 0.647, so Output is about 9.26.
    double l = log(rh / 100.0);
    double m = kB * t / (kC + t);
    double g = l + m;
    s->output = kC * g / (kB - l - m);
}

void Logics_Dewpoint_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_Dewpoint*)instance);
}
