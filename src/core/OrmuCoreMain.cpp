// OrmuCoreMain: start-up, main-loop pass and shutdown of the core. It fills
// g_OrmuCore (identity, settings, reboot and time-zone flags) and owns the
// order in which the process-wide services come up and go down. The pass is
// called by the console loop and by the daemon worker's work callback; the
// scheduler step inside it drives every task of the process.
//
// Every outside host (DNS resolver, time server, cloud, download server) is a
// setting that is empty by default, so a core started in an empty folder
// brings everything up and stays off the network.
#include "core/OrmuCoreMain.h"

#include <cstdlib>
#include <ctime>

#include "Libs/Folder.h"
#include "Libs/WriteBack.h"
#include "Libs/jansson.h"
#include "Libs/wrap_key.h"
#include "core/ComID.h"
#include "core/LeakMonitor.h"
#include "core/NLog.h"
#include "core/NTPClient.h"
#include "core/OTA.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreConfig.h"
#include "core/OrmuCoreKey.h"
#include "core/OrmuCoreSession.h"
#include "core/Scheduler.h"
#include "core/Services.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "net/CurlGlobal.h"
#include "net/Ormu_DNSClient.h"
#include "wcom/Auth_Client.h"
#include "wcom/veskClient.h"

static const char LOG_TAG[] = "OrmuCore";

static bool s_initialized = false;
static uint64_t s_nextRebootReport = 0; // one value for the process: the first report comes at once

static bool CloudEncrypted() { return g_AuthClient && g_AuthClient->encryptedSession; }

int OrmuCore_Init(const uint8_t* mac) {
    LOG_INF("Initializing v%u.%u.%u (%u)", ORMU_VERSION_MAJOR, ORMU_VERSION_MINOR, ORMU_VERSION_PATCH,
            ORMU_BUILD_NUMBER);
    if (g_OrmuCore.config) jansson_decref(g_OrmuCore.config);
    g_OrmuCore = OrmuCore{};
    jansson_InstallAllocator();
    s_nextRebootReport = 0;

    g_OrmuCore.oneTimeDue = SystemMonotonicMS() + ORMUCORE_ONE_TIME_DELAY_MS;
    ComID_FromMAC(&g_OrmuCore.device, mac ? mac : ORMUCORE_NO_MAC);

    Folder_Create("tmp");
    StateMachineWorker_Initialize();
    int result = Scheduler_Initialize();
    LOG_DBG("Scheduler_Initialize: %i", result);
    // The resolver is a setting: the client starts without one and takes it
    // once config.json is read.
    result = Ormu_DNSClient_Initialize(0, ORMU_DNS_DEFAULT_PORT);
    LOG_DBG("Ormu_DNSClient_Initialize: %i", result);
    result = CurlGlobal_Initialize();
    LOG_DBG("CurlGlobal_Initialize: %i", result);
    result = NTPClient_InitializeGlobal();
    LOG_DBG("NTPClient_InitializeGlobal: %i", result);
    StateMachineWorker_SetThrottle(1, ORMUCORE_THROTTLE_TARGET, ORMUCORE_THROTTLE_TOLERANCE,
                                   ORMUCORE_THROTTLE_STEP_US, ORMUCORE_THROTTLE_WINDOW_MS);
    Folder_Create("certs");
    result = OrmuCore_ReadConfig(nullptr);
    LOG_DBG("OrmuCore_ReadConfig: %i", result);
    result = Ormu_DNSClient_Configure(nullptr);
    LOG_DBG("Ormu_DNSClient_Configure: %i", result);
    result = NTPClient_Configure(nullptr);
    LOG_DBG("NTPClient_Configure: %i", result);

    // The wrap key's file: "/etc/wrap.key" on a device; ORMU_WRAP_KEY moves it
    // (tests and `make run` keep it in their own folder). Only the process's
    // environment can move it, never a setting the cloud may write.
    if (const char* wrapPath = getenv("ORMU_WRAP_KEY"); wrapPath && *wrapPath) {
        wrap_key_SetGlobalPath(wrapPath);
        LOG_INF("Wrap key file: %s", wrap_key_GetGlobalPath());
    }
    result = Auth_Client_InitializeGlobal();
    LOG_DBG("Auth_Client_InitializeGlobal: %i", result);
    result = OrmuCore_InitializeKey();
    LOG_DBG("OrmuCore_InitializeKey: %i", result);

    // Bus bridge, cloud client with the default network and the "STRING(Core)"
    // session, central data.
    OrmuCore_InitializeCloud();
    OrmuCore_CloudFacts facts;
    facts.otaPresent = OTA_Present;
    facts.cloudEncrypted = CloudEncrypted;
    OrmuCore_SetCloudFacts(&facts);

    result = Services_InitializeGlobal();
    LOG_DBG("Services_InitializeGlobal: %i", result);
    result = OTA_Initialize();
    LOG_DBG("OTA_Initialize: %i", result);
    LeakMonitor_Init(OrmuCore_LeakMonitorCallback);
    s_initialized = true;
    return 0;
}

// Applied once, normally on the first pass: the local-time functions refuse
// to work before it.
static void SetTimeZoneOnce(uint64_t now) {
    if (g_OrmuCore.timezoneSet) return;
    uint64_t wall = SystemTimeMS();
    if (g_SystemTimeMS_IsSet && wall <= now) return;
    const char* tz = OrmuCore_GetTimeZone();
    LOG_DBG("Setting timezone to %s", tz);
    setenv("TZ", tz, 1);
    tzset();
    g_OrmuCore.timezoneSet = 1;
}

uint64_t OrmuCore_Work() {
    uint64_t now = StateMachineWorker_Work(nullptr);
    WriteBack_Poll(); // the writer's failures, logged on this thread
    LeakMonitor_Work(now);
    if (!g_OrmuCore.oneTimeDone && now >= g_OrmuCore.oneTimeDue) {
        OrmuCore_CheckOTA();
        OrmuCore_UpdateCloudClientData();
    }
    if (g_OrmuCore.rebootDue != 0) {
        if (now >= g_OrmuCore.rebootDue) {
            g_OrmuCore.rebootNow = 1;
        } else if (now >= s_nextRebootReport) {
            LOG_INF("Rebooting in %lu ms (reason: %d)...", (unsigned long)(g_OrmuCore.rebootDue - now),
                    (int)g_OrmuCore.rebootReason);
            s_nextRebootReport = now + ORMUCORE_REBOOT_REPORT_MS;
        }
    }
    SetTimeZoneOnce(now);
    return now;
}

int32_t OrmuCore_Reboot(uint64_t delay, int32_t reason) {
    g_OrmuCore.rebootDue = SystemMonotonicMS() + delay;
    g_OrmuCore.rebootReason = reason;
    return reason;
}

void OrmuCore_Dispose() {
    if (!s_initialized) return;
    Services_DisposeGlobal();
    // The OTA manager goes before the cloud: its sub-session hangs on the
    // Core session and its task on the scheduler, both about to go.
    OTA_Dispose();
    // Made on first use (bundle transfers); its network and session live on
    // the cloud client.
    veskClient_Dispose();
    Auth_Client_DisposeGlobal();
    OrmuCore_SetCloudFacts(nullptr);
    OrmuCore_DisposeCloud();
    NTPClient_DisposeGlobal();
    CurlGlobal_Dispose();
    Ormu_DNSClient_Dispose();
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
    if (g_OrmuCore.config) {
        jansson_decref(g_OrmuCore.config);
        g_OrmuCore.config = nullptr;
    }
    s_initialized = false;
}

void OrmuCore_Shutdown() { g_OrmuCore.shutdown = 1; }

void OrmuCore_CheckOTA() {
    g_OrmuCore.oneTimeDone = 1;
    LOG_DBG("Checking for OTA updates...");
}

int OrmuCore_RegisterButton(void* handler) {
    if (!handler) return -1;
    if (g_OrmuCore.button) return -2;
    g_OrmuCore.button = handler;
    return 0;
}

int OrmuCore_UnregisterButton(void* handler) {
    if (!handler) return -1;
    if (g_OrmuCore.button != handler) return -2;
    g_OrmuCore.button = nullptr;
    return 0;
}

// A recursive removal is never called with a path that could be read as the
// working folder: there is nothing to remove, and nothing calls this.
int OrmuCore_FactoryReset() { return 0; }

void OrmuCore_LeakMonitorCallback(const LeakMonitor_Notification* notification) {
    if (!notification) return;
    LOG_WRN("LeakMonitor Notification: severity=%u, outstanding=%d, bytes/sec=%.2f, est_time_to_oom=%u sec, "
            "task=%s",
            (unsigned)notification->severity, notification->outstanding, (double)notification->rate,
            (unsigned)notification->timeToExhaustion,
            notification->taskName ? notification->taskName : "NULL");
}
