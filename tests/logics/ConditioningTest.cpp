// Signal conditioning: AnalogFilter, AnalogScaler and Damper, passes 20 ms apart.
#include "LogicBlockRig.h"

#include "Libs/jansson.h"
#include "core/WAllocator.h"
#include "logics/Logics_AnalogScaler.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

std::string Block(int type, const std::string& constants) {
    return "{\"type\": " + std::to_string(type) + ", \"constant\": {" + constants + "}}";
}

double At(double t0, int i) {
    return t0 + i * 0.02;
}

} // namespace

// The restored Output holds for StartupTime after the first pass with Input
// connected; then each pass moves 1 / (1 + s) of the gap: s = Level 10 +
// Aggression 10 for a step below Threshold 10 (1/21), Level alone for a
// larger one (1/11), times 1 + elapsed / 1000 s.
TEST(AnalogFilter, StartupHoldAndAdaptiveSteps) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(714, R"("StartupTime": 2)")), 0);
    double& in = rig.Dec("Input");
    in = 50;
    double t0 = 300.0;
    rig.Work(1, At(t0, 0)); // arms the start-up time
    for (int i = 1; i < 100; i++) {
        rig.Work(-1, At(t0, i));
        ASSERT_EQ(rig.OutDec("Output"), 0) << i;
    }
    // Pass 100 (2 s): the first step, from 0 toward 50: a large step.
    rig.Work(-1, At(t0, 100));
    EXPECT_NEAR(rig.OutDec("Output"), 50.0 / 11, 1e-9);
    EXPECT_EQ(rig.OutDec("Strength"), 10);

    struct Row {
        double step;
        double strength; // s, on a 20 ms pass
    } rows[] = {{5, 20 * 1.00002}, {50, 10 * 1.00002}, {-5, 20 * 1.00002}, {-50, 10 * 1.00002}};
    int pass = 101;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        rig.Bool("Bypass") = 1; // settle on the input, then step
        in = 100;
        rig.Work(-1, At(t0, pass++));
        ASSERT_EQ(rig.OutDec("Output"), 100);
        rig.Bool("Bypass") = 0;
        in = 100 + row.step;
        double before = rig.OutDec("Output");
        rig.Work(-1, At(t0, pass++));
        double moved = rig.OutDec("Output") - before;
        EXPECT_NEAR(moved, row.step / (1 + row.strength), 1e-9);
        EXPECT_NEAR(rig.OutDec("Strength"), row.strength, 1e-9);
    }
}

// Bypass passes Input through; "output" is stored on tick passes only and
// comes back after a restart, held through the start-up time again. An
// Input that is not finite leaves Output as it was, and so the stored value.
TEST(AnalogFilter, StoredOutputAndInputsThatAreNotNumbers) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(714, R"("StartupTime": 0.1)")), 0);
    double& in = rig.Dec("Input");
    in = 7.25;
    rig.Work(1, 10.0);
    rig.Work(-1, 10.2);
    uint8_t& bypass = rig.Bool("Bypass");
    bypass = 1;
    rig.Work(-1, 10.22);
    EXPECT_EQ(rig.OutDec("Output"), 7.25);
    rig.Work(-1, 10.24);
    EXPECT_EQ(rig.StorageText(), ""); // nothing stored between ticks
    rig.Work(2, 10.26);
    rig.Work(-1, 10.28);
    EXPECT_EQ(rig.StorageText(), "{\n\t\"output\": 7.25\n}");

    for (double bad : {NAN, INFINITY, -INFINITY}) {
        in = bad;
        rig.Work(3, 11.0);
        EXPECT_EQ(rig.OutDec("Output"), 7.25) << bad;
        bypass = 0;
        rig.Work(4, 12.0);
        EXPECT_EQ(rig.OutDec("Output"), 7.25) << bad;
        bypass = 1;
    }
    // A Level that is not a number makes the step NaN: it is dropped.
    bypass = 0;
    rig.Dec("Level") = NAN;
    in = 8;
    rig.Work(5, 13.0);
    EXPECT_EQ(rig.OutDec("Output"), 7.25);
    rig.Work(-1, 80.0); // interval flush
    EXPECT_EQ(rig.StorageText(), "{\n\t\"output\": 7.25\n}");

    ASSERT_EQ(rig.Restart(), 0);
    EXPECT_EQ(rig.OutDec("Output"), 7.25);
    rig.Dec("Level") = 10;
    in = 100;
    rig.Work(1, 100.0);
    rig.Work(-1, 100.08);
    EXPECT_EQ(rig.OutDec("Output"), 7.25); // start-up time again
    rig.Work(-1, 100.12);
    EXPECT_GT(rig.OutDec("Output"), 7.25);
}

// Curves and inputs: interpolation, saturation at both ends, points given in
// any order, blanks before numbers, empty pieces and trailing text.
TEST(AnalogScaler, CurveLookups) {
    struct Row {
        const char* curve;
        double input, output;
        uint8_t low, high;
    } rows[] = {
        {"0>0;10>100", 2.5, 25, 0, 0},
        {"0>0;10>100", -3, 0, 1, 0},
        {"0>0;10>100", 12, 100, 0, 1},
        {"0>0;10>100", 0, 0, 0, 0},
        {"0>0;10>100", 10, 100, 0, 0},
        {"0>0;10>100", -INFINITY, 0, 1, 0},
        {"0>0;10>100", INFINITY, 100, 0, 1},
        {"10>100;0>0;5>20", 7.5, 60, 0, 0},
        {"10>100;0>0;5>20", 5, 20, 0, 0},
        {" 0> 0;\t10>\n100", 5, 50, 0, 0},
        {";;0>0;;10>100;", 5, 50, 0, 0},
        {"0>0 degrees;10>100abc", 5, 50, 0, 0},
        {"-5>40", -5, 40, 0, 0},
        {"-5>40", 3, 40, 0, 1},
        {"0x10>1;32>3", 24, 2, 0, 0},
        {"0.1>1;0.3>3", 0.2, 2, 0, 0},
        {"-1e308>-1e308;1e308>1e308", 0, 0, 0, 0},
        {"-1e308>-1e308;1e308>1e308", 5e307, 5e307, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.curve) + " @ " + std::to_string(row.input));
        LogicBlockRig rig;
        json_t* curve = jansson_string(row.curve);
        char* text = jansson_dumps(curve, JSON_ENCODE_ANY);
        ASSERT_EQ(rig.Load(Block(710, std::string("\"Curve\": ") + text)), 0);
        jansson_free_text(text);
        jansson_decref(curve);
        rig.Dec("Input") = row.input;
        rig.Work(1, 1.0);
        EXPECT_EQ(rig.OutBool("Error"), 0);
        EXPECT_NEAR(rig.OutDec("Output"), row.output, std::fabs(row.output) * 1e-12 + 1e-12);
        EXPECT_EQ(rig.OutBool("SaturatedLow"), row.low);
        EXPECT_EQ(rig.OutBool("SaturatedHigh"), row.high);
    }
}

// One block swept up and down across every segment, and jumping about: the
// output is the curve's everywhere (the segment of the previous pass is only
// a shortcut).
TEST(AnalogScaler, SweepsFollowTheCurve) {
    for (int count : {2, 5, 30}) {
        SCOPED_TRACE(count);
        std::string text;
        for (int i = 0; i < count; i++) text += std::to_string(3 * i) + ">" + std::to_string(i * i) + ";";
        auto curve = [count](double x) {
            if (x <= 0) return 0.0;
            if (x >= 3 * (count - 1)) return (double)(count - 1) * (count - 1);
            int i = (int)(x / 3);
            double y0 = i * i, y1 = (i + 1) * (i + 1);
            return y0 + (x - 3 * i) / 3 * (y1 - y0);
        };
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Block(710, "\"Curve\": \"" + text + "\"")), 0);
        double& in = rig.Dec("Input");
        std::vector<double> xs;
        for (double x = -2; x <= 3 * count + 2; x += 0.25) xs.push_back(x);
        for (size_t i = xs.size(); i-- > 0;) xs.push_back(xs[i]);
        for (int i = 0; i < 200; i++) xs.push_back(std::fmod(i * 7.31, 3.0 * count + 4) - 2);
        double t = 1.0;
        for (double x : xs) {
            in = x;
            rig.Work(-1, t += 0.02);
            ASSERT_NEAR(rig.OutDec("Output"), curve(x), 1e-9) << x;
            ASSERT_EQ(rig.OutBool("SaturatedLow"), x < 0) << x;
            ASSERT_EQ(rig.OutBool("SaturatedHigh"), x > 3 * (count - 1)) << x;
        }
    }
}

// A faulty curve keeps the block loaded and reports Error on every pass with
// Output left at 0; an input that is not a number is an Error of its own
// pass only.
TEST(AnalogScaler, FaultyCurvesAndNaN) {
    for (const char* curve : {"0>0;0>5", "0=0;10>100", "", "0 >0;10>100", "0>0;10", "0>0; ;10>100", "nan>1;2>2",
                              "0>inf", "1e999>0;2>2", "abc", "0>0;10>100;x"}) {
        SCOPED_TRACE(curve);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Block(710, std::string("\"Curve\": \"") + curve + "\"")), 0);
        double& in = rig.Dec("Input");
        for (double x : {5.0, 0.0, -1.0}) {
            in = x;
            rig.Work(-1, 2.0);
            EXPECT_EQ(rig.OutBool("Error"), 1);
            EXPECT_EQ(rig.OutDec("Output"), 0);
            EXPECT_EQ(rig.OutBool("SaturatedLow"), 0);
        }
    }
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(710, R"("Curve": "0>0;10>100")")), 0);
    double& in = rig.Dec("Input");
    in = 12;
    rig.Work(-1, 1.0);
    in = NAN;
    rig.Work(-1, 1.02);
    EXPECT_EQ(rig.OutBool("Error"), 1);
    EXPECT_EQ(rig.OutBool("SaturatedHigh"), 0);
    EXPECT_EQ(rig.OutDec("Output"), 100); // kept
    in = 4;
    rig.Work(-1, 1.04);
    EXPECT_EQ(rig.OutBool("Error"), 0);
    EXPECT_EQ(rig.OutDec("Output"), 40);
}

// The curve functions on their own: the parse's result codes, the order and
// uniqueness of the points, and the neighbours of an x, on a short curve
// (scanned) and a long one (halved).
TEST(AnalogScaler, ParseAndNeighbours) {
    struct Row {
        const char* curve;
        int result;
        const char* xs; // the points' x, in list order
    } rows[] = {
        {"", 1, ""},
        {"3>0;1>0;2>0", 0, "1 2 3 "},
        {"3>0;1>0;3>9;2>0", 2, "1 2 3 "},
        {"1>0;bad;2>0", 2, "1 2 "},
        {";", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.curve);
        Logics_AnalogScaler s;
        LinkedList_Initialize(&s.points);
        ASSERT_EQ(wString_Initialize(&s.curve, 16), 0);
        wString_Set(&s.curve, row.curve);
        EXPECT_EQ(Logics_AnalogScaler_Parse(&s), row.result);
        EXPECT_EQ(s.curveFault, row.result != 0);
        std::string xs, table;
        for (LinkedList_Node* n = s.points.head; n; n = n->next)
            xs += std::to_string((int)((Logics_AnalogScaler_Point*)n->item)->x) + " ";
        for (uint32_t i = 0; i < s.tableCount; i++) table += std::to_string((int)s.table[i].x) + " ";
        EXPECT_EQ(xs, row.xs);
        EXPECT_EQ(table, row.xs);
        Logics_AnalogScaler_Clear(&s);
        EXPECT_EQ(s.points.count, 0);
        EXPECT_EQ(s.table, nullptr);
        wString_Dispose(&s.curve);
    }

    LinkedList points;
    LinkedList_Initialize(&points);
    EXPECT_EQ(Logics_AnalogScaler_AddPoint(&points, 2, 20), 0);
    EXPECT_EQ(Logics_AnalogScaler_AddPoint(&points, 1, 10), 0);
    EXPECT_EQ(Logics_AnalogScaler_AddPoint(&points, 2, 99), 1);
    EXPECT_EQ(Logics_AnalogScaler_AddPoint(&points, NAN, 0), 1);
    EXPECT_EQ(Logics_AnalogScaler_AddPoint(&points, 3, INFINITY), 1);
    EXPECT_EQ(points.count, 2);
    while (void* p = LinkedList_RemoveFirst(&points)) WAllocator_Free(p);

    for (int count : {3, 40}) {
        SCOPED_TRACE(count);
        Logics_AnalogScaler s;
        LinkedList_Initialize(&s.points);
        ASSERT_EQ(wString_Initialize(&s.curve, 16), 0);
        std::string text;
        for (int i = count; i >= 1; i--) text += std::to_string(i) + ">" + std::to_string(10 * i) + ";";
        wString_Set(&s.curve, text.c_str());
        ASSERT_EQ(Logics_AnalogScaler_Parse(&s), 0);
        const Logics_AnalogScaler_Point *lo = nullptr, *hi = nullptr;
        for (double x = 0; x <= count + 1; x += 0.5) {
            SCOPED_TRACE(x);
            Logics_AnalogScaler_GetPoints(&s, x, &lo, &hi);
            double up = std::max(1.0, std::ceil(x)), down = std::ceil(x) - 1; // the first at or above, the one before
            if (up > count)
                EXPECT_EQ(hi, nullptr);
            else
                EXPECT_TRUE(hi && hi->x == up);
            if (down < 1)
                EXPECT_EQ(lo, nullptr);
            else
                EXPECT_TRUE(lo && lo->x == down);
        }
        Logics_AnalogScaler_GetPoints(&s, NAN, &lo, &hi);
        EXPECT_TRUE(!lo && !hi);
        Logics_AnalogScaler_Clear(&s);
        wString_Dispose(&s.curve);
    }
}

// Span 1 per Time 1 s: a step of the input from 0 to 10 rises 1 per second
// and stops at 10, then follows down the same way.
TEST(Damper, RampsAtTheRate) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(709, "")), 0);
    double& in = rig.Dec("Input");
    double t0 = 20.0;
    rig.Work(1, At(t0, 0)); // starts the clock
    in = 10;
    rig.Work(-1, At(t0, 50));
    EXPECT_NEAR(rig.OutDec("Output"), 1, 1e-9);
    for (int i = 51; i <= 300; i++) rig.Work(-1, At(t0, i));
    EXPECT_NEAR(rig.OutDec("Output"), 6, 1e-9);
    for (int i = 301; i <= 800; i++) rig.Work(-1, At(t0, i));
    EXPECT_EQ(rig.OutDec("Output"), 10);
    in = 8.5;
    for (int i = 801; i <= 850; i++) rig.Work(-1, At(t0, i));
    EXPECT_NEAR(rig.OutDec("Output"), 9, 1e-9);
    for (int i = 851; i <= 950; i++) rig.Work(-1, At(t0, i));
    EXPECT_EQ(rig.OutDec("Output"), 8.5);
}

// Set jumps to the input; Pause freezes Output and, released, ramps on from
// there without a jump; a Time (or Span) of 0 follows the input at once; a
// changed Span input changes the rate.
TEST(Damper, SetPauseAndZeroTime) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(709, R"("Span": 2, "Time": 1)")), 0);
    double& in = rig.Dec("Input");
    rig.Work(1, 1.0);
    uint8_t& set = rig.Bool("Set");
    in = 40;
    set = 1;
    rig.Work(-1, 1.02);
    EXPECT_EQ(rig.OutDec("Output"), 40);
    set = 0;
    uint8_t& pause = rig.Bool("Pause");
    pause = 1;
    in = 0;
    rig.Work(-1, 2.0);
    rig.Work(-1, 30.0);
    EXPECT_EQ(rig.OutDec("Output"), 40);
    pause = 0;
    rig.Work(-1, 30.5);
    EXPECT_NEAR(rig.OutDec("Output"), 39, 1e-9); // 2 per second from the pause, not 28 s of ramp
    double& span = rig.Dec("Span");
    span = 10;
    rig.Work(-1, 31.5);
    EXPECT_NEAR(rig.OutDec("Output"), 29, 1e-9);
    rig.Dec("Time") = 0;
    in = -7;
    rig.Work(-1, 31.52);
    EXPECT_EQ(rig.OutDec("Output"), -7);
    in = 3;
    rig.Work(-1, 31.54);
    EXPECT_EQ(rig.OutDec("Output"), 3);
}

// While Set holds Output on the input, or a Time of 0 lets it follow, no ramp
// time builds up: when damping is back, the first step is one pass's worth,
// not the time the input was followed for.
TEST(Damper, NoJumpAfterSetOrFollowing) {
    struct Row {
        const char* name;
        const char* input; // BOOL "Set" held, or DEC "Time" at 0
    } rows[] = {{"Set", "Set"}, {"Time 0", "Time"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Block(709, "")), 0); // 1 per second
        double& in = rig.Dec("Input");
        bool set = std::string(row.input) == "Set";
        uint8_t* hold = set ? &rig.Bool("Set") : nullptr;
        double* time = set ? nullptr : &rig.Dec("Time");
        if (hold) *hold = 1;
        if (time) *time = 0;
        in = 5;
        rig.Work(1, 10.0);
        for (int i = 1; i <= 500; i++) rig.Work(-1, At(10.0, i)); // 10 s following
        EXPECT_EQ(rig.OutDec("Output"), 5);
        if (hold) *hold = 0;
        if (time) *time = 1;
        in = 50;
        rig.Work(-1, At(10.0, 501));
        EXPECT_NEAR(rig.OutDec("Output"), 5.02, 1e-9);
        rig.Work(-1, At(10.0, 551));
        EXPECT_NEAR(rig.OutDec("Output"), 6.02, 1e-9);
    }
}

// A negative Span or Time moves toward the input by its magnitude, never
// away; an input that is not a number, or a Span input that is not, holds
// Output instead of dropping it to 0.
TEST(Damper, NegativeRatesAndNaN) {
    for (const char* constants : {R"("Span": -1, "Time": 1)", R"("Span": 1, "Time": -1)", R"("Span": -1, "Time": -1)"}) {
        SCOPED_TRACE(constants);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Block(709, constants)), 0);
        double& in = rig.Dec("Input");
        rig.Work(1, 1.0);
        in = 10;
        rig.Work(-1, 3.0);
        EXPECT_NEAR(rig.OutDec("Output"), 2, 1e-9);
        in = -10;
        rig.Work(-1, 4.0);
        EXPECT_NEAR(rig.OutDec("Output"), 1, 1e-9);
    }
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(709, "")), 0);
    double& in = rig.Dec("Input");
    rig.Work(1, 1.0);
    in = 5;
    rig.Work(-1, 4.0);
    EXPECT_NEAR(rig.OutDec("Output"), 3, 1e-9);
    in = NAN;
    rig.Work(-1, 5.0);
    EXPECT_NEAR(rig.OutDec("Output"), 3, 1e-9);
    rig.Bool("Set") = 1;
    rig.Work(-1, 5.5);
    EXPECT_NEAR(rig.OutDec("Output"), 3, 1e-9);
    rig.Bool("Set") = 0;
    in = 5;
    double& span = rig.Dec("Span");
    span = NAN;
    rig.Work(-1, 6.0);
    EXPECT_NEAR(rig.OutDec("Output"), 3, 1e-9);
    span = 1;
    rig.Work(-1, 7.0);
    EXPECT_NEAR(rig.OutDec("Output"), 4, 1e-9);
}
