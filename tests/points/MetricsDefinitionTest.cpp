// Metric definitions: what a file may hold and how it is refused, the held
// start time and unit, the file written back, the output series with its
// metadata and the rules for resetting it, source resolution, and the views.
#include "MetricsTestRig.h"

#include "Libs/CalendarInterval.h"

#include <dirent.h>

using namespace mrig;

namespace {

TEST_F(MetricsTest, RefusedDefinitionsGiveTheirCodes) {
    // One valid source, for the rows that must get past the source checks and fail at the
    // expression. Each row is valid up to the member it tests, since loading stops at the first
    // fault with that fault's code.
    const std::string src = std::string("\"sources\":[{\"id\":\"a\",\"source\":\"") + SRC_A + "\"}]";
    struct Row {
        std::string text;
        int code;
        const char* line;
    } rows[] = {
        {"{\"name\":\"x\"}", -2, "MetricsDefinition: Missing 'id' field"},
        {"{\"id\":7}", -2, "MetricsDefinition: Missing 'id' field"},
        {"{\"id\":\"not-a-uuid\"}", -3, "MetricsDefinition: Invalid id 'not-a-uuid'"},
        {std::string("{\"id\":\"") + ID + "x\"}", -3, "Invalid id"},
        {Def("\"interval\":\"hourly\""), -4, "MetricsDefinition 'Energy': Failed to parse interval"},
        {Def("\"interval\":-5"), -4, "Failed to parse interval"},
        {Def("\"interval\":true"), -4, "Failed to parse interval"},
        {Def("\"interval\":0"), -4, "MetricsDefinition: interval must be > 0"},
        {std::string("{\"id\":\"") + ID + "\",\"name\":\"E\",\"expression\":\"1\"}", -5,
         "MetricsDefinition 'E': Missing or invalid 'sources' array"},
        {std::string("{\"id\":\"") + ID + "\",\"sources\":{},\"expression\":\"1\"}", -5, "(unnamed)"},
        {std::string("{\"id\":\"") + ID + "\",\"name\":\"E\",\"sources\":[],\"expression\":\"1\"}", -6,
         "MetricsDefinition 'E': sources array is empty"},
        {std::string("{\"id\":\"") + ID + "\",\"name\":\"E\"," + src + "}", -8, "MetricsDefinition 'E': Missing 'expression'"},
        {std::string("{\"id\":\"") + ID + "\",\"name\":\"E\"," + src + ",\"expression\":5}", -8, "Missing 'expression'"},
        {std::string("{\"id\":\"") + ID + "\",\"name\":\"E\"," + src + ",\"expression\":\"sum(b)\"}", -9,
         "MetricsDefinition 'E': Failed to parse expression \"sum(b)\""},
    };
    // The rows show some less obvious cases. An id of the wrong JSON type counts as missing (-2),
    // a valid id with one more character is invalid (-3), an interval of -5 fails to parse while 0
    // parses and is then refused, both with -4, and sum(b) fails because only source a is declared
    // (-9).
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // A new capture for each row, so a matching line cannot come from an earlier one. The
        // match is on part of the log, which is why some rows give only a fragment.
        Test_LogCapture log;
        int rc = 0;
        EXPECT_EQ(Load(row.text, &rc), nullptr);
        EXPECT_EQ(rc, row.code);
        EXPECT_TRUE(log.contains(row.line)) << log.text;
    }
    MetricsDefinition record;
    // Either argument being null gives -1, a code of its own, apart from those for bad content.
    EXPECT_EQ(MetricsDefinition_Initialize(&record, nullptr), -1);
    json_t* empty = vrig::J("{}");
    EXPECT_EQ(MetricsDefinition_Initialize(nullptr, empty), -1);
    jansson_decref(empty);
}

TEST_F(MetricsTest, DefaultsIntervalsAndOutput) {
    // Nothing is added to the rig's basic definition, so the values below are the defaults. The
    // output id is already known after loading, before any series has been opened.
    MetricsDefinition* d = Load(Def());
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->id.text, ID);
    EXPECT_EQ(d->intervalKind, CalendarInterval_FIXED);
    EXPECT_EQ(d->intervalMs, QUARTER);
    EXPECT_EQ(d->pollInterval, 60000u);
    EXPECT_TRUE(d->enabled);
    EXPECT_EQ(d->startTime, 0u);
    EXPECT_EQ(d->outputType, COMVALUE_FLOAT);
    EXPECT_STREQ(d->outputUuid.text, OUTPUT);

    // Expected results by member. Kind 0 is a fixed interval, and 1 to 4 are daily, weekly,
    // monthly and yearly. A poll interval of 0 or -4 falls back to 60000 and 1500.7 is cut to
    // 1500. For enabled, the number 0 means off and 2.5 means on. A unit keeps its first 8
    // characters, type names are matched by case, and an output that is not an object leaves type
    // and unit at their defaults.
    struct Row {
        std::string members;
        int kind;
        uint64_t ms;
        uint64_t poll;
        bool enabled;
        uint8_t type;
        const char* unit;
    } rows[] = {
        {"\"interval\":60000,\"pollInterval\":0", 0, 60000, 60000, true, COMVALUE_FLOAT, ""},
        {"\"interval\":\"daily\",\"pollInterval\":1500.7", 1, 0, 1500, true, COMVALUE_FLOAT, ""},
        {"\"interval\":\"weekly\",\"enabled\":0", 2, 0, 60000, false, COMVALUE_FLOAT, ""},
        {"\"interval\":\"monthly\",\"enabled\":2.5", 3, 0, 60000, true, COMVALUE_FLOAT, ""},
        {"\"interval\":\"yearly\",\"enabled\":false", 4, 0, 60000, false, COMVALUE_FLOAT, ""},
        {"\"output\":{\"type\":\"INT16\",\"unit\":\"kilowatt-hours\"}", 0, QUARTER, 60000, true, COMVALUE_I16,
         "kilowatt"},
        {"\"output\":{\"type\":\"int16\",\"unit\":\"kWh\"},\"pollInterval\":-4", 0, QUARTER, 60000, true,
         COMVALUE_FLOAT, "kWh"},
        {"\"output\":\"UINT8\"", 0, QUARTER, 60000, true, COMVALUE_FLOAT, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.members);
        MetricsDefinition* r = Load(Def(row.members));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->intervalKind, row.kind);
        // Only a fixed interval has a length in milliseconds to compare; the calendar rows carry 0
        // as a filler.
        if (row.kind == 0) {
            EXPECT_EQ(r->intervalMs, row.ms);
        }
        // Days, weeks, months and years have no single length that suits the series, so all
        // calendar kinds store at one hour (3600000), while a fixed kind stores at its own
        // interval.
        EXPECT_EQ(MetricsDefinition_OutputInterval(r), row.kind ? 3600000u : row.ms);
        EXPECT_EQ(r->pollInterval, row.poll);
        EXPECT_EQ(r->enabled, row.enabled);
        EXPECT_EQ(r->outputType, row.type);
        EXPECT_STREQ(r->unit, row.unit);
        // The next row loads a definition with the same id, so this one is given up first.
        Drop(r);
    }

    // The names are the upper-case ones. Anything else, including STRING, empty text and null,
    // gives FLOAT instead of an error, so a mistyped type does not stop a definition from loading.
    struct TypeRow {
        const char* text;
        uint8_t type;
    } types[] = {
        {"FLOAT", COMVALUE_FLOAT}, {"DOUBLE", COMVALUE_DOUBLE}, {"INT8", COMVALUE_I8},    {"INT16", COMVALUE_I16},
        {"INT32", COMVALUE_I32},   {"INT64", COMVALUE_I64},     {"UINT8", COMVALUE_UI8},  {"UINT16", COMVALUE_UI16},
        {"UINT32", COMVALUE_UI32}, {"UINT64", COMVALUE_UI64},   {"BOOL", COMVALUE_BOOL},  {"STRING", COMVALUE_FLOAT},
        {"", COMVALUE_FLOAT},      {nullptr, COMVALUE_FLOAT},
    };
    // The message needs the fallback text because streaming a null char pointer is undefined.
    for (const TypeRow& row : types)
        EXPECT_EQ(ParseComValueType(row.text), row.type) << (row.text ? row.text : "(none)");
}

// The start time is floored to its slot and held in a form that reads back
// to the same value; the file changes only at a save, whole, two TABs per level.
TEST_F(MetricsTest, StartTimeIsFlooredAndHeldAsLocalText) {
    // Text is read as local time and start is UTC. In March local time is an hour ahead: 10:07
    // floors to 10:00, which is 09:00 UTC, and the daily slot of 5 March begins at 23:00 UTC the
    // day before. In July it is two hours ahead, so 1 July begins at 22:00 UTC. Calendar kinds
    // hold the date alone; the quarter-hour rows hold the time as well.
    struct Row {
        std::string members;
        const char* held; // "startTime" of the held JSON; "" when not set
        uint64_t start;
    } rows[] = {
        {"\"startTime\":\"2024-03-05 10:07\"", "2024-03-05 10:00:00", Utc("2024-03-05 09:00")},
        {"\"startTime\":\"2024-03-05 10:07\",\"interval\":\"daily\"", "2024-03-05", Utc("2024-03-04 23:00")},
        {"\"startTime\":\"2024-07-01 00:30:00\",\"interval\":\"monthly\"", "2024-07-01", Utc("2024-06-30 22:00")},
        {"\"startTime\":1709633220000", "2024-03-05 11:00:00", Utc("2024-03-05 10:00")},
        {"\"startTime\":0", "", 0},
        {"\"startTime\":-5", "", 0},
        {"\"startTime\":\"soon\"", "", 0},
        {"\"startTime\":\"1970-01-01 01:00:00\"", "", 0}, // reads as 0
        {"\"startTime\":\"1012-03-31\"", "", 0},                // before 1970
        {"\"startTime\":253402300800000", "", 0},               // after 9999
    };
    // A start time that cannot be used does not refuse the definition: it loads with startTime 0,
    // which means not set.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.members);
        Test_LogCapture log;
        MetricsDefinition* d = Load(Def(row.members));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->startTime, row.start);
        if (*row.held) {
            EXPECT_STREQ(JSON_getString(d->json, "startTime", "", nullptr), row.held);
        } else {
            EXPECT_EQ(d->startTime, 0u);
        }
        Drop(d);
    }
    // 02:30 comes twice on the day summer time ends: whichever the text form
    // cannot say is held as epoch ms, so the held value always reads back the same.
    for (const char* at : {"2024-10-27 00:30", "2024-10-27 01:30"}) {
        // 00:30 UTC is 02:30 in summer time (two hours ahead), and 01:30 UTC is 02:30 again in
        // winter time (one hour ahead). Epoch milliseconds are passed in because they name one of
        // the two without doubt.
        SCOPED_TRACE(at);
        MetricsDefinition* first = Load(Def("\"startTime\":" + std::to_string(Utc(at))));
        // Both instants lie on the quarter-hour grid, so flooring leaves them as they are and any
        // later difference comes from the held form.
        ASSERT_EQ(first->startTime, Utc(at));
        json_t* held = jansson_object_get(first->json, "startTime");
        // The held value is either a string or an integer. A string gets its quotes back, so that
        // the result can be pasted into the next definition as a JSON value.
        std::string text = jansson_is_string(held) ? std::string("\"") + jansson_string_value(held) + "\""
                                                   : std::to_string(jansson_integer_value(held));
        MetricsDefinition* again = Load(Def("\"startTime\":" + text));
        EXPECT_EQ(again->startTime, Utc(at)) << text;
    }
    Test_LogCapture log;
    // The extra member means nothing to the definition. It must survive the save, and its nested
    // array supplies the third level that the indentation check needs.
    MetricsDefinition* d = Load(Def("\"startTime\":\"2024-03-05 10:07\",\"extra\":{\"kept\":[1,2]}"));
    ASSERT_NE(d, nullptr);
    // 10:07 local is 7 minutes past the slot: 1709629620000 - 420000 = 1709629200000.
    EXPECT_TRUE(log.contains("MetricsDefinition 'Energy': startTime floored to interval (1709629620000 -> 1709629200000)"))
        << log.text;
    EXPECT_FALSE(FileTest_Exists("metrics/" + std::string(ID) + ".json")); // nothing written at load
    ASSERT_EQ(mkdir("metrics", 0755), 0);
    ASSERT_EQ(MetricsDefinition_Save(d), 0);
    const std::string file = FileTest_Read("metrics/" + std::string(ID) + ".json");
    // The nine characters are the brace, the line break, two TABs, the quoted id and the colon.
    // They also show that id stays the first member.
    EXPECT_EQ(file.substr(0, 9), "{\n\t\t\"id\":");
    EXPECT_NE(file.find("\n\t\t\"startTime\": \"2024-03-05 10:00:00\""), std::string::npos) << file;
    // "extra" sits at two TABs, "kept" at four and the array's elements at six.
    EXPECT_NE(file.find("\n\t\t\t\t\t\t1,"), std::string::npos) << file; // third level: six TABs
    // Written through the atomic writer: nothing but the file is left in the folder.
    int entries = 0;
    // Skipping names that begin with a dot leaves out the "." and ".." entries, so the count
    // should be the definition file alone.
    if (DIR* dir = opendir("metrics")) {
        while (dirent* e = readdir(dir))
            entries += e->d_name[0] != '.';
        closedir(dir);
    }
    EXPECT_EQ(entries, 1);
    json_t* back = jansson_load_file(("metrics/" + std::string(ID) + ".json").c_str(), 0, nullptr);
    // Both sides go through the same text form, so this compares the content of the file with the
    // held JSON and not its layout.
    EXPECT_EQ(vrig::C(back), vrig::C(d->json));
    jansson_decref(back);
    // A save that cannot write: -2, logged.
    ASSERT_EQ(unlink(("metrics/" + std::string(ID) + ".json").c_str()), 0);
    // rmdir works only on an empty folder, so the saved file has to be removed first.
    ASSERT_EQ(rmdir("metrics"), 0);
    // Mode 0500 lets the folder be read and entered but not written, so no file can be created in
    // it.
    ASSERT_EQ(mkdir("metrics", 0500), 0);
    // Root is not bound by the mode bits and its save would succeed, so the failure is checked for
    // other users only.
    if (geteuid() != 0) {
        EXPECT_EQ(MetricsDefinition_Save(d), -2);
        EXPECT_TRUE(log.contains("MetricsDefinition_Save: Failed to write metrics/"));
    }
}

TEST_F(MetricsTest, OutputSeriesIsHashedAndDescribed) {
    // Seven minutes into a slot, so that a start floored to 10:00 can be told from one that just
    // takes the current time.
    clock.wall = Utc("2024-03-05 10:07");
    MetricsDefinition* d = Load(Def("\"output\":{\"unit\":\"kWh\",\"type\":\"INT32\"},\"expression\":\"sum( a )*2\""));
    ASSERT_NE(d, nullptr);
    // Loading only worked out the output id. This call creates the series file under that id,
    // takes the writer role in the registry and stores the metadata read back below.
    ASSERT_EQ(MetricsDefinition_OpenOutput(d), 0);
    ASSERT_NE(d->output, nullptr);
    EXPECT_TRUE(FileTest_Exists(std::string("TS/") + OUTPUT + ".ts"));
    EXPECT_TRUE(TimeSeriesRegistry_HasWriter(OUTPUT));
    EXPECT_EQ(d->output->start, Utc("2024-03-05 10:00")); // no start time: the slot now running
    EXPECT_EQ(d->output->interval, QUARTER);
    EXPECT_EQ(d->output->type, COMVALUE_I32);
    EXPECT_STREQ(d->output->unit, "kWh");
    char *name = nullptr, *description = nullptr;
    ASSERT_EQ(TimeSeriesMeta_Get(OUTPUT, &name, &description), 0);
    EXPECT_STREQ(name, "Energy");
    // The description is the expression as written, with its spaces, and not a form rebuilt from
    // the parsed tree.
    EXPECT_STREQ(description, "sum( a )*2");
    // The caller owns both strings and returns them to the allocator they came from.
    WAllocator_Free(name);
    WAllocator_Free(description);
    Drop(d); // gives the writer role up
    EXPECT_FALSE(TimeSeriesRegistry_HasWriter(OUTPUT));
}

// When the series is reset: a fixed interval change always; the start time
// only when one is set and differs; the type alone never. Calendar kinds
// share the one-hour output interval.
TEST_F(MetricsTest, OutputResetRules) {
    clock.wall = Utc("2024-03-06 12:00");
    // One definition opened on the series the step before left behind. The start and interval are
    // those the series must have after opening, whether or not it was made again.
    struct Step {
        const char* members;
        bool reset;
        uint64_t start;
        uint64_t interval;
    };
    // Steps of a row share one series, so their order matters. With start times, weekly from 6
    // March floors to Monday 4 March (3 March 23:00 UTC) and resets. Daily from 4 March and weekly
    // from 5 March floor to that same instant and do not, and monthly floors to 1 March (29
    // February 23:00 UTC) and resets again. Without a start time the series keeps its old start
    // even if the kind changes.
    struct Row {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        {"fixed interval change", {{"\"startTime\":\"2024-03-05 10:00\"", true, Utc("2024-03-05 09:00"), QUARTER},
                                   {"\"startTime\":\"2024-03-05 10:00\",\"interval\":300000", true,
                                    Utc("2024-03-05 09:00"), 300000}}},
        {"type alone", {{"\"startTime\":\"2024-03-05 10:00\"", true, Utc("2024-03-05 09:00"), QUARTER},
                        {"\"startTime\":\"2024-03-05 10:00\",\"output\":{\"type\":\"UINT8\"}", false,
                         Utc("2024-03-05 09:00"), QUARTER}}},
        {"start time change", {{"\"startTime\":\"2024-03-05 10:00\"", true, Utc("2024-03-05 09:00"), QUARTER},
                               {"\"startTime\":\"2024-03-05 11:00\"", true, Utc("2024-03-05 10:00"), QUARTER},
                               {"", false, Utc("2024-03-05 10:00"), QUARTER}}},
        {"calendar kinds without start", {{"\"interval\":\"daily\"", true, Utc("2024-03-05 23:00"), 3600000},
                                          {"\"interval\":\"weekly\"", false, Utc("2024-03-05 23:00"), 3600000},
                                          {"\"interval\":\"monthly\"", false, Utc("2024-03-05 23:00"), 3600000}}},
        {"calendar kinds with start", {{"\"interval\":\"daily\",\"startTime\":\"2024-03-06\"", true,
                                        Utc("2024-03-05 23:00"), 3600000},
                                       {"\"interval\":\"weekly\",\"startTime\":\"2024-03-06\"", true,
                                        Utc("2024-03-03 23:00"), 3600000},
                                       {"\"interval\":\"daily\",\"startTime\":\"2024-03-04\"", false,
                                        Utc("2024-03-03 23:00"), 3600000},
                                       {"\"interval\":\"weekly\",\"startTime\":\"2024-03-05\"", false,
                                        Utc("2024-03-03 23:00"), 3600000},
                                       {"\"interval\":\"monthly\",\"startTime\":\"2024-03-05\"", true,
                                        Utc("2024-02-29 23:00"), 3600000}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Counts the steps done. The first has no earlier series to compare with, so its reset
        // flag is not checked.
        int n = 0;
        for (const Step& step : row.steps) {
            SCOPED_TRACE(step.members);
            MetricsDefinition* d = Load(Def(step.members));
            ASSERT_NE(d, nullptr);
            Test_LogCapture log;
            ASSERT_EQ(MetricsDefinition_OpenOutput(d), 0);
            // A marker value survives exactly when the series was not made again.
            uint64_t at = d->output->start;
            ComValue marker;
            // Reads the marker before a new one is written. It can only be there if the previous
            // step's series was kept.
            bool had = TimeSeries_GetValue(d->output, &at, &marker, 0) == 0;
            if (n > 0) {
                EXPECT_EQ(had, !step.reset);
                EXPECT_EQ(log.contains("resetting output TimeSeries"), step.reset) << log.text;
            }
            EXPECT_EQ(d->output->start, step.start);
            EXPECT_EQ(d->output->interval, step.interval);
            ComValue one;
            // The marker takes the type of the opened series, which varies between steps, instead
            // of assuming FLOAT.
            ASSERT_EQ(MetricsDefinition_ConvertOutput(1, d->output->type, &one), 0);
            uint64_t t = d->output->start;
            // After a step without a reset the old marker is still there and is written over; any
            // code that is not negative is accepted.
            ASSERT_GE(TimeSeries_SetValue(d->output, &t, &one, 1), 0);
            // Gives up the writer role, which the next step's open needs, and the acquire after
            // the loop as well.
            Drop(d);
            n++;
        }
        // Deletes the series so that the next row starts with none. Otherwise its first step would
        // open the one this row left, and its later steps would start from the wrong state.
        TimeSeries* s = nullptr;
        ASSERT_EQ(TimeSeriesRegistry_Acquire(OUTPUT, TIMESERIES_REGISTRY_WRITER, &s), 0);
        TimeSeries_Delete(s);
        TimeSeriesRegistry_Release(OUTPUT, TIMESERIES_REGISTRY_WRITER);
    }
    // The interval name is the one of the message; a start time change names "startTime".
    MetricsDefinition* d = Load(Def("\"startTime\":\"2024-03-05 10:00\""));
    ASSERT_EQ(MetricsDefinition_OpenOutput(d), 0);
    Drop(d);
    // The capture begins after the first open, so the message can only come from the second.
    Test_LogCapture log;
    d = Load(Def("\"startTime\":\"2024-03-05 10:00\",\"interval\":60000"));
    ASSERT_EQ(MetricsDefinition_OpenOutput(d), 0);
    // The start is the same on both sides of the arrow, which shows that the interval alone caused
    // the reset: 900000 to 60000.
    EXPECT_TRUE(log.contains("MetricsDefinition 'Energy': interval changed, resetting output TimeSeries (start "
                             "1709629200000 -> 1709629200000, interval 900000 -> 60000)"))
        << log.text;
}

TEST_F(MetricsTest, SourcesResolveThroughPointsAndSeries) {
    // The owner has to be registered before a device of its type "FAKE" is created.
    vrig::FakeOwner owner;
    ASSERT_NE(owner.Register(), nullptr);
    // "power" has a log interval and so gets a series of its own; "plain" has none and serves
    // below as a point that cannot be a source.
    VirtualDevice* device = Create("FAKE", "a1b2c3d4-0000-4000-8000-00000000000a", "Meter",
                                   R"([{"name":"power","type":10,"direction":1,"logInterval":60000},
                                       {"name":"plain","type":10,"direction":1}])");
    ASSERT_NE(device, nullptr);
    VirtualPoint* power = Point(device, "power");
    Pass(); // the point opens its log
    ASSERT_EQ(power->logging, 1);
    // A point address is the device id, a dot and the point name. A source without a point name is
    // taken as a series UUID.
    const std::string pointAddress = std::string(device->id.text) + ".power";
    // Three sources for one definition: a point with a log, a series without a file yet, and a
    // series id whose last digit is upper case.
    const std::string sources = "\"sources\":[{\"id\":\"a\",\"source\":\"" + pointAddress +
                                "\"},{\"id\":\"b\",\"source\":\"" + std::string(SRC_B) +
                                "\"},{\"id\":\"c\",\"source\":\"11111111-2222-4333-8444-55555555555F\"}]";
    MetricsDefinition* d = Load(Def(sources + ",\"expression\":\"sum(a)+sum(b)+sum(c)\""));
    ASSERT_NE(d, nullptr);
    Test_LogCapture log;
    // b has no file yet: not resolved, none made; c is upper-case text of a series nobody wrote.
    EXPECT_EQ(MetricsDefinition_ResolveSources(d), 1);
    // A point address resolves to the series the point logs to, not to the id of the point or its
    // device.
    EXPECT_STREQ(d->sources[0].seriesUuid, power->logUUID.text);
    EXPECT_FALSE(FileTest_Exists(std::string("TS/") + SRC_B + ".ts"));
    EXPECT_TRUE(log.contains("not created yet (upstream writer pending); will retry")) << log.text;
    // Once their writer has made them they resolve at the next poll, canonical.
    Source(SRC_B, Utc("2024-03-05 00:00"), MIN);
    Source("11111111-2222-4333-8444-55555555555f", Utc("2024-03-05 00:00"), MIN);
    // The result is the number of sources resolved in total, including the one from the first
    // call, and not just the two new ones.
    EXPECT_EQ(MetricsDefinition_ResolveSources(d), 3);
    // The address ended in an upper-case F; the resolved id has the lower-case form under which
    // the series was created.
    EXPECT_STREQ(d->sources[2].seriesUuid, "11111111-2222-4333-8444-55555555555f");
    Drop(d);

    // Addresses that do not resolve and the reason logged for each. A missing point gives err=-2
    // and a missing device err=-3. The text that goes on after SRC_B is refused although a series
    // with that id exists by now, so the whole address has to match and not just its beginning.
    struct Row {
        std::string address;
        const char* line;
    } rows[] = {
        {std::string(device->id.text) + ".plain", "has no TimeSeries log"},
        {std::string(device->id.text) + ".missing", "not found (err=-2)"},
        {"dddddddd-0000-4000-8000-000000000000.power", "not found (err=-3)"},
        {std::string(SRC_B) + "-and-more", "is neither a point address nor a series UUID"},
        {"../../etc/passwd", "is neither a point address nor a series UUID"},
        {"", "is neither"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        Test_LogCapture rowLog;
        // Loading does not look at source addresses, so each of these definitions loads and only
        // fails when its sources are resolved.
        MetricsDefinition* r = Load(Def("\"sources\":[{\"id\":\"a\",\"source\":\"" + row.address + "\"}]"));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(MetricsDefinition_ResolveSources(r), 0);
        EXPECT_TRUE(rowLog.contains(row.line)) << rowLog.text;
        Drop(r);
    }
    Test_LogCapture rowLog;
    // One source without an address and one that is not even an object. Both are reported by their
    // zero-based index, and the first does not keep the second from being checked.
    MetricsDefinition* r = Load(Def("\"sources\":[{\"id\":\"a\"},7]"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(MetricsDefinition_ResolveSources(r), 0);
    EXPECT_TRUE(rowLog.contains("MetricsDefinition 'Energy': Source[0] has no address"));
    EXPECT_TRUE(rowLog.contains("MetricsDefinition 'Energy': Source[1] has no address"));
    // The failed look-ups above added no entry to the registry.
    EXPECT_EQ(TimeSeriesRegistry_Count(), 3); // the point's log and the two written above
}

// The views: summary with the latest stored value; detail history newest
// first, a gap skipped, at most the count asked for.
TEST_F(MetricsTest, SummaryAndDetailViews) {
    clock.wall = Utc("2024-03-05 11:05");
    // 10:00 local is 09:00 UTC, the time of the first value written below.
    MetricsDefinition* d = Load(Def("\"startTime\":\"2024-03-05 10:00\""));
    ASSERT_NE(d, nullptr);
    // Before the output is opened there is no stored value, and the summary leaves lastValue and
    // lastTime out instead of giving them as 0.
    json_t* bare = MetricsDefinition_ToSummaryJSON(d);
    EXPECT_EQ(vrig::C(bare), std::string("{\"enabled\":true,\"id\":\"") + ID + "\",\"interval\":900000,\"name\":\"Energy\"}");
    jansson_decref(bare);
    ASSERT_EQ(MetricsDefinition_OpenOutput(d), 0);
    for (const char* t : {"2024-03-05 09:00", "2024-03-05 09:15", "2024-03-05 09:45"}) {
        // Picks the value by the minutes: index 15 is the last digit and index 14 the tens. 09:00
        // gets 1.5, 09:15 gets 2 and 09:45 gets 3; 09:30 is left empty as the gap.
        ComValue v = Float(t[15] == '0' ? 1.5f : t[14] == '1' ? 2 : 3);
        uint64_t at = Utc(t);
        ASSERT_EQ(TimeSeries_SetValue(d->output, &at, &v, 1), 0);
    }
    json_t* summary = MetricsDefinition_ToSummaryJSON(d);
    EXPECT_EQ(JSON_getDouble(summary, "lastValue", 0, nullptr), 3.0);
    EXPECT_EQ(JSON_getUInt64(summary, "lastTime", 0, nullptr), Utc("2024-03-05 09:45"));
    jansson_decref(summary);
    // With two entries asked for, the result is 09:45 (1709631900000) and 09:15 (1709630100000).
    // The empty 09:30 slot between them does not use up a place.
    json_t* details = MetricsDefinition_ToDetailsJSON(d, 2);
    EXPECT_EQ(vrig::C(JSON_getObject(details, "history")),
              "[{\"time\":1709631900000,\"value\":3.0},{\"time\":1709630100000,\"value\":2.0}]");
    // The same object and not a copy: the details share the held JSON. Releasing them must leave
    // it intact, as the calls below use it again.
    EXPECT_EQ(JSON_getObject(details, "definition"), d->json);
    jansson_decref(details);
    details = MetricsDefinition_ToDetailsJSON(d, 10);
    EXPECT_EQ(jansson_array_size(JSON_getObject(details, "history")), 3u);
    jansson_decref(details);
    details = MetricsDefinition_ToDetailsJSON(d, 0);
    // A count of 0 leaves the history member out altogether instead of giving an empty array.
    EXPECT_EQ(JSON_getObject(details, "history"), nullptr);
    jansson_decref(details);

    // Calendar kinds name their interval.
    json_t* daily = MetricsDefinition_ToSummaryJSON(Load(Def("\"interval\":\"daily\"", SRC_B)));
    EXPECT_STREQ(JSON_getString(daily, "interval", "", nullptr), "daily");
    jansson_decref(daily);
}

TEST_F(MetricsTest, PointNames) {
    MetricsDefinition* d = Load(Def());
    char name[128];
    MetricsDefinition_LivePointName(d, name, sizeof name);
    EXPECT_STREQ(name, "metrics/Energy/live");
    MetricsDefinition_TriggerPointName(d, name, sizeof name);
    EXPECT_STREQ(name, "metrics/Energy/trigger");
    // A size of 12 leaves room for 11 characters and the terminator: "metrics/" is 8, so 3 letters
    // of the name remain.
    MetricsDefinition_TriggerPointName(d, name, 12);
    EXPECT_STREQ(name, "metrics/Ene");
    // The buffer still holds the shortened name, so an empty result shows that a null definition
    // clears it and does not just return.
    MetricsDefinition_LivePointName(nullptr, name, sizeof name);
    EXPECT_STREQ(name, "");
    // An empty name falls back to the id, so the point names stay distinct. An absent name gives
    // "(unnamed)" instead, as the next case shows. One empty source object is enough to load, and
    // the expression "1" refers to no source.
    MetricsDefinition* unnamed = Load(std::string("{\"id\":\"") + SRC_B + "\",\"name\":\"\",\"sources\":[{}],\"expression\":\"1\"}");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_STREQ(MetricsDefinition_PointBaseName(unnamed), SRC_B);
    MetricsDefinition* absent = Load(std::string("{\"id\":\"") + SRC_A + "\",\"sources\":[{}],\"expression\":\"1\"}");
    EXPECT_STREQ(MetricsDefinition_PointBaseName(absent), "(unnamed)");
}

} // namespace
