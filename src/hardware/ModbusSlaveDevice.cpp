// ModbusSlaveDevice: slave devices of the model "MBS". Each record embeds its
// own daemon supervisor (slave mode), whose task delivers the outside
// master's writes and connection here; the Modbus service's work pushes new
// values of the served points into the daemon's tables.
#include "hardware/ModbusSlaveDevice.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Libs/LinkedList.h"
#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "hardware/ModbusMaster.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

static const char LOG_TAG[] = "ModbusSlaveDevice";

static LinkedList s_Slaves; // ModbusSlaveDevice, creation order

ModbusSlaveDevice* ModbusSlaveDevice_Of(VirtualDevice* device) {
    if (!device || !device->handle) return nullptr;
    return LinkedList_IndexOf(&s_Slaves, device->handle) >= 0 ? (ModbusSlaveDevice*)device->handle : nullptr;
}

int ModbusSlaveDevice_Count() {
    return (int)s_Slaves.count;
}

static int StartDaemon(ModbusSlaveDevice* r, const char* daemonPath) {
    const ModbusBus& b = r->bus;
    if (b.tcp)
        return ModbusDaemon_InitializeSlaveTCP(&r->daemon, b.path, b.port, r->tables[0], r->tables[1], r->tables[2],
                                               r->tables[3], daemonPath, ModbusSlaveDevice_OnMessage,
                                               ModbusSlaveDevice_OnState, r);
    return ModbusDaemon_InitializeSlaveRTU(&r->daemon, b.path, b.baud, b.parity, b.dataBits, b.stopBits, r->tables[0],
                                           r->tables[1], r->tables[2], r->tables[3], daemonPath,
                                           ModbusSlaveDevice_OnMessage, ModbusSlaveDevice_OnState, r);
}

int ModbusSlaveDevice_Initialize(ModbusSlaveDevice* record, json_t* data, VirtualDevice* device) {
    *record = ModbusSlaveDevice{};
    record->device = device;
    record->connected = 0;
    int rc = ModbusBus_Read(data, "tcp_bind", &record->bus, "ModbusSlaveDevice");
    if (rc == 1) {
        LOG_DBG("ModbusSlaveDevice: Config must have 'port' (RTU) or 'tcp_bind' (TCP)");
        return -1;
    }
    if (rc != 0) return -1;
    static const char* const keys[4] = {"nb_bits", "nb_input_bits", "nb_registers", "nb_input_registers"};
    static const int64_t defaults[4] = {0, 0, 100, 0};
    for (int i = 0; i < 4; ++i) {
        int64_t size = 0;
        if (ModbusPoint_GetInt(data, keys[i], defaults[i], 0, 65536, &size) != 0)
            return LOG_FAIL(-1, "ModbusSlaveDevice: '%s' must be 0..65536", keys[i]);
        record->tables[i] = (uint32_t)size;
    }
    if (!g_ModbusMasterRegistry) {
        LOG_DBG("ModbusSlaveDevice: g_ModbusMasterRegistry is NULL — call InitializeGlobal first");
        return -2;
    }
    rc = StartDaemon(record, g_ModbusMasterRegistry->daemonPath);
    if (rc != 0) {
        LOG_ERR("ModbusSlaveDevice: Failed to initialize daemon: %d", rc);
        return -3;
    }
    record->pointCount = ModbusPoint_CreatePoints(device, jansson_object_get(data, "points"), record->points,
                                                  MODBUSSLAVE_POINTS, "ModbusSlaveDevice", 1);
    LOG_INF("Initialized on %s (%d points, mapping: %d coils, %d ibits, %d regs, %d iregs)", record->daemon.name,
            (int)record->pointCount, (int)record->tables[0], (int)record->tables[1], (int)record->tables[2],
            (int)record->tables[3]);
    return 0;
}

static void Free(ModbusSlaveDevice* record) {
    LinkedList_Remove(&s_Slaves, record);
    if (record->device && record->device->handle == record) record->device->handle = nullptr;
    record->~ModbusSlaveDevice();
    WAllocator_Free(record);
}

int ModbusSlaveDevice_Create(VirtualDeviceModel*, void*, json_t* data, VirtualDevice* device) {
    void* block = WAllocator_Alloc(sizeof(ModbusSlaveDevice));
    if (!block) return -1;
    ModbusSlaveDevice* record = new (block) ModbusSlaveDevice{};
    int rc = ModbusSlaveDevice_Initialize(record, data, device);
    if (rc == 0 && LinkedList_AddLast(&s_Slaves, record) != 0) rc = -4;
    if (rc != 0) {
        LOG_ERR("ModbusSlaveDevice_Create: _Initialize failed: %d", rc);
        ModbusDaemon_Dispose(&record->daemon);
        ModbusPoint_RemovePoints(device, record->points, record->pointCount);
        record->~ModbusSlaveDevice();
        WAllocator_Free(block);
        return -2;
    }
    device->handle = record;
    return 0;
}

int ModbusSlaveDevice_Destroy(void*, const char* deviceId) {
    VirtualDevice* device = nullptr;
    ModbusSlaveDevice* record = nullptr;
    if (VirtualManager_GetDeviceByID(deviceId, &device) == 0) record = ModbusSlaveDevice_Of(device);
    if (!record) {
        LOG_DBG("ModbusSlaveDevice_Destroy: Device %s not found", deviceId ? deviceId : "");
        return -1;
    }
    ModbusDaemon_Dispose(&record->daemon);
    ModbusPoint_RemovePoints(device, record->points, record->pointCount);
    Free(record);
    return 0;
}

// One set message per register of a served point.
static void Push(ModbusSlaveDevice* record, ModbusPointEntry& e) {
    uint16_t words[4];
    if (ModbusPoint_DecomposeFromComValue(&e, &e.point->value, words) != 0) {
        LOG_WRN("ModbusSlaveDevice(%s): Point '%s': value %s is not a number — not served", record->daemon.name,
                e.point->name, ComValue_ToString(&e.point->value));
        return;
    }
    for (int r = 0; r < e.registerCount; ++r) {
        uint8_t p[7];
        p[0] = e.registers[r].function;
        ModbusProtocol_Put16(p + 1, e.registers[r].address);
        ModbusProtocol_Put16(p + 3, 1);
        ModbusProtocol_Put16(p + 5, words[r]);
        e.registers[r].value = words[r];
        int rc = ModbusDaemon_SendSetRegister(&record->daemon, p);
        if (rc != 0) {
            LOG_ERR("ModbusSlaveDevice: SendSetRegister failed for '%s' addr=%d: %d", e.point->name,
                    (int)e.registers[r].address, rc);
            return;
        }
    }
}

void ModbusSlaveDevice_OnState(int ready, void* user) {
    ModbusSlaveDevice* record = (ModbusSlaveDevice*)user;
    if (!ready) {
        record->connected = 0;
        LOG_DBG("ModbusSlaveDevice(%s): Daemon lost", record->daemon.name);
        return;
    }
    int served = 0;
    for (int i = 0; i < record->pointCount; ++i)
        served += record->points[i].point && record->points[i].point->direction == VIRTUALPOINT_DIRECTION_INPUT;
    LOG_INF("(%s): Daemon ready — pushing %d point(s)", record->daemon.name, served);
    for (int i = 0; i < record->pointCount && ModbusDaemon_IsReady(&record->daemon); ++i) {
        ModbusPointEntry& e = record->points[i];
        if (!e.point || e.point->direction != VIRTUALPOINT_DIRECTION_INPUT) continue;
        VirtualPoint_GetValue(e.point, nullptr);
        Push(record, e);
    }
}

static void OutsideWrite(ModbusSlaveDevice* record, const uint8_t* payload) {
    const uint8_t table = payload[0];
    const uint16_t start = ModbusProtocol_Get16(payload + 1);
    const uint16_t count = ModbusProtocol_Get16(payload + 3);
    // Only points written by the outside master take its words; an address no
    // such point maps, or one of a served point, is ignored.
    static_assert(MODBUSSLAVE_POINTS <= 64);
    uint64_t touched = ModbusPoint_TakeWords(record->points, record->pointCount, table, start, count, payload + 5);
    for (int i = 0; touched && i < record->pointCount; ++i) {
        if (!(touched & (1ULL << i))) continue;
        ModbusPointEntry& e = record->points[i];
        if (!ModbusPoint_AllReady(&e)) continue;
        ComValue value;
        if (ModbusPoint_CombineToComValue(&e, &value) != 0) continue;
        int rc = VirtualPoint_ReceivedValue(e.point, &value);
        if (rc < 0) {
            LOG_ERR("ReceivedValue failed for '%s': %d", e.point->name, rc);
            continue;
        }
        // The outside master's value becomes the point's own, which it shows and passes on.
        VirtualPoint_GetValue(e.point, nullptr);
        LOG_DBG("Received write for '%s' fc=%d addr=%d", e.point->name, (int)table, (int)e.registers[0].address);
    }
}

void ModbusSlaveDevice_OnMessage(const ModbusMessage_Header* header, const uint8_t* payload, void* user) {
    ModbusSlaveDevice* record = (ModbusSlaveDevice*)user;
    LOG_DBG("ModbusSlaveDevice: Received message type %d", header->type);
    switch (header->type) {
    case MODBUS_MSG_STATUS: {
        if (payload[0] != 0) return;
        uint8_t connected = payload[1] == 1 ? 1 : 0;
        if (connected == record->connected) return;
        record->connected = connected;
        LOG_INF("(%s): External master %s", record->daemon.name, connected ? "connected" : "disconnected");
        return;
    }
    case MODBUS_MSG_OUTSIDE_WRITE: OutsideWrite(record, payload); return;
    default: LOG_WRN("(%s): Unexpected message type %d", record->daemon.name, header->type); return;
    }
}

void ModbusSlaveDevice_Work(ModbusSlaveDevice* record, uint64_t) {
    if (!record || !ModbusDaemon_IsReady(&record->daemon)) return;
    for (int i = 0; i < record->pointCount; ++i) {
        ModbusPointEntry& e = record->points[i];
        if (!e.point || e.point->direction != VIRTUALPOINT_DIRECTION_INPUT) continue;
        if (VirtualPoint_GetValue(e.point, nullptr) == 0) Push(record, e);
        if (!ModbusDaemon_IsReady(&record->daemon)) return;
    }
}

void ModbusSlaveDevice_WorkAll(uint64_t now) {
    for (LinkedList_Node* node = s_Slaves.head; node;) {
        LinkedList_Node* next = node->next;
        ModbusSlaveDevice_Work((ModbusSlaveDevice*)node->item, now);
        node = next;
    }
}

void ModbusSlaveDevice_PauseAll() {
    for (LinkedList_Node* node = s_Slaves.head; node; node = node->next) {
        ModbusSlaveDevice* record = (ModbusSlaveDevice*)node->item;
        if (record->paused) continue;
        ModbusDaemon_Dispose(&record->daemon);
        record->connected = 0;
        record->paused = 1;
        LOG_INF("ModbusSlaveDevice(%s): Paused with the Modbus service", record->daemon.name);
    }
}

void ModbusSlaveDevice_ResumeAll(const char* daemonPath) {
    for (LinkedList_Node* node = s_Slaves.head; node; node = node->next) {
        ModbusSlaveDevice* record = (ModbusSlaveDevice*)node->item;
        if (!record->paused) continue;
        // The tables are filled again from the points when the daemon is ready.
        if (StartDaemon(record, daemonPath) != 0) {
            LOG_ERR("ModbusSlaveDevice: Failed to initialize daemon: %d", -1);
            continue;
        }
        record->paused = 0;
    }
}

void ModbusSlaveDevice_DisposeAll() {
    while (ModbusSlaveDevice* record = (ModbusSlaveDevice*)LinkedList_GetFirst(&s_Slaves)) {
        ModbusDaemon_Dispose(&record->daemon);
        Free(record);
    }
    LinkedList_Dispose(&s_Slaves);
}
