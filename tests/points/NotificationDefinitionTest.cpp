// Notification definitions: what a file may hold and how it is refused, the
// send times, the schedule and the trigger, token replacement, and the
// messages as the cloud's authentication side receives them (cloudsim's
// server on the device's own authentication client): composed titles and
// bodies, the send status and hand-overs beyond the transport's queue.
#include "ReportTestRig.h"
#include "wcom/AuthRig.h"

#include "Libs/CalendarInterval.h"
#include "Libs/DateTimeMS.h"
#include "points/NotificationDefinition.h"
#include "points/NotificationReport.h"

using namespace rrig;

namespace {

// The ids are written in lower case because loaded ids are compared and printed in that form: the
// upper-case spelling of R2 in a definition is expected to come back as R2.
constexpr char NID[] = "dddddddd-0000-4000-8000-0000000000aa";
constexpr char R1[] = "11111111-aaaa-4bbb-8ccc-000000000001";
constexpr char R2[] = "11111111-aaaa-4bbb-8ccc-000000000002";
constexpr char R3[] = "11111111-aaaa-4bbb-8ccc-000000000003";

// Builds a definition with an id, a name and the single recipient R1, then appends `members` as
// raw JSON text. Pass them without a leading or trailing comma. No interval is given, so a
// definition built without one falls back to monthly.
std::string NoteDef(const std::string& members = "", const char* id = NID) {
    std::string text = std::string("{\"id\":\"") + id + "\",\"name\":\"Monthly\",\"recipients\":[\"" + R1 + "\"]";
    if (!members.empty()) text += "," + members;
    return text + "}";
}

// Fixture for the tests that need no connection: it owns the loaded definitions and drives them by
// setting the injected clocks and calling the work function directly.
class NotificationTest : public ReportTest {
  protected:
    // Definitions go before the base fixture is torn down, since one may still refer to what that
    // fixture set up, such as the virtual point used as a trigger. The loop variable is a
    // reference, so the vector's own slot is passed to the dispose call.
    void TearDown() override {
        for (NotificationDefinition*& d : notes)
            NotificationDefinition_DisposePtr(&d);
        ReportTest::TearDown();
    }
    // Loads a definition and keeps it for TearDown. Returns null on refusal, with the code in
    // `result` if the caller passed one, so the same helper serves tests of good and of bad input.
    NotificationDefinition* Note(const std::string& text, int* result = nullptr) {
        json_t* json = vrig::J(text.c_str());
        NotificationDefinition* d = nullptr;
        int rc = NotificationDefinition_InitializePtr(json, &d);
        if (result) *result = rc;
        if (rc != 0) {
            // A refused definition has not taken the JSON over, so it is released here. After
            // success it belongs to the definition (`d->json`) and must not be released by the
            // test.
            jansson_decref(json);
            return nullptr;
        }
        notes.push_back(d);
        return d;
    }
    // Reads the text in the time zone in force at the moment of the call, so the same text gives
    // another epoch value once a test has switched zones.
    uint64_t Local(const char* text) {
        uint64_t t = 0;
        EXPECT_EQ(DateTimeMS_ParseLocalToEpoch(text, &t), 0) << text;
        return t;
    }
    // One work call at the given wall time. The monotonic clock moves on by 20 ms however far the
    // wall clock jumps, so a test can skip hours of schedule while very little monotonic time
    // passes.
    void Step(NotificationDefinition* d, uint64_t wall) {
        clock.mono += 20;
        clock.wall = wall;
        NotificationDefinition_Work(d, clock.mono);
    }
    std::vector<NotificationDefinition*> notes;
};

// Each kind of refusal has its own code: -2 for an id that is absent or not a string, -3 for a
// malformed id, -4 for an interval that cannot be parsed and -5 for a fixed interval of zero. Null
// arguments give -1.
TEST_F(NotificationTest, RefusedDefinitionsGiveTheirCodes) {
    struct Row {
        std::string text;
        int code;
        // Matched as a part of the log text, so a row may give the full message or just its
        // telling end.
        const char* line;
    } rows[] = {
        {"{\"name\":\"x\"}", -2, "NotificationDefinition: Missing 'id' field"},
        {"{\"id\":[]}", -2, "NotificationDefinition: Missing 'id' field"},
        {"{\"id\":\"dddddddd-0000-4000-8000-0000000000a/\"}", -3,
         "NotificationDefinition: Invalid id 'dddddddd-0000-4000-8000-0000000000a/'"},
        {NoteDef("\"interval\":\"hourly\""), -4, "NotificationDefinition 'Monthly': Failed to parse interval"},
        {NoteDef("\"interval\":{}"), -4, "Failed to parse interval"},
        {NoteDef("\"interval\":0"), -5, "NotificationDefinition 'Monthly': Fixed interval must be > 0"},
    };
    for (const Row& row : rows) {
        // A new capture for each row, so a message logged for an earlier row cannot satisfy a
        // later one.
        Test_LogCapture log;
        int rc = 0;
        EXPECT_EQ(Note(row.text, &rc), nullptr) << row.text;
        EXPECT_EQ(rc, row.code) << row.text;
        EXPECT_TRUE(log.contains(row.line)) << log.text;
    }
    EXPECT_EQ(NotificationDefinition_Initialize(nullptr, nullptr), -1);
}

// Loads one definition that leans on the defaults and one that sets nearly all keys, then checks
// the fields, the two JSON views, the point names and the saved file.
TEST_F(NotificationTest, KeysDefaultsRecipientsAndViews) {
    Test_LogCapture log;
    const std::string text = std::string("{\"id\":\"") + NID + "\",\"recipients\":[\"" + R1 + "\",5,\"\",\"abc\",\"" +
                             "11111111-AAAA-4BBB-8CCC-000000000002\"],\"scheduleOffsetMs\":3600000.0,\"extra\":[1]}";
    NotificationDefinition* d = Note(text);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, "(unnamed)");
    EXPECT_STREQ(d->title, "Notification");
    EXPECT_STREQ(d->message, "");
    EXPECT_EQ(d->reportId, nullptr);
    EXPECT_EQ(d->intervalKind, CalendarInterval_MONTHLY);
    EXPECT_EQ(d->scheduleOffsetMs, 0u); // a real is no offset
    // Five entries are listed and two survive: the number 5, the empty string and "abc" are
    // dropped, and the upper-case UUID is stored in lower case. A bad recipient does not refuse
    // the whole definition.
    ASSERT_EQ(d->recipientCount, 2);
    EXPECT_STREQ(d->recipients[0].text, R1);
    EXPECT_STREQ(d->recipients[1].text, R2);
    EXPECT_TRUE(log.contains("NotificationDefinition '(unnamed)': skipping invalid recipient 'abc'")) << log.text;
    // The empty entry is dropped without a message, unlike "abc".
    EXPECT_EQ(log.text.find("skipping invalid recipient ''"), std::string::npos);
    EXPECT_TRUE(log.contains("Loaded \"(unnamed)\" (id=dddddddd-0000-4000-8000-0000000000aa, interval=monthly, offset=0ms, "
                             "recipients=2)"))
        << log.text;
    // Both texts stem from the same source, so their equality shows that defaults, dropped
    // recipients and lower-casing affect the struct's fields and not the JSON it holds.
    char* held = jansson_dumps(d->json, JSON_COMPACT);
    json_t* original = vrig::J(text.c_str());
    char* given = jansson_dumps(original, JSON_COMPACT);
    EXPECT_STREQ(held, given); // the held JSON is not changed on load
    jansson_free_text(held);
    jansson_free_text(given);
    jansson_decref(original);

    log.clear();
    // A name that is present but empty stays empty; "(unnamed)" stands in for a missing one. A
    // definition without recipients still loads, with a log line, and the lack becomes an error at
    // send time.
    NotificationDefinition* e = Note(std::string("{\"id\":\"") + NID + "\",\"name\":\"\",\"enabled\":0,\"report\":\"r\","
                                     "\"interval\":3600000,\"scheduleOffsetMs\":90000,\"title\":\"T\",\"message\":\"M\"}");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(log.contains("NotificationDefinition '': no valid recipients")) << log.text;
    EXPECT_TRUE(log.contains("(id=dddddddd-0000-4000-8000-0000000000aa, interval=3600000ms, offset=90000ms, recipients=0)"))
        << log.text;
    EXPECT_FALSE(e->enabled);
    EXPECT_STREQ(e->reportId, "r");
    EXPECT_EQ(e->scheduleOffsetMs, 90000u);
    // The summary gives the number of recipients, not their ids, and a fixed interval as plain
    // milliseconds. The caller owns the returned object and releases it.
    json_t* summary = NotificationDefinition_ToSummaryJSON(e);
    EXPECT_EQ(vrig::C(summary), "{\"enabled\":false,\"id\":\"dddddddd-0000-4000-8000-0000000000aa\",\"interval\":3600000,"
                                "\"lastSent\":0,\"lastStatus\":0,\"name\":\"\",\"recipients\":0}");
    jansson_decref(summary);
    json_t* details = NotificationDefinition_ToDetailsJSON(d);
    // The view shares the definition's JSON by pointer instead of copying it. Releasing the view
    // must therefore leave the definition its own reference, as `d` is still saved further down.
    EXPECT_EQ(jansson_object_get(details, "definition"), d->json);
    // The fallback is 1, so a missing member would fail the check instead of passing as 0.
    EXPECT_EQ(JSON_getInt(details, "lastStatus", 1, nullptr), 0);
    jansson_decref(details);
    char name[192];
    // Point names are built from the definition's name, or from its id when the name is empty, as
    // for `e`. A null definition yields an empty text.
    NotificationDefinition_LastStatusPointName(e, name, sizeof name);
    EXPECT_STREQ(name, "notifications/dddddddd-0000-4000-8000-0000000000aa/lastStatus");
    NotificationDefinition_LastSentPointName(d, name, sizeof name);
    EXPECT_STREQ(name, "notifications/(unnamed)/lastSent");
    NotificationDefinition_TriggerPointName(nullptr, name, sizeof name);
    EXPECT_STREQ(name, "");
    char path[64];
    EXPECT_EQ(NotificationDefinition_DefinitionPath(d, path, sizeof path), 0);
    EXPECT_STREQ(path, "notifications/dddddddd-0000-4000-8000-0000000000aa.json");
    // Saving does not create the folder: it fails with -3 until `notifications` exists in the
    // working directory.
    EXPECT_EQ(NotificationDefinition_Save(d), -3); // no folder
    ASSERT_EQ(mkdir("notifications", 0755), 0);
    EXPECT_EQ(NotificationDefinition_Save(d), 0);
    // The file keeps 3600000.0 as it was given, although the parsed field is 0, so loading and
    // saving do not alter what the user wrote.
    EXPECT_NE(FileTest_Read(path).find("\n\t\t\"scheduleOffsetMs\": 3600000.0"), std::string::npos);
}

// The next time is the start of a period plus the offset, and lies strictly after now: at exactly
// 08:00 a daily 08:00 send moves to the next day. If the current period's time is still ahead it
// is taken, as with 10:05 and a ten-minute offset, which gives 10:10. Weeks start on Monday, so
// Tuesday 5 March leads to 11 March. On the spring change 02:00 does not exist, and two hours
// after midnight is 03:00.
TEST_F(NotificationTest, FirstSendTimes) {
    struct Row {
        const char* members;
        const char* now;      // local
        const char* expected; // local
    } rows[] = {
        {"\"interval\":\"daily\",\"scheduleOffsetMs\":28800000", "2024-03-05 10:00:00", "2024-03-06 08:00:00"},
        {"\"interval\":\"daily\",\"scheduleOffsetMs\":28800000", "2024-03-05 07:00:00", "2024-03-05 08:00:00"},
        {"\"interval\":\"daily\",\"scheduleOffsetMs\":28800000", "2024-03-05 08:00:00", "2024-03-06 08:00:00"},
        {"", "2024-03-05 10:00:00", "2024-04-01 00:00:00"},
        {"", "2024-03-01 00:00:00", "2024-04-01 00:00:00"},
        {"\"interval\":\"weekly\"", "2024-03-05 10:00:00", "2024-03-11 00:00:00"},
        {"\"interval\":\"yearly\",\"scheduleOffsetMs\":3600000", "2024-03-05 10:00:00", "2025-01-01 01:00:00"},
        {"\"interval\":3600000", "2024-03-05 10:20:00", "2024-03-05 11:00:00"},
        {"\"interval\":3600000,\"scheduleOffsetMs\":600000", "2024-03-05 10:05:00", "2024-03-05 10:10:00"},
        {"\"interval\":\"daily\",\"scheduleOffsetMs\":7200000", "2024-03-31 01:30:00", "2024-03-31 03:00:00"}, // spring
    };
    for (const Row& row : rows) {
        NotificationDefinition* d = Note(NoteDef(row.members));
        ASSERT_NE(d, nullptr);
        char text[32];
        // Input and result both pass through local time, so the rows can be read as wall-clock
        // times and the daylight-saving row needs no UTC arithmetic.
        DateTimeMS_FormatLocalDateTime(NotificationDefinition_ComputeNextTrigger(d, Local(row.now)), text, sizeof text);
        EXPECT_STREQ(text, row.expected) << row.members << " at " << row.now;
    }
    // An hour starts at local :00 in a zone whose offset has minutes too
    // (15:50 in UTC+5:30: the next send at 16:00 local).
    NotificationDefinition* hourly = Note(NoteDef("\"interval\":3600000"));
    // In this notation the minus sign means east of UTC. Rounding the epoch value up to a full
    // hour would give 11:00 UTC, which is 16:30 local; the expected 10:30 UTC is 16:00 local.
    TestTimeZone india{"IST-5:30"};
    EXPECT_EQ(TestTime_UtcText(NotificationDefinition_ComputeNextTrigger(hourly, Utc("2024-03-05 10:20"))),
              "2024-03-05T10:30:00Z");
}

// Follows the schedule through its first call, a normal send, a clock jump over several send times
// and an unset wall clock.
TEST_F(NotificationTest, TheScheduleSendsOncePerCallUntilTheNextTimeLiesAhead) {
    NotificationDefinition* d = Note(NoteDef("\"interval\":3600000"));
    Test_LogCapture log;
    Step(d, Utc("2024-03-05 10:20")); // sets the next time only
    EXPECT_TRUE(d->ready);
    EXPECT_EQ(d->nextTrigger, Utc("2024-03-05 11:00"));
    EXPECT_EQ(d->lastSent, 0u);
    // This is 10:59:59.999, the last millisecond before the send is due.
    Step(d, Utc("2024-03-05 10:59") + 59999);
    EXPECT_EQ(d->lastSent, 0u);
    Step(d, Utc("2024-03-05 11:00"));
    // An attempt without a client still counts: the time and status are recorded and the next time
    // moves on by an hour, so the failed send is not repeated on the following call.
    EXPECT_EQ(d->lastSent, Utc("2024-03-05 11:00"));
    EXPECT_EQ(d->lastStatus, NotificationDefinition_NO_CLIENT);
    EXPECT_TRUE(log.contains("NotificationDefinition 'Monthly': no Auth client — cannot send")) << log.text;
    EXPECT_TRUE(log.contains("NotificationDefinition 'Monthly': delivered to 0/1 recipient(s) (status=-1)")) << log.text;
    EXPECT_EQ(d->nextTrigger, Utc("2024-03-05 12:00"));
    // The clock jumps over three send times: one send per call.
    int sends = 0;
    // The next time is 12:00 and the clock reads 14:30. The first three calls work off 12:00,
    // 13:00 and 14:00, moving the next time on by one hour each; then 15:00 lies ahead and the
    // other three calls do nothing.
    for (int i = 0; i < 6; i++) {
        uint64_t before = d->lastSent;
        // Adding `i` gives every call its own millisecond, so each send leaves a different
        // `lastSent` and can be counted by comparing it with the value before.
        Step(d, Utc("2024-03-05 14:30") + i);
        sends += d->lastSent != before;
    }
    EXPECT_EQ(sends, 3);
    EXPECT_EQ(d->nextTrigger, Utc("2024-03-05 15:00"));
    // Disabled, or the wall clock not set: nothing.
    g_SystemTimeMS_IsSet = 0;
    Step(d, Utc("2024-03-05 16:00"));
    // The wall clock reads 16:00, past the due time, yet the next time stays put: while the clock
    // is marked as unset the schedule is left alone.
    EXPECT_EQ(d->nextTrigger, Utc("2024-03-05 15:00"));
    g_SystemTimeMS_IsSet = 1;
}

TEST_F(NotificationTest, TriggerWritesHalfASecondApartSendOnce) {
    // The owner is registered before the device is created, as the device names "FAKE" as its
    // owner.
    vrig::FakeOwner owner;
    ASSERT_NE(owner.Register(), nullptr);
    VirtualDevice* device = Create("FAKE", vrig::DEV_A, "Panel", R"J([{"name":"trig","type":9,"direction":0,"value":"BOOL(0)"}])J");
    NotificationDefinition* d = Note(NoteDef("\"interval\":\"daily\""));
    // The trigger point is assigned directly, so the test does not depend on how a definition gets
    // its point.
    d->triggerPoint = Point(device, "trig");
    ComValue on = vrig::V("BOOL(True)");
    ASSERT_EQ(VirtualPoint_WriteValue(d->triggerPoint, &on), 0);
    const uint64_t t = Utc("2024-03-05 10:00");
    Step(d, t); // the first step only sets the next time: the trigger is seen one step later
    EXPECT_EQ(d->lastSent, 0u);
    Test_LogCapture log;
    Step(d, t + 20);
    EXPECT_EQ(d->lastSent, t + 20);
    EXPECT_TRUE(log.contains("NotificationDefinition 'Monthly': trigger rising edge — send now (off-cycle)")) << log.text;
    // The definition puts the trigger back to false once it has acted on it, so writing true again
    // makes a new rising edge without the writer having to clear it.
    EXPECT_EQ(ComValue_ToString(&d->triggerPoint->received), std::string("BOOL(False)"));
    // A call with the point back at false comes between the two writes, so the second true is a
    // fresh edge and is turned down because of its timing alone.
    Step(d, t + 40);
    ASSERT_EQ(VirtualPoint_WriteValue(d->triggerPoint, &on), 0);
    Step(d, t + 520);
    // The second edge is seen 500 ms of wall time after the send at t + 20 and does not send
    // again.
    EXPECT_EQ(d->lastSent, t + 20);
    EXPECT_TRUE(log.contains("NotificationDefinition 'Monthly': trigger edge ignored (within debounce window)")) << log.text;
    EXPECT_EQ(d->nextTrigger, Local("2024-03-06 00:00:00")); // the schedule is not changed
}

// Covers replacement, names that do not match exactly, and cutting to the size of the output
// buffer.
TEST(NotificationTokens, ReplacementTable) {
    struct Row {
        const char* source;
        const char* token;
        // Null counts as an empty value: the token is removed and the text around it closes up.
        const char* value;
        // The size includes the terminating zero. With size 8 there is room for 7 bytes, so
        // "12345" twice becomes "1234512", cut within the second value. With size 6 there is room
        // for 5: two characters of two bytes fill 4, and a third would be split, so it is left
        // out.
        size_t size;
        const char* expected;
    } rows[] = {
        {"Report {report} ({generated})", "{report}", "Energy", 64, "Report Energy ({generated})"},
        {"{report}{report}", "{report}", "ab", 64, "abab"},
        {"{Report} {report", "{report}", "x", 64, "{Report} {report"},
        {"a{report}b", "{report}", "{report}", 64, "a{report}b"}, // inserted text is not scanned again
        {"a{report}b", "{report}", nullptr, 64, "ab"},
        {"a{report}b", "", "x", 64, "a{report}b"},
        {"abcdef", "{x}", "", 4, "abc"},
        {"{x}{x}", "{x}", "12345", 8, "1234512"},
        {"\xc3\xa5\xc3\xa5\xc3\xa5", "{x}", "", 6, "\xc3\xa5\xc3\xa5"}, // never inside a sequence
        {"a{x}", "{x}", "\xe2\x82\xac\xe2\x82\xac", 6, "a\xe2\x82\xac"},
    };
    for (const Row& row : rows) {
        char out[64];
        NotificationDefinition_ReplaceToken(row.source, row.token, row.value, out, row.size);
        EXPECT_STREQ(out, row.expected) << row.source << " / " << row.token;
    }
    // The buffer starts with other text to show that a null source or token empties it instead of
    // leaving it as it was. An empty token differs from a null one: it copies the source
    // unchanged.
    char out[8] = "junk";
    NotificationDefinition_ReplaceToken(nullptr, "{x}", "v", out, sizeof out);
    EXPECT_STREQ(out, "");
    NotificationDefinition_ReplaceToken("x", nullptr, "v", out, sizeof out);
    EXPECT_STREQ(out, "");
}

// ---- through the authentication side of the cloud stand-in ----

struct Received {
    std::string recipient, title, body;
};

// Fixture for real sends: the device's authentication client talks to the simulated server, and
// the tests compare what arrives there with what the definition reports.
class NotificationDelivery : public ::testing::Test {
  protected:
    void SetUp() override {
        rig = new authrig::Rig();
        // Waits for the encrypted authentication session, without which a send would have no
        // usable client. ASSERT ends the test here if the session does not come up.
        ASSERT_TRUE(rig->RunUntil([&] { return rig->AuthEncrypted(); }, 30000));
    }
    void TearDown() override {
        // Definitions are disposed while the rig, and with it the client they send through, still
        // exists.
        for (NotificationDefinition*& d : notes)
            NotificationDefinition_DisposePtr(&d);
        delete rig;
    }
    // For definitions that must load: a refusal is a test failure, and the JSON, then still owned
    // here, is released.
    NotificationDefinition* Note(const std::string& text) {
        json_t* json = vrig::J(text.c_str());
        NotificationDefinition* d = nullptr;
        EXPECT_EQ(NotificationDefinition_InitializePtr(json, &d), 0) << text;
        if (!d) jansson_decref(json);
        if (d) notes.push_back(d);
        return d;
    }
    // Every notification the server has, once `count` are there.
    std::vector<Received> Wait(size_t count) {
        // The result is not checked: on a timeout the function returns what has arrived, and the
        // caller's check of the size fails.
        rig->RunUntil([&] { return (size_t)rig->server.notifications.count >= count; }, 8000);
        rig->Run(200); // and nothing more
        std::vector<Received> out;
        for (LinkedList_Node* n = rig->server.notifications.head; n; n = n->next) {
            auto* r = (CloudsimAuth_Notification*)n->item;
            out.push_back({r->recipient, r->title, r->body});
        }
        // Cleared after the texts have been copied out, so the next call counts from zero and the
        // returned entries do not depend on the server's list.
        CloudsimAuth_ClearNotifications(&rig->server);
        return out;
    }
    // The transport below the authentication client, used to narrow its queue. It is reached
    // through the global client, so the rig must be running.
    wComTransport* Transport() { return g_AuthClient->network->device->transport; }
    // Places a file where the send code looks for a report's generated output, relative to the
    // working directory.
    void Snapshot(const char* report, const std::string& name, const std::string& text) {
        std::string dir = std::string("reports/output/") + report;
        Folder_CreateRecursive(dir.c_str());
        FileTest_Write(dir + "/" + name, text);
    }
    authrig::Rig* rig = nullptr;
    std::vector<NotificationDefinition*> notes;
};

// `name` and `generated` fill the tokens {report} and {generated}; the columns and rows feed the
// table. Here the generation time is text, while a later snapshot has an integer.
const std::string kSnapshot = "{\"id\":\"c0ffee00-0000-4000-8000-0000000000aa\",\"name\":\"Energy\",\"generated\":"
                              "\"2025-02-01 00:00:05\",\"columns\":[{\"label\":\"E\",\"unit\":\"kWh\"}],\"rows\":[{\"period\":"
                              "{\"start\":\"2025-01-01 00:00:00\"},\"state\":\"closed\",\"values\":[3.5]}],\"state\":\"closed\"}";

// Renders the expected table with the same function the send uses. The tests thus check that the
// table is included and where it stands, not its markup.
std::string Table(const std::string& snapshot) {
    json_t* json = vrig::J(snapshot.c_str());
    wString text;
    EXPECT_EQ(wString_Initialize(&text, 64), 0);
    NotificationReport_RenderHtmlTable(json, &text);
    std::string out(text.buffer, text.length);
    wString_Dispose(&text);
    jansson_decref(json);
    return out;
}

TEST_F(NotificationDelivery, TitlesAndBodiesAsTheCloudReceivesThem) {
    // Two snapshots of one report: the later one must supply the tokens and the table, so "Old"
    // may not appear in the results.
    Snapshot(ID, "2025-01-01_00-00-00.json", "{\"name\":\"Old\"}");
    Snapshot(ID, "2025-02-01_00-00-00.json", kSnapshot);
    const std::string title = "\"title\":\"Report {report} ({generated})\"";
    // The report id is given in upper case and still finds the snapshots stored under `ID`.
    NotificationDefinition* d = Note(std::string("{\"id\":\"") + NID + "\",\"name\":\"N\",\"report\":\"" +
                                     "C0FFEE00-0000-4000-8000-0000000000AA\",\"recipients\":[\"" + R1 + "\",\"" + R2 +
                                     "\"]," + title + ",\"message\":\"<b>{report}</b> at {generated}\"}");
    Test_LogCapture log;
    // Sends at once, without the work function, so neither schedule nor trigger plays a part.
    EXPECT_EQ(NotificationDefinition_Send(d), 0);
    EXPECT_TRUE(log.contains("NotificationDefinition 'N': delivered to 2/2 recipient(s) (status=0)")) << log.text;
    EXPECT_EQ(d->lastStatus, 0);
    EXPECT_EQ(d->lastSent, SchedTestClock::wall);
    std::vector<Received> got = Wait(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].recipient, R1);
    EXPECT_EQ(got[1].recipient, R2);
    EXPECT_EQ(got[0].title, "Report Energy (2025-02-01 00:00:05)");
    // The message, with its tokens replaced, is wrapped in a styled paragraph and the table
    // follows directly.
    EXPECT_EQ(got[0].body, "<p style=\"font-family:Arial,Helvetica,sans-serif\"><b>Energy</b> at 2025-02-01 00:00:05</p>" +
                               Table(kSnapshot));
    EXPECT_EQ(got[1].body, got[0].body);

    // An integer generation time; an empty message: the body is the table alone.
    const std::string integer = "{\"name\":\"E\",\"generated\":1738368005000}";
    Snapshot(ID, "2025-03-01_00-00-00.json", integer);
    NotificationDefinition* e = Note(std::string("{\"id\":\"") + NID + "\",\"report\":\"" + ID + "\",\"recipients\":[\"" +
                                     R1 + "\"]," + title + "}");
    EXPECT_EQ(NotificationDefinition_Send(e), 0);
    got = Wait(1);
    ASSERT_EQ(got.size(), 1u);
    // An integer time goes into the title as its plain digits and is not turned into a date.
    EXPECT_EQ(got[0].title, "Report E (1738368005000)");
    EXPECT_EQ(got[0].body, Table(integer));

    // No report, a report without snapshots, a report id that is no UUID:
    // empty tokens, no table; an empty message gives an empty body.
    struct Row {
        // Null leaves the member out of the definition, while "" writes it with an empty text;
        // both must act as no report. The row with "../output/" names a folder that does hold
        // snapshots when read as a path, so its empty tokens show that an id that is not a UUID is
        // not looked up.
        const char* report;
        const char* warning; // "" none
    } rows[] = {
        {nullptr, ""},
        {"dddddddd-0000-4000-8000-000000000001", "no generated output for report 'dddddddd-0000-4000-8000-000000000001' (rc=-3)"},
        {"../output/c0ffee00-0000-4000-8000-0000000000aa", ""},
        {"", ""},
    };
    for (const Row& row : rows) {
        std::string members = std::string("{\"id\":\"") + NID + "\",\"name\":\"N\",\"recipients\":[\"" + R1 + "\"]," + title;
        if (row.report) members += std::string(",\"report\":\"") + row.report + "\"";
        NotificationDefinition* n = Note(members + "}");
        // One capture serves the whole test, so it is emptied before each send; otherwise the
        // warning of the second row would spoil the checks of the rows after it.
        log.clear();
        EXPECT_EQ(NotificationDefinition_Send(n), 0);
        if (row.warning[0]) {
            EXPECT_TRUE(log.contains(row.warning)) << log.text;
        } else {
            EXPECT_FALSE(log.contains("no generated output")) << log.text;
        }
        got = Wait(1);
        ASSERT_EQ(got.size(), 1u) << (row.report ? row.report : "none");
        // Two blanks remain because {report} is replaced by nothing between them.
        EXPECT_EQ(got[0].title, "Report  ()");
        EXPECT_EQ(got[0].body, "");
    }

    // A message of 3000 characters: cut to 1023 before "{generated}" is replaced.
    NotificationDefinition* big = Note(std::string("{\"id\":\"") + NID + "\",\"recipients\":[\"" + R1 +
                                       "\"],\"message\":\"" + std::string(3000, 'x') + "\"}");
    EXPECT_EQ(NotificationDefinition_Send(big), 0);
    got = Wait(1);
    ASSERT_EQ(got.size(), 1u);
    // The limit applies to the message alone: the paragraph tags are added around the 1023
    // characters and are complete.
    EXPECT_EQ(got[0].body, "<p style=\"font-family:Arial,Helvetica,sans-serif\">" + std::string(1023, 'x') + "</p>");
    EXPECT_EQ(got[0].title, "Notification");
}

TEST_F(NotificationDelivery, SendStatusAndHandOversBeyondTheQueue) {
    const std::string three = std::string("\"recipients\":[\"") + R1 + "\",\"" + R2 + "\",\"" + R3 + "\"]";
    NotificationDefinition* d = Note(std::string("{\"id\":\"") + NID + "\",\"name\":\"N\"," + three + "}");
    wComTransport* transport = Transport();
    const int limit = transport->queueLimit;
    struct Row {
        int room; // the limit this far above the queue: one slot short of it stays free
        const char* line;
        size_t arrive;
    } rows[] = {
        {3, "NotificationDefinition 'N': delivered to 2/3 recipient(s) (status=-3)", 2},
        {2, "NotificationDefinition 'N': delivered to 1/3 recipient(s) (status=-3)", 1},
    };
    for (const Row& row : rows) {
        Test_LogCapture log;
        // The limit is set relative to what is queued already, so the session's own traffic does
        // not change how many messages fit.
        transport->queueLimit = transport->queue.count + row.room;
        EXPECT_EQ(NotificationDefinition_Send(d), NotificationDefinition_FAILED);
        // Restored before waiting, so the limit holds for this one send and not for the traffic
        // that follows.
        transport->queueLimit = limit;
        EXPECT_TRUE(log.contains(row.line)) << log.text;
        // In the second row R2 has already failed, yet R3 is still tried and reports its own
        // failure: one refused recipient does not end the loop.
        EXPECT_TRUE(log.contains("NotificationDefinition 'N': send to '11111111-aaaa-4bbb-8ccc-000000000003' failed (-4)"))
            << log.text;
        EXPECT_EQ(d->lastStatus, -3);
        // Those handed over still arrive: the queue was never filled.
        EXPECT_EQ(Wait(row.arrive).size(), row.arrive);
    }
    // With the limit back, the same definition reaches all three: an earlier partial failure
    // leaves nothing behind that hinders the next send.
    EXPECT_EQ(NotificationDefinition_Send(d), 0);
    EXPECT_EQ(Wait(3).size(), 3u);

    // Without recipients: -2 at every send; the title still goes when there are some.
    NotificationDefinition* none = Note(std::string("{\"id\":\"") + NID + "\",\"name\":\"E\",\"recipients\":[]}");
    Test_LogCapture log;
    EXPECT_EQ(NotificationDefinition_Send(none), NotificationDefinition_NO_RECIPIENTS);
    EXPECT_TRUE(log.contains("NotificationDefinition 'E': no recipients — nothing to send")) << log.text;
    EXPECT_EQ(none->lastStatus, -2);
    // The time is recorded even though there was nobody to send to, as with a missing client.
    EXPECT_EQ(none->lastSent, SchedTestClock::wall);
    // A count of 0 is met at once, but the helper still lets the rig run a little longer, so a
    // message sent by mistake would show up.
    EXPECT_TRUE(Wait(0).empty());
}

} // namespace
