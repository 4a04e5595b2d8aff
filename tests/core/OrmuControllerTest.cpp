// Controller: the default-route interface from the route table and its MAC,
// the identity's MAC in a network namespace of the test's own with a tun
// device, kept once stored while its interface is there;
// start-up in an empty folder with the controller registered as the first
// service after the dynamic apps, its Start bringing up the features this
// build has, re-enabling without second instances, a controller disabled in
// its settings file; the installation of a verified program download and the
// reboot that follows only a complete installation.
#include "BundleTestRig.h"
#include "FileTestHelpers.h"
#include "SchedTestClock.h"
#include "StartupTestHelpers.h"
#include "TestPeer.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <sched.h>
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
#include "core/Bundles.h"
#include "core/ComID.h"
#include "core/OTA.h"
#include "core/OrmuController.h"
#include "hardware/HardwareService.h"
#include "hardware/ModbusService.h"
#include "hardware/OledService.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreMain.h"
#include "core/Services.h"
#include "logics/Logics.h"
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

// One line of the route table (destination and mask in its byte order).
std::string Route(const char* iface, const char* destination, const char* mask, const char* metric = "0",
                  const char* flags = "0001") {
    return std::string(iface) + "\t" + destination + "\t00000000\t" + flags + "\t0\t0\t" + metric + "\t" + mask +
           "\t0\t0\t0\n";
}

TEST(OrmuControllerTest, DefaultRouteIsTheLowestMetricRouteWithDestinationAndMaskZero) {
    struct Row {
        const char* name;
        std::string table; // null-free text of the file
        int result;
        const char* interfaceName;
    } rows[] = {
        {"default second", kHeader + Route("eth1", "000200C0", "00FFFFFF") + Route("eth0", "00000000", "00000000"), 0,
         "eth0"},
        {"a VPN's halves over the default are not it",
         kHeader + Route("tun0", "00000000", "00000080") + Route("eth0", "00000000", "00000000", "100") +
             Route("tun0", "00000080", "00000080"),
         0, "eth0"},
        {"lowest metric of two defaults",
         kHeader + Route("wlan0", "00000000", "00000000", "600") + Route("eth0", "00000000", "00000000", "100"), 0,
         "eth0"},
        {"first of equal metrics",
         kHeader + Route("wlan0", "00000000", "00000000", "5") + Route("eth0", "00000000", "00000000", "5"), 0,
         "wlan0"},
        {"a reject route leads nowhere",
         kHeader + Route("*", "00000000", "00000000", "0", "0201") + Route("eth0", "00000000", "00000000", "1024"), 0,
         "eth0"},
        {"no default", kHeader + Route("eth1", "000200C0", "00FFFFFF"), -1, ""},
        {"only the VPN's halves", kHeader + Route("tun0", "00000000", "00000080"), -1, ""},
        {"header only", kHeader, -1, ""},
        {"header is never a route", Route("eth9", "00000000", "00000000"), -1, ""},
        {"damaged lines do not count",
         kHeader + Route("bad0", "0000000G", "00000000") + "bad1\n" + "bad2\t00000000\t00000000\t0001\t0\t0\t0\n" +
             Route("bad3", "00000000", "00000000", "x") + Route("bad4", "00000000", "0000000Z") +
             Route("ok0", "0", "0", "7"),
         0, "ok0"},
        {"long name cut to 15", kHeader + Route("abcdefghijklmnopq", "00000000", "00000000"), 0, "abcdefghijklmno"},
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

TEST(OrmuControllerTest, OnlyAnIndividualAddressIsADevicesMAC) {
    struct Row {
        uint8_t mac[6];
        bool device;
    } rows[] = {
        {{0x02, 0x00, 0x00, 0x4f, 0x52, 0x4d}, true},  {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, true},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, true},  {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, false},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, false}, {{0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb}, false},
        {{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::vector<int>(row.mac, row.mac + 6)));
        EXPECT_EQ(OrmuController_IsDeviceMAC(row.mac), row.device);
    }
}

// While it lives, this thread (and every command it runs) is in a network
// namespace of its own; `ok` false with the reason where none can be made.
class OwnNetworkNamespace {
  public:
    OwnNetworkNamespace() {
        saved = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (saved < 0) {
            reason = std::string("cannot keep the network namespace: ") + strerror(errno);
            return;
        }
        if (unshare(CLONE_NEWNET) != 0) {
            reason = std::string("no network namespace of its own (needs root): ") + strerror(errno);
            close(saved);
            saved = -1;
            return;
        }
        ok = true;
    }
    ~OwnNetworkNamespace() {
        if (saved < 0) return;
        EXPECT_EQ(setns(saved, CLONE_NEWNET), 0);
        close(saved);
    }
    bool ok = false;
    std::string reason;

  private:
    int saved = -1;
};

bool Ip(const std::string& arguments) {
    return TestPeer_Run("ip " + arguments + " >/dev/null 2>&1") == 0;
}

class OrmuControllerIdentityTest : public FileTest_InScratchDir {
  protected:
    OrmuControllerIdentityTest() : FileTest_InScratchDir("OrmuControllerIdentity") {}
    // The routes of the main table replaced by `routes` (each "ip route add" arguments).
    void Routes(std::initializer_list<const char*> routes) {
        ASSERT_TRUE(Ip("route flush table main"));
        for (const char* route : routes)
            ASSERT_TRUE(Ip(std::string("route add ") + route)) << route;
    }
    void StoreIdentity(const uint8_t mac[6]) {
        ComID id;
        ComID_FromMAC(&id, mac);
        std::ofstream("config.json", std::ios::trunc) << "{\"version\": 1, \"id\": \"" << ComID_ToString(&id) << "\"}";
    }
};

const uint8_t kE0[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0xe0};
const uint8_t kE1[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0xe1};

// Two Ethernet-like interfaces e0 and e1, a tun t0 (no hardware address, as a
// VPN, PPP or a raw-IP modem) and lo, in the test's own network namespace.
// The identity's MAC comes from the default route's interface, never from an
// address-less one, and once stored it stays while its interface is there.
TEST_F(OrmuControllerIdentityTest, TheIdentityComesFromARealInterfaceAndStaysWhileItIsThere) {
    if (TestPeer_FindProgram("ip").empty()) GTEST_SKIP() << "the ip command (iproute2) is not installed";
    OwnNetworkNamespace ns;
    if (!ns.ok) GTEST_SKIP() << ns.reason;
    ASSERT_TRUE(Ip("link set lo up"));
    for (const char* n : {"0", "1"}) {
        ASSERT_TRUE(Ip(std::string("link add e") + n + " type veth peer name p" + n));
        ASSERT_TRUE(Ip(std::string("link set e") + n + " address 02:00:00:00:00:e" + n));
        ASSERT_TRUE(Ip(std::string("link set e") + n + " up"));
        ASSERT_TRUE(Ip(std::string("link set p") + n + " up"));
    }
    if (!Ip("tuntap add dev t0 mode tun")) GTEST_SKIP() << "no tun device can be made here (/dev/net/tun)";
    ASSERT_TRUE(Ip("link set t0 up"));

    struct Row {
        const char* name;
        std::initializer_list<const char*> routes;
        int result;
        const uint8_t* mac;
    } rows[] = {
        {"default on e0", {"default dev e0"}, 0, kE0},
        {"a VPN's halves over the default", {"default dev e0 metric 100", "0.0.0.0/1 dev t0", "128.0.0.0/1 dev t0"}, 0,
         kE0},
        {"the lower metric wins", {"default dev e0 metric 600", "default dev e1 metric 100"}, 0, kE1},
        {"default on the tun", {"default dev t0 metric 50", "default dev e0 metric 100"}, -1, nullptr},
        {"default on lo", {"default dev lo"}, -1, nullptr},
        {"no default", {"10.0.0.0/8 dev e0"}, -1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Routes(row.routes);
        uint8_t mac[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(get_mac_default_route(mac), row.result);
        EXPECT_EQ(OrmuController_IdentityMAC(mac), row.result);
        if (row.mac) {
            EXPECT_EQ(memcmp(mac, row.mac, 6), 0);
        }
    }

    // An identity stored by an earlier start (config.json's id) stays while e0 is here.
    StoreIdentity(kE0);
    for (auto routes : {std::initializer_list<const char*>{"default dev e1"}, {"default dev t0"}, {}}) {
        Routes(routes);
        uint8_t mac[6] = {};
        Test_LogCapture log;
        EXPECT_EQ(OrmuController_IdentityMAC(mac), 0);
        EXPECT_EQ(memcmp(mac, kE0, 6), 0);
        EXPECT_TRUE(log.contains("Keeping the device identity of 02:00:00:00:00:e0")) << log.text;
    }
    // An id of another device type, or a damaged one, is no stored identity.
    Routes({"default dev e1"});
    for (const char* config : {"{\"id\": \"12345678-0000-0000-0000-0200000000e0\"}", "{\"id\": 5}", "[", "{}"}) {
        SCOPED_TRACE(config);
        std::ofstream("config.json", std::ios::trunc) << config;
        uint8_t mac[6] = {};
        EXPECT_EQ(OrmuController_IdentityMAC(mac), 0);
        EXPECT_EQ(memcmp(mac, kE1, 6), 0);
    }
    // Once e0 is gone the default route's interface gives the identity, and the change is logged.
    StoreIdentity(kE0);
    ASSERT_TRUE(Ip("link del e0"));
    {
        Routes({"default dev e1"});
        uint8_t mac[6] = {};
        Test_LogCapture log;
        EXPECT_EQ(OrmuController_IdentityMAC(mac), 0);
        EXPECT_EQ(memcmp(mac, kE1, 6), 0);
        EXPECT_TRUE(log.contains("The device identity changes: 02:00:00:00:00:e0 is no longer on this machine, taking "
                                 "02:00:00:00:00:e1 of the default route"))
            << log.text;
        Routes({"default dev t0"});
        EXPECT_EQ(OrmuController_IdentityMAC(mac), -1);
    }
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

// A bundle with a logic application and a front-panel page in "bundles":
// after every disable and enable of the controller it runs again in the new
// Logics and front-panel services, once, as after a process start.
TEST_F(OrmuControllerStartTest, AReEnabledControllerRunsEveryInstalledBundleAgain) {
    constexpr char kApp[] = "a0a0a0a0-1111-4222-8333-000000000001";
    const std::string inverter =
        std::string(R"({"version": 3, "id": ")") + kApp + R"(", "name": "Heating", "block": [)"
        R"({"id": 1, "type": 2, "uuid": "5c0c0c0c-0001-4000-8000-000000000001", "constant": {"Scope": 3, "Name": "In"}},)"
        R"({"id": 2, "type": 204, "uuid": "5c0c0c0c-0001-4000-8000-000000000002",)"
        R"( "input": [{"type": "BOOL", "name": "Input", "output": "Output", "block": 1}]},)"
        R"({"id": 3, "type": 3, "uuid": "5c0c0c0c-0001-4000-8000-000000000003", "constant": {"Scope": 3, "Name": "Out"},)"
        R"( "input": [{"type": "BOOL", "name": "Input", "output": "Output", "block": 2}]}]})";
    ASSERT_TRUE(bundlemaker::InstallPublicKey(brig::K().master));
    ASSERT_EQ(mkdir("bundles", 0755), 0);
    bundlemaker::Package p = brig::Good(brig::UUID_P);
    p.Asset("heating.logic", inverter).Asset("pages/heat.oled", R"({"id": "heat", "name": "Heating"})");
    ASSERT_TRUE(bundlemaker::Write("bundles/p.bundle", p, brig::K().publisher));

    auto expectRunning = [&](const char* when) {
        SCOPED_TRACE(when);
        VirtualDevice* device = nullptr;
        EXPECT_EQ(VirtualManager_GetDeviceByID(kApp, &device), 0);
        ASSERT_NE(g_LogicsService, nullptr);
        ASSERT_NE(g_LogicsService->manager, nullptr);
        EXPECT_EQ(g_LogicsService->manager->applications.count, 1u);
        EXPECT_NE(OledService_FindPageById("heat"), nullptr);
        ASSERT_NE(g_Bundles, nullptr);
        EXPECT_EQ(g_Bundles->bundles.count, 1u);
        Bundle* bundle = Bundles_FindByID(brig::UUID_P);
        ASSERT_NE(bundle, nullptr);
        EXPECT_EQ(bundle->logicIds.count, 1u);
    };
    ASSERT_EQ(OrmuController_InitWithMAC(kMac), 0);
    ASSERT_TRUE(PassUntilStarted(1));
    expectRunning("after the start");
    for (const char* round : {"after the first enable", "after the second enable"}) {
        ASSERT_EQ(Service_Disable(g_OrmuController), 0);
        ASSERT_TRUE(PassUntilStarted(0));
        EXPECT_EQ(g_LogicsService, nullptr);
        Test_LogCapture log;
        ASSERT_EQ(Service_Enable(g_OrmuController), 0);
        ASSERT_TRUE(PassUntilStarted(1));
        expectRunning(round);
        EXPECT_TRUE(log.contains("Bundles_Initialize: 1"));
        EXPECT_FALSE(log.contains("already installed")) << log.text;
        EXPECT_FALSE(log.contains("VirtualManager_CreateDevice(")) << log.text; // no second device
    }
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
