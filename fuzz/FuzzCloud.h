// The cloud end of the harnesses that drive the device's cloud stack whole:
// the core's cloud start-up (settings, cloud client, default network, Core
// session) joined by an in-memory byte stream to the cloud stand-in
// (CloudSim), both stepped with one injected clock. Both parties' keys are
// made once per process into one in-memory key store. The harness may also
// put raw bytes on the stream towards the device, or change one byte of what
// the stand-in sends (so that a sealed, signed or encrypted frame arrives
// damaged), and sets the wall clock the cloud's time-set message moves.
#pragma once
#include "FuzzBytes.h"
#include "FuzzScratch.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "CloudSim.h"
#include "Libs/jansson.h"
#include "core/ComID.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreConfig.h"
#include "core/OrmuCoreSession.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "wcom/CloudClient.h"
#include "wcom/DataLink.h"
#include "wcom/wComKeyTable.h"
#include "wcom/wComSession.h"

namespace fuzzcloud {

constexpr uint8_t MAC[6] = {0x02, 0x00, 0x00, 0x4f, 0x52, 0x4d};
constexpr char DEVICE_ID[] = "50469327-0000-0000-0000-0200004f524d";

struct Clock {
    static inline uint64_t mono = 1000000;
    static inline uint64_t wall = 1700000000000ULL;
    static int Gettime(clockid_t id, timespec* ts) {
        uint64_t ms = id == CLOCK_REALTIME ? wall : mono;
        ts->tv_sec = (time_t)(ms / 1000);
        ts->tv_nsec = (long)(ms % 1000) * 1000000L;
        return 0;
    }
    // The cloud's time-set message moves this clock, never the machine's.
    static int Settime(const timeval* tv) {
        wall = (uint64_t)tv->tv_sec * 1000 + (uint64_t)tv->tv_usec / 1000;
        return 0;
    }
    static clock_t Cpu() { return 0; }
    static void Sleep(uint32_t) {}
    static void Clear() {}
    static void Install() {
        g_Portability_Platform.clock_gettime = Gettime;
        g_Portability_Platform.settimeofday = Settime;
        g_StateMachineWorker_Platform = {Cpu, Sleep, Clear};
    }
};

// The stream between the device's link (in the TCP client's place) and the
// stand-in's link.
struct Pipe {
    std::deque<uint8_t> toServer, toDevice;
    bool connected = false;
    int64_t tamperAt = -1; // offset in the stand-in's output whose byte is changed
    uint8_t tamperXor = 0;
    uint64_t serverBytes = 0;

    static int DConnect(void* c) {
        Pipe* p = (Pipe*)c;
        p->connected = true;
        p->toServer.clear();
        p->toDevice.clear();
        return 0;
    }
    static int Take(std::deque<uint8_t>& from, void* buffer, uint32_t capacity) {
        uint32_t n = 0;
        while (n < capacity && !from.empty()) {
            ((uint8_t*)buffer)[n++] = from.front();
            from.pop_front();
        }
        return (int)n;
    }
    static int DRead(void* c, void* buffer, uint32_t capacity) {
        Pipe* p = (Pipe*)c;
        return p->connected ? Take(p->toDevice, buffer, capacity) : 0;
    }
    static int DWrite(void* c, const void* bytes, uint32_t count) {
        Pipe* p = (Pipe*)c;
        if (!p->connected) return -1;
        p->toServer.insert(p->toServer.end(), (const uint8_t*)bytes, (const uint8_t*)bytes + count);
        return (int)count;
    }
    static int DDisconnect(void* c) {
        Pipe* p = (Pipe*)c;
        p->connected = false;
        p->toServer.clear();
        p->toDevice.clear();
        return 1;
    }
    static int SRead(void* c, void* buffer, uint32_t capacity) { return Take(((Pipe*)c)->toServer, buffer, capacity); }
    static int SWrite(void* c, const void* bytes, uint32_t count) {
        Pipe* p = (Pipe*)c;
        if (!p->connected) return (int)count;
        for (uint32_t i = 0; i < count; i++, p->serverBytes++) {
            uint8_t b = ((const uint8_t*)bytes)[i];
            if ((int64_t)p->serverBytes == p->tamperAt) b ^= p->tamperXor;
            p->toDevice.push_back(b);
        }
        return (int)count;
    }
    DataLink_Carrier Device() {
        DataLink_Carrier c;
        c.context = this;
        c.connect = DConnect;
        c.read = DRead;
        c.write = DWrite;
        c.disconnect = DDisconnect;
        return c;
    }
    DataLink_Carrier Server() {
        DataLink_Carrier c;
        c.context = this;
        c.read = SRead;
        c.write = SWrite;
        return c;
    }
};

// Once per process: scratch folder, clocks, quiet log, the key store with
// the device's and the central server's pairs.
inline wComKeyTable& Keys() {
    static wComKeyTable keys;
    return keys;
}

inline void Setup(int* argc, char*** argv, const char* name) {
    fuzzscratch::Enter(argc, argv, name);
    Clock::Install();
    NLog_SetGlobalLevel(NLOG_FTL);
    wComKeyTable& keys = Keys();
    wComKeyTable_Initialize(&keys);
    wComKeyTable_Install(&keys);
    if (wComKeyTable_GeneratePair(&keys, DEVICE_ID, 1) != 0 ||
        wComKeyTable_GeneratePair(&keys, CloudSim_CENTRAL_ID, 1) != 0)
        abort();
}

// One input's parties: the device's cloud start-up and the stand-in.
struct Session {
    Pipe pipe;
    CloudSim sim;

    explicit Session(bool encrypt) {
        wComSession_ResetPendingKeys();
        if (StateMachineWorker_Initialize() != 0) abort();
        jansson_decrefp(&g_OrmuCore.config);
        g_OrmuCore = OrmuCore{};
        ComID_FromMAC(&g_OrmuCore.device, MAC);
        OrmuCore_ReadConfig(nullptr);
        jansson_object_set_new(g_OrmuCore.config, "cloud",
                               jansson_pack("{s:s, s:i}", "host", "cloud.test", "port", 8080));
        OrmuCore_InitializeCloud();
        if (!g_CloudClient || !g_CloudClient->link) abort();
        DataLink_Carrier device = pipe.Device();
        DataLink_Setup(g_CloudClient->link, &device);
        sim = CloudSim{};
        DataLink_Carrier server = pipe.Server();
        if (CloudSim_Initialize(&sim, &server) != 0) abort();
        sim.encrypt = encrypt ? 1 : 0;
    }
    ~Session() {
        CloudSim_Dispose(&sim);
        OrmuCore_DisposeCloud();
        StateMachineWorker_Dispose();
        wComSession_ResetPendingKeys();
        jansson_decrefp(&g_OrmuCore.config);
        g_OrmuCore = OrmuCore{};
    }
    void Step(uint64_t ms = 10) {
        Clock::mono += ms;
        Clock::wall += ms;
        uint64_t now = Clock::mono;
        StateMachineWorker_Work(&now);
        CloudSim_Work(&sim, now);
    }
    void Run(uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 10)
            Step(10);
    }
    // Raw bytes on the stream towards the device.
    void Inject(const std::string& bytes) {
        pipe.toDevice.insert(pipe.toDevice.end(), bytes.begin(), bytes.end());
    }
    // One of the next 1024 bytes the stand-in sends is changed (the offset
    // from two bytes, the xor from a third).
    void Tamper(FuzzBytes& in) {
        uint32_t offset = in.word();
        pipe.tamperAt = (int64_t)(pipe.serverBytes + offset % 1024);
        pipe.tamperXor = in.byte() | 1;
    }
    // Runs until the stand-in talks to the device (encrypted when asked); false when it never did.
    bool Connect(uint64_t ms = 20000) {
        for (uint64_t t = 0; t < ms; t += 10) {
            if (sim.core && (!sim.encrypt || CloudSim_IsEncrypted(&sim))) return true;
            Step(10);
        }
        return false;
    }
};

} // namespace fuzzcloud
