// Cooperative scheduler: step order, suspension, deletion, throttle and the
// statistics table, all on injected clocks; one short real-clock run checks
// that the throttle settles the loop near 50 passes per second.
#include "SchedTestClock.h"
#include "TestSupport.h"

#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"

#include <csignal>
#include <ctime>
#include <fstream>
#include <sstream>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_order;

struct Probe {
    std::string label;
    int calls = 0;
    uint64_t lastNow = 0;
    clock_t cost = 0;                                        // processor ticks one step uses
    std::function<void(StateMachineTask*)> action = nullptr; // run inside the step
};

void Step(StateMachineTask* task, uint64_t now) {
    Probe* p = (Probe*)task->context;
    p->calls++;
    p->lastNow = now;
    g_order.push_back(p->label);
    SchedTestClock::cpu += p->cost;
    if (p->action) p->action(task);
}

struct StateMachineWorkerTest : ::testing::Test {
    SchedTestClock clock{1000000, 1700000000000};
    void SetUp() override {
        g_order.clear();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    }
    void TearDown() override { StateMachineWorker_Dispose(); }
    static StateMachineTask* Task(Probe& p, const char* name = "T", const char* sub = nullptr) {
        return StateMachineWorker_CreateTask(&p, Step, name, sub);
    }
    static uint64_t Work(uint64_t mono) {
        SchedTestClock::mono = mono;
        return StateMachineWorker_Work(&mono);
    }
    static uint32_t Sleep() { return g_StateMachineWorker.throttle.sleep; }
};

} // namespace

TEST_F(StateMachineWorkerTest, EmptyRoundRobinListEndsTheStepWithoutSleeping) {
    Probe prio{"P"};
    StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000);
    EXPECT_EQ(Work(1000123), 1000123u);
    ASSERT_NE(StateMachineWorker_CreatePrio(&prio, Step), nullptr);
    EXPECT_EQ(Work(1000200), 1000200u);
    EXPECT_EQ(prio.calls, 1);
    EXPECT_TRUE(SchedTestClock::sleeps.empty());
    EXPECT_EQ(StateMachineWorker_Work(nullptr), SchedTestClock::mono); // no time given: the clock is read
}

TEST_F(StateMachineWorkerTest, PriorityTasksEveryStepAndOneRoundRobinTaskPerStep) {
    Probe p1{"P1"}, p2{"P2"}, a{"A"}, b{"B"}, c{"C"};
    StateMachineTask* prio = StateMachineWorker_CreatePrio(&p1, Step);
    StateMachineWorker_CreatePrio(&p2, Step);
    Task(a), Task(b), Task(c);
    StateMachineWorker_SuspendTask(prio, 0); // suspension does not apply to priority tasks
    for (int i = 0; i < 4; i++)
        Work(1000000 + i);
    EXPECT_EQ(g_order,
              (std::vector<std::string>{"P1", "P2", "A", "P1", "P2", "B", "P1", "P2", "C", "P1", "P2", "A"}));
    EXPECT_EQ(p1.lastNow, 1000003u);
}

TEST_F(StateMachineWorkerTest, NamesIdsAndContextSlots) {
    Probe p;
    StateMachineTask* a = Task(p, "Spotprice", "Polling");
    StateMachineTask* prio = StateMachineWorker_CreatePrio(&p, Step);
    StateMachineTask* b = Task(p, "Logic", "");
    StateMachineTask* c = Task(p, "NTPClient", nullptr);
    ASSERT_TRUE(a && prio && b && c);
    EXPECT_STREQ(a->name.buffer, "Spotprice/Polling");
    EXPECT_EQ(prio->name.length, 0u);
    EXPECT_STREQ(b->name.buffer, "Logic");
    EXPECT_STREQ(c->name.buffer, "NTPClient");
    EXPECT_EQ(a->id, 0u);
    EXPECT_EQ(prio->id, 1u);
    EXPECT_EQ(c->id, 3u);
    EXPECT_EQ(a->context, &p);
    EXPECT_EQ(a->context2, &p);
}

TEST_F(StateMachineWorkerTest, CreateFailsCleanlyWhenMemoryRunsOut) {
    Probe p;
    for (uint32_t n = 1; n <= 3; n++) { // the record, the name, the list node
        SCOPED_TRACE(n);
        WAllocator_FailAfter(n);
        EXPECT_EQ(Task(p, "X", "Y"), nullptr);
        WAllocator_FailAfter(0);
    }
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 0);
    EXPECT_EQ(Task(p)->id, 0u); // failed attempts used no id
}

TEST_F(StateMachineWorkerTest, SuspendedTaskUsesItsTurnAndRunsInTheTurnItsDeadlinePasses) {
    Probe a{"A"}, b{"B"};
    StateMachineTask* ta = Task(a);
    Task(b);
    StateMachineWorker_SuspendTask(ta, 500); // until 1000500
    Work(1000000);                           // A's turn, still suspended
    Work(1000100);                           // B
    Work(1000499);                           // A's turn, 1 ms early
    Work(1000499);                           // B
    EXPECT_EQ(a.calls, 0);
    Work(1000500);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(ta->suspendedUntil, 0u);
    EXPECT_EQ(g_order, (std::vector<std::string>{"B", "B", "A"}));
}

TEST_F(StateMachineWorkerTest, SuspendForZeroLastsUntilResumed) {
    Probe a{"A"};
    StateMachineTask* t = Task(a);
    StateMachineWorker_SuspendTask(t, 0);
    EXPECT_EQ(t->suspendedUntil, STATEMACHINE_SUSPENDED_FOREVER);
    SchedTestClock::wall += 1000000000;
    for (uint64_t m : {1000000ull, 5000000ull, 900000000000ull})
        Work(m);
    EXPECT_EQ(a.calls, 0);
    StateMachineWorker_ResumeTask(t);
    Work(900000000001ull);
    EXPECT_EQ(a.calls, 1);
}

TEST_F(StateMachineWorkerTest, WallDeadlineEndsOnlyOnceStrictlyPassed) {
    Probe a{"A"};
    StateMachineTask* t = Task(a);
    uint64_t until = SchedTestClock::wall + 1000;
    StateMachineWorker_SuspendTaskUntil(t, until);
    EXPECT_EQ(t->suspendedUntil, STATEMACHINE_SUSPENDED_FOREVER);
    SchedTestClock::wall = until;
    Work(9000000000);
    EXPECT_EQ(a.calls, 0);
    SchedTestClock::wall = until + 1;
    Work(9000000001);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(t->suspendedUntilWall, 0u);
}

TEST_F(StateMachineWorkerTest, MonotonicDelayKeepsAnEarlierWallDeadlineWhicheverPassesFirst) {
    struct Row {
        const char* name;
        uint64_t monoAfter, wallAfter; // how far each clock moves
    } rows[] = {
        {"wall passes first", 100, 5001},
        {"monotonic passes first", 10000, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Probe a{"A"};
        StateMachineTask* t = Task(a);
        uint64_t mono0 = SchedTestClock::mono, wall0 = SchedTestClock::wall;
        StateMachineWorker_SuspendTaskUntil(t, wall0 + 5000);
        StateMachineWorker_SuspendTask(t, 10000);
        EXPECT_EQ(t->suspendedUntilWall, wall0 + 5000);
        Work(mono0 + 99); // neither has passed
        EXPECT_EQ(a.calls, 0);
        SchedTestClock::wall = wall0 + row.wallAfter;
        Work(mono0 + row.monoAfter);
        EXPECT_EQ(a.calls, 1);
        StateMachineWorker_DeleteTask(t);
        Work(mono0 + row.monoAfter); // unlinks it
        SchedTestClock::wall = wall0;
    }
}

TEST_F(StateMachineWorkerTest, DeletedTasksAreUnlinkedWhenReached) {
    Probe a{"A"}, b{"B"}, c{"C"}, prio{"P"};
    Task(a);
    StateMachineTask* tb = Task(b);
    Task(c);
    StateMachineWorker_DeleteTask(tb);
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 3); // only a mark so far
    Work(1);
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 3);
    Work(2); // B's turn: unlinked and freed, not stepped; the turn is used up
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 2);
    for (int i = 3; i < 7; i++)
        Work(i);
    EXPECT_EQ(g_order, (std::vector<std::string>{"A", "C", "A", "C", "A"}));

    // A priority task that deletes itself ran once; the next step unlinks it.
    prio.action = [](StateMachineTask* t) { StateMachineWorker_DeleteTask(t); };
    StateMachineWorker_CreatePrio(&prio, Step);
    Work(10);
    EXPECT_EQ(g_StateMachineWorker.prio.count, 1);
    Work(11);
    EXPECT_EQ(g_StateMachineWorker.prio.count, 0);
    EXPECT_EQ(prio.calls, 1);
    EXPECT_EQ(StateMachineWorker_Abort(nullptr), nullptr);
}

TEST_F(StateMachineWorkerTest, TaskDeletingItselfAndDeletedLastTaskEndsThePass) {
    Probe a{"A"}, b{"B"};
    Task(a);
    b.action = [](StateMachineTask* t) { EXPECT_EQ(StateMachineWorker_Abort(t), t); };
    Task(b);
    StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000);
    Work(1000000); // A
    Work(1000001); // B runs once and marks itself
    EXPECT_EQ(g_StateMachineWorker.throttle.windowPasses, 1u);
    Work(1000002); // A
    Work(1000003); // B's turn: unlinked; it was last, so this ends the pass
    EXPECT_EQ(g_StateMachineWorker.throttle.windowPasses, 2u);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 1);
}

TEST_F(StateMachineWorkerTest, TaskCreatedByAStepIsReachedInTheSamePass) {
    Probe a{"A"}, b{"B"}, n{"N"};
    a.action = [&](StateMachineTask*) {
        if (a.calls == 1) Task(n);
    };
    Task(a);
    Task(b);
    for (int i = 0; i < 4; i++)
        Work(i);
    EXPECT_EQ(g_order, (std::vector<std::string>{"A", "B", "N", "A"}));
}

// A task that goes on keeps the cursor for three steps: the priority task
// runs before each, the pass ends only after the last, and the pass sleeps
// once per task as without the split. A task that goes on and deletes itself
// gives up its turn.
TEST_F(StateMachineWorkerTest, TaskSteppedAgainFinishesWithinThePassAndSleepsOncePerTask) {
    Probe prio{"P"}, a{"A"}, b{"B"}, c{"C"};
    StateMachineWorker_CreatePrio(&prio, Step);
    a.action = [&](StateMachineTask* t) {
        if (a.calls < 3) StateMachineWorker_StepAgain(t);
    };
    Task(a), Task(b);
    c.action = [](StateMachineTask* t) {
        StateMachineWorker_StepAgain(t);
        StateMachineWorker_DeleteTask(t);
    };
    Task(c);
    StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000);
    for (int i = 0; i < 5; i++)
        Work(1000000 + i);
    EXPECT_EQ(g_order, (std::vector<std::string>{"P", "A", "P", "A", "P", "A", "P", "B", "P", "C"}));
    EXPECT_EQ(g_StateMachineWorker.throttle.windowPasses, 1u); // the pass ended with C, not before
    EXPECT_EQ(SchedTestClock::sleeps.size(), 3u);              // A, B, C: one sleep each
    g_order.clear();
    for (int i = 5; i < 8; i++) // A once, B, and C's turn unlinks it
        Work(1000000 + i);
    EXPECT_EQ(g_order, (std::vector<std::string>{"P", "A", "P", "B", "P"}));
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 2);
}

TEST_F(StateMachineWorkerTest, ThrottleMovesOneStepOnlyOutsideTheTolerance) {
    struct Row {
        uint64_t window;
        uint32_t passes; // in the window, the last one ending at the window end
        int delta;
    } rows[] = {
        {1000, 45, 0},     {1000, 44, -10}, {1000, 55, 0},   {1000, 56, +10},   {1000, 200, +10},
        {10000, 449, -10}, {10000, 450, 0}, {10000, 550, 0}, {10000, 551, +10},
    };
    Probe a{"A"};
    Task(a);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.passes << " passes in " << row.window << " ms");
        ASSERT_EQ(StateMachineWorker_SetThrottle(1, 50, 5, 10, row.window), 0);
        uint64_t start = SchedTestClock::mono;
        EXPECT_EQ(Sleep(), 100u);
        for (uint32_t i = 1; i < row.passes; i++)
            Work(start + row.window - 1);
        EXPECT_EQ(Sleep(), 100u);
        SchedTestClock::sleeps.clear();
        Work(start + row.window);
        EXPECT_EQ(Sleep(), (uint32_t)(100 + row.delta));
        EXPECT_EQ(SchedTestClock::sleeps,
                  std::vector<uint32_t>{Sleep()}); // this step already sleeps the new value
        EXPECT_EQ(g_StateMachineWorker.throttle.windowEnd, start + 2 * row.window);
        EXPECT_EQ(g_StateMachineWorker.throttle.windowPasses, 0u);
    }
}

TEST_F(StateMachineWorkerTest, ThrottleStopsAtTheFloorAndRaisesTheFloorFlag) {
    Probe a{"A"};
    Task(a);
    StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000);
    uint64_t t = SchedTestClock::mono;
    for (int i = 0; i < 9; i++)
        Work(t += 1000); // one pass per window: far too slow
    EXPECT_EQ(Sleep(), 10u);
    EXPECT_EQ(g_StateMachineWorker.throttle.floorReached, 0);
    Work(t += 1000);
    EXPECT_EQ(Sleep(), 10u);
    EXPECT_EQ(g_StateMachineWorker.throttle.floorReached, 1);
    for (int i = 0; i < 59; i++)
        Work(t + 999); // 60 passes: fast again
    Work(t += 1000);
    EXPECT_EQ(g_StateMachineWorker.throttle.floorReached, 0);
    EXPECT_EQ(Sleep(), 20u);

    // A step larger than what is left above the floor stops at the floor.
    StateMachineWorker_SetThrottle(1, 50, 5, 95, 1000);
    Work(t += 1000);
    EXPECT_EQ(Sleep(), 10u);
}

TEST_F(StateMachineWorkerTest, SlowWindowLastsUntilAPassEndsAndSleepsEveryStep) {
    Probe a{"A"}, b{"B"}, c{"C"};
    Task(a), Task(b), Task(c);
    StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000); // window ends at 1001000
    Work(1000000);
    Work(1000500);
    Work(1003000); // the pass ends 2 s after the window end: rate 1 per second all the same
    EXPECT_EQ(Sleep(), 90u);
    EXPECT_EQ(g_StateMachineWorker.throttle.windowEnd, 1004000u);
    Work(1003500);
    Work(1003600);
    Work(1004100);
    EXPECT_EQ(Sleep(), 80u);
    EXPECT_EQ(SchedTestClock::sleeps, (std::vector<uint32_t>{100, 100, 90, 90, 90, 80}));

    SchedTestClock::sleeps.clear();
    StateMachineWorker_SetThrottle(0, 50, 5, 10, 1000);
    EXPECT_EQ(g_StateMachineWorker.throttle.sleep, 0u);
    EXPECT_EQ(g_StateMachineWorker.throttle.target, 0);
    Work(1005000);
    Work(1005001);
    EXPECT_EQ(SchedTestClock::sleeps, (std::vector<uint32_t>{0, 0})); // off: a yield per step

    EXPECT_EQ(StateMachineWorker_SetThrottle(1, 50, 5, 10, 0), -1);
    EXPECT_EQ(g_StateMachineWorker.throttle.on, 0);
}

TEST_F(StateMachineWorkerTest, StatisticsTableInItsExactFormat) {
    Probe alpha{"Alpha"}, beta{"Beta"}, anon{""}, prio{"P"};
    alpha.cost = 300;
    beta.cost = 100;
    prio.cost = 5000; // priority tasks are not measured
    Task(alpha, "Alpha");
    Task(beta, "Beta", "Sub");
    Task(anon, "");
    StateMachineWorker_CreatePrio(&prio, Step);
    StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000);

    Test_LogCapture log;
    StateMachineWorker_EnableStats();
    EXPECT_TRUE(log.contains("StateMachineWorker stats enabled!"));
    EXPECT_EQ(SchedTestClock::clears, 1);
    for (uint64_t t : {1000100, 1000200, 1000300})
        Work(t); // a pass inside the first second: no table
    EXPECT_EQ(g_StateMachineWorker.table.length, 0u);
    for (uint64_t t : {1001000, 1001100, 1001200})
        Work(t); // first pass after the boundary: table
    const char* expected = "Main: 6/s                   \r\n"
                           "Avg: ?/s                   \r\n"
                           "Throttling: 50 (0.090ms)\r\n"
                           "---------------- Tasks (2/s) ----------------\r\n"
                           "ID\tACT\tAVG (60s)\tMAX (60s)\tNAME\r\n"
                           "T000:\t75.00%\t00.00%\t\t75.00%\t\tAlpha\r\n"
                           "T001:\t25.00%\t00.00%\t\t25.00%\t\tBeta/Sub\r\n"
                           "T002:\t00.00%\t00.00%\t\t00.00%\t\tNoName\r\n"
                           "     \t100.00%\t00.00%\t\t100.00%\r\n"
                           "----------------------------------------------\r\n";
    EXPECT_STREQ(g_StateMachineWorker.table.buffer, expected);
    EXPECT_TRUE(log.contains(expected));
    EXPECT_TRUE(log.contains("{DBG}{StateMachineWorker}"));
    EXPECT_EQ(SchedTestClock::clears, 2);
    EXPECT_EQ(g_StateMachineWorker.nextTable, 1002u);
    EXPECT_EQ(g_StateMachineWorker.totalTicks, 0);

    log.clear();
    StateMachineWorker_ToggleStats();
    EXPECT_TRUE(log.contains("StateMachineWorker stats disabled!"));
    EXPECT_EQ(g_StateMachineWorker.statsOn, 0);
    EXPECT_EQ(g_StateMachineWorker.statsPrint, 0);
    EXPECT_EQ(SchedTestClock::clears, 3);
    StateMachineWorker_SetThrottle(0, 0, 0, 0, 0);
    StateMachineWorker_ToggleStats();
    for (uint64_t t : {1002000, 1002100, 1002200})
        Work(t);
    EXPECT_TRUE(strstr(g_StateMachineWorker.table.buffer, "\r\nThrottling: OFF\r\n"))
        << g_StateMachineWorker.table.buffer;
}

TEST_F(StateMachineWorkerTest, LongTableIsLoggedWholeAsMessagesCutAtLineEnds) {
    std::vector<Probe> probes(40);
    std::vector<std::string> names;
    for (int i = 0; i < 40; i++) names.push_back("Worker" + std::to_string(i));
    for (int i = 0; i < 40; i++) Task(probes[i], names[i].c_str());
    Test_LogCapture log;
    StateMachineWorker_EnableStats();
    uint64_t t = 1001000;
    for (int i = 0; i < 40; i++) Work(t++);
    ASSERT_GT(g_StateMachineWorker.table.length, (uint32_t)NLOG_MESSAGE_MAX);
    for (int i = 0; i < 40; i++) {
        char row[64];
        snprintf(row, sizeof row, "T%03d:\t00.00%%\t00.00%%\t\t00.00%%\t\tWorker%d\r\n", i, i);
        EXPECT_TRUE(log.contains(row)) << row;
    }
    EXPECT_TRUE(log.contains("----------------------------------------------\r\n"));
}

TEST_F(StateMachineWorkerTest, AverageAfterElevenSecondsAndSixtySecondLoadWindow) {
    Probe alpha{"Alpha"}, beta{"Beta"};
    alpha.cost = 300; // 75 % in the first second, then 50 %
    beta.cost = 100;
    StateMachineTask* ta = Task(alpha, "Alpha");
    Task(beta, "Beta");
    StateMachineWorker_EnableStats();
    for (uint64_t s = 1001; s <= 1120; s++) {
        Work(s * 1000 + 100);
        Work(s * 1000 + 200); // ends the pass: one table per second, two steps each
        alpha.cost = 100;
        const char* text = g_StateMachineWorker.table.buffer;
        if (s == 1010) {
            EXPECT_TRUE(strstr(text, "\r\nAvg: ?/s ")) << text;
        }
        if (s == 1011) {
            EXPECT_TRUE(strstr(text, "\r\nAvg: 2/s ")) << text;
        }
        if (s == 1060) {
            EXPECT_NEAR(ta->average, (75 + 59 * 50) / 60.0, 1e-3);
            EXPECT_FLOAT_EQ(ta->peak, 75); // the window's peak carries into the next window
            EXPECT_TRUE(strstr(text, "T000:\t50.00%\t50.42%\t\t75.00%\t\tAlpha\r\n")) << text;
            EXPECT_TRUE(strstr(text, "T001:\t50.00%\t49.58%\t\t50.00%\t\tBeta\r\n")) << text;
            // The totals add the averages as they stood before this second's update: still 0.
            EXPECT_TRUE(strstr(text, "     \t100.00%\t00.00%\t\t125.00%\r\n")) << text;
        }
        if (s == 1061) {
            EXPECT_TRUE(strstr(text, "     \t100.00%\t100.00%\t\t125.00%\r\n")) << text;
        }
    }
    EXPECT_FLOAT_EQ(ta->average, 50);
    EXPECT_FLOAT_EQ(ta->peak, 50);
}

TEST_F(StateMachineWorkerTest, DisposeFreesEverythingAndLaterStepsReturnZero) {
    Probe a{"A"}, p{"P"};
    Task(a);
    StateMachineWorker_CreatePrio(&p, Step);
    Work(5);
    StateMachineWorker_Dispose();
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 0);
    EXPECT_EQ(Work(6), 0u);
    EXPECT_EQ(a.calls + p.calls, 2);
    ASSERT_EQ(StateMachineWorker_Initialize(), 0); // usable again for the fixture's own Dispose
    EXPECT_EQ(Work(7), 7u);
}

// The pass profile reads the real clocks whatever is injected: a task that
// spins 3 ms must be the slowest pass by wall and by processor time, named,
// with the time in it counted as the task's; the restart signal drops what
// came before it.
TEST_F(StateMachineWorkerTest, PassProfileNamesTheSlowestPassAndRestartsOnItsSignal) {
    std::string dir = Test_MakeTempDir("pass-profile");
    std::string path = dir + "/passes.txt";
    ASSERT_EQ(StateMachineWorker_ProfileStart(path.c_str()), 0);
    auto spin = [](StateMachineTask*) {
        timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        do
            clock_gettime(CLOCK_MONOTONIC, &now);
        while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 3000000L);
    };
    Probe fast{"F"}, slow{"S", 0, 0, 0, spin}, before{"B", 0, 0, 0, spin};
    Task(before, "Before");
    for (int i = 0; i < 2; i++)
        Work(1000 + i); // slow passes, before the figures begin again
    raise(SIGRTMIN + 4);
    StateMachineWorker_DeleteTask((StateMachineTask*)g_StateMachineWorker.tasks.head->item);
    Task(fast, "Fast");
    Task(slow, "Slow", "sub");
    for (int i = 0; i < 31; i++)
        Work(2000 + i);
    StateMachineWorker_Dispose(); // writes the file
    std::ifstream in(path);
    std::map<std::string, std::string> first;
    std::vector<std::string> worst, worstCpu;
    for (std::string line; std::getline(in, line);) {
        std::string key = line.substr(0, line.find(' '));
        if (key == "worst") worst.push_back(line);
        if (key == "worstcpu") worstCpu.push_back(line);
        first.emplace(key, line.substr(line.find(' ') + 1));
    }
    // Each of the 31 steps after the signal is a pass (the first only unlinks "Before").
    EXPECT_EQ(first["passes"], "31");
    EXPECT_EQ(first["rounds"], "15");
    EXPECT_EQ(slow.calls, 15);
    EXPECT_EQ(before.calls, 2);
    for (const std::string& line : worst)
        EXPECT_EQ(line.find("Before"), std::string::npos) << line;
    ASSERT_EQ(worst.size(), (size_t)STATEMACHINE_PROFILE_WORST);
    ASSERT_FALSE(worstCpu.empty());
    EXPECT_NE(worstCpu[0].find(" Slow/sub"), std::string::npos) << worstCpu[0];
    std::istringstream top(worst[0]);
    std::string word, prioStep, name;
    double total, cpu, prio, task, at;
    top >> word >> total >> cpu >> prio >> task >> at >> prioStep >> name;
    EXPECT_EQ(name, "Slow/sub");
    EXPECT_GT(cpu, 0.0);
    EXPECT_EQ(prioStep, "-"); // no priority task here
    EXPECT_GE(task, 3000.0);
    EXPECT_LE(task, total);
    EXPECT_EQ(std::stod(first["max_us"]), total);
    EXPECT_GE(std::stoi(first["p99_us"]), 3000); // half the passes spin
    EXPECT_LT(std::stoi(first["p50_us"]), 3000);
    Test_RemoveTree(dir);
    ASSERT_EQ(StateMachineWorker_Initialize(), 0); // for the fixture's own Dispose
}

// Real clocks, nothing injected: a handful of idle tasks, sized so that the
// loop starts somewhat too fast, must be brought into 45..55 passes per second
// by the throttle's own 10 us steps. Bounds are generous for loaded machines.
TEST(StateMachineWorkerRealClock, ThrottleSettlesNearFiftyPassesPerSecond) {
    static uint32_t passes = 0;
    auto count = [](StateMachineTask*, uint64_t) { passes++; };
    auto idle = [](StateMachineTask*, uint64_t) {};
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    StateMachineWorker_CreateTask(nullptr, count, "Count", nullptr);
    StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000);

    // What one step costs at the starting sleep of 100 us on this machine.
    uint64_t t0 = SystemMonotonicMS();
    for (int i = 0; i < 200; i++)
        StateMachineWorker_Work(nullptr);
    double stepUs = std::max(1.0, (SystemMonotonicMS() - t0) * 1000.0 / 200);
    int tasks = std::clamp((int)std::lround(1e6 / (58.0 * stepUs)), 1, 2000); // about 58 passes/s
    for (int i = 1; i < tasks; i++)
        StateMachineWorker_CreateTask(nullptr, idle, "Idle", nullptr);
    StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000);

    // Watch one-second windows until one is within the tolerance, then sample two seconds.
    auto window = [&](uint64_t ms) {
        passes = 0;
        uint64_t start = SystemMonotonicMS(), now = start;
        while (now - start < ms)
            now = StateMachineWorker_Work(nullptr);
        return passes * 1000.0 / (double)(now - start);
    };
    bool settled = false;
    uint64_t deadline = SystemMonotonicMS() + 12000;
    while (!settled && SystemMonotonicMS() < deadline)
        settled = std::fabs(window(1000) - 50) <= 5;
    double rate = window(2000);
    uint32_t sleep = g_StateMachineWorker.throttle.sleep;
    StateMachineWorker_Dispose();
    EXPECT_TRUE(settled) << "not within 45..55 in 12 s; " << tasks << " tasks, step " << stepUs << " us";
    // The sample after settling may drift while other processes load the
    // machine (60.5 was seen under a parallel sanitizer run): it stays near.
    EXPECT_GE(rate, 38.0) << "sleep " << sleep << " us";
    EXPECT_LE(rate, 65.0) << "sleep " << sleep << " us";
}
