// The value blocks as the engine sees them: arithmetic and comparison,
// clock and elapsed time, text and memory. Which (kind, name) pairs each type
// offers, its divider, and the fields that a constant and an input share.
#include "LogicBlockRig.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<const char*, const char*>>; // kind, name

// The divider is the value expected in the loaded block: 1 for types that run on ticks only, 0 for
// those that also run on the passes between.
struct Ports {
    int type;
    Pairs inputs, outputs;
    int divider;
};

// Shared by the collection of names and the check itself, so a port added to one row is also
// tried, and must be refused, on the types that lack it. An empty list means that no input, or no
// output, may be found under any of the names tried.
const std::vector<Ports>& Table() {
    static const std::vector<Ports> table = {
        {701, {{"DEC", "Input1"}, {"DEC", "Input2"}}, {{"DEC", "Output"}, {"BOOL", "Error"}}, 0},
        {702, {{"DEC", "Input1"}, {"DEC", "Input2"}}, {{"BOOL", "Output"}}, 0},
        {703,
         {{"DEC", "Input"}, {"DEC", "X1"}, {"DEC", "X2"}, {"DEC", "Y1"}, {"DEC", "Y2"}},
         {{"DEC", "Output"}},
         0},
        {704, {{"DEC", "Input1"}, {"DEC", "Input2"}}, {{"DEC", "Output"}, {"BOOL", "Selected"}}, 0},
        {705, {{"DEC", "Input1"}, {"DEC", "Input2"}}, {{"DEC", "Output"}, {"BOOL", "Selected"}}, 0},
        {707, {{"DEC", "Temperature"}, {"DEC", "Humidity"}}, {{"DEC", "Output"}}, 0},
        {708, {}, {{"BOOL", "Boolean"}, {"DEC", "Decimal"}, {"STRING", "String"}}, 0},
        {711, {{"DEC", "Input1"}, {"DEC", "Input2"}, {"DEC", "Percent"}}, {{"DEC", "Output"}}, 0},
        {713,
         {{"BOOL", "Enable"},
          {"BOOL", "Sync"},
          {"BOOL", "Pause"},
          {"DEC", "Frequency"},
          {"DEC", "Amplitude"},
          {"DEC", "Offset"}},
         {{"DEC", "Output"}, {"DEC", "Phase"}},
         0},
        {603, {}, {{"DEC", "Time"}}, 0},
        {604, {}, {{"DEC", "Monotonic"}}, 0},
        {611, {{"BOOL", "Active"}, {"BOOL", "Reset"}}, {{"DEC", "Time"}}, 0},
        {612, {}, {{"DEC", "Time"}}, 0},
        {613, {}, {{"DEC", "Time"}}, 0},
        {501, {{"DEC", "Input"}}, {{"STRING", "Output"}}, 1},
        {503,
         {{"BOOL", "Boolean"}, {"DEC", "Decimal"}, {"STRING", "String"}},
         {{"BOOL", "Boolean"}, {"DEC", "Decimal"}, {"STRING", "String"}},
         0},
        {504, {{"DEC", "Time"}, {"STRING", "Format"}, {"BOOL", "UTC"}}, {{"STRING", "String"}}, 1},
        {505, {{"DEC", "Value"}, {"BOOL", "Store"}}, {{"DEC", "Value"}}, 0},
        {506, {{"STRING", "Input1"}, {"STRING", "Input2"}}, {{"STRING", "Output"}}, 1},
    };
    return table;
}

// Builds the block's JSON; extra is put in as further members after a comma. Type(701) gives
// {"type": 701}, and an extra of "constant": {} gives {"type": 701, "constant": {}}.
std::string Type(int type, const std::string& extra = "") {
    return "{\"type\": " + std::to_string(type) + (extra.empty() ? "" : ", " + extra) + "}";
}

} // namespace

// Every type accepts exactly its own pairs: each name used by any of these
// types (and its lower-case spelling) is tried under every kind.
TEST(ValueBlocks, PortsAreMatchedExactly) {
    // The two line kinds appear in no row, and the last two differ from real kinds only in case,
    // so a match that ignores case would show here.
    const char* kinds[] = {"BOOL", "DEC", "STRING", "CARRIER_LINE", "NETWORK_LINE", "bool", "Dec"};
    // Names to try besides those in the table: constant names such as "Type", a number past the
    // last input, and the empty name. Those that are also real ports, such as "Value" of type 505,
    // are still expected where a row lists them.
    std::set<std::string> names = {"Value", "Type", "Phase", "Input3", ""};
    for (const Ports& row : Table())
        for (const Pairs* list : {&row.inputs, &row.outputs})
            for (auto& [kind, name] : *list) {
                names.insert(name);
                std::string lower = name;
                lower[0] = (char)tolower(lower[0]);
                names.insert(lower);
            }
    for (const Ports& row : Table()) {
        SCOPED_TRACE(row.type);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Type(row.type)), 0);
        EXPECT_EQ(rig.block->divider, row.divider);
        // The expected answer, taken from the table alone. Comparing it with the lookup for each
        // kind and name catches a missing port as well as one too many.
        auto offers = [](const Pairs& list, const char* kind, const std::string& name) {
            for (auto& [k, n] : list)
                if (!strcmp(k, kind) && name == n) return true;
            return false;
        };
        for (const char* kind : kinds)
            for (const std::string& name : names) {
                void* out = nullptr;
                void** slot = nullptr;
                EXPECT_EQ(LogicBlock_GetInput(rig.block, kind, name.c_str(), &slot),
                          offers(row.inputs, kind, name))
                    << "input " << kind << " " << name;
                EXPECT_EQ(LogicBlock_GetOutput(rig.block, kind, name.c_str(), &out),
                          offers(row.outputs, kind, name))
                    << "output " << kind << " " << name;
            }
        // Each output has an address of its own that stays put.
        std::set<void*> seen;
        for (auto& [kind, name] : row.outputs) {
            void* out = nullptr;
            ASSERT_TRUE(LogicBlock_GetOutput(rig.block, kind, name, &out));
            // insert reports false when the address is already in the set, which would mean that
            // two outputs share storage and overwrite each other.
            EXPECT_TRUE(seen.insert(out).second) << name;
        }
    }
}

// Constant has no Work slot and no inputs at all; its outputs are fixed.
TEST(ValueBlocks, ConstantHasNoWork) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(708, R"("constant": {"Value": "7"})")), 0);
    // The engine has to cope with a block without a Work routine; the pass further down goes
    // through that case.
    EXPECT_EQ(rig.block->Work, nullptr);
    void** slot = nullptr;
    // "Value" is the name of the constant, and unlike in the types of ConstantAndInputShareAField
    // it must not open an input. The next three are the block's own output names.
    for (const char* name : {"Value", "Boolean", "Decimal", "String", "Input"})
        for (const char* kind : {"BOOL", "DEC", "STRING"})
            EXPECT_FALSE(LogicBlock_GetInput(rig.block, kind, name, &slot)) << kind << " " << name;
    rig.Work(1, 1.0);
    // The constant was given as the text "7" and is read as the number 7, which the pass leaves as
    // it was.
    EXPECT_EQ(rig.OutDec("Decimal"), 7);
}

// Types with divider 1 never run on a pass between ticks: an input changed
// then shows only on the next tick.
TEST(ValueBlocks, TickOnlyTypesSkipPassesBetweenTicks) {
    {
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Type(501)), 0);
        rig.Dec("Input") = 61;
        // A tick of -1 marks a pass between ticks; zero or more would be a tick. With 61 already
        // wired, an empty output shows that the block did not run.
        rig.Work(-1, 1.0);
        EXPECT_EQ(rig.OutStr("Output"), "");
        rig.Work(1, 1.5);
        // 61 s is one minute and one second.
        EXPECT_EQ(rig.OutStr("Output"), "1m 1s");
        rig.Dec("Input") = 5;
        rig.Work(-1, 1.7);
        EXPECT_EQ(rig.OutStr("Output"), "1m 1s");
    }
    {
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Type(504, R"("constant": {"Format": "%Y", "UTC": true})")), 0);
        // Time 0 is the start of 1970 in UTC. The UTC constant keeps the result free of the
        // machine's zone, since west of Greenwich local time would still be in 1969.
        rig.Dec("Time") = 0;
        rig.Work(-1, 1.0);
        EXPECT_EQ(rig.OutStr("String"), "");
        rig.Work(1, 1.5);
        EXPECT_EQ(rig.OutStr("String"), "1970");
    }
    {
        LogicBlockRig rig;
        // Both texts are constants and nothing is wired, yet the output stays empty until the
        // first tick: loading alone does not join them.
        ASSERT_EQ(rig.Load(Type(506, R"("constant": {"Input1": "a", "Input2": "b"})")), 0);
        rig.Work(-1, 1.0);
        EXPECT_EQ(rig.OutStr("Output"), "");
        rig.Work(1, 1.5);
        EXPECT_EQ(rig.OutStr("Output"), "ab");
    }
}

// Where a constant and an input have one name they share a field: the
// constant counts until the input is read, and the last input value stays
// after the input is disconnected.
TEST(ValueBlocks, ConstantAndInputShareAField) {
    // before is the output from the constants alone, during the output with wired on the input.
    // The two differ in each row, so a return to the constant after the input is unwired would be
    // noticed.
    struct Row {
        int type;
        const char* constants;
        const char* input;
        double wired;
        const char* output;
        double before, during;
    } rows[] = {
        {701, R"({"Type": 0, "Input1": 3, "Input2": 4})", "Input1", 10, "Output", 7, 14},
        {701, R"({"Type": 1, "Input1": 3, "Input2": 4})", "Input2", 10, "Output", -1, -7},
        {711, R"({"Input1": 10, "Input2": 20})", "Input1", 30, "Output", 15, 25},
        {711, R"({"Input1": 10, "Input2": 20, "Percent": 0})", "Percent", 100, "Output", 20, 10},
        {703, R"({"X1": 0, "X2": 10, "Y1": 0, "Y2": 100})", "Y2", 50, "Output", 50, 25},
        {703, R"({"X1": 0, "X2": 10, "Y1": 0, "Y2": 100})", "X2", 20, "Output", 50, 25},
    };
    // Type 701 adds for Type 0 (3 + 4 = 7, then 10 + 4 = 14) and subtracts for Type 1 (3 - 4 = -1,
    // then 3 - 10 = -7). Type 711 weights Input1 by Percent: 100 gives Input1, 0 gives Input2, and
    // without the constant it lies halfway, (10 + 20) / 2 = 15. Type 703 maps X1..X2 onto Y1..Y2:
    // 5 of 0..10 on 0..100 is 50, and with X2 at 20 it is 25.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + " " + row.input);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Type(row.type, std::string("\"constant\": ") + row.constants)), 0);
        // The scaling block needs a value to scale, and its rows give none as a constant; the
        // other types have both operands there.
        if (row.type == 703) rig.Dec("Input") = 5;
        rig.Work(1, 1.0);
        EXPECT_DOUBLE_EQ(rig.OutDec(row.output), row.before);
        rig.Dec(row.input) = row.wired;
        rig.Work(2, 2.0);
        EXPECT_DOUBLE_EQ(rig.OutDec(row.output), row.during);
        rig.Unwire(row.input);
        rig.Work(3, 3.0);
        // Still the wired result: unwiring leaves the last value read in the shared field.
        EXPECT_DOUBLE_EQ(rig.OutDec(row.output), row.during);
    }
    // If and SineWave alike.
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(702, R"("constant": {"Type": 1, "Input1": 5, "Input2": 3})")), 0);
    rig.Work(1, 1.0);
    // 5 against 3 is true and 5 against 9 is false. After the unwiring the result stays false,
    // whereas the constant 3 would make it true again.
    EXPECT_EQ(rig.OutBool("Output"), 1);
    rig.Dec("Input2") = 9;
    rig.Work(2, 2.0);
    EXPECT_EQ(rig.OutBool("Output"), 0);
    rig.Unwire("Input2");
    rig.Work(3, 3.0);
    EXPECT_EQ(rig.OutBool("Output"), 0);
    ASSERT_EQ(rig.Load(Type(713, R"("constant": {"Amplitude": 2, "Offset": 0})")), 0);
    rig.Work(1, 10.0);
    rig.Dec("Amplitude") = 4;
    rig.Work(2, 10.25);
    // No frequency is given, and the expected peak fits 1 Hz: 10.25 s is a quarter period after
    // 10.0 s, where the sine is 1 and the output equals the amplitude.
    EXPECT_NEAR(rig.OutDec("Output"), 4.0, 1e-12);
    rig.Unwire("Amplitude");
    rig.Work(3, 11.25);
    // One whole period later the sine is at its peak again, so the output shows the amplitude
    // directly: 4 from the input, where the constant would give 2.
    EXPECT_NEAR(rig.OutDec("Output"), 4.0, 1e-12);
}
