// Schedule item occurrences under the device's default zone with an
// injected wall clock: the occurrence table, summer-time changes, dropping of
// past exclusion events, and the listing.
#include "ScheduleTestHelpers.h"

#include "Libs/jansson.h"
#include "logics/wScheduleV2ItemOccurrence.h"

using namespace schedtest;

namespace {

// The text is a JSON array holding one time window and no weekday. The day in the name comes from
// the first argument the rows give to WeekItem, so the same text also serves as DAILY_8_10.
const std::string MON_8_10 = "[" + Window("08:00:00", "10:00:00") + "]";
const std::string DAILY_8_10 = MON_8_10;

// The result starts with a comma because it is appended after other members of an item. Both
// arguments must be complete JSON arrays, with "[]" for none. A range's end is exclusive:
// 2024-06-04 to 2024-06-07 removes the 4th, 5th and 6th, and the daily window of the 7th comes
// back. An event instead names one occurrence by its start and may carry a "move" with a new end.
std::string Excludes(const char* ranges, const char* events) {
    return std::string(", \"excludes\": {\"range\": ") + ranges + ", \"event\": " + events + "}";
}

// Builds an item that runs as one unbroken span, not as a window on each day: 2024-05-01 with
// 08:00:00 and 2024-05-10 with 17:00:00 is active through every night between. Ranges cut this
// span into pieces, so a cut from 3 May to 5 May leaves 1 May 08:00 to 3 May 00:00 and 5 May 00:00
// to 10 May 17:00.
std::string OnceItem(const char* start, const char* end, const char* startTime, const char* endTime,
                     const char* ranges) {
    // The "event" list stays empty here, since a single span is cut by ranges only in these tests.
    // The uuid is fixed, so two such items would clash in one schedule.
    return std::string("{\"uuid\": \"22222222-2222-4333-8444-555555555555\", \"title\": \"Once\", \"startDate\": \"") +
           start + "\", \"endDate\": \"" + end + "\"" + Excludes(ranges, "[]") +
           ", \"repeat\": {\"type\": \"once\", \"time\": {\"start\": \"" + startTime + "\", \"end\": \"" + endTime +
           "\"}}}";
}

// wScheduleV2Item_Process must give the occurrence that contains the reference time, or else the
// next one. A window's end is already outside it: with Mondays 08:00 to 10:00, 3 June 09:00 is
// active, while 3 June 10:00 yields 10 June 08:00.
TEST(ScheduleOccurrence, Table) {
    TestTimeZone tz(TZ_DEFAULT);
    const std::string everyDay = "[\"all\"]";
    // Rows built from the same item at different times pin both sides of a limit. The end date is
    // exclusive: with 2024-06-10, the item is still active on 9 June at 09:59 and has ended at
    // 10:00 of that day, because no later window starts before the 10th.
    struct Row {
        const char* name;
        std::string json;
        // Passed to Process as its reference time, apart from the injected wall clock, so a row
        // can ask about a day that clock has not reached.
        const char* at; // reference time (local)
        uint32_t state;
        const char* start; // expected local texts (Calculating/Ended rows: unchecked)
        const char* end;
    } rows[] = {
        {"inside the window", WeekItem("[\"mon\"]", MON_8_10.c_str()), "2024-06-03 09:00", wScheduleV2Item_State_Active,
         "2024-06-03 08:00:00", "2024-06-03 10:00:00"},
        {"at the window's end: next Monday", WeekItem("[\"mon\"]", MON_8_10.c_str()), "2024-06-03 10:00",
         wScheduleV2Item_State_Unactive, "2024-06-10 08:00:00", "2024-06-10 10:00:00"},
        {"an exclusion event drops one occurrence",
         WeekItem("[\"mon\"]", MON_8_10.c_str(), "[]", Excludes("[]", "[{\"start\": \"2024-06-10 08:00:00\"}]").c_str()),
         "2024-06-03 10:00", wScheduleV2Item_State_Unactive, "2024-06-17 08:00:00", "2024-06-17 10:00:00"},
        {"a move comes before the next regular window",
         WeekItem("[\"mon\"]", MON_8_10.c_str(), "[]",
                  Excludes("[]", "[{\"start\": \"2024-06-10 08:00:00\", \"move\": \"2024-06-11 14:00:00\", "
                                 "\"end\": \"2024-06-11 16:00:00\"}]")
                      .c_str()),
         "2024-06-03 10:00", wScheduleV2Item_State_Unactive, "2024-06-11 14:00:00", "2024-06-11 16:00:00"},
        {"inside a move", 
         WeekItem("[\"mon\"]", MON_8_10.c_str(), "[]",
                  Excludes("[]", "[{\"start\": \"2024-06-10 08:00:00\", \"move\": \"2024-06-11 14:00:00\", "
                                 "\"end\": \"2024-06-11 16:00:00\"}]")
                      .c_str()),
         "2024-06-11 15:00", wScheduleV2Item_State_Active, "2024-06-11 14:00:00", "2024-06-11 16:00:00"},
        {"jun,1-aug,31 leaves 31 August out",
         WeekItem(everyDay.c_str(), DAILY_8_10.c_str(), "[{\"start\": \"jun,1\", \"end\": \"aug,31\"}]"),
         "2024-08-30 10:00", wScheduleV2Item_State_Unactive, "2025-06-01 08:00:00", "2025-06-01 10:00:00"},
        {"nov,1-feb,28 wraps the year end: inside",
         WeekItem(everyDay.c_str(), DAILY_8_10.c_str(), "[{\"start\": \"nov,1\", \"end\": \"feb,28\"}]"),
         "2024-12-31 10:00", wScheduleV2Item_State_Unactive, "2025-01-01 08:00:00", "2025-01-01 10:00:00"},
        {"nov,1-feb,28 wraps the year end: from spring",
         WeekItem(everyDay.c_str(), DAILY_8_10.c_str(), "[{\"start\": \"nov,1\", \"end\": \"feb,28\"}]"),
         "2024-02-28 00:00", wScheduleV2Item_State_Unactive, "2024-11-01 08:00:00", "2024-11-01 10:00:00"},
        {"back-to-back windows at 12:00",
         WeekItem("[\"mon\"]", ("[" + Window("08:00:00", "12:00:00") + ", " + Window("12:00:00", "16:00:00") + "]").c_str()),
         "2024-06-03 12:00", wScheduleV2Item_State_Active, "2024-06-03 12:00:00", "2024-06-03 16:00:00"},
        {"earliest window first, whatever the list order",
         WeekItem("[\"mon\"]", ("[" + Window("14:00:00", "15:00:00") + ", " + Window("08:00:00", "09:00:00") + "]").c_str()),
         "2024-06-03 00:00", wScheduleV2Item_State_Unactive, "2024-06-03 08:00:00", "2024-06-03 09:00:00"},
        {"3-9 June only: before", WeekItem(everyDay.c_str(), DAILY_8_10.c_str(), "[]", ", \"endDate\": \"2024-06-10\"", "2024-06-03"),
         "2024-05-20 12:00", wScheduleV2Item_State_Unactive, "2024-06-03 08:00:00", "2024-06-03 10:00:00"},
        {"3-9 June only: the last day", WeekItem(everyDay.c_str(), DAILY_8_10.c_str(), "[]", ", \"endDate\": \"2024-06-10\"", "2024-06-03"),
         "2024-06-09 09:59", wScheduleV2Item_State_Active, "2024-06-09 08:00:00", "2024-06-09 10:00:00"},
        {"3-9 June only: after", WeekItem(everyDay.c_str(), DAILY_8_10.c_str(), "[]", ", \"endDate\": \"2024-06-10\"", "2024-06-03"),
         "2024-06-09 10:00", wScheduleV2Item_State_Ended, nullptr, nullptr},
        {"an exclusion range skips whole days",
         WeekItem(everyDay.c_str(), DAILY_8_10.c_str(), "[]",
                  Excludes("[{\"start\": \"2024-06-04\", \"end\": \"2024-06-07\"}]", "[]").c_str()),
         "2024-06-03 10:00", wScheduleV2Item_State_Unactive, "2024-06-07 08:00:00", "2024-06-07 10:00:00"},
        // A range ending at 12:00: the search goes on from 12:00 of that day.
        {"an exclusion range ending at 12:00",
         WeekItem(everyDay.c_str(),
                  ("[" + Window("08:00:00", "10:00:00") + ", " + Window("11:00:00", "13:00:00") + ", " +
                   Window("14:00:00", "16:00:00") + "]").c_str(),
                  "[]", Excludes("[{\"start\": \"2024-06-03\", \"end\": \"2024-06-05 12:00\"}]", "[]").c_str()),
         "2024-06-03 00:00", wScheduleV2Item_State_Unactive, "2024-06-05 14:00:00", "2024-06-05 16:00:00"},
        {"the end date's search reaches it", WeekItem("[\"mon\"]", DAILY_8_10.c_str(), "[]", ", \"endDate\": \"2024-06-05\""),
         "2024-06-03 10:00", wScheduleV2Item_State_Ended, nullptr, nullptr},
        {"once: before", OnceItem("2024-05-01", "2024-05-10", "08:00:00", "17:00:00", "[{\"start\": \"2024-05-03\", \"end\": \"2024-05-05\"}]"),
         "2024-04-20 00:00", wScheduleV2Item_State_Unactive, "2024-05-01 08:00:00", "2024-05-03 00:00:00"},
        {"once: the first piece", OnceItem("2024-05-01", "2024-05-10", "08:00:00", "17:00:00", "[{\"start\": \"2024-05-03\", \"end\": \"2024-05-05\"}]"),
         "2024-05-02 00:00", wScheduleV2Item_State_Active, "2024-05-01 08:00:00", "2024-05-03 00:00:00"},
        {"once: inside the cut", OnceItem("2024-05-01", "2024-05-10", "08:00:00", "17:00:00", "[{\"start\": \"2024-05-03\", \"end\": \"2024-05-05\"}]"),
         "2024-05-04 00:00", wScheduleV2Item_State_Unactive, "2024-05-05 00:00:00", "2024-05-10 17:00:00"},
        {"once: after", OnceItem("2024-05-01", "2024-05-10", "08:00:00", "17:00:00", "[]"), "2024-05-10 17:00",
         wScheduleV2Item_State_Ended, nullptr, nullptr},
        // Ranges outside the span neither stretch nor move it.
        {"once: ranges outside the span",
         OnceItem("2024-05-01", "2024-05-10", "08:00:00", "17:00:00",
                  "[{\"start\": \"2024-06-01\", \"end\": \"2024-06-05\"}, {\"start\": \"2024-04-01\", \"end\": \"2024-04-05\"}]"),
         "2024-05-06 00:00", wScheduleV2Item_State_Active, "2024-05-01 08:00:00", "2024-05-10 17:00:00"},
        {"once: a range over the start",
         OnceItem("2024-05-01", "2024-05-10", "08:00:00", "17:00:00", "[{\"start\": \"2024-04-28\", \"end\": \"2024-05-02\"}]"),
         "2024-04-20 00:00", wScheduleV2Item_State_Unactive, "2024-05-02 00:00:00", "2024-05-10 17:00:00"},
        {"repeat unknown", "{\"title\": \"U\", \"startDate\": \"2024-01-01\"}", "2024-06-03 00:00",
         wScheduleV2Item_State_Calculating, nullptr, nullptr},
    };
    // The wall clock, not the row's reference time, decides which exclusion events have passed.
    // Held at the start of 2024, it lies before every event in the table, so none is dropped and
    // the comparison of needSave below holds.
    SchedTestClock clock(1000, TestTime_UtcMS("2024-01-01T00:00:00Z")); // no event has passed
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh item for each row, because Process can change the item it works on by dropping
        // exclusion events. Sharing one would make a row depend on those before it.
        wScheduleV2Item* item = MakeItem(row.json);
        ASSERT_NE(item, nullptr) << row.json;
        // Reading the JSON may already have set the flag, so the value is remembered and compared
        // rather than assumed to be false.
        const bool needSave = item->needSave; // from the read; no event has passed
        wScheduleV2Item_Occurrence o;
        // The state comes back twice, as the return value and in the occurrence, and the two must
        // agree.
        EXPECT_EQ(wScheduleV2Item_Process(item, Local(row.at), &o), row.state);
        EXPECT_EQ(o.state, row.state);
        // A null start marks a row without local texts to compare. Such a row falls to the
        // branches below, which tell an ended item from one that has no occurrence to offer.
        if (row.start) {
            EXPECT_STREQ(o.start.local.text, row.start);
            EXPECT_STREQ(o.end.local.text, row.end);
        } else if (row.state == wScheduleV2Item_State_Ended) {
            // An ended item carries the same marker epoch in both start and end, so a caller can
            // recognise it from either field without looking at the state.
            EXPECT_EQ(o.start.epoch, (int64_t)wScheduleV2Item_ENDED_EPOCH);
            EXPECT_EQ(o.end.epoch, (int64_t)wScheduleV2Item_ENDED_EPOCH);
        } else {
            // The Calculating state leaves the start at 0, which keeps it distinct from the ended
            // marker.
            EXPECT_EQ(o.start.epoch, 0);
        }
        // Looking up an occurrence must not by itself ask for a save. Otherwise each lookup would
        // lead to the file being rewritten.
        EXPECT_EQ(item->needSave, needSave);
        wScheduleV2Item_Dispose(item);
    }
}

// An item ends only once its end date has passed: a search that runs out of
// days is no proof. Windows crossing midnight (an end at or before the start,
// 24:00:00 included) end on the next day; yearly ranges a year ahead, a leap
// day years ahead, and ranges across the year end are found.
TEST(ScheduleOccurrence, OccurrencesBeyondTheSearchAndAcrossMidnight) {
    TestTimeZone tz(TZ_DEFAULT);
    const std::string everyDay = "[\"all\"]";
    // Returns a list with a single window. The result is a temporary string, so the rows may use
    // its c_str() only within the expression that builds the item, where WeekItem turns it into
    // text of its own.
    auto windows = [](const char* start, const char* end) { return "[" + Window(start, end) + "]"; };
    // The end, 06:00, is earlier than the start, 22:00, so the window ends on the following day.
    // On Mondays only, 4 June 03:00 is still inside the window begun on Monday 3 June, though the
    // 4th is a Tuesday.
    const std::string night = windows("22:00:00", "06:00:00");
    // The rows separate two results that look alike: Ended needs a passed end date, while
    // Calculating means the search found nothing. A night window begun on the eve of the end date
    // still runs to its end: with the end date 5 June, the item is active on 5 June at 03:00 and
    // ends at 06:00.
    struct Row {
        const char* name;
        std::string json;
        const char* at;
        uint32_t state;
        // Null stands for Calculating here. The Ended row holds an empty text instead, which is
        // not null and is never compared.
        const char* start; // null: no occurrence (start and end 0)
        const char* end;
    } rows[] = {
        {"one day a year, after its window", WeekItem(everyDay.c_str(), DAILY_8_10.c_str(), "[{\"start\": \"dec,24\", \"end\": \"dec,25\"}]"),
         "2024-12-24 12:00", wScheduleV2Item_State_Unactive, "2025-12-24 08:00:00", "2025-12-24 10:00:00"},
        {"one day a year, before its window (control)",
         WeekItem(everyDay.c_str(), DAILY_8_10.c_str(), "[{\"start\": \"dec,24\", \"end\": \"dec,25\"}]"), "2024-12-24 07:00",
         wScheduleV2Item_State_Unactive, "2024-12-24 08:00:00", "2024-12-24 10:00:00"},
        {"the year's last day, from that day", WeekItem(everyDay.c_str(), DAILY_8_10.c_str(), "[{\"start\": \"dec,31\", \"end\": \"jan,1\"}]"),
         "2024-12-31 10:00", wScheduleV2Item_State_Unactive, "2025-12-31 08:00:00", "2025-12-31 10:00:00"},
        {"across the year end, inside", WeekItem(everyDay.c_str(), DAILY_8_10.c_str(), "[{\"start\": \"dec,30\", \"end\": \"jan,2\"}]"),
         "2024-12-31 10:00", wScheduleV2Item_State_Unactive, "2025-01-01 08:00:00", "2025-01-01 10:00:00"},
        {"a leap day, three years ahead", WeekItem(everyDay.c_str(), DAILY_8_10.c_str(), "[{\"start\": \"feb,29\", \"end\": \"mar,1\"}]"),
         "2025-03-01 00:00", wScheduleV2Item_State_Unactive, "2028-02-29 08:00:00", "2028-02-29 10:00:00"},
        {"a night window ahead", WeekItem("[\"mon\"]", night.c_str()), "2024-06-03 12:00", wScheduleV2Item_State_Unactive,
         "2024-06-03 22:00:00", "2024-06-04 06:00:00"},
        {"a night window from the day before", WeekItem("[\"mon\"]", night.c_str()), "2024-06-04 03:00",
         wScheduleV2Item_State_Active, "2024-06-03 22:00:00", "2024-06-04 06:00:00"},
        {"a night window over, next week", WeekItem("[\"mon\"]", night.c_str()), "2024-06-04 06:00",
         wScheduleV2Item_State_Unactive, "2024-06-10 22:00:00", "2024-06-11 06:00:00"},
        {"a window ending 24:00:00", WeekItem(everyDay.c_str(), windows("20:00:00", "24:00:00").c_str()), "2024-06-03 21:00",
         wScheduleV2Item_State_Active, "2024-06-03 20:00:00", "2024-06-04 00:00:00"},
        {"the whole day", WeekItem("[\"mon\"]", windows("00:00:00", "24:00:00").c_str()), "2024-06-03 12:00",
         wScheduleV2Item_State_Active, "2024-06-03 00:00:00", "2024-06-04 00:00:00"},
        {"a night window on its end date's eve", WeekItem(everyDay.c_str(), night.c_str(), "[]", ", \"endDate\": \"2024-06-05\""),
         "2024-06-04 23:00", wScheduleV2Item_State_Active, "2024-06-04 22:00:00", "2024-06-05 06:00:00"},
        {"its last night runs past the end date's midnight", WeekItem(everyDay.c_str(), night.c_str(), "[]", ", \"endDate\": \"2024-06-05\""),
         "2024-06-05 03:00", wScheduleV2Item_State_Active, "2024-06-04 22:00:00", "2024-06-05 06:00:00"},
        {"and then it has ended", WeekItem(everyDay.c_str(), night.c_str(), "[]", ", \"endDate\": \"2024-06-05\""),
         "2024-06-05 06:00", wScheduleV2Item_State_Ended, "", ""},
        // Beyond the four-year horizon (a Monday 24 December next comes in
        // 2029), or nothing to find: no occurrence yet, but not ended.
        {"beyond the horizon", WeekItem("[\"mon\"]", DAILY_8_10.c_str(), "[{\"start\": \"dec,24\", \"end\": \"dec,25\"}]"),
         "2024-12-25 00:00", wScheduleV2Item_State_Calculating, nullptr, nullptr},
        {"no day chosen", WeekItem("[]", DAILY_8_10.c_str()), "2024-06-03 00:00", wScheduleV2Item_State_Calculating, nullptr, nullptr},
        {"no window", WeekItem(everyDay.c_str(), "[]"), "2024-06-03 00:00", wScheduleV2Item_State_Calculating, nullptr, nullptr},
        {"an empty date range", WeekItem("[\"mon\"]", DAILY_8_10.c_str(), "[{\"start\": \"jun,1\", \"end\": \"jun,1\"}]"),
         "2024-06-03 00:00", wScheduleV2Item_State_Calculating, nullptr, nullptr},
        {"an end equal to the start: a whole day", WeekItem(everyDay.c_str(), windows("08:00:00", "08:00:00").c_str()),
         "2024-06-03 09:00", wScheduleV2Item_State_Active, "2024-06-03 08:00:00", "2024-06-04 08:00:00"},
    };
    // No exclusion events appear in these items, but the clock is still fixed so that the result
    // does not depend on the day the tests run.
    SchedTestClock clock(1000, TestTime_UtcMS("2024-01-01T00:00:00Z"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        wScheduleV2Item* item = MakeItem(row.json);
        ASSERT_NE(item, nullptr) << row.json;
        wScheduleV2Item_Occurrence o;
        EXPECT_EQ(wScheduleV2Item_Process(item, Local(row.at), &o), row.state);
        // The state is asked first because the Ended row has a non-null start. In the other order
        // its empty text would be compared with the local text of the ended marker.
        if (row.state == wScheduleV2Item_State_Ended) {
            EXPECT_EQ(o.start.epoch, (int64_t)wScheduleV2Item_ENDED_EPOCH);
        } else if (row.start) {
            EXPECT_STREQ(o.start.local.text, row.start);
            EXPECT_STREQ(o.end.local.text, row.end);
        } else {
            // Both ends must be 0, so that no half-filled occurrence reaches a caller when the
            // search finds nothing.
            EXPECT_EQ(o.start.epoch, 0);
            EXPECT_EQ(o.end.epoch, 0);
        }
        wScheduleV2Item_Dispose(item);
    }
}

// A window is kept as local time, and only its epoch moves with the zone. The same 08:00 is
// therefore one hour earlier in UTC in summer than in winter.
TEST(ScheduleOccurrence, MondayEightStaysAtEightLocalAcrossBothSummerTimeChanges) {
    TestTimeZone tz(TZ_DEFAULT);
    SchedTestClock clock(1000, TestTime_UtcMS("2024-01-01T00:00:00Z"));
    // One item serves all rows, although their reference times also step back, from 25 March to 18
    // March. Each call must work from the time it is given and not from the result before it.
    wScheduleV2Item* item = MakeItem(WeekItem("[\"mon\"]", MON_8_10.c_str()));
    ASSERT_NE(item, nullptr);
    // glibc's zone rules are the oracle: 08:00 CET is 07:00Z, 08:00 CEST 06:00Z.
    struct Row {
        // Each time is a Monday at 10:00, the very end of that day's window, so the expected
        // occurrence is the one seven days later. From 25 March that is 1 April, with the change
        // on 31 March in between.
        const char* at;
        const char* utcStart;
    } rows[] = {{"2024-03-25 10:00", "2024-04-01T06:00:00Z"}, // over the change on 31 March
                {"2024-03-18 10:00", "2024-03-25T07:00:00Z"},
                {"2024-10-21 10:00", "2024-10-28T07:00:00Z"}, // over the change on 27 October
                {"2024-10-14 10:00", "2024-10-21T06:00:00Z"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.at);
        wScheduleV2Item_Occurrence o;
        ASSERT_EQ(wScheduleV2Item_Process(item, Local(row.at), &o), wScheduleV2Item_State_Unactive);
        // Only the time of day is compared here; the date is covered by the UTC value on the next
        // line.
        EXPECT_STREQ(o.start.local.time, "08:00:00");
        // The occurrence counts seconds and the helper milliseconds, hence the factor 1000. This
        // check catches a search that adds 7 times 86400 seconds, which would be an hour off over
        // either change.
        EXPECT_EQ(o.start.epoch * 1000, (int64_t)TestTime_UtcMS(row.utcStart));
        // Two hours are 7200 seconds. The clocks change on a Sunday, outside the Monday window, so
        // its true length stays the same throughout the year.
        EXPECT_EQ(o.end.epoch - o.start.epoch, 7200);
    }
    wScheduleV2Item_Dispose(item);
}

TEST(ScheduleOccurrence, PastExclusionAndMoveEventsAreDroppedAsTheSearchPasses) {
    TestTimeZone tz(TZ_DEFAULT);
    // Three events on successive Mondays: one plain exclusion in the past, one move whose new
    // window is still to come, and one exclusion in the future. They cover each side of the rule
    // for dropping.
    const std::string json = WeekItem(
        "[\"mon\"]", MON_8_10.c_str(), "[]",
        Excludes("[]", "[{\"start\": \"2024-06-03 08:00:00\"}, {\"start\": \"2024-06-10 08:00:00\", "
                       "\"move\": \"2024-06-12 08:00:00\", \"end\": \"2024-06-12 10:00:00\"}, "
                       "{\"start\": \"2024-06-17 08:00:00\"}]")
            .c_str());
    // Now is 11 June: the 3 June exclusion has passed, the move's window has
    // passed but not the moved occurrence, the 17 June exclusion lies ahead.
    SchedTestClock clock(1000, (uint64_t)Local("2024-06-11 12:00") * 1000);
    wScheduleV2Item* item = MakeItem(json);
    ASSERT_NE(item, nullptr);
    wScheduleV2Item_Occurrence o;
    // The reference time, 1 June, lies before the wall clock, so the search passes over all of the
    // past events. The 3 June exclusion must still take effect before it is dropped: had it been
    // removed first, the answer would be 3 June 08:00.
    EXPECT_EQ(wScheduleV2Item_Process(item, Local("2024-06-01 00:00"), &o), wScheduleV2Item_State_Unactive);
    EXPECT_STREQ(o.start.local.text, "2024-06-12 08:00:00"); // the move
    // Dropping an event changes the stored item, so it has to be marked for saving. Without the
    // mark, the passed event would come back from the file on the next read.
    EXPECT_TRUE(item->needSave);
    // Two of the three events remain. ASSERT is used because the next lines read the first element
    // of the list.
    ASSERT_EQ(item->excludeEvents.count, 2);
    // The move stays although 10 June is over, because its new window on 12 June is still ahead of
    // the clock. Dropping it by its original start would lose the moved occurrence.
    const wScheduleV2Item_ExcludeEvent* first = &item->excludeEvents.at[0];
    EXPECT_STREQ(first->start.local.text, "2024-06-10 08:00:00");
    wScheduleV2Item_Dispose(item);
}

// Copies the texts, so the result stays usable after the caller gives up its reference to the
// list. Each entry must have "start" and "end" as strings, since a std::string cannot be built
// from a null pointer.
std::vector<std::pair<std::string, std::string>> Listing(json_t* list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < jansson_array_size(list); i++) {
        json_t* e = jansson_array_get(list, i);
        out.push_back({jansson_string_value(jansson_object_get(e, "start")),
                       jansson_string_value(jansson_object_get(e, "end"))});
    }
    return out;
}

// Each list returned by wScheduleV2Item_GetEvents belongs to the caller and is released with
// jansson_decref before the variable is used again.
TEST(ScheduleOccurrence, Listing) {
    TestTimeZone tz(TZ_DEFAULT);
    SchedTestClock clock(1000, TestTime_UtcMS("2024-01-01T00:00:00Z"));
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    wScheduleV2Item* once = MakeItem(
        OnceItem("2024-05-01", "2024-05-10", "08:00:00", "17:00:00", "[{\"start\": \"2024-05-03\", \"end\": \"2024-05-05\"}]"));
    ASSERT_NE(once, nullptr);
    // The cut splits the single span, so two entries are expected from one item, each with its own
    // start and end.
    json_t* list = wScheduleV2Item_GetEvents(once, "2024-05-01", "2024-06-01", 200);
    EXPECT_EQ(Listing(list), (Pairs{{"2024-05-01 08:00:00", "2024-05-03 00:00:00"},
                                    {"2024-05-05 00:00:00", "2024-05-10 17:00:00"}}));
    jansson_decref(list);
    // An occurrence begun before "from" is listed whole.
    list = wScheduleV2Item_GetEvents(once, "2024-05-06 12:00", "2024-06-01", 0);
    // 6 May 12:00 lies within the second piece, which is listed with its real start of 5 May and
    // not cut to "from". The first piece ended on 3 May and is left out.
    EXPECT_EQ(Listing(list), (Pairs{{"2024-05-05 00:00:00", "2024-05-10 17:00:00"}}));
    jansson_decref(list);
    wScheduleV2Item_Dispose(once);

    // The start date is included and the end date is not, so 3 June to 10 June gives seven days,
    // the last of them 9 June.
    wScheduleV2Item* june = MakeItem(WeekItem("[\"all\"]", DAILY_8_10.c_str(), "[]", ", \"endDate\": \"2024-06-10\"", "2024-06-03"));
    ASSERT_NE(june, nullptr);
    list = wScheduleV2Item_GetEvents(june, "2024-05-01", "2024-07-01", 0);
    Pairs pairs = Listing(list);
    // ASSERT guards the next two checks, because front() and back() of an empty vector are
    // undefined.
    ASSERT_EQ(pairs.size(), 7u);
    EXPECT_EQ(pairs.front().first, "2024-06-03 08:00:00");
    EXPECT_EQ(pairs.back().second, "2024-06-09 10:00:00");
    jansson_decref(list);
    wScheduleV2Item_Dispose(june);

    wScheduleV2Item* daily = MakeItem(WeekItem("[\"all\"]", DAILY_8_10.c_str()));
    ASSERT_NE(daily, nullptr);
    // The two years asked for hold 731 daily occurrences, so each row's limit is what ends the
    // list. A maximum of 0 or less selects the limit of 365, and a positive one in these rows is
    // taken as given.
    struct Row {
        int max;
        size_t count;
    } rows[] = {{0, 365}, {-1, 365}, {200, 200}, {3, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.max);
        list = wScheduleV2Item_GetEvents(daily, "2024-01-01", "2026-01-01", row.max);
        EXPECT_EQ(jansson_array_size(list), row.count);
        jansson_decref(list);
    }
    // "to" is exclusive of occurrences starting at it.
    list = wScheduleV2Item_GetEvents(daily, "2024-01-01", "2024-01-03 08:00", 0);
    // The windows of 1 and 2 January are listed. The one on 3 January starts at 08:00, exactly at
    // "to", and is left out, so adjoining queries do not list an occurrence twice for starting on
    // their common limit.
    EXPECT_EQ(jansson_array_size(list), 2u);
    jansson_decref(list);
    // A date that cannot be read, in either argument, gives null and not an empty list. There is
    // nothing to release afterwards.
    EXPECT_EQ(wScheduleV2Item_GetEvents(daily, "2024-01-0", "2024-02-01", 0), nullptr);
    EXPECT_EQ(wScheduleV2Item_GetEvents(daily, "2024-01-01", "tomorrow", 0), nullptr);
    wScheduleV2Item_Dispose(daily);

    // An item without a "repeat" has no rule to list from, and this too is reported as null. A
    // caller must be ready for null even when both dates are valid.
    wScheduleV2Item* unknown = MakeItem("{\"title\": \"U\", \"startDate\": \"2024-01-01\"}");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(wScheduleV2Item_GetEvents(unknown, "2024-01-01", "2024-02-01", 0), nullptr);
    wScheduleV2Item_Dispose(unknown);
}

} // namespace
