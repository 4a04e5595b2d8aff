// The I/O board blocks (DigitalInput .. InternalDigtalOutput) on a controller
// with no board behind it: a handful of peripherals in a board memory in RAM,
// their board values set by hand. The board link itself is exercised by the
// end-to-end tests beside these.
#include "FileTestHelpers.h"
#include "LogicBlockRig.h"
#include "SchedTestClock.h"
#include "hardware/BoardMemoryRig.h"

#include "hardware/AnalogInput.h"
#include "hardware/HWFS.h"
#include "hardware/Hardware.h"
#include "hardware/HardwareMemory.h"
#include "hardware/Peripheral.h"
#include "hardware/SensorCurve.h"
#include "logics/Logics_AnalogInput.h"
#include "logics/Logics_RGB.h"

#include <cfloat>
#include <cmath>
#include <memory>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// g_Hardware without a link, over a board memory in RAM, with the channels the tests add.
struct FakeController {
    RamMemory ram;
    HardwareMemory memory;
    HWFS fs;
    FakeController() {
        HardwareMemory_Initialize(&memory, &ram, HARDWAREMEMORY_BOARD_SIZE, RamRead, RamWrite);
        HWFS_Initialize(&fs, &memory);
        EXPECT_EQ(Hardware_InitializeGlobal(HARDWARE_MODE_MASTER, nullptr, &fs), 0);
    }
    ~FakeController() { Hardware_DisposeGlobal(); }
    // A channel at the next index of the catalogue.
    Peripheral* Add(uint8_t type, uint8_t id, uint8_t direction, const char* name) {
        Peripheral* p = nullptr;
        uint16_t index = g_Hardware->settings.count;
        EXPECT_GE(Peripheral_InitializePtr(g_Hardware, index, &p), 0);
        EXPECT_EQ(Peripheral_Setup(p, id, type, direction, name), 0);
        g_Hardware->settings.count = index + 1;
        return p;
    }
    // The board's catalogue loses its last channel.
    void Shrink() {
        g_Hardware->settings.count--;
        EXPECT_EQ(Hardware_ConfigurePeripherals(g_Hardware), 0);
    }
};

ComValue Bool(bool on) {
    ComValue v;
    v.type = COMVALUE_BOOL;
    v.length = 1;
    v.content[0] = on;
    return v;
}
ComValue Float(float x) {
    ComValue v;
    ComValue_SetFloat(&v, 1, x);
    v.length = sizeof(float);
    return v;
}
ComValue Text(const char* text) {
    ComValue v;
    ComValue_SetString(&v, text, 1);
    return v;
}
void Report(Peripheral* p, const ComValue& v) {
    Peripheral_SetRemote(p, &v);
}
std::string Hex(const ComValue& v) {
    std::string out;
    char pair[4];
    for (uint32_t i = 0; i < v.length; i++) {
        snprintf(pair, sizeof pair, "%02X", v.content[i]);
        out += pair;
    }
    return out;
}

std::string Block(int type, const std::string& constants) {
    return "{\"type\": " + std::to_string(type) + ", \"constant\": {" + constants + "}}";
}

// A block's outputs, written into and read back by name.
struct Outputs {
    LogicBlockRig& rig;
    static bool IsDec(const std::string& name) { return name == "Raw" || name == "Feedback" || name == "Output"; }
    void Fill(const std::vector<std::string>& names, int type) {
        for (const std::string& name : names) {
            void* at = nullptr;
            bool dec = IsDec(name) && !(type == 101 || type == 103 || type == 106);
            ASSERT_TRUE(LogicBlock_GetOutput(rig.block, dec ? LOGIC_KIND_DEC : LOGIC_KIND_BOOL, name.c_str(), &at));
            if (dec) *(double*)at = 7.5;
            else *(uint8_t*)at = 1;
        }
    }
    // "Name=value" for each output, "keep" where the filled value is still there.
    std::string Show(const std::vector<std::string>& names, int type) {
        std::string out;
        for (const std::string& name : names) {
            bool dec = IsDec(name) && !(type == 101 || type == 103 || type == 106);
            double v = dec ? rig.OutDec(name.c_str()) : rig.OutBool(name.c_str());
            std::string shown = (dec ? v == 7.5 : v == 1) && name != "Error" ? "keep" : std::to_string((int)v);
            out += (out.empty() ? "" : " ") + name + "=" + shown;
        }
        return out;
    }
};

class HardwareIOTest : public FileTest_InScratchDir {
  protected:
    HardwareIOTest() : FileTest_InScratchDir("HardwareIO") {}
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        SensorCurve_Dispose();
    }
    void TearDown() override {
        SensorCurve_Dispose();
        FileTest_InScratchDir::TearDown();
    }
};

const std::vector<std::string> kOutputs[] = {
    {"Output", "Overriden", "Error"},        // 101
    {"Output", "Raw", "Overriden", "Error"}, // 102
    {"Feedback", "Overriden", "Error"},      // 103
    {"Feedback", "Overriden", "Error"},      // 104
    {},                                      // 105
    {"Feedback", "Overriden", "Error"},      // 106
};

// The channel each type binds, with a value of its own kind and one of a wrong kind.
struct Kind {
    int type;
    uint8_t peripheralType, direction;
    const char* name;
    ComValue good, wrong;
};
const Kind kKinds[] = {
    {101, PERIPHERAL_TYPE_DIGITAL_INPUT, PERIPHERAL_DIRECTION_MRSW, "DI", Bool(true), Float(1)},
    {102, PERIPHERAL_TYPE_ANALOG_INPUT, PERIPHERAL_DIRECTION_MRSW, "AI", Float(2), Text("2")},
    {103, PERIPHERAL_TYPE_DIGITAL_OUTPUT, PERIPHERAL_DIRECTION_MWSR, "DO", Bool(true), Float(1)},
    {104, PERIPHERAL_TYPE_ANALOG_OUTPUT, PERIPHERAL_DIRECTION_MWSR, "AO", Float(2), Bool(true)},
    {105, PERIPHERAL_TYPE_RGB, PERIPHERAL_DIRECTION_MWSR, "INT/Logo", {}, Bool(true)},
    {106, PERIPHERAL_TYPE_DIGITAL_INTERNAL, PERIPHERAL_DIRECTION_MWSR, "INT/A5V_OUT_ENABLE", Bool(true), Float(1)},
};

} // namespace

// Every type under every failure: the outputs as the block leaves them (each
// output first holds a value of its own, "keep" where it still does), and
// whether anything reached the channel.
TEST_F(HardwareIOTest, FailureTable) {
    enum Condition { NoController, NotFound, Owned, WrongType };
    struct Cell {
        int type;
        Condition condition;
        const char* expect;
    };
    const Cell cells[] = {
        {101, NoController, "Output=0 Overriden=0 Error=1"},
        {101, NotFound, "Output=0 Overriden=0 Error=1"},
        {101, Owned, "Output=keep Overriden=0 Error=1"},
        {101, WrongType, "Output=0 Overriden=0 Error=1"},
        {102, NoController, "Output=0 Raw=0 Overriden=0 Error=1"},
        {102, NotFound, "Output=0 Raw=0 Overriden=0 Error=1"},
        {102, Owned, "Output=keep Raw=keep Overriden=0 Error=1"},
        {102, WrongType, "Output=0 Raw=0 Overriden=0 Error=1"},
        {103, NoController, "Feedback=keep Overriden=0 Error=1"},
        {103, NotFound, "Feedback=0 Overriden=0 Error=1"},
        {103, Owned, "Feedback=0 Overriden=0 Error=1"},
        {103, WrongType, "Feedback=0 Overriden=0 Error=1"},
        {104, NoController, "Feedback=keep Overriden=0 Error=1"},
        {104, NotFound, "Feedback=0 Overriden=0 Error=1"},
        {104, Owned, "Feedback=0 Overriden=0 Error=1"},
        {104, WrongType, "Feedback=0 Overriden=0 Error=1"},
        {105, NoController, ""},
        {105, NotFound, ""},
        {105, Owned, ""},
        {105, WrongType, ""},
        {106, NoController, "Feedback=0 Overriden=0 Error=1"},
        {106, NotFound, "Feedback=0 Overriden=0 Error=1"},
        {106, Owned, "Feedback=keep Overriden=keep Error=1"},
        {106, WrongType, "Feedback=0 Overriden=0 Error=1"},
    };
    for (const Cell& cell : cells) {
        const Kind& kind = kKinds[cell.type - 101];
        SCOPED_TRACE(std::to_string(cell.type) + " condition " + std::to_string(cell.condition));
        auto controller = std::make_unique<FakeController>();
        Peripheral* p = nullptr;
        int foreign = 0;
        if (cell.condition != NotFound) p = controller->Add(kind.peripheralType, 0, kind.direction, kind.name);
        if (cell.condition == Owned) {
            ASSERT_EQ(Peripheral_TakeOwnership(p, nullptr, &foreign), 0);
        }
        if (p && cell.condition == WrongType) Report(p, kind.wrong);
        if (cell.condition == NoController) {
            controller.reset();
            p = nullptr;
        }
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Block(cell.type, cell.type == 106 ? "" : "\"Channel\": 0")), 0);
        Outputs outputs{rig};
        const std::vector<std::string>& names = kOutputs[cell.type - 101];
        outputs.Fill(names, cell.type);
        rig.Work(-1, 10.0);
        EXPECT_EQ(outputs.Show(names, cell.type), cell.expect);
        if (p && cell.condition != WrongType) {
            EXPECT_EQ(p->value.type, COMVALUE_NONE) << "nothing is written to a channel the block does not own";
            EXPECT_EQ(p->owner, cell.condition == Owned ? (void*)&foreign : nullptr);
        }
        if (cell.type == 105 && cell.condition == WrongType) {
            EXPECT_EQ(p->value.type, COMVALUE_BUFFER);
        }
        rig.Unload();
        if (cell.condition == Owned) {
            EXPECT_EQ(p->owner, (void*)&foreign);
        }
    }
}

// Bound with a value of its kind: each type reads or writes it, with Error false.
TEST_F(HardwareIOTest, BoundBlocksMoveTheirValues) {
    FakeController controller;
    Peripheral* di = controller.Add(PERIPHERAL_TYPE_DIGITAL_INPUT, 3, PERIPHERAL_DIRECTION_MRSW, "DI4");
    Peripheral* ao = controller.Add(PERIPHERAL_TYPE_ANALOG_OUTPUT, 1, PERIPHERAL_DIRECTION_MWSR, "AO2");
    // Only the low 8 bits of the channel name the id.
    LogicBlockRig in;
    ASSERT_EQ(in.Load(Block(101, "\"Channel\": 259, \"Description\": \"door\"")), 0);
    Report(di, Bool(true));
    in.Work(-1, 1.0);
    EXPECT_EQ(di->owner, in.block->instance);
    EXPECT_EQ(in.OutBool("Output"), 1);
    EXPECT_EQ(in.OutBool("Error"), 0);
    Report(di, Bool(false));
    in.Work(-1, 1.02);
    EXPECT_EQ(in.OutBool("Output"), 0);

    LogicBlockRig out(false);
    ASSERT_EQ(out.Load(Block(104, "\"Channel\": 1")), 0);
    out.Dec("Input") = 3.25;
    out.Work(-1, 1.0);
    EXPECT_EQ(ao->value.type, COMVALUE_FLOAT);
    EXPECT_FLOAT_EQ(ComValue_ToFloat(&ao->value), 3.25f);
    EXPECT_EQ(out.OutBool("Error"), 1) << "nothing reported yet";
    Report(ao, Float(3.25f));
    out.Work(-1, 1.02);
    EXPECT_DOUBLE_EQ(out.OutDec("Feedback"), 3.25);
    EXPECT_EQ(out.OutBool("Error"), 0);
    // A number beyond single precision is held to its range, not converted out of it.
    out.Dec("Input") = 1e300;
    out.Work(-1, 1.04);
    EXPECT_EQ(ComValue_ToFloat(&ao->value), FLT_MAX);
}

// An output that is bound writes only what changed: an idle logic leaves the
// channel's value and its send time alone.
TEST_F(HardwareIOTest, IdleBlocksSendNothingNew) {
    FakeController controller;
    Peripheral* dout = controller.Add(PERIPHERAL_TYPE_DIGITAL_OUTPUT, 0, PERIPHERAL_DIRECTION_MWSR, "DO1");
    Peripheral* ao = controller.Add(PERIPHERAL_TYPE_ANALOG_OUTPUT, 0, PERIPHERAL_DIRECTION_MWSR, "AO1");
    Peripheral* rgb = controller.Add(PERIPHERAL_TYPE_RGB, 0, PERIPHERAL_DIRECTION_MWSR, "INT/Logo");
    LogicBlockRig a, b(false), c(false);
    ASSERT_EQ(a.Load(Block(103, "")), 0);
    ASSERT_EQ(b.Load(Block(104, "")), 0);
    ASSERT_EQ(c.Load(Block(105, "\"Color_LED1\": \"#102030\"")), 0);
    a.Bool("Input") = 1;
    b.Dec("Input") = 4.5;
    for (LogicBlockRig* r : {&a, &b, &c}) r->Work(-1, 1.0);
    for (Peripheral* p : {dout, ao, rgb}) p->nextSend = 777; // as the controller leaves it after sending
    for (int i = 1; i < 50; i++)
        for (LogicBlockRig* r : {&a, &b, &c}) r->Work(-1, 1.0 + i * 0.02);
    for (Peripheral* p : {dout, ao, rgb}) EXPECT_EQ(p->nextSend, 777u) << p->name;
    b.Dec("Input") = 4.504; // within the FLOAT comparison's 0.01: the same value
    b.Work(-1, 2.0);
    EXPECT_EQ(ao->nextSend, 777u);
    a.Bool("Input") = 0;
    a.Work(-1, 2.0);
    EXPECT_EQ(dout->nextSend, 0u) << "a change goes out at the next chance";
    EXPECT_EQ(dout->value.content[0], 0);
}

// Unconnected, the output drives false; a second block on the same channel
// shows Error and Feedback false until the first is disposed, then takes over.
TEST_F(HardwareIOTest, DigitalOutputOwnershipHandsOver) {
    FakeController controller;
    Peripheral* p = controller.Add(PERIPHERAL_TYPE_DIGITAL_OUTPUT, 2, PERIPHERAL_DIRECTION_MWSR, "DO3");
    Report(p, Bool(true));
    LogicBlockRig first, second(false);
    ASSERT_EQ(first.Load(Block(103, "\"Channel\": 2")), 0);
    ASSERT_EQ(second.Load(Block(103, "\"Channel\": 2")), 0);
    first.Work(-1, 1.0);
    EXPECT_EQ(p->value.type, COMVALUE_BOOL);
    EXPECT_EQ(p->value.content[0], 0) << "an unconnected input drives false";
    EXPECT_EQ(first.OutBool("Feedback"), 1);
    uint8_t& input = second.Bool("Input");
    input = 1;
    for (int i = 0; i < 3; i++) {
        second.Work(-1, 1.0 + i);
        EXPECT_EQ(second.OutBool("Error"), 1);
        EXPECT_EQ(second.OutBool("Feedback"), 0);
        EXPECT_EQ(p->value.content[0], 0) << "the second block never writes";
    }
    first.Unload();
    EXPECT_EQ(p->owner, nullptr);
    second.Work(-1, 5.0);
    EXPECT_EQ(p->owner, second.block->instance);
    EXPECT_EQ(second.OutBool("Error"), 0);
    EXPECT_EQ(second.OutBool("Feedback"), 1);
    EXPECT_EQ(p->value.content[0], 1);
}

// The internal output binds the supply enable by name on channel 1 only.
TEST_F(HardwareIOTest, InternalOutputBindsTheSupplyEnable) {
    FakeController controller;
    Peripheral* p = controller.Add(PERIPHERAL_TYPE_DIGITAL_INTERNAL, 7, PERIPHERAL_DIRECTION_MWSR, "INT/A5V_OUT_ENABLE");
    Report(p, Bool(true));
    LogicBlockRig other;
    ASSERT_EQ(other.Load(Block(106, "\"Channel\": 0")), 0);
    other.Bool("Input") = 1;
    other.Work(-1, 1.0);
    EXPECT_EQ(other.OutBool("Error"), 1);
    EXPECT_EQ(p->owner, nullptr);
    other.Unload();
    LogicBlockRig rig(false);
    ASSERT_EQ(rig.Load(Block(106, "")), 0); // default channel 1
    rig.Bool("Input") = 1;
    rig.Work(-1, 1.0);
    EXPECT_EQ(p->owner, rig.block->instance);
    EXPECT_EQ(p->value.content[0], 1);
    EXPECT_EQ(rig.OutBool("Feedback"), 1);
    EXPECT_EQ(rig.OutBool("Error"), 0);
}

// The board's catalogue shrinks under an owned channel: the block shows the
// "not found" outputs, never reads the let-go record again (it is freed at
// the release) and binds the channel again once the catalogue has it.
TEST_F(HardwareIOTest, ShrunkCatalogueUnbindsAndFindsTheChannelAgain) {
    FakeController controller;
    controller.Add(PERIPHERAL_TYPE_DIGITAL_INPUT, 0, PERIPHERAL_DIRECTION_MRSW, "DI1");
    Peripheral* p = controller.Add(PERIPHERAL_TYPE_DIGITAL_INPUT, 1, PERIPHERAL_DIRECTION_MRSW, "DI2");
    Report(p, Bool(true));
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(101, "\"Channel\": 1")), 0);
    rig.Work(-1, 1.0);
    EXPECT_EQ(rig.OutBool("Output"), 1);
    controller.Shrink();
    EXPECT_EQ(Hardware_GetPeripheral(g_Hardware, 1), nullptr);
    EXPECT_EQ(p->detached, 1); // held for its owner
    rig.Work(-1, 1.02);        // released (and freed) here
    EXPECT_EQ(rig.OutBool("Output"), 0);
    EXPECT_EQ(rig.OutBool("Error"), 1);
    rig.Work(-1, 1.04);
    EXPECT_EQ(rig.OutBool("Error"), 1);
    // The catalogue grows again: the record comes back from its file.
    g_Hardware->settings.count = 2;
    ASSERT_EQ(Hardware_ConfigurePeripherals(g_Hardware), 0);
    Peripheral* again = Hardware_GetPeripheral(g_Hardware, 1);
    ASSERT_NE(again, nullptr);
    Report(again, Bool(true));
    rig.Work(-1, 1.06);
    EXPECT_EQ(again->owner, rig.block->instance);
    EXPECT_EQ(rig.OutBool("Output"), 1);
    EXPECT_EQ(rig.OutBool("Error"), 0);
}

// The board turns an owned channel into another kind: the block lets it go
// and looks again rather than read a kind record that was replaced.
TEST_F(HardwareIOTest, ChannelOfAnotherKindIsLetGo) {
    FakeController controller;
    Peripheral* p = controller.Add(PERIPHERAL_TYPE_ANALOG_INPUT, 0, PERIPHERAL_DIRECTION_MRSW, "AI1");
    Report(p, Float(1.5f));
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(102, "")), 0);
    rig.Work(-1, 1.0);
    EXPECT_DOUBLE_EQ(rig.OutDec("Raw"), 1.5);
    ASSERT_EQ(Peripheral_SetupType(p, PERIPHERAL_TYPE_DIGITAL_INPUT, nullptr), 0); // as a board record adopts it
    p->type = PERIPHERAL_TYPE_DIGITAL_INPUT;
    rig.Work(-1, 1.02);
    EXPECT_EQ(p->owner, nullptr);
    EXPECT_EQ(rig.OutBool("Error"), 1);
    EXPECT_EQ(rig.OutDec("Raw"), 0);
}

// The controller goes (the hardware service stopped) while blocks own
// channels: the next pass shows "no controller", and disposing afterwards,
// with or without a pass in between, touches no freed record.
TEST_F(HardwareIOTest, ControllerGoneWhileBound) {
    for (bool passBetween : {true, false}) {
        SCOPED_TRACE(passBetween);
        auto controller = std::make_unique<FakeController>();
        Peripheral* p = controller->Add(PERIPHERAL_TYPE_DIGITAL_OUTPUT, 0, PERIPHERAL_DIRECTION_MWSR, "DO1");
        Report(p, Bool(true));
        LogicBlockRig out, in(false);
        ASSERT_EQ(out.Load(Block(103, "")), 0);
        ASSERT_EQ(in.Load(Block(101, "")), 0); // never finds its channel
        out.Bool("Input") = 1;
        out.Work(-1, 1.0);
        in.Work(-1, 1.0);
        EXPECT_EQ(out.OutBool("Feedback"), 1);
        controller.reset();
        if (passBetween) {
            out.Work(-1, 1.02);
            in.Work(-1, 1.02);
            EXPECT_EQ(out.OutBool("Error"), 1);
            EXPECT_EQ(out.OutBool("Feedback"), 1) << "kept without a controller";
            EXPECT_EQ(in.OutBool("Error"), 1);
        }
        out.Unload();
        in.Unload();
    }
}

// Sensor types: the curves from "sensors", the two voltage scalings, the
// reading as it is for the rest; a missing curve gives the reading.
TEST_F(HardwareIOTest, AnalogInputSensorTypes) {
    ASSERT_EQ(mkdir("sensors", 0755), 0);
    FileTest_Write("sensors/PT1000.json", R"({"start": -50, "step": 50, "measurement": "Ohm",
                                             "values": [803.1, 1000, 1194, 1385.1]})");
    FileTest_Write("sensors/NI1000LG.json", R"({"start": 0, "step": 100, "measurement": "Ohm",
                                               "values": [1000, 1618, 2324]})");
    struct Case {
        uint32_t sensorType;
        float raw;
        double output;
        uint8_t measurement;
    };
    const Case cases[] = {
        {0, 2.0f, 2.0, 0},     {3, 1097.0f, 25.0, 1}, {7, 1309.0f, 50.0, 1}, {5, 2.0f, 10.0, 0},
        {6, 2.0f, 20.0, 0},    {2, 12.5f, 12.5, 2},   {22, 3.0f, 3.0, 0},    {1000, 3.0f, 3.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensorType);
        FakeController controller;
        Peripheral* p = controller.Add(PERIPHERAL_TYPE_ANALOG_INPUT, 0, PERIPHERAL_DIRECTION_MRSW, "AI1");
        Report(p, Float(c.raw));
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Block(102, "\"SensorType\": " + std::to_string(c.sensorType))), 0);
        rig.Work(-1, 1.0);
        EXPECT_NEAR(rig.OutDec("Output"), c.output, 1e-3);
        EXPECT_DOUBLE_EQ(rig.OutDec("Raw"), (double)c.raw);
        EXPECT_EQ(rig.OutBool("Error"), 0);
        EXPECT_EQ(((Peripheral_AnalogInput*)p->kind)->measurement, c.measurement);
    }
    // Without the curve the reading passes through.
    unlink("sensors/PT1000.json");
    SensorCurve_Dispose();
    FakeController controller;
    Peripheral* p = controller.Add(PERIPHERAL_TYPE_ANALOG_INPUT, 0, PERIPHERAL_DIRECTION_MRSW, "AI1");
    Report(p, Float(1097.0f));
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(102, "\"SensorType\": 3")), 0);
    rig.Work(-1, 1.0);
    EXPECT_DOUBLE_EQ(rig.OutDec("Output"), 1097.0);
    EXPECT_EQ(rig.OutBool("Error"), 0);
}

// A channel without its analog-input settings cannot be measured by: Error
// on the pass that binds, the ownership kept.
TEST_F(HardwareIOTest, AnalogInputWithoutKindRecord) {
    FakeController controller;
    Peripheral* p = controller.Add(PERIPHERAL_TYPE_ANALOG_INPUT, 0, PERIPHERAL_DIRECTION_MRSW, "AI1");
    Peripheral_Functions_Dispose[PERIPHERAL_TYPE_ANALOG_INPUT](&p->kind);
    ASSERT_EQ(p->kind, nullptr);
    Report(p, Float(2.0f));
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(102, "\"SensorType\": 5")), 0);
    rig.Work(-1, 1.0);
    EXPECT_EQ(rig.OutBool("Error"), 1);
    EXPECT_EQ(rig.OutDec("Output"), 0);
    EXPECT_EQ(p->owner, rig.block->instance);
}

// A new sensor type re-saves the channel once with its measurement and marks
// it for the board; passes after that leave it alone.
TEST_F(HardwareIOTest, AnalogInputResavesTheMeasurementOnce) {
    SchedTestClock clock{1000, 1700000000000ULL};
    FakeController controller;
    Peripheral* p = controller.Add(PERIPHERAL_TYPE_ANALOG_INPUT, 0, PERIPHERAL_DIRECTION_MRSW, "AI1");
    p->syncState = PERIPHERAL_SYNC_DONE;
    uint64_t saved = p->saveTime;
    Report(p, Float(2.0f));
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(102, "\"SensorType\": 2")), 0);
    SchedTestClock::wall += 5000;
    rig.Work(-1, 1.0);
    EXPECT_EQ(p->syncState, PERIPHERAL_SYNC_SEND);
    EXPECT_EQ(p->saveTime, SchedTestClock::wall);
    EXPECT_NE(p->saveTime, saved);
    // The file holds the new measurement.
    ((Peripheral_AnalogInput*)p->kind)->measurement = 9;
    ASSERT_EQ(Peripheral_Load(p), 0);
    EXPECT_EQ(((Peripheral_AnalogInput*)p->kind)->measurement, 2);
    p->syncState = PERIPHERAL_SYNC_DONE;
    uint64_t writes = controller.ram.writes;
    for (int i = 0; i < 20; i++) rig.Work(-1, 1.0 + i * 0.02);
    EXPECT_EQ(p->syncState, PERIPHERAL_SYNC_DONE);
    EXPECT_EQ(controller.ram.writes, (int)writes);
    // Another writer changes it back: written again.
    ((Peripheral_AnalogInput*)p->kind)->measurement = 0;
    rig.Work(-1, 2.0);
    EXPECT_EQ(((Peripheral_AnalogInput*)p->kind)->measurement, 2);
    EXPECT_EQ(p->syncState, PERIPHERAL_SYNC_SEND);
}

// The 16 bytes the colour LEDs get, by constants and inputs.
TEST_F(HardwareIOTest, RGBBuffer) {
    struct Case {
        const char* constants;
        double effect, speed, brightness; // inputs; NAN: unconnected
        int activate;                     // -1 unconnected
        const char* led1;                 // input text; null unconnected
        const char* bytes;
    };
    const double U = NAN;
    const Case cases[] = {
        {"", U, U, U, -1, nullptr, "0103E8FF000000000000000000000000"},
        {R"("Color_LED1": "#FF8000", "Color_LED4": "#0a0B0c")", U, U, U, -1, nullptr,
         "0103E8FFFF80000000000000000A0B0C"},
        {R"("Speed": 75, "Brightness": 50, "Effect": 3)", U, U, U, -1, nullptr, "03EA607F000000000000000000000000"},
        {R"("Speed": -2, "Brightness": -1)", U, U, U, -1, nullptr, "01000000000000000000000000000000"},
        {R"("Color_LED1": "#FF8000")", U, U, U, 0, nullptr, "00000000000000000000000000000000"},
        {R"("Color_LED1": "#FF8000")", U, U, U, 1, nullptr, "0103E8FFFF8000000000000000000000"},
        {"", U, U, U, -1, "FF8000", "0103E8FF000000000000000000000000"},
        {"", U, U, U, -1, "FF80001", "0103E8FF000000000000000000000000"},
        {"", U, U, U, -1, "#FF80", "0103E8FF000000000000000000000000"},
        {"", U, U, U, -1, "#GG8000", "0103E8FF008000000000000000000000"},
        {"", U, U, U, -1, "#FF:8000", "0103E8FFFF0000000000000000000000"},
        {"", U, U, U, -1, "#123456789ABCDEF", "0103E8FF123456000000000000000000"},
        {"", 300, 2.5, 150, -1, nullptr, "2C09C4FF000000000000000000000000"},
        {"", -4, 1e300, -1e300, -1, nullptr, "00EA6000000000000000000000000000"},
        {"", U, U, U, -1, nullptr, "0103E8FF000000000000000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.constants) + " / " + (c.led1 ? c.led1 : "-"));
        FakeController controller;
        Peripheral* p = controller.Add(PERIPHERAL_TYPE_RGB, 0, PERIPHERAL_DIRECTION_MWSR, "INT/Logo");
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Block(105, c.constants)), 0);
        if (!std::isnan(c.effect)) rig.Dec("Effect") = c.effect;
        if (!std::isnan(c.speed)) rig.Dec("Speed") = c.speed;
        if (!std::isnan(c.brightness)) rig.Dec("Brightness") = c.brightness;
        if (c.activate >= 0) rig.Bool("Activate") = (uint8_t)c.activate;
        if (c.led1) rig.Str("Color_LED1", c.led1);
        rig.Work(-1, 1.0);
        EXPECT_EQ(p->value.type, COMVALUE_BUFFER);
        EXPECT_EQ(Hex(p->value), c.bytes);
    }
}

// Inputs that were connected stay in force after they are disconnected; NaN
// inputs become 0; channel 1 is the knob, channel 2 nothing.
TEST_F(HardwareIOTest, RGBInputsReplaceTheConstantsAndChannels) {
    FakeController controller;
    Peripheral* logo = controller.Add(PERIPHERAL_TYPE_RGB, 0, PERIPHERAL_DIRECTION_MWSR, "INT/Logo");
    Peripheral* knob = controller.Add(PERIPHERAL_TYPE_RGB, 1, PERIPHERAL_DIRECTION_MWSR, "INT/Knob");
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Block(105, R"("Speed": 5, "Effect": 2)")), 0);
    rig.Dec("Speed") = 2;
    rig.Dec("Effect") = NAN;
    rig.Work(-1, 1.0);
    EXPECT_EQ(Hex(logo->value).substr(0, 6), "0007D0");
    rig.Unwire("Speed");
    rig.Unwire("Effect");
    rig.Work(-1, 1.02);
    EXPECT_EQ(Hex(logo->value).substr(0, 6), "0007D0") << "the inputs' last values stay";
    rig.Dec("Speed") = NAN;
    rig.Dec("Brightness") = NAN;
    rig.Work(-1, 1.04);
    EXPECT_EQ(Hex(logo->value).substr(0, 8), "00000000") << "NaN becomes 0";
    rig.Unload();

    LogicBlockRig k(false);
    ASSERT_EQ(k.Load(Block(105, R"("Channel": 1, "Color_LED2": "#010203")")), 0);
    k.Work(-1, 1.0);
    EXPECT_EQ(knob->owner, k.block->instance);
    EXPECT_EQ(Hex(knob->value), "0103E8FF000000010203000000000000");
    k.Unload();

    LogicBlockRig none(false);
    ASSERT_EQ(none.Load(Block(105, R"("Channel": 2)")), 0);
    knob->value = ComValue{};
    for (int i = 0; i < 5; i++) none.Work(-1, 1.0 + i);
    EXPECT_EQ(logo->owner, nullptr);
    EXPECT_EQ(knob->owner, nullptr);
    EXPECT_EQ(knob->value.type, COMVALUE_NONE);
}

TEST(HardwareIOBlocks, Ports) {
    struct Case {
        int type;
        std::vector<LogicBlockRig::Port> inputs, outputs;
    };
    const Case cases[] = {
        {101, {}, {{"BOOL", "Output"}, {"BOOL", "Overriden"}, {"BOOL", "Error"}}},
        {102, {}, {{"DEC", "Output"}, {"DEC", "Raw"}, {"BOOL", "Overriden"}, {"BOOL", "Error"}}},
        {103, {{"BOOL", "Input"}}, {{"BOOL", "Feedback"}, {"BOOL", "Overriden"}, {"BOOL", "Error"}}},
        {104, {{"DEC", "Input"}}, {{"DEC", "Feedback"}, {"BOOL", "Overriden"}, {"BOOL", "Error"}}},
        {105,
         {{"BOOL", "Activate"}, {"DEC", "Effect"}, {"DEC", "Speed"}, {"DEC", "Brightness"}, {"STRING", "Color_LED1"},
          {"STRING", "Color_LED2"}, {"STRING", "Color_LED3"}, {"STRING", "Color_LED4"}},
         {}},
        {106, {{"BOOL", "Input"}}, {{"BOOL", "Feedback"}, {"BOOL", "Overriden"}, {"BOOL", "Error"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Block(c.type, "")), 0);
        rig.ExpectPortsExactly(c.inputs, c.outputs);
        void* out = nullptr;
        void** slot = nullptr;
        if (c.outputs.empty()) {
            EXPECT_FALSE(LogicBlock_GetOutput(rig.block, "BOOL", "Error", &out));
        }
        if (c.inputs.empty()) {
            EXPECT_FALSE(LogicBlock_GetInput(rig.block, "BOOL", "Input", &slot));
        }
        EXPECT_EQ(rig.block->divider, 0);
    }
}
