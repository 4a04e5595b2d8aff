// The alarm service: loading the folder (ids from file names, dynamic files
// left for their blocks, ids that cannot name a file), the task's pace and
// evaluations, saves (the first at once, later ones 5000 ms apart, a failed
// one logged and not retried), the block API's codes, dynamic alarms taking
// their stored state back, removal, and the service's end.
#include "AlarmTestRig.h"

#include "Libs/File.h"
#include "Libs/WriteBack.h"
#include "core/ComMessage.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>

using namespace alarmrig;

namespace {

constexpr uint64_t T = vrig::T0;

class AlarmsTest : public AlarmTest {
  protected:
    void SetUp() override {
        AlarmTest::SetUp();
        ASSERT_EQ(mkdir(ALARMS_FOLDER, 0700), 0);
    }
    static void Write(const std::string& name, const std::string& text) {
        FileTest_Write(std::string(ALARMS_FOLDER) + "/" + name, text);
    }
    static std::string Read(const std::string& name) {
        return FileTest_Read(std::string(ALARMS_FOLDER) + "/" + name);
    }
    static std::vector<std::string> Ids() {
        std::vector<std::string> ids;
        for (LinkedList_Node* n = g_Alarms ? g_Alarms->definitions.head : nullptr; n; n = n->next)
            ids.push_back(((AlarmDefinition*)n->item)->id);
        return ids;
    }
    static AlarmDefinition* Find(const char* id) {
        AlarmDefinition* d = Alarms_FindDefinition(id);
        EXPECT_NE(d, nullptr) << id;
        return d;
    }
    // The stored member of an alarm file, compact; "" when the file does not load.
    static std::string Stored(const std::string& name, const char* member) {
        json_t* json = jansson_loads(Read(name).c_str(), 0, nullptr);
        std::string s = json ? C(jansson_object_get(json, member)) : "";
        jansson_decref(json);
        return s;
    }
    static int Create(const char* text) {
        json_t* json = jansson_loads(text, JSON_DECODE_ANY, nullptr);
        int result = Alarms_CreateDefinition(json);
        jansson_decref(json);
        return result;
    }
};

TEST_F(AlarmsTest, StartLoadsTheStaticAlarmsOfTheFolder) {
    Write("pump.alarm", R"({"title": "Pump"})");                         // no id: the file's name
    Write("a.alarm", R"({"id": "b", "title": "B"})");                    // its own id
    Write("dyn.alarm", R"({"id": "dyn", "dynamic": true})");             // left for its block
    Write("evil.alarm", R"({"id": "../../etc/passwd", "title": "E"})");  // an id that cannot name a file
    Write("num.alarm", R"({"id": 42})");                                 // an id that is no text
    Write("we ird.alarm", R"({"title": "W"})");                          // a name that cannot be an id
    Write("broken.alarm", R"({"id": "broken")");
    Write("list.alarm", "[]");
    Write("note.txt", R"({"id": "note"})");
    Write("x.alarm.~tmp", R"({"id": "x"})"); // left by a cut-short rewrite
    ASSERT_EQ(mkdir("alarms/sub.alarm", 0700), 0);

    Test_LogCapture log;
    ASSERT_EQ(Alarms_Initialize(), 0);
    std::vector<std::string> ids = Ids();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "evil", "num", "pump"}));
    EXPECT_TRUE(log.contains("Alarms: Loaded definition pump"));
    EXPECT_TRUE(log.contains("Alarms: Loaded definition b"));
    EXPECT_STREQ(Find("pump")->title, "Pump");
    EXPECT_STREQ(Find("evil")->title, "E");
    EXPECT_FALSE(FileTest_Exists("alarms/x.alarm.~tmp"));
    EXPECT_EQ(Alarms_Initialize(), 1);

    // b from a.alarm is saved as b.alarm once it changes; a.alarm stays as it was.
    ASSERT_EQ(Alarms_Block("b"), 0);
    Alarms_Work(T);
    EXPECT_EQ(Stored("b.alarm", "blocked"), "true");
    EXPECT_EQ(Stored("b.alarm", "title"), "\"B\"");
    EXPECT_EQ(Read("a.alarm"), R"({"id": "b", "title": "B"})");
    // evil is saved under its own name, nowhere else.
    ASSERT_EQ(Alarms_Block("evil"), 0);
    Alarms_Work(T + ALARMS_SAVE_INTERVAL_MS);
    EXPECT_EQ(Stored("evil.alarm", "id"), "\"evil\"");
}

TEST_F(AlarmsTest, AStaticAlarmFollowsItsTreeOnTheTaskAndIsSavedOnEachTransition) {
    Write("hot.alarm", R"J({"delay": 2000, "conditions": {"logic": "AND", "conditions": [
        {"point": "aaaaaaaa-1111-4222-8333-444444444444.temp", "operator": ">", "value": "FLOAT(25)"}]}})J");
    ASSERT_EQ(Alarms_Initialize(), 0);
    AlarmDefinition* d = Find("hot");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(g_Alarms->session, nullptr); // no Core session here: the service runs without the cloud

    // Every 100 ms at most, each alarm once its interval has passed.
    Alarms_Work(T);
    EXPECT_EQ(d->nextEval, T + 1000);
    Alarms_Work(T + 50);  // too early for the task
    Alarms_Work(T + 500); // too early for the alarm
    EXPECT_EQ(d->nextEval, T + 1000);
    Set("temp", "FLOAT(26)");
    uint64_t active = 0;
    for (uint64_t t = T + 1000; t <= T + 10000 && !active; t += 100) {
        Alarms_Work(t);
        if (d->alarming) active = t;
    }
    EXPECT_EQ(active, T + 3000); // delay from the evaluation at T + 1000, seen at T + 3000
    EXPECT_EQ(Name(d), "Active/1");
    EXPECT_EQ(Stored("hot.alarm", "alarming"), "true"); // saved at once
    EXPECT_EQ(Stored("hot.alarm", "counter"), "1");

    Set("temp", "FLOAT(20)");
    ASSERT_EQ(Alarms_Sign("hot"), 0);
    Alarms_Work(T + 4000);
    EXPECT_EQ(Name(d), "Idle/0");
    EXPECT_EQ(Stored("hot.alarm", "alarming"), "true"); // within 5000 ms of the last save
    Alarms_Work(T + 8000);
    EXPECT_EQ(Stored("hot.alarm", "alarming"), "false");
    EXPECT_EQ(Stored("hot.alarm", "signed"), "false");
}

TEST_F(AlarmsTest, TheFirstChangeIsSavedAtOnceAndLaterOnesTogetherAfter5000ms) {
    Write("one.alarm", "{}");
    Write("two.alarm", "{}");
    ASSERT_EQ(Alarms_Initialize(), 0);
    Alarms_Work(T); // nothing changed: nothing written
    EXPECT_EQ(Read("one.alarm"), "{}");

    ASSERT_EQ(Alarms_Block("one"), 0);
    Alarms_Work(T + 100);
    EXPECT_EQ(Stored("one.alarm", "blocked"), "true");
    ASSERT_EQ(Alarms_Block("two"), 0);
    Alarms_Work(T + 1000);
    ASSERT_EQ(Alarms_Unblock("one"), 0);
    Alarms_Work(T + 3000);
    Alarms_Work(T + 5000);
    EXPECT_EQ(Read("two.alarm"), "{}");
    EXPECT_EQ(Stored("one.alarm", "blocked"), "true");
    Alarms_Work(T + 5100); // both changes of the window together
    EXPECT_EQ(Stored("two.alarm", "blocked"), "true");
    EXPECT_EQ(Stored("one.alarm", "blocked"), "false");
}

// Saves due together are spread: at most ALARMS_SAVES_PER_PASS files a pass,
// the rest in the next passes; the throttle then counts from the round's start.
TEST_F(AlarmsTest, ARoundOfManySavesIsSpreadOverPasses) {
    constexpr int N = 40;
    for (int i = 0; i < N; i++)
        Write("a" + std::to_string(i) + ".alarm", "{}");
    ASSERT_EQ(Alarms_Initialize(), 0);
    auto blocked = [&] {
        int n = 0;
        for (int i = 0; i < N; i++)
            n += Stored("a" + std::to_string(i) + ".alarm", "blocked") == "true";
        return n;
    };
    for (int i = 0; i < N; i++)
        ASSERT_EQ(Alarms_Block(("a" + std::to_string(i)).c_str()), 0);
    std::vector<int> counts;
    for (uint64_t now = T; counts.size() < 4; now += ALARMS_PASS_INTERVAL_MS) {
        Alarms_Work(now);
        counts.push_back(blocked());
    }
    const int per = (int)ALARMS_SAVES_PER_PASS;
    EXPECT_EQ(counts, (std::vector<int>{per, 2 * per, N, N}));
    ASSERT_EQ(Alarms_Unblock("a0"), 0);
    Alarms_Work(T + ALARMS_SAVE_INTERVAL_MS - ALARMS_PASS_INTERVAL_MS);
    EXPECT_EQ(Stored("a0.alarm", "blocked"), "true") << "the throttle holds";
    Alarms_Work(T + ALARMS_SAVE_INTERVAL_MS);
    EXPECT_EQ(Stored("a0.alarm", "blocked"), "false");
}

TEST_F(AlarmsTest, AFailedSaveIsLoggedAndNotRetriedUntilTheNextChange) {
    Write("one.alarm", "{}");
    ASSERT_EQ(Alarms_Initialize(), 0);
    g_File_Platform.rename = [](const char*, const char*) { return -1; };
    ASSERT_EQ(Alarms_Block("one"), 0);
    Test_LogCapture log;
    Alarms_Work(T); // evaluation's saves go to the write-back writer
    WriteBack_Drain();
    g_File_Platform = {};
    EXPECT_EQ(WriteBack_Poll(), 1);
    EXPECT_TRUE(log.contains("one.alarm\": rename:")) << log.text;
    EXPECT_EQ(Read("one.alarm"), "{}"); // the old file stays
    log.clear();
    Alarms_Work(T + 6000);
    EXPECT_EQ(Read("one.alarm"), "{}");
    ASSERT_EQ(Alarms_Unblock("one"), 0);
    Alarms_Work(T + 12000);
    EXPECT_EQ(Stored("one.alarm", "blocked"), "false");
}

TEST_F(AlarmsTest, AnEvalIntervalOf0IsDueAtEveryPass) {
    Write("fast.alarm", R"({"dynamic": false, "eval_interval": 0})");
    Write("slow.alarm", R"({"eval_interval": 1000})");
    ASSERT_EQ(Alarms_Initialize(), 0);
    for (const char* id : {"fast", "slow"})
        ASSERT_EQ(Alarms_SetState(id, true), 0);
    Alarms_Work(T);
    Alarms_Work(T + 100);
    EXPECT_EQ(Name(Find("fast")), "Active/1");
    EXPECT_EQ(Name(Find("slow")), "Delaying/0");
}

TEST_F(AlarmsTest, TheBlockAPIsCodes) {
    using F = std::function<int()>;
    struct Row {
        const char* name;
        F call;
        int stopped, unknown, ok;
    };
    bool a = false, s = false, b = false;
    uint32_t counter = 0;
    uint64_t ms = 0;
    std::vector<Row> rows = {
        {"CreateDefinition", [] { return Create(R"({"id": "new", "dynamic": true})"); }, -1, 0, 0},
        {"SetState", [] { return Alarms_SetState("x", true); }, -1, -3, 0},
        {"Sign", [] { return Alarms_Sign("x"); }, -1, -2, 0},
        {"Unsign", [] { return Alarms_Unsign("x"); }, -1, -2, 0},
        {"Block", [] { return Alarms_Block("x"); }, -1, -2, 0},
        {"Unblock", [] { return Alarms_Unblock("x"); }, -1, -2, 0},
        {"SetDelay", [] { return Alarms_SetDelay("x", 10); }, -1, -2, 0},
        {"GetStatus", [&] { return Alarms_GetStatus("x", &a, &s, &b, &counter); }, -1, -2, 0},
        {"GetStatus without outs", [] { return Alarms_GetStatus("x", nullptr, nullptr, nullptr, nullptr); }, -1, -2, 0},
        {"GetRemainingDelay", [&] { return Alarms_GetRemainingDelay("x", T, &ms); }, -1, -2, 0},
        {"RemoveDefinition", [] { return Alarms_RemoveDefinition("x"); }, -1, -3, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), row.stopped);
    }
    ASSERT_EQ(Alarms_Initialize(), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string(row.name) != "CreateDefinition") {
            EXPECT_EQ(row.call(), row.unknown);
        }
    }
    // The alarm "x", active, so that Sign takes; RemoveDefinition comes last.
    ASSERT_EQ(Create(R"({"id": "x", "dynamic": true, "delay": 0})"), 0);
    ASSERT_EQ(Alarms_SetState("x", true), 0);
    Alarms_Work(T);
    Alarms_Work(T + 1000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_Alarms->dirty = 0;
        EXPECT_EQ(row.call(), row.ok);
    }
    // The failures of the calls that have more.
    ASSERT_EQ(Create(R"({"id": "y", "dynamic": true})"), 0);
    EXPECT_EQ(Alarms_Sign("y"), -2); // not active
    EXPECT_EQ(Alarms_SetState(nullptr, true), -2);
    EXPECT_EQ(Alarms_RemoveDefinition(nullptr), -2);
    EXPECT_EQ(Alarms_Sign(nullptr), -2);
    Write("static.alarm", "{}");
    Alarms_LoadFromDisk();
    EXPECT_EQ(Alarms_RemoveDefinition("static"), -4);

    // Changes mark the service dirty; reads and the state do not.
    g_Alarms->dirty = 0;
    EXPECT_EQ(Alarms_SetState("y", true), 0);
    EXPECT_EQ(Alarms_SetDelay("y", 5), 0);
    EXPECT_EQ(Alarms_GetStatus("y", &a, &s, &b, &counter), 0);
    EXPECT_FALSE(g_Alarms->dirty);
    EXPECT_EQ(Alarms_Block("y"), 0);
    EXPECT_TRUE(g_Alarms->dirty);
    EXPECT_EQ(Alarms_GetStatus("y", &a, &s, &b, &counter), 0);
    EXPECT_TRUE(!a && !s && b && counter == 0);
}

TEST_F(AlarmsTest, CreatingAlarmsRefusesBadObjectsExistingIdsAndIdsThatCannotNameAFile) {
    ASSERT_EQ(Alarms_Initialize(), 0);
    ASSERT_EQ(Create(R"({"id": "a", "title": "first"})"), 0);
    struct Row {
        const char* json;
        int expected;
    } rows[] = {
        {"[]", -2},
        {R"({"title": "no id"})", -3},
        {R"({"id": 5})", -3},
        {R"({"id": "a", "title": "second"})", -4},
        {R"({"id": "../a", "dynamic": true})", -5},
        {R"({"id": "x/y"})", -5},
        {R"({"id": ""})", -5},
        {R"({"id": ".."})", -5},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Create(row.json), row.expected) << row.json;
    EXPECT_EQ(Alarms_CreateDefinition(nullptr), -2);
    EXPECT_EQ(Ids(), (std::vector<std::string>{"a"}));
    EXPECT_STREQ(Find("a")->title, "first");
    EXPECT_FALSE(FileTest_Exists("a.alarm"));
}

TEST_F(AlarmsTest, ADynamicAlarmTakesItsStoredStateBackWithTheBlocksMembersWinning) {
    Write("dyn.alarm", R"({"id": "dyn", "dynamic": true, "title": "old", "description": "old d", "delay": 100,
        "priority": 4, "counter": 3, "alarming": true, "signed": false, "blocked": true, "state": true})");
    Write("torn.alarm", R"({"id": "torn", "dynamic": true, "counter": 3)");
    ASSERT_EQ(Alarms_Initialize(), 0);
    EXPECT_TRUE(Ids().empty()); // neither loaded at start

    ASSERT_EQ(Create(R"({"id": "dyn", "dynamic": true, "title": "new", "description": "", "delay": 3000})"), 0);
    EXPECT_EQ(Form(Find("dyn")), R"({"id":"dyn","dynamic":true,"priority":4,"aid":0,"title":"new","description":"",)"
                                 R"("delay":3000,"eval_interval":1000,"state":true,"alarming":true,"signed":false,)"
                                 R"("blocked":true,"counter":3})");
    // A stored file that does not parse: the given members alone.
    ASSERT_EQ(Create(R"({"id": "torn", "dynamic": true, "title": "t"})"), 0);
    EXPECT_EQ(Name(Find("torn")), "Idle/0");
    // A static alarm created by id ignores a file of that id.
    Write("st.alarm", R"({"id": "st", "counter": 9})");
    ASSERT_EQ(Create(R"({"id": "st"})"), 0);
    EXPECT_EQ(Find("st")->counter, 0u);
}

TEST_F(AlarmsTest, RemovingADynamicAlarmKeepsItsFileWithItsLastChange) {
    ASSERT_EQ(Alarms_Initialize(), 0);
    ASSERT_EQ(Create(R"({"id": "d", "dynamic": true, "delay": 0})"), 0);
    ASSERT_EQ(Alarms_SetState("d", true), 0);
    Alarms_Work(T);
    Alarms_Work(T + 1000); // active, saved at once
    EXPECT_EQ(Stored("d.alarm", "alarming"), "true");
    ASSERT_EQ(Alarms_Sign("d"), 0); // within the save window
    ASSERT_EQ(Alarms_RemoveDefinition("d"), 0);
    EXPECT_EQ(Alarms_FindDefinition("d"), nullptr);
    EXPECT_EQ(Stored("d.alarm", "signed"), "true"); // the acknowledgement is not lost
    EXPECT_EQ(Alarms_RemoveDefinition("d"), -3);

    ASSERT_EQ(Create(R"({"id": "d", "dynamic": true, "title": "again"})"), 0);
    EXPECT_EQ(Name(Find("d")), "Acknowledged/0");
}

TEST_F(AlarmsTest, DisposeSavesWhatIsDirtyAndLeavesTheAPIRefusing) {
    Write("one.alarm", "{}");
    ASSERT_EQ(Alarms_Initialize(), 0);
    ASSERT_EQ(Alarms_Block("one"), 0);
    ASSERT_NE(g_Alarms->task, nullptr);
    Alarms_Dispose();
    EXPECT_EQ(g_Alarms, nullptr);
    EXPECT_EQ(Stored("one.alarm", "blocked"), "true");
    EXPECT_EQ(Alarms_Block("one"), -1);
    EXPECT_EQ(Alarms_FindDefinition("one"), nullptr);
    Alarms_Work(T); // nothing
    Alarms_Dispose(); // nothing

    ASSERT_EQ(Alarms_Initialize(), 0); // a new start reads the saved state
    EXPECT_TRUE(Find("one")->blocked);
}

TEST_F(AlarmsTest, TheServiceRunsFromTheSchedulersTask) {
    Write("fast.alarm", R"({"eval_interval": 0})");
    ASSERT_EQ(Alarms_Initialize(), 0);
    ASSERT_EQ(Alarms_SetState("fast", true), 0);
    for (int i = 0; i < 400 && !Find("fast")->alarming; i++) {
        clock.mono += 10;
        StateMachineWorker_Work(&clock.mono);
    }
    EXPECT_TRUE(Find("fast")->alarming);
    EXPECT_EQ(Stored("fast.alarm", "alarming"), "true");
}

// The handler as the session calls it: the code and the reply ("" for none).
struct Handled {
    int code;
    std::string reply;
};
Handled Handle(const char* method, const char* params, bool decrypted, bool authenticated) {
    ComMessage message;
    ComMessage_Initialize(&message, 8, 0);
    if (method) ComMessage_SetMethodString(&message, method);
    message.cryptography.AES_Decrypted = decrypted;
    message.cryptography.Authenticated = authenticated;
    json_t* json = J(params);
    json_t* reply = nullptr;
    Handled h;
    h.code = Alarms_JSONMessageReceived(g_Alarms, &message, json, &reply, nullptr);
    h.reply = reply ? C(reply) : "";
    jansson_decref(reply);
    jansson_decref(json);
    ComMessage_Dispose(&message);
    return h;
}

TEST_F(AlarmsTest, ReadingNeedsADecryptedCallAndChangingAnAuthenticatedSender) {
    Write("a.alarm", R"({"alarming": true, "state": true})");
    ASSERT_EQ(Alarms_Initialize(), 0);
    const std::string before = Form(Find("a"));
    // clear: nothing at all
    for (const char* method : {"list", "read", "write", "delete", "sign", "unsign", "block", "unblock", "x"}) {
        Handled h = Handle(method, R"({"id": "a", "title": "changed"})", false, false);
        EXPECT_EQ(h.code, -1) << method;
        EXPECT_EQ(h.reply, "") << method;
    }
    // decrypted only: the readers answer, the six that change refuse without data
    EXPECT_EQ(Handle("list", "{}", true, false).code, 0);
    EXPECT_EQ(Handle("read", R"({"id": "a"})", true, false).code, 0);
    for (const char* method : {"write", "delete", "sign", "unsign", "block", "unblock"}) {
        Handled h = Handle(method, R"({"id": "a", "title": "changed"})", true, false);
        EXPECT_EQ(h.code, -1) << method;
        EXPECT_EQ(h.reply, "") << method;
    }
    EXPECT_EQ(Form(Find("a")), before);
    EXPECT_FALSE(g_Alarms->dirty);
    // authenticated: they act
    EXPECT_EQ(Handle("sign", R"({"id": "a"})", true, true).reply, R"({"ok":true})");
    EXPECT_TRUE(Find("a")->isSigned);
    EXPECT_EQ(Stored("a.alarm", "signed"), "true") << "on disk before the answer";
    EXPECT_FALSE(Find("a")->dirty);
    // unknown methods and methods that are no text
    EXPECT_EQ(Handle("x", "{}", true, true).code, -1);
    EXPECT_EQ(Handle(nullptr, "{}", true, true).code, -1);
}

} // namespace

// A cloud change that cannot reach the disk is answered as a failure, never
// as a success, and the throttled saves retry it.
TEST_F(AlarmsTest, ACloudChangeThatCannotBeSavedIsAnsweredAsAFailure) {
    Write("a.alarm", R"({"alarming": true, "state": true})");
    ASSERT_EQ(Alarms_Initialize(), 0);
    g_File_Platform.rename = [](const char*, const char*) { return -1; };
    for (const char* method : {"write", "sign", "block"}) {
        Handled h = Handle(method, R"({"id": "a", "title": "changed"})", true, true);
        EXPECT_EQ(h.code, -1) << method;
        EXPECT_EQ(h.reply, R"("Save failed")") << method;
    }
    EXPECT_EQ(Read("a.alarm"), R"({"alarming": true, "state": true})");
    g_File_Platform = {};
    Alarms_Work(T);
    EXPECT_EQ(Stored("a.alarm", "title"), R"("changed")");
    EXPECT_EQ(Stored("a.alarm", "blocked"), "true");

    // A file that cannot be removed (here: a folder with content in its place)
    // keeps its alarm; one already gone is no failure.
    ASSERT_EQ(remove("alarms/a.alarm"), 0);
    ASSERT_EQ(mkdir("alarms/a.alarm", 0700), 0);
    Write("a.alarm/inside", "x");
    EXPECT_EQ(Handle("delete", R"({"id": "a"})", true, true).reply, R"("Delete failed")");
    EXPECT_NE(Alarms_FindDefinition("a"), nullptr);
    ASSERT_EQ(remove("alarms/a.alarm/inside"), 0);
    ASSERT_EQ(remove("alarms/a.alarm"), 0);
    EXPECT_EQ(Handle("delete", R"({"id": "a"})", true, true).reply, R"({"ok":true})");
    EXPECT_EQ(Alarms_FindDefinition("a"), nullptr);
}
