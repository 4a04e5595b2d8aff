// Sequencers: BinarySequencer and Sequencer, passes 20 ms apart.
#include "LogicBlockRig.h"

#include "core/WAllocator.h"
#include "logics/LogicBlockTypes.h"
#include "logics/Logics_AnalogScaler.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Block(int type, const std::string& constants) {
    return "{\"type\": " + std::to_string(type) + ", \"constant\": {" + constants + "}}";
}

// Pass i of a run that starts at t0, 20 ms apart (no drift from adding up 0.02).
double At(double t0, int i) {
    return t0 + i * 0.02;
}

uint8_t Stages(LogicBlockRig& rig, int count) {
    uint8_t mask = 0;
    for (int k = 1; k <= count; k++) {
        std::string name = "Stage" + std::to_string(k);
        if (rig.OutBool(name.c_str())) mask |= (uint8_t)(1 << (k - 1));
    }
    return mask;
}

} // namespace

// The stage pattern, the capacity switched and the remainder for a demand.
// Counts that are not whole are cut to whole stages; a demand below 0 or not
// a number switches everything off with Remaining by the Type's formula.
TEST(BinarySequencer, StagesEffectiveAndRemaining) {
    struct Row {
        const char* name;
        const char* stageNumber; // JSON
        int type;
        double demand;
        uint8_t stages;
        double effective, remaining;
    } rows[] = {
        {"n2 30", "2", 0, 30, 0b01, 100.0 / 3, 30 - 100.0 / 3},
        {"n2 80", "2", 0, 80, 0b11, 100, -20},
        {"n2 type1 10", "2", 1, 10, 0b01, 100.0 / 3, 100.0 / 3 - 10},
        {"n2 type1 0", "2", 1, 0, 0b01, 100.0 / 3, 100.0 / 3},
        {"n3 50", "3", 0, 50, 0b100, 400.0 / 7, 50 - 400.0 / 7},
        {"n3 band edge 12.5", "3", 0, 12.5, 0b001, 100.0 / 7, 12.5 - 100.0 / 7},
        {"n3 100", "3", 0, 100, 0b0111, 100, 0},
        {"n4 250", "4", 0, 250, 0b1111, 100, 0},
        {"n4 type1 99.99", "4", 1, 99.99, 0b1111, 100, 100 - 99.99},
        {"n5 as n4", "5", 0, 50, 0b1000, 800.0 / 15, 50 - 800.0 / 15},
        {"n1", "1", 0, 50, 0, 0, 0},
        {"n0 (default)", "0", 0, 50, 0, 0, 0},
        {"n -3", "-3", 0, 50, 0, 0, 0},
        {"n 1.5 is one stage", "1.5", 0, 90, 0, 0, 0},
        {"n 2.5 is two stages", "2.5", 0, 90, 0b11, 100, -10},
        {"n3 below 0", "3", 0, -5, 0, 0, -5},
        {"n3 type1 below 0", "3", 1, -5, 0, 0, 5},
        {"n4 minus infinity", "4", 0, -INFINITY, 0, 0, -INFINITY},
        {"n4 NaN", "4", 0, NAN, 0, 0, NAN},
        {"n4 type1 NaN", "4", 1, NAN, 0, 0, NAN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Block(306, std::string("\"StageNumber\": ") + row.stageNumber +
                                          ", \"Type\": " + std::to_string(row.type))),
                  0);
        rig.Dec("Input") = row.demand;
        rig.Work(1, 10.0);
        EXPECT_EQ(Stages(rig, 4), row.stages);
        EXPECT_NEAR(rig.OutDec("Effective"), row.effective, 1e-9);
        if (std::isnan(row.remaining))
            EXPECT_TRUE(std::isnan(rig.OutDec("Remaining")));
        else if (std::isinf(row.remaining))
            EXPECT_EQ(rig.OutDec("Remaining"), row.remaining);
        else
            EXPECT_NEAR(rig.OutDec("Remaining"), row.remaining, 1e-9);
    }
}

// The StageNumber input wins over the constant; when it drops, stages above
// the new count go off even at full demand. Disable reading 1 switches
// everything off; an unconnected Input changes nothing.
TEST(BinarySequencer, StageNumberInputDisableAndUnconnected) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(306, R"("StageNumber": 4, "Type": 0)")), 0);
    rig.Work(1, 1.0);
    EXPECT_EQ(Stages(rig, 4), 0);
    double& demand = rig.Dec("Input");
    demand = 100;
    rig.Work(-1, 1.02);
    EXPECT_EQ(Stages(rig, 4), 0b1111);
    double& n = rig.Dec("StageNumber");
    n = 2;
    rig.Work(-1, 1.04);
    EXPECT_EQ(Stages(rig, 4), 0b0011);
    EXPECT_EQ(rig.OutDec("Effective"), 100);

    uint8_t& disable = rig.Bool("Disable");
    disable = 7; // only 1 disables
    rig.Work(-1, 1.06);
    EXPECT_EQ(Stages(rig, 4), 0b0011);
    disable = 1;
    demand = 60;
    rig.Work(-1, 1.08);
    EXPECT_EQ(Stages(rig, 4), 0);
    EXPECT_EQ(rig.OutDec("Effective"), 0);
    EXPECT_EQ(rig.OutDec("Remaining"), 0);
    disable = 0;
    rig.Work(-1, 1.10);
    EXPECT_EQ(Stages(rig, 4), 0b10); // band 2 of 4 at n 2
    rig.Unwire("Input");
    rig.Work(-1, 1.12);
    EXPECT_EQ(Stages(rig, 4), 0b10);
}

namespace {

const char* kTwoStages = R"("Stage1_ON": 50, "Stage1_OFF": 40, "Stage2_ON": 70, "Stage2_OFF": 60)";

} // namespace

// A jump of the demand: Stage1 at once, Stage2 on the first pass 2 s
// (StageDelayOn) later; on the way down, one stage per StageDelayOff.
TEST(Sequencer, StagesFollowTheDemandOneAtATime) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(310, kTwoStages)), 0);
    double& demand = rig.Dec("Input");
    double t0 = 100.0;
    rig.Work(1, At(t0, 0));
    EXPECT_EQ(rig.OutBool("Enabled"), 1);
    EXPECT_EQ(Stages(rig, 6), 0);
    demand = 80;
    rig.Work(-1, At(t0, 1));
    EXPECT_EQ(Stages(rig, 6), 0b01);
    EXPECT_EQ(rig.OutDec("StageCount"), 1);
    for (int i = 2; i < 101; i++) {
        rig.Work(-1, At(t0, i));
        ASSERT_EQ(Stages(rig, 6), 0b01) << i;
    }
    rig.Work(-1, At(t0, 101)); // 2.00 s after Stage1
    EXPECT_EQ(Stages(rig, 6), 0b11);
    EXPECT_EQ(rig.OutDec("StageCount"), 2);

    // Down to 0 well after the holds: Stage1 goes first, Stage2 1 s later.
    demand = 0;
    double t1 = 200.0;
    rig.Work(-1, At(t1, 0));
    EXPECT_EQ(Stages(rig, 6), 0b10);
    for (int i = 1; i < 50; i++) rig.Work(-1, At(t1, i));
    EXPECT_EQ(Stages(rig, 6), 0b10);
    rig.Work(-1, At(t1, 50));
    EXPECT_EQ(Stages(rig, 6), 0);
    EXPECT_EQ(rig.OutDec("StageCount"), 0);
}

// A stage stays on for MinOn even when the demand falls at once; the pass
// on which the hold ends does not switch it, the next one does. MinOff
// holds a stage off the same way.
TEST(Sequencer, MinimumOnAndOffTimes) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(310, std::string(kTwoStages) +
                                      R"(, "MinOn": 0.5, "MinOff": 0.3, "StageDelayOn": 0, "StageDelayOff": 0)")),
              0);
    double& demand = rig.Dec("Input");
    demand = 55;
    double t0 = 50.0;
    rig.Work(1, At(t0, 0));
    EXPECT_EQ(Stages(rig, 6), 0b01);
    demand = 0;
    for (int i = 1; i <= 25; i++) { // the hold ends on pass 25 (0.5 s)
        rig.Work(-1, At(t0, i));
        ASSERT_EQ(Stages(rig, 6), 0b01) << i;
    }
    rig.Work(-1, At(t0, 26));
    EXPECT_EQ(Stages(rig, 6), 0);
    demand = 55;
    for (int i = 27; i <= 41; i++) { // MinOff: 0.3 s, ends on pass 41
        rig.Work(-1, At(t0, i));
        ASSERT_EQ(Stages(rig, 6), 0) << i;
    }
    rig.Work(-1, At(t0, 42));
    EXPECT_EQ(Stages(rig, 6), 0b01);
}

// Enable false switches everything off at once and keeps it off; Enable
// true (non-zero) or unconnected runs. An unconnected Input is inactive.
TEST(Sequencer, EnableAndInput) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(310, std::string(kTwoStages) + R"(, "StageDelayOn": 0, "MinOn": 0)")), 0);
    rig.Work(1, 10.0);
    EXPECT_EQ(rig.OutBool("Enabled"), 0);
    double& demand = rig.Dec("Input");
    demand = 90;
    rig.Work(-1, 10.02);
    EXPECT_EQ(Stages(rig, 6), 0b11);
    uint8_t& enable = rig.Bool("Enable");
    enable = 0;
    rig.Work(-1, 10.06);
    EXPECT_EQ(rig.OutBool("Enabled"), 0);
    EXPECT_EQ(Stages(rig, 6), 0);
    EXPECT_EQ(rig.OutDec("StageCount"), 0);
    rig.Work(-1, 20.0);
    EXPECT_EQ(Stages(rig, 6), 0);
    enable = 2;
    rig.Work(-1, 20.02);
    EXPECT_EQ(rig.OutBool("Enabled"), 1);
    EXPECT_EQ(Stages(rig, 6), 0b11); // StageDelayOn 0: both in one pass
    rig.Unwire("Input");
    rig.Work(-1, 20.04);
    EXPECT_EQ(rig.OutBool("Enabled"), 0);
    EXPECT_EQ(Stages(rig, 6), 0);
}

// Equal thresholds (both left at 0 too) never switch and are not counted;
// falling stages switch on below their on threshold; a NaN demand switches
// nothing either way.
TEST(Sequencer, ModesAndNaN) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(310, R"("Stage1_ON": 20, "Stage1_OFF": 25, "Stage2_ON": 30, "Stage2_OFF": 30,
                                     "StageDelayOn": 0, "StageDelayOff": 0, "MinOn": 0, "MinOff": 0)")),
              0);
    double& demand = rig.Dec("Input");
    struct Step {
        double demand;
        uint8_t stages;
    } steps[] = {{22, 0}, {19.9, 0b01}, {24.9, 0b01}, {NAN, 0b01}, {25, 0}, {NAN, 0}, {30, 0}, {-100, 0b01}};
    double t = 5.0;
    for (const Step& s : steps) {
        demand = s.demand;
        rig.Work(-1, t += 0.02);
        EXPECT_EQ(Stages(rig, 6), s.stages) << s.demand;
        EXPECT_EQ(rig.OutDec("StageCount"), s.stages ? 1 : 0) << s.demand;
    }
}

// Each control and conditioning type offers exactly its (kind, name) pairs:
// another case or another kind is refused.
TEST(ControlBlocks, PortsAreMatchedExactly) {
    struct Row {
        int type;
        std::vector<LogicBlockRig::Port> inputs, outputs;
    } rows[] = {
        {306,
         {{"DEC", "Input"}, {"BOOL", "Disable"}, {"DEC", "StageNumber"}},
         {{"BOOL", "Stage1"}, {"BOOL", "Stage4"}, {"DEC", "Effective"}, {"DEC", "Remaining"}}},
        {310,
         {{"BOOL", "Enable"}, {"DEC", "Input"}},
         {{"BOOL", "Enabled"}, {"BOOL", "Stage1"}, {"BOOL", "Stage6"}, {"DEC", "StageCount"}}},
        {307,
         {{"BOOL", "Push"}, {"BOOL", "Toogle"}, {"BOOL", "Up"}, {"BOOL", "Down"}, {"BOOL", "SetMax"},
          {"BOOL", "SetMin"}, {"BOOL", "SetLast"}, {"BOOL", "SetOff"}, {"BOOL", "SetInput"}, {"BOOL", "HoldInput"},
          {"BOOL", "TempInput"}, {"DEC", "Input"}, {"DEC", "MaxValue"}, {"DEC", "MinValue"}, {"DEC", "Speed"}},
         {{"DEC", "Output"}, {"DEC", "Delay"}, {"BOOL", "Active"}, {"BOOL", "AtMax"}, {"BOOL", "AtMin"}}},
        {714,
         {{"DEC", "Input"}, {"BOOL", "Bypass"}, {"DEC", "Level"}, {"DEC", "Threshold"}, {"DEC", "Aggression"}},
         {{"DEC", "Output"}, {"DEC", "Strength"}}},
        {710,
         {{"DEC", "Input"}},
         {{"DEC", "Output"}, {"BOOL", "Error"}, {"BOOL", "SaturatedHigh"}, {"BOOL", "SaturatedLow"}}},
        {709,
         {{"DEC", "Input"}, {"BOOL", "Set"}, {"BOOL", "Pause"}, {"DEC", "Span"}, {"DEC", "Time"}},
         {{"DEC", "Output"}}},
        {1003,
         {{"DEC", "Temperature"}, {"DEC", "SetPoint"}, {"DEC", "Proportional"}, {"DEC", "Integral"},
          {"DEC", "Derivative"}, {"DEC", "LowLimit"}, {"DEC", "HighLimit"}, {"BOOL", "Pilot"}, {"DEC", "Position"}},
         {{"DEC", "Output"}, {"DEC", "Undamped"}, {"DEC", "Raw"}, {"DEC", "Error"}, {"BOOL", "IntegralActive"}}},
        {1001,
         {{"DEC", "Temperature"}, {"DEC", "SetPoint"}, {"DEC", "Hysteresis"}},
         {{"BOOL", "Active"}, {"BOOL", "Error"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Block(row.type, "")), 0);
        rig.ExpectPortsExactly(row.inputs, row.outputs);
    }
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(307, "")), 0);
    void** slot = nullptr;
    EXPECT_FALSE(LogicBlock_GetInput(rig.block, "BOOL", "Toggle", &slot)); // it is spelled "Toogle"
    ASSERT_EQ(rig.Load(Block(310, "")), 0);
    void* out = nullptr;
    for (const char* name : {"Stage0", "Stage7", "Stage01"})
        EXPECT_FALSE(LogicBlock_GetOutput(rig.block, "BOOL", name, &out)) << name;
}

// Every allocation a type's creation makes fails in turn: creation either
// gives -1 and no instance, or an instance that disposes cleanly (no leak
// under the sanitizers). A scaler whose curve lost a point or its table to
// the failure reports a faulty curve, never a shorter one.
TEST(ControlBlocks, CreationFailsCleanlyWithoutMemory) {
    struct Row {
        int type;
        const char* constants;
    } rows[] = {
        {306, ""}, {310, ""}, {307, ""}, {714, ""}, {709, ""}, {1003, ""}, {1001, ""},
        {710, R"("Curve": "0>0;5>50;10>100")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Block(row.type, row.constants)), 0);
        const LogicBlock_Type* type = LogicBlock_FindType((uint32_t)row.type);
        ASSERT_TRUE(type && type->create);
        int refused = 0;
        for (uint32_t k = 1; k <= 24; k++) {
            void* instance = nullptr;
            WAllocator_FailAfter(k);
            int rc = type->create(rig.block, &instance);
            WAllocator_FailAfter(0);
            if (rc != 0) {
                EXPECT_EQ(rc, -1) << k;
                EXPECT_EQ(instance, nullptr) << k;
                refused++;
                continue;
            }
            ASSERT_NE(instance, nullptr) << k;
            if (row.type == 710) {
                const Logics_AnalogScaler* s = (const Logics_AnalogScaler*)instance;
                EXPECT_TRUE(s->curveFault || (s->points.count == 3 && s->tableCount == 3)) << k;
            }
            rig.block->Dispose(instance);
        }
        EXPECT_GE(refused, 1); // the instance itself
    }
}
