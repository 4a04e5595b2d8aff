// Rig of the I/O controller tests: the board memory in RAM with its file
// system, the board link (wComLink) over the board stand-in (in memory, or the
// serial port on the stand-in's pseudo-terminal), g_Hardware over them in
// master mode, the virtual manager (optional), a fake firmware updater and a
// fake hardware service for the deferred erase. Time is injected: the
// scheduler, the transport, the sessions and the points read the clock the
// rig moves.
#pragma once
#include "TestValues.h"
#include "BoardMemoryRig.h"
#include "BoardSim.h"
#include "FileTestHelpers.h"
#include "SchedTestClock.h"
#include "TestSupport.h"

#include "Libs/Buffer.h"
#include "Libs/jansson.h"
#include "core/ComMessage.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "hardware/Hardware.h"
#include "hardware/Peripheral.h"
#include "hardware/Serial.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"
#include "wcom/wComLink.h"

#include <poll.h>

#include <string>
#include <vector>

namespace brig {

constexpr uint64_t T0 = 1000;                // monotonic ms at the start: a just-booted machine
constexpr uint64_t WALL0 = 1700000000000ULL; // epoch ms at the start

using testvalues::V;
using testvalues::S;
using testvalues::J;
inline std::string C(const json_t* json) {
    char* text = json ? jansson_dumps(json, JSON_COMPACT | JSON_SORT_KEYS) : nullptr;
    std::string out = text ? text : "";
    jansson_free_text(text);
    return out;
}

// A channel of the stand-in from its JSON settings (the kind's JSON form).
inline BoardSimChannel Channel(const char* type, uint8_t id, const char* direction, const char* name,
                               uint64_t saveTime, const char* settings = "{}", uint8_t flags = 3) {
    BoardSimChannel c;
    c.type = Peripheral_Type_FromName(type);
    c.id = id;
    c.direction = Peripheral_Direction_FromName(direction);
    c.name = name;
    c.flags = flags;
    c.saveTime = saveTime;
    json_t* json = J(settings);
    EXPECT_EQ(BoardSim_KindFromSettings(c.type, json, &c.kind), 0) << settings;
    jansson_decref(json);
    return c;
}

// Four channels: a digital input and output, a linear analog input (0..10 ->
// 0..100, unit 5 "°C") and an analog output.
inline void StandardBoard(BoardSim* sim, uint64_t saveTime) {
    sim->device.saveTime = saveTime;
    sim->channels.clear();
    BoardSim_AddChannel(sim, Channel("DigitalInput", 0, "MRSW", "DI1", saveTime));
    BoardSim_AddChannel(sim, Channel("DigitalOutput", 0, "MWSR", "DO1", saveTime));
    BoardSim_AddChannel(sim, Channel("AnalogInput", 0, "MRSW", "AI1", saveTime,
                                     R"({"sensor":"Linear","unit":5,"linear":{"inMin":0,"inMax":10,"outMin":0,"outMax":100}})"));
    BoardSim_AddChannel(sim, Channel("AnalogOutput", 0, "MWSR", "AO1", saveTime));
    BoardSim_Keep(sim);
}

// The firmware updater as a table of fakes.
struct FakeUpdater {
    static inline int32_t state = 0;
    static inline int made = 0, disposed = 0, works = 0;
    static inline std::vector<std::string> received; // methods handed over
    static inline int nextToSend = 0;                // messages it still wants to send
    static inline std::string baseUrl;
    static int Initialize(const char*, const char* url, wComSession*, const ComValue*, SolvarenBootloader_HWInfo*,
                          SolvarenBootloaderClient** out) {
        made++;
        baseUrl = url;
        *out = (SolvarenBootloaderClient*)&state;
        return 0;
    }
    static void Work(SolvarenBootloaderClient*, uint64_t) { works++; }
    static int Next(SolvarenBootloaderClient*, ComMessage* m, uint64_t) {
        if (nextToSend <= 0) return 0;
        nextToSend--;
        ComValue_SetString(&m->function, HARDWARE_BOOTLOADER_FUNCTION, 0);
        ComMessage_SetMethodString(m, "Erase");
        m->type = ComMessage_Type_UnAck;
        return 1;
    }
    static int Received(SolvarenBootloaderClient*, ComMessage* m, uint64_t) {
        received.push_back(m->method.type == COMVALUE_STRING ? (const char*)m->method.content : "");
        return 0;
    }
    static int32_t State(const SolvarenBootloaderClient*) { return state; }
    static void Dispose(SolvarenBootloaderClient*) { disposed++; }
    static void Install() {
        state = 0;
        made = disposed = works = nextToSend = 0;
        received.clear();
        g_Hardware_UpdaterHooks = {Initialize, Work, Next, Received, State, Dispose};
    }
    static void Remove() { g_Hardware_UpdaterHooks = {}; }
};

// The hardware service's part in the erase: the request, then its next work step.
struct FakeService {
    static inline int requests = 0;
    static inline bool pending = false;
    static int Request() {
        requests++;
        pending = true;
        return 0;
    }
    static void Work() {
        if (!pending) return;
        pending = false;
        Hardware_EraseConfig(g_Hardware);
    }
    static void Install() {
        requests = 0;
        pending = false;
        g_Hardware_RequestEEPROMReset = Request;
    }
    static void Remove() { g_Hardware_RequestEEPROMReset = nullptr; }
};

struct BoardRig {
    SchedTestClock clock{T0, WALL0};
    uint64_t& now = SchedTestClock::mono;
    RamMemory ram;
    HardwareMemory memory;
    HWFS fs;
    BoardSim sim;
    wComLink link;
    bool overPty = false;
    BoardSimPty pty;
    Serial port;
    bool wrote = false;
    int connects = 0, disconnects = 0;
    bool withManager = true;

    static int Connect(void* c) {
        ((BoardRig*)c)->connects++;
        return 0;
    }
    static int Disconnect(void* c) {
        ((BoardRig*)c)->disconnects++;
        return 0;
    }
    static int Read(void* c, uint8_t* area, int size) {
        BoardRig* rig = (BoardRig*)c;
        return (int)BoardSim_Take(&rig->sim, area, (size_t)size, rig->now);
    }
    static int Write(void* c, const uint8_t* data, int length) {
        BoardRig* rig = (BoardRig*)c;
        size_t allowed = BoardSim_InBudget(&rig->sim, (size_t)length, rig->now);
        BoardSim_Receive(&rig->sim, data, allowed, rig->now);
        return (int)allowed;
    }
    static int PortConnect(void* c) {
        BoardRig* rig = (BoardRig*)c;
        rig->connects++;
        return Serial_LinkConnect(&rig->port);
    }
    static int PortDisconnect(void* c) {
        BoardRig* rig = (BoardRig*)c;
        rig->disconnects++;
        return Serial_LinkDisconnect(&rig->port);
    }
    static int PortRead(void* c, uint8_t* area, int size) { return Serial_LinkRead(&((BoardRig*)c)->port, area, size); }
    static int PortWrite(void* c, const uint8_t* data, int length) {
        BoardRig* rig = (BoardRig*)c;
        rig->wrote = true;
        return Serial_LinkWrite(&rig->port, data, length);
    }

    // The stand-in and the memory are set up; Start makes the controller.
    explicit BoardRig(bool terminal = false, bool manager = true) : overPty(terminal), withManager(manager) {
        BoardSim_Initialize(&sim);
        sim.reportPeriodMs = 0;
        HardwareMemory_Initialize(&memory, &ram, HARDWAREMEMORY_BOARD_SIZE, RamRead, RamWrite);
        HWFS_Initialize(&fs, &memory);
        StateMachineWorker_Initialize();
        Scheduler_Initialize();
        if (withManager) VirtualManager_Initialize();
        if (overPty) {
            if (BoardSimPty_Open(&pty) != 0) return;
            Serial_Initialize(&port, pty.path.c_str(), SERIAL_BOARD_BAUD, 'n', 8, 1);
            wComLink_Initialize(&link, this, PortConnect, PortRead, PortWrite, PortDisconnect, now);
        } else {
            wComLink_Initialize(&link, this, Connect, Read, Write, Disconnect, now);
        }
    }
    ~BoardRig() {
        Hardware_DisposeGlobal();
        VirtualManager_Dispose();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
        if (overPty) {
            Serial_Dispose(&port);
            BoardSimPty_Close(&pty);
        }
    }
    bool TerminalReady() const { return !overPty || pty.master >= 0; }

    int Start() { return Hardware_InitializeGlobal(HARDWARE_MODE_MASTER, &link, &fs); }
    // The controller again over the same memory, as after a restart.
    int Restart() {
        Hardware_DisposeGlobal();
        return Start();
    }

    static void Await(int fd, int ms) {
        if (fd < 0) return;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, ms);
    }

    // One pass: the board, the link, the controller, the manager and the timers.
    void Step(uint64_t ms = 10) {
        now += ms;
        SchedTestClock::wall += ms;
        if (overPty) {
            if (wrote) Await(pty.master, 5);
            wrote = false;
            if (BoardSimPty_Pump(&pty, &sim, now) > 0 && port.open) Await(port.fd, 5);
        } else {
            BoardSim_Work(&sim, now);
        }
        wComLink_Work(&link, now);
        if (g_Hardware) Hardware_Work(g_Hardware, now);
        if (g_Scheduler) Scheduler_Work(g_Scheduler->task, now);
        if (g_VirtualManager) VirtualManager_Work(now);
    }
    void Run(uint64_t ms, uint64_t step = 10) {
        for (uint64_t t = 0; t < ms; t += step)
            Step(step);
    }
    // Runs until the condition holds (checked after every pass): true when it did within `limit` ms.
    template <typename F> bool RunUntil(F done, uint64_t limit = 30000, uint64_t step = 10) {
        for (uint64_t t = 0; t < limit; t += step) {
            Step(step);
            if (done()) return true;
        }
        return done();
    }

    Hardware* hw() const { return g_Hardware; }
    Peripheral* P(uint16_t index) const { return Hardware_GetPeripheral(g_Hardware, index); }
    bool AllSynced() const {
        if (!g_Hardware || !g_Hardware->synced) return false;
        for (LinkedList_Node* n = g_Hardware->peripherals.head; n; n = n->next)
            if (((Peripheral*)n->item)->syncState != PERIPHERAL_SYNC_DONE) return false;
        return true;
    }
    // The controller's record of a channel as it would send it.
    std::vector<uint8_t> Record(uint16_t index) const {
        Peripheral* p = P(index);
        if (!p) return {};
        uint8_t bytes[200];
        Buffer b;
        Buffer_Set(&b, bytes, sizeof bytes);
        EXPECT_EQ(Peripheral_BuildBuffer(p, &b), 0);
        return std::vector<uint8_t>(bytes, bytes + b.length);
    }
    std::vector<uint8_t> DeviceRecord() const {
        uint8_t bytes[64];
        Buffer b;
        Buffer_Set(&b, bytes, sizeof bytes);
        EXPECT_EQ(Hardware_WriteBuffer(g_Hardware, &b, &g_Hardware->settings), 0);
        return std::vector<uint8_t>(bytes, bytes + b.length);
    }
    // Messages the controller sent with this method, since log position `from`.
    std::vector<BoardSimMessage> Sent(const char* method, size_t from = 0) const {
        std::vector<BoardSimMessage> out;
        for (size_t i = from; i < sim.log.size(); i++)
            if (!sim.log[i].fromBoard && sim.log[i].method == method) out.push_back(sim.log[i]);
        return out;
    }
    // The code of the last answer to a request of the method, sent by the
    // board (true) or by the controller, since log position `from`; 99 for none.
    int AnswerCode(const char* method, bool fromBoard, size_t from = 0) const {
        int code = 99;
        for (size_t i = from; i < sim.log.size(); i++) {
            const BoardSimMessage& m = sim.log[i];
            if (m.fromBoard == fromBoard && m.method == method && m.type == ComMessage_Type_Response &&
                !m.payload.empty())
                code = (int8_t)m.payload[0];
        }
        return code;
    }
    VirtualPoint* Point(const char* name) const {
        VirtualPoint* point = nullptr;
        if (!g_Hardware || !g_Hardware->virtualDevice) return nullptr;
        return VirtualDevice_GetPoint(g_Hardware->virtualDevice, name, &point) == 0 ? point : nullptr;
    }
};

// A test fixture in a scratch working directory.
class BoardTest : public FileTest_InScratchDir {
  protected:
    BoardTest() : FileTest_InScratchDir("Board") {}
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        FakeService::Install();
    }
    void TearDown() override {
        FakeService::Remove();
        FakeUpdater::Remove();
        FileTest_InScratchDir::TearDown();
    }
};

} // namespace brig
