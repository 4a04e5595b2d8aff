// OrmuCoreMain: start-up, main-loop pass and shutdown of the core. It fills
// g_OrmuCore (identity, settings, reboot and time-zone flags) and owns the
// order in which the process-wide services come up and go down. The pass is
// called by the console loop and by the daemon worker's work callback; the
// scheduler step inside it drives every task of the process.
//
// Start-up and shutdown run only what this build has. Still to come, at the
// marked places:
//   - DNS client with the resolver setting (after the timer list);
//   - NTP client (after libcurl); disposed after the cloud client;
//   - authentication client, device key pair, bus bridge (after config.json);
//   - cloud client, cloud network and the "STRING(Core)" session, cloud data;
//   - service registry with dynamic apps (disposed first), OTA manager;
//   - the one-time step of the main loop 30 s after start (OTA notice and the
//     cloud data update), which needs the OTA manager and the cloud client.
#include "core/OrmuCoreMain.h"

#include <cstdlib>
#include <ctime>

#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "core/ComID.h"
#include "core/LeakMonitor.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreConfig.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "net/CurlGlobal.h"

static const char LOG_TAG[] = "OrmuCore";

static bool s_initialized = false;
static uint64_t s_nextRebootReport = 0; // one value for the process: the first report comes at once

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
    // (DNS client)
    result = CurlGlobal_Initialize();
    if (result != 0) LOG_DBG("CurlGlobal_Initialize: %i", result);
    // (NTP client)
    StateMachineWorker_SetThrottle(1, ORMUCORE_THROTTLE_TARGET, ORMUCORE_THROTTLE_TOLERANCE,
                                   ORMUCORE_THROTTLE_STEP_US, ORMUCORE_THROTTLE_WINDOW_MS);
    Folder_Create("certs");
    OrmuCore_ReadConfig(nullptr);
    // (authentication client, device key pair, bus bridge, cloud client and
    //  network with the Core session, cloud data, service registry, OTA manager)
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
    LeakMonitor_Work(now);
    // (one-time step: OTA notice and cloud data update)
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
    // (service registry, authentication client, cloud client, NTP client)
    CurlGlobal_Dispose();
    // (DNS client)
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
    if (g_OrmuCore.config) {
        jansson_decref(g_OrmuCore.config);
        g_OrmuCore.config = nullptr;
    }
    s_initialized = false;
}

void OrmuCore_LeakMonitorCallback(const LeakMonitor_Notification* notification) {
    if (!notification) return;
    LOG_WRN("LeakMonitor Notification: severity=%u, outstanding=%d, bytes/sec=%.2f, est_time_to_oom=%u sec, "
            "task=%s",
            (unsigned)notification->severity, notification->outstanding, (double)notification->rate,
            (unsigned)notification->timeToExhaustion,
            notification->taskName ? notification->taskName : "NULL");
}
