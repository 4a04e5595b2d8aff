// Report definitions: what a file may hold and how it is refused, the held
// start time, snapshots against golden files (member order, two TABs, rows
// and states across the daylight-saving changes), when snapshots are written
// (boundaries, the schedule offset, catching up from a start time, triggers),
// failed writes, file names before the zone is set and in the repeated hour,
// and the newest-snapshot look-up.
#include "ReportTestRig.h"

#include "Libs/CalendarInterval.h"
#include "Libs/DateTimeMS.h"
#include "Libs/File.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace rrig;

namespace {

// The columns share one source, so a single row shows a total, a mean and a sample count side by
// side. The last column has no id and an empty unit, which a definition may hold.
const std::string kColumns3 =
    "\"columns\":[{\"id\":\"e\",\"label\":\"Energy\",\"unit\":\"kWh\",\"expression\":\"sum(a)\"},"
    "{\"id\":\"m\",\"label\":\"Mean\",\"expression\":\"avg(a)\"},{\"label\":\"Hours\",\"unit\":\"\",\"expression\":\"count(a)\"}]";

// The members are raw JSON text put after the columns, without a leading comma of their own. The
// base names neither interval nor periods, so a test that adds none gets the defaults, monthly and
// 12.
std::string Columns3Def(const std::string& members = "") {
    std::string text = std::string("{\"id\":\"") + ID + "\",\"name\":\"Energy\",\"sources\":[{\"id\":\"a\",\"ts\":\"" +
                       SRC_A + "\"}]," + kColumns3;
    if (!members.empty()) text += "," + members;
    return text + "}";
}

TEST_F(ReportTest, MonthlySnapshotOfTwelvePeriodsMatchesItsGoldenFile) {
    const uint64_t now = Utc("2025-02-10 11:00"); // 12:00 local
    // Twelve months ending with the running February 2025 begin on 1 March 2024. Midnight there is
    // local and an hour ahead of UTC in winter, hence data from 2024-02-29 23:00 UTC.
    Hourly(SRC_A, Utc("2024-02-29 23:00"), now);
    ReportDefinition* d = LoadReport(Columns3Def());
    ASSERT_NE(d, nullptr);
    WorkAt(d, now + 5000);
    // Without a start time there is nothing to catch up: the eleven earlier months appear as rows
    // of this snapshot and get no files of their own.
    ASSERT_EQ(Snapshots(), std::vector<std::string>{"2025-02-01_00-00-00.json"});
    EXPECT_EQ(Snapshot("2025-02-01_00-00-00.json"), Golden("report-monthly.json"));
}


// The table pairs one fault per definition with its code and log line. Rows built on the head
// already have a valid id and a name, so their messages can say 'E'; a missing or bad id is
// refused before any name is used. Zero has its own interval code, -5, apart from -13 for 1 to 999
// ms, and a fractional interval is refused rather than cut to a whole number.
TEST_F(ReportTest, RefusedDefinitionsGiveTheirCodes) {
    const std::string head = std::string("{\"id\":\"") + ID + "\",\"name\":\"E\"";
    const std::string src = std::string(",\"sources\":[{\"id\":\"a\",\"ts\":\"") + SRC_A + "\"}]";
    const std::string col = ",\"columns\":[{\"expression\":\"sum(a)\"}]";
    struct Row {
        std::string text;
        int code;
        const char* line;
    } rows[] = {
        {"{\"name\":\"x\"}", -2, "ReportDefinition: Missing 'id' field"},
        {"{\"id\":5}", -2, "ReportDefinition: Missing 'id' field"},
        {"{\"id\":\"c0ffee00-0000-4000-8000-0000000000a\"}", -3, "ReportDefinition: Invalid id 'c0ffee00-0000-4000-8000-0000000000a'"},
        {head + ",\"interval\":\"hourly\"" + src + col + "}", -4, "ReportDefinition 'E': Failed to parse interval"},
        {head + ",\"interval\":3600000.5" + src + col + "}", -4, "Failed to parse interval"},
        {head + ",\"interval\":0" + src + col + "}", -5, "ReportDefinition 'E': Fixed interval must be > 0"},
        {head + ",\"interval\":1" + src + col + "}", -13, "ReportDefinition 'E': Fixed interval 1 ms is under 1000 ms"},
        {head + ",\"interval\":999" + src + col + "}", -13, "Fixed interval 999 ms is under 1000 ms"},
        {head + col + "}", -6, "ReportDefinition 'E': Missing or invalid 'sources' array"},
        {head + ",\"sources\":[]" + col + "}", -7, "ReportDefinition 'E': sources array is empty"},
        {head + src + "}", -9, "ReportDefinition 'E': Missing or invalid 'columns' array"},
        {head + src + ",\"columns\":[]}", -10, "ReportDefinition 'E': columns array is empty"},
        {head + src + ",\"columns\":[{\"expression\":\"sum(a)\"},7]}", -12, "'E': Column[1] missing expression"},
        {head + src + ",\"columns\":[{\"expression\":\"\"}]}", -12, "'E': Column[0] missing expression"},
        {head + src + ",\"columns\":[{\"expression\":\"sum(b)\"}]}", -12, "'E': Failed to parse column[0] expression \"sum(b)\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // A fresh capture for each row, so a line logged for an earlier row cannot satisfy this
        // one; several messages differ only in a number.
        Test_LogCapture log;
        int rc = 0;
        EXPECT_EQ(LoadReport(row.text, &rc), nullptr);
        EXPECT_EQ(rc, row.code);
        EXPECT_TRUE(log.contains(row.line)) << log.text;
    }
    // A null definition has a code of its own, -1, and is refused even with a record that was
    // never set up.
    ReportDefinition record;
    EXPECT_EQ(ReportDefinition_Initialize(&record, nullptr), -1);
}

TEST_F(ReportTest, DefaultsPeriodsAndTheHeldStartTime) {
    Test_LogCapture log;
    ReportDefinition* d = LoadReport(ReportDef());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->intervalKind, CalendarInterval_MONTHLY);
    EXPECT_EQ(d->periods, 12);
    EXPECT_TRUE(d->enabled);
    EXPECT_EQ(d->startTime, 0u);
    // Loading does not write a default back into the held JSON: a report without a start time
    // stays without the member, and 0 in the record stands for none.
    EXPECT_EQ(jansson_object_get(d->json, "startTime"), nullptr);
    EXPECT_TRUE(log.contains("Loaded \"Energy\" (id=c0ffee00-0000-4000-8000-0000000000aa, interval=monthly, periods=12, "
                             "sources=1, columns=1)"))
        << log.text;

    // Numbers are cut to a whole number and kept within 1 to 1000: 3.9 gives 3, -2.5 gives 1 and
    // 5000 gives 1000. A text, even one that reads as a number, is ignored and leaves the default
    // of 12.
    struct Periods {
        const char* value;
        int32_t periods;
    } periods[] = {{"0", 1}, {"5000", 1000}, {"3.9", 3}, {"-2.5", 1}, {"\"7\"", 12}, {"1000", 1000}};
    for (const Periods& row : periods) {
        ReportDefinition* p = LoadReport(ReportDef(std::string("\"periods\":") + row.value));
        ASSERT_NE(p, nullptr) << row.value;
        EXPECT_EQ(p->periods, row.periods) << row.value;
    }
    // A number enables the report when it is above zero, without being cut first: 0.5 enables, 0
    // and -1 do not. Text and null are no answer and leave the default, true.
    struct Enabled {
        const char* value;
        bool enabled;
    } enabled[] = {{"false", false}, {"0", false}, {"0.5", true}, {"-1", false}, {"\"no\"", true}, {"null", true}};
    for (const Enabled& row : enabled)
        EXPECT_EQ(LoadReport(ReportDef(std::string("\"enabled\":") + row.value))->enabled, row.enabled) << row.value;

    // The start time floored to its period and written back in a form that reads back the same.
    struct Start {
        const char* members;
        // Zero marks a start time that was not accepted. For the weekly row, 1710495000000 is
        // Friday 2024-03-15 10:30 local, floored to Monday 11 March 00:00, which is 10 March 23:00
        // UTC.
        uint64_t start;
        const char* held; // compact JSON of the held member
    } starts[] = {
        {"\"startTime\":\"2024-03-15\"", Utc("2024-02-29 23:00"), "\"2024-03-01\""},
        {"\"startTime\":\"2024-03-15 10:30\",\"interval\":\"daily\"", Utc("2024-03-14 23:00"), "\"2024-03-15\""},
        {"\"startTime\":\"2024-03-15 10:30:20\",\"interval\":900000", Utc("2024-03-15 09:30"), "\"2024-03-15 10:30:00\""},
        {"\"startTime\":1710495000000,\"interval\":\"weekly\"", Utc("2024-03-10 23:00"), "\"2024-03-11\""},
        {"\"startTime\":\"soon\"", 0, ""},
        {"\"startTime\":\"1970-01-01 01:00\"", 0, ""}, // reads as 0
        {"\"startTime\":-5", 0, ""},
        {"\"startTime\":true", 0, ""},
    };
    for (const Start& row : starts) {
        // The first row logs the very line looked for after the loop. Clearing at each row makes
        // sure that the later check sees the load made for it.
        log.clear();
        ReportDefinition* s = LoadReport(ReportDef(row.members));
        ASSERT_NE(s, nullptr) << row.members;
        EXPECT_EQ(s->startTime, row.start) << row.members << " " << TestTime_UtcText(s->startTime);
        // For a start time that was not accepted the test checks the record alone and leaves open
        // what the held JSON keeps.
        if (row.start) {
            EXPECT_EQ(vrig::C(jansson_object_get(s->json, "startTime")), row.held) << row.members;
        }
    }
    // Loaded for its log line. The two numbers are local midnights of 15 March and 1 March 2024,
    // 14 days or 1209600000 ms apart.
    ReportDefinition* floored = LoadReport(ReportDef("\"startTime\":\"2024-03-15\""));
    (void)floored;
    EXPECT_TRUE(log.contains("ReportDefinition 'Energy': startTime floored to interval (1710457200000 -> 1709247600000)"))
        << log.text;
}

// The series reaches back to March 2024, so the missing rows can come from the start time alone
// and not from missing data.
TEST_F(ReportTest, PeriodsBeforeTheStartTimeAreLeftOutAndTheWalkWritesEachPeriod) {
    const uint64_t now = Utc("2025-02-10 11:00");
    Hourly(SRC_A, Utc("2024-02-29 23:00"), now);
    ReportDefinition* d = LoadReport(Columns3Def("\"startTime\":\"2025-01-01\""));
    ASSERT_NE(d, nullptr);
    WorkAt(d, now);
    WorkAt(d, now + 1, 20); // the walk goes on at the next pass
    WorkAt(d, now + 2, 20); // caught up: nothing more
    EXPECT_EQ(Snapshots(), (std::vector<std::string>{"2025-01-01_00-00-00.json", "2025-02-01_00-00-00.json"}));
    json_t* january = SnapshotJson("2025-01-01_00-00-00.json");
    // The member repeats the setting, not the number of rows: it stays 12 although the snapshot
    // holds a single row, because the eleven months before January lie before the start time.
    EXPECT_EQ(JSON_getInt(january, "periods", 0, nullptr), 12);
    EXPECT_STREQ(JSON_getString(january, "startTime", "", nullptr), "2025-01-01");
    ASSERT_EQ(jansson_array_size(jansson_object_get(january, "rows")), 1u);
    // January has 31 days of 24 hours, each hour holding 1: the sum is 744, the mean 1 and the
    // count 744.
    EXPECT_EQ(vrig::C(jansson_array_get(jansson_object_get(january, "rows"), 0)),
              "{\"period\":{\"end\":\"2025-02-01 00:00:00\",\"start\":\"2025-01-01 00:00:00\"},\"state\":\"closed\","
              "\"values\":[744.0,1.0,744.0]}");
    EXPECT_STREQ(JSON_getString(january, "state", "", nullptr), "closed");
    json_t* february = SnapshotJson("2025-02-01_00-00-00.json");
    // January and February. The window reaches back to the start time and no further, so it grows
    // by a row with each anchor until it holds all its periods.
    ASSERT_EQ(jansson_array_size(jansson_object_get(february, "rows")), 2u);
    EXPECT_STREQ(JSON_getString(february, "state", "", nullptr), "open");
    // The time of the second pass, which wrote February. The third pass at now + 2 found nothing
    // due and left the value alone.
    EXPECT_EQ(d->lastGenerated, now + 1);
    EXPECT_TRUE(d->caughtUp);
}

// A catch-up walk rewrites an incomplete snapshot and the current one, never a closed one.
TEST_F(ReportTest, CatchUpRewritesIncompleteSnapshotsNeverClosedOnes) {
    // On 10 March three monthly anchors are due from the start time on: January complete, February
    // with missing hours, March still running.
    const uint64_t now = Utc("2025-03-10 11:00");
    TimeSeries* a = Hourly(SRC_A, Utc("2024-12-31 23:00"), Utc("2025-02-10 00:00")); // February short
    Hourly(SRC_B, Utc("2024-12-31 23:00"), now);
    ReportDefinition* d = LoadReport(Columns3Def("\"startTime\":\"2025-01-01\""));
    vrig::FakeOwner owner;
    ASSERT_NE(owner.Register(), nullptr);
    VirtualDevice* device = Create("FAKE", vrig::DEV_A, "Panel", R"J([{"name":"trig","type":9,"direction":0,"value":"BOOL(0)"}])J");
    // The point is set on the record directly, so the test needs no look-up by the report's
    // trigger name.
    d->triggerPoint = Point(device, "trig");
    // The walk writes one anchor a pass, so three passes reach March and the fourth leaves room to
    // spare.
    for (int i = 0; i < 4; i++)
        WorkAt(d, now + i, 20);
    ASSERT_EQ(Snapshots().size(), 3u);
    EXPECT_STREQ(JSON_getString(SnapshotJson("2025-01-01_00-00-00.json"), "state", "", nullptr), "closed");
    EXPECT_STREQ(JSON_getString(SnapshotJson("2025-02-01_00-00-00.json"), "state", "", nullptr), "incomplete");
    // Kept whole to be compared byte for byte. A snapshot carries the time it was generated, so
    // even a rewrite with equal values would show.
    const std::string closedText = Snapshot("2025-01-01_00-00-00.json");

    // The missing hours arrive; a trigger walks again from the start time.
    for (uint64_t t = Utc("2025-02-10 00:00"); t < now; t += HOUR)
        Put(a, t, 1);
    ComValue on = vrig::V("BOOL(True)");
    ASSERT_EQ(VirtualPoint_WriteValue(d->triggerPoint, &on), 0);
    Test_LogCapture log;
    // A minute later, far enough from the first walk for a rewritten snapshot to show a different
    // generated time. The few milliseconds between the passes vanish in a text that ends at
    // seconds.
    for (int i = 0; i < 4; i++)
        WorkAt(d, now + 60000 + i, 20);
    EXPECT_TRUE(log.contains("ReportDefinition 'Energy': trigger rising edge — full refill from P(startTime)")) << log.text;
    EXPECT_EQ(Snapshot("2025-01-01_00-00-00.json"), closedText);
    json_t* february = SnapshotJson("2025-02-01_00-00-00.json");
    EXPECT_STREQ(JSON_getString(february, "state", "", nullptr), "closed");
    // 11:00 UTC plus the minute, in local time. February was rewritten by the second walk and
    // changed from incomplete to closed now that its hours are there.
    EXPECT_STREQ(JSON_getString(february, "generated", "", nullptr), "2025-03-10 12:01:00");
    EXPECT_STREQ(JSON_getString(SnapshotJson("2025-03-01_00-00-00.json"), "generated", "", nullptr),
                 "2025-03-10 12:01:00");
}

// A bad source does not refuse the definition: the report loads, stays not ready and writes
// nothing. One bad source is enough, as the row with a good first and a bad second source shows.
TEST_F(ReportTest, SourcesThatDoNotResolveKeepTheReportFromWriting) {
    const std::string members = std::string(",\"columns\":[{\"expression\":\"sum(a)\"}]}");
    const std::string base = std::string("{\"id\":\"") + ID + "\",\"name\":\"E\",\"sources\":";
    struct Row {
        std::string sources;
        const char* line;
    } rows[] = {
        {"[{\"id\":\"a\"}]", "'E': Source[0] has no ts UUID"},
        {"[{\"id\":\"a\",\"ts\":\"../../etc/passwd\"}]", "'E': Source[0] '../../etc/passwd' acquire failed"},
        {"[{\"id\":\"a\",\"ts\":\"" + std::string(SRC_A) + "\"},5]", "'E': Source[1] has no ts UUID"},
        {"[{\"id\":\"a\",\"ts\":\"" + std::string(SRC_B) + "\"}]", ""}, // no file: looked for again
    };
    // Makes the first source of the third row resolvable, so that row can fail by its second
    // source alone.
    Hourly(SRC_A, Utc("2025-01-31 23:00"), Utc("2025-02-02 00:00"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sources);
        ReportDefinition* d = LoadReport(base + row.sources + members);
        ASSERT_NE(d, nullptr);
        Test_LogCapture log;
        WorkAt(d, Utc("2025-02-10 11:00"));
        // A second pass, a second later, is what makes the report try its sources again.
        WorkAt(d, Utc("2025-02-10 11:00") + 1000);
        EXPECT_FALSE(d->ready);
        if (row.line[0]) {
            // The first and the last place of the line differ only if it was logged at least
            // twice. If it were logged once, both would be the same place; if never, both would be
            // npos.
            EXPECT_NE(log.text.find(row.line), log.text.rfind(row.line)) << log.text; // at each attempt
        }
        EXPECT_TRUE(Snapshots().empty());
    }
    // Two passes have asked for this series by now. Asking for a source must not leave an empty
    // series file behind.
    EXPECT_FALSE(FileTest_Exists("TS/" + std::string(SRC_B) + ".ts"));
}

TEST_F(ReportTest, ColumnsWithoutDataAndOverflowingResults) {
    const uint64_t now = Utc("2025-02-10 11:00");
    // 23:00 UTC is midnight local on 10 February, so 9 February has no samples and the open day
    // has twelve, 00:00 to 11:00 local.
    Hourly(SRC_A, Utc("2025-02-09 23:00"), now); // data only in the open day
    ReportDefinition* d = LoadReport(std::string("{\"id\":\"") + ID + "\",\"interval\":\"daily\",\"periods\":2,"
                                     "\"sources\":[{\"id\":\"a\",\"ts\":\"" + SRC_A + "\"}],\"columns\":["
                                     "{\"expression\":\"sum(a)/count(a)\"},{\"expression\":\"avg(a)\"},"
                                     "{\"expression\":\"max(a)*1000000000000000000000000*1000000000000000000000000\"},"
                                     "{\"expression\":\"sum(a)+0.1\"}]}");
    ASSERT_NE(d, nullptr);
    WorkAt(d, now);
    json_t* s = SnapshotJson("2025-02-10_00-00-00.json");
    json_t* rows = jansson_object_get(s, "rows");
    // Over no samples sum and count give 0 and their quotient comes out as 0.0, while avg and max
    // have no value and become null, also through the multiplications. The long decimal is 0.1 in
    // single precision.
    EXPECT_EQ(vrig::C(jansson_object_get(jansson_array_get(rows, 0), "values")), "[0.0,null,null,0.10000000149011612]");
    EXPECT_STREQ(JSON_getString(jansson_array_get(rows, 0), "state", "", nullptr), "incomplete");
    // Twelve samples of 1: 12/12 is 1, and 12 + 0.1 in single precision prints as
    // 12.100000381469727. The third column would be 1e48, beyond the single-precision limit of
    // about 3.4e38, and an overflow is written as 0.0, unlike the null of a day without data.
    EXPECT_EQ(vrig::C(jansson_object_get(jansson_array_get(rows, 1), "values")), "[1.0,1.0,0.0,12.100000381469727]");
    // The definition has no name member; the snapshot then carries this text in its place.
    EXPECT_STREQ(JSON_getString(s, "name", "", nullptr), "(unnamed)");
    EXPECT_STREQ(JSON_getString(s, "state", "", nullptr), "incomplete");
}

// With one sample of 1 per hour the sum of a day is its length in hours: 23 on 31 March 2024, when
// an hour is skipped, and 25 on 27 October, when one comes twice. A day taken as a fixed 24 hours
// would give wrong sums and shift the ends of the rows.
TEST_F(ReportTest, DailyPeriodsFollowBothDaylightSavingChanges) {
    Hourly(SRC_A, Utc("2024-03-27 23:00"), Utc("2024-11-01 00:00"));
    ReportDefinition* d = LoadReport(ReportDef("\"interval\":\"daily\",\"periods\":3"));
    ASSERT_NE(d, nullptr);
    // GenerateBoundary is called directly below, without a work pass that would resolve the
    // sources first.
    ASSERT_EQ(ReportDefinition_ResolveSources(d), 1);
    // After the last tested day, so all the periods have ended and can be closed.
    clock.wall = Utc("2024-11-01 00:00");
    struct Row {
        const char* anchor; // local
        const char* values; // the three days' sums
        const char* lastEnd;
    } rows[] = {
        {"2024-03-31", "24.0 24.0 23.0", "2024-04-01 00:00:00"},
        {"2024-04-01", "24.0 23.0 24.0", "2024-04-02 00:00:00"},
        {"2024-10-27", "24.0 24.0 25.0", "2024-10-28 00:00:00"},
    };
    for (const Row& row : rows) {
        // The anchor is the start of the last of the three days: for 2024-04-01 the rows are 30
        // March, 31 March and 1 April, hence 24, 23, 24.
        uint64_t anchor = 0;
        ASSERT_EQ(DateTimeMS_ParseLocalToEpoch(row.anchor, &anchor), 0);
        ASSERT_EQ(ReportDefinition_GenerateBoundary(d, anchor), 0);
        json_t* s = SnapshotJson(std::string(row.anchor) + "_00-00-00.json");
        std::string values, last;
        size_t i;
        json_t* r;
        jansson_array_foreach(jansson_object_get(s, "rows"), i, r) {
            values += (i ? " " : "") + vrig::C(jansson_array_get(jansson_object_get(r, "values"), 0));
            // Overwritten at each row, so after the loop it holds the end of the last one. The
            // name is a path into the row's period object.
            last = JSON_getString(r, "period/end", "", nullptr);
            EXPECT_STREQ(JSON_getString(r, "state", "", nullptr), "closed");
        }
        EXPECT_EQ(values, row.values) << row.anchor;
        EXPECT_EQ(last, row.lastEnd) << row.anchor;
    }
}

TEST_F(ReportTest, TheScheduleOffsetDelaysTheBoundarysSnapshot) {
    const uint64_t start = Utc("2024-03-05 09:00"); // 10:00 local
    Hourly(SRC_A, start - 2 * DAY, start + 2 * DAY);
    ReportDefinition* d = LoadReport(ReportDef("\"interval\":\"daily\",\"periods\":2,\"scheduleOffsetMs\":3600000"));
    ASSERT_NE(d, nullptr);
    WorkAt(d, start); // written at once for the day now running
    EXPECT_EQ(Snapshots(), std::vector<std::string>{"2024-03-05_00-00-00.json"});
    uint64_t written = 0;
    // Ten minutes before local midnight. The boundary falls at 23:00 UTC and the offset of 3600000
    // ms moves its snapshot to 00:00 UTC.
    clock.wall = Utc("2024-03-05 22:50");
    // Steps of one second for at most four hours, ending at the first step that sees a second
    // file. The fine step lets the check below name the exact second, so early and late writing
    // both fail.
    for (int i = 0; i < 4 * 3600 && !written; i++) {
        WorkFor(d, 1000);
        if (Snapshots().size() == 2) written = clock.wall;
    }
    EXPECT_EQ(Snapshots()[1], "2024-03-06_00-00-00.json");
    EXPECT_EQ(TestTime_UtcText(written), "2024-03-06T00:00:00Z"); // 01:00 local
}

TEST_F(ReportTest, TriggersAreDebouncedAndTheirPointReadsFalseAgain) {
    vrig::FakeOwner owner;
    ASSERT_NE(owner.Register(), nullptr);
    VirtualDevice* device = Create("FAKE", vrig::DEV_A, "Panel", R"J([{"name":"trig","type":9,"direction":0,"value":"BOOL(0)"}])J");
    VirtualPoint* trigger = Point(device, "trig");
    const uint64_t now = Utc("2025-02-10 11:00");
    Hourly(SRC_A, now - DAY, now);
    ReportDefinition* d = LoadReport(ReportDef("\"interval\":\"daily\",\"periods\":1"));
    d->triggerPoint = trigger;
    WorkAt(d, now, 20);
    const uint64_t first = d->lastGenerated;
    // The snapshot of the running day is in place before the trigger is touched, so any later
    // change of this time is the trigger's doing.
    ASSERT_EQ(first, now);
    ComValue on = vrig::V("BOOL(True)");
    Test_LogCapture log;
    ASSERT_EQ(VirtualPoint_WriteValue(trigger, &on), 0);
    WorkAt(d, now + 100, 20);
    EXPECT_EQ(d->lastGenerated, now + 100);
    // Accepting the edge sets the point back to false. The report sees the false at its next pass,
    // and without that pass the next true would be no rising edge.
    EXPECT_EQ(ComValue_ToString(&trigger->received), std::string("BOOL(False)"));
    WorkAt(d, now + 200, 20); // the false is read
    ASSERT_EQ(VirtualPoint_WriteValue(trigger, &on), 0);
    WorkAt(d, now + 600, 20); // 500 ms after the accepted edge
    EXPECT_TRUE(log.contains("ReportDefinition 'Energy': trigger edge ignored (within debounce window)")) << log.text;
    // The ignored edge neither wrote a snapshot nor restarted the walk: the time stays at the
    // first accepted edge and the report remains caught up.
    EXPECT_EQ(d->lastGenerated, now + 100);
    EXPECT_TRUE(d->caughtUp);
    // A point already true when first read counts as an edge.
    ReportDefinition* e = LoadReport(ReportDef("\"interval\":\"daily\",\"periods\":1", "c0ffee00-0000-4000-8000-0000000000bb"));
    // The ignored edge left the point true. The second report shares the point but has its own
    // edge state, so the first report's debounce window does not hold it back.
    e->triggerPoint = trigger;
    WorkAt(e, now + 2000, 20);
    EXPECT_EQ(e->trigger.accepted, now + 2000);
}

TEST_F(ReportTest, AFailedSnapshotWriteKeepsTheCursorAndIsTriedAgainASecondLater) {
    const uint64_t now = Utc("2025-02-10 11:00");
    Hourly(SRC_A, now - 3 * DAY, now);
    ReportDefinition* d = LoadReport(ReportDef("\"interval\":\"daily\",\"periods\":2,\"startTime\":\"2025-02-09\""));
    ASSERT_NE(d, nullptr);
    // The folder cannot be made: a file stands in its place.
    ASSERT_EQ(Folder_CreateRecursive("reports/output"), 0);
    // A plain file under the folder's name makes creating the folder fail without any change of
    // permissions.
    FileTest_Write(std::string("reports/output/") + ID, "x");
    Test_LogCapture log;
    WorkAt(d, now, 20);
    EXPECT_TRUE(log.contains("ReportDefinition 'Energy': Failed to create output dir reports/output/c0ffee00-0000-4000-8000-0000000000aa"))
        << log.text;
    // The same failure through the direct call has its own code. The sources are already resolved
    // by the pass before it.
    EXPECT_EQ(ReportDefinition_GenerateBoundary(d, Utc("2025-02-08 23:00")), -4);
    // The cursor is the anchor still to be written: 9 February 00:00 local, the start time. It
    // must not move past a snapshot that never reached the disk, or that period would be skipped.
    const uint64_t cursor = d->cursor;
    EXPECT_EQ(cursor, Utc("2025-02-08 23:00"));
    EXPECT_EQ(d->lastGenerated, 0u);
    ASSERT_EQ(unlink((std::string("reports/output/") + ID).c_str()), 0);

    // The file write fails: the same anchor again, paced at 1000 ms.
    g_File_Platform.rename = [](const char*, const char*) { return -1; };
    log.clear();
    // Only 500 ms after the failed attempt at now.
    WorkAt(d, now + 500, 500); // before the pacing: nothing
    EXPECT_FALSE(log.contains("Failed to write"));
    WorkAt(d, now + 1000, 500);
    EXPECT_TRUE(log.contains("ReportDefinition 'Energy': Failed to write reports/output/c0ffee00-0000-4000-8000-0000000000aa/"
                             "2025-02-09_00-00-00.json"))
        << log.text;
    // A second failed attempt moves nothing either, and the report still counts as behind.
    EXPECT_EQ(d->cursor, cursor);
    EXPECT_FALSE(d->caughtUp);
    // Null puts the platform's own rename back. The hook is global and would otherwise fail the
    // retry below and the writes of later tests.
    g_File_Platform.rename = nullptr;
    // The wait runs from the last failure, at now + 1000, so 500 ms later is still too early
    // although the disk works again.
    WorkAt(d, now + 1500, 500);
    EXPECT_TRUE(Snapshots().empty());
    WorkAt(d, now + 2000, 500);
    // After a success the walk goes on at the next pass, a millisecond later; the pause of 1000 ms
    // belongs to failures.
    WorkAt(d, now + 2001, 1);
    EXPECT_EQ(Snapshots(), (std::vector<std::string>{"2025-02-09_00-00-00.json", "2025-02-10_00-00-00.json"}));
    EXPECT_TRUE(d->caughtUp);
}

TEST_F(ReportTest, BeforeTheZoneIsSetNamesAndTimesAreEpochMilliseconds) {
    // Lives to the end of the test, so loading, writing and reading back all happen without a set
    // zone.
    TestTimeZone unset{mrig::TZ_CET, false};
    const uint64_t now = Utc("2025-02-10 11:00");
    Hourly(SRC_A, now - DAY, now);
    ReportDefinition* d = LoadReport(ReportDef("\"interval\":3600000,\"periods\":1"));
    // Five seconds past the anchor, so that the file name, taken from the anchor, and the
    // generated time cannot be mistaken for each other.
    WorkAt(d, now + 5000);
    EXPECT_EQ(Snapshots(), std::vector<std::string>{std::to_string(now) + ".json"});
    json_t* s = SnapshotJson(std::to_string(now) + ".json");
    EXPECT_EQ(JSON_getUInt64(s, "generated", 0, nullptr), now + 5000);
    EXPECT_EQ(JSON_getInt(s, "interval", 0, nullptr), 3600000);
    // Without a zone the ends of the period are numbers, not local text.
    EXPECT_EQ(vrig::C(jansson_object_get(jansson_array_get(jansson_object_get(s, "rows"), 0), "period")),
              "{\"end\":" + std::to_string(now + HOUR) + ",\"start\":" + std::to_string(now) + "}");
}

// Hourly anchors in the night summer time ends: 02:00 local comes twice; the
// second anchor of that name is written under its epoch ms, beside the first.
TEST_F(ReportTest, AnchorsSharingALocalNameNeverShareAFile) {
    // Covers the hours around the change on both sides: clocks go from 03:00 back to 02:00 local
    // at 01:00 UTC.
    Hourly(SRC_A, Utc("2024-10-26 22:00"), Utc("2024-10-27 04:00"));
    ReportDefinition* d = LoadReport(ReportDef("\"interval\":1800000,\"periods\":1"));
    ASSERT_EQ(ReportDefinition_ResolveSources(d), 1);
    clock.wall = Utc("2024-10-27 05:00");
    for (uint64_t t = Utc("2024-10-26 23:00"); t < Utc("2024-10-27 03:00"); t += HOUR / 2)
        ASSERT_EQ(ReportDefinition_GenerateBoundary(d, t), 0);
    // The second 02:00 and 02:30. The first ones are at 00:00 and 00:30 UTC and take the local
    // names, as they are written first.
    const uint64_t second = Utc("2024-10-27 01:00"), secondHalf = Utc("2024-10-27 01:30");
    // Eight anchors, eight files. The epoch names come first in the list because it is ordered by
    // bytes and '1' sorts before '2'.
    EXPECT_EQ(Snapshots(), (std::vector<std::string>{std::to_string(second) + ".json", std::to_string(secondHalf) + ".json",
                                                     "2024-10-27_01-00-00.json", "2024-10-27_01-30-00.json",
                                                     "2024-10-27_02-00-00.json", "2024-10-27_02-30-00.json",
                                                     "2024-10-27_03-00-00.json", "2024-10-27_03-30-00.json"}));
    EXPECT_STREQ(JSON_getString(jansson_array_get(jansson_object_get(SnapshotJson("2024-10-27_02-00-00.json"), "rows"), 0),
                                "period/start", "", nullptr),
                 "2024-10-27 02:00:00");
}

TEST_F(ReportTest, TheNewestSnapshotIsTheLatestAnchor) {
    ReportDefinition* d = LoadReport(ReportDef());
    char path[512];
    // The two failures are told apart: -3 while the output folder does not exist, -4 once it is
    // there but empty.
    EXPECT_EQ(ReportDefinition_LatestOutputPath(d, path, sizeof path), -3);
    const std::string dir = std::string("reports/output/") + ID;
    ASSERT_EQ(Folder_CreateRecursive(dir.c_str()), 0);
    EXPECT_EQ(ReportDefinition_LatestOutputPath(d, path, sizeof path), -4);
    // Names that are no anchor count only while no snapshot is there, the
    // last by bytes of their first 127 characters.
    const std::string longName = "2025-09" + std::string(130, 'z') + ".json";
    FileTest_Write(dir + "/" + longName, "{}");
    FileTest_Write(dir + "/1-notes.json", "{}");
    EXPECT_EQ(ReportDefinition_LatestOutputPath(d, path, sizeof path), 0);
    // The name has 142 characters and is cut at 127, so the path returned here is shorter than
    // that of the file.
    EXPECT_EQ(std::string(path), dir + "/" + longName.substr(0, 127));
    FileTest_Write(dir + "/2025-01-01_00-00-00.json", "{}");
    FileTest_Write(dir + "/2025-02-01_00-00-00.json", "{}");
    // From here on come names with later dates that must not win: a temporary file, a longer
    // extension, a folder and a symbolic link. The last two have a perfect snapshot name, so the
    // kind of entry has to be looked at as well.
    FileTest_Write(dir + "/2025-03-01_00-00-00.json.~tmp", "{}");
    FileTest_Write(dir + "/2025-04-01_00-00-00.jsonx", "{}");
    ASSERT_EQ(mkdir((dir + "/2025-05-01_00-00-00.json").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/etc/hostname", (dir + "/2025-06-01_00-00-00.json").c_str()), 0);
    EXPECT_EQ(ReportDefinition_LatestOutputPath(d, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), dir + "/2025-02-01_00-00-00.json");
    // Any case names the report; its folder is the canonical one. Other texts read nothing.
    std::string upper = ID;
    for (char& c : upper)
        c = (char)toupper((unsigned char)c);
    EXPECT_EQ(ReportDefinition_LatestOutputPathForId(upper.c_str(), path, sizeof path), 0);
    EXPECT_EQ(std::string(path), dir + "/2025-02-01_00-00-00.json");
    // The id comes in as text and becomes part of a path. Whatever is not a whole id, null
    // included, is turned away before it can lead out of the output folder.
    for (const char* bad : std::vector<const char*>{"../output", "", "c0ffee00-0000-4000-8000-0000000000aa/..", nullptr})
        EXPECT_EQ(ReportDefinition_LatestOutputPathForId(bad, path, sizeof path), -1) << (bad ? bad : "null");
    // A path that does not fit is an error, not a shortened path that would name something else.
    EXPECT_EQ(ReportDefinition_LatestOutputPathForId(ID, path, 10), -1);
}

// Names by epoch ms (the second 02:00 of the night summer time ends, and
// anchors written before the zone was set) rank by their anchor among the
// local names.
TEST_F(ReportTest, EpochNamedSnapshotsRankByTheirAnchor) {
    ReportDefinition* d = LoadReport(ReportDef("\"interval\":3600000,\"periods\":1"));
    const std::string dir = std::string("reports/output/") + ID;
    const std::string second = std::to_string(Utc("2024-10-27 01:00")) + ".json"; // 02:00 CET
    // Local names are read as local times: 2025-02-10_11-00-00 is 10:00 UTC. The epoch name for
    // 11:00 UTC is therefore an hour newer, the one for 09:00 an hour older, and the one for 10:00
    // is the same anchor, where the local name wins.
    struct Row {
        const char* name;
        std::vector<std::string> files;
        std::string newest;
    } rows[] = {
        {"the repeated hour's second anchor", {"2024-10-27_01-00-00.json", "2024-10-27_02-00-00.json", second}, second},
        {"the hour after it", {"2024-10-27_02-00-00.json", second, "2024-10-27_03-00-00.json"},
         "2024-10-27_03-00-00.json"},
        {"epoch ms after every local name",
         {"2025-02-10_11-00-00.json", std::to_string(Utc("2025-02-10 11:00")) + ".json"},
         std::to_string(Utc("2025-02-10 11:00")) + ".json"},
        {"epoch ms before them", {std::to_string(Utc("2025-02-10 09:00")) + ".json", "2025-02-10_11-00-00.json"},
         "2025-02-10_11-00-00.json"},
        {"one anchor under both names", {std::to_string(Utc("2025-02-10 10:00")) + ".json", "2025-02-10_11-00-00.json"},
         "2025-02-10_11-00-00.json"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew in each round, since the deletion at the end of the round takes the folder
        // with it. That keeps the files of one row out of the next.
        ASSERT_EQ(Folder_CreateRecursive(dir.c_str()), 0);
        for (const std::string& file : row.files)
            FileTest_Write(dir + "/" + file, "{}");
        char path[512];
        EXPECT_EQ(ReportDefinition_LatestOutputPath(d, path, sizeof path), 0);
        EXPECT_EQ(std::string(path), dir + "/" + row.newest);
        ASSERT_EQ(ReportDefinition_DeleteOutput(d), 0);
    }
}

TEST_F(ReportTest, DeletingTheOutputRemovesTheFolderButNeverFollowsALink) {
    ReportDefinition* d = LoadReport(ReportDef());
    const std::string dir = std::string("reports/output/") + ID;
    ASSERT_EQ(Folder_CreateRecursive(dir.c_str()), 0);
    FileTest_Write(dir + "/2025-01-01_00-00-00.json", "{}");
    ASSERT_EQ(mkdir("elsewhere", 0755), 0);
    FileTest_Write("elsewhere/keep.json", "{}");
    ASSERT_EQ(symlink("../../elsewhere/keep.json", (dir + "/link.json").c_str()), 0);
    EXPECT_EQ(ReportDefinition_DeleteOutput(d), 0);
    EXPECT_FALSE(FileTest_Exists(dir));
    EXPECT_TRUE(FileTest_Exists("elsewhere/keep.json"));
    // The folder itself a link: the link goes, the target stays whole.
    ASSERT_EQ(symlink("../../elsewhere", dir.c_str()), 0);
    EXPECT_EQ(ReportDefinition_DeleteOutput(d), 0);
    struct stat st;
    // Asks about the link itself and not its target. The target still exists, so a check that
    // follows links could not tell a removed link from a kept one by the same means.
    EXPECT_NE(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(FileTest_Exists("elsewhere/keep.json"));
    EXPECT_TRUE(FileTest_Exists("reports/output"));
}

TEST_F(ReportTest, SavedFileViewsAndPointNames) {
    ReportDefinition* d = LoadReport(ReportDef("\"startTime\":\"2024-03-15\",\"extra\":{\"kept\":true}"));
    {
        Test_LogCapture log;
        // Saving does not create the reports folder; it fails with -3 and leaves that to the
        // caller.
        EXPECT_EQ(ReportDefinition_Save(d), -3); // no folder yet
        EXPECT_TRUE(log.contains("ReportDefinition_Save: Failed to write reports/c0ffee00-0000-4000-8000-0000000000aa.json"))
            << log.text;
    }
    ASSERT_EQ(mkdir("reports", 0755), 0);
    ASSERT_EQ(ReportDefinition_Save(d), 0);
    const std::string text = FileTest_Read(std::string("reports/") + ID + ".json");
    // The file holds the floored start time, 1 March instead of the 15 March given.
    EXPECT_NE(text.find("\n\t\t\"startTime\": \"2024-03-01\""), std::string::npos) << text;
    // Saving writes the held JSON, so members the report itself has no use for survive.
    EXPECT_NE(text.find("\"kept\": true"), std::string::npos) << text;
    json_t* summary = ReportDefinition_ToSummaryJSON(d);
    EXPECT_EQ(vrig::C(summary), "{\"enabled\":true,\"id\":\"c0ffee00-0000-4000-8000-0000000000aa\",\"interval\":\"monthly\","
                                "\"lastGenerated\":0,\"name\":\"Energy\",\"periods\":12}");
    // The summary belongs to the caller and has to be released before the variable is used for the
    // next one.
    jansson_decref(summary);
    ReportDefinition* fixed = LoadReport(ReportDef("\"interval\":900000,\"name\":\"\"", "c0ffee00-0000-4000-8000-0000000000bb"));
    summary = ReportDefinition_ToSummaryJSON(fixed);
    EXPECT_EQ(JSON_getInt(summary, "interval", 0, nullptr), 900000);
    jansson_decref(summary);
    char name[160];
    // This report is named by its id in the point name, while the other one, further down, is
    // named Energy.
    ReportDefinition_TriggerPointName(fixed, name, sizeof name);
    EXPECT_STREQ(name, "reports/c0ffee00-0000-4000-8000-0000000000bb/trigger");
    ReportDefinition_LastGeneratedPointName(d, name, sizeof name);
    EXPECT_STREQ(name, "reports/Energy/lastGenerated");
    ReportDefinition_LastGeneratedPointName(nullptr, name, sizeof name);
    EXPECT_STREQ(name, "");
    // Ten bytes hold nine characters and the terminator, so the point name is cut to fit. The path
    // functions, by contrast, return -1 when the room is too small.
    ReportDefinition_TriggerPointName(d, name, 10);
    EXPECT_STREQ(name, "reports/E");
    char path[512];
    // The anchor is given in UTC and the file is named by local time, which here is already the
    // next day and month.
    EXPECT_EQ(ReportDefinition_PeriodPath(d, Utc("2025-01-31 23:00"), path, sizeof path), 0);
    EXPECT_STREQ(path, "reports/output/c0ffee00-0000-4000-8000-0000000000aa/2025-02-01_00-00-00.json");
    EXPECT_EQ(ReportDefinition_OutputDir(d, path, 0), -1);
    EXPECT_EQ(ReportDefinition_DefinitionPath(nullptr, path, sizeof path), -1);
}

} // namespace

// A scheduled snapshot of many periods is built over passes, a bounded number
// of periods each, its text put together at a pass of its own and its file
// handed to the writer; it counts as written at the first pass after the file
// is in place, and comes out as the whole generation writes it. A new anchor
// meanwhile drops the one under way; a file being written lands and counts.
TEST_F(ReportTest, ALongSnapshotIsBuiltOverSeveralPassesAndMatchesTheWholeOne) {
    const uint64_t now = Utc("2025-02-10 11:30");
    // The 1000 hourly rows begin at 2024-12-30 20:00 UTC, so the first 28 have no data and the
    // stepped build has to treat those like the whole one.
    Hourly(SRC_A, Utc("2025-01-01 00:00"), now);
    ReportDefinition* d = LoadReport(ReportDef("\"interval\":3600000,\"periods\":1000"));
    ASSERT_NE(d, nullptr);
    // Rounded up, so a last pass with fewer rows counts too: a bound of 300 would give 4 passes,
    // the last with 100 rows.
    const int passes = (1000 + REPORTDEFINITION_PERIODS_PER_PASS - 1) / REPORTDEFINITION_PERIODS_PER_PASS;
    clock.wall = now;
    // Passes are paced by the monotonic clock, while the wall clock chooses the anchor and stamps
    // the snapshot. The second added here keeps the pacing from holding back the first pass.
    clock.mono += 1000;
    ReportDefinition_Work(d, clock.mono); // sources resolved, the first periods added
    // At the top of round i, i passes have run. In the last round all rows are there but the text
    // is not, so nothing may be with the writer yet; the pass made in that round hands it over.
    for (int i = 1; i <= passes; i++) {
        ASSERT_TRUE(Snapshots().empty()) << "pass " << i << ": written before its last period";
        ASSERT_NE(d->generation, nullptr);
        ASSERT_FALSE(ReportDefinition_Writing(d)) << "pass " << i;
        clock.mono += 1; // the next pass: no pacing while a snapshot is under way
        ReportDefinition_Work(d, clock.mono);
    }
    EXPECT_TRUE(ReportDefinition_Writing(d)) << "the text has a pass of its own, after the last rows";
    // Waits for the writer, so the file is in place although no pass has noticed it yet.
    WriteBack_Drain();
    EXPECT_EQ(d->lastGenerated, 0u) << "counted only by a pass that finds the file in place";
    clock.mono += 1;
    ReportDefinition_Work(d, clock.mono);
    EXPECT_EQ(d->lastGenerated, now);
    ASSERT_EQ(Snapshots().size(), 1u);
    const std::string name = Snapshots()[0]; // the local name of 11:00 UTC
    EXPECT_EQ(d->generation, nullptr);
    const std::string stepped = Snapshot(name);
    // The wall clock has not moved since the stepped build, so both carry the same generated time
    // and their texts can be compared whole.
    ASSERT_EQ(ReportDefinition_GenerateBoundary(d, Utc("2025-02-10 11:00")), 0);
    EXPECT_EQ(Snapshot(name), stepped);

    // The result is 1 while the snapshot is under way and 0 once its file is in place. Sixteen of
    // 1000 rows leave this one unfinished.
    EXPECT_EQ(ReportDefinition_StepBoundary(d, Utc("2025-02-10 10:00"), 16), 1);
    EXPECT_EQ(ReportDefinition_StepBoundary(d, Utc("2025-02-10 11:00"), 1000), 1) << "another anchor starts afresh";
    EXPECT_TRUE(ReportDefinition_Writing(d)) << "all rows in one call: the text with them";
    WriteBack_Drain();
    EXPECT_EQ(ReportDefinition_StepBoundary(d, Utc("2025-02-10 11:00"), 1000), 0);
    EXPECT_EQ(Snapshot(name), stepped);
    EXPECT_EQ(ReportDefinition_StepBoundary(d, Utc("2025-02-10 10:00"), 16), 1);
    // Nothing has reached the writer at this point, so the unfinished rows are simply let go.
    ReportDefinition_Invalidate(d);
    EXPECT_EQ(d->generation, nullptr);

    // Dropped while its file is with the writer: the file is in place and
    // counts before the drop returns.
    clock.wall = now + 5000;
    while (!ReportDefinition_Writing(d))
        ASSERT_EQ(ReportDefinition_StepBoundary(d, Utc("2025-02-10 10:00"), 1000), 1);
    // No drain comes before this call: waiting for the file and counting it is left to the call
    // itself.
    ReportDefinition_Invalidate(d);
    EXPECT_EQ(d->lastGenerated, now + 5000);
    // The snapshot for 11:00 UTC and the one for 10:00 that landed during the drop.
    EXPECT_EQ(Snapshots().size(), 2u);
}
