// Selectors and switches: ToggleSwitch, DecimalSelector, StringSelector,
// Inverter, OnOff, 16Bitstate and Hand0Auto.
#include "LogicBlockRig.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// Drives selector and switch blocks through a LogicBlockRig: each test loads a JSON block
// definition, wires inputs, runs passes at hand-picked times and compares outputs. Type builds
// that JSON, with extra text appended as further members. Inputs are wired by asking the rig for
// them, so a test that wants an unconnected input must not ask for it before the pass concerned.
// Bool and Dec give references that later passes read through, so assigning to them changes the
// input in place. Time moves only by the second argument of Work, so order and spacing of passes
// are part of what is tested.
std::string Type(int type, const std::string& extra = "") {
    return "{\"type\": " + std::to_string(type) + (extra.empty() ? "" : ", " + extra) + "}";
}

} // namespace

// Each type offers exactly its (kind, name) pairs: another case or kind is refused.
TEST(Selectors, PortsAreMatchedExactly) {
    // The lists need not be complete: for 309 they sample both ends and the middle of the bit
    // range, plus Bit01, so a leading zero is accepted.
    struct Row {
        int type;
        std::vector<LogicBlockRig::Port> inputs, outputs;
    } rows[] = {
        {301, {{"BOOL", "Input"}}, {{"BOOL", "Output"}}},
        {302, {{"BOOL", "Select"}, {"DEC", "Input1"}, {"DEC", "Input2"}}, {{"DEC", "Output"}}},
        {303, {{"BOOL", "Select"}, {"STRING", "Input1"}, {"STRING", "Input2"}}, {{"STRING", "Output"}}},
        {304, {{"BOOL", "Input"}}, {{"BOOL", "Output"}}},
        {308, {{"BOOL", "On"}, {"BOOL", "Off"}, {"BOOL", "Trigger"}}, {{"BOOL", "Output"}}},
        {309, {{"BOOL", "Bit1"}, {"BOOL", "Bit9"}, {"BOOL", "Bit16"}, {"BOOL", "Bit01"}}, {{"STRING", "Output"}}},
        {311,
         {{"BOOL", "HandInput"}, {"BOOL", "OffInput"}, {"BOOL", "AutoInput"}, {"BOOL", "HandOverride"},
          {"BOOL", "OffOverride"}, {"BOOL", "AutoOverride"}, {"DEC", "OverrideValue"}},
         {{"BOOL", "Hand"}, {"BOOL", "Off"}, {"BOOL", "Auto"}, {"BOOL", "Overriden"}, {"DEC", "Value"}}},
    };
    // A new rig per row keeps one type's ports and wiring from reaching the next. A failed load
    // ends the whole test, leaving later rows unchecked.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Type(row.type)), 0);
        rig.ExpectPortsExactly(row.inputs, row.outputs);
    }
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(309)), 0);
    void** slot = nullptr;
    // Bit0 and Bit17 lie just outside 1 to 16. 4294967297 is 2^32 + 1, which would pass as Bit1 if
    // the number were cut to 32 bits. The others cover a missing number, trailing text, a blank, a
    // sign and the wrong case.
    for (const char* name : {"Bit0", "Bit17", "Bit", "Bit1x", "Bit 1", "Bit+1", "Bit-1", "Bit4294967297", "bit1"})
        EXPECT_FALSE(LogicBlock_GetInput(rig.block, "BOOL", name, &slot)) << name;
    ASSERT_EQ(rig.Load(Type(311)), 0);
    void* out = nullptr;
    EXPECT_FALSE(LogicBlock_GetOutput(rig.block, "BOOL", "Overridden", &out)); // it is spelled "Overriden"
}

// MinTime 0: the first pass of a press only arms, the second toggles, and a
// held press toggles once; the state comes back after a restart. The machine
// has just booted: the first press is at 0.0 s.
TEST(ToggleSwitch, TogglesOncePerPress) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(301, R"("constant": {"MinTime": 0})")), 0);
    uint8_t& in = rig.Bool("Input");
    double t = 0.0;
    in = 1;
    rig.Work(1, t);
    EXPECT_EQ(rig.OutBool("Output"), 0);
    rig.Work(-1, t += 0.02);
    EXPECT_EQ(rig.OutBool("Output"), 1);
    for (int i = 0; i < 3000; i++) rig.Work(-1, t += 0.02); // held for a minute
    EXPECT_EQ(rig.OutBool("Output"), 1);
    in = 7; // neither 0 nor 1: the press is not over
    rig.Work(-1, t += 0.02);
    in = 1;
    // Two passes at 1 tell whether the 7 ended the press: if it had, the first would arm, the
    // second would toggle, and Output would be 0.
    rig.Work(-1, t += 0.02);
    rig.Work(-1, t += 0.02);
    EXPECT_EQ(rig.OutBool("Output"), 1);
    in = 0;
    rig.Work(-1, t += 0.02);
    in = 1;
    rig.Work(-1, t += 0.02);
    EXPECT_EQ(rig.OutBool("Output"), 1);
    rig.Work(-1, t += 0.02);
    EXPECT_EQ(rig.OutBool("Output"), 0);
    rig.Work(-1, t += 0.02); // the framework writes the store on the next pass
    EXPECT_EQ(rig.StorageText(), "{\n\t\"output\": false\n}");

    in = 0;
    rig.Work(-1, t += 0.02);
    in = 1;
    rig.Work(-1, t += 0.02);
    rig.Work(-1, t += 0.02);
    EXPECT_EQ(rig.OutBool("Output"), 1);
    // The text last checked holds false, so the 1 expected after the restart has to come from the
    // newer toggle, stored by this pass.
    rig.Work(-1, t += 60); // interval flush
    ASSERT_EQ(rig.Restart(), 0);
    EXPECT_EQ(rig.OutBool("Output"), 1);
}

// With the default MinTime (0.1 s) a short press toggles nothing.
TEST(ToggleSwitch, ShortPressDoesNothing) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(301)), 0);
    uint8_t& in = rig.Bool("Input");
    in = 1;
    rig.Work(1, 5.00);
    rig.Work(-1, 5.02);
    rig.Work(-1, 5.08);
    in = 0;
    // This pass comes 0.12 s after the press began, past MinTime, but reads 0. The last pass that
    // read 1 was at 0.08 s, so nothing toggles.
    rig.Work(-1, 5.12);
    EXPECT_EQ(rig.OutBool("Output"), 0);
    in = 1;
    rig.Work(-1, 6.00);
    // Also shows that the release dropped the old start time: counted from 5.00, this press would
    // already be long enough.
    rig.Work(-1, 6.09);
    EXPECT_EQ(rig.OutBool("Output"), 0);
    // The limit is inclusive, and rounding matters: in doubles 6.10 - 6.00 is slightly below 0.1,
    // while 6.00 + 0.1 equals 6.10. A plain test of the difference against 0.1 would miss this
    // pass.
    rig.Work(-1, 6.10);
    EXPECT_EQ(rig.OutBool("Output"), 1);
    // Losing the input is not a press and does not reset the state.
    rig.Unwire("Input");
    rig.Work(-1, 7.0);
    EXPECT_EQ(rig.OutBool("Output"), 1);
}

TEST(DecimalSelector, SelectsAndKeepsLastValues) {
    LogicBlockRig rig;
    // Input2 is given as a JSON string on purpose: the 2.5 expected below shows that numeric text
    // is accepted as a constant.
    ASSERT_EQ(rig.Load(Type(302, R"("constant": {"Input1": 1.5, "Input2": "2.5"})")), 0);
    rig.Dec("Input1") = 10;
    rig.Dec("Input2") = 20;
    // The wired 10 and 20 are not even remembered here: after unwiring, the outputs are 1.5 and
    // 2.5, so inputs are not read while Select is unconnected.
    rig.Work(1, 1.0);
    EXPECT_EQ(rig.OutDec("Output"), 0); // Select unconnected: nothing moves
    rig.Unwire("Input1");
    rig.Unwire("Input2");
    uint8_t& select = rig.Bool("Select");
    rig.Work(-1, 1.02);
    EXPECT_EQ(rig.OutDec("Output"), 1.5); // the constants, as no input has been read
    select = 7;                           // non-zero
    rig.Work(-1, 1.04);
    EXPECT_EQ(rig.OutDec("Output"), 2.5);
    rig.Dec("Input2") = 30;
    rig.Work(-1, 1.06);
    EXPECT_EQ(rig.OutDec("Output"), 30);
    rig.Unwire("Input2");
    rig.Work(-1, 1.08);
    EXPECT_EQ(rig.OutDec("Output"), 30); // the last value read stays
    // Input1 was wired only while Select was unconnected, so its constant is still the value in
    // use.
    select = 0;
    rig.Work(-1, 1.10);
    EXPECT_EQ(rig.OutDec("Output"), 1.5);
}

TEST(StringSelector, SelectsAndFallsBackToConstants) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(303, R"("constant": {"Input1": "one", "Input2": "two"})")), 0);
    rig.Str("Input1", "in one");
    rig.Str("Input2", "in two");
    rig.Work(1, 1.0);
    EXPECT_EQ(rig.OutStr("Output"), ""); // Select unconnected
    uint8_t& select = rig.Bool("Select");
    select = 1;
    rig.Work(-1, 1.02);
    EXPECT_EQ(rig.OutStr("Output"), "in two");
    // Differs from DecimalSelector, where 7 selects Input2; the two blocks cannot share one test
    // for Select.
    select = 7; // only a byte of 1 selects Input2
    rig.Work(-1, 1.04);
    EXPECT_EQ(rig.OutStr("Output"), "in one");
    // A connected empty string is a value in its own right and does not bring the constant back.
    rig.Str("Input1", "");
    rig.Work(-1, 1.06);
    EXPECT_EQ(rig.OutStr("Output"), "");
    // Unwiring returns to the constant at once, whereas DecimalSelector keeps the last value read.
    rig.Unwire("Input1");
    rig.Work(-1, 1.08);
    EXPECT_EQ(rig.OutStr("Output"), "one");
    select = 1;
    rig.Unwire("Input2");
    rig.Work(-1, 1.10);
    EXPECT_EQ(rig.OutStr("Output"), "two");
}

TEST(Inverter, InvertsOnlyWhileConnected) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(304)), 0);
    // Unconnected is not the same as reading 0, which would give 1.
    rig.Work(1, 1.0);
    EXPECT_EQ(rig.OutBool("Output"), 0);
    // Only a byte of 1 counts as on, so 7 inverts to 1 just as 0 does.
    struct {
        uint8_t in, out;
    } rows[] = {{0, 1}, {1, 0}, {7, 1}};
    for (auto row : rows) {
        rig.Bool("Input") = row.in;
        rig.Work(-1, 1.02);
        EXPECT_EQ(rig.OutBool("Output"), row.out) << (int)row.in;
    }
    // The last row left Output at 1, so this shows the value being held, not a return to the
    // initial 0.
    rig.Unwire("Input");
    rig.Work(-1, 1.04);
    EXPECT_EQ(rig.OutBool("Output"), 1);
}

// On wins over Off; Trigger toggles once per press; after a restart the
// output is the one last set by On or Off, not by Trigger.
TEST(OnOff, SetResetToggleAndRestart) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(308)), 0);
    uint8_t& on = rig.Bool("On");
    uint8_t& off = rig.Bool("Off");
    uint8_t& trigger = rig.Bool("Trigger");
    on = off = 1;
    rig.Work(1, 1.0);
    EXPECT_EQ(rig.OutBool("Output"), 1);
    on = 0;
    rig.Work(-1, 1.02);
    EXPECT_EQ(rig.OutBool("Output"), 0);
    off = 0;
    // Off changed the state at 1.02, yet the text still shows On's value: the second change waits
    // for the flush, 60 s after the write at 1.02.
    rig.Work(-1, 1.04);
    EXPECT_EQ(rig.StorageText(), "{\n\t\"output\": true\n}"); // written on the pass after On
    rig.Work(-1, 61.02); // the interval flush writes what Off stored
    EXPECT_EQ(rig.StorageText(), "{\n\t\"output\": false\n}");
    double t = 61.02;
    // Trigger acts on the first pass that reads 1, with no arming pass as in ToggleSwitch.
    trigger = 1;
    rig.Work(-1, t += 0.02);
    EXPECT_EQ(rig.OutBool("Output"), 1);
    rig.Work(-1, t += 0.02);
    EXPECT_EQ(rig.OutBool("Output"), 1); // held: once
    trigger = 0;
    rig.Work(-1, t += 0.02);
    trigger = 1;
    rig.Work(-1, t += 0.02);
    EXPECT_EQ(rig.OutBool("Output"), 0);
    // A third toggle leaves Output at 1 while the store holds false, so the restart can tell the
    // two apart.
    trigger = 0;
    rig.Work(-1, t += 0.02);
    trigger = 1;
    rig.Work(-1, t += 0.02);
    EXPECT_EQ(rig.OutBool("Output"), 1);
    rig.Work(-1, t += 100); // nothing to flush: the toggles were not stored
    EXPECT_EQ(rig.StorageText(), "{\n\t\"output\": false\n}");
    ASSERT_EQ(rig.Restart(), 0);
    EXPECT_EQ(rig.OutBool("Output"), 0);

    // Trigger still reads 1 from before the restart. That does not matter, as the check after the
    // next restart depends on what On stored, and the pass at 1.02 gives the store its chance to
    // be written.
    on = 1;
    rig.Work(1, 1.0);
    on = 0;
    rig.Work(-1, 1.02);
    ASSERT_EQ(rig.Restart(), 0);
    EXPECT_EQ(rig.OutBool("Output"), 1);
}

TEST(Bitstate16, PacksSixteenInputs) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(309)), 0);
    // The full list of sixteen is there straight after loading, before a pass has run. Bit1 comes
    // first in the text.
    EXPECT_EQ(rig.OutStr("Output"), "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
    rig.Bool("Bit1") = 1;
    rig.Bool("Bit16") = 1;
    rig.Bool("Bit2") = 7; // not 1
    rig.Work(1, 1.0);
    EXPECT_EQ(rig.OutStr("Output"), "1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1");
    rig.Bool("Bit1") = 0;
    rig.Bool("Bit2") = 1;
    rig.Work(-1, 1.02);
    EXPECT_EQ(rig.OutStr("Output"), "0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,1");
    // An unwired bit falls back to 0 instead of keeping its last value.
    rig.Unwire("Bit16");
    rig.Unwire("Bit2");
    rig.Work(-1, 1.04);
    EXPECT_EQ(rig.OutStr("Output"), "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
}

// One row per wiring: U leaves an input unconnected. Outputs: Hand, Off,
// Auto, Overriden, Value.
TEST(Hand0Auto, PositionsAndOverrides) {
    constexpr int U = -1;         // a BOOL input left unconnected
    // Compared for exact equality, so it must be a value no row tests. NaN could not serve: it
    // never equals itself, and it is a case of its own below.
    constexpr double NONE = 1e300; // OverrideValue left unconnected
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Value gives the position as 0 hand, 1 off, 2 auto, but an override of 5 is passed on as 5.
    // Among override inputs hand beats off and off beats auto. An OverrideValue is cut towards
    // zero first, so -0.5 becomes 0 and selects hand, while -1 selects nothing. 3e9 is above
    // 2147483647, the largest signed 32-bit value. Hand, Off and Auto can be on together when
    // inputs are unconnected.
    struct Row {
        const char* what;
        int hand, off, autoIn, handOv, offOv, autoOv;
        double value; // OverrideValue, NONE unconnected
        uint8_t h, o, a, ov;
        double v;
    } rows[] = {
        {"nothing connected", U, U, U, U, U, U, NONE, 1, 1, 1, 0, 2},
        {"hand", 1, 0, 0, U, U, U, NONE, 1, 0, 0, 0, 0},
        {"off", 0, 1, 0, U, U, U, NONE, 0, 1, 0, 0, 1},
        {"auto", 0, 0, 1, U, U, U, NONE, 0, 0, 1, 0, 2},
        {"hand wins over off", 1, 1, U, U, U, U, NONE, 1, 0, 0, 0, 0},
        {"two-input switch, neither on", 0, 0, U, U, U, U, NONE, 0, 0, 1, 0, 2},
        {"only HandInput connected, reading 0", 0, U, U, U, U, U, NONE, 0, 1, 1, 0, 2},
        {"three inputs, none on", 0, 0, 0, U, U, U, NONE, 0, 0, 1, 0, 2},
        {"hand override", 0, 0, 1, 1, 1, U, NONE, 1, 0, 0, 1, 0},
        {"off override", 1, 0, 0, 0, 1, 1, NONE, 0, 1, 0, 1, 1},
        {"auto override", 1, 0, 0, U, U, 1, 0, 0, 0, 1, 1, 2},
        {"value -1 is no override", 1, U, U, U, U, U, -1, 1, 0, 0, 0, 0},
        {"value 1.9 truncates", U, U, U, U, U, U, 1.9, 0, 1, 0, 1, 1},
        {"value 5 is auto", U, U, U, U, U, U, 5, 0, 0, 1, 1, 5},
        {"value -0.5 truncates to hand", U, U, U, U, U, U, -0.5, 1, 0, 0, 1, 0},
        {"value NaN is no override", 0, 1, U, U, U, U, nan, 0, 1, 0, 0, 1},
        {"value past 32 bits is no override", 0, 1, U, U, U, U, 3e9, 0, 1, 0, 0, 1},
        {"value -3e9 is no override", 0, 1, U, U, U, U, -3e9, 0, 1, 0, 0, 1},
        {"value inf is no override", 0, 1, U, U, U, U, INFINITY, 0, 1, 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Type(311)), 0);
        std::pair<const char*, int> bools[] = {{"HandInput", row.hand},    {"OffInput", row.off},
                                               {"AutoInput", row.autoIn},  {"HandOverride", row.handOv},
                                               {"OffOverride", row.offOv}, {"AutoOverride", row.autoOv}};
        // Inputs marked U are skipped, not set to 0, because asking the rig for one would connect
        // it, and a connected 0 gives other results.
        for (auto [name, value] : bools)
            if (value != U) rig.Bool(name) = (uint8_t)value;
        // The NaN row passes this test, as NaN differs from everything, so NaN really is wired to
        // the block.
        if (row.value != NONE) rig.Dec("OverrideValue") = row.value;
        rig.Work(1, 1.0);
        EXPECT_EQ(rig.OutBool("Hand"), row.h);
        EXPECT_EQ(rig.OutBool("Off"), row.o);
        EXPECT_EQ(rig.OutBool("Auto"), row.a);
        EXPECT_EQ(rig.OutBool("Overriden"), row.ov);
        EXPECT_EQ(rig.OutDec("Value"), row.v);
    }
}
