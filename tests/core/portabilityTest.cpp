// Clocks: wall-clock setting threshold and flags, reverse-step warnings.
#include "TestSupport.h"

#include "core/portability.h"

namespace {
timespec g_fakeNow;
int g_setCalls;
int g_setResult;
timeval g_setTo;
// Ignores the clock id, so any clock read through this hook gives g_fakeNow, which stands still
// until a test moves it.
int FakeClock(clockid_t, timespec* ts) {
    *ts = g_fakeNow;
    return 0;
}
int FakeSet(const timeval* tv) {
    g_setCalls++;
    g_setTo = *tv;
    return g_setResult;
}
// The clock flags and last-read times are globals that outlive a test, so SetUp clears them;
// otherwise a reading from one test could count as a reverse step in the next.
struct ClockTest : ::testing::Test {
    void SetUp() override {
        g_fakeNow = {1700000000, 500000000};
        g_setCalls = 0;
        g_setResult = 0;
        g_Portability_Platform = {FakeClock, FakeSet};
        g_SystemTimeMS_IsSet = g_SystemTimeMS_Changed = 0;
        g_SystemTime_ReverseWarning = 0;
        g_SystemTimeMS_LastTime = 0;
        g_SystemTime_LastTime = 0;
    }
    void TearDown() override { g_Portability_Platform = {nullptr, nullptr}; }
};
} // namespace

TEST_F(ClockTest, SetSystemTimeThreshold) {
    const uint64_t now = 1700000000500ull;
    EXPECT_EQ(SystemTimeMS(), now);
    EXPECT_EQ(SystemTime(), 1700000000u);

    // 999 ms off is still within tolerance: the call returns 1 without touching the clock, yet the
    // time counts as set.
    uint64_t close = now + 999;
    EXPECT_EQ(SetSystemTimeMS(&close), 1);
    EXPECT_EQ(g_setCalls, 0);
    EXPECT_EQ(g_SystemTimeMS_IsSet, 1);
    EXPECT_EQ(g_SystemTimeMS_Changed, 0);

    uint64_t far = now - 1000 + 123; // 877 ms short of a second: unchanged
    EXPECT_EQ(SetSystemTimeMS(&far), 1);
    // 1250 ms ahead gives 1700000001750, so the setter gets 1700000001 s and 750 * 1000 = 750000
    // us.
    far = now + 1000 + 250;
    EXPECT_EQ(SetSystemTimeMS(&far), 0);
    EXPECT_EQ(g_setCalls, 1);
    EXPECT_EQ(g_setTo.tv_sec, (time_t)(far / 1000));
    EXPECT_EQ(g_setTo.tv_usec, 750000);
    EXPECT_EQ(g_SystemTimeMS_Changed, 1);
}

TEST_F(ClockTest, ZeroNeverMarksSetAndRefusalKeepsFlags) {
    uint64_t zero = 0;
    EXPECT_EQ(SetSystemTimeMS(&zero), 0); // far off: the clock is set
    EXPECT_EQ(g_SystemTimeMS_IsSet, 0);
    // Cleared by hand so that the last check speaks for the refused call alone.
    g_SystemTimeMS_Changed = 0;
    g_setResult = -1;
    uint64_t t = 1800000000000ull;
    EXPECT_EQ(SetSystemTimeMS(&t), -1);
    EXPECT_EQ(g_SystemTimeMS_IsSet, 0);
    EXPECT_EQ(g_SystemTimeMS_Changed, 0);
}

TEST_F(ClockTest, BackwardStepIsFlaggedAndReturnedAsRead) {
    // This first reading is the one the next is compared with; without it there is no step back to
    // notice.
    SystemTimeMS();
    g_fakeNow.tv_sec -= 5;
    EXPECT_EQ(SystemTimeMS(), 1699999995500ull);
    EXPECT_EQ(g_SystemTime_ReverseWarning, 1);
    g_Portability_Platform = {nullptr, nullptr};
    uint64_t a = SystemMonotonicMS(), b;
    SystemMonotonicMS(&b);
    EXPECT_LE(a, b);
    // Smaller argument first: a plain unsigned 3 - 10 would wrap to a huge number.
    EXPECT_EQ(abs_uint64(3, 10), 7u);
    EXPECT_EQ(abs_uint64(10, 3), 7u);
}
