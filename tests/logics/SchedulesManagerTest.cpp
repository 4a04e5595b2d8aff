// The schedule manager: made on demand on the Core session, its task working
// the schedules, the trust line of its cloud methods, canonical uuids, and
// the holder rule with a stand-in for the advanced-schedule block.
#include "FakeScheduleHolder.h"
#include "ScheduleTestHelpers.h"
#include "core/CoreSessionRig.h"

#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/WriteBack.h"
#include "core/StateMachineWorker.h"
#include "logics/wSchedulesV2Cloud.h"

using namespace schedtest;
using corerig::Trust;

namespace {

constexpr char CHANNEL[] = "STRING(wSchedulesV2)";
constexpr char UUID[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char UUID_UPPER[] = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const char* const OUTPUTS[8] = {"Pump", "Fan", "", "", "", "", "", ""};

struct Manager : FileTest_InScratchDir {
    Manager() : FileTest_InScratchDir("schedules") {}
    TestTimeZone tz{TZ_DEFAULT};
    SchedTestClock clock{1000, (uint64_t)Local("2024-06-03 07:59:00") * 1000};
    corerig::CoreRig* rig = nullptr;
    uint64_t now = 1000;

    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        rig = new corerig::CoreRig(); // it sets the process clock: set the wall clock again
        SchedTestClock::wall = (uint64_t)Local("2024-06-03 07:59:00") * 1000;
        now = SchedTestClock::mono;
    }
    void TearDown() override {
        wSchedulesV2_DisposeGlobal();
        delete rig;
        StateMachineWorker_Dispose();
        FileTest_InScratchDir::TearDown();
    }
    // The answer, also one that a later task step sends (a load or a file write awaited).
    corerig::Answer Call(const char* method, const std::string& params, Trust trust = Trust::Authenticated) {
        rig->now = now;
        corerig::Answer a = rig->Call(CHANNEL, method, params.c_str(), trust);
        for (int step = 0; step < 1000 && !a.sent && g_wSchedulesV2 && g_wSchedulesV2->calls.count > 0; step++) {
            Run(1);
            WriteBack_Drain();
            rig->now = now;
            a = rig->Read();
        }
        return a;
    }
    // Scheduler steps over `ms` of both clocks.
    void Run(uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 100) {
            now += ms < 100 ? ms : 100;
            SchedTestClock::mono = now;
            SchedTestClock::wall += ms < 100 ? ms : 100;
            StateMachineWorker_Work(&now);
        }
    }
    // Task steps until the holder's schedule has read its file.
    void Loaded(const FakeScheduleHolder& block) {
        for (int step = 0; step < 1000 && block.schedule && block.schedule->load == wScheduleV2_Loading; step++)
            Run(1);
        ASSERT_TRUE(block.schedule && block.schedule->load != wScheduleV2_Loading);
    }
    size_t Listed() { return g_wSchedulesV2 ? (size_t)g_wSchedulesV2->schedules.count : 0; }
};

TEST_F(Manager, WithoutACoreSessionNothingIsLeftBehind) {
    delete rig;
    rig = nullptr;
    EXPECT_EQ(wSchedulesV2_InitializeGlobal(), -4);
    EXPECT_EQ(g_wSchedulesV2, nullptr);
    Run(200); // the task marked deleted is freed
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 0);
}

TEST_F(Manager, MadeOnDemandWithItsTaskFolderAndSubSession) {
    ASSERT_EQ(mkdir("Schedules", 0777), 0);
    FileTest_Write(std::string("Schedules/") + UUID + ".json.~tmp", "{\"vers"); // a save cut short
    FileTest_Write("Schedules/notes.txt.~tmp", "kept: not a schedule file");
    ASSERT_EQ(wSchedulesV2_InitializeGlobal(), 0);
    EXPECT_FALSE(FileTest_Exists(std::string("Schedules/") + UUID + ".json.~tmp"));
    EXPECT_TRUE(FileTest_Exists("Schedules/notes.txt.~tmp"));
    EXPECT_EQ(wSchedulesV2_InitializeGlobal(), 1);
    EXPECT_TRUE(Folder_Exists("Schedules"));
    wComSession* sub = rig->Sub(CHANNEL);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub, g_wSchedulesV2->session);
    EXPECT_STREQ(g_wSchedulesV2->task->name.buffer, "wSchedulesV2");

    // The task works the schedules: an item becomes Active on the clock.
    FakeScheduleHolder block;
    ASSERT_EQ(block.Open(UUID, "Logic/Heating", OUTPUTS), 0);
    corerig::Answer a = Call("write", std::string("{\"uuid\": \"") + UUID + "\", \"version\": 2, \"items\": [" +
                                          WeekItem("[\"mon\"]", ("[" + Window("08:00:00", "09:00:00") + "]").c_str()) + "]}");
    EXPECT_EQ(a.json, "{\"code\":0,\"data\":{}}");
    Run(3000);
    FakeScheduleHolder::View v = block.Pass();
    EXPECT_TRUE(v.hasNext);
    EXPECT_FALSE(v.active);
    EXPECT_EQ(v.title, "Week");
    Run(60000);
    v = block.Pass();
    EXPECT_TRUE(v.active);
    EXPECT_EQ(v.bits, 0x01);
    EXPECT_EQ(v.end, Local("2024-06-03 09:00:00"));

    wSchedulesV2_DisposeGlobal();
    EXPECT_EQ(rig->Sub(CHANNEL), nullptr);
    EXPECT_EQ(wSchedulesV2_InitializeGlobal(), 0); // made again; the files stay
    EXPECT_EQ(Listed(), 0u);
    ASSERT_EQ(block.Open(UUID, "Logic/Heating", OUTPUTS), 0);
    EXPECT_EQ(block.schedule->items.count, 0); // read by the task steps that follow
    Loaded(block);
    EXPECT_EQ(block.schedule->items.count, 1);
}

TEST_F(Manager, TrustLine) {
    ASSERT_EQ(wSchedulesV2_InitializeGlobal(), 0);
    const std::string id = std::string("{\"uuid\": \"") + UUID + "\"}";
    struct Row {
        const char* method;
        std::string params;
        Trust trust;
        bool sent;
        const char* json; // compact answer, when one is sent
    } rows[] = {
        {"list", "{}", Trust::Clear, true, "{\"code\":-1}"},
        {"discover", "{}", Trust::Clear, true, "{\"code\":-1}"},
        {"create", id, Trust::Clear, true, "{\"code\":-1}"},
        {"create", id, Trust::DecryptedOnly, true, "{\"code\":-1}"},
        {"write", id, Trust::DecryptedOnly, true, "{\"code\":-1}"},
        {"delete", id, Trust::DecryptedOnly, true, "{\"code\":-1}"},
        {"list", "{}", Trust::DecryptedOnly, true, "{\"code\":0,\"data\":[]}"},
        {"discover", "{}", Trust::DecryptedOnly, true, "{\"code\":0,\"data\":{\"name\":\"wSchedulesV2\",\"version\":2}}"},
        {"Discover", "{}", Trust::Authenticated, false, nullptr},
        {"nosuchmethod", "{}", Trust::Authenticated, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.params);
        corerig::Answer a = Call(row.method, row.params, row.trust);
        EXPECT_EQ(a.sent, row.sent);
        if (row.json) {
            EXPECT_EQ(a.json, row.json);
        }
        EXPECT_EQ(Listed(), 0u); // nothing was created
    }
    EXPECT_FALSE(rig->Call(CHANNEL, nullptr, "{}", Trust::Authenticated, true).sent); // a numeric method

    corerig::Answer a = Call("create", id, Trust::Authenticated);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(Listed(), 1u);
    // A reading method answers the decrypted-only sender; changing ones do not.
    EXPECT_EQ(Call("read", id + "", Trust::DecryptedOnly).code, 0);
    EXPECT_EQ(Call("delete", id, Trust::DecryptedOnly).json, "{\"code\":-1}");
    EXPECT_EQ(Listed(), 1u);
}

TEST_F(Manager, AnyUuidSpellingNamesOneSchedule) {
    ASSERT_EQ(wSchedulesV2_InitializeGlobal(), 0);
    corerig::Answer a = Call("create", std::string("{\"uuid\": \"") + UUID_UPPER + "\", \"name\": \"Hall\"}");
    EXPECT_EQ(a.data, std::string("{\"name\":\"Hall\",\"uuid\":\"") + UUID + "\"}");
    EXPECT_TRUE(FileTest_Exists(std::string("Schedules/") + UUID + ".json"));
    a = Call("create", std::string("{\"uuid\": \"") + UUID + "\", \"name\": \"Other\"}");
    EXPECT_EQ(a.data, std::string("{\"name\":\"Hall\",\"uuid\":\"") + UUID + "\"}");
    FakeScheduleHolder block;
    EXPECT_EQ(block.Open(UUID_UPPER, "Logic/Hall", OUTPUTS), 1);
    EXPECT_EQ(Listed(), 1u);
    EXPECT_EQ(Call("read", std::string("{\"uuid\": \"") + UUID_UPPER + "\", \"items\": false}").code, 0);
    EXPECT_EQ(block.Dispose(), 0);
    EXPECT_EQ(Listed(), 0u);
    EXPECT_EQ(Call("read", std::string("{\"uuid\": \"") + UUID + "\"}").json,
              "{\"code\":-2,\"data\":\"Schedule not found\"}");
}

// Run under the sanitizers this shows that no path frees a schedule that a
// block still reads.
TEST_F(Manager, DeleteIsRefusedWhileABlockHoldsTheSchedule) {
    const std::string id = std::string("{\"uuid\": \"") + UUID + "\"}";
    FakeScheduleHolder first, second;
    ASSERT_EQ(first.Open(UUID, "Logic/A", OUTPUTS), 0);
    ASSERT_EQ(second.Open(UUID, "Logic/B", OUTPUTS), 1);
    EXPECT_EQ(first.schedule, second.schedule);

    EXPECT_EQ(Call("delete", id).json, "{\"code\":-3,\"data\":\"Schedule in use\"}");
    Run(2000);
    FakeScheduleHolder::View v = first.Pass();
    EXPECT_FALSE(v.hasNext);
    EXPECT_EQ(Listed(), 1u);

    wScheduleV2* stale = first.schedule;
    EXPECT_EQ(first.Dispose(), 1); // the other block still holds it
    EXPECT_EQ(Call("delete", id).json, "{\"code\":-3,\"data\":\"Schedule in use\"}");
    second.Pass(true);
    EXPECT_EQ(second.Dispose(), 0); // the last give-back frees it
    EXPECT_EQ(Listed(), 0u);
    EXPECT_EQ(wSchedulesV2_RemoveSchedule(g_wSchedulesV2, stale), -1); // never read again
    EXPECT_EQ(Call("delete", id).json, "{\"code\":-2,\"data\":\"Schedule not found\"}");

    // Created by the cloud alone: no hold, so "delete" frees it.
    EXPECT_EQ(Call("create", id).code, 0);
    EXPECT_EQ(Call("delete", id).json, "{\"code\":0,\"data\":{}}");
    EXPECT_EQ(Listed(), 0u);
    EXPECT_TRUE(FileTest_Exists(std::string("Schedules/") + UUID + ".json")); // files stay
}

// The open is answered before the file is read: the block holds a schedule
// that turns out unusable, shows no next item, and the file stays as it was.
TEST_F(Manager, AFileThatCannotBeUsedLeavesTheScheduleInertAndUntouched) {
    ASSERT_EQ(wSchedulesV2_InitializeGlobal(), 0);
    const std::string path = std::string("Schedules/") + UUID + ".json";
    const std::string newer = std::string("{\"version\":3,\"uuid\":\"") + UUID + "\",\"name\":\"Future\"}";
    FileTest_Write(path, newer);
    FakeScheduleHolder block, second;
    EXPECT_EQ(block.Open(UUID, "Logic/A", OUTPUTS), 0);
    Loaded(block);
    EXPECT_EQ(block.schedule->load, wScheduleV2_Unusable);
    Run(3000);
    FakeScheduleHolder::View v = block.Pass();
    EXPECT_FALSE(v.hasNext);
    EXPECT_EQ(v.toNext, -1);
    EXPECT_EQ(second.Open(UUID, "Logic/B", OUTPUTS), -1);
    EXPECT_EQ(Call("create", std::string("{\"uuid\": \"") + UUID + "\"}").json,
              "{\"code\":-1,\"data\":\"Failed to create schedule\"}");
    EXPECT_EQ(Call("read", std::string("{\"uuid\": \"") + UUID + "\"}").json,
              "{\"code\":-2,\"data\":\"Schedule not found\"}");
    EXPECT_EQ(Call("list", "{}").json, "{\"code\":0,\"data\":[]}");
    EXPECT_EQ(block.Dispose(), 0);
    EXPECT_EQ(Listed(), 0u);
    // Only the cloud opened it: it goes once the call is answered.
    EXPECT_EQ(Call("create", std::string("{\"uuid\": \"") + UUID + "\"}").json,
              "{\"code\":-1,\"data\":\"Failed to create schedule\"}");
    Run(100);
    EXPECT_EQ(Listed(), 0u);
    EXPECT_EQ(FileTest_Read(path), newer);
}

// A write is checked whole before anything changes: one entry it cannot take
// refuses it, names the entry, and leaves the schedule and its file as they were.
TEST_F(Manager, AWriteWithAnEntryItCannotTakeChangesNothing) {
    ASSERT_EQ(wSchedulesV2_InitializeGlobal(), 0);
    const std::string head = std::string("{\"uuid\": \"") + UUID + "\", \"version\": 2, \"name\": \"Renamed\", \"items\": [";
    const std::string kept = WeekItem("[\"mon\"]", ("[" + Window("08:00:00", "09:00:00") + "]").c_str());
    const std::string good = "{\"uuid\": \"22222222-2222-4333-8444-555555555555\", \"title\": \"Good\", "
                             "\"startDate\": \"2026-12-24\", \"repeat\": {\"type\": \"once\", \"time\": "
                             "{\"start\": \"10:00:00\", \"end\": \"11:00:00\"}}";
    struct Row {
        const char* what;
        std::string items;
        const char* refused; // null: the write is taken
    } rows[] = {
        {"control", good + "}", nullptr},
        {"T date form", good + "}, " + good.substr(0, good.find("2026-12-24")) + "2026-12-24T00:00:00\"}",
         "items[1] startDate is not a date"},
        {"no start date", "{\"title\": \"none\"}", "items[0] no startDate"},
        {"bad end date", good + ", \"endDate\": \"24.12.2026\"}", "items[0] endDate is not a date"},
        {"not an object", good + "}, 7", "items[1] not an object"},
        {"repeated uuid", good + "}, " + good + "}", "items[1] repeats a uuid"},
    };
    const std::string path = std::string("Schedules/") + UUID + ".json";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(Call("create", std::string("{\"uuid\": \"") + UUID + "\", \"name\": \"Plant\"}").code, 0);
        ASSERT_EQ(Call("write", head + kept + "]}").code, 0);
        const std::string before = FileTest_Read(path);
        corerig::Answer a = Call("write", head.substr(0, head.find("Renamed")) + "Other\", \"items\": [" + row.items + "]}");
        if (!row.refused) {
            EXPECT_EQ(a.json, "{\"code\":0,\"data\":{}}");
            EXPECT_NE(FileTest_Read(path), before);
            EXPECT_NE(FileTest_Read(path).find("\"Good\""), std::string::npos);
        } else {
            EXPECT_EQ(a.code, -3);
            EXPECT_EQ(a.data, std::string("\"Failed to write schedule: ") + row.refused + "\"");
            EXPECT_EQ(FileTest_Read(path), before);
            wScheduleV2* schedule = nullptr;
            ASSERT_EQ(wSchedulesV2_GetSchedule(g_wSchedulesV2, UUID, &schedule), 0);
            EXPECT_STREQ(schedule->name.buffer, "Renamed");
            ASSERT_EQ(schedule->items.count, 1);
            EXPECT_STREQ(((wScheduleV2Item*)LinkedList_GetFirst(&schedule->items))->title.buffer, "Week");
        }
        EXPECT_EQ(Call("delete", std::string("{\"uuid\": \"") + UUID + "\"}").code, 0);
    }
}

// A write whose items take several task steps is answered from a later one,
// once its file is on disk; a call sent meanwhile waits behind it and sees it.
TEST_F(Manager, ALargeWriteIsAnsweredLaterAndInOrder) {
    ASSERT_EQ(wSchedulesV2_InitializeGlobal(), 0);
    ASSERT_EQ(Call("create", std::string("{\"uuid\": \"") + UUID + "\"}").code, 0);
    std::string items;
    for (int i = 0; i < 120; i++) {
        std::string item = WeekItem("[\"mon\"]", ("[" + Window("08:00:00", "09:00:00") + "]").c_str());
        char id[40];
        snprintf(id, sizeof id, "11111111-2222-4333-8444-%012d", i);
        item.replace(item.find("11111111-2222-4333-8444-555555555555"), 36, id);
        items += (i ? "," : "") + item;
    }
    rig->now = now;
    corerig::Answer write = rig->Call(CHANNEL, "write",
                                      (std::string("{\"uuid\": \"") + UUID + "\", \"version\": 2, \"name\": \"Big\", \"items\": [" + items + "]}").c_str(),
                                      Trust::Authenticated);
    EXPECT_FALSE(write.sent);
    corerig::Answer read = rig->Call(CHANNEL, "read", (std::string("{\"uuid\": \"") + UUID + "\", \"items\": false}").c_str(),
                                     Trust::Authenticated);
    EXPECT_FALSE(read.sent);
    std::vector<corerig::Answer> answers;
    for (int step = 0; step < 1000 && answers.size() < 2; step++) {
        Run(1);
        WriteBack_Drain();
        rig->now = now;
        corerig::Answer a = rig->Read();
        if (a.sent) answers.push_back(a);
    }
    ASSERT_EQ(answers.size(), 2u) << (answers.empty() ? "" : answers[0].json.substr(0, 200));
    EXPECT_EQ(answers[0].json, "{\"code\":0,\"data\":{}}");
    EXPECT_EQ(answers[1].code, 0);
    EXPECT_NE(answers[1].data.find("\"name\":\"Big\""), std::string::npos) << answers[1].data;
    // The file as the schedule would write it itself, byte for byte.
    wScheduleV2* schedule = nullptr;
    ASSERT_EQ(wSchedulesV2_GetSchedule(g_wSchedulesV2, UUID, &schedule), 0);
    EXPECT_EQ(schedule->items.count, 120);
    wString text;
    ASSERT_EQ(wString_Initialize(&text, wScheduleV2_TextCapacity(schedule)), 0);
    ASSERT_EQ(wScheduleV2_GetData(schedule, true, &text), 0);
    EXPECT_EQ(FileTest_Read(std::string("Schedules/") + UUID + ".json"), std::string(text.buffer, text.length));
    wString_Dispose(&text);
}

// "durable" before the success answer: a write the writer cannot put on
// disk is answered as a refused one, and the work pass writes the file again.
TEST_F(Manager, AWriteIsAnsweredSuccessOnlyOnceOnDisk) {
    ASSERT_EQ(wSchedulesV2_InitializeGlobal(), 0);
    ASSERT_EQ(Call("create", std::string("{\"uuid\": \"") + UUID + "\"}").code, 0);
    const std::string path = std::string("Schedules/") + UUID + ".json";
    const std::string before = FileTest_Read(path);
    g_File_Platform.rename = [](const char*, const char*) { return -1; };
    EXPECT_EQ(Call("write", std::string("{\"uuid\": \"") + UUID + "\", \"version\": 2, \"name\": \"New\"}").json,
              "{\"code\":-3,\"data\":\"Failed to write schedule\"}");
    g_File_Platform.rename = nullptr;
    EXPECT_EQ(FileTest_Read(path), before);
    wScheduleV2* schedule = nullptr;
    ASSERT_EQ(wSchedulesV2_GetSchedule(g_wSchedulesV2, UUID, &schedule), 0);
    EXPECT_TRUE(schedule->needSave);
    Run(1100);
    WriteBack_Drain();
    EXPECT_NE(FileTest_Read(path).find("\"name\":\"New\""), std::string::npos);
}

} // namespace
