// Values between the board stand-in, the peripherals and the "IO" points:
// inputs through their kind (digital filter, linear scaling, sensor curve),
// outputs from their points to the board at once and then every 10000 ms,
// ownership, and the messages the controller does not take.
#include "BoardRig.h"

#include "FileTestHelpers.h"
#include "hardware/AnalogInput.h"
#include "hardware/SensorCurve.h"

#include <sys/stat.h>

#include <cmath>

using namespace brig;

namespace {

// 0 DO1 output, 1 AI1 linear input, 2 DI1 inverted digital input, 3 PT curve input, 4 AO1 output.
void ValueBoard(BoardSim* sim, uint64_t saveTime) {
    sim->device.saveTime = saveTime;
    sim->channels.clear();
    BoardSim_AddChannel(sim, Channel("DigitalOutput", 0, "MWSR", "DO1", saveTime));
    BoardSim_AddChannel(sim, Channel("AnalogInput", 0, "MRSW", "AI1", saveTime,
                                     R"({"sensor":"Linear","linear":{"inMin":0,"inMax":10,"outMin":0,"outMax":100}})"));
    BoardSim_AddChannel(sim, Channel("DigitalInput", 0, "MRSW", "DI1", saveTime, R"({"inverted":true})"));
    BoardSim_AddChannel(sim, Channel("AnalogInput", 1, "MRSW", "PT", saveTime, R"({"sensor":"PT1000"})"));
    BoardSim_AddChannel(sim, Channel("AnalogOutput", 0, "MWSR", "AO1", saveTime));
    BoardSim_Keep(sim);
}

struct ValueRig : BoardRig {
    ValueRig() {
        mkdir("sensors", 0755);
        FileTest_Write("sensors/PT1000.json", R"({"start":0,"step":10,"values":[1000,1039,1078,1117]})");
        SensorCurve_Dispose();
        ValueBoard(&sim, WALL0 + 5000);
        EXPECT_EQ(Start(), 0);
        EXPECT_TRUE(RunUntil([&] { return AllSynced(); }));
    }
    ~ValueRig() { SensorCurve_Dispose(); }
    std::string Shown(const char* name) {
        VirtualPoint* point = Point(name);
        return point ? S(point->value) : "no point";
    }
};

} // namespace

// The bytes 00 02 09 01 from the board (index 2, BOOL 1) reach the point of
// channel 2 through its inversion; the analog inputs through scaling and curve.
TEST_F(BoardTest, BoardValuesSetTheInputPoints) {
    ValueRig rig;
    BoardSim_Send(&rig.sim, ComMessage_Type_UnAck, "", "", {0x00, 0x02, 0x09, 0x01});
    ComValue raw = V("FLOAT(2.5)");
    BoardSim_SetInput(&rig.sim, 1, &raw);
    ComValue ohm = V("FLOAT(1058.5)");
    BoardSim_SetInput(&rig.sim, 3, &ohm);
    rig.Run(100);
    EXPECT_EQ(S(rig.P(2)->remote), "BOOL(True)");
    EXPECT_EQ(rig.Shown("DI1"), "BOOL(False)"); // inverted
    EXPECT_EQ(rig.Shown("AI1"), "FLOAT(25.00)");
    VirtualPoint* pt = rig.Point("PT");
    ASSERT_NE(pt, nullptr);
    EXPECT_EQ(pt->value.type, COMVALUE_FLOAT);
    EXPECT_NEAR(ComValue_ToDouble(&pt->value), 15.0, 1e-3);
    BoardSim_Send(&rig.sim, ComMessage_Type_UnAck, "", "", {0x00, 0x02, 0x09, 0x00});
    rig.Run(100);
    EXPECT_EQ(rig.Shown("DI1"), "BOOL(True)");
}

// A controller that starts again while the board answers values but not
// "Device" works from its stored settings: inputs reach their points and
// point writes reach the board, while "Device" goes again every 6000 ms.
// The control: with "Device" answered the same holds.
TEST_F(BoardTest, ValuesFlowWhileDeviceIsUnanswered) {
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "Device answered" : "Device unanswered");
        ValueRig rig;
        rig.sim.answerDevice = answered;
        ASSERT_EQ(rig.Restart(), 0);
        size_t from = rig.sim.log.size();
        rig.Run(1500);
        ComValue raw = V("FLOAT(2.5)");
        BoardSim_SetInput(&rig.sim, 1, &raw);
        // The rows share the scratch folder, so the point's stored value too.
        ComValue written = V(answered ? "BOOL(true)" : "BOOL(false)");
        ASSERT_NE(rig.Point("DO1"), nullptr);
        ASSERT_EQ(VirtualPoint_WriteValue(rig.Point("DO1"), &written), 0);
        rig.Run(500);
        EXPECT_EQ(rig.Shown("AI1"), "FLOAT(25.00)");
        EXPECT_EQ(S(rig.sim.channels[0].output), S(written));
        EXPECT_EQ(rig.hw()->synced, answered);
        if (!answered) {
            rig.Run(12000);
            std::vector<BoardSimMessage> sent = rig.Sent("Device", from);
            ASSERT_GE(sent.size(), 3u);
            EXPECT_NEAR((double)(sent[1].at - sent[0].at), 6000, 30);
            EXPECT_NEAR((double)(sent[2].at - sent[1].at), 6000, 30);
            EXPECT_TRUE(rig.Sent("Peripheral", from).empty()) << "settings wait for the device record";
        }
    }
}

// An input the board never reported leaves its point as it was made.
TEST_F(BoardTest, UnreportedInputNeverWritesItsPoint) {
    ValueRig rig;
    const char* names[] = {"AI1", "DI1", "PT"};
    std::string made[3];
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(rig.Point(names[i]), nullptr) << names[i];
        made[i] = S(rig.Point(names[i])->value);
    }
    rig.Run(25000);
    for (int i = 0; i < 3; i++) {
        VirtualPoint* point = rig.Point(names[i]);
        EXPECT_EQ(S(point->value), made[i]) << names[i];
        EXPECT_EQ(point->saveReason, 0) << names[i] << ": never set";
    }
}

// A point write goes to the board at the next chance, then again every 10000 ms.
TEST_F(BoardTest, PointWriteReachesTheBoardAtOnceThenEveryTenSeconds) {
    ValueRig rig;
    rig.Run(500);
    VirtualPoint* point = rig.Point("DO1");
    ASSERT_NE(point, nullptr);
    uint32_t before = rig.sim.channels[0].outputs;
    ComValue on = V("BOOL(true)");
    ASSERT_EQ(VirtualPoint_WriteValue(point, &on), 0);
    uint64_t written = rig.now;
    ASSERT_TRUE(rig.RunUntil([&] { return rig.sim.channels[0].outputs > before; }, 1000, 1));
    EXPECT_LE(rig.now - written, 20u);
    EXPECT_EQ(S(rig.sim.channels[0].output), "BOOL(True)");
    std::vector<uint64_t> times;
    uint32_t seen = rig.sim.channels[0].outputs;
    uint64_t first = rig.now;
    rig.RunUntil([&] {
        if (rig.sim.channels[0].outputs != seen) {
            seen = rig.sim.channels[0].outputs;
            times.push_back(rig.now - first);
        }
        return times.size() >= 2;
    }, 25000);
    ASSERT_EQ(times.size(), 2u);
    // Never sooner; later only by the turns of the other channels' values.
    EXPECT_GE(times[0], 10000u);
    EXPECT_LT(times[0], 10200u);
    EXPECT_GE(times[1] - times[0], 10000u);
    EXPECT_LT(times[1] - times[0], 10200u);
}

// While a block owns the output, its point is not read; the owner's value goes.
TEST_F(BoardTest, OwnedPeripheralIgnoresItsPoint) {
    ValueRig rig;
    Peripheral* out = rig.P(4);
    int owner = 0;
    void* kind = nullptr;
    Test_LogCapture log;
    ASSERT_EQ(Peripheral_TakeOwnership(out, &kind, &owner), 0);
    EXPECT_EQ(kind, out->kind);
    ComValue fromPoint = V("FLOAT(7.0)");
    ASSERT_EQ(VirtualPoint_WriteValue(rig.Point("AO1"), &fromPoint), 0);
    rig.Run(200);
    EXPECT_NE(S(rig.sim.channels[4].output), "FLOAT(7.00)");
    // Said once for the owner, not at every pass of the 200 ms.
    size_t said = 0;
    for (size_t at = 0; (at = log.text.find("Peripheral AO1 is owned", at)) != std::string::npos; ++at) said++;
    EXPECT_EQ(said, 1u);
    ComValue fromOwner = V("FLOAT(3.5)");
    EXPECT_EQ(Peripheral_SetValue(out, &fromOwner), 0);
    EXPECT_EQ(Peripheral_SetValue(out, &fromOwner), 1);
    rig.Run(100);
    EXPECT_EQ(S(rig.sim.channels[4].output), "FLOAT(3.50)");
    EXPECT_EQ(Peripheral_ReleaseOwnership(out, &kind, &owner), 0);
    EXPECT_EQ(kind, nullptr);
}

TEST_F(BoardTest, ValueMessagesTheControllerDoesNotTake) {
    ValueRig rig;
    struct Row {
        const char* name;
        std::vector<uint8_t> body;
        int consumed;
    };
    const Row rows[] = {
        {"known index", {0x00, 0x02, 0x09, 0x01}, 1},
        {"unknown index", {0x00, 0x63, 0x09, 0x01}, 0},
        {"index only", {0x00, 0x02}, 0},
        {"cut value", {0x00, 0x01, 0x0A, 0x40}, 0},
        {"nothing", {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint8_t area[64] = {};
        ComMessage m;
        ComMessage_Clear(&m);
        Buffer_Set(&m.body, area, sizeof area);
        if (!row.body.empty()) Buffer_AddBuffer(&m.body, row.body.data(), (uint32_t)row.body.size());
        EXPECT_EQ(Hardware_MessageReceived(rig.hw(), &m, rig.now), row.consumed);
    }
}

// Value, ownership and remote-value rules of the record itself.
TEST_F(BoardTest, PeripheralValueAndOwnershipRules) {
    ValueRig rig;
    Peripheral* p = rig.P(0);
    ComValue a = V("BOOL(true)");
    p->nextSend = 12345;
    EXPECT_EQ(Peripheral_SetValue(p, &a), 0);
    EXPECT_EQ(p->nextSend, 0u);
    p->nextSend = 12345;
    EXPECT_EQ(Peripheral_SetValue(p, &a), 1);
    EXPECT_EQ(p->nextSend, 12345u);

    ComValue remote = V("FLOAT(1.5)");
    Peripheral* in = rig.P(1);
    Peripheral_SetRemote(in, &remote);
    ComValue got;
    EXPECT_EQ(Peripheral_GetValue(in, COMVALUE_BOOL, &got, 1), -1);
    EXPECT_EQ(S(in->remote), "FLOAT(1.50)"); // nothing cleared
    EXPECT_EQ(Peripheral_GetValue(in, COMVALUE_FLOAT, &got, 1), 0);
    EXPECT_EQ(S(got), "FLOAT(1.50)");
    EXPECT_EQ(in->remote.type, COMVALUE_NONE);
    EXPECT_EQ(S(in->value), "FLOAT(1.50)") << "an input takes the board's value";
    Peripheral_SetRemote(p, &a);
    EXPECT_EQ(S(p->value), "BOOL(True)");
    ComValue off = V("BOOL(false)");
    Peripheral_SetRemote(p, &off);
    EXPECT_EQ(S(p->value), "BOOL(True)") << "an output keeps its own value";

    int first = 0, second = 0;
    EXPECT_EQ(Peripheral_TakeOwnership(p, nullptr, nullptr), 1); // none set, none asked
    EXPECT_EQ(Peripheral_TakeOwnership(p, nullptr, &first), 0);
    EXPECT_EQ(Peripheral_TakeOwnership(p, nullptr, &first), 1);
    EXPECT_EQ(Peripheral_TakeOwnership(p, nullptr, &second), -1);
    EXPECT_EQ(Peripheral_ReleaseOwnership(p, nullptr, &second), -1);
    EXPECT_EQ(Peripheral_ReleaseOwnership(p, nullptr, &first), 0);
    EXPECT_EQ(Peripheral_TakeOwnership(p, nullptr, &second), 0);
    EXPECT_EQ(Peripheral_ReleaseOwnership(p, nullptr, &second), 0);
}

// Disabling a channel takes its point away; a new name or unit makes it anew.
TEST_F(BoardTest, PointFollowsTheSettings) {
    ValueRig rig;
    Peripheral* p = rig.P(1);
    p->flags &= (uint8_t)~PERIPHERAL_FLAG_ENABLED;
    Peripheral_SyncVirtualPoint(p);
    EXPECT_EQ(p->point, nullptr);
    EXPECT_EQ(rig.Point("AI1"), nullptr);
    p->flags |= PERIPHERAL_FLAG_ENABLED;
    Peripheral_SyncVirtualPoint(p);
    ASSERT_NE(rig.Point("AI1"), nullptr);
    EXPECT_STREQ(rig.Point("AI1")->unit, "");
    ((Peripheral_AnalogInput*)p->kind)->unit = 5;
    Peripheral_SyncVirtualPoint(p);
    ASSERT_NE(rig.Point("AI1"), nullptr);
    EXPECT_STREQ(rig.Point("AI1")->unit, "°C");
    strcpy(p->name, "AI-renamed");
    Peripheral_SyncVirtualPoint(p);
    EXPECT_EQ(rig.Point("AI1"), nullptr);
    EXPECT_NE(rig.Point("AI-renamed"), nullptr);
}
