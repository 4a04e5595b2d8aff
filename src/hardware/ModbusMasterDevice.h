// ModbusMasterDevice: one Modbus slave (one slave id on a bus the controller
// masters) as a virtual device of the model "MBS" with "type": "master". Its
// points read from the slave (direction 1) are subscribed at the bus's daemon
// and set from its value messages; its points written to the slave
// (direction 0) are written whenever a new value is taken over.
//
// The model "MBS" (this module) serves both device types: "slave" goes to
// ModbusSlaveDevice. Records are made by the model's create slot and kept in
// the device's handle and in this module's list; they are freed by the
// destroy slot, or all at once when the virtual manager goes (the model's
// detach: the owner outlives the manager and registers again, from the
// Modbus service's work, once a new manager exists).
//
// Across a stop of the Modbus service the masters go: ModbusMasterDevice_DetachAll
// lets every device let go of its master (nothing is sent through a freed
// master), ModbusMasterDevice_AttachAll finds each one's master again at the
// next start; the daemon's ready handler then re-subscribes.
//
// Device data: "type", "tcp_host" (host name or IP literal; the bus is TCP)
// with "tcp_port" (502), or "port" (a "/dev/..." path) with "baud" (9600),
// "parity" ("N": first character, N, E or O), "data_bits" (8), "stop_bits"
// (1); "slave_id" (1, 0..255); "points" (array). Point objects: the virtual
// point's keys plus "poll_interval" (1000), "combine", "scale", "offset",
// "registers" / "modbus_function" + "modbus_address" (ModbusPoint). A value
// out of its range fails the device's set-up; nothing is cut.
#pragma once
#include <cstdint>

#include "hardware/ModbusPoint.h"

struct ModbusMaster;
struct VirtualDevice;
struct VirtualDeviceModel;
typedef struct json_t json_t;

constexpr int MODBUSDEVICE_POINTS = 64;
constexpr char MBS_MODEL_KEY[] = "MBS";
constexpr char MBS_MODEL_NAME[] = "Modbus Device";

struct ModbusMasterDevice {
    VirtualDevice* device = nullptr;
    uint8_t slaveId = 1;
    ModbusMaster* master = nullptr; // null while detached
    ModbusPointEntry points[MODBUSDEVICE_POINTS];
    int32_t pointCount = 0;
    uint8_t online = 0; // for the transition log only
    ModbusBus bus;
};

// ---- the model ----
// Registers "MBS" once per virtual manager (a registration still held is
// reused): 0; -1 no manager or refused (logged).
int MBS_Register();
VirtualDeviceModel* MBS_Model(); // the registration held, or null
// 0; -1 no "type" (logged); -2 an unknown type; else the device type's result.
int MBS_Create(VirtualDeviceModel* model, void* context, json_t* data, VirtualDevice* device);
int MBS_Destroy(void* context, const char* deviceId); // 0; -1 no such device
// The manager is going: every Modbus device record is freed, the model forgotten.
void MBS_Detach(VirtualDeviceModel* model, void* context);
// Work of every master and slave device (the Modbus service's work).
void MBS_WorkAll(uint64_t now);

// ---- master devices ----
// 0; -1 no memory; -2 set-up failed (record freed, the points it made removed).
int ModbusMasterDevice_Create(VirtualDeviceModel* model, void* context, json_t* data, VirtualDevice* device);
int ModbusMasterDevice_Destroy(void* context, const char* deviceId); // 0; -1 not found
// Set-up in caller storage: 0; -2 bus settings missing or out of range; -3 no
// master; -4 the master has 32 devices.
int ModbusMasterDevice_Initialize(ModbusMasterDevice* record, json_t* data, VirtualDevice* device);
// Unsubscribes, leaves the master and removes the points it made.
void ModbusMasterDevice_Dispose(ModbusMasterDevice* record, int removePoints);
void ModbusMasterDevice_Subscribe(ModbusMasterDevice* record);
void ModbusMasterDevice_OnValue(ModbusMasterDevice* record, const uint8_t* payload);  // checked type 4
void ModbusMasterDevice_OnError(ModbusMasterDevice* record, const uint8_t* payload);  // type 5
void ModbusMasterDevice_OnStatus(ModbusMasterDevice* record, const uint8_t* payload); // type 6
void ModbusMasterDevice_Work(ModbusMasterDevice* record, uint64_t now);
void ModbusMasterDevice_DetachAll(); // before the registry disposes the masters
void ModbusMasterDevice_AttachAll(); // after the registry was made again
int ModbusMasterDevice_Count();      // records alive
ModbusMasterDevice* ModbusMasterDevice_Of(VirtualDevice* device); // a device's record, or null
