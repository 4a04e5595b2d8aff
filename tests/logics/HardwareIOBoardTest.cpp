// The I/O board blocks against the controller and the board stand-in: the
// settings the AnalogInput block writes reach the board once, and the board's
// catalogue shrinks and grows under a running logic.
#include "LogicBlockRig.h"
#include "hardware/BoardRig.h"

#include "hardware/AnalogInput.h"

#include <string>

using namespace brig;

namespace {

constexpr char kDocument[] = R"({"version": 3, "id": "1a2b3c4d-0000-4000-8000-00000000a001", "name": "Board",
 "block": [
  {"id": 1, "type": 101, "uuid": "1a2b3c4d-0000-4000-8000-00000000b001", "constant": {"Channel": 0}},
  {"id": 2, "type": 103, "uuid": "1a2b3c4d-0000-4000-8000-00000000b002", "constant": {"Channel": 0},
   "input": [{"type": "BOOL", "name": "Input", "output": "Output", "block": 1}]},
  {"id": 3, "type": 102, "uuid": "1a2b3c4d-0000-4000-8000-00000000b003", "constant": {"SensorType": 2}},
  {"id": 4, "type": 104, "uuid": "1a2b3c4d-0000-4000-8000-00000000b004",
   "input": [{"type": "DEC", "name": "Input", "output": "Raw", "block": 3}]}
 ]})";

// The standard board synced, with a logic of the four blocks beside it that
// runs on every other pass of the rig (20 ms).
struct LogicOnBoard : BoardRig {
    LogicBlockRig logic{false};
    double seconds = 1.0;
    uint64_t passes = 0;
    LogicOnBoard() {
        StandardBoard(&sim, WALL0 - 5000);
        EXPECT_EQ(Start(), 0);
        EXPECT_TRUE(RunUntil([&] { return AllSynced(); }));
        EXPECT_EQ(logic.LoadDocument(kDocument), 0);
    }
    ~LogicOnBoard() { logic.Unload(); }
    void Pass(uint64_t ms = 10) {
        Step(ms);
        if (++passes % 2 == 0) Logic_Work(logic.logic, -1, seconds += 0.02);
    }
    template <typename F> bool PassUntil(F done, uint64_t limit = 5000) {
        for (uint64_t t = 0; t < limit; t += 10) {
            Pass();
            if (done()) return true;
        }
        return done();
    }
    uint8_t OutBool(uint32_t id, const char* name) {
        void* at = nullptr;
        EXPECT_TRUE(LogicBlock_GetOutput(Logic_GetBlock(logic.logic, id), LOGIC_KIND_BOOL, name, &at));
        return at ? *(uint8_t*)at : 0xFF;
    }
    double OutDec(uint32_t id, const char* name) {
        void* at = nullptr;
        EXPECT_TRUE(LogicBlock_GetOutput(Logic_GetBlock(logic.logic, id), LOGIC_KIND_DEC, name, &at));
        return at ? *(double*)at : NAN;
    }
    // A newer record of the board with `channels` channels, sent as the board's own request.
    void BoardCatalogue(size_t channels) {
        sim.channels.resize(channels, Channel("AnalogOutput", 0, "MWSR", "AO1", WALL0 - 5000));
        sim.device.saveTime = SchedTestClock::wall;
        BoardSim_SendDevice(&sim);
    }
};

} // namespace

// The sensor type's measurement (mA) goes into the channel's settings once:
// one "Peripheral" request reaches the board, which keeps the new record.
TEST_F(BoardTest, AnalogInputMeasurementReachesTheBoardOnce) {
    LogicOnBoard rig;
    size_t from = rig.sim.log.size();
    for (int i = 0; i < 300; i++) rig.Pass();
    EXPECT_EQ(rig.Sent("Peripheral", from).size(), 1u);
    EXPECT_EQ(rig.AnswerCode("Peripheral", true, from), 0) << "the board took the newer record";
    ASSERT_GE(rig.sim.channels[2].kind.size(), 2u);
    EXPECT_EQ(rig.sim.channels[2].kind[1], PERIPHERAL_MEASUREMENT_MA);
    EXPECT_TRUE(rig.AllSynced());
}

// The board drops its analog channels while the logic runs and owns them:
// their blocks show "not found" (the let-go records are freed at their
// release, never read again) and bind again once the board has them back.
TEST_F(BoardTest, CatalogueShrinksUnderARunningLogic) {
    LogicOnBoard rig;
    ComValue four = V("FLOAT(4.0)"), six = V("FLOAT(6.0)");
    ASSERT_EQ(BoardSim_SetInput(&rig.sim, 2, &four), 0);
    ASSERT_TRUE(rig.PassUntil([&] { return rig.OutDec(3, "Raw") == 4.0; }));
    ASSERT_TRUE(rig.PassUntil([&] { return S(rig.sim.channels[3].output) == "FLOAT(4.00)"; }));
    EXPECT_NE(rig.P(3)->owner, nullptr);

    rig.BoardCatalogue(2);
    ASSERT_TRUE(rig.PassUntil([&] { return rig.hw()->peripherals.count == 2; }));
    for (int i = 0; i < 10; i++) rig.Pass();
    EXPECT_EQ(rig.OutBool(3, "Error"), 1);
    EXPECT_EQ(rig.OutDec(3, "Raw"), 0);
    EXPECT_EQ(rig.OutBool(4, "Error"), 1);
    EXPECT_EQ(rig.OutDec(4, "Feedback"), 0);
    EXPECT_EQ(rig.OutBool(2, "Error"), 1) << "no board value for the output yet";
    EXPECT_NE(rig.P(1)->owner, nullptr) << "the channels that stay are kept";

    rig.BoardCatalogue(4);
    rig.sim.channels[2] = Channel("AnalogInput", 0, "MRSW", "AI1", WALL0 - 5000);
    ASSERT_TRUE(rig.PassUntil([&] { return rig.hw()->peripherals.count == 4 && rig.P(3)->owner; }));
    ASSERT_EQ(BoardSim_SetInput(&rig.sim, 2, &six), 0);
    ASSERT_TRUE(rig.PassUntil([&] { return rig.OutDec(3, "Raw") == 6.0; }));
    EXPECT_EQ(rig.OutBool(3, "Error"), 0);
    ASSERT_TRUE(rig.PassUntil([&] { return S(rig.sim.channels[3].output) == "FLOAT(6.00)"; }));
}
