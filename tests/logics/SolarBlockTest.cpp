// The Solar block on an injected wall clock: which day's sunset and sunrise
// it shows before, between and after them, the polar cases, the night and
// day offsets and a connected "Time"; its times beside python3-ephem's.
#include "FileTestHelpers.h"
#include "LogicBlockRig.h"
#include "SchedTestClock.h"
#include "TestTimeZone.h"

#include "logics/sun.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double DAY = 86400;

// The UTC instant of a sun event from sunTime, or -1 without one.
double Event(int y, int m, int d, int rise, double lat, double lon) {
    int h = 0, mi = 0, s = 0;
    if (sunTime(y, m, d, rise, &h, &mi, lat, lon, &s) != 0) return -1;
    return (double)TestTime_UtcMS((std::to_string(y) + "-" + (m < 10 ? "0" : "") + std::to_string(m) + "-" +
                                   (d < 10 ? "0" : "") + std::to_string(d) + "T00:00:00Z")
                                      .c_str()) /
               1000 +
           h * 3600 + mi * 60 + s;
}

std::string Place(double lat, double lon, const std::string& more = "") {
    char text[160];
    snprintf(text, sizeof text, R"({"type": 609, "constant": {"Latitude": %.4f, "Longitude": %.4f%s}})", lat, lon,
             more.c_str());
    return text;
}

struct SolarTest : ::testing::Test {
    SchedTestClock clock{5000, 0};
    LogicBlockRig rig;
    int32_t tick = 0;
    void Pass() {
        tick++;
        rig.Work(tick, 5.0 + tick);
    }
    void At(const char* utc) {
        SchedTestClock::wall = TestTime_UtcMS(utc);
        Pass();
    }
    double Now() const { return (double)(SchedTestClock::wall / 1000); }
};

// Stockholm on midsummer day: before sunrise, at midday, after sunset.
TEST_F(SolarTest, WhichDayBeforeBetweenAndAfter) {
    const double lat = 59.3, lon = 18.1;
    ASSERT_EQ(rig.Load(Place(lat, lon)), 0);
    EXPECT_EQ(rig.block->divider, 1);
    const double rise21 = Event(2025, 6, 21, 1, lat, lon), set21 = Event(2025, 6, 21, 0, lat, lon);
    const double rise22 = Event(2025, 6, 22, 1, lat, lon), set22 = Event(2025, 6, 22, 0, lat, lon);
    ASSERT_GT(rise21, 0);
    ASSERT_LT(rise21, set21);

    struct Row {
        const char* at;
        double todaysRise, nextRise, todaysSet, nextSet;
        uint8_t night;
    } rows[] = {
        {"2025-06-21T00:30:00Z", rise21, rise21, set21, set21, 1},
        {"2025-06-21T11:00:00Z", rise21, rise22, set21, set21, 0},
        {"2025-06-21T21:30:00Z", rise22, rise22, set21, set22, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.at);
        At(row.at);
        EXPECT_EQ(rig.OutDec("SystemTime"), Now());
        EXPECT_EQ(rig.OutDec("TodaysSunrise"), row.todaysRise);
        EXPECT_EQ(rig.OutDec("NextSunrise"), row.nextRise);
        EXPECT_EQ(rig.OutDec("TimeToNextSunrise"), row.nextRise - Now());
        EXPECT_EQ(rig.OutDec("TodaysSunset"), row.todaysSet);
        EXPECT_EQ(rig.OutDec("NextSunset"), row.nextSet);
        EXPECT_EQ(rig.OutDec("TimeToNextSunset"), row.nextSet - Now());
        EXPECT_EQ(rig.OutBool("IsNight"), row.night);
        EXPECT_EQ(rig.OutBool("IsDay"), 1 - row.night);
    }
}

// Tromsø: midnight sun in June, polar night in December; the three outputs
// of each missing event read -1 and night and day follow isNightPeriod.
TEST_F(SolarTest, PolarDayAndNight) {
    const double lat = 69.65, lon = 18.96;
    ASSERT_EQ(rig.Load(Place(lat, lon)), 0);
    for (const char* at : {"2025-06-21T12:00:00Z", "2025-06-21T23:30:00Z", "2025-12-21T12:00:00Z"}) {
        SCOPED_TRACE(at);
        At(at);
        for (const char* name : {"TodaysSunset", "NextSunset", "TimeToNextSunset", "TodaysSunrise", "NextSunrise",
                                 "TimeToNextSunrise"})
            EXPECT_EQ(rig.OutDec(name), -1) << name;
        const int night = isNightPeriod(Now(), lat, lon);
        EXPECT_EQ(night, at[6] == '6' ? 0 : 1);
        EXPECT_EQ(rig.OutBool("IsNight"), night);
        EXPECT_EQ(rig.OutBool("IsDay"), 1 - night);
    }
}

// The next sunrise and sunset are the first ones after now wherever the UTC
// day's events fall: in Tokyo the UTC day's sunrise comes after its sunset,
// in New York's summer evening the sunset falls on the next UTC day. Each
// next event is checked against the night itself (night before a sunrise,
// day after it) and lies within a day; Stockholm is the control row, and a
// polar day and night have none (-1).
TEST_F(SolarTest, NextEventIsTheFirstAfterNowInAnyLongitude) {
    struct Row {
        const char* place;
        double lat, lon;
        const char* at;
        bool events;
    } rows[] = {
        {"Stockholm (control)", 59.33, 18.07, "2026-06-15T12:00:00Z", true},
        {"Stockholm after sunset", 59.33, 18.07, "2026-06-15T21:30:00Z", true},
        {"Tokyo at noon UTC", 35.68, 139.69, "2026-06-15T12:00:00Z", true},
        {"Tokyo in winter", 35.68, 139.69, "2026-01-15T12:00:00Z", true},
        {"New York at 02:00 UTC", 40.71, -74.01, "2026-06-15T02:00:00Z", true},
        {"New York at 23:30 UTC", 40.71, -74.01, "2026-06-15T23:30:00Z", true},
        {"Sydney", -33.87, 151.21, "2026-06-15T10:00:00Z", true},
        {"polar day", 69.65, 18.96, "2026-06-21T12:00:00Z", false},
        {"polar night", 69.65, 18.96, "2026-12-21T12:00:00Z", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.place) + " " + row.at);
        ASSERT_EQ(rig.Load(Place(row.lat, row.lon)), 0);
        At(row.at);
        for (int rise : {1, 0}) {
            const double next = rig.OutDec(rise ? "NextSunrise" : "NextSunset");
            const double timeTo = rig.OutDec(rise ? "TimeToNextSunrise" : "TimeToNextSunset");
            if (!row.events) {
                EXPECT_EQ(next, -1);
                EXPECT_EQ(timeTo, -1);
                continue;
            }
            EXPECT_EQ(timeTo, next - Now()) << rise;
            EXPECT_GT(timeTo, 0) << rise;
            EXPECT_LE(timeTo, DAY) << rise << ": a day late";
            EXPECT_EQ(isNightPeriod(next - 300, row.lat, row.lon) > 0, rise == 1) << rise;
            EXPECT_EQ(isNightPeriod(next + 300, row.lat, row.lon) > 0, rise == 0) << rise;
        }
    }
}

// A positive offset moves the switch earlier: IsNight 30 minutes before
// sunset, IsDay 30 minutes before sunrise.
TEST_F(SolarTest, OffsetsMoveTheSwitchEarlier) {
    const double lat = 59.3, lon = 18.1;
    ASSERT_EQ(rig.Load(Place(lat, lon, R"(, "IsNightOffset": 1800)")), 0);
    const double set = Event(2025, 3, 10, 0, lat, lon), rise = Event(2025, 3, 10, 1, lat, lon);
    struct Row {
        double at;
        uint8_t night, day;
    } rows[] = {
        {set - 1801, 0, 1}, {set - 1799, 1, 1}, {set + 1, 1, 0},
        {rise - 1801, 1, 0}, {rise - 1799, 0, 0}, {rise + 1, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.at);
        SchedTestClock::wall = (uint64_t)row.at * 1000;
        Pass();
        EXPECT_EQ(rig.OutBool("IsNight"), row.night);
        EXPECT_EQ(rig.OutBool("IsDay"), row.day);
    }
    // IsDayOffset by input, both offsets then 30 minutes early.
    rig.Dec("IsDayOffset") = 1800;
    SchedTestClock::wall = (uint64_t)(rise - 1799) * 1000;
    Pass();
    EXPECT_EQ(rig.OutBool("IsDay"), 1);
}

// A connected "Time" picks the day and the night, but what is next is
// judged against the wall clock; a "Time" that is no time is the wall clock.
TEST_F(SolarTest, ConnectedTimeAndPlaceInputs) {
    ASSERT_EQ(rig.Load(R"({"type": 609})"), 0); // latitude 0, longitude 0 until the inputs come
    At("2025-06-21T12:00:00Z");
    EXPECT_EQ(rig.OutDec("TodaysSunset"), Event(2025, 6, 21, 0, 0, 0));
    rig.Dec("Latitude") = 59.3;
    rig.Dec("Longitude") = 18.1;
    double& time = rig.Dec("Time");
    time = (double)TestTime_UtcMS("2025-06-25T03:00:00Z") / 1000; // a later day, after its sunrise
    At("2025-06-21T12:00:00Z");
    const double set25 = Event(2025, 6, 25, 0, 59.3, 18.1), rise25 = Event(2025, 6, 25, 1, 59.3, 18.1);
    EXPECT_EQ(rig.OutDec("TodaysSunset"), set25);
    EXPECT_EQ(rig.OutDec("NextSunset"), set25);
    EXPECT_EQ(rig.OutDec("TodaysSunrise"), rise25) << "not yet passed by the wall clock";
    EXPECT_EQ(rig.OutDec("TimeToNextSunrise"), rise25 - Now());
    EXPECT_EQ(rig.OutBool("IsNight"), 0) << "03:00 UTC on the 25th is after sunrise there";
    EXPECT_EQ(rig.OutDec("SystemTime"), Now());

    // Not a time, and coordinates that are not places: the wall clock, the places kept.
    time = NAN;
    rig.Dec("Latitude") = 1000;
    rig.Dec("Longitude") = NAN;
    At("2025-06-21T12:00:00Z");
    EXPECT_EQ(rig.OutDec("TodaysSunset"), Event(2025, 6, 21, 0, 59.3, 18.1));
}

// Sunrise and sunset within 2 minutes of python3-ephem (standard horizon
// -0:34, no refraction model, upper limb) between 60 S and 60 N.
TEST_F(SolarTest, AgreesWithEphem) {
    if (system("/usr/bin/python3 -c 'import ephem' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-ephem is not installed (scripts/setup installs it)";
    struct Case {
        double lat, lon;
        const char* date;
    };
    std::vector<Case> cases;
    for (auto [lat, lon] : std::vector<std::pair<double, double>>{
             {0, 0}, {59.3, 18.1}, {-33.9, 18.4}, {40.7, -74.0}, {60, 25}, {-60, -60}, {35.7, 139.7}, {-23.5, -46.6}})
        for (const char* date : {"2025-03-20", "2025-06-21", "2025-09-23", "2025-12-21"})
            cases.push_back({lat, lon, date});

    std::string dir = Test_MakeTempDir("ephem");
    std::string script = dir + "/sun.py";
    std::ostringstream py;
    py << "import ephem, calendar\n"
          "def t(d): return calendar.timegm(d.datetime().timetuple())\n"
          "for lat, lon, day in [";
    for (const Case& c : cases)
        py << "(" << c.lat << "," << c.lon << ",'" << c.date << "'),";
    py << "]:\n"
          "    o = ephem.Observer(); o.lat = str(lat); o.lon = str(lon); o.pressure = 0; o.horizon = '-0:34'\n"
          "    o.date = day.replace('-', '/') + ' 00:00:00'\n"
          "    print(t(o.next_rising(ephem.Sun())), t(o.next_setting(ephem.Sun())))\n";
    FileTest_Write(script, py.str());
    FILE* pipe = popen(("/usr/bin/python3 " + script).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::pair<double, double>> ephem;
    double r = 0, s = 0;
    while (fscanf(pipe, "%lf %lf", &r, &s) == 2)
        ephem.push_back({r, s});
    EXPECT_EQ(pclose(pipe), 0);
    Test_RemoveTree(dir);
    ASSERT_EQ(ephem.size(), cases.size());

    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::to_string(c.lat) + " " + std::to_string(c.lon) + " " + c.date);
        ASSERT_EQ(rig.Load(Place(c.lat, c.lon)), 0);
        At((std::string(c.date) + "T00:00:00Z").c_str());
        EXPECT_NEAR(rig.OutDec("TodaysSunrise"), ephem[i].first, 120.0);
        EXPECT_NEAR(rig.OutDec("TodaysSunset"), ephem[i].second, 120.0);
    }
}

} // namespace
