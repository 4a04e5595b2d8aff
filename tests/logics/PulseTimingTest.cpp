// Pulser (602), PWM (606) and MinOnMinOff (614). Pulser and PWM run on the
// monotonic time of the passes; MinOnMinOff reads the wall clock, injected
// through SchedTestClock.
#include "FileTestHelpers.h"
#include "LogicBlockRig.h"
#include "SchedTestClock.h"

#include "Libs/jansson.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// A pass at `ms` of monotonic time, tick -1.
void Pass(LogicBlockRig& rig, int64_t ms) {
    rig.Work(-1, (double)ms / 1000.0);
}

} // namespace

// Passes 15-25 ms apart for a simulated hour: every switch lands on the
// first pass at or after its instant on the 1 s grid from the first pass.
TEST(Pulser, SwitchInstantsStayOnTheGridWithJitteredPasses) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 602})"), 0);
    std::mt19937 random(602);
    const int64_t t0 = 1000000;
    int64_t ms = t0;
    Pass(rig, ms);
    EXPECT_EQ(rig.OutBool("State"), 1); // on at the first pass
    uint8_t state = 1;
    int64_t switches = 0, worst = 0;
    while (ms < t0 + 3600 * 1000) {
        ms += 15 + (int64_t)(random() % 11);
        Pass(rig, ms);
        if (rig.OutBool("State") == state) continue;
        state = rig.OutBool("State");
        switches++;
        const int64_t instant = t0 + switches * 1000; // the grid point this switch belongs to
        ASSERT_GE(ms, instant) << "switch " << switches;
        worst = std::max(worst, ms - instant);
        EXPECT_EQ(state, switches % 2 == 0 ? 1 : 0);
    }
    EXPECT_LE(worst, 25) << "later than one pass after its instant";
    EXPECT_EQ(switches, (ms - t0) / 1000);
}

// After a 5 s stall the block switches on each pass until it has caught up,
// then keeps the grid again; the outputs show the phase left.
TEST(Pulser, CatchesUpAfterAStall) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 602, "constant": {"OnPeriod": 1, "OffPeriod": 1}})"), 0);
    int64_t ms = 100000;
    for (; ms < 100500; ms += 20) Pass(rig, ms);
    EXPECT_EQ(rig.OutBool("State"), 1);
    EXPECT_NEAR(rig.OutDec("TimeToOff"), 0.52, 1e-9);
    EXPECT_EQ(rig.OutDec("TimeToOn"), 0);
    ms += 5000; // nothing runs for 5 s
    std::string states;
    for (int i = 0; i < 8; i++, ms += 20) {
        Pass(rig, ms);
        states += rig.OutBool("State") ? '1' : '0';
    }
    EXPECT_EQ(states, "01010" "000"); // the five switches due at 101..105 s in five passes, then the grid
    for (; ms < 110000; ms += 20) {
        uint8_t before = rig.OutBool("State");
        Pass(rig, ms);
        if (rig.OutBool("State") != before) {
            EXPECT_LT(ms % 1000, 20) << "switch off the grid at " << ms;
        }
    }
}

// Lowering OnPeriod from 10 to 2 with 8 s of the on phase left ends it 2 s
// later; a period of 0 or below runs at 0.001 s.
TEST(Pulser, PeriodInputs) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 602})"), 0);
    double& on = rig.Dec("OnPeriod");
    on = 10;
    int64_t ms = 100000;
    Pass(rig, ms);
    for (ms += 20; ms <= 102000; ms += 20) Pass(rig, ms);
    EXPECT_NEAR(rig.OutDec("TimeToOff"), 8, 1e-9);
    on = 2;
    int64_t offAt = 0;
    for (; ms <= 106000 && !offAt; ms += 20) {
        Pass(rig, ms);
        if (!rig.OutBool("State")) offAt = ms;
    }
    EXPECT_EQ(offAt, 104020); // 2 s after the pass at 102.02 s that took the new period

    ASSERT_EQ(rig.Load(R"({"type": 602})"), 0);
    rig.Dec("OnPeriod") = 0;
    rig.Dec("OffPeriod") = -5;
    Pass(rig, 200000);
    EXPECT_EQ(rig.OutBool("State"), 1);
    EXPECT_EQ(rig.OutDec("TimeToOff"), 0.001);
    Pass(rig, 200020);
    EXPECT_EQ(rig.OutBool("State"), 0);
    EXPECT_EQ(rig.OutDec("TimeToOn"), 0.001);
    rig.Dec("OffPeriod") = NAN;
    Pass(rig, 200040);
    EXPECT_EQ(rig.OutBool("State"), 1);
    Pass(rig, 200060);
    EXPECT_EQ(rig.OutDec("TimeToOn"), 0.001);
}

// Enabled false stops and clears; a Reset edge starts a new on phase at once.
TEST(Pulser, EnabledAndReset) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 602, "constant": {"OnPeriod": 3, "OffPeriod": 2}})"), 0);
    uint8_t& enabled = rig.Bool("Enabled");
    uint8_t& reset = rig.Bool("Reset");
    enabled = 1;
    Pass(rig, 100000);
    Pass(rig, 103000);
    EXPECT_EQ(rig.OutBool("State"), 0);
    reset = 1;
    Pass(rig, 103500);
    EXPECT_EQ(rig.OutBool("State"), 1);
    EXPECT_EQ(rig.OutDec("TimeToOff"), 3);
    Pass(rig, 104000); // Reset held: no second restart
    EXPECT_NEAR(rig.OutDec("TimeToOff"), 2.5, 1e-9);
    enabled = 0;
    Pass(rig, 104500);
    EXPECT_EQ(rig.OutBool("State"), 0);
    EXPECT_EQ(rig.OutDec("TimeToOff"), 0);
    EXPECT_EQ(rig.OutDec("TimeToOn"), 0);
    enabled = 1;
    Pass(rig, 109000);
    EXPECT_EQ(rig.OutBool("State"), 1); // on at once after enabling
}

namespace {

// On and off phase lengths of a PWM over two intervals of 20 ms passes: the
// second on phase and the off phase after it (the first on phase starts at
// the first pass).
struct Phases {
    uint8_t first;
    double on = 0, off = 0;
};

Phases Measure(LogicBlockRig& rig, int64_t intervalMs) {
    Phases p;
    int64_t ms = 100000; // less than one off time after boot

    Pass(rig, ms);
    p.first = rig.OutBool("Output");
    std::vector<int64_t> edges;
    uint8_t level = p.first;
    for (ms += 20; ms < 100000 + intervalMs * 5 / 2; ms += 20) {
        Pass(rig, ms);
        if (rig.OutBool("Output") != level) {
            level = rig.OutBool("Output");
            edges.push_back(ms);
        }
    }
    // Edges: off, on, off, on, ... when the first phase is on.
    size_t k = p.first ? 1 : 0; // first rising edge
    if (edges.size() >= k + 3) {
        p.on = (double)(edges[k + 1] - edges[k]) / 1000.0;
        p.off = (double)(edges[k + 2] - edges[k + 1]) / 1000.0;
    }
    return p;
}

} // namespace

TEST(PWM, OnAndOffTimesFromDutyIntervalAndMinWidth) {
    struct Case {
        double duty;
        double on, off;
    } cases[] = {
        {50, 120, 120},
        {0.1, 1, 239}, // raised to MinWidth
        {99.9, 239, 1}, // the off time raised to MinWidth
        {25, 60, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duty);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(R"({"type": 606, "constant": {"Interval": 240}})"), 0);
        rig.Dec("Duty") = c.duty;
        Phases p = Measure(rig, 240000);
        EXPECT_EQ(p.first, 1) << "on at the first pass";
        // A phase ends on the first pass at or after its end.
        EXPECT_NEAR(p.on, c.on, 0.021);
        EXPECT_NEAR(p.off, c.off, 0.021);
    }
}

TEST(PWM, DutyAtOrBeyondTheEndsHasNoPhases) {
    struct Case {
        double duty;
        uint8_t output;
    } cases[] = {{0, 0}, {-3, 0}, {100, 1}, {250, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duty);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(R"({"type": 606})"), 0);
        rig.Dec("Duty") = c.duty;
        for (int64_t ms = 100000; ms < 600000; ms += 1000) {
            Pass(rig, ms);
            ASSERT_EQ(rig.OutBool("Output"), c.output);
            ASSERT_EQ(rig.OutDec("TimeToNext"), 0);
        }
    }
    LogicBlockRig rig; // Duty unconnected: nothing happens
    ASSERT_EQ(rig.Load(R"({"type": 606})"), 0);
    Pass(rig, 100000);
    EXPECT_EQ(rig.OutBool("Output"), 0);
}

// The Interval input replaces the constant; TimeToNext counts the phase down.
TEST(PWM, IntervalInputAndTimeToNext) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 606, "constant": {"Interval": 240}})"), 0);
    rig.Dec("Duty") = 50;
    rig.Dec("Interval") = 20;
    Pass(rig, 100000);
    Pass(rig, 104000);
    EXPECT_EQ(rig.OutBool("Output"), 1);
    EXPECT_NEAR(rig.OutDec("TimeToNext"), 6, 1e-9);
    Pass(rig, 110000);
    EXPECT_EQ(rig.OutBool("Output"), 0);
    EXPECT_EQ(rig.OutDec("TimeToNext"), 0);
}

// StartMode true: the first interval begins with its off phase, and the
// output then alternates as with StartMode false.
TEST(PWM, StartModeBeginsWithTheOffPhase) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 606, "constant": {"Interval": 240, "StartMode": true}})"), 0);
    rig.Dec("Duty") = 25;
    Pass(rig, 100000);
    EXPECT_EQ(rig.OutBool("Output"), 0);
    EXPECT_EQ(rig.OutDec("TimeToNext"), 180);
    ASSERT_EQ(rig.Load(R"({"type": 606, "constant": {"Interval": 240, "StartMode": true}})"), 0);
    Phases p = Measure(rig, 240000);
    EXPECT_EQ(p.first, 0);
    EXPECT_NEAR(p.on, 60, 0.021);
    EXPECT_NEAR(p.off, 180, 0.021);
}

namespace {

constexpr uint64_t WALL = 1767225600000; // 2026-01-01T00:00:00Z

std::string MinOnMinOff(const std::string& constants = R"("MinOn": 60, "MinOff": 30)") {
    return R"({"type": 614, "constant": {)" + constants + "}}";
}

// A MinOnMinOff rig on injected clocks: each step moves both by `ms`.
struct WallRig {
    SchedTestClock clock{5000, WALL};
    LogicBlockRig rig;
    int64_t mono = 5000;
    void Step(int64_t ms = 20) {
        mono += ms;
        SchedTestClock::mono = (uint64_t)mono;
        SchedTestClock::wall += (uint64_t)ms;
        rig.Work(-1, (double)mono / 1000.0);
    }
    // Steps of 20 ms for `ms`.
    void Run(int64_t ms) {
        for (int64_t t = 0; t < ms; t += 20) Step();
    }
    std::string Outputs() {
        return std::string(rig.OutBool("Output") ? "O" : "-") + (rig.OutBool("Blocked") ? "B" : "-");
    }
};

double StoredNextTime(LogicBlockRig& rig) {
    json_t* json = jansson_loads(rig.StorageText().c_str(), 0, nullptr);
    double value = json ? jansson_number_value(jansson_object_get(json, "nextTime")) : -1;
    jansson_decref(json);
    return value;
}

} // namespace

// Switching on holds the output for MinOn (Time counting down from it), an
// Input change meanwhile is ignored; the pass at the deadline only releases,
// the next one follows the Input and holds for MinOff.
TEST(MinOnMinOff, HoldsEachNewStateForItsMinimumTime) {
    WallRig w;
    ASSERT_EQ(w.rig.Load(MinOnMinOff()), 0);
    uint8_t& in = w.rig.Bool("Input");
    w.Step(); // the first pass only takes the restored state
    in = 1;
    w.Step();
    EXPECT_EQ(w.Outputs(), "OB");
    EXPECT_EQ(w.rig.OutDec("Time"), 60);
    w.Run(10000);
    EXPECT_NEAR(w.rig.OutDec("Time"), 50, 1e-6);
    in = 0; // ignored while held
    w.Run(49980);
    EXPECT_EQ(w.Outputs(), "OB");
    EXPECT_NEAR(w.rig.OutDec("Time"), 0.02, 1e-6);
    w.Step(); // the deadline: released, the Input not yet taken
    EXPECT_EQ(w.Outputs(), "O-");
    EXPECT_EQ(w.rig.OutDec("Time"), 0);
    w.Step();
    EXPECT_EQ(w.Outputs(), "-B");
    EXPECT_EQ(w.rig.OutDec("Time"), 30);
    w.Run(30000);
    w.Step();
    EXPECT_EQ(w.Outputs(), "--");
}

// A restart in the middle of a hold keeps Output and Blocked until the
// stored wall-clock deadline, also when the process was down for a while.
TEST(MinOnMinOff, ARestartKeepsTheHoldUntilTheStoredDeadline) {
    WallRig w;
    ASSERT_EQ(w.rig.Load(MinOnMinOff()), 0);
    w.rig.Bool("Input") = 1;
    w.Step();
    w.Step();
    w.Step(); // the deadline was flushed at once
    EXPECT_NE(w.rig.StorageText().find("\"nextTime\""), std::string::npos);
    w.Run(20000);
    ASSERT_EQ(w.rig.Restart(), 0);
    w.rig.Bool("Input") = 0;
    SchedTestClock::wall += 10000; // down for 10 s
    w.Step();
    EXPECT_EQ(w.Outputs(), "OB");
    EXPECT_NEAR(w.rig.OutDec("Time"), 60 - 30.04, 1e-3); // switched on 40 ms after load
    w.Run(29900);
    EXPECT_EQ(w.Outputs(), "OB");
    w.Run(200);
    EXPECT_EQ(w.Outputs(), "-B"); // released, then the Input followed
}

// A stored deadline far ahead of the wall clock (the clock set back, a
// damaged file) is brought to now + the larger minimum time.
TEST(MinOnMinOff, ADeadlineFarAheadIsClampedToTheLargerMinimumTime) {
    struct Case {
        const char* name;
        std::string storage;
    } cases[] = {
        {"a damaged file", R"({"currentOutput": true, "nextTime": 1e300})"},
        {"the clock set back a day", R"({"currentOutput": true, "nextTime": )" +
                                         std::to_string((WALL + 86400000) / 1000) + "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WallRig w;
        FileTest_Write(w.rig.StoragePath(), c.storage);
        ASSERT_EQ(w.rig.Load(MinOnMinOff()), 0);
        w.rig.Bool("Input") = 0;
        w.Step();
        EXPECT_EQ(w.Outputs(), "OB");
        EXPECT_NEAR(w.rig.OutDec("Time"), 60, 1e-3);
        const double clamped = (double)SchedTestClock::wall / 1000.0 + 60;
        w.Step(); // the clamped deadline is flushed at once
        EXPECT_NEAR(StoredNextTime(w.rig), clamped, 1e-3) << w.rig.StorageText();
        w.Run(59980);
        EXPECT_EQ(w.Outputs(), "O-") << "released after MinOn";
        w.Step();
        EXPECT_EQ(w.Outputs(), "-B");
    }
    // The clock set back while the block runs.
    WallRig w;
    ASSERT_EQ(w.rig.Load(MinOnMinOff()), 0);
    w.rig.Bool("Input") = 1;
    w.Run(1000);
    SchedTestClock::wall -= 3600000;
    w.Step();
    EXPECT_NEAR(w.rig.OutDec("Time"), 60, 1e-3);
}

TEST(MinOnMinOff, UnconnectedInputForcesTheOutputOff) {
    WallRig w;
    FileTest_Write(w.rig.StoragePath(), R"({"currentOutput": true, "nextTime": 0})");
    ASSERT_EQ(w.rig.Load(MinOnMinOff()), 0);
    EXPECT_EQ(w.rig.OutBool("Output"), 1); // restored
    w.Step();
    EXPECT_EQ(w.rig.OutBool("Output"), 0);
    EXPECT_EQ(w.rig.OutDec("Time"), 0);
}

// The MinOn and MinOff inputs replace the constants; a minimum time that is
// not a finite number of at least 0 holds nothing.
TEST(MinOnMinOff, MinimumTimeInputs) {
    struct Case {
        double minOn;
        double time;
    } cases[] = {{5, 5}, {0, 0}, {-10, 0}, {NAN, 0}, {INFINITY, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minOn);
        WallRig w;
        ASSERT_EQ(w.rig.Load(MinOnMinOff()), 0);
        w.rig.Dec("MinOn") = c.minOn;
        w.rig.Bool("Input") = 1;
        w.Step();
        w.Step();
        EXPECT_EQ(w.rig.OutBool("Output"), 1);
        EXPECT_NEAR(w.rig.OutDec("Time"), c.time, 1e-6);
        EXPECT_EQ(w.rig.OutBool("Blocked"), c.time > 0 ? 1 : 0);
    }
}
