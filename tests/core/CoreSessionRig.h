// A stand-in Core session for the tests of modules that spawn sub-sessions
// on it (service registry, OTA manager): one in-memory wCom party whose
// "STRING(Core)" session sits in g_OrmuCore.session, so the modules' real
// OrmuCore_SpawnSession calls work. Calls are handed to the Core session as
// received messages carrying the trust marks a test chooses (the session
// layer passes them on untouched), and the answers are read back from the
// frames the party sends, as the cloud would see them. The rig's time is the
// process clock (SchedTestClock), so replies stamped from the clock age with
// the time the party is stepped with.
#pragma once
#include "SchedTestClock.h"
#include "TestSupport.h"

#include "Libs/Buffer.h"
#include "Libs/jansson.h"
#include "core/ComMessage.h"
#include "core/ComValue.h"
#include "core/OrmuCore.h"
#include "wcom/CloudClientSession.h"
#include "wcom/wComDevice.h"
#include "wcom/wComNetwork.h"
#include "wcom/wComPeer.h"
#include "wcom/wComSession.h"

#include <cstring>
#include <string>

namespace corerig {

constexpr char DEVICE_ID[] = "UUID(0a0a0a0a-0000-4000-8000-00000000000a)";
constexpr char CLOUD_ID[] = "UUID(53455256-0000-0000-0000-345a606ee010)";

enum class Trust { Clear, DecryptedOnly, Authenticated };

// The answer to one call: whether one was sent, and its compact JSON with
// sorted members ({"code":..,"data":..}).
struct Answer {
    bool sent = false;
    std::string json;
    int code = 0;
    std::string data; // compact JSON of "data", "" when absent
};

inline std::string Compact(const json_t* value) {
    if (!value) return "";
    char* text = jansson_dumps(value, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
    std::string s = text ? text : "";
    jansson_free_text(text);
    return s;
}

inline ComValue Value(const char* text) {
    ComValue v;
    EXPECT_GT(ComValue_Parse(text, &v), 0) << text;
    return v;
}

struct CoreRig {
    wComPeer peer;
    wComSession* core = nullptr;
    CloudClientSession cloud;
    SchedTestClock clock{1000000, 1700000000000ULL};
    uint64_t& now = SchedTestClock::mono;
    uint32_t sequence = 1;

    CoreRig() {
        wComSession_RegisterDeviceHooks();
        ComValue id = Value(DEVICE_ID);
        EXPECT_EQ(wComPeer_Initialize(&peer, &id, nullptr), 0);
        ComValue function = Value("STRING(Core)");
        ComValue none;
        EXPECT_EQ(wComDevice_CreateSession(peer.device, nullptr, &function, &none, nullptr, &core), 0);
        cloud.initialized = 1;
        cloud.session = core;
        g_OrmuCore.session = &cloud;
    }
    ~CoreRig() {
        g_OrmuCore.session = nullptr;
        if (peer.device && core) wComDevice_DestroySession(peer.device, core);
        wComPeer_Dispose(&peer);
    }

    // Hands a Request with JSON params (text; null: {}) to the Core session on
    // `channel` and returns the answer the party sent. A method text of null
    // leaves the method NONE; `numericMethod` makes it UI8(1).
    Answer Call(const char* channel, const char* method, const char* params, Trust trust,
                bool numericMethod = false) {
        json_t* json = params ? jansson_loads(params, JSON_DECODE_ANY, nullptr) : jansson_object();
        EXPECT_NE(json, nullptr) << params;
        char* text = jansson_dumps(json, JSON_COMPACT | JSON_ENCODE_ANY);
        std::string body = text ? text : "";
        jansson_free_text(text);
        jansson_decref(json);
        return CallBody(channel, method, &body, trust, numericMethod);
    }

    // The same with the JSON body as raw text sent as it stands (null: a JSON
    // call with no body at all), and a channel of null for the Core session's
    // own methods.
    Answer CallBody(const char* channel, const char* method, const std::string* body, Trust trust,
                    bool numericMethod = false) {
        Drain();
        ComMessage m;
        EXPECT_EQ(ComMessage_Initialize(&m, ComMessage_Type_Request, -1), 0);
        m.proto = ComMessage_ProtoType_WCOM;
        m.state = ComMessage_State_RECEIVED;
        ComValue_SetUInt8(&m.id, (uint8_t)(sequence++ & 0xFF));
        m.src = Value(CLOUD_ID);
        m.dst = Value(DEVICE_ID);
        m.function = Value("STRING(Core)");
        if (channel) m.channel = Value(channel);
        if (numericMethod) {
            m.method = Value("UI8(1)");
        } else if (method) {
            EXPECT_EQ(ComMessage_SetMethodString(&m, method), 0);
        }
        if (body) {
            EXPECT_EQ(Buffer_AddString(&m.body, body->c_str()), 0);
        }
        m.content = ComMessage_Content_JSON;
        m.time = now;
        if (trust != Trust::Clear) m.cryptography.RSA_Decrypted = 1;
        if (trust == Trust::Authenticated) {
            m.cryptography.RSA_Signed = 1;
            m.cryptography.RSA_Validated = 1;
            m.cryptography.Authenticated = 1;
        }
        wComSession_MessageReceived(core, &m, now);
        ComMessage_Dispose(&m);
        return Read();
    }

    // The next JSON answer the party sends (keep-alives and other frames skipped).
    Answer Read() {
        Answer answer;
        uint8_t frame[ComMessage_MAX_SIZE];
        for (int guard = 0; guard < 50; guard++) {
            wComPeer_Work(&peer, now);
            uint32_t length = wComPeer_TakeFrame(&peer, frame, sizeof frame, now);
            if (length == 0) break;
            ComMessage r;
            ComMessage_Clear(&r);
            Buffer_Set(&r.body, frame, sizeof frame);
            Buffer_ForwardWrite(&r.body, length);
            if (wComNetwork_ReadHeader(&r) != 1 || r.content != ComMessage_Content_JSON) continue;
            json_t* json = ComMessage_ReadJSON(&r);
            if (!json) continue;
            answer.sent = true;
            answer.json = Compact(json);
            answer.code = (int)jansson_integer_value(jansson_object_get(json, "code"));
            answer.data = Compact(jansson_object_get(json, "data"));
            jansson_decref(json);
            break;
        }
        return answer;
    }

    // Throws away whatever the party has queued.
    void Drain() {
        uint8_t frame[ComMessage_MAX_SIZE];
        for (int guard = 0; guard < 50; guard++) {
            wComPeer_Work(&peer, now);
            if (wComPeer_TakeFrame(&peer, frame, sizeof frame, now) == 0) break;
        }
    }

    // The sub-session of the Core session on that channel, or null.
    wComSession* Sub(const char* channel) {
        ComValue c = Value(channel);
        for (LinkedList_Node* n = core->spawned.head; n; n = n->next) {
            wComSession* s = (wComSession*)n->item;
            if (s->channel.type == c.type && ComValue_Compare(&s->channel, &c) == 0) return s;
        }
        return nullptr;
    }
};

} // namespace corerig
