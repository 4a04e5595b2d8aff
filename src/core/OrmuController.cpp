// OrmuController: the controller that main brings up and takes down, in the
// console process or in each daemon worker. It owns nothing but the order:
// device MAC, then the core (OrmuCoreMain), then what runs on top of it.
//
// Still to come in this module, once the parts they build on exist:
//   - the remote shell "STRING(BASH)" on the Core session (Bash_Init after the
//     core, Bash_Dispose before the core's dispose);
//   - registering the controller as the first service "OrmuController"
//     (Services_Register, its Start, Work and Stop callbacks);
//   - the controller service's Start: time-series registry (which also
//     installs the flush of open series on SIGINT, SIGTERM and SIGHUP where
//     those still have their default action), alarms, replay, virtual
//     manager, hardware, Logics, front panel, bundles, spot price, metrics,
//     reports, notifications, Modbus, Shelly; and its Stop;
//   - the OTA manager's start operation (download, install, reboot).
#include "core/OrmuController.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreMain.h"

static const char LOG_TAG[] = "OrmuController";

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

int OrmuController_Init(void*) {
    uint8_t mac[6];
    if (get_mac_default_route(mac) != 0) {
        LOG_ERR("Failed to get MAC from default route interface.");
        NLog_FlushAll();
        exit(1);
    }
    OrmuCore_Init(mac);
    // (remote shell)
    LOG_DBG("OrmuController_Init");
    // (controller service registration and the OTA start operation)
    return 0;
}

int OrmuController_DaemonWork(void*) {
    OrmuCore_Work();
    return g_OrmuCore.rebootNow ? 2 : 0;
}

void OrmuController_Dispose(void*) {
    LOG_DBG("OrmuController_Dispose");
    // (remote shell)
    OrmuCore_Dispose();
}
