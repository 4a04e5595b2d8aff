// Clock and elapsed-time blocks: SystemTime, SystemMonotonic, TimeSinceBoot,
// TimeSinceStart and TimeCounter, with the clocks injected.
#include "FileTestHelpers.h"
#include "LogicBlockRig.h"
#include "SchedTestClock.h"

#include "logics/Logic.h"

#include <cmath>
#include <string>

namespace {

std::string Type(int type, const std::string& extra = "") {
    return "{\"type\": " + std::to_string(type) + (extra.empty() ? "" : ", " + extra) + "}";
}

double Output(LogicBlock* block, const char* name) {
    void* at = nullptr;
    EXPECT_TRUE(LogicBlock_GetOutput(block, "DEC", name, &at)) << name;
    return at ? *(double*)at : -1;
}

} // namespace

TEST(SystemTimeBlock, WallClockSecondsWithMilliseconds) {
    SchedTestClock clock(5000, 1774745999123); // 2026-03-29T00:59:59.123Z
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(603)), 0);
    rig.Work(1, 5.0);
    EXPECT_DOUBLE_EQ(rig.OutDec("Time"), 1774745999.123);
    SchedTestClock::wall += 1500;
    rig.Work(-1, 5.02); // every pass
    EXPECT_DOUBLE_EQ(rig.OutDec("Time"), 1774746000.623);
    SchedTestClock::wall = 0; // a clock never set
    rig.Work(-1, 5.04);
    EXPECT_EQ(rig.OutDec("Time"), 0);
}

// SystemMonotonic and TimeSinceBoot show the pass's time, the same value;
// TimeSinceStart counts from the moment its application was loaded.
TEST(MonotonicBlocks, BootAndStart) {
    SchedTestClock clock(7250, 0);
    LogicBlockRig rig;
    ASSERT_EQ(rig.LoadDocument(R"({"version": 3, "id": "1a2b3c4d-0000-4000-8000-00000000a001", "block": [
        {"id": 1, "type": 604, "uuid": "1a2b3c4d-0000-4000-8000-00000000b001"},
        {"id": 2, "type": 612, "uuid": "1a2b3c4d-0000-4000-8000-00000000b002"},
        {"id": 3, "type": 613, "uuid": "1a2b3c4d-0000-4000-8000-00000000b003"}]})"),
              0);
    LogicBlock* mono = Logic_GetBlock(rig.logic, 1);
    LogicBlock* boot = Logic_GetBlock(rig.logic, 2);
    LogicBlock* start = Logic_GetBlock(rig.logic, 3);
    ASSERT_TRUE(mono && boot && start);
    rig.Work(1, 7.25);
    EXPECT_EQ(Output(mono, "Monotonic"), 7.25);
    EXPECT_EQ(Output(boot, "Time"), 7.25);
    EXPECT_EQ(Output(start, "Time"), 0);
    for (int s = 1; s <= 3; s++) {
        rig.Work(1 + s, 7.25 + s);
        EXPECT_EQ(Output(mono, "Monotonic"), 7.25 + s);
        EXPECT_EQ(Output(boot, "Time"), 7.25 + s);
        EXPECT_DOUBLE_EQ(Output(start, "Time"), s);
    }
}

// Active for 10 s (passes every 20 ms) adds 10 s; an Active that toggles on
// every pass adds nothing; Reset holds the total at 0.
TEST(TimeCounterBlock, CountsTimeActive) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(611)), 0);
    uint8_t& active = rig.Bool("Active");
    double t = 100.0;
    active = 1;
    for (int i = 0; i <= 500; i++, t += 0.02)
        rig.Work(i % 50 == 0 ? i / 50 + 1 : -1, t);
    EXPECT_NEAR(rig.OutDec("Time"), 10.0, 1e-9);
    active = 0;
    rig.Work(-1, t += 5); // off: nothing added, the measurement ends
    for (int i = 0; i < 500; i++, t += 0.02) {
        active = i % 2;
        rig.Work(-1, t);
    }
    EXPECT_NEAR(rig.OutDec("Time"), 10.0, 1e-9);
    active = 7; // not 1: counts as off
    rig.Work(-1, t += 1);
    rig.Work(-1, t += 1);
    EXPECT_NEAR(rig.OutDec("Time"), 10.0, 1e-9);

    uint8_t& reset = rig.Bool("Reset");
    active = 1;
    reset = 1;
    for (int i = 0; i < 10; i++)
        rig.Work(-1, t += 1);
    EXPECT_EQ(rig.OutDec("Time"), 0);
    reset = 0;
    rig.Work(-1, t += 1); // the measurement starts anew
    rig.Work(-1, t += 2);
    EXPECT_NEAR(rig.OutDec("Time"), 2.0, 1e-9);
    rig.Unwire("Active"); // unconnected: the total stays
    rig.Work(-1, t += 50);
    EXPECT_NEAR(rig.OutDec("Time"), 2.0, 1e-9);
}

// The total is stored on ticks and a restart goes on from it; the time
// between (the device off) is not counted. A clock that steps back adds nothing.
TEST(TimeCounterBlock, ContinuesAfterRestart) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(611, R"("constant": {"Persistent": false})")), 0);
    uint8_t& active = rig.Bool("Active");
    active = 1;
    rig.Work(1, 10.0);
    rig.Work(-1, 12.0);
    EXPECT_NEAR(rig.OutDec("Time"), 2.0, 1e-9);
    rig.Work(-1, 15.0);
    rig.Work(-1, 20.0);                                    // between ticks: counted, not stored
    EXPECT_EQ(rig.StorageText(), "{\n\t\"time\": 0.0\n}"); // the store of tick 1, written on the next pass
    rig.Work(2, 20.0);
    rig.Work(-1, 80.0); // the interval flush
    EXPECT_EQ(rig.StorageText(), "{\n\t\"time\": 10.0\n}");
    active = 0;
    rig.Work(3, 80.5);

    ASSERT_EQ(rig.Restart(), 0);
    EXPECT_EQ(rig.OutDec("Time"), 10.0);
    active = 1;
    rig.Work(1, 5000.0); // first pass after the restart only starts the measurement
    EXPECT_EQ(rig.OutDec("Time"), 10.0);
    rig.Work(-1, 5004.0);
    EXPECT_NEAR(rig.OutDec("Time"), 14.0, 1e-9);
    rig.Work(-1, 4000.0); // back in time
    EXPECT_NEAR(rig.OutDec("Time"), 14.0, 1e-9);
    rig.Work(-1, 4001.0);
    EXPECT_NEAR(rig.OutDec("Time"), 15.0, 1e-9);
}

// A total that is no longer finite stays the output but is not stored: the
// last finite one stays in the file, and it is logged once.
TEST(TimeCounterBlock, TotalThatIsNotFiniteIsNotStored) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(611)), 0);
    FileTest_Write(rig.StoragePath(), R"({"time": 1.7e308})");
    ASSERT_EQ(rig.Restart(), 0);
    EXPECT_EQ(rig.OutDec("Time"), 1.7e308);
    rig.Bool("Active") = 1;
    rig.Work(1, 1.0);
    rig.Work(2, 1.7e308); // a monotonic clock of no real machine
    EXPECT_TRUE(std::isinf(rig.OutDec("Time")));
    for (int i = 3; i < 6; i++)
        rig.Work(i, 1.7e308 + i);
    rig.Work(-1, 1.75e308);
    EXPECT_EQ(rig.StorageText(), R"({"time": 1.7e308})");
    size_t first = rig.log.text.find("is not stored");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(rig.log.text.find("is not stored", first + 1), std::string::npos);
}
