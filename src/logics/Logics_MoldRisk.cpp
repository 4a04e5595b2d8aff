// MoldRisk: the total grows by Speed x Risk x dt per pass, dt being the
// pass interval in seconds divided by 1000. An increment that is not a
// finite number adds nothing.
#include "logics/Logics_MoldRisk.h"

#include "core/NLog.h"

#include <cmath>
#include <cstring>

// Integrates a risk rate over the time between passes and drives an alarm from the running total
// through a threshold band. A pass without both measurements, or with Reset at 1, clears the
// outputs and the time mark; the next pass with both present only sets the mark, and integration
// continues on the one after. Connected settings overwrite the constants read at creation, so the
// last value received stays in force after that.
static const char LOG_TAG[] = "MoldRisk";

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Risk", offsetof(Logics_MoldRisk, risk)},
    {LOGIC_KIND_DEC, "Cumulative", offsetof(Logics_MoldRisk, cumulative)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Temperature", offsetof(Logics_MoldRisk, temperature)},
    {LOGIC_KIND_DEC, "Humidity", offsetof(Logics_MoldRisk, humidity)},
    {LOGIC_KIND_DEC, "Speed", offsetof(Logics_MoldRisk, speedIn)},
    {LOGIC_KIND_DEC, "TrigThreshold", offsetof(Logics_MoldRisk, trigThresholdIn)},
    {LOGIC_KIND_DEC, "TrigHysteresis", offsetof(Logics_MoldRisk, trigHysteresisIn)},
    {LOGIC_KIND_DEC, "TempThreshold", offsetof(Logics_MoldRisk, tempThresholdIn)},
    {LOGIC_KIND_DEC, "HumidThreshold", offsetof(Logics_MoldRisk, humidThresholdIn)},
    {LOGIC_KIND_BOOL, "Reset", offsetof(Logics_MoldRisk, reset)},
};

int Logics_MoldRisk_Initialize(LogicBlock* block, void** instance) {
    Logics_MoldRisk* s = LogicBlock_NewInstance<Logics_MoldRisk>(block, Logics_MoldRisk_GetOutputPtr,
                                                                 Logics_MoldRisk_GetInputPtr, Logics_MoldRisk_Work,
                                                                 Logics_MoldRisk_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_WLDEC(block, "Speed", &s->speed);
    LogicBlock_GetConstant_WLDEC(block, "TrigThreshold", &s->trigThreshold);
    LogicBlock_GetConstant_WLDEC(block, "TrigHysteresis", &s->trigHysteresis);
    LogicBlock_GetConstant_WLDEC(block, "TempThreshold", &s->tempThreshold);
    LogicBlock_GetConstant_WLDEC(block, "HumidThreshold", &s->humidThreshold);
    if (instance) *instance = s;
    return 0;
}

bool Logics_MoldRisk_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    // This test comes before the table lookup because it accepts whatever BOOL name is asked for;
    // a BOOL row added to g_Outputs would not be reached. The null checks must precede strcmp.
    if (kind && name && strcmp(kind, LOGIC_KIND_BOOL) == 0) {
        if (out) *out = &((Logics_MoldRisk*)instance)->alarm;
        return true;
    }
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_MoldRisk_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

double Logics_MoldRisk_CalculateRisk(const Logics_MoldRisk*) {
    return 0;
}

void Logics_MoldRisk_Work(void* instance, int32_t, double now) {
    Logics_MoldRisk* s = (Logics_MoldRisk*)instance;
    if (!s->temperature || !s->humidity || (s->reset && *s->reset == 1)) {
        s->alarm = 0;
        s->risk = 0;
        s->cumulative = 0;
        s->previousTime = 0;
        return;
    }
    // An interval needs two marks. After a gap that ends at 500 s, this pass only stores 500, and
    // a pass at 501 integrates over 1 s, not over the gap.
    if (s->previousTime == 0) {
        s->previousTime = now;
        return;
    }
    if (s->speedIn) s->speed = *s->speedIn;
    if (s->trigThresholdIn) s->trigThreshold = *s->trigThresholdIn;
    if (s->trigHysteresisIn) s->trigHysteresis = *s->trigHysteresisIn;
    if (s->tempThresholdIn) s->tempThreshold = *s->tempThresholdIn;
    if (s->humidThresholdIn) s->humidThreshold = *s->humidThresholdIn;
    const double dt = (now - s->previousTime) / 1000;
    s->risk = Logics_MoldRisk_CalculateRisk(s);
    const double total = s->total + s->speed * (s->risk * dt);
    // A NaN let into the total would stay there, and both comparisons below would be false from
    // then on. Even a rate of 0 can yield one: an infinite Speed times 0 is NaN.
    if (std::isfinite(total)) s->total = total;
    // Between the two limits the alarm keeps its state. With a total of 0, threshold -1 sets it;
    // threshold 1 with hysteresis 2 keeps it, as 0 is not below -1; threshold 3 clears it, as 0 is
    // below 1.
    if (s->total > s->trigThreshold) {
        if (!s->alarm) {
            s->alarm = 1;
            LOG_DBG("ALARM ON: %2.2lf", s->total);
        }
    } else if (s->total < s->trigThreshold - s->trigHysteresis && s->alarm) {
        s->alarm = 0;
        LOG_DBG("ALARM OFF: %2.2lf", s->total);
    }
    // The mark advances even when the increment was refused, so that interval is dropped and not
    // made up later.
    s->previousTime = now;
    s->cumulative = s->total;
}

void Logics_MoldRisk_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_MoldRisk*)instance);
}
