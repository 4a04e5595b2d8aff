// Slot computation on injected clocks: when a slot is computed, lateness
// grace and gaps, where a restart resumes, catching up in bounded work
// passes, the trigger, the stored value types, NaN, and daily slots across the
// daylight-saving days of a zone with summer time.
#include "MetricsTestRig.h"

#include <cmath>
#include <vector>

using namespace mrig;

namespace {

class MetricsSlotTest : public MetricsTest {
  protected:
    // Source a: one value a minute from `from` to `to` (exclusive).
    TimeSeries* Minutes(uint64_t from, uint64_t to, float value = 2, uint64_t interval = MIN) {
        TimeSeries* a = Source(SRC_A, from, interval);
        for (uint64_t t = from; t < to; t += interval)
            Put(a, t, value);
        return a;
    }
    bool StoredAt(MetricsDefinition* d, uint64_t slot, ComValue* out = nullptr) {
        if (!d->output) return false;
        ComValue v;
        uint64_t at = slot;
        bool found = TimeSeries_GetValue(d->output, &at, &v, 0) == 0;
        if (found && out) *out = v;
        return found;
    }
    // Steps both clocks a second at a time, polling, until the slot is
    // stored: the wall time it was stored at, or 0.
    uint64_t FirstStoredAt(MetricsDefinition* d, uint64_t slot, uint64_t within) {
        for (uint64_t t = 0; t < within; t += 1000) {
            clock.mono += 1000;
            clock.wall += 1000;
            MetricsDefinition_Work(d, clock.mono);
            if (StoredAt(d, slot)) return clock.wall;
        }
        return 0;
    }
    // Ends a table row: the metric, its output file and the source series go.
    void DeleteAll(MetricsDefinition* d, TimeSeries* a) {
        TimeSeries_Delete(d->output);
        Drop(d);
        TimeSeries_Delete(a);
        TimeSeriesRegistry_Release(SRC_A, TIMESERIES_REGISTRY_WRITER);
        std::erase(writers, std::string(SRC_A));
    }
    int StoredCount(MetricsDefinition* d, uint64_t from, uint64_t to) {
        int n = 0;
        for (uint64_t t = from; t < to; t += d->output->interval)
            n += StoredAt(d, t);
        return n;
    }
};

TEST_F(MetricsSlotTest, SlotIsComputedAtTheFirstPollAfterItsEndAndOffset) {
    const uint64_t ten = Utc("2024-03-05 10:00");
    Minutes(ten - QUARTER, ten + 2 * QUARTER);
    struct Row {
        const char* members;
        uint64_t expected; // wall time of the storing poll
    } rows[] = {
        {"", ten + QUARTER + 30000},
        {"\"scheduleOffsetMs\":120000", ten + QUARTER + 2 * MIN + 30000},
        {"\"scheduleOffsetMs\":120000.9,\"pollInterval\":7000", ten + QUARTER + 2 * MIN + 4000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.members);
        clock.wall = ten + 29000; // the first poll at 10:00:30
        std::string members = "\"startTime\":" + std::to_string(ten);
        if (*row.members) members += std::string(",") + row.members;
        MetricsDefinition* d = Load(Def(members));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(FirstStoredAt(d, ten, 30 * MIN), row.expected) << TestTime_UtcText(clock.wall);
        ComValue v;
        ASSERT_TRUE(StoredAt(d, ten, &v));
        EXPECT_EQ(ComValue_ToFloat(&v), 30.0f); // fifteen values of 2
        Drop(d);
        TimeSeries* out = nullptr;
        ASSERT_EQ(TimeSeriesRegistry_Acquire(OUTPUT, TIMESERIES_REGISTRY_WRITER, &out), 0);
        TimeSeries_Delete(out);
        TimeSeriesRegistry_Release(OUTPUT, TIMESERIES_REGISTRY_WRITER);
    }
}

// Lateness 2 over a 5-minute source: a slot lacking data is waited for 10
// minutes after its end, then left as a gap; the next one follows.
TEST_F(MetricsSlotTest, LatenessGraceThenGap) {
    const uint64_t ten = Utc("2024-03-05 10:00");
    TimeSeries* a = Source(SRC_A, ten - QUARTER, 5 * MIN);
    for (uint64_t t = ten + QUARTER; t < ten + 2 * QUARTER; t += 5 * MIN)
        Put(a, t, 4);
    clock.wall = ten + 20 * MIN;
    MetricsDefinition* d = Load(Def("\"startTime\":" + std::to_string(ten) +
                                    ",\"maxLatenessIntervals\":2,\"expression\":\"avg(a)\""));
    ASSERT_NE(d, nullptr);
    Test_LogCapture log;
    MetricsDefinition_Work(d, clock.mono); // 10:20: within grace
    EXPECT_TRUE(log.contains("Slot starting at 1709632800000 not computable yet (missing data); within grace. Will retry."))
        << log.text;
    EXPECT_EQ(d->nextSlotStart, ten);
    Poll(d, 4 * MIN + 59000); // up to 10:24:59
    EXPECT_FALSE(log.contains("leaving gap"));
    EXPECT_EQ(d->nextSlotStart, ten);
    Poll(d, 61000); // the poll at 10:25
    EXPECT_TRUE(log.contains("MetricsDefinition 'Energy': Slot starting at 1709632800000 uncomputable after grace "
                             "(2 ingest intervals) — leaving gap, advancing"))
        << log.text;
    EXPECT_EQ(d->nextSlotStart, ten + QUARTER);
    EXPECT_FALSE(StoredAt(d, ten));
    // The next slot is computed once it is due.
    EXPECT_EQ(FirstStoredAt(d, ten + QUARTER, 10 * MIN), ten + 2 * QUARTER);
    ComValue v;
    ASSERT_TRUE(StoredAt(d, ten + QUARTER, &v));
    EXPECT_EQ(ComValue_ToFloat(&v), 4.0f);

    // With the default lateness of 0 a slot without data is skipped at once,
    // and so is the next due one in the same call.
    Drop(d);
    d = Load(Def("\"startTime\":" + std::to_string(ten) + ",\"expression\":\"avg(a)\"", SRC_B));
    clock.wall = ten + 31 * MIN;
    Test_LogCapture quick;
    MetricsDefinition_Work(d, clock.mono += 1);
    EXPECT_TRUE(quick.contains("leaving gap")) << quick.text;
    EXPECT_EQ(d->nextSlotStart, ten + 2 * QUARTER);
}

TEST_F(MetricsSlotTest, RestartResumesAfterTheLastStoredSlot) {
    const uint64_t nine = Utc("2024-03-05 09:00");
    Minutes(nine, nine + 5 * QUARTER);
    clock.wall = nine + 10 * MIN;
    MetricsDefinition* d = Load(Def("\"startTime\":" + std::to_string(nine)));
    ASSERT_NE(d, nullptr);
    MetricsDefinition_Work(d, clock.mono += 1);
    ASSERT_TRUE(d->ready);
    EXPECT_EQ(d->nextSlotStart, nine); // nothing stored: the series start
    ComValue a = Float(7), b = Float(8);
    uint64_t t930 = nine + 2 * QUARTER, t945 = nine + 3 * QUARTER;
    ASSERT_EQ(TimeSeries_SetValue(d->output, &t930, &a, 1), 0);
    ASSERT_EQ(TimeSeries_SetValue(d->output, &t945, &b, 1), 0);
    Drop(d);

    clock.wall = nine + 4 * QUARTER + 20 * MIN; // 10:20, after a restart
    Test_LogCapture log;
    d = Load(Def("\"startTime\":" + std::to_string(nine)));
    MetricsDefinition_Work(d, clock.mono += 1);
    EXPECT_TRUE(log.contains("resume now=1709634000000 dataEnd=1709636400000 found=0 -> nextSlotStart=1709632800000"))
        << log.text;
    EXPECT_TRUE(StoredAt(d, nine + 4 * QUARTER)); // 10:00 computed at once: it is due
    EXPECT_EQ(d->nextSlotStart, nine + 5 * QUARTER);
    EXPECT_EQ(Stored(d, nine, nine + 5 * QUARTER), "09:30=7.00 09:45=8.00 10:00=30.00");
}

// A backlog is caught up in bounded work passes: at most
// METRICSDEFINITION_CATCHUP_SLOTS slots a call, fewer once a call has read
// the budget of source slots (an hour over a 10-second source reads 361).
TEST_F(MetricsSlotTest, BacklogIsCaughtUpInBoundedWorkPasses) {
    const uint64_t day = Utc("2024-03-04 10:00");
    const uint32_t hourly = (uint32_t)((METRICSDEFINITION_CATCHUP_READS + 360) / 361); // passes' slots
    struct Row {
        const char* name;
        const char* members;
        uint64_t sourceInterval, slot;
        uint32_t due;
        std::vector<uint32_t> perPass;
    } rows[] = {
        {"96 quarter hours over minutes", "", MIN, QUARTER, 96, {METRICSDEFINITION_CATCHUP_SLOTS, 96 - METRICSDEFINITION_CATCHUP_SLOTS}},
        {"hours over 10 seconds", R"J(,"interval":3600000,"expression":"count(a)")J", 10000, 3600000, hourly + 4,
         {hourly, 4}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TimeSeries* a = Source(SRC_A, day, row.sourceInterval);
        for (uint64_t t = day; t < day + row.due * row.slot + QUARTER; t += MIN)
            Put(a, t, 2);
        clock.wall = day + row.due * row.slot + 10 * MIN;
        MetricsDefinition* d = Load(Def("\"startTime\":" + std::to_string(day) + row.members));
        ASSERT_NE(d, nullptr);
        uint32_t stored = 0;
        for (size_t pass = 0; pass < row.perPass.size(); pass++) {
            clock.mono += 20; // one work pass
            MetricsDefinition_Work(d, clock.mono);
            ASSERT_NE(d->output, nullptr);
            stored += row.perPass[pass];
            ASSERT_EQ(StoredCount(d, day, day + row.due * row.slot), (int)stored) << "pass " << pass;
            // Due again at once while slots are left, else after the poll interval.
            EXPECT_EQ(d->nextPoll, pass + 1 < row.perPass.size() ? clock.mono : clock.mono + 60000);
        }
        EXPECT_EQ(d->nextSlotStart, day + row.due * row.slot);
        DeleteAll(d, a);
    }
}

// Writing true to the trigger point recomputes every slot from the start; a
// second true within one poll interval (during the rebuild's work passes) is
// ignored; the point reads false again.
TEST_F(MetricsSlotTest, TriggerRecomputesFromTheStart) {
    vrig::FakeOwner owner;
    ASSERT_NE(owner.Register(), nullptr);
    VirtualDevice* device = Create("FAKE", vrig::DEV_A, "Panel", R"J([{"name":"trig","type":9,"direction":0,"value":"BOOL(0)"}])J");
    VirtualPoint* trigger = Point(device, "trig");
    const uint64_t ten = Utc("2024-03-05 10:00");
    const uint32_t slots = 2 * METRICSDEFINITION_CATCHUP_SLOTS + 2; // a rebuild of three work passes
    const uint64_t end = ten + slots * QUARTER;
    TimeSeries* a = Minutes(ten, end, 1);
    clock.wall = end + MIN;
    MetricsDefinition* d = Load(Def("\"startTime\":" + std::to_string(ten)));
    d->triggerPoint = trigger;
    for (int i = 0; i < 4; i++)
        MetricsDefinition_Work(d, clock.mono += 20);
    ASSERT_EQ(d->nextSlotStart, end);
    auto at = [&](uint32_t k) {
        ComValue v;
        return StoredAt(d, ten + k * QUARTER, &v) ? ComValue_ToFloat(&v) : -1.0f;
    };
    EXPECT_EQ(at(0), 15.0f);
    EXPECT_EQ(at(slots - 1), 15.0f);

    for (uint64_t t = ten; t < end; t += MIN)
        Put(a, t, 2);
    Test_LogCapture log;
    ComValue on = vrig::V("BOOL(True)");
    ASSERT_EQ(VirtualPoint_WriteValue(trigger, &on), 0);
    clock.mono += 60000; // the next poll
    clock.wall += 60000;
    MetricsDefinition_Work(d, clock.mono);
    EXPECT_TRUE(log.contains("MetricsDefinition 'Energy': trigger rising edge — local rebuild from anchor 1709632800000 "
                             "(nextSlotStart=1709632800000)"))
        << log.text;
    EXPECT_EQ(ComValue_ToString(&trigger->received), std::string("BOOL(False)"));
    EXPECT_EQ(at(0), 30.0f);
    EXPECT_EQ(at(METRICSDEFINITION_CATCHUP_SLOTS - 1), 30.0f);
    EXPECT_EQ(at(METRICSDEFINITION_CATCHUP_SLOTS), 15.0f); // the next pass's
    // A second true during the rebuild, within the poll interval: ignored.
    MetricsDefinition_Work(d, clock.mono += 20); // sees the false
    ASSERT_EQ(VirtualPoint_WriteValue(trigger, &on), 0);
    MetricsDefinition_Work(d, clock.mono += 20);
    EXPECT_TRUE(log.contains("trigger edge ignored (within debounce window)")) << log.text;
    EXPECT_EQ(d->nextSlotStart, end);
    EXPECT_EQ(at(slots - 1), 30.0f);
    EXPECT_EQ(StoredCount(d, ten, end), (int)slots);
}

TEST_F(MetricsSlotTest, StoredValueTypes) {
    const uint64_t ten = Utc("2024-03-05 10:00");
    TimeSeries* a = Minutes(ten, ten + QUARTER);
    struct Row {
        const char* type;
        const char* expression;
        const char* stored;
    } rows[] = {
        {"UINT8", "300.7", "UI8(44)"},        {"INT16", "-1.9", "I16(-1)"},    {"INT8", "200", "I8(-56)"},
        {"UINT16", "70000.5", "UI16(4464)"},  {"INT32", "-7.99", "I32(-7)"},   {"INT64", "123456", "I64(123456)"},
        {"UINT32", "-1", "UI32(4294967295)"}, {"UINT64", "-5", "UI64(0)"},     {"DOUBLE", "0.5", "DOUBLE(0.5000)"},
        {"FLOAT", "2.25", "FLOAT(2.25)"},     {"BOOL", "0.5", "BOOL(True)"},   {"BOOL", "sum(a)-30", "BOOL(False)"},
        // Held to the intermediate range before the cut.
        {"UINT8", "100000000000000000000", "UI8(255)"}, {"INT32", "-100000000000000000000", "I32(-2147483648)"},
        {"UINT64", "100000000000000000000", "UI64(18446744073709551615)"},
    };
    clock.wall = ten + QUARTER + MIN;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + row.expression);
        MetricsDefinition* d = Load(Def("\"startTime\":" + std::to_string(ten) + ",\"expression\":\"" + row.expression +
                                        "\",\"output\":{\"type\":\"" + row.type + "\"}"));
        ASSERT_NE(d, nullptr);
        MetricsDefinition_Work(d, clock.mono += 60000);
        ComValue v;
        ASSERT_TRUE(StoredAt(d, ten, &v));
        EXPECT_EQ(ComValue_ToString(&v), std::string(row.stored));
        Drop(d);
        TimeSeries* out = nullptr;
        ASSERT_EQ(TimeSeriesRegistry_Acquire(OUTPUT, TIMESERIES_REGISTRY_WRITER, &out), 0);
        TimeSeries_Delete(out);
        TimeSeriesRegistry_Release(OUTPUT, TIMESERIES_REGISTRY_WRITER);
    }
    // A BOOL metric goes on past its first slot; after a change of the type
    // alone (no reset) values are stored as the series holds them.
    for (uint64_t t = ten + QUARTER; t < ten + 4 * QUARTER; t += MIN)
        Put(a, t, t < ten + 2 * QUARTER ? 0 : 2);
    clock.wall = ten + 3 * QUARTER + MIN;
    MetricsDefinition* d = Load(Def("\"startTime\":" + std::to_string(ten) + ",\"output\":{\"type\":\"BOOL\"}"));
    for (int i = 0; i < 4; i++)
        MetricsDefinition_Work(d, clock.mono += 20);
    EXPECT_EQ(Stored(d, ten, ten + 3 * QUARTER), "10:00=true 10:15=false 10:30=true");
    Drop(d);
    d = Load(Def("\"startTime\":" + std::to_string(ten) + ",\"output\":{\"type\":\"FLOAT\"}"));
    clock.wall = ten + 4 * QUARTER + MIN;
    MetricsDefinition_Work(d, clock.mono += 20);
    ASSERT_EQ(d->output->type, COMVALUE_BOOL);
    EXPECT_EQ(Stored(d, ten, ten + 4 * QUARTER), "10:00=true 10:15=false 10:30=true 10:45=true");
}

// A NaN result is stored as 0; the live value is not filtered.
TEST_F(MetricsSlotTest, NaNIsStoredAsZero) {
    vrig::FakeOwner owner;
    ASSERT_NE(owner.Register(), nullptr);
    VirtualDevice* device = Create("FAKE", vrig::DEV_A, "Panel", R"([{"name":"live","type":11,"direction":1}])");
    const uint64_t ten = Utc("2024-03-05 10:00");
    Minutes(ten, ten + 2 * QUARTER, NAN);
    clock.wall = ten + QUARTER + 5 * MIN;
    MetricsDefinition* d = Load(Def("\"startTime\":" + std::to_string(ten)));
    d->livePoint = Point(device, "live");
    MetricsDefinition_Work(d, clock.mono += 20);
    EXPECT_EQ(Stored(d, ten, ten + QUARTER), "10:00=0.00");
    EXPECT_TRUE(std::isnan(d->lastValue)); // the running slot's value, unfiltered
    EXPECT_TRUE(d->hasLast);
}

TEST_F(MetricsSlotTest, DisabledOrClockUnsetDoesNothing) {
    const uint64_t ten = Utc("2024-03-05 10:00");
    Minutes(ten, ten + QUARTER);
    clock.wall = ten + 2 * QUARTER;
    MetricsDefinition* off = Load(Def("\"startTime\":" + std::to_string(ten) + ",\"enabled\":false"));
    off->hasLast = true; // would be published
    vrig::FakeOwner owner;
    ASSERT_NE(owner.Register(), nullptr);
    VirtualDevice* device = Create("FAKE", vrig::DEV_A, "Panel", R"J([{"name":"live","type":11,"direction":1,"value":"DOUBLE(3.0)"}])J");
    off->livePoint = Point(device, "live");
    Poll(off, 5 * MIN, 20000);
    EXPECT_FALSE(off->ready);
    EXPECT_FALSE(FileTest_Exists(std::string("TS/") + OUTPUT + ".ts"));
    EXPECT_EQ(ComValue_ToDouble(&off->livePoint->value), 3.0);
    Drop(off);

    g_SystemTimeMS_IsSet = 0;
    MetricsDefinition* d = Load(Def("\"startTime\":" + std::to_string(ten)));
    Poll(d, 5 * MIN, 20000);
    EXPECT_FALSE(d->ready);
    EXPECT_FALSE(FileTest_Exists(std::string("TS/") + OUTPUT + ".ts"));
    g_SystemTimeMS_IsSet = 1;
    MetricsDefinition_Work(d, clock.mono += 1);
    EXPECT_TRUE(StoredAt(d, ten));
}

// Daily slots follow local midnights: the day summer time starts has 23 hours.
TEST_F(MetricsSlotTest, DailySlotsAcrossDaylightSavingDays) {
    const uint64_t from = Utc("2024-03-29 23:00"); // local midnight of 30 March (CET)
    TimeSeries* a = Source(SRC_A, from, 3600000);
    for (uint64_t t = from; t < Utc("2024-04-01 23:00"); t += 3600000)
        Put(a, t, 1);
    clock.wall = Utc("2024-04-01 22:30");
    MetricsDefinition* d = Load(Def("\"startTime\":\"2024-03-30\",\"interval\":\"daily\",\"expression\":\"count(a)\""));
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 5; i++)
        MetricsDefinition_Work(d, clock.mono += 20);
    EXPECT_EQ(d->output->interval, 3600000u);
    EXPECT_EQ(Stored(d, from, Utc("2024-04-01 23:00")), "23:00=24.00 23:00=23.00 22:00=24.00");
    uint64_t at = Utc("2024-03-30 23:00");
    ComValue v;
    ASSERT_EQ(TimeSeries_GetValue(d->output, &at, &v, 0), 0); // 31 March: the 23-hour day
    EXPECT_EQ(ComValue_ToFloat(&v), 23.0f);
    EXPECT_EQ(d->nextSlotStart, Utc("2024-04-01 22:00")); // 2 April local midnight, CEST
}

// In a zone whose offset has minutes, calendar and hourly slots are stored,
// listed and reported at their local slot starts, and nothing is stored
// before the start time; a whole-hour zone keeps its one-hour output series.
TEST_F(MetricsSlotTest, SlotsSitAtTheirLocalStartsInZonesWithOffsetMinutes) {
    struct Row {
        const char* name;
        const char* zone;
        const char* members;
        const char* first; // UTC of the first local slot start (the start time)
        uint64_t step;     // between slot starts
        float value;       // count(a) of an hourly source per slot
        uint64_t outputInterval;
    } rows[] = {
        {"daily, UTC+5:30", "IST-5:30", R"J("interval":"daily","startTime":"2024-03-05")J", "2024-03-04T18:30:00Z",
         86400000, 24, 1800000},
        {"daily, UTC+5:45", "NPT-5:45", R"J("interval":"daily","startTime":"2024-03-05")J", "2024-03-04T18:15:00Z",
         86400000, 24, 900000},
        {"weekly, UTC+5:30", "IST-5:30", R"J("interval":"weekly","startTime":"2024-03-04")J",
         "2024-03-03T18:30:00Z", 7 * 86400000ULL, 168, 1800000},
        {"hourly, UTC+5:30", "IST-5:30", R"J("interval":3600000,"startTime":"2024-03-05 10:00")J",
         "2024-03-05T04:30:00Z", 3600000, 1, 1800000},
        {"daily, CET: as before", TZ_CET, R"J("interval":"daily","startTime":"2024-03-05")J",
         "2024-03-04T23:00:00Z", 86400000, 24, 3600000},
        {"hourly, CET: as before", TZ_CET, R"J("interval":3600000,"startTime":"2024-03-05 10:00")J",
         "2024-03-05T09:00:00Z", 3600000, 1, 3600000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestTimeZone zone(row.zone);
        const uint64_t first = TestTime_UtcMS(row.first);
        const uint64_t from = first - 2 * 86400000ULL;
        const uint64_t wall = first + 3 * row.step + 30 * MIN; // three slots are due
        TimeSeries* a = Source(SRC_A, from, 3600000);
        for (uint64_t t = from; t < wall; t += 3600000)
            Put(a, t, 5);
        clock.wall = wall;
        MetricsDefinition* d = Load(Def(std::string(row.members) + ",\"expression\":\"count(a)\""));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->startTime, first) << TestTime_UtcText(d->startTime);
        for (int i = 0; i < 8; i++)
            MetricsDefinition_Work(d, clock.mono += 20);
        ASSERT_NE(d->output, nullptr);
        EXPECT_EQ(d->output->interval, row.outputInterval);

        // Every stored slot of the output, in UTC: the three local slot starts.
        std::string stored, expected;
        for (uint64_t t = d->output->start; t < wall; t += d->output->interval) {
            uint64_t at = t;
            ComValue v;
            if (TimeSeries_GetValue(d->output, &at, &v, 0) == 0)
                stored += TestTime_UtcText(at) + "=" + ComValue_ToString_ex(&v) + " ";
        }
        char value[32];
        snprintf(value, sizeof value, "=%.2f ", (double)row.value);
        for (int i = 0; i < 3; i++)
            expected += TestTime_UtcText(first + i * row.step) + value;
        EXPECT_EQ(stored, expected);
        uint64_t before = first - 1;
        EXPECT_NE(TimeSeries_GetValue(d->output, &before, nullptr, 1), 0) << "a slot before the start time";

        // "get" history and "list" lastTime name the same local slot starts.
        json_t* details = MetricsDefinition_ToDetailsJSON(d, 5);
        std::string history;
        const json_t* list = JSON_getObject(details, "history");
        for (size_t i = 0; i < jansson_array_size(list); i++)
            history += TestTime_UtcText(JSON_getUInt64(jansson_array_get(list, i), "time", 0, nullptr)) + " ";
        EXPECT_EQ(history, TestTime_UtcText(first + 2 * row.step) + " " + TestTime_UtcText(first + row.step) + " " +
                               TestTime_UtcText(first) + " ");
        jansson_decref(details);
        json_t* summary = MetricsDefinition_ToSummaryJSON(d);
        EXPECT_EQ(TestTime_UtcText(JSON_getUInt64(summary, "lastTime", 0, nullptr)),
                  TestTime_UtcText(first + 2 * row.step));
        jansson_decref(summary);

        DeleteAll(d, a);
    }
}

// An output series stored on the one-hour grid in a half-hour zone (values
// half an hour before their local slot starts) is reset to the finer grid at
// the first poll and computed again from the start time.
TEST_F(MetricsSlotTest, HourGridOutputOfAHalfHourZoneIsRebuilt) {
    TestTimeZone zone("IST-5:30");
    const uint64_t first = TestTime_UtcMS("2024-03-04T18:30:00Z");
    TimeSeries* a = Source(SRC_A, first, 3600000);
    for (uint64_t t = first; t < first + 2 * 86400000ULL; t += 3600000)
        Put(a, t, 5);
    TimeSeries* old = nullptr;
    ASSERT_GE(TimeSeriesRegistry_Acquire(OUTPUT, TIMESERIES_REGISTRY_WRITER, &old), 0);
    ASSERT_EQ(TimeSeries_Create(old, first, 3600000, COMVALUE_FLOAT), 0);
    Put(old, first - 30 * MIN, 7);
    TimeSeriesRegistry_Release(OUTPUT, TIMESERIES_REGISTRY_WRITER);

    clock.wall = first + 2 * 86400000ULL + MIN;
    MetricsDefinition* d = Load(Def(R"J("interval":"daily","startTime":"2024-03-05","expression":"count(a)")J"));
    ASSERT_NE(d, nullptr);
    Test_LogCapture log;
    for (int i = 0; i < 4; i++)
        MetricsDefinition_Work(d, clock.mono += 20);
    EXPECT_TRUE(log.contains("interval changed, resetting output TimeSeries")) << log.text;
    ASSERT_NE(d->output, nullptr);
    EXPECT_EQ(d->output->interval, 1800000u);
    EXPECT_EQ(Stored(d, first - 86400000ULL, clock.wall), "18:30=24.00 18:30=24.00");
}

// Before the first slot has ended nothing is computed or stored: not the part
// of the output series' first slot that lies before the start time either,
// and a trigger rebuilds from the start time, not from the series start.
TEST_F(MetricsSlotTest, NoSlotBeforeTheStartTime) {
    struct Row {
        const char* zone;
        const char* first; // UTC of the start time (local midnight of 5 March)
    } rows[] = {{"IST-5:30", "2024-03-04T18:30:00Z"}, {"NPT-5:45", "2024-03-04T18:15:00Z"},
                {TZ_CET, "2024-03-04T23:00:00Z"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.zone);
        TestTimeZone zone(row.zone);
        const uint64_t first = TestTime_UtcMS(row.first);
        const uint64_t from = first - 86400000ULL;
        TimeSeries* a = Source(SRC_A, from, 15 * MIN);
        for (uint64_t t = from; t < first + 86400000ULL; t += 15 * MIN)
            Put(a, t, 1);
        clock.wall = first + 3 * 3600000; // the first day is running
        MetricsDefinition* d =
            Load(Def(R"J("interval":"daily","startTime":"2024-03-05","expression":"count(a)")J"));
        ASSERT_NE(d, nullptr);
        VirtualPoint trigger;
        d->triggerPoint = &trigger;
        Poll(d, 5 * MIN, 20000);
        ASSERT_NE(d->output, nullptr);
        EXPECT_EQ(d->nextSlotStart, first);
        EXPECT_EQ(Stored(d, from, clock.wall), "");
        json_t* summary = MetricsDefinition_ToSummaryJSON(d);
        EXPECT_EQ(jansson_object_get(summary, "lastTime"), nullptr);
        jansson_decref(summary);

        ComValue on;
        on.type = COMVALUE_BOOL;
        on.length = 1;
        on.content[0] = 1;
        VirtualPoint_ReceivedValue(&trigger, &on);
        Poll(d, 2 * MIN, 20000);
        EXPECT_EQ(d->nextSlotStart, first);
        EXPECT_EQ(Stored(d, from, clock.wall), "");

        // Once the day has ended its one value sits at the start time.
        clock.wall = first + 86400000ULL;
        Poll(d, 2 * MIN, 20000);
        EXPECT_EQ(Stored(d, from, clock.wall), TestTime_UtcText(first).substr(11, 5) + "=96.00");

        d->triggerPoint = nullptr;
        DeleteAll(d, a);
    }
}

// Slots that cannot be written are tried again at the next poll, without
// end, from the first computed one: a gap before it stays passed.
TEST_F(MetricsSlotTest, FailedWriteIsRetried) {
    const uint64_t ten = Utc("2024-03-05 10:00");
    Minutes(ten + QUARTER, ten + 4 * QUARTER); // 10:00 has no data
    clock.wall = ten + 5 * MIN;
    MetricsDefinition* d = Load(Def("\"startTime\":" + std::to_string(ten) + ",\"expression\":\"avg(a)\""));
    MetricsDefinition_Work(d, clock.mono += 20); // opens the output, nothing due yet
    ASSERT_TRUE(d->ready);
    g_TimeSeriesFile_Platform.pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    clock.wall = ten + 4 * QUARTER + MIN;
    Test_LogCapture log;
    for (int i = 0; i < 3; i++)
        MetricsDefinition_Work(d, clock.mono += 60000);
    EXPECT_TRUE(log.contains("MetricsDefinition 'Energy': TimeSeries_SetValue failed (-4)")) << log.text;
    EXPECT_EQ(d->nextSlotStart, ten + QUARTER);
    EXPECT_EQ(d->nextPoll, clock.mono + 60000); // not at once
    g_TimeSeriesFile_Platform.pwrite = nullptr;
    MetricsDefinition_Work(d, clock.mono += 60000);
    EXPECT_EQ(Stored(d, ten, ten + 4 * QUARTER), "10:15=2.00 10:30=2.00 10:45=2.00");
    EXPECT_EQ(d->nextSlotStart, ten + 4 * QUARTER);
}

} // namespace
