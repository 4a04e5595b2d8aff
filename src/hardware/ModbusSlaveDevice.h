// ModbusSlaveDevice: the controller itself as a Modbus slave, a virtual
// device of the model "MBS" with "type": "slave". It runs its own daemon in
// slave mode, serves its direction-0 points to an outside master (pushed into
// the daemon's tables on every ready and on every new value) and takes the
// outside master's writes into its direction-1 points.
//
// Records are made by the model's create slot (only while the Modbus service
// runs: the daemon path comes from the master registry), kept in the
// device's handle and this module's list, freed by the destroy slot or by
// the model's detach. A stop of the Modbus service pauses every slave daemon
// (the port is closed while the service is off); the next start runs them again.
//
// Device data: "type", "tcp_bind" (host name or IP literal; the slave is TCP)
// with "tcp_port" (502), or "port" ("/dev/...") with "baud", "parity",
// "data_bits", "stop_bits"; table sizes "nb_bits" (0), "nb_input_bits" (0),
// "nb_registers" (100), "nb_input_registers" (0), each 0..65536; "points":
// the virtual point's keys plus "combine", "scale", "offset", "registers"
// ({"function": table 1..4, "address"}) or "modbus_function"/"modbus_address".
#pragma once
#include <cstdint>

#include "hardware/ModbusDaemon.h"
#include "hardware/ModbusPoint.h"

struct VirtualDevice;
struct VirtualDeviceModel;
typedef struct json_t json_t;

constexpr int MODBUSSLAVE_POINTS = 64;

struct ModbusSlaveDevice {
    VirtualDevice* device = nullptr;
    ModbusDaemon daemon;  // slave mode, user pointer: this record
    uint8_t connected = 0; // an outside master is connected
    ModbusPointEntry points[MODBUSSLAVE_POINTS];
    int32_t pointCount = 0;
    uint8_t paused = 0;   // daemon stopped with the Modbus service
    ModbusBus bus;        // how the daemon is started again
    uint32_t tables[4] = {}; // coils, discrete inputs, holding registers, input registers
};

// 0; -1 no memory; -2 set-up failed (logged with its code, record freed).
int ModbusSlaveDevice_Create(VirtualDeviceModel* model, void* context, json_t* data, VirtualDevice* device);
// 0; -1 not found: stops the daemon, removes the points, frees the record.
int ModbusSlaveDevice_Destroy(void* context, const char* deviceId);
// Set-up in caller storage: 0; -1 no "port" / "tcp_bind" or settings out of
// range; -2 the Modbus service is not running; -3 the daemon cannot be set up.
int ModbusSlaveDevice_Initialize(ModbusSlaveDevice* record, json_t* data, VirtualDevice* device);
void ModbusSlaveDevice_Work(ModbusSlaveDevice* record, uint64_t now);
void ModbusSlaveDevice_WorkAll(uint64_t now);
ModbusSlaveDevice* ModbusSlaveDevice_Of(VirtualDevice* device); // a device's record, or null
int ModbusSlaveDevice_Count();
void ModbusSlaveDevice_PauseAll();       // the Modbus service stops: every daemon stopped
void ModbusSlaveDevice_ResumeAll(const char* daemonPath); // it starts again: each daemon runs anew
void ModbusSlaveDevice_DisposeAll();     // the manager goes: every record freed, points left to it
// The daemon's handlers (also for tests).
void ModbusSlaveDevice_OnMessage(const ModbusMessage_Header* header, const uint8_t* payload, void* record);
void ModbusSlaveDevice_OnState(int ready, void* record);
