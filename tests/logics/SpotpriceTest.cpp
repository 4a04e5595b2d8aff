// The spot-price object: its series, the reading of price bodies (offsets,
// summer-time days, hourly sources, entries that must be skipped), the
// figures and look-ups, the fetch schedule of its two tasks on injected
// clocks, a real nginx serving the price files over HTTPS, and the service
// that shows the figures as points.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "SpotpriceTestHelpers.h"
#include "TestTimeZone.h"
#include "Libs/jansson.h"
#include "Libs/uuid.h"
#include "core/ComValue.h"
#include "core/OrmuCore.h"
#include "core/Services.h"
#include "core/WAllocator.h"
#include "core/StateMachineWorker.h"
#include "logics/Spotprice.h"
#include "logics/SpotpriceService.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesMeta.h"
#include "points/TimeSeriesRegistry.h"
#include "points/VirtualTestRig.h"

namespace {

using namespace spottest;

// Drives the price object without a network: bodies go straight into the series through Store, and
// time passes only when Run or a test moves the injected clocks. The fixture's own address is the
// user key for attaching, so a test that attaches twice must detach in between. Settings live in
// the global configuration and can be changed while the object is attached. What the tasks did is
// read from the captured log, from their wake times and from the series.
class SpotpriceTest : public PriceTest {
  protected:
    // Set in the constructor, so the value is in place before PriceTest::SetUp runs.
    SpotpriceTest() { host = "127.0.0.1:1"; }
    void SetUp() override {
        PriceTest::SetUp();
        // 17:00 lies after the daily fetch time of 16:15, so by default today and tomorrow are
        // both wanted. A test that needs another time sets the clock before it attaches.
        clock.wall = Local(2025, 11, 1, 17, 0);
    }
    // Knows two settings: "area" sits at the top level of the configuration, and whatever other
    // path is given writes the host under "spotprice". The reference to value is handed over to
    // the configuration, so callers pass a fresh object and do not release it.
    void SetSetting(const char* path, json_t* value) {
        if (!strcmp(path, "area"))
            jansson_object_set_new(g_OrmuCore.config, "area", value);
        else
            jansson_object_set_new(jansson_object_get(g_OrmuCore.config, "spotprice"), "host", value);
    }
    // Expects 0, the answer to a new user; the same user attaching again would get 1 and fail
    // here.
    Spotprice* Attach() {
        EXPECT_EQ(Spotprice_InitializeGlobal(this), 0);
        return g_Spotprice;
    }
    // Rounds up to whole steps: Run(10500, 1000) takes 11 steps. The length is unsigned, so a
    // difference of two times must not be negative or the loop would practically never end.
    void Run(uint64_t ms, uint64_t step = 1000) {
        for (uint64_t t = 0; t < ms; t += step)
            Step(step);
    }
    // A slot without a price gives NAN, which equals nothing, so a plain EXPECT_EQ on a missing
    // slot fails by itself. Tests that expect the slot to be empty look at rc instead.
    float Stored(uint64_t at, int* rc = nullptr) {
        ComValue v;
        int result = TimeSeries_GetValue(g_Spotprice->series, &at, &v, 0);
        if (rc) *rc = result;
        return result == 0 ? ComValue_ToFloat(&v) : NAN;
    }
    // Takes the same path as a fetched body but needs no request. The default bounds let every
    // time through; the result is the number of entries stored, or a negative code.
    int Store(const std::string& body, uint64_t from = 0, uint64_t to = UINT64_MAX) {
        return Spotprice_StoreResponse(g_Spotprice, body.c_str(), from, to);
    }

    // Sleeping on the monotonic clock towards a wall-clock time, a minute at most.
    bool AsleepAtMostAMinute(const StateMachineTask* task) {
        // The short monotonic sleep is what keeps a stepped wall clock harmless: the task wakes
        // soon regardless and can compare its due time with the clock as it then reads. A wake
        // time tied to the wall clock would move with the step, hence the check for 0.
        return task->suspendedUntil > clock.mono && task->suspendedUntil <= clock.mono + SPOTPRICE_WAKE_MAX_MS &&
               task->suspendedUntilWall == 0;
    }
    // The price series' files gone (the object detached first).
    void ForgetSeries() {
        // Removes both the data file and the sidecar, so the next attach starts with an empty
        // series and a following table row cannot see days stored by the previous one.
        unlink((std::string("TS/") + SPOTPRICE_SERIES_UUID + ".ts").c_str());
        unlink((std::string("TS/") + SPOTPRICE_SERIES_UUID + ".json").c_str());
    }

    Test_LogCapture log;
};

// An offset may be Z, +hh, +hhmm or +hh:mm, and seconds may carry a fraction; without an offset
// the text is local time. For example 02:00:00-05 becomes 07:00 UTC. The two 02:00 rows on
// 2026-10-25 share a wall-clock time but lie an hour apart, which only their offsets tell.
TEST_F(SpotpriceTest, TimeStartForms) {
    // ms counts only where rc is 0; the rejected rows leave it 0.
    struct Row {
        const char* text;
        int rc;
        uint64_t ms;
    } rows[] = {
        {"2025-11-01T00:00:00+01:00", 0, TestTime_UtcMS("2025-10-31T23:00:00Z")},
        {"2025-11-01T00:00:00", 0, TestTime_UtcMS("2025-10-31T23:00:00Z")}, // local reading
        {"2025-11-01T00:15:00Z", 0, TestTime_UtcMS("2025-11-01T00:15:00Z")},
        {"2025-11-01T00:15:00.000+0100", 0, TestTime_UtcMS("2025-10-31T23:15:00Z")},
        {"2025-11-01T02:00:00-05", 0, TestTime_UtcMS("2025-11-01T07:00:00Z")},
        {"2026-10-25T02:00:00+02:00", 0, TestTime_UtcMS("2026-10-25T00:00:00Z")},
        {"2026-10-25T02:00:00+01:00", 0, TestTime_UtcMS("2026-10-25T01:00:00Z")},
        {"2025-11-01 00:00:00", -1, 0},
        {"2025-11-01T00:00", -1, 0},
        {"2025-13-01T00:00:00", -1, 0},
        {"2025-02-29T00:00:00", -1, 0},
        {"2025-11-01T24:00:00", -1, 0},
        {"2025-11-01T00:00:00+1", -1, 0},
        {"2025-11-01T00:00:00+01:", -1, 0},
        {"2025-11-01T00:00:00 CET", -1, 0},
        {"2025-11-01T00:00:00+01:00x", -1, 0},
        {"1969-12-31T23:00:00Z", -1, 0},
        {"", -1, 0},
    };
    for (const Row& r : rows) {
        uint64_t ms = 0;
        EXPECT_EQ(Spotprice_ParseTime(r.text, &ms), r.rc) << r.text;
        if (r.rc == 0) {
            // Compared as text so that a failure prints readable times instead of two millisecond
            // counts.
            EXPECT_EQ(TestTime_UtcText(ms), TestTime_UtcText(r.ms)) << r.text;
        }
    }
}

// Follows the series through its life: created with its header and sidecar, shared by two users,
// released by the last one and loaded again from disk.
TEST_F(SpotpriceTest, SeriesHeaderAndSidecar) {
    Spotprice* sp = Attach();
    ASSERT_NE(sp, nullptr);
    ASSERT_NE(sp->series, nullptr);
    EXPECT_STREQ(sp->series->path, "TS/7fbc3e1b-9d57-4d80-913b-83b6bc444069.ts");
    EXPECT_TRUE(FileTest_Exists("TS/7fbc3e1b-9d57-4d80-913b-83b6bc444069.ts"));
    EXPECT_EQ(sp->series->interval, 900000u);
    EXPECT_EQ(sp->series->type, COMVALUE_FLOAT);
    // The start is a whole multiple of the interval, 1957728 times 900000 ms, so slot boundaries
    // fall on quarter hours.
    EXPECT_EQ(sp->series->start, 1761955200000u);
    EXPECT_STREQ(sp->series->unit, "öre/kWh");
    EXPECT_TRUE(TimeSeriesRegistry_HasWriter(SPOTPRICE_SERIES_UUID));
    char* name = nullptr;
    char* description = nullptr;
    // The two strings are allocated for the caller, who frees them with WAllocator_Free.
    ASSERT_EQ(TimeSeriesMeta_Get(SPOTPRICE_SERIES_UUID, &name, &description), 0);
    EXPECT_STREQ(name, "Spotpris");
    EXPECT_STREQ(description, "Day-ahead spotpriser från 127.0.0.1:1");
    WAllocator_Free(name);
    WAllocator_Free(description);

    // A second user shares the object; the last detach frees it and releases the series.
    int other = 0;
    EXPECT_EQ(Spotprice_InitializeGlobal(&other), 0);
    // Attaching the same user twice answers 1 and adds no second attachment: the single detach of
    // this user further down is enough to free the object.
    EXPECT_EQ(Spotprice_InitializeGlobal(&other), 1);
    EXPECT_EQ(g_Spotprice, sp);
    EXPECT_EQ(Spotprice_InitializeGlobal(nullptr), -1);
    Spotprice_DisposeGlobal(this);
    EXPECT_EQ(g_Spotprice, sp);
    EXPECT_TRUE(log.contains("Still 1 instances attached."));
    Spotprice_DisposeGlobal(&other);
    EXPECT_EQ(g_Spotprice, nullptr);
    EXPECT_FALSE(TimeSeriesRegistry_HasWriter(SPOTPRICE_SERIES_UUID));

    // Loaded again from disk with its prices.
    sp = Attach();
    EXPECT_TRUE(log.contains("CDB loaded from disk"));
    // The prices are written by one object and read by the next, so the check at the end proves
    // they went through the file.
    ASSERT_EQ(Store(Fixture("2025-11-03")), 96);
    Spotprice_DisposeGlobal(this);
    sp = Attach();
    EXPECT_EQ(Stored(Local(2025, 11, 3, 0, 0)), Prices(Fixture("2025-11-03"))[0]);
}

// A series file with 60000 ms slots already exists when the object attaches. Its slots cannot
// serve as quarter hours, so the attach starts the series over with the right interval and the old
// value is lost.
TEST_F(SpotpriceTest, AnotherIntervalResetsTheSeries) {
    TimeSeries* old = nullptr;
    ASSERT_EQ(TimeSeriesRegistry_Acquire(SPOTPRICE_SERIES_UUID, TIMESERIES_REGISTRY_WRITER, &old), 1);
    ASSERT_EQ(TimeSeries_Create(old, SPOTPRICE_SERIES_START_MS, 60000, COMVALUE_FLOAT), 0);
    ComValue v;
    ComValue_SetFloat(&v, 1, 42);
    uint64_t at = Local(2025, 11, 1, 12);
    ASSERT_EQ(TimeSeries_SetValue(old, &at, &v, 1), 0);
    // The writer role is given back before the attach, because the price object takes that role
    // for itself.
    ASSERT_EQ(TimeSeriesRegistry_Release(SPOTPRICE_SERIES_UUID, TIMESERIES_REGISTRY_WRITER), 0);

    Spotprice* sp = Attach();
    EXPECT_TRUE(log.contains("CDB interval mismatch. Expected 900000, got 60000! Resetting database!"));
    ASSERT_NE(sp->series, nullptr);
    EXPECT_EQ(sp->series->interval, 900000u);
    int rc = 0;
    Stored(Local(2025, 11, 1, 12), &rc);
    EXPECT_NE(rc, 0); // its prices are gone
}

// Stores one full day of 96 quarter hours and checks each figure against the same sums made by
// hand. The fixture has its lowest and highest price twice each, which shows how ties are settled.
TEST_F(SpotpriceTest, QuarterHourDayAndItsFigures) {
    Spotprice* sp = Attach();
    std::string body = Fixture("2025-11-03");
    std::vector<float> prices = Prices(body);
    ASSERT_EQ(prices.size(), 96u);
    ASSERT_EQ(Store(body), 96);
    for (int i = 0; i < 96; i++)
        ASSERT_EQ(Stored(Local(2025, 11, 3) + i * QUARTER), prices[i]) << i;

    // 05:20 falls in the slot from 05:15 to 05:30, number 5 * 4 + 1 = 21.
    clock.wall = Local(2025, 11, 3, 5, 20);
    Spotprice_Update(sp);
    EXPECT_EQ(sp->now, prices[5 * 4 + 1]);
    // Added in slot order and in single precision, since the comparison below is exact and float
    // sums depend on the order of the additions.
    float sum = 0;
    for (float p : prices)
        sum += p;
    // Ties keep the earliest slot: the minimum at slots 10 and 50, the maximum at 20 and 70.
    EXPECT_EQ(sp->today.min, prices[10]);
    EXPECT_EQ(sp->today.minTime.epoch, Local(2025, 11, 3) + 10 * QUARTER);
    EXPECT_EQ(sp->today.max, prices[20]);
    EXPECT_EQ(sp->today.maxTime.epoch, Local(2025, 11, 3) + 20 * QUARTER);
    // The middle lies halfway between the extremes and is not the average. The expression is
    // written this way round so that the rounding matches exactly.
    EXPECT_EQ(sp->today.mid, (prices[20] - prices[10]) / 2 + prices[10]);
    EXPECT_EQ(sp->today.avg, sum / 96.0f);
    // Forward: from 05:00 to the end of tomorrow (no prices tomorrow): the minimum's first slot from then on is 50.
    EXPECT_EQ(sp->forward.minTime.epoch, Local(2025, 11, 3) + 50 * QUARTER);
    EXPECT_EQ(sp->forward.maxTime.epoch, Local(2025, 11, 3) + 20 * QUARTER); // 05:00 is inside
    // Month: from 1 November 00:00 to now (05:20): slots 0..21.
    float monthSum = 0;
    // The slot that is running counts as well: slot 21 began at 05:15, which makes 22 prices.
    for (int i = 0; i <= 21; i++)
        monthSum += prices[i];
    EXPECT_EQ(sp->month.avg, monthSum / 22.0f);

    // Look-ups.
    DateTimeMS t;
    DateTimeMS_SetEpoch(&t, Local(2025, 11, 3, 13, 7, 30));
    float price = 0;
    // The look-up moves the caller's time back to the start of the slot it found: 13:07:30 becomes
    // 13:00, slot 52.
    EXPECT_EQ(SpotpriceServer_GetValue(sp, &t, &price), 0);
    EXPECT_EQ(price, prices[13 * 4]);
    EXPECT_EQ(t.epoch, Local(2025, 11, 3, 13, 0));
    DateTimeMS_SetEpoch(&t, Local(2025, 11, 4, 1));
    EXPECT_EQ(SpotpriceServer_GetValue(sp, &t, &price), -1);

    SpotpriceSpanStats stats;
    DateTimeMS from, to;
    DateTimeMS_SetEpoch(&from, Local(2025, 11, 3, 2, 7));
    DateTimeMS_SetEpoch(&to, Local(2025, 11, 3, 3, 0));
    // The start is rounded down to its slot and the end is left out: 02:07 to 03:00 covers slots 8
    // to 11, so the average divides by 4.
    EXPECT_EQ(SpotpriceServer_GetSpanStats(sp, &from, &to, &stats), 0);
    float span[] = {prices[8], prices[9], prices[10], prices[11]};
    EXPECT_EQ(stats.min, prices[10]);
    EXPECT_EQ(stats.avg, (((span[0] + span[1]) + span[2]) + span[3]) / 4.0f);
    // stats still holds the figures of the span above, so the checks that follow show that a
    // refused call resets it to the "nothing found" values and does not leave old figures behind.
    EXPECT_EQ(SpotpriceServer_GetSpanStats(sp, nullptr, nullptr, &stats), -1);
    EXPECT_EQ(stats.min, 9999999.0f);
    EXPECT_EQ(stats.max, -9999999.0f);
    EXPECT_EQ(stats.mid, 0.0f);
    EXPECT_TRUE(std::isnan(stats.avg));
}

// Two edge cases of the figures: a day where the lowest and highest price are the same, and a day
// without prices.
TEST_F(SpotpriceTest, EqualPricesAndEmptySpans) {
    Spotprice* sp = Attach();
    std::string body = "[";
    // Builds the 96 start times by hand: i = 37 gives hour 9, padded to "09", and 37 % 4 * 15 =
    // 15, so 09:15. The full hour needs its own "00", because to_string(0) would give a single
    // digit.
    for (int i = 0; i < 96; i++)
        body += std::string(i ? "," : "") + "{\"SEK_per_kWh\":0.5,\"time_start\":\"2025-11-03T" +
                (i / 4 < 10 ? "0" : "") + std::to_string(i / 4) + ":" + (i % 4 ? std::to_string(i % 4 * 15) : "00") +
                ":00+01:00\"}";
    body += "]";
    ASSERT_EQ(Store(body), 96);
    clock.wall = Local(2025, 11, 3, 12);
    Spotprice_Update(sp);
    // Prices arrive per kWh in SEK and are kept times 100: 0.5 becomes 50.
    EXPECT_EQ(sp->today.min, 50.0f);
    EXPECT_EQ(sp->today.max, 50.0f);
    EXPECT_EQ(sp->today.mid, 50.0f);
    EXPECT_EQ(sp->today.avg, 50.0f);
    EXPECT_EQ(sp->today.minTime.epoch, Local(2025, 11, 3));
    EXPECT_EQ(sp->today.maxTime.epoch, Local(2025, 11, 3));

    // No price is stored for 20 November, so min and max keep their starting values and the
    // average is NaN. Whoever shows the figures must filter these out, as the service does when it
    // pushes its points.
    clock.wall = Local(2025, 11, 20, 12);
    Spotprice_Update(sp);
    EXPECT_EQ(sp->today.min, 9999999.0f);
    EXPECT_EQ(sp->today.max, -9999999.0f);
    EXPECT_TRUE(std::isnan(sp->today.avg));
    EXPECT_EQ(sp->now, 50.0f) << "the last price found stays";
}

// An hourly price is stored in the slot of its full hour and is not copied to the three quarters
// after it. The look-up of the current price therefore finds something only during the first
// quarter of each hour.
TEST_F(SpotpriceTest, HourlySourceFillsOneSlotInFour) {
    Spotprice* sp = Attach();
    std::string body = Fixture("2025-11-04");
    std::vector<float> prices = Prices(body);
    ASSERT_EQ(Store(body), 24);
    int rc = 0;
    EXPECT_EQ(Stored(Local(2025, 11, 4, 5)), prices[5]);
    Stored(Local(2025, 11, 4, 5, 15), &rc);
    EXPECT_NE(rc, 0);
    clock.wall = Local(2025, 11, 4, 4, 10);
    Spotprice_Update(sp);
    EXPECT_EQ(sp->now, prices[4]);
    // 05:40 belongs to the slot from 05:30, which is empty. There is no search back to 05:00, so
    // the figure is still that of hour 4, not hour 5.
    clock.wall = Local(2025, 11, 4, 5, 40);
    Spotprice_Update(sp);
    EXPECT_EQ(sp->now, prices[4]) << "05:30 holds no price: the last one found stays";
    float sum = 0;
    for (float p : prices)
        sum += p;
    // The average divides by the prices found, 24, and not by the 96 slots of the day.
    EXPECT_EQ(sp->today.avg, sum / 24.0f);
    EXPECT_EQ(sp->today.min, prices[0]);
    EXPECT_EQ(sp->today.max, prices[23]);
}

// A local day has 23 hours in March and 25 in October when the clocks change, so 23 * 4 = 92 and
// 25 * 4 = 100 quarter hours. The offsets in the entries keep the repeated hour's prices apart.
TEST_F(SpotpriceTest, SummerTimeDaysKeepEveryQuarterHour) {
    Spotprice* sp = Attach();
    struct {
        const char* day;
        int slots;
    } days[] = {{"2026-03-29", 92}, {"2026-10-25", 100}};
    for (auto& d : days) {
        SCOPED_TRACE(d.day);
        std::string body = Fixture(d.day);
        std::vector<float> prices = Prices(body);
        ASSERT_EQ((int)prices.size(), d.slots);
        ASSERT_EQ(Store(body), d.slots);
        int y = 0, m = 0, dd = 0;
        sscanf(d.day, "%d-%d-%d", &y, &m, &dd);
        uint64_t midnight = Local(y, m, dd);
        // Slots are counted in elapsed time from local midnight, not by wall-clock time, so the
        // index runs evenly across the change.
        for (int i = 0; i < d.slots; i++)
            EXPECT_EQ(Stored(midnight + i * QUARTER), prices[i]) << i;
        // Twelve elapsed hours give 13:00 in March and 11:00 in October, both still within the
        // day.
        clock.wall = midnight + 12 * HOUR;
        Spotprice_Update(sp);
        float sum = 0;
        for (float p : prices)
            sum += p;
        EXPECT_EQ(sp->today.avg, sum / (float)d.slots);
    }
    // Without an offset the repeated hour's entries share their wall-clock slots, the later winning.
    std::string local = R"([{"SEK_per_kWh":1,"time_start":"2026-10-25T02:00:00"},
                           {"SEK_per_kWh":2,"time_start":"2026-10-25T02:00:00"},
                           {"SEK_per_kWh":3,"time_start":"2026-10-25T02:15:00"},
                           {"SEK_per_kWh":4,"time_start":"2026-10-25T02:15:00"}])";
    // The result counts entries and not slots: four were written although the second of each pair
    // replaced the first, leaving two prices.
    ASSERT_EQ(Store(local), 4);
    uint64_t at = 0;
    // The parser itself tells which of the two 02:00 the local reading means, so the test does not
    // depend on that choice.
    ASSERT_EQ(Spotprice_ParseTime("2026-10-25T02:00:00", &at), 0);
    EXPECT_EQ(Stored(at), 200.0f);
    EXPECT_EQ(Stored(at + QUARTER), 400.0f);
}

// One bad entry costs only itself: each fault stands in an entry of its own, and the good one at
// the end must still be stored. The faults are a price too large, a price given as text, a missing
// price, an unreadable or missing time, a time outside the bounds and an element that is no
// object.
TEST_F(SpotpriceTest, EntriesThatAreSkipped) {
    Spotprice* sp = Attach();
    std::string body = R"([
        {"SEK_per_kWh":1e39,"time_start":"2025-11-03T00:00:00+01:00"},
        {"SEK_per_kWh":"1","time_start":"2025-11-03T00:15:00+01:00"},
        {"time_start":"2025-11-03T00:30:00+01:00"},
        {"SEK_per_kWh":1,"time_start":"nonsense"},
        {"SEK_per_kWh":1},
        {"SEK_per_kWh":1,"time_start":"2025-11-07T00:00:00+01:00"},
        {"SEK_per_kWh":1,"time_start":"2025-10-03T00:00:00+01:00"},
        7,
        {"SEK_per_kWh":2,"time_start":"2025-11-03T00:45:00+01:00"}])";
    uint64_t day = Local(2025, 11, 3);
    // The bounds run from a day before to two days after 3 November 00:00, so the entries of 7
    // November and 3 October are left out.
    EXPECT_EQ(Store(body, day - 86400000, day + 2 * 86400000), 1);
    EXPECT_TRUE(log.contains("Failed to parse time \"nonsense\""));
    int rc = 0;
    Stored(day, &rc);
    EXPECT_NE(rc, 0) << "x100 not finite in single precision";
    Stored(Local(2025, 11, 7), &rc);
    EXPECT_NE(rc, 0) << "outside the fetched day";
    EXPECT_EQ(Stored(day + 3 * QUARTER), 200.0f);
    // Valid JSON that is not a list holds no entries and gives 0, while text that is not JSON
    // gives -1.
    EXPECT_EQ(Store("{\"SEK_per_kWh\":1}"), 0);
    EXPECT_EQ(Store("not json"), -1);
    EXPECT_LE(TimeSeries_GetEndTime(sp->series), day + 2 * 86400000) << "the far entry did not grow the file";
}

// Fills a caller's array from the series, then sorts it by price and by time and expects the last
// sort to restore the original order.
TEST_F(SpotpriceTest, SlotsFilledSortedAndSortedBack) {
    Spotprice* sp = Attach();
    std::vector<float> prices = Prices(Fixture("2025-11-03"));
    ASSERT_EQ(Store(Fixture("2025-11-03")), 96);
    std::vector<SpotpriceSlot> slots(96);
    // Bit 0x80 belongs to neither flag used here and must survive the filling; the selection must
    // be cleared by it.
    for (auto& s : slots)
        s.flags = 0x80 | SPOTPRICE_SLOT_SELECTED;
    DateTimeMS from;
    DateTimeMS_SetEpoch(&from, Local(2025, 11, 3, 18, 40));
    // 18:40 is rounded down to the full hour, so the array spans 18:00 to 18:00 the next day.
    // Prices exist until midnight, which gives 6 * 4 = 24 valid slots.
    ASSERT_EQ(SpotpriceServer_Getvalues(sp, &from, slots.data(), 96), 0);
    int valid = 0;
    for (int i = 0; i < 96; i++) {
        EXPECT_EQ(slots[i].time.epoch, Local(2025, 11, 3, 18) + i * QUARTER);
        EXPECT_EQ(slots[i].flags & 0x80, 0x80);
        EXPECT_EQ(slots[i].flags & SPOTPRICE_SLOT_SELECTED, 0);
        if (slots[i].flags & SPOTPRICE_SLOT_VALID) {
            valid++;
            EXPECT_EQ(slots[i].value, prices[18 * 4 + i]);
        } else {
            EXPECT_EQ(slots[i].value, 0);
        }
    }
    EXPECT_EQ(valid, 24);
    for (int descending = 0; descending < 2; descending++) {
        // Empty slots carry the value 0 and would come first in a plain ascending sort. They must
        // follow the valid ones in both directions.
        SpotpriceServer_Sortvalues(slots.data(), 96, 0, descending);
        for (int i = 0; i < 24; i++)
            EXPECT_TRUE(slots[i].flags & SPOTPRICE_SLOT_VALID) << i;
        for (int i = 24; i < 96; i++)
            EXPECT_FALSE(slots[i].flags & SPOTPRICE_SLOT_VALID) << i;
        for (int i = 1; i < 24; i++)
            EXPECT_TRUE(descending ? slots[i - 1].value >= slots[i].value : slots[i - 1].value <= slots[i].value);
    }
    // The third argument selects sorting by time, where empty slots take their place like the
    // others; the fourth turns the order round.
    SpotpriceServer_Sortvalues(slots.data(), 96, 1, 1);
    for (int i = 1; i < 96; i++)
        EXPECT_GT(slots[i - 1].time.epoch, slots[i].time.epoch);
    SpotpriceServer_Sortvalues(slots.data(), 96, 1, 0);
    for (int i = 0; i < 96; i++)
        EXPECT_EQ(slots[i].time.epoch, Local(2025, 11, 3, 18) + i * QUARTER);
}

// ---- the fetch schedule ----

TEST_F(SpotpriceTest, StartedBeforeSixteenFifteenFetchesToday) {
    clock.wall = Local(2025, 11, 1, 15, 0);
    Spotprice* sp = Attach();
    // Nothing answers on the price host, so the day is stored by hand; otherwise the check a
    // minute after the fetch would find it missing and start the retries.
    ASSERT_EQ(Store(OnePrice("2025-11-01")), 1);
    const std::string today = "Fetching spotprice from https://127.0.0.1:1/api/v1/prices/2025/11-01_SE3.json";
    const std::string tomorrow = "Fetching spotprice from https://127.0.0.1:1/api/v1/prices/2025/11-02_SE3.json";
    Run(9000);
    // The first runs of the tasks come about 10 s after the attach: nothing may be fetched after 9
    // s, and the fetch must be there after 11 s.
    EXPECT_EQ(Count(log.text, "Fetching spotprice"), 0);
    Run(2000);
    // Each task fetches on its first run unless the other's run already re-timed it.
    EXPECT_GE(Count(log.text, today), 1);
    EXPECT_LE(Count(log.text, today), 2);
    EXPECT_EQ(Count(log.text, tomorrow), 0);
    EXPECT_EQ(sp->area, 3);
    // The update task sleeps until the next full minute of the wall clock: at 15:00:11 that is 49
    // s, added to the monotonic clock.
    EXPECT_EQ(sp->updateTask->suspendedUntil, clock.mono + (Local(2025, 11, 1, 15, 1) - clock.wall));
    EXPECT_EQ(sp->pollDue, Local(2025, 11, 1, 16, 15));
    Run(60000); // the fetch is looked at a minute on: today is stored, asleep until 16:15
    EXPECT_LE(Count(log.text, today), 2);
    EXPECT_EQ(sp->pollDue, Local(2025, 11, 1, 16, 15));
    EXPECT_TRUE(AsleepAtMostAMinute(sp->pollTask));

    // The daily fetch at 16:15: today and tomorrow, then asleep until tomorrow's 16:15.
    log.clear();
    ASSERT_EQ(Store(OnePrice("2025-11-02")), 1);
    Run(Local(2025, 11, 1, 16, 14, 50) - clock.wall, 5000);
    EXPECT_EQ(Count(log.text, "Fetching spotprice"), 0);
    Run(20000);
    EXPECT_EQ(Count(log.text, today), 1);
    EXPECT_EQ(Count(log.text, tomorrow), 1);
    Run(60000);
    EXPECT_EQ(Count(log.text, "Fetching spotprice"), 2);
    EXPECT_EQ(sp->pollDue, Local(2025, 11, 2, 16, 15));
    EXPECT_TRUE(AsleepAtMostAMinute(sp->pollTask));

    // An area change is fetched within a minute, in the new area.
    log.clear();
    // Nothing tells the object about the new setting; the update task compares it with the area in
    // use on its run each minute, so 61 s are enough. It is past 16:15 by now, hence both days.
    SetSetting("area", jansson_integer(2));
    Run(61000);
    EXPECT_EQ(Count(log.text, "Spotprice: Change in area-code detected! Forcing a poll..."), 1);
    EXPECT_EQ(Count(log.text, "Fetching spotprice from https://127.0.0.1:1/api/v1/prices/2025/11-01_SE2.json"), 1);
    EXPECT_EQ(Count(log.text, "Fetching spotprice from https://127.0.0.1:1/api/v1/prices/2025/11-02_SE2.json"), 1);
    EXPECT_EQ(sp->area, 2);
}

TEST_F(SpotpriceTest, StartedAfterSixteenFifteenFetchesTodayAndTomorrow) {
    clock.wall = Local(2025, 11, 1, 17, 0);
    Spotprice* sp = Attach();
    Run(11000);
    int today = Count(log.text, "Fetching spotprice from https://127.0.0.1:1/api/v1/prices/2025/11-01_SE3.json");
    EXPECT_GE(today, 1);
    EXPECT_LE(today, 2);
    // Each poll after 16:15 asks for both days, so the two counts must agree whether one or both
    // tasks polled.
    EXPECT_EQ(Count(log.text, "Fetching spotprice from https://127.0.0.1:1/api/v1/prices/2025/11-02_SE3.json"), today);
    EXPECT_EQ(sp->pollDue, Local(2025, 11, 2, 16, 15));
}

// The fetch of the coming day fails (nothing listens on the price host's
// port): it is fetched again after 1, 2, 4 ... minutes, at most 30 minutes
// apart, until its prices are stored; after midnight the day is today and is
// tried on.
TEST_F(SpotpriceTest, AFailedFetchIsRetriedWithBackOffUntilTheDayIsStored) {
    const std::string tomorrow = "Fetching spotprice from https://127.0.0.1:1/api/v1/prices/2025/11-02_SE3.json";
    struct Row {
        const char* what;
        int storeAt;    // tomorrow's prices stored once this many retries were made; -1 never
        int retries;    // fetches of tomorrow in the two hours after the daily fetch
    } rows[] = {
        {"control: stored before the daily fetch", 0, 0},
        {"never stored: 60, 120, 240, 480, 960, 1920, 3720, 5520 s", -1, 8},
        {"stored after the third retry", 3, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        clock.wall = Local(2025, 11, 1, 17, 0);
        Spotprice* sp = Attach();
        ASSERT_NE(sp, nullptr);
        ASSERT_EQ(Store(OnePrice("2025-11-01")), 1);
        if (row.storeAt == 0) {
            ASSERT_EQ(Store(OnePrice("2025-11-02")), 1);
        }
        Run(10000);
        ASSERT_GE(Count(log.text, tomorrow), 1) << "the daily fetch";
        log.clear();
        bool stored = row.storeAt == 0;
        // The clock moves in 5 s steps so that the prices can be stored right after the wanted
        // retry. The third comes at 240 s and the fourth would at 480 s, so the count stays at 3.
        // With storeAt -1 the count never matches.
        for (int s = 0; s < 7200; s += 5) {
            Step(5000);
            if (!stored && Count(log.text, tomorrow) == row.storeAt) {
                ASSERT_EQ(Store(OnePrice("2025-11-02")), 1);
                stored = true;
            }
        }
        EXPECT_EQ(Count(log.text, tomorrow), row.retries);
        EXPECT_EQ(Count(log.text, "Spotprice: no prices stored for"), row.retries) << "once per back-off step";
        EXPECT_EQ(Count(log.text, "api/v1/prices/2025/11-01_SE3.json"), 0) << "today is stored";
        if (row.storeAt >= 0) {
            EXPECT_EQ(sp->pollDue, Local(2025, 11, 2, 16, 15));
    EXPECT_TRUE(AsleepAtMostAMinute(sp->pollTask));
        }
        Spotprice_DisposeGlobal(this);
        Run(1000);
        ForgetSeries();
        log.clear();
    }

    // Past midnight the missing day is today: it is fetched on, 30 minutes apart.
    clock.wall = Local(2025, 11, 1, 23, 0);
    Spotprice* sp = Attach();
    ASSERT_NE(sp, nullptr);
    ASSERT_EQ(Store(OnePrice("2025-11-01")), 1);
    Run(Local(2025, 11, 2, 0, 0, 5) - clock.wall, 5000);
    log.clear();
    Run(2 * HOUR, 5000);
    EXPECT_EQ(Count(log.text, tomorrow), 4);
    EXPECT_EQ(Count(log.text, "api/v1/prices/2025/11-03_SE3.json"), 0) << "not wanted before 16:15";
}

// A wall clock set back or forward delays no update and no daily fetch
// beyond its due time by the clock as it then reads: the figures are
// updated within a minute of the step, and the daily fetch comes at the
// next 16:15 of the stepped clock (one set back a day fetches that day's
// tomorrow, not the one after).
TEST_F(SpotpriceTest, AWallClockStepDelaysNothing) {
    struct Row {
        const char* what;
        uint64_t start;      // wall at the attach
        int64_t stepMS;      // after the first fetch
        uint64_t until;      // wall (as stepped) by which the daily fetch has come
        const char* fetched; // the day it fetches as tomorrow
    } rows[] = {
        {"control: no step", Local(2025, 11, 1, 15, 0), 0, Local(2025, 11, 1, 16, 16), "2025/11-02"},
        {"set back an hour", Local(2025, 11, 1, 15, 0), -(int64_t)HOUR, Local(2025, 11, 1, 16, 16), "2025/11-02"},
        {"set forward two hours", Local(2025, 11, 1, 15, 0), 2 * (int64_t)HOUR, Local(2025, 11, 1, 17, 5), "2025/11-02"},
        {"set back a day after the daily fetch", Local(2025, 11, 2, 17, 0), -24 * (int64_t)HOUR,
         Local(2025, 11, 2, 16, 16), "2025/11-03"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        clock.wall = row.start;
        Spotprice* sp = Attach();
        ASSERT_NE(sp, nullptr);
        // All three days are stored beforehand, so no retry adds to the count and the fetch at the
        // end can be expected exactly once.
        for (const char* day : {"2025-11-01", "2025-11-02", "2025-11-03"})
            ASSERT_EQ(Store(OnePrice(day)), 1);
        // 71 s cover the first fetch at about 10 s and the check of its result a minute later, so
        // the step meets tasks that are already asleep.
        Run(71000);
        // Added as signed numbers, because the step may be negative.
        clock.wall = (uint64_t)((int64_t)clock.wall + row.stepMS);
        log.clear();
        // The log is emptied before this run and not after it: with the clock two hours ahead the
        // daily fetch already comes here and must be counted.
        Run(2 * MIN, 5000);
        EXPECT_GE(Count(log.text, "Spotprice_Work: Update complete"), 1) << "updated within a minute of the step";
        // Guards the unsigned subtraction in the next line, which would wrap to a huge run if the
        // clock were already past the end.
        ASSERT_GT(row.until, clock.wall);
        Run(row.until - clock.wall, 10000);
        EXPECT_EQ(Count(log.text, std::string("Fetching spotprice from https://127.0.0.1:1/api/v1/prices/") +
                                      row.fetched + "_SE3.json"),
                  1);
        Spotprice_DisposeGlobal(this);
        Run(1000);
        ForgetSeries();
    }
}

// An area that is refused must not end in a request, and a corrected setting must take effect
// without a new attach. The same goes for the host, which is read at each poll.
TEST_F(SpotpriceTest, InvalidAreaAndMissingHost) {
    for (int area : {0, 5}) {
        SCOPED_TRACE(area);
        log.clear();
        SetSetting("area", jansson_integer(area));
        Spotprice* sp = Attach();
        sp->area = -1; // the first update run then sees a change even for 0
        Run(11000);
        EXPECT_GE(Count(log.text, "Spotprice: Invalid area (" + std::to_string(area) + ")"), 2);
        EXPECT_EQ(Count(log.text, "Fetching spotprice"), 0);
        // Changing it to 3 fetches the area-3 file within a minute.
        SetSetting("area", jansson_integer(3));
        Run(61000);
        EXPECT_EQ(Count(log.text, "Fetching spotprice from https://127.0.0.1:1/api/v1/prices/2025/11-01_SE3.json"), 1);
        Spotprice_DisposeGlobal(this);
    }

    // No host: no request, said once.
    log.clear();
    SetSetting("host", jansson_string(""));
    Spotprice* sp = Attach();
    DateTimeMS day;
    DateTimeMS_SetEpoch(&day, Local(2025, 11, 1));
    Run(11000);
    sp->area = 3;
    // -3 is the answer to a missing host. The tasks have polled before this call, yet the message
    // stands in the log once.
    EXPECT_EQ(SpotpriceServer_Poll(sp, &day), -3);
    EXPECT_EQ(Count(log.text, "No price host set"), 1);
    EXPECT_EQ(Count(log.text, "Fetching spotprice"), 0);
    // The host is placed in the URL in front of the path, so a slash, a space, a question mark or
    // an @ would change what is addressed. Such values are refused with -4.
    for (const char* bad : {"host/../x", "a b", "host?q", "user@host"}) {
        SetSetting("host", jansson_string(bad));
        EXPECT_EQ(SpotpriceServer_Poll(sp, &day), -4) << bad;
    }
    EXPECT_EQ(Count(log.text, "Fetching spotprice"), 0);
}

// Without the time zone neither "today" nor a time without offset can be resolved, so both tasks
// wait, a direct poll gives -2 and a body is refused with -3.
TEST_F(SpotpriceTest, NothingBeforeTheTimeZoneIsApplied) {
    TestTimeZone unapplied(TZ_STOCKHOLM, false);
    Spotprice* sp = Attach();
    ASSERT_NE(sp, nullptr);
    Run(11000);
    EXPECT_EQ(Count(log.text, "Fetching spotprice"), 0);
    EXPECT_EQ(sp->area, 0);
    EXPECT_GT(sp->updateTask->suspendedUntil, clock.mono);
    EXPECT_LE(sp->updateTask->suspendedUntil, clock.mono + SPOTPRICE_RETRY_MS) << "asleep for a minute";
    // Set by hand so that the poll is refused for the time zone and not for the area.
    sp->area = 3;
    DateTimeMS day;
    DateTimeMS_SetEpoch(&day, 0);
    EXPECT_EQ(SpotpriceServer_Poll(sp, &day), -2);
    EXPECT_EQ(Store(Fixture("2025-11-01")), -3);
    g_OrmuCore.timezoneSet = 1;
    Run(61000);
    EXPECT_GE(Count(log.text, "Fetching spotprice from https://127.0.0.1:1/api/v1/prices/2025/11-01_SE3.json"), 1)
        << "tried again the next minute";
}

// ---- a real price server ----

class SpotpriceNginx : public SpotpriceTest {
  protected:
    static void SetUpTestSuite() {
        server.Start("nginx-spotprice", {"2025-11-03", "2025-11-04", "2026-03-29", "2026-10-25"});
    }
    static void TearDownTestSuite() { server.Stop(); }
    void SetUp() override {
        ORMU_REQUIRE_NETNS();
        if (!server.ready) GTEST_SKIP() << "nginx could not be started here: " << server.peer.error;
        SpotpriceTest::SetUp();
        // googletest calls TearDown even when SetUp skipped the test. The flag keeps the base
        // class from tearing down what it never set up.
        setUp = true;
        SetSetting("host", jansson_string(("localhost:" + std::to_string(server.peer.httpsPort)).c_str()));
        // The server's certificate is checked against this bundle, which makes the test server
        // acceptable to the HTTPS client.
        jansson_object_set_new(g_OrmuCore.config, "tls", jansson_pack("{s:s}", "ca_bundle", server.caCert.c_str()));
    }
    void TearDown() override {
        if (setUp) SpotpriceTest::TearDown();
    }
    bool setUp = false;
    // Steps until `n` completions were logged (or 10 s of real time).
    void AwaitCompletions(int n) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Count(log.text, "Spotprice_Callback: ") < n && std::chrono::steady_clock::now() < end)
            Step(1);
        EXPECT_EQ(Count(log.text, "Spotprice_Callback: Done"), n) << log.text.substr(0, 2000);
    }
    static inline PriceServer server;
};

TEST_F(SpotpriceNginx, FetchesStoresAndFigures) {
    clock.wall = Local(2025, 11, 3, 17, 0);
    Spotprice* sp = Attach();
    Run(10500, 500);
    int fetches = Count(log.text, "Fetching spotprice from");
    ASSERT_GE(fetches, 2);
    AwaitCompletions(fetches);
    std::string access = FileTest_Read(server.peer.dir + "/access.log");
    // Each poll at 17:00 asks for both days, so half of the requests belong to each file.
    EXPECT_EQ(Count(access, "\"GET /api/v1/prices/2025/11-03_SE3.json HTTP/1.1\" 200"), fetches / 2);
    EXPECT_EQ(Count(access, "\"GET /api/v1/prices/2025/11-04_SE3.json HTTP/1.1\" 200"), fetches / 2);
    std::vector<float> quarter = Prices(Fixture("2025-11-03")), hourly = Prices(Fixture("2025-11-04"));
    for (int i = 0; i < 96; i++)
        EXPECT_EQ(Stored(Local(2025, 11, 3) + i * QUARTER), quarter[i]) << i;
    for (int h = 0; h < 24; h++)
        EXPECT_EQ(Stored(Local(2025, 11, 4, h)), hourly[h]) << h;
    Run(61000);
    EXPECT_EQ(sp->now, quarter[17 * 4]); // 17:01
    EXPECT_EQ(sp->today.min, quarter[10]);
    // Forward begins at 17:00, so the equal price at slot 20 (05:00) is out of reach and slot 70
    // (17:30) holds the highest one.
    EXPECT_EQ(sp->forward.max, quarter[70]);

    // Both summer-time days through the server, every quarter hour kept.
    log.clear();
    for (auto [y, m, d, slots] : {std::tuple{2026, 3, 29, 92}, {2026, 10, 25, 100}}) {
        DateTimeMS day;
        DateTimeMS_SetEpoch(&day, Local(y, m, d, 12));
        EXPECT_EQ(SpotpriceServer_Poll(sp, &day), 0);
        AwaitCompletions(1);
        log.clear();
        int found = 0;
        // Runs from local midnight to local midnight, 23 or 25 hours, and counts the slots that
        // hold a price.
        for (uint64_t t = Local(y, m, d); t < Local(y, m, d + 1); t += QUARTER) {
            int rc = 0;
            Stored(t, &rc);
            found += rc == 0;
        }
        EXPECT_EQ(found, slots) << m;
    }

    // A missing file answers 404: nothing stored, logged.
    DateTimeMS day;
    DateTimeMS_SetEpoch(&day, Local(2025, 12, 24));
    // 0 says that the request was started; the 404 arrives later through the callback. The wait is
    // written out here because AwaitCompletions would expect a success.
    EXPECT_EQ(SpotpriceServer_Poll(sp, &day), 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!log.contains("Spotprice_Callback: ") && std::chrono::steady_clock::now() < end)
        Step(1);
    EXPECT_TRUE(log.contains("Spotprice_Callback: Error fetching spotprice! Errorcode: 404"));
}

// A completion that arrives after the object is gone stores nothing.
TEST_F(SpotpriceNginx, CompletionAfterTheObjectIsGone) {
    Spotprice* sp = Attach();
    // No task has run yet, so the area is still unset and is given by hand to let the poll go out.
    sp->area = 3;
    DateTimeMS day;
    DateTimeMS_SetEpoch(&day, Local(2025, 11, 3));
    EXPECT_EQ(SpotpriceServer_Poll(sp, &day), 0);
    // Frees the object while its request is still under way, so the callback must notice that and
    // not touch the freed object.
    Spotprice_DisposeGlobal(this);
    ASSERT_EQ(g_Spotprice, nullptr);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!log.contains("the price object is gone") && std::chrono::steady_clock::now() < end)
        Step(1);
    EXPECT_TRUE(log.contains("the price object is gone"));
}

// ---- the service ----

class SpotpriceServiceTest : public SpotpriceTest {
  protected:
    void SetUp() override {
        SpotpriceTest::SetUp();
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(SpotpriceService_Initialize(), 0);
        ASSERT_EQ(SpotpriceService_Initialize(), 1);
        ASSERT_EQ(Services_Get(SPOTPRICESERVICE_UUID, &service), 0);
    }
    void TearDown() override {
        // The service goes before the services registry and before the base fixture, the reverse
        // of the set-up. Its disposal must also take the model out of the virtual manager.
        SpotpriceService_Dispose();
        EXPECT_EQ(g_SpotpriceService, nullptr);
        EXPECT_EQ(VirtualManager_GetModel("spotprice"), nullptr);
        Services_DisposeGlobal();
        SpotpriceTest::TearDown();
    }
    void Services() { Services_Work(g_Services->task, clock.mono); }
    ComValue Value(int point) {
        ComValue v;
        EXPECT_EQ(VirtualPoint_PeekValue(g_SpotpriceService->points[point], &v), 0);
        return v;
    }
    Service* service = nullptr;
};

TEST_F(SpotpriceServiceTest, DeviceAndPointsFromAStart) {
    EXPECT_STREQ(service->name, "Spotprice");
    EXPECT_STREQ(service->icon, "0000000");
    EXPECT_EQ(service->enabled, 0);
    // A disabled service is left alone by the pass, so no price object is created either.
    Services();
    EXPECT_EQ(service->started, 0);
    EXPECT_EQ(g_Spotprice, nullptr);

    ASSERT_EQ(Service_Enable(service), 0);
    Services();
    ASSERT_EQ(service->started, 1);
    ASSERT_NE(g_Spotprice, nullptr);
    SpotpriceService* s = g_SpotpriceService;
    ASSERT_NE(s->device, nullptr);
    uuid id;
    // The device id is derived from a fixed text and is therefore the same at every start, which
    // is how a restart finds its device again.
    uuid_GenerateHash(&id, "spotprice-device");
    EXPECT_STREQ(s->device->id.text, id.text);
    VirtualDevice* found = nullptr;
    EXPECT_EQ(VirtualManager_GetDeviceByID(id.text, &found), 0);
    EXPECT_EQ(found, s->device);
    // The order matters: position i in the device's list, in the service's array and in the
    // SPOTPRICE_POINT_ constants must name the same point.
    const char* names[] = {"now",         "today_min", "today_max", "today_avg", "forward_min", "forward_max",
                           "forward_avg", "month_min", "month_max", "month_avg", "area"};
    ASSERT_EQ(s->device->points.count, 11);
    for (int i = 0; i < 11; i++) {
        VirtualPoint* p = (VirtualPoint*)LinkedList_Get(&s->device->points, i);
        EXPECT_EQ(p, s->points[i]);
        EXPECT_STREQ(p->name, names[i]);
        EXPECT_EQ(p->direction, 1u);
        EXPECT_STREQ(p->unit, i < 10 ? "öre/kWh" : "");
        EXPECT_EQ(vrig::S(Value(i)), i < 10 ? "FLOAT(0.00)" : "UI8(0)");
    }
    json_t* info = s->model->get(s->model->context);
    EXPECT_EQ(vrig::C(info), R"x({"description":"Spot price (öre/kWh)"})x");
    // The model's get hands over a reference, which the caller releases.
    jansson_decref(info);

    // No prices yet: the sentinels are never written; the area shows once the update task ran.
    Run(11000);
    Services();
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(vrig::S(Value(i)), "FLOAT(0.00)") << i;
    clock.mono += 30000;
    Services();
    EXPECT_EQ(vrig::S(Value(SPOTPRICE_POINT_AREA)), "UI8(3)");

    // Pushes 30 s apart; NaN, infinities and the sentinels leave a point as it was.
    g_Spotprice->now = 12.5f;
    g_Spotprice->today.avg = NAN;
    g_Spotprice->today.min = 9999999.0f;
    g_Spotprice->today.max = INFINITY;
    // A large negative value that is not a sentinel counts as a price and must reach its point.
    g_Spotprice->month.min = -9000000.0f;
    // One millisecond short of 30 s nothing is pushed; the next millisecond completes the
    // interval.
    clock.mono += 29999;
    Services();
    EXPECT_EQ(vrig::S(Value(SPOTPRICE_POINT_NOW)), "FLOAT(0.00)");
    clock.mono += 1;
    Services();
    EXPECT_EQ(vrig::S(Value(SPOTPRICE_POINT_NOW)), "FLOAT(12.50)");
    EXPECT_EQ(vrig::S(Value(SPOTPRICE_POINT_TODAY_AVG)), "FLOAT(0.00)");
    EXPECT_EQ(vrig::S(Value(SPOTPRICE_POINT_TODAY_MIN)), "FLOAT(0.00)");
    EXPECT_EQ(vrig::S(Value(SPOTPRICE_POINT_TODAY_MAX)), "FLOAT(0.00)");
    EXPECT_EQ(vrig::S(Value(SPOTPRICE_POINT_MONTH_MIN)), "FLOAT(-9000000.00)");
}

// A stop drops the service's pointers but leaves device and points with the virtual manager. The
// next start must pick up the same ones and not add a second set.
TEST_F(SpotpriceServiceTest, StopAndStartReuseTheDevice) {
    ASSERT_EQ(Service_Enable(service), 0);
    Services();
    SpotpriceService* s = g_SpotpriceService;
    VirtualDevice* device = s->device;
    // Copied before the stop, because the service clears its own array then.
    std::vector<VirtualPoint*> points(s->points, s->points + 11);
    ASSERT_NE(device, nullptr);

    ASSERT_EQ(Service_Disable(service), 0);
    Services();
    EXPECT_EQ(service->started, 0);
    EXPECT_EQ(g_Spotprice, nullptr) << "the service was the only user";
    EXPECT_EQ(s->device, nullptr);
    for (VirtualPoint* p : s->points)
        EXPECT_EQ(p, nullptr);
    EXPECT_NE(VirtualManager_GetModel("spotprice"), nullptr);

    ASSERT_EQ(Service_Enable(service), 0);
    Services();
    EXPECT_EQ(service->started, 1);
    EXPECT_EQ(s->device, device);
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(s->points[i], points[i]) << i;
    EXPECT_EQ(device->points.count, 11);

    // A block still attached keeps the object through the service's stop.
    int block = 0;
    EXPECT_EQ(Spotprice_InitializeGlobal(&block), 0);
    ASSERT_EQ(Service_Disable(service), 0);
    Services();
    EXPECT_NE(g_Spotprice, nullptr);
    Spotprice_DisposeGlobal(&block);
    EXPECT_EQ(g_Spotprice, nullptr);
}

// Tears down in the unusual order, the virtual manager before the service. The service must lose
// its pointers to device and model at that moment, since later pushes would otherwise use freed
// objects.
TEST_F(SpotpriceServiceTest, ManagerGoneFirstLeavesNoReferences) {
    ASSERT_EQ(Service_Enable(service), 0);
    Services();
    ASSERT_NE(g_SpotpriceService->device, nullptr);
    VirtualManager_Dispose();
    EXPECT_EQ(g_SpotpriceService->device, nullptr);
    EXPECT_EQ(g_SpotpriceService->model, nullptr);
    // More than the 30 s between pushes, so the pass really has a push due.
    clock.mono += 60000;
    Services(); // a push without a device writes nothing
    // The manager is created again because TearDown still asks it for the model.
    ASSERT_EQ(VirtualManager_Initialize(), 0);
}

} // namespace
