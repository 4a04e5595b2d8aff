// The Alarm block (type 502) over the real alarm service, both worked on one
// injected clock (the block's pass, then the service's task): activation
// after the delay with the Delay output counting down, signing and
// unsigning by the Sign input's changes, blocking, the Delay input, two
// blocks with one UUID, and what a restart brings back.
#include "FileTestHelpers.h"
#include "LogicBlockRig.h"

#include "Libs/jansson.h"
#include "core/StateMachineWorker.h"
#include "logics/LogicBlockTypes.h"
#include "logics/Logics_Alarm.h"
#include "points/AlarmDefinition.h"
#include "points/Alarms.h"

#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr uint64_t T0 = 5000000; // monotonic ms

std::string Block(const std::string& constants) {
    return R"({"type": 502, "constant": {)" + constants + "}}";
}

class AlarmBlockTest : public FileTest_InScratchDir {
  protected:
    AlarmBlockTest() : FileTest_InScratchDir("AlarmBlock") {}
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_EQ(Alarms_Initialize(), 0);
        rig = std::make_unique<LogicBlockRig>(false);
    }
    void TearDown() override {
        rig.reset();
        Alarms_Dispose();
        StateMachineWorker_Dispose();
        FileTest_InScratchDir::TearDown();
    }
    // One block pass, then the service's task, `ms` later.
    void Step(uint64_t ms = 100) {
        now += ms;
        rig->Work(tick++, (double)now / 1000.0);
        Alarms_Work(now);
    }
    void Run(uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 100)
            Step();
    }
    // Steps until Active; the time it took (0 when not within `ms`).
    uint64_t UntilActive(uint64_t ms) {
        const uint64_t start = now;
        for (uint64_t t = 0; t < ms; t += 100) {
            Step();
            if (rig->OutBool("Active")) return now - start;
        }
        return 0;
    }
    std::string Outputs() {
        return std::string(rig->OutBool("Active") ? "A" : "-") + (rig->OutBool("Signed") ? "S" : "-") +
               (rig->OutBool("Blocked") ? "B" : "-") + std::to_string((int)rig->OutDec("Counter"));
    }
    static AlarmDefinition* Alarm() { return Alarms_FindDefinition(RIG_BLOCK_UUID); }

    std::unique_ptr<LogicBlockRig> rig;
    uint64_t now = T0;
    int32_t tick = 1;
};

TEST(AlarmBlock, TheTypeIsRegisteredAndItsPortsAreMatchedByNameAndKind) {
    const LogicBlock_Type* type = LogicBlock_FindType(502);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->name, "Alarm");
    EXPECT_EQ(type->create, Logics_Alarm_Initialize);

    LogicBlockRig rig; // no alarm service: the block still loads and works
    ASSERT_EQ(rig.Load(Block("")), 0);
    struct Port {
        const char* kind;
        const char* name;
        bool input;
    } ports[] = {{"BOOL", "State", true},   {"BOOL", "Sign", true},     {"BOOL", "Block", true},
                 {"DEC", "Delay", true},    {"BOOL", "Active", false},  {"BOOL", "Signed", false},
                 {"BOOL", "Blocked", false}, {"DEC", "Counter", false}, {"DEC", "Delay", false}};
    for (const Port& p : ports) {
        SCOPED_TRACE(p.name);
        const char* other = strcmp(p.kind, "BOOL") == 0 ? "DEC" : "BOOL";
        void* out = nullptr;
        void** slot = nullptr;
        if (p.input) {
            EXPECT_TRUE(LogicBlock_GetInput(rig.block, p.kind, p.name, &slot));
            EXPECT_FALSE(LogicBlock_GetInput(rig.block, other, p.name, &slot));
        } else {
            EXPECT_TRUE(LogicBlock_GetOutput(rig.block, p.kind, p.name, &out));
            EXPECT_FALSE(LogicBlock_GetOutput(rig.block, other, p.name, &out));
        }
    }
    void** slot = nullptr;
    EXPECT_FALSE(LogicBlock_GetInput(rig.block, "BOOL", "state", &slot));
    EXPECT_FALSE(LogicBlock_GetInput(rig.block, "BOOL", "Active", &slot));
    rig.Bool("State") = 1;
    rig.Work(1, 10.0);
    EXPECT_EQ(rig.OutBool("Active"), 0);
    EXPECT_EQ(rig.OutDec("Counter"), 0);
}

TEST(AlarmBlock, DelaysAreClampedBeforeTheyAreConverted) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double ms;
        uint32_t expected;
    } delays[] = {{3000, 3000},       {2500.9, 2500}, {-5, 0},          {-0.5, 0},
                  {nan, 0},           {-inf, 0},      {inf, 4294967295u}, {1e12, 4294967295u},
                  {4294967295.0, 4294967295u}, {4294967296.0, 4294967295u}};
    for (const Row& row : delays)
        EXPECT_EQ(Logics_Alarm_DelayMs(row.ms), row.expected) << row.ms;
    struct Now {
        double s;
        uint64_t expected;
    } times[] = {{1.5, 1500}, {0, 0}, {-1, 0}, {nan, 0}, {1e300, UINT64_MAX}, {5000.1234, 5000123}};
    for (const Now& row : times)
        EXPECT_EQ(Logics_Alarm_NowMs(row.s), row.expected) << row.s;
}

TEST_F(AlarmBlockTest, TheAlarmBecomesActiveAfterItsDelayWhileTheDelayOutputCountsDown) {
    ASSERT_EQ(rig->Load(Block(R"("Title": "Boiler", "Description": "no flame", "Delay": 3000)")), 0);
    ASSERT_NE(Alarm(), nullptr);
    EXPECT_STREQ(Alarm()->title, "Boiler");
    EXPECT_STREQ(Alarm()->description, "no flame");
    EXPECT_TRUE(Alarm()->dynamic);
    EXPECT_EQ(Alarm()->delay, 3000u);

    rig->Bool("State") = 1;
    std::vector<double> delays;
    const uint64_t start = now;
    uint64_t active = 0;
    for (int i = 0; i < 60 && !active; i++) {
        Step();
        delays.push_back(rig->OutDec("Delay"));
        if (rig->OutBool("Active")) active = now - start;
    }
    // 3000 ms from the first evaluation, plus up to one evaluation interval
    // and one block pass for the outputs to follow.
    EXPECT_GE(active, 3000u);
    EXPECT_LE(active, 3000u + 1000u + 100u);
    EXPECT_EQ(Outputs(), "A--1");
    // The block reads the alarm before the service's first evaluation, then
    // 100 ms further on each pass.
    ASSERT_GE(delays.size(), 31u);
    EXPECT_EQ(delays[0], 0);
    for (size_t k = 1; k <= 30; k++)
        EXPECT_EQ(delays[k], 3000.0 - 100.0 * (double)k) << k;
    EXPECT_EQ(delays.back(), 0);
}

TEST_F(AlarmBlockTest, SignEdgesSignAndUnsignAndAGoneConditionClearsASignedAlarm) {
    ASSERT_EQ(rig->Load(Block(R"("Delay": 0)")), 0);
    uint8_t& state = rig->Bool("State");
    uint8_t& sign = rig->Bool("Sign");
    state = 1;
    ASSERT_GT(UntilActive(3000), 0u);
    EXPECT_EQ(Outputs(), "A--1");

    sign = 1; // false -> true while active: signed, counter 0
    Step();
    Step();
    EXPECT_EQ(Outputs(), "AS-0");
    sign = 0; // true -> false while still active: the acknowledgement is withdrawn
    Step();
    Step();
    EXPECT_EQ(Outputs(), "A--0");
    sign = 1;
    Step();
    Step();
    EXPECT_EQ(Outputs(), "AS-0");
    state = 0; // the next evaluation clears both
    Run(1100);
    EXPECT_EQ(Outputs(), "---0");
    EXPECT_FALSE(Alarm()->alarming);
}

TEST_F(AlarmBlockTest, ASignWhileInactiveDoesNothingNowOrLater) {
    ASSERT_EQ(rig->Load(Block(R"("Delay": 500)")), 0);
    rig->Bool("Sign") = 1;
    Run(2000);
    EXPECT_EQ(Outputs(), "---0");
    rig->Bool("State") = 1; // Sign held true all along
    ASSERT_GT(UntilActive(5000), 0u);
    Run(2000);
    EXPECT_EQ(Outputs(), "A--1");
}

TEST_F(AlarmBlockTest, BlockedBeforeTheStateTheAlarmNeverBecomesActive) {
    ASSERT_EQ(rig->Load(Block(R"("Delay": 0)")), 0);
    rig->Bool("Block") = 1;
    Step();
    rig->Bool("State") = 1;
    EXPECT_EQ(UntilActive(10000), 0u);
    EXPECT_EQ(Outputs(), "--B0");
    EXPECT_EQ(rig->OutDec("Delay"), 0);
    rig->Bool("Block") = 0; // the delay starts at the next evaluation
    uint64_t took = UntilActive(5000);
    EXPECT_GT(took, 0u);
    EXPECT_LE(took, 2100u);
    EXPECT_EQ(Outputs(), "A--1");
}

TEST_F(AlarmBlockTest, AConnectedDelayInputOverridesTheConstantOnEveryPass) {
    ASSERT_EQ(rig->Load(Block(R"("Delay": 100000)")), 0);
    double& delay = rig->Dec("Delay");
    delay = 1500;
    Step();
    EXPECT_EQ(Alarm()->delay, 1500u);
    Alarms_SetDelay(RIG_BLOCK_UUID, 9); // the stored delay gives way too
    Step();
    EXPECT_EQ(Alarm()->delay, 1500u);
    const struct {
        double in;
        uint32_t ms;
    } rows[] = {{-20, 0}, {std::nan(""), 0}, {1e15, 4294967295u}, {1500, 1500}};
    for (const auto& row : rows) {
        delay = row.in;
        Step();
        EXPECT_EQ(Alarm()->delay, row.ms) << row.in;
    }
    rig->Bool("State") = 1;
    uint64_t took = UntilActive(10000);
    EXPECT_GE(took, 1500u);
    EXPECT_LE(took, 1500u + 1000u + 100u);
}

TEST_F(AlarmBlockTest, TwoBlocksWithOneUUIDShareTheFirstsAlarmAndEitherDisposalRemovesIt) {
    ASSERT_EQ(rig->Load(Block(R"("Title": "first", "Delay": 0)")), 0);
    LogicBlockRig second(false);
    ASSERT_EQ(second.Load(Block(R"("Title": "second", "Delay": 7000)")), 0); // the service refuses its alarm
    EXPECT_STREQ(Alarm()->title, "first");
    EXPECT_EQ(Alarm()->delay, 0u);
    EXPECT_EQ(g_Alarms->definitions.count, 1);

    rig->Bool("State") = 1;
    ASSERT_GT(UntilActive(3000), 0u);
    second.Work(1, (double)now / 1000.0);
    EXPECT_EQ(second.OutBool("Active"), 1); // the second block follows the same alarm

    second.Unload();
    EXPECT_EQ(Alarm(), nullptr);
    Step();
    EXPECT_EQ(Outputs(), "---0");
    EXPECT_EQ(rig->OutDec("Delay"), 0);
}

TEST_F(AlarmBlockTest, ARestartBringsTheAlarmBackAndATrueSignOrBlockActsOnceMore) {
    ASSERT_EQ(rig->Load(Block(R"("Title": "Pump", "Delay": 0)")), 0);
    rig->Bool("State") = 1;
    ASSERT_GT(UntilActive(3000), 0u);
    rig->Bool("Sign") = 1;
    rig->Bool("Block") = 1;
    Step();
    Step();
    ASSERT_EQ(Outputs(), "ASB0");
    // Taken back from elsewhere while the inputs stay true.
    ASSERT_EQ(Alarms_Unsign(RIG_BLOCK_UUID), 0);
    ASSERT_EQ(Alarms_Unblock(RIG_BLOCK_UUID), 0);
    Step();
    EXPECT_EQ(Outputs(), "A--0");

    ASSERT_EQ(rig->Restart(), 0); // the alarm goes with the block and comes back from its file
    ASSERT_NE(Alarm(), nullptr);
    EXPECT_TRUE(Alarm()->alarming);
    EXPECT_FALSE(Alarm()->isSigned);
    Step();
    EXPECT_EQ(Outputs(), "ASB0");
    Step();
    Step();
    EXPECT_EQ(Outputs(), "ASB0"); // once, not at every pass: unsigning sticks now
    ASSERT_EQ(Alarms_Unsign(RIG_BLOCK_UUID), 0);
    Step();
    Step();
    EXPECT_EQ(Outputs(), "A-B0");
}

} // namespace
