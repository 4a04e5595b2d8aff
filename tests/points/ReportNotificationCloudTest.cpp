// The report and notification services through the cloud stand-in: the
// service registry, the virtual manager and the series registry on a core
// whose cloud session CloudSim reaches, calling each service's sub-session as
// the cloud does (encrypted and signed), and over the clear road, where
// nothing may change.
#include "CloudTestRig.h"
#include "FileTestHelpers.h"
#include "TestTimeZone.h"

#include "Libs/Folder.h"
#include "Libs/JSON.h"
#include "core/Scheduler.h"
#include "core/Services.h"
#include "core/portability.h"
#include "points/NotificationService.h"
#include "points/ReportDefinition.h"
#include "points/ReportService.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesRegistry.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

#include <algorithm>
#include <vector>

namespace {

// Drives reports and notifications end to end through a simulated cloud session. Cloud builds the
// core, fixes the wall clock and zone and starts the services, and its destructor takes them down
// in reverse. A service is registered off, so a test calls Enable before its methods answer.
// Requests then go out by channel through Text, Create or the rig, while Named looks straight into
// the virtual manager to see what the engine did to its points. The first test walks both services
// over the encrypted session, the second shows that the unencrypted one is refused.
constexpr char REPORTS[] = "UUID(ae9796d5-a4dd-40d0-aa40-31c2339b97f4)";
constexpr char NOTIFICATIONS[] = "UUID(6eb71068-c92a-44ee-84c8-47803afdd9ab)";
constexpr char REPORTS_DEVICE[] = "eb47c7f2-3080-d254-896d-a17f352b9220";
constexpr char NOTIFICATIONS_DEVICE[] = "791a5eca-ee8c-498b-ea95-73963b17870f";
constexpr char SOURCE[] = "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9";

// Two daily periods give a snapshot two rows, so row index 1 is the newest. The source name "a" is
// what the expression sum(a) refers to.
std::string Report(const char* name) {
    return std::string("{\"name\":\"") + name + "\",\"interval\":\"daily\",\"periods\":2,\"sources\":[{\"id\":\"a\",\"ts\":\"" +
           SOURCE + "\"}],\"columns\":[{\"label\":\"E\",\"expression\":\"sum(a)\"}]}";
}

// The member names of an object, sorted.
std::string Keys(const json_t* object) {
    std::vector<std::string> keys;
    const char* key;
    json_t* value;
    // The cast only drops const for the macro; the object is read, not changed. Sorting makes the
    // result independent of the order in which the service wrote the members.
    jansson_object_foreach((json_t*)object, key, value) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (const std::string& k : keys)
        out += (out.empty() ? "" : " ") + k;
    return out;
}

struct Cloud {
    cloudrig::Rig rig;
    TestTimeZone tz{"CET-1CEST,M3.5.0,M10.5.0/3"}; // after the rig, whose core start clears the zone flag
    // Members are built in declaration order, so this holds the flag as the rig and the zone left
    // it, before the constructor body sets it to 1.
    uint8_t oldIsSet = g_SystemTimeMS_IsSet;

    explicit Cloud(bool encrypted) : rig(cloudrig::Rig::Core, true, encrypted) {
        g_SystemTimeMS_IsSet = 1;
        SchedTestClock::wall = TestTime_UtcMS("2025-02-10T11:00:00Z");
        // The rig may have brought up a scheduler already; a second one is not started over it.
        if (!g_Scheduler) {
            EXPECT_EQ(Scheduler_Initialize(), 0);
        }
        // The reports read series and both services own virtual devices, so the registries and the
        // virtual manager are up before the two services.
        EXPECT_EQ(Services_InitializeGlobal(), 0);
        EXPECT_EQ(TimeSeriesRegistry_Initialize(), 0);
        EXPECT_EQ(VirtualManager_Initialize(), 0);
        EXPECT_EQ(ReportService_Initialize(), 0);
        EXPECT_EQ(NotificationService_Initialize(), 0);
    }
    ~Cloud() {
        // The services go first because they still hold points and series; the registries they use
        // follow, and the scheduler goes last.
        NotificationService_Dispose();
        ReportService_Dispose();
        VirtualManager_Dispose();
        TimeSeriesRegistry_Dispose();
        Services_DisposeGlobal();
        Scheduler_Dispose();
        g_SystemTimeMS_IsSet = oldIsSet;
    }
    bool Enable(Service* service) {
        EXPECT_EQ(Service_Enable(service), 0);
        // Enabling is only a request: started turns 1 while the rig runs, so the caller has to
        // wait here before it calls a method.
        return rig.RunUntil([&] { return service->started == 1; }, 2000);
    }
    std::string Text(const char* channel, const char* method, const std::string& params) {
        cloudrig::Reply r = rig.CallAndWait(channel, method, params.c_str());
        // The whole reply text is returned for exact comparison, and "(none)" keeps a missing
        // answer apart from one with an error code.
        return r.answered ? r.json : "(none)";
    }
    std::string Create(const char* channel, const std::string& params) {
        json_t* a = rig.Answer(channel, "create", params.c_str());
        EXPECT_TRUE(JSON_getBool(a, "data/ok", false, nullptr)) << (a ? jansson_dumps(a, 0) : "(none)");
        // The id is copied into the returned string. A reply without one gives "", which the
        // caller's uuid check rejects.
        return JSON_getString(a, "data/id", "", nullptr);
    }
    VirtualPoint* Named(const char* device, const std::string& name) {
        VirtualDevice* d = nullptr;
        VirtualPoint* p = nullptr;
        // Null means that either the device or the point is missing, so a null result after a
        // delete does not tell which.
        if (VirtualManager_GetDeviceByID(device, &d) != 0) return nullptr;
        return VirtualDevice_GetPoint(d, name.c_str(), &p) == 0 ? p : nullptr;
    }
};

TEST(ReportNotificationCloud, BothServicesThroughTheCloudStandIn) {
    Cloud cloud(true);
    ASSERT_TRUE(cloud.rig.WaitEncrypted());
    EXPECT_EQ(cloud.Text(REPORTS, "list", "{}"), R"({"code":-1})"); // registered off
    ASSERT_TRUE(cloud.Enable(g_ReportService->service));
    ASSERT_TRUE(cloud.Enable(g_NotificationService->service));
    EXPECT_EQ(cloud.Text(REPORTS, "list", "{}"), R"({"code":0,"data":[]})");
    // A request the service cannot dispatch has a negative outer code: -2 without a method, -3 for
    // an unknown one. A method that runs but fails keeps code 0 and reports ok false inside data.
    EXPECT_EQ(cloud.Text(NOTIFICATIONS, "", "{}"), R"({"code":-2,"data":{"ok":false,"error":"Missing 'method'"}})");
    EXPECT_EQ(cloud.Text(NOTIFICATIONS, "send", "{}"), R"({"code":-3,"data":{"ok":false,"error":"Unknown method"}})");

    // A report over an hourly source; its snapshots come at the next passes.
    TimeSeries* source = nullptr;
    ASSERT_GE(TimeSeriesRegistry_Acquire(SOURCE, TIMESERIES_REGISTRY_WRITER, &source), 0);
    // Read once, so both loop bounds stay put if the clock moves. The source gets 3 * 24 = 72
    // hourly values of 1, ending an hour before now.
    const uint64_t now = SchedTestClock::wall;
    ASSERT_EQ(TimeSeries_Create(source, now - 3 * 86400000ULL, 3600000, COMVALUE_FLOAT), 0);
    for (uint64_t t = now - 3 * 86400000ULL; t < now; t += 3600000) {
        ComValue v;
        v.type = COMVALUE_FLOAT;
        v.length = 4;
        float one = 1;
        memcpy(v.content, &one, 4);
        ASSERT_GE(TimeSeries_SetValue(source, &t, &v, 1), 0);
    }
    // One definition is sent wrapped in "definition" and the next one bare; create takes both
    // forms.
    const std::string energy = cloud.Create(REPORTS, "{\"definition\":" + Report("Energy") + "}");
    const std::string water = cloud.Create(REPORTS, Report("Water"));
    ASSERT_TRUE(uuid_Validate(energy.c_str()));
    const std::string out = "reports/output/" + energy;
    // The name is the local start of the current day: 11:00 UTC is 12:00 in the zone, so the day
    // began at 2025-02-10 00:00.
    ASSERT_TRUE(cloud.rig.RunUntil([&] { return FileTest_Exists(out + "/2025-02-10_00-00-00.json"); }, 3000));
    // A later anchor written directly sorts last: "get" carries that one.
    ReportDefinition* d = (ReportDefinition*)g_ReportService->engine->definitions.head->item;
    // 23:00 UTC is midnight of 11 February local time, which gives a file name after the one
    // above. d is the head of the list, the report created first.
    ASSERT_EQ(ReportDefinition_GenerateBoundary(d, TestTime_UtcMS("2025-02-10T23:00:00Z")), 0);
    json_t* got = cloud.rig.Answer(REPORTS, "get", ("{\"id\":\"" + energy + "\"}").c_str());
    EXPECT_STREQ(JSON_getString(got, "data/definition/name", "", nullptr), "Energy");
    EXPECT_STREQ(JSON_getString(jansson_array_get(JSON_getObject(got, "data/output/rows"), 1), "period/start", "", nullptr),
                 "2025-02-11 00:00:00");
    EXPECT_NE(cloud.Named(REPORTS_DEVICE, "reports/Energy/trigger"), nullptr);

    // A trigger written by the cloud to the report's point writes the current snapshot again.
    const uint64_t before = d->lastGenerated;
    json_t* wrote = cloud.rig.Answer("STRING(VirtualDevice)", "point",
                                     (std::string("{\"cmd\":\"write\",\"id\":\"") + REPORTS_DEVICE +
                                      ".reports/Energy/trigger\",\"value\":\"BOOL(True)\"}")
                                         .c_str());
    // The default of 1 makes a missing code fail. Code 0 covers the write alone; the snapshot
    // follows in a later pass, hence the wait.
    EXPECT_EQ(JSON_getInt(wrote, "code", 1, nullptr), 0);
    ASSERT_TRUE(cloud.rig.RunUntil([&] { return d->lastGenerated > before; }, 3000));

    // Delete takes the file, the points and the snapshots of that report only.
    EXPECT_EQ(cloud.Text(REPORTS, "delete", "{\"id\":\"" + energy + "\"}"), R"({"code":0,"data":{"ok":true,"message":"Deleted"}})");
    EXPECT_FALSE(FileTest_Exists("reports/" + energy + ".json"));
    EXPECT_FALSE(FileTest_Exists(out));
    EXPECT_EQ(cloud.Named(REPORTS_DEVICE, "reports/Energy/trigger"), nullptr);
    EXPECT_EQ(cloud.Named(REPORTS_DEVICE, "reports/Energy/lastGenerated"), nullptr);
    EXPECT_TRUE(FileTest_Exists("reports/" + water + ".json"));
    EXPECT_TRUE(FileTest_Exists("reports/output/" + water));
    EXPECT_TRUE(FileTest_Exists("reports/output"));

    // Notifications: create, list, update, get, delete.
    const std::string note = cloud.Create(NOTIFICATIONS, "{\"name\":\"Daily\",\"report\":\"" + water + "\",\"recipients\":[]}");
    EXPECT_NE(cloud.Named(NOTIFICATIONS_DEVICE, "notifications/Daily/lastStatus"), nullptr);
    json_t* list = cloud.rig.Answer(NOTIFICATIONS, "list", "{}");
    EXPECT_EQ(Keys(jansson_array_get(JSON_getObject(list, "data"), 0)),
              "enabled id interval lastSent lastStatus name recipients");
    // The list carries the number of recipients, not the array. The default -1 keeps a missing
    // member from passing as an empty list.
    EXPECT_EQ(JSON_getInt(jansson_array_get(JSON_getObject(list, "data"), 0), "recipients", -1, nullptr), 0);
    EXPECT_EQ(cloud.Text(NOTIFICATIONS, "update", "{\"id\":\"" + note + "\",\"title\":\"T\"}"),
              R"({"code":0,"data":{"ok":true,"message":"Updated"}})");
    json_t* detail = cloud.rig.Answer(NOTIFICATIONS, "get", ("{\"id\":\"" + note + "\"}").c_str());
    // The update sent only the title; the definition read back has it, under the same id.
    EXPECT_STREQ(JSON_getString(detail, "data/definition/title", "", nullptr), "T");
    EXPECT_EQ(JSON_getInt(detail, "data/lastStatus", 1, nullptr), 0);
    EXPECT_EQ(cloud.Text(NOTIFICATIONS, "delete", "{\"id\":\"" + note + "\"}"), R"({"code":0,"data":{"ok":true,"message":"Deleted"}})");
    EXPECT_FALSE(FileTest_Exists("notifications/" + note + ".json"));
    EXPECT_EQ(cloud.Named(NOTIFICATIONS_DEVICE, "notifications/Daily/lastStatus"), nullptr);
    EXPECT_EQ(cloud.Text(NOTIFICATIONS, "get", "{\"id\":\"" + note + "\"}"),
              R"({"code":0,"data":{"ok":false,"error":"Notification not found"}})");
    // The writer role is given back while the registry still exists, before Cloud's destructor
    // disposes of it.
    TimeSeriesRegistry_Release(SOURCE, TIMESERIES_REGISTRY_WRITER);
}

TEST(ReportNotificationCloud, TheClearRoadChangesNothing) {
    Cloud cloud(false);
    // Both services must be running here: a service that is off also answers code -1, which would
    // hide what this test is about.
    ASSERT_TRUE(cloud.Enable(g_ReportService->service));
    ASSERT_TRUE(cloud.Enable(g_NotificationService->service));
    cloud.rig.Run(2000);
    for (const char* channel : {REPORTS, NOTIFICATIONS}) {
        EXPECT_EQ(cloud.Text(channel, "create", Report("Energy")), R"({"code":-1})") << channel;
        // Reading is refused like writing, so not even the list of reports goes out unencrypted.
        EXPECT_EQ(cloud.Text(channel, "list", "{}"), R"({"code":-1})") << channel;
    }
    // The counts are taken from the engines themselves, since a refused reply alone would not
    // prove that nothing was stored.
    EXPECT_EQ(g_ReportService->engine->definitions.count, 0);
    EXPECT_EQ(g_NotificationService->engine->definitions.count, 0);
}

} // namespace
