// Controller: the default-route interface from the route table and its MAC;
// start-up in an empty folder with the controller registered as the first
// service after the dynamic apps, its Start bringing up the features this
// build has, re-enabling without second instances, a controller disabled in
// its settings file; the installation of a verified program download and the
// reboot that follows only a complete installation.
#include "FileTestHelpers.h"
#include "SchedTestClock.h"
#include "StartupTestHelpers.h"
#include "TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>

#include "Libs/File.h"
#include "Libs/jansson.h"
#include "Libs/wrap_key.h"
#include "core/Bash.h"
#include "core/BundleManager.h"
#include "core/OTA.h"
#include "core/OrmuController.h"
#include "hardware/HardwareService.h"
#include "hardware/ModbusService.h"
#include "hardware/OledService.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreMain.h"
#include "core/Services.h"
#include "logics/LogicsService.h"
#include "logics/SpotpriceService.h"
#include "points/Alarms.h"
#include "net/SimpleHTTPClient.h"
#include "points/MetricsService.h"
#include "points/NotificationService.h"
#include "points/ReportService.h"
#include "points/Replay.h"
#include "points/ReplaySession.h"
#include "points/ShellyService.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesRegistry.h"
#include "points/VirtualManager.h"

namespace {

const char kHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(OrmuControllerTest, DefaultRouteInterfaceIsTheFirstLineWithDestinationZero) {
    struct Row {
        const char* name;
        std::string table; // null-free text of the file
        int result;
        const char* interfaceName;
    } rows[] = {
        {"default second",
         std::string(kHeader) + "eth1\t000200C0\t00000000\t0001\n"
                                "eth0\t00000000\t010200C0\t0003\n",
         0, "eth0"},
        {"first of two defaults",
         std::string(kHeader) + "wlan0\t00000000\t0101A8C0\t0003\n"
                                "eth0\t00000000\t010200C0\t0003\n",
         0, "wlan0"},
        {"no default", std::string(kHeader) + "eth1\t000200C0\t00000000\t0001\n", -1, ""},
        {"header only", kHeader, -1, ""},
        {"header is never a route", "eth9\t00000000\n", -1, ""},
        {"damaged destinations do not count",
         std::string(kHeader) + "bad0\t0000000G\nbad1\n"
                                "bad2\t\t\n"
                                "ok0\t0\n",
         0, "ok0"},
        {"long name cut to 15", std::string(kHeader) + "abcdefghijklmnopq\t00000000\n", 0, "abcdefghijklmno"},
        {"empty file", "", -1, ""},
    };
    std::string dir = Test_MakeTempDir("OrmuControllerRoute");
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/route";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(path, std::ios::trunc) << row.table;
        char name[ORMUCONTROLLER_IFNAME_SIZE] = "unchanged";
        EXPECT_EQ(get_default_route_interface_from(path.c_str(), name), row.result);
        if (row.result == 0) {
            EXPECT_STREQ(name, row.interfaceName);
        }
    }
    char name[ORMUCONTROLLER_IFNAME_SIZE];
    EXPECT_EQ(get_default_route_interface_from((dir + "/missing").c_str(), name), -1);
    Test_RemoveTree(dir);
}

TEST(OrmuControllerTest, MacComesFromTheDefaultRouteInterface) {
    ORMU_REQUIRE_NETNS();
    char name[ORMUCONTROLLER_IFNAME_SIZE];
    ASSERT_EQ(get_default_route_interface(name), 0);
    EXPECT_STREQ(name, "ormu0");
    uint8_t mac[6] = {};
    ASSERT_EQ(get_mac_default_route(mac), 0);
    const uint8_t expected[6] = {0x02, 0x00, 0x00, 0x4f, 0x52, 0x4d};
    EXPECT_EQ(memcmp(mac, expected, 6), 0);
    EXPECT_EQ(get_mac_address("nosuchif0", mac), -1);
    EXPECT_EQ(get_mac_address(nullptr, mac), -1);
}

const uint8_t kMac[6] = {0x02, 0x00, 0x00, 0x4f, 0x52, 0x4d};
constexpr char kControllerConfig[] = "apps/b3c99a29-8a48-4cd1-8236-475447509b44/config.json";
constexpr char kDynamic[] = "0d0d0d0d-1111-4222-8333-444455556666";

std::string Json(const std::string& path) {
    json_t* value = jansson_load_file(path.c_str(), 0, nullptr);
    if (!value) return "";
    char* text = jansson_dumps(value, JSON_COMPACT | JSON_SORT_KEYS);
    std::string s = text ? text : "";
    jansson_free_text(text);
    jansson_decref(value);
    return s;
}

class OrmuControllerStartTest : public FileTest_InScratchDir {
  protected:
    OrmuControllerStartTest() : FileTest_InScratchDir("OrmuController") {}
    SchedTestClock clock{1000000, 1767225600000ull};
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        wrap_key_SetGlobalPath((dir + "/wrap.key").c_str()); // never the real /etc
    }
    void TearDown() override {
        OrmuController_Dispose(nullptr);
        wrap_key_SetGlobalPath(nullptr);
        g_File_Platform = {};
        FileTest_InScratchDir::TearDown();
    }
    // Main-loop passes until the controller service has the wanted state.
    bool PassUntilStarted(uint8_t started, int passes = 200) {
        for (int i = 0; i < passes; i++) {
            if (g_OrmuController && g_OrmuController->started == started) return true;
            SchedTestClock::mono += 1;
            OrmuCore_Work();
        }
        return g_OrmuController && g_OrmuController->started == started;
    }
    std::vector<Service*> Registered() {
        std::vector<Service*> list;
        for (LinkedList_Node* n = g_Services ? g_Services->list.head : nullptr; n; n = n->next)
            list.push_back((Service*)n->item);
        return list;
    }
};

TEST_F(OrmuControllerStartTest, StartUpRegistersTheControllerAfterTheDynamicAppsAndItsStartBringsUpTheFeatures) {
    ASSERT_EQ(mkdir("apps", 0755), 0);
    ASSERT_EQ(mkdir((std::string("apps/") + kDynamic).c_str(), 0755), 0);
    FileTest_Write(std::string("apps/") + kDynamic + "/config.json",
                   R"({"version":1,"enabled":true,"dynamic":true,"app":{"name":"Dyn"}})");
    Test_LogCapture log;
    ASSERT_EQ(OrmuController_InitWithMAC(kMac), 0);
    StartupTest_ExpectInOrder(log.text, {
        "Initializing v2.4.231 (132327)",
        "Services_InitializeGlobal: 0",
        "OTA_Initialize: 0",
        "[LeakMonitor] Initialized",
        "wComSession_Spawn(STRING(BASH)): Success",
        "OrmuController_Init",
        "{Services} Registered service: OrmuController",
    });
    std::vector<Service*> services = Registered();
    ASSERT_EQ(services.size(), 2u);
    EXPECT_STREQ(services[0]->name, "Dyn");
    ASSERT_EQ(services[1], g_OrmuController);
    EXPECT_STREQ(g_OrmuController->uuid.text, "b3c99a29-8a48-4cd1-8236-475447509b44");
    EXPECT_STREQ(g_OrmuController->name, "OrmuController");
    EXPECT_STREQ(g_OrmuController->icon, "5881095");
    EXPECT_EQ(g_OrmuController->enabled, 1);
    EXPECT_EQ(g_OrmuController->Configure, nullptr);
    EXPECT_EQ(g_OrmuController->MessageReceived, nullptr);
    EXPECT_NE(g_OrmuController->session, nullptr);
    EXPECT_EQ(Json(kControllerConfig), R"({"app":{},"enabled":true,"version":1})");
    ASSERT_NE(g_OTA, nullptr);
    EXPECT_EQ(g_OTA->Start, OrmuController_OTAStart);
    EXPECT_EQ(g_OTA->Installer, OrmuController_InstallProgram);
    ASSERT_NE(g_Bash, nullptr);
    EXPECT_NE(g_Bash->session, nullptr);
    EXPECT_EQ(g_Bundles, nullptr); // only the controller's Start brings the features up

    ASSERT_TRUE(PassUntilStarted(1));
    StartupTest_ExpectInOrder(log.text, {"Alarms_Initialize: 0", "Replay_Initialize: 0",
                                         "VirtualManager_InitializeGlobal: 0", "HardwareService_Initialize: 0",
                                         "LogicsService_Initialize: 0",
                                         "OledService_Initialize: 0",
                                         "Bundles_Initialize: 0", "SpotpriceService_Initialize: 0",
                                         "MetricsService_Initialize: 0", "ReportService_Initialize: 0",
                                         "NotificationService_Initialize: 0", "ModbusService_Initialize: 0",
                                         "ShellyService_Initialize: 0"});
    EXPECT_NE(g_Alarms, nullptr);
    EXPECT_NE(g_Alarms->session, nullptr);
    EXPECT_NE(g_VirtualManager, nullptr);
    EXPECT_NE(g_Bundles, nullptr);
    EXPECT_NE(g_Replay, nullptr);
    ASSERT_NE(g_OledService, nullptr);
    // The hardware, Logics, the front panel, the spot price, metrics, reports, notifications, Modbus and
    // Shelly register services; bundles none.
    ASSERT_EQ(Registered().size(), 11u);
    ASSERT_NE(g_HardwareService, nullptr);
    EXPECT_EQ(Registered()[2], g_HardwareService->service);
    EXPECT_STREQ(g_HardwareService->service->uuid.text, "0efaeefa-135f-487b-aea1-4067078e4d5f");
    EXPECT_STREQ(g_HardwareService->service->name, "Hardware");
    EXPECT_STREQ(g_HardwareService->service->icon, "5807222");
    EXPECT_EQ(g_HardwareService->service->enabled, 1);
    EXPECT_EQ(g_HardwareService->service->Configure, nullptr);
    EXPECT_EQ(g_HardwareService->service->MessageReceived, nullptr);
    ASSERT_NE(g_LogicsService, nullptr);
    EXPECT_EQ(Registered()[3], g_LogicsService->service);
    EXPECT_NE(g_LogicsService->manager, nullptr);
    EXPECT_NE(VirtualManager_GetModel("LOGIC"), nullptr);
    EXPECT_EQ(Registered()[4], g_OledService->service);
    ASSERT_NE(g_SpotpriceService, nullptr);
    EXPECT_EQ(Registered()[5], g_SpotpriceService->service);
    EXPECT_STREQ(g_SpotpriceService->service->uuid.text, "562a23a1-c255-4bc3-9736-7579831030db");
    EXPECT_EQ(g_SpotpriceService->service->enabled, 0); // off until its settings turn it on
    ASSERT_NE(g_MetricsService, nullptr);
    EXPECT_EQ(Registered()[6], g_MetricsService->service);
    EXPECT_EQ(g_MetricsService->service->enabled, 0);
    ASSERT_NE(g_ReportService, nullptr);
    EXPECT_EQ(Registered()[7], g_ReportService->service);
    EXPECT_STREQ(g_ReportService->service->uuid.text, "ae9796d5-a4dd-40d0-aa40-31c2339b97f4");
    EXPECT_EQ(g_ReportService->service->enabled, 0);
    ASSERT_NE(g_NotificationService, nullptr);
    EXPECT_EQ(Registered()[8], g_NotificationService->service);
    EXPECT_STREQ(g_NotificationService->service->uuid.text, "6eb71068-c92a-44ee-84c8-47803afdd9ab");
    EXPECT_EQ(g_NotificationService->service->enabled, 0);
    ASSERT_NE(g_ModbusService, nullptr);
    EXPECT_EQ(Registered()[9], g_ModbusService->service);
    ASSERT_NE(g_ShellyService, nullptr);
    EXPECT_EQ(Registered()[10], g_ShellyService->service);
    EXPECT_STREQ(g_ShellyService->service->uuid.text, "b6d2e7a1-9c34-4f81-bf2a-7e1c5d3a9088");
    EXPECT_EQ(g_ShellyService->service->enabled, 0);

    OrmuController_Dispose(nullptr);
    EXPECT_EQ(g_OrmuController, nullptr);
    EXPECT_EQ(g_Bash, nullptr);
    EXPECT_EQ(g_Bundles, nullptr);
    EXPECT_EQ(g_Services, nullptr);
    EXPECT_EQ(g_OTA, nullptr);
    EXPECT_EQ(g_VirtualManager, nullptr);
    EXPECT_EQ(g_Alarms, nullptr);
    EXPECT_EQ(g_OledService, nullptr);
    EXPECT_EQ(g_HardwareService, nullptr);
    EXPECT_EQ(g_LogicsService, nullptr);
    EXPECT_EQ(g_MetricsService, nullptr);
    EXPECT_EQ(g_ReportService, nullptr);
    EXPECT_EQ(g_NotificationService, nullptr);
    EXPECT_EQ(g_SpotpriceService, nullptr);
    EXPECT_EQ(g_ModbusService, nullptr);
    EXPECT_EQ(g_ShellyService, nullptr);
    EXPECT_EQ(g_Replay, nullptr);
    EXPECT_EQ(g_OrmuCore.session, nullptr);
}

TEST_F(OrmuControllerStartTest, ReEnablingTheControllerStartsItAgainWithoutASecondInstanceOfAnyFeature) {
    ASSERT_EQ(OrmuController_InitWithMAC(kMac), 0);
    ASSERT_TRUE(PassUntilStarted(1));
    BundleManager* bundles = g_Bundles;
    ASSERT_NE(bundles, nullptr);
    size_t count = Registered().size();

    ASSERT_NE(g_VirtualManager, nullptr);
    // A viewer's replay session holding a series as reader.
    constexpr char kSeries[] = "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9";
    TimeSeries* w = nullptr;
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kSeries, TIMESERIES_REGISTRY_WRITER, &w), 1);
    ASSERT_EQ(TimeSeries_Create(w, 0, 1000, COMVALUE_UI8), 0);
    ASSERT_EQ(TimeSeriesRegistry_Release(kSeries, TIMESERIES_REGISTRY_WRITER), 0);
    ComValue viewer;
    ComValue_Parse("UUID(53455256-0000-0000-0000-345a606ee010)", &viewer);
    ReplaySession* replay = Replay_NewSession(&viewer);
    ASSERT_NE(replay, nullptr);
    ASSERT_NE(ReplaySession_Load(replay, kSeries), nullptr);

    Test_LogCapture stopLog;
    ASSERT_EQ(Service_Disable(g_OrmuController), 0);
    ASSERT_TRUE(PassUntilStarted(0));
    // Its sessions ended before the registry went, so none reads a closed series.
    EXPECT_EQ(g_Replay->sessions.count, 0);
    EXPECT_FALSE(stopLog.contains("Dangling entry"));
    EXPECT_EQ(Json(kControllerConfig), R"({"app":{},"enabled":false,"version":1})");
    EXPECT_EQ(g_Bundles, bundles); // bundles stay up, and so do the replay and hardware services
    EXPECT_NE(g_Replay, nullptr);
    EXPECT_NE(g_HardwareService, nullptr);
    EXPECT_EQ(g_VirtualManager, nullptr); // the virtual manager does not
    EXPECT_EQ(g_Alarms, nullptr);         // nor do the alarms
    EXPECT_EQ(g_LogicsService, nullptr); // nor Logics, before the devices its applications use
    EXPECT_EQ(Alarms_Block("a"), -1);

    Test_LogCapture log;
    ASSERT_EQ(Service_Enable(g_OrmuController), 0);
    ASSERT_TRUE(PassUntilStarted(1));
    EXPECT_TRUE(log.contains("Bundles_Initialize: 1"));
    EXPECT_TRUE(log.contains("Replay_Initialize: 1"));
    EXPECT_TRUE(log.contains("HardwareService_Initialize: 1"));
    EXPECT_TRUE(log.contains("VirtualManager_InitializeGlobal: 0"));
    EXPECT_NE(g_VirtualManager, nullptr);
    ASSERT_NE(g_Alarms, nullptr);
    EXPECT_EQ(Alarms_Block("a"), -2); // a new, empty service
    ASSERT_NE(g_LogicsService, nullptr);
    EXPECT_NE(g_LogicsService->manager, nullptr);
    EXPECT_EQ(g_Bundles, bundles);
    EXPECT_EQ(Registered().size(), count);
}

TEST_F(OrmuControllerStartTest, AControllerDisabledInItsSettingsFileBringsNoFeatureUp) {
    ASSERT_EQ(mkdir("apps", 0755), 0);
    ASSERT_EQ(mkdir("apps/b3c99a29-8a48-4cd1-8236-475447509b44", 0755), 0);
    FileTest_Write(kControllerConfig, R"({"version":1,"enabled":false,"app":{}})");
    Test_LogCapture log;
    ASSERT_EQ(OrmuController_InitWithMAC(kMac), 0);
    EXPECT_FALSE(PassUntilStarted(1));
    EXPECT_EQ(g_OrmuController->enabled, 0);
    EXPECT_EQ(g_Bundles, nullptr);
    EXPECT_FALSE(log.contains("Bundles_Initialize"));
}

TEST_F(OrmuControllerStartTest, StartUpRepairsTheControllersSettingsFile) {
    struct Row {
        const char* name;
        const char* text;
    } rows[] = {
        {"unreadable", "{not json"},
        {"another version", R"({"version":2,"enabled":true,"app":{"x":1}})"},
        {"without enabled", R"({"version":1,"app":{"x":1}})"},
    };
    mkdir("apps", 0755);
    mkdir("apps/b3c99a29-8a48-4cd1-8236-475447509b44", 0755);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FileTest_Write(kControllerConfig, row.text);
        ASSERT_EQ(OrmuController_InitWithMAC(kMac), 0);
        EXPECT_EQ(Json(kControllerConfig), R"({"app":{},"enabled":true,"version":1})");
        EXPECT_EQ(g_OrmuController->enabled, 1);
        OrmuController_Dispose(nullptr);
    }
}

// ---- program installation ----

struct InstallFaults {
    static inline int failFsync = 0, failRename = 0;
    static int Fsync(int fd) {
        if (failFsync) {
            errno = EIO;
            return -1;
        }
        return fsync(fd);
    }
    static int Rename(const char* from, const char* to) {
        if (failRename) {
            errno = EXDEV;
            return -1;
        }
        return rename(from, to);
    }
};

mode_t ModeOf(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(OrmuControllerStartTest, InstallingAProgramReplacesItAtomicallyOrLeavesItAsItWas) {
    struct Row {
        const char* name;
        const char* source; // null: no such file
        int failFsync, failRename;
        int result;
    } rows[] = {
        {"installed", "new program", 0, 0, 0},
        {"download missing", nullptr, 0, 0, -1},
        {"fsync fails", "new program", 1, 0, -4},
        {"rename fails", "new program", 0, 1, -7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FileTest_Write("OrmuController", "old program");
        ASSERT_EQ(chmod("OrmuController", 0700), 0);
        unlink("download.bin");
        if (row.source) FileTest_Write("download.bin", row.source);
        InstallFaults::failFsync = row.failFsync;
        InstallFaults::failRename = row.failRename;
        g_File_Platform = {};
        g_File_Platform.fsync = InstallFaults::Fsync;
        g_File_Platform.rename = InstallFaults::Rename;
        EXPECT_EQ(OrmuController_InstallProgram("download.bin"), row.result);
        g_File_Platform = {};
        EXPECT_FALSE(FileTest_Exists("OrmuController.new"));
        if (row.result == 0) {
            EXPECT_EQ(FileTest_Read("OrmuController"), row.source);
            EXPECT_EQ(ModeOf("OrmuController"), 0755u);
        } else {
            EXPECT_EQ(FileTest_Read("OrmuController"), "old program");
            EXPECT_EQ(ModeOf("OrmuController"), 0700u);
        }
    }
}

TEST_F(OrmuControllerStartTest, AVerifiedDownloadIsInstalledAndRebootsAFailedOneChangesNothing) {
    ASSERT_EQ(OrmuController_InitWithMAC(kMac), 0);
    ASSERT_NE(g_OTA, nullptr);
    struct Row {
        const char* name;
        int event;
        int failRename;
        bool installed;
    } rows[] = {
        {"done", SimpleHTTPClient_Event_Done, 0, true},
        {"error", SimpleHTTPClient_Event_Error, 0, false},
        {"done but the rename fails", SimpleHTTPClient_Event_Done, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FileTest_Write("OrmuController", "old program");
        FileTest_Write("software.bin", "verified program");
        g_OrmuCore.rebootDue = 0;
        g_OTA->running = 1; // as after OTA_Start
        InstallFaults::failFsync = 0;
        InstallFaults::failRename = row.failRename;
        g_File_Platform = {};
        g_File_Platform.rename = InstallFaults::Rename;
        SimpleHTTPClient client{};
        char path[] = "software.bin";
        client.filePath = path;
        OTA_DownloadCallback((void*)(uintptr_t)g_OTA->generation, row.event, &client);
        client.filePath = nullptr;
        g_File_Platform = {};
        EXPECT_EQ(FileTest_Read("OrmuController"), row.installed ? "verified program" : "old program");
        if (row.installed) {
            EXPECT_EQ(g_OrmuCore.rebootDue, SchedTestClock::mono + 4000);
            EXPECT_EQ(g_OrmuCore.rebootReason, 3);
        } else {
            EXPECT_EQ(g_OrmuCore.rebootDue, 0u);
        }
    }
    g_OrmuCore.rebootDue = 0;
    // The start operation downloads only over https with a digest to check.
    const uint8_t digest[16] = {1};
    EXPECT_EQ(OrmuController_OTAStart("http://127.0.0.1/x.bin", digest), -1);
    const uint8_t zero[16] = {};
    EXPECT_EQ(OrmuController_OTAStart("https://127.0.0.1/x.bin", zero), -1);
}

} // namespace
