// Core start-up, main-loop pass and shutdown: identity and folders, throttle,
// the reboot countdown and the one-time time-zone set-up, on injected clocks.
#include "SchedTestClock.h"
#include "FileTestHelpers.h"
#include "StartupTestHelpers.h"
#include "TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Libs/jansson.h"
#include "Libs/wrap_key.h"
#include "core/ComID.h"
#include "core/LeakMonitor.h"
#include "core/NTPClient.h"
#include "core/OTA.h"
#include "core/OrmuCoreSession.h"
#include "core/Services.h"
#include "net/Ormu_DNSClient.h"
#include "wcom/Auth_Client.h"
#include "wcom/BridgeHandler.h"
#include "wcom/CloudClient.h"
#include "wcom/veskClient.h"
#include "wcom/wComSession.h"
#include "core/OrmuController.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreMain.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"

namespace {

bool IsFolder(const char* path) {
    struct stat st;
    // An absent path makes stat fail and counts as no folder; a link to a folder counts as one.
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

size_t Count(const std::string& haystack, const char* needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// Each test starts a whole core in a temporary folder, on clocks that move only when the test
// moves them. Start-up changes state that belongs to the process, namely the current folder, TZ,
// the wrap key path and the clock-confirmed flag, so SetUp saves or redirects it and TearDown puts
// it back.
class OrmuCoreMainTest : public ::testing::Test {
  protected:
    std::string dir, oldCwd, oldTZ;
    bool hadTZ = false;
    uint8_t oldIsSet = 0;
    // Both values are in milliseconds: monotonic first, wall clock second. The time-zone test
    // depends on which of the two is larger.
    SchedTestClock clock{1000000, 1767225600000ull}; // 2026-01-01, well after the monotonic clock

    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd = cwd;
        dir = Test_MakeTempDir("OrmuCoreMain");
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(chdir(dir.c_str()), 0);
        wrap_key_SetGlobalPath((dir + "/wrap.key").c_str()); // never the real /etc
        const char* tz = getenv("TZ");
        // Kept apart from the text, because a TZ set to an empty string is not the same as no TZ
        // at all.
        hadTZ = tz != nullptr;
        if (tz) oldTZ = tz;
        oldIsSet = g_SystemTimeMS_IsSet;
    }
    void TearDown() override {
        // Runs while the folder and the redirected wrap key path still exist. Tests that have
        // already disposed the core can leave this in place, since a second dispose does nothing.
        OrmuCore_Dispose();
        wrap_key_SetGlobalPath(nullptr);
        g_SystemTimeMS_IsSet = oldIsSet;
        if (hadTZ)
            setenv("TZ", oldTZ.c_str(), 1);
        else
            unsetenv("TZ");
        // Makes the C library take up the restored variable; changing the environment alone does
        // not.
        tzset();
        ASSERT_EQ(chdir(oldCwd.c_str()), 0);
        Test_RemoveTree(dir);
    }
};

// Without a MAC the core still gets an id, and the same one at each start: the test of the empty
// folder expects key files under that very name.
TEST_F(OrmuCoreMainTest, InitBuildsIdentityFoldersAndThrottleAndDisposeUndoesThem) {
    const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x4f, 0x52, 0x4d};
    struct Row {
        const char* name;
        const uint8_t* mac;
        const char* deviceId;
    } rows[] = {
        {"given MAC", mac, "50469327-0000-0000-0000-0200004f524d"},
        {"no MAC", nullptr, "50469327-0000-0000-0000-c5d8fd31c66c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Test_LogCapture log;
        ASSERT_EQ(OrmuCore_Init(row.mac), 0);
        EXPECT_TRUE(log.contains("Initializing v2.4.231 (132327)"));
        EXPECT_STREQ(ComID_ToString(&g_OrmuCore.device), row.deviceId);
        EXPECT_TRUE(IsFolder("tmp"));
        EXPECT_TRUE(IsFolder("certs"));
        // In the second round the file still holds the first row's id, so finding the new one also
        // shows that a foreign id is replaced during start-up.
        std::ifstream config("config.json");
        std::string text((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(row.deviceId), std::string::npos) << text;
        ASSERT_NE(g_OrmuCore.config, nullptr);
        // The clock stands at 1000000 ms, and the one-time step is due 30 seconds later, at
        // 1030000.
        EXPECT_EQ(g_OrmuCore.oneTimeDue, 1000000u + 30000u);

        const StateMachineWorker_Throttle& t = g_StateMachineWorker.throttle;
        EXPECT_EQ(t.on, 1);
        EXPECT_EQ(t.target, 50);
        EXPECT_EQ(t.tolerance, 5);
        EXPECT_EQ(t.step, 10u);
        EXPECT_EQ(t.window, 1000u);
        EXPECT_NE(OrmuCore_Work(), 0u);

        OrmuCore_Dispose();
        EXPECT_EQ(g_OrmuCore.config, nullptr);
        EXPECT_EQ(StateMachineWorker_Work(nullptr), 0u); // the scheduler is gone
        OrmuCore_Dispose();                              // a second dispose does nothing
    }
}

TEST_F(OrmuCoreMainTest, RebootCountdownReportsOncePerSecondAndRaisesTheFlagAtItsDueTime) {
    ASSERT_EQ(OrmuCore_Init(nullptr), 0);
    Test_LogCapture log;
    // The call returns the reason it was given. Nothing is logged until the next pass of the main
    // loop.
    EXPECT_EQ(OrmuCore_Reboot(4000, 3), 3);
    OrmuCore_Work();
    EXPECT_TRUE(log.contains("Rebooting in 4000 ms (reason: 3)..."));
    // 999 ms after the first report is still within the same second, so the count stays at one;
    // the next millisecond brings the second report, with 3000 ms left.
    SchedTestClock::mono += 999;
    OrmuCore_Work();
    EXPECT_EQ(Count(log.text, "Rebooting in"), 1u);
    SchedTestClock::mono += 1;
    OrmuCore_Work();
    EXPECT_TRUE(log.contains("Rebooting in 3000 ms (reason: 3)..."));

    // A second call replaces the due time and the reason.
    EXPECT_EQ(OrmuCore_Reboot(2500, 7), 7);
    SchedTestClock::mono += 1000;
    OrmuCore_Work();
    EXPECT_TRUE(log.contains("Rebooting in 1500 ms (reason: 7)..."));
    // One millisecond before the due time: neither the flag nor the daemon's result may announce
    // the reboot yet.
    SchedTestClock::mono += 1499;
    OrmuCore_Work();
    EXPECT_EQ(g_OrmuCore.rebootNow, 0);
    EXPECT_EQ(OrmuController_DaemonWork(nullptr), 0);
    SchedTestClock::mono += 1;
    // No OrmuCore_Work comes in between, so the daemon's pass itself notices the due time, raises
    // the flag and returns 2.
    EXPECT_EQ(OrmuController_DaemonWork(nullptr), 2);
    EXPECT_EQ(g_OrmuCore.rebootNow, 1);
    OrmuCore_Work();
    EXPECT_EQ(g_OrmuCore.rebootNow, 1); // stays set
}

// The last two rows differ only in whether the clock is confirmed. Wall time 5000 is behind the
// monotonic 1000000 in both; the rule is held back only when the clock counts as confirmed.
TEST_F(OrmuCoreMainTest, TimeZoneIsAppliedOnceFromTheSettings) {
    struct Row {
        const char* name;
        const char* config; // written before start-up; null: none
        uint8_t clockConfirmed;
        uint64_t wall;
        const char* expected; // null: not applied
    } rows[] = {
        {"default rule", nullptr, 0, 1767225600000ull, "CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00"},
        {"rule from settings", R"({"timezone": {"TZ": "EST5EDT,M3.2.0,M11.1.0"}})", 1, 1767225600000ull,
         "EST5EDT,M3.2.0,M11.1.0"},
        {"unconfirmed clock behind the monotonic clock", nullptr, 0, 5000,
         "CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00"},
        {"confirmed clock behind the monotonic clock", nullptr, 1, 5000, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Start-up leaves a settings file behind, and the next row must not inherit it.
        unlink("config.json");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // start-up reads it.
        if (row.config) std::ofstream("config.json") << row.config;
        // A known value that no row expects as its rule, so a change to TZ can be told from no
        // change.
        setenv("TZ", "UTC0", 1);
        g_SystemTimeMS_IsSet = row.clockConfirmed;
        SchedTestClock::wall = row.wall;
        Test_LogCapture log;
        ASSERT_EQ(OrmuCore_Init(nullptr), 0);
        OrmuCore_Work();
        if (row.expected) {
            EXPECT_STREQ(getenv("TZ"), row.expected);
            EXPECT_EQ(g_OrmuCore.timezoneSet, 1);
            EXPECT_TRUE(log.contains((std::string("Setting timezone to ") + row.expected).c_str()));
            // Put back by hand, so that a second application of the rule would show.
            setenv("TZ", "UTC0", 1);
            OrmuCore_Work(); // once per process: not again
            EXPECT_STREQ(getenv("TZ"), "UTC0");
        } else {
            EXPECT_STREQ(getenv("TZ"), "UTC0");
            EXPECT_EQ(g_OrmuCore.timezoneSet, 0);
        }
        // Also clears the mark that the zone is set, so the next row can have its rule applied
        // again.
        OrmuCore_Dispose();
    }
}

TEST_F(OrmuCoreMainTest, LeakNotificationIsLoggedWithItsFields) {
    Test_LogCapture log;
    // All fields start at zero, so taskName is null, and the log has to show it as NULL.
    LeakMonitor_Notification n{};
    n.severity = 42;
    n.outstanding = 17;
    // 12.5 is exact in binary, so the two printed decimals are 12.50 without rounding.
    n.rate = 12.5f;
    n.timeToExhaustion = 600;
    OrmuCore_LeakMonitorCallback(&n);
    EXPECT_TRUE(log.contains("LeakMonitor Notification: severity=42, outstanding=17, bytes/sec=12.50, "
                             "est_time_to_oom=600 sec, task=NULL"));
    n.taskName = "Scheduler";
    OrmuCore_LeakMonitorCallback(&n);
    EXPECT_TRUE(log.contains("task=Scheduler"));
}

// The sub-session of the Core session on that channel, or null.
wComSession* Spawned(const char* channel) {
    // Before start-up and after a dispose there is no Core session, and the answer is null instead
    // of a crash.
    if (!g_OrmuCore.session || !g_OrmuCore.session->session) return nullptr;
    ComValue c;
    // Only a positive result means that the text was parsed; otherwise c must not be compared.
    if (ComValue_Parse(channel, &c) <= 0) return nullptr;
    for (LinkedList_Node* n = g_OrmuCore.session->session->spawned.head; n; n = n->next) {
        wComSession* s = (wComSession*)n->item;
        // The types are compared first, so that ComValue_Compare only sees two values of the same
        // kind.
        if (s->channel.type == c.type && ComValue_Compare(&s->channel, &c) == 0) return s;
    }
    return nullptr;
}

// Rewrites cut short by a kill leave "<name>.~tmp" beside the settings, the
// app settings and the key files: start-up removes each, with one DBG line,
// and leaves the files themselves alone.
TEST_F(OrmuCoreMainTest, StartUpRemovesTheLeftoversOfTheFilesItOwns) {
    const char* app = "apps/0d0d0d0d-1111-4222-8333-444455556666";
    // The folders are made here, parent before child, because the leftovers have to lie in them
    // before start-up runs.
    ASSERT_EQ(mkdir("apps", 0700), 0);
    ASSERT_EQ(mkdir(app, 0700), 0);
    ASSERT_EQ(mkdir("certs", 0700), 0);
    const std::string appConfig = std::string(app) + "/config.json";
    FileTest_Write(appConfig, R"({"version":1,"enabled":true,"app":{"kept":1}})");
    const std::vector<std::string> leftovers = {
        "config.json.~tmp", appConfig + ".~tmp", "certs/1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9.private.~tmp",
        "certs/1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9.public.~tmp", "wrap.key.~tmp"};
    for (const std::string& name : leftovers)
        FileTest_Write(name, "torn");
    // The counterexample: the ending alone is not enough for removal in certs, since the name
    // before it is not that of a key file.
    FileTest_Write("certs/notes.~tmp", "not a key file");

    Test_LogCapture log;
    ASSERT_EQ(OrmuCore_Init(nullptr), 0);
    for (const std::string& name : leftovers) {
        EXPECT_FALSE(FileTest_Exists(name)) << name;
        // The path may be logged in full or relative to the current folder. The opening quote
        // keeps the two searches from matching the same line, so a sum of 1 means one line per
        // file.
        EXPECT_EQ(Count(log.text, ("Removed leftover \"" + dir + "/" + name + "\"").c_str()) +
                      Count(log.text, ("Removed leftover \"" + name + "\"").c_str()),
                  1u)
            << name;
    }
    // The total rules out a line for something that is not in the list.
    EXPECT_EQ(Count(log.text, "Removed leftover"), leftovers.size());
    EXPECT_TRUE(FileTest_Exists("certs/notes.~tmp"));
    EXPECT_EQ(FileTest_Read(appConfig), R"({"version":1,"enabled":true,"app":{"kept":1}})");
}

TEST_F(OrmuCoreMainTest, StartUpInAnEmptyFolderRunsEveryStepInOrderAndDisposeTakesAllDown) {
    // The second round starts with the settings and keys of the first, and the same steps have to
    // succeed over them.
    for (int round = 0; round < 2; round++) { // a second start-up after a dispose finds nothing stale
        SCOPED_TRACE(round);
        Test_LogCapture log;
        ASSERT_EQ(OrmuCore_Init(nullptr), 0);
        // The order carries dependencies: the name and time clients exist before the settings are
        // read and are configured from them afterwards, and the Core session is open before
        // Services and OTA are spawned on it.
        StartupTest_ExpectInOrder(log.text, {
            "Initializing v2.4.231 (132327)",
            "Scheduler_Initialize: 0",
            "Ormu_DNSClient_Initialize: 0",
            "CurlGlobal_Initialize: 0",
            "NTPClient_InitializeGlobal: 0",
            "OrmuCore_ReadConfig: 0",
            "Ormu_DNSClient_Configure: 1", // no resolver set: names are not looked up
            "NTPClient_Configure: 1",      // no time server
            "Auth_Client_InitializeGlobal: 0",
            "OrmuCore_InitializeKey: 0",
            "No cloud host set",
            "CloudClientNetwork_OpenSession(Core): Success",
            "Updated central data: ",
            "wComSession_Spawn(STRING(Services)): Success",
            "Services_InitializeGlobal: 0",
            "wComSession_Spawn(STRING(OTA)): Success",
            "OTA_Initialize: 0",
            "[LeakMonitor] Initialized",
        });
        for (const char* folder : {"tmp", "certs", "apps"})
            EXPECT_TRUE(IsFolder(folder)) << folder;
        // The device's key pair, its wrap key in the global file.
        for (const char* file : {"certs/50469327-0000-0000-0000-c5d8fd31c66c.private",
                                 "certs/50469327-0000-0000-0000-c5d8fd31c66c.public", "wrap.key"})
            EXPECT_EQ(access(file, F_OK), 0) << file;

        EXPECT_NE(g_Ormu_DNSClient, nullptr);
        EXPECT_NE(g_NTPClient, nullptr);
        EXPECT_STREQ(NTPClient_GetServer(), "");
        EXPECT_NE(g_AuthClient, nullptr);
        EXPECT_NE(g_BusHandler, nullptr);
        ASSERT_NE(g_CloudClient, nullptr);
        EXPECT_EQ(g_CloudClient->tcp, nullptr); // no host: no connection
        ASSERT_NE(g_OrmuCore.session, nullptr);
        EXPECT_NE(g_Services, nullptr);
        ASSERT_NE(g_OTA, nullptr);
        // The same object, not just an equal one: the part holds the very session that is listed
        // under the Core session.
        EXPECT_EQ(g_Services->session, Spawned("STRING(Services)"));
        EXPECT_EQ(g_OTA->session, Spawned("STRING(OTA)"));
        // Spawned also returns null when nothing is found, so the comparison above would pass with
        // two nulls.
        EXPECT_NE(g_OTA->session, nullptr);
        // The facts "Hardware" reports come from the parts start-up made.
        ComMessage m;
        ASSERT_EQ(ComMessage_Initialize(&m, ComMessage_Type_Request, -1), 0);
        ASSERT_EQ(ComMessage_SetMethodString(&m, "Hardware"), 0);
        json_t* params = jansson_object();
        json_t* reply = nullptr;
        // Called directly, without a connection. The reply is created by the call and belongs to
        // the test, which releases it below.
        EXPECT_EQ(OrmuCore_JSONMessageReceived(&g_OrmuCore, &m, params, &reply, nullptr), 0);
        // A section absent from the reply gives null, and null is neither true nor false here, so
        // the check fails cleanly.
        EXPECT_TRUE(jansson_is_true(jansson_object_get(jansson_object_get(reply, "firmware"), "ota")));
        EXPECT_TRUE(jansson_is_false(jansson_object_get(jansson_object_get(reply, "connection"), "cloud")));
        jansson_decref(reply);
        jansson_decref(params);
        ComMessage_Dispose(&m);

        OrmuCore_Work();
        // Start-up does not make this client, so it is created by hand to see that the dispose
        // takes it down too.
        ASSERT_EQ(veskClient_Initialize(), 0); // made on first use: goes with the core

        OrmuCore_Dispose();
        EXPECT_EQ(g_Services, nullptr);
        EXPECT_EQ(g_OTA, nullptr);
        EXPECT_EQ(g_AuthClient, nullptr);
        EXPECT_EQ(g_VeskClient, nullptr);
        EXPECT_EQ(g_CloudClient, nullptr);
        EXPECT_EQ(g_BusHandler, nullptr);
        EXPECT_EQ(g_OrmuCore.session, nullptr);
        EXPECT_EQ(g_NTPClient, nullptr);
        EXPECT_EQ(g_Ormu_DNSClient, nullptr);
    }
}

TEST_F(OrmuCoreMainTest, OneTimeStepRunsOnTheFirstPassThirtySecondsAfterStartAndNeverAgain) {
    ASSERT_EQ(OrmuCore_Init(nullptr), 0);
    // Capture starts after start-up, which already logs "Updated central data" once. The single
    // line counted below is therefore the later one.
    Test_LogCapture log;
    // One millisecond short of the 30 seconds: a pass at this point must leave the step undone.
    SchedTestClock::mono += 29999;
    OrmuCore_Work();
    EXPECT_FALSE(log.contains("Checking for OTA updates..."));
    EXPECT_EQ(g_OrmuCore.oneTimeDone, 0);
    SchedTestClock::mono += 1;
    OrmuCore_Work();
    EXPECT_EQ(Count(log.text, "Checking for OTA updates..."), 1u);
    EXPECT_EQ(Count(log.text, "Updated central data: "), 1u); // the second of the process
    EXPECT_EQ(g_OrmuCore.oneTimeDone, 1);
    // A full minute later the due time is long past, and only the done mark keeps the step from
    // running again.
    SchedTestClock::mono += 60000;
    OrmuCore_Work();
    EXPECT_EQ(Count(log.text, "Checking for OTA updates..."), 1u);
    EXPECT_EQ(Count(log.text, "Updated central data: "), 1u);
}

TEST_F(OrmuCoreMainTest, ButtonHandlerShutdownFlagAndFactoryReset) {
    ASSERT_EQ(OrmuCore_Init(nullptr), 0);
    // Only the addresses matter; they stand for two different handlers.
    int a = 0, b = 0;
    EXPECT_EQ(OrmuCore_RegisterButton(nullptr), -1);
    EXPECT_EQ(OrmuCore_RegisterButton(&a), 0);
    // There is a single place for a handler. A second one is refused with -2 and does not push out
    // the first.
    EXPECT_EQ(OrmuCore_RegisterButton(&b), -2);
    EXPECT_EQ(OrmuCore_UnregisterButton(nullptr), -1);
    // Only the registered handler can take itself out: another one gets -2, and the check below
    // shows the place unchanged.
    EXPECT_EQ(OrmuCore_UnregisterButton(&b), -2);
    EXPECT_EQ(g_OrmuCore.button, &a);
    EXPECT_EQ(OrmuCore_UnregisterButton(&a), 0);
    EXPECT_EQ(g_OrmuCore.button, nullptr);
    // Once freed, the place accepts the handler that was refused before.
    EXPECT_EQ(OrmuCore_RegisterButton(&b), 0);

    OrmuCore_Shutdown();
    EXPECT_EQ(g_OrmuCore.shutdown, 1);
    // The flag is only stored: a pass still returns a non-zero value as usual.
    EXPECT_EQ(OrmuCore_Work() != 0, true); // nothing acts on it

    // Reports success, yet the key folder and the settings file are still there afterwards.
    EXPECT_EQ(OrmuCore_FactoryReset(), 0);
    EXPECT_TRUE(IsFolder("certs")); // removes nothing
    EXPECT_EQ(access("config.json", F_OK), 0);
}

} // namespace
