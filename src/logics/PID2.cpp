// PID2: the controller arithmetic of the PID regulator block, evaluated in
// double precision in the order the block's users rely on (results compare
// exactly). The record and its three values are the block's.
#include "logics/PID2.h"

#include <cmath>

#include "core/NLog.h"

static const char LOG_TAG[] = "PID2";

static bool Finite(double x) {
    return std::isfinite(x);
}

static void ClampOutput(PID2* pid) {
    if (!pid->output) return;
    if (*pid->output > pid->max)
        *pid->output = pid->max;
    else if (*pid->output < pid->min)
        *pid->output = pid->min;
}

int PID2_init(PID2* pid, double* input, double* output, double* setpoint, double P, double I, double D,
              double integrationErrorLimit, double bias) {
    if (!pid) return -1;
    *pid = PID2{};
    pid->input = input;
    pid->output = output;
    pid->setpoint = setpoint;
    pid->sampleTime = PID2_DEFAULT_SAMPLE_TIME;
    pid->integrationErrorLimit = integrationErrorLimit;
    pid->bias = bias;
    pid->P = PID2_FALLBACK_P;
    PID2_limits(pid, PID2_DEFAULT_MIN, PID2_DEFAULT_MAX);
    PID2_direction(pid, 0);
    PID2_tune(pid, P, I, D);
    pid->lastComputeTime = 0;
    pid->integrating = false;
    return 0;
}

bool PID2_need_compute(PID2* pid, double now) {
    if (!pid) return false;
    if (pid->lastComputeTime == 0) {
        pid->lastComputeTime = now;
        return false;
    }
    return now - pid->lastComputeTime >= pid->sampleTime;
}

int PID2_compute(PID2* pid, double now) {
    if (!pid || !pid->input || !pid->setpoint || !pid->output) return 0;
    double e = *pid->setpoint - *pid->input;
    if (!Finite(e)) return 0;
    double gain = (pid->max - pid->min) / pid->P;
    double pTerm = gain * e;
    // The integral term is gain x the integral of e over time / I, by the
    // trapezoid rule over one sample time. It integrates only with an
    // integral time set (held negated in reverse, like the gain, so the ratio
    // keeps its sign) and an error outside the integration dead band; else it
    // holds (a proportional-only loop keeps what a forced output left there).
    const double integralTime = std::fabs(pid->I);
    const bool integrates = integralTime > 0 && std::fabs(e) >= pid->integrationErrorLimit;
    double candidate = pid->integralSum;
    if (integrates)
        candidate += (pid->lastIntegratedError + e) / 2 * pid->sampleTime * (gain / integralTime);
    double dTerm = pid->D * ((e - pid->lastError) / pid->sampleTime);
    double u = pid->bias + ((pTerm + candidate) + dTerm);
    double raw = u, sum = candidate, out = u, lastIntegrated = integrates ? e : 0;
    bool integrating = integrates;
    // Anti-windup: a saturated output back-calculates the integral to the
    // value that gives the limit (only where there is an integral).
    if (u > pid->max) {
        if (integralTime > 0) sum = candidate - (u - pid->max);
        out = raw = pid->max;
        integrating = false;
    } else if (u < pid->min) {
        if (integralTime > 0) sum = candidate + (pid->min - u);
        out = raw = pid->min;
        integrating = false;
    }
    // A result that is not finite would stick in the integral and drive the output wild.
    if (!Finite(out) || !Finite(sum) || !Finite(raw)) {
        LOG_DBG("PID2_compute: result not finite, output kept");
        return 0;
    }
    pid->rawOutput = raw;
    pid->integralSum = sum;
    pid->lastIntegratedError = lastIntegrated;
    pid->integrating = integrating;
    pid->lastError = e;
    pid->lastComputeTime = now;
    *pid->output = out;
    return 1;
}

void PID2_setOutput(PID2* pid, double value) {
    if (!pid || !pid->output || !Finite(value)) return;
    if (value < pid->min)
        value = pid->min;
    else if (value > pid->max)
        value = pid->max;
    pid->lastComputeTime = 0;
    double e = pid->input && pid->setpoint ? *pid->setpoint - *pid->input : NAN;
    if (!Finite(e)) {
        *pid->output = value; // no error to continue from: the integral stays
        return;
    }
    double gain = (pid->max - pid->min) / pid->P;
    double pTerm = gain * e;
    double dTerm = pid->D * ((e - pid->lastError) / pid->sampleTime);
    double u = pid->bias + ((pTerm + pid->integralSum) + dTerm);
    double sum = pid->integralSum - (u - value);
    if (!Finite(sum)) {
        *pid->output = value;
        return;
    }
    pid->integralSum = sum;
    *pid->output = pid->bias + ((pTerm + pid->integralSum) + dTerm);
}

int PID2_tune(PID2* pid, double P, double I, double D) {
    if (!pid) return -1;
    if (!(P > 0) || !(I >= 0) || !(D >= 0) || !Finite(P) || !Finite(I) || !Finite(D)) return -1;
    if (pid->direction == 1) {
        P = -P;
        I = -I;
        D = -D;
    }
    pid->P = P;
    pid->I = I;
    pid->D = D;
    return 0;
}

int PID2_setsampletime(PID2* pid, double sampleTime) {
    if (!pid) return -1;
    unsigned shown = !(sampleTime > 0) ? 0u : sampleTime >= 4294967295.0 ? 4294967295u : (unsigned)sampleTime;
    LOG_DBG("PID2_setsampletime: %u", shown);
    if (!(sampleTime > 0) || !Finite(sampleTime)) return -1;
    pid->sampleTime = sampleTime;
    PID2_tune(pid, pid->P, pid->I, pid->D);
    return 0;
}

int PID2_limits(PID2* pid, double min, double max) {
    if (!pid) return -1;
    LOG_DBG("PID2_limits: %2.2lf - %2.2lf", min, max);
    if (!(min < max) || !Finite(min) || !Finite(max)) return -1;
    pid->min = min;
    pid->max = max;
    ClampOutput(pid);
    return 0;
}

void PID2_direction(PID2* pid, int32_t direction) {
    if (!pid) return;
    if (direction != pid->direction) {
        pid->P = -pid->P;
        pid->I = -pid->I;
        pid->D = -pid->D;
    }
    pid->direction = direction;
}
