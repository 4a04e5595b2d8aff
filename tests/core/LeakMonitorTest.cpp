// Leak monitor driven by a fake stack table: streaks, grading, notifications
// and the all-clear, recycled entries, summary and dump texts.
#include "TestSupport.h"

#include "core/LeakMonitor.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

LeakTracker_Stack g_fake[LEAKTRACKER_MAX_STACKS];
bool g_fakeRunning = true;
uint64_t g_fakeFreeHeap = LEAKMONITOR_FREE_HEAP;
int g_samples = 0; // how often the monitor asked whether the tracker runs

LeakTracker_Stack* FakeStacks() {
    return g_fake;
}
bool FakeRunning() {
    g_samples++;
    return g_fakeRunning;
}
uint64_t FakeFreeHeap() {
    return g_fakeFreeHeap;
}

struct Seen {
    uint64_t at;
    uint32_t hash;
    uint8_t severity;
    int outstanding;
    float rate;
    uint32_t timeToExhaustion;
    std::vector<uint32_t> frames;
    std::string task;
};
std::vector<Seen> g_seen;
uint64_t g_now = 0;

void Collect(const LeakMonitor_Notification* n) {
    g_seen.push_back({g_now, n->hash, n->severity, n->outstanding, n->rate, n->timeToExhaustion,
                      std::vector<uint32_t>(n->frames, n->frames + n->depth), n->taskName});
}

constexpr float kHeadroom = 8323072.0f; // 8 MiB minus the 64 KiB reserve

struct LeakMonitorTest : ::testing::Test {
    void SetUp() override {
        memset(g_fake, 0, sizeof g_fake);
        g_fakeRunning = true;
        g_fakeFreeHeap = LEAKMONITOR_FREE_HEAP;
        g_samples = 0;
        g_seen.clear();
        g_now = 0;
        g_LeakMonitor_Source = {FakeStacks, FakeRunning, FakeFreeHeap};
        LeakMonitor_Init(Collect);
    }
    void TearDown() override {
        LeakMonitor_Dispose();
        g_LeakMonitor_Source = {nullptr, nullptr, nullptr};
    }
    static void Put(int i, uint32_t hash, int outstanding, uint64_t bytes) {
        g_fake[i].hash = hash;
        g_fake[i].outstanding = outstanding;
        g_fake[i].outstandingBytes = bytes;
    }
    // One sample; the next one is 5 s later.
    static void Tick() {
        LeakMonitor_Work(g_now);
        g_now += LEAKMONITOR_INTERVAL_MS;
    }
    // A baseline sample when the index holds another stack, then `growths`
    // samples that each add one block and `bytes` bytes.
    static void Grow(int i, uint32_t hash, int growths, uint64_t bytes) {
        if (g_fake[i].hash != hash) {
            Put(i, hash, 1, 100);
            Tick();
        }
        for (int n = 0; n < growths; n++) {
            g_fake[i].outstanding++;
            g_fake[i].outstandingBytes += bytes;
            Tick();
        }
    }
    // The byte growth of one sample that moves a smoothed rate from `have` to `want`.
    static uint64_t GrowthFor(float have, float want) {
        return (uint64_t)std::llround((want - LEAKMONITOR_RATE_KEEP * have) / (1 - LEAKMONITOR_RATE_KEEP) *
                                      5.0f);
    }
};

} // namespace

TEST_F(LeakMonitorTest, FiveGrowingSamplesFlagThenTwoOffPerQuietSample) {
    Grow(3, 0xC0FFEE, 4, 10);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(LeakMonitor_GetMaxSeverity(), 0);
    Grow(3, 0xC0FFEE, 1, 10); // fifth growth: streak 5
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].hash, 0xC0FFEEu);
    EXPECT_GE(g_seen[0].severity, 1);
    EXPECT_EQ(g_seen[0].outstanding, 6);
    EXPECT_EQ(g_seen[0].at, 25000u);

    Grow(3, 0xC0FFEE, 1, 10); // streak 6, still leaking, nothing new to say
    Tick();                   // streak 4: no longer leaking -> all-clear
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].severity, 0);
    EXPECT_EQ(LeakMonitor_GetMaxSeverity(), 0);

    Grow(3, 0xC0FFEE, 1, 10); // streak 5 again: flagged again
    EXPECT_EQ(g_seen.size(), 3u);
}

TEST_F(LeakMonitorTest, SeverityFollowsSecondsToExhaustion) {
    // The first leaking sample sets rate = 0.3 x growth / 5 s.
    struct Row {
        uint64_t growth;
        float rate;
        uint8_t severity;
        uint32_t seconds;
    } rows[] = {
        {115600, 6936, 10, 1199},   // 1200 s to exhaustion
        {1156000, 69360, 100, 119}, // 120 s
        {170, 10.2f, 1, 815987},    // over 12000 s
        {0, 0, 1, 0},               // leaking in count without byte growth: rate 0
    };
    int i = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.growth);
        uint32_t hash = 0x100 + i;
        Grow(i, hash, 4, 0);
        Grow(i, hash, 1, row.growth);
        // Earlier rows' stacks go quiet meanwhile and send their all-clears; pick this row's flag.
        const Seen* s = nullptr;
        for (const Seen& n : g_seen)
            if (n.hash == hash && n.severity != 0) s = &n;
        ASSERT_NE(s, nullptr);
        EXPECT_NEAR(s->rate, row.rate, row.rate * 1e-5);
        EXPECT_EQ(s->severity, row.severity);
        EXPECT_NEAR((double)s->timeToExhaustion, row.seconds, 1.0);
        i++;
    }
    EXPECT_EQ(LeakMonitor_GetMaxSeverity(), 1);
}

TEST_F(LeakMonitorTest, ReNotifiesOnlyAfterAMinuteAndASeverityMoveOfTen) {
    Grow(0, 0xAB, 4, 0);
    Grow(0, 0xAB, 1, GrowthFor(0, 6936)); // flagged at t = 25 s with severity 10
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].severity, 10);

    // A move of 10 within the minute is not reported.
    float sev20 = 20.5f * kHeadroom / 12000.0f, sev19 = 19.5f * kHeadroom / 12000.0f;
    Grow(0, 0xAB, 1, GrowthFor(6936, sev20));
    EXPECT_EQ(LeakMonitor_GetMaxSeverity(), 20);
    Grow(0, 0xAB, 1, 0); // still growing in count; no byte growth halves the rate: severity 10
    EXPECT_EQ(LeakMonitor_GetMaxSeverity(), 10);
    float rate = sev20 / 2, steady = 7000;
    Grow(0, 0xAB, 1, GrowthFor(rate, steady));
    rate = steady;
    while (g_now < 85000)
        Grow(0, 0xAB, 1, GrowthFor(rate, steady));
    EXPECT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(LeakMonitor_GetMaxSeverity(), 10);

    // Due now: severity 19 is 9 away from the last notified 10, so nothing; 20 is 10 away.
    Grow(0, 0xAB, 1, GrowthFor(rate, sev19));
    EXPECT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(LeakMonitor_GetMaxSeverity(), 19);
    Grow(0, 0xAB, 1, GrowthFor(sev19, sev20));
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].severity, 20);
    EXPECT_EQ(g_seen[1].at, 90000u);

    // Streak is 18 now; seven quiet samples take it to 4, and only then comes the all-clear.
    for (int n = 0; n < 6; n++)
        Tick();
    EXPECT_EQ(g_seen.size(), 2u);
    Tick();
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[2].severity, 0);
}

TEST_F(LeakMonitorTest, RecycledOrFreedIndexRestartsFromABaselineSilently) {
    Grow(7, 0x77, 5, 1000);
    ASSERT_EQ(g_seen.size(), 1u);
    Put(7, 0x78, 50, 100000); // another stack took index 7
    Tick();
    Grow(7, 0x78, 4, 1000);
    EXPECT_EQ(g_seen.size(), 1u); // neither an all-clear for 0x77 nor a flag for 0x78 yet
    Grow(7, 0x78, 1, 1000);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].hash, 0x78u);

    Put(7, 0, 0, 0); // freed
    Tick();
    LeakMonitor_Summary sum;
    LeakMonitor_GetSummary(&sum);
    EXPECT_EQ(sum.leakers, 0);
    EXPECT_EQ(g_seen.size(), 2u);
}

TEST_F(LeakMonitorTest, SamplesOncePerIntervalStartingAtOnce) {
    LeakMonitor_Work(1000);
    EXPECT_EQ(g_samples, 1);
    LeakMonitor_Work(5999);
    EXPECT_EQ(g_samples, 1);
    LeakMonitor_Work(6000);
    EXPECT_EQ(g_samples, 2);
    LeakMonitor_Pause();
    LeakMonitor_Work(20000);
    EXPECT_EQ(g_samples, 2);
    LeakMonitor_Resume();
    LeakMonitor_Work(20000);
    EXPECT_EQ(g_samples, 3);
}

TEST_F(LeakMonitorTest, NothingHappensWhileTheTrackerIsDown) {
    g_fakeRunning = false;
    Grow(0, 0x10, 6, 100);
    g_fakeRunning = true;
    EXPECT_TRUE(g_seen.empty());
    Tick(); // the first sample with the tracker up is the baseline
    Grow(0, 0x10, 4, 100);
    EXPECT_TRUE(g_seen.empty());
    Grow(0, 0x10, 1, 100);
    EXPECT_EQ(g_seen.size(), 1u);
}

TEST_F(LeakMonitorTest, WithoutCallbackStillGrades) {
    LeakMonitor_Init(nullptr);
    Grow(2, 0x22, 5, GrowthFor(0, 6936));
    EXPECT_EQ(LeakMonitor_GetMaxSeverity(), 10);
    LeakMonitor_Summary sum;
    LeakMonitor_GetSummary(&sum);
    EXPECT_EQ(sum.leakers, 1);
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(LeakMonitorTest, NotificationCarriesMaskedFramesAndTaskName) {
    g_fake[4].depth = 3;
    g_fake[4].frames[0] = 0x12345678;
    g_fake[4].frames[1] = 0xFFFFFFFF;
    g_fake[4].frames[2] = 0x00000000;
    strcpy(g_fake[4].taskName, "Worker");
    Grow(4, 0x44, 5, 100);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].frames, (std::vector<uint32_t>{0x52345678, 0x7FFFFFFF, 0x40000000}));
    EXPECT_EQ(g_seen[0].task, "Worker");
}

TEST_F(LeakMonitorTest, SummaryCombinesLeakersAndNoHeadroomMeansSeverity100) {
    Put(0, 0xA, 1, 0);
    Put(1, 0xB, 1, 0);
    for (int n = 0; n < 5; n++) {
        Tick();
        for (int i : {0, 1}) {
            g_fake[i].outstanding++;
            if (n == 4) g_fake[i].outstandingBytes += GrowthFor(0, 6936);
        }
    }
    Tick(); // both reach streak 5 at 6936 B/s
    LeakMonitor_Summary sum;
    LeakMonitor_GetSummary(&sum);
    EXPECT_EQ(sum.leakers, 2);
    EXPECT_EQ(sum.totalOutstanding, g_fake[0].outstanding + g_fake[1].outstanding);
    EXPECT_NEAR(sum.combinedRate, 2 * 6936.0f, 0.1f);
    EXPECT_EQ(sum.combinedTimeToExhaustion, 599u);
    EXPECT_EQ(sum.combinedSeverity, 20);
    EXPECT_EQ(sum.maxSeverity, 10);
    EXPECT_EQ(sum.freeHeap, LEAKMONITOR_FREE_HEAP);

    g_fakeFreeHeap = LEAKMONITOR_RESERVE; // no headroom left
    Grow(0, 0xA, 1, 1);                   // index 1 goes quiet and is cleared
    LeakMonitor_GetSummary(&sum);
    EXPECT_EQ(sum.leakers, 1);
    EXPECT_EQ(LeakMonitor_GetMaxSeverity(), 100);
    EXPECT_EQ(sum.combinedTimeToExhaustion, 0u);
    EXPECT_EQ(sum.combinedSeverity, 100);

    LeakMonitor_Dispose();
    LeakMonitor_GetSummary(&sum);
    EXPECT_EQ(sum.leakers, 0);
    EXPECT_EQ(LeakMonitor_GetMaxSeverity(), 0);
}

TEST_F(LeakMonitorTest, DumpTexts) {
    Test_LogCapture log;
    LeakMonitor_DumpActive();
    EXPECT_TRUE(log.contains("[LeakMonitor] ── Active confirmed leaks ──"));
    EXPECT_TRUE(log.contains("  (none)"));
    EXPECT_FALSE(log.contains("Summary"));

    g_fake[3].depth = 2;
    g_fake[3].frames[0] = 0x1234;
    g_fake[3].frames[1] = 0x80005678;
    Grow(3, 0xC0FFEE, 4, 0);
    Grow(3, 0xC0FFEE, 1, GrowthFor(0, 6936));
    log.clear();
    LeakMonitor_DumpActive();
    EXPECT_TRUE(log.contains("  [3] hash=0x00c0ffee  severity=10  outstanding=6  rate=6936.0 B/s  streak=5"
                             "  oom_in=1199s  state=FLAGGED"))
        << log.text;
    EXPECT_TRUE(log.contains("    Backtrace: 0x40001234:0x00000000 0x40005678:0x00000000")) << log.text;
    EXPECT_TRUE(log.contains("  ── Summary ──"));
    EXPECT_TRUE(log.contains("  Confirmed leakers:    1"));
    EXPECT_TRUE(log.contains("  Total outstanding:    6"));
    EXPECT_TRUE(log.contains("  Combined rate:        6936.0 B/s"));
    EXPECT_TRUE(log.contains("  Combined OOM in:      1199s"));
    EXPECT_TRUE(log.contains("  Combined severity:    10"));
    EXPECT_TRUE(log.contains("  Max single severity:  10"));
    EXPECT_TRUE(log.contains("  Free heap:            8388608"));

    log.clear();
    LeakMonitor_Dispose();
    EXPECT_TRUE(log.contains("[LeakMonitor] Final state:"));
    EXPECT_TRUE(log.contains("[LeakMonitor] Disposed"));
    log.clear();
    LeakMonitor_DumpActive();
    EXPECT_TRUE(log.contains("[LeakMonitor] Not active"));
}

TEST_F(LeakMonitorTest, InitLogsItsSettings) {
    Test_LogCapture log;
    LeakMonitor_Init(Collect);
    EXPECT_TRUE(log.contains("[LeakMonitor] Initialized (interval=5s, streak=5, OTA=120s, reserve=65536)"))
        << log.text;
}
