// OrmuCoreMain: the core's start-up, its main-loop pass with the reboot
// countdown and the one-time time-zone set-up, and its shutdown. The core
// record itself is in OrmuCore.h, the settings file in OrmuCoreConfig.h.
#pragma once
#include <cstdint>

struct LeakMonitor_Notification;

constexpr uint64_t ORMUCORE_ONE_TIME_DELAY_MS = 30000; // the one-time step's due time after start
constexpr uint64_t ORMUCORE_REBOOT_REPORT_MS = 1000;   // countdown line at most once per interval
constexpr int32_t ORMUCORE_THROTTLE_TARGET = 50;       // full scheduler passes per second
constexpr int32_t ORMUCORE_THROTTLE_TOLERANCE = 5;
constexpr uint32_t ORMUCORE_THROTTLE_STEP_US = 10;
constexpr uint64_t ORMUCORE_THROTTLE_WINDOW_MS = 1000;
// Stands in for the MAC when start-up is given none (the last six bytes of the
// device-type UUID).
constexpr uint8_t ORMUCORE_NO_MAC[6] = {0xc5, 0xd8, 0xfd, 0x31, 0xc6, 0x6c};

// Brings the process-wide services up (the MAC may be null). 0: failures of
// single steps are logged and start-up goes on.
int OrmuCore_Init(const uint8_t* mac);
// One main-loop pass; the monotonic ms the scheduler step used (0 once disposed).
uint64_t OrmuCore_Work();
// Arms the countdown: due = monotonic now + delay; returns the reason.
int32_t OrmuCore_Reboot(uint64_t delay, int32_t reason);
void OrmuCore_Dispose(); // nothing when not initialised
void OrmuCore_Shutdown(); // sets the shutdown flag; nothing acts on it
// Marks the one-time step done and logs "Checking for OTA updates..." (the
// check itself is the OTA manager's task).
void OrmuCore_CheckOTA();
// -1 none given; -2 a handler is registered already; 0 stored.
int OrmuCore_RegisterButton(void* handler);
// -1 none given; -2 not the registered one; 0 cleared.
int OrmuCore_UnregisterButton(void* handler);
// Removes nothing (an empty path is refused by Folder_RemoveAll): 0.
int OrmuCore_FactoryReset();
void OrmuCore_LeakMonitorCallback(const LeakMonitor_Notification* notification);
