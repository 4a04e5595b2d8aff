// The AdvancedSchedule block in a logic run by the scheduler, with the core's
// cloud session joined to the cloud stand-in, which edits the schedule
// through "STRING(wSchedulesV2)" as users do: the manager made on the first
// tick, the schedule opened on the next, items mirrored, "Disabled", the
// output names, a second block of the same UUID, and the holder rule
// against a cloud "delete".
#include "CloudTestRig.h"
#include "LogicBlockRig.h"
#include "ScheduleTestHelpers.h"

#include "Libs/JSON.h"
#include "logics/Logic.h"
#include "logics/wScheduleV2.h"
#include "logics/wSchedulesV2.h"

#include <string>

using namespace schedtest;

namespace {

constexpr char CHANNEL[] = "STRING(wSchedulesV2)";
constexpr char U[] = "6f1d8e2a-3b4c-4d5e-8f60-718293a4b5c6";
constexpr char LONG_NAME[] = "Circulation pump of the east wing, floor 2"; // 42 bytes

struct ScheduleBlock : ::testing::Test {
    TestTimeZone tz{TZ_DEFAULT};
    cloudrig::Rig cloud{cloudrig::Rig::Core, true, true};
    LogicBlockRig rig{false}; // the cloud rig owns the scheduler; it runs the logic's task too
    void SetUp() override {
        SchedTestClock::wall = (uint64_t)Local("2024-01-01 12:30:00") * 1000;
        ASSERT_TRUE(cloud.WaitEncrypted());
    }
    void TearDown() override {
        rig.Unload();
        wSchedulesV2_DisposeGlobal();
    }
    std::string Answer(const char* method, const std::string& params) {
        json_t* a = cloud.Answer(CHANNEL, method, params.c_str());
        if (!a) return "(none)";
        char* text = jansson_dumps(a, JSON_COMPACT | JSON_SORT_KEYS);
        std::string s = text ? text : "";
        jansson_free_text(text);
        return s;
    }
    // An item from 12:00 today to 13:00 tomorrow switching "Pump".
    std::string WriteItem(const char* uuid = U) {
        return Answer("write", std::string("{\"uuid\": \"") + uuid +
                                   "\", \"version\": 2, \"items\": [{\"uuid\": "
                                   "\"bbbbbbbb-0000-4000-8000-000000000002\", \"title\": \"Morning heat\", "
                                   "\"startDate\": \"2024-01-01\", \"endDate\": \"2024-01-02\", \"outputs\": "
                                   "[\"Pump\"], \"repeat\": {\"type\": \"once\", \"time\": {\"start\": \"12:00:00\", "
                                   "\"end\": \"13:00:00\"}}}]}");
    }
    static std::string Block(const char* uuid, int id = 1, const char* blockUuid = RIG_BLOCK_UUID) {
        return std::string("{\"id\": ") + std::to_string(id) + ", \"type\": 801, \"uuid\": \"" + blockUuid +
               "\", \"constant\": {\"UUID\": \"" + uuid + "\", \"Name\": \"Heating\", \"Output1\": \"Pump\", " +
               "\"Output2\": \"Fan\", \"Output3\": \"" + LONG_NAME + "\"}}";
    }
    // Every output at "no next item".
    void ExpectNothingNext(LogicBlockRig& r) {
        EXPECT_EQ(r.OutBool("Active"), 0);
        for (const char* name : {"TimeToNext", "TimeToEnd", "NextStart", "NextEnd"})
            EXPECT_EQ(r.OutDec(name), -1) << name;
        EXPECT_EQ(r.OutDec("Value"), 0);
        EXPECT_EQ(r.OutDec("NextOutput"), 0);
        EXPECT_EQ(r.OutStr("NextTitle"), "");
        for (int i = 1; i <= 8; i++)
            EXPECT_EQ(r.OutBool(("Output" + std::to_string(i)).c_str()), 0) << i;
    }
};

TEST_F(ScheduleBlock, OpensMirrorsAndDisables) {
    ASSERT_EQ(g_wSchedulesV2, nullptr);
    ASSERT_EQ(rig.Load(Block(U)), 0);
    EXPECT_EQ(rig.block->divider, 1);
    EXPECT_TRUE(rig.log.contains((">Output3 = \"" + std::string(LONG_NAME, 32) + "\"").c_str())) << rig.log.text;
    // The first tick makes the manager, the next one (a second later) opens
    // the schedule "<logic full name>/<Name>".
    ASSERT_TRUE(cloud.RunUntil([] { return g_wSchedulesV2 != nullptr; }, 500));
    EXPECT_EQ(g_wSchedulesV2->schedules.count, 0);
    ASSERT_TRUE(cloud.RunUntil([] { return g_wSchedulesV2->schedules.count == 1; }, 1500));
    wScheduleV2* schedule = (wScheduleV2*)LinkedList_GetFirst(&g_wSchedulesV2->schedules);
    EXPECT_STREQ(schedule->name.buffer, "Rig/Heating");
    EXPECT_STREQ(schedule->uuid.text, U);
    EXPECT_EQ(schedule->holders, 1u);
    // Its file is read by the task steps that follow; meanwhile the outputs stay as before the open.
    EXPECT_EQ(schedule->load, wScheduleV2_Loading);
    EXPECT_EQ(rig.OutDec("TimeToNext"), 0);
    ASSERT_TRUE(cloud.RunUntil([&] { return schedule->load == wScheduleV2_Loaded; }, 500));
    EXPECT_TRUE(FileTest_Exists(std::string("Schedules/") + U + ".json"));

    // The output names as the schedule keeps them, the long one cut to 32 bytes.
    json_t* read = cloud.Answer(CHANNEL, "read", (std::string("{\"uuid\": \"") + U + "\", \"items\": false}").c_str());
    ASSERT_NE(read, nullptr);
    json_t* outputs = JSON_getObject(read, "data/outputs");
    EXPECT_STREQ(jansson_string_value(jansson_array_get(outputs, 0)), "Pump");
    EXPECT_STREQ(jansson_string_value(jansson_array_get(outputs, 2)), std::string(LONG_NAME, 32).c_str());

    // No items.
    cloud.Run(2000);
    ExpectNothingNext(rig);

    // An item written through the session: running now.
    ASSERT_EQ(WriteItem(), "{\"code\":0,\"data\":{}}");
    cloud.Run(2000);
    const int64_t end = Local("2024-01-02 13:00:00");
    EXPECT_EQ(rig.OutBool("Active"), 1);
    EXPECT_EQ(rig.OutDec("TimeToNext"), 0);
    EXPECT_EQ(rig.OutDec("NextStart"), (double)Local("2024-01-01 12:00:00"));
    EXPECT_EQ(rig.OutDec("NextEnd"), (double)end);
    EXPECT_NEAR(rig.OutDec("TimeToEnd"), (double)(end - (int64_t)(SchedTestClock::wall / 1000)), 1.0);
    EXPECT_EQ(rig.OutStr("NextTitle"), "Morning heat");
    EXPECT_EQ(rig.OutBool("Output1"), 1);
    EXPECT_EQ(rig.OutBool("Output2"), 0);
    const double toEnd = rig.OutDec("TimeToEnd");
    cloud.Run(5000);
    EXPECT_NEAR(rig.OutDec("TimeToEnd"), toEnd - 5, 1.0) << "counting down";

    // "Disabled" clears everything; false again resumes.
    uint8_t& disabled = rig.Bool("Disabled");
    disabled = 1;
    cloud.Run(2500);
    EXPECT_TRUE(schedule->disabled);
    ExpectNothingNext(rig);
    disabled = 0;
    cloud.Run(2500);
    EXPECT_EQ(rig.OutBool("Active"), 1);
    EXPECT_EQ(rig.OutBool("Output1"), 1);

    // The cloud cannot delete a schedule a block holds; the block goes on.
    EXPECT_EQ(Answer("delete", std::string("{\"uuid\": \"") + U + "\"}"),
              "{\"code\":-3,\"data\":\"Schedule in use\"}");
    cloud.Run(2000);
    EXPECT_EQ(rig.OutBool("Output1"), 1);

    // The block's disposal gives its hold back: the record goes, the file stays.
    rig.Unload();
    EXPECT_EQ(g_wSchedulesV2->schedules.count, 0);
    EXPECT_TRUE(FileTest_Exists(std::string("Schedules/") + U + ".json"));
    EXPECT_EQ(Answer("delete", std::string("{\"uuid\": \"") + U + "\"}"),
              "{\"code\":-2,\"data\":\"Schedule not found\"}");

    // Loaded again, the block finds the items in the schedule's file.
    ASSERT_EQ(rig.Load(Block(U)), 0);
    cloud.Run(3000);
    EXPECT_EQ(rig.OutStr("NextTitle"), "Morning heat");
    EXPECT_EQ(rig.OutBool("Output1"), 1);
}

// Two blocks of one UUID: the second to open logs the error once and stays
// at its creation values; the first keeps working; each hold goes back once.
TEST_F(ScheduleBlock, SecondBlockOfTheSameUuidStaysInert) {
    ASSERT_EQ(wSchedulesV2_InitializeGlobal(), 0); // both open on the first tick, in list order
    const std::string doc = std::string("{\"version\": 3, \"id\": \"") + RIG_LOGIC_ID + "\", \"name\": \"Rig\", " +
                            "\"block\": [" + Block(U, 1) + ", " +
                            Block(U, 2, "1a2b3c4d-0000-4000-8000-00000000b002") + "]}";
    ASSERT_EQ(rig.LoadDocument(doc), 0);
    LogicBlock* first = Logic_GetBlock(rig.logic, 1);
    LogicBlock* second = Logic_GetBlock(rig.logic, 2);
    ASSERT_TRUE(first && second);
    cloud.Run(1000);
    ASSERT_EQ(g_wSchedulesV2->schedules.count, 1);
    wScheduleV2* schedule = (wScheduleV2*)LinkedList_GetFirst(&g_wSchedulesV2->schedules);
    EXPECT_EQ(schedule->holders, 1u) << "the refused block's hold went back";
    EXPECT_TRUE(rig.log.contains("{ERR}{AdvancedSchedule} Failed to initialize new wSchedulesV2! Errorcode: 1"));
    ASSERT_EQ(WriteItem(), "{\"code\":0,\"data\":{}}");
    rig.log.clear();
    cloud.Run(3000);
    EXPECT_FALSE(rig.log.contains("Failed to initialize")) << "logged once";

    auto out = [](LogicBlock* b, const char* kind, const char* name) {
        void* at = nullptr;
        EXPECT_TRUE(LogicBlock_GetOutput(b, kind, name, &at)) << name;
        return at;
    };
    EXPECT_EQ(*(uint8_t*)out(first, "BOOL", "Active"), 1);
    EXPECT_EQ(*(uint8_t*)out(first, "BOOL", "Output1"), 1);
    // The second keeps its creation values (zeros, not the "nothing next" -1s).
    EXPECT_EQ(*(uint8_t*)out(second, "BOOL", "Active"), 0);
    EXPECT_EQ(*(uint8_t*)out(second, "BOOL", "Output1"), 0);
    EXPECT_EQ(*(double*)out(second, "DEC", "TimeToNext"), 0);
    EXPECT_EQ(*(double*)out(second, "DEC", "NextStart"), 0);

    rig.Unload();
    EXPECT_EQ(g_wSchedulesV2->schedules.count, 0) << "freed once, by the holder";
}

// A schedule the cloud created (open, held by no block) is the block's to take.
TEST_F(ScheduleBlock, TakesAScheduleOnlyTheCloudOpened) {
    ASSERT_EQ(wSchedulesV2_InitializeGlobal(), 0);
    EXPECT_EQ(Answer("create", std::string("{\"uuid\": \"") + U + "\", \"name\": \"From the cloud\", \"outputs\": [\"Pump\"]}"),
              std::string("{\"code\":0,\"data\":{\"name\":\"From the cloud\",\"uuid\":\"") + U + "\"}}");
    ASSERT_EQ(WriteItem(), "{\"code\":0,\"data\":{}}");
    ASSERT_EQ(rig.Load(Block(U)), 0);
    cloud.Run(3000);
    EXPECT_FALSE(rig.log.contains("Failed to initialize"));
    EXPECT_EQ(rig.OutBool("Output1"), 1);
    EXPECT_EQ(Answer("delete", std::string("{\"uuid\": \"") + U + "\"}"),
              "{\"code\":-3,\"data\":\"Schedule in use\"}");
}

// A file that is not a schedule fails the open for good: logged with -1, inert.
TEST_F(ScheduleBlock, UnreadableScheduleFileLeavesTheBlockInert) {
    ASSERT_EQ(wSchedulesV2_InitializeGlobal(), 0);
    FileTest_Write(std::string("Schedules/") + U + ".json", "[1, 2");
    ASSERT_EQ(rig.Load(Block(U)), 0);
    cloud.Run(3000);
    EXPECT_TRUE(rig.log.contains("Failed to initialize new wSchedulesV2! Errorcode: -1"));
    EXPECT_EQ(g_wSchedulesV2->schedules.count, 0);
    EXPECT_EQ(rig.OutDec("TimeToNext"), 0);
    EXPECT_EQ(FileTest_Read(std::string("Schedules/") + U + ".json"), "[1, 2") << "left untouched";
}

} // namespace
