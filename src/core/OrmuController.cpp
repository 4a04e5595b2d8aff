// OrmuController: the controller that main brings up and takes down, in the
// console process or in each daemon worker. It owns the order: device MAC,
// the core (OrmuCoreMain), the remote shell (Bash), then its own service
// record g_OrmuController, which the registry's task "Services" starts and
// stops by its enabled flag; the service's Start brings the features up.
// It also owns the installation of a verified program download.
//
// The features are brought up in this order; those this build does not have
// yet stay out, at their marked places in the table below.
#include "core/OrmuController.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "Libs/File.h"
#include "Libs/FolderPath.h"
#include "Libs/WriteBack.h"
#include "core/Bash.h"
#include "core/BundleManager.h"
#include "core/NLog.h"
#include "core/OTA.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreMain.h"
#include "core/Services.h"
#include "hardware/HardwareService.h"
#include "hardware/ModbusService.h"
#include "hardware/OledService.h"
#include "logics/LogicsService.h"
#include "logics/SpotpriceService.h"
#include "points/Alarms.h"
#include "points/MetricsService.h"
#include "points/NotificationService.h"
#include "points/ReportService.h"
#include "points/Replay.h"
#include "points/ShellyService.h"
#include "points/TimeSeriesRegistry.h"
#include "points/VirtualManager.h"

static const char LOG_TAG[] = "OrmuController";

Service* g_OrmuController = nullptr;

// ---- the device's MAC ----

int get_default_route_interface_from(const char* path, char name[ORMUCONTROLLER_IFNAME_SIZE]) {
    FILE* file = fopen(path, "r");
    if (!file) return -1;
    char line[ORMUCONTROLLER_ROUTE_LINE_MAX + 1];
    int result = -1;
    bool header = true;
    while (result != 0 && fgets(line, sizeof line, file)) {
        if (header) {
            header = false;
            continue;
        }
        char* save = nullptr;
        const char* interfaceName = strtok_r(line, " \t\r\n", &save);
        const char* destination = strtok_r(nullptr, " \t\r\n", &save);
        if (!interfaceName || !destination) continue;
        // Only a destination that reads whole as hexadecimal 0 is the default
        // route; a cut or damaged line is not.
        char* end = nullptr;
        unsigned long value = strtoul(destination, &end, 16);
        if (end == destination || *end != '\0' || value != 0) continue;
        snprintf(name, ORMUCONTROLLER_IFNAME_SIZE, "%s", interfaceName);
        result = 0;
    }
    fclose(file);
    return result;
}

int get_default_route_interface(char name[ORMUCONTROLLER_IFNAME_SIZE]) {
    return get_default_route_interface_from(ORMUCONTROLLER_ROUTE_FILE, name);
}

int get_mac_address(const char* interfaceName, uint8_t mac[6]) {
    if (!interfaceName || !mac) return -1;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    ifreq request{};
    snprintf(request.ifr_name, sizeof request.ifr_name, "%s", interfaceName);
    int result = ioctl(fd, SIOCGIFHWADDR, &request);
    close(fd);
    if (result != 0) return -1;
    memcpy(mac, request.ifr_hwaddr.sa_data, 6);
    return 0;
}

int get_mac_default_route(uint8_t mac[6]) {
    char name[ORMUCONTROLLER_IFNAME_SIZE];
    if (get_default_route_interface(name) != 0) return -1;
    return get_mac_address(name, mac);
}

// ---- features ----

struct OrmuController_Feature {
    const char* name; // logged as "<name>: <result>"
    int (*initialize)();
};

// In start-up order. Every Initialize returns 1 when its feature exists
// already, so a second Start (the controller re-enabled) makes nothing twice.
static constexpr OrmuController_Feature kFeatures[] = {
    // Also installs the flush of open series on SIGINT, SIGTERM and SIGHUP
    // where those still have their default action.
    {"TimeSeriesRegistry_Initialize", TimeSeriesRegistry_Initialize},
    {"Alarms_Initialize", Alarms_Initialize},
    {"Replay_Initialize", Replay_Initialize},
    {"VirtualManager_InitializeGlobal", VirtualManager_Initialize},
    {"HardwareService_Initialize", HardwareService_Initialize},
    {"LogicsService_Initialize", LogicsService_Initialize},
    {"OledService_Initialize", OledService_Initialize},
    {"Bundles_Initialize", Bundles_Initialize},
    {"SpotpriceService_Initialize", SpotpriceService_Initialize},
    {"MetricsService_Initialize", MetricsService_Initialize},
    {"ReportService_Initialize", ReportService_Initialize},
    {"NotificationService_Initialize", NotificationService_Initialize},
    {"ModbusService_Initialize", ModbusService_Initialize},
    {"ShellyService_Initialize", ShellyService_Initialize},
};
static_assert(std::size(kFeatures) >= 1);

int OrmuController_Start(void*) {
    for (const OrmuController_Feature& feature : kFeatures) {
        int result = feature.initialize();
        LOG_DBG("%s: %i", feature.name, result);
    }
    return 0;
}

void OrmuController_Work(void*, uint64_t) {}

int OrmuController_Stop(void*) {
    // In this order, each removing its service record and sub-session before
    // freeing its context: notifications, reports, metrics, spot price, front
    // panel, Logics, Shelly, virtual manager, alarms, time-series registry.
    // (those not in this build yet keep their places in the comments)
    // Replay, bundles, the hardware and the Modbus services stay up.
    NotificationService_Dispose(); // unregistering stops it, then the holder is freed
    ReportService_Dispose();
    MetricsService_Dispose(); // unregistering stops it: every output series flushed
    SpotpriceService_Dispose(); // unregistering stops it: the price object detached
    OledService_Dispose();
    LogicsService_Dispose(); // its applications end before their devices go
    ShellyService_Dispose(); // unregistering stops it: browser closed, probes cancelled
    VirtualManager_Dispose();
    Alarms_Dispose();
    Replay_EndSessions(); // the replay service stays up; its viewers' series go before the registry
    TimeSeriesRegistry_Dispose(); // last: every regular user has released its series
    WriteBack_Drain();            // what the passes queued is on disk before the end
    WriteBack_Poll();
    return 0;
}

// ---- start-up and end ----

int OrmuController_InitWithMAC(const uint8_t mac[6]) {
    OrmuCore_Init(mac);
    int result = Bash_Init();
    if (result < 0) LOG_DBG("Bash_Init: %i", result);
    LOG_DBG("OrmuController_Init");
    result = Services_Register(ORMUCONTROLLER_UUID, ORMUCONTROLLER_NAME, ORMUCONTROLLER_ICON, 1,
                               &g_OrmuController);
    if (result != 0 || !g_OrmuController) {
        g_OrmuController = nullptr;
        LOG_ERR("Services_Register: Failed to initialize Service. Errorocode: %i", result);
        return -1;
    }
    g_OrmuController->Start = OrmuController_Start;
    g_OrmuController->Work = OrmuController_Work;
    g_OrmuController->Stop = OrmuController_Stop;
    if (g_OTA) {
        g_OTA->Start = OrmuController_OTAStart;
        OTA_SetInstaller(OrmuController_InstallProgram);
    }
    return 0;
}

int OrmuController_Init(void*) {
    uint8_t mac[6];
    if (get_mac_default_route(mac) != 0) {
        LOG_ERR("Failed to get MAC from default route interface.");
        NLog_FlushAll();
        exit(1);
    }
    return OrmuController_InitWithMAC(mac);
}

int OrmuController_DaemonWork(void*) {
    OrmuCore_Work();
    return g_OrmuCore.rebootNow ? 2 : 0;
}

void OrmuController_Dispose(void*) {
    LOG_DBG("OrmuController_Dispose");
    Bash_Dispose();
    // The bundles outlive the controller's Stop; they go before the Core
    // session their sub-session hangs on.
    Bundles_Dispose();
    Replay_Dispose(); // likewise: it outlives every Stop, not the process
    ModbusService_Dispose(); // likewise; its devices' records go when the manager detaches them
    HardwareService_Dispose(); // likewise; its session hangs on the cloud network
    OrmuCore_Dispose(); // the registry's disposal runs the controller's Stop and frees its record
    g_OrmuController = nullptr;
}

// ---- OTA ----

int OrmuController_OTAStart(const char* url, const uint8_t digest[16]) {
    return OTA_Download(url, digest) == 0 ? 0 : -1;
}

// Resolved copy of a path (Folder_GetFullPath's buffer is shared): false when refused.
static bool Resolve(const char* path, char out[FILE_PATH_MAX]) {
    const char* full = Folder_GetFullPath(path);
    if (!full) return false;
    snprintf(out, FILE_PATH_MAX, "%s", full);
    return true;
}

// Copies the open source into the new file: 0; -3 a read or write failed.
static int CopyStream(FILE* from, FILE* to) {
    char chunk[65536];
    for (;;) {
        size_t n = File_PlatformRead(chunk, sizeof chunk, from);
        if (n == 0) return ferror(from) ? -3 : 0;
        if (File_PlatformWrite(chunk, n, to) != n) return -3;
    }
}

int OrmuController_InstallProgram(const char* path) {
    LOG_DBG(">>>>>>>>>>>>>>>>>>>OrmuController_OTAStartCallback: Download completed<<<<<<<<<<<<<<<<<<<");
    char program[FILE_PATH_MAX], staged[FILE_PATH_MAX];
    if (!path || !Resolve(ORMUCONTROLLER_PROGRAM_FILE, program) || !Resolve(ORMUCONTROLLER_PROGRAM_NEW, staged))
        return LOG_FAIL(-1, "OrmuController_InstallProgram: no path");
    FILE* from = nullptr;
    if (File_Open(&from, path, "rb") != 0)
        return LOG_FAIL(-1, "OrmuController_InstallProgram: %s cannot be opened", path);
    int fd = open(staged, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    FILE* to = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!to) {
        int saved = errno;
        if (fd >= 0) close(fd);
        fclose(from);
        unlink(staged);
        return LOG_FAIL(-2, "OrmuController_InstallProgram: %s: %s", staged, strerror(saved));
    }
    int result = CopyStream(from, to);
    fclose(from);
    if (result == 0 && (fflush(to) != 0 || File_PlatformFsync(fileno(to)) != 0)) result = -4;
    if (result == 0 && fchmod(fileno(to), ORMUCONTROLLER_PROGRAM_MODE) != 0) result = -5;
    if (fclose(to) != 0 && result == 0) result = -6;
    if (result == 0 && File_PlatformRename(staged, program) != 0) result = -7;
    if (result != 0) {
        unlink(staged);
        return LOG_FAIL(result, "OrmuController_InstallProgram: %s not installed (%i); %s unchanged", path,
                        result, ORMUCONTROLLER_PROGRAM_FILE);
    }
    // The rename itself reaches the disk with the folder.
    char* slash = strrchr(program, '/');
    if (slash) *(slash == program ? slash + 1 : slash) = '\0';
    int folder = open(slash ? program : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    LOG_INF("OrmuController_InstallProgram: %s installed as %s", path, ORMUCONTROLLER_PROGRAM_FILE);
    return 0;
}
