// IncreaseDecrease (607) and MultiStage (610), on 20 ms passes.
#include "LogicBlockRig.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int64_t T0 = 1000000; // ms

void Pass(LogicBlockRig& rig, int64_t ms) {
    rig.Work(-1, (double)ms / 1000.0);
}

// Passes from `from` (inclusive) to `to` (exclusive), 20 ms apart.
void Passes(LogicBlockRig& rig, int64_t from, int64_t to) {
    for (int64_t ms = from; ms < to; ms += 20) Pass(rig, ms);
}

std::string Relays(LogicBlockRig& rig) {
    return std::string(rig.OutBool("Increase") ? "I" : "-") + (rig.OutBool("Decrease") ? "D" : "-");
}

} // namespace

// Defaults: Decrease for the 120 s closing run with Startup counting down
// and Position 0; then Input 50 drives Increase for 60 s and Position ends
// exactly at 50.
TEST(IncreaseDecrease, ClosingRunThenTravelToTheDemand) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 607})"), 0);
    rig.Dec("Input") = 50;
    Pass(rig, T0);
    EXPECT_EQ(rig.OutDec("Startup"), 120);
    int64_t ms = T0 + 20;
    for (; ms < T0 + 120000; ms += 20) {
        Pass(rig, ms);
        ASSERT_EQ(Relays(rig), "-D") << ms;
        ASSERT_EQ(rig.OutDec("Position"), 0);
        ASSERT_NEAR(rig.OutDec("Startup"), (double)(T0 + 120000 - ms) / 1000.0, 1e-9);
    }
    int64_t increaseFrom = 0, increaseTo = 0;
    for (; ms < T0 + 200000; ms += 20) {
        Pass(rig, ms);
        EXPECT_EQ(rig.OutBool("Decrease"), 0);
        if (rig.OutBool("Increase")) {
            if (!increaseFrom) increaseFrom = ms;
            increaseTo = ms + 20;
        }
    }
    EXPECT_EQ(rig.OutDec("Startup"), 0);
    EXPECT_EQ(increaseFrom, T0 + 120020); // the pass at the end of the run only records its time
    EXPECT_NEAR((double)(increaseTo - increaseFrom) / 1000.0, 60, 0.021);
    EXPECT_EQ(rig.OutDec("Position"), 50);
}

// At rest a change within the dead zone (0.25, exact in binary) does nothing; a larger one moves to
// the exact new target, down as well as up.
TEST(IncreaseDecrease, DeadZone) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 607, "constant": {"Time": 10, "DeadZone": 0.25}})"), 0);
    double& input = rig.Dec("Input");
    input = 50;
    Passes(rig, T0, T0 + 20000);
    ASSERT_EQ(rig.OutDec("Position"), 50);
    struct Step {
        double input;
        const char* relays; // on the first pass after the change
        double position;    // after 10 s
    } steps[] = {{50.25, "--", 50}, {49.75, "--", 50}, {50.5, "I-", 50.5}, {50.3, "--", 50.5}, {40, "-D", 40}};
    int64_t ms = T0 + 20000;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.input);
        input = s.input;
        Pass(rig, ms);
        EXPECT_EQ(Relays(rig), s.relays);
        Passes(rig, ms + 20, ms + 10000);
        ms += 10000;
        EXPECT_EQ(rig.OutDec("Position"), s.position);
        EXPECT_EQ(Relays(rig), "--");
    }
}

// A target within Edges of an end keeps that end's relay on for good.
TEST(IncreaseDecrease, EndStopOverdrive) {
    struct Case {
        double input;
        const char* relays;
        double position; // 0.1 lies within the dead zone of the closed actuator
    } cases[] = {{0.1, "-D", 0}, {-20, "-D", 0}, {99.9, "I-", 99.9}, {150, "I-", 100}, {50, "--", 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(R"({"type": 607, "constant": {"Time": 10}})"), 0);
        rig.Dec("Input") = c.input;
        Passes(rig, T0, T0 + 60000);
        EXPECT_EQ(Relays(rig), c.relays);
        EXPECT_EQ(rig.OutDec("Position"), c.position);
    }
}

// Disable during the closing run switches the relay off but not the run's
// clock; the model then starts from 0 without a jump for the disabled time.
TEST(IncreaseDecrease, DisableDuringTheClosingRunPausesTheRelayNotTheClock) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 607})"), 0);
    rig.Dec("Input") = 50;
    uint8_t& disable = rig.Bool("Disable");
    Passes(rig, T0, T0 + 10000);
    disable = 1;
    Passes(rig, T0 + 10000, T0 + 50000);
    EXPECT_EQ(Relays(rig), "--");
    disable = 0;
    Pass(rig, T0 + 50000);
    EXPECT_EQ(Relays(rig), "-D");
    EXPECT_NEAR(rig.OutDec("Startup"), 70, 1e-9);
    Passes(rig, T0 + 50020, T0 + 120020);
    EXPECT_EQ(rig.OutDec("Startup"), 0);
    Pass(rig, T0 + 120020);
    EXPECT_EQ(Relays(rig), "I-");
    EXPECT_NEAR(rig.OutDec("Position"), 100.0 / 120 * 0.02, 1e-9); // one pass of travel
}

// A stroke time of 0 or below is taken as 120 s; a negative dead zone as 0.2.
TEST(IncreaseDecrease, StrokeTimeAndDeadZoneFallBackToTheirDefaults) {
    for (const char* time : {"0", "-5", "\"abc\""}) {
        SCOPED_TRACE(time);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(std::string(R"({"type": 607, "constant": {"DeadZone": -1, "Time": )") + time + "}}"), 0);
        double& input = rig.Dec("Input");
        input = 50;
        Pass(rig, T0);
        EXPECT_EQ(rig.OutDec("Startup"), 120);
        Passes(rig, T0 + 20, T0 + 200000);
        EXPECT_EQ(rig.OutDec("Position"), 50);
        input = 50.1; // within the default dead zone
        Pass(rig, T0 + 200000);
        EXPECT_EQ(Relays(rig), "--");
    }
}

// An Input that is not a number leaves the model and the relays at rest.
TEST(IncreaseDecrease, InputNotANumberHoldsTheModel) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 607, "constant": {"Time": 10}})"), 0);
    double& input = rig.Dec("Input");
    input = 30;
    Passes(rig, T0, T0 + 12000);
    input = NAN;
    Passes(rig, T0 + 12000, T0 + 30000);
    EXPECT_EQ(Relays(rig), "--");
    double position = rig.OutDec("Position");
    EXPECT_GT(position, 0);
    EXPECT_LT(position, 30);
    input = 30;
    Pass(rig, T0 + 30000);
    EXPECT_NEAR(rig.OutDec("Position"), position + 100.0 / 10 * 0.02, 1e-9);
}

namespace {

std::string MultiStage(const std::string& constants = "") {
    return R"({"type": 610, "constant": {)" + constants + "}}";
}

// The lit stage outputs as digits ("3"), "-" when none.
std::string Lit(LogicBlockRig& rig) {
    std::string lit;
    for (int i = 1; i <= 8; i++)
        if (rig.OutBool(("Stage" + std::to_string(i)).c_str())) lit += (char)('0' + i);
    return lit.empty() ? "-" : lit;
}

// One character per second from `from`, of Lit at the pass on each whole
// second, passes 20 ms apart until `to`.
std::string Timeline(LogicBlockRig& rig, int64_t from, int64_t to) {
    std::string line;
    for (int64_t ms = from; ms < to; ms += 20) {
        Pass(rig, ms);
        if ((ms - from) % 1000 == 0) line += Lit(rig);
    }
    return line;
}

} // namespace

// Defaults: stage 1 for 10 s, 1 s all off, stage 2 ... stage 8, then stage 1
// again; TimeToNext counts 11 s down to 0 for each stage.
TEST(MultiStage, DefaultsCycleThroughTheEightStages) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(MultiStage()), 0);
    Pass(rig, T0);
    EXPECT_EQ(rig.OutBool("Active"), 1);
    EXPECT_EQ(rig.OutDec("CurrentStage"), 1);
    EXPECT_EQ(rig.OutDec("TimeToNext"), 11);
    std::string expected;
    for (int stage = 1; stage <= 10; stage++)
        expected += std::string(10, (char)('0' + (stage - 1) % 8 + 1)) + "-";
    EXPECT_EQ(Timeline(rig, T0 + 1000, T0 + 100000), expected.substr(1, 99));
    // Within one stage: 11 s down to 0, delay included; during the delay the
    // stage just ended is shown.
    ASSERT_EQ(rig.Load(MultiStage()), 0);
    for (int64_t ms = T0; ms < T0 + 11000; ms += 20) {
        Pass(rig, ms);
        ASSERT_NEAR(rig.OutDec("TimeToNext"), (double)(T0 + 11000 - ms) / 1000.0, 1e-9) << ms;
        ASSERT_EQ(rig.OutDec("CurrentStage"), 1);
    }
    Pass(rig, T0 + 11000);
    EXPECT_EQ(rig.OutDec("CurrentStage"), 2);
}

TEST(MultiStage, StageTimes) {
    struct Case {
        const char* name;
        std::string constants;
        std::string timeline; // seconds 0..23
    } cases[] = {
        {"only Stage1Time: stage 1 again and again with the Delay between",
         R"("Stage1Time": 3, "Stage2Time": 0, "Stage3Time": 0, "Stage4Time": 0, "Stage5Time": 0, "Stage6Time": 0,
            "Stage7Time": 0, "Stage8Time": 0)",
         "111-111-111-111-111-111-"},
        {"Stage1Time 0 at start: no stage for 1 s, the Delay, then the first stage with a time",
         R"("Stage1Time": 0, "Stage2Time": 3, "Delay": 2)", "---222--3333333333--4444"},
        {"all times 0: never a stage", R"("Stage1Time": 0, "Stage2Time": 0, "Stage3Time": 0, "Stage4Time": 0,
            "Stage5Time": 0, "Stage6Time": 0, "Stage7Time": 0, "Stage8Time": 0)",
         "------------------------"},
        {"Delay 0: stages back to back", R"("Delay": 0, "Stage1Time": 2, "Stage2Time": 2, "Stage3Time": 2)",
         "112233444444444455555555"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(MultiStage(c.constants)), 0);
        EXPECT_EQ(Timeline(rig, T0, T0 + 24000), c.timeline);
        EXPECT_EQ(rig.OutBool("Active"), 1);
        if (c.timeline.find_first_not_of('-') == std::string::npos) {
            EXPECT_EQ(rig.OutDec("CurrentStage"), 0);
            EXPECT_EQ(rig.OutDec("TimeToNext"), 0);
        }
    }
    // Stage-time inputs replace the constants.
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(MultiStage(R"("Delay": 0)")), 0);
    rig.Dec("Stage1Time") = 1;
    rig.Dec("Stage2Time") = 0;
    rig.Dec("Stage3Time") = NAN; // runs for 1 s
    EXPECT_EQ(Timeline(rig, T0, T0 + 5000), "13444");
}

// ForceStage in 1..8 shows that stage and nothing else; outside it does not
// force; a value between two stages switches every stage off. When forcing
// ends, the stage whose end has passed meanwhile advances at once.
TEST(MultiStage, ForceStage) {
    struct Case {
        double force;
        std::string lit;
        double current;
    } cases[] = {{3, "3", 3}, {8, "8", 8}, {9, "1", 1}, {0, "1", 1}, {2.5, "-", 2.5}, {NAN, "1", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.force);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(MultiStage()), 0);
        rig.Dec("ForceStage") = c.force;
        Passes(rig, T0, T0 + 5000);
        EXPECT_EQ(Lit(rig), c.lit);
        EXPECT_EQ(rig.OutDec("CurrentStage"), c.current);
    }
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(MultiStage()), 0);
    Pass(rig, T0); // stage 1 until T0 + 10 s
    double& force = rig.Dec("ForceStage");
    force = 6;
    Passes(rig, T0 + 20, T0 + 15000);
    EXPECT_EQ(Lit(rig), "6");
    EXPECT_EQ(rig.OutDec("TimeToNext"), 0);
    force = 0;
    Pass(rig, T0 + 15000);
    EXPECT_EQ(Lit(rig), "-"); // stage 1's end passed: the Delay begins at once
    EXPECT_EQ(Timeline(rig, T0 + 16000, T0 + 17000), "2");
}

// Pause freezes the running stage; during the Delay it does not hold the
// Delay, and the stage after it is frozen at its whole time. Inhibit also
// switches everything off; releasing resumes with the time left.
TEST(MultiStage, PauseAndInhibit) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(MultiStage()), 0);
    uint8_t& pause = rig.Bool("Pause");
    uint8_t& inhibit = rig.Bool("Inhibit");
    Passes(rig, T0, T0 + 4000);
    pause = 1;
    Passes(rig, T0 + 4000, T0 + 30000);
    EXPECT_EQ(Lit(rig), "1");
    EXPECT_NEAR(rig.OutDec("TimeToNext"), 7, 1e-9);
    pause = 0;
    EXPECT_EQ(Timeline(rig, T0 + 30000, T0 + 38000), "111111-2"); // the 6 s left, the Delay, stage 2

    ASSERT_EQ(rig.Load(MultiStage()), 0);
    Passes(rig, T0, T0 + 10500); // in the Delay after stage 1
    EXPECT_EQ(Lit(rig), "-");
    pause = 1;
    EXPECT_EQ(Timeline(rig, T0 + 11000, T0 + 40000), std::string(29, '2'));
    EXPECT_NEAR(rig.OutDec("TimeToNext"), 11, 0.021);
    pause = 0;
    EXPECT_EQ(Timeline(rig, T0 + 40000, T0 + 52000), std::string(10, '2') + "-3");

    ASSERT_EQ(rig.Load(MultiStage()), 0);
    Passes(rig, T0, T0 + 4000);
    inhibit = 1;
    Passes(rig, T0 + 4000, T0 + 30000);
    EXPECT_EQ(Lit(rig), "-");
    EXPECT_EQ(rig.OutBool("Active"), 0);
    EXPECT_EQ(rig.OutDec("CurrentStage"), 0);
    inhibit = 0;
    EXPECT_EQ(Timeline(rig, T0 + 30000, T0 + 38000), "111111-2");
    EXPECT_EQ(rig.OutBool("Active"), 1);
}

// A NextStage edge ends the stage at once; the Delay still runs. Holding it
// does not skip further stages. Enabled false clears, enabling starts at 1.
TEST(MultiStage, NextStageAndEnabled) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(MultiStage()), 0);
    uint8_t& next = rig.Bool("NextStage");
    uint8_t& enabled = rig.Bool("Enabled");
    enabled = 1;
    Passes(rig, T0, T0 + 3000);
    next = 1;
    EXPECT_EQ(Timeline(rig, T0 + 3000, T0 + 16000), "-2222222222" "-3");
    next = 0;
    Passes(rig, T0 + 16000, T0 + 17000);
    enabled = 0;
    Pass(rig, T0 + 17000);
    EXPECT_EQ(Lit(rig), "-");
    EXPECT_EQ(rig.OutBool("Active"), 0);
    EXPECT_EQ(rig.OutDec("CurrentStage"), 0);
    EXPECT_EQ(rig.OutDec("TimeToNext"), 0);
    enabled = 1;
    EXPECT_EQ(Timeline(rig, T0 + 18000, T0 + 30000), "1111111111-2");

    // NextStage already true at the first pass has no stage to end.
    ASSERT_EQ(rig.Load(MultiStage()), 0);
    next = 1;
    EXPECT_EQ(Timeline(rig, T0, T0 + 3000), "111");
}
