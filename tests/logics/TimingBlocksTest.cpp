// The registry rows and port tables of the timing, actuator, counter and
// alarm blocks: each type takes exactly its (kind, name) pairs, and each
// initialiser fails cleanly without memory.
#include "LogicBlockRig.h"

#include "core/WAllocator.h"
#include "logics/LogicBlockTypes.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Both strings go to the port lookups as they stand, so they must match the block's spelling in
// case and in full.
struct Port {
    const char* kind;
    const char* name;
};

// What one block type is expected to offer. The inputs must not be empty, because the STRING check
// in the test reads inputs[0].
struct TypeRow {
    uint32_t type;
    const char* name;
    std::vector<Port> inputs, outputs;
};

// Built once on first use and shared by both tests that walk the rows. A type added here is
// therefore also run through the out-of-memory test. MultiStage lists just stages 1 and 8, the two
// ends of its range; MultiStageNumberedPorts tries the numbers between and beyond them.
const std::vector<TypeRow>& Rows() {
    static const std::vector<TypeRow> rows = {
        {601, "Timer", {{"BOOL", "Enabled"}, {"BOOL", "Reset"}, {"BOOL", "Toggle"}, {"DEC", "Time"}},
         {{"BOOL", "Active"}, {"DEC", "Time"}}},
        {602, "Pulser", {{"BOOL", "Enabled"}, {"BOOL", "Reset"}, {"DEC", "OnPeriod"}, {"DEC", "OffPeriod"}},
         {{"BOOL", "State"}, {"DEC", "TimeToOn"}, {"DEC", "TimeToOff"}}},
        {606, "PWM", {{"DEC", "Duty"}, {"DEC", "Interval"}}, {{"BOOL", "Output"}, {"DEC", "TimeToNext"}}},
        {614, "MinOnMinOff", {{"BOOL", "Input"}, {"DEC", "MinOn"}, {"DEC", "MinOff"}},
         {{"BOOL", "Output"}, {"BOOL", "Blocked"}, {"DEC", "Time"}}},
        {607, "IncreaseDecrease", {{"DEC", "Input"}, {"BOOL", "Disable"}},
         {{"DEC", "Position"}, {"BOOL", "Increase"}, {"BOOL", "Decrease"}, {"DEC", "Startup"}}},
        {610, "MultiStage",
         {{"BOOL", "Enabled"}, {"BOOL", "Pause"}, {"BOOL", "NextStage"}, {"BOOL", "Inhibit"}, {"DEC", "ForceStage"},
          {"DEC", "Stage1Time"}, {"DEC", "Stage8Time"}},
         {{"BOOL", "Active"}, {"DEC", "CurrentStage"}, {"DEC", "TimeToNext"}, {"BOOL", "Stage1"}, {"BOOL", "Stage8"}}},
        {706, "PulseCounter", {{"BOOL", "Input"}, {"BOOL", "Reset"}}, {{"DEC", "Output"}}},
        {712, "InstantaneousCounter", {{"BOOL", "Enable"}, {"DEC", "Value"}, {"DEC", "Factor"}, {"BOOL", "Reset"}},
         {{"DEC", "Output"}}},
        {1303, "AnalogAlarm",
         {{"DEC", "Input"}, {"DEC", "Reference"}, {"DEC", "ReferenceShift"}, {"DEC", "Differential"},
          {"DEC", "DelayTime"}, {"BOOL", "Disable"}},
         {{"BOOL", "Status"}, {"DEC", "TimeToAlarm"}}},
        {305, "BinaryAlarm", {{"BOOL", "Input"}, {"BOOL", "Reset"}, {"DEC", "LatchTime"}, {"DEC", "LatchCount"}},
         {{"BOOL", "Status"}, {"BOOL", "Latch"}, {"DEC", "LatchTimer"}, {"DEC", "LatchCounter"}}},
        {1304, "MoldRisk",
         {{"DEC", "Temperature"}, {"DEC", "Humidity"}, {"DEC", "Speed"}, {"DEC", "TrigThreshold"},
          {"DEC", "TrigHysteresis"}, {"DEC", "TempThreshold"}, {"DEC", "HumidThreshold"}, {"BOOL", "Reset"}},
         {{"DEC", "Risk"}, {"DEC", "Cumulative"}}}, // and the alarm under every BOOL name
    };
    return rows;
}

// Changes the first letter only. The names in the table start with a capital, so the result
// differs from the real port name and has to be refused.
std::string Lower(const char* name) {
    std::string s = name;
    s[0] = (char)tolower(s[0]);
    return s;
}

} // namespace

TEST(TimingBlocks, RegisteredAndTheirPortsAreMatchedExactly) {
    for (const TypeRow& row : Rows()) {
        SCOPED_TRACE(row.name);
        const LogicBlock_Type* type = LogicBlock_FindType(row.type);
        // Fatal, because the next lines read through the pointer; a missing type ends the test and
        // the later rows are not tried.
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->name, row.name);
        EXPECT_NE(type->create, nullptr);
        LogicBlockRig rig;
        // Loaded with no constants at all, so the ports have to be there whatever the
        // configuration says.
        ASSERT_EQ(rig.Load("{\"type\": " + std::to_string(row.type) + "}"), 0);
        void* out = nullptr;
        void** slot = nullptr;
        for (const Port& p : row.inputs) {
            // strcmp gives 0 only for equal strings, so "DEC" yields "BOOL" and "BOOL" yields
            // "DEC". This works because the table uses just these two kinds.
            const char* other = strcmp(p.kind, "BOOL") ? "BOOL" : "DEC";
            EXPECT_TRUE(LogicBlock_GetInput(rig.block, p.kind, p.name, &slot)) << p.name;
            EXPECT_FALSE(LogicBlock_GetInput(rig.block, p.kind, Lower(p.name).c_str(), &slot)) << p.name;
            // The right name under the wrong kind must fail too. This holds only while no type has
            // one input name under both kinds; a row with such a pair would need an exception like
            // the one for 1304 below.
            EXPECT_FALSE(LogicBlock_GetInput(rig.block, other, p.name, &slot)) << p.name;
        }
        for (const Port& p : row.outputs) {
            const char* other = strcmp(p.kind, "BOOL") ? "BOOL" : "DEC";
            EXPECT_TRUE(LogicBlock_GetOutput(rig.block, p.kind, p.name, &out)) << p.name;
            EXPECT_FALSE(LogicBlock_GetOutput(rig.block, p.kind, Lower(p.name).c_str(), &out)) << p.name;
            if (row.type != 1304) { // MoldRisk's alarm answers to every BOOL name
                EXPECT_FALSE(LogicBlock_GetOutput(rig.block, other, p.name, &out)) << p.name;
            }
        }
        // None of these types has text inputs, so a real name under STRING is refused.
        EXPECT_FALSE(LogicBlock_GetInput(rig.block, "STRING", row.inputs[0].name, &slot));
    }
}

// MultiStage's numbered ports: decimal digits giving 1..8, nothing after them.
TEST(TimingBlocks, MultiStageNumberedPorts) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 610})"), 0);
    void* out = nullptr;
    void** slot = nullptr;
    // The number counts and not its spelling: "Stage01" has a leading zero and still gives 1.
    for (const char* name : {"Stage1", "Stage5", "Stage8", "Stage01"})
        EXPECT_TRUE(LogicBlock_GetOutput(rig.block, "BOOL", name, &out)) << name;
    // Signs, blanks and a hex prefix are forms that C number parsing may accept, so they must be
    // refused explicitly. 4294967297 is 2^32 + 1 and would become 1 if the digits were gathered in
    // 32 bits without a range check. "Stage1Time" is an input name and must not be found among the
    // outputs.
    for (const char* name : {"Stage0", "Stage9", "Stage", "Stage1x", "Stage+1", "Stage 1", "Stage0x1", "Stage-1",
                             "Stage4294967297", "stage1", "Stage1Time"})
        EXPECT_FALSE(LogicBlock_GetOutput(rig.block, "BOOL", name, &out)) << name;
    EXPECT_FALSE(LogicBlock_GetOutput(rig.block, "DEC", "Stage1", &out));
    for (const char* name : {"Stage1Time", "Stage8Time", "Stage03Time"})
        EXPECT_TRUE(LogicBlock_GetInput(rig.block, "DEC", name, &slot)) << name;
    // The text after the digits must be exactly "Time": a small t, a trailing space or nothing at
    // all is refused.
    for (const char* name : {"Stage0Time", "Stage9Time", "StageTime", "Stage1time", "Stage1Time ", "Stage1"})
        EXPECT_FALSE(LogicBlock_GetInput(rig.block, "DEC", name, &slot)) << name;
    EXPECT_FALSE(LogicBlock_GetInput(rig.block, "BOOL", "Stage1Time", &slot));
    // Each numbered port is its own value.
    ASSERT_TRUE(LogicBlock_GetOutput(rig.block, "BOOL", "Stage2", &out));
    void* third = nullptr;
    ASSERT_TRUE(LogicBlock_GetOutput(rig.block, "BOOL", "Stage3", &third));
    // The stage outputs are single bytes side by side in stage order, so stage 3 lies one byte
    // after stage 2.
    EXPECT_EQ((uint8_t*)third - (uint8_t*)out, 1);
}

TEST(TimingBlocks, InitialisersFailCleanlyWithoutMemory) {
    for (const TypeRow& row : Rows()) {
        SCOPED_TRACE(row.name);
        // A bare block on the stack, with create called directly, so that the first allocation to
        // fail is the initialiser's own and not one made while loading.
        LogicBlock block;
        block.type = row.type;
        void* instance = nullptr;
        WAllocator_FailAfter(1);
        EXPECT_EQ(LogicBlock_FindType(row.type)->create(&block, &instance), -1);
        // Set back before anything else runs, so that the forced failure stays within create and
        // does not reach the next row.
        WAllocator_FailAfter(0);
        // After a failure the caller's pointer is still null: no half-built instance is handed
        // out.
        EXPECT_EQ(instance, nullptr);
    }
}
