// Hardware: the I/O controller and the "IO" device model. g_Hardware is made
// by the hardware service and stepped by the hardware master's task; its
// peripherals are owned by its list (records an owner holds outlive it, see
// Peripheral.h). The board stack below it (link, network header, transport,
// device, session) is stacked at initialisation and taken down at disposal.
#include "hardware/Hardware.h"

#include "Libs/Buffer.h"
#include "Libs/JSON.h"
#include "Libs/jansson.h"
#include "Libs/uuid.h"
#include "core/ComID.h"
#include "core/NLog.h"
#include "core/OTA.h"
#include "core/OrmuCore.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "hardware/HWFS.h"
#include "hardware/Peripheral.h"
#include "hardware/SensorCurve.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"
#include "wcom/wComLink.h"
#include "wcom/wComSession.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

static const char LOG_TAG[] = "Hardware";

Hardware* g_Hardware = nullptr;
Hardware_UpdaterHooks g_Hardware_UpdaterHooks;
int (*g_Hardware_RequestEEPROMReset)() = nullptr;

namespace {

bool TextIs(const ComValue& value, const char* text) {
    return value.type == COMVALUE_STRING && strcmp((const char*)value.content, text) == 0;
}

bool IsMaster(const Hardware* hw) {
    return hw->mode == HARDWARE_MODE_MASTER;
}

bool UpdaterBusy(const Hardware* hw) {
    if (!hw->updater || !g_Hardware_UpdaterHooks.state) return false;
    int32_t state = g_Hardware_UpdaterHooks.state(hw->updater);
    return state >= HARDWARE_UPDATER_BUSY_FIRST && state <= HARDWARE_UPDATER_BUSY_LAST;
}

void SetRelease(char* out, const char* text) {
    size_t n = strnlen(text, HARDWARE_RELEASE_MAX);
    memset(out, 0, HARDWARE_RELEASE_SIZE);
    memcpy(out, text, n);
}

void MirrorInfo(Hardware* hw) {
    hw->info.fwTarget = hw->settings.fwTarget;
    SetRelease(hw->info.fwRelease, hw->settings.fwRelease);
}

// A board record read from a message, checked whole: 0, or the parser's
// code, or -7 for a release that is no valid name (it goes into file names
// and addresses). A record refused here is taken in no part.
int ReadBoardRecord(Hardware* hw, Buffer* body, Hardware_Settings* board) {
    int rc = Hardware_ReadBuffer(hw, body, board);
    if (rc != 0) {
        LOG_DBG("Hardware_ReadBuffer: %i", rc);
        return rc;
    }
    if (!Hardware_ReleaseIsValid(board->fwRelease)) {
        LOG_WRN("Hardware: board record refused: its release text is no valid name");
        return -7;
    }
    return 0;
}

// The board's record (read whole) becomes the own one.
void Adopt(Hardware* hw, const Hardware_Settings& board) {
    hw->settings.saveTime = board.saveTime;
    hw->settings.count = board.count;
    hw->settings.fwTarget = board.fwTarget;
    SetRelease(hw->settings.fwRelease, board.fwRelease);
    MirrorInfo(hw);
}

// Unsynced: an own "Device" request still in flight no longer counts, so its
// answer cannot mark the newer settings agreed.
void MarkUnsynced(Hardware* hw) {
    hw->synced = false;
    if (hw->session) wComSession_RemoveCallbacks(hw->session, hw);
}

void RemovePeripheral(Hardware* hw, Peripheral* peripheral) {
    Hardware_UnregisterPeripheral(hw, peripheral);
    if (peripheral->owner)
        Peripheral_Detach(peripheral);
    else
        Peripheral_DisposePtr(&peripheral);
}

int SendDevice(Hardware* hw) {
    ComMessage* message = nullptr;
    if (!hw->session ||
        wComSession_CreateMessage(hw->session, nullptr, ComMessage_Type_Request, "Device", -1, &message) != 0 ||
        !message)
        return -1;
    if (Hardware_WriteBuffer(hw, &message->body, &hw->settings) != 0 ||
        wComSession_SendMessage(hw->session, message, HARDWARE_SYNC_TIMEOUT_MS, 1, Hardware_Sync_Device_Callback,
                                hw) != 0) {
        wComSession_DestroyMessage(hw->session, message);
        return -2;
    }
    return 0;
}

void PeripheralPass(Hardware* hw, uint64_t now) {
    Peripheral* freed = nullptr;
    for (LinkedList_Node* node = hw->peripherals.head; node;) {
        LinkedList_Node* next = node->next;
        Peripheral* peripheral = (Peripheral*)node->item;
        // Settings are exchanged only once the device record is agreed.
        int rc = Peripheral_Work(peripheral, now, hw->busy == nullptr && hw->synced);
        if (rc == 1) {
            if (!hw->busy) hw->busy = peripheral;
        } else if (hw->busy == peripheral) {
            hw->busy = nullptr;
            freed = peripheral;
        }
        node = next;
    }
    // The one that finished goes last, so the others are offered the turn first.
    if (freed) LinkedList_MoveToEnd(&hw->peripherals, freed);
}

void ReceiveFirmware(ComMessage* message) {
    Buffer* body = &message->body;
    uint8_t version = 0;
    if (Buffer_ReadUInt8(body, &version) != 0) {
        LOG_ERR("Failed to read version from message!");
        return;
    }
    if (version != HARDWARE_FIRMWARE_VERSION) {
        LOG_ERR("Unknown message version! > %u", (unsigned)version);
        return;
    }
    uint8_t mode = 0, modelID = 0, hwVersion = 0;
    bool beta = false;
    uint32_t fwVersion = 0;
    char name[HARDWARE_MODEL_NAME_MAX + 1] = {};
    if (Buffer_ReadUInt8(body, &mode) != 0 || Buffer_ReadUInt8(body, &modelID) != 0) {
        LOG_DBG("Hardware: Firmware message too short");
        return;
    }
    const uint8_t* text = Buffer_GetReadPtr(body);
    const void* end = body->unread ? memchr(text, 0, body->unread) : nullptr;
    if (!end) {
        LOG_DBG("Hardware: Firmware message without model name");
        return;
    }
    size_t length = (size_t)((const uint8_t*)end - text);
    if (length > HARDWARE_MODEL_NAME_MAX) {
        LOG_DBG("Model name is too long! > %.*s", 64, (const char*)text);
        return;
    }
    memcpy(name, text, length);
    Buffer_ForwardRead(body, (uint32_t)length + 1);
    if (Buffer_ReadUInt8(body, &hwVersion) != 0 || Buffer_ReadBool(body, &beta) != 0 ||
        Buffer_ReadUInt32(body, &fwVersion) != 0) {
        LOG_DBG("Hardware: Firmware message too short");
        return;
    }
    LOG_DBG("Firmware: %u, %u, %s, %u, %u, %u", (unsigned)mode, (unsigned)modelID, name, (unsigned)hwVersion,
            (unsigned)beta, (unsigned)fwVersion);
}

// A "Device" message of the board: the newer record wins; the board owns the catalogue.
void ReceiveDevice(Hardware* hw, ComMessage* message) {
    Hardware_Settings board;
    int result = HARDWARE_SYNC_UNREADABLE;
    // A record that does not read whole changes nothing here, the count least of all.
    if (ReadBoardRecord(hw, &message->body, &board) == 0) {
        bool countTaken = false;
        bool slaveDiffers = false;
        if (board.count != hw->settings.count) {
            if (IsMaster(hw)) {
                hw->settings.count = board.count;
                countTaken = true;
            } else {
                slaveDiffers = true;
            }
        }
        if (slaveDiffers) {
            result = HARDWARE_SYNC_COUNT_DIFFERS;
        } else if (hw->settings.saveTime < board.saveTime) {
            Adopt(hw, board);
            if (Hardware_Save(hw, "Hardware_MessageReceived.Device", 0) == 0) {
                Hardware_ConfigurePeripherals(hw);
                hw->synced = true;
                result = HARDWARE_SYNC_TAKEN;
            } else {
                result = HARDWARE_SYNC_SAVE_FAILED;
            }
        } else {
            if (hw->settings.saveTime == board.saveTime) {
                result = HARDWARE_SYNC_EQUAL;
                hw->synced = true;
            } else {
                result = HARDWARE_SYNC_OWN_NEWER;
            }
            // The board's count stands whoever's record is newer.
            if (countTaken && Hardware_Save(hw, "Hardware_MessageReceived.Device", 0) == 0)
                Hardware_ConfigurePeripherals(hw);
        }
    }
    if (message->type != ComMessage_Type_Request) return;
    ComMessage* response = nullptr;
    if (!hw->session || wComSession_CreateResponseMessage(hw->session, -1, message, &response) != 0 || !response) {
        LOG_ERR("Hardware: Sync: Failed to create response message");
        return;
    }
    bool withRecord = result == HARDWARE_SYNC_OWN_NEWER || result == HARDWARE_SYNC_COUNT_DIFFERS;
    if (Buffer_AddInt8(&response->body, (int8_t)result) != 0 ||
        (withRecord && Hardware_WriteBuffer(hw, &response->body, &hw->settings) != 0) ||
        wComSession_SendMessage(hw->session, response, HARDWARE_MESSAGE_TIMEOUT_MS, 1, nullptr, nullptr) != 0)
        wComSession_DestroyMessage(hw->session, response);
}

const char* FirmwareBaseUrl(char* out, size_t size) {
    out[0] = 0;
    json_t* config = g_OrmuCore.config;
    const char* host = config ? JSON_getString(config, HARDWARE_SETTING_FIRMWARE_SERVER, "", nullptr) : "";
    const char* product =
        config ? JSON_getString(config, HARDWARE_SETTING_FIRMWARE_PRODUCT, HARDWARE_DEFAULT_PRODUCT, nullptr)
               : HARDWARE_DEFAULT_PRODUCT;
    if (!host || !*host) {
        static bool said = false;
        if (!said) {
            said = true;
            LOG_INF("Hardware: no firmware server set (\"%s\"), the board firmware is not updated",
                    HARDWARE_SETTING_FIRMWARE_SERVER);
        }
        return out;
    }
    uuid id;
    if (!OTA_IsValidHost(host)) {
        LOG_WRN("Hardware: \"%s\" is not a host: the board firmware is not updated", HARDWARE_SETTING_FIRMWARE_SERVER);
        return out;
    }
    if (!product || strlen(product) != UUID_TEXT_LENGTH || uuid_Parse(&id, product) != 0) {
        LOG_WRN("Hardware: \"%s\" is not a UUID: the board firmware is not updated", HARDWARE_SETTING_FIRMWARE_PRODUCT);
        return out;
    }
    int n = snprintf(out, size, "https://%s/devices/%s/hw%i/firmware", host, product, HARDWARE_GENERATION);
    if (n < 0 || (size_t)n >= size) out[0] = 0;
    return out;
}

} // namespace

// ---- life ----

int Hardware_InitializeGlobal(int32_t mode, wComLink* link, HWFS* fs) {
    if (g_Hardware) return 1;
    int rc = Hardware_InitializePtr(mode, link, fs, &g_Hardware);
    if (rc != 0) {
        LOG_DBG("Hardware_InitializePtr: %i", rc);
        g_Hardware = nullptr;
        return -1;
    }
    return 0;
}

int Hardware_InitializePtr(int32_t mode, wComLink* link, HWFS* fs, Hardware** out) {
    void* block = WAllocator_Alloc(sizeof(Hardware));
    if (!block) return -1;
    Hardware* hw = new (block) Hardware{};
    int rc = Hardware_Initialize(hw, mode, link, fs);
    if (rc != 0) {
        LOG_DBG("Hardware: Hardware_Initialize: %i", rc);
        Hardware_Dispose(hw);
        hw->~Hardware();
        WAllocator_Free(block);
        return -2;
    }
    *out = hw;
    return 0;
}

int Hardware_Initialize(Hardware* hw, int32_t mode, wComLink* link, HWFS* fs) {
    *hw = Hardware{};
    hw->mode = mode;
    LOG_DBG("Hardware: Hardware_Initialize > %s", IsMaster(hw) ? "Master" : "Slave");
    hw->link = link;
    hw->fs = fs;

    wComNetwork_Initialize(&hw->network);
    wComTransport_Initialize(&hw->transport);
    wComDevice_Initialize(&hw->device, &hw->transport, nullptr, nullptr);
    wComSession_RegisterDeviceHooks();
    if (LinkedList_AddLast(&hw->transport.devices, &hw->device) != 0) return LOG_FAIL(-2, "Hardware: no device");
    if (wComDevice_CreateSession(&hw->device, nullptr, nullptr, nullptr, nullptr, &hw->session) != 0 || !hw->session) {
        hw->session = nullptr;
        return LOG_FAIL(-2, "Hardware: the board session cannot be made");
    }

    LinkedList_Initialize(&hw->peripherals);
    SetRelease(hw->settings.fwRelease, HARDWARE_DEFAULT_RELEASE);
    if (fs) HWFS_MakeDir(fs, HARDWARE_PIO_FOLDER);

    if (IsMaster(hw)) Hardware_CreateModel(hw);

    if (Hardware_Load(hw) != 0) {
        hw->settings.fwTarget = 0;
        SetRelease(hw->settings.fwRelease, HARDWARE_DEFAULT_RELEASE);
        MirrorInfo(hw);
        if (Hardware_Save(hw, "Hardware_Initialize", 1) != 0) return -1;
    }

    if (g_Hardware_UpdaterHooks.initialize) {
        char baseUrl[256];
        int rc = g_Hardware_UpdaterHooks.initialize(HARDWARE_UPDATER_FOLDER, FirmwareBaseUrl(baseUrl, sizeof baseUrl),
                                                    hw->session, nullptr, &hw->info, &hw->updater);
        if (rc != 0) {
            LOG_ERR("Hardware: the firmware updater cannot be made: %i", rc);
            hw->updater = nullptr;
        }
    }

    // Serial port -> link framing -> network header -> transport -> this controller.
    if (link) {
        ComMessage_FuncOut_Set(&link->upper, &hw->network, wComNetwork_NextMessage, wComNetwork_MessageReceived,
                               nullptr);
        ComMessage_FuncIn_Set(&hw->network.lower, link, wComLink_GetMaxSize);
    }
    hw->network.utcEnabled = 1;
    ComMessage_FuncOut_Set(&hw->network.upper, &hw->transport, wComTransport_NextMessage,
                           wComTransport_MessageReceived, nullptr);
    ComMessage_FuncIn_Set(&hw->transport.lower, &hw->network, wComNetwork_GetMaxSize);
    ComMessage_FuncOut_Set(&hw->transport.upper, hw, Hardware_NextMessage, Hardware_MessageReceived, nullptr);
    ComMessage_FuncOut_Set(&hw->session->upper, hw, nullptr, Hardware_MessageReceived, nullptr);
    hw->stackReady = 1;
    return 0;
}

void Hardware_Dispose(Hardware* hw) {
    if (!hw) return;
    if (hw->updater && g_Hardware_UpdaterHooks.dispose) g_Hardware_UpdaterHooks.dispose(hw->updater);
    hw->updater = nullptr;
    if (hw->link && hw->link->upper.context == &hw->network) {
        ComMessage_FuncOut_Clear(&hw->link->upper);
        // A frame half built from this stack would be sent after it is gone.
        wComLink_ResetBuffer(&hw->link->tx);
    }
    while (Peripheral* peripheral = (Peripheral*)LinkedList_GetLast(&hw->peripherals))
        RemovePeripheral(hw, peripheral);
    LinkedList_Dispose(&hw->peripherals);
    hw->busy = nullptr;
    hw->cursor = nullptr;
    if (hw->model && g_VirtualManager && LinkedList_IndexOf(&g_VirtualManager->models, hw->model) >= 0)
        VirtualManager_UnregisterModel(hw->model);
    hw->model = nullptr;
    hw->virtualDevice = nullptr;
    if (hw->session) wComDevice_DestroySession(&hw->device, hw->session);
    hw->session = nullptr;
    LinkedList_Remove(&hw->transport.devices, &hw->device);
    wComDevice_Cleanup(&hw->device);
    hw->transport.deviceCursor = nullptr;
    wComTransport_Dispose(&hw->transport);
    wComNetwork_Dispose(&hw->network);
    hw->stackReady = 0;
}

void Hardware_DisposePtr(Hardware** hw) {
    if (!hw || !*hw) return;
    Hardware_Dispose(*hw);
    (*hw)->~Hardware();
    WAllocator_Free(*hw);
    *hw = nullptr;
}

void Hardware_DisposeGlobal() {
    Hardware_DisposePtr(&g_Hardware);
}

// ---- work ----

int Hardware_Work(Hardware* hw, uint64_t now) {
    if (!hw || !hw->stackReady) return 0;
    if (IsMaster(hw)) {
        // An owner that outlived the manager registers again once there is one.
        if (!hw->model && g_VirtualManager && !g_VirtualManager->disposing) Hardware_CreateModel(hw);
        if (hw->refreshPending) {
            hw->refreshPending = 0;
            Hardware_RefreshVirtualData(hw);
        }
    }
    wComTransport_Work(&hw->transport, now);
    if (hw->updater && g_Hardware_UpdaterHooks.work) g_Hardware_UpdaterHooks.work(hw->updater, now);
    if (UpdaterBusy(hw)) return 0;
    if (!hw->started) {
        hw->started = true;
        hw->nextWork = now + HARDWARE_START_DELAY_MS;
        hw->workFrom = hw->nextWork;
    }
    if (now < hw->workFrom) return 0;
    // The device sync goes on its own timer: while the board leaves "Device"
    // unanswered, the peripherals keep working from their stored settings.
    if (!hw->synced && now >= hw->nextWork)
        hw->nextWork = now + (SendDevice(hw) == 0 ? HARDWARE_SYNC_RESEND_MS : HARDWARE_SYNC_PAUSE_MS);
    PeripheralPass(hw, now);
    return 0;
}

int Hardware_NextMessage(void* context, ComMessage* message, uint64_t now) {
    Hardware* hw = (Hardware*)context;
    if (hw->updater) {
        if (g_Hardware_UpdaterHooks.next && g_Hardware_UpdaterHooks.next(hw->updater, message, now) == 1) return 1;
        if (UpdaterBusy(hw)) return 0;
    }
    if (hw->peripherals.changed) {
        hw->cursor = nullptr;
        LOG_DBG("Hardware: Peripheral list changed, resetting message node");
        hw->peripherals.changed = 0;
        return 0;
    }
    hw->cursor = hw->cursor ? hw->cursor->next : nullptr;
    if (!hw->cursor) hw->cursor = hw->peripherals.head;
    if (!hw->cursor) return 0;
    Peripheral* peripheral = (Peripheral*)hw->cursor->item;
    // The board's clock gets a written time, never its own reading back as it ages.
    ComValue clock;
    bool isClock = peripheral->clock;
    if (isClock ? Peripheral_ClockToSend(peripheral, now, &clock) == 0 : peripheral->nextSend > now) return 0;
    uint32_t start = Buffer_GetWriteAddress(&message->body);
    if (Buffer_AddUInt16(&message->body, peripheral->index) != 0 ||
        Buffer_AddComValue(&message->body, isClock ? &clock : &peripheral->value) != 0) {
        Buffer_ReverseWrite(&message->body, Buffer_GetWriteAddress(&message->body) - start);
        if (isClock) { // not gone: still due
            peripheral->clockSentAt = 0;
            peripheral->clockSends++;
        }
        return 0;
    }
    message->type = ComMessage_Type_UnAck;
    ComValue_Clear(&message->method);
    peripheral->nextSend = now + HARDWARE_VALUE_RESEND_MS;
    LinkedList_MoveToEnd(&hw->peripherals, peripheral);
    return 1;
}

int Hardware_MessageReceived(void* context, ComMessage* message, uint64_t now) {
    Hardware* hw = (Hardware*)context;
    if (TextIs(message->function, HARDWARE_BOOTLOADER_FUNCTION))
        return hw->updater && g_Hardware_UpdaterHooks.received
                   ? g_Hardware_UpdaterHooks.received(hw->updater, message, now)
                   : 0;
    if (message->method.type == COMVALUE_NONE) {
        uint16_t index = 0;
        ComValue value;
        if (Buffer_ReadUInt16(&message->body, &index) != 0 || Buffer_ReadComValue(&message->body, &value) != 0)
            return 0;
        Peripheral* peripheral = Hardware_GetPeripheral(hw, index);
        if (!peripheral) return 0;
        if (ComValue_Compare(&value, &peripheral->remote) != 0) Peripheral_SetRemote(peripheral, &value);
        return 1;
    }
    if (TextIs(message->method, PERIPHERAL_METHOD)) {
        uint16_t index = 0;
        if (Buffer_ReadUInt16(&message->body, &index) != 0) return 0;
        Peripheral* peripheral = Hardware_GetPeripheral(hw, index);
        return peripheral ? Peripheral_MessageReceived(peripheral, message) : 0;
    }
    if (TextIs(message->method, "Firmware")) {
        ReceiveFirmware(message);
        return 1;
    }
    if (TextIs(message->method, "Device")) {
        ReceiveDevice(hw, message);
        return 0;
    }
    return 0;
}

int Hardware_Sync_Device_Callback(void* context, uint32_t event, ComMessage*, void* answer, void*) {
    Hardware* hw = (Hardware*)context;
    if (event != ComMessage_Event_RESPONSE || !answer) return 0;
    ComMessage* response = (ComMessage*)answer;
    int8_t code = 0;
    if (Buffer_ReadInt8(&response->body, &code) != 0) return 0;
    if (code == HARDWARE_SYNC_TAKEN || code == HARDWARE_SYNC_EQUAL) {
        LOG_DBG("Hardware: Sync device response: %s", code == HARDWARE_SYNC_TAKEN ? "OK" : "No change");
        hw->synced = true;
        hw->nextWork = 0;
        Hardware_ConfigurePeripherals(hw);
    } else if (code < 0) {
        LOG_ERR("Hardware: Sync device response error: %i", (int)code);
    } else if (code == HARDWARE_SYNC_OWN_NEWER || code == HARDWARE_SYNC_COUNT_DIFFERS) {
        LOG_DBG("Hardware: Sync device response: %i", (int)code);
        Hardware_Settings board;
        int rc = ReadBoardRecord(hw, &response->body, &board);
        if (rc == -7) return 1; // refused: still unsynced, asked again later
        if (rc != 0) return 0;
        Adopt(hw, board);
        if (Hardware_Save(hw, "Hardware_Sync_Device_Callback", 0) == 0) {
            hw->synced = true;
            hw->nextWork = 0;
            Hardware_ConfigurePeripherals(hw);
        } else {
            LOG_ERR("Hardware: Hardware_Sync_Callback: Failed to save");
        }
    } else {
        LOG_ERR("Hardware: Sync device response unknown code: %i", (int)code);
    }
    return 1;
}

// ---- device record ----

bool Hardware_ReleaseIsValid(const char* text) {
    if (!text) return false;
    size_t n = 0;
    for (; text[n]; n++) {
        char c = text[n];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok || n >= HARDWARE_RELEASE_MAX) return false;
    }
    return n >= 1;
}

int Hardware_ReadBuffer(Hardware*, Buffer* buffer, Hardware_Settings* out) {
    LOG_DBG("READ HARDWARE SETTINGS");
    Hardware_Settings s;
    if (Buffer_ReadUInt8(buffer, &s.version) != 0) return -1;
    LOG_INF("Version: %u", (unsigned)s.version);
    if (s.version != HARDWARE_RECORD_VERSION) return -2;
    if (Buffer_ReadUInt64(buffer, &s.saveTime) != 0) return -3;
    if (Buffer_ReadUInt16(buffer, &s.count) != 0) return -4;
    if (s.count > HARDWARE_PERIPHERALS_MAX) {
        LOG_WRN("Hardware: a catalogue of %u channels cannot be held (at most %u)", (unsigned)s.count,
                (unsigned)HARDWARE_PERIPHERALS_MAX);
        return -4;
    }
    if (Buffer_ReadUInt32(buffer, &s.fwTarget) != 0) return -5;
    if (Buffer_ReadBuffer(buffer, s.fwRelease, HARDWARE_RELEASE_SIZE) != (int)HARDWARE_RELEASE_SIZE) return -6;
    s.fwRelease[HARDWARE_RELEASE_SIZE - 1] = 0;
    LOG_DBG("SaveTime: %llu", (unsigned long long)s.saveTime);
    LOG_DBG("Peripherals: %u", (unsigned)s.count);
    LOG_DBG("FW Target: %u", (unsigned)s.fwTarget);
    LOG_DBG("FW Release: %s", s.fwRelease);
    LOG_DBG("END READ HARDWARE SETTINGS");
    *out = s;
    return 0;
}

int Hardware_WriteBuffer(Hardware*, Buffer* buffer, const Hardware_Settings* s) {
    LOG_DBG("WRITE HARDWARE SETTINGS");
    LOG_INF("Version: %u", (unsigned)HARDWARE_RECORD_VERSION);
    LOG_DBG("SaveTime: %llu", (unsigned long long)s->saveTime);
    LOG_DBG("Peripherals: %u", (unsigned)s->count);
    LOG_DBG("FW Target: %u", (unsigned)s->fwTarget);
    char release[HARDWARE_RELEASE_SIZE];
    SetRelease(release, s->fwRelease);
    LOG_DBG("FW Release: %s", release);
    if (Buffer_AddUInt8(buffer, HARDWARE_RECORD_VERSION) != 0 || Buffer_AddUInt64(buffer, s->saveTime) != 0 ||
        Buffer_AddUInt16(buffer, s->count) != 0 || Buffer_AddUInt32(buffer, s->fwTarget) != 0 ||
        Buffer_AddBuffer(buffer, release, HARDWARE_RELEASE_SIZE) != 0)
        return -1;
    LOG_DBG("END WRITE HARDWARE SETTINGS");
    return 0;
}

int Hardware_Load(Hardware* hw) {
    if (!hw->fs) return -1;
    int handle = HWFS_Open(hw->fs, HARDWARE_DEVICE_FILE, "r");
    if (handle < 0) {
        LOG_DBG("Hardware: %s > %s", HARDWARE_DEVICE_FILE, HWFS_ErrorText(errno));
        return -1;
    }
    uint8_t bytes[HARDWARE_RECORD_SIZE];
    int got = HWFS_Read(hw->fs, handle, bytes, sizeof bytes);
    int result = 0;
    if (got < 0) {
        LOG_DBG("Hardware: READ: %s", HWFS_ErrorText(errno));
        result = -2;
    } else if (got != (int)sizeof bytes) {
        LOG_DBG("Hardware: READ: %i", got);
        result = -2;
    }
    HWFS_Close(hw->fs, handle);
    if (result != 0) return result;
    Buffer buffer;
    Buffer_Set(&buffer, bytes, sizeof bytes);
    Buffer_ForwardWrite(&buffer, sizeof bytes);
    Hardware_Settings loaded;
    int rc = Hardware_ReadBuffer(hw, &buffer, &loaded);
    if (rc != 0) {
        LOG_DBG("Hardware: ReadBuffer: %i", rc);
        return -3;
    }
    hw->settings = loaded;
    if (!Hardware_ReleaseIsValid(hw->settings.fwRelease)) SetRelease(hw->settings.fwRelease, HARDWARE_DEFAULT_RELEASE);
    if (IsMaster(hw)) Hardware_ConfigurePeripherals(hw);
    MirrorInfo(hw);
    return 0;
}

int Hardware_Save(Hardware* hw, const char* reason, int stamp) {
    LOG_DBG("Hardware: Hardware_Save(%s)", reason);
    if (!hw->fs) return -2;
    int handle = HWFS_Open(hw->fs, HARDWARE_DEVICE_FILE, "w");
    if (handle < 0) {
        LOG_DBG("Hardware: %s > %s", HARDWARE_DEVICE_FILE, HWFS_ErrorText(errno));
        return -2;
    }
    if (stamp == 1) hw->settings.saveTime = SystemTimeMS();
    uint8_t bytes[HARDWARE_RECORD_SIZE];
    Buffer buffer;
    Buffer_Set(&buffer, bytes, sizeof bytes);
    int rc = Hardware_WriteBuffer(hw, &buffer, &hw->settings);
    if (rc != 0) {
        LOG_DBG("Hardware: Hardware_WriteBuffer: %i", rc);
        HWFS_Close(hw->fs, handle);
        return -3;
    }
    if (HWFS_Write(hw->fs, handle, bytes, buffer.length) != 0) {
        LOG_DBG("Hardware: HWFS_Write: %s", HWFS_ErrorText(errno));
        HWFS_Close(hw->fs, handle);
        return -3;
    }
    HWFS_Close(hw->fs, handle);
    return 0;
}

// ---- peripherals ----

int Hardware_ConfigurePeripherals(Hardware* hw) {
    if (IsMaster(hw)) {
        // Shrinking takes the highest channels: the list's order is the turn
        // order, not the index order.
        while (hw->peripherals.count > hw->settings.count) {
            Peripheral* highest = nullptr;
            for (LinkedList_Node* node = hw->peripherals.head; node; node = node->next) {
                Peripheral* p = (Peripheral*)node->item;
                if (!highest || p->index > highest->index) highest = p;
            }
            RemovePeripheral(hw, highest);
        }
        while (hw->peripherals.count < hw->settings.count) {
            uint16_t index = 0;
            while (Hardware_GetPeripheral(hw, index)) index++;
            Peripheral* peripheral = nullptr;
            int rc = Peripheral_InitializePtr(hw, index, &peripheral);
            if (rc < 0) {
                LOG_ERR("Hardware: Hardware_ConfigurePeripherals: Failed to initialize peripheral: %i", rc);
                return -1;
            }
            if (Hardware_GetPeripheral(hw, index) != peripheral) {
                LOG_ERR("Hardware: Hardware_ConfigurePeripherals: Failed to register peripheral");
                Peripheral_DisposePtr(&peripheral);
                return -2;
            }
        }
    } else if (hw->peripherals.count != hw->settings.count) {
        hw->settings.count = (uint16_t)hw->peripherals.count;
        int rc = Hardware_Save(hw, "Hardware_ConfigurePeripherals", 1);
        if (rc != 0) {
            LOG_ERR("Hardware: Hardware_ConfigurePeripherals: Failed to save: %i", rc);
            return -1;
        }
    }
    Hardware_RefreshVirtualData(hw);
    return 0;
}

int Hardware_RegisterPeripheral(Hardware* hw, Peripheral* peripheral) {
    if (Hardware_GetPeripheral(hw, peripheral->index)) return 1;
    return LinkedList_AddLast(&hw->peripherals, peripheral) == 0 ? 0 : -1;
}

int Hardware_UnregisterPeripheral(Hardware* hw, Peripheral* peripheral) {
    if (!LinkedList_Remove(&hw->peripherals, peripheral)) return 1;
    if (hw->busy == peripheral) hw->busy = nullptr;
    return 0;
}

Peripheral* Hardware_GetPeripheral(Hardware* hw, uint16_t index) {
    if (!hw) return nullptr;
    for (LinkedList_Node* node = hw->peripherals.head; node; node = node->next)
        if (((Peripheral*)node->item)->index == index) return (Peripheral*)node->item;
    return nullptr;
}

Peripheral* Hardware_SearchPeripheral(Hardware* hw, uint8_t type, uint8_t id, uint8_t direction) {
    if (!hw) return nullptr;
    for (LinkedList_Node* node = hw->peripherals.head; node; node = node->next) {
        Peripheral* p = (Peripheral*)node->item;
        if (p->type == type && p->id == id && p->direction == direction) return p;
    }
    return nullptr;
}

Peripheral* Hardware_SearchPeripheralByName(Hardware* hw, const char* name) {
    if (!hw || !name) return nullptr;
    for (LinkedList_Node* node = hw->peripherals.head; node; node = node->next) {
        Peripheral* p = (Peripheral*)node->item;
        if (strcmp(p->name, name) == 0) return p;
    }
    return nullptr;
}

// ---- the "IO" model ----

int Hardware_CreateModel(Hardware* hw) {
    if (!g_VirtualManager) return -1;
    VirtualDeviceModel* model = VirtualManager_RegisterModel(hw, VIRTUALMANAGER_MODEL_TYPE_DEVICE, HARDWARE_MODEL_KEY,
                                                             HARDWARE_MODEL_NAME);
    if (!model) return -1;
    model->dataHeld = 1;
    model->create = Hardware_CreateHandle;
    model->get = Hardware_GetHandle;
    model->destroy = Hardware_DestroyHandle;
    model->reset = Hardware_Reset;
    model->detach = Hardware_DetachModel;
    hw->model = model;
    char id[64];
    snprintf(id, sizeof id, "%s", ComID_ToString(&g_OrmuCore.device));
    json_t* record = jansson_pack("{s:s s:s}", "id", id, "name", HARDWARE_MODEL_NAME);
    VirtualDevice* device = nullptr;
    int rc = record ? VirtualManager_CreateDevice(HARDWARE_MODEL_KEY, record, &device) : -1;
    jansson_decref(record);
    if (rc != 0) {
        LOG_ERR("VirtualManager_CreateDevice failed: %i", rc);
        return -2;
    }
    LOG_DBG("HardwareMaster: Created virtual device for hardware master");
    hw->virtualDevice = device;
    for (LinkedList_Node* node = hw->peripherals.head; node; node = node->next)
        Peripheral_SyncVirtualPoint((Peripheral*)node->item);
    Hardware_RefreshVirtualData(hw);
    return 0;
}

void Hardware_DetachModel(VirtualDeviceModel*, void* context) {
    Hardware* hw = (Hardware*)context;
    for (LinkedList_Node* node = hw->peripherals.head; node; node = node->next)
        ((Peripheral*)node->item)->point = nullptr;
    hw->virtualDevice = nullptr;
    hw->model = nullptr;
}

static json_t* PeripheralJSON(const Peripheral* p) {
    json_t* object = jansson_object();
    if (!object) return nullptr;
    jansson_object_set_new(object, "index", jansson_integer(p->index));
    jansson_object_set_new(object, "id", jansson_integer(p->id));
    jansson_object_set_new(object, "type", jansson_string(Peripheral_Type_Name(p->type)));
    jansson_object_set_new(object, "direction", jansson_string(Peripheral_Direction_Name(p->direction)));
    jansson_object_set_new(object, "name", Peripheral_JSONString(p->name));
    jansson_object_set_new(object, "enabled", jansson_boolean((p->flags & PERIPHERAL_FLAG_ENABLED) != 0));
    jansson_object_set_new(object, "configured", jansson_boolean((p->flags & PERIPHERAL_FLAG_CONFIGURED) != 0));
    jansson_object_set_new(object, "logInterval", jansson_integer(p->logInterval));
    json_t* settings = nullptr;
    if (p->type < PERIPHERAL_TYPE_COUNT && p->kind && Peripheral_Functions_ToJSON[p->type])
        settings = Peripheral_Functions_ToJSON[p->type](p->kind);
    jansson_object_set_new(object, "settings", settings ? settings : jansson_object());
    return object;
}

json_t* Hardware_GetHandle(void* context) {
    Hardware* hw = (Hardware*)context;
    json_t* handle = jansson_object();
    if (!handle) return nullptr;
    jansson_object_set_new(handle, "version", jansson_integer(HARDWARE_HANDLE_VERSION));
    json_t* hardware = jansson_object();
    jansson_object_set_new(hardware, "fwTarget", jansson_integer(hw->settings.fwTarget));
    char release[HARDWARE_RELEASE_SIZE];
    SetRelease(release, hw->settings.fwRelease);
    jansson_object_set_new(hardware, "fwRelease", Peripheral_JSONString(release));
    jansson_object_set_new(handle, "hardware", hardware);
    json_t* peripherals = jansson_array();
    for (LinkedList_Node* node = hw->peripherals.head; node; node = node->next)
        jansson_array_append_new(peripherals, PeripheralJSON((const Peripheral*)node->item));
    jansson_object_set_new(handle, "peripherals", peripherals);
    json_t* sensors = SensorCurve_ListJSON();
    jansson_object_set_new(handle, "sensors", sensors ? sensors : jansson_array());
    return handle;
}

static void ApplyPeripheral(Hardware* hw, json_t* element, size_t position) {
    json_t* indexValue = jansson_object_get(element, "index");
    if (!jansson_is_integer(indexValue)) {
        LOG_DBG("Hardware_CreateHandle: peripheral[%zu] missing 'index'", position);
        return;
    }
    json_int_t index = jansson_integer_value(indexValue);
    Peripheral* p = index >= 0 && index <= 0xFFFF ? Hardware_GetPeripheral(hw, (uint16_t)index) : nullptr;
    if (!p) {
        LOG_DBG("Hardware_CreateHandle: no peripheral at index %u (firmware owns catalog)", (unsigned)index);
        return;
    }
    json_t* name = jansson_object_get(element, "name");
    if (jansson_is_string(name)) {
        size_t n = strnlen(jansson_string_value(name), PERIPHERAL_NAME_MAX);
        memcpy(p->name, jansson_string_value(name), n);
        p->name[n] = 0;
        p->clock = strcmp(p->name, PERIPHERAL_CLOCK_NAME) == 0;
    }
    json_t* direction = jansson_object_get(element, "direction");
    if (jansson_is_string(direction)) p->direction = Peripheral_Direction_FromName(jansson_string_value(direction));
    if (jansson_object_get(element, "enabled")) {
        if (Peripheral_JSON_GetBool(element, "enabled"))
            p->flags |= PERIPHERAL_FLAG_ENABLED;
        else
            p->flags &= (uint8_t)~PERIPHERAL_FLAG_ENABLED;
    }
    json_t* interval = jansson_object_get(element, "logInterval");
    if (jansson_is_integer(interval)) {
        json_int_t v = jansson_integer_value(interval);
        uint32_t taken = v < 0 ? 0 : v > (json_int_t)UINT32_MAX ? UINT32_MAX : (uint32_t)v;
        if (taken != p->logInterval) {
            p->logInterval = taken;
            // The point carries the interval: it is made again with the new one.
            if (p->point && hw->virtualDevice) VirtualDevice_DestroyPoint(hw->virtualDevice, &p->point);
            p->point = nullptr;
        }
    }
    json_t* settings = jansson_object_get(element, "settings");
    if (jansson_is_object(settings) && p->type < PERIPHERAL_TYPE_COUNT && Peripheral_Functions_FromJSON[p->type]) {
        Buffer kind;
        if (Buffer_Allocate(&kind, 64, 1) == 0) {
            if (Peripheral_Functions_FromJSON[p->type](settings, &kind) == 0) Peripheral_SetupType(p, p->type, &kind);
            Buffer_Free(&kind);
        }
    }
    Peripheral_SyncVirtualPoint(p);
    Peripheral_SettingsChanged(p);
}

int Hardware_CreateHandle(VirtualDeviceModel*, void* context, json_t* data, VirtualDevice*) {
    Hardware* hw = (Hardware*)context;
    if (!jansson_is_object(data)) return 0;
    json_t* hardware = jansson_object_get(data, "hardware");
    if (jansson_is_object(hardware)) {
        bool changed = false;
        json_t* target = jansson_object_get(hardware, "fwTarget");
        if (jansson_is_integer(target)) {
            json_int_t v = jansson_integer_value(target);
            if (v < 0 || v > (json_int_t)UINT32_MAX) {
                LOG_WRN("Hardware_CreateHandle: fwTarget %lld refused", (long long)v);
            } else if ((uint32_t)v != hw->settings.fwTarget) {
                hw->settings.fwTarget = (uint32_t)v;
                changed = true;
            }
        }
        json_t* release = jansson_object_get(hardware, "fwRelease");
        if (jansson_is_string(release)) {
            char cut[HARDWARE_RELEASE_SIZE];
            SetRelease(cut, jansson_string_value(release));
            if (!Hardware_ReleaseIsValid(cut)) {
                LOG_WRN("Hardware_CreateHandle: fwRelease refused");
            } else if (strcmp(cut, hw->settings.fwRelease) != 0) {
                SetRelease(hw->settings.fwRelease, cut);
                changed = true;
            }
        }
        if (changed) {
            MirrorInfo(hw);
            Hardware_Save(hw, "Hardware_CreateHandle(hardware)", 1);
            MarkUnsynced(hw);
        }
    }
    json_t* peripherals = jansson_object_get(data, "peripherals");
    if (!jansson_is_array(peripherals)) return 0;
    size_t position;
    json_t* element;
    jansson_array_foreach(peripherals, position, element) {
        if (jansson_is_object(element)) ApplyPeripheral(hw, element, position);
    }
    // The new save time is the board's to know as well.
    Hardware_Save(hw, "Hardware_CreateHandle", 1);
    MarkUnsynced(hw);
    Hardware_RefreshVirtualData(hw);
    // A commit sets the device's data to the written document after this
    // call; the handle is shown again at the next step.
    hw->refreshPending = 1;
    return 0;
}

int Hardware_DestroyHandle(void*, const char*) {
    return 0;
}

int Hardware_Reset(void* context, const char*) {
    Hardware* hw = (Hardware*)context;
    LOG_WRN("Hardware_Reset: EEPROM reset requested");
    Hardware_SendEraseEEPROM(hw);
    if (!g_Hardware_RequestEEPROMReset || g_Hardware_RequestEEPROMReset() != 0)
        LOG_WRN("Hardware_Reset: no hardware service takes the local erase");
    return 0;
}

int Hardware_SendEraseEEPROM(Hardware* hw) {
    ComMessage* message = nullptr;
    if (!hw->session ||
        wComSession_CreateMessage(hw->session, nullptr, ComMessage_Type_Request, "EraseEEPROM", 0, &message) != 0 ||
        !message)
        return LOG_FAIL(-1, "Hardware_SendEraseEEPROM: CreateMessage failed");
    if (wComSession_SendMessage(hw->session, message, HARDWARE_MESSAGE_TIMEOUT_MS, 1, nullptr, nullptr) != 0) {
        wComSession_DestroyMessage(hw->session, message);
        return -2;
    }
    return 0;
}

void Hardware_EraseConfig(Hardware* hw) {
    if (!hw) return;
    LOG_WRN("Hardware_EraseConfig: deferring to the MCU's post-reset config (zeroing saveTimes, forcing re-sync)");
    hw->settings.saveTime = 0;
    MarkUnsynced(hw);
    Hardware_Save(hw, "Hardware_EraseConfig", 0);
    for (LinkedList_Node* node = hw->peripherals.head; node; node = node->next) {
        Peripheral* p = (Peripheral*)node->item;
        p->saveTime = 0;
        Peripheral_MarkUnsynced(p);
        Peripheral_Save(p);
    }
}

void Hardware_RefreshVirtualData(Hardware* hw) {
    if (!hw || !hw->virtualDevice || !hw->virtualDevice->record) return;
    json_t* handle = Hardware_GetHandle(hw);
    if (handle) jansson_object_set_new(hw->virtualDevice->record, "data", handle);
}
