// Slot aggregation over real series files: the meter delta interpolated at
// the slot edges, the statistics of a slot, the lateness margin, single
// precision, and walks that end at the stored blocks however far the slot or
// `now` reach.
#include "TestTimeZone.h"
#include "TimeSeriesTestRig.h"

#include "points/MetricsAggregate.h"
#include "points/MetricsExpression.h"

#include <cstring>

namespace {

constexpr uint64_t MIN = 60000;
constexpr uint64_t QUARTER = 15 * MIN;

uint64_t At(const char* hhmm) {
    return TestTime_UtcMS((std::string("2024-03-05T") + hhmm + ":00Z").c_str());
}

ComValue F(float x) {
    ComValue v;
    v.type = COMVALUE_FLOAT;
    v.length = 4;
    memcpy(v.content, &x, 4);
    return v;
}

class MetricsAggregateTest : public TimeSeriesRig {
  protected:
    MetricsAggregateTest() : TimeSeriesRig("MetricsAggregate") {}
    void SetUp() override {
        TimeSeriesRig::SetUp();
        g_File_Platform.fsync = [](int) { return 0; }; // durability is not under test here
    }
    void TearDown() override {
        for (TimeSeries& s : series)
            TimeSeries_Dispose(&s);
        TimeSeriesRig::TearDown();
    }
    TimeSeries* Make(int i, uint64_t start, uint64_t interval) {
        const char* ids[] = {tsrig::kUuid, tsrig::kUuid2};
        EXPECT_EQ(TimeSeries_Initialize(&series[i], ids[i]), 1);
        EXPECT_EQ(TimeSeries_Create(&series[i], start, interval, COMVALUE_FLOAT), 0);
        return &series[i];
    }
    void Put(TimeSeries* s, uint64_t t, float x) {
        ComValue v = F(x);
        ASSERT_EQ(TimeSeries_SetValue(s, &t, &v, 1), 0);
    }
    TimeSeries series[2];
};

// 100 at 09:45, nothing at 10:00, 110 at 10:15, 150 at 11:00 (15-minute meter).
TEST_F(MetricsAggregateTest, MeterDeltaInterpolatesAtTheSlotEdges) {
    TimeSeries* m = Make(0, At("09:00"), QUARTER);
    Put(m, At("09:45"), 100);
    Put(m, At("10:15"), 110);
    Put(m, At("11:00"), 150);
    float reading = 0;
    ASSERT_EQ(MetricsAggregate_InterpolateMeter(m, At("10:00"), At("11:05"), QUARTER, &reading), 1);
    EXPECT_EQ(reading, 105.0f);
    ASSERT_EQ(MetricsAggregate_InterpolateMeter(m, At("11:00"), At("11:05"), QUARTER, &reading), 1);
    EXPECT_EQ(reading, 150.0f); // stored at the edge
    ASSERT_EQ(MetricsAggregate_InterpolateMeter(m, At("09:10"), At("11:05"), QUARTER, &reading), 1);
    EXPECT_EQ(reading, 100.0f); // before the first reading: the first later one
    EXPECT_EQ(MetricsAggregate_InterpolateMeter(m, At("10:00"), At("11:05"), 0, &reading), 0);

    TimeSeries* list[] = {m};
    MetricsAggregate out[1];
    ASSERT_EQ(MetricsAggregate_Slot(list, 1, At("10:00"), At("11:00"), At("11:05"), 0, out), 0);
    EXPECT_TRUE(out[0].hasDelta);
    EXPECT_EQ(out[0].delta, 45.0f);
    EXPECT_EQ(out[0].count, 1); // 10:15 only; 11:00 belongs to the next slot
    EXPECT_EQ(out[0].expected, 4);
    EXPECT_TRUE(out[0].incomplete);
    EXPECT_EQ(out[0].first, 110.0f);
    EXPECT_EQ(out[0].min, 110.0f);
    EXPECT_EQ(out[0].max, 110.0f);

    // Nothing stored at or after 11:00 up to now: no delta yet.
    TimeSeries* n = Make(1, At("09:00"), QUARTER);
    Put(n, At("09:45"), 100);
    Put(n, At("10:15"), 110);
    TimeSeries* early[] = {n};
    ASSERT_EQ(MetricsAggregate_Slot(early, 1, At("10:00"), At("11:00"), At("11:30"), 0, out), 0);
    EXPECT_FALSE(out[0].hasDelta);
    MetricsSource src[1];
    char id[] = "m";
    src[0].id = id;
    MetricsExpression* tree = MetricsExpression_Parse("delta(m)", src, 1);
    EXPECT_FALSE(MetricsExpression_CanEvaluate(tree, out, 1));
    MetricsExpression_Dispose(tree);
    // A value stored later than now does not count.
    Put(n, At("11:15"), 160);
    ASSERT_EQ(MetricsAggregate_Slot(early, 1, At("10:00"), At("11:00"), At("11:10"), 0, out), 0);
    EXPECT_FALSE(out[0].hasDelta);
}

TEST_F(MetricsAggregateTest, SlotStatisticsAndCodes) {
    TimeSeries* a = Make(0, At("09:00"), 5 * MIN);
    Put(a, At("10:00"), 4);
    Put(a, At("10:05"), -2);
    Put(a, At("10:10"), 7);
    TimeSeries* list[] = {a, nullptr};
    MetricsAggregate out[2];
    ASSERT_EQ(MetricsAggregate_Slot(list, 2, At("10:00"), At("10:15"), At("10:15"), 0, out), 0);
    EXPECT_EQ(out[0].first, 4.0f);
    EXPECT_EQ(out[0].last, 7.0f);
    EXPECT_EQ(out[0].min, -2.0f);
    EXPECT_EQ(out[0].max, 7.0f);
    EXPECT_EQ(out[0].sum, 9.0f);
    EXPECT_EQ(out[0].mean, 3.0f);
    EXPECT_EQ(out[0].count, 3);
    EXPECT_EQ(out[0].expected, 3);
    EXPECT_FALSE(out[0].incomplete);
    EXPECT_TRUE(out[0].hasData);
    EXPECT_FALSE(out[1].hasData); // an empty entry stays cleared
    EXPECT_EQ(out[1].expected, 0);

    // All samples absent: no data, min and max 0, incomplete against what was expected.
    ASSERT_EQ(MetricsAggregate_Slot(list, 1, At("11:00"), At("11:15"), At("12:00"), 0, out), 0);
    EXPECT_FALSE(out[0].hasData);
    EXPECT_EQ(out[0].min, 0.0f);
    EXPECT_EQ(out[0].max, 0.0f);
    EXPECT_EQ(out[0].expected, 3);
    EXPECT_TRUE(out[0].incomplete);

    // now < end + margin: 4, nothing written; no out: -1.
    out[0].count = 77;
    EXPECT_EQ(MetricsAggregate_Slot(list, 1, At("10:00"), At("10:15"), At("10:16"), 2 * MIN, out), 4);
    EXPECT_EQ(out[0].count, 77);
    EXPECT_EQ(MetricsAggregate_Slot(list, 1, At("10:00"), At("10:15"), At("10:20"), 0, nullptr), -1);
}

// The slot sum runs in single precision, in time order: it matches a float
// accumulation, not a double one narrowed at the end.
TEST_F(MetricsAggregateTest, SumMatchesASinglePrecisionReference) {
    TimeSeries* a = Make(0, At("00:00"), MIN);
    float reference = 0;
    double wide = 0;
    for (int i = 0; i < 1000; i++) {
        float x = 0.1f + (float)(i % 7) * 0.01f;
        Put(a, At("00:00") + (uint64_t)i * MIN, x);
        reference += x;
        wide += x;
    }
    ASSERT_NE(reference, (float)wide); // the fixture tells the two apart
    TimeSeries* list[] = {a};
    MetricsAggregate out[1];
    ASSERT_EQ(MetricsAggregate_Slot(list, 1, At("00:00"), At("00:00") + 1000 * MIN, At("23:00"), 0, out), 0);
    EXPECT_EQ(out[0].count, 1000);
    EXPECT_EQ(out[0].sum, reference);
    EXPECT_EQ(out[0].mean, reference / 1000.0f);
}

// A slot or a `now` years beyond the stored data costs only the stored
// blocks: same answers, no walk over empty time.
TEST_F(MetricsAggregateTest, WalksEndAtTheStoredBlocks) {
    TimeSeries* a = Make(0, At("09:00"), 1000);
    Put(a, At("09:00") + 3000, 5);
    Put(a, At("09:00") + 9000, 6);
    const uint64_t decade = 10ULL * 365 * 24 * 3600 * 1000;
    TimeSeries* list[] = {a};
    MetricsAggregate out[1];
    ASSERT_EQ(MetricsAggregate_Slot(list, 1, At("08:00"), At("09:00") + decade, At("09:00") + decade, 0, out), 0);
    EXPECT_EQ(out[0].count, 2);
    EXPECT_EQ(out[0].sum, 11.0f);
    EXPECT_FALSE(out[0].hasDelta); // nothing at or after the far end
    float reading = 0;
    EXPECT_EQ(MetricsAggregate_InterpolateMeter(a, At("09:00") + 10000, At("09:00") + decade, 1000, &reading), 0);
    ASSERT_EQ(MetricsAggregate_InterpolateMeter(a, At("09:00") + 6000, At("09:00") + decade, 1000, &reading), 1);
    EXPECT_EQ(reading, 5.5f);
}

} // namespace

namespace {

// The slot's delta is the difference of the meter readings at its edges,
// whether the edges lie on the series grid (read with the samples) or not
// (searched): random series, gaps and slots against the reading function.
TEST_F(MetricsAggregateTest, DeltaAgreesWithTheReadingsAtTheEdges) {
    const uint64_t base = At("08:00");
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        const uint64_t interval = (round % 2 ? 5 : 1) * MIN;
        const uint64_t offset = (round % 3) * 30000; // on the grid, half a minute off, a minute off
        TimeSeries_Dispose(&series[0]);
        unlink(tsrig::SeriesPath().c_str());
        TimeSeries* m = Make(0, base + offset, interval);
        float reading = 0;
        for (uint64_t k = 0; k < 80; k++)
            if (next() % 3) Put(m, base + offset + k * interval, reading += (float)(next() % 50) / 10.0f);
        TimeSeries* list[] = {m};
        for (int slot = 0; slot < 6; slot++) {
            const uint64_t start = base + (uint64_t)(next() % 300) * MIN, end = start + (1 + next() % 30) * MIN;
            const uint64_t now = end + (next() % 40) * MIN;
            MetricsAggregate out[1];
            ASSERT_EQ(MetricsAggregate_Slot(list, 1, start, end, now, 0, out), 0);
            float a = 0, b = 0;
            bool both = MetricsAggregate_InterpolateMeter(m, end, now, interval, &b) &&
                        MetricsAggregate_InterpolateMeter(m, start, now, interval, &a);
            EXPECT_EQ(out[0].hasDelta, both) << TestTime_UtcText(start) << " " << TestTime_UtcText(end);
            if (both) {
                EXPECT_EQ(out[0].delta, b - a);
            }
        }
    }
}

} // namespace
