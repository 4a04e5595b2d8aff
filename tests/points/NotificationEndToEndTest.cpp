// The controller program with a report and a notification against the cloud
// stand-in program, over TCP on 127.0.0.1 with the real clock: the device's
// folder holds its keys, both services enabled, a daily report over an
// hourly series and a notification naming it; a fake time server sets the
// clock. Once the report has written its snapshot, the stand-in writes the
// notification's trigger point as the cloud does, and the two messages the
// authentication side receives are compared with a golden HTML file (the
// times in them, which follow the real clock, are masked).
#include "CloudSimProcess.h"
#include "FileTestHelpers.h"
#include "ProcessTestHelpers.h"
#include "ReportTestRig.h"
#include "wcom/AuthRig.h"

#include "Libs/Folder.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesRegistry.h"

#include <regex>

using namespace cloudrig;

namespace {

constexpr char REPORT[] = "c0ffee00-0000-4000-8000-0000000000aa";
constexpr char NOTE[] = "dddddddd-0000-4000-8000-0000000000aa";
constexpr char SERIES[] = "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9";
constexpr char NOTIFICATIONS_DEVICE[] = "791a5eca-ee8c-498b-ea95-73963b17870f";
constexpr char R1[] = "11111111-aaaa-4bbb-8ccc-000000000001";
constexpr char R2[] = "11111111-aaaa-4bbb-8ccc-000000000002";

// The device's folder: settings, keys, the two services, a series with four
// days of hourly ones up to now, the report and the notification.
void PrepareDevice(const std::string& dir, const std::string& cloudDir, uint16_t cloudPort) {
    FileTest_Write(dir + "/config.json",
                   "{\"cloud\":{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(cloudPort) +
                       "},\"timezone\":{\"TZ\":\"UTC0\"}}");
    authrig::InstallControllerKeys(dir, cloudDir);
    for (const char* service : {"ae9796d5-a4dd-40d0-aa40-31c2339b97f4", "6eb71068-c92a-44ee-84c8-47803afdd9ab"}) {
        Folder_CreateRecursive((dir + "/apps/" + service).c_str());
        FileTest_Write(dir + "/apps/" + service + "/config.json", "{\"version\":1,\"enabled\":true,\"app\":{}}");
    }
    Folder_CreateRecursive((dir + "/reports").c_str());
    FileTest_Write(dir + "/reports/" + REPORT + ".json",
                   std::string("{\"id\":\"") + REPORT + "\",\"name\":\"Energy\",\"interval\":\"daily\",\"periods\":3,"
                   "\"sources\":[{\"id\":\"a\",\"ts\":\"" + SERIES + "\"}],\"columns\":[{\"label\":\"Energy\",\"unit\":"
                   "\"kWh\",\"expression\":\"sum(a)\"},{\"label\":\"Mean\",\"expression\":\"avg(a)\"}]}");
    Folder_CreateRecursive((dir + "/notifications").c_str());
    FileTest_Write(dir + "/notifications/" + NOTE + ".json",
                   std::string("{\"id\":\"") + NOTE + "\",\"name\":\"Mail\",\"report\":\"" + REPORT +
                       "\",\"interval\":\"yearly\",\"title\":\"Report {report} ({generated})\",\"message\":"
                       "\"Daily <b>{report}</b>\",\"recipients\":[\"" + R1 + "\",\"" + R2 + "\"]}");
    // The series, written as its writer would, in the device's folder.
    char cwd[4096];
    std::string old = getcwd(cwd, sizeof cwd) ? cwd : ".";
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(TimeSeriesRegistry_Initialize(), 0);
    TimeSeries* series = nullptr;
    ASSERT_GE(TimeSeriesRegistry_Acquire(SERIES, TIMESERIES_REGISTRY_WRITER, &series), 0);
    const uint64_t now = SystemTimeMS() / rrig::HOUR * rrig::HOUR;
    ASSERT_EQ(TimeSeries_Create(series, now - 4 * rrig::DAY, rrig::HOUR, COMVALUE_FLOAT), 0);
    for (uint64_t t = now - 4 * rrig::DAY; t <= now + rrig::HOUR; t += rrig::HOUR) {
        ComValue v = mrig::Float(1);
        uint64_t at = t;
        ASSERT_GE(TimeSeries_SetValue(series, &at, &v, 1), 0);
    }
    TimeSeriesRegistry_Release(SERIES, TIMESERIES_REGISTRY_WRITER);
    TimeSeriesRegistry_Dispose();
    ASSERT_EQ(chdir(old.c_str()), 0);
}

std::string Masked(const std::string& text) {
    static const std::regex time("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}(:[0-9]{2})?");
    return std::regex_replace(text, time, "<time>");
}

} // namespace

TEST(NotificationEndToEnd, TheControllerMailsTheReportTableThroughTheCloudStandIn) {
    ORMU_REQUIRE_NETNS();
    if (!BothProgramsBuilt()) GTEST_SKIP() << "the controller or the cloud stand-in is not built";
    ProgramFolders dirs("notifye2e");
    const std::string &cloudDir = dirs.cloudDir, &deviceDir = dirs.deviceDir;
    {
        StandIn cloud;
        ASSERT_TRUE(cloud.Start(cloudDir, 0));
        PrepareDevice(deviceDir, cloudDir, cloud.port);
        ControllerProcess controller;
        ASSERT_TRUE(controller.Start(deviceDir));

        // The encrypted session, the clock set by the cloud, the report's first snapshot.
        auto pump = [&](uint64_t ms, auto done) {
            for (uint64_t until = SystemMonotonicMS() + ms; SystemMonotonicMS() < until;) {
                cloud.Read(10);
                if (done()) return true;
            }
            return done();
        };
        size_t before = cloud.answers.size();
        cloud.Send("wait encrypted 60000");
        ASSERT_TRUE(pump(62000, [&] { return cloud.answers.size() > before; }))
            << FileTest_Read(deviceDir + "/controller.log").substr(0, 20000);
        ASSERT_TRUE(JSON_getBool(cloud.answers[before], "ok", false, nullptr));
        before = cloud.answers.size();
        cloud.Send("utc");
        ASSERT_TRUE(pump(5000, [&] { return cloud.answers.size() > before; }));
        ASSERT_TRUE(JSON_getBool(cloud.answers[before], "ok", false, nullptr));
        const std::string output = deviceDir + "/reports/output/" + REPORT;
        ASSERT_TRUE(pump(20000, [&] { return Folder_Exists(output.c_str()) && !Folder_isEmpty(output.c_str()); }))
            << FileTest_Read(deviceDir + "/controller.log").substr(0, 20000);

        // The device's session with the authentication side comes up on its own
        // time; mail sent before it is encrypted would go in the clear.
        auto authEncrypted = [&] {
            before = cloud.answers.size();
            cloud.Send("status");
            if (!pump(2000, [&] { return cloud.answers.size() > before; })) return false;
            return JSON_getInt(cloud.answers[before], "authEncrypted", 0, nullptr) > 0;
        };
        ASSERT_TRUE(pump(20000, authEncrypted)) << FileTest_Read(deviceDir + "/controller.log").substr(0, 20000);

        // The cloud writes the trigger; one message per recipient reaches the authentication side.
        before = cloud.answers.size();
        cloud.Send(std::string("write ") + NOTIFICATIONS_DEVICE + ".notifications/Mail/trigger BOOL(True)");
        ASSERT_TRUE(pump(10000, [&] { return cloud.answers.size() > before; }));
        EXPECT_EQ(JSON_getInt(cloud.answers[before], "code", 1, nullptr), 0);
        ASSERT_TRUE(pump(15000, [&] { return cloud.Events("notification").size() >= 2; }))
            << FileTest_Read(deviceDir + "/controller.log").substr(0, 20000);
        std::vector<json_t*> mails = cloud.Events("notification");
        ASSERT_EQ(mails.size(), 2u);
        EXPECT_EQ(corerig::Compact(jansson_object_get(mails[0], "recipients")), std::string("[\"") + R1 + "\"]");
        EXPECT_EQ(corerig::Compact(jansson_object_get(mails[1], "recipients")), std::string("[\"") + R2 + "\"]");
        for (json_t* mail : mails) {
            EXPECT_TRUE(JSON_getBool(mail, "encrypted", false, nullptr));
            EXPECT_EQ(Masked(JSON_getString(mail, "title", "", nullptr)), "Report Energy (<time>)");
            EXPECT_EQ(Masked(JSON_getString(mail, "body", "", nullptr)), rrig::Golden("notification-body.html"));
        }
    }
}
