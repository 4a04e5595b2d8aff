// HardwareService: the service "Hardware" (see the header).
#include "hardware/HardwareService.h"

#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/Services.h"
#include "core/WAllocator.h"
#include "hardware/Hardware.h"
#include "hardware/SolvarenBootloaderClient.h"

#include <cerrno>
#include <new>

static const char LOG_TAG[] = "HardwareService";

HardwareService* g_HardwareService = nullptr;

namespace {

// Whatever a Start made, gone; the records as new.
void TearDown(HardwareService* s) {
    Hardware_DisposeGlobal();
    HardwareMaster_Dispose(&s->master);
    Serial_Dispose(&s->port);
    FileEEPROM_Dispose(&s->eeprom);
    wComLink_Dispose(&s->link);
    HWFS_Dispose(&s->fs);
    HardwareMemory_Dispose(&s->memory);
    s->port = Serial{};
    s->link = wComLink{};
    s->eeprom = FileEEPROM{};
    s->master = HardwareMaster{};
    s->memory = HardwareMemory{};
    s->fs = HWFS{};
    s->up = false;
}

} // namespace

int HardwareService_Initialize() {
    if (g_HardwareService) return 1;
    void* block = WAllocator_Alloc(sizeof(HardwareService));
    if (!block) return -1;
    auto* s = new (block) HardwareService{};
    int rc = Services_Register(HARDWARESERVICE_UUID, HARDWARESERVICE_NAME, HARDWARESERVICE_ICON, 1, &s->service);
    if (rc != 0 || !s->service) {
        LOG_ERR("Services_Register: Failed to initialize Service for %s. Errorocode: %i", HARDWARESERVICE_NAME, rc);
        s->~HardwareService();
        WAllocator_Free(block);
        return -2;
    }
    s->service->context = s;
    s->service->Start = HardwareService_Start;
    s->service->Work = HardwareService_Work;
    s->service->Stop = HardwareService_Stop;
    s->resetRequested = false;
    g_HardwareService = s;
    g_Hardware_RequestEEPROMReset = HardwareService_RequestEEPROMReset;
    return 0;
}

int HardwareService_Start(void* context) {
    HardwareService* s = context ? (HardwareService*)context : g_HardwareService;
    if (!s) return -1;
    LOG_DBG("HardwareService_Start();");
    if (s->up || g_Hardware) TearDown(s); // always from a clean slate

    const char* device = Serial_PortFromSettings(g_OrmuCore.config, SERIAL_SETTING_BOARD_PORT,
                                                 SERIAL_DEFAULT_BOARD_PORT);
    Serial_Initialize(&s->port, device, SERIAL_BOARD_BAUD, 'n', 8, 1);
    wComLink_Initialize(&s->link, &s->port, Serial_LinkConnect, Serial_LinkRead, Serial_LinkWrite,
                        Serial_LinkDisconnect);
    int rc = FileEEPROM_Initialize(&s->eeprom, HARDWARESERVICE_MEMORY_FILE);
    if (rc < 0) LOG_ERR("HardwareService: \"%s\" cannot be opened: %i", HARDWARESERVICE_MEMORY_FILE, rc);
    HardwareMemory_Initialize(&s->memory, &s->eeprom, HARDWARESERVICE_MEMORY_SIZE, HardwareMemory_FileEEPROM_Read,
                              HardwareMemory_FileEEPROM_Write);
    // A memory that cannot be written (a full disk) is said here; the board
    // link still comes up, its settings are then not kept.
    rc = HWFS_Initialize(&s->fs, &s->memory);
    if (rc != 0)
        LOG_ERR("HardwareService: the board memory \"%s\" cannot be set up (%s)", HARDWARESERVICE_MEMORY_FILE,
                HWFS_ErrorText(errno));
    SolvarenBootloaderClient_InstallHooks();
    g_Hardware_RequestEEPROMReset = HardwareService_RequestEEPROMReset;
    rc = Hardware_InitializeGlobal(HARDWARE_MODE_MASTER, &s->link, &s->fs);
    if (rc < 0) LOG_ERR("HardwareService: the I/O controller cannot be made: %i", rc);
    rc = HardwareMaster_Initialize(&s->master, g_Hardware);
    if (rc != 0) LOG_ERR("HardwareService: HardwareMaster_Initialize: %i", rc);
    s->up = true;
    return 0;
}

int HardwareService_Stop(void* context) {
    HardwareService* s = context ? (HardwareService*)context : g_HardwareService;
    if (!s) return -1;
    LOG_DBG("HardwareService_Stop();");
    TearDown(s);
    return 0;
}

void HardwareService_Work(void* context, uint64_t) {
    HardwareService* s = context ? (HardwareService*)context : g_HardwareService;
    if (!s || !s->resetRequested) return;
    s->resetRequested = false;
    if (g_Hardware) Hardware_EraseConfig(g_Hardware);
}

int HardwareService_RequestEEPROMReset() {
    if (!g_HardwareService) return -1;
    g_HardwareService->resetRequested = true;
    return 0;
}

void HardwareService_Dispose() {
    HardwareService* s = g_HardwareService;
    if (!s) return;
    if (s->service) Services_Unregister(s->service); // stops it when started
    s->service = nullptr;
    TearDown(s);
    g_HardwareService = nullptr;
    if (g_Hardware_RequestEEPROMReset == HardwareService_RequestEEPROMReset) g_Hardware_RequestEEPROMReset = nullptr;
    g_Hardware_UpdaterHooks = {};
    s->~HardwareService();
    WAllocator_Free(s);
}
