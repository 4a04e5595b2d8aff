// The spot-price blocks on a seeded price database (today 96 quarter-hour
// prices, tomorrow 96 or none) in the controller's zone, clocks injected:
// Spotprice's figure table and span mode, SpotpriceDisplacement's signed
// position, SpotpriceSelector's maps and switching times (both summer-time
// days too), the shared object outliving the service, and the fetcher
// loading the prices from a real nginx for a logic's selector.
#include "LogicBlockRig.h"
#include "SpotpriceTestHelpers.h"
#include "TestTimeZone.h"
#include "points/VirtualTestRig.h"

#include "Libs/jansson.h"
#include "core/OrmuCore.h"
#include "core/Services.h"
#include "core/StateMachineWorker.h"
#include "logics/Logic.h"
#include "logics/Logics_WallTime.h"
#include "logics/Spotprice.h"
#include "logics/SpotpriceService.h"
#include "points/TimeSeriesRegistry.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace spottest;

// Today (2025-11-03): a permutation of 100..195 with the lowest (20) at 14:00
// and the highest (400) at 18:00, and 210 (the middle of the two) at 07:30.
std::vector<float> Today() {
    std::vector<float> p(96);
    for (int i = 0; i < 96; i++)
        p[i] = (float)(100 + i * 37 % 96);
    p[56] = 20;
    p[72] = 400;
    p[30] = 210;
    return p;
}
// Tomorrow: lower and higher than today, so the forward figures differ.
std::vector<float> Tomorrow() {
    std::vector<float> p(96);
    for (int i = 0; i < 96; i++)
        p[i] = (float)(120 + i * 29 % 96);
    p[10] = 5;
    p[80] = 500;
    return p;
}

// A day's prices (öre/kWh) as a price body of quarter-hours at +01:00 (NaN: none).
std::string Body(const char* date, const std::vector<float>& ore) {
    std::string body = "[";
    for (size_t i = 0; i < ore.size(); i++) {
        if (std::isnan(ore[i])) continue; // no price for that quarter-hour
        char entry[128];
        snprintf(entry, sizeof entry, "%s{\"SEK_per_kWh\": %.4f, \"time_start\": \"%sT%02zu:%02zu:00+01:00\"}",
                 body.size() > 1 ? "," : "", ore[i] / 100.0, date, i / 4, i % 4 * 15);
        body += entry;
    }
    return body + "]";
}

// The map of the `count` cheapest of 96 prices, equal prices earliest first.
std::string CheapestMap(const std::vector<float>& p, int count) {
    std::vector<int> order(96);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return p[a] < p[b]; });
    std::string map(96, '0');
    for (int k = 0; k < count; k++)
        map[order[k]] = '1';
    return map;
}

void* Out(LogicBlock* block, const char* kind, const char* name) {
    void* at = nullptr;
    EXPECT_TRUE(LogicBlock_GetOutput(block, kind, name, &at)) << name;
    return at;
}
double Dec(LogicBlock* block, const char* name) {
    void* at = Out(block, "DEC", name);
    return at ? *(double*)at : -999999;
}
uint8_t Bool(LogicBlock* block, const char* name) {
    void* at = Out(block, "BOOL", name);
    return at ? *(uint8_t*)at : 0xEE;
}
std::string Str(LogicBlock* block, const char* name) {
    wString* at = (wString*)Out(block, "STRING", name);
    return at && at->buffer ? at->buffer : "<none>";
}

class SpotBlocks : public PriceTest {
  protected:
    void SetUp() override {
        PriceTest::SetUp();
        clock.wall = Local(2025, 11, 3, 12, 7);
        ASSERT_EQ(Spotprice_InitializeGlobal(this), 0); // the test holds the object between its blocks
        rig = std::make_unique<LogicBlockRig>(false);
    }
    void TearDown() override {
        rig.reset();
        PriceTest::TearDown();
    }
    void Seed(const std::string& body) { ASSERT_GT(Spotprice_StoreResponse(g_Spotprice, body.c_str(), 0, UINT64_MAX), 0); }
    void SeedDays(bool tomorrow = true) {
        Seed(Body("2025-11-03", Today()));
        if (tomorrow) Seed(Body("2025-11-04", Tomorrow()));
    }
    void At(uint64_t wall) {
        clock.wall = wall;
        Spotprice_Update(g_Spotprice);
    }
    // One tick of the rig's application.
    void Tick() {
        tick++;
        rig->Work(tick, 100.0 + tick);
    }
    std::unique_ptr<LogicBlockRig> rig;
    int32_t tick = 0;
};

// ---- Spotprice ----

TEST_F(SpotBlocks, SpotpriceFiguresOfTheSharedObject) {
    SeedDays();
    At(Local(2025, 11, 3, 12, 7));
    const Spotprice* sp = g_Spotprice;
    ASSERT_EQ(rig->Load(R"({"type": 1401})"), 0);
    EXPECT_EQ(rig->block->divider, 1);
    double& type = rig->Dec("Type");
    struct Row {
        int type;
        const float* price;
        const DateTimeMS* time;
    } rows[] = {
        {0, &sp->now, nullptr},
        {1, &sp->forward.min, &sp->forward.minTime}, {2, &sp->forward.mid, nullptr},
        {3, &sp->forward.avg, nullptr},              {4, &sp->forward.max, &sp->forward.maxTime},
        {5, &sp->today.min, &sp->today.minTime},     {6, &sp->today.mid, nullptr},
        {7, &sp->today.avg, nullptr},                {8, &sp->today.max, &sp->today.maxTime},
        {9, &sp->forward.min, &sp->forward.minTime}, {10, &sp->forward.mid, nullptr},
        {11, &sp->forward.avg, nullptr},             {12, &sp->forward.max, &sp->forward.maxTime},
        {13, &sp->month.min, &sp->month.minTime},    {14, &sp->month.mid, nullptr},
        {15, &sp->month.avg, nullptr},               {16, &sp->month.max, &sp->month.maxTime},
    };
    const double now = (double)Local(2025, 11, 3, 12, 7) / 1000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        type = row.type;
        Tick();
        EXPECT_EQ(rig->OutBool("Error"), 0);
        EXPECT_EQ(rig->OutDec("Price"), (double)*row.price);
        const double t = row.time ? (double)(row.time->epoch / 1000) : 0;
        EXPECT_EQ(rig->OutDec("Time"), t);
        EXPECT_EQ(rig->OutDec("TimeToPrice"), row.time ? t - now : 0);
    }
    // The windows differ, so a row pointing at the wrong one shows.
    EXPECT_EQ(sp->today.min, 20.0f);
    EXPECT_EQ(sp->forward.min, 5.0f);
    EXPECT_NE(sp->month.min, sp->today.min);
    EXPECT_EQ(sp->today.minTime.epoch, Local(2025, 11, 3, 14));

    // Today's lowest once it has passed: TimeToPrice negative.
    type = 5;
    At(Local(2025, 11, 3, 15, 0));
    Tick();
    EXPECT_EQ(rig->OutDec("Time"), (double)Local(2025, 11, 3, 14) / 1000);
    EXPECT_EQ(rig->OutDec("TimeToPrice"), -3600.0);

    // Types outside 0..16 and NaN from the input act as 0.
    for (double v : {17.0, -1.0, (double)NAN, 1e300}) {
        SCOPED_TRACE(v);
        type = v;
        Tick();
        EXPECT_EQ(rig->OutBool("Error"), 0);
        EXPECT_EQ(rig->OutDec("Price"), (double)sp->now);
        EXPECT_EQ(rig->OutDec("Time"), 0);
    }

    // The constant 17 names no figure.
    rig->Unwire("Type");
    ASSERT_EQ(rig->Load(R"({"type": 1401, "constant": {"Type": 17}})"), 0);
    Tick();
    EXPECT_EQ(rig->OutBool("Error"), 1);
    EXPECT_EQ(rig->OutDec("Price"), 0);
}

// A window without any price has no figures: Error and zeros, not the
// empty window's sentinels.
TEST_F(SpotBlocks, SpotpriceWindowWithoutPrices) {
    At(Local(2025, 11, 3, 12, 7));
    ASSERT_EQ(rig->Load(R"({"type": 1401, "constant": {"Type": 5}})"), 0);
    Tick();
    EXPECT_EQ(rig->OutBool("Error"), 1);
    EXPECT_EQ(rig->OutDec("Price"), 0);
    EXPECT_EQ(rig->OutDec("Time"), 0);
    SeedDays(false);
    At(Local(2025, 11, 3, 12, 8));
    Tick(); // the figures follow the shared object live
    EXPECT_EQ(rig->OutBool("Error"), 0);
    EXPECT_EQ(rig->OutDec("Price"), 20);
}

// The current price is that of the current quarter-hour or none: a quarter
// hour without a price shows Error and Price 0, never the last price found.
// Tomorrow holds prices from 12:00 only, so its morning has today's figures
// but no current price.
TEST_F(SpotBlocks, NoPriceForTheCurrentQuarterHourIsAnError) {
    SeedDays(false);
    std::vector<float> afternoon(96, NAN);
    for (int i = 48; i < 96; i++)
        afternoon[i] = (float)(300 + i);
    Seed(Body("2025-11-04", afternoon));
    struct Row {
        const char* what;
        uint64_t wall;
        uint8_t error;
        double price; // of type 0
    } rows[] = {
        {"control: a priced quarter-hour", Local(2025, 11, 3, 12, 7), 0, (double)Today()[48]},
        {"the day's last quarter-hour", Local(2025, 11, 3, 23, 50), 0, (double)Today()[95]},
        {"the next morning, not priced", Local(2025, 11, 4, 0, 5), 1, 0},
        {"priced again at noon", Local(2025, 11, 4, 12, 1), 0, 348},
    };
    for (const char* type : {R"({"type": 1401})", R"({"type": 1402})"}) {
        ASSERT_EQ(rig->Load(type), 0);
        const bool displacement = strstr(type, "1402") != nullptr;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(type) + " " + row.what);
            At(row.wall);
            Tick();
            EXPECT_EQ(rig->OutBool("Error"), row.error);
            if (!displacement) {
                EXPECT_EQ(rig->OutDec("Price"), row.price);
            } else if (row.error) {
                EXPECT_EQ(rig->OutDec("Value"), 0);
            }
        }
    }
}

TEST_F(SpotBlocks, SpotpriceSpanMode) {
    SeedDays();
    At(Local(2025, 11, 3, 12, 7));
    const std::vector<float> p = Today();
    ASSERT_EQ(rig->Load(R"({"type": 1401})"), 0);
    double& type = rig->Dec("Type");
    double& start = rig->Dec("StartTime");
    double& end = rig->Dec("EndTime");
    // 10:37 .. 13:20 is the span of the hours 10:00 .. 13:00: quarters 40..51.
    start = (double)Local(2025, 11, 3, 10, 37, 12) / 1000;
    end = (double)Local(2025, 11, 3, 13, 20) / 1000;
    const auto lo = std::min_element(p.begin() + 40, p.begin() + 52);
    const auto hi = std::max_element(p.begin() + 40, p.begin() + 52);
    float sum = 0;
    for (int i = 40; i < 52; i++)
        sum += p[i];
    const double loTime = (double)(Local(2025, 11, 3) + (lo - p.begin()) * QUARTER) / 1000;
    const double hiTime = (double)(Local(2025, 11, 3) + (hi - p.begin()) * QUARTER) / 1000;
    struct Row {
        int type;
        double price, time;
    } rows[] = {
        {0, p[40], 0}, {1, *lo, loTime}, {2, (*hi - *lo) / 2 + *lo, 0}, {3, sum / 12.0f, 0}, {4, *hi, hiTime},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        type = row.type;
        Tick();
        EXPECT_EQ(rig->OutBool("Error"), 0);
        EXPECT_FLOAT_EQ(rig->OutDec("Price"), row.price);
        EXPECT_EQ(rig->OutDec("Time"), row.time);
    }

    // Computed once per (start hour, end hour, type): new prices are not
    // seen until the span changes.
    std::vector<float> dearer = p;
    for (float& v : dearer)
        v += 1000;
    Seed(Body("2025-11-03", dearer));
    start += 600; // 10:47, the same hour
    Tick();
    EXPECT_EQ(rig->OutDec("Price"), *hi);
    end += 3600; // 14:20: quarters 40..55
    Tick();
    EXPECT_EQ(rig->OutDec("Price"), *std::max_element(dearer.begin() + 40, dearer.begin() + 56));

    // Types 5 and above have no span figure; an empty span (one hour to the
    // same hour) and a start that is no time are errors.
    type = 5;
    Tick();
    EXPECT_EQ(rig->OutBool("Error"), 1);
    EXPECT_EQ(rig->OutDec("Price"), 0);
    type = 1;
    end = start + 300; // 10:52
    Tick();
    EXPECT_EQ(rig->OutBool("Error"), 1);
    EXPECT_EQ(rig->OutDec("Price"), 0);
    end = start + 7200;
    Tick();
    EXPECT_EQ(rig->OutBool("Error"), 0);
    // A span from the epoch to the year 9999 gives what the stored days give:
    // only the slots the file holds are walked (a walk of every quarter-hour
    // of 8,000 years held the controller for seconds).
    for (int t : {1, 4}) {
        SCOPED_TRACE(t);
        type = t;
        start = (double)Local(2025, 10, 1) / 1000;
        end = (double)Local(2025, 12, 1) / 1000;
        Tick();
        ASSERT_EQ(rig->OutBool("Error"), 0);
        const double price = rig->OutDec("Price"), time = rig->OutDec("Time");
        start = 0;
        end = LOGICS_WALLTIME_MAX_S;
        Tick();
        EXPECT_EQ(rig->OutBool("Error"), 0);
        EXPECT_EQ(rig->OutDec("Price"), price);
        EXPECT_EQ(rig->OutDec("Time"), time);
    }
    for (double bad : {(double)NAN, (double)INFINITY, -1.0, 1e300}) {
        start = bad;
        Tick();
        EXPECT_EQ(rig->OutBool("Error"), 1) << bad;
        EXPECT_EQ(rig->OutDec("Price"), 0);
        EXPECT_EQ(rig->OutDec("Time"), 0);
    }
}

// ---- SpotpriceDisplacement ----

TEST_F(SpotBlocks, DisplacementAcrossTodaysRange) {
    SeedDays(false);
    ASSERT_EQ(rig->Load(R"({"type": 1402})"), 0);
    struct Row {
        int hour, minute;
        double value, lower, higher;
    } rows[] = {
        {14, 5, 100, 0, 100},  // today's lowest (20)
        {18, 10, -100, 100, 0}, // today's highest (400)
        {7, 35, 0, 0, 0},       // the middle (210)
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hour);
        At(Local(2025, 11, 3, row.hour, row.minute));
        Tick();
        EXPECT_EQ(rig->OutBool("Error"), 0);
        EXPECT_EQ(rig->OutDec("Value"), row.value);
        EXPECT_EQ(rig->OutDec("Lower"), row.lower);
        EXPECT_EQ(rig->OutDec("Higher"), row.higher);
    }
    // A dearer quarter-hour ahead widens the range.
    Seed(Body("2025-11-04", std::vector<float>(96, 780.0f)));
    At(Local(2025, 11, 3, 14, 5));
    Tick();
    EXPECT_DOUBLE_EQ(rig->OutDec("Value"), 100.0);
    At(Local(2025, 11, 3, 18, 10));
    Tick();
    EXPECT_NEAR(rig->OutDec("Value"), 0.0, 1e-4) << "400 is the middle of 20..780";
}

TEST_F(SpotBlocks, DisplacementOnAFlatDayAndWithoutPrices) {
    ASSERT_EQ(rig->Load(R"({"type": 1402})"), 0);
    At(Local(2025, 11, 3, 9));
    Tick();
    EXPECT_EQ(rig->OutBool("Error"), 1) << "no price today";
    EXPECT_EQ(rig->OutDec("Value"), 0);
    Seed(Body("2025-11-03", std::vector<float>(96, 42.0f)));
    At(Local(2025, 11, 3, 9));
    Tick();
    EXPECT_EQ(rig->OutBool("Error"), 0);
    EXPECT_EQ(rig->OutDec("Value"), 0);
    EXPECT_EQ(rig->OutDec("Lower"), 0);
    EXPECT_EQ(rig->OutDec("Higher"), 0);
}

// ---- SpotpriceSelector ----

TEST_F(SpotBlocks, SelectorQuarters) {
    SeedDays();
    At(Local(2025, 11, 3, 12, 7));
    const double quarterStart = (double)Local(2025, 11, 3, 12) / 1000;
    ASSERT_EQ(rig->Load(R"({"type": 1403})"), 0);
    EXPECT_EQ(rig->block->divider, 1);
    Tick(); // the constant's default: 5
    EXPECT_EQ(rig->OutStr("MapToday"), CheapestMap(Today(), 5));
    EXPECT_EQ(rig->OutStr("MapTomorrow"), CheapestMap(Tomorrow(), 5));

    double& quarters = rig->Dec("Quarters");
    quarters = 0;
    Tick();
    EXPECT_EQ(rig->OutStr("MapToday"), std::string(96, '0'));
    EXPECT_EQ(rig->OutStr("MapTomorrow"), std::string(96, '0'));
    EXPECT_EQ(rig->OutBool("Output"), 0);
    EXPECT_EQ(rig->OutDec("NextOn"), -1);
    EXPECT_EQ(rig->OutDec("TimeToNextOn"), -1);
    EXPECT_EQ(rig->OutDec("NextOff"), quarterStart);
    EXPECT_EQ(rig->OutDec("TimeToNextOff"), 0);
    EXPECT_EQ(rig->OutBool("Error"), 0);

    // 4.9 selects 4; NaN none; beyond 96 all.
    quarters = 4.9;
    Tick();
    EXPECT_EQ(rig->OutStr("MapToday"), CheapestMap(Today(), 4));
    quarters = NAN;
    Tick();
    EXPECT_EQ(rig->OutStr("MapToday"), std::string(96, '0'));
    quarters = 1e9;
    Tick();
    EXPECT_EQ(rig->OutStr("MapToday"), std::string(96, '1'));
    EXPECT_EQ(rig->OutStr("MapTomorrow"), std::string(96, '1'));
    EXPECT_EQ(rig->OutBool("Output"), 1);
    EXPECT_EQ(rig->OutDec("NextOn"), quarterStart);
    EXPECT_EQ(rig->OutDec("TimeToNextOn"), 0);
    EXPECT_EQ(rig->OutDec("NextOff"), -1) << "tomorrow is fully selected too";
    EXPECT_EQ(rig->OutDec("TimeToNextOff"), -1);

    // The quarters in force stay after the input is unwired.
    rig->Unwire("Quarters");
    Tick();
    EXPECT_EQ(rig->OutStr("MapToday"), std::string(96, '1'));

    // 96 without tomorrow's prices: tomorrow's first quarter-hour ends it.
    ASSERT_EQ(rig->Load(R"({"type": 1403, "constant": {"Quarters": 96}})"), 0);
    At(Local(2025, 11, 4, 12, 7)); // 4 November is complete, the 5th has no price
    Tick();
    EXPECT_EQ(rig->OutStr("MapTomorrow"), std::string(96, '?'));
    EXPECT_EQ(rig->OutBool("Output"), 1);
    EXPECT_EQ(rig->OutDec("NextOff"), (double)Local(2025, 11, 5) / 1000);
    EXPECT_EQ(rig->OutDec("TimeToNextOff"), (double)(Local(2025, 11, 5) - Local(2025, 11, 4, 12, 7)) / 1000);
}

// Output is true exactly in the selected quarter-hours over a whole day, and
// NextOn / NextOff name the next switching instants.
TEST_F(SpotBlocks, SelectorOutputFollowsTheMapOverADay) {
    SeedDays();
    ASSERT_EQ(rig->Load(R"({"type": 1403, "constant": {"Quarters": 9}})"), 0);
    const uint64_t midnight = Local(2025, 11, 3);
    const std::string today = CheapestMap(Today(), 9), tomorrow = CheapestMap(Tomorrow(), 9);
    const std::string both = today + tomorrow;
    int on = 0;
    for (uint64_t t = midnight + 37000; t < midnight + 86400000; t += 5 * 60000) {
        SCOPED_TRACE(t);
        clock.wall = t;
        Tick();
        const size_t i = (t - midnight) / QUARTER;
        ASSERT_EQ(rig->OutStr("MapToday"), today);
        EXPECT_EQ(rig->OutBool("Output"), today[i] == '1' ? 1 : 0);
        on += today[i] == '1';
        const size_t nextOn = both.find('1', i), nextOff = both.find('0', i);
        const double onAt = (double)(midnight + nextOn * QUARTER) / 1000;
        const double offAt = (double)(midnight + nextOff * QUARTER) / 1000;
        EXPECT_EQ(rig->OutDec("NextOn"), onAt);
        EXPECT_EQ(rig->OutDec("NextOff"), offAt);
        EXPECT_EQ(rig->OutDec("TimeToNextOn"), nextOn == i ? 0 : onAt - (double)t / 1000);
        EXPECT_EQ(rig->OutDec("TimeToNextOff"), nextOff == i ? 0 : offAt - (double)t / 1000);
    }
    EXPECT_EQ(on, 9 * 3) << "three passes in each selected quarter-hour";

    // A connected "Time" is the instant judged; one that is no time leaves the wall clock.
    clock.wall = Local(2025, 11, 3, 23, 50);
    double& time = rig->Dec("Time");
    time = (double)Local(2025, 11, 3, 14, 3) / 1000; // the day's cheapest quarter-hour
    Tick();
    EXPECT_EQ(rig->OutBool("Output"), 1);
    EXPECT_EQ(rig->OutDec("NextOn"), (double)Local(2025, 11, 3, 14) / 1000);
    time = NAN;
    Tick();
    EXPECT_EQ(rig->OutBool("Output"), today[95] == '1' ? 1 : 0);
    EXPECT_EQ(rig->OutDec("NextOff"), (double)(midnight + both.find('0', 95) * QUARTER) / 1000);
}

// Tomorrow's prices come in later: its map is 96 '?' until then and the
// block looks again on every tick.
TEST_F(SpotBlocks, SelectorFetchesTomorrowUntilItsPricesExist) {
    SeedDays(false);
    At(Local(2025, 11, 3, 12, 7));
    ASSERT_EQ(rig->Load(R"({"type": 1403})"), 0);
    Tick();
    EXPECT_EQ(rig->OutStr("MapToday"), CheapestMap(Today(), 5));
    EXPECT_EQ(rig->OutStr("MapTomorrow"), std::string(96, '?'));
    Tick();
    EXPECT_EQ(rig->OutStr("MapTomorrow"), std::string(96, '?'));
    Seed(Body("2025-11-04", Tomorrow()));
    Tick();
    EXPECT_EQ(rig->OutStr("MapTomorrow"), CheapestMap(Tomorrow(), 5));
    // At midnight tomorrow's items become today's.
    clock.wall = Local(2025, 11, 4, 0, 1);
    Tick();
    EXPECT_EQ(rig->OutStr("MapToday"), CheapestMap(Tomorrow(), 5));
    EXPECT_EQ(rig->OutStr("MapTomorrow"), std::string(96, '?'));
}

// Equal prices: the earlier quarter-hour is taken first.
TEST_F(SpotBlocks, SelectorEqualPricesEarliestFirst) {
    std::vector<float> p(96, 50.0f);
    p[40] = p[41] = 10.0f;
    Seed(Body("2025-11-03", p));
    At(Local(2025, 11, 3, 1));
    ASSERT_EQ(rig->Load(R"({"type": 1403, "constant": {"Quarters": 4}})"), 0);
    Tick();
    std::string want(96, '0');
    want[0] = want[1] = want[40] = want[41] = '1';
    EXPECT_EQ(rig->OutStr("MapToday"), want);
}

// The two summer-time days: 96 items from local midnight in real time and
// the current item by time since midnight. The 23-hour day's last four
// items are the next day's first hour ('?' here); the 25-hour day's items
// end at 23:00, so its last hour is in no item and Output is off then.
TEST_F(SpotBlocks, SelectorOnSummerTimeDays) {
    struct Day {
        int month, day;
        const char* fixture;
        std::string map;
    } days[] = {
        {3, 29, "2026-03-29", std::string(10, '1') + std::string(82, '0') + "????"},
        {10, 25, "2026-10-25", std::string(10, '1') + std::string(86, '0')},
    };
    for (const Day& d : days) {
        SCOPED_TRACE(d.fixture);
        Seed(Fixture(d.fixture));
        ASSERT_EQ(rig->Load(R"({"type": 1403, "constant": {"Quarters": 10}})"), 0);
        const uint64_t midnight = Local(2026, d.month, d.day), next = Local(2026, d.month, d.day + 1);
        int on = 0, outside = 0;
        for (uint64_t t = midnight; t < next; t += 5 * 60000) {
            clock.wall = t;
            Tick();
            ASSERT_EQ(rig->OutStr("MapToday"), d.map);
            const size_t i = (t - midnight) / QUARTER;
            const bool selected = i < 96 && d.map[i] == '1';
            ASSERT_EQ(rig->OutBool("Output"), selected ? 1 : 0) << i;
            on += selected;
            outside += i >= 96;
        }
        EXPECT_EQ(on, 30);
        EXPECT_EQ(outside, d.month == 10 ? 12 : 0);
    }
}

// On the day summer time starts the day has 92 quarter-hours: the four items
// after them lie in the next day and are never selected for it, even when
// that next day's first hour is the cheapest of all.
TEST_F(SpotBlocks, SelectorSpringDayKeepsToItsOwnQuarterHours) {
    std::string cheapHour = "[";
    for (int q = 0; q < 4; q++)
        cheapHour += std::string(q ? "," : "") + "{\"SEK_per_kWh\": 0.0001, \"time_start\": \"2026-03-30T00:" +
                     (q ? std::to_string(q * 15) : "00") + ":00+02:00\"}";
    cheapHour += "]";
    struct Row {
        const char* what;
        bool nextDayPriced;
    } rows[] = {
        {"control: the next day without prices", false},
        {"the next day's first hour cheapest", true},
    };
    const std::string map = std::string(10, '1') + std::string(82, '0') + "????";
    Seed(Fixture("2026-03-29"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.nextDayPriced) Seed(cheapHour);
        ASSERT_EQ(rig->Load(R"({"type": 1403, "constant": {"Quarters": 10}})"), 0);
        clock.wall = Local(2026, 3, 29, 12);
        Tick();
        EXPECT_EQ(rig->OutStr("MapToday"), map);
        clock.wall = Local(2026, 3, 29, 23, 50);
        Tick();
        EXPECT_EQ(rig->OutBool("Output"), 0) << "the day's last quarter-hour is not among its cheapest";
        EXPECT_EQ(rig->OutDec("NextOn"), row.nextDayPriced ? (double)(Local(2026, 3, 30) / 1000) : -1.0)
            << "the next day's cheap hour is its own";
    }
}

// ---- the shared object ----

constexpr char THREE_BLOCKS[] = R"({"version": 3, "id": "1a2b3c4d-0000-4000-8000-00000000a001", "name": "Price",
  "block": [
    {"id": 1, "type": 1401, "uuid": "1a2b3c4d-0000-4000-8000-00000000b001", "constant": {"Type": 5}},
    {"id": 2, "type": 1402, "uuid": "1a2b3c4d-0000-4000-8000-00000000b002"},
    {"id": 3, "type": 1403, "uuid": "1a2b3c4d-0000-4000-8000-00000000b003"}]})";

TEST_F(SpotBlocks, NoSharedObjectGivesErrorAndZeros) {
    SeedDays();
    At(Local(2025, 11, 3, 12, 7));
    ASSERT_EQ(rig->LoadDocument(THREE_BLOCKS), 0);
    LogicBlock* price = Logic_GetBlock(rig->logic, 1);
    LogicBlock* displacement = Logic_GetBlock(rig->logic, 2);
    LogicBlock* selector = Logic_GetBlock(rig->logic, 3);
    ASSERT_TRUE(price && displacement && selector);
    Tick();
    EXPECT_EQ(Dec(price, "Price"), 20);
    EXPECT_NE(Dec(displacement, "Value"), 0);
    EXPECT_EQ(Str(selector, "MapToday").size(), 96u);

    Spotprice* kept = g_Spotprice;
    g_Spotprice = nullptr;
    Tick();
    for (LogicBlock* b : {price, displacement, selector})
        EXPECT_EQ(Bool(b, "Error"), 1);
    for (const char* name : {"Price", "Time", "TimeToPrice"})
        EXPECT_EQ(Dec(price, name), 0) << name;
    for (const char* name : {"Lower", "Higher", "Value"})
        EXPECT_EQ(Dec(displacement, name), 0) << name;
    for (const char* name : {"NextOn", "NextOff", "TimeToNextOn", "TimeToNextOff"})
        EXPECT_EQ(Dec(selector, name), 0) << name;
    EXPECT_EQ(Bool(selector, "Output"), 0);
    EXPECT_EQ(Str(selector, "MapToday"), "");
    EXPECT_EQ(Str(selector, "MapTomorrow"), "");
    g_Spotprice = kept;
    Tick();
    EXPECT_EQ(Bool(price, "Error"), 0);
    EXPECT_EQ(Dec(price, "Price"), 20);
}

// The spot-price service stopping while the blocks run leaves the object to
// them; the last block to go frees it. (Under the sanitizers a block reading
// a freed object would show.)
TEST_F(SpotBlocks, TheObjectOutlivesTheServiceAndTheLastBlockFreesIt) {
    Spotprice_DisposeGlobal(this); // the service and the blocks are the only users here
    ASSERT_EQ(g_Spotprice, nullptr);
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    ASSERT_EQ(SpotpriceService_Initialize(), 0);
    Service* service = nullptr;
    ASSERT_EQ(Services_Get(SPOTPRICESERVICE_UUID, &service), 0);
    ASSERT_EQ(Service_Enable(service), 0);
    Services_Work(g_Services->task, clock.mono);
    ASSERT_EQ(service->started, 1);
    Spotprice* shared = g_Spotprice;
    ASSERT_NE(shared, nullptr);

    ASSERT_EQ(rig->LoadDocument(THREE_BLOCKS), 0);
    EXPECT_EQ(g_Spotprice, shared) << "the blocks joined the service's object";
    SeedDays();
    At(Local(2025, 11, 3, 12, 7));
    Tick();
    LogicBlock* price = Logic_GetBlock(rig->logic, 1);
    LogicBlock* selector = Logic_GetBlock(rig->logic, 3);
    EXPECT_EQ(Dec(price, "Price"), 20);
    const std::string map = Str(selector, "MapToday");

    SpotpriceService_Dispose();
    EXPECT_EQ(g_Spotprice, shared) << "three blocks still attached";
    Services_DisposeGlobal();
    At(Local(2025, 11, 3, 12, 8));
    Tick();
    EXPECT_EQ(Dec(price, "Price"), 20);
    EXPECT_EQ(Bool(price, "Error"), 0);
    EXPECT_EQ(Str(selector, "MapToday"), map);

    rig->Unload();
    EXPECT_EQ(g_Spotprice, nullptr) << "the last block freed it";
    ASSERT_EQ(Spotprice_InitializeGlobal(this), 0); // for the fixture's own detach
}

// ---- end to end: the fetcher and a real price server ----

class SpotBlocksNginx : public SpotBlocks {
  protected:
    static void SetUpTestSuite() { server.Start("nginx-spotblocks", {"2025-11-03", "2025-11-04"}); }
    static void TearDownTestSuite() { server.Stop(); }
    void SetUp() override {
        ORMU_REQUIRE_NETNS();
        if (!server.ready) GTEST_SKIP() << "nginx could not be started here: " << server.peer.error;
        SpotBlocks::SetUp();
        setUp = true;
    }
    void TearDown() override {
        if (setUp) SpotBlocks::TearDown();
    }
    static inline PriceServer server;
    bool setUp = false;
};

TEST_F(SpotBlocksNginx, FetchedPricesReachALogicsSelector) {
    Spotprice_DisposeGlobal(this); // the selector alone makes the object
    jansson_object_set_new(jansson_object_get(g_OrmuCore.config, "spotprice"), "host",
                           jansson_string(("127.0.0.1:" + std::to_string(server.peer.httpsPort)).c_str()));
    jansson_object_set_new(g_OrmuCore.config, "tls", jansson_pack("{s:s}", "ca_bundle", server.caCert.c_str()));
    clock.wall = Local(2025, 11, 3, 17, 0);
    ASSERT_EQ(rig->Load(R"({"type": 1403, "constant": {"Quarters": 4}})"), 0);
    ASSERT_NE(g_Spotprice, nullptr);
    Test_LogCapture log;
    // 10 s after the object is made both days are fetched (today, and tomorrow after 16:15).
    for (int i = 0; i < 21; i++)
        Step(500);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto count = [&](const char* needle) { return Count(log.text, needle); };
    const int fetches = count("Fetching spotprice from https://127.0.0.1:");
    ASSERT_GE(fetches, 2) << log.text.substr(0, 2000);
    while (count("Spotprice_Callback: ") < fetches && std::chrono::steady_clock::now() < until)
        Step(1);
    ASSERT_EQ(count("Spotprice_Callback: Done"), fetches) << log.text.substr(0, 2000);

    Tick();
    // Today's four cheapest: 0.1 at 02:30 and 12:30, 0.5 at 18:00, and of
    // the two 0.5011 around it the earlier (17:45).
    std::string today(96, '0');
    today[10] = today[50] = today[71] = today[72] = '1';
    EXPECT_EQ(CheapestMap(Prices(Fixture("2025-11-03")), 4), today);
    EXPECT_EQ(rig->OutStr("MapToday"), today);
    // Tomorrow's source is hourly: one priced quarter-hour in four, the first four hours cheapest.
    std::string tomorrow;
    for (int h = 0; h < 24; h++)
        tomorrow += std::string(h < 4 ? "1" : "0") + "???";
    EXPECT_EQ(rig->OutStr("MapTomorrow"), tomorrow);
    EXPECT_EQ(rig->OutBool("Output"), 0); // 17:05 is not among them
    EXPECT_EQ(rig->OutDec("NextOn"), (double)Local(2025, 11, 3, 17, 45) / 1000);
    ASSERT_EQ(Spotprice_InitializeGlobal(this), 0);
}

} // namespace
