// ModbusMasterDevice: the master devices of the model "MBS" and the model
// itself. Records live in their device's handle and in s_Devices; the
// masters' supervisor tasks deliver values, errors and status here, the
// Modbus service's work drives the writes.
#include "hardware/ModbusMasterDevice.h"

#include <cstring>
#include <new>

#include "Libs/LinkedList.h"
#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "hardware/ModbusMaster.h"
#include "hardware/ModbusSlaveDevice.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

static const char LOG_TAG[] = "ModbusMasterDevice";

static LinkedList s_Devices;                 // ModbusMasterDevice, creation order
static VirtualDeviceModel* s_Model = nullptr; // the registration held with the current manager

// ---- the model ----

VirtualDeviceModel* MBS_Model() {
    return s_Model;
}

int MBS_Register() {
    if (s_Model && g_VirtualManager && LinkedList_IndexOf(&g_VirtualManager->models, s_Model) >= 0) return 0;
    s_Model = nullptr;
    VirtualDeviceModel* model =
        g_VirtualManager && !g_VirtualManager->disposing
            ? VirtualManager_RegisterModel(nullptr, VIRTUALMANAGER_MODEL_TYPE_DEVICE, MBS_MODEL_KEY, MBS_MODEL_NAME)
            : nullptr;
    if (!model) return LOG_FAIL(-1, "MBS_Register: VirtualManager_RegisterModel failed");
    model->create = MBS_Create;
    model->destroy = MBS_Destroy;
    model->detach = MBS_Detach;
    s_Model = model;
    return 0;
}

int MBS_Create(VirtualDeviceModel* model, void* context, json_t* data, VirtualDevice* device) {
    json_t* type = jansson_object_get(data, "type");
    if (!jansson_is_string(type))
        return LOG_FAIL(-1, "MBS_Create: missing required 'type' field in data (expected 'master' or 'slave')");
    const char* text = jansson_string_value(type);
    if (strcmp(text, "master") == 0) return ModbusMasterDevice_Create(model, context, data, device);
    if (strcmp(text, "slave") == 0) return ModbusSlaveDevice_Create(model, context, data, device);
    return LOG_FAIL(-2, "MBS_Create: unknown type '%s' (expected 'master' or 'slave')", text);
}

int MBS_Destroy(void* context, const char* deviceId) {
    VirtualDevice* device = nullptr;
    if (VirtualManager_GetDeviceByID(deviceId, &device) != 0 || !device) {
        LOG_DBG("MBS_Destroy: Device %s not found", deviceId ? deviceId : "");
        return -1;
    }
    // The record the device holds decides, whatever its data says now.
    if (ModbusSlaveDevice_Of(device)) return ModbusSlaveDevice_Destroy(context, deviceId);
    return ModbusMasterDevice_Destroy(context, deviceId);
}

static void Free(ModbusMasterDevice* record) {
    LinkedList_Remove(&s_Devices, record);
    if (record->device && record->device->handle == record) record->device->handle = nullptr;
    record->~ModbusMasterDevice();
    WAllocator_Free(record);
}

void MBS_Detach(VirtualDeviceModel*, void*) {
    // The devices and points go with the manager; their records go now.
    while (ModbusMasterDevice* record = (ModbusMasterDevice*)LinkedList_GetFirst(&s_Devices)) {
        ModbusMasterDevice_Dispose(record, 0);
        Free(record);
    }
    ModbusSlaveDevice_DisposeAll();
    LinkedList_Dispose(&s_Devices);
    s_Model = nullptr;
}

void MBS_WorkAll(uint64_t now) {
    for (LinkedList_Node* node = s_Devices.head; node;) {
        LinkedList_Node* next = node->next;
        ModbusMasterDevice_Work((ModbusMasterDevice*)node->item, now);
        node = next;
    }
    ModbusSlaveDevice_WorkAll(now);
}

// ---- master devices ----

ModbusMasterDevice* ModbusMasterDevice_Of(VirtualDevice* device) {
    if (!device || !device->handle) return nullptr;
    return LinkedList_IndexOf(&s_Devices, device->handle) >= 0 ? (ModbusMasterDevice*)device->handle : nullptr;
}

int ModbusMasterDevice_Count() {
    return (int)s_Devices.count;
}

static ModbusMaster* FindMaster(const ModbusBus& bus) {
    if (!g_ModbusMasterRegistry) return nullptr;
    if (bus.tcp) return ModbusMasterRegistry_GetOrCreateTCP(g_ModbusMasterRegistry, bus.path, bus.port);
    return ModbusMasterRegistry_GetOrCreate(g_ModbusMasterRegistry, bus.path, bus.baud, bus.parity, bus.dataBits,
                                            bus.stopBits);
}

int ModbusMasterDevice_Initialize(ModbusMasterDevice* record, json_t* data, VirtualDevice* device) {
    *record = ModbusMasterDevice{};
    int rc = ModbusBus_Read(data, "tcp_host", &record->bus, "ModbusMasterDevice");
    if (rc == 1) {
        LOG_DBG("ModbusMasterDevice: Config must have 'port' (RTU) or 'tcp_host' (TCP)");
        return -2;
    }
    if (rc != 0) return -2;
    int64_t slaveId = 1;
    if (ModbusPoint_GetInt(data, "slave_id", 1, 0, 255, &slaveId) != 0)
        return LOG_FAIL(-2, "ModbusMasterDevice: 'slave_id' must be 0..255");
    record->device = device;
    record->slaveId = (uint8_t)slaveId;
    record->online = 0;
    record->master = FindMaster(record->bus);
    if (!record->master) return LOG_FAIL(-3, "Failed to get/create master for %s", record->bus.path);
    record->pointCount = ModbusPoint_CreatePoints(device, jansson_object_get(data, "points"), record->points,
                                                  MODBUSDEVICE_POINTS, "ModbusMasterDevice", 0);
    rc = ModbusMaster_AddSlave(record->master, record);
    if (rc != 0) {
        LOG_ERR("ModbusMasterDevice: ModbusMaster_AddSlave failed: %d", rc);
        record->master = nullptr;
        ModbusPoint_RemovePoints(device, record->points, record->pointCount);
        record->pointCount = 0;
        return -4;
    }
    if (ModbusMaster_IsReady(record->master)) ModbusMasterDevice_Subscribe(record);
    LOG_INF("Initialized slave_id=%d on %s (%d points)", (int)record->slaveId, record->master->name,
            (int)record->pointCount);
    return 0;
}

int ModbusMasterDevice_Create(VirtualDeviceModel*, void*, json_t* data, VirtualDevice* device) {
    void* block = WAllocator_Alloc(sizeof(ModbusMasterDevice));
    if (!block) return -1;
    ModbusMasterDevice* record = new (block) ModbusMasterDevice{};
    int rc = ModbusMasterDevice_Initialize(record, data, device);
    if (rc == 0 && LinkedList_AddLast(&s_Devices, record) != 0) {
        ModbusMasterDevice_Dispose(record, 1);
        rc = -1;
    }
    if (rc != 0) {
        if (rc != -1) LOG_ERR("ModbusMasterDevice_Create: _Initialize failed: %d", rc);
        record->~ModbusMasterDevice();
        WAllocator_Free(block);
        return rc == -1 ? -1 : -2;
    }
    device->handle = record;
    return 0;
}

// Contiguous registers of one function make one range; else one per register.
static bool Contiguous(const ModbusPointEntry& e) {
    for (int r = 1; r < e.registerCount; ++r)
        if (e.registers[r].function != e.registers[0].function ||
            e.registers[r].address != (uint16_t)(e.registers[0].address + r))
            return false;
    return true;
}

static void Range(uint8_t* p, uint8_t slave, uint8_t function, uint16_t start, uint16_t count) {
    p[0] = slave;
    p[1] = function;
    ModbusProtocol_Put16(p + 2, start);
    ModbusProtocol_Put16(p + 4, count);
}

void ModbusMasterDevice_Subscribe(ModbusMasterDevice* record) {
    if (!record || !record->master || !ModbusMaster_IsReady(record->master)) return;
    LOG_INF("Subscribing slave_id=%d (%d points)", (int)record->slaveId, (int)record->pointCount);
    for (int i = 0; i < record->pointCount; ++i) {
        const ModbusPointEntry& e = record->points[i];
        if (!e.point || e.point->direction != VIRTUALPOINT_DIRECTION_OUTPUT) continue;
        uint8_t p[10];
        ModbusProtocol_Put32(p + 6, e.pollInterval);
        if (Contiguous(e)) {
            Range(p, record->slaveId, e.registers[0].function, e.registers[0].address, (uint16_t)e.registerCount);
            ModbusMaster_Subscribe(record->master, p);
            continue;
        }
        LOG_WRN("Point '%s' has non-contiguous or mixed-fc registers — falling back to per-register subscribe",
                e.point->name);
        for (int r = 0; r < e.registerCount; ++r) {
            Range(p, record->slaveId, e.registers[r].function, e.registers[r].address, 1);
            ModbusMaster_Subscribe(record->master, p);
        }
    }
}

static void Unsubscribe(ModbusMasterDevice* record) {
    if (!record->master) return;
    for (int i = 0; i < record->pointCount; ++i) {
        const ModbusPointEntry& e = record->points[i];
        if (!e.point || e.point->direction != VIRTUALPOINT_DIRECTION_OUTPUT) continue;
        uint8_t p[6];
        if (Contiguous(e)) {
            Range(p, record->slaveId, e.registers[0].function, e.registers[0].address, (uint16_t)e.registerCount);
            ModbusMaster_Unsubscribe(record->master, p);
            continue;
        }
        for (int r = 0; r < e.registerCount; ++r) {
            Range(p, record->slaveId, e.registers[r].function, e.registers[r].address, 1);
            ModbusMaster_Unsubscribe(record->master, p);
        }
    }
}

void ModbusMasterDevice_OnValue(ModbusMasterDevice* record, const uint8_t* payload) {
    if (!record) return;
    const uint8_t function = payload[1];
    const uint16_t start = ModbusProtocol_Get16(payload + 2);
    const uint16_t count = ModbusProtocol_Get16(payload + 4);
    // Every point read from the slave that maps the register takes the word.
    static_assert(MODBUSDEVICE_POINTS <= 64);
    uint64_t touched = ModbusPoint_TakeWords(record->points, record->pointCount, function, start, count, payload + 6);
    for (int i = 0; touched && i < record->pointCount; ++i) {
        if (!(touched & (1ULL << i))) continue;
        ModbusPointEntry& e = record->points[i];
        if (!ModbusPoint_AllReady(&e)) continue;
        ComValue value;
        if (ModbusPoint_CombineToComValue(&e, &value) != 0) {
            LOG_DBG("Point '%s': reading is not a number — value kept", e.point->name);
            continue;
        }
        int rc = VirtualPoint_SetValue(e.point, &value);
        if (rc < 0) LOG_ERR("SetValue failed for '%s': %d", e.point->name, rc);
    }
    record->online = 1;
}

void ModbusMasterDevice_OnError(ModbusMasterDevice* record, const uint8_t* payload) {
    if (!record) return;
    uint32_t code = ModbusProtocol_Get32(payload + 4);
    LOG_ERR("Error slave_id=%d fc=%d addr=%d code=%d", payload[0], payload[1], ModbusProtocol_Get16(payload + 2),
            (int)code);
    if (code == MODBUS_ERROR_TIMEOUT) record->online = 0;
}

void ModbusMasterDevice_OnStatus(ModbusMasterDevice* record, const uint8_t* payload) {
    if (!record) return;
    uint8_t online = payload[1] == 1 ? 1 : 0;
    if (online == record->online) return;
    record->online = online;
    LOG_INF("slave_id=%d is now %s", (int)record->slaveId, online ? "ONLINE" : "OFFLINE");
}

void ModbusMasterDevice_Work(ModbusMasterDevice* record, uint64_t) {
    if (!record || !record->master || !ModbusMaster_IsReady(record->master)) return;
    for (int i = 0; i < record->pointCount; ++i) {
        ModbusPointEntry& e = record->points[i];
        if (!e.point || e.point->direction != VIRTUALPOINT_DIRECTION_INPUT) continue;
        if (VirtualPoint_GetValue(e.point, nullptr) == 0) e.writePending = 1;
        if (!e.writePending) continue;
        uint16_t words[4];
        if (ModbusPoint_DecomposeFromComValue(&e, &e.point->value, words) != 0) {
            LOG_WRN("Point '%s': value %s is not a number — not written", e.point->name,
                    ComValue_ToString(&e.point->value));
            e.writePending = 0;
            continue;
        }
        bool sent = true;
        for (int r = 0; r < e.registerCount && sent; ++r) {
            const ModbusRegister& reg = e.registers[r];
            uint8_t p[8];
            uint8_t function = reg.function == 1 ? 5 : reg.function == 3 ? 6 : reg.function;
            Range(p, record->slaveId, function, reg.address, 1);
            ModbusProtocol_Put16(p + 6, words[r]);
            e.registers[r].value = words[r];
            int rc = ModbusMaster_Write(record->master, p);
            if (rc != 0) {
                LOG_ERR("Write failed slave_id=%d addr=%d: %d", (int)record->slaveId, (int)reg.address, rc);
                sent = false;
            }
        }
        if (!sent) return; // the daemon is restarting: the rest waits with it
        e.writePending = 0;
        LOG_DBG("Write slave_id=%d point='%s' (%d regs)", (int)record->slaveId, e.point->name, (int)e.registerCount);
    }
}

void ModbusMasterDevice_Dispose(ModbusMasterDevice* record, int removePoints) {
    if (!record) return;
    if (record->master) {
        Unsubscribe(record);
        ModbusMaster_RemoveSlave(record->master, record);
        record->master = nullptr;
    }
    if (removePoints && record->device) ModbusPoint_RemovePoints(record->device, record->points, record->pointCount);
    record->pointCount = 0;
}

int ModbusMasterDevice_Destroy(void*, const char* deviceId) {
    VirtualDevice* device = nullptr;
    ModbusMasterDevice* record = nullptr;
    if (VirtualManager_GetDeviceByID(deviceId, &device) == 0) record = ModbusMasterDevice_Of(device);
    if (!record) {
        LOG_DBG("ModbusMasterDevice_Destroy: Device %s not found", deviceId ? deviceId : "");
        return -1;
    }
    ModbusMasterDevice_Dispose(record, 1);
    Free(record);
    return 0;
}

void ModbusMasterDevice_DetachAll() {
    for (LinkedList_Node* node = s_Devices.head; node; node = node->next) {
        ModbusMasterDevice* record = (ModbusMasterDevice*)node->item;
        if (!record->master) continue;
        ModbusMaster_RemoveSlave(record->master, record);
        record->master = nullptr;
        const uint8_t offline[2] = {record->slaveId, 0};
        ModbusMasterDevice_OnStatus(record, offline);
    }
}

void ModbusMasterDevice_AttachAll() {
    for (LinkedList_Node* node = s_Devices.head; node; node = node->next) {
        ModbusMasterDevice* record = (ModbusMasterDevice*)node->item;
        if (record->master) continue;
        ModbusMaster* master = FindMaster(record->bus);
        if (!master || ModbusMaster_AddSlave(master, record) != 0) {
            LOG_ERR("Failed to get/create master for %s", record->bus.path);
            continue;
        }
        record->master = master;
        // Values taken while detached go out once the daemon is ready.
        if (ModbusMaster_IsReady(master)) ModbusMasterDevice_Subscribe(record);
    }
}
