// HardwareMaster: the controller's companion in master mode (see the header).
#include "hardware/HardwareMaster.h"

#include "Libs/Buffer.h"
#include "Libs/JSON.h"
#include "Libs/jansson.h"
#include "core/ComMessage.h"
#include "core/NLog.h"
#include "core/NTPClient.h"
#include "core/OrmuCore.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "hardware/Display.h"
#include "hardware/Hardware.h"
#include "hardware/I2C_Serial.h"
#include "hardware/OledService.h"
#include "hardware/Peripheral.h"
#include "hardware/SH1106.h"
#include "wcom/CloudClientNetwork.h"
#include "wcom/wComDevice.h"
#include "wcom/wComLink.h"
#include "wcom/wComSession.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

// Runs the master-mode side work around one HardwareMaster record, which is handed as context to
// the session hook, the priority task, the hourly scheduler entry, the NTP query and the panel
// bridge. Requests come in through the session hook and are answered at once; the clock rule runs
// when an NTP query answers. Panel output goes from the display to the SH1106 driver, the serial
// bridge and the port, while knob and button events travel back over the bridge to the OLED
// service. Initialize builds this chain from the port upwards and Dispose takes it down from the
// display, because each layer holds a pointer to the one below.
static const char LOG_TAG[] = "HardwareMaster";

namespace {

// The panel port as the bridge's carrier.
void PortOpen(void* port) {
    // The bridge hands back its carrier as void*; Initialize sets that carrier to &master->port,
    // so the cast here and in the five functions below is valid only for a Serial.
    Serial_Open((Serial*)port);
}
void PortClose(void* port) {
    Serial_Close((Serial*)port);
}
int32_t PortRead(void* port, uint8_t* buffer, uint32_t capacity) {
    return Serial_Read((Serial*)port, buffer, (int)capacity);
}
int32_t PortWrite(void* port, const uint8_t* bytes, uint32_t count) {
    return Serial_Write((Serial*)port, bytes, (int)count);
}
void PortFlushRX(void* port) {
    Serial_FlushRX((Serial*)port);
}
void PortFlushTX(void* port) {
    Serial_FlushTX((Serial*)port);
}

uint64_t Difference(uint64_t a, uint64_t b) {
    // Subtracts the smaller from the larger because the values are unsigned: 5 and 9 give 4, where
    // a plain 5 - 9 would wrap to a huge number and pass every limit test.
    return a > b ? a - b : b - a;
}

// "YYYY-MM-DD hh:mm:ss.mmm" (UTC) of epoch ms, in a shared buffer.
const char* TimeText(uint64_t ms) {
    // Each call overwrites the text of the one before, so a result has to be used up before the
    // next call and two cannot appear in one log line.
    static char text[40];
    time_t seconds = (time_t)(ms / 1000);
    struct tm tm {};
    gmtime_r(&seconds, &tm);
    // tm counts years from 1900 and months from 0, hence the offsets; the milliseconds are lost in
    // the division above and come from the remainder, so 1577836800123 ends in ".123".
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03u", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, (unsigned)(ms % 1000));
    return text;
}

bool MethodIs(const ComMessage* message, const char* name) {
    // The type is tested first because content is text only for a string value; strcmp relies on
    // its terminating NUL.
    return message->method.type == COMVALUE_STRING && strcmp((const char*)message->method.content, name) == 0;
}

void Discover(HardwareMaster* master, ComMessage* request) {
    uint8_t kind = 0;
    // Reading the kind consumes it from the request body; an empty body ends here without an
    // answer.
    if (Buffer_ReadUInt8(&request->body, &kind) != 0) {
        LOG_DBG("HardwareMaster: Discover without a body");
        return;
    }
    if (kind != HARDWAREMASTER_DISCOVER) return;
    ComMessage* response = nullptr;
    if (wComSession_CreateResponseMessage(master->session, -1, request, &response) != 0 || !response) {
        LOG_ERR("Failed to create reponse message!");
        return;
    }
    // The settings may be absent altogether; name and area then go out as empty strings, so the
    // answer keeps its four fields in the same order.
    json_t* config = g_OrmuCore.config;
    const char* name = config ? JSON_getString(config, "name", "", nullptr) : "";
    // The area is a number in the settings; its text goes out.
    char area[32] = {};
    json_t* areaValue = config ? jansson_object_get(config, "area") : nullptr;
    if (jansson_is_string(areaValue))
        snprintf(area, sizeof area, "%s", jansson_string_value(areaValue));
    else if (jansson_is_integer(areaValue))
        snprintf(area, sizeof area, "%lld", (long long)jansson_integer_value(areaValue));
    // The chain stops at the first append that fails, and the partly filled response is destroyed
    // instead of sent.
    if (Buffer_AddUInt8(&response->body, HARDWAREMASTER_DISCOVER) != 0 ||
        Buffer_AddComID(&response->body, &g_OrmuCore.device) != 0 ||
        Buffer_AddString(&response->body, name ? name : "") != 0 ||
        Buffer_AddString(&response->body, area) != 0) {
        LOG_ERR("Failed to create reponse message!");
        wComSession_DestroyMessage(master->session, response);
        return;
    }
    int rc = wComSession_SendMessage(master->session, response, 1000, 1, nullptr, nullptr);
    // After a failed send the response still belongs to this function and must be destroyed here;
    // after a successful one it must not be touched again.
    if (rc != 0) {
        LOG_DBG("wComSession_SendMessage: %i", rc);
        wComSession_DestroyMessage(master->session, response);
    }
}

} // namespace

// ---- life ----

int HardwareMaster_Initialize(HardwareMaster* master, Hardware* controller) {
    // Only a failed session or task makes this return an error. A missing scheduler entry, bridge,
    // driver or display is logged or left null, and the other functions test those pointers before
    // use.
    if (!master) return -1;
    *master = HardwareMaster{};
    master->controller = controller;

    // Having no cloud network is a normal way to run, but once there is one, a session that cannot
    // be created fails the whole initialization.
    if (g_CloudNetwork && g_CloudNetwork->device) {
        ComValue function, channel;
        ComValue_Parse(HARDWAREMASTER_FUNCTION, &function);
        ComValue_Parse(HARDWAREMASTER_CHANNEL, &channel);
        if (wComDevice_CreateSession(g_CloudNetwork->device, HARDWAREMASTER_SESSION_UUID, &function, &channel,
                                     nullptr, &master->session) != 0 ||
            !master->session) {
            master->session = nullptr;
            LOG_ERR("HardwareMaster: the session \"Hardware\" cannot be created");
            return -1;
        }
        // The hook gets the master as context, so the session must be destroyed before the record
        // goes.
        ComMessage_FuncOut_Set(&master->session->upper, master, nullptr, HardwareMaster_MessageReceived, nullptr);
    } else {
        LOG_INF("HardwareMaster: no cloud network, running without the session \"Hardware\"");
    }

    // The task carries the master as its context, which HardwareMaster_Work reads back. On failure
    // Dispose also takes back the session made above.
    master->task = StateMachineWorker_CreatePrio(master, HardwareMaster_Work);
    if (!master->task) {
        HardwareMaster_Dispose(master);
        return -2;
    }
    // The scheduled mark records that the entry exists, so Dispose removes it only when it was
    // made.
    if (Scheduler_New(master, HardwareMaster_SchedulerTask, HARDWAREMASTER_CLOCK_EVERY_MS, SCHEDULER_FLAG_REPEAT))
        master->scheduled = 1;
    else
        LOG_ERR("HardwareMaster: the hourly clock entry cannot be made");

    const char* panel =
        Serial_PortFromSettings(g_OrmuCore.config, SERIAL_SETTING_PANEL_PORT, SERIAL_DEFAULT_PANEL_PORT);
    Serial_Initialize(&master->port, panel, SERIAL_BOARD_BAUD, 'n', 8, 1);
    // The bridge is created without a transport; the carrier and the six port functions set below
    // connect it to the panel port, and must be in place before the driver, which writes through
    // the bridge, is made.
    if (I2C_Serial_Initialize(I2C_Serial_Callback, master, &master->bridge) == 0 && master->bridge) {
        I2C_Serial* b = master->bridge;
        b->carrier = &master->port;
        b->open = PortOpen;
        b->read = PortRead;
        b->write = PortWrite;
        b->close = PortClose;
        b->flushReceive = PortFlushRX;
        b->flushTransmit = PortFlushTX;
        if (SH1106_Initialize(HARDWAREMASTER_PANEL_ADDRESS, 0, I2C_Serial_Ready, I2C_Serial_Write, b,
                              &master->driver) == 0 &&
            master->driver) {
            // With probing on, the driver reports through the presence callback whether the panel
            // answers, and the panel is set up from there and not here. The ack source lets the
            // driver register for its address on the bridge.
            master->driver->probing = true;
            SH1106_SetPresenceCallback(master->driver, HardwareMaster_OnDisplayPresence, master);
            SH1106_SetAckSource(master->driver, I2C_Serial_RegisterDeviceVoid);
            // Display changes reach the panel through SH1106_OnUpdate with the driver as context.
            // If the display fails, the driver stays, and Work simply skips rendering.
            if (Display_Initialize(128, 64, SH1106_OnUpdate, master->driver, &master->display) != 0)
                master->display = nullptr;
        } else {
            master->driver = nullptr;
        }
    } else {
        master->bridge = nullptr;
        LOG_ERR("HardwareMaster: the panel bridge cannot be made");
    }
    return 0;
}

int HardwareMaster_InitializePtr(Hardware* controller, HardwareMaster** out) {
    void* block = WAllocator_Alloc(sizeof(HardwareMaster));
    if (!block) return -1;
    auto* master = new (block) HardwareMaster{};
    // Initialize may fail with part of its work done, so Dispose runs before the block is freed.
    // After a -2 it runs for the second time, which the cleared pointers allow. `out` is written
    // only on success.
    if (HardwareMaster_Initialize(master, controller) != 0) {
        HardwareMaster_Dispose(master);
        master->~HardwareMaster();
        WAllocator_Free(block);
        return -2;
    }
    *out = master;
    return 0;
}

// The sources of calls into the record (scheduler, NTP query, session, task) go first, then the
// panel chain from top to bottom: display, driver, bridge, port. Freeing a lower layer earlier
// would leave the one above with a dangling pointer. Every pointer is cleared, so a repeated call
// skips what is already gone.
void HardwareMaster_Dispose(HardwareMaster* master) {
    if (!master) return;
    if (master->scheduled) Scheduler_Remove(master);
    master->scheduled = 0;
    // An hourly query still running must not answer into a freed record.
    if (g_NTPClient && g_NTPClient->userData == master && g_NTPClient->callback == HardwareMaster_NTP_Callback)
        g_NTPClient->callback = nullptr;
    // The session can be destroyed only through the device that made it; if the network is already
    // gone, the pointer is just dropped.
    if (master->session && g_CloudNetwork && g_CloudNetwork->device)
        wComDevice_DestroySession(g_CloudNetwork->device, master->session);
    master->session = nullptr;
    if (master->task) StateMachineWorker_DeleteTask(master->task);
    master->task = nullptr;
    if (master->display) Display_Dispose(master->display);
    master->display = nullptr;
    if (master->driver) SH1106_Dispose(master->driver);
    master->driver = nullptr;
    if (master->bridge) I2C_Serial_Dispose(master->bridge);
    master->bridge = nullptr;
    Serial_Dispose(&master->port);
    master->controller = nullptr;
}

void HardwareMaster_DisposePtr(HardwareMaster** master) {
    if (!master || !*master) return;
    HardwareMaster_Dispose(*master);
    (*master)->~HardwareMaster();
    WAllocator_Free(*master);
    *master = nullptr;
}

// ---- messages ----

int HardwareMaster_MessageReceived(void* context, ComMessage* message, uint64_t) {
    HardwareMaster* master = (HardwareMaster*)context;
    // The result tells the session whether the message was handled. A "Discover" counts as handled
    // even when no answer could be sent; other methods are printed and left to others.
    if (!master || !message || message->method.type != COMVALUE_STRING) return 0;
    if (!MethodIs(message, "Discover")) {
        ComMessage_Print("HardwareMaster_MessageReceived", message);
        return 0;
    }
    Discover(master, message);
    return 1;
}

// ---- work ----

void HardwareMaster_Work(StateMachineTask* task, uint64_t now) {
    HardwareMaster* master = task ? (HardwareMaster*)task->context : nullptr;
    if (!master) return;
    if (master->controller) {
        // The link runs before the controller, so what the link takes in during this pass is there
        // for Hardware_Work in the same pass.
        if (master->controller->link) wComLink_Work(master->controller->link, now);
        Hardware_Work(master->controller, now);
    }
    if (master->driver) SH1106_Work(master->driver, now);
    if (now >= master->nextRender) {
        // The next tick counts from now and not from the missed due time, so delays are not caught
        // up: due at 1000 but run at 1037, the next is due at 1047, with one render instead of
        // four.
        master->nextRender = now + HARDWAREMASTER_RENDER_EVERY_MS;
        if (master->display) OledService_RenderTick(master->display, now);
    }
}

// ---- clock ----

int HardwareMaster_SchedulerTask(void* master, uint64_t, uint64_t, uint64_t) {
    // This only starts the query; the clock work happens in HardwareMaster_NTP_Callback when it
    // ends, with the master passed along as context.
    int rc = NTPClient_Get(nullptr, master, HardwareMaster_NTP_Callback);
    LOG_DBG("NTPClient_Get: %i", rc);
    return 0;
}

// Works in two steps: the RTC may first correct the system clock, which happens even when the NTP
// query failed, and then a successful NTP time may correct the RTC. `read` carries the verdict on
// the RTC between them: once false, the first step is skipped and the second always writes.
int HardwareMaster_NTP_Callback(NTPClient*, uint64_t now, int error, void* context, uint64_t ntpMs) {
    HardwareMaster* master = (HardwareMaster*)context;
    Peripheral* rtc = master && master->controller
                          ? Hardware_SearchPeripheralByName(master->controller, HARDWAREMASTER_RTC_NAME)
                          : nullptr;
    if (!rtc) {
        LOG_DBG("NTPClient_Event_Response: INT/RTC Peripheral not found!");
        return 0;
    }
    ComValue value;
    uint64_t remote = 0;
    bool read = Peripheral_GetValue(rtc, COMVALUE_UI64, &value, 0) == 0;
    // The reading is the board's time when it arrived: it counts with its age
    // added, and not at all once it is stale (a silent board).
    uint64_t age = now - rtc->remoteAt;
    if (read && age > HARDWAREMASTER_RTC_FRESH_MS) {
        LOG_DBG("HardwareMaster: the real-time clock's last reading is %llu s old, not used",
                (unsigned long long)(age / 1000));
        read = false;
    }
    if (read) {
        // A reading of 12:00:00 that arrived 30 s ago stands for 12:00:30 now. Without the age, a
        // delay above 4 s would look like a clock error.
        remote = ComValue_ToUInt64(&value) + age;
        LOG_DBG("Remote time: %s", TimeText(remote));
        if (remote < HARDWAREMASTER_RTC_VALID_FROM_MS) {
            LOG_WRN("HardwareMaster: the real-time clock has lost its time (%s)", TimeText(remote));
            // Marking the reading unusable keeps the system clock as it is and makes the NTP time
            // below go to the RTC without a comparison.
            read = false;
        } else if (Difference(SystemTimeMS(), remote) > HARDWAREMASTER_CLOCK_LIMIT_MS) {
            SetSystemTimeMS(&remote);
            LOG_DBG("RTC: Synced local time to remote time");
        }
    }
    if (error) return 0;
    LOG_DBG("NTP time: %s", TimeText(ntpMs));
    // Exactly 4000 ms still counts as equal. An RTC 5 s ahead of NTP is rewritten, one 3 s ahead
    // is left alone.
    if (read && Difference(remote, ntpMs) <= HARDWAREMASTER_CLOCK_LIMIT_MS) return 0;
    // The write needs ownership under this master's identity; the release below must pass the same
    // pair of arguments. When it is refused, the RTC keeps its time until the next hourly attempt.
    if (Peripheral_TakeOwnership(rtc, nullptr, master) < 0) {
        LOG_ERR("Failed to take ownership of RTC!");
        return 0;
    }
    ComValue ntp;
    ntp.type = COMVALUE_UI64;
    ntp.length = sizeof ntpMs;
    // The content is raw bytes, so the number is copied in the machine's own byte order and type
    // and length are set by hand.
    memcpy(ntp.content, &ntpMs, sizeof ntpMs);
    Peripheral_SetValue(rtc, &ntp);
    LOG_DBG("RTC: Synced remote time to NTP time");
    Peripheral_ReleaseOwnership(rtc, nullptr, master);
    return 0;
}

// ---- front panel ----

void HardwareMaster_OnDisplayPresence(SH1106* driver, bool present, void* context) {
    HardwareMaster* master = (HardwareMaster*)context;
    if (!present) {
        // Bringing the driver down on absence makes the next presence set the panel up afresh.
        SH1106_Bringdown(driver);
        return;
    }
    // A panel that was just set up does not show the current picture, so the whole display is
    // marked for redrawing; other results of Bringup leave it alone.
    if (SH1106_Bringup(driver) == 1 && master && master->display) Display_Invalidate(master->display);
}

void I2C_Serial_Callback(I2C_Serial*, int event, int value, void* context) {
    HardwareMaster* master = (HardwareMaster*)context;
    // The bridge exists before the driver does, so events in between, and all events when the
    // driver could not be made, are dropped, knob and button included.
    if (!master || !master->driver) return;
    if (event == I2C_SERIAL_EVENT_BOOTED) {
        // The bridge booted: the panel behind it may have lost power too and
        // come up blank, so the next presence sets it up again and refreshes
        // it whole, even when no absence was seen in between.
        SH1106_ResetPresence(master->driver);
        SH1106_Bringdown(master->driver);
        return;
    }
    if (event == I2C_SERIAL_EVENT_INPUT) HardwareMaster_PanelInput(value, SystemMonotonicMS());
}

// The sign of a step is the direction, left being negative, and a fast turn counts four steps in
// one event. Only the button calls take the time; unknown values are ignored.
void HardwareMaster_PanelInput(int value, uint64_t now) {
    switch (value) {
    case I2C_SERIAL_LEFT:
        OledService_OnRotary(-1);
        break;
    case I2C_SERIAL_LEFT_FAST:
        OledService_OnRotary(-4);
        break;
    case I2C_SERIAL_RIGHT:
        OledService_OnRotary(1);
        break;
    case I2C_SERIAL_RIGHT_FAST:
        OledService_OnRotary(4);
        break;
    case I2C_SERIAL_DOWN:
        OledService_OnButtonDown(now);
        break;
    case I2C_SERIAL_UP:
        OledService_OnButtonUp(now);
        break;
    default:
        break;
    }
}

int I2C_Serial_RegisterDeviceVoid(void* bridge, uint8_t address, void (*handler)(void*, uint8_t, uint8_t),
                                  void* context) {
    // Gives I2C_Serial_RegisterDevice the void* signature that SH1106_SetAckSource takes; `bridge`
    // must therefore be an I2C_Serial.
    return I2C_Serial_RegisterDevice((I2C_Serial*)bridge, address, handler, context);
}
