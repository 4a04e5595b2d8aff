// Dimmer: push-button scenarios and the level inputs, passes 20 ms apart.
#include "LogicBlockRig.h"

#include <cmath>
#include <string>

namespace {

// A dimmer under test with its own pass clock: pass i runs at t0 + i x 20 ms.
struct Dim {
    LogicBlockRig rig;
    int pass = 0;
    double t0 = 1000.0;
    // ownScheduler false: inside the lifetime of another rig, which owns the scheduler.
    explicit Dim(const std::string& constants = "", bool ownScheduler = true) : rig(ownScheduler) {
        EXPECT_EQ(rig.Load("{\"type\": 307, \"constant\": {" + constants + "}}"), 0);
    }
    double Now() const { return t0 + pass * 0.02; }
    void Run(int passes = 1) {
        for (int i = 0; i < passes; i++) {
            pass++;
            rig.Work(-1, Now());
        }
    }
    void Seconds(double s) { Run((int)std::lround(s / 0.02)); }
    double Out() { return rig.OutDec("Output"); }
    // A push of `seconds`, released afterwards (one pass with Push 0).
    void Press(uint8_t& push, double seconds) {
        push = 1;
        Seconds(seconds);
        push = 0;
        Run();
    }
};

} // namespace

// Defaults (MinValue 10, MaxValue 100, OffValue 0, Delay 1 s): a short push
// switches on half a second after its release at the last level (raised to
// the minimum), the next one switches off; the window counts down in Delay.
TEST(Dimmer, ShortPushesToggle) {
    Dim d;
    d.Run();
    EXPECT_EQ(d.Out(), 0);
    EXPECT_EQ(d.rig.OutBool("Active"), 0);
    uint8_t& push = d.rig.Bool("Push");
    d.Press(push, 0.2);
    EXPECT_EQ(d.Out(), 0);
    d.Seconds(0.46);
    EXPECT_EQ(d.Out(), 0);
    EXPECT_NEAR(d.rig.OutDec("Delay"), 0.04, 1e-9);
    d.Run(3);
    EXPECT_EQ(d.Out(), 10);
    EXPECT_EQ(d.rig.OutBool("Active"), 1);
    EXPECT_EQ(d.rig.OutBool("AtMin"), 1);
    EXPECT_EQ(d.rig.OutBool("AtMax"), 0);

    d.Seconds(3);
    d.Press(push, 0.1);
    d.Seconds(0.6);
    EXPECT_EQ(d.Out(), 0);
    EXPECT_EQ(d.rig.OutBool("Active"), 0);
    d.Seconds(2);
    d.Press(push, 0.1);
    d.Seconds(0.6);
    EXPECT_EQ(d.Out(), 10); // the last level was kept
}

// Held from the start: after the 1 s long-push time the ramp begins downward
// at the lower end, so it waits there 1 s, turns, rises 18 per second (90 of
// range in 5 s) to 100, waits 1 s at the top and ramps down again.
TEST(Dimmer, LongPushRampsAndTurnsAtTheEnds) {
    Dim d;
    d.Run();
    uint8_t& push = d.rig.Bool("Push");
    push = 1;
    d.Run(); // the press starts
    d.Seconds(0.5);
    EXPECT_NEAR(d.rig.OutDec("Delay"), 0.5, 1e-9);
    d.Seconds(0.5); // long push: direction down, at the off value
    d.Seconds(0.5);
    EXPECT_EQ(d.Out(), 0);
    EXPECT_NEAR(d.rig.OutDec("Delay"), 0.5, 1e-6); // the pause at the lower end
    d.Seconds(0.5);
    EXPECT_EQ(d.rig.OutDec("Delay"), 0);
    d.Run(2); // the first ramp step only records the time, the next lands on the minimum
    EXPECT_EQ(d.Out(), 10);
    double before = d.Out();
    d.Seconds(1);
    EXPECT_NEAR(d.Out() - before, 18, 1e-6);
    d.Seconds(4.1);
    EXPECT_EQ(d.Out(), 100);
    EXPECT_EQ(d.rig.OutBool("AtMax"), 1);
    d.Seconds(0.8); // still waiting at the top
    EXPECT_EQ(d.Out(), 100);
    d.Seconds(0.3);
    EXPECT_LT(d.Out(), 100);
    double falling = d.Out();
    d.Seconds(1);
    EXPECT_NEAR(falling - d.Out(), 18, 1e-6);
    // Released mid-ramp: the level stays, no toggle (the push was long).
    push = 0;
    d.Run();
    double held = d.Out();
    d.Seconds(1);
    EXPECT_EQ(d.Out(), held);
}

// A short push and a second push within half a second that is held: the
// direction turns and the held push ramps the other way; no toggle.
// Two short pushes within the window: the direction turns and the level
// toggles once, half a second after the second release.
TEST(Dimmer, DoublePushTurnsTheDirection) {
    Dim d;
    d.Run();
    uint8_t& push = d.rig.Bool("Push");
    d.Press(push, 0.1);
    d.Seconds(0.6);
    ASSERT_EQ(d.Out(), 10); // on, direction still down

    d.Press(push, 0.1);
    d.Seconds(0.2);
    push = 1; // second push inside the window, held
    d.Seconds(0.9);
    EXPECT_EQ(d.Out(), 10);
    d.Seconds(1);
    EXPECT_GT(d.Out(), 20); // rising: the direction turned to up
    push = 0;
    d.Run();
    double level = d.Out();
    d.Seconds(1);
    EXPECT_EQ(d.Out(), level);

    // Two short pushes: the direction turns back to down, one toggle (off).
    d.Press(push, 0.1);
    d.Seconds(0.2);
    d.Press(push, 0.1);
    d.Seconds(0.3);
    EXPECT_EQ(d.Out(), level);
    d.Seconds(0.3);
    EXPECT_EQ(d.Out(), 0);
    // Back on and held: the ramp now goes down.
    d.Press(push, 0.1);
    d.Seconds(0.6);
    EXPECT_EQ(d.Out(), level);
    push = 1;
    d.Seconds(2);
    EXPECT_LT(d.Out(), level);
}

// The level inputs as rows: what each gives from a given start.
TEST(Dimmer, LevelInputs) {
    struct Row {
        const char* name;
        const char* constants;
        double start;          // set through SetInput first
        const char* press;     // BOOL inputs set to 1 on the pass
        double input;          // "Input" on the pass
        double expect;
    } rows[] = {
        {"SetInput 5 snaps up to the minimum", "", 0, "SetInput", 5, 10},
        {"SetInput 0 is off", "", 50, "SetInput", 0, 0},
        {"SetInput above the maximum", "", 0, "SetInput", 150, 100},
        {"SetInput below the off value", R"("OffValue": 5)", 50, "SetInput", -3, 5},
        {"SetMax and SetOff: SetOff runs later", "", 50, "SetMax SetOff", 0, 0},
        {"SetMax and SetMin: SetMin runs later", "", 50, "SetMin SetMax", 0, 10},
        {"SetMin", "", 50, "SetMin", 0, 10},
        {"HoldInput NaN becomes 0", "", 50, "HoldInput", NAN, 0},
        {"HoldInput NaN is clamped to the off value", R"("OffValue": 5)", 50, "HoldInput", NAN, 5},
        {"HoldInput", "", 0, "HoldInput", 42.5, 42.5},
        {"OffValue above MinValue raises the minimum", R"("OffValue": 30, "MinValue": 20)", 0, "SetMin", 0, 30},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Dim d(row.constants);
        double& input = d.rig.Dec("Input");
        uint8_t& set = d.rig.Bool("SetInput");
        input = row.start;
        set = 1;
        d.Run();
        set = 0;
        d.Run();
        std::string press = row.press;
        for (const char* name : {"SetInput", "SetMax", "SetMin", "SetOff", "HoldInput"})
            if (press.find(name) != std::string::npos) d.rig.Bool(name) = 1;
        input = row.input;
        d.Run();
        EXPECT_EQ(d.Out(), row.expect);
    }
}

// SetInput acts once per push; TempInput takes Input while held and brings
// the earlier level back on release; SetLast returns to the last level.
TEST(Dimmer, SetInputTempInputAndSetLast) {
    Dim d;
    double& input = d.rig.Dec("Input");
    uint8_t& set = d.rig.Bool("SetInput");
    input = 40;
    set = 1;
    d.Run();
    input = 60; // still the same push
    d.Run();
    EXPECT_EQ(d.Out(), 40);
    set = 0;
    d.Run();

    uint8_t& temp = d.rig.Bool("TempInput");
    input = 80;
    temp = 1;
    d.Run();
    EXPECT_EQ(d.Out(), 80);
    input = 90; // once per press
    d.Run(5);
    EXPECT_EQ(d.Out(), 80);
    temp = 0;
    d.Run();
    EXPECT_EQ(d.Out(), 40);

    uint8_t& toogle = d.rig.Bool("Toogle");
    toogle = 1;
    d.Run(3); // once per press
    EXPECT_EQ(d.Out(), 0);
    toogle = 0;
    d.Run();
    d.rig.Bool("SetLast") = 1;
    d.Run();
    EXPECT_EQ(d.Out(), 40);
}

// Up and Down ramp at the speed while held; Down stops at the minimum and
// never reaches the off value. A MinValue input and an OffValue above it:
// the minimum is the off value.
TEST(Dimmer, UpDownAndRangeInputs) {
    Dim d(R"("Speed": 9)"); // 90 of range in 9 s: 10 per second
    double& input = d.rig.Dec("Input");
    uint8_t& set = d.rig.Bool("SetInput");
    input = 50;
    set = 1;
    d.Run();
    uint8_t& up = d.rig.Bool("Up");
    up = 1;
    d.Run(); // records the time
    d.Seconds(2);
    EXPECT_NEAR(d.Out(), 70, 1e-6);
    up = 0;
    d.Run();
    uint8_t& down = d.rig.Bool("Down");
    down = 1;
    d.Run();
    d.Seconds(1);
    EXPECT_NEAR(d.Out(), 60, 1e-6);
    d.Seconds(10);
    EXPECT_EQ(d.Out(), 10);
    EXPECT_EQ(d.rig.OutBool("AtMin"), 1);
    EXPECT_EQ(d.rig.OutBool("Active"), 1);
    down = 0;

    Dim r(R"("OffValue": 30)", false);
    r.rig.Dec("MinValue") = 20;
    r.rig.Bool("SetMin") = 1;
    r.Run();
    EXPECT_EQ(r.Out(), 30);
    EXPECT_EQ(r.rig.OutBool("AtMin"), 1);
    EXPECT_EQ(r.rig.OutBool("Active"), 0); // it is also the off value
    r.rig.Bool("SetMin") = 0;
    r.rig.Dec("MaxValue") = 25; // below the minimum: raised to it
    r.rig.Bool("SetMax") = 1;
    r.Run();
    EXPECT_EQ(r.Out(), 30);
    r.rig.Dec("MaxValue") = NAN; // not a number: the configured maximum
    r.Run();
    EXPECT_EQ(r.Out(), 100);
}

// Speed 0 makes a ramp step infinite: up lands on the maximum, down on the
// off value. A negative Speed (constant or input) acts as 0 instead of
// ramping the wrong way.
TEST(Dimmer, SpeedZeroAndNegative) {
    struct Row {
        const char* name;
        const char* constants;
        double speedInput; // NAN: unconnected
        const char* ramp;
        double expect;
    } rows[] = {
        {"Speed 0 up", R"("Speed": 0)", NAN, "Up", 100},
        {"Speed 0 down", R"("Speed": 0)", NAN, "Down", 0},
        {"Speed -5 up", R"("Speed": -5)", NAN, "Up", 100},
        {"Speed input -1 up", "", -1, "Up", 100},
        {"Speed input -1 down", "", -1, "Down", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Dim d(row.constants);
        if (!std::isnan(row.speedInput)) d.rig.Dec("Speed") = row.speedInput;
        d.rig.Dec("Input") = 50;
        d.rig.Bool("SetInput") = 1;
        d.Run();
        d.rig.Bool("SetInput") = 0;
        d.rig.Bool(row.ramp) = 1;
        d.Run(2);
        EXPECT_EQ(d.Out(), row.expect);
    }
}
