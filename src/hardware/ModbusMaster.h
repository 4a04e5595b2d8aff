// ModbusMaster: one bus the controller polls (a serial line, or one TCP host
// and port), with its daemon supervisor and up to 32 master devices (one
// slave id each) whose subscriptions and writes it carries and to which it
// routes what the daemon reports. The registry g_ModbusMasterRegistry holds
// the masters of the system (at most 8) and the daemon program path.
//
// The registry lives from the Modbus service's Start to its Stop; masters are
// created on the first request for their key and live until the registry is
// disposed. Devices are attached with ModbusMaster_AddSlave and must be
// removed (or detached) before the registry goes.
//
// Combine modes: how many 16-bit registers make one point value, and in which
// word order ("_be": register 0 holds the high word; "_le": the low word).
#pragma once
#include <cstdint>

#include "hardware/ModbusDaemon.h"

struct ModbusMasterDevice;

constexpr int MODBUSMASTER_SLAVES = 32;
constexpr int MODBUSMASTER_REGISTRY_SLOTS = 8;
constexpr int MODBUSMASTER_NAME_SIZE = 64;

enum ModbusCombine : int32_t {
    MODBUS_COMBINE_RAW16 = 0,
    MODBUS_COMBINE_RAW16S = 1,
    MODBUS_COMBINE_UINT32_BE = 10,
    MODBUS_COMBINE_UINT32_LE = 11,
    MODBUS_COMBINE_INT32_BE = 12,
    MODBUS_COMBINE_INT32_LE = 13,
    MODBUS_COMBINE_FLOAT32_BE = 20,
    MODBUS_COMBINE_FLOAT32_LE = 21,
    MODBUS_COMBINE_UINT64_BE = 30,
    MODBUS_COMBINE_UINT64_LE = 31,
    MODBUS_COMBINE_INT64_BE = 32,
    MODBUS_COMBINE_INT64_LE = 33,
    MODBUS_COMBINE_FLOAT64_BE = 40,
    MODBUS_COMBINE_FLOAT64_LE = 41,
};

struct ModbusCombine_Row {
    const char* text;
    int32_t number;
    int32_t registers;
};
extern const ModbusCombine_Row ModbusCombine_Table[14];

struct ModbusMaster {
    char name[MODBUSMASTER_NAME_SIZE] = {}; // registry key: device path or "host:port"
    uint32_t baud = 0;
    char parity = 'N';
    uint32_t dataBits = 0;
    uint32_t stopBits = 0;
    char host[MODBUSDAEMON_HOST_SIZE] = {};
    uint32_t port = 0;
    ModbusDaemon daemon;                                  // user pointer: this master
    ModbusMasterDevice* slaves[MODBUSMASTER_SLAVES] = {}; // empty slots null
    uint32_t slaveCount = 0;
};

struct ModbusMasterRegistry {
    ModbusMaster* masters[MODBUSMASTER_REGISTRY_SLOTS] = {};
    int32_t count = 0;
    char daemonPath[MODBUSDAEMON_PROGRAM_SIZE] = {};
};

extern ModbusMasterRegistry* g_ModbusMasterRegistry;

// ---- masters ----
// The result of the supervisor's initialisation (0 or -1).
int ModbusMaster_Initialize(ModbusMaster* master, const char* device, uint32_t baud, char parity, uint32_t dataBits,
                            uint32_t stopBits, const char* daemonPath);
int ModbusMaster_InitializeTCP(ModbusMaster* master, const char* host, uint32_t port, const char* daemonPath);
// Stops the daemon and empties the slot table (the devices are not touched).
void ModbusMaster_Dispose(ModbusMaster* master);
int ModbusMaster_AddSlave(ModbusMaster* master, ModbusMasterDevice* device); // 0; -1 all 32 slots taken
void ModbusMaster_RemoveSlave(ModbusMaster* master, ModbusMasterDevice* device);
ModbusMasterDevice* ModbusMaster_FindSlave(ModbusMaster* master, uint8_t slaveId); // lowest slot, or null
void ModbusMaster_Subscribe(ModbusMaster* master, const uint8_t payload[10]);
void ModbusMaster_Unsubscribe(ModbusMaster* master, const uint8_t payload[6]);
int ModbusMaster_Write(ModbusMaster* master, const uint8_t* payload); // ModbusDaemon_SendWrite's result
int ModbusMaster_IsReady(const ModbusMaster* master);
// The supervisor's handlers (also for tests): routing by slave id, re-subscribing on ready.
void ModbusMaster_OnMessage(const ModbusMessage_Header* header, const uint8_t* payload, void* master);
void ModbusMaster_OnState(int ready, void* master);

// ---- registry ----
int ModbusMasterRegistry_InitializeGlobal(const char* daemonPath); // 0; 1 exists (unchanged); -1 no memory
void ModbusMasterRegistry_DisposeGlobal();
int ModbusMasterRegistry_Initialize(ModbusMasterRegistry* registry, const char* daemonPath); // 0
void ModbusMasterRegistry_Dispose(ModbusMasterRegistry* registry);
ModbusMaster* ModbusMasterRegistry_Find(ModbusMasterRegistry* registry, const char* key);
// The master of the key, made on first use; null when 8 exist or it cannot be set up.
ModbusMaster* ModbusMasterRegistry_GetOrCreate(ModbusMasterRegistry* registry, const char* device, uint32_t baud,
                                               char parity, uint32_t dataBits, uint32_t stopBits);
ModbusMaster* ModbusMasterRegistry_GetOrCreateTCP(ModbusMasterRegistry* registry, const char* host, uint32_t port);

// ---- combine modes ----
int32_t ModbusCombine_Parse(const char* text);        // a missing or unknown text (logged) is raw16
int32_t ModbusCombine_RegisterCount(int32_t number);  // 1, 2 or 4
