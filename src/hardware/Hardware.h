// Hardware: the I/O controller. It speaks to the I/O board's microcontroller
// over the board link (serial port, wComLink framing, then the network header
// and transport embedded here, with a wComDevice and its session above the
// transport), keeps the board's device record in the board file system
// ("device"), holds the peripheral list (one Peripheral per board channel),
// agrees settings with the board (the newer save time wins; the board owns
// the catalogue of channels), moves values both ways and hands messages
// tagged "SLV-BTL" to the board firmware updater.
//
// In master mode it also shows itself as the virtual device of the model "IO"
// ("I/O Controller"): its data, the handle, lists the firmware settings, every
// peripheral with its settings and the sensor curves; a written handle
// changes them, and the model's reset erases the board's configuration. The
// model follows the rule for owners that outlive the virtual manager (see
// VirtualManager.h): its detach drops every device and point pointer, and the
// work step registers the model again once a manager exists. Writes and
// resets come only through the manager (a commit of the device's data, the
// model's reset); the board link's session takes no JSON calls.
//
// One instance, g_Hardware, created by the hardware service in master mode
// and stepped by the hardware master's task (link, then Hardware_Work).
//
// Device record ("device" and the body of "Device" messages, 32 bytes, big-endian):
//   u8 version 4, u64 save time (wall ms), u16 peripheral count,
//   u32 fwTarget, fwRelease (17 bytes: at most 16 characters, NUL-padded).
#pragma once
#include "Libs/LinkedList.h"
#include "core/ComMessage.h"
#include "wcom/wComDevice.h"
#include "wcom/wComNetwork.h"
#include "wcom/wComTransport.h"

#include <cstdint>

struct HWFS;
struct wComLink;
struct wComSession;
struct Peripheral;
struct VirtualDevice;
struct VirtualDeviceModel;
struct SolvarenBootloaderClient;
typedef struct json_t json_t;

constexpr int32_t HARDWARE_MODE_MASTER = 1;
constexpr uint8_t HARDWARE_RECORD_VERSION = 4;
constexpr uint32_t HARDWARE_RECORD_SIZE = 32;
constexpr uint32_t HARDWARE_RELEASE_SIZE = 17;  // bytes of fwRelease in the record
constexpr uint32_t HARDWARE_RELEASE_MAX = 16;   // characters of a release text
constexpr char HARDWARE_DEFAULT_RELEASE[] = "stable";
constexpr char HARDWARE_DEVICE_FILE[] = "device";
constexpr char HARDWARE_PIO_FOLDER[] = "/PIO";
// A catalogue is at most what the board file system can hold besides the
// root, "/PIO" and "device"; a record announcing more is unreadable.
constexpr uint16_t HARDWARE_PERIPHERALS_MAX = 123;
constexpr uint64_t HARDWARE_START_DELAY_MS = 1000;   // first step .. first work
constexpr uint64_t HARDWARE_SYNC_PAUSE_MS = 1000;    // after an unsent "Device"
constexpr uint64_t HARDWARE_SYNC_RESEND_MS = 6000;   // a sent "Device" .. the next
constexpr uint64_t HARDWARE_SYNC_TIMEOUT_MS = 5000;  // its time-out
constexpr uint64_t HARDWARE_VALUE_RESEND_MS = 10000; // a value goes again after this long
constexpr uint64_t HARDWARE_MESSAGE_TIMEOUT_MS = 1000; // replies and "EraseEEPROM"
constexpr char HARDWARE_BOOTLOADER_FUNCTION[] = "SLV-BTL";
constexpr char HARDWARE_MODEL_KEY[] = "IO";
constexpr char HARDWARE_MODEL_NAME[] = "I/O Controller";
constexpr int HARDWARE_HANDLE_VERSION = 2;
constexpr uint8_t HARDWARE_FIRMWARE_VERSION = 1; // of the "Firmware" message
constexpr uint32_t HARDWARE_MODEL_NAME_MAX = 32; // characters of its model name
// The updater: files in "HW", the firmware list under the download server.
constexpr char HARDWARE_UPDATER_FOLDER[] = "HW";
constexpr int HARDWARE_GENERATION = 1;
// Device settings: host (or host:port) of the firmware download server (empty:
// the updater is given no address and fetches nothing, said once at INF), and
// the product's identifier in its addresses (a UUID).
constexpr char HARDWARE_SETTING_FIRMWARE_SERVER[] = "firmware/server";
constexpr char HARDWARE_SETTING_FIRMWARE_PRODUCT[] = "firmware/product";
constexpr char HARDWARE_DEFAULT_PRODUCT[] = "50469327-b707-45bf-b54c-c5d8fd31c66c";

// Updater states during which the controller's own board traffic pauses.
constexpr int32_t HARDWARE_UPDATER_BUSY_FIRST = 7;
constexpr int32_t HARDWARE_UPDATER_BUSY_LAST = 15;

// "Device" exchange codes.
enum Hardware_SyncCode : int8_t {
    HARDWARE_SYNC_TAKEN = 0,       // the receiver adopted the sender's (newer) settings
    HARDWARE_SYNC_EQUAL = 1,       // same save time
    HARDWARE_SYNC_OWN_NEWER = 2,   // the receiver's are newer; its record follows
    HARDWARE_SYNC_COUNT_DIFFERS = 3, // slave receiver: counts differ; its record follows
    HARDWARE_SYNC_SAVE_FAILED = -1,
    HARDWARE_SYNC_UNREADABLE = -2,
};

// The device record.
struct Hardware_Settings {
    uint8_t version = HARDWARE_RECORD_VERSION;
    uint64_t saveTime = 0; // wall-clock ms of the last change
    uint16_t count = 0;    // peripherals in the catalogue
    uint32_t fwTarget = 0; // firmware the board should run (0 none)
    char fwRelease[HARDWARE_RELEASE_SIZE] = {};
};

// What the board reports of itself and the firmware it should run; handed to
// the updater, which fills the board's part from its heartbeats. fwTarget and
// fwRelease mirror the device record.
struct SolvarenBootloader_HWInfo {
    uint8_t mode = 0; // 1 bootloader, 2 firmware, 0 unknown
    uint8_t modelID = 0;
    char modelName[HARDWARE_MODEL_NAME_MAX + 1] = {};
    uint8_t hwVersion = 0;
    bool hwBeta = false;
    uint32_t fwVersion = 0;
    uint32_t fwTarget = 0;
    char fwRelease[HARDWARE_RELEASE_SIZE] = {};
};

// Where the board firmware updater plugs in (its module fills the table).
// Without `initialize` no updater is made.
struct Hardware_UpdaterHooks {
    // (folder, base URL, session, destination or null, board information, &out): 0 made.
    int (*initialize)(const char* folder, const char* baseUrl, wComSession* session, const ComValue* destination,
                      SolvarenBootloader_HWInfo* info, SolvarenBootloaderClient** out) = nullptr;
    void (*work)(SolvarenBootloaderClient* client, uint64_t now) = nullptr;
    int (*next)(SolvarenBootloaderClient* client, ComMessage* message, uint64_t now) = nullptr; // 1 filled
    int (*received)(SolvarenBootloaderClient* client, ComMessage* message, uint64_t now) = nullptr;
    int32_t (*state)(const SolvarenBootloaderClient* client) = nullptr;
    void (*dispose)(SolvarenBootloaderClient* client) = nullptr;
};
extern Hardware_UpdaterHooks g_Hardware_UpdaterHooks;

// Where the hardware service takes the "IO" model's reset: it runs
// Hardware_EraseConfig from its own next work step. 0 taken.
extern int (*g_Hardware_RequestEEPROMReset)();

struct Hardware {
    int32_t mode = 0;                   // 1 master, else slave
    HWFS* fs = nullptr;                 // not owned
    Hardware_Settings settings;         // last saved or adopted
    bool started = false;               // work pacing has begun
    bool synced = false;                // settings agreed with the board
    uint64_t nextWork = 0;              // monotonic ms of the next "Device" request while unsynced
    uint64_t workFrom = 0;              // monotonic ms of the first peripheral pass
    wComLink* link = nullptr;           // the board link, not owned
    wComNetwork network;
    wComTransport transport;
    wComDevice device;                  // listed on the transport while the controller lives
    wComSession* session = nullptr;     // the device's session: board messages are made on it
    Peripheral* busy = nullptr;         // holds the exclusive sync turn
    LinkedList peripherals;             // Peripheral, owned; its changed flag marks every change
    LinkedList_Node* cursor = nullptr;  // value-message cycle position
    SolvarenBootloader_HWInfo info;     // handed to the updater
    SolvarenBootloaderClient* updater = nullptr;
    VirtualDevice* virtualDevice = nullptr; // "IO" device (master)
    VirtualDeviceModel* model = nullptr;    // "IO" model (master)
    uint8_t refreshPending = 0;         // the device's data are refreshed at the next step
    uint8_t stackReady = 0;             // the layers are stacked (initialisation done)
};

extern Hardware* g_Hardware;

// ---- life ----
// 1 g_Hardware exists; 0 created; -1 failed (logged "Hardware_InitializePtr: %i").
int Hardware_InitializeGlobal(int32_t mode, wComLink* link, HWFS* fs);
// 0; -1 no memory; -2 initialisation failed (logged, everything released).
int Hardware_InitializePtr(int32_t mode, wComLink* link, HWFS* fs, Hardware** out);
// 0; -1 the default settings cannot be saved; -2 the board stack cannot be set up.
int Hardware_Initialize(Hardware* hw, int32_t mode, wComLink* link, HWFS* fs);
// Releases the updater, every peripheral (owned ones are detached), the "IO"
// model, the session, the device, the transport's queue, and takes the stack
// off the link.
void Hardware_Dispose(Hardware* hw);
void Hardware_DisposePtr(Hardware** hw);
void Hardware_DisposeGlobal();

// ---- steps and messages ----
// One step: the transport, the updater, then (from 1000 ms after the first
// step) a "Device" request every 6000 ms while unsynced, and the peripheral
// pass on every step, synced or not (settings are exchanged only once
// synced). A board record that does not read whole, or names a release that
// is no valid name, is refused whole. 0.
int Hardware_Work(Hardware* hw, uint64_t now);
// The transport's upper hooks (context: the controller).
int Hardware_NextMessage(void* hw, ComMessage* message, uint64_t now);     // 1 filled
int Hardware_MessageReceived(void* hw, ComMessage* message, uint64_t now); // 1 consumed
// Event callback of the own "Device" request: 1 handled.
int Hardware_Sync_Device_Callback(void* hw, uint32_t event, ComMessage* request, void* response, void* data);

// ---- device record ----
// 0; -1 "device" missing; -2 read error or short; -3 unreadable.
int Hardware_Load(Hardware* hw);
// 0; -2 open failed; -3 serialise or write failed. stamp 1: the save time becomes now.
int Hardware_Save(Hardware* hw, const char* reason, int stamp);
// 0; -1 no version; -2 version not 4; -3 save time, -4 count (also one above
// HARDWARE_PERIPHERALS_MAX), -5 target, -6 release missing. The release is
// NUL-terminated whatever the bytes.
int Hardware_ReadBuffer(Hardware* hw, Buffer* buffer, Hardware_Settings* out);
int Hardware_WriteBuffer(Hardware* hw, Buffer* buffer, const Hardware_Settings* settings); // 0; -1 no room
// True for 1..16 characters of [A-Za-z0-9._-] (the release goes into file
// names and addresses).
bool Hardware_ReleaseIsValid(const char* text);

// ---- peripherals ----
// Makes the list follow the count (master: highest indices removed, missing
// ones created in index order; slave: the count follows the list): 0; -1 a
// peripheral cannot be created (master) or the count not saved (slave); -2 one
// did not join the list.
int Hardware_ConfigurePeripherals(Hardware* hw);
int Hardware_RegisterPeripheral(Hardware* hw, Peripheral* peripheral);   // 0; 1 index listed; -1 no memory
int Hardware_UnregisterPeripheral(Hardware* hw, Peripheral* peripheral); // 0; 1 not listed
Peripheral* Hardware_GetPeripheral(Hardware* hw, uint16_t index);
Peripheral* Hardware_SearchPeripheral(Hardware* hw, uint8_t type, uint8_t id, uint8_t direction);
Peripheral* Hardware_SearchPeripheralByName(Hardware* hw, const char* name);

// ---- the "IO" model ----
// Registers the model and creates its device: 0; -1 no manager or no model;
// -2 the device was not created.
int Hardware_CreateModel(Hardware* hw);
int Hardware_CreateHandle(VirtualDeviceModel* model, void* hw, json_t* data, VirtualDevice* device); // 0
json_t* Hardware_GetHandle(void* hw);                  // new document (the caller's)
int Hardware_DestroyHandle(void* hw, const char* id);  // 0
int Hardware_Reset(void* hw, const char* id);          // 0
void Hardware_DetachModel(VirtualDeviceModel* model, void* hw); // the manager is going
// 0; -1 the message cannot be made; -2 not sent (destroyed).
int Hardware_SendEraseEEPROM(Hardware* hw);
void Hardware_EraseConfig(Hardware* hw);        // every save time 0, every record unsynced
void Hardware_RefreshVirtualData(Hardware* hw); // the device's "data" becomes a fresh handle
