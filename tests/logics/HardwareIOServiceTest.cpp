// End to end: a logic application registered with the Logics service, its
// DigitalInput wired to a DigitalOutput, running beside the hardware service
// with the board stand-in on a pseudo-terminal. A board input comes back as
// the output's value message; the hardware service stopping and starting
// under the running logic.
#include "hardware/HardwareServiceRig.h"

#include "logics/Logic.h"
#include "logics/LogicBlock.h"
#include "logics/LogicRegistration.h"
#include "logics/Logics.h"
#include "logics/LogicsService.h"

#include <string>

using namespace brig;

namespace {

constexpr char kApp[] = "a0a0a0a0-1111-4222-8333-0000000000e1";
constexpr char kDocument[] = R"({"version": 3, "id": "a0a0a0a0-1111-4222-8333-0000000000e1", "name": "Board",
 "block": [
  {"id": 1, "type": 101, "uuid": "5c0c0c0c-0040-4000-8000-000000000001", "constant": {"Channel": 0}},
  {"id": 2, "type": 103, "uuid": "5c0c0c0c-0040-4000-8000-000000000002", "constant": {"Channel": 0},
   "input": [{"type": "BOOL", "name": "Input", "output": "Output", "block": 1}]}
 ]})";
constexpr uint64_t kStepMs = 5;

struct LogicServiceRig : ServiceRig {
    LogicServiceRig() { EXPECT_EQ(LogicsService_Initialize(), 0); }
    ~LogicServiceRig() {
        LogicsService_Dispose();
        LogicRegistration_Set(nullptr);
    }
    Peripheral* P(uint16_t index) const { return Hardware_GetPeripheral(g_Hardware, index); }
    Logic* App() const {
        Logics* manager = g_LogicsService ? g_LogicsService->manager : nullptr;
        if (!manager) return nullptr;
        for (LinkedList_Node* n = manager->applications.head; n; n = n->next)
            if (Logic* logic = (Logic*)n->item; std::string(logic->uuid.text) == kApp) return logic;
        return nullptr;
    }
    uint8_t Out(uint32_t block, const char* name) const {
        void* at = nullptr;
        Logic* logic = App();
        LogicBlock* b = logic ? Logic_GetBlock(logic, block) : nullptr;
        return b && LogicBlock_GetOutput(b, LOGIC_KIND_BOOL, name, &at) ? *(uint8_t*)at : 0xFF;
    }
    // Controller value messages for the output channel since log position `from`.
    size_t OutputValues(size_t from) const {
        size_t n = 0;
        for (size_t i = from; i < sim.log.size(); i++) {
            const BoardSimMessage& m = sim.log[i];
            n += !m.fromBoard && m.type == ComMessage_Type_UnAck && m.method.empty() && m.function.empty() &&
                 m.payload.size() >= 2 && m.payload[0] == 0 && m.payload[1] == 1;
        }
        return n;
    }
};

class HardwareIOServiceTest : public FileTest_InScratchDir {
  protected:
    HardwareIOServiceTest() : FileTest_InScratchDir("HardwareIOService") {}
};

} // namespace

TEST_F(HardwareIOServiceTest, BoardInputReachesTheBoardOutputThroughALogic) {
    LogicServiceRig rig;
    if (!rig.ready) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    ASSERT_EQ(HardwareService_Initialize(), 0);
    ASSERT_TRUE(rig.Up());
    json_t* doc = J(kDocument);
    ASSERT_EQ(LogicsService_RegisterLogic(kApp, "Board", doc), 0);
    jansson_decref(doc);
    ASSERT_NE(rig.App(), nullptr);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.P(1)->owner != nullptr && rig.P(0)->owner != nullptr; }, 2000));
    ASSERT_TRUE(rig.RunUntil([&] { return S(rig.sim.channels[1].output) == "BOOL(False)"; }, 2000));

    // One pass of the logic's task is one round of the scheduler's round-robin
    // tasks (one task a step); the link time is a pump of the stand-in each
    // way and the controller's turn, which comes within a round.
    uint64_t round = kStepMs * (uint64_t)g_StateMachineWorker.tasks.count;
    uint64_t bound = round + round + 2 * kStepMs;
    bool first = true;
    for (bool on : {true, false, true}) {
        SCOPED_TRACE(on);
        size_t from = rig.sim.log.size();
        ComValue v = V(on ? "BOOL(true)" : "BOOL(false)");
        uint64_t start = rig.now;
        ASSERT_EQ(BoardSim_SetInput(&rig.sim, 0, &v), 0);
        ASSERT_TRUE(rig.RunUntil([&] { return rig.OutputValues(from) > 0; }, 1000));
        EXPECT_LE(rig.now - start, bound) << "round " << round << " ms";
        EXPECT_EQ(S(rig.sim.channels[1].output), on ? "BOOL(True)" : "BOOL(False)");
        // Feedback is what the board reports of the output, nothing before it does.
        if (first) {
            EXPECT_EQ(rig.Out(2, "Error"), 1);
            EXPECT_EQ(rig.Out(2, "Feedback"), 0);
        }
        first = false;
        ASSERT_EQ(BoardSim_SetInput(&rig.sim, 1, &v), 0);
        ASSERT_TRUE(rig.RunUntil([&] { return rig.Out(2, "Feedback") == (on ? 1 : 0) && rig.Out(2, "Error") == 0; },
                                 1000));
    }
    // Idle: the logic sends nothing new (the controller's periodic resend aside).
    size_t from = rig.sim.log.size();
    rig.Run(HARDWARE_VALUE_RESEND_MS / 2);
    EXPECT_LE(rig.OutputValues(from), 1u);
}

// The hardware service stops while the logic runs: the blocks show "no
// controller" (the output's Feedback kept), bind again when it starts, and
// unregistering the logic afterwards touches no freed record.
TEST_F(HardwareIOServiceTest, HardwareServiceStoppedUnderARunningLogic) {
    LogicServiceRig rig;
    if (!rig.ready) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    ASSERT_EQ(HardwareService_Initialize(), 0);
    ASSERT_TRUE(rig.Up());
    json_t* doc = J(kDocument);
    ASSERT_EQ(LogicsService_RegisterLogic(kApp, "Board", doc), 0);
    jansson_decref(doc);
    ComValue on = V("BOOL(true)");
    ASSERT_EQ(BoardSim_SetInput(&rig.sim, 0, &on), 0);
    ASSERT_EQ(BoardSim_SetInput(&rig.sim, 1, &on), 0);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Out(1, "Output") == 1 && rig.Out(2, "Feedback") == 1; }, 2000));

    Service_Disable(rig.S());
    ASSERT_TRUE(rig.Down());
    ASSERT_EQ(g_Hardware, nullptr);
    rig.Run(200);
    EXPECT_EQ(rig.Out(1, "Error"), 1);
    EXPECT_EQ(rig.Out(1, "Output"), 0);
    EXPECT_EQ(rig.Out(2, "Error"), 1);
    EXPECT_EQ(rig.Out(2, "Feedback"), 1) << "kept without a controller";

    Service_Enable(rig.S());
    ASSERT_TRUE(rig.Up());
    rig.sim.reportPeriodMs = 100; // the board reports its inputs again
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Out(1, "Output") == 1 && rig.Out(1, "Error") == 0; }, 3000));
    EXPECT_NE(rig.P(0)->owner, nullptr);

    // Stopped again, then the logic goes before the controller comes back.
    Service_Disable(rig.S());
    ASSERT_TRUE(rig.Down());
    EXPECT_EQ(LogicsService_UnregisterLogic(kApp), 0);
    rig.Run(100);
    EXPECT_EQ(rig.App(), nullptr);
}
