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
#include "Libs/JSON.h"
#include "Libs/WriteBack.h"
#include "Libs/jansson.h"
#include "core/ComID.h"
#include "core/Bash.h"
#include "core/BundleManager.h"
#include "core/NLog.h"
#include "core/OTA.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreConfig.h"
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

// Reads a hexadecimal field of the route table whole: false for a cut or damaged one.
static bool RouteHex(const char* text, unsigned long* value) {
    if (!text) return false;
    char* end = nullptr;
    errno = 0;
    *value = strtoul(text, &end, 16);
    return end != text && *end == '\0' && errno == 0;
}

int get_default_route_interface_from(const char* path, char name[ORMUCONTROLLER_IFNAME_SIZE]) {
    FILE* file = fopen(path, "r");
    if (!file) return -1;
    char line[ORMUCONTROLLER_ROUTE_LINE_MAX + 1];
    int result = -1;
    unsigned long best = 0;
    bool header = true;
    while (fgets(line, sizeof line, file)) {
        if (header) {
            header = false;
            continue;
        }
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        const char* field[8] = {};
        char* save = nullptr;
        field[0] = strtok_r(line, " \t\r\n", &save);
        for (int i = 1; i < 8 && field[i - 1]; i++)
            field[i] = strtok_r(nullptr, " \t\r\n", &save);
        // Only a route of destination 0 and mask 0 is the default: a VPN's
        // 0.0.0.0/1 and 128.0.0.0/1 laid over it are not. A reject route
        // ("unreachable default") leads to no interface.
        unsigned long destination, flags, mask, metric;
        if (!RouteHex(field[1], &destination) || destination != 0 || !RouteHex(field[3], &flags) ||
            (flags & ORMUCONTROLLER_ROUTE_REJECT) || !RouteHex(field[7], &mask) || mask != 0 || !field[6])
            continue;
        char* end = nullptr;
        errno = 0;
        metric = strtoul(field[6], &end, 10);
        if (end == field[6] || *end != '\0' || errno != 0) continue;
        // Of several, the lowest metric; the first of equal ones.
        if (result == 0 && metric >= best) continue;
        snprintf(name, ORMUCONTROLLER_IFNAME_SIZE, "%s", field[0]);
        best = metric;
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
    const uint8_t* address = (const uint8_t*)request.ifr_hwaddr.sa_data;
    // An interface without a hardware address of its own (tun, PPP, raw-IP
    // modems, lo) answers all zeros: that, a broadcast and a multicast
    // address are no device's address.
    if (!OrmuController_IsDeviceMAC(address)) return -1;
    memcpy(mac, address, 6);
    return 0;
}

bool OrmuController_IsDeviceMAC(const uint8_t mac[6]) {
    static const uint8_t zero[6] = {};
    return mac && memcmp(mac, zero, 6) != 0 && (mac[0] & 0x01) == 0; // broadcast is multicast too
}

int get_mac_default_route(uint8_t mac[6]) {
    char name[ORMUCONTROLLER_IFNAME_SIZE];
    if (get_default_route_interface(name) != 0) return -1;
    return get_mac_address(name, mac);
}

// The MAC of the identity that "config.json" holds from an earlier start:
// true when its id is this device type's with a device address.
static bool StoredMAC(uint8_t mac[6]) {
    json_t* config = jansson_load_file(ORMU_CONFIG_FILE, 0, nullptr);
    if (!config) return false;
    ComID stored;
    ComID probe;
    static const uint8_t none[6] = {};
    ComID_FromMAC(&probe, none); // this device type
    const char* id = jansson_is_object(config) ? JSON_getString(config, "id", nullptr, nullptr) : nullptr;
    bool found = id && ComID_Parse(id, &stored) &&
                 memcmp(stored.deviceType, probe.deviceType, sizeof stored.deviceType) == 0 &&
                 OrmuController_IsDeviceMAC(stored.deviceId);
    if (found) memcpy(mac, stored.deviceId, 6);
    jansson_decref(config);
    return found;
}

bool OrmuController_MACIsOnMachine(const uint8_t mac[6]) {
    struct if_nameindex* names = if_nameindex();
    if (!names) return false;
    bool found = false;
    for (struct if_nameindex* n = names; n->if_name && !found; n++) {
        uint8_t address[6];
        found = get_mac_address(n->if_name, address) == 0 && memcmp(address, mac, 6) == 0;
    }
    if_freenameindex(names);
    return found;
}

static const char* MACText(const uint8_t mac[6], char (&text)[18]) {
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

int OrmuController_IdentityMAC(uint8_t mac[6]) {
    uint8_t route[6] = {}, stored[6] = {};
    bool routed = get_mac_default_route(route) == 0;
    // The identity, and the key pair named by it, stay what they were while
    // the interface they came from is still here, wherever the route is now.
    if (StoredMAC(stored)) {
        if (routed && memcmp(route, stored, 6) == 0) {
            memcpy(mac, route, 6);
            return 0;
        }
        char was[18], now[18];
        if (OrmuController_MACIsOnMachine(stored)) {
            LOG_INF("Keeping the device identity of %s; the default route is not on its interface",
                    MACText(stored, was));
            memcpy(mac, stored, 6);
            return 0;
        }
        if (routed)
            LOG_WRN("The device identity changes: %s is no longer on this machine, taking %s of the default route",
                    MACText(stored, was), MACText(route, now));
    }
    if (!routed) return -1;
    memcpy(mac, route, 6);
    return 0;
}

// ---- features ----

struct OrmuController_Feature {
    const char* name; // logged as "<name>: <result>"
    int (*initialize)();
};

// The bundle manager outlives the controller's Stop, the Logics and
// front-panel services that ran its bundles' assets do not: a second Start
// installs the bundles into the new ones.
static int BundlesStart() {
    int result = Bundles_Initialize();
    if (result == 1) Bundles_Reinstall();
    return result;
}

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
    {"Bundles_Initialize", BundlesStart},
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
    if (OrmuController_IdentityMAC(mac) != 0) {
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
        // The new program is in place; only its name's durability is open.
        if (File_PlatformFsync(folder) != 0)
            LOG_WRN("OrmuController_InstallProgram: fsync of the program's folder failed: %s", strerror(errno));
        close(folder);
    }
    LOG_INF("OrmuController_InstallProgram: %s installed as %s", path, ORMUCONTROLLER_PROGRAM_FILE);
    return 0;
}
