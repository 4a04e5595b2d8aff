// Test rig of the cloud tests: the device's cloud client (and, when asked,
// the core's cloud session) in this process, joined by an in-memory byte
// stream to a cloud stand-in (CloudSim) on the other end, both stepped with
// one injected clock. Keys of both parties sit in one in-memory key store.
#pragma once
#include "SchedTestClock.h"
#include "TestSupport.h"

#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/jansson.h"
#include "core/ComID.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreConfig.h"
#include "core/OrmuCoreSession.h"
#include "Libs/WriteBack.h"
#include "core/StateMachineWorker.h"
#include "wcom/BridgeHandler.h"
#include "wcom/CloudClient.h"
#include "CloudSim.h"
#include "wcom/DataLink.h"
#include "wcom/wComFrame.h"
#include "wcom/wComKeyTable.h"
#include "wcom/wComSession.h"

#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace cloudrig {

constexpr uint8_t MAC[6] = {0x02, 0x00, 0x00, 0x4f, 0x52, 0x4d};
constexpr const char DEVICE_ID[] = "50469327-0000-0000-0000-0200004f524d";
constexpr uint64_t T0 = 1000000;

// One key pair per id for the whole test program (generation is slow under the sanitizers).
struct KeyPair {
    ComPrivateKey* privateKey = nullptr;
    ComPublicKey* publicKey = nullptr;
};
inline KeyPair& Pair(const char* id) {
    // Never destroyed: the keys stay reachable until the process ends.
    static auto* pairs = new std::map<std::string, KeyPair>;
    KeyPair& pair = (*pairs)[id];
    if (!pair.privateKey) {
        EXPECT_GE(ComPrivateKey_InitializePtr(nullptr, &pair.privateKey), 0);
        EXPECT_EQ(ComPrivateKey_Generate(pair.privateKey, 1, id), 0);
        EXPECT_GE(ComPublicKey_InitializePtr(nullptr, &pair.publicKey), 0);
        EXPECT_EQ(ComPrivateKey_ExportPublicKey(pair.privateKey, pair.publicKey), 0);
    }
    return pair;
}

// The stream between the device's link (the TCP client's place) and the
// stand-in's link. A server that is "down" takes and gives nothing; the
// device's connects then fail at once, as a refused loopback connect does.
struct Pipe {
    std::deque<uint8_t> toServer, toDevice;
    bool serverUp = true;
    bool connected = false;
    uint64_t* clock = nullptr;
    std::vector<uint64_t> connects; // device connect attempts
    uint64_t lastDeviceRead = 0;    // last time the device's link read bytes
    wComFrame_Reader reader;        // cuts the device's stream into frames
    uint8_t frame[wComFrame_MAX_SIZE];
    struct Sent {
        uint64_t now;
        uint8_t type;
    };
    std::vector<Sent> deviceFrames; // every frame the device's link sent

    static int DConnect(void* c) {
        Pipe* p = (Pipe*)c;
        p->connects.push_back(*p->clock);
        if (!p->serverUp) return 3;
        p->connected = true;
        p->toServer.clear();
        p->toDevice.clear();
        wComFrame_Reader_Reset(&p->reader);
        return 0;
    }
    static int DRead(void* c, void* buffer, uint32_t capacity) {
        Pipe* p = (Pipe*)c;
        if (!p->connected || !p->serverUp) return 0;
        uint32_t n = 0;
        while (n < capacity && !p->toDevice.empty()) {
            ((uint8_t*)buffer)[n++] = p->toDevice.front();
            p->toDevice.pop_front();
        }
        if (n) p->lastDeviceRead = *p->clock;
        return (int)n;
    }
    static int DWrite(void* c, const void* bytes, uint32_t count) {
        Pipe* p = (Pipe*)c;
        if (!p->connected) return -1;
        const uint8_t* at = (const uint8_t*)bytes;
        uint32_t left = count;
        while (left > 0) {
            uint32_t used = 0;
            if (wComFrame_Read(&p->reader, p->frame, at, left, &used) == wComFrame_Event_FRAME)
                p->deviceFrames.push_back({*p->clock, p->frame[0]});
            at += used;
            left -= used;
        }
        if (p->serverUp)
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
    static int SRead(void* c, void* buffer, uint32_t capacity) {
        Pipe* p = (Pipe*)c;
        if (!p->serverUp) return 0;
        uint32_t n = 0;
        while (n < capacity && !p->toServer.empty()) {
            ((uint8_t*)buffer)[n++] = p->toServer.front();
            p->toServer.pop_front();
        }
        return (int)n;
    }
    static int SWrite(void* c, const void* bytes, uint32_t count) {
        Pipe* p = (Pipe*)c;
        if (!p->serverUp || !p->connected) return (int)count;
        p->toDevice.insert(p->toDevice.end(), (const uint8_t*)bytes, (const uint8_t*)bytes + count);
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
    std::vector<uint64_t> FrameTimes(uint8_t type) const {
        std::vector<uint64_t> t;
        for (const Sent& s : deviceFrames)
            if (s.type == type) t.push_back(s.now);
        return t;
    }
};

// The core's cloud start-up in the current folder: scheduler, settings with
// the cloud host and port, client, default network, Core session, central data.
inline void StartCore(const char* host, int port) {
    StateMachineWorker_Initialize();
    jansson_decrefp(&g_OrmuCore.config);
    g_OrmuCore = OrmuCore{};
    ComID_FromMAC(&g_OrmuCore.device, MAC);
    OrmuCore_ReadConfig(nullptr);
    jansson_object_set_new(g_OrmuCore.config, "cloud",
                           jansson_pack("{s:s, s:i}", "host", host, "port", port));
    OrmuCore_InitializeCloud();
}
// Takes down what StartCore (or the client alone) brought up, with the key store.
inline void StopCore(wComKeyTable* keys) {
    OrmuCore_DisposeCloud();
    StateMachineWorker_Dispose();
    wComKeyTable_Dispose(keys);
    wComSession_ResetPendingKeys();
    jansson_decrefp(&g_OrmuCore.config);
    g_OrmuCore = OrmuCore{};
}

struct Beat {
    uint64_t now;
    std::vector<uint8_t> body;
};
struct DataSeen {
    uint64_t now;
    std::vector<uint8_t> body;
    std::string json;
};
struct Reply {
    bool answered = false; // false: timed out
    std::string json;
    ComMessage_Cryptography crypto;
    uint64_t now = 0;
};
struct BinaryReply {
    bool answered = false; // false: timed out
    std::vector<uint8_t> body;
    uint64_t now = 0;
};
// A message the device sent that no session of the stand-in took.
struct Heard {
    std::string channel, method;
    std::vector<uint8_t> body;
    uint64_t now = 0;
};

// mode Client: the cloud client only; mode Core: the core's whole cloud
// start-up (settings, client, default network, Core session, central data).
struct Rig {
    enum Mode { Client, Core };
    std::string dir, oldCwd;
    SchedTestClock clock{T0, 1700000000000ULL};
    uint64_t& now = SchedTestClock::mono; // the process clock is the rig's time
    Pipe pipe;
    wComKeyTable keys;
    CloudSim sim;
    bool simAlive = false;
    std::vector<Beat> beats;
    std::vector<DataSeen> data;
    std::map<uint32_t, Reply> replies;
    std::map<uint32_t, BinaryReply> binaryReplies;
    std::vector<Heard> heard;

    explicit Rig(Mode mode = Client, bool deviceKnowsServer = true, bool serverKnowsDevice = true) {
        dir = Test_MakeTempDir("cloud");
        char cwd[4096];
        oldCwd = getcwd(cwd, sizeof cwd) ? cwd : ".";
        EXPECT_EQ(chdir(dir.c_str()), 0);
        pipe.clock = &now;
        wComFrame_Reader_Reset(&pipe.reader);

        wComSession_ResetPendingKeys();
        wComKeyTable_Initialize(&keys);
        wComKeyTable_Install(&keys);
        KeyPair& device = Pair(DEVICE_ID);
        KeyPair& central = Pair(CloudSim_CENTRAL_ID);
        EXPECT_EQ(wComKeyTable_CopyPair(&keys, DEVICE_ID, device.privateKey,
                                        serverKnowsDevice ? device.publicKey : nullptr),
                  0);
        EXPECT_EQ(wComKeyTable_CopyPair(&keys, CloudSim_CENTRAL_ID, central.privateKey,
                                        deviceKnowsServer ? central.publicKey : nullptr),
                  0);

        if (mode == Core) {
            StartCore("cloud.test", CloudClient_DEFAULT_PORT);
        } else {
            StateMachineWorker_Initialize();
            jansson_decrefp(&g_OrmuCore.config);
            g_OrmuCore = OrmuCore{};
            ComID_FromMAC(&g_OrmuCore.device, MAC);
            BridgeHandler_Initialize();
            ComValue id;
            ComID_ToComValue(&g_OrmuCore.device, &id);
            EXPECT_EQ(CloudClient_InitializeGlobal("cloud.test", 8080, &id), 0);
        }
        if (g_CloudClient && g_CloudClient->link) {
            DataLink_Carrier carrier = pipe.Device();
            DataLink_Setup(g_CloudClient->link, &carrier);
        }
        StartServer();
    }
    ~Rig() {
        FreeAnswers();
        StopServer();
        StopCore(&keys);
        EXPECT_EQ(chdir(oldCwd.c_str()), 0);
        Test_RemoveTree(dir);
    }

    // ---- the stand-in ----
    static void OnBeat(void* c, const uint8_t* body, uint32_t length, uint64_t now) {
        ((Rig*)c)->beats.push_back({now, std::vector<uint8_t>(body, body + length)});
    }
    static void OnData(void* c, const uint8_t* body, uint32_t length, const char* json, uint64_t now) {
        ((Rig*)c)->data.push_back({now, std::vector<uint8_t>(body, body + length), json ? json : ""});
    }
    static void OnReply(void* c, uint32_t id, const char* json, const ComMessage_Cryptography* crypto,
                        uint64_t now) {
        Reply& r = ((Rig*)c)->replies[id];
        r.answered = json != nullptr;
        r.json = json ? json : "";
        if (crypto) r.crypto = *crypto;
        r.now = now;
    }
    static void OnBinaryReply(void* c, uint32_t id, const uint8_t* body, uint32_t length,
                              const ComMessage_Cryptography*, uint64_t now) {
        BinaryReply& r = ((Rig*)c)->binaryReplies[id];
        r.answered = body != nullptr;
        r.body.assign(body, body + (body ? length : 0));
        r.now = now;
    }
    static void OnHeard(void* c, const ComValue* channel, const char* method, const uint8_t* body,
                        uint32_t length, uint64_t now) {
        ((Rig*)c)->heard.push_back(
            {ComValue_ToString(channel), method, std::vector<uint8_t>(body, body + length), now});
    }
    void StartServer() {
        sim = CloudSim{};
        DataLink_Carrier carrier = pipe.Server();
        ASSERT_EQ(CloudSim_Initialize(&sim, &carrier), 0);
        sim.hooks.context = this;
        sim.hooks.heartbeat = OnBeat;
        sim.hooks.data = OnData;
        sim.hooks.reply = OnReply;
        sim.hooks.binaryReply = OnBinaryReply;
        sim.hooks.unack = OnHeard;
        simAlive = true;
        pipe.serverUp = true;
    }
    void StopServer() {
        if (!simAlive) return;
        CloudSim_Dispose(&sim);
        simAlive = false;
        pipe.serverUp = false;
    }

    // ---- time ----
    void Step(uint64_t ms = 10) {
        now += ms;
        SchedTestClock::wall += ms;
        StateMachineWorker_Work(&now);
        WriteBack_Drain(); // what the step handed to the writer is on disk before the next one
        if (simAlive) CloudSim_Work(&sim, now);
    }
    void Run(uint64_t ms, uint64_t step = 10) {
        for (uint64_t t = 0; t < ms; t += step)
            Step(step);
    }
    // Runs until the predicate holds or `ms` have passed; true when it held.
    template <typename F> bool RunUntil(F done, uint64_t ms, uint64_t step = 10) {
        for (uint64_t t = 0; t < ms; t += step) {
            if (done()) return true;
            Step(step);
        }
        return done();
    }

    // ---- calls from the stand-in ----
    uint32_t Call(const char* channel, const char* method, const char* params) {
        json_t* json = jansson_loads(params, JSON_DECODE_ANY, nullptr);
        uint32_t id = 0;
        EXPECT_EQ(CloudSim_Call(&sim, channel, method, json, 3000, &id), 0) << method;
        jansson_decref(json);
        return id;
    }
    // Sends and runs until the reply (or its time-out) is in; the reply.
    Reply CallAndWait(const char* channel, const char* method, const char* params) {
        uint32_t id = Call(channel, method, params);
        RunUntil([&] { return replies.count(id) > 0; }, 5000);
        return replies.count(id) ? replies[id] : Reply{};
    }
    // The parsed answer {"code", "data"} of a call (kept by the rig until
    // FreeAnswers or its end), or null when none came.
    json_t* Answer(const char* channel, const char* method, const char* params) {
        Reply r = CallAndWait(channel, method, params);
        if (!r.answered) return nullptr;
        json_t* json = jansson_loads(r.json.c_str(), 0, nullptr);
        answers.push_back(json);
        return json;
    }
    void FreeAnswers() {
        for (json_t* j : answers)
            jansson_decref(j);
        answers.clear();
    }
    std::vector<json_t*> answers;
    // A binary Request on a channel (text form), run until its reply (or its
    // time-out) is in; the reply.
    BinaryReply BinaryCallAndWait(const std::string& channel, const char* method,
                                  const std::vector<uint8_t>& body) {
        uint32_t id = 0;
        EXPECT_EQ(CloudSim_BinaryCall(&sim, channel.c_str(), ComMessage_Type_Request, method, body.data(),
                                      (uint32_t)body.size(), 3000, &id),
                  0)
            << method;
        RunUntil([&] { return binaryReplies.count(id) > 0; }, 5000);
        return binaryReplies.count(id) ? binaryReplies[id] : BinaryReply{};
    }
    bool WaitEncrypted(uint64_t ms = 20000) {
        return RunUntil([&] { return CloudSim_IsEncrypted(&sim); }, ms);
    }
};

} // namespace cloudrig
