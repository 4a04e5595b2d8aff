// Tests of the wCom device with fake sessions behind the session hook table:
// the "Discover" answer byte for byte, dispatch by function, channel and the
// AES flag, the fair outgoing round, the whole/segmented threshold, session
// bookkeeping and the "Sign" hand-off.
#include "TransportRig.h"

#include "Libs/jansson.h"
#include "Libs/uuid.h"
#include "core/OrmuCore.h"
#include "wcom/wComSegmentSender.h"

#include <memory>
#include <string>
#include <vector>

using namespace rig;
using Strings = std::vector<std::string>;

namespace {

struct FakeSession {
    wComDevice* device = nullptr;
    uuid id;
    ComValue function, channel, remote;
    std::string tag;
    int pending = 0;
    int works = 0;
    int keepAlives = 0;
    bool detached = false;
    bool disposed = false;
    bool disposeInWork = false;
    std::vector<std::string> got;
};

std::vector<std::unique_ptr<FakeSession>> g_fakes;
int g_signCalls = 0;
int g_signResult = 0;

FakeSession* F(wComSession* s) {
    return reinterpret_cast<FakeSession*>(s);
}

const wComDevice_SessionHooks kFakeHooks = {
    .create = [](wComDevice* device, const char* uuidText, const ComValue* function, const ComValue* channel,
                 const ComValue* remote, wComSession** out) -> int {
        auto fake = std::make_unique<FakeSession>();
        fake->device = device;
        if (uuidText) uuid_Parse(&fake->id, uuidText);
        if (function) fake->function = *function;
        if (channel) fake->channel = *channel;
        if (remote) fake->remote = *remote;
        *out = reinterpret_cast<wComSession*>(fake.get());
        g_fakes.push_back(std::move(fake));
        return 0;
    },
    .dispose =
        [](wComSession* s) {
            F(s)->disposed = true;
            if (F(s)->device) wComDevice_RemoveSession(F(s)->device, s);
        },
    .work =
        [](wComSession* s, uint64_t) {
            F(s)->works++;
            if (F(s)->disposeInWork) kFakeHooks.dispose(s);
        },
    .next = [](wComSession* s, ComMessage* m, uint64_t) -> int {
        if (!F(s)->pending) return 0;
        F(s)->pending--;
        m->type = ComMessage_Type_UnAck;
        Buffer_AddString(&m->body, F(s)->tag.c_str());
        return 1;
    },
    .received = [](wComSession* s, ComMessage* m, uint64_t) -> int {
        F(s)->got.push_back(ComMessage_Type_ToString(m->type));
        return 0; // the device counts the message taken whatever the session says
    },
    .identity =
        [](wComSession* s, wComDevice_SessionIdentity* out) {
            out->sessionId = &F(s)->id;
            out->function = &F(s)->function;
            out->channel = &F(s)->channel;
            out->remoteId = &F(s)->remote;
        },
    .detach =
        [](wComSession* s) {
            F(s)->detached = true;
            F(s)->device = nullptr;
        },
    .keepAliveNow = [](wComSession* s) { F(s)->keepAlives++; },
    .sign = [](wComDevice*, ComMessage*, uint64_t) -> int {
        g_signCalls++;
        return g_signResult;
    },
};

struct Hook {
    int calls = 0;
    int result = 1;
    int pending = 0;
    static int Received(void* context, ComMessage*, uint64_t) {
        Hook* self = (Hook*)context;
        self->calls++;
        return self->result;
    }
    static int Next(void* context, ComMessage* m, uint64_t) {
        Hook* self = (Hook*)context;
        if (!self->pending) return 0;
        self->pending--;
        Buffer_AddString(&m->body, "own");
        return 1;
    }
};

class wComDeviceTest : public ::testing::Test {
  protected:
    Wire wire;
    wComDevice* device = nullptr;
    ComValue id = V("UUID(11111111-2222-3333-4444-555555555555)");
    ComValue net = V("STRING(net)");

    void SetUp() override {
        g_fakes.clear();
        g_signCalls = 0;
        g_signResult = 0;
        wComDevice_SetSessionHooks(&kFakeHooks);
        ASSERT_EQ(0, wComTransport_CreateDevice(&wire.a, &id, &net, &device));
    }
    void TearDown() override { wComDevice_SetSessionHooks(nullptr); }

    FakeSession* Open(const char* uuidText, const char* function, const char* channel, const char* remote,
                      const char* tag = "") {
        ComValue f = function ? V(function) : ComValue{}, c = channel ? V(channel) : ComValue{},
                 r = remote ? V(remote) : ComValue{};
        wComSession* s = nullptr;
        EXPECT_EQ(0, wComDevice_CreateSession(device, uuidText, &f, &c, &r, &s));
        F(s)->tag = tag;
        return F(s);
    }
    ComMessage* LastQueued() {
        return wire.a.queue.count ? (ComMessage*)LinkedList_GetLast(&wire.a.queue) : nullptr;
    }
};

struct Incoming {
    ComMessage m;
    Incoming(uint32_t type, const char* function, const char* channel, bool aes = false) {
        ComMessage_Initialize(&m, type, 16);
        m.src = V("STRING(peer)");
        if (function) m.function = V(function);
        if (channel) m.channel = V(channel);
        m.cryptography.AES_Encrypted = aes;
    }
    ~Incoming() { ComMessage_Dispose(&m); }
};

} // namespace

TEST_F(wComDeviceTest, DiscoverIsAnsweredWithTheDeviceAndItsVisibleSessions) {
    json_t* saved = g_OrmuCore.config;
    json_t* config = jansson_object();
    jansson_object_set_new(config, "name", jansson_string("Hall"));
    jansson_object_set_new(config, "area", jansson_integer(4));
    g_OrmuCore.config = config;

    Open("aaaaaaaa-0000-0000-0000-000000000001", "STRING(Core)", nullptr, nullptr);
    Open("aaaaaaaa-0000-0000-0000-000000000002", "STRING(Core)", "STRING(x)", "STRING(stranger)");
    Open("aaaaaaaa-0000-0000-0000-000000000003", "UI8(7)", "STRING(Replay)", "STRING(peer)");

    Incoming request(ComMessage_Type_ServiceRequest, nullptr, nullptr);
    ComMessage_SetMethodString(&request.m, "Discover");
    request.m.dst = id;
    EXPECT_EQ(0, wComDevice_MessageReceived(device, &request.m, 0))
        << "a service request nobody takes gives 0";
    ComMessage* answer = LastQueued();
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(ComMessage_Type_ServiceResponse, answer->type);
    EXPECT_EQ(ComMessage_State_ENQUEUED, answer->state);
    EXPECT_EQ(1000u, answer->timeout);
    EXPECT_EQ(0u, answer->resendLimit);
    EXPECT_EQ("STRING(peer)", Str(answer->dst));
    EXPECT_EQ(Str(id), Str(answer->src));

    Buffer expected;
    Buffer_Allocate(&expected, 64, 1);
    Buffer_AddUInt8(&expected, 1);
    Buffer_AddBuffer(&expected, id.content, 16);
    Buffer_AddString(&expected, "Hall");
    Buffer_AddString(&expected, "4");
    for (const FakeSession* s : {g_fakes[0].get(), g_fakes[2].get()}) {
        ComValue f = s->function, c = s->channel;
        Buffer_AddBuffer(&expected, s->id.data, 16);
        Buffer_AddComValue(&expected, &f);
        Buffer_AddComValue(&expected, &c);
    }
    EXPECT_EQ(std::vector<uint8_t>(expected.data, expected.data + expected.length), BodyOf(answer));
    Buffer_Free(&expected);

    // Unset settings give empty texts; no sessions, nothing after them.
    g_OrmuCore.config = nullptr;
    wComDevice* bare = nullptr;
    ComValue bareId = V("STRING(bare)");
    ASSERT_EQ(0, wComTransport_CreateDevice(&wire.a, &bareId, nullptr, &bare));
    wComDevice_MessageReceived(bare, &request.m, 0);
    std::vector<uint8_t> bareBody(1 + 16 + 2, 0);
    bareBody[0] = 1;
    EXPECT_EQ(bareBody, BodyOf(LastQueued())) << "an ID that is not a UUID gives 16 zero bytes";

    g_OrmuCore.config = saved;
    jansson_decref(config);
}

TEST_F(wComDeviceTest, DispatchByFunctionChannelAndTheAesFlag) {
    FakeSession* s1 = Open(nullptr, "STRING(F)", "STRING(C1)", nullptr);
    FakeSession* s2 = Open(nullptr, "STRING(F)", nullptr, nullptr);
    FakeSession* s3 = Open(nullptr, "STRING(G)", "STRING(C2)", nullptr);
    Hook hook;
    ComMessage_FuncOut_Set(&device->hooks, &hook, nullptr, Hook::Received, nullptr);
    struct Row {
        const char* name;
        uint32_t type;
        const char* function;
        const char* channel;
        bool aes;
        FakeSession* to; // null: nobody
        int hookCalls;
        int result;
    } rows[] = {
        {"function and channel", ComMessage_Type_Request, "STRING(F)", "STRING(C1)", false, s1, 0, 1},
        {"AES to the channel-less session of the function", ComMessage_Type_Request, "STRING(F)",
         "STRING(C9)", true, s2, 0, 1},
        {"without AES nobody takes an unknown channel", ComMessage_Type_Request, "STRING(F)", "STRING(C9)",
         false, nullptr, 1, 1},
        {"AES with a matching channel: the first match", ComMessage_Type_Request, "STRING(F)", "STRING(C1)",
         true, s1, 0, 1},
        {"other function", ComMessage_Type_UnAck, "STRING(G)", "STRING(C2)", false, s3, 0, 1},
        {"an Ack nobody takes goes to the hook", ComMessage_Type_Ack, "STRING(H)", nullptr, false, nullptr, 1,
         1},
        {"a ServiceResponse nobody takes is dropped", ComMessage_Type_ServiceResponse, "STRING(H)", nullptr,
         false, nullptr, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (FakeSession* s : {s1, s2, s3})
            s->got.clear();
        hook.calls = 0;
        Incoming in(row.type, row.function, row.channel, row.aes);
        EXPECT_EQ(row.result, wComDevice_MessageReceived(device, &in.m, 0));
        for (FakeSession* s : {s1, s2, s3})
            EXPECT_EQ(s == row.to ? 1u : 0u, s->got.size());
        EXPECT_EQ(row.hookCalls, hook.calls);
    }
}

TEST_F(wComDeviceTest, OutgoingRoundIsFairAndStamped) {
    Hook own;
    own.pending = 1;
    ComMessage_FuncOut_Set(&device->hooks, &own, Hook::Next, nullptr, nullptr);
    for (const char* tag : {"s1", "s2", "s3"})
        Open(nullptr, "STRING(F)", nullptr, nullptr, tag)->pending = 2;
    Strings order;
    for (int i = 0; i < 12; ++i) {
        uint8_t area[500];
        ComMessage m;
        Buffer_Set(&m.body, area, sizeof area);
        if (wComDevice_NextMessage(device, &m, 0) != 1) {
            order.push_back("-");
            continue;
        }
        EXPECT_EQ(Str(id), Str(m.src));
        EXPECT_EQ(Str(net), Str(m.network));
        order.push_back((const char*)m.body.data);
    }
    // One message per session per round, the device's own first; a round
    // that starts without an own message gives 0.
    EXPECT_EQ((Strings{"own", "s1", "s2", "s3", "-", "s1", "s2", "s3", "-", "-", "-", "-"}), order);
}

TEST_F(wComDeviceTest, BodiesAbove488BytesOfA500ByteMaximumAreSegmented) {
    auto make = [&](uint32_t type, size_t size, bool addressed) {
        ComMessage* m = nullptr;
        EXPECT_EQ(0, wComDevice_CreateMessage(device, type, -1, &m));
        EXPECT_EQ(ComMessage_ProtoType_WCOM, m->proto);
        EXPECT_EQ(Str(net), Str(m->network));
        if (addressed) m->dst = V("STRING(far)");
        std::vector<uint8_t> body = Pattern(size);
        Buffer_AddBuffer(&m->body, body.data(), (uint32_t)body.size());
        return m;
    };
    ComMessage* whole = make(ComMessage_Type_Request, 488, true);
    EXPECT_EQ(0, wComDevice_SendMessage(device, whole, 3000, 1));
    EXPECT_EQ(ComMessage_State_ENQUEUED, whole->state);
    EXPECT_EQ(0, device->senders.count);
    EXPECT_EQ(1, wComDevice_SendMessage(device, whole, 3000, 1)) << "already queued";

    ComMessage* big = make(ComMessage_Type_UnAck, 489, true);
    EXPECT_EQ(0, wComDevice_SendMessage(device, big, 50, 1));
    EXPECT_EQ(ComMessage_State_SEGMENTED, big->state);
    EXPECT_EQ(ComMessage_Type_Ack, big->type) << "a segmented UnAck is sent as Ack";
    EXPECT_EQ(100u, big->timeout);
    EXPECT_EQ(0u, big->resendLimit);
    ASSERT_EQ(1, device->senders.count);
    wComSegmentSender* sender = (wComSegmentSender*)LinkedList_GetFirst(&device->senders);
    EXPECT_EQ("UI16(1)", Str(sender->segmentId));
    EXPECT_EQ(big, sender->message);

    ComMessage* broadcast = make(ComMessage_Type_Request, 489, false);
    EXPECT_EQ(3, wComDevice_SendMessage(device, broadcast, 3000, 1));
    EXPECT_EQ(ComMessage_State_INIT, broadcast->state);
    ComValue_Clear(&device->id);
    ComMessage* anonymous = make(ComMessage_Type_Request, 489, true);
    EXPECT_EQ(2, wComDevice_SendMessage(device, anonymous, 3000, 1));
    wComDevice_DestroyMessage(device, broadcast);
    wComDevice_DestroyMessage(device, anonymous);
}

TEST_F(wComDeviceTest, SessionsAreWorkedEvery100MsAndKeptInOrder) {
    FakeSession* s1 = Open("aaaaaaaa-0000-0000-0000-000000000001", "STRING(F)", "STRING(A)", nullptr);
    FakeSession* s2 = Open(nullptr, "STRING(F)", "STRING(B)", "STRING(r)");
    FakeSession* s3 = Open(nullptr, "STRING(F)", "STRING(C)", nullptr);
    s1->disposeInWork = true; // leaves the list during the device's step
    wComDevice_Work(device, 0);
    wComDevice_Work(device, 50);
    wComDevice_Work(device, 100);
    EXPECT_EQ(1, s1->works);
    EXPECT_EQ(2, s2->works);
    EXPECT_EQ(2, s3->works);
    EXPECT_EQ(2, device->sessions.count);

    ComValue f = V("STRING(F)"), b = V("STRING(B)"), r = V("STRING(r)");
    wComSession* found = nullptr;
    EXPECT_EQ(0, wComDevice_GetSession(device, nullptr, &f, &b, &r, &found));
    EXPECT_EQ(s2, F(found));
    EXPECT_EQ(1, wComDevice_GetSession(device, nullptr, &f, &b, nullptr, &found));

    ComValue other = V("STRING(net2)");
    wComDevice_SetNetworkID(device, &other);
    EXPECT_EQ(1, s2->keepAlives);
    EXPECT_EQ(1, s3->keepAlives);
    EXPECT_EQ("STRING(net2)", Str(device->network));

    wComDevice_DestroySession(device, reinterpret_cast<wComSession*>(s3));
    EXPECT_TRUE(s3->disposed);
    EXPECT_EQ(1, device->sessions.count);
    wComDevice_Cleanup(device);
    EXPECT_TRUE(s2->detached);
    EXPECT_EQ(0, device->sessions.count);
}

TEST_F(wComDeviceTest, SignIsHandedToTheSessionLayerBeforeTheSessions) {
    FakeSession* s = Open(nullptr, nullptr, nullptr, nullptr);
    Incoming request(ComMessage_Type_ServiceRequest, nullptr, nullptr);
    ComMessage_SetMethodString(&request.m, "Sign");
    g_signResult = -1;
    EXPECT_EQ(0, wComDevice_MessageReceived(device, &request.m, 0));
    EXPECT_EQ(1, g_signCalls);
    EXPECT_TRUE(s->got.empty()) << "a refused Sign goes to no session";
    g_signResult = 0;
    EXPECT_EQ(1, wComDevice_MessageReceived(device, &request.m, 0));
    EXPECT_EQ(1u, s->got.size());

    wComDevice_SetSessionHooks(nullptr);
    ComValue f = V("STRING(F)");
    wComSession* none = nullptr;
    EXPECT_EQ(-1, wComDevice_CreateSession(device, nullptr, &f, nullptr, nullptr, &none))
        << "no session layer installed";
}
