// The PID controller core: the edge cases of its arithmetic compared exactly
// in doubles (each expectation written as the same double expression), its
// timing, forced outputs, refused settings, and values that must not reach
// the output or the integral.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "logics/PID2.h"

namespace {

struct Loop {
    double input = 0, output = 0, setpoint = 20;
    PID2 pid;
    explicit Loop(double P = 1, double I = 1200, double D = 0, double limit = 0, double bias = 0) {
        EXPECT_EQ(PID2_init(&pid, &input, &output, &setpoint, P, I, D, limit, bias), 0);
    }
};

TEST(PID2Test, InitDefaults) {
    Loop loop(2, 30, 4, 0.5, 7);
    EXPECT_EQ(loop.pid.P, 2);
    EXPECT_EQ(loop.pid.I, 30);
    EXPECT_EQ(loop.pid.D, 4);
    EXPECT_EQ(loop.pid.min, 0);
    EXPECT_EQ(loop.pid.max, 100);
    EXPECT_EQ(loop.pid.sampleTime, 1);
    EXPECT_EQ(loop.pid.integrationErrorLimit, 0.5);
    EXPECT_EQ(loop.pid.bias, 7);
    EXPECT_EQ(loop.pid.direction, 0);
    EXPECT_FALSE(loop.pid.integrating);

    // The output is clamped into the limits at init.
    double in = 0, out = 150, sp = 0;
    PID2 pid;
    PID2_init(&pid, &in, &out, &sp, 1, 0, 0, 0, 0);
    EXPECT_EQ(out, 100);

    // Refused tunings leave a proportional-only controller of gain 1.
    for (auto [P, I, D] : {std::tuple{-1.0, 1.0, 1.0}, {0.0, 1.0, 1.0}, {1.0, -1.0, 0.0}, {(double)NAN, 0.0, 0.0}}) {
        PID2_init(&pid, &in, &out, &sp, P, I, D, 0, 0);
        EXPECT_EQ(pid.P, PID2_FALLBACK_P);
        EXPECT_EQ(pid.I, 0);
        EXPECT_EQ(pid.D, 0);
    }
}

// Each row: one computation from a fresh loop (setpoint 20, limits 0..100, sample time 1).
TEST(PID2Test, EdgeTableExactly) {
    struct Row {
        const char* name;
        double P, I, D, limit;
        int direction;
        double input;
        double output, integralSum, raw, lastIntegrated;
        bool integrating;
    };
    const double e1 = 20.0 - 19.0, e2 = 20.0 - 19.9, e3 = 20.0 - 10.0, e4 = 20.0 - 25.0;
    const double gain = (100.0 - 0.0) / 1.0;
    // The trapezoid of (0, e) over one sample time of 1, times gain / I.
    auto step = [](double e, double g, double I) { return 0.0 + (0.0 + e) / 2 * 1.0 * (g / I); };
    const double t2 = step(e2, gain, 1200);
    const double reverseGain = 100.0 / -1000.0;
    const double t4 = step(e4, reverseGain, 100);
    const Row rows[] = {
        // u > max: output 100, the integral back-calculated to what gives 100.
        {"saturates", 1, 1200, 0, 0, 0, 19.0, 100, step(e1, gain, 1200) - ((gain * e1 + step(e1, gain, 1200)) - 100),
         100, e1, false},
        {"trapezoid", 1, 1200, 0, 0, 0, 19.9, 0 + ((gain * e2 + t2) + 0), t2, 0 + ((gain * e2 + t2) + 0), e2, true},
        {"inside the integration dead band", 1, 1200, 0, 0.5, 0, 19.9, 0 + ((gain * e2 + 0) + 0), 0,
         0 + ((gain * e2 + 0) + 0), 0, false},
        {"no integral time", 1000, 0, 0, 0, 0, 10.0, 0 + ((0.1 * e3 + 0) + 0), 0, 0 + ((0.1 * e3 + 0) + 0), 0, false},
        // Reverse: the P and D terms change sign, and so does the integral (gain and I are both held negated).
        {"reverse", 1000, 100, 0, 0, 1, 25.0, 0 + ((reverseGain * e4 + t4) + 0), t4,
         0 + ((reverseGain * e4 + t4) + 0), e4, true},
        {"below min", 1, 1200, 0, 0, 0, 25.0, 0, step(e4, gain, 1200) + (0 - (gain * e4 + step(e4, gain, 1200))), 0,
         e4, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Loop loop(r.P, r.I, r.D, r.limit);
        PID2_direction(&loop.pid, r.direction);
        loop.input = r.input;
        EXPECT_EQ(PID2_compute(&loop.pid, 5), 1);
        EXPECT_DOUBLE_EQ(loop.output, r.output);
        EXPECT_DOUBLE_EQ(loop.pid.integralSum, r.integralSum);
        EXPECT_DOUBLE_EQ(loop.pid.rawOutput, r.raw);
        EXPECT_EQ(loop.pid.lastIntegratedError, r.lastIntegrated);
        EXPECT_EQ(loop.pid.integrating, r.integrating);
        EXPECT_EQ(loop.pid.lastComputeTime, 5);
    }
    EXPECT_NEAR(t2, 0.0041666, 1e-6);
    EXPECT_GT(t4, 0) << "reverse: an input above the setpoint raises the output";
}

// Over 1200 s of a steady error the integral term is gain x integral(e dt) / I,
// whatever the sample time; nothing accumulates without an integral time or
// inside the integration dead band. (One sample's half trapezoid is allowed:
// the first step integrates from the error 0.)
TEST(PID2Test, IntegralIsGainTimesTheIntegralOverTheIntegralTime) {
    struct Row {
        const char* name;
        double I, sampleTime, limit;
        int direction;
        double input;
        double integral; // expected term after 1200 s
    } rows[] = {
        {"control: I 1200 s, 1 s samples", 1200, 1, 0, 0, 19.5, 1.0 * 0.5 * 1200 / 1200},
        {"I 1200 s, 10 s samples", 1200, 10, 0, 0, 19.5, 1.0 * 0.5 * 1200 / 1200},
        {"I 600 s, 5 s samples", 600, 5, 0, 0, 19.5, 1.0 * 0.5 * 1200 / 600},
        {"inside the dead band", 1200, 1, 1, 0, 19.5, 0},
        {"I 0: proportional only", 0, 1, 0, 0, 19.5, 0},
        {"reverse acting, input above the setpoint", 1200, 1, 0, 1, 20.5, 1.0 * 0.5 * 1200 / 1200},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Loop loop(100, r.I, 0, r.limit); // gain 1 over 0..100
        PID2_direction(&loop.pid, r.direction);
        ASSERT_EQ(PID2_setsampletime(&loop.pid, r.sampleTime), 0);
        loop.input = r.input;
        for (double t = r.sampleTime; t <= 1200; t += r.sampleTime)
            ASSERT_EQ(PID2_compute(&loop.pid, t), 1);
        const double halfStep = r.integral ? 0.5 * r.sampleTime / r.I : 0;
        EXPECT_NEAR(loop.pid.integralSum, r.integral, halfStep + 1e-12);
        EXPECT_NEAR(loop.output, 0.5 + r.integral, halfStep + 1e-12) << "P term 0.5 plus the integral";
    }
}

TEST(PID2Test, DerivativeKick) {
    // A zero error after a step gives a D term of -D x last error / sample time.
    Loop d(1000, 0, 3, 0, 50);
    d.input = 19;
    PID2_compute(&d.pid, 1);
    double sumBefore = d.pid.integralSum, lastError = d.pid.lastError;
    EXPECT_EQ(lastError, 1);
    d.input = 20;
    PID2_compute(&d.pid, 2);
    double dTerm = 3 * ((0.0 - lastError) / 1);
    EXPECT_EQ(dTerm, -3);
    EXPECT_EQ(d.output, 50 + ((0.1 * 0.0 + sumBefore) + dTerm));
}

TEST(PID2Test, Timing) {
    Loop loop;
    EXPECT_FALSE(PID2_need_compute(&loop.pid, 100));
    EXPECT_FALSE(PID2_need_compute(&loop.pid, 100.5));
    EXPECT_TRUE(PID2_need_compute(&loop.pid, 101.0));
    PID2_compute(&loop.pid, 101);
    EXPECT_FALSE(PID2_need_compute(&loop.pid, 101.9));
    EXPECT_TRUE(PID2_need_compute(&loop.pid, 102));
    EXPECT_EQ(PID2_setsampletime(&loop.pid, 10), 0);
    EXPECT_FALSE(PID2_need_compute(&loop.pid, 110));
    EXPECT_TRUE(PID2_need_compute(&loop.pid, 111));
    for (double bad : {0.0, -1.0, (double)NAN, (double)INFINITY}) {
        EXPECT_EQ(PID2_setsampletime(&loop.pid, bad), -1) << bad;
        EXPECT_EQ(loop.pid.sampleTime, 10);
    }
}

TEST(PID2Test, ForcedOutputContinuesFromIt) {
    Loop loop;
    loop.input = 19.9;
    PID2_compute(&loop.pid, 1);
    PID2_setOutput(&loop.pid, 150);
    EXPECT_EQ(loop.output, 100);
    EXPECT_EQ(loop.pid.lastComputeTime, 0);
    double e = 20.0 - 19.9, gain = 100.0;
    double dTerm = 0 * ((e - loop.pid.lastError) / 1);
    EXPECT_EQ(0 + ((gain * e + loop.pid.integralSum) + dTerm), 100);
    PID2_setOutput(&loop.pid, -5);
    EXPECT_EQ(loop.output, 0);
    double before = loop.output;
    PID2_setOutput(&loop.pid, NAN);
    EXPECT_EQ(loop.output, before);
}

TEST(PID2Test, RefusedSettingsChangeNothing) {
    Loop loop(2, 30, 4);
    loop.output = 80;
    EXPECT_EQ(PID2_limits(&loop.pid, 10, 10), -1);
    EXPECT_EQ(PID2_limits(&loop.pid, NAN, 10), -1);
    EXPECT_EQ(loop.pid.min, 0);
    EXPECT_EQ(loop.pid.max, 100);
    EXPECT_EQ(PID2_tune(&loop.pid, -1, 1, 1), -1);
    EXPECT_EQ(PID2_tune(&loop.pid, 0, 1, 1), -1);
    EXPECT_EQ(loop.pid.P, 2);
    EXPECT_EQ(loop.pid.I, 30);
    EXPECT_EQ(loop.pid.D, 4);
    EXPECT_EQ(PID2_limits(&loop.pid, 0, 50), 0);
    EXPECT_EQ(loop.output, 50);
    EXPECT_EQ(PID2_limits(&loop.pid, 60, 70), 0);
    EXPECT_EQ(loop.output, 60);

    // Reverse holds the tunings negated; the sample time's re-tune is refused there.
    PID2_direction(&loop.pid, 1);
    EXPECT_EQ(loop.pid.P, -2);
    EXPECT_EQ(PID2_setsampletime(&loop.pid, 2), 0);
    EXPECT_EQ(loop.pid.P, -2);
    EXPECT_EQ(loop.pid.I, -30);
    EXPECT_EQ(PID2_tune(&loop.pid, 5, 6, 7), 0);
    EXPECT_EQ(loop.pid.P, -5);
    PID2_direction(&loop.pid, 0);
    EXPECT_EQ(loop.pid.P, 5);
    EXPECT_EQ(loop.pid.D, 7);
}

TEST(PID2Test, ValuesThatAreNotFiniteNeverReachTheOutput) {
    const double inf = std::numeric_limits<double>::infinity();
    Loop loop;
    loop.input = 19.9;
    PID2_compute(&loop.pid, 1);
    PID2 saved = loop.pid;
    double out = loop.output;
    for (auto [input, setpoint] : {std::pair{(double)NAN, 20.0}, {inf, 20.0}, {19.0, (double)NAN}, {19.0, -inf}}) {
        loop.input = input;
        loop.setpoint = setpoint;
        EXPECT_EQ(PID2_compute(&loop.pid, 2), 0);
        EXPECT_EQ(loop.output, out);
        EXPECT_EQ(loop.pid.integralSum, saved.integralSum);
        EXPECT_EQ(loop.pid.lastError, saved.lastError);
        EXPECT_EQ(loop.pid.lastComputeTime, saved.lastComputeTime);
    }
    // A result that overflows (a huge derivative) is refused the same way.
    Loop wild(1, 0, 1e308);
    wild.input = 19;
    PID2_compute(&wild.pid, 1);
    double wildOut = wild.output, wildSum = wild.pid.integralSum;
    wild.input = -1e308;
    wild.setpoint = 1e308;
    EXPECT_EQ(PID2_compute(&wild.pid, 2), 0);
    EXPECT_EQ(wild.output, wildOut);
    EXPECT_EQ(wild.pid.integralSum, wildSum);
    EXPECT_TRUE(std::isfinite(wild.output));
}

} // namespace
