/*
 * Checks how calendar periods are cut into intervals: where the interval holding an instant
 * starts, when the next boundary comes, and how a period is read from JSON. Instants are written
 * as UTC text, turned into milliseconds, passed through the functions under a chosen time zone,
 * and compared as text again. Calendar types follow local midnight and so vary in length across
 * clock changes, while fixed periods count in milliseconds. The active zone is shared state, so a
 * TestTimeZone must exist before the functions run.
 */
#include "Libs/CalendarInterval.h"
#include "Libs/jansson.h"
#include "TestSupport.h"
#include "TestTimeZone.h"

namespace {
// Central European time: summer time from 2026-03-29T01:00Z to 2026-10-25T01:00Z.
const char kCET[] = "CET-1CEST,M3.5.0,M10.5.0/3";
} // namespace

// Expected instants were read off glibc (mktime/localtime under kCET).
TEST(CalendarInterval, AlignAndNextBoundaryAcrossDaylightSavingChanges) {
    TestTimeZone zone(kCET);
    // Ties the text conversion to a known number of seconds first; a wrong conversion would
    // otherwise make the table rows misleading.
    ASSERT_EQ(TestTime_UtcMS("2026-03-29T01:00:00Z") / 1000, 1774746000u);
    // The calendar rows pass period 0 since their length comes from the calendar. On the spring
    // day local midnight is 23:00Z before the change and 22:00Z after it, so the two boundaries
    // are 23 hours apart.
    struct Row {
        const char* name;
        int type;
        uint64_t period;
        const char* t;
        const char* start;
        const char* next;
    } rows[] = {
        {"day of the spring change: 23 h", CalendarInterval_DAILY, 0, "2026-03-29T10:00:00Z",
         "2026-03-28T23:00:00Z", "2026-03-29T22:00:00Z"},
        {"at the spring switch", CalendarInterval_DAILY, 0, "2026-03-29T01:00:00Z", "2026-03-28T23:00:00Z",
         "2026-03-29T22:00:00Z"},
        {"just before the spring switch", CalendarInterval_DAILY, 0, "2026-03-29T00:59:59Z",
         "2026-03-28T23:00:00Z", "2026-03-29T22:00:00Z"},
        {"10:00 the day before the autumn change: 14 h", CalendarInterval_DAILY, 0, "2026-10-24T08:00:00Z",
         "2026-10-23T22:00:00Z", "2026-10-24T22:00:00Z"},
        {"02:30 summer time, first pass", CalendarInterval_DAILY, 0, "2026-10-25T00:30:00Z",
         "2026-10-24T22:00:00Z", "2026-10-25T23:00:00Z"},
        {"02:30 winter time, second pass", CalendarInterval_DAILY, 0, "2026-10-25T01:30:00Z",
         "2026-10-24T22:00:00Z", "2026-10-25T23:00:00Z"},
        {"midnight before the 25 h day", CalendarInterval_DAILY, 0, "2026-10-24T22:00:00Z",
         "2026-10-24T22:00:00Z", "2026-10-25T23:00:00Z"},
        {"Sunday 23:00 local", CalendarInterval_WEEKLY, 0, "2026-03-29T21:00:00Z", "2026-03-22T23:00:00Z",
         "2026-03-29T22:00:00Z"},
        {"Monday 00:00 local", CalendarInterval_WEEKLY, 0, "2026-03-29T22:00:00Z", "2026-03-29T22:00:00Z",
         "2026-04-05T22:00:00Z"},
        {"Wednesday: the next boundary is Monday", CalendarInterval_WEEKLY, 0, "2026-03-25T11:00:00Z",
         "2026-03-22T23:00:00Z", "2026-03-29T22:00:00Z"},
        {"week of the autumn change: 169 h", CalendarInterval_WEEKLY, 0, "2026-10-25T12:00:00Z",
         "2026-10-18T22:00:00Z", "2026-10-25T23:00:00Z"},
        {"week across the year start", CalendarInterval_WEEKLY, 0, "2027-01-01T12:00:00Z",
         "2026-12-27T23:00:00Z", "2027-01-03T23:00:00Z"},
        {"15 December 13:45", CalendarInterval_MONTHLY, 0, "2026-12-15T12:45:00Z", "2026-11-30T23:00:00Z",
         "2026-12-31T23:00:00Z"},
        {"month of the autumn change", CalendarInterval_MONTHLY, 0, "2026-10-31T11:00:00Z",
         "2026-09-30T22:00:00Z", "2026-10-31T23:00:00Z"},
        {"month of the spring change", CalendarInterval_MONTHLY, 0, "2026-03-31T10:00:00Z",
         "2026-02-28T23:00:00Z", "2026-03-31T22:00:00Z"},
        {"year", CalendarInterval_YEARLY, 0, "2026-07-01T10:00:00Z", "2025-12-31T23:00:00Z",
         "2026-12-31T23:00:00Z"},
        {"first local half hour of the year", CalendarInterval_YEARLY, 0, "2025-12-31T23:30:00Z",
         "2025-12-31T23:00:00Z", "2026-12-31T23:00:00Z"},
        {"fixed quarter hour, from the epoch", CalendarInterval_FIXED, 900000, "2026-03-29T01:07:30Z",
         "2026-03-29T01:00:00Z", "2026-03-29T01:22:30Z"},
        {"fixed day aligns in UTC", CalendarInterval_FIXED, 86400000, "2026-03-29T10:00:00Z",
         "2026-03-29T00:00:00Z", "2026-03-30T10:00:00Z"},
        {"fixed 0", CalendarInterval_FIXED, 0, "2026-03-29T10:00:00Z", "2026-03-29T10:00:00Z",
         "2026-03-29T10:00:00Z"},
        {"unknown type", 7, 5000, "2026-03-29T10:00:00Z", "2026-03-29T10:00:00Z", "2026-03-29T10:00:05Z"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint64_t t = TestTime_UtcMS(row.t);
        // The start is at or before t, and an instant on a boundary is its own start, as Monday
        // 00:00 shows. Period 0 and the unknown type 7 return t unchanged.
        EXPECT_EQ(TestTime_UtcText(CalendarInterval_AlignStart(row.type, row.period, t)), row.start);
        // For calendar types this is the first boundary strictly after t. For a fixed period it is
        // t plus the period, not the next grid line: 01:07:30 plus 15 minutes gives 01:22:30,
        // although the interval started at 01:00:00.
        EXPECT_EQ(TestTime_UtcText(CalendarInterval_NextBoundary(row.type, row.period, t)), row.next);
    }
}

TEST(CalendarInterval, ParseFromJson) {
    // An absent value is accepted and means fixed with period 0, but an explicit JSON null is an
    // error. An unknown word gives -3, and matching is case-sensitive; a wrong kind of value, a
    // fraction or a negative number gives -4.
    struct Row {
        const char* json; // null: absent value
        int rc;
        int type;
        uint64_t period;
    } rows[] = {
        {nullptr, 0, CalendarInterval_FIXED, 0},         {"900000", 0, CalendarInterval_FIXED, 900000},
        {"\"daily\"", 0, CalendarInterval_DAILY, 0},     {"\"weekly\"", 0, CalendarInterval_WEEKLY, 0},
        {"\"monthly\"", 0, CalendarInterval_MONTHLY, 0}, {"\"yearly\"", 0, CalendarInterval_YEARLY, 0},
        {"\"Daily\"", -3, CalendarInterval_FIXED, 0},    {"1.5", -4, CalendarInterval_FIXED, 0},
        {"true", -4, CalendarInterval_FIXED, 0},         {"null", -4, CalendarInterval_FIXED, 0},
        {"[]", -4, CalendarInterval_FIXED, 0},           {"-60000", -4, CalendarInterval_FIXED, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json ? row.json : "(absent)");
        // JSON_DECODE_ANY is needed because jansson otherwise accepts only an array or object at
        // the top level, and most rows are bare scalars.
        json_t* value = row.json ? jansson_loads(row.json, JSON_DECODE_ANY, nullptr) : nullptr;
        // Stops on a row whose JSON does not parse; its null would otherwise pass for the absent
        // case.
        ASSERT_TRUE(!row.json || value);
        // The 99s show that both outputs are set on failure too: they must come back as fixed and
        // 0.
        int type = 99;
        uint64_t period = 99;
        EXPECT_EQ(CalendarInterval_Parse(value, &type, &period), row.rc);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(period, row.period);
        if (value) jansson_decref(value);
    }
    Test_LogCapture log;
    json_t* daily = jansson_string("Daily");
    int type;
    uint64_t period;
    EXPECT_EQ(CalendarInterval_Parse(daily, &type, &period), -3);
    EXPECT_TRUE(
        log.contains("{ERR}{CalendarInterval} CalendarInterval_Parse: Unknown interval string 'Daily'"));
    // A missing output pointer is reported as -1, even though the text would have given -3.
    EXPECT_EQ(CalendarInterval_Parse(daily, nullptr, &period), -1);
    jansson_decref(daily);
}

TEST(CalendarInterval, TypeNames) {
    const char* names[] = {"fixed", "daily", "weekly", "monthly", "yearly", "unknown", "unknown"};
    // Values outside 0 to 4 must get a name too, including -1, which would index before the start
    // of a plain table.
    int types[] = {0, 1, 2, 3, 4, 7, -1};
    for (int i = 0; i < 7; i++)
        EXPECT_STREQ(CalendarInterval_TypeName(types[i]), names[i]);
}

// Fixed periods that divide a day start from the local day's start where the
// offset has minutes; whole-hour zones and periods that do not divide a day
// keep the epoch grid.
TEST(CalendarInterval, FixedPeriodsFollowTheOffsetMinutesOfTheZone) {
    // Worked example for India, UTC+5:30: 04:10Z is 09:40 local, the local hour began at 09:00,
    // and that is 03:30Z. Such starts are no multiple of an hour since the epoch but are multiples
    // of 30 minutes, hence the grid of 1800000. Nepal's 5:45 leaves 15 minutes. The two
    // daylight-saving zones use the standard offset all year, so the start does not jump at a
    // clock change.
    struct Row {
        const char* name;
        const char* zone;
        uint64_t period;
        const char* t;
        const char* start;
        uint64_t grid; // CalendarInterval_EpochGrid of the period at t
    } rows[] = {
        {"India: an hour starts at local :00", "IST-5:30", 3600000, "2026-03-05T04:10:00Z", "2026-03-05T03:30:00Z",
         1800000},
        {"India: a day starts at local midnight", "IST-5:30", 86400000, "2026-03-05T04:10:00Z",
         "2026-03-04T18:30:00Z", 1800000},
        {"India: a quarter hour was on the grid already", "IST-5:30", 900000, "2026-03-05T04:10:00Z",
         "2026-03-05T04:00:00Z", 900000},
        {"India: two hours from local midnight", "IST-5:30", 7200000, "2026-03-05T04:10:00Z",
         "2026-03-05T02:30:00Z", 1800000},
        {"India: 7 min does not divide a day", "IST-5:30", 420000, "2026-03-05T04:10:00Z", "2026-03-05T04:05:00Z",
         420000},
        {"Nepal: an hour starts at local :00", "NPT-5:45", 3600000, "2026-03-05T04:10:00Z", "2026-03-05T03:15:00Z",
         900000},
        {"Nepal: a day", "NPT-5:45", 86400000, "2026-03-05T04:10:00Z", "2026-03-04T18:15:00Z", 900000},
        {"Newfoundland summer: an hour", "NST3:30NDT,M3.2.0,M11.1.0", 3600000, "2026-07-01T12:10:00Z",
         "2026-07-01T11:30:00Z", 1800000},
        {"Newfoundland winter: a day", "NST3:30NDT,M3.2.0,M11.1.0", 86400000, "2026-01-15T12:10:00Z",
         "2026-01-15T03:30:00Z", 1800000},
        {"Newfoundland summer: a day stays on standard-time midnight", "NST3:30NDT,M3.2.0,M11.1.0", 86400000,
         "2026-07-01T12:10:00Z", "2026-07-01T03:30:00Z", 1800000},
        {"half-hour summer change, standard time", "LHST-10:30LHDT-11,M10.1.0,M4.1.0", 3600000,
         "2026-07-01T12:10:00Z", "2026-07-01T11:30:00Z", 1800000},
        {"half-hour summer change, summer time keeps the grid", "LHST-10:30LHDT-11,M10.1.0,M4.1.0", 3600000,
         "2026-01-15T12:10:00Z", "2026-01-15T11:30:00Z", 1800000},
        {"CET: an hour as today", kCET, 3600000, "2026-03-05T04:10:00Z", "2026-03-05T04:00:00Z", 3600000},
        {"CET: two hours as today", kCET, 7200000, "2026-03-05T05:10:00Z", "2026-03-05T04:00:00Z", 7200000},
        {"CET: a day as today (UTC midnight)", kCET, 86400000, "2026-03-05T04:10:00Z", "2026-03-05T00:00:00Z",
         86400000},
        {"UTC: an hour", "UTC0", 3600000, "2026-03-05T04:10:00Z", "2026-03-05T04:00:00Z", 3600000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made inside the loop, so each row has its own zone in force before its instants are
        // aligned.
        TestTimeZone zone(row.zone);
        uint64_t t = TestTime_UtcMS(row.t);
        uint64_t start = CalendarInterval_AlignStart(CalendarInterval_FIXED, row.period, t);
        EXPECT_EQ(TestTime_UtcText(start), row.start);
        // Aligning a start again must not move it; otherwise data filed under that start would be
        // looked for under another one.
        EXPECT_EQ(CalendarInterval_AlignStart(CalendarInterval_FIXED, row.period, start), start);
        // From an aligned start, adding the period lands on the next start, so stepping this way
        // stays on the shifted grid.
        EXPECT_EQ(CalendarInterval_NextBoundary(CalendarInterval_FIXED, row.period, start), start + row.period);
        EXPECT_EQ(CalendarInterval_EpochGrid(row.period, t), row.grid);
        // The grid divides the start even where the period does not: 03:30Z is a multiple of 30
        // minutes but not of an hour.
        EXPECT_EQ(start % row.grid, 0u);
    }
    // Period 0 has grid 0. It stands outside the table because the remainder test above would
    // divide by zero.
    EXPECT_EQ(CalendarInterval_EpochGrid(0, 0), 0u);
}
