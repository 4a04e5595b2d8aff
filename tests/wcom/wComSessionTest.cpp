// Sessions between two in-process parties: JSON calls on spawned
// sub-sessions, the "CF" keep-alive, encrypted bodies, the "Encrypt" key
// exchange and its timeouts, and the trust marks with their bounds.
#include "SessionRig.h"

#include "Libs/TZD_AESEncryption.h"
#include "Libs/uuid.h"

using namespace srig;

namespace {

// A JSON handler that answers with a fixed code and reply and records what it saw.
struct Handler {
    // What Json returns as the result code. Together with reply it decides whether the session
    // sends a response at all.
    int code = 0;
    const char* reply = nullptr; // JSON text, or none
    int calls = 0;
    std::string method;
    std::string params;
    bool authenticated = false, decrypted = false;
    uint32_t bodyLength = 0;
    // An extra step run inside the JSON call, while the message is still valid. It lets a test act
    // in the middle of a request, for example to prepare a reply that is sent later.
    std::function<void(wComSession*, ComMessage*)> also;
    wComSession* session = nullptr;

    static int Json(void* context, ComMessage* message, json_t* params, json_t** reply, void*) {
        Handler* h = (Handler*)context;
        h->calls++;
        h->method = message->method.type == COMVALUE_STRING ? (const char*)message->method.content : "";
        // Compact text with sorted keys gives one fixed spelling for equal parameters, so tests
        // can compare strings.
        char* text = jansson_dumps(params, JSON_COMPACT | JSON_SORT_KEYS);
        h->params = text ? text : "";
        jansson_free_text(text);
        // The marks are read during the call because they belong to the message being handled,
        // which the handler does not own afterwards.
        h->authenticated = wComSession_IsAuthenticated(message);
        h->decrypted = wComSession_IsDecrypted(message);
        if (h->also) h->also(h->session, message);
        // JSON_DECODE_ANY lets a reply be a bare text or number, which jansson otherwise refuses
        // at the top level.
        if (h->reply) *reply = jansson_loads(h->reply, JSON_DECODE_ANY, nullptr);
        return h->code;
    }
    // Counts in the same calls field as Json. A test that installs both on one handler needs its
    // own reasoning to tell which of them ran.
    static int Received(void* context, ComMessage* message, uint64_t) {
        Handler* h = (Handler*)context;
        h->calls++;
        h->bodyLength = message->body.unread;
        h->authenticated = wComSession_IsAuthenticated(message);
        h->decrypted = wComSession_IsDecrypted(message);
        return 1;
    }
};

// B: the Core session (responder) with a "Services" sub-session; A: a session to B.
struct Duo : Rig {
    ComValue idA = Uuid(ID_A), idB = Uuid(ID_B);
    wComSession* core = nullptr; // on B
    wComSession* sub = nullptr;  // on B, channel "STRING(Services)"
    // Sessions keep pointers to these handlers and to the event recorders. C++ destroys the
    // members of Duo before the Rig base, so the destructor has to end the sessions first or they
    // could call into dead objects.
    Handler subHandler, coreHandler;
    Events coreEvents, aEvents;
    // The flags say which keys the parties hold: private keys for A and B, then public keys of A
    // and B. Turning one off gives the cases of an unsigned request or a missing key.
    explicit Duo(bool aPrivate = true, bool bPrivate = true, bool aPublic = true, bool bPublic = true)
        : Rig(aPrivate, bPrivate, aPublic, bPublic) {
        // Core is opened without a remote ID and so accepts any sender. Tests of the sender check
        // open a session of their own with a fixed remote.
        core = Open(b, "STRING(Core)", "STRING(Core)", nullptr);
        ComValue services = V("STRING(Services)");
        EXPECT_EQ(wComSession_Spawn(core, nullptr, nullptr, &services, nullptr, &sub), 0);
        subHandler.session = sub;
        ComMessage_FuncOut_Set(&sub->upper, &subHandler, nullptr, nullptr, Handler::Json);
        ComMessage_FuncOut_Set(&core->upper, &coreHandler, nullptr, Handler::Received, nullptr);
        coreEvents.clock = aEvents.clock = &now;
        coreEvents.On(core);
    }
    ~Duo() { DestroySessions(); } // before the recorders go
    // A session on A to B's Core session, encrypted through "Encrypt" when asked.
    wComSession* Initiator(bool encrypt) {
        wComSession* s = Open(a, "STRING(Core)", "STRING(Core)", &idB);
        // The recorder is connected before Encrypt is asked for, so events from the first attempt
        // are not missed.
        aEvents.On(s);
        if (encrypt) {
            EXPECT_EQ(wComSession_Encrypt(s), 0);
        }
        return s;
    }
    // Runs up to 100 ticks of 50 ms, five seconds, which is shorter than the 8 s time-out of a key
    // request. Success here therefore means that the first request was answered.
    wComSession* Established() {
        wComSession* s = Initiator(true);
        for (int i = 0; i < 100 && s->encryptionState != wComSession_EncryptionState_Established; i++)
            Tick(50);
        EXPECT_EQ(s->encryptionState, wComSession_EncryptionState_Established);
        return s;
    }
    wComSession* Spawn(int i = 0) { return (wComSession*)LinkedList_Get(&core->encryptedSpawns, i); }

    // A JSON call from `s` on `channel`; its events go to `calls`.
    void Call(wComSession* s, const char* channel, uint32_t type, const char* method, const char* params,
              Calls* calls) {
        json_t* p = jansson_loads(params, 0, nullptr);
        ComMessage* m = nullptr;
        ASSERT_EQ(wComSession_CreateJSONMessage(s, nullptr, type, method, p, &m), 0);
        jansson_decref(p);
        // A null channel keeps the session's own. Sessions opened on the Core channel name the
        // sub-session per call here, which is how one encrypted session serves several channels.
        if (channel) m->channel = V(channel);
        ASSERT_EQ(wComSession_SendMessage(s, m, 4000, 1, Calls::Callback, calls), 0);
    }
    // Counts Response messages leaving B, clear or encrypted, so a test can prove that nothing was
    // answered rather than that nothing arrived.
    int Responses() const {
        int n = 0;
        for (const Tap::Seen& s : tapB.seen)
            n += s.type == ComMessage_Type_Response;
        return n;
    }
};

// A request as the first stage would leave it after RSA decryption, injected into a session.
struct Injected {
    ComMessage m;
    // Builds a message and hands it to a session without transport or network. The cryptography
    // marks are set by hand, so a test can stand at a stage that the wire would only reach with
    // real keys.
    Injected(uint32_t type, const char* method, const ComValue& src, const ComValue& dst,
             const ComValue& function, const ComValue& channel) {
        ComMessage_Initialize(&m, type, -1);
        m.proto = ComMessage_ProtoType_WCOM;
        m.src = src;
        m.dst = dst;
        m.function = function;
        m.channel = channel;
        wComTransport_SetUI16(&m.id, 77);
        ComMessage_SetMethodString(&m, method);
    }
    ~Injected() { ComMessage_Dispose(&m); }
    void Bytes(std::initializer_list<uint8_t> bytes) {
        for (uint8_t x : bytes)
            Buffer_AddUInt8(&m.body, x);
    }
    void Fill(uint8_t x, int n) {
        for (int i = 0; i < n; i++)
            Buffer_AddUInt8(&m.body, x);
    }
};

// An "Encrypt" key record: version, kind, key length, key bytes, then the tag part when given.
void KeyRecord(Injected& in, uint8_t keyLength, int keyBytes, const uint8_t* tag, uint8_t keyByte = 0x42) {
    in.Bytes({1, 1, keyLength});
    in.Fill(keyByte, keyBytes);
    if (tag) {
        in.Bytes({16});
        for (int i = 0; i < 16; i++)
            Buffer_AddUInt8(&in.m.body, tag[i]);
    }
}

// Puts the signed-body prefix of `key` (its record id, length, signature) in
// front of the injected message's body.
void SignInjected(Injected& in, ComPrivateKey* key) {
    uint8_t sig[256];
    uint32_t size = sizeof sig;
    // The signature covers the body as it stands now. The prefix is added afterwards and is not
    // signed, so the body must be complete before this function is called.
    ASSERT_EQ(ComKey_CreateSignature(ComPrivateKey_SoftUnlock(key), in.m.body.data, in.m.body.length, sig, &size),
              0);
    // Makes room in front of the body for 16 id bytes, one size byte and the signature. With a
    // 128-byte signature the body moves forward by 145 bytes, and the three writes below fill
    // exactly that gap.
    Buffer_PushDataForward(&in.m.body, 17 + size);
    Buffer_WriteBuffer(&in.m.body, 0, key->id.data, 16);
    Buffer_WriteUInt8(&in.m.body, 16, (uint8_t)size);
    Buffer_WriteBuffer(&in.m.body, 17, sig, size);
    in.m.cryptography.RSA_Signed = 1;
}

} // namespace

// ---- JSON calls on spawned sub-sessions ----

TEST(wComSession, JsonCallsAreAnsweredAsCodeAndData) {
    // A response goes out when there is something to say: data, or a code other than 0. Code 0
    // without data sends nothing, and the caller's request then runs into its time-out. An UnAck
    // is never answered, whatever the handler returns.
    struct Row {
        const char* name;
        uint32_t type;
        int code;
        const char* reply;
        const char* expected; // "" = nothing sent
    } rows[] = {
        {"code 0 with data", ComMessage_Type_Request, 0, "{\"n\":1}", "{\"code\":0,\"data\":{\"n\":1}}"},
        {"code 0 without data", ComMessage_Type_Request, 0, nullptr, ""},
        {"negative code without data", ComMessage_Type_Request, -1, nullptr, "{\"code\":-1}"},
        {"negative code with text", ComMessage_Type_Request, -2, "\"Unknown method\"",
         "{\"code\":-2,\"data\":\"Unknown method\"}"},
        {"UnAck is handled, never answered", ComMessage_Type_UnAck, -1, "{\"x\":2}", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new pair of parties, so counters and recorded traffic start at zero.
        Duo p;
        p.subHandler.code = row.code;
        p.subHandler.reply = row.reply;
        wComSession* s = p.Open(p.a, "STRING(Core)", "STRING(Services)", &p.idB);
        Calls calls;
        p.Call(s, nullptr, row.type, "list", "{\"page\":2}", &calls);
        p.Run(3000);
        EXPECT_EQ(p.subHandler.calls, 1);
        EXPECT_EQ(p.subHandler.method, "list");
        EXPECT_EQ(p.subHandler.params, "{\"page\":2}");
        EXPECT_FALSE(p.subHandler.authenticated); // a clear call
        const Calls::Entry* response = calls.Find(ComMessage_Event_RESPONSE);
        if (*row.expected) {
            ASSERT_NE(response, nullptr);
            EXPECT_EQ(response->json, row.expected);
            EXPECT_EQ(p.Responses(), 1);
        } else {
            EXPECT_EQ(response, nullptr);
            EXPECT_EQ(p.Responses(), 0);
        }
    }
}

TEST(wComSession, UnparsableJsonFallsThroughToTheMessageHook) {
    for (bool withHook : {true, false}) {
        SCOPED_TRACE(withHook ? "with a message hook" : "without one");
        Duo p;
        Handler raw;
        // Replaces the hooks set by Duo. The same handler serves both, so the call count shows
        // whether the body reached the message hook after the parser had refused it.
        ComMessage_FuncOut_Set(&p.sub->upper, &p.subHandler, nullptr, withHook ? Handler::Received : nullptr,
                               Handler::Json);
        wComSession* s = p.Open(p.a, "STRING(Core)", "STRING(Services)", &p.idB);
        ComMessage* m = nullptr;
        ASSERT_EQ(wComSession_CreateMessage(s, nullptr, ComMessage_Type_Request, "list", -1, &m), 0);
        Buffer_AddString(&m->body, "{not json");
        // The mark makes the session try the body as JSON first. Without it the text would not
        // take the path under test.
        m->content = ComMessage_Content_JSON;
        Calls calls;
        ASSERT_EQ(wComSession_SendMessage(s, m, 2000, 1, Calls::Callback, &calls), 0);
        Test_LogCapture log;
        p.Run(2500);
        EXPECT_TRUE(log.contains("Failed to read JSON from message!"));
        // A message that fails to parse is offered to the message hook if there is one and dropped
        // otherwise. In neither case is a response made up for the caller.
        EXPECT_EQ(p.subHandler.calls, withHook ? 1 : 0); // only the hook, never the JSON handler
        EXPECT_EQ(p.Responses(), 0);
    }
}

TEST(wComSession, SubSessionsAreChosenByChannel) {
    Duo p;
    // A second sub-session with the same channel never gets a message.
    Handler second;
    wComSession* twin = nullptr;
    ComValue services = V("STRING(Services)"), none;
    // A duplicate channel is not refused. Both sub-sessions are listed, and the first one that
    // matches gets the message.
    ASSERT_EQ(wComSession_Spawn(p.core, nullptr, nullptr, &services, nullptr, &twin), 0);
    ComMessage_FuncOut_Set(&twin->upper, &second, nullptr, nullptr, Handler::Json);
    // A channel value without a type cannot select anything, so the spawn is refused with -3. The
    // count of 2 below shows that the refused one was not added.
    EXPECT_EQ(wComSession_Spawn(p.core, nullptr, nullptr, &none, nullptr, nullptr), -3);
    EXPECT_EQ(p.core->spawned.count, 2);
    EXPECT_EQ(twin->function.type, COMVALUE_STRING); // the parent's function

    // Handed over by the parent (as the encrypted spawns do), by channel.
    for (const char* channel : {"STRING(Services)", "STRING(Other)"}) {
        Injected in(ComMessage_Type_UnAck, "list", p.idA, p.idB, p.core->function, V(channel));
        ComMessage_SetJSON(&in.m, nullptr);
        EXPECT_EQ(wComSession_MessageReceived(p.core, &in.m, p.now), 1) << channel;
    }
    // Exactly one of the two calls had the channel Services, and the first sub-session took it.
    // The message for Other found no match and went to the hook of Core itself.
    EXPECT_EQ(p.subHandler.calls, 1);
    EXPECT_EQ(second.calls, 0);
    EXPECT_EQ(p.coreHandler.calls, 1); // no sub-session of that channel: the parent's own hook

    wComSession_Unspawn(p.core, twin);
    EXPECT_EQ(p.core->spawned.count, 1);
}

TEST(wComSession, MessageCreationChecksItsArguments) {
    Duo p;
    wComSession* s = p.Open(p.a, "STRING(Core)", "STRING(Services)", &p.idB);
    std::string longMethod(129, 'm');
    ComMessage* m = nullptr;
    // The limit for a method name is 128 characters: 129 fail with -3, and after pop_back the 128
    // that remain are accepted.
    EXPECT_EQ(wComSession_CreateMessage(s, nullptr, ComMessage_Type_Request, longMethod.c_str(), -1, &m), -3);
    longMethod.pop_back();
    ASSERT_EQ(wComSession_CreateMessage(s, nullptr, ComMessage_Type_Request, longMethod.c_str(), -1, &m), 0);
    EXPECT_EQ(ComValue_Compare(&m->dst, &p.idB), 0);
    EXPECT_EQ(ComValue_Compare(&m->channel, &s->channel), 0);
    EXPECT_EQ(m->proto, (uint32_t)ComMessage_ProtoType_WCOM);
    // A message that was created but not sent still belongs to the caller, who has to destroy it.
    wComSession_DestroyMessage(s, m);

    wComSession loose;
    // A session without a device can neither create messages nor spawn sub-sessions; both report
    // -2 before anything is allocated for the caller to release.
    wComSession_Initialize(&loose, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(wComSession_CreateMessage(&loose, nullptr, ComMessage_Type_Request, "x", -1, &m), -2);
    EXPECT_EQ(wComSession_Spawn(&loose, nullptr, nullptr, nullptr, nullptr, nullptr), -2);
    wComSession_Dispose(&loose);
}

// ---- receiving: first stage ----

TEST(wComSession, SenderCheckAndDecryptionDropUnfitMessages) {
    Duo p;
    // Bound to A as its remote, unlike Core, so the sender is compared before anything else is
    // done with a message.
    wComSession* fixed = p.Open(p.b, "STRING(Fixed)", "STRING(Fixed)", &p.idA);
    Handler h;
    ComMessage_FuncOut_Set(&fixed->upper, &h, nullptr, Handler::Received, nullptr);
    ComValue stranger = Uuid(ID_C);
    Test_LogCapture log;
    {
        Injected in(ComMessage_Type_UnAck, "x", stranger, p.idB, fixed->function, fixed->channel);
        EXPECT_EQ(wComSession_MessageReceived(fixed, &in.m, p.now), 0); // another src
    }
    {
        Injected in(ComMessage_Type_UnAck, "x", p.idA, p.idB, fixed->function, fixed->channel);
        in.Fill(1, 40);
        in.m.cryptography.AES_Encrypted = 1;
        // The body claims AES, but this session has no key agreed. The message is dropped with 0
        // and never reaches the hook, as the single call counted at the end confirms.
        EXPECT_EQ(wComSession_MessageReceived(fixed, &in.m, p.now), 0); // not Encrypted: -4
        EXPECT_TRUE(log.contains("wComSession_DecryptMessage: -4"));
    }
    {
        Injected in(ComMessage_Type_UnAck, "x", p.idA, p.idB, fixed->function, fixed->channel);
        in.Fill(1, 40);
        in.m.cryptography.AES_Encrypted = 1;
        in.m.cryptography.AES_Decrypted = 1; // already decrypted: passes unchanged
        ComMessage* copy = nullptr;
        // 1 means that there is nothing to do: a message already marked as decrypted passes as it
        // is. Its 40 bytes arrive unchanged at the hook, where a second decryption would have
        // altered the length.
        EXPECT_EQ(wComSession_DecryptMessage(fixed, &in.m, &copy), 1);
        EXPECT_EQ(wComSession_MessageReceived(fixed, &in.m, p.now), 1);
        EXPECT_EQ(h.bodyLength, 40u);
    }
    EXPECT_EQ(h.calls, 1);
    // Without a remote ID any sender is taken.
    Injected in(ComMessage_Type_UnAck, "x", stranger, p.idB, p.core->function, V("STRING(None)"));
    EXPECT_EQ(wComSession_MessageReceived(p.core, &in.m, p.now), 1);
}

// ---- keep-alive ----

TEST(wComSession, KeepAliveScheduleFollowsAgeAndEncryption) {
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "Encrypted" : "not encrypted");
        Duo p;
        uint64_t t0 = p.now;
        wComSession* s = p.Open(p.a, "STRING(KA)", "STRING(KA)", &p.idB);
        if (keyed) {
            uint8_t key[32] = {1, 2, 3};
            // Setting a key directly puts the session into the encrypted state without an
            // exchange, which is all the schedule depends on.
            ASSERT_EQ(wComSession_SetEncryptionKey(s, key), 0);
        }
        p.Run(32000);
        std::vector<uint64_t> times;
        for (const Tap::Seen& seen : p.tapA.seen)
            if (seen.method == "CF" && ComValue_Compare(&seen.function, &s->function) == 0) {
                times.push_back(seen.now - t0);
                EXPECT_EQ(seen.aes, 0); // never encrypted
            }
        // Eleven keep-alives fall into the first ten seconds, one a second counted from 0. A
        // twelfth is needed to see the later interval at all, and at 10 s spacing 32 s of running
        // time is enough for two.
        ASSERT_GE(times.size(), 12u);
        EXPECT_LE(times[0], 100u); // at its first step
        for (size_t i = 1; i <= 10; i++)
            EXPECT_EQ(times[i] - times[i - 1], 1000u) << i;
        // An encrypted session keeps the shorter rhythm because its peer drops it after ten
        // seconds of silence. At 2 s several keep-alives can be lost before that happens.
        uint64_t later = keyed ? 2000 : 10000;
        for (size_t i = 11; i < times.size(); i++)
            EXPECT_EQ(times[i] - times[i - 1], later) << i;
    }
}

// ---- key exchange ----

TEST(wComSession, KeyExchangeEstablishesAndCarriesCallsBothWaysEncrypted) {
    Duo p;
    wComSession* s = p.Established();
    // An exchange leaves two new sessions: the initiator's session owns the child, and Core owns
    // the spawn. Encrypted traffic runs between those two, while the sessions they came from stay
    // in place.
    wComSession* child = s->encryptedChild;
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(p.core->encryptedSpawns.count, 1);
    wComSession* spawn = p.Spawn();
    EXPECT_EQ(child->encryptionState, wComSession_EncryptionState_Encrypted);
    EXPECT_EQ(spawn->encryptionState, wComSession_EncryptionState_Encrypted);
    // Child and spawn share a new UUID as their function. It is what routes an encrypted message
    // to the right spawn, and so to the right key.
    EXPECT_EQ(ComValue_Compare(&child->function, &spawn->function), 0);
    EXPECT_EQ(spawn->function.type, COMVALUE_UUID);
    EXPECT_EQ(memcmp(child->sessionKey.key, spawn->sessionKey.key, 32), 0);
    // The tag belongs to the initiator's session and outlives a single exchange. It lets the
    // responder recognise a new request as the successor of an existing spawn.
    EXPECT_EQ(memcmp(spawn->tag, s->tag, 16), 0);
    EXPECT_EQ(p.core->m_RemoteValidated, 1);
    EXPECT_EQ(spawn->authenticated, 1);
    ASSERT_TRUE(p.aEvents.Has(wComSession_Event_Encrypted));
    EXPECT_EQ(p.aEvents.LastOf(wComSession_Event_Encrypted).data, child);
    EXPECT_EQ(p.coreEvents.Count(wComSession_Event_NewEncryptSpawn), 1);
    // The request went RSA-encrypted and signed.
    ASSERT_EQ(p.tapA.Count("Encrypt"), 1);
    for (const Tap::Seen& seen : p.tapA.seen)
        if (seen.method == "Encrypt") {
            EXPECT_TRUE(seen.rsa && seen.signedFlag);
        }

    // A call through the child reaches the sub-session by channel, authenticated,
    // and the reply leaves encrypted through the same spawn.
    p.subHandler.reply = "{\"ok\":true}";
    Calls calls;
    // The call is made on the outer session, which passes it to its child for encryption. Callers
    // keep using the same session before and after an exchange.
    p.Call(s, "STRING(Services)", ComMessage_Type_Request, "list", "{}", &calls);
    p.Run(1000);
    EXPECT_EQ(p.subHandler.calls, 1);
    EXPECT_TRUE(p.subHandler.authenticated);
    EXPECT_TRUE(p.subHandler.decrypted);
    const Calls::Entry* response = calls.Find(ComMessage_Event_RESPONSE);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->json, "{\"code\":0,\"data\":{\"ok\":true}}");
    EXPECT_EQ(response->crypto.AES_Decrypted, 1);
    int replies = 0;
    for (const Tap::Seen& seen : p.tapB.seen)
        if (seen.type == ComMessage_Type_Response) {
            replies++;
            EXPECT_EQ(seen.aes, 1);
            // The reply carries the spawn's function and not that of the sub-session that
            // answered. Otherwise A could not tell which key it belongs to.
            EXPECT_EQ(ComValue_Compare(&seen.function, &spawn->function), 0);
        }
    EXPECT_EQ(replies, 1);
}

TEST(wComSession, EncryptedBodiesCarryIvAndEmptyBodiesDecryptToEmpty) {
    Duo p;
    wComSession* s = p.Established();
    struct Row {
        uint32_t plain;
        uint32_t wire;
    } rows[] = {{0, 32}, {15, 32}, {16, 48}, {20, 48}};
    // The sizes are a 16-byte IV plus the body padded to whole 16-byte blocks. Padding is always
    // added: 15 bytes fill one block, 16 need a second one, so they give 16 + 16 = 32 and 16 + 32
    // = 48. An empty body still sends one block of padding.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.plain);
        ComMessage* m = nullptr;
        ASSERT_EQ(wComSession_CreateMessage(s, nullptr, ComMessage_Type_UnAck, "blob", -1, &m), 0);
        for (uint32_t i = 0; i < row.plain; i++)
            Buffer_AddUInt8(&m->body, (uint8_t)i);
        // The recorded traffic is emptied so that the search below finds this row's message. The
        // pointer it keeps into the vector stays good because no tick follows.
        p.tapA.seen.clear();
        p.coreHandler.calls = 0;
        ASSERT_EQ(wComSession_SendMessage(s, m, 1000, 1, nullptr, nullptr), 0);
        p.Tick(50);
        const Tap::Seen* blob = nullptr;
        for (const Tap::Seen& seen : p.tapA.seen)
            if (seen.method == "blob") blob = &seen;
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(blob->aes, 1);
        EXPECT_EQ(blob->payload.size(), row.wire);
        EXPECT_EQ(p.coreHandler.calls, 1);
        EXPECT_EQ(p.coreHandler.bodyLength, row.plain);
        EXPECT_TRUE(p.coreHandler.authenticated);
    }
}

TEST(wComSession, ResponderReleasesSpawnsByTagAndByEncryptRelease) {
    Duo p;
    wComSession* s = p.Established();
    wComSession* first = p.Spawn();
    uint8_t firstKey[32];
    // Copied now, because the child and its key are gone by the time the comparison is made.
    memcpy(firstKey, s->encryptedChild->sessionKey.key, 32);
    p.Run(3000);

    // B's keep-alives stop reaching A: A drops its child 10 s after the last
    // one, says "Uncrypted", and asks again 1 s later with a new key and the same tag.
    p.tapB.drop = [](const Frame&) { return true; };
    uint64_t lastCF = 0;
    // Only keep-alives under the spawn's function renew the child; those of Core itself do not
    // count. The last one is looked up before time moves on, since the ten seconds are measured
    // from it.
    for (const Tap::Seen& seen : p.tapB.seen)
        if (seen.method == "CF" && ComValue_Compare(&seen.function, &first->function) == 0) lastCF = seen.now;
    ASSERT_GT(lastCF, 0u);
    for (int i = 0; i < 400 && !p.aEvents.Has(wComSession_Event_Uncrypted); i++)
        p.Tick(50);
    ASSERT_TRUE(p.aEvents.Has(wComSession_Event_Uncrypted));
    // Copied out of the recorder because later ticks add events, and a growing vector would move
    // the original.
    const Events::Entry uncryptedEntry = p.aEvents.LastOf(wComSession_Event_Uncrypted);
    const Events::Entry* uncrypted = &uncryptedEntry;
    EXPECT_GE(uncrypted->now - lastCF, 10000u);
    EXPECT_LE(uncrypted->now - lastCF, 10100u);
    EXPECT_EQ(s->encryptionState, wComSession_EncryptionState_NotEncrypted);
    EXPECT_EQ(s->encryptedChild, nullptr);
    // B may speak again before the next request is due, one second after Uncrypted. If its frames
    // were still dropped, the new exchange would get no answer.
    p.tapB.drop = nullptr;
    p.tapA.seen.clear();
    Test_LogCapture log;
    for (int i = 0; i < 100 && s->encryptionState != wComSession_EncryptionState_Established; i++)
        p.Tick(50);
    ASSERT_EQ(s->encryptionState, wComSession_EncryptionState_Established);
    std::vector<uint64_t> again = p.tapA.Times("Encrypt");
    ASSERT_FALSE(again.empty());
    EXPECT_GE(again[0] - uncrypted->now, 1000u);
    EXPECT_LE(again[0] - uncrypted->now, 1100u);
    EXPECT_NE(memcmp(firstKey, s->encryptedChild->sessionKey.key, 32), 0);
    // Only the second spawn is kept; the first went before the second was made.
    EXPECT_TRUE(log.contains("for tag match"));
    ASSERT_EQ(p.core->encryptedSpawns.count, 1);
    EXPECT_NE(p.Spawn(), first);
    int unspawned = -1, spawned = -1;
    for (size_t i = 0; i < p.coreEvents.entries.size(); i++) {
        const Events::Entry& e = p.coreEvents.entries[i];
        if (e.event == wComSession_Event_EncryptUnSpawned && e.data == first) unspawned = (int)i;
        if (e.event == wComSession_Event_NewEncryptSpawn && e.data == p.Spawn()) spawned = (int)i;
    }
    EXPECT_GE(unspawned, 0);
    // Released first, then replaced: an owner that tracks spawns through these events never sees
    // two for the same tag at once.
    EXPECT_LT(unspawned, spawned);

    // Destroying the initiator's session sends "EncryptRelease" in the clear.
    wComSession* second = p.Spawn();
    // Marks the end of the events so far, so that the release found below is surely the one caused
    // by destroying the session.
    size_t before = p.coreEvents.entries.size();
    wComDevice_DestroySession(p.a.device, s);
    p.Run(300);
    ASSERT_EQ(p.tapA.Count("EncryptRelease"), 1);
    for (const Tap::Seen& seen : p.tapA.seen)
        if (seen.method == "EncryptRelease") {
            EXPECT_EQ(seen.aes, 0);
        }
    EXPECT_EQ(p.core->encryptedSpawns.count, 0);
    bool released = false;
    for (size_t i = before; i < p.coreEvents.entries.size(); i++)
        released |= p.coreEvents.entries[i].event == wComSession_Event_EncryptUnSpawned &&
                    p.coreEvents.entries[i].data == second;
    EXPECT_TRUE(released);
    // Both released spawns disposed themselves at their next step: Core and its sub-session remain.
    EXPECT_EQ(p.b.device->sessions.count, 2);
}

TEST(wComSession, EncryptReleaseNamesTheFunctionOrTheTag) {
    // The function travels in every clear header; the tag only inside the
    // RSA-encrypted "Encrypt". So the function alone releases nothing for
    // anyone but an authenticated sender.
    struct Row {
        const char* name;
        bool taggedSpawn;
        bool rightFunction;
        int tag; // 0 none, 1 right, 2 wrong
        uint8_t version;
        bool signedRelease; // the release itself is authenticated
        bool released;
    } rows[] = {
        {"function and tag", true, true, 1, 1, false, true},
        {"tag", true, false, 1, 1, false, true},
        {"function alone", true, true, 0, 1, false, false},
        {"function alone, authenticated", true, true, 0, 1, true, false},
        {"function and wrong tag", true, true, 2, 1, false, false},
        {"wrong tag", true, false, 2, 1, false, false},
        {"neither", true, false, 0, 1, false, false},
        {"version 2", true, true, 1, 2, false, false},
        {"untagged spawn, function", false, true, 0, 1, false, false},
        {"untagged spawn, function, authenticated", false, true, 0, 1, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Duo p;
        uint8_t tag[16] = {9, 8, 7};
        Injected enc(ComMessage_Type_ServiceRequest, "Encrypt", p.idA, p.idB, p.core->function,
                     p.core->channel);
        // The marks stand for a signed request that was decrypted with RSA. The fourth is the
        // decryption mark, which the table of answer codes further down switches off in one row.
        enc.m.cryptography = {1, 1, 0, 1, 0, 0, 1};
        KeyRecord(enc, 32, 32, row.taggedSpawn ? tag : nullptr);
        wComSession_MessageReceived(p.core, &enc.m, p.now);
        ASSERT_EQ(p.core->encryptedSpawns.count, 1);
        Injected rel(ComMessage_Type_ServiceRequest, "EncryptRelease", p.idA, p.idB, p.core->function,
                     p.core->channel);
        if (row.signedRelease) rel.m.cryptography = {1, 1, 0, 0, 0, 0, 1};
        rel.Bytes({row.version});
        // The body is a version byte, the function as a typed value and, if given, a length byte
        // and the tag. The other function is a well-formed UUID that no spawn uses, so that row
        // fails on the comparison and not on reading the body.
        ComValue f = row.rightFunction ? p.Spawn()->function : Uuid(ID_C);
        Buffer_AddComValue(&rel.m.body, &f);
        if (row.tag) {
            rel.Bytes({16});
            for (int i = 0; i < 16; i++)
                rel.Bytes({(uint8_t)(row.tag == 1 ? tag[i] : tag[i] ^ 1)});
        }
        wComSession_MessageReceived(p.core, &rel.m, p.now);
        EXPECT_EQ(p.core->encryptedSpawns.count, row.released ? 0 : 1);
    }
}

TEST(wComSession, SpawnDropsTenSecondsAfterTheLastKeepAlive) {
    Duo p;
    wComSession* s = p.Established();
    wComSession* spawn = p.Spawn();
    // Running past ten seconds first shows that keep-alives do renew the spawn. If its age alone
    // counted, it would be gone before the drop begins.
    p.Run(12000); // past the first 10 s: the child's keep-alive comes every 2 s
    p.tapA.drop = [](const Frame&) { return true; };
    uint64_t lastCF = 0;
    for (const Tap::Seen& seen : p.tapA.seen)
        if (seen.method == "CF" && ComValue_Compare(&seen.function, &s->encryptedChild->function) == 0)
            lastCF = seen.now;
    ASSERT_GT(lastCF, 0u);
    Test_LogCapture log;
    for (int i = 0; i < 400 && p.core->encryptedSpawns.count; i++)
        p.Tick(50);
    EXPECT_EQ(p.core->encryptedSpawns.count, 0);
    ASSERT_TRUE(p.coreEvents.Has(wComSession_Event_EncryptUnSpawned));
    const Events::Entry goneEntry = p.coreEvents.LastOf(wComSession_Event_EncryptUnSpawned);
    const Events::Entry* gone = &goneEntry;
    EXPECT_EQ(gone->data, spawn);
    EXPECT_GE(gone->now - lastCF, 10000u);
    // The upper bound allows for the 50 ms ticks: the spawn notices the silence at its next step,
    // not at the exact millisecond.
    EXPECT_LE(gone->now - lastCF, 10100u);
    EXPECT_TRUE(log.contains("Spawed session"));
}

TEST(wComSession, KeyExchangeRetryTimes) {
    // No answer: the request ends at its 8 s timeout ("EncryptFailed") and the
    // next one starts 8 s after the previous one started.
    {
        SCOPED_TRACE("no reply");
        Duo p;
        p.tapB.drop = [](const Frame&) { return true; };
        wComSession* s = p.Initiator(true);
        std::vector<uint64_t> starts;
        int32_t last = s->encryptionState;
        for (int i = 0; i < 400; i++) {
            p.Tick(50);
            // Counts a start only when the state changes to Requesting. The state stays the same
            // over many ticks, and without last each tick would be taken for a new attempt.
            if (s->encryptionState == wComSession_EncryptionState_Requesting && last != s->encryptionState)
                starts.push_back(p.now);
            last = s->encryptionState;
        }
        ASSERT_GE(starts.size(), 2u);
        // The pause is measured from start to start, so a request that used up its whole 8 s is
        // followed by the next one almost at once.
        EXPECT_GE(starts[1] - starts[0], 8000u);
        EXPECT_LE(starts[1] - starts[0], 8200u);
        EXPECT_TRUE(p.aEvents.Has(wComSession_Event_EncryptFailed));
        EXPECT_EQ(p.core->encryptedSpawns.count >= 1, true); // B answered; its answers were lost
    }
    // The remote's public key record holds no key: nothing is sent, next try in 5 s.
    {
        SCOPED_TRACE("remote key missing");
        Duo p(true, true, true, false);
        wComSession* s = p.Initiator(true);
        p.Run(200);
        EXPECT_EQ(s->encryptionState, wComSession_EncryptionState_NotEncrypted);
        EXPECT_EQ(p.tapA.Count("Encrypt"), 0);
        // The attempt was made somewhere in the first 200 ms, so of the 5000 ms pause more than
        // 4700 must be left and never more than 5000.
        EXPECT_GT(s->nextKeyExchange, p.now + 4700);
        EXPECT_LE(s->nextKeyExchange, p.now + 5000);
    }
    // The responder lacks the initiator's public key: code 1, "RemoteMissingPublicKey",
    // then NotEncrypted at the end of the request.
    {
        SCOPED_TRACE("code 1");
        Duo p(true, true, false, true);
        wComSession* s = p.Initiator(true);
        p.Run(2000);
        EXPECT_EQ(p.aEvents.Count(wComSession_Event_RemoteMissingPublicKey), 1);
        EXPECT_EQ(p.core->encryptedSpawns.count, 0);
        // The refusal is reported early, but the request itself ends only with its time-out. Hence
        // up to ten more seconds of waiting for EncryptFailed.
        for (int i = 0; i < 200 && !p.aEvents.Has(wComSession_Event_EncryptFailed); i++)
            p.Tick(50);
        EXPECT_TRUE(p.aEvents.Has(wComSession_Event_EncryptFailed));
        EXPECT_EQ(s->encryptionState, wComSession_EncryptionState_NotEncrypted);
    }
}

TEST(wComSession, EncryptRequestsAreAnsweredWithTheirCodes) {
    uint8_t tag[16] = {1};
    struct Row {
        const char* name;
        uint8_t version, kind, keyLength;
        int keyBytes;
        const uint8_t* tag;
        bool decrypted;
        // The value 99 is a marker of this table and is not sent by anyone. Errors in the key part
        // are answered with a code, whereas an unknown version or kind, or a request that did not
        // come through RSA, gets no answer at all.
        int expected; // 99: no answer
    } rows[] = {
        {"accepted with tag", 1, 1, 32, 32, tag, true, 0},
        {"accepted without tag", 1, 1, 32, 32, nullptr, true, 0},
        {"key length 16", 1, 1, 16, 32, tag, true, -1},
        {"short key", 1, 1, 32, 10, nullptr, true, -2},
        {"version 2", 2, 1, 32, 32, tag, true, 99},
        {"kind 2", 1, 2, 32, 32, tag, true, 99},
        {"not RSA-decrypted", 1, 1, 32, 32, tag, false, 99},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Duo p;
        Test_LogCapture log;
        Injected in(ComMessage_Type_ServiceRequest, "Encrypt", p.idA, p.idB, p.core->function,
                    p.core->channel);
        in.m.cryptography = {1, 1, 0, row.decrypted ? (uint8_t)1 : (uint8_t)0, 0, 0, 1};
        // Written by hand instead of through KeyRecord, which fixes version and kind to 1.
        in.Bytes({row.version, row.kind, row.keyLength});
        in.Fill(0x42, row.keyBytes);
        if (row.tag) {
            in.Bytes({16});
            for (int i = 0; i < 16; i++)
                in.Bytes({row.tag[i]});
        }
        // Returns 1 in the silent cases too: the session has dealt with the request, and nobody
        // else should be offered it.
        EXPECT_EQ(wComSession_MessageReceived(p.core, &in.m, p.now), 1);
        p.Tick(50);
        const Tap::Seen* answer = nullptr;
        for (const Tap::Seen& seen : p.tapB.seen)
            if (seen.type == ComMessage_Type_ServiceResponse && seen.method == "Encrypt") answer = &seen;
        if (row.expected == 99) {
            EXPECT_EQ(answer, nullptr);
            EXPECT_EQ(p.core->encryptedSpawns.count, 0);
            if (!row.decrypted) {
                EXPECT_TRUE(log.contains("Warning! Received non RSA encrypted message!"));
            }
            continue;
        }
        ASSERT_NE(answer, nullptr);
        ASSERT_GE(answer->payload.size(), 1u);
        // The code travels as one byte, so -1 arrives as 0xFF and needs the signed cast before it
        // can be compared.
        EXPECT_EQ((int8_t)answer->payload[0], row.expected);
        EXPECT_EQ(p.core->encryptedSpawns.count, row.expected == 0 ? 1 : 0);
        if (row.expected == 0) {
            EXPECT_EQ(answer->payload.size(), 18u); // code, UUID type byte, 16 bytes
            EXPECT_EQ(p.Spawn()->tagValid, row.tag ? 1 : 0);
        }
    }
}

// ---- trust: the safe forms ----

TEST(wComSession, UnsignedEncryptIsRefusedUnlessAllowedAndThenOnlyDecrypted) {
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "default");
        Duo p(false, true, true, true); // A holds no private key: its request goes unsigned
        // Set after the rig is built and before the exchange starts, so the first request already
        // meets the chosen setting.
        Rig::AllowUnsigned(allowed);
        Test_LogCapture log;
        wComSession* s = p.Initiator(true);
        p.Run(2000);
        for (const Tap::Seen& seen : p.tapA.seen)
            if (seen.method == "Encrypt") {
                EXPECT_FALSE(seen.signedFlag);
            }
        if (!allowed) {
            EXPECT_TRUE(log.contains("refused"));
            EXPECT_EQ(p.core->encryptedSpawns.count, 0);
            EXPECT_NE(s->encryptionState, wComSession_EncryptionState_Established);
            // The responder refuses an unsigned request the same way it answers when it lacks the
            // public key, so the initiator reports the same event for both.
            EXPECT_EQ(p.aEvents.Count(wComSession_Event_RemoteMissingPublicKey), 1);
            continue;
        }
        ASSERT_EQ(s->encryptionState, wComSession_EncryptionState_Established);
        ASSERT_EQ(p.core->encryptedSpawns.count, 1);
        // An admitted unsigned exchange gives secrecy without identity: the spawn decrypts, but
        // neither it nor its parent counts the remote as validated. Handlers see this as decrypted
        // without authenticated.
        EXPECT_EQ(p.Spawn()->authenticated, 0);
        EXPECT_EQ(p.core->m_RemoteValidated, 0);
        Calls calls;
        for (int i = 0; i < 3; i++)
            p.Call(s, "STRING(Services)", ComMessage_Type_Request, "list", "{}", &calls);
        p.Run(500);
        EXPECT_EQ(p.subHandler.calls, 3);
        EXPECT_TRUE(p.subHandler.decrypted);
        EXPECT_FALSE(p.subHandler.authenticated);
        size_t first = log.text.find("decrypted only");
        ASSERT_NE(first, std::string::npos);
        // Three calls went through, yet the warning appears once, so a busy session does not fill
        // the log.
        EXPECT_EQ(log.text.find("decrypted only", first + 1), std::string::npos); // once
        EXPECT_NE(log.text.find("{WRN}"), std::string::npos);
    }
}

TEST(wComSession, OnlyAValidSignatureAuthenticates) {
    struct Row {
        const char* name;
        const char* signer; // key that signs (its record id is the signer id)
        int damage;         // 0 none, 1 a signature byte, 2 size byte 0, 3 size byte 255, 4 a body byte
        // Two outcomes are kept apart. A signature that does not verify leaves a message that is
        // still handled, but as a clear one. An impossible signature size means that the start of
        // the body cannot be found, so the message is dropped.
        bool handled, authenticated;
    } rows[] = {
        {"valid", ID_A, 0, true, true},
        {"signature damaged", ID_A, 1, true, false},
        {"body changed after signing", ID_A, 4, true, false},
        {"unknown signer", ID_C, 0, true, false},
        {"size byte 0", ID_A, 2, false, false},
        {"size byte 255", ID_A, 3, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Duo p;
        wComSession* s = p.Open(p.a, "STRING(Core)", "STRING(Services)", &p.idB);
        p.tapA.mutate = [&row](const Frame& f, uint8_t* frame, uint32_t payload) {
            if (!(f.m.type == ComMessage_Type_UnAck)) return;
            // The payload starts with the signer's id (16 bytes) and the size byte (at offset 16),
            // so offset 17 + 5 is the sixth byte of the signature.
            if (row.damage == 1) frame[payload + 17 + 5] ^= 0x01;
            if (row.damage == 2) frame[payload + 16] = 0;
            if (row.damage == 3) frame[payload + 16] = 255;
            // With a 128-byte signature the JSON starts at 145, and its byte 5 is the digit: '5'
            // (0x35) becomes '4' (0x34). The text still parses, so the handler runs and only the
            // missing authentication shows the change.
            if (row.damage == 4) frame[payload + 17 + 128 + 5] ^= 0x01; // {"n":5} -> {"n":4}
        };
        json_t* params = jansson_pack("{s:i}", "n", 5);
        ComMessage* m = nullptr;
        ASSERT_EQ(wComSession_CreateJSONMessage(s, nullptr, ComMessage_Type_UnAck, "set", params, &m), 0);
        jansson_decref(params);
        Test_LogCapture log;
        // The signing key is given explicitly and need not be the sender's, which makes the row
        // with C as signer possible. B holds no public key for C here, so it cannot verify that
        // signature.
        ASSERT_EQ(
            wComSession_SendSignedMessage(s, KeysOf(row.signer).privateKey, m, 1000, 1, nullptr, nullptr), 0);
        p.Tick(50);
        EXPECT_EQ(p.subHandler.calls, row.handled ? 1 : 0);
        EXPECT_EQ(p.subHandler.authenticated, row.authenticated);
        if (row.damage == 2 || row.damage == 3) {
            EXPECT_TRUE(log.contains("Invalid signature size"));
        }
    }
}

TEST(wComSession, ASignatureSpeaksOnlyForTheSenderItNames) {
    // B receives; C is a neighbour whose public key B holds.
    struct Row {
        const char* name;
        const char* signer;
        const char* src;
        bool authenticated;
    } rows[] = {
        {"signed by its sender", ID_A, ID_A, true},
        {"sent as A, signed by the neighbour C", ID_C, ID_A, false},
        {"sent as A, signed by the receiver's own key", ID_B, ID_A, false},
        {"sent as the receiver, signed by its own key", ID_B, ID_B, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Duo p;
        // Without C's public key the second row would fail as an unknown signer. With it the
        // signature verifies, and the row can only fail because signer and sender differ.
        p.Put(ID_C, false, true);
        Injected in(ComMessage_Type_UnAck, "set", Uuid(row.src), p.idB, p.sub->function, p.sub->channel);
        json_t* params = jansson_pack("{s:s}", "name", "x");
        ComMessage_SetJSON(&in.m, params);
        jansson_decref(params);
        in.m.content = ComMessage_Content_JSON;
        // Signed after the JSON is in place, since the prefix goes in front of the finished body
        // and the signature covers what is there at that moment.
        SignInjected(in, KeysOf(row.signer).privateKey);
        EXPECT_EQ(wComSession_MessageReceived(p.core, &in.m, p.now), 1);
        EXPECT_EQ(p.subHandler.calls, 1); // handled as a clear call when not authenticated
        EXPECT_EQ(p.subHandler.authenticated, row.authenticated);
        // The signer id is available only for an authenticated message, so code that asks for it
        // needs no second check of the mark.
        EXPECT_EQ(wComSession_GetSignerId(&in.m) != nullptr, row.authenticated);
    }
}

TEST(wComSession, EncryptSignedWithAnotherPartysKeyMakesNoAuthenticatedSpawn) {
    for (bool neighboursKey : {false, true}) {
        SCOPED_TRACE(neighboursKey ? "A signs with C's key" : "A signs with its own key");
        Duo p;
        p.Put(ID_C, false, true);
        // A's key store hands A the private key of C: its "Encrypt" carries C's signature.
        if (neighboursKey) {
            ASSERT_EQ(wComKeyTable_Remove(&p.keys, ID_A), 0);
            ASSERT_EQ(wComKeyTable_CopyPair(&p.keys, ID_A, KeysOf(ID_C).privateKey, KeysOf(ID_A).publicKey), 0);
            wComKeyTable_Entry* entry = nullptr;
            ASSERT_EQ(wComKeyTable_Get(&p.keys, ID_A, &entry), 0);
            // The id of the private key record is what a signature names as its signer. With C's
            // id the request carries a valid signature of C while its source still says A, and
            // that mismatch is what B must notice.
            entry->privateKey->id = KeysOf(ID_C).privateKey->id;
        }
        wComSession* s = p.Initiator(true);
        p.Run(2000);
        if (!neighboursKey) {
            ASSERT_EQ(s->encryptionState, wComSession_EncryptionState_Established);
            ASSERT_EQ(p.core->encryptedSpawns.count, 1);
            EXPECT_EQ(p.Spawn()->authenticated, 1);
            continue;
        }
        bool signedByC = false;
        // The first 16 payload bytes of a signed message are the signer's id. This check makes
        // sure that the case was really produced, so the refusal below is not due to something
        // else.
        for (const Tap::Seen& seen : p.tapA.seen)
            if (seen.method == "Encrypt" && seen.payload.size() > 16)
                signedByC |= memcmp(seen.payload.data(), KeysOf(ID_C).privateKey->id.data, 16) == 0;
        EXPECT_TRUE(signedByC);
        EXPECT_EQ(p.core->encryptedSpawns.count, 0);
        EXPECT_NE(s->encryptionState, wComSession_EncryptionState_Established);
        // At least one and not exactly one: the initiator keeps trying, and each attempt may be
        // refused again within the run.
        EXPECT_GE(p.aEvents.Count(wComSession_Event_RemoteMissingPublicKey), 1);
    }
}

namespace {
// The frames A sent with this method, in order (network header and body).
struct Recorder {
    std::vector<std::vector<uint8_t>> frames;
    const char* method = nullptr;
    uint32_t type = 0; // or a message type
    // Looks at the frames A sends and keeps copies of those that match by method or by type. It
    // returns 0 and leaves the frame alone, so the exchange goes on as usual.
    static int Hook(void* context, uint8_t* frame, uint32_t length, uint64_t) {
        Recorder* r = (Recorder*)context;
        Frame f(frame, length);
        if (f.ok && ((r->method && f.Is(r->method)) || (r->type && f.m.type == r->type)))
            r->frames.emplace_back(frame, frame + length);
        return 0;
    }
};
} // namespace

TEST(wComSession, AReplayedEncryptLeavesTheLiveSessionAlone) {
    Duo p;
    Recorder sent;
    sent.method = "Encrypt";
    // Connected before the exchange, because the request to be repeated later is the very one that
    // creates the first spawn.
    p.a.tap = Recorder::Hook;
    p.a.tapContext = &sent;
    wComSession* s = p.Established();
    ASSERT_FALSE(sent.frames.empty());
    wComSession* live = p.Spawn();
    p.subHandler.reply = "[]";
    Test_LogCapture log;

    // A copy of the request that made the live spawn, once at once and once after it went.
    ASSERT_GE(wComPeer_GiveFrame(&p.b, sent.frames[0].data(), (uint32_t)sent.frames[0].size(), p.now), 0);
    p.Run(200);
    ASSERT_EQ(p.core->encryptedSpawns.count, 1);
    // The repeated request carries the tag of the live spawn, and a new request with that tag
    // would replace it. The pointer being the same and no unspawn event show that the repeat was
    // recognised before the tag was acted on.
    EXPECT_EQ(p.Spawn(), live);
    EXPECT_EQ(p.coreEvents.Count(wComSession_Event_EncryptUnSpawned), 0);
    Calls calls;
    p.Call(s, "STRING(Services)", ComMessage_Type_Request, "list", "{}", &calls);
    p.Run(300);
    EXPECT_EQ(p.subHandler.calls, 1);
    EXPECT_TRUE(p.subHandler.authenticated);
    ASSERT_NE(calls.Find(ComMessage_Event_RESPONSE), nullptr);

    // A genuine new exchange (the child timed out, a new key, the same tag) replaces the spawn.
    p.tapB.drop = [](const Frame&) { return true; };
    // With B silent, A's child runs out after ten seconds and A starts a real second exchange.
    // Same tag, new key: this one has to replace the spawn.
    for (int i = 0; i < 400 && !p.aEvents.Has(wComSession_Event_Uncrypted); i++)
        p.Tick(50);
    p.tapB.drop = nullptr;
    for (int i = 0; i < 100 && s->encryptionState != wComSession_EncryptionState_Established; i++)
        p.Tick(50);
    ASSERT_EQ(s->encryptionState, wComSession_EncryptionState_Established);
    ASSERT_EQ(p.core->encryptedSpawns.count, 1);
    wComSession* renewed = p.Spawn();
    EXPECT_NE(renewed, live);

    // The first request again, now that its spawn is gone: refused, nothing released.
    size_t unspawned = p.coreEvents.Count(wComSession_Event_EncryptUnSpawned);
    // The key of the first request must be remembered apart from its spawn, which no longer
    // exists. Otherwise the old request would look new, match the tag and release the renewed
    // spawn.
    ASSERT_GE(wComPeer_GiveFrame(&p.b, sent.frames[0].data(), (uint32_t)sent.frames[0].size(), p.now), 0);
    p.Run(200);
    EXPECT_TRUE(log.contains("repeats a key taken before"));
    ASSERT_EQ(p.core->encryptedSpawns.count, 1);
    EXPECT_EQ(p.Spawn(), renewed);
    EXPECT_EQ((size_t)p.coreEvents.Count(wComSession_Event_EncryptUnSpawned), unspawned);
    EXPECT_EQ(s->encryptionState, wComSession_EncryptionState_Established);
}

TEST(wComSession, ACopyOfAnEncryptedCallIsNotAuthenticated) {
    Duo p;
    Recorder sent;
    sent.type = ComMessage_Type_Request;
    wComSession* s = p.Established();
    p.a.tap = Recorder::Hook;
    p.a.tapContext = &sent;
    Calls calls;
    p.Call(s, "STRING(Services)", ComMessage_Type_Request, "write", "{\"n\":1}", &calls);
    p.Run(300);
    // Exactly one frame, so frames[0] is certainly the genuine call that was handled above.
    ASSERT_EQ(sent.frames.size(), 1u);
    EXPECT_EQ(p.subHandler.calls, 1);
    EXPECT_TRUE(p.subHandler.authenticated); // the genuine call

    // The same frame again: handled as a clear call would be, never as from A.
    struct Row {
        const char* name;
        int change; // 0 the copy as it was; 1 its ciphertext under another IV
    } rows[] = {{"the same bytes", 0}, {"the ciphertext under a changed IV", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> copy = sent.frames[0];
        Frame f(copy.data(), (uint32_t)copy.size());
        ASSERT_TRUE(f.ok);
        // The offset of the body within the frame, taken from the parsed header. The IV is at its
        // start, so payload + 5 is byte 5 of the IV.
        uint32_t payload = (uint32_t)(f.m.body.readPtr - f.bytes);
        if (row.change == 1) copy[payload + 5] ^= 0x01; // {"n":1} reads {"n":0}
        int before = p.subHandler.calls;
        // Set to true first, so the false expected below can only come from the handler having run
        // and read the mark of the copy.
        p.subHandler.authenticated = true;
        ASSERT_GE(wComPeer_GiveFrame(&p.b, copy.data(), (uint32_t)copy.size(), p.now), 0);
        p.Run(200);
        EXPECT_EQ(p.subHandler.calls, before + 1);
        EXPECT_FALSE(p.subHandler.authenticated);
        // The copy still decrypts and is delivered. What it loses is the authenticated mark, so a
        // handler that needs to know the sender has to check that mark and not the decrypted one.
        EXPECT_TRUE(p.subHandler.decrypted);
    }
    // The session goes on: a new call (a new IV) is A's again.
    p.Call(s, "STRING(Services)", ComMessage_Type_Request, "write", "{\"n\":2}", &calls);
    p.Run(300);
    EXPECT_TRUE(p.subHandler.authenticated);
    EXPECT_EQ(p.subHandler.params, "{\"n\":2}");
}

TEST(wComSession, AnEncryptedSessionWhoseCopyMemoryIsFullIsReleasedAndRenewed) {
    Duo p;
    wComSession* s = p.Established();
    wComSession* spawn = p.Spawn();
    // Near the end of its memory: it stops its keep-alive, so A's child times out and re-keys.
    spawn->replay.messages = wComReplayGuard_RETIRE - 1;
    Calls calls;
    p.Call(s, "STRING(Services)", ComMessage_Type_Request, "list", "{}", &calls);
    p.Run(300);
    // Retiring is a soft stage: the spawn goes on serving calls but no longer renews A's child,
    // which gives A time to agree on a new key before the memory is full.
    EXPECT_EQ(spawn->retiring, 1);
    spawn->replay.messages = wComReplayGuard_MESSAGES - 1;
    p.Call(s, "STRING(Services)", ComMessage_Type_Request, "list", "{}", &calls);
    p.Run(300);
    // The call that filled the memory was still handled; the spawn went after it, not instead of
    // it.
    EXPECT_EQ(p.subHandler.calls, 2);
    EXPECT_TRUE(p.coreEvents.Has(wComSession_Event_EncryptUnSpawned)); // full: it went
    // Compares the pointer without following it, since the spawn may already be disposed.
    EXPECT_EQ(LinkedList_IndexOf(&p.core->encryptedSpawns, spawn), -1);
    // A notices nothing until its child has gone ten seconds without a keep-alive, then starts
    // again a second later. The loop allows twenty seconds for both.
    for (int i = 0; i < 400 && p.core->encryptedSpawns.count == 0; i++)
        p.Tick(50);
    ASSERT_EQ(p.core->encryptedSpawns.count, 1); // A agreed on a new key
    for (int i = 0; i < 100 && s->encryptionState != wComSession_EncryptionState_Established; i++)
        p.Tick(50);
    p.Call(s, "STRING(Services)", ComMessage_Type_Request, "list", "{}", &calls);
    p.Run(300);
    EXPECT_EQ(p.subHandler.calls, 3);
    EXPECT_TRUE(p.subHandler.authenticated);
}

TEST(wComSession, ADecryptedBodyThatDoesNotReadAsItsContentIsRefused) {
    // No MAC guards the ciphertext: a flipped IV bit flips the same bit of the first plaintext byte.
    struct Row {
        const char* name;
        uint8_t flip; // of the first IV byte; 0: none
        // The flips are applied to '{' (0x7B): with 0x01 it reads 'z' (0x7A), with 0x40 ';'
        // (0x3B). Neither can begin the JSON object that the message claims to hold.
        bool handled;
    } rows[] = {{"unaltered", 0, true}, {"'{' made 'z'", 0x01, false}, {"'{' made ';'", 0x40, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Duo p;
        wComSession* s = p.Established();
        p.tapA.mutate = [&row](const Frame& f, uint8_t* frame, uint32_t payload) {
            // The payload of an encrypted message starts with the IV, so frame[payload] is its
            // first byte. A flip of 0 changes nothing and serves as the control row.
            if (f.m.type == ComMessage_Type_Request && f.m.cryptography.AES_Encrypted) frame[payload] ^= row.flip;
        };
        p.coreHandler.calls = 0;
        Test_LogCapture log;
        Calls calls;
        p.Call(s, "STRING(Services)", ComMessage_Type_Request, "write", "{\"n\":1}", &calls);
        p.Run(300);
        EXPECT_EQ(p.subHandler.calls, row.handled ? 1 : 0);
        // A clear message that fails to parse falls through to the message hook. A decrypted one
        // must not, so the parent's hook has to stay silent as well.
        EXPECT_EQ(p.coreHandler.calls, 0); // not handed up another way either
        if (!row.handled) {
            EXPECT_TRUE(log.contains("does not read as its content"));
        }
    }
}

namespace {
// A private key record of A's key under another id (a signer the store does not know).
ComPrivateKey* Alias(const char* id) {
    ComPrivateKey* record = nullptr;
    EXPECT_GE(ComPrivateKey_InitializePtr(nullptr, &record), 0);
    ComPrivateKey* source = KeysOf(ID_A).privateKey;
    uuid_Parse(&record->id, id);
    record->sizeIndex = source->sizeIndex;
    record->keyLength = source->keyLength;
    memcpy(record->key, source->key, sizeof record->key);
    // Marked as unlocked so that SignInjected can use the copied key at once.
    record->lockType = COMPRIVATEKEY_LOCK_UNLOCKED;
    return record;
}
} // namespace

TEST(wComSession, UnknownSignersAreFollowedAtMost32AtATime) {
    Duo p;
    wComKeyTable_Entry* entry = nullptr;
    uint32_t createdBefore = p.keys.created;
    std::vector<std::string> ids;
    // Forty different signers are eight more than may be waited for. The messages beyond the limit
    // are still handled, as clear ones, but create no entry in the key table.
    for (int i = 0; i < 40; i++) {
        uuid id;
        uuid_Generate(&id);
        ids.push_back(id.text);
        ComPrivateKey* alias = Alias(id.text);
        // Signed as a Request on B's side directly (the wire adds nothing here).
        Injected in(ComMessage_Type_UnAck, "set", Uuid(id.text), p.idB, p.sub->function, p.sub->channel);
        ComMessage_SetJSON(&in.m, nullptr);
        SignInjected(in, alias);
        ComPrivateKey_DisposePtr(&alias);
        EXPECT_EQ(wComSession_MessageReceived(p.core, &in.m, p.now), 1);
        EXPECT_FALSE(p.subHandler.authenticated);
    }
    EXPECT_EQ(p.subHandler.calls, 40);
    EXPECT_EQ(p.keys.created - createdBefore, (uint32_t)wComSession_MAX_PENDING_KEYS);
    EXPECT_EQ(wComSession_PendingKeyCount(), wComSession_MAX_PENDING_KEYS);
    // Returns 1 for an id without an entry. Index 35 is past the first 32 signers, so no entry was
    // made for it.
    EXPECT_EQ(wComKeyTable_Get(&p.keys, ids[35].c_str(), &entry), 1); // never followed

    // When a pending key arrives it counts again, and its entry is freed.
    ASSERT_EQ(wComKeyTable_SetPublic(&p.keys, ids[0].c_str(), KeysOf(ID_A).publicKey), 0);
    // After the waiting time the pending ones are let go, making room again.
    p.now += wComSession_PENDING_KEY_MS;
    uuid fresh;
    uuid_Generate(&fresh);
    Injected in(ComMessage_Type_UnAck, "set", Uuid(fresh.text), p.idB, p.sub->function, p.sub->channel);
    // The body has the shape of a signed one, 16 id bytes, a size of 128 and 128 signature bytes,
    // with a signature that does not matter. The signer's id is copied over the first 16 bytes
    // afterwards. An unknown signer is enough to set off the clearing of overdue entries.
    in.Fill(0, 16);
    in.Bytes({128});
    in.Fill(0, 128);
    memcpy(in.m.body.data, fresh.data, 16);
    in.m.cryptography.RSA_Signed = 1;
    wComSession_MessageReceived(p.core, &in.m, p.now);
    // All 32 were due, but the one whose key arrived stays in the table, which leaves 31 to
    // remove. The new signer is then the only one pending.
    EXPECT_EQ(p.keys.removed, (uint32_t)wComSession_MAX_PENDING_KEYS - 1);
    EXPECT_EQ(wComKeyTable_Get(&p.keys, ids[0].c_str(), &entry), 0); // its key arrived: kept
    EXPECT_EQ(wComSession_PendingKeyCount(), 1);
}

TEST(wComSession, EncryptedSpawnsAreCapped) {
    Duo p;
    uint8_t keys = 0; // every request offers a new key, as a genuine initiator does
    auto request = [&](const ComValue& src, uint8_t n) {
        Injected in(ComMessage_Type_ServiceRequest, "Encrypt", src, p.idB, p.core->function, p.core->channel);
        in.m.cryptography = {1, 1, 0, 1, 0, 0, 1};
        uint8_t tag[16] = {n, 0x5A};
        // The key byte changes with each request because a key taken before is refused as a
        // repeat, and such a request would make no spawn to count.
        KeyRecord(in, 32, 32, tag, ++keys);
        wComSession_MessageReceived(p.core, &in.m, p.now);
    };
    std::vector<wComSession*> fromA;
    for (uint8_t i = 0; i < 10; i++) {
        request(p.idA, i);
        fromA.push_back((wComSession*)LinkedList_GetLast(&p.core->encryptedSpawns));
    }
    EXPECT_EQ(p.core->encryptedSpawns.count, wComSession_MAX_SPAWNS_PER_REMOTE);
    // Ten requests against a limit of eight per remote: the two oldest of the same remote are
    // released, and the newest are kept.
    EXPECT_EQ(p.coreEvents.Count(wComSession_Event_EncryptUnSpawned), 2);
    EXPECT_EQ(LinkedList_IndexOf(&p.core->encryptedSpawns, fromA[0]), -1); // the oldest went
    EXPECT_EQ(LinkedList_IndexOf(&p.core->encryptedSpawns, fromA[1]), -1);
    EXPECT_EQ(LinkedList_GetFirst(&p.core->encryptedSpawns), fromA[2]);

    // Eight more remotes with eight spawns each make 64, and with A's eight that is 72 against a
    // limit of 64 in all. The eight oldest are released, and those are the ones of A. The remotes
    // reuse the same tags, and the counts show that a tag matches only within its own remote.
    for (uint8_t r = 1; r <= 8; r++) {
        uuid id;
        uuid_Generate(&id);
        ComValue src = Uuid(id.text);
        for (uint8_t i = 0; i < 8; i++)
            request(src, i);
    }
    EXPECT_EQ(p.core->encryptedSpawns.count, wComSession_MAX_SPAWNS);
    EXPECT_EQ(LinkedList_IndexOf(&p.core->encryptedSpawns, fromA[2]), -1); // oldest of all released
    EXPECT_EQ(p.coreEvents.Count(wComSession_Event_EncryptUnSpawned), 2 + 8);
    // Releasing a spawn takes it off the list, but it is disposed at its next step. This run lets
    // that happen while the rig is still whole.
    p.Run(300); // the released spawns dispose themselves
}

TEST(wComSession, AnUnauthenticatedEncryptNeverPushesOutAnAuthenticatedSpawn) {
    Duo p;
    Rig::AllowUnsigned(true);
    uint8_t keys = 0;
    auto request = [&](const ComValue& src, bool authenticated) {
        Injected in(ComMessage_Type_ServiceRequest, "Encrypt", src, p.idB, p.core->function, p.core->channel);
        in.m.cryptography = authenticated ? ComMessage_Cryptography{1, 1, 0, 1, 0, 0, 1}
                                          : ComMessage_Cryptography{0, 0, 0, 1, 0, 0, 0};
        uint8_t tag[16] = {++keys, 0x77};
        KeyRecord(in, 32, 32, tag, keys);
        wComSession_MessageReceived(p.core, &in.m, p.now);
        // Returns whatever is last in the list. After a refused request that is an older spawn, so
        // the result is used only for requests that are expected to succeed.
        return (wComSession*)LinkedList_GetLast(&p.core->encryptedSpawns);
    };
    // Per remote: A's eight authenticated sessions stay for an unsigned ninth.
    std::vector<wComSession*> fromA;
    for (int i = 0; i < wComSession_MAX_SPAWNS_PER_REMOTE; i++)
        fromA.push_back(request(p.idA, true));
    Test_LogCapture log;
    // The ninth for this remote. All eight in its way are authenticated, so it is turned down,
    // whereas the signed request that follows makes room by releasing the oldest.
    request(p.idA, false);
    EXPECT_TRUE(log.contains("no room beside authenticated sessions"));
    EXPECT_EQ(p.core->encryptedSpawns.count, wComSession_MAX_SPAWNS_PER_REMOTE);
    EXPECT_EQ(LinkedList_GetFirst(&p.core->encryptedSpawns), fromA[0]);
    // An unsigned one pushes out an unsigned one; a signed one the oldest signed.
    request(p.idA, true); // fromA[0] goes
    EXPECT_EQ(LinkedList_IndexOf(&p.core->encryptedSpawns, fromA[0]), -1);

    // In all: 64 authenticated sessions of many remotes stay for an unsigned request of a new one.
    while (p.core->encryptedSpawns.count < wComSession_MAX_SPAWNS) {
        uuid id;
        uuid_Generate(&id);
        // Seven per remote stays below the limit of eight, so filling up to the total never
        // releases anything by the other rule.
        for (int i = 0; i < 7 && p.core->encryptedSpawns.count < wComSession_MAX_SPAWNS; i++)
            request(Uuid(id.text), true);
    }
    wComSession* oldest = (wComSession*)LinkedList_GetFirst(&p.core->encryptedSpawns);
    uuid stranger;
    uuid_Generate(&stranger);
    // This remote has no spawn yet, so its own limit is not involved, and only the total can turn
    // the request down.
    request(Uuid(stranger.text), false);
    EXPECT_EQ(p.core->encryptedSpawns.count, wComSession_MAX_SPAWNS);
    EXPECT_EQ(LinkedList_GetFirst(&p.core->encryptedSpawns), oldest);
    request(Uuid(stranger.text), true);
    EXPECT_EQ(LinkedList_IndexOf(&p.core->encryptedSpawns, oldest), -1);
    p.Run(300);
}

TEST(wComSession, ReplyToAnEncryptedCallNeverLeavesInTheClear) {
    Duo p;
    wComSession* s = p.Established();
    ComMessage* late = nullptr;
    // The handler prepares a reply during the call but keeps it in late. It returns code 0 without
    // data, so the session sends nothing on its own and the answer is still open when the spawn
    // goes.
    p.subHandler.also = [&](wComSession* sub, ComMessage* request) {
        json_t* ok = jansson_pack("{s:i}", "code", 0);
        EXPECT_EQ(wComSession_CreateReponseJSONMessage(sub, ok, request, &late), 0);
        jansson_decref(ok);
    };
    Calls calls;
    p.Call(s, "STRING(Services)", ComMessage_Type_Request, "slow", "{}", &calls);
    p.Run(200);
    ASSERT_NE(late, nullptr);
    // The spawn goes before the handler answers.
    wComDevice_DestroySession(p.a.device, s);
    p.Run(300);
    ASSERT_EQ(p.core->encryptedSpawns.count, 0);
    Test_LogCapture log;
    // The reply remembers that its request came encrypted. With the spawn gone there is no key for
    // it, so sending fails with -1 instead of falling back to clear text.
    EXPECT_EQ(wComSession_SendMessage(p.sub, late, 2000, 1, nullptr, nullptr), -1);
    EXPECT_TRUE(log.contains("Reply to an encrypted request not sent"));
    // A send that failed leaves the message with the caller, who has to destroy it.
    wComSession_DestroyMessage(p.sub, late);
    p.Run(200);
    EXPECT_EQ(p.Responses(), 0);
}

TEST(wComSession, RemoveCallbacksReachesThePendingMessages) {
    Duo p;
    wComSession* s = p.Established();
    p.tapB.drop = [](const Frame&) { return true; };
    Calls calls;
    p.Call(s, "STRING(Services)", ComMessage_Type_Request, "list", "{}", &calls);
    // The callbacks are found by their context, here the address of calls. Afterwards calls could
    // go out of scope even though the message is still queued.
    wComSession_RemoveCallbacks(s, &calls);
    // Longer than the 4000 ms time-out of the call, so the time-out and the removal both happen in
    // this run and would be recorded if a callback were left.
    p.Run(5000);
    EXPECT_TRUE(calls.entries.empty());
}

TEST(wComSession, ASessionOutlivingItsDeviceGetsNoLaterEvents) {
    Duo p;
    p.tapB.drop = [](const Frame&) { return true; };
    wComSession* s = p.Initiator(true);
    p.Run(300);
    ASSERT_EQ(s->encryptionState, wComSession_EncryptionState_Requesting); // its request waits in the queue
    wComTransport_RemoveDevice(&p.a.transport, &p.a.device);
    p.Run(100);
    // Removing the device clears the session's pointer to it and leaves the session to its owner,
    // who disposes it below.
    EXPECT_EQ(s->device, nullptr);
    wComSession_Dispose(s); // its owner lets it go; the request's timeout comes later
    // Ten seconds cover the 8 s time-out of the key request. If its callback still pointed at the
    // disposed session, it would be called within this run.
    p.Run(10000);           // (the sanitizers catch a late event)
}
