// The Timer block (type 601): a transition table per type, the IEC 61131-3
// TON and TOF diagrams as an oracle for types 2 and 4, Toggle, the "Time"
// input, and the inert types. Passes are 20 ms apart; the table times lie in
// [64, 128) s, where start + T is exact for whole-second periods, so the rows
// at start + T test the comparison itself.
#include "LogicBlockRig.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// One pass: the inputs from this pass on, and the outputs after it. Passes
// 20 ms apart fill the time up to each row with the previous row's inputs.
struct Row {
    int ms;
    uint8_t enabled, reset, toggle;
    uint8_t active;
    double remaining;
};

std::string Timer(int type, double seconds = 10) {
    return "{\"type\": 601, \"constant\": {\"Type\": " + std::to_string(type) +
           ", \"Time\": " + std::to_string(seconds) + "}}";
}

void RunRows(LogicBlockRig& rig, const std::vector<Row>& rows) {
    uint8_t& enabled = rig.Bool("Enabled");
    uint8_t& reset = rig.Bool("Reset");
    uint8_t& toggle = rig.Bool("Toggle");
    int at = rows.front().ms;
    for (const Row& row : rows) {
        for (; at < row.ms; at += 20) rig.Work(-1, at / 1000.0);
        enabled = row.enabled;
        reset = row.reset;
        toggle = row.toggle;
        rig.Work(-1, row.ms / 1000.0);
        at = row.ms + 20;
        SCOPED_TRACE("at " + std::to_string(row.ms) + " ms");
        EXPECT_EQ(rig.OutBool("Active"), row.active);
        EXPECT_NEAR(rig.OutDec("Time"), row.remaining, 1e-9);
    }
}

} // namespace

TEST(Timer, TransitionTablePerType) {
    struct Case {
        const char* name;
        int type;
        std::vector<Row> rows;
    } cases[] = {
        {"1 retriggerable pulse: one restart on the pass after the start, ends past start + T, no second pulse "
         "while held, Reset holds until the signal drops",
         1,
         {{99980, 0, 0, 0, 0, 10},
          {100000, 1, 0, 0, 1, 10},
          {100020, 1, 0, 0, 1, 10}, // the start did not set the retrigger edge: the period restarts here
          {100040, 1, 0, 0, 1, 9.98},
          {110020, 1, 0, 0, 1, 0}, // at start + T: still on
          {110040, 1, 0, 0, 0, 0},
          {111000, 1, 0, 0, 0, 0}, // held true: no second pulse
          {111020, 0, 0, 0, 0, 0},
          {111040, 0, 0, 0, 0, 10},
          {111060, 1, 0, 0, 1, 10},
          {111080, 1, 1, 0, 0, 10}, // Reset stops it
          {111100, 1, 0, 0, 0, 10}, // released, but the signal has not dropped yet
          {111120, 0, 0, 0, 0, 10},
          {111140, 1, 0, 0, 1, 10}}},
        {"2 on-delay: on past start + T, off with the signal, Reset stops",
         2,
         {{100000, 1, 0, 0, 0, 10},
          {100020, 1, 0, 0, 0, 9.98},
          {110000, 1, 0, 0, 0, 0},
          {110020, 1, 0, 0, 1, 0},
          {110040, 0, 0, 0, 0, 0},
          {110060, 0, 0, 0, 0, 10},
          {110080, 1, 0, 0, 0, 10},
          {111000, 0, 0, 0, 0, 0},
          {111020, 1, 0, 0, 0, 10},
          {111040, 1, 1, 0, 0, 10}}},
        {"3 stored on-delay: times on when the signal drops, stays on until Reset",
         3,
         {{100000, 1, 0, 0, 0, 10},
          {100020, 0, 0, 0, 0, 9.98},
          {110000, 0, 0, 0, 0, 0},
          {110020, 0, 0, 0, 1, 0},
          {120000, 0, 0, 0, 1, 0},
          {120020, 0, 1, 0, 0, 10},
          {120040, 0, 0, 0, 0, 10}}},
        {"4 off-delay: on with the signal, off at the last true pass + T, Reset stops",
         4,
         {{100000, 0, 0, 0, 0, 10},
          {100020, 1, 0, 0, 1, 10},
          {100040, 0, 0, 0, 1, 9.98},
          {110000, 0, 0, 0, 1, 0.02},
          {110020, 0, 0, 0, 0, 0}, // at start + T: off
          {110040, 0, 0, 0, 0, 0},
          {110060, 1, 0, 0, 1, 10},
          {110080, 1, 1, 0, 0, 10},
          {110100, 1, 0, 0, 1, 10}}},
        {"5 minimum on-time: stays on for T after the start, follows the signal after it; Reset does nothing",
         5,
         {{100000, 1, 0, 0, 1, 10},
          {100020, 0, 0, 0, 1, 9.98},
          {110000, 0, 0, 0, 0, 0}, // at start + T
          {110020, 0, 0, 0, 0, 10},
          {110040, 1, 0, 0, 1, 10},
          {120040, 1, 0, 0, 1, 0},
          {121000, 1, 0, 0, 1, 0},
          {121020, 0, 0, 0, 0, 0},
          {121040, 1, 1, 0, 1, 10}}},
        {"6 minimum off-time: after a drop stays off for T, then follows the signal; Reset does nothing",
         6,
         {{100000, 1, 0, 0, 1, 10},
          {100020, 1, 0, 0, 1, 10},
          {100040, 0, 0, 0, 0, 10}, // the off period begins
          {100060, 1, 0, 0, 0, 9.98},
          {110020, 1, 0, 0, 0, 0.02},
          {110040, 1, 0, 0, 1, 10}, // at start + T: on again
          {110060, 0, 0, 0, 0, 10},
          {120060, 0, 0, 0, 0, 10},
          {120080, 0, 0, 0, 0, 10},
          {120100, 1, 1, 0, 1, 10}}},
        {"7 maximum on-time: off at start + T even while the signal holds, again only after a drop",
         7,
         {{100000, 0, 0, 0, 0, 0},
          {100020, 1, 0, 0, 1, 10},
          {100040, 1, 0, 0, 1, 9.98},
          {110000, 1, 0, 0, 1, 0.02},
          {110020, 1, 0, 0, 0, 0}, // at start + T
          {111000, 1, 0, 0, 0, 0},
          {111020, 0, 0, 0, 0, 0},
          {111040, 1, 0, 0, 1, 10},
          {111060, 0, 0, 0, 0, 0},
          {111080, 1, 1, 0, 1, 10}}},
        {"toggle, type 2: forces the signal for one pass, the on-delay stops on the next",
         2,
         {{100000, 0, 0, 1, 0, 10}, {100020, 0, 0, 1, 0, 0}, {100040, 0, 0, 0, 0, 10}}},
        {"toggle, type 3: the forced start runs on; a rising edge while on cancels",
         3,
         {{100000, 0, 0, 1, 0, 10},
          {100020, 0, 0, 1, 0, 9.98},
          {110020, 0, 0, 0, 1, 0},
          {110040, 0, 0, 1, 0, 0},
          {110060, 0, 0, 1, 0, 10}}},
        {"toggle, type 4: cancels while on; the held signal starts it again on the next pass",
         4,
         {{100000, 1, 0, 0, 1, 10}, {100020, 1, 0, 1, 0, 0}, {100040, 1, 0, 1, 1, 10}}},
        {"toggle, type 1: starts a pulse, a later rising edge cancels it",
         1,
         {{100000, 0, 0, 1, 1, 10},
          {100020, 0, 0, 1, 1, 9.98}, // Toggle held: the signal is the normal one again, the pulse runs on
          {100040, 0, 0, 0, 1, 9.96},
          {100060, 0, 0, 1, 0, 0},
          {100080, 0, 0, 0, 0, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Timer(c.type)), 0);
        RunRows(rig, c.rows);
    }
}

// IEC 61131-3 TON and TOF with PT 2.3 s over one IN waveform (a pulse
// shorter than PT and a gap shorter than PT among them), sampled every
// second; no sample lies within 0.2 s of an end instant.
TEST(Timer, OnAndOffDelayFollowTheStandardDiagrams) {
    const double PT = 2.3;
    const std::vector<double> changes = {100.5, 104.5, 106.5, 107.5, 109.5, 115.5, 116.5, 120.5}; // rise, fall, ...
    auto in = [&](double t) {
        bool level = false;
        for (double c : changes)
            if (t >= c) level = !level;
        return level;
    };
    auto lastChange = [&](double t) {
        double last = -1e9;
        for (double c : changes)
            if (t >= c) last = c;
        return last;
    };
    auto ton = [&](double t) { return in(t) && t - lastChange(t) >= PT; };
    auto tof = [&](double t) { return in(t) || t - lastChange(t) < PT; };

    for (int type : {2, 4}) {
        SCOPED_TRACE(type == 2 ? "TON (type 2)" : "TOF (type 4)");
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Timer(type, PT)), 0);
        uint8_t& enabled = rig.Bool("Enabled");
        std::string got, want;
        for (int ms = 99000; ms <= 126000; ms += 20) {
            double t = ms / 1000.0;
            enabled = in(t) ? 1 : 0;
            rig.Work(-1, t);
            if (ms % 1000 == 0) {
                got += rig.OutBool("Active") ? '1' : '0';
                want += (type == 2 ? ton(t) : tof(t)) ? '1' : '0';
            }
        }
        EXPECT_EQ(got, want) << "one character per second from 99 s";
    }
}

// A period given through the "Time" input replaces the running one at once.
TEST(Timer, TimeInputActsOnTheRunningPeriod) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Timer(2, 10)), 0);
    double& period = rig.Dec("Time");
    period = 10;
    rig.Work(-1, 100.0);
    rig.Work(-1, 105.0);
    EXPECT_EQ(rig.OutBool("Active"), 0);
    EXPECT_NEAR(rig.OutDec("Time"), 5, 1e-9);
    period = 4; // ended a second ago
    rig.Work(-1, 105.02);
    EXPECT_EQ(rig.OutBool("Active"), 1);

    ASSERT_EQ(rig.Load(Timer(7, 10)), 0);
    double& longer = rig.Dec("Time");
    longer = 10;
    rig.Work(-1, 100.0);
    longer = 30;
    rig.Work(-1, 109.0);
    EXPECT_NEAR(rig.OutDec("Time"), 21, 1e-9);
    longer = NAN; // not a number: the period stays
    rig.Work(-1, 120.0);
    EXPECT_EQ(rig.OutBool("Active"), 1);
    EXPECT_NEAR(rig.OutDec("Time"), 10, 1e-9);
}

// Unconnected Enabled is a permanent true signal.
TEST(Timer, UnconnectedEnabledIsTrue) {
    struct Case {
        int type;
        const char* activeBySecond; // at 100, 101, ... 113 s
    } cases[] = {
        {1, "11111111111000"}, // one pulse of 10 s
        {2, "00000000000111"}, // on 10 s after load
        {4, "11111111111111"}, // stays on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Timer(c.type)), 0);
        std::string got;
        for (int ms = 100000; ms <= 113000; ms += 20) {
            rig.Work(-1, ms / 1000.0);
            if (ms % 1000 == 0) got += rig.OutBool("Active") ? '1' : '0';
        }
        EXPECT_EQ(got, c.activeBySecond);
    }
}

TEST(Timer, TypesOutsideOneToSevenDoNothing) {
    for (int type : {0, 8, 1000}) {
        SCOPED_TRACE(type);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Timer(type)), 0);
        uint8_t& enabled = rig.Bool("Enabled");
        uint8_t& toggle = rig.Bool("Toggle");
        for (int i = 0; i < 50; i++) {
            enabled = (uint8_t)(i / 3 % 2);
            toggle = (uint8_t)(i / 5 % 2);
            rig.Work(-1, 100 + i * 0.5);
            ASSERT_EQ(rig.OutBool("Active"), 0);
            ASSERT_EQ(rig.OutDec("Time"), 0);
        }
    }
}
