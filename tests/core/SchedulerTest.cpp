// Timer list: one-shot and repeating timers on both clocks, alignment, removal,
// and the "Scheduler" task driven through the real scheduler with injected time.
#include "SchedTestClock.h"
#include "TestSupport.h"

#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"

#include <ctime>
#include <vector>

namespace {

struct Fired {
    void* context;
    uint64_t mono, wall, due;
};
std::vector<Fired> g_fired;

int Record(void* context, uint64_t mono, uint64_t wall, uint64_t due) {
    g_fired.push_back({context, mono, wall, due});
    return 7; // ignored
}

uint64_t Utc(int y, int mo, int d, int h, int mi, int s) {
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return (uint64_t)timegm(&t) * 1000;
}

constexpr uint64_t kDay = 86400000, kYear = 365 * kDay;

struct SchedulerTest : ::testing::Test {
    SchedTestClock clock{5000000, Utc(2024, 3, 14, 10, 7, 30)};
    int a = 0, b = 0;
    void SetUp() override {
        g_fired.clear();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_EQ(Scheduler_Initialize(), 0);
    }
    void TearDown() override {
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
    }
    // One turn of the "Scheduler" task (the only round-robin task) at this monotonic time.
    static void Turn(uint64_t mono) {
        SchedTestClock::mono = mono;
        StateMachineWorker_Work(&mono);
    }
};

} // namespace

TEST_F(SchedulerTest, InitializeCreatesTheTaskOnceAndFailsCleanly) {
    EXPECT_EQ(Scheduler_Initialize(), 1);
    ASSERT_NE(g_Scheduler, nullptr);
    EXPECT_STREQ(g_Scheduler->task->name.buffer, "Scheduler");
    EXPECT_EQ(g_Scheduler->task->context2, g_Scheduler);

    Scheduler_Dispose();
    Turn(5000000); // unlinks the deleted task
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 0);
    struct Row {
        uint32_t failAt;
        int result;
    } rows[] = {{1, -1}, {2, -2}, {3, -2}, {4, -2}}; // record, task record, task name, list node
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failAt);
        WAllocator_FailAfter(row.failAt);
        EXPECT_EQ(Scheduler_Initialize(), row.result);
        WAllocator_FailAfter(0);
        EXPECT_EQ(g_Scheduler, nullptr);
    }
    EXPECT_EQ(Scheduler_New(&a, Record, 10, 0), nullptr); // no list: refused, not a crash
    EXPECT_EQ(Scheduler_Remove(&a), 1);
    EXPECT_EQ(Scheduler_Initialize(), 0);
}

TEST_F(SchedulerTest, OneShotFiresOnceAtTheFirstTurnAfterItsDelay) {
    ASSERT_NE(Scheduler_New(&a, Record, 1000, 0), nullptr);
    EXPECT_EQ(Scheduler_Get(&a)->due, 5001000u);
    Turn(5000999);
    EXPECT_TRUE(g_fired.empty());
    Turn(5001003);
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].context, &a);
    EXPECT_EQ(g_fired[0].mono, 5001003u);
    EXPECT_EQ(g_fired[0].wall, SchedTestClock::wall);
    EXPECT_EQ(g_fired[0].due, 0u);
    EXPECT_EQ(Scheduler_Get(&a), nullptr);
    Turn(9000000);
    EXPECT_EQ(g_fired.size(), 1u);
}

TEST_F(SchedulerTest, TwoOneShotsDueTogetherFireInConsecutiveTurns) {
    Scheduler_New(&a, Record, 10, 0);
    Scheduler_New(&b, Record, 10, 0);
    Turn(5000100);
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].context, &a);
    Turn(5000100);
    ASSERT_EQ(g_fired.size(), 2u);
    EXPECT_EQ(g_fired[1].context, &b);
}

TEST_F(SchedulerTest, RepeatingEntryThatFellBehindCatchesUpOneIntervalPerTurn) {
    uint64_t w0 = SchedTestClock::wall;
    ASSERT_NE(Scheduler_New(&a, Record, 1000, SCHEDULER_FLAG_WALL | SCHEDULER_FLAG_REPEAT), nullptr);
    SchedTestClock::wall = w0 + 5500; // the wall clock jumped
    for (int i = 0; i < 7; i++)
        Turn(5000000 + i);
    ASSERT_EQ(g_fired.size(), 5u);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(g_fired[i].due, w0 + 2000 + 1000 * i);
    EXPECT_NE(Scheduler_Get(&a), nullptr);

    // A monotonic entry does not care about the wall clock.
    Scheduler_Remove(&a);
    SchedTestClock::mono = 5000000;
    Scheduler_New(&b, Record, 1000, SCHEDULER_FLAG_REPEAT);
    SchedTestClock::wall += 100 * kDay;
    Turn(5000999);
    EXPECT_EQ(g_fired.size(), 5u);
    Turn(5001000);
    ASSERT_EQ(g_fired.size(), 6u);
    EXPECT_EQ(g_fired[5].due, 5002000u);
}

TEST_F(SchedulerTest, AlignedRepeatingWallTimerFiresOnQuarterHours) {
    ASSERT_NE(
        Scheduler_New(&a, Record, 900000, SCHEDULER_FLAG_WALL | SCHEDULER_FLAG_REPEAT | SCHEDULER_FLAG_ALIGN),
        nullptr);
    EXPECT_EQ(Scheduler_Get(&a)->due, Utc(2024, 3, 14, 10, 15, 0));
    SchedTestClock::wall = Utc(2024, 3, 14, 10, 14, 59) + 999;
    Turn(5000001);
    EXPECT_TRUE(g_fired.empty());
    SchedTestClock::wall = Utc(2024, 3, 14, 10, 15, 0) + 250; // a late turn still aligns the next due
    Turn(5000002);
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].due, Utc(2024, 3, 14, 10, 30, 0));
}

TEST_F(SchedulerTest, AlignGivesTheNextMultipleWithinItsPeriod) {
    struct Row {
        const char* name;
        uint64_t t, interval, expected;
    } rows[] = {
        {"15 min at 10:07:30", Utc(2024, 3, 14, 10, 7, 30), 900000, Utc(2024, 3, 14, 10, 15, 0)},
        {"15 min at 10:59:59", Utc(2024, 3, 14, 10, 59, 59), 900000, Utc(2024, 3, 14, 11, 0, 0)},
        {"15 min on a boundary", Utc(2024, 3, 14, 10, 15, 0), 900000, Utc(2024, 3, 14, 10, 30, 0)},
        {"7 min at :56 gives the full hour", Utc(2024, 3, 14, 10, 56, 0), 420000, Utc(2024, 3, 14, 11, 0, 0)},
        {"1 s", 1234567, 1000, 1235000},
        {"250 ms", 1234567, 250, 1234750},
        {"1 min", Utc(2024, 3, 14, 10, 7, 30), 60000, Utc(2024, 3, 14, 10, 8, 0)},
        {"6 h", Utc(2024, 3, 14, 13, 0, 0), 6 * 3600000ull, Utc(2024, 3, 14, 18, 0, 0)},
        {"a day: 00:00 UTC", Utc(2024, 3, 14, 10, 7, 30), kDay, Utc(2024, 3, 15, 0, 0, 0)},
        {"a week: Thursday 00:00 UTC", Utc(2024, 3, 12, 10, 0, 0), 7 * kDay, Utc(2024, 3, 14, 0, 0, 0)},
        {"30 days from the epoch", 45 * kDay, 30 * kDay, 60 * kDay},
        {"365 days from the epoch", 400 * kDay, kYear, 2 * kYear},
        {"2 years: its own multiple", 3 * kYear, 2 * kYear, 4 * kYear},
        {"interval 0", 1234567, 0, 1234567},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Scheduler_Align(row.t, row.interval), row.expected);
    }
}

TEST_F(SchedulerTest, AlignmentWithIntervalZeroIsRefused) {
    Test_LogCapture log;
    EXPECT_EQ(Scheduler_New(&a, Record, 0, SCHEDULER_FLAG_ALIGN | SCHEDULER_FLAG_REPEAT), nullptr);
    EXPECT_EQ(g_Scheduler->list.count, 0);
    EXPECT_TRUE(log.contains("alignment needs an interval of at least 1 ms"));
    EXPECT_NE(Scheduler_New(&a, Record, 0, 0), nullptr); // unaligned 0 is simply due at once
    Turn(5000000);
    EXPECT_EQ(g_fired.size(), 1u);
}

TEST_F(SchedulerTest, AlignedRepeatingTimerBeyond365DaysIsKept) {
    uint64_t interval = 400 * kDay;
    ASSERT_NE(Scheduler_New(&a, Record, interval,
                            SCHEDULER_FLAG_WALL | SCHEDULER_FLAG_REPEAT | SCHEDULER_FLAG_ALIGN),
              nullptr);
    uint64_t due = Scheduler_Get(&a)->due;
    EXPECT_GT(due, SchedTestClock::wall);
    EXPECT_EQ(due % interval, 0u);
    Turn(5000000);
    EXPECT_TRUE(g_fired.empty()); // not due yet, not fired on every turn
    SchedTestClock::wall = due;
    Turn(5000001);
    ASSERT_EQ(g_fired.size(), 1u);
    ASSERT_NE(Scheduler_Get(&a), nullptr);
    EXPECT_EQ(Scheduler_Get(&a)->due, due + interval);
}

TEST_F(SchedulerTest, GetAndRemoveByContext) {
    Scheduler_New(&a, Record, 100, SCHEDULER_FLAG_REPEAT);
    Scheduler_New(&b, Record, 100, SCHEDULER_FLAG_REPEAT);
    EXPECT_EQ(Scheduler_Get(&b)->context, &b);
    EXPECT_EQ(Scheduler_Remove(&a), 0);
    EXPECT_EQ(Scheduler_Remove(&a), 1);
    EXPECT_EQ(Scheduler_Get(&a), nullptr);
    EXPECT_EQ(g_Scheduler->list.count, 1);
}

TEST_F(SchedulerTest, CallbackRemovingEntriesDuringTheWalk) {
    static int self, next, other;
    // Removing the entry after it: the walk goes on to the one after that in the same turn.
    auto removeNext = [](void*, uint64_t, uint64_t, uint64_t) -> int { return Scheduler_Remove(&next); };
    // Removing itself: freed once its callback has returned, which ends the turn.
    auto removeSelf = [](void* ctx, uint64_t, uint64_t, uint64_t) -> int { return Scheduler_Remove(ctx); };
    Scheduler_New(&self, removeNext, 10, SCHEDULER_FLAG_REPEAT);
    Scheduler_New(&next, Record, 10, SCHEDULER_FLAG_REPEAT);
    Scheduler_New(&b, Record, 10, SCHEDULER_FLAG_REPEAT);
    Turn(5000010);
    EXPECT_EQ(g_Scheduler->list.count, 2);
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].context, &b);

    Scheduler_Remove(&self);
    Scheduler_New(&other, removeSelf, 10, SCHEDULER_FLAG_REPEAT); // now after b
    Scheduler_New(&a, Record, 10, SCHEDULER_FLAG_REPEAT);
    Turn(5000020); // b fires, other removes itself and ends the turn before a
    EXPECT_EQ(Scheduler_Get(&other), nullptr);
    ASSERT_EQ(g_fired.size(), 2u);
    Turn(5000030);
    ASSERT_EQ(g_fired.size(), 4u);
    EXPECT_EQ(g_fired[3].context, &a);
}

TEST_F(SchedulerTest, WrongTaskContextIsLoggedAndIgnored) {
    Test_LogCapture log;
    Scheduler_New(&a, Record, 0, 0);
    StateMachineTask fake{};
    fake.context = fake.context2 = &a;
    Scheduler_Work(&fake, 9000000);
    EXPECT_TRUE(log.contains("{ERR}{Scheduler} Scheduler_Work: Invalid StateMachineTask context!"))
        << log.text;
    EXPECT_TRUE(g_fired.empty());
}

TEST_F(SchedulerTest, DisposeFreesEntriesAndRetiresTheTask) {
    Scheduler_New(&a, Record, 100, SCHEDULER_FLAG_REPEAT);
    Scheduler_New(&b, Record, 100, 0);
    StateMachineTask* task = g_Scheduler->task;
    Scheduler_Dispose();
    EXPECT_EQ(g_Scheduler, nullptr);
    EXPECT_EQ(task->deleted, 1);
    Turn(9000000);
    EXPECT_TRUE(g_fired.empty());
    ASSERT_EQ(Scheduler_Initialize(), 0); // for the fixture's own Dispose
}
