// Test rig of the authentication and vesk client tests: the device's cloud
// client with the authentication client as its key store, joined by the
// in-memory stream of the cloud tests to the cloud stand-in, which here also
// plays the authentication server and vesk (CloudsimAuth) with a key store of
// its own. One process holds both ends, so the session layer's key look-ups
// are split: the server identities' own keys and the server's view of the
// device come from the stand-in's table, everything else from the
// authentication client (files in the scratch folder).
#pragma once
#include "CloudTestRig.h"
#include "FakeHttpServer.h"
#include "FileTestHelpers.h"
#include "SchedTestClock.h"
#include "TestCerts.h"
#include "TestSupport.h"

#include "Libs/Buffer.h"
#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/hex.h"
#include "Libs/jansson.h"
#include "Libs/wrap_key.h"
#include "core/ComID.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreSession.h"
#include "core/StateMachineWorker.h"
#include "wcom/Auth_Client.h"
#include "wcom/BridgeHandler.h"
#include "wcom/CloudClient.h"
#include "CloudSim.h"
#include "CloudsimAuth.h"
#include "wcom/veskClient.h"
#include "wcom/wComDevice.h"
#include "wcom/wComKeyTable.h"
#include "wcom/wComSession.h"
#include "wcom/wComTransport.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace authrig {

using cloudrig::DEVICE_ID;
using cloudrig::MAC;
constexpr uint64_t T0 = 1000000;
constexpr char STRANGER_ID[] = "0c0c0c0c-0000-4000-8000-00000000000c";

inline std::string Hex(const uint8_t* bytes, size_t n) {
    return hex_toString(bytes, (int)n);
}

// A reply as the transport hands it to a message callback (the session layer
// marks what came through the encrypted child as AES-decrypted).
struct Reply {
    ComMessage m;
    explicit Reply(const std::string& body, bool encrypted = true) {
        ComMessage_Initialize(&m, ComMessage_Type_Response, -1);
        Buffer_AddBuffer(&m.body, body.data(), (uint32_t)body.size());
        m.cryptography.AES_Decrypted = encrypted ? 1 : 0;
    }
    ~Reply() { ComMessage_Dispose(&m); }
};

// The test CA and certificates, made on first use (once per test program).
inline const TestCerts* Certs() {
    static struct Made {
        TestCerts certs;
        bool ok = TestCerts_Make(Test_MakeTempDir("authcerts"), &certs);
        ~Made() { Test_RemoveTree(certs.dir); }
    } made;
    return made.ok ? &made.certs : nullptr;
}

// The device's key files (wrap key, locked private record, public record),
// made once per test program: generation is slow under the sanitizers.
struct DeviceKeyFiles {
    std::string wrap, privateRecord, publicRecord;
};
inline const DeviceKeyFiles& DeviceKeys() {
    static DeviceKeyFiles files;
    if (files.wrap.empty()) {
        std::string dir = Test_MakeTempDir("authkeys");
        char cwd[4096];
        std::string old = getcwd(cwd, sizeof cwd) ? cwd : ".";
        EXPECT_EQ(chdir(dir.c_str()), 0);
        Folder_Create("certs");
        wrap_key_SetGlobalPath((dir + "/wrap.key").c_str());
        uint8_t wrap[WRAP_KEY_SIZE];
        for (size_t i = 0; i < sizeof wrap; i++)
            wrap[i] = (uint8_t)(0xA0 + i);
        EXPECT_EQ(wrap_key_write(DEVICE_ID, wrap), 0);
        ComPrivateKey* key = nullptr;
        ComPublicKey* pub = nullptr;
        EXPECT_GE(ComPrivateKey_InitializePtr(nullptr, &key), 0);
        EXPECT_GE(ComPublicKey_InitializePtr(nullptr, &pub), 0);
        EXPECT_EQ(ComPrivateKey_Generate(key, 1, DEVICE_ID), 0);
        EXPECT_EQ(ComPrivateKey_ExportPublicKey(key, pub), 0);
        EXPECT_EQ(ComPublicKey_Save(pub), 0);
        EXPECT_EQ(ComPrivateKey_Lock(key), 0);
        EXPECT_EQ(ComPrivateKey_Save(key), 0);
        ComPrivateKey_DisposePtr(&key);
        ComPublicKey_DisposePtr(&pub);
        files.wrap = FileTest_Read(dir + "/wrap.key");
        files.privateRecord = FileTest_Read(dir + "/certs/" + DEVICE_ID + ".private");
        files.publicRecord = FileTest_Read(dir + "/certs/" + DEVICE_ID + ".public");
        wrap_key_SetGlobalPath(nullptr);
        EXPECT_EQ(chdir(old.c_str()), 0);
        Test_RemoveTree(dir);
    }
    return files;
}

// A controller's folder for a run against the cloud stand-in whose folder is
// `cloudDir`: the device's wrap key and key files, the cloud's copy of its
// public key, and the cloud's and the authentication server's public keys in
// "certs" (the stand-in has written them at its start).
inline void InstallControllerKeys(const std::string& dir, const std::string& cloudDir) {
    mkdir((dir + "/certs").c_str(), 0755);
    const DeviceKeyFiles& keys = DeviceKeys();
    FileTest_Write(dir + "/wrap.key", keys.wrap);
    FileTest_Write(dir + "/certs/" + DEVICE_ID + ".private", keys.privateRecord);
    FileTest_Write(dir + "/certs/" + DEVICE_ID + ".public", keys.publicRecord);
    FileTest_Write(cloudDir + "/" + DEVICE_ID + ".public", keys.publicRecord); // the cloud knows the device
    for (const char* id : {CloudSim_CENTRAL_ID, CloudsimAuth_AUTH_ID})
        FileTest_Write(dir + "/certs/" + id + ".public", FileTest_Read(cloudDir + "/" + id + ".public"));
}

// The serialised public record of a cached pair.
inline std::string PublicBytes(const char* id) {
    uint8_t area[COMPUBLICKEY_AREA];
    uint32_t n = sizeof area;
    int rc = ComPublicKey_ToBytes(cloudrig::Pair(id).publicKey, area, &n);
    EXPECT_GT(rc, 0);
    return rc > 0 ? std::string((const char*)area, n) : std::string();
}

struct Seen {
    uint64_t now = 0;
    std::string method;
    std::vector<uint8_t> body;
    bool encrypted = false;
    bool authenticated = false;
    uint32_t type = 0;
};

struct Options {
    bool serverKnowsDevice = true; // the stand-in holds the device's public key from the start
    bool deviceKeys = true;        // the device's key files are in place
    bool cloud = true;             // cloud client and stand-in
};

// ---- the split key store ----
inline wComSession_KeyHooks& DeviceHooks() {
    static wComSession_KeyHooks hooks;
    return hooks;
}
inline wComSession_KeyHooks& ServerHooks() {
    static wComSession_KeyHooks hooks;
    return hooks;
}
inline bool ServerSide(const char* id, int remote, bool lookup) {
    bool server = strncmp(id, "53455256-0000-0000-0000-", 24) == 0;
    bool device = strcasecmp(id, DEVICE_ID) == 0;
    return lookup ? device : (server && remote == 0) || (device && remote == 1);
}
inline int SplitAdd(void*, const char* id, int remote, wComSession_KeyRecord* out) {
    wComSession_KeyHooks& h = ServerSide(id, remote, false) ? ServerHooks() : DeviceHooks();
    return h.addKey ? h.addKey(h.context, id, remote, out) : -1;
}
inline int SplitGet(void*, const char* id, wComSession_KeyRecord* out) {
    wComSession_KeyHooks& h = ServerSide(id, 1, true) ? ServerHooks() : DeviceHooks();
    return h.getKey ? h.getKey(h.context, id, out) : 1;
}
inline void SplitRemove(void*, const char* id) {
    wComSession_KeyHooks& h = ServerSide(id, 1, true) ? ServerHooks() : DeviceHooks();
    if (h.removeKey) h.removeKey(h.context, id);
}

struct Rig {
    std::string dir, oldCwd;
    SchedTestClock clock{T0, 1700000000000ULL};
    uint64_t& now = SchedTestClock::mono; // the process clock is the rig's time
    Options options;
    cloudrig::Pipe pipe;
    wComKeyTable serverKeys;
    CloudSim sim;
    bool simAlive = false;
    wComDevice* authDevice = nullptr;
    wComDevice* veskDevice = nullptr;
    CloudsimAuth server;
    std::vector<Seen> seen;
    FakeHttpServer* http = nullptr; // stepped with the rig when set

    explicit Rig(Options opts = {}, const char* storage = nullptr) : options(opts) {
        if (options.deviceKeys) DeviceKeys(); // made first: it uses the wrap key setting too
        dir = Test_MakeTempDir("auth");
        char cwd[4096];
        oldCwd = getcwd(cwd, sizeof cwd) ? cwd : ".";
        EXPECT_EQ(chdir(dir.c_str()), 0);
        wrap_key_SetGlobalPath((dir + "/wrap.key").c_str());
        Folder_Create("certs");
        if (options.deviceKeys) {
            const DeviceKeyFiles& keys = DeviceKeys();
            FileTest_Write(dir + "/wrap.key", keys.wrap);
            FileTest_Write(dir + "/certs/" + DEVICE_ID + ".private", keys.privateRecord);
            FileTest_Write(dir + "/certs/" + DEVICE_ID + ".public", keys.publicRecord);
        }
        // The servers' public keys as the device holds them (fixtures).
        for (const char* id : {CloudsimAuth_AUTH_ID, CloudsimAuth_VESK_ID})
            FileTest_Write(dir + "/certs/" + id + ".public", PublicBytes(id));

        StateMachineWorker_Initialize();
        jansson_decrefp(&g_OrmuCore.config);
        g_OrmuCore = OrmuCore{};
        ComID_FromMAC(&g_OrmuCore.device, MAC);
        g_OrmuCore.config = jansson_object();
        wComSession_ResetPendingKeys();

        // The stand-in's store: its own pairs, and what it knows of the device.
        wComKeyTable_Initialize(&serverKeys);
        for (const char* id : {CloudsimAuth_AUTH_ID, CloudsimAuth_VESK_ID, CloudSim_CENTRAL_ID})
            EXPECT_EQ(wComKeyTable_CopyPair(&serverKeys, id, cloudrig::Pair(id).privateKey,
                                            cloudrig::Pair(id).publicKey),
                      0);
        if (options.serverKnowsDevice && options.deviceKeys) {
            ComPublicKey* pub = nullptr;
            EXPECT_EQ(ComPublicKey_InitializePtr(DEVICE_ID, &pub), 1);
            EXPECT_EQ(wComKeyTable_SetPublic(&serverKeys, DEVICE_ID, pub), 0);
            ComPublicKey_DisposePtr(&pub);
        }
        wComKeyTable_Install(&serverKeys);
        ServerHooks() = *wComSession_GetKeyHooks();
        EXPECT_EQ(Auth_Client_InitializeGlobal(), 0);
        DeviceHooks() = *wComSession_GetKeyHooks();
        if (options.deviceKeys) {
            EXPECT_EQ(Auth_Client_AddKey(DEVICE_ID, 0, nullptr), 0); // as the bootstrap does
        }
        wComSession_KeyHooks split;
        split.addKey = SplitAdd;
        split.getKey = SplitGet;
        split.removeKey = SplitRemove;
        wComSession_SetKeyHooks(&split);

        if (!options.cloud) return;
        BridgeHandler_Initialize();
        ComValue id;
        ComID_ToComValue(&g_OrmuCore.device, &id);
        EXPECT_EQ(CloudClient_InitializeGlobal("cloud.test", 8080, &id), 0);
        pipe.clock = &now;
        wComFrame_Reader_Reset(&pipe.reader);
        if (g_CloudClient && g_CloudClient->link) {
            DataLink_Carrier carrier = pipe.Device();
            DataLink_Setup(g_CloudClient->link, &carrier);
        }
        DataLink_Carrier carrier = pipe.Server();
        EXPECT_EQ(CloudSim_Initialize(&sim, &carrier), 0);
        sim.encrypt = 0;
        simAlive = true;
        ComValue authId, authNet, veskId, veskNet;
        ComValue_Parse((std::string("UUID(") + CloudsimAuth_AUTH_ID + ")").c_str(), &authId);
        ComValue_Parse(CloudsimAuth_AUTH_NETWORK, &authNet);
        ComValue_Parse((std::string("UUID(") + CloudsimAuth_VESK_ID + ")").c_str(), &veskId);
        ComValue_Parse(CloudsimAuth_VESK_NETWORK, &veskNet);
        EXPECT_EQ(wComTransport_CreateDevice(&sim.peer.transport, &authId, &authNet, &authDevice), 0);
        EXPECT_EQ(wComTransport_CreateDevice(&sim.peer.transport, &veskId, &veskNet, &veskDevice), 0);
        EXPECT_EQ(CloudsimAuth_Initialize(&server, authDevice, veskDevice, &serverKeys, storage), 0);
        server.observer = Observe;
        server.observerContext = this;
    }

    ~Rig() {
        veskClient_Dispose();
        Auth_Client_DisposeGlobal();
        if (simAlive) {
            CloudsimAuth_Dispose(&server);
            CloudSim_Dispose(&sim);
        }
        OrmuCore_DisposeCloud();
        StateMachineWorker_Dispose();
        wComSession_SetKeyHooks(nullptr);
        wComKeyTable_Dispose(&serverKeys);
        wComSession_ResetPendingKeys();
        jansson_decrefp(&g_OrmuCore.config);
        g_OrmuCore = OrmuCore{};
        wrap_key_SetGlobalPath(nullptr);
        EXPECT_EQ(chdir(oldCwd.c_str()), 0);
        Test_RemoveTree(dir);
    }

    static void Observe(void* context, const CloudsimAuth_Request* r) {
        auto* rig = (Rig*)context;
        Seen s;
        s.now = rig->now;
        s.method = r->method;
        s.body.assign(r->body, r->body + r->length);
        s.encrypted = r->encrypted;
        s.authenticated = r->authenticated;
        s.type = r->type;
        rig->seen.push_back(s);
    }
    std::vector<Seen> Of(const char* method) const {
        std::vector<Seen> out;
        for (const Seen& s : seen)
            if (s.method == method) out.push_back(s);
        return out;
    }

    void Step(uint64_t ms = 10) {
        now += ms;
        SchedTestClock::wall += ms;
        StateMachineWorker_Work(&now);
        if (simAlive) CloudSim_Work(&sim, now);
        if (http && !http->Step()) {
            // Real sockets: give the loopback peer a moment when nothing moved.
            std::vector<pollfd> fds;
            for (int fd : http->Descriptors())
                fds.push_back({fd, POLLIN, 0});
            poll(fds.data(), fds.size(), 1);
        }
    }
    void Run(uint64_t ms, uint64_t step = 10) {
        for (uint64_t t = 0; t < ms; t += step)
            Step(step);
    }
    template <typename F> bool RunUntil(F done, uint64_t ms, uint64_t step = 10) {
        for (uint64_t t = 0; t < ms; t += step) {
            if (done()) return true;
            Step(step);
        }
        return done();
    }
    bool AuthEncrypted() const { return g_AuthClient && g_AuthClient->encryptedSession; }
    std::string Path(const std::string& relative) const { return dir + "/" + relative; }
};

} // namespace authrig
