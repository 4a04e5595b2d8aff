// LogicsService: the logic manager as the registered service "Logics"
// (UUID "b999e320-d113-4907-9ba5-3da944334b15", icon "3132438", enabled by
// default), and the handlers behind LogicsService_RegisterLogic and
// LogicsService_UnregisterLogic (LogicRegistration), through which bundles
// add and remove logic applications as "LOGIC" virtual devices.
//
// One instance, g_LogicsService: created by OrmuController_Start, which
// makes the manager at once, whatever the service's enabled flag; disposed by
// OrmuController_Stop after the front panel and before the virtual manager.
// Stop (the service switched off) disposes the manager: the registration
// handlers are cleared first, then the manager's model slots, so nothing
// reaches the freed manager. Start never makes a new manager; after a stop it
// logs that the applications return at the next process start.
#pragma once
#include <cstdint>

struct Service;
struct Logics;

constexpr char LOGICSSERVICE_UUID[] = "b999e320-d113-4907-9ba5-3da944334b15";
constexpr char LOGICSSERVICE_NAME[] = "Logics";
constexpr char LOGICSSERVICE_ICON[] = "3132438";

struct LogicsService {
    Service* service = nullptr; // the registry's record
    Logics* manager = nullptr;  // null when none (failed, or after a stop)
};

extern LogicsService* g_LogicsService;

// 0; 1 already set up; -1 no memory; -2 the service cannot be registered;
// -3 the manager cannot be created (the service stays registered without one).
int LogicsService_Initialize();
// -1 no service record; else 0 (DBG "LogicsService_Start();").
int LogicsService_Start(void* context);
// -1 no service record; else disposes the manager when there is one: 0.
int LogicsService_Stop(void* context);
// Unregisters the service, stops it and frees the record.
void LogicsService_Dispose();
