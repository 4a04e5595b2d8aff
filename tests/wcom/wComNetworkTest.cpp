// Tests of the network header layer: byte-exact headers and round trips,
// every writer and reader failure code, hop counting, the upward and
// downward paths, and the "UTC" time-set message against an injected wall
// clock.
#include "TestSupport.h"

#include "core/portability.h"
#include "wcom/wComLink.h"
#include "wcom/wComNetwork.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

ComValue V(const char* text) {
    ComValue v;
    ComValue_Clear(&v);
    EXPECT_GT(ComValue_Parse(text, &v), 0) << text;
    return v;
}

// A message as the layer above hands it down, with its own body.
struct Msg {
    uint8_t area[ComMessage_MAX_SIZE];
    ComMessage m;
    Msg() {
        ComMessage_Clear(&m);
        Buffer_Set(&m.body, area, sizeof area);
    }
    Msg(const Msg&) = delete;
};

// A link message with a body area of `capacity` bytes.
struct LinkMsg {
    uint8_t area[ComMessage_MAX_SIZE];
    ComMessage m;
    explicit LinkMsg(uint32_t capacity = ComMessage_MAX_SIZE) {
        ComMessage_Clear(&m);
        Buffer_Set(&m.body, area, capacity);
    }
    LinkMsg(const LinkMsg&) = delete;
    Bytes bytes() const { return Bytes(m.body.data, m.body.data + m.body.length); }
};

// A received frame body, parsed in place as the link hands it up.
struct RxMsg {
    Bytes bytes;
    ComMessage m;
    explicit RxMsg(Bytes b) : bytes(std::move(b)) {
        ComMessage_Clear(&m);
        m.state = ComMessage_State_RECEIVED;
        Buffer_Set(&m.body, bytes.data(), (uint32_t)bytes.size());
        Buffer_ForwardWrite(&m.body, (uint32_t)bytes.size());
    }
    RxMsg(const RxMsg&) = delete;
};

void FillAll(ComMessage* m) {
    m->type = ComMessage_Type_Request;
    m->proto = ComMessage_ProtoType_WCOM;
    m->content = ComMessage_Content_JSON;
    m->id = V("UI32(16909060)");
    m->sequence = V("UI64(5)");
    m->network = V("UUID(00112233-4455-6677-8899-aabbccddeeff)");
    m->src = V("UUID(11111111-2222-3333-4444-555555555555)");
    m->dst = V("UUID(66666666-7777-8888-9999-000000000000)");
    m->function = V("UI8(3)");
    m->channel = V("STRING(Core)");
    m->method = V("STRING(list)");
    m->segment.id = V("UI16(9)");
    m->segment.address = 0x11223344;
    m->segment.size = 0x55667788;
    m->cryptography.RSA_Signed = 1;
    m->cryptography.AES_Encrypted = 1;
    m->hops = 2;
}

void ExpectSameHeader(const ComMessage& a, const ComMessage& b) {
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.proto, b.proto);
    EXPECT_EQ(a.content, b.content);
    EXPECT_EQ(a.highSpeed, b.highSpeed);
    for (auto member : {&ComMessage::id, &ComMessage::sequence, &ComMessage::network, &ComMessage::src,
                        &ComMessage::dst, &ComMessage::function, &ComMessage::channel, &ComMessage::method}) {
        EXPECT_EQ((a.*member).type, (b.*member).type);
        EXPECT_EQ(ComValue_Compare(&(a.*member), &(b.*member)), 0) << ComValue_ToString(&(a.*member));
    }
    EXPECT_EQ(a.segment.id.type, b.segment.id.type);
    EXPECT_EQ(ComValue_Compare(&a.segment.id, &b.segment.id), 0);
    EXPECT_EQ(a.segment.address, b.segment.address);
    EXPECT_EQ(a.segment.size, b.segment.size);
    EXPECT_EQ(a.cryptography.RSA_Signed, b.cryptography.RSA_Signed);
    EXPECT_EQ(a.cryptography.RSA_Encrypted, b.cryptography.RSA_Encrypted);
    EXPECT_EQ(a.cryptography.AES_Encrypted, b.cryptography.AES_Encrypted);
}

const Bytes kPayload = {'P', 'A', 'Y'};

} // namespace

// ---- round trips ----

TEST(wComNetwork, HeaderBytesAndRoundTrips) {
    struct Row {
        const char* name;
        std::function<void(ComMessage*)> fill;
        Bytes header; // expected header bytes; empty: only the round trip is checked
    };
    const Bytes example = {0x01, 0x03, 0x00, 0x01, 0x08, 0x01, 0x02,           // fixed part, hops 0 + 1
                           0x03, 0x01, 0x02, 0x03, 0x04,                       // id UI32
                           0x04, 0,    0,    0,    0,    0,    0,    0, 0x05}; // sequence UI64
    Row rows[] = {
        {"id and sequence",
         [](ComMessage* m) {
             m->type = ComMessage_Type_Request;
             m->proto = 1;
             m->content = ComMessage_Content_JSON;
             m->id = V("UI32(16909060)");
             m->sequence = V("UI64(5)");
         },
         example},
        {"segment block",
         [](ComMessage* m) {
             m->type = ComMessage_Type_SegmentRequest;
             m->proto = 1;
             m->sequence = V("UI16(1)");
             m->segment.id = V("UI16(9)");
             m->segment.address = 0x11223344;
             m->segment.size = 0x55667788;
         },
         {0x01, 0x02, 0x01, 0x01, 0x0B, 0x01, 0x00, 0x02, 0x00, 0x01, // fixed, sequence UI16(1)
          0x02, 0x00, 0x09, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {"crypto block, only the travelling bits",
         [](ComMessage* m) {
             m->type = ComMessage_Type_Ack;
             m->proto = 1;
             m->sequence = V("UI8(7)");
             m->cryptography.RSA_Signed = 1;
             m->cryptography.RSA_Encrypted = 1;
             m->cryptography.AES_Encrypted = 1;
             m->cryptography.RSA_Validated = 1; // never travels
             m->cryptography.RSA_Decrypted = 1;
             m->cryptography.AES_Decrypted = 1;
             m->cryptography.Authenticated = 1;
         },
         {0x01, 0x02, 0x04, 0x01, 0x06, 0x01, 0x00, 0x01, 0x07, 0x01, 0x07}},
        {"AES only, high speed",
         [](ComMessage* m) {
             m->type = ComMessage_Type_UnAck;
             m->sequence = V("UI8(1)");
             m->highSpeed = 1;
             m->cryptography.AES_Encrypted = 1;
         },
         {0x01, 0x02, 0x06, 0x01, 0x05, 0x00, 0x00, 0x01, 0x01, 0x01, 0x04}},
        {"every field, both blocks", [](ComMessage* m) { FillAll(m); }, {}},
        {"hops 255 wraps to 0",
         [](ComMessage* m) {
             m->type = ComMessage_Type_Response;
             m->sequence = V("UI8(0)");
             m->hops = 255;
         },
         {0x01, 0x02, 0x00, 0x00, 0x09, 0x00, 0x00, 0x01, 0x00}},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        Msg upper;
        row.fill(&upper.m);
        ASSERT_EQ(Buffer_AddBuffer(&upper.m.body, kPayload.data(), 3), 0);
        const uint32_t headerSize = wComNetwork_GetHeaderSize(&upper.m);

        wComNetwork net;
        wComNetwork_Initialize(&net);
        LinkMsg link;
        ASSERT_EQ(wComNetwork_BuildMessage(&net, &link.m, &upper.m), 0);
        const Bytes wire = link.bytes();
        ASSERT_EQ(wire.size(), headerSize + 3);
        EXPECT_EQ(Bytes(wire.end() - 3, wire.end()), kPayload);
        if (!row.header.empty()) {
            EXPECT_EQ(Bytes(wire.begin(), wire.end() - 3), row.header);
        }

        RxMsg rx(wire);
        ASSERT_EQ(wComNetwork_ReadHeader(&rx.m), 1);
        ExpectSameHeader(rx.m, upper.m);
        EXPECT_EQ(rx.m.hops, (uint8_t)(upper.m.hops + 1)); // as received, not incremented again
        EXPECT_EQ(rx.m.cryptography.RSA_Validated, 0);
        EXPECT_EQ(rx.m.cryptography.RSA_Decrypted, 0);
        EXPECT_EQ(rx.m.cryptography.AES_Decrypted, 0);
        EXPECT_EQ(rx.m.cryptography.Authenticated, 0);
        EXPECT_EQ(Bytes(rx.m.body.readPtr, rx.m.body.readPtr + rx.m.body.unread), kPayload);
    }
}

TEST(wComNetwork, SequenceIsAlwaysWritten) {
    // Measured first: it goes out as UI64 0.
    {
        Msg upper;
        upper.m.type = ComMessage_Type_Request;
        EXPECT_EQ(wComNetwork_GetHeaderSize(&upper.m), 16u);
        EXPECT_EQ(upper.m.sequence.type, COMVALUE_UI64);
        LinkMsg link;
        ASSERT_EQ(wComNetwork_BuildMessage(nullptr, &link.m, &upper.m), 0);
        EXPECT_EQ(link.bytes(), (Bytes{1, 0x02, 0, 1, 8, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
    // Not measured: the bit is set anyway with a lone type byte 0, read back as NONE.
    {
        Msg upper;
        upper.m.type = ComMessage_Type_Request;
        LinkMsg link;
        ASSERT_EQ(wComNetwork_BuildMessage(nullptr, &link.m, &upper.m), 0);
        EXPECT_EQ(link.bytes(), (Bytes{1, 0x02, 0, 1, 8, 0, 0, 0x00}));
        RxMsg rx(link.bytes());
        rx.m.sequence = V("UI8(4)"); // stale value from an earlier use
        ASSERT_EQ(wComNetwork_ReadHeader(&rx.m), 1);
        EXPECT_EQ(rx.m.sequence.type, COMVALUE_NONE);
        EXPECT_EQ(rx.m.body.unread, 0u);
    }
}

TEST(wComNetwork, MaxSizeLeavesRoomForTheHeader) {
    Msg upper;
    upper.m.sequence = V("UI64(1)");
    EXPECT_EQ(wComNetwork_GetHeaderSize(&upper.m), 16u);
    wComNetwork net;
    wComNetwork_Initialize(&net);
    EXPECT_EQ(wComNetwork_GetMaxSize(&net, &upper.m), 484);
    wComLink link;
    wComLink_Initialize(&link, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    ComMessage_FuncIn_Set(&net.lower, &link, wComLink_GetMaxSize);
    EXPECT_EQ(wComNetwork_GetMaxSize(&net, &upper.m), 484);
    ComMessage_FuncIn_Set(&link.lower, nullptr, [](void*, ComMessage*) { return 10; });
    EXPECT_EQ(wComNetwork_GetMaxSize(&net, &upper.m), 0); // never below 0

    Msg full;
    FillAll(&full.m);
    ComMessage_FuncIn_Clear(&link.lower);
    EXPECT_EQ(wComNetwork_GetMaxSize(&net, &full.m), (int)(500 - wComNetwork_GetHeaderSize(&full.m)));
}

// ---- failure codes ----

namespace {
// Offsets in the header of FillAll's message: where each part starts.
struct Layout {
    std::vector<uint32_t> fieldStart; // id .. method
    uint32_t segId, segAddress, segSize, cryptoVersion, cryptoBits, end;
};
Layout LayoutOf(ComMessage* m) {
    Layout l{};
    uint32_t at = 7;
    for (auto member : {&ComMessage::id, &ComMessage::sequence, &ComMessage::network, &ComMessage::src,
                        &ComMessage::dst, &ComMessage::function, &ComMessage::channel, &ComMessage::method}) {
        l.fieldStart.push_back(at);
        at += 1 + ComValue_GetSize(&(m->*member));
    }
    l.segId = at;
    at += 1 + ComValue_GetSize(&m->segment.id);
    l.segAddress = at;
    l.segSize = at + 4;
    l.cryptoVersion = at + 8;
    l.cryptoBits = at + 9;
    l.end = at + 10;
    return l;
}
} // namespace

TEST(wComNetwork, WriterCodesNameTheFieldThatDidNotFit) {
    Msg upper;
    FillAll(&upper.m);
    ASSERT_EQ(Buffer_AddBuffer(&upper.m.body, kPayload.data(), 3), 0);
    const Layout l = LayoutOf(&upper.m);
    ASSERT_EQ(l.end, wComNetwork_GetHeaderSize(&upper.m));
    const int fieldCodes[] = {-1, -2, -3, -6, -7, -4, -5, -8};
    struct Row {
        uint32_t capacity;
        int code;
    };
    std::vector<Row> rows = {{0, -1}, {5, -1}};
    for (int i = 0; i < 8; ++i)
        rows.push_back({l.fieldStart[i], fieldCodes[i]});
    rows.push_back({l.fieldStart[1] + 3, -2}); // half a value does not fit either
    rows.push_back({l.segId, -9});
    rows.push_back({l.segAddress, -10});
    rows.push_back({l.segSize + 3, -11});
    rows.push_back({l.cryptoVersion, -12});
    rows.push_back({l.cryptoBits, -13});
    rows.push_back({l.end + 2, -14});
    rows.push_back({l.end + 3, 0});
    Test_LogCapture log;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.capacity);
        LinkMsg link(row.capacity);
        EXPECT_EQ(wComNetwork_BuildMessage(nullptr, &link.m, &upper.m), row.code);
    }
    EXPECT_TRUE(log.contains("wComNetwork_BuildMessage.Buffer_AddBuffer._Src->buffer.m_Data: 3"));
}

TEST(wComNetwork, ReaderCodes) {
    Msg upper;
    FillAll(&upper.m);
    const Layout l = LayoutOf(&upper.m);
    LinkMsg link;
    ASSERT_EQ(wComNetwork_BuildMessage(nullptr, &link.m, &upper.m), 0);
    const Bytes full = link.bytes();
    ASSERT_EQ(full.size(), l.end);

    struct Row {
        const char* name;
        Bytes body;
        int code;
    };
    auto cut = [&](uint32_t n) { return Bytes(full.begin(), full.begin() + n); };
    auto with = [&](uint32_t at, uint8_t byte) {
        Bytes b = full;
        b[at] = byte;
        return b;
    };
    std::vector<Row> rows = {
        {"empty", {}, 0},
        {"version 0", {0x00, 0x03, 0x00}, 0},
        {"no flags", cut(1), -1},
        {"one flag byte", cut(2), -1},
        {"fixed part short", cut(6), -2},
        {"content 3", with(6, 3), -3},
    };
    const char* names[] = {"id", "sequence", "network", "src", "dst", "function", "channel", "method"};
    for (int i = 0; i < 8; ++i)
        rows.push_back({names[i], cut(l.fieldStart[i]), -4 - i});
    rows.push_back({"half a network UUID", cut(l.fieldStart[2] + 9), -6});
    rows.push_back({"method without its NUL", cut(l.segId - 1), -11});
    rows.push_back({"segment id", cut(l.segId), -12});
    rows.push_back({"segment address", cut(l.segAddress + 2), -13});
    rows.push_back({"segment size", cut(l.segSize), -14});
    rows.push_back({"crypto version missing", cut(l.cryptoVersion), -15});
    rows.push_back({"crypto version 2", with(l.cryptoVersion, 2), -16});
    rows.push_back({"crypto bits missing", cut(l.cryptoBits), -17});
    rows.push_back({"crypto bits 8", with(l.cryptoBits, 8), -18});
    rows.push_back({"unknown value type", with(l.fieldStart[0], 18), -4});
    rows.push_back({"any non-zero version", with(0, 7), 1});

    int upperCalls = 0;
    wComNetwork net;
    wComNetwork_Initialize(&net);
    ComMessage_FuncOut_Set(
        &net.upper, &upperCalls, nullptr,
        [](void* c, ComMessage*, uint64_t) {
            ++*static_cast<int*>(c);
            return 1;
        },
        nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            RxMsg rx(row.body);
            EXPECT_EQ(wComNetwork_ReadHeader(&rx.m), row.code);
        }
        RxMsg rx(row.body);
        upperCalls = 0;
        EXPECT_EQ(wComNetwork_MessageReceived(&net, &rx.m, 1), row.code);
        EXPECT_EQ(upperCalls, row.code == 1 ? 1 : 0); // refused and empty bodies do not go up
    }
}

// ---- the two paths ----

namespace {
struct Above {
    int nextResult = 1;
    Bytes body = {1, 2, 3};
    std::vector<uint64_t> receivedTimes;
    int receivedResult = 1;
    static int Next(void* c, ComMessage* m, uint64_t) {
        auto* self = static_cast<Above*>(c);
        if (self->nextResult != 1) return self->nextResult;
        EXPECT_EQ(m->type, (uint32_t)ComMessage_Type_UnAck);
        EXPECT_EQ(m->body.size, 500u);
        m->type = ComMessage_Type_Request;
        m->proto = 1;
        m->id = V("UI8(1)");
        m->sequence = V("UI8(2)");
        EXPECT_EQ(Buffer_AddBuffer(&m->body, self->body.data(), (uint32_t)self->body.size()), 0);
        return 1;
    }
    static int Received(void* c, ComMessage* m, uint64_t now) {
        auto* self = static_cast<Above*>(c);
        EXPECT_EQ(m->time, now);
        self->receivedTimes.push_back(now);
        return self->receivedResult;
    }
};
} // namespace

TEST(wComNetwork, NextMessageBuildsIntoTheLinkMessage) {
    Above above;
    wComNetwork net;
    wComNetwork_Initialize(&net);
    ComMessage_FuncOut_Set(&net.upper, &above, Above::Next, Above::Received, nullptr);

    LinkMsg link;
    EXPECT_EQ(wComNetwork_NextMessage(&net, &link.m, 5), 1);
    EXPECT_EQ(link.bytes(), (Bytes{1, 0x03, 0, 1, 8, 1, 0, 0x01, 1, 0x01, 2, 1, 2, 3}));
    EXPECT_EQ(link.m.type, (uint32_t)ComMessage_Type_Request);

    above.nextResult = 0;
    LinkMsg idle;
    EXPECT_EQ(wComNetwork_NextMessage(&net, &idle.m, 6), 0);
    EXPECT_EQ(idle.m.body.length, 0u);

    // A body that does not fit behind the header is not sent.
    Test_LogCapture log;
    above.nextResult = 1;
    above.body.assign(495, 0x33);
    LinkMsg tooSmall;
    EXPECT_EQ(wComNetwork_NextMessage(&net, &tooSmall.m, 7), 0);
    EXPECT_TRUE(log.contains("wComNetwork_NextMessage.wComNetwork_BuildMessage: -14"));

    wComNetwork_Initialize(&net); // no layer above
    LinkMsg none;
    EXPECT_EQ(wComNetwork_NextMessage(&net, &none.m, 8), 0);
}

TEST(wComNetwork, DebugLevelPrintsOutgoingMessages) {
    Above above;
    wComNetwork net;
    wComNetwork_Initialize(&net);
    ComMessage_FuncOut_Set(&net.upper, &above, Above::Next, nullptr, nullptr);
    Test_LogCapture log;
    net.debug = 2;
    LinkMsg a;
    wComNetwork_NextMessage(&net, &a.m, 1);
    EXPECT_FALSE(log.contains("wComNetwork_NextMessage"));
    net.debug = 3;
    LinkMsg b;
    wComNetwork_NextMessage(&net, &b.m, 1);
    EXPECT_TRUE(log.contains("wComNetwork_NextMessage"));
}

TEST(wComNetwork, ReceivedMessagesGoUpWithTheirTime) {
    Above above;
    wComNetwork net;
    wComNetwork_Initialize(&net);
    Msg upper;
    upper.m.type = ComMessage_Type_Request;
    upper.m.sequence = V("UI8(1)");
    LinkMsg link;
    ASSERT_EQ(wComNetwork_BuildMessage(&net, &link.m, &upper.m), 0);

    {
        RxMsg rx(link.bytes());
        EXPECT_EQ(wComNetwork_MessageReceived(&net, &rx.m, 42), 0); // nobody above
    }
    ComMessage_FuncOut_Set(&net.upper, &above, nullptr, Above::Received, nullptr);
    {
        RxMsg rx(link.bytes());
        EXPECT_EQ(wComNetwork_MessageReceived(&net, &rx.m, 43), 1);
    }
    above.receivedResult = 0;
    {
        RxMsg rx(link.bytes());
        EXPECT_EQ(wComNetwork_MessageReceived(&net, &rx.m, 44), 0);
    }
    EXPECT_EQ(above.receivedTimes, (std::vector<uint64_t>{43, 44}));
}

TEST(wComNetwork, InitializePtrAndDisposePtr) {
    wComNetwork* net = nullptr;
    ASSERT_EQ(wComNetwork_InitializePtr(&net), 0);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->debug, 0);
    EXPECT_EQ(net->utcEnabled, 0);
    EXPECT_EQ(net->upper.next, nullptr);
    wComNetwork_DisposePtr(&net);
    EXPECT_EQ(net, nullptr);
    wComNetwork_DisposePtr(&net);
}

// ---- the "UTC" time-set message ----

namespace {
uint64_t g_wallMS = 0;
int g_setCalls = 0;
int FakeClock(clockid_t id, timespec* ts) {
    if (id != CLOCK_REALTIME) return clock_gettime(id, ts);
    ts->tv_sec = (time_t)(g_wallMS / 1000);
    ts->tv_nsec = (long)(g_wallMS % 1000) * 1000000L;
    return 0;
}
int FakeSet(const timeval* tv) {
    g_setCalls++;
    g_wallMS = (uint64_t)tv->tv_sec * 1000u + (uint64_t)tv->tv_usec / 1000u;
    return 0;
}

class wComNetworkUTC : public ::testing::Test {
  protected:
    static constexpr uint64_t kWall = 1'767'225'600'000; // 2026-01-01T00:00:00Z
    Portability_Platform saved{};
    uint8_t savedIsSet = 0;
    wComNetwork net;
    Above above;

    void SetUp() override {
        saved = g_Portability_Platform;
        savedIsSet = g_SystemTimeMS_IsSet;
        g_Portability_Platform = {FakeClock, FakeSet};
        g_wallMS = kWall;
        g_setCalls = 0;
        wComNetwork_Initialize(&net);
        ComMessage_FuncOut_Set(&net.upper, &above, nullptr, Above::Received, nullptr);
    }
    void TearDown() override {
        g_Portability_Platform = saved;
        g_SystemTimeMS_IsSet = savedIsSet;
    }
    // The frame body of a "UTC" message with the given body bytes.
    static Bytes Wire(const Bytes& body, bool withDst = false) {
        Msg upper;
        upper.m.type = ComMessage_Type_Service;
        upper.m.sequence = V("UI8(0)");
        EXPECT_EQ(ComMessage_SetMethodString(&upper.m, "UTC"), 0);
        if (withDst) upper.m.dst = V("UI8(1)");
        Buffer_AddBuffer(&upper.m.body, body.data(), (uint32_t)body.size());
        LinkMsg link;
        EXPECT_EQ(wComNetwork_BuildMessage(nullptr, &link.m, &upper.m), 0);
        return link.bytes();
    }
    static Bytes U64(uint64_t ms) {
        Bytes b = {2};
        for (int i = 7; i >= 0; --i)
            b.push_back((uint8_t)(ms >> (8 * i)));
        return b;
    }
    static Bytes Dbl(double ms) {
        Bytes b = {1};
        uint64_t bits = std::bit_cast<uint64_t>(ms);
        for (int i = 7; i >= 0; --i)
            b.push_back((uint8_t)(bits >> (8 * i)));
        return b;
    }
    int Deliver(const Bytes& wire) {
        RxMsg rx(wire);
        return wComNetwork_MessageReceived(&net, &rx.m, 1);
    }
};
} // namespace

TEST_F(wComNetworkUTC, SetsTheClockOnlyWhenOffByASecondOrMore) {
    net.utcEnabled = 1;
    Test_LogCapture log;
    EXPECT_EQ(Deliver(Wire(U64(kWall + 500))), 1);
    EXPECT_EQ(g_setCalls, 0);
    EXPECT_EQ(g_wallMS, kWall);
    EXPECT_EQ(Deliver(Wire(U64(kWall + 2000))), 1);
    EXPECT_EQ(g_setCalls, 1);
    EXPECT_EQ(g_wallMS, kWall + 2000);
    EXPECT_TRUE(log.contains("Updated UTC from server"));
    EXPECT_EQ(Deliver(Wire(Dbl((double)(kWall - 5000) + 0.75))), 1); // truncated to whole ms
    EXPECT_EQ(g_wallMS, kWall - 5000);
    EXPECT_TRUE(above.receivedTimes.empty()); // consumed here, never passed up
}

TEST_F(wComNetworkUTC, AForwardOnlyStackNeverStepsTheClockFarBack) {
    struct Row {
        const char* name;
        int64_t offset; // of the sent time from the wall clock
        bool set;
    } rows[] = {
        {"an hour ahead", 3'600'000, true},
        {"3 s behind", -3000, true},
        {"at the limit", -(int64_t)wComNetwork_UTC_BACK_LIMIT_MS, true},
        {"just past the limit", -(int64_t)wComNetwork_UTC_BACK_LIMIT_MS - 1, false},
        {"a year behind", -31'536'000'000LL, false},
        {"zero", -(int64_t)kWall, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_wallMS = kWall;
        g_setCalls = 0;
        net.utcEnabled = 1;
        net.utcForwardOnly = 1;
        Test_LogCapture log;
        EXPECT_EQ(Deliver(Wire(U64((uint64_t)((int64_t)kWall + row.offset)))), 1);
        EXPECT_EQ(g_setCalls, row.set ? 1 : 0);
        EXPECT_EQ(g_wallMS, row.set ? (uint64_t)((int64_t)kWall + row.offset) : kWall);
        EXPECT_EQ(log.contains("behind the wall clock"), !row.set);
    }
}

TEST_F(wComNetworkUTC, BadBodiesAreConsumedAndIgnored) {
    net.utcEnabled = 1;
    const Bytes bodies[] = {
        {3, 0, 0, 0, 0, 0, 0, 0, 0}, // unknown variant
        {},                          // no variant byte
        {2, 1, 2},                   // short integer
        {1, 0x42},                   // short double
        Dbl(std::numeric_limits<double>::quiet_NaN()),
        Dbl(std::numeric_limits<double>::infinity()),
        Dbl(-std::numeric_limits<double>::infinity()),
        Dbl(-2000.0),
        Dbl(1e30),
        Dbl(18446744073709551616.0), // 2^64: just out of range
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(::testing::PrintToString(body));
        EXPECT_EQ(Deliver(Wire(body)), 1);
    }
    EXPECT_EQ(g_setCalls, 0);
    EXPECT_EQ(g_wallMS, kWall);
    EXPECT_TRUE(above.receivedTimes.empty());
}

TEST_F(wComNetworkUTC, StacksWithoutTheEnableFlagNeverSetTheClock) {
    EXPECT_EQ(Deliver(Wire(U64(kWall + 3'600'000))), 1);
    EXPECT_EQ(Deliver(Wire(Dbl((double)kWall + 3'600'000.0))), 1);
    EXPECT_EQ(g_setCalls, 0);
    EXPECT_TRUE(above.receivedTimes.empty());
}

TEST_F(wComNetworkUTC, AddressedUTCMessageIsPassedUpLikeAnyOther) {
    net.utcEnabled = 1;
    EXPECT_EQ(Deliver(Wire(U64(kWall + 9000), true)), 1);
    EXPECT_EQ(g_setCalls, 0);
    EXPECT_EQ(above.receivedTimes.size(), 1u);
}

// ---- outside input and the stacked layers ----

TEST(wComNetwork, MangledBodiesNeverReadPastTheFrame) {
    // Valid headers with random bytes changed and random cuts. Each body sits
    // in an allocation of exactly its size, so a read past its end is caught
    // by the address sanitizer.
    Msg upper;
    FillAll(&upper.m);
    LinkMsg link;
    ASSERT_EQ(wComNetwork_BuildMessage(nullptr, &link.m, &upper.m), 0);
    const Bytes valid = link.bytes();
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    int accepted = 0, refused = 0;
    for (int i = 0; i < 20000; ++i) {
        Bytes body = valid;
        for (int k = 0, n = 1 + next() % 4; k < n; ++k)
            body[1 + next() % (body.size() - 1)] = (uint8_t)next();
        body.resize(1 + next() % body.size());
        RxMsg rx(body);
        int rc = wComNetwork_ReadHeader(&rx.m);
        ASSERT_GE(rc, -18);
        ASSERT_LE(rc, 1);
        ASSERT_NE(rc, 0); // the version byte was kept
        rc == 1 ? ++accepted : ++refused;
        ASSERT_LE(rx.m.body.unread, body.size());
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

namespace {
// One side of a wire: a link over an in-memory byte pipe with a network layer on it.
struct Pipe {
    Bytes bytes;
    static int Read(void* c, uint8_t* area, int size) {
        auto* p = static_cast<Pipe*>(c);
        int n = std::min<int>(size, (int)p->bytes.size());
        std::copy(p->bytes.begin(), p->bytes.begin() + n, area);
        p->bytes.erase(p->bytes.begin(), p->bytes.begin() + n);
        return n;
    }
    static int Write(void* c, const uint8_t* data, int length) {
        auto* p = static_cast<Pipe*>(c);
        p->bytes.insert(p->bytes.end(), data, data + length);
        return length;
    }
};
struct Collector {
    std::vector<std::string> methods;
    std::vector<Bytes> payloads;
    static int Received(void* c, ComMessage* m, uint64_t) {
        auto* self = static_cast<Collector*>(c);
        self->methods.emplace_back(reinterpret_cast<const char*>(m->method.content));
        self->payloads.emplace_back(m->body.readPtr, m->body.readPtr + m->body.unread);
        return 1;
    }
};
} // namespace

TEST(wComNetwork, StackCarriesAMessageFromLinkToLink) {
    Pipe aToB, bToA;
    wComLink linkA, linkB;
    wComNetwork netA, netB;
    struct Duplex {
        Pipe* in;
        Pipe* out;
        static int Read(void* c, uint8_t* a, int n) { return Pipe::Read(static_cast<Duplex*>(c)->in, a, n); }
        static int Write(void* c, const uint8_t* d, int n) {
            return Pipe::Write(static_cast<Duplex*>(c)->out, d, n);
        }
    } sideA{&bToA, &aToB}, sideB{&aToB, &bToA};
    wComLink_Initialize(&linkA, &sideA, nullptr, Duplex::Read, Duplex::Write, nullptr, 0);
    wComLink_Initialize(&linkB, &sideB, nullptr, Duplex::Read, Duplex::Write, nullptr, 0);
    for (auto [link, net] : {std::pair{&linkA, &netA}, std::pair{&linkB, &netB}}) {
        wComNetwork_Initialize(net);
        ComMessage_FuncOut_Set(&link->upper, net, wComNetwork_NextMessage, wComNetwork_MessageReceived,
                               nullptr);
        ComMessage_FuncIn_Set(&net->lower, link, wComLink_GetMaxSize);
    }
    struct Source {
        int left = 1;
        static int Next(void* c, ComMessage* m, uint64_t) {
            auto* self = static_cast<Source*>(c);
            if (self->left == 0) return 0;
            self->left--;
            m->type = ComMessage_Type_Request;
            m->proto = 1;
            ComMessage_SetMethodString(m, "list");
            const Bytes payload(400, 0x77);
            Buffer_AddBuffer(&m->body, payload.data(), (uint32_t)payload.size());
            return 1;
        }
    } source;
    Collector sink;
    ComMessage_FuncOut_Set(&netA.upper, &source, Source::Next, nullptr, nullptr);
    ComMessage_FuncOut_Set(&netB.upper, &sink, nullptr, Collector::Received, nullptr);

    for (uint64_t t = 1; t <= 5; ++t) {
        wComLink_Work(&linkA, t);
        wComLink_Work(&linkB, t);
    }
    ASSERT_EQ(sink.methods, std::vector<std::string>{"list"});
    EXPECT_EQ(sink.payloads[0], Bytes(400, 0x77));
    EXPECT_EQ(linkB.rx.stats.crcErrors, 0u);
}
