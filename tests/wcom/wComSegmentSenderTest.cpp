// Tests of segmented transfer from the sending side: two devices on two
// transports joined in memory with a 480-byte path, a 1200-byte request
// rebuilt and answered by a segmented response; scripted peers for busy,
// denial, short writes and the timing; and the cases in which the message,
// the device or the kept request go away while a transfer is under way.
#include "TransportRig.h"

#include "wcom/wComNetwork.h"
#include "wcom/wComSegmentReceiver.h"
#include "wcom/wComSegmentSender.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace rig;
using Strings = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

namespace {

// Device A on side a, device B on side b, both paths offering `max` bytes.
struct TwoDevices {
    Wire wire;
    wComDevice* A = nullptr;
    wComDevice* B = nullptr;
    ComValue idA = V("STRING(A)"), idB = V("STRING(B)");
    // Constructors in these rigs check with EXPECT, since a gtest ASSERT returns from the function
    // and cannot be used in a constructor. A failed setup therefore goes on and shows up again in
    // the test body.
    explicit TwoDevices(int max = 480) {
        wire.maxA.value = wire.maxB.value = max;
        EXPECT_EQ(0, wComTransport_CreateDevice(&wire.a, &idA, nullptr, &A));
        EXPECT_EQ(0, wComTransport_CreateDevice(&wire.b, &idB, nullptr, &B));
    }
    ComMessage* Make(wComDevice* from, uint32_t type, const ComValue& to, const Bytes& body) {
        ComMessage* m = nullptr;
        EXPECT_EQ(0, wComDevice_CreateMessage(from, type, -1, &m));
        m->dst = to;
        Buffer_AddBuffer(&m->body, body.data(), (uint32_t)body.size());
        return m;
    }
};

// B's own hook: records what it is handed; answers Requests with a response
// of `responseSize` bytes.
struct Responder {
    wComDevice* device = nullptr;
    // With 0 the responder only records and never answers, which suits tests that look at delivery
    // alone.
    size_t responseSize = 1000;
    std::vector<Bytes> got;
    std::vector<uint32_t> types;
    explicit Responder(wComDevice* d, size_t size = 1000) : device(d), responseSize(size) {}
    static int Received(void* context, ComMessage* m, uint64_t) {
        Responder* self = (Responder*)context;
        self->got.push_back(UnreadOf(m));
        self->types.push_back(m->type);
        if (m->type != ComMessage_Type_Request || !self->responseSize) return 1;
        ComMessage* response = nullptr;
        EXPECT_EQ(0, wComDevice_CreateResponseMessage(self->device, -1, m, &response));
        // The pattern differs from the one used for request bodies, so a request echoed back by
        // mistake would not pass as the answer.
        Bytes body = Pattern(self->responseSize, 3);
        Buffer_AddBuffer(&response->body, body.data(), (uint32_t)body.size());
        // The response is sent from inside the hook, while the device is still handling the
        // confirm segment. It can therefore be queued ahead of the answer to that confirm, the
        // order the overtaking test depends on.
        EXPECT_EQ(0, wComDevice_SendMessage(self->device, response, 3000, 1));
        return 1;
    }
};

} // namespace

TEST(wComSegmentSender, RequestOf1200BytesCrossesA480BytePathAndIsAnsweredInSegments) {
    TwoDevices rig;
    Responder responder{rig.B};
    ComMessage_FuncOut_Set(&rig.B->hooks, &responder, nullptr, Responder::Received, nullptr);
    EventLog log;
    Bytes body = Pattern(1200);
    ComMessage* request = rig.Make(rig.A, ComMessage_Type_Request, rig.idB, body);
    log.attach(request);
    ASSERT_EQ(0, wComDevice_SendMessage(rig.A, request, 3000, 1));
    rig.wire.runUntil(3000);

    // The request crossed in chunks of 479, 479 and 242 bytes.
    struct Seg {
        uint32_t address, size;
        size_t body;
    };
    std::vector<Seg> segments;
    for (const Sent* s : rig.wire.ofType(ComMessage_Type_SegmentRequest, 0))
        segments.push_back({s->address, s->size, s->body.size()});
    // One request, three chunks and one confirm. A 480-byte path leaves 479 data bytes beside the
    // version byte, and 1200 = 479 + 479 + 242.
    ASSERT_EQ(5u, segments.size());
    EXPECT_EQ(0u, segments[0].address);
    EXPECT_EQ(1200u, segments[0].size);
    const uint32_t addresses[] = {1, 480, 959};
    const size_t chunks[] = {479, 479, 242};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(addresses[i], segments[1 + i].address);
        EXPECT_EQ(0u, segments[1 + i].size);
        EXPECT_EQ(chunks[i] + 1, segments[1 + i].body) << "version byte and chunk";
    }
    EXPECT_EQ(1u, segments[4].address);
    EXPECT_EQ(1200u, segments[4].size);
    EXPECT_EQ(1u, segments[4].body);

    // Rebuilt whole on B, answered with 1000 bytes that came back in segments.
    ASSERT_EQ(1u, responder.got.size());
    EXPECT_EQ(body, responder.got[0]);
    // The order shows the whole life of a request: its own transfer up to CONFIRMED, then one
    // SEGMENTEDRESPONSE for the announcement and one for each of the three chunks coming back,
    // then the answer. RESPONSE is entry 11, which the body check below relies on.
    EXPECT_EQ((Strings{"SEGMENTED", "REQUESTING", "TRANSFERING", "TRANSFERING", "TRANSFERING", "TRANSFERING",
                       "CONFIRMED", "SEGMENTEDRESPONSE", "SEGMENTEDRESPONSE", "SEGMENTEDRESPONSE",
                       "SEGMENTEDRESPONSE", "RESPONSE", "REMOVED"}),
              log.names());
    EXPECT_EQ(Pattern(1000, 3), log.entries[11].answerBody);
    EXPECT_EQ(3u, rig.wire.ofType(ComMessage_Type_SegmentRequest, 1).size() - 2) << "1000 bytes: 3 chunks";

    // Finished senders and receivers linger for a time, so the run goes on well past the exchange
    // before the lists and queues are expected to be empty.
    rig.wire.runUntil(6000);
    EXPECT_EQ(0, QueueCount(&rig.wire.a));
    EXPECT_EQ(0, QueueCount(&rig.wire.b));
    for (wComDevice* d : {rig.A, rig.B}) {
        EXPECT_EQ(0, d->senders.count);
        EXPECT_EQ(0, d->receivers.count);
    }
}

TEST(wComSegmentSender, AnAnswerThatOvertakesTheLastSegmentAnswerEndsTheMessageOnce) {
    // A small response to a large request, and the confirmation of a large
    // Ack, leave the peer before the answer to the confirm segment.
    for (uint32_t type : {(uint32_t)ComMessage_Type_Request, (uint32_t)ComMessage_Type_UnAck}) {
        SCOPED_TRACE(ComMessage_Type_ToString(type));
        TwoDevices rig;
        // A 100-byte response fits one message and needs no transfer of its own, so it can reach A
        // while the sender still waits for the last segment answer. The 700-byte message does need
        // one, with chunks of 479 and 221 bytes.
        Responder responder{rig.B, 100};
        ComMessage_FuncOut_Set(&rig.B->hooks, &responder, nullptr, Responder::Received, nullptr);
        EventLog log;
        ComMessage* m = rig.Make(rig.A, type, rig.idB, Pattern(700));
        log.attach(m);
        ASSERT_EQ(0, wComDevice_SendMessage(rig.A, m, 3000, 1));
        // The run goes far beyond the 3000 ms time-out, so a message that had been ended twice or
        // left waiting would show a TIMEOUT or a second REMOVED.
        rig.wire.runUntil(10000);
        ASSERT_EQ(1u, responder.types.size());
        Strings names = log.names();
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(type == ComMessage_Type_Request ? "RESPONSE" : "CONFIRMED", names[names.size() - 2]);
        EXPECT_EQ("REMOVED", names.back());
        EXPECT_EQ(0, log.count(ComMessage_Event_TIMEOUT));
        EXPECT_EQ(1, log.count(ComMessage_Event_REMOVED));
        EXPECT_EQ(0, rig.A->senders.count);
        EXPECT_EQ(0, QueueCount(&rig.wire.a));
    }
}

namespace {

// Side b without devices: its owner answers every SegmentRequest with the
// bytes the script returns (nothing: no answer).
struct ScriptedPeer {
    wComTransport* transport = nullptr;
    // The script sees each segment request and returns the answer body. An empty optional means
    // silence, which is different from an empty body. Lambdas that capture locals by reference
    // need those locals to outlive the rig.
    std::function<std::optional<Bytes>(ComMessage*)> script;
    std::vector<Bytes> requests; // bodies of the segment requests (address 0)
    static int Received(void* context, ComMessage* m, uint64_t) {
        ScriptedPeer* self = (ScriptedPeer*)context;
        if (m->type != ComMessage_Type_SegmentRequest) return 1;
        // Address 0 marks the announcement of a transfer, so the list counts attempts to start one
        // and leaves out chunks and confirms.
        if (m->segment.address == 0) self->requests.push_back(UnreadOf(m));
        std::optional<Bytes> body = self->script(m);
        if (!body) return 1;
        ComMessage* answer = nullptr;
        EXPECT_EQ(0, wComTransport_CreateReponseMessage(self->transport, -1, m, &answer));
        Buffer_AddBuffer(&answer->body, body->data(), (uint32_t)body->size());
        EXPECT_EQ(0, wComTransport_SendMessage(self->transport, answer, 1000, 0));
        return 1;
    }
};

Bytes Written(uint32_t n) {
    return {0, (uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
}

struct ScriptedRig {
    Wire wire;
    wComDevice* A = nullptr;
    ScriptedPeer peer;
    EventLog log;
    ComMessage* message = nullptr;
    // The peer and its script are in place before the message is sent, and the log is attached
    // before that too, so neither the first segment nor the first event is missed. The constructor
    // only sends; segments move when the test runs the wire.
    ScriptedRig(uint32_t type, size_t size, std::function<std::optional<Bytes>(ComMessage*)> script) {
        wire.maxA.value = wire.maxB.value = 480;
        ComValue id = V("STRING(A)");
        EXPECT_EQ(0, wComTransport_CreateDevice(&wire.a, &id, nullptr, &A));
        peer.transport = &wire.b;
        peer.script = std::move(script);
        ComMessage_FuncOut_Set(&wire.b.upper, &peer, nullptr, ScriptedPeer::Received, nullptr);
        EXPECT_EQ(0, wComDevice_CreateMessage(A, type, -1, &message));
        message->dst = V("STRING(B)");
        Bytes body = Pattern(size);
        Buffer_AddBuffer(&message->body, body.data(), (uint32_t)body.size());
        log.attach(message);
        EXPECT_EQ(0, wComDevice_SendMessage(A, message, 3000, 1));
    }
    int requestsSent() const { return (int)peer.requests.size(); }
};

} // namespace

TEST(wComSegmentSender, ABusyReceiverIsAskedEverySecondUntilTheDeadlineThenOneTimeout) {
    ScriptedRig rig(ComMessage_Type_Request, 1200,
                    [](ComMessage*) -> std::optional<Bytes> { return Bytes{1}; });
    rig.wire.setTime(0);
    // A single step is enough to create the sender, and time is still 0, so its deadline can be
    // compared with an exact number.
    rig.wire.step();
    wComSegmentSender* sender = (wComSegmentSender*)LinkedList_GetFirst(&rig.A->senders);
    ASSERT_NE(nullptr, sender);
    EXPECT_EQ(8000u, sender->deadline) << "2 x 3000 + 2000";
    rig.wire.runUntil(20000);
    ASSERT_FALSE(rig.peer.requests.empty());
    // version, type, id, receiver timeout 2 x (3000 + 1000)
    Bytes first = rig.peer.requests[0];
    ASSERT_EQ(1u + 1 + 3 + 4, first.size());
    EXPECT_EQ(1, first[0]);
    EXPECT_EQ(ComMessage_Type_Request, first[1]);
    EXPECT_EQ(COMVALUE_UI16, first[2]);
    // The receiver's time-out follows the id in bytes 5 to 8: 2 x (3000 + 1000) = 8000, which is
    // 0x1F40.
    EXPECT_EQ((Bytes{0, 0, 0x1F, 0x40}), Bytes(first.begin() + 5, first.end()));
    // About one request a second fits into the 8000 ms before the deadline. The range leaves room
    // for where the first and the last one fall.
    EXPECT_GE(rig.requestsSent(), 7);
    EXPECT_LE(rig.requestsSent(), 9);
    EXPECT_EQ(1, rig.log.count(ComMessage_Event_TIMEOUT));
    Strings names = rig.log.names();
    EXPECT_EQ((Strings{"TIMEOUT", "REMOVED"}), Strings(names.end() - 2, names.end()));
    for (const auto& e : rig.log.entries) {
        if (e.event == ComMessage_Event_TIMEOUT) {
            EXPECT_EQ(8000u, e.now);
        }
    }
    EXPECT_EQ(0, QueueCount(&rig.wire.a));
}

TEST(wComSegmentSender, ADenialRaisesOneErrorAndEndsTheTransfer) {
    ScriptedRig rig(ComMessage_Type_Request, 1200, [](ComMessage*) -> std::optional<Bytes> {
        return Bytes{0, 1, 2};
    });
    rig.wire.runUntil(20000);
    // Busy is worth asking again, a denial is not: one request goes out and the message ends with
    // ERROR, without a TIMEOUT.
    EXPECT_EQ(1, rig.requestsSent());
    EXPECT_EQ((Strings{"SEGMENTED", "REQUESTING", "ERROR", "REMOVED"}), rig.log.names());
    EXPECT_TRUE(rig.wire.ofType(ComMessage_Type_SegmentRequest, 0).size() == 1) << "no chunk after a denial";
}

TEST(wComSegmentSender, ShortWritesMoveTheNextChunkAndAConfirmedRequestWaitsForItsAnswer) {
    int chunk = 0;
    ScriptedRig rig(ComMessage_Type_Request, 1200, [&](ComMessage* m) -> std::optional<Bytes> {
        if (m->segment.address == 0) return Bytes{0, 0};
        if (m->segment.size != 0) return Bytes{0};
        // The unread body of a chunk includes the version byte, which does not count as data.
        uint32_t carried = m->body.unread - 1;
        return Written(chunk++ == 0 ? carried - 100 : carried);
    });
    rig.wire.runUntil(20000);
    std::vector<uint32_t> addresses;
    for (const Sent* s : rig.wire.ofType(ComMessage_Type_SegmentRequest, 0))
        if (s->size == 0) addresses.push_back(s->address);
    // The first chunk offers 479 bytes and 379 are reported written, so the next starts at offset
    // 379, address 380. That one is written whole, so the third starts at 379 + 479 = 858, address
    // 859, and carries the last 342 bytes.
    EXPECT_EQ((std::vector<uint32_t>{1, 380, 859}), addresses)
        << "the second chunk starts after the 379 written";
    Strings names = rig.log.names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ((Strings{"CONFIRMED", "TIMEOUT", "REMOVED"}), Strings(names.end() - 3, names.end()))
        << "handed back waiting, it times out under its own timeout";
    uint64_t confirmed = 0, timedOut = 0;
    for (const auto& e : rig.log.entries) {
        if (e.event == ComMessage_Event_CONFIRMED) confirmed = e.now;
        if (e.event == ComMessage_Event_TIMEOUT) timedOut = e.now;
    }
    // The wait for the answer starts at the confirmation, not at the send. Time spent on the
    // transfer is not taken from the request's 3000 ms.
    EXPECT_GE(timedOut, confirmed + 3000);
    EXPECT_LE(timedOut, confirmed + 3100);
}

TEST(wComSegmentSender, AChunkClaimedLargerThanSentOrRefusedEndsWithError) {
    for (uint8_t mode : {0, 1}) {
        SCOPED_TRACE(mode ? "status 3" : "more written than sent");
        ScriptedRig rig(ComMessage_Type_Request, 1200, [&](ComMessage* m) -> std::optional<Bytes> {
            if (m->segment.address == 0) return Bytes{0, 0};
            if (m->segment.size != 0) return Bytes{0};
            // In mode 0 the peer reports the unread length with the version byte included: 480
            // written where 479 were sent. One byte too many is enough to fail the transfer, since
            // the next offset would no longer match the data.
            return mode ? Bytes{3} : Written(m->body.unread);
        });
        rig.wire.runUntil(20000);
        EXPECT_EQ(1, rig.log.count(ComMessage_Event_ERROR));
        EXPECT_EQ("REMOVED", rig.log.names().back());
        EXPECT_EQ(0, rig.log.count(ComMessage_Event_CONFIRMED));
    }
}

// ---- nothing keeps a message past its removal ----

TEST(wComSegmentSender, TheMessageDestroyedMidTransferIsLetGo) {
    ScriptedRig rig(ComMessage_Type_Request, 1200,
                    [](ComMessage*) -> std::optional<Bytes> { return Bytes{1}; });
    rig.wire.runUntil(50);
    wComSegmentSender* sender = (wComSegmentSender*)LinkedList_GetFirst(&rig.A->senders);
    ASSERT_NE(nullptr, sender);
    ASSERT_EQ(rig.message, sender->message);
    // The sender still points at this message, so the removal has to reach it. After this call the
    // test uses neither rig.message nor the sender.
    wComTransport_DestroyMessage(&rig.wire.a, rig.message);
    rig.wire.runUntil(100);
    EXPECT_EQ("REMOVED", rig.log.names().back());
    rig.wire.runUntil(5000);
    // 5000 lies before the sender's 8000 ms deadline, so the sender went because its message did
    // and not because time ran out.
    EXPECT_EQ(0, rig.A->senders.count);
    EXPECT_EQ(0, QueueCount(&rig.wire.a));
}

TEST(wComSegmentSender, ADeviceRemovedMidTransferTakesItsCallbacksAlong) {
    ScriptedRig rig(ComMessage_Type_Request, 1200, [](ComMessage* m) -> std::optional<Bytes> {
        if (m->segment.address == 0) return Bytes{0, 0};
        return std::nullopt; // chunks stay unanswered, their segments in the queue
    });
    rig.wire.runUntil(200);
    ASSERT_EQ(wComSegmentSender_State_Transfering,
              ((wComSegmentSender*)LinkedList_GetFirst(&rig.A->senders))->state);
    // A local copy is passed because the call takes the address of the pointer. rig.A must not be
    // used after this, which is why the checks go through the transport.
    wComDevice* device = rig.A;
    wComTransport_RemoveDevice(&rig.wire.a, &device);
    rig.wire.runUntil(10000); // the chunk times out and is removed with no sender left to call
    EXPECT_EQ(0, rig.wire.a.devices.count);
    EXPECT_EQ(0, QueueCount(&rig.wire.a));
    EXPECT_EQ("REMOVED", rig.log.names().back()) << "the held message went back for removal";
}

TEST(wComSegmentSender, TheRequestKeptForASegmentedResponseIsClearedWhenRemoved) {
    TwoDevices rig;
    // 3000 bytes need seven chunks, which leaves time to catch the receiver on A while the
    // transfer is still running.
    Responder responder{rig.B, 3000};
    ComMessage_FuncOut_Set(&rig.B->hooks, &responder, nullptr, Responder::Received, nullptr);
    EventLog log;
    ComMessage* request = rig.Make(rig.A, ComMessage_Type_Request, rig.idB, Pattern(20));
    log.attach(request);
    ASSERT_EQ(0, wComDevice_SendMessage(rig.A, request, 3000, 1));
    // Run until A rebuilds the response and keeps the request.
    wComSegmentReceiver* receiver = nullptr;
    // Polling in 10 ms steps finds the receiver soon after the announcement, before the request is
    // answered. The limit of 200 steps turns a missing receiver into a failed assertion.
    for (int i = 0; i < 200 && !receiver; ++i) {
        rig.wire.runUntil(rig.wire.now + 10);
        receiver = (wComSegmentReceiver*)LinkedList_GetFirst(&rig.A->receivers);
    }
    ASSERT_NE(nullptr, receiver);
    ASSERT_EQ(request, receiver->request);
    wComTransport_DestroyMessage(&rig.wire.a, request);
    rig.wire.runUntil(rig.wire.now + 10);
    // The receiver itself outlives the request. Without this reset, completing the response would
    // reach for a destroyed message.
    EXPECT_EQ(nullptr, receiver->request);
    rig.wire.runUntil(10000);
    EXPECT_EQ(0, log.count(ComMessage_Event_RESPONSE));
    EXPECT_EQ("REMOVED", log.names().back());
    EXPECT_EQ(0, rig.A->receivers.count);
}

TEST(wComSegmentSender, The64KiBMaximumCrossesTheNetworkHeaderLayerOnA500ByteLink) {
    // Both transports sit on a real network header layer; the link between
    // them carries 500-byte frame bodies, so every segment's header counts.
    SchedTestClock clock{0, 1700000000000ull};
    struct Side {
        wComTransport transport;
        wComNetwork network;
        wComDevice* device = nullptr;
        explicit Side(const char* id) {
            wComTransport_Initialize(&transport);
            wComNetwork_Initialize(&network);
            // The two hooks join the layers: the network pulls outgoing messages from the
            // transport and hands received ones up, and through lower the transport asks the
            // network how large a message may be. The chunk size follows from that second answer.
            ComMessage_FuncOut_Set(&network.upper, &transport, wComTransport_NextMessage,
                                   wComTransport_MessageReceived, nullptr);
            ComMessage_FuncIn_Set(&transport.lower, &network, wComNetwork_GetMaxSize);
            ComValue v = V(id);
            EXPECT_EQ(0, wComTransport_CreateDevice(&transport, &v, nullptr, &device));
        }
        ~Side() { wComTransport_Dispose(&transport); }
    } a("UUID(11111111-2222-3333-4444-555555555555)"), b("UUID(66666666-7777-8888-9999-000000000000)");
    Responder responder(b.device, 0);
    ComMessage_FuncOut_Set(&b.device->hooks, &responder, nullptr, Responder::Received, nullptr);
    // Moves at most one frame from one side to the other and returns whether there was one. The
    // received message is laid over the same area as the sent one, so the write position is moved
    // forward to make the bytes count as present.
    auto frame = [](Side* from, Side* to, uint64_t now) {
        uint8_t area[ComMessage_MAX_SIZE];
        ComMessage link;
        Buffer_Set(&link.body, area, sizeof area);
        if (wComNetwork_NextMessage(&from->network, &link, now) != 1) return 0;
        ComMessage rx;
        Buffer_Set(&rx.body, area, link.body.length);
        Buffer_ForwardWrite(&rx.body, link.body.length);
        rx.state = ComMessage_State_RECEIVED;
        EXPECT_EQ(1, wComNetwork_MessageReceived(&to->network, &rx, now));
        return 1;
    };
    Bytes body = Pattern(wComSegmentReceiver_MAX_SIZE);
    ComMessage* m = nullptr;
    ASSERT_EQ(0, wComDevice_CreateMessage(a.device, ComMessage_Type_UnAck, -1, &m));
    m->dst = b.device->id;
    m->function = V("STRING(Core)");
    Buffer_AddBuffer(&m->body, body.data(), (uint32_t)body.size());
    EventLog log;
    log.attach(m);
    ASSERT_EQ(0, wComDevice_SendMessage(a.device, m, 3000, 1));
    for (uint64_t now = 0; now < 5000; ++now) {
        SchedTestClock::mono = now;
        wComTransport_Work(&a.transport, now);
        wComTransport_Work(&b.transport, now);
        // The plus sign matters: both calls run in each round, where a logical or would skip the
        // second after a success. The loop ends when neither side has a frame left, so answers
        // caused by a frame still travel in the same millisecond.
        while (frame(&a, &b, now) + frame(&b, &a, now)) {
        }
    }
    ASSERT_EQ(1u, responder.got.size());
    EXPECT_EQ(body, responder.got[0]);
    // The message was created as UnAck but arrives as Ack. Sent this way it expects a
    // confirmation, and the CONFIRMED event below is the result.
    EXPECT_EQ(ComMessage_Type_Ack, responder.types[0]);
    EXPECT_EQ(1, log.count(ComMessage_Event_CONFIRMED));
    EXPECT_EQ("REMOVED", log.names().back());
    EXPECT_EQ(0, a.transport.queue.count);
}
