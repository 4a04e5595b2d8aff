// Thermostat: each pass with "Temperature" connected, Active switches on at
// one edge of the band and off at the other, and keeps its value between
// them; the on-condition is tested first, so with Hysteresis 0 the set point
// itself switches on.
//
// A temperature, set point or hysteresis that is not a number sets Error and
// switches off: with a NaN set point no comparison would ever hold and a
// running heater would stay on.
#include "logics/Logics_Thermostat.h"

#include <cmath>

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Active", offsetof(Logics_Thermostat, active)},
    {LOGIC_KIND_BOOL, "Error", offsetof(Logics_Thermostat, error)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Temperature", offsetof(Logics_Thermostat, temperatureIn)},
    {LOGIC_KIND_DEC, "SetPoint", offsetof(Logics_Thermostat, setPointIn)},
    {LOGIC_KIND_DEC, "Hysteresis", offsetof(Logics_Thermostat, hysteresisIn)},
};

int Logics_Thermostat_Initialize(LogicBlock* block, void** instance) {
    Logics_Thermostat* t = LogicBlock_NewInstance<Logics_Thermostat>(block, Logics_Thermostat_GetOutputPtr,
                                                                     Logics_Thermostat_GetInputPtr,
                                                                     Logics_Thermostat_Work,
                                                                     Logics_Thermostat_Dispose);
    if (!t) return -1;
    LogicBlock_GetConstant_WLDEC(block, "SetPoint", &t->setPoint);
    LogicBlock_GetConstant_WLDEC(block, "Hysteresis", &t->hysteresis);
    LogicBlock_GetConstant_BOOL(block, "Cooling", &t->cooling);
    if (instance) *instance = t;
    return 0;
}

bool Logics_Thermostat_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Thermostat_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_Thermostat_Work(void* instance, int32_t, double) {
    Logics_Thermostat* t = (Logics_Thermostat*)instance;
    if (!t->temperatureIn) return;
    double temperature = *t->temperatureIn;
    if (t->setPointIn) t->setPoint = *t->setPointIn;
    if (t->hysteresisIn) t->hysteresis = *t->hysteresisIn;
    if (std::isnan(temperature) || std::isnan(t->setPoint) || std::isnan(t->hysteresis)) {
        t->active = 0;
        t->error = 1;
        return;
    }
    t->error = 0;
    double high = t->setPoint + t->hysteresis;
    double low = t->setPoint - t->hysteresis;
    if (t->cooling) {
        if (temperature >= high)
            t->active = 1;
        else if (temperature <= low)
            t->active = 0;
    } else {
        if (temperature <= low)
            t->active = 1;
        else if (temperature >= high)
            t->active = 0;
    }
}

void Logics_Thermostat_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_Thermostat*)instance);
}
