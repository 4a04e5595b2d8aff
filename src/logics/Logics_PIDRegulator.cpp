// PIDRegulator: each pass copies the measurement for the core, applies
// changed tunings and limits, computes when the sample time has passed and
// the error is outside the dead zone (the first pass always), and moves the
// damped output toward the controller output at a rate fixed at creation.
//
// Tunings and limits the core refuses stay stored in the block but are not
// applied, neither by the core nor to the damped output; the controller
// output is kept within the limits the core holds. In pilot mode the core
// does not compute, not even on the first pass, so Output follows Position
// from the first pass on. "Direction" 1 makes the loop reverse-acting (the
// output rises while the measurement is above the set point, for cooling):
// the core holds its tunings negated and its integral keeps the loop's sign.
// Any other value acts directly.
#include "logics/Logics_PIDRegulator.h"

#include <cmath>

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Output", offsetof(Logics_PIDRegulator, output)},
    {LOGIC_KIND_DEC, "Undamped", offsetof(Logics_PIDRegulator, undamped)},
    {LOGIC_KIND_DEC, "Raw", offsetof(Logics_PIDRegulator, raw)},
    {LOGIC_KIND_DEC, "Error", offsetof(Logics_PIDRegulator, error)},
    {LOGIC_KIND_BOOL, "IntegralActive", offsetof(Logics_PIDRegulator, integralActive)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Temperature", offsetof(Logics_PIDRegulator, temperatureIn)},
    {LOGIC_KIND_DEC, "SetPoint", offsetof(Logics_PIDRegulator, setPointIn)},
    {LOGIC_KIND_DEC, "Proportional", offsetof(Logics_PIDRegulator, proportionalIn)},
    {LOGIC_KIND_DEC, "Integral", offsetof(Logics_PIDRegulator, integralIn)},
    {LOGIC_KIND_DEC, "Derivative", offsetof(Logics_PIDRegulator, derivativeIn)},
    {LOGIC_KIND_DEC, "LowLimit", offsetof(Logics_PIDRegulator, lowLimitIn)},
    {LOGIC_KIND_DEC, "HighLimit", offsetof(Logics_PIDRegulator, highLimitIn)},
    {LOGIC_KIND_BOOL, "Pilot", offsetof(Logics_PIDRegulator, pilotIn)},
    {LOGIC_KIND_DEC, "Position", offsetof(Logics_PIDRegulator, positionIn)},
};

int Logics_PIDRegulator_Initialize(LogicBlock* block, void** instance) {
    Logics_PIDRegulator* r = LogicBlock_NewInstance<Logics_PIDRegulator>(
        block, Logics_PIDRegulator_GetOutputPtr, Logics_PIDRegulator_GetInputPtr, Logics_PIDRegulator_Work,
        Logics_PIDRegulator_Dispose);
    if (!r) return -1;
    LogicBlock_GetConstant_WLDEC(block, "SetPoint", &r->setPoint);
    LogicBlock_GetConstant_WLDEC(block, "Proportional", &r->proportional);
    LogicBlock_GetConstant_WLDEC(block, "Integral", &r->integral);
    LogicBlock_GetConstant_WLDEC(block, "Derivative", &r->derivative);
    LogicBlock_GetConstant_WLDEC(block, "LowLimit", &r->lowLimit);
    LogicBlock_GetConstant_WLDEC(block, "HighLimit", &r->highLimit);
    LogicBlock_GetConstant_WLDEC(block, "IntegrErrLimit", &r->integrErrLimit);
    LogicBlock_GetConstant_WLDEC(block, "Offset", &r->offset);
    LogicBlock_GetConstant_WLDEC(block, "SampleTime", &r->sampleTime);
    LogicBlock_GetConstant_WLDEC(block, "DeadZone", &r->deadZone);
    LogicBlock_GetConstant_WLDEC(block, "Damping", &r->damping);
    LogicBlock_GetConstant_ENUM(block, "Direction", &r->direction);
    if (r->derivative <= 0) r->derivative = 1;
    PID2_init(&r->core, &r->measurement, &r->controllerOutput, &r->setPoint, r->proportional, r->integral,
              r->derivative, r->integrErrLimit, r->offset);
    PID2_limits(&r->core, r->lowLimit, r->highLimit);
    PID2_setsampletime(&r->core, r->sampleTime);
    PID2_direction(&r->core, r->direction == 1 ? 1 : 0);
    double span = std::fabs(r->highLimit - r->lowLimit);
    if (r->damping > 0 && span != 0) r->dampingRate = span / r->damping;
    if (instance) *instance = r;
    return 0;
}

bool Logics_PIDRegulator_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_PIDRegulator_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

// A connected input that differs from the stored value (a NaN always does) replaces it.
static bool Take(const double* in, double* field) {
    if (!in || *in == *field) return false;
    *field = *in;
    return true;
}

static void Retune(Logics_PIDRegulator* r) {
    bool limits = Take(r->lowLimitIn, &r->lowLimit);
    limits = Take(r->highLimitIn, &r->highLimit) || limits;
    bool tuning = Take(r->proportionalIn, &r->proportional);
    tuning = Take(r->integralIn, &r->integral) || tuning;
    if (r->derivativeIn && *r->derivativeIn > 0) tuning = Take(r->derivativeIn, &r->derivative) || tuning;
    if (limits) PID2_limits(&r->core, r->lowLimit, r->highLimit);
    if (limits || tuning) PID2_tune(&r->core, r->proportional, r->integral, r->derivative);
}

static void Damp(Logics_PIDRegulator* r, double now) {
    double dt = r->lastDampingTime > 0 ? now - r->lastDampingTime : 0;
    r->lastDampingTime = now;
    // Within the limits in force: a pair the core refused (low above high,
    // not a number) is not applied here either.
    if (r->damped < r->core.min)
        r->damped = r->core.min;
    else if (r->damped > r->core.max)
        r->damped = r->core.max;
    double step = r->dampingRate * dt;
    if (r->undamped > r->damped) {
        r->damped += step;
        if (r->damped > r->undamped) r->damped = r->undamped;
    } else if (r->damped > r->undamped) {
        r->damped -= step;
        if (r->damped < r->undamped) r->damped = r->undamped;
    }
    // Two decimals, truncated toward zero; the saturating conversion keeps
    // a huge output range from overflowing the integer.
    int64_t hundredths = 0;
    LogicBlock_ToInteger(100 * r->damped, &hundredths);
    r->output = (double)hundredths / 100;
}

void Logics_PIDRegulator_Work(void* instance, int32_t, double now) {
    Logics_PIDRegulator* r = (Logics_PIDRegulator*)instance;
    if (!r->temperatureIn) {
        r->output = 0;
        r->error = 0;
    } else {
        r->measurement = *r->temperatureIn;
        if (r->setPointIn) r->setPoint = *r->setPointIn;
        Retune(r);
        bool pilot = r->pilotIn && r->positionIn && *r->pilotIn == 1;
        if (pilot) {
            PID2_setOutput(&r->core, *r->positionIn);
            r->computedOnce = 1;
        } else if (!r->computedOnce) {
            PID2_compute(&r->core, now);
            r->computedOnce = 1;
        } else if (std::fabs(r->measurement - r->setPoint) > r->deadZone && PID2_need_compute(&r->core, now)) {
            PID2_compute(&r->core, now);
        }
        r->integralActive = r->core.integrating;
        // The core's trapezoid step is not clamped again and can carry one
        // computation past a limit; the controller output never shows that.
        r->undamped = r->controllerOutput;
        if (r->undamped > r->core.max)
            r->undamped = r->core.max;
        else if (r->undamped < r->core.min)
            r->undamped = r->core.min;
        if (pilot) {
            r->output = r->undamped;
            r->damped = r->undamped;
        } else if (r->damping > 0) {
            Damp(r, now);
        } else {
            r->output = r->undamped;
        }
        r->error = r->measurement - r->setPoint;
    }
    if (std::isnan(r->output)) r->output = 0;
    if (std::isnan(r->undamped)) r->undamped = 0;
    r->raw = r->core.rawOutput;
}

void Logics_PIDRegulator_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_PIDRegulator*)instance);
}
