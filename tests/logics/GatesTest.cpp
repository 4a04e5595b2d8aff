// Boolean gates AND, OR, XOR and NOT: their ports, their truth tables with
// unconnected inputs and inversions.
#include "LogicBlockRig.h"

#include <string>
#include <vector>

namespace {

// An input of a row: the byte wired to it (0, 1, or 7: neither), or U for unconnected.
constexpr int U = -1;

struct GateRow {
    int type;
    const char* constants;
    int in1, in2;
    uint8_t out;
};

} // namespace

TEST(Gates, PortsAreMatchedExactly) {
    for (int type : {201, 202, 203, 204}) {
        SCOPED_TRACE(type);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load("{\"type\": " + std::to_string(type) + "}"), 0);
        void* out = nullptr;
        void** slot = nullptr;
        EXPECT_TRUE(LogicBlock_GetOutput(rig.block, "BOOL", "Output", &out));
        EXPECT_FALSE(LogicBlock_GetOutput(rig.block, "BOOL", "output", &out));
        EXPECT_FALSE(LogicBlock_GetOutput(rig.block, "DEC", "Output", &out));
        EXPECT_FALSE(LogicBlock_GetOutput(rig.block, "BOOL", "Input1", &out));
        std::vector<const char*> inputs = {"Input1", "Input2"};
        if (type == 204) inputs = {"Input"};
        for (const char* name : inputs) {
            EXPECT_TRUE(LogicBlock_GetInput(rig.block, "BOOL", name, &slot)) << name;
            EXPECT_FALSE(LogicBlock_GetInput(rig.block, "STRING", name, &slot)) << name;
        }
        EXPECT_FALSE(LogicBlock_GetInput(rig.block, "BOOL", type == 204 ? "Input1" : "Input", &slot));
        EXPECT_FALSE(LogicBlock_GetInput(rig.block, "BOOL", "input1", &slot));
        EXPECT_FALSE(LogicBlock_GetInput(rig.block, "BOOL", "Output", &slot));
    }
}

TEST(Gates, TruthTables) {
    const GateRow rows[] = {
        // AND
        {201, "{}", 1, 1, 1},
        {201, "{}", 1, 0, 0},
        {201, "{}", 7, 1, 0}, // a byte other than 1 is not true
        {201, "{}", U, U, 0},
        {201, R"({"InvertInput1": true, "InvertInput2": true})", U, U, 1},
        {201, R"({"InvertOutput": true})", U, U, 1},
        {201, R"({"InvertInput1": 1, "InvertInput2": 0.7})", 0, 0, 1},
        {201, R"({"InvertInput1": 0, "InvertInput2": -1})", 1, 1, 1},
        {201, R"({"InvertInput1": "yes"})", 1, 1, 1}, // not a boolean: the default
        {201, R"({"InvertInput1": true})", 7, 1, 0},  // 7 inverts to 0
        // OR
        {202, "{}", U, 1, 1},
        {202, "{}", 1, U, 1},
        {202, "{}", U, 0, 0},
        {202, "{}", 0, 0, 0},
        {202, R"({"InvertOutput": true})", 0, 1, 0},
        {202, R"({"InvertInput2": true})", 0, U, 1},
        // XOR
        {203, "{}", U, U, 0},
        {203, R"({"InvertOutput": true})", U, U, 1},
        {203, "{}", 1, 0, 1},
        {203, "{}", 1, 1, 0},
        {203, "{}", 7, 1, 1}, // bytes compared as they are
        {203, R"({"InvertInput1": true})", 1, 1, 1},
        // NOT (one input; in2 unused)
        {204, "{}", U, U, 0},
        {204, "{}", 1, U, 0},
        {204, "{}", 0, U, 1},
        {204, "{}", 7, U, 1},
        {204, R"({"InvertOutput": true})", 1, U, 0}, // NOT has no settings
    };
    for (const GateRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + " " + row.constants + " in1=" + std::to_string(row.in1) +
                     " in2=" + std::to_string(row.in2));
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load("{\"type\": " + std::to_string(row.type) + ", \"constant\": " + row.constants + "}"), 0);
        const char* name1 = row.type == 204 ? "Input" : "Input1";
        if (row.in1 != U) rig.Bool(name1) = (uint8_t)row.in1;
        if (row.in2 != U) rig.Bool("Input2") = (uint8_t)row.in2;
        rig.Work(1, 1.0);
        EXPECT_EQ(rig.OutBool("Output"), row.out);
    }
}

// A gate follows its inputs pass by pass, and keeps its last output after an
// input is disconnected only until the next pass.
TEST(Gates, FollowInputsEveryPass) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 201})"), 0);
    uint8_t& a = rig.Bool("Input1");
    uint8_t& b = rig.Bool("Input2");
    a = 1;
    b = 1;
    rig.Work(1, 1.0);
    EXPECT_EQ(rig.OutBool("Output"), 1);
    b = 0;
    rig.Work(-1, 1.02);
    EXPECT_EQ(rig.OutBool("Output"), 0);
    b = 1;
    rig.Work(-1, 1.04);
    EXPECT_EQ(rig.OutBool("Output"), 1);
    rig.Unwire("Input2");
    rig.Work(-1, 1.06);
    EXPECT_EQ(rig.OutBool("Output"), 0);
}
