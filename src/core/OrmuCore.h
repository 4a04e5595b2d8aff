// OrmuCore: the core record of the process and the build identity. Several
// modules read `g_OrmuCore` directly (device identity, settings object, Core
// session, time-zone flag); the core's start-up and main loop fill it.
#pragma once
#include <cstdint>

#include "core/ComID.h"
#include "core/ComValue.h"

struct json_t;             // the settings object (jansson)
struct CloudClientSession; // the Core cloud session, opened at start-up

// Build identity, fixed in this build. The build number is the running
// firmware version reported to the cloud and compared by the OTA manager.
constexpr unsigned ORMU_VERSION_MAJOR = 2;
constexpr unsigned ORMU_VERSION_MINOR = 4;
constexpr unsigned ORMU_VERSION_PATCH = 231;
constexpr unsigned ORMU_BUILD_NUMBER = 132327;

struct OrmuCore {
    ComID device;                          // the device's identity (from its MAC; index from config.json)
    ComValue network;                      // cloud network the device belongs to (normally UUID)
    json_t* config = nullptr;              // settings object of "config.json" (one reference held)
    CloudClientSession* session = nullptr; // "STRING(Core)" on the default cloud network, or none
    uint8_t rebootNow = 0;                 // reboot countdown expired
    uint8_t shutdown = 0;                  // set by OrmuCore_Shutdown; nothing acts on it
    uint8_t oneTimeDone = 0;               // the step 30 s after start has run
    uint8_t timezoneSet = 0;               // TZ applied; local-time functions refuse to work before
    int32_t rebootReason = 0;              // reason given to OrmuCore_Reboot
    uint64_t oneTimeDue = 0;               // monotonic ms: start-up + 30000
    uint64_t rebootDue = 0;                // monotonic ms; 0: no reboot pending
    uint32_t publicAddress = 0;            // IPv4 sent in the central data; nothing sets it
    void* button = nullptr;                // the one registered button handler
};

extern OrmuCore g_OrmuCore;
