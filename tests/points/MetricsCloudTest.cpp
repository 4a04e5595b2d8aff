// The metrics service through the cloud stand-in: the service registry, the
// virtual manager and the series registry on a core whose cloud session
// CloudSim reaches, calling the service's sub-session as the cloud does
// (encrypted and signed), and over the clear road.
#include "CloudTestRig.h"
#include "FileTestHelpers.h"
#include "TestTimeZone.h"

#include "Libs/JSON.h"
#include "core/Scheduler.h"
#include "core/Services.h"
#include "core/portability.h"
#include "points/MetricsDefinition.h"
#include "points/MetricsService.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesRegistry.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

#include <sys/stat.h>

namespace {

// Service calls made by Answer and Text go to CHANNEL, while Named looks its points up under
// DEVICE. SOURCE is the one series each definition here reads, and the first create also sends it
// as an id.
constexpr char CHANNEL[] = "UUID(d6e86843-9806-4f5d-8dca-a9db067be64d)";
constexpr char DEVICE[] = "2ba3b4e2-0900-e33c-222c-78ff50708b33";
constexpr char SOURCE[] = "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9";

// Builds a definition with neither id nor interval, so whatever the service reports for those two
// it has supplied itself. The arguments are pasted in unescaped and must not hold a quote or a
// backslash.
std::string Definition(const char* name, const char* expression = "sum(a)") {
    return std::string("{\"name\":\"") + name + "\",\"sources\":[{\"id\":\"a\",\"source\":\"" + SOURCE +
           "\"}],\"expression\":\"" + expression + "\"}";
}

// Brings up a core with the registries, the virtual manager and the metrics service on it. The
// destructor body runs before the members are destroyed, so the service and registries go down
// while the rig is still alive.
struct CloudMetrics {
    cloudrig::Rig rig;
    TestTimeZone tz{"CET-1CEST,M3.5.0,M10.5.0/3"}; // after the rig, whose core start clears the zone flag
    // Member initializers run in declaration order and before the constructor body, so this takes
    // the flag as the rig left it, before the body sets it to 1.
    uint8_t oldIsSet = g_SystemTimeMS_IsSet;

    explicit CloudMetrics(bool encrypted) : rig(cloudrig::Rig::Core, true, encrypted) {
        g_SystemTimeMS_IsSet = 1;
        // 10:07 UTC is 11:07 in the zone set above. Floored to a quarter of an hour it gives the
        // 11:00:00 that the create checks expect as start time.
        SchedTestClock::wall = TestTime_UtcMS("2024-03-05T10:07:00Z");
        if (!g_Scheduler) {
            EXPECT_EQ(Scheduler_Initialize(), 0);
        }
        EXPECT_EQ(Services_InitializeGlobal(), 0);
        EXPECT_EQ(TimeSeriesRegistry_Initialize(), 0);
        EXPECT_EQ(VirtualManager_Initialize(), 0);
        EXPECT_EQ(MetricsService_Initialize(), 0);
        // A repeated call answers 1 instead of 0, so a caller can tell that the service was
        // already set up.
        EXPECT_EQ(MetricsService_Initialize(), 1);
    }
    // Undoes the constructor in reverse order: the metrics service first, as it was set up on top
    // of the others, and the scheduler last.
    ~CloudMetrics() {
        MetricsService_Dispose();
        VirtualManager_Dispose();
        TimeSeriesRegistry_Dispose();
        Services_DisposeGlobal();
        Scheduler_Dispose();
        g_SystemTimeMS_IsSet = oldIsSet;
    }
    Service* service() { return g_MetricsService ? g_MetricsService->service : nullptr; }
    // Enabling only asks for the start. The service counts as running once started turns 1, which
    // happens while the rig runs, so callers must check the result before they use the engine.
    bool Enable() {
        EXPECT_EQ(Service_Enable(service()), 0);
        return rig.RunUntil([&] { return service()->started == 1; }, 2000);
    }
    // Gives the parsed reply, for checks on single members. Text gives the reply as it was sent,
    // for comparing it whole.
    json_t* Answer(const char* method, const std::string& params) {
        return rig.Answer(CHANNEL, method, params.c_str());
    }
    // A call without a reply yields "(none)", which no JSON reply equals, so silence shows up as a
    // plain mismatch.
    std::string Text(const char* method, const std::string& params) {
        cloudrig::Reply r = rig.CallAndWait(CHANNEL, method, params.c_str());
        return r.answered ? r.json : "(none)";
    }
    // A missing code reads as 1 and a missing ok as false, so an incomplete reply fails here. A
    // missing id comes back as "", which the caller's uuid_Validate check catches.
    std::string Create(const std::string& params) {
        json_t* a = Answer("create", params);
        EXPECT_EQ(JSON_getInt(a, "code", 1, nullptr), 0);
        EXPECT_TRUE(JSON_getBool(a, "data/ok", false, nullptr)) << (a ? jansson_dumps(a, 0) : "(none)");
        return JSON_getString(a, "data/id", "", nullptr);
    }
    // Gives nullptr both for an unknown device and for an unknown point. A check that a name is
    // gone therefore means more beside one that finds another name on the same device.
    VirtualPoint* Named(const std::string& name) {
        VirtualDevice* device = nullptr;
        VirtualPoint* point = nullptr;
        if (VirtualManager_GetDeviceByID(DEVICE, &device) != 0) return nullptr;
        return VirtualDevice_GetPoint(device, name.c_str(), &point) == 0 ? point : nullptr;
    }
};

TEST(MetricsCloud, TheMethodsThroughTheCloudStandIn) {
    CloudMetrics cloud(true);
    ASSERT_TRUE(cloud.rig.WaitEncrypted());
    // Registered off: a call to the stopped service is -1 without reply data.
    EXPECT_EQ(cloud.Text("list", "{}"), R"({"code":-1})");
    ASSERT_TRUE(cloud.Enable());
    ASSERT_NE(g_MetricsService->engine, nullptr);

    EXPECT_EQ(cloud.Text("list", "{}"), R"({"code":0,"data":[]})");
    // Two levels of failure: a call without a usable method has a negative outer code, while a
    // method that ran and refused answers code 0 with ok false, as "Metric not found" does below.
    EXPECT_EQ(cloud.Text("", "{}"), R"({"code":-2,"data":{"ok":false,"error":"Missing 'method'"}})");
    EXPECT_EQ(cloud.Text("rename", "{}"), R"({"code":-3,"data":{"ok":false,"error":"Unknown method"}})");

    // create, with and without the "definition" wrapper: a new id, the start time set.
    const std::string a = cloud.Create("{\"id\":\"" + std::string(SOURCE) + "\",\"definition\":" + Definition("Energy") + "}");
    const std::string b = cloud.Create(Definition("Water", "max(a)"));
    ASSERT_TRUE(uuid_Validate(a.c_str()));
    ASSERT_TRUE(uuid_Validate(b.c_str()));
    // The first create carried SOURCE as its id; the service must give its own id and not take the
    // one it was sent.
    EXPECT_NE(a, SOURCE);
    for (const std::string& id : {a, b}) {
        json_t* file = jansson_load_file(("metrics/" + id + ".json").c_str(), 0, nullptr);
        EXPECT_STREQ(JSON_getString(file, "startTime", "", nullptr), "2024-03-05 11:00:00");
        EXPECT_STREQ(JSON_getString(file, "id", "", nullptr), id.c_str());
        jansson_decref(file);
    }
    EXPECT_NE(cloud.Named("metrics/Energy/live"), nullptr);
    EXPECT_NE(cloud.Named("metrics/Energy/trigger"), nullptr);
    EXPECT_NE(cloud.Named("metrics/Water/live"), nullptr);

    json_t* list = cloud.Answer("list", "{}");
    EXPECT_EQ(JSON_getInt(list, "code", 1, nullptr), 0);
    ASSERT_EQ(jansson_array_size(JSON_getObject(list, "data")), 2u);
    EXPECT_STREQ(JSON_getString(jansson_array_get(JSON_getObject(list, "data"), 0), "name", "", nullptr), "Energy");
    // No interval was sent, so this is the default of 15 minutes: 15 * 60000 = 900000.
    EXPECT_EQ(JSON_getInt(jansson_array_get(JSON_getObject(list, "data"), 0), "interval", 0, nullptr), 900000);

    // get: the definition, no history while the output holds nothing; upper case is another id.
    json_t* got = cloud.Answer("get", "{\"id\":\"" + a + "\",\"history\":20000}");
    EXPECT_EQ(JSON_getInt(got, "code", 1, nullptr), 0);
    EXPECT_STREQ(JSON_getString(got, "data/definition/name", "", nullptr), "Energy");
    std::string upper = a;
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (char& c : upper)
        c = (char)toupper((unsigned char)c);
    EXPECT_EQ(cloud.Text("get", "{\"id\":\"" + upper + "\"}"), R"({"code":0,"data":{"ok":false,"error":"Metric not found"}})");
    EXPECT_EQ(cloud.Text("get", "{}"), R"({"code":0,"data":{"ok":false,"error":"Missing 'id'"}})");

    // update: an expression keeps the points, a name moves them.
    VirtualPoint* live = cloud.Named("metrics/Energy/live");
    EXPECT_EQ(cloud.Text("update", "{\"id\":\"" + a + "\",\"expression\":\"min(a)\"}"),
              R"({"code":0,"data":{"ok":true,"message":"Updated"}})");
    // Comparing pointers shows that the point object itself was kept, not replaced by a new one
    // with the same name.
    EXPECT_EQ(cloud.Named("metrics/Energy/live"), live);
    EXPECT_EQ(cloud.Text("update", "{\"id\":\"" + a + "\",\"name\":\"Heat\"}"),
              R"({"code":0,"data":{"ok":true,"message":"Updated"}})");
    EXPECT_EQ(cloud.Named("metrics/Energy/live"), nullptr);
    EXPECT_NE(cloud.Named("metrics/Heat/live"), nullptr);
    EXPECT_NE(cloud.Named("metrics/Heat/trigger"), nullptr);

    // delete: file, points and output series.
    MetricsDefinition* d = nullptr;
    for (LinkedList_Node* n = g_MetricsService->engine->definitions.head; n; n = n->next)
        if (std::string(((MetricsDefinition*)n->item)->id.text) == b) d = (MetricsDefinition*)n->item;
    ASSERT_NE(d, nullptr);
    // Opening the output creates the series file, so that the delete below has a file to remove.
    // The path is copied out first, because d must not be read after the delete.
    ASSERT_EQ(MetricsDefinition_OpenOutput(d), 0);
    const std::string series = std::string("TS/") + d->outputUuid.text + ".ts";
    ASSERT_TRUE(FileTest_Exists(series));
    EXPECT_EQ(cloud.Text("delete", "{\"id\":\"" + b + "\"}"), R"({"code":0,"data":{"ok":true,"message":"Deleted"}})");
    EXPECT_FALSE(FileTest_Exists("metrics/" + b + ".json"));
    EXPECT_FALSE(FileTest_Exists(series));
    EXPECT_EQ(cloud.Named("metrics/Water/live"), nullptr);
    EXPECT_EQ(cloud.Text("delete", "{\"id\":\"" + b + "\"}"), R"({"code":0,"data":{"ok":false,"error":"Metric not found"}})");

    // Disabled again: stopped, -1; the device and its points stay with the manager.
    EXPECT_EQ(Service_Disable(cloud.service()), 0);
    // As with enabling, the stop completes only while the rig runs.
    ASSERT_TRUE(cloud.rig.RunUntil([&] { return cloud.service()->started == 0; }, 2000));
    EXPECT_EQ(g_MetricsService->engine, nullptr);
    EXPECT_EQ(cloud.Text("list", "{}"), R"({"code":-1})");
    EXPECT_NE(cloud.Named("metrics/Heat/live"), nullptr);
}

// Same service on a session without encryption. It is enabled and running, so the -1 replies here
// come from the road and not from a stopped service as in the test above.
TEST(MetricsCloud, TheClearRoadChangesNothing) {
    CloudMetrics cloud(false);
    ASSERT_TRUE(cloud.Enable());
    cloud.rig.Run(2000);
    EXPECT_EQ(cloud.Text("create", Definition("Energy")), R"({"code":-1})");
    EXPECT_EQ(cloud.Text("list", "{}"), R"({"code":-1})");
    struct stat st;
    ASSERT_EQ(stat("metrics", &st), 0);
    // The engine exists and holds no definition: the refused create left nothing in memory.
    EXPECT_EQ(g_MetricsService->engine->definitions.count, 0);
}

} // namespace
