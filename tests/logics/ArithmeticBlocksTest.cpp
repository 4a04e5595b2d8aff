// Arithmetic and comparison blocks: Math, If, Span, Min, Max, Dewpoint,
// Constant, Average and SineWave.
#include "LogicBlockRig.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// Used both as an input and as an expected value. NaN compares unequal even to itself, so RunCases
// has to recognise it with isnan.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Builds the JSON text that Load takes. `extra` is pasted in raw, so it must already be one or
// more complete members without outer braces: Type(713) gives {"type": 713}, and an extra of
// "constant": {} is appended after a comma.
std::string Type(int type, const std::string& extra = "") {
    return "{\"type\": " + std::to_string(type) + (extra.empty() ? "" : ", " + extra) + "}";
}

// One pass of a block with the given constants and wired DEC inputs; the
// expected DEC outputs (NaN: not a number) and BOOL outputs.
struct Case {
    int type;
    // The whole JSON object for the "constant" member, braces included; "{}" leaves every constant
    // at its default.
    std::string constants;
    // Only the inputs named here get wired. An input left out stays unwired, which is how a row
    // tests a constant or a default.
    std::vector<std::pair<const char*, double>> inputs;
    // Only the outputs named here are checked, so an empty list says nothing about the block's DEC
    // outputs.
    std::vector<std::pair<const char*, double>> decimals;
    std::vector<std::pair<const char*, int>> booleans;
};

// Runs each row on a rig of its own, so no Output or stored state reaches the next row. A failed
// Load ends the whole table, because ASSERT_EQ returns from this function, but the calling test
// then carries on.
void RunCases(const std::vector<Case>& cases) {
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        // Adds the row's index, type and constants to a failure message, since the failing line
        // number is the same for every row.
        SCOPED_TRACE("case " + std::to_string(i) + ": type " + std::to_string(c.type) + " " + c.constants);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Type(c.type, std::string("\"constant\": ") + c.constants)), 0);
        // Inputs are wired after Load, when the block exists, and before the single pass that
        // reads them.
        for (auto& [name, value] : c.inputs)
            rig.Dec(name) = value;
        rig.Work(1, 10.0);
        for (auto& [name, value] : c.decimals) {
            // Three ways to compare: NaN needs isnan, an infinity is matched exactly because the
            // difference of two equal infinities is NaN and fits no tolerance, and finite values
            // may differ by 1e-12 from rounding.
            if (std::isnan(value))
                EXPECT_TRUE(std::isnan(rig.OutDec(name))) << name << " = " << rig.OutDec(name);
            else if (std::isinf(value))
                EXPECT_EQ(rig.OutDec(name), value) << name;
            else
                EXPECT_NEAR(rig.OutDec(name), value, 1e-12) << name;
        }
        for (auto& [name, value] : c.booleans)
            EXPECT_EQ(rig.OutBool(name), value) << name;
    }
}

} // namespace

// Types 0 to 9 are add, subtract, multiply, divide, remainder, absolute value, floor, ceiling,
// sine and cosine in radians. The remainder takes the sign of Input1, so -7 and 3 give -1. A zero
// divisor gives 0 without Error, and an overflow to infinity is no Error either; only a NaN result
// sets it.
TEST(MathBlock, Operations) {
    // The odd Type values show how the number is converted: 1.9 becomes 1, so 2 - 3 = -1, while
    // 4294967296 is 2 to the 32nd, whose low 32 bits are 0, so 2 + 3 = 5.
    RunCases({
        {701, R"({"Type": 0})", {{"Input1", 2}, {"Input2", 3}}, {{"Output", 5}}, {{"Error", 0}}},
        {701, R"({"Type": 1})", {{"Input1", 7}, {"Input2", 3}}, {{"Output", 4}}, {}},
        {701, R"({"Type": 2})", {{"Input1", 2.5}, {"Input2", 4}}, {{"Output", 10}}, {}},
        {701, R"({"Type": 3})", {{"Input1", 6}, {"Input2", 3}}, {{"Output", 2}}, {}},
        {701, R"({"Type": 3})", {{"Input1", 6}, {"Input2", 0}}, {{"Output", 0}}, {{"Error", 0}}},
        {701, R"({"Type": 3})", {{"Input1", 0}, {"Input2", 0}}, {{"Output", 0}}, {{"Error", 0}}},
        {701, R"({"Type": 4})", {{"Input1", 7}, {"Input2", 3}}, {{"Output", 1}}, {}},
        {701, R"({"Type": 4})", {{"Input1", -7}, {"Input2", 3}}, {{"Output", -1}}, {}},
        {701, R"({"Type": 4})", {{"Input1", 7}, {"Input2", 0}}, {{"Output", 0}}, {{"Error", 0}}},
        {701, R"({"Type": 5})", {{"Input1", -2.5}}, {{"Output", 2.5}}, {}},
        {701, R"({"Type": 6})", {{"Input1", -2.5}}, {{"Output", -3}}, {}},
        {701, R"({"Type": 7})", {{"Input1", -2.5}}, {{"Output", -2}}, {}},
        {701, R"({"Type": 8})", {{"Input1", M_PI / 2}}, {{"Output", 1}}, {}},
        {701, R"({"Type": 9})", {{"Input1", M_PI}}, {{"Output", -1}}, {}},
        // An unwired input reads its constant.
        {701, R"({"Type": 1, "Input2": 4})", {{"Input1", 10}}, {{"Output", 6}}, {}},
        {701, R"({"Type": 2, "Input1": "1.5", "Input2": 4})", {}, {{"Output", 6}}, {}},
        // Error: the result is not a number.
        {701, R"({"Type": 0})", {{"Input1", Inf}, {"Input2", -Inf}}, {{"Output", NaN}}, {{"Error", 1}}},
        {701, R"({"Type": 3})", {{"Input1", NaN}, {"Input2", 2}}, {{"Output", NaN}}, {{"Error", 1}}},
        {701, R"({"Type": 4})", {{"Input1", Inf}, {"Input2", 2}}, {{"Output", NaN}}, {{"Error", 1}}},
        {701, R"({"Type": 2})", {{"Input1", 1e300}, {"Input2", 1e300}}, {{"Output", Inf}}, {{"Error", 0}}},
        // Another Type keeps Output (0 at the start), however it is written.
        {701, R"({"Type": 12})", {{"Input1", 2}, {"Input2", 3}}, {{"Output", 0}}, {{"Error", 0}}},
        {701, R"({"Type": -1})", {{"Input1", 2}, {"Input2", 3}}, {{"Output", 0}}, {}},
        {701, R"({"Type": 1e30})", {{"Input1", 2}, {"Input2", 3}}, {{"Output", 0}}, {}},
        {701, R"({"Type": 4294967296})", {{"Input1", 2}, {"Input2", 3}}, {{"Output", 5}}, {}}, // low 32 bits:
                                                                                               // 0
        {701, R"({"Type": 1.9})", {{"Input1", 2}, {"Input2", 3}}, {{"Output", -1}}, {}},       // truncated
        {701, R"({"Type": "1"})", {{"Input1", 2}, {"Input2", 3}}, {{"Output", 5}}, {}}, // not a number: 0
    });
}

// Error follows the result on every pass, also under a Type that keeps Output.
TEST(MathBlock, ErrorFollowsEveryPass) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(701, R"("constant": {"Type": 3})")), 0);
    // These references stay bound to the wired inputs, so assigning to them later changes what the
    // next pass reads.
    double& a = rig.Dec("Input1");
    double& b = rig.Dec("Input2");
    a = NaN, b = 1;
    rig.Work(1, 1.0);
    EXPECT_EQ(rig.OutBool("Error"), 1);
    // Both operands are good again: 8 / 2 = 4, and Error must drop back to 0 because it is not
    // latched.
    a = 8, b = 2;
    rig.Work(-1, 1.02);
    EXPECT_EQ(rig.OutDec("Output"), 4);
    EXPECT_EQ(rig.OutBool("Error"), 0);
}

// The rows of `expected` are the Types: 0 equal, 1 greater, 2 less, 3 greater or equal, 4 less or
// equal. The columns are Input1 = 1, 2, 3 against a fixed 2. For example t = 3, i = 2 asks whether
// 3 >= 2 and expects 1.
TEST(IfBlock, Comparisons) {
    std::vector<Case> cases;
    // (1, 2), (2, 2), (3, 2) under each Type.
    int expected[5][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 1}, {1, 1, 0}};
    for (int t = 0; t < 5; t++)
        for (int i = 0; i < 3; i++)
            cases.push_back({702,
                             "{\"Type\": " + std::to_string(t) + "}",
                             {{"Input1", 1.0 + i}, {"Input2", 2}},
                             {},
                             {{"Output", expected[t][i]}}});
    // No input is wired here, so both sides come from the constants: 2 >= 2 holds.
    cases.push_back({702, R"({"Type": 3, "Input1": 2, "Input2": 2})", {}, {}, {{"Output", 1}}});
    // Type 5 is past the last comparison and gives false, even for two equal values.
    cases.push_back({702, R"({"Type": 5})", {{"Input1", 2}, {"Input2", 2}}, {}, {{"Output", 0}}});
    RunCases(cases);
}

// A NaN on either side makes every comparison false, also one that was true.
TEST(IfBlock, NotANumberIsFalseForEveryType) {
    // One pair for each Type, in the order of the Types. Output has to be seen at 1 first, or the
    // 0 after the NaN could just be the starting value.
    double holds[5][2] = {{2, 2}, {3, 2}, {1, 2}, {2, 2}, {2, 2}}; // each true
    for (int t = 0; t < 5; t++) {
        SCOPED_TRACE(t);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Type(702, "\"constant\": {\"Type\": " + std::to_string(t) + "}")), 0);
        double& a = rig.Dec("Input1");
        double& b = rig.Dec("Input2");
        a = holds[t][0], b = holds[t][1];
        rig.Work(1, 1.0);
        EXPECT_EQ(rig.OutBool("Output"), 1);
        a = NaN;
        rig.Work(2, 2.0);
        EXPECT_EQ(rig.OutBool("Output"), 0);
        // Input1 gets its good value back, so that the NaN in Input2 is the only reason left for a
        // false result.
        a = holds[t][0], b = NaN;
        rig.Work(3, 3.0);
        EXPECT_EQ(rig.OutBool("Output"), 0);
    }
}

// Maps Input linearly from X1..X2 to Y1..Y2. With Y1 = 100 and Y2 = 0, an input of 2.5 gives 100 -
// 0.25 * 100 = 75. Outside the range the nearer end is the result; with that end's clamp off the
// raw input passes through, so 12 gives 12 and not the extrapolated 120.
TEST(SpanBlock, ScalesAndClamps) {
    // The plain range shared by most rows and by the rig below: ten input units to a hundred
    // output units.
    const char* range = R"({"X1": 0, "X2": 10, "Y1": 0, "Y2": 100})";
    RunCases({
        {703, range, {{"Input", 5}}, {{"Output", 50}}, {}},
        {703, range, {{"Input", 12}}, {{"Output", 100}}, {}},
        {703,
         R"({"X1": 0, "X2": 10, "Y1": 0, "Y2": 100, "Y2Clamp": false})",
         {{"Input", 12}},
         {{"Output", 12}},
         {}},
        {703, range, {{"Input", -3}}, {{"Output", 0}}, {}},
        {703,
         R"({"X1": 0, "X2": 10, "Y1": 0, "Y2": 100, "Y1Clamp": false})",
         {{"Input", -3}},
         {{"Output", -3}},
         {}},
        {703, R"({"X1": 0, "X2": 10, "Y1": 100, "Y2": 0})", {{"Input", 2.5}}, {{"Output", 75}}, {}},
        {703, range, {{"Input", 0}}, {{"Output", 0}}, {}},
        {703, range, {{"Input", 10}}, {{"Output", 100}}, {}},
        // An empty range gives Y1, or the input unclamped.
        {703, R"({"X1": 5, "X2": 5, "Y1": 20, "Y2": 80})", {{"Input", 5}}, {{"Output", 20}}, {}},
        {703, R"({"X1": 5, "X2": 5, "Y1": 20, "Y2": 80, "Y1Clamp": 0})", {{"Input", 5}}, {{"Output", 5}}, {}},
        {703, R"({"X1": 5, "X2": 5, "Y1": 20, "Y2": 80})", {{"Input", NaN}}, {{"Output", 20}}, {}},
        {703, range, {{"Input", NaN}}, {{"Output", NaN}}, {}},
        // Ranges from inputs.
        {703, "{}", {{"Input", 3}, {"X1", 2}, {"X2", 4}, {"Y1", 10}, {"Y2", 20}}, {{"Output", 15}}, {}},
    });
    // Nothing moves while Input is unconnected.
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(703, std::string("\"constant\": ") + range)), 0);
    rig.Dec("Input") = 5;
    rig.Work(1, 1.0);
    rig.Unwire("Input");
    // With Y2 at 1000 an input of 5 would scale to 500. Output staying at 50 shows that the pass
    // computes nothing without Input, even though another input has changed.
    rig.Dec("Y2") = 1000;
    rig.Work(2, 2.0);
    EXPECT_EQ(rig.OutDec("Output"), 50);
}

// Type 705 takes the larger value and 704 the smaller; Selected is 0 for Input1 and 1 for Input2.
// Input1 wins only by a strict comparison, which a tie or a NaN fails, so a NaN in Input2 reaches
// Output. Factors apply before the comparison and show in the result: 3 * 2 = 6 beats 5 and Output
// is 6.
TEST(MinMaxBlocks, ChooseAndTellWhich) {
    RunCases({
        {705, "{}", {{"Input1", 3}, {"Input2", 5}}, {{"Output", 5}}, {{"Selected", 1}}},
        {705, "{}", {{"Input1", 5}, {"Input2", 3}}, {{"Output", 5}}, {{"Selected", 0}}},
        {704, "{}", {{"Input1", 3}, {"Input2", 5}}, {{"Output", 3}}, {{"Selected", 0}}},
        {704, "{}", {{"Input1", 5}, {"Input2", 3}}, {{"Output", 3}}, {{"Selected", 1}}},
        // Ties and NaNs choose b.
        {705, "{}", {{"Input1", 4}, {"Input2", 4}}, {{"Output", 4}}, {{"Selected", 1}}},
        {704, "{}", {{"Input1", 4}, {"Input2", 4}}, {{"Output", 4}}, {{"Selected", 1}}},
        {705, "{}", {{"Input1", NaN}, {"Input2", 4}}, {{"Output", 4}}, {{"Selected", 1}}},
        {704, "{}", {{"Input1", NaN}, {"Input2", 4}}, {{"Output", 4}}, {{"Selected", 1}}},
        {705, "{}", {{"Input1", 4}, {"Input2", NaN}}, {{"Output", NaN}}, {{"Selected", 1}}},
        {704, "{}", {{"Input1", 4}, {"Input2", NaN}}, {{"Output", NaN}}, {{"Selected", 1}}},
        // Factors scale, constants stand in for unwired inputs (1.0 each by default).
        {705, R"({"Factor1": 2})", {{"Input1", 3}, {"Input2", 5}}, {{"Output", 6}}, {{"Selected", 0}}},
        {704, R"({"Factor2": -1})", {{"Input1", 3}, {"Input2", 5}}, {{"Output", -5}}, {{"Selected", 1}}},
        {705, R"({"Input2": 7})", {{"Input1", 3}}, {{"Output", 7}}, {{"Selected", 1}}},
        {704, "{}", {}, {{"Output", 1}}, {{"Selected", 1}}},
    });
}

// Min and Max do not copy their inputs into the constants: a disconnected
// input reads its constant again.
TEST(MinMaxBlocks, DisconnectedInputReadsItsConstant) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(705, R"("constant": {"Input1": 2, "Input2": 3})")), 0);
    rig.Dec("Input1") = 10;
    rig.Work(1, 1.0);
    EXPECT_EQ(rig.OutDec("Output"), 10);
    // Now the constants 2 and 3 are compared, so Output is 3 from Input2. Had the earlier 10 been
    // stored as the constant, Output would still be 10.
    rig.Unwire("Input1");
    rig.Work(2, 2.0);
    EXPECT_EQ(rig.OutDec("Output"), 3);
    EXPECT_EQ(rig.OutBool("Selected"), 1);
}

// At 100 percent humidity the logarithm term is zero and the dewpoint equals the temperature. Zero
// or negative humidity has no usable logarithm and gives 0, whereas a NaN is not caught by that
// and passes through to Output.
TEST(DewpointBlock, MagnusFormula) {
    RunCases({
        {707, "{}", {{"Temperature", 20}, {"Humidity", 100}}, {{"Output", 20}}, {}},
        {707, "{}", {{"Temperature", 20}, {"Humidity", 0}}, {{"Output", 0}}, {}},
        {707, "{}", {{"Temperature", 20}, {"Humidity", -5}}, {{"Output", 0}}, {}},
        {707, "{}", {{"Temperature", 20}, {"Humidity", NaN}}, {{"Output", NaN}}, {}},
    });
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(707)), 0);
    rig.Dec("Temperature") = 20;
    rig.Dec("Humidity") = 50;
    rig.Work(1, 1.0);
    // Checked twice: loosely against the rounded dewpoint, then within 2e-9, which is tight enough
    // to tell the single precision constant from the exact one.
    double dew = rig.OutDec("Output");
    EXPECT_NEAR(dew, 9.26, 0.005);
    // c is 243.04 rounded to single precision; 243.04 itself gives
    // 9.2611066305 (2.5e-7 lower).
    EXPECT_NEAR(dew, 9.2611068830, 2e-9);
    rig.Dec("Temperature") = -10;
    rig.Dec("Humidity") = 80;
    rig.Work(2, 2.0);
    EXPECT_NEAR(rig.OutDec("Output"), -12.7951, 1e-4);
    // Both inputs are needed.
    rig.Unwire("Humidity");
    // A new temperature alone must not move Output; it keeps the value from the previous pass.
    rig.Dec("Temperature") = 30;
    rig.Work(3, 3.0);
    EXPECT_NEAR(rig.OutDec("Output"), -12.7951, 1e-4);
}

// One text is read in three ways. Boolean accepts just the spellings TRUE, true and True. Decimal
// takes the leading number, skipping blanks before it and ignoring what follows, so " -3e2
// degrees" is -300, and text without a number is 0. String keeps the text unchanged.
TEST(ConstantBlock, TextInThreeKinds) {
    struct Row {
        const char* constants;
        int boolean;
        double decimal;
        const char* text;
    } rows[] = {
        {R"({"Value": "12.5"})", 0, 12.5, "12.5"},
        {R"({"Value": "TRUE"})", 1, 0, "TRUE"},
        {R"({"Value": "true"})", 1, 0, "true"},
        {R"({"Value": "True"})", 1, 0, "True"},
        {R"({"Value": "tRUE"})", 0, 0, "tRUE"},
        {R"({"Value": " -3e2 degrees"})", 0, -300, " -3e2 degrees"},
        {R"({"Value": "abc"})", 0, 0, "abc"},
        {R"({"Value": ""})", 0, 0, ""},
        {R"({})", 0, 0, ""},
        {R"({"Value": 5})", 0, 0, ""}, // not a text: as absent
        {R"({"Value": true})", 0, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.constants);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Type(708, std::string("\"constant\": ") + row.constants)), 0);
        // The outputs are read without any Work call, so they must already be set when Load
        // returns.
        EXPECT_EQ(rig.OutBool("Boolean"), row.boolean);
        EXPECT_EQ(rig.OutDec("Decimal"), row.decimal);
        EXPECT_EQ(rig.OutStr("String"), row.text);
    }
    LogicBlockRig rig;
    // With both present, the persistent Value wins over the constant one.
    ASSERT_EQ(rig.Load(Type(708, R"("constant": {"Value": "1"}, "persistent": {"Value": "2"})")), 0);
    EXPECT_EQ(rig.OutDec("Decimal"), 2);
}

// Percent is the weight of Input1 and the rest goes to Input2: at 25, 10 * 0.25 + 20 * 0.75 =
// 17.5. It is 50 by default and is not limited to 100: at 150, 10 * 1.5 - 20 * 0.5 = 5.
TEST(AverageBlock, WeightedMean) {
    RunCases({
        {711, "{}", {}, {{"Output", 1.0}}, {}},
        {711, R"({"Input1": 10, "Input2": 20})", {}, {{"Output", 15}}, {}},
        {711, R"({"Input1": 10, "Input2": 20, "Percent": 25})", {}, {{"Output", 17.5}}, {}},
        {711, R"({"Percent": 25})", {{"Input1", 10}, {"Input2", 20}}, {{"Output", 17.5}}, {}},
        {711, "{}", {{"Input1", 10}, {"Input2", 20}, {"Percent", 100}}, {{"Output", 10}}, {}},
        {711, "{}", {{"Input1", 10}, {"Input2", 20}, {"Percent", 150}}, {{"Output", 5}}, {}},
    });
}

// Defaults (Frequency 1, Amplitude 1, Offset 1): the first running pass
// starts the clock, a quarter second later the phase is 90 degrees.
TEST(SineWaveBlock, QuarterPeriod) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(713)), 0);
    // The starting pass leaves Output at 0, not at the Offset of 1 that a sine of phase 0 would
    // give.
    rig.Work(1, 10.0);
    EXPECT_EQ(rig.OutDec("Phase"), 0);
    EXPECT_EQ(rig.OutDec("Output"), 0);
    // 0.25 s at one turn per second is 90 degrees, and Output is Offset + Amplitude * sin(90) = 1
    // + 1 = 2.
    rig.Work(-1, 10.25);
    EXPECT_NEAR(rig.OutDec("Phase"), 90, 1e-9);
    EXPECT_NEAR(rig.OutDec("Output"), 2.0, 1e-12);
    rig.Work(-1, 11.0); // a whole turn later: back to 0
    EXPECT_NEAR(rig.OutDec("Phase"), 0, 1e-9);
    EXPECT_NEAR(rig.OutDec("Output"), 1.0, 1e-9);
}

// Started at 100.7 the clock counts from 100.
TEST(SineWaveBlock, StartCountsFromTheWholeSecond) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(713, R"("constant": {"Frequency": 0.1})")), 0);
    rig.Work(1, 100.7);
    // 0.1 turns per second is 36 degrees per second, and 1.2 s have passed since 100. Counting
    // from 100.7 would give only 0.5 s, or 18 degrees.
    rig.Work(-1, 101.2);
    EXPECT_NEAR(rig.OutDec("Phase"), 36 * 1.2, 1e-9);
}

// Pause holds the phase and it goes on from there; Enable false gives 0;
// a rising Sync restarts the phase; a negative frequency runs backwards.
TEST(SineWaveBlock, PauseEnableAndSync) {
    LogicBlockRig rig;
    // At 0.25 turns per second each second adds 90 degrees, and with Offset 0 Output is the bare
    // sine.
    ASSERT_EQ(rig.Load(Type(713, R"("constant": {"Frequency": 0.25, "Offset": 0})")), 0);
    uint8_t& pause = rig.Bool("Pause");
    rig.Work(1, 20.0);
    rig.Work(-1, 21.0);
    EXPECT_NEAR(rig.OutDec("Phase"), 90, 1e-9);
    pause = 1;
    rig.Work(-1, 22.0);
    // Passes go on during the pause without moving the phase, but they do move the time that the
    // next step is measured from.
    rig.Work(-1, 27.0);
    EXPECT_NEAR(rig.OutDec("Phase"), 90, 1e-9);
    pause = 0;
    // Only the 0.5 s since the pass at 27.0 counts: 90 + 45 = 135.
    rig.Work(-1, 27.5);
    EXPECT_NEAR(rig.OutDec("Phase"), 135, 1e-9); // half a second on, not 6.5
    EXPECT_NEAR(rig.OutDec("Output"), sin(M_PI * 0.75), 1e-12);

    uint8_t& enable = rig.Bool("Enable");
    enable = 0;
    rig.Work(-1, 28.0);
    EXPECT_EQ(rig.OutDec("Phase"), 0);
    EXPECT_EQ(rig.OutDec("Output"), 0);
    enable = 1;

    uint8_t& sync = rig.Bool("Sync");
    // Sync rises in the same pass that enables the block again, and that pass shows phase 0.
    sync = 1;
    rig.Work(-1, 29.0);
    EXPECT_EQ(rig.OutDec("Phase"), 0);
    rig.Work(-1, 30.0); // still high: no new restart
    EXPECT_NEAR(rig.OutDec("Phase"), 90, 1e-9);
    // Sync has to be seen low by a pass before it can rise again. Without the restart at 31.5 the
    // phase would have reached 225 by then.
    sync = 0;
    rig.Work(-1, 31.0);
    sync = 1;
    rig.Work(-1, 31.5);
    EXPECT_EQ(rig.OutDec("Phase"), 0);

    // Wiring Frequency replaces the constant 0.25. One second back from phase 0 gives -90, so a
    // negative phase is shown as it is and not wrapped to 270.
    rig.Dec("Frequency") = -0.25;
    rig.Work(-1, 32.5);
    EXPECT_NEAR(rig.OutDec("Phase"), -90, 1e-9);
    EXPECT_NEAR(rig.OutDec("Output"), -1, 1e-12);
}

// A frequency that is not a number for one pass shows NaN then, and the
// phase goes on from where it was.
TEST(SineWaveBlock, BadFrequencyDoesNotPoisonThePhase) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(713, R"("constant": {"Offset": 0})")), 0);
    double& f = rig.Dec("Frequency");
    f = 0.25;
    rig.Work(1, 5.0);
    rig.Work(-1, 6.0);
    EXPECT_NEAR(rig.OutDec("Phase"), 90, 1e-9);
    // Both bad values must spoil Output only. If either got into the stored phase, every later
    // pass would be NaN as well.
    for (double bad : {NaN, Inf}) {
        f = bad;
        rig.Work(-1, 6.5);
        EXPECT_TRUE(std::isnan(rig.OutDec("Output")));
        EXPECT_NEAR(rig.OutDec("Phase"), 90, 1e-9);
    }
    f = 0.25;
    // One second after the bad passes at 6.5 the phase is 90 + 90 = 180. Those passes moved the
    // clock on; measured from 6.0 it would be 225.
    rig.Work(-1, 7.5);
    EXPECT_NEAR(rig.OutDec("Phase"), 180, 1e-9);
}
