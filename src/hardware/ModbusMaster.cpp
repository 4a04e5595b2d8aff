// ModbusMaster: the buses the controller polls and their registry. Each
// master embeds its daemon supervisor; the supervisor's task delivers the
// daemon's messages here, which go to the master device of their slave id.
#include "hardware/ModbusMaster.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "core/NLog.h"
#include "core/WAllocator.h"
#include "hardware/ModbusMasterDevice.h"

static const char LOG_TAG[] = "ModbusMaster";

ModbusMasterRegistry* g_ModbusMasterRegistry = nullptr;

const ModbusCombine_Row ModbusCombine_Table[14] = {
    {"raw16", MODBUS_COMBINE_RAW16, 1},           {"raw16s", MODBUS_COMBINE_RAW16S, 1},
    {"uint32_be", MODBUS_COMBINE_UINT32_BE, 2},   {"uint32_le", MODBUS_COMBINE_UINT32_LE, 2},
    {"int32_be", MODBUS_COMBINE_INT32_BE, 2},     {"int32_le", MODBUS_COMBINE_INT32_LE, 2},
    {"float32_be", MODBUS_COMBINE_FLOAT32_BE, 2}, {"float32_le", MODBUS_COMBINE_FLOAT32_LE, 2},
    {"uint64_be", MODBUS_COMBINE_UINT64_BE, 4},   {"uint64_le", MODBUS_COMBINE_UINT64_LE, 4},
    {"int64_be", MODBUS_COMBINE_INT64_BE, 4},     {"int64_le", MODBUS_COMBINE_INT64_LE, 4},
    {"float64_be", MODBUS_COMBINE_FLOAT64_BE, 4}, {"float64_le", MODBUS_COMBINE_FLOAT64_LE, 4},
};
static_assert(std::size(ModbusCombine_Table) == 14);

int32_t ModbusCombine_Parse(const char* text) {
    if (!text) return MODBUS_COMBINE_RAW16;
    for (const ModbusCombine_Row& row : ModbusCombine_Table)
        if (strcmp(row.text, text) == 0) return row.number;
    LOG_ERR("ModbusCombine_Parse: Unknown combine mode '%s', defaulting to raw16", text);
    return MODBUS_COMBINE_RAW16;
}

int32_t ModbusCombine_RegisterCount(int32_t number) {
    for (const ModbusCombine_Row& row : ModbusCombine_Table)
        if (row.number == number) return row.registers;
    return 1;
}

// ---- masters ----

int ModbusMaster_Initialize(ModbusMaster* master, const char* device, uint32_t baud, char parity, uint32_t dataBits,
                            uint32_t stopBits, const char* daemonPath) {
    if (!master) return -1;
    *master = ModbusMaster{};
    if (device) snprintf(master->name, sizeof master->name, "%s", device);
    master->baud = baud;
    master->parity = parity;
    master->dataBits = dataBits;
    master->stopBits = stopBits;
    return ModbusDaemon_Initialize(&master->daemon, device, baud, parity, dataBits, stopBits, daemonPath,
                                   ModbusMaster_OnMessage, ModbusMaster_OnState, master);
}

int ModbusMaster_InitializeTCP(ModbusMaster* master, const char* host, uint32_t port, const char* daemonPath) {
    if (!master) return -1;
    *master = ModbusMaster{};
    if (host) snprintf(master->host, sizeof master->host, "%s", host);
    master->port = port;
    snprintf(master->name, sizeof master->name, "%s:%u", host ? host : "", (unsigned)port);
    return ModbusDaemon_InitializeTCP(&master->daemon, host, port, daemonPath, ModbusMaster_OnMessage,
                                      ModbusMaster_OnState, master);
}

void ModbusMaster_Dispose(ModbusMaster* master) {
    if (!master) return;
    ModbusDaemon_Dispose(&master->daemon);
    for (ModbusMasterDevice*& slot : master->slaves)
        slot = nullptr;
    master->slaveCount = 0;
}

int ModbusMaster_AddSlave(ModbusMaster* master, ModbusMasterDevice* device) {
    if (!master || !device) return -1;
    if (master->slaveCount >= MODBUSMASTER_SLAVES) {
        LOG_DBG("ModbusMaster(%s): Max slaves reached", master->name);
        return -1;
    }
    for (ModbusMasterDevice*& slot : master->slaves) {
        if (slot) continue;
        slot = device;
        master->slaveCount++;
        return 0;
    }
    return -1;
}

void ModbusMaster_RemoveSlave(ModbusMaster* master, ModbusMasterDevice* device) {
    if (!master || !device) return;
    for (ModbusMasterDevice*& slot : master->slaves) {
        if (slot != device) continue;
        slot = nullptr;
        master->slaveCount--;
        return;
    }
}

ModbusMasterDevice* ModbusMaster_FindSlave(ModbusMaster* master, uint8_t slaveId) {
    if (!master) return nullptr;
    for (ModbusMasterDevice* slot : master->slaves)
        if (slot && slot->slaveId == slaveId) return slot;
    return nullptr;
}

void ModbusMaster_Subscribe(ModbusMaster* master, const uint8_t payload[10]) {
    if (master) ModbusDaemon_SendSubscribe(&master->daemon, payload);
}

void ModbusMaster_Unsubscribe(ModbusMaster* master, const uint8_t payload[6]) {
    if (master) ModbusDaemon_SendUnsubscribe(&master->daemon, payload);
}

int ModbusMaster_Write(ModbusMaster* master, const uint8_t* payload) {
    return master ? ModbusDaemon_SendWrite(&master->daemon, payload) : -1;
}

int ModbusMaster_IsReady(const ModbusMaster* master) {
    return master ? ModbusDaemon_IsReady(&master->daemon) : 0;
}

// The supervisor has checked every payload's length against its fields.
void ModbusMaster_OnMessage(const ModbusMessage_Header* header, const uint8_t* payload, void* user) {
    ModbusMaster* master = (ModbusMaster*)user;
    switch (header->type) {
    case MODBUS_MSG_VALUES: {
        ModbusMasterDevice* device = ModbusMaster_FindSlave(master, payload[0]);
        if (device)
            ModbusMasterDevice_OnValue(device, payload);
        else
            LOG_ERR("ModbusMaster(%s): Value for unknown slave_id=%d", master->name, payload[0]);
        return;
    }
    case MODBUS_MSG_ERROR:
        if (ModbusMasterDevice* device = ModbusMaster_FindSlave(master, payload[0]))
            ModbusMasterDevice_OnError(device, payload);
        return;
    case MODBUS_MSG_STATUS:
        if (ModbusMasterDevice* device = ModbusMaster_FindSlave(master, payload[0]))
            ModbusMasterDevice_OnStatus(device, payload);
        return;
    default: LOG_ERR("ModbusMaster(%s): Unknown message type %d", master->name, header->type); return;
    }
}

void ModbusMaster_OnState(int ready, void* user) {
    ModbusMaster* master = (ModbusMaster*)user;
    if (ready) {
        LOG_INF("ModbusMaster(%s): Daemon ready — re-subscribing %d slave(s)", master->name, (int)master->slaveCount);
        for (ModbusMasterDevice* slot : master->slaves)
            if (slot) ModbusMasterDevice_Subscribe(slot);
        return;
    }
    LOG_WRN("ModbusMaster(%s): Daemon lost — notifying %d slave(s)", master->name, (int)master->slaveCount);
    for (ModbusMasterDevice* slot : master->slaves) {
        if (!slot) continue;
        const uint8_t offline[2] = {slot->slaveId, 0};
        ModbusMasterDevice_OnStatus(slot, offline);
    }
}

// ---- registry ----

int ModbusMasterRegistry_Initialize(ModbusMasterRegistry* registry, const char* daemonPath) {
    if (!registry) return -1;
    *registry = ModbusMasterRegistry{};
    if (daemonPath) snprintf(registry->daemonPath, sizeof registry->daemonPath, "%s", daemonPath);
    return 0;
}

void ModbusMasterRegistry_Dispose(ModbusMasterRegistry* registry) {
    if (!registry) return;
    for (ModbusMaster*& slot : registry->masters) {
        if (!slot) continue;
        ModbusMaster_Dispose(slot);
        slot->~ModbusMaster();
        WAllocator_Free(slot);
        slot = nullptr;
    }
    registry->count = 0;
}

int ModbusMasterRegistry_InitializeGlobal(const char* daemonPath) {
    if (g_ModbusMasterRegistry) return 1;
    void* block = WAllocator_Alloc(sizeof(ModbusMasterRegistry));
    if (!block) return -1;
    ModbusMasterRegistry* registry = new (block) ModbusMasterRegistry{};
    ModbusMasterRegistry_Initialize(registry, daemonPath);
    g_ModbusMasterRegistry = registry;
    return 0;
}

void ModbusMasterRegistry_DisposeGlobal() {
    ModbusMasterRegistry* registry = g_ModbusMasterRegistry;
    if (!registry) return;
    // Devices still attached let go of their masters first.
    ModbusMasterDevice_DetachAll();
    ModbusMasterRegistry_Dispose(registry);
    g_ModbusMasterRegistry = nullptr;
    registry->~ModbusMasterRegistry();
    WAllocator_Free(registry);
}

ModbusMaster* ModbusMasterRegistry_Find(ModbusMasterRegistry* registry, const char* key) {
    if (!registry || !key) return nullptr;
    for (ModbusMaster* slot : registry->masters)
        if (slot && strcmp(slot->name, key) == 0) return slot;
    return nullptr;
}

// A free slot and a new master set up by `init`; null (logged) when none.
template <typename Init>
static ModbusMaster* Create(ModbusMasterRegistry* registry, const char* key, const char* failed, Init init) {
    if (registry->count >= MODBUSMASTER_REGISTRY_SLOTS) {
        LOG_DBG("ModbusMasterRegistry: Max masters reached");
        return nullptr;
    }
    for (ModbusMaster*& slot : registry->masters) {
        if (slot) continue;
        void* block = WAllocator_Alloc(sizeof(ModbusMaster));
        if (!block) return nullptr;
        ModbusMaster* master = new (block) ModbusMaster{};
        if (init(master) != 0) {
            LOG_ERR(failed, key);
            master->~ModbusMaster();
            WAllocator_Free(block);
            return nullptr;
        }
        slot = master;
        registry->count++;
        return master;
    }
    return nullptr;
}

ModbusMaster* ModbusMasterRegistry_GetOrCreate(ModbusMasterRegistry* registry, const char* device, uint32_t baud,
                                               char parity, uint32_t dataBits, uint32_t stopBits) {
    if (!registry || !device) return nullptr;
    if (ModbusMaster* found = ModbusMasterRegistry_Find(registry, device)) {
        LOG_DBG("ModbusMasterRegistry: Reusing master for %s", device);
        return found;
    }
    ModbusMaster* master =
        Create(registry, device, "ModbusMasterRegistry: Failed to initialize master for %s", [&](ModbusMaster* m) {
            return ModbusMaster_Initialize(m, device, baud, parity, dataBits, stopBits, registry->daemonPath);
        });
    if (master) LOG_DBG("ModbusMasterRegistry: Created master for %s @ %u baud", device, (unsigned)baud);
    return master;
}

ModbusMaster* ModbusMasterRegistry_GetOrCreateTCP(ModbusMasterRegistry* registry, const char* host, uint32_t port) {
    if (!registry || !host) return nullptr;
    char key[MODBUSMASTER_NAME_SIZE];
    snprintf(key, sizeof key, "%s:%u", host, (unsigned)port);
    if (ModbusMaster* found = ModbusMasterRegistry_Find(registry, key)) {
        LOG_DBG("ModbusMasterRegistry: Reusing TCP master for %s", key);
        return found;
    }
    ModbusMaster* master =
        Create(registry, key, "ModbusMasterRegistry: Failed to initialize TCP master for %s", [&](ModbusMaster* m) {
            return ModbusMaster_InitializeTCP(m, host, port, registry->daemonPath);
        });
    if (master) LOG_DBG("ModbusMasterRegistry: Created TCP master for %s", key);
    return master;
}
