// Schedule items: the date-time value's text forms, the reading rules with
// their defaults and "needs saving" result, and the item's text form against
// golden files.
#include "ScheduleTestHelpers.h"

#include "logics/wScheduleV2ItemOccurrence.h"

#include <functional>
#include <map>

using namespace schedtest;

namespace {

// The length of the text picks the form: 10 characters are a date, 16 and 19 a date with a time, 8
// a time on 1970-01-01, and other lengths give -1. The further codes tell which part failed: -2
// the time after a date, -3 the date, -4 a time alone, -5 a result outside the years the text can
// hold.
TEST(ScheduleDateTime, ParseFormsAndCodes) {
    // Texts are read as local time, so the expected UTC texts hold for this zone: 2024-05-03 00:00
    // is two hours ahead of UTC, 2024-01-15 08:00 one hour.
    TestTimeZone tz(TZ_DEFAULT);
    struct Row {
        const char* text;
        int code;
        const char* localText; // the local text kept, when accepted
        const char* utcText;   // the UTC text of the epoch
    } rows[] = {
        {"2024-05-03", 0, "2024-05-03 00:00:00", "2024-05-02 22:00:00"},
        {"2024-05-03 08:00", 0, "2024-05-03 08:00:00", "2024-05-03 06:00:00"},
        {"2024-05-03 08:00:00", 0, "2024-05-03 08:00:00", "2024-05-03 06:00:00"},
        {"08:00:00", 0, "1970-01-01 08:00:00", "1970-01-01 07:00:00"},
        {"2024-01-15 08:00:00", 0, "2024-01-15 08:00:00", "2024-01-15 07:00:00"},
        // Out-of-range fields are normalised in the epoch; the text keeps the digits.
        {"2024-04-31", 0, "2024-04-31 00:00:00", "2024-04-30 22:00:00"},
        {"2024-05-0", -1, nullptr, nullptr},    // 9 characters
        {"2024-05-03 8", -1, nullptr, nullptr}, // 12 characters
        {"", -1, nullptr, nullptr},
        {"2024-05-03 xx:00:00", -2, nullptr, nullptr},
        {"2024-05-03 08:xx", -2, nullptr, nullptr},
        {"2024-0x-03", -3, nullptr, nullptr},
        {"08:xx:00", -4, nullptr, nullptr},
        {"99999-1-01", -3, nullptr, nullptr}, // a field too large for the breakdown
        {"9999-12-32 01:00:00", -5, nullptr, nullptr}, // normalised into year 10000
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        DateTime value;
        EXPECT_EQ(DateTime_Parse(&value, row.text), row.code);
        // A refused row has null expected texts, so nothing is compared after its code.
        if (row.code != 0) continue;
        EXPECT_STREQ(value.local.text, row.localText);
        EXPECT_STREQ(value.utc.text, row.utcText);
    }

    // 24:00:00 is accepted as the end of a day. The breakdown moves on to 1970-01-02 00:00 while
    // the time text keeps its digits, so a window ending at midnight can be written back as it was
    // read.
    DateTime end;
    ASSERT_EQ(DateTime_Parse(&end, "24:00:00"), 0);
    EXPECT_EQ(end.local.tm.tm_hour, 0); // 00:00 of the next day in the breakdown
    EXPECT_EQ(end.local.tm.tm_mday, 2);
    EXPECT_STREQ(end.local.time, "24:00:00");

    DateTime far;
    // The local text sets the limit as well as the UTC one. One hour ahead of UTC, 253402297199 is
    // 9999-12-31 23:59:59 local and the last epoch that fits; the next test uses it as its upper
    // edge.
    EXPECT_EQ(DateTime_SetEpoch(&far, 253402300800LL), -3); // year 10000 has no 19-character text
}

// The UTC view is computed without gmtime_r; glibc's is the oracle.
TEST(ScheduleDateTime, UtcViewAgreesWithGmtime) {
    TestTimeZone tz(TZ_DEFAULT);
    // Edges of the calendar arithmetic. -1 must fall on 1969-12-31 at 23:59:59, which needs
    // division rounding down and not towards zero. 951782400 is 2000-02-29, a leap day in a
    // century year; 4107542399 is the last second of 2100-02-28, after which March follows
    // directly. The last two are the highest epoch that fits and the start of the year 1000.
    std::vector<int64_t> epochs = {0, -1, -86400, -86401, 951782400, 951868800, 4102444800LL, 4107542399LL,
                                   13569465600LL, 253402297199LL, -30610224000LL};
    // The step is 90 days, 29 minutes and 37 seconds, so the 1286 samples from 1906 into 2223
    // drift through the hours of the day, the weekdays and the months instead of repeating one
    // time of day.
    for (int64_t e = -2000000000LL; e < 8000000000LL; e += 7777777)
        epochs.push_back(e);
    for (int64_t e : epochs) {
        SCOPED_TRACE(e);
        DateTime value;
        ASSERT_EQ(DateTime_SetEpoch(&value, e), 0);
        time_t t = (time_t)e;
        struct tm g;
        ASSERT_NE(gmtime_r(&t, &g), nullptr);
        const struct tm& u = value.utc.tm;
        // Comparing whole vectors shows all eight fields in one failure message. Weekday and day
        // of the year are included because the text comparison below can't reveal an error in
        // them.
        EXPECT_EQ(std::vector<int>({u.tm_year, u.tm_mon, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec, u.tm_wday, u.tm_yday}),
                  std::vector<int>({g.tm_year, g.tm_mon, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec, g.tm_wday, g.tm_yday}));
        char text[32];
        // The lowest epoch in the list is in the year 1000, so %Y gives four digits for every
        // sample and the text has 19 characters.
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &g);
        EXPECT_STREQ(value.utc.text, text);
    }
}

// Adding a day keeps the local time of day and lets the epoch follow the zone. Clocks go forward
// in the night to 2024-03-31, so that day's step is 23 hours: 07:00 UTC becomes 06:00 UTC. Adding
// 86400 seconds would give 09:00 local.
TEST(ScheduleDateTime, DaysAreLocalCalendarDaysAcrossSummerTime) {
    TestTimeZone tz(TZ_DEFAULT);
    DateTime value;
    ASSERT_EQ(DateTime_Parse(&value, "2024-03-30 08:00:00"), 0);
    ASSERT_EQ(DateTime_AddDays(&value, 1), 0);
    EXPECT_STREQ(value.local.text, "2024-03-31 08:00:00");
    // The epoch is in seconds and the helper returns milliseconds, hence the factor.
    EXPECT_EQ(value.epoch * 1000, (int64_t)TestTime_UtcMS("2024-03-31T06:00:00Z"));
    // -1 leaves a field as it is, so this changes the time alone. Midnight lies before the clock
    // change, so the offset has to be worked out again and not carried over from 08:00.
    ASSERT_EQ(DateTime_Set(&value, -1, -1, -1, 0, 0, 0), 0);
    EXPECT_STREQ(value.local.text, "2024-03-31 00:00:00");
    ASSERT_EQ(DateTime_New(&value, 2024, 10, 27, 8, 0, 0), 0);
    // Summer time ended a few hours earlier that morning, so 08:00 is one hour ahead of UTC and
    // not two.
    EXPECT_EQ(value.epoch * 1000, (int64_t)TestTime_UtcMS("2024-10-27T07:00:00Z"));
}

// An item object of members in a fixed order; a row replaces or removes some.
struct ItemJson {
    // Each value is raw JSON text, with its own quotes if it is a string. Unchanged, the members
    // form an item that reads with code 0, so a row's result comes from the one member it changes.
    std::vector<std::pair<std::string, std::string>> members = {
        {"uuid", "\"5d0c3f9e-1b2a-4c3d-8e4f-001122334455\""},
        {"title", "\"T\""},
        {"description", "\"D\""},
        {"startDate", "\"2024-05-01\""},
        {"endDate", "\"2024-12-31\""},
        {"holidays", "\"ignore\""},
        {"outputs", "[\"Pump\"]"},
        {"priority", "1"},
        {"value", "{\"enabled\": true, \"value\": 2.5}"},
        {"excludes", "{\"range\": [], \"event\": []}"},
        {"repeat", "{\"type\": \"week\", \"every\": 2, \"days\": [\"mon\"], \"time\": [{\"start\": "
                   "\"08:00:00\", \"end\": \"10:00:00\"}], \"range\": [{\"start\": \"jun,1\", \"end\": \"aug,31\"}]}"},
    };
    // value "" removes the member
    ItemJson& Set(const std::string& key, const std::string& value) {
        // A present key keeps its place in the order; a new one goes to the end. Removal is meant
        // for a key that is present.
        for (auto it = members.begin(); it != members.end(); ++it)
            if (it->first == key) {
                if (value.empty())
                    members.erase(it);
                else
                    it->second = value;
                // Returning here also ends the loop, which must not go on with an iterator that
                // erase has invalidated.
                return *this;
            }
        members.push_back({key, value});
        return *this;
    }
    // Joins the members without escaping anything: members a and b with values 1 and 2 give {"a":
    // 1, "b": 2}. A row can therefore put in a value of the wrong type, such as a number for
    // startDate.
    std::string Text() const {
        std::string s = "{";
        for (size_t i = 0; i < members.size(); i++)
            s += (i ? ", \"" : "\"") + members[i].first + "\": " + members[i].second;
        return s + "}";
    }
};

// The arguments are JSON text put in as it stands, every included, so that rows can pass 0 or 300.
// The time window is fixed at 08:00 to 10:00.
std::string Repeat(const char* days, const char* range = "[{\"start\": \"jun,1\", \"end\": \"aug,31\"}]",
                   const char* every = "2") {
    return std::string("{\"type\": \"week\", \"every\": ") + every + ", \"days\": " + days +
           ", \"time\": [{\"start\": \"08:00:00\", \"end\": \"10:00:00\"}], \"range\": " + range + "}";
}

// Day numbers are those of wScheduleV2Item_DaysGetIntFromStr: Saturday is 6 and gives 0x40, "all"
// is 7 and gives 0x80. "all" is thus a bit of its own and doesn't set the seven day bits.
uint8_t Bit(int day) {
    return (uint8_t)(1u << day);
}

// Each row changes one member of a valid item and states the result code and what ends up in
// memory. Not every correction asks for a save: every 0 read as 1 and skipped output names give 0,
// while a dropped day, range or window gives 1.
TEST(ScheduleItem, ReadRules) {
    TestTimeZone tz(TZ_DEFAULT);
    using Check = std::function<void(const wScheduleV2Item*)>;
    struct Row {
        const char* name;
        ItemJson json;
        int code; // Initialize's result: 0 clean, 1 needs saving, -2 refused
        // Null where the code alone is the expectation, as for refused items.
        Check check;
    };
    // 36 characters, four more than the 32 bytes that are kept, so the expected name ends at 5.
    const std::string longName = "\"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\"";
    // 31 ASCII bytes and a two-byte character across the 32-byte cut.
    const std::string utf8Name = "\"abcdefghijklmnopqrstuvwxyz01234\xc3\xa9\"";
    Row rows[] = {
        {"complete", ItemJson(), 0,
         [](const wScheduleV2Item* i) {
             EXPECT_STREQ(i->startDate.local.text, "2024-05-01 00:00:00");
             EXPECT_STREQ(i->endDate.local.text, "2024-12-31 00:00:00");
             EXPECT_EQ(i->repeatType, wScheduleV2Item_Repeat_Week);
             EXPECT_EQ(i->week->days, Bit(1));
             EXPECT_EQ(i->week->every, 2);
             EXPECT_TRUE(i->valueEnabled);
             EXPECT_DOUBLE_EQ(i->value, 2.5);
             EXPECT_EQ(i->priority, 1);
         }},
        {"startDate missing", ItemJson().Set("startDate", ""), -2, nullptr},
        {"startDate of 9 characters", ItemJson().Set("startDate", "\"2024-05-0\""), -2, nullptr},
        {"startDate of 12 characters", ItemJson().Set("startDate", "\"2024-05-01 8\""), -2, nullptr},
        {"startDate not a string", ItemJson().Set("startDate", "20240501"), -2, nullptr},
        {"startDate of 16 characters, set to 00:00", ItemJson().Set("startDate", "\"2024-05-01 08:30\""), 0,
         [](const wScheduleV2Item* i) { EXPECT_STREQ(i->startDate.local.text, "2024-05-01 00:00:00"); }},
        {"startDate of 19 characters", ItemJson().Set("startDate", "\"2024-05-01 08:30:15\""), 0,
         [](const wScheduleV2Item* i) { EXPECT_STREQ(i->startDate.local.text, "2024-05-01 00:00:00"); }},
        {"startDate of 8 characters", ItemJson().Set("startDate", "\"08:30:15\""), 0,
         [](const wScheduleV2Item* i) { EXPECT_STREQ(i->startDate.local.text, "1970-01-01 00:00:00"); }},
        {"endDate missing: none, no save", ItemJson().Set("endDate", ""), 0,
         [](const wScheduleV2Item* i) { EXPECT_EQ(i->endDate.epoch, 0); }},
        {"every 0 reads as 1", ItemJson().Set("repeat", Repeat("[\"mon\"]", "[]", "0")), 0,
         [](const wScheduleV2Item* i) { EXPECT_EQ(i->week->every, 1); }},
        {"every 300 reads as 1", ItemJson().Set("repeat", Repeat("[\"mon\"]", "[]", "300")), 0,
         [](const wScheduleV2Item* i) { EXPECT_EQ(i->week->every, 1); }},
        {"an unknown day is dropped", ItemJson().Set("repeat", Repeat("[\"mon\", \"Mon\", \"xyz\"]")), 1,
         [](const wScheduleV2Item* i) { EXPECT_EQ(i->week->days, Bit(1)); }},
        {"all sets bit 7", ItemJson().Set("repeat", Repeat("[\"all\"]")), 0,
         [](const wScheduleV2Item* i) { EXPECT_EQ(i->week->days, 0x80); }},
        {"okt is October",
         ItemJson().Set("repeat", Repeat("[\"mon\"]", "[{\"start\": \"okt,1\", \"end\": \"dec,24\"}]")), 0,
         [](const wScheduleV2Item* i) {
             // A failed ASSERT leaves just this lambda: the first entry is not read from an empty
             // list, and the row loop still gets to dispose of the item.
             ASSERT_EQ(i->week->ranges.count, 1);
             const wScheduleV2Item_DateRange* r = &i->week->ranges.at[0];
             EXPECT_EQ(r->startMonth, 10);
             EXPECT_EQ(r->endDay, 24);
         }},
        {"oct is not a month",
         ItemJson().Set("repeat", Repeat("[\"mon\"]", "[{\"start\": \"oct,1\", \"end\": \"dec,24\"}]")), 1,
         [](const wScheduleV2Item* i) { EXPECT_EQ(i->week->ranges.count, 0); }},
        {"a day past its month's end drops the range",
         ItemJson().Set("repeat", Repeat("[\"mon\"]", "[{\"start\": \"apr,31\", \"end\": \"dec,24\"}]")), 1,
         [](const wScheduleV2Item* i) { EXPECT_EQ(i->week->ranges.count, 0); }},
        {"uuid missing: a new one", ItemJson().Set("uuid", ""), 1,
         [](const wScheduleV2Item* i) { EXPECT_TRUE(uuid_Validate(i->uuid.text)); }},
        {"uuid invalid: a new one", ItemJson().Set("uuid", "\"not-a-uuid\""), 1,
         [](const wScheduleV2Item* i) { EXPECT_TRUE(uuid_Validate(i->uuid.text)); }},
        {"uuid in upper case: canonical text", ItemJson().Set("uuid", "\"5D0C3F9E-1B2A-4C3D-8E4F-001122334455\""), 0,
         [](const wScheduleV2Item* i) { EXPECT_STREQ(i->uuid.text, "5d0c3f9e-1b2a-4c3d-8e4f-001122334455"); }},
        {"title missing", ItemJson().Set("title", ""), 1,
         [](const wScheduleV2Item* i) { EXPECT_STREQ(i->title.buffer, "No title"); }},
        {"description missing", ItemJson().Set("description", ""), 1,
         [](const wScheduleV2Item* i) { EXPECT_STREQ(i->description.buffer, ""); }},
        {"holidays another text", ItemJson().Set("holidays", "\"sometimes\""), 1,
         [](const wScheduleV2Item* i) { EXPECT_EQ(i->holidays, 0u); }},
        {"holidays only", ItemJson().Set("holidays", "\"only\""), 0,
         [](const wScheduleV2Item* i) { EXPECT_EQ(i->holidays, 3u); }},
        {"outputs: non-strings and empty names skipped, long names cut",
         ItemJson().Set("outputs", "[\"Fan\", 7, \"\", " + longName + ", " + utf8Name + "]"), 0,
         [](const wScheduleV2Item* i) {
             // Five entries go in; the number and the empty name are skipped without asking for a
             // save.
             ASSERT_EQ(i->outputs.count, 3);
             EXPECT_STREQ(i->outputs.at[0].text, "Fan");
             EXPECT_STREQ(i->outputs.at[1].text, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
             // Cut before the character that would not fit whole.
             EXPECT_STREQ(i->outputs.at[2].text, "abcdefghijklmnopqrstuvwxyz01234");
         }},
        {"outputs missing", ItemJson().Set("outputs", ""), 1,
         [](const wScheduleV2Item* i) { EXPECT_EQ(i->outputs.count, 0); }},
        {"value without enabled", ItemJson().Set("value", "{\"value\": 3}"), 1,
         [](const wScheduleV2Item* i) { EXPECT_FALSE(i->valueEnabled); }},
        {"exclusion entries: bad ones dropped, a move, an exclusion",
         ItemJson().Set("excludes",
                        "{\"range\": [{\"start\": \"2024-07-01\", \"end\": \"2024-07-02 12:00\"}, {\"start\": \"2024-07-01\"}],"
                        " \"event\": [{\"start\": \"2024-06-03 08:00:00\", \"move\": \"\"},"
                        " {\"start\": \"2024-06-10 08:00:00\", \"move\": \"2024-06-11 14:00\", \"end\": \"2024-06-11 16:00\"},"
                        " {\"start\": \"2024-06-17 08:00:00\", \"move\": \"2024-06-18\", \"end\": \"bad\"}, {\"move\": \"x\"}]}"),
         1,
         [](const wScheduleV2Item* i) {
             // The second range has no end and is dropped.
             ASSERT_EQ(i->excludeRanges.count, 1);
             const wScheduleV2Item_Range* r = &i->excludeRanges.at[0];
             EXPECT_STREQ(r->end.local.text, "2024-07-02 12:00:00"); // exact in memory
             // Of the four events, the third is dropped for its unreadable end and the fourth for
             // having no start.
             ASSERT_EQ(i->excludeEvents.count, 2);
             const wScheduleV2Item_ExcludeEvent* a = &i->excludeEvents.at[0];
             const wScheduleV2Item_ExcludeEvent* b = &i->excludeEvents.at[1];
             // An empty move text counts as no move: epoch 0 marks a plain exclusion of that
             // occurrence, and the entry is kept.
             EXPECT_EQ(a->move.epoch, 0);
             EXPECT_STREQ(b->move.local.text, "2024-06-11 14:00:00");
         }},
        {"excludes missing", ItemJson().Set("excludes", ""), 1, nullptr},
        {"repeat missing", ItemJson().Set("repeat", ""), 1,
         [](const wScheduleV2Item* i) { EXPECT_EQ(i->repeatType, wScheduleV2Item_Repeat_Unknown); }},
        {"repeat of another type", ItemJson().Set("repeat", "{\"type\": \"daily\"}"), 1,
         [](const wScheduleV2Item* i) { EXPECT_EQ(i->repeatType, wScheduleV2Item_Repeat_Unknown); }},
        {"week without days, time and range arrays", ItemJson().Set("repeat", "{\"type\": \"week\"}"), 1,
         [](const wScheduleV2Item* i) {
             // The week part exists even when its arrays are absent, with no day set and empty
             // lists.
             EXPECT_EQ(i->week->days, 0);
             EXPECT_EQ(i->week->times.count, 0);
         }},
        {"a window that does not parse is dropped",
         ItemJson().Set("repeat", "{\"type\": \"week\", \"days\": [\"mon\"], \"time\": [{\"start\": \"8:00\", "
                                  "\"end\": \"10:00:00\"}], \"range\": []}"),
         1, [](const wScheduleV2Item* i) { EXPECT_EQ(i->week->times.count, 0); }},
        {"once without time: accepted, 00:00:00",
         ItemJson().Set("repeat", "{\"type\": \"once\"}"), 0,
         [](const wScheduleV2Item* i) {
             ASSERT_NE(i->once, nullptr);
             EXPECT_STREQ(i->once->start.local.time, "00:00:00");
             EXPECT_STREQ(i->once->end.local.time, "00:00:00");
         }},
        {"not an object", ItemJson(), -2, nullptr},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        // ItemJson can write nothing but objects, so this row is recognised by its name and gets
        // an array instead. Renaming the row means changing this comparison too.
        std::string text = std::string(row.name) == "not an object" ? "[1, 2]" : row.json.Text();
        // 99 is no result of reading, so a code that was never set fails the comparison.
        int code = 99;
        wScheduleV2Item* item = MakeItem(text, &code);
        EXPECT_EQ(code, row.code) << text;
        if (item) {
            // The flag in the item and the returned code must agree: set for 1, clear for 0.
            EXPECT_EQ(item->needSave, row.code == 1);
            // Reading doesn't evaluate the schedule; the state stays at Calculating until the item
            // is processed.
            EXPECT_EQ(item->state, wScheduleV2Item_State_Calculating);
            if (row.check) row.check(item);
        }
        wScheduleV2Item_Dispose(item);
    }
}

// Names match in lower case only. February accepts 29 because a yearly range carries no year to
// check it against.
TEST(ScheduleItem, NamesAndMonthDays) {
    EXPECT_EQ(wScheduleV2Item_DaysGetIntFromStr("sat"), 6);
    EXPECT_EQ(wScheduleV2Item_DaysGetIntFromStr("all"), 7);
    EXPECT_EQ(wScheduleV2Item_DaysGetIntFromStr("Sat"), -1);
    EXPECT_EQ(wScheduleV2Item_MonthGetIntFromStr("okt"), 10);
    EXPECT_EQ(wScheduleV2Item_MonthGetIntFromStr("oct"), -1);
    struct Row {
        const char* text;
        int code;
        uint8_t month, day;
    } rows[] = {{"feb,29", 0, 2, 29}, {"dec,31", 0, 12, 31}, {"feb,30", -1, 0, 0}, {"jun,0", -1, 0, 0},
                {"jun", -1, 0, 0},    {"jun,", -1, 0, 0},    {"jun 1", -1, 0, 0},  {"jan,300", -1, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Zeroed before each call, so the zeros expected in refused rows show that no partial
        // result is left behind: "feb,30" must not leave month 2.
        uint8_t month = 0, day = 0;
        EXPECT_EQ(wScheduleV2Item_ParseMonthDay(row.text, &month, &day), row.code);
        EXPECT_EQ(month, row.month);
        EXPECT_EQ(day, row.day);
    }
}

// The golden items: week with "all", a move, exclusions and a title with a
// quote, a backslash and a control character; once with "external".
const char WEEK_JSON[] =
    R"({"uuid": "5d0c3f9e-1b2a-4c3d-8e4f-001122334455", "title": "Heat \"A\" \\ x\u001f", "description": "Office",
        "startDate": "2024-05-01", "endDate": "2024-12-31", "holidays": "exclude", "priority": 3,
        "outputs": ["Pump", "Fan"], "value": {"enabled": true, "value": 21.5},
        "excludes": {"range": [{"start": "2024-07-01", "end": "2024-07-15"}, {"start": "2024-08-01 12:00", "end": "2024-08-02"}],
                     "event": [{"start": "2024-06-03 08:00:00"},
                               {"start": "2024-06-10 08:00", "move": "2024-06-11 14:00:00", "end": "2024-06-11 16:00:00"}]},
        "repeat": {"type": "week", "every": 1, "days": ["mon", "all"],
                   "time": [{"start": "08:00:00", "end": "10:00:00"}, {"start": "12:00:00", "end": "16:00:00"}],
                   "range": [{"start": "jun,1", "end": "aug,31"}, {"start": "okt,1", "end": "nov,30"}]}})";
// Differs from the week item in shape too: time is a single object here and not an array of
// windows. Negative priority, no outputs and a disabled value are also covered.
const char ONCE_JSON[] =
    R"({"uuid": "7c9e6679-7425-40de-944b-e07fc1f90ae7", "title": "Boiler", "description": "", "external": true,
        "startDate": "2024-05-01 06:00", "endDate": "2024-05-10", "holidays": "ignore", "priority": -2,
        "outputs": [], "value": {"enabled": false, "value": 0}, "excludes": {"range": [], "event": []},
        "repeat": {"type": "once", "time": {"start": "08:00:00", "end": "17:00:00"}}})";

// The written text has to be a fixed point: the item made from the JSON gives the golden text, and
// reading that text gives code 0 and the same text again. Otherwise a stored item would ask for
// saving after every load.
TEST(ScheduleItem, TextFormMatchesTheGoldenFilesAndReadsBackClean) {
    TestTimeZone tz(TZ_DEFAULT);
    struct Row {
        const char* json;
        const char* golden;
    } rows[] = {{WEEK_JSON, "item_week.txt"}, {ONCE_JSON, "item_once.txt"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.golden);
        wScheduleV2Item* item = MakeItem(row.json);
        ASSERT_NE(item, nullptr);
        const std::string golden = Golden(row.golden);
        // Without this, an empty golden text would match an item that writes nothing.
        ASSERT_FALSE(golden.empty());
        EXPECT_EQ(ItemText(item), golden);
        int code = 99;
        wScheduleV2Item* again = MakeItem(golden, &code);
        EXPECT_EQ(code, 0);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(ItemText(again), golden);
        wScheduleV2Item_Dispose(again);
        wScheduleV2Item_Dispose(item);
    }

    // An item of repeat type "unknown" writes an empty repeat object and
    // reads back as needing saving.
    wScheduleV2Item* unknown = MakeItem(ItemJson().Set("repeat", "{\"type\": \"unknown\"}").Text());
    ASSERT_NE(unknown, nullptr);
    const std::string text = ItemText(unknown);
    // The search text includes the closing brace, so it also fixes repeat as the last member, the
    // tab indent and the CRLF line ends.
    EXPECT_NE(text.find("\t\"repeat\": {}\r\n}"), std::string::npos) << text;
    int code = 0;
    wScheduleV2Item* again = MakeItem(text, &code);
    EXPECT_EQ(code, 1);
    wScheduleV2Item_Dispose(again);
    wScheduleV2Item_Dispose(unknown);
}

// No end is epoch 0, but the file holds a local date, and reading it gives local midnight. One
// hour east, 1970-01-01 returns as -3600; five hours west, epoch 0 is still 1969-12-31 and returns
// as -68400. Every epoch of 0 or below must therefore mean no end.
TEST(ScheduleItem, NoEndDateStaysWithoutEndAfterAReloadEastAndWestOfUTC) {
    struct Row {
        const char* tz;
        const char* written;
    } rows[] = {{TZ_DEFAULT, "1970-01-01"}, {"EST5EDT,M3.2.0,M11.1.0", "1969-12-31"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tz);
        // Set before the item is made and kept through the reload, since both the written date and
        // the epoch read back depend on the zone.
        TestTimeZone tz(row.tz);
        SchedTestClock clock(1000, TestTime_UtcMS("2030-01-01T00:00:00Z"));
        wScheduleV2Item* item = MakeItem(WeekItem("[\"mon\"]", ("[" + Window("08:00:00", "10:00:00") + "]").c_str()));
        ASSERT_NE(item, nullptr);
        std::string text = ItemText(item);
        EXPECT_NE(text.find(std::string("\"endDate\": \"") + row.written + "\""), std::string::npos);
        int code = 99;
        wScheduleV2Item* again = MakeItem(text, &code);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(code, 0);
        EXPECT_LE(again->endDate.epoch, 0);
        wScheduleV2Item_Occurrence o;
        // 2030-01-07 is a Monday and 09:00 lies inside the window, so the item is active unless
        // the reloaded date is taken for an end long past.
        EXPECT_EQ(wScheduleV2Item_Process(again, Local("2030-01-07 09:00"), &o), wScheduleV2Item_State_Active);
        wScheduleV2Item_Dispose(again);
        wScheduleV2Item_Dispose(item);
    }
}

} // namespace
