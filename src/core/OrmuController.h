// OrmuController: what main starts. Finds the device's MAC address on the
// default-route interface, starts the core with it, starts the remote shell
// and registers itself as the first regular service "OrmuController", whose
// Start brings the features of the system up in a fixed order and whose Stop
// takes most of them down again. It supplies the OTA manager's start
// operation and installs a verified program download. It is the daemon
// worker's work callback, and at the end it takes everything down again.
#pragma once
#include <cstdint>

struct Service;

constexpr char ORMUCONTROLLER_ROUTE_FILE[] = "/proc/net/route";
constexpr int ORMUCONTROLLER_IFNAME_SIZE = 16; // 15 characters and the terminator
constexpr int ORMUCONTROLLER_ROUTE_LINE_MAX = 255;
constexpr unsigned long ORMUCONTROLLER_ROUTE_REJECT = 0x0200; // the route table's RTF_REJECT flag

constexpr char ORMUCONTROLLER_UUID[] = "b3c99a29-8a48-4cd1-8236-475447509b44";
constexpr char ORMUCONTROLLER_NAME[] = "OrmuController";
constexpr char ORMUCONTROLLER_ICON[] = "5881095";
constexpr char ORMUCONTROLLER_PROGRAM_FILE[] = "OrmuController";    // in the working directory
constexpr char ORMUCONTROLLER_PROGRAM_NEW[] = "OrmuController.new"; // written, then renamed over it
constexpr unsigned ORMUCONTROLLER_PROGRAM_MODE = 0755;

extern Service* g_OrmuController; // the controller's service record, or null

// 0 and the default route's interface: of the routes with destination 0 and
// mask 0 (and not rejecting), the one with the lowest metric, the first of
// equal ones; -1 when the route table cannot be opened or has no default route.
int get_default_route_interface(char name[ORMUCONTROLLER_IFNAME_SIZE]);
// The same over a route table in /proc/net/route's format at `path`.
int get_default_route_interface_from(const char* path, char name[ORMUCONTROLLER_IFNAME_SIZE]);
// 0 and the interface's hardware address; -1 when no socket, the query fails
// or the interface has no device address (all zeros, broadcast, multicast).
int get_mac_address(const char* interfaceName, uint8_t mac[6]);
bool OrmuController_IsDeviceMAC(const uint8_t mac[6]); // not all zeros, not multicast or broadcast
int get_mac_default_route(uint8_t mac[6]); // the two above in turn; -1 when either fails
bool OrmuController_MACIsOnMachine(const uint8_t mac[6]); // an interface of this machine has it
// The MAC the device identity is formed from: the one of the identity that
// "config.json" holds from an earlier start while an interface of this machine
// still has it (the default route may have moved, or lie on an interface
// without an address); else the default route's, the change logged. 0; -1 none.
int OrmuController_IdentityMAC(uint8_t mac[6]);

// 0; -1 the controller's service cannot be registered (the features are then
// never started). Ends the process with status 1 when there is no MAC (the
// context is ignored).
int OrmuController_Init(void* context);
// Everything of OrmuController_Init after the MAC: the core with `mac`, the
// remote shell, the controller's service, the OTA start operation. 0; -1.
int OrmuController_InitWithMAC(const uint8_t mac[6]);
// The controller service's callbacks. Start brings up every feature that this
// build has (each logged "<Initialize>: %i"; a failure does not stop the
// others): 0. Stop takes down those the controller owns: 0.
int OrmuController_Start(void* context);
void OrmuController_Work(void* context, uint64_t now); // nothing
int OrmuController_Stop(void* context);
// One main-loop pass: 2 when the core's reboot flag is set, else 0 (the daemon's work callback).
int OrmuController_DaemonWork(void* context);
// The remote shell and the bundles, then the core.
void OrmuController_Dispose(void* context);

// The OTA manager's start operation: the download of the program (https,
// MD5-checked) to the download path; the verified file is installed by
// OrmuController_InstallProgram and the reboot follows. 0 started; -1 not.
int OrmuController_OTAStart(const char* url, const uint8_t digest[16]);
// Replaces the program file with the file at `path`: copied to
// "OrmuController.new", flushed and fsynced, made 0755 (fchmod, no shell),
// renamed over "OrmuController". 0 installed; otherwise the program file is
// unchanged and "OrmuController.new" removed: -1 `path` cannot be opened;
// -2 "OrmuController.new" cannot be created; -3 a read or write failed;
// -4 flush or fsync failed; -5 chmod failed; -6 close failed; -7 rename failed.
int OrmuController_InstallProgram(const char* path);
