// OrmuController: what main starts. Finds the device's MAC address on the
// default-route interface, starts the core with it, and is the daemon
// worker's work callback; at the end it takes the core down again.
#pragma once
#include <cstdint>

constexpr char ORMUCONTROLLER_ROUTE_FILE[] = "/proc/net/route";
constexpr int ORMUCONTROLLER_IFNAME_SIZE = 16; // 15 characters and the terminator
constexpr int ORMUCONTROLLER_ROUTE_LINE_MAX = 255;

// 0 and the default route's interface; -1 when the route table cannot be
// opened or has no default route.
int get_default_route_interface(char name[ORMUCONTROLLER_IFNAME_SIZE]);
// The same over a route table in /proc/net/route's format at `path`.
int get_default_route_interface_from(const char* path, char name[ORMUCONTROLLER_IFNAME_SIZE]);
// 0 and the interface's hardware address; -1 when no socket or the query fails.
int get_mac_address(const char* interfaceName, uint8_t mac[6]);
int get_mac_default_route(uint8_t mac[6]); // the two above in turn; -1 when either fails

// 0. Ends the process with status 1 when there is no MAC (the context is ignored).
int OrmuController_Init(void* context);
// One main-loop pass: 2 when the core's reboot flag is set, else 0 (the daemon's work callback).
int OrmuController_DaemonWork(void* context);
void OrmuController_Dispose(void* context);
