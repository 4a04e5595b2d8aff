// Replay sessions on a stand-in Core session (an in-memory wCom party): the
// visiting order, how full a frame gets, pacing and "EndFrame", the
// heartbeat deadline, the bounds, the viewer check and disposal. Requests are
// handed to the Core session as the viewer's messages; what the session sends
// is read back from the party's frames (or, for frames larger than a frame of
// the party can carry, from its transport's queue). Time is injected.
#include "ReplayTestRig.h"
#include "TimeSeriesTestRig.h"
#include "core/CoreSessionRig.h"

#include "Libs/Folder.h"
#include "Libs/Memory.h"
#include "Libs/crc.h"
#include "core/StateMachineWorker.h"
#include "points/Replay.h"
#include "points/ReplaySession.h"
#include "wcom/wComNetwork.h"

#include <algorithm>
#include <map>
#include <set>

using namespace replayrig;

namespace {

constexpr char OTHER[] = "UUID(0b0b0b0b-0000-4000-8000-00000000000b)";

struct Out {
    uint32_t type = 0;
    std::string method, channel;
    Bytes body;
};

class ReplayTest : public FileTest_InScratchDir {
  protected:
    ReplayTest() : FileTest_InScratchDir("Replay") {}
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        g_File_Platform.fsync = NoSync;
        core = new corerig::CoreRig;
        StateMachineWorker_Initialize();
        viewer = corerig::Value(corerig::CLOUD_ID);
    }
    void TearDown() override {
        Replay_Dispose();
        for (ReplaySession*& s : sessions)
            ReplaySession_Dispose(&s);
        TimeSeriesRegistry_Dispose();
        delete core;
        StateMachineWorker_Dispose();
        g_File_Platform = {};
        FileTest_InScratchDir::TearDown();
    }

    ReplaySession* Open() {
        ReplaySession* s = nullptr;
        EXPECT_EQ(ReplaySession_Initialize(&viewer, &s), 0);
        sessions.push_back(s);
        return s;
    }
    static std::string Channel(const ReplaySession* s) {
        return std::string("UUID(") + ReplaySession_GetID(s) + ")";
    }

    // Every message the party sent since the last look ("CF" keep-alives left out).
    std::vector<Out> Wire() {
        std::vector<Out> out;
        uint8_t frame[ComMessage_MAX_SIZE];
        for (int guard = 0; guard < 200; guard++) {
            wComPeer_Work(&core->peer, core->now);
            uint32_t length = wComPeer_TakeFrame(&core->peer, frame, sizeof frame, core->now);
            if (length == 0) break;
            ComMessage m;
            ComMessage_Clear(&m);
            Buffer_Set(&m.body, frame, sizeof frame);
            Buffer_ForwardWrite(&m.body, length);
            if (wComNetwork_ReadHeader(&m) != 1 || m.type == ComMessage_Type_Service) continue;
            Out o;
            o.type = m.type;
            o.method = m.method.type == COMVALUE_STRING ? (const char*)m.method.content : "";
            o.channel = ComValue_ToString(&m.channel);
            const uint8_t* at = Buffer_GetReadPtr(&m.body);
            o.body.assign(at, at + m.body.unread);
            out.push_back(o);
        }
        return out;
    }

    // A binary message from `from` (the viewer by default) on the session's
    // channel, handed to the Core session; what the party sent back.
    std::vector<Out> Send(ReplaySession* s, const char* method, const Bytes& body,
                          uint32_t type = ComMessage_Type_Request, const char* from = corerig::CLOUD_ID) {
        Wire();
        ComMessage m;
        EXPECT_EQ(ComMessage_Initialize(&m, type, -1), 0);
        m.proto = ComMessage_ProtoType_WCOM;
        m.state = ComMessage_State_RECEIVED;
        ComValue_SetUInt8(&m.id, (uint8_t)(sequence++ & 0xFF));
        m.src = corerig::Value(from);
        m.dst = corerig::Value(corerig::DEVICE_ID);
        m.function = corerig::Value("STRING(Core)");
        m.channel = corerig::Value(Channel(s).c_str());
        EXPECT_EQ(ComMessage_SetMethodString(&m, method), 0);
        if (!body.empty()) {
            EXPECT_EQ(Buffer_AddBuffer(&m.body, body.data(), (uint32_t)body.size()), 0);
        }
        m.time = core->now;
        wComSession_MessageReceived(core->core, &m, core->now);
        ComMessage_Dispose(&m);
        return Wire();
    }
    // The one reply to a request, or {0xEE} when none came.
    Bytes Reply(ReplaySession* s, const char* method, const Bytes& body,
                const char* from = corerig::CLOUD_ID) {
        std::vector<Out> out = Send(s, method, body, ComMessage_Type_Request, from);
        if (out.empty()) return {0xEE};
        EXPECT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].type, (uint32_t)ComMessage_Type_Response);
        return out[0].body;
    }

    // Steps the session every `step` ms for `ms`; the frames it sent, each with its time.
    struct Timed {
        uint64_t at;
        Out out;
    };
    std::vector<Timed> Stream(ReplaySession* s, uint64_t ms, uint64_t step = 10) {
        std::vector<Timed> sent;
        for (uint64_t t = 0; t < ms; t += step) {
            core->now += step;
            EXPECT_EQ(ReplaySession_Work(s, core->now), 0);
            for (Out& o : Wire())
                sent.push_back({core->now, o});
        }
        return sent;
    }

    // The slot indices of one whole order, visit by visit (every slot of the series holds its index).
    static std::vector<uint64_t> Order(ReplaySession* s) {
        std::vector<uint64_t> visits;
        for (int guard = 0; guard < 1000 && !s->done; guard++) {
            uint8_t area[64];
            Buffer body;
            Buffer_Set(&body, area, sizeof area);
            EXPECT_EQ(ReplaySession_FillFrame(s, &body), 1);
            EXPECT_EQ(Buffer_GetWriteAddress(&body), 8u + 1 + 4);
            visits.push_back((Get64(Bytes(area, area + 8), 0) - START) / MIN);
        }
        return visits;
    }

    corerig::CoreRig* core = nullptr;
    ComValue viewer;
    std::vector<ReplaySession*> sessions;
    uint32_t sequence = 1;
};

// The last message the session queued on the party's transport.
const ComMessage* LastQueued(corerig::CoreRig* core) {
    return (const ComMessage*)LinkedList_GetLast(&core->peer.transport.queue);
}

int FiveHundred(void*, ComMessage*) {
    return 500;
}

} // namespace

// Over N = 2..33 slots every slot is visited once, the ends first and each
// later visit inside a gap at least half as long as the longest one left,
// then (from N = 4) the one visit of index N ends the order. Where
// N = 2^j + 1 the order is the halving rule's exactly.
TEST_F(ReplayTest, VisitingOrderOverTwoToThirtyThreeSlots) {
    MakeSeries(A, COMVALUE_UI32, "", Counting(40));
    ReplaySession* s = Open();
    ASSERT_NE(ReplaySession_Load(s, A), nullptr);
    const std::map<uint32_t, std::vector<uint64_t>> exact = {
        {2, {0, 1}},
        {3, {0, 2, 1}},
        {4, {0, 3, 2, 1, 4}},
        {5, {0, 4, 2, 1, 3, 5}},
        {6, {0, 5, 4, 2, 1, 3, 6}},
        {9, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
        {17, {0, 16, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15, 17}},
    };
    for (uint32_t n = 2; n <= 33; n++) {
        SCOPED_TRACE("N = " + std::to_string(n));
        // The range's end is any time inside its last slot.
        ASSERT_EQ(ReplaySession_SetFrame(s, A, START + 5, START + (n - 1) * MIN + 59999), 0);
        ASSERT_EQ(s->totalPoints, n);
        std::vector<uint64_t> visits = Order(s);
        if (exact.count(n)) {
            EXPECT_EQ(visits, exact.at(n));
        }
        ASSERT_GE(visits.size(), 2u);
        EXPECT_EQ(visits[0], 0u);
        EXPECT_EQ(visits[1], n - 1);
        std::vector<uint64_t> inRange;
        for (uint64_t v : visits)
            if (v < n) inRange.push_back(v);
        std::vector<uint64_t> sorted = inRange;
        std::sort(sorted.begin(), sorted.end());
        std::vector<uint64_t> all(n);
        for (uint32_t i = 0; i < n; i++)
            all[i] = i;
        EXPECT_EQ(sorted, all) << "each slot once";
        EXPECT_EQ(visits.size() - inRange.size(), n >= 4 ? 1u : 0u);
        if (n >= 4) {
            EXPECT_EQ(visits.back(), n);
        }
        std::set<uint64_t> seen{0, n - 1};
        for (size_t k = 2; k < inRange.size(); k++) {
            uint64_t longest = 0, gap = 0, prev = 0;
            for (uint64_t v : seen) {
                if (v > prev) longest = std::max(longest, v - prev);
                if (v > inRange[k] && prev < inRange[k] && gap == 0) gap = v - prev;
                prev = v;
            }
            EXPECT_GE(2 * gap, longest) << "visit " << k << " (slot " << inRange[k] << ")";
            seen.insert(inRange[k]);
        }
        // Done: nothing more is visited.
        uint8_t area[16];
        Buffer body;
        Buffer_Set(&body, area, sizeof area);
        EXPECT_EQ(ReplaySession_FillFrame(s, &body), 0);
        EXPECT_EQ(Buffer_GetWriteAddress(&body), 0u);
    }
}

// At a 500-byte maximum a FLOAT frame holds 35 points (457 bytes: each visit
// needs 32 bytes free under 488), and no frame visits more than 255 slots.
TEST_F(ReplayTest, AFrameIsFilledToTheLinkAndToTwoHundredFiftyFiveVisits) {
    ComMessage_FuncIn_Set(&core->peer.transport.lower, nullptr, FiveHundred);
    std::vector<Slot> slots;
    for (uint64_t i = 0; i < 40; i++)
        slots.push_back({i, V("FLOAT(1.5)")});
    MakeSeries(A, COMVALUE_FLOAT, "", slots);
    // Of 1000 slots only the 255th and the 256th visited (2 x 7 and 2 x 9) hold a value.
    MakeSeries(B, COMVALUE_UI8, "", {{14, V("UI8(14)")}, {18, V("UI8(18)")}});
    ReplaySession* s = Open();
    ASSERT_NE(ReplaySession_Load(s, A), nullptr);
    ASSERT_NE(ReplaySession_Load(s, B), nullptr);

    ASSERT_EQ(ReplaySession_SetFrame(s, A, START, START + 39 * MIN), 0);
    ASSERT_EQ(ReplaySession_SendNextFrame(s), 0);
    const ComMessage* frame = LastQueued(core);
    ASSERT_NE(frame, nullptr);
    EXPECT_STREQ((const char*)frame->method.content, "Frame");
    EXPECT_EQ(frame->type, (uint32_t)ComMessage_Type_UnAck);
    EXPECT_EQ(frame->body.length, 457u);
    EXPECT_EQ(frame->body.data[1], 35);
    EXPECT_GE(frame->body.length * 100, 93u * 488);

    ASSERT_EQ(ReplaySession_SetFrame(s, B, START, START + 999 * MIN), 0);
    ASSERT_EQ(ReplaySession_SendNextFrame(s), 0);
    frame = LastQueued(core);
    std::vector<Point> points = Points(Bytes(frame->body.data, frame->body.data + frame->body.length));
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].index, 14u);
    ASSERT_EQ(ReplaySession_SendNextFrame(s), 0);
    frame = LastQueued(core);
    points = Points(Bytes(frame->body.data, frame->body.data + frame->body.length));
    ASSERT_GE(points.size(), 1u);
    EXPECT_EQ(points[0].index, 18u);
}

// A stream through the wire: empty slots send no point and the count says so;
// frames go at least 100 ms apart, "EndFrame" at the first step after the
// order is done, and nothing after it.
TEST_F(ReplayTest, StreamingPacingAndEndFrame) {
    MakeSeries(A, COMVALUE_UI32, "", {{0, V("UI32(10)")}, {2, V("UI32(12)")}, {4, V("UI32(14)")}});
    ReplaySession* s = Open();
    ASSERT_EQ(Reply(s, "load", Load(A)).size(), 28u); // the header, unit empty
    ASSERT_EQ(Reply(s, "SetFrame", SetFrame(A, START, START + 4 * MIN)), (Bytes{1, 0}));
    std::vector<Timed> sent = Stream(s, 1000);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].out.method, "Frame");
    EXPECT_EQ(sent[0].out.type, (uint32_t)ComMessage_Type_UnAck);
    EXPECT_EQ(sent[0].out.channel, Channel(s));
    std::vector<Point> points = Points(sent[0].out.body);
    ASSERT_EQ(points.size(), 3u); // visits 0 4 2 1 3 5: slots 1, 3 and 5 are empty
    EXPECT_EQ(points[0].index, 0u);
    EXPECT_EQ(points[0].value, "UI32(10)");
    EXPECT_EQ(points[1].index, 4u);
    EXPECT_EQ(points[2].index, 2u);
    EXPECT_EQ(sent[1].out.method, "EndFrame");
    EXPECT_EQ(sent[1].out.body, Bytes{1});
    EXPECT_GT(sent[1].at - sent[0].at, REPLAYSESSION_FRAME_MS);

    // A longer range: every slot once over several frames, each more than 100 ms after the one before.
    MakeSeries(B, COMVALUE_UI32, "", Counting(300));
    ASSERT_EQ(Reply(s, "load", Load(B))[1], 0);
    ASSERT_EQ(Reply(s, "SetFrame", SetFrame(B, START, START + 299 * MIN)), (Bytes{1, 0}));
    sent = Stream(s, 3000);
    ASSERT_GE(sent.size(), 4u);
    std::vector<uint64_t> seen;
    for (size_t i = 0; i + 1 < sent.size(); i++) {
        EXPECT_EQ(sent[i].out.method, "Frame");
        if (i > 0) {
            EXPECT_GT(sent[i].at - sent[i - 1].at, REPLAYSESSION_FRAME_MS);
        }
        for (const Point& p : Points(sent[i].out.body))
            seen.push_back(p.index);
    }
    EXPECT_EQ(sent.back().out.method, "EndFrame");
    EXPECT_GT(sent.back().at - sent[sent.size() - 2].at, REPLAYSESSION_FRAME_MS);
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), 300u);
    for (uint64_t i = 0; i < 300; i++)
        EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(Stream(s, 1000).empty());
}

// A new SetFrame replaces a running range at once: the next frame starts the new order.
TEST_F(ReplayTest, ANewRangeReplacesARunningOne) {
    MakeSeries(A, COMVALUE_UI32, "", Counting(300));
    ReplaySession* s = Open();
    ASSERT_EQ(Reply(s, "load", Load(A))[1], 0);
    ASSERT_EQ(Reply(s, "SetFrame", SetFrame(A, START, START + 299 * MIN)), (Bytes{1, 0}));
    std::vector<Timed> sent = Stream(s, 250);
    ASSERT_GE(sent.size(), 2u);
    ASSERT_EQ(Reply(s, "SetFrame", SetFrame(A, START + 100 * MIN, START + 104 * MIN)), (Bytes{1, 0}));
    sent = Stream(s, 1000);
    ASSERT_EQ(sent.size(), 2u);
    std::vector<Point> points = Points(sent[0].out.body);
    std::vector<uint64_t> indices;
    for (const Point& p : points)
        indices.push_back(p.index);
    EXPECT_EQ(indices, (std::vector<uint64_t>{100, 104, 102, 101, 103, 105}));
    EXPECT_EQ(sent[1].out.method, "EndFrame");
}

// The heartbeat deadline: 60 s after the first step, also while streaming,
// moved by every "Heartbeat" (answered only when it is a Request).
TEST_F(ReplayTest, ASessionEndsSixtySecondsAfterItsFirstStepOrLastHeartbeat) {
    MakeSeries(A, COMVALUE_UI32, "", Counting(100));
    ReplaySession* idle = Open();
    ReplaySession* streaming = Open();
    ASSERT_EQ(Reply(streaming, "load", Load(A))[1], 0);
    const uint64_t t0 = core->now;
    EXPECT_EQ(ReplaySession_Work(idle, t0), 0);
    EXPECT_EQ(ReplaySession_Work(streaming, t0), 0);
    ASSERT_EQ(Reply(streaming, "SetFrame", SetFrame(A, START, START + 1000000 * MIN)), (Bytes{1, 0}));
    for (uint64_t t = t0; t < t0 + 60000; t += 1000)
        ASSERT_EQ(ReplaySession_Work(streaming, t), 0);
    EXPECT_TRUE(streaming->active);
    EXPECT_EQ(ReplaySession_Work(streaming, t0 + 59999), 0);
    EXPECT_EQ(ReplaySession_Work(streaming, t0 + 60000), 1);

    core->now = t0 + 30000;
    EXPECT_EQ(Reply(idle, "Heartbeat", {}), Bytes{1});
    EXPECT_EQ(ReplaySession_Work(idle, t0 + 89999), 0);
    core->now = t0 + 80000;
    EXPECT_TRUE(Send(idle, "Heartbeat", {}, ComMessage_Type_UnAck).empty()); // not a Request: no reply
    EXPECT_EQ(ReplaySession_Work(idle, t0 + 139999), 0);
    EXPECT_EQ(ReplaySession_Work(idle, t0 + 140000), 1);
}

// The service ends one expired session per pass; ending its sessions leaves it up.
TEST_F(ReplayTest, OneExpiredSessionIsReapedPerPass) {
    ASSERT_EQ(Replay_Initialize(), 0);
    EXPECT_EQ(Replay_Initialize(), 1);
    ASSERT_NE(g_Replay->session, nullptr);
    for (int i = 0; i < 3; i++)
        ASSERT_NE(Replay_NewSession(&viewer), nullptr);
    const uint64_t t0 = core->now;
    Replay_Work(g_Replay->task, t0);
    EXPECT_EQ(g_Replay->sessions.count, 3);
    Replay_Work(g_Replay->task, t0 + 59999);
    EXPECT_EQ(g_Replay->sessions.count, 3);
    for (int left = 2; left >= 0; left--) {
        Replay_Work(g_Replay->task, t0 + 60000);
        EXPECT_EQ(g_Replay->sessions.count, left);
    }

    ASSERT_NE(Replay_NewSession(&viewer), nullptr);
    Replay_EndSessions();
    EXPECT_EQ(g_Replay->sessions.count, 0);
    EXPECT_NE(core->Sub("STRING(Replay)"), nullptr);
}

// Disposal releases every loaded series and unspawns the session's channel;
// a series loaded twice holds one reader reference.
TEST_F(ReplayTest, DisposalReleasesEverySeriesAndUnspawns) {
    MakeSeries(A, COMVALUE_UI32, "", Counting(3));
    MakeSeries(B, COMVALUE_UI32, "", Counting(3));
    ReplaySession* s = Open();
    const std::string channel = Channel(s);
    EXPECT_NE(core->Sub(channel.c_str()), nullptr);
    TimeSeries* a = ReplaySession_Load(s, A);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ReplaySession_Load(s, tsrig::kUuid), nullptr); // no such series
    EXPECT_EQ(ReplaySession_Load(s, A), a);
    EXPECT_EQ(ReplaySession_Load(s, "A0A0A0A0-1111-4222-8333-000000000001"), a);
    EXPECT_EQ(ReplaySession_FindLoaded(s, "A0A0A0A0-1111-4222-8333-000000000001"), a);
    ASSERT_NE(ReplaySession_Load(s, B), nullptr);
    EXPECT_EQ(TimeSeriesRegistry_Count(), 2);
    for (LinkedList_Node* n = g_TimeSeriesRegistry->entries.head; n; n = n->next)
        EXPECT_EQ(((TimeSeriesRegistry_Entry*)n->item)->readers, 1);

    sessions.clear();
    ReplaySession_Dispose(&s);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(TimeSeriesRegistry_Count(), 0);
    EXPECT_EQ(core->Sub(channel.c_str()), nullptr);
    ReplaySession_Dispose(nullptr);
    ReplaySession_Dispose(&s);
}

// At most 16 series per session and 16 sessions: beyond, "load" answers 01 FF
// and "NewSession" fails; a series loaded again still answers its header.
TEST_F(ReplayTest, LoadedSeriesAndOpenSessionsAreBounded) {
    ReplaySession* s = Open();
    std::vector<std::string> ids;
    for (int i = 0; i <= REPLAYSESSION_MAX_LOADED; i++) {
        char id[UUID_TEXT_LENGTH + 1];
        snprintf(id, sizeof id, "5e5e5e5e-0000-4000-8000-%012d", i);
        ids.push_back(id);
        MakeSeries(id, COMVALUE_UI8, "", {});
    }
    for (int i = 0; i < REPLAYSESSION_MAX_LOADED; i++)
        ASSERT_EQ(Reply(s, "load", Load(ids[i].c_str()))[1], 0) << i;
    EXPECT_EQ(Reply(s, "load", Load(ids.back().c_str())), (Bytes{1, 0xFF}));
    EXPECT_EQ(Reply(s, "load", Load(ids[3].c_str()))[1], 0);
    EXPECT_EQ(TimeSeriesRegistry_Count(), REPLAYSESSION_MAX_LOADED);

    ASSERT_EQ(Replay_Initialize(), 0);
    for (int i = 0; i < REPLAY_MAX_SESSIONS; i++)
        ASSERT_NE(Replay_NewSession(&viewer), nullptr) << i;
    EXPECT_EQ(Replay_NewSession(&viewer), nullptr);
    corerig::Answer a = core->Call("STRING(Replay)", "NewSession", "{}", corerig::Trust::DecryptedOnly);
    EXPECT_EQ(a.json, "{\"code\":-1,\"data\":\"Failed to start replay session\"}");
    EXPECT_EQ(g_Replay->sessions.count, REPLAY_MAX_SESSIONS);
}

// Only the viewer drives its session: another sender's requests are dropped
// unanswered, whatever reaches the hook.
TEST_F(ReplayTest, OnlyTheViewerIsAnswered) {
    MakeSeries(A, COMVALUE_UI32, "", Counting(3));
    ReplaySession* s = Open();
    EXPECT_EQ(Reply(s, "load", Load(A), OTHER), Bytes{0xEE});
    EXPECT_EQ(Reply(s, "Heartbeat", {}, OTHER), Bytes{0xEE});
    EXPECT_EQ(TimeSeriesRegistry_Count(), 0);

    ComMessage m;
    ASSERT_EQ(ComMessage_Initialize(&m, ComMessage_Type_Request, -1), 0);
    m.src = corerig::Value(OTHER);
    ASSERT_EQ(ComMessage_SetMethodString(&m, "load"), 0);
    Bytes body = Load(A);
    ASSERT_EQ(Buffer_AddBuffer(&m.body, body.data(), (uint32_t)body.size()), 0);
    EXPECT_EQ(ReplaySession_BinaryReceived(s, &m, core->now), 0);
    EXPECT_EQ(TimeSeriesRegistry_Count(), 0);
    EXPECT_TRUE(Wire().empty());
    ComMessage_Dispose(&m);

    EXPECT_EQ(Reply(s, "load", Load(A))[1], 0);
    EXPECT_EQ(Reply(s, "play", {}), Bytes{0xEE});
}

// The codes of ReplaySession_Initialize and ReplaySession_SetFrame.
TEST_F(ReplayTest, CreationAndRangeRefusals) {
    ReplaySession* s = nullptr;
    ComValue none;
    EXPECT_EQ(ReplaySession_Initialize(&viewer, nullptr), -1);
    EXPECT_EQ(ReplaySession_Initialize(&none, &s), -4);
    EXPECT_EQ(ReplaySession_Initialize(nullptr, &s), -4);
    CloudClientSession* cloud = g_OrmuCore.session;
    g_OrmuCore.session = nullptr;
    EXPECT_EQ(ReplaySession_Initialize(&viewer, &s), -3);
    g_OrmuCore.session = cloud;
    EXPECT_EQ(s, nullptr);

    // A series whose header says interval 0 (sealed with a valid check).
    constexpr char Z[] = "2e2e2e2e-0000-4000-8000-000000000000";
    uint8_t header[TIMESERIES_HEADER_SIZE] = {2};
    uuid z;
    uuid_Parse(&z, Z);
    memcpy(header + 1, z.data, UUID_SIZE);
    header[41] = COMVALUE_UI8;
    uint16_t check = tsrig::X25(header + 1, 49);
    header[50] = (uint8_t)(check >> 8);
    header[51] = (uint8_t)check;
    ASSERT_EQ(Folder_Create("TS"), 0);
    FileTest_Write(std::string("TS/") + Z + ".ts", std::string((const char*)header, sizeof header));
    MakeSeries(A, COMVALUE_UI8, "", {}, "Series", nullptr, START, 1); // 1 ms slots
    ReplaySession* r = Open();
    ASSERT_NE(ReplaySession_Load(r, Z), nullptr);
    ASSERT_NE(ReplaySession_Load(r, A), nullptr);
    struct Row {
        const char* what;
        const char* id;
        uint64_t start, end;
        int rc;
    } rows[] = {
        {"end before start", A, START + 1, START, -1},
        {"not loaded", B, START, START + 10, -2},
        {"not a UUID", "../x", START, START + 10, -2},
        {"interval 0", Z, START, START + 10, -3},
        {"end past the last alignable slot", A, START, UINT64_MAX, -4},
        {"one slot", A, START + 5, START + 5, -5},
        {"more slots than the count holds", A, START, START + (1ULL << 32), -6},
        {"two slots", A, START, START + 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ReplaySession_SetFrame(r, row.id, row.start, row.end), row.rc);
    }
    EXPECT_EQ(r->totalPoints, 2u);
    EXPECT_EQ(r->start, START);
    EXPECT_EQ(r->end, START + 2);
}

// "SetInsights" and "ClearInsights" act only for an authenticated sender;
// a decrypted-only call is answered as a clear one and writes nothing.
TEST_F(ReplayTest, InsightsNeedAnAuthenticatedSender) {
    MakeSeries(A, COMVALUE_UI8, "", {}, "Series");
    ASSERT_EQ(Replay_Initialize(), 0);
    const std::string sidecar = FileTest_Read(std::string("TS/") + A + ".json");
    const std::string params = std::string("{\"id\":\"") + A + "\",\"x\":1,\"y\":2.5}";
    for (const char* method : {"SetInsights", "ClearInsights"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(core->Call("STRING(Replay)", method, params.c_str(), corerig::Trust::DecryptedOnly).json,
                  "{\"code\":-1}");
        EXPECT_EQ(FileTest_Read(std::string("TS/") + A + ".json"), sidecar);
    }
    EXPECT_EQ(core->Call("STRING(Replay)", "SetInsights", params.c_str(), corerig::Trust::Authenticated).json,
              "{\"code\":0,\"data\":{\"ok\":true}}");
    double x = 0, y = 0;
    ASSERT_EQ(TimeSeriesMeta_GetInsights(A, &x, &y), 0);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2.5);
    // Any spelling of the id names the one canonical sidecar.
    std::string upper = std::string("{\"id\":\"A0A0A0A0-1111-4222-8333-000000000001\"}");
    EXPECT_EQ(
        core->Call("STRING(Replay)", "ClearInsights", upper.c_str(), corerig::Trust::Authenticated).json,
        "{\"code\":0,\"data\":{\"ok\":true}}");
    EXPECT_EQ(TimeSeriesMeta_GetInsights(A, &x, &y), 1);
    EXPECT_EQ(core->Call("STRING(Replay)", "List", "{}", corerig::Trust::Clear).json, "{\"code\":-1}");
}
