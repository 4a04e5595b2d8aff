// The alarm blocks of a logic application: AnalogAlarm (1303), BinaryAlarm
// (305) and MoldRisk (1304), each as a table of passes 20 ms apart.
#include "LogicBlockRig.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// Time of the first pass in the RaisesAndClearsPerType table; input i is read at T0 + 0.02 * i, so
// the third value is seen at 100.04.
constexpr double T0 = 100.0; // s

// Wraps raw JSON members, given without their braces, into a one-block text: type 305 with
// "LatchCount": 0 becomes {"type": 305, "constant": {"LatchCount": 0}}. An empty string gives an
// empty constant object, which leaves the block on its defaults.
std::string Block(int type, const std::string& constants) {
    return "{\"type\": " + std::to_string(type) + ", \"constant\": {" + constants + "}}";
}

// Counts matches by restarting the search one character after each hit, so overlapping ones count
// too: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const char* needle) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at++) n++;
    return n;
}

} // namespace

// One input value per pass; the Status after each, as a string.
TEST(AnalogAlarm, RaisesAndClearsPerType) {
    // Both alarm types raise at 20 + 1 = 21. The Differential then moves the clearing point to the
    // other side: 21 - 2 = 19 for the high alarm, 21 + 2 = 23 for the low one. Both limits are
    // inclusive, which is why the tables use 21, 19 and 23 exactly.
    const std::string settings = R"("Reference": 20, "ReferenceShift": 1, "Differential": 2)";
    struct Case {
        const char* name;
        std::string constants;
        std::vector<double> inputs;
        const char* status;
    } cases[] = {
        {"high: raised on the second pass at 21, clears at 19 not 20", R"("Type": 0, )" + settings,
         {20.9, 21, 21, 25, 20, 19.5, 19, 19, 21, 21}, "0011110001"},
        {"low: raised at 21 or below on the second pass, clears at 23 not 22", R"("Type": 1, )" + settings,
         {21.1, 21, 21, 15, 22, 22.9, 23, 21, 21}, "001111001"},
        {"another type never raises", R"("Type": 2, )" + settings, {0, 21, 30, 21, 100, -100}, "000000"},
        {"NaN keeps an active alarm", R"("Type": 0, )" + settings, {21, 21, NAN, NAN, 19}, "01110"},
        {"NaN while idle restarts the delay", R"("Type": 0, )" + settings, {21, NAN, 21, 21}, "0001"},
        {"defaults: a high alarm at 0", "", {-1, 0, 0, -0.5, 0.5}, "00100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so an active alarm or a half-run delay cannot carry over into
        // the next table.
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Block(1303, c.constants)), 0);
        double& input = rig.Dec("Input");
        std::string got;
        for (size_t i = 0; i < c.inputs.size(); i++) {
            input = c.inputs[i];
            rig.Work(-1, T0 + 0.02 * (double)i);
            // One character per pass, so the position of a mismatch in the string is the index of
            // the input that caused it.
            got += rig.OutBool("Status") ? '1' : '0';
        }
        EXPECT_EQ(got, c.status);
    }
}

// DelayTime 10: TimeToAlarm counts down while the condition holds; one pass
// without it resets the countdown, which then starts again from 10.
TEST(AnalogAlarm, DelayTimeCountsDownAndRestarts) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(1303, R"("Reference": 20, "DelayTime": 10)")), 0);
    double& input = rig.Dec("Input");
    input = 25;
    // The pass that first sees 25 >= 20 only starts the countdown, so the full 10 s are still
    // shown; at 104.0 four of them are gone.
    rig.Work(-1, 100.0);
    EXPECT_EQ(rig.OutDec("TimeToAlarm"), 10);
    rig.Work(-1, 104.0);
    EXPECT_EQ(rig.OutDec("TimeToAlarm"), 6);
    input = 19;
    rig.Work(-1, 104.02);
    EXPECT_EQ(rig.OutDec("TimeToAlarm"), 0);
    input = 25;
    rig.Work(-1, 105.0);
    EXPECT_EQ(rig.OutDec("TimeToAlarm"), 10);
    // The restart at 105.0 moves the alarm to 115.0. Here 9.98 s have passed, which is not enough;
    // a countdown still running from 100.0 would already have raised it.
    rig.Work(-1, 114.98);
    EXPECT_EQ(rig.OutBool("Status"), 0);
    rig.Work(-1, 115.0);
    EXPECT_EQ(rig.OutBool("Status"), 1);
    EXPECT_EQ(rig.OutDec("TimeToAlarm"), 0);
}

// Inputs named like constants replace them while connected; Disable clears.
TEST(AnalogAlarm, InputsReplaceConstantsAndDisableClears) {
    LogicBlockRig rig;
    // The constant 50 lies above the Input of 30, so a Status of 1 below can only come from the
    // connected Reference of 25.
    ASSERT_EQ(rig.Load(Block(1303, R"("Reference": 50)")), 0);
    double& input = rig.Dec("Input");
    double& reference = rig.Dec("Reference");
    input = 30;
    reference = 25;
    rig.Work(-1, 100.0);
    rig.Work(-1, 100.02);
    EXPECT_EQ(rig.OutBool("Status"), 1);
    uint8_t& disable = rig.Bool("Disable");
    disable = 1;
    rig.Work(-1, 100.04);
    EXPECT_EQ(rig.OutBool("Status"), 0);
    EXPECT_EQ(rig.OutDec("TimeToAlarm"), 0);
    disable = 0;
    rig.Unwire("Reference"); // the last value stays
    // Disable also dropped the delay, so raising takes two passes again. If the constant 50 had
    // come back with the unwiring, 30 would not raise at all.
    rig.Work(-1, 100.06);
    rig.Work(-1, 100.08);
    EXPECT_EQ(rig.OutBool("Status"), 1);
    rig.Unwire("Input"); // frozen
    rig.Work(-1, 100.10);
    EXPECT_EQ(rig.OutBool("Status"), 1);
}

// One pass per row: (Input, Reset) -> Status, Latch, LatchCounter, LatchTimer.
TEST(BinaryAlarm, CountsEdgesInWindowsAndLatches) {
    struct Row {
        double at;
        uint8_t input, reset;
        // Two fixed places with '-' for off: "S-" is Status without Latch, "SL" is both.
        const char* flags; // Status, Latch
        double counter, timer;
    };
    struct Case {
        const char* name;
        std::string constants;
        // The rows of a case run in order on one rig, so each expected value depends on the rows
        // before it; inserting or moving one changes those that follow.
        std::vector<Row> rows;
    } cases[] = {
        {"LatchTime 0, LatchCount 3: the third edge latches, N + 1 shown until Reset",
         R"("LatchTime": 0, "LatchCount": 3)",
         {{100.00, 1, 0, "S-", 1, 0},
          {100.02, 0, 0, "--", 1, 0},
          {100.04, 1, 0, "S-", 2, 0},
          {100.06, 0, 0, "--", 2, 0},
          {500.00, 1, 0, "SL", 3, 0},
          {500.02, 0, 0, "SL", 4, 0},
          {900.00, 0, 0, "SL", 4, 0},
          {900.02, 0, 1, "--", 0, 0},
          {900.04, 1, 0, "S-", 0, 0}, // the Input seen before the Reset is no new edge
          {900.06, 0, 0, "--", 0, 0},
          {900.08, 1, 0, "S-", 1, 0}}},
        {"LatchTime 60: two edges, then a new window resets the counter; LatchTimer counts whole seconds",
         R"("LatchTime": 60, "LatchCount": 3)",
         {{100.00, 0, 0, "--", 0, 60}, // opens the window
          {100.02, 1, 0, "S-", 1, 59},
          {100.04, 0, 0, "--", 1, 59},
          {130.50, 1, 0, "S-", 2, 29},
          {159.98, 0, 0, "--", 2, 0},
          {160.00, 1, 0, "--", 0, 60}, // a new window: no edge counted, Status kept
          {160.02, 1, 0, "S-", 1, 59},
          {160.04, 0, 0, "--", 1, 59},
          {160.06, 1, 0, "S-", 2, 59},
          {160.08, 0, 0, "--", 2, 59},
          {160.10, 1, 0, "SL", 3, 59},
          {160.12, 0, 0, "SL", 4, 60}}},
        {"LatchTime 60: Input true on the first pass is counted on the second", R"("LatchTime": 60, "LatchCount": 5)",
         {{100.00, 1, 0, "--", 0, 60}, {100.02, 1, 0, "S-", 1, 59}}},
        {"LatchCount 0: the first edge latches", R"("LatchCount": 0)",
         {{100.00, 0, 0, "--", 0, 0}, {100.02, 1, 0, "SL", 1, 0}, {100.04, 0, 0, "SL", 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Block(305, c.constants)), 0);
        uint8_t& input = rig.Bool("Input");
        uint8_t& reset = rig.Bool("Reset");
        // With a LatchTime, a pass that opens a window counts no edge and does not use it up: an
        // Input already true at 100.00 is counted at 100.02.
        for (const Row& r : c.rows) {
            SCOPED_TRACE(r.at);
            input = r.input;
            reset = r.reset;
            // Input and Reset are set before the pass and act within it: the Reset at 900.02
            // clears Latch and LatchCounter in that same row.
            rig.Work(-1, r.at);
            std::string flags = std::string(rig.OutBool("Status") ? "S" : "-") + (rig.OutBool("Latch") ? "L" : "-");
            EXPECT_EQ(flags, r.flags);
            EXPECT_EQ(rig.OutDec("LatchCounter"), r.counter);
            // The fraction is dropped, not rounded: in the window opened at 100.00, 29.5 s remain
            // at 130.50 and 29 is shown; at 159.98 it shows 0 although the window is still open.
            EXPECT_EQ(rig.OutDec("LatchTimer"), r.timer);
        }
    }
}

// The LatchTime and LatchCount inputs act for the pass they are read in.
TEST(BinaryAlarm, InputsReplaceTheConstantsForThePass) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(305, R"("LatchCount": 10)")), 0);
    uint8_t& input = rig.Bool("Input");
    double& count = rig.Dec("LatchCount");
    count = 2;
    for (int i = 0; i < 4; i++) {
        // True on even passes, so the edges fall on passes 0 and 2. The second one reaches the
        // connected count of 2, while the constant 10 would not latch.
        input = (uint8_t)(i % 2 == 0);
        rig.Work(-1, 100 + 0.02 * i);
    }
    EXPECT_EQ(rig.OutBool("Latch"), 1);
    count = 7;
    rig.Work(-1, 101);
    // Once latched, the counter shows the current LatchCount plus one rather than a number of
    // edges: 7 + 1 = 8 here, and 10 + 1 = 11 when the constant applies again.
    EXPECT_EQ(rig.OutDec("LatchCounter"), 8);
    rig.Unwire("LatchCount");
    rig.Work(-1, 102);
    EXPECT_EQ(rig.OutDec("LatchCounter"), 11);
}

// Risk and Cumulative stay 0 over these six short passes, so the alarm depends only on how 0
// compares with TrigThreshold. The comparison is strict: 0 is above -1 but not above 0.
TEST(MoldRisk, DefaultsStaySilentAndANegativeThresholdRaisesOnce) {
    struct Case {
        const char* name;
        std::string constants;
        const char* alarm; // per pass
        size_t onLines;
    } cases[] = {
        {"defaults: Risk 0, Cumulative 0, no alarm, nothing logged", "", "000000", 0},
        {"TrigThreshold -1: on from the second pass, logged once", R"("TrigThreshold": -1)", "011111", 1},
        {"TrigThreshold 0 with hysteresis: the total 0 is not above it", R"("TrigThreshold": 0, "TrigHysteresis": 5)",
         "000000", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Block(1304, c.constants)), 0);
        // Temperature and Humidity must both be connected before the first pass, since the block
        // is held cleared without either and the -1 case could not raise on its second pass.
        rig.Dec("Temperature") = 25;
        rig.Dec("Humidity") = 90;
        std::string got;
        for (int i = 0; i < 6; i++) {
            rig.Work(-1, 100 + 0.02 * i);
            got += rig.OutBool("Alarm") ? '1' : '0';
            EXPECT_EQ(rig.OutDec("Risk"), 0);
            EXPECT_EQ(rig.OutDec("Cumulative"), 0);
        }
        EXPECT_EQ(got, c.alarm);
        // The line is written when the alarm turns on, not while it stays on: five passes with the
        // alarm active still give one line.
        EXPECT_EQ(Count(rig.log.text, "ALARM ON: 0.00"), c.onLines);
        EXPECT_EQ(Count(rig.log.text, "ALARM OFF"), 0u);
    }
}

// The TrigThreshold input moves the threshold; back above 0 minus the
// hysteresis, the alarm clears with its log line. Without Temperature or
// Humidity, or with Reset, the block is cleared. Every BOOL name is the alarm.
TEST(MoldRisk, InputsResetAndOutputNames) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(1304, R"("TrigHysteresis": 0.5)")), 0);
    rig.Dec("Temperature") = 25;
    rig.Dec("Humidity") = 90;
    double& threshold = rig.Dec("TrigThreshold");
    threshold = -1;
    rig.Work(-1, 100.00);
    // Two passes are needed, as the first after loading only takes its time.
    rig.Work(-1, 100.02);
    EXPECT_EQ(rig.OutBool("Status"), 1);
    EXPECT_EQ(rig.OutBool("anything at all"), 1);
    threshold = 0.2; // 0 is not below 0.2 - 0.5
    rig.Work(-1, 100.04);
    EXPECT_EQ(rig.OutBool("Status"), 1);
    // The clearing point becomes 1 - 0.5 = 0.5, and the total of 0 is below it.
    threshold = 1;
    rig.Work(-1, 100.06);
    EXPECT_EQ(rig.OutBool("Status"), 0);
    EXPECT_EQ(Count(rig.log.text, "ALARM OFF: 0.00"), 1u);
    threshold = -1;
    // One pass is enough this time: the alarm cleared through the threshold, which leaves the
    // block running, unlike a Reset.
    rig.Work(-1, 100.08);
    EXPECT_EQ(rig.OutBool("Status"), 1);
    rig.Bool("Reset") = 1;
    rig.Work(-1, 100.10);
    EXPECT_EQ(rig.OutBool("Status"), 0);
    rig.Bool("Reset") = 0;
    rig.Work(-1, 100.12); // the first pass again only takes its time
    EXPECT_EQ(rig.OutBool("Status"), 0);
    rig.Work(-1, 100.14);
    EXPECT_EQ(rig.OutBool("Status"), 1);
    rig.Unwire("Humidity");
    rig.Work(-1, 100.16);
    EXPECT_EQ(rig.OutBool("Status"), 0);
    // NaN speed adds nothing.
    rig.Dec("Humidity") = 90;
    rig.Dec("Speed") = NAN;
    rig.Work(-1, 100.18);
    // The pass after a cleared one adds nothing by itself, so a second is run to give the NaN
    // speed a chance to reach the total.
    rig.Work(-1, 100.20);
    // NaN is unequal to every number, so this check would fail if NaN had entered the sum.
    EXPECT_EQ(rig.OutDec("Cumulative"), 0);
}
