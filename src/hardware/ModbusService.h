// ModbusService: the registered service "Modbus" that switches Modbus on and
// off. Start makes the master registry with the configured daemon path,
// attaches the master devices and runs the slave daemons again, and
// registers the model "MBS" (once per virtual manager); Stop pauses the slave
// daemons, detaches the master devices and disposes every master; Work
// drives the writes of every Modbus device and registers the model again
// when a new virtual manager appeared.
//
// One record, g_ModbusService, from ModbusService_Initialize (the
// controller's start) to ModbusService_Dispose (the controller's end; it
// stays up across the controller's Stop).
//
// Settings ("app" of the service's config.json): "daemon_path", the Modbus
// daemon program. Only an absolute path to a regular executable file that is
// not writable by group or others, directly in /usr/bin, /usr/local/bin or
// the folder named by the environment variable ORMU_MODBUS_DAEMON_DIR, is
// taken; any other value keeps the path in force (logged at WRN).
#pragma once
#include <cstdint>

#include "hardware/ModbusDaemon.h"

struct Service;
typedef struct json_t json_t;

constexpr char MODBUSSERVICE_UUID[] = "a3f7c2d1-5e84-4b09-91ac-6d2e8f305c17";
constexpr char MODBUSSERVICE_NAME[] = "Modbus";
constexpr char MODBUSSERVICE_ICON[] = "5881095";
constexpr char MODBUSSERVICE_DEFAULT_DAEMON[] = "/usr/bin/ModbusDaemon";
constexpr char MODBUSSERVICE_DIR_VARIABLE[] = "ORMU_MODBUS_DAEMON_DIR";

struct ModbusService {
    Service* service = nullptr;
    char daemonPath[MODBUSDAEMON_PROGRAM_SIZE] = {};
};

extern ModbusService* g_ModbusService;

// 0; 1 already made; -1 no memory; -2 the service could not be registered (record freed).
int ModbusService_Initialize();
// Unregisters the service (which stops it) and frees the record.
void ModbusService_Dispose();
int ModbusService_Start(void* context); // 0; -1 the registry cannot be made
int ModbusService_Stop(void* context);  // 0
json_t* ModbusService_Configure(void* context, json_t* settings); // {"daemon_path": <the path in force>}
void ModbusService_Work(void* context, uint64_t now);
// True for a path the daemon may be run from (the rule above).
bool ModbusService_DaemonPathAllowed(const char* path);
