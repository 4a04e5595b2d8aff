// Tests of the transport: two transports joined back to back with an
// injected clock; event order and times of sends, resends and timeouts;
// automatic confirmations; the matching rules; broadcast requests; the
// callback results; the full-queue flush; callbacks that change the queue
// during the walk; dispatch to devices.
#include "TransportRig.h"

#include <string>
#include <vector>

using namespace rig;
using Strings = std::vector<std::string>;

namespace {

// The owner of side b: answers every Request with a Response of the given
// proto, takes everything else.
struct Answerer {
    wComTransport* transport = nullptr;
    uint32_t proto = ComMessage_ProtoType_WCOM;
    EventLog responseLog;
    int seen = 0;
    static int Received(void* context, ComMessage* message, uint64_t) {
        Answerer* self = (Answerer*)context;
        self->seen++;
        if (message->type != ComMessage_Type_Request) return 1;
        ComMessage* response = nullptr;
        EXPECT_EQ(0, wComTransport_CreateReponseMessage(self->transport, -1, message, &response));
        response->proto = self->proto;
        Buffer_AddString(&response->body, "pong");
        self->responseLog.attach(response);
        EXPECT_EQ(0, wComTransport_SendMessage(self->transport, response, 2000, 0));
        return 1;
    }
};

ComMessage* Queue(wComTransport* t, uint32_t type, const char* dst, uint64_t timeout, int32_t resends,
                  EventLog* log) {
    ComMessage* m = nullptr;
    EXPECT_EQ(0, wComTransport_CreateMessage(t, type, -1, &m));
    m->proto = ComMessage_ProtoType_WCOM;
    m->src = V("STRING(alpha)");
    if (dst) m->dst = V(dst);
    Buffer_AddString(&m->body, "ping");
    if (log) log->attach(m);
    EXPECT_EQ(0, wComTransport_SendMessage(t, m, timeout, resends));
    return m;
}

} // namespace

TEST(wComTransport, RequestResendsThenTimesOutAtThePartTimes) {
    Wire wire;
    EventLog log;
    Queue(&wire.a, ComMessage_Type_Request, "STRING(beta)", 3000, 3, &log);
    wire.step();
    wire.runUntil(3100);
    EXPECT_EQ((Strings{"SENT@0", "RESENT@1000", "RESENT@2000", "TIMEOUT@3000", "REMOVED@3010"}),
              log.timeline());
    EXPECT_EQ(3u, wire.ofType(ComMessage_Type_Request, 0).size());
    EXPECT_EQ(0, QueueCount(&wire.a));
}

TEST(wComTransport, ReleaseRulesAndSendAndForgetMessages) {
    struct Row {
        const char* name;
        uint32_t type;
        uint64_t timeout;
        int32_t resends;
        uint64_t runTo;
        Strings timeline;
        size_t copies;
    } rows[] = {
        {"50 ms becomes 100, one try is no resend",
         ComMessage_Type_Request,
         50,
         1,
         300,
         {"SENT@0", "TIMEOUT@100", "REMOVED@110"},
         1},
        {"UnAck once: freed at the next pass, no timeout",
         ComMessage_Type_UnAck,
         1000,
         0,
         300,
         {"SENT@0", "REMOVED@10"},
         1},
        {"UnAck with three sends ends DONE",
         ComMessage_Type_UnAck,
         300,
         3,
         500,
         {"SENT@0", "RESENT@100", "RESENT@200", "DONE@300", "REMOVED@310"},
         3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Wire wire;
        EventLog log;
        ComMessage* m = Queue(&wire.a, row.type, "STRING(beta)", row.timeout, row.resends, &log);
        EXPECT_EQ(row.timeout < 100 ? 100u : row.timeout, m->timeout);
        EXPECT_EQ(1, wComTransport_SendMessage(&wire.a, m, 1000, 0))
            << "a released message is not released again";
        wire.step();
        wire.runUntil(row.runTo);
        EXPECT_EQ(row.timeline, log.timeline());
        EXPECT_EQ(row.copies, wire.ofType(row.type, 0).size());
    }
}

TEST(wComTransport, ResponsesAreConfirmedAutomaticallyAndEndBothSides) {
    Wire wire;
    Answerer answerer;
    answerer.transport = &wire.b;
    ComMessage_FuncOut_Set(&wire.b.upper, &answerer, nullptr, Answerer::Received, nullptr);
    EventLog log;
    ComMessage* request = Queue(&wire.a, ComMessage_Type_Request, "STRING(beta)", 3000, 0, &log);
    request->segment.id = V("UI16(9)");
    wire.runUntil(100);

    EXPECT_EQ((Strings{"SENT", "RESPONSE", "REMOVED"}), log.names());
    ASSERT_EQ(5u, log.entries[1].answerBody.size());
    EXPECT_EQ(0, memcmp(log.entries[1].answerBody.data(), "pong", 5));
    EXPECT_EQ((Strings{"SENT", "CONFIRMED", "REMOVED"}), answerer.responseLog.names());
    auto confirms = wire.ofType(ComMessage_Type_ConfirmResponse, 0);
    ASSERT_EQ(1u, confirms.size());
    EXPECT_EQ(Str(wire.ofType(ComMessage_Type_Request, 0)[0]->id), Str(confirms[0]->id));
    EXPECT_EQ("STRING(beta)", Str(confirms[0]->dst)) << "addresses swapped: back to the responder";
    EXPECT_EQ("STRING(alpha)", Str(confirms[0]->src));
    EXPECT_EQ("UI16(9)", Str(confirms[0]->segmentId));
    EXPECT_TRUE(confirms[0]->body.empty());
    EXPECT_EQ(0, QueueCount(&wire.a));
    EXPECT_EQ(0, QueueCount(&wire.b));
}

TEST(wComTransport, AcksAreConfirmedAndResponsesOfOtherProtocolsAreNot) {
    Wire wire;
    Answerer answerer;
    answerer.transport = &wire.b;
    answerer.proto = ComMessage_ProtoType_MODBUS;
    ComMessage_FuncOut_Set(&wire.b.upper, &answerer, nullptr, Answerer::Received, nullptr);
    EventLog ackLog, requestLog;
    Queue(&wire.a, ComMessage_Type_Ack, "STRING(beta)", 3000, 0, &ackLog);
    Queue(&wire.a, ComMessage_Type_Request, "STRING(beta)", 3000, 0, &requestLog);
    wire.runUntil(3000);
    EXPECT_EQ((Strings{"SENT", "CONFIRMED", "REMOVED"}), ackLog.names());
    EXPECT_EQ(1u, wire.ofType(ComMessage_Type_ConfirmAck, 1).size());
    EXPECT_EQ((Strings{"SENT", "RESPONSE", "REMOVED"}), requestLog.names());
    EXPECT_TRUE(wire.ofType(ComMessage_Type_ConfirmResponse).empty());
    EXPECT_EQ((Strings{"SENT", "TIMEOUT", "REMOVED"}), answerer.responseLog.names())
        << "an unconfirmed response waits out its timeout";
}

TEST(wComTransport, MatchingRules) {
    struct Row {
        const char* name;
        uint32_t queuedType;
        const char* queuedDst; // null: broadcast
        const char* queuedSegment;
        uint32_t answerType;
        int idDelta;
        const char* answerSrc;
        const char* answerDst;
        const char* answerSegment;
        int expect;
    } rows[] = {
        {"matching response", ComMessage_Type_Request, "STRING(beta)", nullptr, ComMessage_Type_Response, 0,
         "STRING(beta)", "STRING(alpha)", nullptr, 1},
        {"wrong destination: the responder is not the addressee", ComMessage_Type_Request, "STRING(beta)",
         nullptr, ComMessage_Type_Response, 0, "STRING(gamma)", "STRING(alpha)", nullptr, 0},
        {"answer to someone else", ComMessage_Type_Request, "STRING(beta)", nullptr, ComMessage_Type_Response,
         0, "STRING(beta)", "STRING(delta)", nullptr, 0},
        {"other id", ComMessage_Type_Request, "STRING(beta)", nullptr, ComMessage_Type_Response, 1,
         "STRING(beta)", "STRING(alpha)", nullptr, 0},
        {"answer of another pair", ComMessage_Type_Request, "STRING(beta)", nullptr,
         ComMessage_Type_ConfirmAck, 0, "STRING(beta)", "STRING(alpha)", nullptr, 0},
        {"broadcast takes any responder", ComMessage_Type_Request, nullptr, nullptr, ComMessage_Type_Response,
         0, "STRING(gamma)", "STRING(alpha)", nullptr, 1},
        {"segment pair with equal ids", ComMessage_Type_SegmentRequest, "STRING(beta)", "UI16(3)",
         ComMessage_Type_SegmentResponse, 0, "STRING(beta)", "STRING(alpha)", "UI16(3)", 1},
        {"segment pair with other ids", ComMessage_Type_SegmentRequest, "STRING(beta)", "UI16(3)",
         ComMessage_Type_SegmentResponse, 0, "STRING(beta)", "STRING(alpha)", "UI16(4)", 0},
        {"segment answer without an id", ComMessage_Type_SegmentRequest, "STRING(beta)", "UI16(3)",
         ComMessage_Type_SegmentResponse, 0, "STRING(beta)", "STRING(alpha)", nullptr, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Wire wire;
        EventLog log;
        ComMessage* queued = Queue(&wire.a, row.queuedType, row.queuedDst, 3000, 0, &log);
        if (row.queuedSegment) queued->segment.id = V(row.queuedSegment);
        ComMessage answer;
        ComMessage_Initialize(&answer, row.answerType, 8);
        uint16_t id = 0;
        memcpy(&id, queued->id.content, 2);
        wComTransport_SetUI16(&answer.id, (uint16_t)(id + row.idDelta));
        answer.src = V(row.answerSrc);
        answer.dst = V(row.answerDst);
        if (row.answerSegment) answer.segment.id = V(row.answerSegment);
        EXPECT_EQ(row.expect, wComTransport_MessageReceived(&wire.a, &answer, 0));
        EXPECT_EQ(row.expect, log.count(ComMessage_Event_RESPONSE) + log.count(ComMessage_Event_CONFIRMED));
        if (row.expect) {
            queued->state = ComMessage_State_REMOVE; // marked: takes no further answer
            EXPECT_EQ(0, wComTransport_MessageReceived(&wire.a, &answer, 0));
        }
        ComMessage_Dispose(&answer);
    }
}

TEST(wComTransport, BroadcastRequestCollectsResponsesUntilItsCallbackIsDone) {
    Wire wire;
    EventLog log;
    ComMessage* request = Queue(&wire.a, ComMessage_Type_Request, nullptr, 1000, 0, &log);
    wire.step();
    auto respond = [&](const char* from) {
        ComMessage response;
        ComMessage_Initialize(&response, ComMessage_Type_Response, 8);
        response.id = request->id;
        response.src = V(from);
        response.dst = V("STRING(alpha)");
        int rc = wComTransport_MessageReceived(&wire.a, &response, wire.now);
        ComMessage_Dispose(&response);
        return rc;
    };
    EXPECT_EQ(1, respond("STRING(b1)"));
    EXPECT_EQ(1, respond("STRING(b2)"));
    EXPECT_EQ(ComMessage_State_WAITING, request->state) << "0 keeps a broadcast waiting for more";
    log.result[ComMessage_Event_RESPONSE] = 1;
    EXPECT_EQ(1, respond("STRING(b3)"));
    EXPECT_EQ(0, respond("STRING(b4)")) << "done: no further response matches";
    wire.runUntil(2000);
    EXPECT_EQ((Strings{"SENT", "RESPONSE", "RESPONSE", "RESPONSE", "REMOVED"}), log.names());

    Wire other;
    EventLog open;
    ComMessage* second = Queue(&other.a, ComMessage_Type_Request, nullptr, 1000, 0, &open);
    other.step();
    for (const char* from : {"STRING(b1)", "STRING(b2)"}) {
        ComMessage response;
        ComMessage_Initialize(&response, ComMessage_Type_Response, 8);
        response.id = second->id;
        response.src = V(from);
        response.dst = V("STRING(alpha)");
        wComTransport_MessageReceived(&other.a, &response, 0);
        ComMessage_Dispose(&response);
    }
    other.runUntil(1100);
    EXPECT_EQ((Strings{"SENT", "RESPONSE", "RESPONSE", "TIMEOUT", "REMOVED"}), open.names());
}

TEST(wComTransport, CallbackResultsTwoAndThree) {
    // 2: unchanged, resends go on; 3: waiting without resends until the timeout.
    for (int result : {2, 3}) {
        SCOPED_TRACE(result);
        Wire wire;
        EventLog log;
        log.result[ComMessage_Event_RESPONSE] = result;
        ComMessage* request = Queue(&wire.a, ComMessage_Type_Request, "STRING(beta)", 3000, 3, &log);
        wire.step();
        ComMessage response;
        ComMessage_Initialize(&response, ComMessage_Type_Response, 8);
        response.id = request->id;
        response.src = V("STRING(beta)");
        response.dst = V("STRING(alpha)");
        EXPECT_EQ(1, wComTransport_MessageReceived(&wire.a, &response, 10));
        ComMessage_Dispose(&response);
        wire.runUntil(3100);
        Strings expected = result == 2 ? Strings{"SENT", "RESPONSE", "RESENT", "RESENT", "TIMEOUT", "REMOVED"}
                                       : Strings{"SENT", "RESPONSE", "TIMEOUT", "REMOVED"};
        EXPECT_EQ(expected, log.names());
    }
}

TEST(wComTransport, AQueueFullOfItsOwnMessagesRefusesTheNextAndDropsNone) {
    Wire wire;
    Test_LogCapture capture;
    EventLog log;
    for (int i = 0; i < wComTransport_QUEUE_LIMIT; ++i) {
        ComMessage* m = nullptr;
        ASSERT_EQ(0, wComTransport_CreateMessage(&wire.a, ComMessage_Type_Request, 4, &m));
        m->function = V("STRING(fn)");
        log.attach(m);
        if (i % 2) wComTransport_SendMessage(&wire.a, m, 5000, 0);
    }
    ComMessage* extra = nullptr;
    EXPECT_EQ(1, wComTransport_CreateMessage(&wire.a, ComMessage_Type_Request, 4, &extra));
    EXPECT_EQ(nullptr, extra);
    ComMessage request;
    ComMessage_Initialize(&request, ComMessage_Type_Request, 0);
    EXPECT_EQ(1, wComTransport_CreateReponseMessage(&wire.a, 4, &request, &extra));
    EXPECT_TRUE(capture.contains("Transport queue is full!"));
    EXPECT_TRUE(capture.contains("function: STRING(fn), channel: NONE(), method: NONE()"));
    EXPECT_EQ(1, capture.count("Transport queue is full!")); // once for the burst
    wComTransport_Work(&wire.a, 0);
    EXPECT_EQ(0, log.count(ComMessage_Event_REMOVED));
    EXPECT_EQ(wComTransport_QUEUE_LIMIT, QueueCount(&wire.a));
    EXPECT_EQ(2u, wire.a.messagesRefused);
}

// B answers A's calls; A confirms none of the answers (a peer that sends a
// burst and never confirms). B's own request waits for its answer meanwhile.
TEST(wComTransport, APeersBurstDropsTheOldestUnconfirmedAnswersNeverTheOwnRequests) {
    struct Row {
        const char* name;
        int burst;
        bool dropsSome;
    } rows[] = {{"under the bound", wComTransport_QUEUE_LIMIT - 8, false},
                {"over the bound", 3 * wComTransport_QUEUE_LIMIT, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Wire wire;
        Test_LogCapture capture;
        EventLog own;
        ComMessage* mine = Queue(&wire.b, ComMessage_Type_Request, "STRING(gamma)", 30000, 0, &own);
        wire.step();
        std::vector<ComMessage*> answers;
        for (int i = 0; i < row.burst; ++i) {
            ComMessage call;
            ComMessage_Initialize(&call, ComMessage_Type_Request, 0);
            call.proto = ComMessage_ProtoType_WCOM;
            call.src = V("STRING(alpha)");
            call.dst = V("STRING(beta)");
            wComTransport_SetUI16(&call.id, (uint16_t)i);
            ComMessage* answer = nullptr;
            ASSERT_EQ(0, wComTransport_CreateReponseMessage(&wire.b, 4, &call, &answer));
            ComMessage_Dispose(&call);
            ASSERT_EQ(0, wComTransport_SendMessage(&wire.b, answer, 2000, 1));
            uint8_t area[ComMessage_MAX_SIZE];
            ComMessage lower;
            Buffer_Set(&lower.body, area, sizeof area);
            ASSERT_EQ(1, wComTransport_NextMessage(&wire.b, &lower, wire.now)); // sent, not confirmed
            answers.push_back(answer);
            if (i % 64 == 63) {
                wire.now += 1;
                wComTransport_Work(&wire.b, wire.now);
            }
        }
        EXPECT_LE(QueueCount(&wire.b), 2 * wComTransport_QUEUE_LIMIT);
        wComTransport_Work(&wire.b, ++wire.now);
        EXPECT_LE(QueueCount(&wire.b), wComTransport_QUEUE_LIMIT);
        EXPECT_TRUE(wComTransport_HoldsMessage(&wire.b, mine));
        EXPECT_EQ(0, own.count(ComMessage_Event_REMOVED));
        int expected = row.dropsSome ? row.burst + 1 - wComTransport_QUEUE_LIMIT : 0;
        EXPECT_EQ((uint32_t)expected, wire.b.answersDropped);
        EXPECT_FALSE(capture.contains("Transport queue is full!"));
        EXPECT_EQ(row.dropsSome ? 1 : 0, capture.count("dropping the oldest answers"));
        // The own request still ends by its own time-out.
        wire.runUntil(30100, 100);
        EXPECT_EQ((Strings{"SENT", "TIMEOUT", "REMOVED"}), own.names());
        EXPECT_EQ(row.dropsSome ? 1 : 0, capture.count("burst over"));
    }
}

TEST(wComTransport, CallbacksMayChangeTheQueueDuringTheWalk) {
    Wire wire;
    EventLog first, second, spawned, victim;
    ComMessage* victimMessage = Queue(&wire.a, ComMessage_Type_Request, "STRING(beta)", 5000, 0, &victim);
    Queue(&wire.a, ComMessage_Type_Request, "STRING(beta)", 100, 0, &first);
    Queue(&wire.a, ComMessage_Type_UnAck, "STRING(beta)", 100, 0, &second);
    // On its timeout the first message creates a new one (behind the walk's
    // end) and marks the victim; on its removal it fills the queue to the
    // limit while the walk is still under way, and the creation past it is
    // refused without touching what is queued.
    first.action = [&](uint32_t event, ComMessage*, ComMessage*) {
        if (event == ComMessage_Event_TIMEOUT) {
            ComMessage* m = nullptr;
            ASSERT_EQ(0, wComTransport_CreateMessage(&wire.a, ComMessage_Type_UnAck, 1, &m));
            spawned.attach(m);
            wComTransport_DestroyMessage(&wire.a, victimMessage);
        }
        if (event == ComMessage_Event_REMOVED) {
            ComMessage* m = nullptr;
            while (wComTransport_CreateMessage(&wire.a, ComMessage_Type_Request, 1, &m) == 0) {
            }
        }
    };
    // The second removes itself from inside its own SENT event.
    second.action = [&](uint32_t event, ComMessage* message, ComMessage*) {
        if (event == ComMessage_Event_SENT) wComTransport_DestroyMessage(&wire.a, message);
    };
    wire.step();
    wire.runUntil(400);
    EXPECT_EQ((Strings{"SENT", "TIMEOUT", "REMOVED"}), first.names());
    EXPECT_EQ((Strings{"SENT", "REMOVED"}), second.names());
    EXPECT_EQ((Strings{"SENT", "REMOVED"}), victim.names());
    EXPECT_TRUE(spawned.names().empty()) << "never released, never dropped";
    EXPECT_EQ(wComTransport_QUEUE_LIMIT, QueueCount(&wire.a));
}

TEST(wComTransport, IdentitiesAndSizes) {
    wComTransport t;
    wComTransport_Initialize(&t);
    ComValue segment;
    wComTransport_GetNextSegmentID(&t, &segment);
    EXPECT_EQ("UI16(1)", Str(segment));
    wComTransport_GetNextSegmentID(&t, &segment);
    EXPECT_EQ("UI16(2)", Str(segment));
    t.nextId = 65535;
    EXPECT_EQ(65535, wComTransport_GetNextMessageID(&t));
    EXPECT_EQ(0, wComTransport_GetNextMessageID(&t));
    EXPECT_EQ(500, wComTransport_GetMaxSize(&t, nullptr));
    FixedMax max{321};
    ComMessage_FuncIn_Set(&t.lower, &max, FixedMax::Get);
    EXPECT_EQ(321, wComTransport_GetMaxSize(&t, nullptr));

    ComMessage* original = nullptr;
    ASSERT_EQ(0, wComTransport_CreateMessage(&t, ComMessage_Type_Request, -1, &original));
    original->dst = V("STRING(x)");
    Buffer_AddString(&original->body, "abc");
    ComMessage* copy = nullptr;
    ASSERT_EQ(0, wComTransport_CopyMessage(&t, original, &copy));
    EXPECT_EQ(Str(original->id), Str(copy->id));
    EXPECT_EQ("STRING(x)", Str(copy->dst));
    EXPECT_EQ(BodyOf(original), BodyOf(copy));
    EXPECT_EQ(ComMessage_State_INIT, copy->state);

    ComMessage request;
    ComMessage_Initialize(&request, ComMessage_Type_UnAck, 0);
    ComMessage* response = nullptr;
    EXPECT_EQ(-2, wComTransport_CreateReponseMessage(&t, 4, &request, &response)) << "not a request type";
    request.type = ComMessage_Type_ServiceRequest;
    request.src = V("STRING(asker)");
    request.dst = V("STRING(me)");
    request.method = V("STRING(Discover)");
    request.cryptography.AES_Encrypted = 1;
    request.proto = ComMessage_ProtoType_WCOM;
    ASSERT_EQ(0, wComTransport_CreateReponseMessage(&t, 4, &request, &response));
    EXPECT_EQ(ComMessage_Type_ServiceResponse, response->type);
    EXPECT_EQ("STRING(asker)", Str(response->dst));
    EXPECT_EQ("STRING(me)", Str(response->src));
    EXPECT_EQ("STRING(Discover)", Str(response->method));
    EXPECT_EQ(0, response->cryptography.AES_Encrypted);
    EXPECT_EQ(ComMessage_ProtoType_WCOM, response->proto); // so the asker confirms it
    wComTransport_Dispose(&t);
}

// ---- delivery to devices ----

namespace {

struct Taker {
    int taken = 0;
    int result = 1;
    std::vector<std::string> from;
    static int Received(void* context, ComMessage* message, uint64_t) {
        Taker* self = (Taker*)context;
        self->taken++;
        self->from.push_back(Str(message->src));
        return self->result;
    }
};

} // namespace

TEST(wComTransport, DeliveryToDevicesByNetworkSourceAndDestination) {
    Wire wire;
    ComValue net = V("STRING(net1)");
    ComValue idA = V("STRING(devA)"), idB = V("STRING(devB)");
    wComDevice *devA = nullptr, *devB = nullptr;
    ASSERT_EQ(0, wComTransport_CreateDevice(&wire.b, &idA, &net, &devA));
    ASSERT_EQ(0, wComTransport_CreateDevice(&wire.b, &idB, nullptr, &devB));
    Taker takeA, takeB, owner;
    ComMessage_FuncOut_Set(&devA->hooks, &takeA, nullptr, Taker::Received, nullptr);
    ComMessage_FuncOut_Set(&devB->hooks, &takeB, nullptr, Taker::Received, nullptr);
    ComMessage_FuncOut_Set(&wire.b.upper, &owner, nullptr, Taker::Received, nullptr);
    wComDevice* found = nullptr;
    EXPECT_EQ(0, wComTransport_GetDevice(&wire.b, &idA, &net, &found));
    EXPECT_EQ(devA, found);
    EXPECT_EQ(1, wComTransport_GetDevice(&wire.b, &idA, nullptr, &found));

    struct Row {
        const char* name;
        const char* network;
        const char* src;
        const char* dst;
        int toA, toB, toOwner, result;
    } rows[] = {
        {"broadcast reaches every device", nullptr, "STRING(x)", nullptr, 1, 1, 0, 1},
        {"addressed to A", nullptr, "STRING(x)", "STRING(devA)", 1, 0, 0, 1},
        {"another network skips A", "STRING(net2)", "STRING(x)", nullptr, 0, 1, 0, 1},
        {"a device does not hear itself", nullptr, "STRING(devA)", nullptr, 0, 1, 0, 1},
        {"nobody addressed: the owner", nullptr, "STRING(x)", "STRING(devZ)", 0, 0, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        takeA = Taker{};
        takeB = Taker{};
        owner = Taker{};
        ComMessage m;
        ComMessage_Initialize(&m, ComMessage_Type_UnAck, 8);
        if (row.network) m.network = V(row.network);
        m.src = V(row.src);
        if (row.dst) m.dst = V(row.dst);
        Buffer_AddString(&m.body, "abc");
        Buffer_ForwardRead(&m.body, 1);
        EXPECT_EQ(row.result, wComTransport_MessageReceived(&wire.b, &m, 0));
        EXPECT_EQ(row.toA, takeA.taken);
        EXPECT_EQ(row.toB, takeB.taken);
        EXPECT_EQ(row.toOwner, owner.taken);
        EXPECT_EQ(1u, Buffer_GetReadAddress(&m.body)) << "the read position is restored";
        ComMessage_Dispose(&m);
    }

    // Nobody takes it: -3 and no confirmation. An Ack taken is confirmed.
    owner = Taker{};
    owner.result = 0;
    ComMessage ack;
    ComMessage_Initialize(&ack, ComMessage_Type_Ack, 0);
    ack.src = V("STRING(x)");
    ack.dst = V("STRING(devZ)");
    EXPECT_EQ(-3, wComTransport_MessageReceived(&wire.b, &ack, 0));
    EXPECT_EQ(0, QueueCount(&wire.b));
    ack.dst = V("STRING(devB)");
    EXPECT_EQ(1, wComTransport_MessageReceived(&wire.b, &ack, 0));
    ASSERT_EQ(1, QueueCount(&wire.b));
    ComMessage* confirm = (ComMessage*)wire.b.queue.head->item;
    EXPECT_EQ(ComMessage_Type_ConfirmAck, confirm->type);
    EXPECT_EQ("STRING(x)", Str(confirm->dst));
    EXPECT_EQ(ComMessage_State_ENQUEUED, confirm->state);
    EXPECT_EQ(1000u, confirm->timeout);
    ComMessage_Dispose(&ack);
}

TEST(wComTransport, UtcServiceMessageIsNotedAndDeliveryGoesOn) {
    wComTransport t;
    wComTransport_Initialize(&t);
    Taker owner;
    ComMessage_FuncOut_Set(&t.upper, &owner, nullptr, Taker::Received, nullptr);
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_Service, 32);
    ComMessage_SetMethodString(&m, "UTC");
    Buffer_AddUInt8(&m.body, 1);
    Buffer_AddDouble(&m.body, 1.7e12);
    Buffer_AddUInt8(&m.body, 0x5A);
    EXPECT_EQ(1, wComTransport_MessageReceived(&t, &m, 0));
    EXPECT_DOUBLE_EQ(1.7e12, t.utcTime);
    EXPECT_EQ(1, owner.taken);
    EXPECT_EQ(1u, m.body.unread) << "the owner sees the bytes after the time";
    ComMessage_Dispose(&m);
    wComTransport_Dispose(&t);
}

TEST(wComTransport, OutgoingRoundAsksTheOwnerFirstThenEachDevice) {
    Wire wire;
    struct Producer {
        int pending = 0;
        const char* tag = "";
        static int Next(void* context, ComMessage* message, uint64_t) {
            Producer* self = (Producer*)context;
            if (!self->pending) return 0;
            self->pending--;
            message->type = ComMessage_Type_UnAck;
            Buffer_AddString(&message->body, self->tag);
            return 1;
        }
    };
    Producer owner{1, "owner"}, p1{2, "d1"}, p2{1, "d2"};
    wComDevice *d1 = nullptr, *d2 = nullptr;
    ComValue id1 = V("STRING(d1)"), id2 = V("STRING(d2)");
    wComTransport_CreateDevice(&wire.a, &id1, nullptr, &d1);
    wComTransport_CreateDevice(&wire.a, &id2, nullptr, &d2);
    ComMessage_FuncOut_Set(&wire.a.upper, &owner, Producer::Next, nullptr, nullptr);
    ComMessage_FuncOut_Set(&d1->hooks, &p1, Producer::Next, nullptr, nullptr);
    ComMessage_FuncOut_Set(&d2->hooks, &p2, Producer::Next, nullptr, nullptr);
    std::vector<std::string> order;
    for (int i = 0; i < 12; ++i) {
        uint8_t area[500];
        ComMessage lower;
        Buffer_Set(&lower.body, area, sizeof area);
        if (wComTransport_NextMessage(&wire.a, &lower, 0) == 1)
            order.push_back(std::string((const char*)lower.body.data) + ":" + Str(lower.src));
        else
            order.push_back("-");
    }
    // The owner first, until it has nothing; then one device per call from
    // the cursor; off the end of the list the owner is asked again.
    EXPECT_EQ((Strings{"owner:NONE()", "-", "d1:STRING(d1)", "d2:STRING(d2)", "-", "d1:STRING(d1)", "-", "-",
                       "-", "-", "-", "-"}),
              order);
}

TEST(wComTransport, RemovedDeviceIsFreedAtTheNextPassAndTheRoundSurvivesIt) {
    Wire wire;
    wComDevice *d1 = nullptr, *d2 = nullptr;
    ASSERT_EQ(0, wComTransport_CreateDevice(&wire.a, nullptr, nullptr, &d1));
    ASSERT_EQ(0, wComTransport_CreateDevice(&wire.a, nullptr, nullptr, &d2));
    EXPECT_EQ(COMVALUE_UUID, d1->id.type) << "a device without an ID gets a random UUID";
    EXPECT_NE(Str(d1->id), Str(d2->id));
    uint8_t area[500];
    ComMessage lower;
    Buffer_Set(&lower.body, area, sizeof area);
    wComTransport_NextMessage(&wire.a, &lower, 0); // owner asked; cursor at d1
    wComDevice* held = d1;
    wComTransport_RemoveDevice(&wire.a, &held);
    EXPECT_EQ(nullptr, held);
    EXPECT_EQ(1, d1->removal);
    wComTransport_Work(&wire.a, 0);
    EXPECT_EQ(1, wire.a.devices.count);
    EXPECT_EQ(0, wComTransport_NextMessage(&wire.a, &lower, 0));
    EXPECT_EQ(0, wComTransport_NextMessage(&wire.a, &lower, 0));
}
