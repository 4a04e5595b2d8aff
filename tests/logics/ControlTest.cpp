// PIDRegulator and Thermostat, passes 20 ms apart; the regulator also in a
// closed loop on a simulated first-order plant.
#include "LogicBlockRig.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Block(int type, const std::string& constants) {
    return "{\"type\": " + std::to_string(type) + ", \"constant\": {" + constants + "}}";
}

// tau dy/dt = -y + K u, one Euler step of `dt` s.
struct Plant {
    double tau = 10, gain = 0.5, y = 0;
    void Step(double u, double dt = 1) { y += dt / tau * (-y + gain * u); }
};

// The regulator on the plant, one computation per second.
struct Loop {
    LogicBlockRig rig;
    Plant plant;
    double t = 1000.0;
    double* temperature = nullptr;
    double* setPoint = nullptr;
    explicit Loop(const std::string& constants) {
        EXPECT_EQ(rig.Load(Block(1003, constants)), 0);
        temperature = &rig.Dec("Temperature");
        setPoint = &rig.Dec("SetPoint");
    }
    double Undamped() { return rig.OutDec("Undamped"); }
    void Run(int seconds) {
        for (int i = 0; i < seconds; i++) {
            *temperature = plant.y;
            rig.Work(-1, t += 1);
            plant.Step(Undamped());
        }
    }
};

constexpr char kLoop[] = R"("Proportional": 50, "Damping": 0, "Integral": )";

} // namespace

// Integral time 1e9 leaves a proportional controller: it settles where
// y = K Kc (SP - y), Kc = span / Proportional = 2, K = 0.5: y = SP / 2.
TEST(PIDRegulator, ClosedLoopProportionalOnly) {
    Loop loop(std::string(kLoop) + "1e9");
    *loop.setPoint = 20;
    loop.Run(600);
    double expect = 0.5 * 2 * 20 / (1 + 0.5 * 2);
    EXPECT_NEAR(loop.plant.y, expect, expect * 0.01);
    EXPECT_NEAR(loop.rig.OutDec("Error"), expect - 20, 0.2);
}

// With the default integral time (1200 s) the steady error goes to 0.
TEST(PIDRegulator, ClosedLoopIntegralRemovesTheError) {
    Loop loop(std::string(kLoop) + "1200");
    *loop.setPoint = 20;
    loop.Run(600);
    EXPECT_GT(std::fabs(loop.plant.y - 20), 1); // still on its way
    loop.Run(40000);
    EXPECT_NEAR(loop.plant.y, 20, 0.01);
    EXPECT_EQ(loop.rig.OutBool("IntegralActive"), 1);
}

// A set point the plant cannot reach holds the output at the limit for a
// long time without winding the integral up: once the error changes sign
// the output leaves the limit within two sample times.
TEST(PIDRegulator, ClosedLoopLeavesSaturationAtOnce) {
    Loop loop(std::string(kLoop) + "1200");
    *loop.setPoint = 500;
    loop.Run(3000);
    EXPECT_EQ(loop.Undamped(), 100);
    EXPECT_EQ(loop.rig.OutDec("Raw"), 100);
    EXPECT_NEAR(loop.plant.y, 50, 0.01);
    *loop.setPoint = 45; // below the measurement now
    bool left = false;
    for (int i = 0; i < 2; i++) {
        loop.Run(1);
        left = left || loop.Undamped() < 100;
    }
    EXPECT_TRUE(left);
    loop.Run(20000);
    EXPECT_NEAR(loop.plant.y, 45, 0.05);
}

// The first pass computes even inside the dead zone and before a sample
// time has passed; later passes compute only outside the dead zone (an
// error of exactly 0 with the default dead zone holds too).
TEST(PIDRegulator, FirstPassComputesThenDeadZoneHolds) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(1003, R"("DeadZone": 5, "Damping": 0, "Integral": 0, "Proportional": 100)")), 0);
    double& temperature = rig.Dec("Temperature");
    temperature = 18; // error 2, inside the dead zone
    rig.Work(1, 10.0);
    double first = rig.OutDec("Undamped");
    EXPECT_GT(first, 0);
    EXPECT_EQ(rig.OutDec("Output"), first);
    EXPECT_EQ(rig.OutDec("Error"), -2);
    temperature = 16;
    rig.Work(-1, 12.0);
    rig.Work(-1, 14.0);
    EXPECT_EQ(rig.OutDec("Undamped"), first);
    temperature = 10; // outside: computes
    rig.Work(-1, 16.0);
    EXPECT_GT(rig.OutDec("Undamped"), first);

    LogicBlockRig zero(false); // inside rig's scheduler
    ASSERT_EQ(zero.Load(Block(1003, R"("Damping": 0, "Proportional": 100)")), 0);
    double& t = zero.Dec("Temperature");
    t = 19;
    zero.Work(1, 1.0);
    double held = zero.OutDec("Undamped");
    t = 20; // error exactly 0
    zero.Work(-1, 2.0);
    zero.Work(-1, 3.0);
    EXPECT_EQ(zero.OutDec("Undamped"), held);
    t = 19.99;
    zero.Work(-1, 4.0);
    EXPECT_NE(zero.OutDec("Undamped"), held);
}

// Pilot without Position does nothing; with Position connected the output
// follows it, clamped to the limits, from the first pass on; when Pilot
// drops, the controller continues from that output.
TEST(PIDRegulator, PilotAndBumplessHandBack) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(1003, R"("Proportional": 50, "Integral": 600)")), 0);
    double& temperature = rig.Dec("Temperature");
    temperature = 19.5;
    uint8_t& pilot = rig.Bool("Pilot");
    pilot = 1;
    rig.Work(1, 100.0); // no Position: the first pass computes as usual
    EXPECT_GT(rig.OutDec("Undamped"), 0);
    double& position = rig.Dec("Position");
    struct Row {
        double position, expect;
    } rows[] = {{42.5, 42.5}, {150, 100}, {-5, 0}, {63.25, 63.25}};
    double t = 100.0;
    for (const Row& row : rows) {
        position = row.position;
        rig.Work(-1, t += 0.02);
        EXPECT_EQ(rig.OutDec("Undamped"), row.expect) << row.position;
        EXPECT_EQ(rig.OutDec("Output"), row.expect) << row.position;
    }
    pilot = 0;
    rig.Work(-1, t += 0.02); // restarts the sample interval
    EXPECT_EQ(rig.OutDec("Undamped"), 63.25);
    rig.Work(-1, t += 1.0);
    EXPECT_NEAR(rig.OutDec("Undamped"), 63.25, 0.1); // no bump
    EXPECT_GT(rig.OutDec("Undamped"), 63.25);         // and integrating on
    EXPECT_NEAR(rig.OutDec("Output"), 63.25, 0.1);

    // Pilot from the very first pass: Output is Position at once.
    LogicBlockRig early(false);
    ASSERT_EQ(early.Load(Block(1003, "")), 0);
    early.Dec("Temperature") = 10;
    early.Bool("Pilot") = 1;
    early.Dec("Position") = 12.5;
    early.Work(1, 5.0);
    EXPECT_EQ(early.OutDec("Output"), 12.5);
}

// Damping from 0 with the defaults (span 100 over 100 s): Output rises by
// at most 1.0 per second toward Undamped; it shows two decimals, truncated
// toward zero.
TEST(PIDRegulator, DampedOutput) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(1003, "")), 0);
    double& temperature = rig.Dec("Temperature");
    temperature = 0; // far below: Undamped at the limit
    double t = 50.0;
    rig.Work(1, t);
    EXPECT_EQ(rig.OutDec("Undamped"), 100);
    EXPECT_EQ(rig.OutDec("Output"), 0);
    double last = 0;
    for (int i = 1; i <= 500; i++) {
        rig.Work(-1, t + i * 0.02);
        double out = rig.OutDec("Output");
        ASSERT_LE(out, i * 0.02 + 1e-9) << i;
        ASSERT_GE(out, last) << i;
        last = out;
    }
    EXPECT_NEAR(last, 10, 0.011);

    struct Row {
        double offset, low, output;
    } rows[] = {{12.349, 0, 12.34}, {-0.005, -10, 0}, {-3.456, -10, -3.45}, {99.999, 0, 99.99}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offset);
        LogicBlockRig r(false);
        // The error stays 0, so the output is the offset; a quick damping reaches it in one step.
        ASSERT_EQ(r.Load(Block(1003, "\"Offset\": " + std::to_string(row.offset) +
                                         ", \"LowLimit\": " + std::to_string(row.low) + ", \"Damping\": 0.001")),
                  0);
        r.Dec("Temperature") = 20;
        r.Work(1, 1.0);
        EXPECT_EQ(r.OutDec("Undamped"), row.offset);
        r.Work(-1, 1.02);
        EXPECT_EQ(r.OutDec("Output"), row.output);
        EXPECT_FALSE(std::signbit(r.OutDec("Output")) && row.output == 0);
    }
}

// Huge limits: the two-decimal step goes through the saturating conversion.
// At 1e12 the core's trapezoid step overshoots the limit by 0.8 %: the
// controller output stays at the limit all the same.
TEST(PIDRegulator, HugeLimitsConvertSafely) {
    struct Row {
        const char* high;
        double output;
    } rows[] = {{"1e12", 1e12}, {"1e30", (double)INT64_MAX / 100}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.high);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Block(1003, std::string("\"HighLimit\": ") + row.high + ", \"Damping\": 1")), 0);
        rig.Dec("Temperature") = 0;
        rig.Work(1, 1.0);
        rig.Work(-1, 3.0);
        EXPECT_EQ(rig.OutDec("Output"), row.output);
    }
}

// Tuning inputs: a Derivative of 0 or less is ignored, tunings and limits
// the core refuses are kept in the block but not applied, and Direction is
// kept without changing the action. Each rig runs beside a reference rig
// with the plain constants over the same measurements.
// Direction 1 is reverse-acting: a measurement a distance above the set point
// drives the output exactly as the same distance below it does for a direct
// loop (P, I and D terms, saturation and anti-windup alike), and the other
// way round.
TEST(PIDRegulator, ReverseDirectionMirrorsTheDirectLoop) {
    const char* base = R"("Damping": 0, "Proportional": 40, "Integral": 300, "Derivative": 2)";
    struct Row {
        const char* name;
        double side; // the reverse loop's measurement is 20 + side x distance, the direct loop's 20 - side x distance
    } rows[] = {
        {"above the set point: the output rises", 1},
        {"below the set point: the output falls", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogicBlockRig direct, reverse(false);
        ASSERT_EQ(direct.Load(Block(1003, base)), 0);
        ASSERT_EQ(reverse.Load(Block(1003, std::string(base) + R"(, "Direction": 1)")), 0);
        double& a = direct.Dec("Temperature");
        double& b = reverse.Dec("Temperature");
        double highest = 0;
        for (int i = 0; i < 200; i++) {
            const double distance = 1 + 0.5 * std::sin(i / 10.0);
            a = 20 - row.side * distance;
            b = 20 + row.side * distance;
            direct.Work(-1, 10.0 + i);
            reverse.Work(-1, 10.0 + i);
            highest = std::max(highest, reverse.OutDec("Undamped"));
            ASSERT_EQ(reverse.OutDec("Undamped"), direct.OutDec("Undamped")) << i;
        }
        if (row.side > 0) {
            EXPECT_GT(highest, 5) << "the output rose";
        } else {
            EXPECT_LT(reverse.OutDec("Undamped"), 1) << "the output fell to the low limit";
        }
    }
}

TEST(PIDRegulator, RefusedTuningsChangeNothing) {
    struct Row {
        const char* name;
        const char* constants;
        const char* input; // a DEC input wired with `value`
        double value;
    } rows[] = {
        {"Derivative 0", "", "Derivative", 0},
        {"Derivative -2", "", "Derivative", -2},
        {"Derivative NaN", "", "Derivative", NAN},
        {"Proportional -1", "", "Proportional", -1},
        {"Proportional 0", "", "Proportional", 0},
        {"Proportional NaN", "", "Proportional", NAN},
        {"Integral -5", "", "Integral", -5},
        {"LowLimit above HighLimit", "", "LowLimit", 150},
        {"HighLimit NaN", "", "HighLimit", NAN},
        {"Direction 7 (not reverse)", R"(, "Direction": 7)", nullptr, 0},
    };
    const char* base = R"("Damping": 0, "Proportional": 40, "Integral": 300, "Derivative": 2)";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogicBlockRig ref, rig(false); // one scheduler, ref's
        ASSERT_EQ(ref.Load(Block(1003, base)), 0);
        ASSERT_EQ(rig.Load(Block(1003, std::string(base) + row.constants)), 0);
        if (row.input) rig.Dec(row.input) = row.value;
        double& a = ref.Dec("Temperature");
        double& b = rig.Dec("Temperature");
        for (int i = 0; i < 200; i++) {
            a = b = 15 + 4 * std::sin(i / 10.0);
            ref.Work(-1, 10.0 + i);
            rig.Work(-1, 10.0 + i);
            ASSERT_EQ(rig.OutDec("Undamped"), ref.OutDec("Undamped")) << i;
        }
    }
    // The Derivative tuning does act when it is above 0.
    LogicBlockRig ref, rig(false);
    ASSERT_EQ(ref.Load(Block(1003, base)), 0);
    ASSERT_EQ(rig.Load(Block(1003, base)), 0);
    rig.Dec("Derivative") = 7;
    ref.Dec("Temperature") = rig.Dec("Temperature") = 15;
    ref.Work(1, 1.0);
    rig.Work(1, 1.0);
    ref.Dec("Temperature") = rig.Dec("Temperature") = 16;
    ref.Work(-1, 2.0);
    rig.Work(-1, 2.0);
    EXPECT_NE(rig.OutDec("Undamped"), ref.OutDec("Undamped"));
}

// A limit pair the core refuses is not applied to the damped output either:
// Output stays within the limits in force and keeps following Undamped.
TEST(PIDRegulator, RefusedLimitsDoNotMoveTheDampedOutput) {
    struct Row {
        const char* input;
        double value;
    } rows[] = {{"LowLimit", 150}, {"HighLimit", -20}, {"LowLimit", NAN}, {"HighLimit", INFINITY}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.input) + " " + std::to_string(row.value));
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Block(1003, R"("Damping": 10, "Proportional": 40)")), 0); // 10 per second
        double& temperature = rig.Dec("Temperature");
        temperature = 19;
        double t = 100.0;
        rig.Work(1, t);
        for (int i = 0; i < 300; i++) rig.Work(-1, t += 0.02);
        double settled = rig.OutDec("Undamped");
        ASSERT_GT(settled, 0);
        ASSERT_LT(settled, 100);
        rig.Dec(row.input) = row.value;
        for (int i = 0; i < 300; i++) {
            rig.Work(-1, t += 0.02);
            double out = rig.OutDec("Output");
            ASSERT_GE(out, 0) << i;
            ASSERT_LE(out, 100) << i;
        }
        EXPECT_NEAR(rig.OutDec("Output"), rig.OutDec("Undamped"), 0.01);
    }
}

// The limits show at creation in the core's debug line; with Temperature
// unconnected Output and Error read 0; NaN measurements never reach Output
// or Undamped.
TEST(PIDRegulator, CreationUnconnectedAndNaN) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(1003, R"("Damping": 0)")), 0);
    EXPECT_TRUE(rig.log.contains("PID2_limits: 0.00 - 100.00"));
    rig.Work(1, 1.0);
    EXPECT_EQ(rig.OutDec("Output"), 0);
    EXPECT_EQ(rig.OutDec("Error"), 0);
    double& temperature = rig.Dec("Temperature");
    temperature = 19.9;
    rig.Work(-1, 2.0);
    double out = rig.OutDec("Output");
    EXPECT_GT(out, 0);
    temperature = NAN;
    rig.Work(-1, 3.0);
    rig.Work(-1, 4.0);
    EXPECT_EQ(rig.OutDec("Output"), out);
    EXPECT_FALSE(std::isnan(rig.OutDec("Undamped")));
    rig.Unwire("Temperature");
    rig.Work(-1, 5.0);
    EXPECT_EQ(rig.OutDec("Output"), 0);
    EXPECT_EQ(rig.OutDec("Error"), 0);
    EXPECT_EQ(rig.OutDec("Undamped"), out);
}

// Heating and cooling bands SetPoint +/- Hysteresis, as sequences of
// temperatures and the Active they give.
TEST(Thermostat, HeatingAndCoolingBands) {
    struct Row {
        const char* name;
        const char* constants;
        std::vector<std::pair<double, uint8_t>> steps;
    } rows[] = {
        {"heating", "",
         {{21, 0}, {18.1, 0}, {18, 1}, {20, 1}, {21.9, 1}, {22, 0}, {19, 0}, {17, 1}}},
        {"cooling", R"("Cooling": true)",
         {{19, 0}, {21.9, 0}, {22, 1}, {20, 1}, {18.1, 1}, {18, 0}, {21, 0}, {23, 1}}},
        {"heating, hysteresis 0: on wins at the set point", R"("Hysteresis": 0)",
         {{20.1, 0}, {20, 1}, {20.1, 0}, {19.9, 1}, {20, 1}}},
        {"cooling, hysteresis 0", R"("Hysteresis": 0, "Cooling": 1)", {{19.9, 0}, {20, 1}, {19.9, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Block(1001, row.constants)), 0);
        double& temperature = rig.Dec("Temperature");
        double t = 1.0;
        for (auto [value, active] : row.steps) {
            temperature = value;
            rig.Work(-1, t += 0.02);
            EXPECT_EQ(rig.OutBool("Active"), active) << value;
            EXPECT_EQ(rig.OutBool("Error"), 0) << value;
        }
    }
}

// Set point and hysteresis from inputs; a NaN temperature (or set point)
// sets Error and forces Active off, the next valid value clears Error and
// starts from off; unconnected, nothing changes.
TEST(Thermostat, InputsNaNAndUnconnected) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(1001, "")), 0);
    rig.Work(1, 1.0);
    EXPECT_EQ(rig.OutBool("Active"), 0);
    EXPECT_EQ(rig.OutBool("Error"), 0);
    double& temperature = rig.Dec("Temperature");
    double& setPoint = rig.Dec("SetPoint");
    setPoint = 10;
    rig.Dec("Hysteresis") = 0.5;
    temperature = 9.5;
    rig.Work(-1, 1.02);
    EXPECT_EQ(rig.OutBool("Active"), 1);
    temperature = NAN;
    rig.Work(-1, 1.04);
    EXPECT_EQ(rig.OutBool("Active"), 0);
    EXPECT_EQ(rig.OutBool("Error"), 1);
    temperature = 10; // inside the band: stays off
    rig.Work(-1, 1.06);
    EXPECT_EQ(rig.OutBool("Active"), 0);
    EXPECT_EQ(rig.OutBool("Error"), 0);
    temperature = 9;
    rig.Work(-1, 1.08);
    EXPECT_EQ(rig.OutBool("Active"), 1);
    setPoint = NAN;
    rig.Work(-1, 1.10);
    EXPECT_EQ(rig.OutBool("Active"), 0);
    EXPECT_EQ(rig.OutBool("Error"), 1);
    setPoint = 10;
    rig.Work(-1, 1.12);
    EXPECT_EQ(rig.OutBool("Active"), 1);
    rig.Unwire("Temperature");
    rig.Work(-1, 1.14);
    EXPECT_EQ(rig.OutBool("Active"), 1);
    EXPECT_EQ(rig.OutBool("Error"), 0);
}
