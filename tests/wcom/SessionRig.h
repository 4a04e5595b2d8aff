// Test rig of the session tests: two in-process parties (wComPeer) with
// their own RSA key pairs in one in-memory key store, joined frame by frame
// through the real network header layer, an injected monotonic clock that
// the sessions' own reads see too, frame taps, and recorders for message
// events and session events.
#pragma once
#include "TestValues.h"
#include "SchedTestClock.h"
#include "TestSupport.h"

#include "Libs/Buffer.h"
#include "Libs/ComKey.h"
#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/jansson.h"
#include "core/ComMessage.h"
#include "core/ComValue.h"
#include "core/OrmuCore.h"
#include "wcom/wComDevice.h"
#include "wcom/wComKeyTable.h"
#include "wcom/wComNetwork.h"
#include "wcom/wComPeer.h"
#include "wcom/wComSession.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace srig {

constexpr const char ID_A[] = "0a0a0a0a-0000-4000-8000-00000000000a";
constexpr const char ID_B[] = "0b0b0b0b-0000-4000-8000-00000000000b";
constexpr const char ID_C[] = "0c0c0c0c-0000-4000-8000-00000000000c"; // a stranger's key
constexpr const char SESSION_UUID[] = "2e52ee94-b3e4-409e-9985-c25f4537de63";

using testvalues::V;
inline ComValue Uuid(const char* text) {
    return V((std::string("UUID(") + text + ")").c_str());
}

// Key pairs made once per test program (1024-bit generation is slow under the sanitizers).
struct KeyPair {
    ComPrivateKey* privateKey = nullptr;
    ComPublicKey* publicKey = nullptr;
};
inline KeyPair& KeysOf(const char* id) {
    static KeyPair a, b, c;
    KeyPair& pair = strcmp(id, ID_A) == 0 ? a : strcmp(id, ID_B) == 0 ? b : c;
    if (!pair.privateKey) {
        EXPECT_GE(ComPrivateKey_InitializePtr(nullptr, &pair.privateKey), 0);
        EXPECT_EQ(ComPrivateKey_Generate(pair.privateKey, 1, id), 0);
        EXPECT_GE(ComPublicKey_InitializePtr(nullptr, &pair.publicKey), 0);
        EXPECT_EQ(ComPrivateKey_ExportPublicKey(pair.privateKey, pair.publicKey), 0);
    }
    return pair;
}

// A frame body parsed back into a message header (payload at the read cursor).
struct Frame {
    uint8_t bytes[ComMessage_MAX_SIZE];
    ComMessage m;
    bool ok = false;
    Frame(const uint8_t* frame, uint32_t length) {
        memcpy(bytes, frame, length);
        ComMessage_Clear(&m);
        Buffer_Set(&m.body, bytes, sizeof bytes);
        Buffer_ForwardWrite(&m.body, length);
        ok = wComNetwork_ReadHeader(&m) == 1;
    }
    bool Is(const char* method) const {
        return m.method.type == COMVALUE_STRING && strcmp((const char*)m.method.content, method) == 0;
    }
};

// Sees every frame one peer sends; `drop` decides, `seen` records.
struct Tap {
    struct Seen {
        uint64_t now;
        uint32_t type;
        std::string method;
        ComValue function, channel;
        uint8_t aes, rsa, signedFlag;
        std::vector<uint8_t> payload;
    };
    std::vector<Seen> seen;
    std::function<bool(const Frame&)> drop; // true: the frame is lost
    // May change the frame in place; payload: offset of the body behind the header.
    std::function<void(const Frame&, uint8_t* frame, uint32_t payload)> mutate;
    static int Hook(void* context, uint8_t* frame, uint32_t length, uint64_t now) {
        Tap* tap = (Tap*)context;
        Frame f(frame, length);
        if (f.ok && tap->mutate) tap->mutate(f, frame, (uint32_t)(f.m.body.readPtr - f.bytes));
        Seen s{now,
               f.m.type,
               "",
               f.m.function,
               f.m.channel,
               f.m.cryptography.AES_Encrypted,
               f.m.cryptography.RSA_Encrypted,
               f.m.cryptography.RSA_Signed,
               std::vector<uint8_t>(f.m.body.readPtr, f.m.body.readPtr + f.m.body.unread)};
        if (f.m.method.type == COMVALUE_STRING) s.method = (const char*)f.m.method.content;
        tap->seen.push_back(s);
        return tap->drop && tap->drop(f) ? 1 : 0;
    }
    int Count(const char* method) const {
        int n = 0;
        for (const Seen& s : seen)
            n += s.method == method;
        return n;
    }
    std::vector<uint64_t> Times(const char* method) const {
        std::vector<uint64_t> t;
        for (const Seen& s : seen)
            if (s.method == method) t.push_back(s.now);
        return t;
    }
};

// Records the events of the messages it is put on (with the answer's body and marks).
struct Calls {
    struct Entry {
        uint32_t event;
        std::vector<uint8_t> body; // unread body of the answer
        ComMessage_Cryptography crypto;
        std::string json; // the answer's JSON, compact, when it has one
    };
    std::vector<Entry> entries;
    static int Callback(void* context, uint32_t event, ComMessage*, void* answer, void*) {
        Calls* calls = (Calls*)context;
        Entry e{event, {}, {}, ""};
        if (answer) {
            ComMessage* m = (ComMessage*)answer;
            e.body.assign(m->body.readPtr, m->body.readPtr + m->body.unread);
            e.crypto = m->cryptography;
            if (m->content == ComMessage_Content_JSON) {
                if (json_t* j = ComMessage_ReadJSON(m)) {
                    char* text = jansson_dumps(j, JSON_COMPACT | JSON_SORT_KEYS);
                    e.json = text ? text : "";
                    jansson_free_text(text);
                    jansson_decref(j);
                }
            }
        }
        calls->entries.push_back(e);
        return 0;
    }
    const Entry* Find(uint32_t event) const {
        for (const Entry& e : entries)
            if (e.event == event) return &e;
        return nullptr;
    }
};

// Records the session events raised on the hooks it is hooked to.
struct Events {
    struct Entry {
        int32_t event;
        wComSession* data;
        uint64_t now;
    };
    std::vector<Entry> entries;
    uint64_t* clock = nullptr;
    static int Hook(EventHooks*, int32_t event, EventHook* hook, void* data) {
        Events* events = (Events*)hook->context;
        events->entries.push_back({event, (wComSession*)data, events->clock ? *events->clock : 0});
        return 0;
    }
    void On(wComSession* session) { EventHooks_Hook(&session->hooks, this, Hook); }
    int Count(int32_t event) const {
        int n = 0;
        for (const Entry& e : entries)
            n += e.event == event;
        return n;
    }
    // A copy of the last entry of that event (the list grows meanwhile); event -1 when none.
    Entry LastOf(int32_t event) const {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->event == event) return *it;
        return {-1, nullptr, 0};
    }
    bool Has(int32_t event) const { return Count(event) > 0; }
};

// Two parties A and B with their keys, the clock, and the sessions the tests open.
struct Rig {
    SchedTestClock clock{1000000, 1700000000000ULL};
    uint64_t& now = SchedTestClock::mono; // the process clock is the rig's time
    wComKeyTable keys;
    wComPeer a, b;
    Tap tapA, tapB; // frames sent by A, by B

    // ownKeys: whether each party holds its own private key (A, B); knows: whether
    // the public key of the other is in the store.
    Rig(bool aPrivate = true, bool bPrivate = true, bool aPublic = true, bool bPublic = true) {
        wComSession_RegisterDeviceHooks();
        wComSession_ResetPendingKeys();
        wComKeyTable_Initialize(&keys);
        wComKeyTable_Install(&keys);
        Put(ID_A, aPrivate, aPublic);
        Put(ID_B, bPrivate, bPublic);
        ComValue ia = Uuid(ID_A), ib = Uuid(ID_B);
        EXPECT_EQ(wComPeer_Initialize(&a, &ia, nullptr), 0);
        EXPECT_EQ(wComPeer_Initialize(&b, &ib, nullptr), 0);
        a.tap = Tap::Hook;
        a.tapContext = &tapA;
        b.tap = Tap::Hook;
        b.tapContext = &tapB;
    }
    void Put(const char* id, bool withPrivate, bool withPublic) {
        KeyPair& pair = KeysOf(id);
        if (withPrivate || withPublic) {
            EXPECT_EQ(wComKeyTable_CopyPair(&keys, id, withPrivate ? pair.privateKey : nullptr,
                                            withPublic ? pair.publicKey : nullptr),
                      0);
        }
    }
    // Sessions belong to their openers: every one still listed is destroyed
    // (parents take their spawns and children with them).
    void DestroySessions() {
        for (wComPeer* p : {&a, &b}) {
            for (int guard = 0; p->device && p->device->sessions.count > 0 && guard < 1000; guard++)
                wComDevice_DestroySession(p->device, (wComSession*)LinkedList_GetFirst(&p->device->sessions));
        }
    }
    ~Rig() {
        DestroySessions();
        wComPeer_Dispose(&a);
        wComPeer_Dispose(&b);
        wComKeyTable_Dispose(&keys);
        wComSession_ResetPendingKeys();
        jansson_decrefp(&g_OrmuCore.config);
    }
    void Tick(uint64_t ms) {
        now += ms;
        wComPeer_Exchange(&a, &b, now);
    }
    // Runs the clock forward in 50 ms steps.
    void Run(uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 50)
            Tick(50);
    }
    wComSession* Open(wComPeer& p, const char* function, const char* channel, const ComValue* remote) {
        wComSession* s = nullptr;
        ComValue f = V(function);
        ComValue c = channel ? V(channel) : ComValue{};
        EXPECT_EQ(wComDevice_CreateSession(p.device, SESSION_UUID, &f, &c, remote, &s), 0);
        return s;
    }
    static void AllowUnsigned(bool on) {
        jansson_decrefp(&g_OrmuCore.config);
        g_OrmuCore.config = jansson_pack("{s:{s:b}}", "security", "allow_unsigned_encrypt", on ? 1 : 0);
    }
};

} // namespace srig
