// The report engine on the point-model rig: its folders and device, the two
// points of a report and what they carry, "get" with the newest snapshot,
// and what "create", "update" and "delete" do to files, points and snapshots.
#include "ReportTestRig.h"

#include "core/ComMessage.h"
#include "points/ReportEngine.h"
#include "points/ReportService.h"

#include <sys/stat.h>

using namespace rrig;

namespace {

constexpr char DEVICE[] = "eb47c7f2-3080-d254-896d-a17f352b9220"; // MD5 of "reports-device"
constexpr char OTHER[] = "c0ffee00-0000-4000-8000-0000000000bb";

class ReportEngineTest : public ReportTest {
  protected:
    void TearDown() override {
        if (holder.engine) ReportEngine_Dispose(holder.engine);
        holder.engine = nullptr;
        ReportTest::TearDown();
    }
    void Start() {
        holder.kind = &g_ReportEngine_Kind;
        ASSERT_EQ(ReportEngine_Initialize(&holder), 0);
        engine = holder.engine;
    }
    int Call(const char* method, const std::string& params, std::string* reply = nullptr, bool authenticated = true) {
        return mrig::EngineCall(ReportEngine_HandleMessage, engine, method, params, reply, authenticated);
    }
    std::string Reply(const char* method, const std::string& params) {
        std::string r;
        EXPECT_EQ(Call(method, params, &r), 0) << method << " " << params;
        return r;
    }
    std::string Created(const std::string& params) { return mrig::ReplyId(Reply("create", params)); }
    VirtualPoint* Named(const std::string& name) { return mrig::DevicePoint(DEVICE, name); }
    void Work(uint64_t wall, uint64_t step = 20) {
        clock.mono += step;
        clock.wall = wall;
        ReportEngine_Work(engine, clock.mono);
        if (WriteBack_Pending() == 0) return;
        WriteBack_Drain(); // the snapshots handed to the writer, collected at the same moment
        ReportEngine_Work(engine, clock.mono);
    }

    ReportService holder;
    ReportEngine* engine = nullptr;
};

TEST_F(ReportEngineTest, StartMakesTheFoldersLoadsAndSetsUpTheDeviceAndPoints) {
    ASSERT_EQ(mkdir("reports", 0755), 0);
    FileTest_Write(std::string("reports/") + ID + ".json", ReportDef());
    FileTest_Write("reports/refused.json", ReportDef("\"columns\":[]", OTHER));
    Test_LogCapture log;
    Start();
    EXPECT_TRUE(FileTest_Exists("reports/output"));
    EXPECT_TRUE(log.contains("ReportEngine: Loaded 1 report(s)")) << log.text;
    EXPECT_TRUE(log.contains("ReportEngine: Failed to parse reports/refused.json (err=-10)")) << log.text;
    EXPECT_TRUE(log.contains((std::string("ReportEngine: VirtualDevice ready (id=") + DEVICE + ")").c_str())) << log.text;
    EXPECT_TRUE(log.contains("Bound report 'Energy' to point 'reports/Energy/trigger'")) << log.text;
    VirtualDeviceModel* model = VirtualManager_GetModel("reports");
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(model->name, "Reports");
    json_t* info = model->get(model->context);
    EXPECT_EQ(vrig::C(info), "{\"description\":\"Auto-generated Reports device\"}");
    jansson_decref(info);
    VirtualPoint* trigger = Named("reports/Energy/trigger");
    VirtualPoint* last = Named("reports/Energy/lastGenerated");
    ASSERT_NE(trigger, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(trigger->direction, VIRTUALPOINT_DIRECTION_INPUT);
    EXPECT_EQ(vrig::S(trigger->value), "BOOL(False)");
    EXPECT_EQ(last->direction, VIRTUALPOINT_DIRECTION_OUTPUT);
    EXPECT_EQ(vrig::S(last->value), "UI64(0)");
    ReportDefinition* d = ReportEngine_FindByID(engine, ID);
    EXPECT_EQ(d->triggerPoint, trigger);
    EXPECT_EQ(d->lastGeneratedPoint, last);

    // A snapshot sets the last-generated point; a trigger on the engine's point writes again.
    const uint64_t now = Utc("2025-02-10 11:00");
    Hourly(SRC_A, now - 40 * DAY, now);
    Work(now);
    EXPECT_EQ(vrig::S(last->value), "UI64(" + std::to_string(now) + ")");
    ComValue on = vrig::V("BOOL(True)");
    ASSERT_EQ(VirtualPoint_WriteValue(trigger, &on), 0);
    Work(now + 3000);
    EXPECT_EQ(d->lastGenerated, now + 3000);
    EXPECT_EQ(vrig::S(last->value), "UI64(" + std::to_string(now + 3000) + ")");
}

TEST_F(ReportEngineTest, MethodsCreateGetUpdateAndDelete) {
    const uint64_t now = Utc("2025-02-10 11:00");
    clock.wall = now;
    Start();
    EXPECT_EQ(Reply("get", std::string("{\"id\":\"") + ID + "\"}"), "{\"error\":\"Report not found\",\"ok\":false}");
    Test_LogCapture log;
    EXPECT_EQ(Reply("create", ReportDef("\"columns\":[]")), "{\"error\":\"Failed to initialize report\",\"ok\":false}");
    EXPECT_FALSE(log.contains("Failed to initialize report (err")) << log.text;

    // Wrapped, with an id of its own that is replaced; no start time is filled in.
    const std::string a = Created("{\"id\":\"x\",\"definition\":" + ReportDef() + "}");
    ASSERT_TRUE(uuid_Validate(a.c_str()));
    EXPECT_NE(a, ID);
    json_t* file = jansson_load_file(("reports/" + a + ".json").c_str(), 0, nullptr);
    EXPECT_STREQ(JSON_getString(file, "id", "", nullptr), a.c_str());
    EXPECT_EQ(jansson_object_get(file, "startTime"), nullptr);
    jansson_decref(file);
    const std::string b = Created(ReportDef("\"name\":\"Water\"", OTHER));

    // Snapshots of a, and one of b that must outlive a's deletion.
    Hourly(SRC_A, now - 400 * DAY, now);
    for (int i = 0; i < 3; i++)
        Work(now + i);
    ReportDefinition* d = ReportEngine_FindByID(engine, a.c_str());
    ASSERT_EQ(ReportDefinition_GenerateBoundary(d, Utc("2024-12-31 23:00")), 0);
    ASSERT_EQ(Snapshots(a.c_str()).size(), 2u);
    ASSERT_EQ(Snapshots(b.c_str()).size(), 1u);
    json_t* got = vrig::J(Reply("get", "{\"id\":\"" + a + "\"}").c_str());
    EXPECT_STREQ(JSON_getString(got, "definition/id", "", nullptr), a.c_str());
    EXPECT_EQ(JSON_getUInt64(got, "lastGenerated", 0, nullptr), now + 2); // the January snapshot, written last
    EXPECT_EQ(jansson_array_size(JSON_getObject(got, "output/rows")), 12u);
    EXPECT_STREQ(JSON_getString(jansson_array_get(JSON_getObject(got, "output/rows"), 11), "period/start", "", nullptr),
                 "2025-02-01 00:00:00"); // the snapshot sorting last, not the one written last
    jansson_decref(got);
    json_t* list = vrig::J(Reply("list", "{}").c_str());
    EXPECT_EQ(vrig::C(jansson_array_get(list, 1)),
              "{\"enabled\":true,\"id\":\"" + b + "\",\"interval\":\"monthly\",\"lastGenerated\":" +
                  std::to_string(now) + ",\"name\":\"Water\",\"periods\":12}");
    jansson_decref(list);

    // Only periods: same points, the snapshots stay; the next snapshot has the new count.
    VirtualPoint* trigger = Named("reports/Energy/trigger");
    EXPECT_EQ(Reply("update", "{\"id\":\"" + a + "\",\"periods\":3}"), "{\"message\":\"Updated\",\"ok\":true}");
    d = ReportEngine_FindByID(engine, a.c_str());
    EXPECT_EQ(d->triggerPoint, trigger);
    EXPECT_FALSE(d->ready);
    EXPECT_EQ(Snapshots(a.c_str()).size(), 2u);
    Work(now + 5000);
    EXPECT_EQ(jansson_array_size(jansson_object_get(SnapshotJson("2025-02-01_00-00-00.json", a.c_str()), "rows")), 3u);
    EXPECT_EQ(jansson_array_size(jansson_object_get(SnapshotJson("2025-01-01_00-00-00.json", a.c_str()), "rows")), 12u);

    // A new name moves the pair.
    EXPECT_EQ(Reply("update", "{\"id\":\"" + a + "\",\"name\":\"Heat\"}"), "{\"message\":\"Updated\",\"ok\":true}");
    EXPECT_EQ(Named("reports/Energy/trigger"), nullptr);
    EXPECT_EQ(Named("reports/Energy/lastGenerated"), nullptr);
    EXPECT_NE(Named("reports/Heat/trigger"), nullptr);
    EXPECT_NE(Named("reports/Heat/lastGenerated"), nullptr);

    // Delete: file, points and snapshots of a; nothing of b.
    EXPECT_EQ(Reply("delete", "{\"id\":\"" + a + "\"}"), "{\"message\":\"Deleted\",\"ok\":true}");
    EXPECT_FALSE(FileTest_Exists("reports/" + a + ".json"));
    EXPECT_FALSE(FileTest_Exists("reports/output/" + a));
    EXPECT_EQ(Named("reports/Heat/trigger"), nullptr);
    EXPECT_EQ(Named("reports/Heat/lastGenerated"), nullptr);
    EXPECT_TRUE(FileTest_Exists("reports/" + b + ".json"));
    EXPECT_EQ(Snapshots(b.c_str()).size(), 1u);
    EXPECT_NE(Named("reports/Water/trigger"), nullptr);
    EXPECT_EQ(Reply("delete", "{\"id\":\"" + a + "\"}"), "{\"error\":\"Report not found\",\"ok\":false}");

    // Changes need an authenticated sender.
    std::string r = "unset";
    for (const char* method : {"create", "update", "delete"}) {
        EXPECT_EQ(Call(method, "{\"id\":\"" + b + "\",\"name\":\"Other\"}", &r, false), -1) << method;
        EXPECT_EQ(r, "");
    }
    EXPECT_TRUE(FileTest_Exists("reports/" + b + ".json"));
    EXPECT_EQ(engine->definitions.count, 1);
}

// A report loaded from a file of another name is updated in that file and
// deleted with it.
TEST_F(ReportEngineTest, UpdateAndDeleteActOnTheFileTheReportCameFrom) {
    ASSERT_EQ(mkdir("reports", 0755), 0);
    FileTest_Write("reports/hand-made.json", ReportDef());
    Start();
    EXPECT_EQ(Reply("update", std::string("{\"id\":\"") + ID + "\",\"periods\":3}"),
              "{\"message\":\"Updated\",\"ok\":true}");
    EXPECT_NE(FileTest_Read("reports/hand-made.json").find("\"periods\": 3"), std::string::npos);
    EXPECT_FALSE(FileTest_Exists(std::string("reports/") + ID + ".json"));
    EXPECT_EQ(Reply("delete", std::string("{\"id\":\"") + ID + "\"}"), "{\"message\":\"Deleted\",\"ok\":true}");
    EXPECT_FALSE(FileTest_Exists("reports/hand-made.json"));
}

// Snapshot names resolve whole seconds: a fixed interval under 1000 ms is
// refused at load (logged, not started), at create and at update (a text
// and code of its own; the old definition and its file stay).
TEST_F(ReportEngineTest, FixedIntervalsUnderASecondAreRefused) {
    ASSERT_EQ(mkdir("reports", 0755), 0);
    FileTest_Write(std::string("reports/") + OTHER + ".json", ReportDef("\"interval\":500", OTHER));
    Test_LogCapture log;
    Start();
    EXPECT_TRUE(log.contains(("ReportEngine: Failed to parse reports/" + std::string(OTHER) + ".json (err=-13)").c_str()))
        << log.text;
    EXPECT_EQ(engine->definitions.count, 0);

    const std::string refused = "{\"code\":-13,\"error\":\"Failed to initialize report: a fixed interval must be "
                                "at least 1000 ms\",\"ok\":false}";
    for (const char* interval : {"1", "999"})
        EXPECT_EQ(Reply("create", ReportDef(std::string("\"interval\":") + interval)), refused) << interval;
    EXPECT_EQ(engine->definitions.count, 0);
    const std::string a = Created(ReportDef("\"interval\":1000"));
    ASSERT_TRUE(uuid_Validate(a.c_str()));
    const std::string saved = FileTest_Read("reports/" + a + ".json");
    EXPECT_EQ(Reply("update", "{\"id\":\"" + a + "\",\"interval\":999}"),
              "{\"code\":-13,\"error\":\"Failed to initialize updated report: a fixed interval must be at least "
              "1000 ms\",\"ok\":false}");
    EXPECT_EQ(ReportEngine_FindByID(engine, a.c_str())->intervalMs, 1000u);
    EXPECT_EQ(FileTest_Read("reports/" + a + ".json"), saved);
    // Other refusals keep the general text.
    EXPECT_EQ(Reply("update", "{\"id\":\"" + a + "\",\"interval\":0}"),
              "{\"error\":\"Failed to initialize updated report\",\"ok\":false}");
}

// Two reports of one name share their points; deleting one lets the other go
// of them first, and its next work pass binds it to new points of the name.
TEST_F(ReportEngineTest, ReportsOfOneNameShareThePointsAndDeletingOneNeverLeavesAFreedPoint) {
    const uint64_t now = Utc("2025-02-10 11:00");
    clock.wall = now;
    ASSERT_EQ(mkdir("reports", 0755), 0);
    FileTest_Write(std::string("reports/") + ID + ".json", ReportDef());
    FileTest_Write(std::string("reports/") + OTHER + ".json", ReportDef("", OTHER));
    Start();
    ReportDefinition* keep = ReportEngine_FindByID(engine, OTHER);
    ASSERT_NE(keep, nullptr);
    ASSERT_NE(ReportEngine_FindByID(engine, ID), nullptr);
    EXPECT_EQ(ReportEngine_FindByID(engine, ID)->triggerPoint, keep->triggerPoint);

    EXPECT_EQ(Reply("delete", std::string("{\"id\":\"") + ID + "\"}"), "{\"message\":\"Deleted\",\"ok\":true}");
    EXPECT_EQ(keep->triggerPoint, nullptr);
    EXPECT_EQ(keep->lastGeneratedPoint, nullptr);
    Hourly(SRC_A, now - 40 * DAY, now);
    Work(now);
    VirtualPoint* last = Named("reports/Energy/lastGenerated");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(keep->lastGeneratedPoint, last);
    EXPECT_EQ(keep->triggerPoint, Named("reports/Energy/trigger"));
    EXPECT_EQ(vrig::S(last->value), "UI64(" + std::to_string(now) + ")");
}

} // namespace
