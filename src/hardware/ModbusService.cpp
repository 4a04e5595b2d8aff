// ModbusService: the service record of Modbus and its four callbacks, run by
// the service registry's task "Services".
#include "hardware/ModbusService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/Services.h"
#include "core/WAllocator.h"
#include "hardware/ModbusMaster.h"
#include "hardware/ModbusMasterDevice.h"
#include "hardware/ModbusSlaveDevice.h"
#include "points/VirtualManager.h"

static const char LOG_TAG[] = "ModbusService";

ModbusService* g_ModbusService = nullptr;

// The folder part of `path` is exactly `folder` (no trailing '/').
static bool DirectlyIn(const char* path, const char* folder) {
    size_t n = strlen(folder);
    while (n > 1 && folder[n - 1] == '/')
        --n;
    return n > 0 && strncmp(path, folder, n) == 0 && path[n] == '/' && path[n + 1] && !strchr(path + n + 1, '/');
}

bool ModbusService_DaemonPathAllowed(const char* path) {
    if (!path || path[0] != '/' || strnlen(path, MODBUSDAEMON_PROGRAM_SIZE) >= (size_t)MODBUSDAEMON_PROGRAM_SIZE)
        return false;
    if (strstr(path, "//") || strstr(path, "/./") || strstr(path, "/../")) return false;
    const char* named = getenv(MODBUSSERVICE_DIR_VARIABLE);
    bool placed = DirectlyIn(path, "/usr/bin") || DirectlyIn(path, "/usr/local/bin") ||
                  (named && named[0] == '/' && !strstr(named, "/../") && DirectlyIn(path, named));
    if (!placed) return false;
    struct stat st{};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    return access(path, X_OK) == 0;
}

int ModbusService_Initialize() {
    if (g_ModbusService) return 1;
    void* block = WAllocator_Alloc(sizeof(ModbusService));
    if (!block) return -1;
    ModbusService* record = new (block) ModbusService{};
    snprintf(record->daemonPath, sizeof record->daemonPath, "%s", MODBUSSERVICE_DEFAULT_DAEMON);
    int rc = Services_Register(MODBUSSERVICE_UUID, MODBUSSERVICE_NAME, MODBUSSERVICE_ICON, 1, &record->service);
    if (rc != 0 || !record->service) {
        LOG_ERR("ModbusService: Services_Register failed: %d", rc);
        record->~ModbusService();
        WAllocator_Free(block);
        return -2;
    }
    record->service->context = record;
    record->service->Start = ModbusService_Start;
    record->service->Stop = ModbusService_Stop;
    record->service->Configure = ModbusService_Configure;
    record->service->Work = ModbusService_Work;
    g_ModbusService = record;
    return 0;
}

void ModbusService_Dispose() {
    ModbusService* record = g_ModbusService;
    if (!record) return;
    // Taking it off the registry stops it; without a registry it is stopped here.
    if (record->service && Services_Unregister(record->service) != 0) ModbusService_Stop(record);
    record->service = nullptr;
    if (g_ModbusMasterRegistry) ModbusService_Stop(record);
    g_ModbusService = nullptr;
    record->~ModbusService();
    WAllocator_Free(record);
}

int ModbusService_Start(void* context) {
    ModbusService* record = (ModbusService*)context;
    LOG_INF("ModbusService: Starting (daemon_path=%s)", record->daemonPath);
    int rc = ModbusMasterRegistry_InitializeGlobal(record->daemonPath);
    if (rc < 0) {
        LOG_ERR("ModbusService: ModbusMasterRegistry_InitializeGlobal failed: %d", rc);
        return -1;
    }
    ModbusMasterDevice_AttachAll();
    ModbusSlaveDevice_ResumeAll(g_ModbusMasterRegistry->daemonPath);
    if (g_VirtualManager) MBS_Register();
    LOG_INF("ModbusService: Started");
    return 0;
}

int ModbusService_Stop(void*) {
    LOG_INF("ModbusService: Stopping");
    ModbusSlaveDevice_PauseAll();
    ModbusMasterRegistry_DisposeGlobal();
    LOG_INF("ModbusService: Stopped");
    return 0;
}

json_t* ModbusService_Configure(void* context, json_t* settings) {
    ModbusService* record = (ModbusService*)context;
    json_t* value = jansson_object_get(settings, "daemon_path");
    const char* path = value ? (jansson_is_string(value) ? jansson_string_value(value) : "") : MODBUSSERVICE_DEFAULT_DAEMON;
    if (strcmp(path, record->daemonPath) != 0) {
        if (ModbusService_DaemonPathAllowed(path))
            snprintf(record->daemonPath, sizeof record->daemonPath, "%s", path);
        else
            LOG_WRN("ModbusService: daemon_path '%.255s' refused (an executable not writable by others, in /usr/bin, "
                    "/usr/local/bin or $%s); keeping %s",
                    path, MODBUSSERVICE_DIR_VARIABLE, record->daemonPath);
    }
    LOG_DBG("ModbusService: Configure daemon_path=%s", record->daemonPath);
    json_t* accepted = jansson_object();
    if (accepted) jansson_object_set_new(accepted, "daemon_path", jansson_string(record->daemonPath));
    return accepted;
}

void ModbusService_Work(void*, uint64_t now) {
    // A new manager (the controller started again): register the model anew.
    if (!MBS_Model() && g_VirtualManager && !g_VirtualManager->disposing) MBS_Register();
    MBS_WorkAll(now);
}
