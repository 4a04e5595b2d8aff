// PanelSimRig: the front panel chain as the hardware master wires it, bridge
// -> SH1106 driver -> display, against the panel stand-in. In-process the
// carrier hands written bytes straight to the stand-in and reads what it
// sends; over a pseudo-terminal the carrier is the serial port on the
// stand-in's terminal. Time is injected (the scheduler's clock follows it);
// over the terminal a pass waits a few milliseconds at most for bytes
// already written to arrive.
#pragma once
#include <poll.h>

#include <vector>

#include "PanelSim.h"
#include "SchedTestClock.h"
#include "Libs/jansson.h"
#include "core/OrmuCore.h"
#include "core/Services.h"
#include "hardware/Display.h"
#include "hardware/I2C_Serial.h"
#include "hardware/OledRegistration.h"
#include "hardware/OledService.h"
#include "hardware/SH1106.h"
#include "hardware/Serial.h"

// The panel stand-in in process as the carrier of a bridge made elsewhere
// (the hardware master's). Without power nothing comes from the panel and
// what is written to it is lost.
struct PanelSimCarrier {
    PanelSim sim;
    bool powered = true;
    uint64_t now = 0;

    static void Open(void*) {}
    static void Close(void*) {}
    static int32_t Read(void* c, uint8_t* buffer, uint32_t capacity) {
        PanelSimCarrier* p = (PanelSimCarrier*)c;
        return p->powered ? (int32_t)PanelSim_Take(&p->sim, buffer, capacity) : 0;
    }
    static int32_t Write(void* c, const uint8_t* bytes, uint32_t count) {
        PanelSimCarrier* p = (PanelSimCarrier*)c;
        if (p->powered) PanelSim_Receive(&p->sim, bytes, count, p->now);
        return (int32_t)count;
    }
    PanelSimCarrier() { PanelSim_Initialize(&sim); }
    void Attach(I2C_Serial* bridge) {
        bridge->carrier = this;
        bridge->open = Open;
        bridge->read = Read;
        bridge->write = Write;
        bridge->close = Close;
    }
    void Work(uint64_t at) {
        now = at;
        if (powered) PanelSim_Work(&sim, at);
    }
    void PowerOff() { powered = false; }
    // Power back: the panel boots blank (see PanelSim_PowerLoss).
    void PowerOn(uint64_t at) {
        powered = true;
        PanelSim_PowerLoss(&sim, at);
    }
};

// For a hardware master's panel in a test: the panel port setting points
// nowhere (a PanelSimCarrier takes the port's place), the global services
// and the OLED service run, and one page is pinned to the homepage. 0, or -1
// when a step fails; PanelPages_Stop undoes it and puts the settings back.
inline int PanelPages_Start(json_t** savedConfig) {
    *savedConfig = g_OrmuCore.config;
    g_OrmuCore.config = jansson_pack("{s:{s:s}}", "hardware", "panel_port", "/nonexistent/panel");
    if (Services_InitializeGlobal() != 0 || OledService_Initialize() != 0) return -1;
    json_t* page = jansson_loads(
        R"({"id":"p0","name":"Boiler","pinnedToHome":true,"icon":{"w":8,"h":8,"xbm":"GDx+/xgYGBg="}})", 0, nullptr);
    int rc = OledService_RegisterPage("4b0c7d1e-0000-4000-8000-000000000001", page);
    jansson_decref(page);
    return rc == 0 ? 0 : -1;
}

inline void PanelPages_Stop(json_t* savedConfig) {
    OledService_Dispose();
    Services_DisposeGlobal();
    jansson_decref(g_OrmuCore.config);
    g_OrmuCore.config = savedConfig;
}

struct PanelSimRig {
    SchedTestClock clock{1, 1700000000000ull};
    uint64_t now = 1;
    PanelSim sim;
    I2C_Serial* bridge = nullptr;
    SH1106* driver = nullptr;
    Display* display = nullptr;
    std::vector<std::pair<int, int>> events; // owner events (event, argument)
    int shortWrites = 0;                     // carrier writes to cut short from now on (count)
    void (*onInput)(int argument, uint64_t now, void* data) = nullptr;
    void* onInputData = nullptr;
    bool overPty = false;
    PanelSimPty pty;
    Serial port;
    bool wrote = false; // the controller wrote to the terminal this pass

    static void Open(void*) {}
    static void Close(void*) {}
    static int32_t Read(void* c, uint8_t* buffer, uint32_t capacity) {
        PanelSimRig* rig = (PanelSimRig*)c;
        return (int32_t)PanelSim_Take(&rig->sim, buffer, capacity);
    }
    static int32_t Write(void* c, const uint8_t* bytes, uint32_t count) {
        PanelSimRig* rig = (PanelSimRig*)c;
        if (rig->shortWrites > 0) {
            --rig->shortWrites;
            PanelSim_Receive(&rig->sim, bytes, count / 2, rig->now);
            return (int32_t)(count / 2);
        }
        PanelSim_Receive(&rig->sim, bytes, count, rig->now);
        return (int32_t)count;
    }
    // The serial port as the bridge's carrier.
    static void PortOpen(void* c) { Serial_Open(&((PanelSimRig*)c)->port); }
    static void PortClose(void* c) { Serial_Close(&((PanelSimRig*)c)->port); }
    static int32_t PortRead(void* c, uint8_t* buffer, uint32_t capacity) {
        return Serial_Read(&((PanelSimRig*)c)->port, buffer, (int)capacity);
    }
    static int32_t PortWrite(void* c, const uint8_t* bytes, uint32_t count) {
        PanelSimRig* rig = (PanelSimRig*)c;
        rig->wrote = true;
        return Serial_Write(&rig->port, bytes, (int)count);
    }
    static void Owner(I2C_Serial*, int event, int argument, void* data) {
        PanelSimRig* rig = (PanelSimRig*)data;
        rig->events.push_back({event, argument});
        if (event == I2C_SERIAL_EVENT_BOOTED) SH1106_ResetPresence(rig->driver);
        if (event == I2C_SERIAL_EVENT_INPUT && rig->onInput)
            rig->onInput(argument, rig->now, rig->onInputData);
    }
    static int AckSource(void* transport, uint8_t address, SH1106_AckHandler handler, void* context) {
        return I2C_Serial_RegisterDevice((I2C_Serial*)transport, address, handler, context);
    }
    static void Presence(SH1106* driver, bool present, void* data) {
        PanelSimRig* rig = (PanelSimRig*)data;
        if (!present) {
            SH1106_Bringdown(driver);
            return;
        }
        if (SH1106_Bringup(driver) == 1) Display_Invalidate(rig->display);
    }

    // withDriver false: the bridge alone; overPty: through the serial port on a terminal.
    explicit PanelSimRig(bool withDriver = true, bool terminal = false) : overPty(terminal) {
        PanelSim_Initialize(&sim);
        I2C_Serial_Initialize(Owner, this, &bridge);
        bridge->carrier = this;
        bridge->open = Open;
        bridge->read = Read;
        bridge->write = Write;
        bridge->close = Close;
        if (overPty) {
            if (PanelSimPty_Open(&pty) != 0) return;
            Serial_Initialize(&port, pty.path.c_str(), 115200, 'n', 8, 1);
            bridge->open = PortOpen;
            bridge->read = PortRead;
            bridge->write = PortWrite;
            bridge->close = PortClose;
        }
        if (!withDriver) return;
        SH1106_Initialize(0x78, 0, I2C_Serial_Ready, I2C_Serial_Write, bridge, &driver);
        driver->probing = true;
        SH1106_SetPresenceCallback(driver, Presence, this);
        SH1106_SetAckSource(driver, AckSource);
        Display_Initialize(128, 64, SH1106_OnUpdate, driver, &display);
    }
    ~PanelSimRig() {
        Display_Dispose(display);
        SH1106_Dispose(driver);
        I2C_Serial_Dispose(bridge);
        StateMachineWorker_Dispose();
        if (overPty) {
            Serial_Dispose(&port);
            PanelSimPty_Close(&pty);
        }
    }
    bool TerminalReady() const { return !overPty || pty.master >= 0; }

    // Waits up to 5 ms for the descriptor to become readable.
    static void Await(int fd) {
        if (fd < 0) return;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 5);
    }

    // One pass at the given time: stand-in, bridge, driver.
    void Step(uint64_t at) {
        now = at;
        SchedTestClock::mono = at;
        if (!overPty) {
            PanelSim_Work(&sim, at);
            I2C_Serial_Step(bridge, at);
            if (driver) SH1106_Work(driver, at);
            return;
        }
        if (wrote) Await(pty.master); // what the controller wrote since the last pass
        wrote = false;
        if (PanelSimPty_Pump(&pty, &sim, at) > 0 && port.open) Await(port.fd);
        I2C_Serial_Step(bridge, at);
        if (driver) SH1106_Work(driver, at);
    }
    // Passes every `every` ms until `until`.
    void RunUntil(uint64_t until, uint64_t every = 5) {
        for (uint64_t t = now + every; t <= until; t += every)
            Step(t);
    }
    // Runs until the driver is in its run state (panel present and set up): true when it got there.
    bool BringUp(uint64_t limit = 20000) {
        while (now < limit) {
            RunUntil(now + 5);
            if (driver && driver->state == 5) return true;
        }
        return false;
    }
};
