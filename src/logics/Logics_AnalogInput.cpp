// AnalogInput: binding, the channel's measurement kept to the sensor type's,
// then the board's number converted.
#include "logics/Logics_AnalogInput.h"

#include "hardware/AnalogInput.h"
#include "hardware/Peripheral.h"
#include "hardware/SensorCurve.h"
#include "logics/Logics_HardwareIO.h"

#include <cstring>

// Turns the value last reported for a board channel into Raw and Output. Initialize settles the
// sensor type and, through this table, the measurement; Work then binds the channel on each pass,
// brings its measurement into line and converts what the record holds. The record and its kind
// state stay in the instance between passes until Dispose releases them. The table names eight
// entries and the language zeroes the rest, so sensor types 8 to 21 measure voltage.
const uint32_t Logics_AIN_STYPE_TO_MTYPE[23] = {0, 1, 2, 1, 1, 0, 0, 1};

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Output", offsetof(Logics_AnalogInput, output)},
    {LOGIC_KIND_DEC, "Raw", offsetof(Logics_AnalogInput, raw)},
    {LOGIC_KIND_BOOL, "Overriden", offsetof(Logics_AnalogInput, overriden)},
    {LOGIC_KIND_BOOL, "Error", offsetof(Logics_AnalogInput, error)},
};

int Logics_AnalogInput_Initialize(LogicBlock* block, void** instance) {
    Logics_AnalogInput* s = LogicBlock_NewInstance<Logics_AnalogInput>(
        block, Logics_AnalogInput_GetOutputPtr, Logics_AnalogInput_GetInputPtr, Logics_AnalogInput_Work,
        Logics_AnalogInput_Dispose);
    if (!s) return -1;
    const char* description = "";
    LogicBlock_GetConstant_STRING(block, "Description", &description);
    LogicBlock_GetConstant_ENUM(block, "Channel", &s->channel);
    LogicBlock_GetConstant_ENUM(block, "SensorType", &s->sensorType);
    // Must come before the table lookup, which has no bounds check of its own. A configured 30
    // becomes 0, and type 3 then looks up 1, Ohm.
    if (s->sensorType > LOGICS_AIN_SENSORTYPE_MAX) s->sensorType = 0;
    s->measurement = Logics_AIN_STYPE_TO_MTYPE[s->sensorType];
    if (wString_Initialize(&s->description, 16) != 0 || wString_Set(&s->description, description) != 0) {
        Logics_AnalogInput_Dispose(s);
        return -1;
    }
    if (instance) *instance = s;
    return 0;
}

bool Logics_AnalogInput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_AnalogInput_GetInputPtr(void*, const char*, const char*, void***) {
    return false;
}

float Logics_AnalogInput_CurveLookup(const char* curve, float x) {
    const SensorCurve* found = SensorCurve_GetByName(curve);
    return found ? SensorCurve_Lookup(found, x) : x;
}

// Nothing is clamped: with 0..10 mapped to 0..50, 2.5 gives 12.5 and 11 gives 55. The two input
// bounds must differ, as their difference is the divisor.
float mapf(float x, float in_lo, float in_hi, float out_lo, float out_hi) {
    return (out_hi - out_lo) * (x - in_lo) / (in_hi - in_lo) + out_lo;
}

static void Fail(Logics_AnalogInput* s) {
    s->output = 0;
    s->raw = 0;
    s->overriden = 0;
    s->error = 1;
}

void Logics_AnalogInput_Work(void* instance, int32_t, double) {
    Logics_AnalogInput* s = (Logics_AnalogInput*)instance;
    // Only the low byte selects the channel, so 258 addresses id 2.
    Logics_HardwareIO_Channel channel{PERIPHERAL_TYPE_ANALOG_INPUT, (uint8_t)(s->channel & 0xFF),
                                      PERIPHERAL_DIRECTION_MRSW, nullptr};
    bool bound = false;
    // Bind takes an untyped pointer slot, so the typed field goes through a local and is stored
    // back before any return below.
    void* kind = s->kindState;
    int rc = Logics_HardwareIO_Bind(s, &channel, &s->peripheral, &kind, &bound);
    s->kindState = (Peripheral_AnalogInput*)kind;
    if (rc == LOGICS_HWIO_OWNED) {
        s->overriden = 0;
        s->error = 1; // the last values stay shown
        return;
    }
    if (rc != LOGICS_HWIO_BOUND) return Fail(s);
    Peripheral* p = s->peripheral;
    if (!s->kindState) {
        if (bound) return Fail(s); // no settings to measure by; the channel stays owned
    } else if (s->kindState->measurement != (uint8_t)s->measurement) {
        // Written only on a difference; otherwise the settings would be saved and sent again on
        // each pass.
        s->kindState->measurement = (uint8_t)s->measurement;
        Peripheral_SettingsChanged(p); // stamped, saved, sent to the board again
    }
    const ComValue& remote = p->remote;
    float reading;
    // A FLOAT is copied bit for bit, with no need for the content to be aligned as one. Other
    // numbers keep double precision in Raw and are narrowed only for the conversions below.
    if (remote.type == COMVALUE_FLOAT) {
        memcpy(&reading, remote.content, sizeof reading); // what the board sends
        s->raw = (double)reading;
    } else if (ComValue_IsNumber(&remote)) {
        s->raw = ComValue_ToDouble(&remote);
        reading = Logics_HardwareIO_ToFloat(s->raw);
    } else {
        return Fail(s);
    }
    // The converting types work on the single-precision reading, so type 6 turns 2.5 into 25. The
    // default copies Raw instead and loses no precision.
    switch (s->sensorType) {
    case 3: s->output = Logics_AnalogInput_CurveLookup("PT1000", reading); break;
    case 5: s->output = mapf(reading, 0, 10, 0, 50); break;
    case 6: s->output = mapf(reading, 0, 10, 0, 100); break;
    case 7: s->output = Logics_AnalogInput_CurveLookup("NI1000LG", reading); break;
    default: s->output = s->raw; break;
    }
    s->overriden = 0;
    s->error = 0;
}

// Also the cleanup path of a failed Initialize, when no peripheral is bound yet. The instance is
// freed last because the release and the string disposal still use its fields.
void Logics_AnalogInput_Dispose(void* instance) {
    Logics_AnalogInput* s = (Logics_AnalogInput*)instance;
    if (!s) return;
    void* kind = s->kindState;
    Logics_HardwareIO_Release(s, &s->peripheral, &kind);
    s->kindState = nullptr;
    wString_Dispose(&s->description);
    LogicBlock_FreeInstance(s);
}
