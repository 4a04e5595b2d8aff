// "STRING(wSchedulesV2)" through the cloud stand-in: the device's cloud
// client and Core session joined over an in-memory stream to CloudSim,
// which calls the schedule manager as the cloud does (an encrypted, signed
// spawn), and over the clear road, which is answered {"code": -1}.
#include "CloudTestRig.h"
#include "ScheduleTestHelpers.h"

#include "Libs/JSON.h"
#include "logics/wSchedulesV2.h"

using namespace schedtest;

namespace {

// Checks the exact JSON answers of the schedule manager's cloud methods over an encrypted and an
// unencrypted connection. A fixture fixes the time zone and wall clock, starts the rig and then
// the global manager; helpers build parameters and turn answers into compact text for comparison.
// The encrypted test is one long sequence on a single schedule, so each step relies on the state
// left by those before it. The unencrypted test confirms that refused calls leave the manager
// empty.
constexpr char CHANNEL[] = "STRING(wSchedulesV2)";
constexpr char U[] = "6f1d8e2a-3b4c-4d5e-8f60-718293a4b5c6";
constexpr char ITEM_B[] = "bbbbbbbb-0000-4000-8000-000000000002";

// Member order matters: tz is set before the constructor body converts a local time, and the
// destructor body disposes of the manager while rig and tz still exist.
struct CloudSchedules {
    TestTimeZone tz{TZ_DEFAULT};
    cloudrig::Rig rig;
    explicit CloudSchedules(bool encrypted) : rig(cloudrig::Rig::Core, true, encrypted) {
        // Local gives epoch seconds and the wall clock counts milliseconds, hence the factor 1000.
        // It is set here, after the rig has been constructed and before the manager starts.
        SchedTestClock::wall = (uint64_t)Local("2024-01-01 00:00:00") * 1000;
        EXPECT_EQ(wSchedulesV2_InitializeGlobal(), 0);
    }
    ~CloudSchedules() { wSchedulesV2_DisposeGlobal(); }
    // The answer {"code", "data"}, or null when none came.
    json_t* Answer(const char* method, const std::string& params) {
        return rig.Answer(CHANNEL, method, params.c_str());
    }
    std::string Compact(json_t* value) {
        // Sorted keys make the text independent of member order, so expected strings list "name"
        // before "uuid". A failed dump becomes an empty string.
        char* text = jansson_dumps(value, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
        std::string s = text ? text : "";
        jansson_free_text(text);
        return s;
    }
    std::string AnswerText(const char* method, const std::string& params) {
        // "(none)" is not JSON, so a missing answer fails the comparison with a readable message
        // instead of dumping a null.
        json_t* a = Answer(method, params);
        return a ? Compact(a) : "(none)";
    }
};

// The rest is pasted before the closing brace, so it must start with its own comma: ", \"items\":
// false" gives {"uuid": "6f1d...", "items": false}.
std::string WithU(const std::string& rest = "") {
    return std::string("{\"uuid\": \"") + U + "\"" + rest + "}";
}

TEST(SchedulesCloud, TheSevenMethodsThroughTheCloudStandIn) {
    CloudSchedules cloud(true);
    // Calls sent before encryption is up would travel in the clear and get -1, as the second test
    // shows.
    ASSERT_TRUE(cloud.rig.WaitEncrypted());

    EXPECT_EQ(cloud.AnswerText("discover", "{}"), "{\"code\":0,\"data\":{\"name\":\"wSchedulesV2\",\"version\":2}}");

    // create: a random uuid without one, the given one otherwise; eight of ten outputs.
    json_t* a = cloud.Answer("create", "{}");
    ASSERT_NE(a, nullptr);
    // Copied into a string because the list check below needs it after a has been reassigned.
    const std::string random = JSON_getString(a, "data/uuid", "", nullptr);
    EXPECT_TRUE(uuid_Validate(random.c_str()));
    EXPECT_STREQ(JSON_getString(a, "data/name", "", nullptr), "Unnamed");
    EXPECT_TRUE(FileTest_Exists("Schedules/" + random + ".json"));
    // The answer carries only name and uuid; what became of the ten outputs shows in the later
    // read.
    EXPECT_EQ(cloud.AnswerText("create", WithU(", \"name\": \"Plant\", \"outputs\": [\"o1\", 2, \"o3\", \"o4\", \"o5\", "
                                               "\"o6\", \"o7\", \"o8\", \"o9\", \"o10\"]")),
              std::string("{\"code\":0,\"data\":{\"name\":\"Plant\",\"uuid\":\"") + U + "\"}}");
    // Creating an existing uuid succeeds but returns the schedule as it stands: the name stays
    // "Plant", not "Other".
    EXPECT_EQ(cloud.AnswerText("create", WithU(", \"name\": \"Other\"")),
              std::string("{\"code\":0,\"data\":{\"name\":\"Plant\",\"uuid\":\"") + U + "\"}}");
    EXPECT_EQ(cloud.AnswerText("list", "{}"), std::string("{\"code\":0,\"data\":[{\"name\":\"Unnamed\",\"uuid\":\"") +
                                                  random + "\"},{\"name\":\"Plant\",\"uuid\":\"" + U + "\"}]}");

    // write: version 2 only; "items" replaces them all, its absence keeps them.
    const std::string items = "[" + WeekItem("[\"all\"]", ("[" + Window("08:00:00", "10:00:00") + "]").c_str()) +
                              ", {\"uuid\": \"" + ITEM_B + "\", \"title\": \"B\", \"startDate\": \"2024-01-01\", "
                              "\"repeat\": {\"type\": \"once\", \"time\": {\"start\": \"12:00:00\", \"end\": \"13:00:00\"}}, "
                              "\"endDate\": \"2024-01-02\"}]";
    const std::string failed = "{\"code\":-3,\"data\":\"Failed to write schedule\"}";
    // A missing version is refused just like version 1, and the read that follows proves that
    // neither the name nor anything else checked there moved.
    EXPECT_EQ(cloud.AnswerText("write", WithU(", \"name\": \"X\", \"items\": []")), failed);
    EXPECT_EQ(cloud.AnswerText("write", WithU(", \"version\": 1, \"name\": \"X\", \"items\": []")), failed);
    a = cloud.Answer("read", WithU(", \"items\": false"));
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(JSON_getString(a, "data/name", "", nullptr), "Plant"); // nothing changed
    EXPECT_EQ(cloud.AnswerText("write", WithU(", \"version\": 2, \"name\": \"Plant 2\", \"value\": {\"unit\": \"kW\", "
                                              "\"max\": 3}, \"items\": " + items)),
              "{\"code\":0,\"data\":{}}");
    // Only the name is sent, so the unit "kW" and both items from the previous write must survive
    // in the next read.
    EXPECT_EQ(cloud.AnswerText("write", WithU(", \"version\": 2, \"name\": \"Plant 3\"")), "{\"code\":0,\"data\":{}}");

    a = cloud.Answer("read", WithU());
    ASSERT_NE(a, nullptr);
    // The default of 1 makes an answer without a code fail.
    EXPECT_EQ(JSON_getInt(a, "code", 1, nullptr), 0);
    EXPECT_STREQ(JSON_getString(a, "data/name", "", nullptr), "Plant 3");
    EXPECT_STREQ(JSON_getString(a, "data/value/unit", "", nullptr), "kW");
    // The number 2 is not a string and becomes an empty entry that keeps its position; "o9" and
    // "o10" fall off the end.
    EXPECT_EQ(cloud.Compact(JSON_getObject(a, "data/outputs")), "[\"o1\",\"\",\"o3\",\"o4\",\"o5\",\"o6\",\"o7\",\"o8\"]");
    EXPECT_EQ(jansson_array_size(JSON_getObject(a, "data/items")), 2u);
    a = cloud.Answer("read", WithU(", \"items\": false"));
    ASSERT_NE(a, nullptr);
    // With "items" false the member is left out altogether, not sent as an empty array.
    EXPECT_EQ(JSON_getObject(a, "data/items"), nullptr);
    EXPECT_STREQ(JSON_getString(a, "data/uuid", "", nullptr), U);
    EXPECT_EQ(cloud.AnswerText("read", "{}"), "{\"code\":-1,\"data\":\"Missing uuid\"}");
    EXPECT_EQ(cloud.AnswerText("read", "{\"uuid\": \"6f1d8e2a-0000-4d5e-8f60-718293a4b5c6\"}"),
              "{\"code\":-2,\"data\":\"Schedule not found\"}");

    // item.events: at most 200 per item by default, 365 with max 0.
    struct Row {
        const char* params;
        size_t items;
        size_t first; // events of the first listed item
    } rows[] = {
        {", \"from\": \"2024-01-01\", \"to\": \"2026-01-01\"", 2, 200},
        {", \"from\": \"2024-01-01\", \"to\": \"2026-01-01\", \"max\": 0", 2, 365},
        {", \"from\": \"2024-01-01\", \"to\": \"2024-01-03\", \"max\": 5", 2, 2},
        {", \"from\": \"2024-01-01\", \"to\": \"2026-01-01\", \"item\": \"BBBBBBBB-0000-4000-8000-000000000002\"", 1, 1},
        {", \"from\": \"bad\", \"to\": \"2026-01-01\"", 0, 0},
    };
    // The weekly item has one window a day. From 2024-01-01 to 2026-01-01 is 731 days, so the
    // limits of 200 and 365 both cut in; up to 2024-01-03 gives 2, as the "to" day is excluded.
    // The upper-case uuid still finds item B, and an unreadable "from" yields code 0 with an empty
    // list.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.params);
        a = cloud.Answer("item.events", WithU(row.params));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(JSON_getInt(a, "code", 1, nullptr), 0);
        json_t* data = JSON_getObject(a, "data");
        ASSERT_EQ(jansson_array_size(data), row.items);
        // An empty list has no first item whose events could be counted.
        if (row.items) {
            EXPECT_EQ(jansson_array_size(jansson_object_get(jansson_array_get(data, 0), "events")), row.first);
        }
    }
    a = cloud.Answer("item.events", WithU(", \"from\": \"2024-01-01\", \"to\": \"2024-01-02\", \"item\": \"" +
                                          std::string(ITEM_B) + "\""));
    ASSERT_NE(a, nullptr);
    // A "once" item is a single event from startDate at its start time to endDate at its end time.
    // It ends 13 hours after "to" and is still listed whole, not clipped.
    EXPECT_EQ(cloud.Compact(JSON_getObject(a, "data")),
              std::string("[{\"events\":[{\"end\":\"2024-01-02 13:00:00\",\"start\":\"2024-01-01 12:00:00\"}],") +
                  "\"title\":\"B\",\"uuid\":\"" + ITEM_B + "\"}]");
    // Unlike an unreadable date, an absent one is an error.
    EXPECT_EQ(cloud.AnswerText("item.events", WithU(", \"from\": \"2024-01-01\"")),
              "{\"code\":-3,\"data\":\"Missing from/to\"}");

    // An empty array removes every item, whereas leaving "items" out kept them.
    EXPECT_EQ(cloud.AnswerText("write", WithU(", \"version\": 2, \"items\": []")), "{\"code\":0,\"data\":{}}");
    a = cloud.Answer("read", WithU());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(jansson_array_size(JSON_getObject(a, "data/items")), 0u);

    EXPECT_EQ(cloud.AnswerText("delete", WithU()), "{\"code\":0,\"data\":{}}");
    // The repeat shows that the first delete really took the schedule out of the manager.
    EXPECT_EQ(cloud.AnswerText("delete", WithU()), "{\"code\":-2,\"data\":\"Schedule not found\"}");
    EXPECT_EQ(cloud.AnswerText("delete", "{}"), "{\"code\":-1,\"data\":\"Missing uuid\"}");
    // Deleting leaves the schedule's file on disk.
    EXPECT_TRUE(FileTest_Exists(std::string("Schedules/") + U + ".json"));
    // Method names are case-sensitive, and an unknown one gets silence, not an error code.
    EXPECT_EQ(cloud.Answer("Discover", "{}"), nullptr); // no reply
}

TEST(SchedulesCloud, APlainCallIsAnsweredMinusOneAndChangesNothing) {
    CloudSchedules cloud(false); // the stand-in does not know the device's key: no encryption
    // Gives the connection time to encrypt, so the assertion below shows it stays clear rather
    // than merely being early.
    cloud.rig.Run(2000);
    ASSERT_FALSE(CloudSim_IsEncrypted(&cloud.rig.sim));
    EXPECT_EQ(cloud.AnswerText("list", "{}"), "{\"code\":-1}");
    EXPECT_EQ(cloud.AnswerText("create", WithU()), "{\"code\":-1}");
    // Read straight from the manager, because "list" is refused on this connection.
    EXPECT_EQ(g_wSchedulesV2->schedules.count, 0);
}

} // namespace
