// Tests of the segment receiver with crafted segments handed to a device:
// the answers to requests, chunks and confirms, the bounds on what a peer
// announces (size, chunk placement, confirm size, bytes never received),
// the timeouts, and a segmented Response keeping its Request alive.
#include "TransportRig.h"

#include "wcom/wComSegmentReceiver.h"
#include "wcom/wComSegmentSender.h"

#include <string>
#include <vector>

using namespace rig;
using Strings = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

namespace {

// The device's own hook for these tests. It keeps the unread body and the type of each message
// handed up, so a test can tell a rebuilt message from a segment the receiver kept to itself.
// Received is static and finds its object through context, because the hook is a plain function
// pointer.
struct Collector {
    std::vector<Bytes> got;
    std::vector<uint32_t> types;
    static int Received(void* context, ComMessage* m, uint64_t) {
        Collector* self = (Collector*)context;
        self->got.push_back(UnreadOf(m));
        self->types.push_back(m->type);
        return 1;
    }
};

// One transport with one device and no peer. Segments go straight into wComDevice_MessageReceived,
// and the answers are read from the transport's queue, so time passes for the receiver only
// through the now values a test hands in.
class wComSegmentReceiverTest : public ::testing::Test {
  protected:
    SchedTestClock clock{0, 1700000000000ull};
    wComTransport t;
    wComDevice* device = nullptr;
    Collector collector;
    ComValue id = V("STRING(B)");
    ComValue segmentId = V("UI16(5)");
    // Feed gives each segment the next message id, so two segments of one test are separate
    // messages even when their contents are equal, as with a resent chunk.
    uint32_t nextId = 100;

    void SetUp() override {
        wComTransport_Initialize(&t);
        ASSERT_EQ(0, wComTransport_CreateDevice(&t, &id, nullptr, &device));
        ComMessage_FuncOut_Set(&device->hooks, &collector, nullptr, Collector::Received, nullptr);
    }
    void TearDown() override { wComTransport_Dispose(&t); }

    // Hands one segment to the device; the device's answer (its body), if any.
    int Feed(uint32_t address, uint32_t size, const Bytes& body, Bytes* answer = nullptr, uint64_t now = 0,
             const char* from = "STRING(A)") {
        int before = t.queue.count;
        ComMessage m;
        ComMessage_Initialize(&m, ComMessage_Type_SegmentRequest, (int32_t)body.size() + 1);
        wComTransport_SetUI16(&m.id, (uint16_t)nextId++);
        m.proto = ComMessage_ProtoType_WCOM;
        m.src = V(from);
        m.dst = id;
        m.segment.id = segmentId;
        m.segment.address = address;
        m.segment.size = size;
        Buffer_AddBuffer(&m.body, body.data(), (uint32_t)body.size());
        int rc = wComDevice_MessageReceived(device, &m, now);
        ComMessage_Dispose(&m);
        if (answer) {
            answer->clear();
            // An answer is recognised by the queue having grown during the call, and the last
            // entry is then taken as that answer. If nothing was queued, answer stays empty, which
            // is how a test checks that a segment got no reply.
            if (t.queue.count > before) {
                ComMessage* a = (ComMessage*)LinkedList_GetLast(&t.queue);
                EXPECT_EQ(ComMessage_Type_SegmentResponse, a->type);
                *answer = BodyOf(a);
            }
        }
        return rc;
    }
    // Builds the 9-byte body of a segment request, numbers in big-endian order: version, type of
    // the message to rebuild, value type of its id, two id bytes, four time-out bytes. Id 42
    // becomes 0, 42 and a time-out of 8000 (0x1F40) becomes 0, 0, 0x1F, 0x40.
    static Bytes Request(uint8_t type, uint16_t messageId = 42, uint32_t timeout = 8000,
                         uint8_t version = 1) {
        return {version,
                type,
                COMVALUE_UI16,
                (uint8_t)(messageId >> 8),
                (uint8_t)messageId,
                (uint8_t)(timeout >> 24),
                (uint8_t)(timeout >> 16),
                (uint8_t)(timeout >> 8),
                (uint8_t)timeout};
    }
    // A chunk body is a version byte followed by n bytes of data. Its segment address is the data
    // offset plus one, since address 0 marks the request: data from offset 479 travels under
    // address 480. Chunks carry size 0, and a confirm repeats the announced size.
    static Bytes Chunk(const Bytes& data, size_t from, size_t n) {
        Bytes body{1};
        body.insert(body.end(), data.begin() + (long)from, data.begin() + (long)(from + n));
        return body;
    }
    wComSegmentReceiver* Receiver() { return (wComSegmentReceiver*)LinkedList_GetFirst(&device->receivers); }
    // A Request of the device with a 1000 ms time-out, its events in `log`, and its id.
    void SendRequest(EventLog* log, ComMessage** request, uint16_t* id) {
        // An ASSERT in a helper leaves only the helper, so callers wrap this in
        // ASSERT_NO_FATAL_FAILURE to avoid going on with a null request.
        ASSERT_EQ(0, wComDevice_CreateMessage(device, ComMessage_Type_Request, 4, request));
        (*request)->dst = V("STRING(A)");
        // The log is attached before the send so that it holds the request's events from the first
        // one on.
        log->attach(*request);
        ASSERT_EQ(0, wComDevice_SendMessage(device, *request, 1000, 1));
        memcpy(id, (*request)->id.content, 2);
    }
};

// The answer to an accepted chunk: status 0, then the number of bytes written, high byte first.
// 479 (0x1DF) gives 0, 0, 0, 1, 0xDF.
Bytes Written(uint32_t n) {
    return {0, (uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
}

} // namespace

// A single status byte other than 0 means the request itself could not be taken. Status 0 means it
// was understood, and a second byte then tells acceptance (0) from denial (1), with the reason
// after a denial. Each row still expects Feed to return 1, because a refused segment counts as
// handled.
TEST_F(wComSegmentReceiverTest, RequestAnswers) {
    struct Row {
        const char* name;
        uint32_t size;
        Bytes body;
        Bytes answer;
    } rows[] = {
        {"accepted", 1200, Request(ComMessage_Type_Request), {0, 0}},
        {"empty body", 1200, {}, {2}},
        {"version 2", 1200, Request(ComMessage_Type_Request, 42, 8000, 2), {3}},
        {"type 14", 1200, Request(14), {4}},
        {"no queued request for a response", 1200, Request(ComMessage_Type_Response), {6}},
        {"the largest size taken", wComSegmentReceiver_MAX_SIZE, Request(ComMessage_Type_Request), {0, 0}},
        {"above the maximum: denied as too large",
         wComSegmentReceiver_MAX_SIZE + 1,
         Request(ComMessage_Type_Request),
         {0, 1, 2}},
        {"four gigabytes announced", 0xFFFFFFFFu, Request(ComMessage_Type_Request), {0, 1, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without a new segment id the receiver left by the previous row would claim the segment,
        // and the row would see the busy answer instead of its own.
        segmentId = V(("UI16(" + std::to_string(nextId) + ")").c_str()); // a transfer of its own
        Bytes answer;
        EXPECT_EQ(1, Feed(0, row.size, row.body, &answer));
        EXPECT_EQ(row.answer, answer);
    }
}

TEST_F(wComSegmentReceiverTest, ASecondRequestWhileBusyChangesNothing) {
    Bytes answer;
    Feed(0, 1200, Request(ComMessage_Type_Request, 42), &answer);
    EXPECT_EQ((Bytes{0, 0}), answer);
    ComMessage* rebuilt = Receiver()->message;
    // Size, type and message id all differ from the running transfer, so a receiver that took over
    // any of them before answering busy would fail one of the checks below.
    Feed(0, 500, Request(ComMessage_Type_UnAck, 43), &answer);
    EXPECT_EQ((Bytes{1}), answer);
    EXPECT_EQ(1, device->receivers.count);
    EXPECT_EQ(rebuilt, Receiver()->message);
    EXPECT_EQ(1200u, Receiver()->size);
    EXPECT_EQ("UI16(42)", Str(rebuilt->id));
    Feed(0, 1200, Request(ComMessage_Type_Request, 42), &answer, 0, "STRING(C)");
    EXPECT_EQ((Bytes{0, 0}), answer) << "another source is another transfer";
    EXPECT_EQ(2, device->receivers.count);
}

TEST_F(wComSegmentReceiverTest, ARefusedRequestTimesOutAfterTwoSecondsAndIsFreed) {
    Bytes answer;
    Feed(0, 1200, Request(14), &answer, 0);
    EXPECT_EQ((Bytes{4}), answer);
    wComDevice_Work(device, 1990);
    // The refused request still left a receiver behind, in its first state. Ending it takes two
    // passes of wComDevice_Work: the one at 2000 marks it Remove, the next takes it off the list.
    EXPECT_EQ(wComSegmentReceiver_State_Initiated, Receiver()->state);
    wComDevice_Work(device, 2000);
    EXPECT_EQ(wComSegmentReceiver_State_Remove, Receiver()->state);
    wComDevice_Work(device, 2010);
    EXPECT_EQ(0, device->receivers.count);
}

TEST_F(wComSegmentReceiverTest, ChunksConfirmAndHandUp) {
    Bytes data = Pattern(1200);
    Bytes answer;
    Feed(0, 1200, Request(ComMessage_Type_Request, 42, 8000), &answer, 0);
    EXPECT_EQ(8000u, Receiver()->timeout);
    Feed(480, 0, Chunk(data, 479, 479), &answer, 10);
    EXPECT_EQ(Written(479), answer);
    const uint8_t* rebuilt = Receiver()->message->body.data;
    EXPECT_EQ(0, memcmp(rebuilt + 479, data.data() + 479, 479)) << "bytes 479 to 957";
    EXPECT_EQ(wComSegmentReceiver_State_Receiving, Receiver()->state);
    // The length is the highest end written so far (479 + 479), although bytes 0 to 478 have not
    // arrived. It therefore cannot show whether the body is complete, which is what the confirm
    // below runs into.
    EXPECT_EQ(958u, Receiver()->message->body.length);

    Feed(1, 1200, {1}, &answer, 20);
    EXPECT_EQ((Bytes{3}), answer) << "a confirm with bytes missing is refused";
    EXPECT_TRUE(collector.got.empty()) << "nothing that did not arrive is handed up";
    EXPECT_EQ(wComSegmentReceiver_State_Error, Receiver()->state);

    // The sender starts again: a fresh receiver once the failed one is gone.
    wComDevice_Work(device, 30);
    wComDevice_Work(device, 40);
    EXPECT_EQ(0, device->receivers.count);
    Feed(0, 1200, Request(ComMessage_Type_Request, 42), &answer, 50);
    EXPECT_EQ((Bytes{0, 0}), answer);
    // Address 959 is offset 958, and 958 + 242 is exactly 1200, so the tail arrives first and
    // already sets the full length. The later chunks fill the gap in front of it.
    Feed(959, 0, Chunk(data, 958, 242), &answer, 60);
    EXPECT_EQ(Written(242), answer) << "chunks may come in any order";
    Feed(1, 0, Chunk(data, 0, 479), &answer, 70);
    Feed(480, 0, Chunk(data, 479, 479), &answer, 80);
    Feed(1, 0, Chunk(data, 0, 479), &answer, 90);
    EXPECT_EQ(Written(479), answer) << "a resent chunk is written again";
    EXPECT_EQ(1200u, Receiver()->message->body.length);

    Feed(1, 1199, {1}, &answer, 100);
    EXPECT_EQ((Bytes{3}), answer) << "a confirm of another size is refused";
    EXPECT_TRUE(collector.got.empty());
}

TEST_F(wComSegmentReceiverTest, AConfirmOfTheWholeBodyHandsUpExactlyThatBodyOnce) {
    Bytes data = Pattern(1200);
    Bytes answer;
    Feed(0, 1200, Request(ComMessage_Type_UnAck, 42), &answer);
    // The offsets are 0, 479 and 958. The last chunk is cut to 1200 - 958 = 242 bytes, because a
    // full one would pass the announced end and be refused.
    for (size_t offset = 0; offset < 1200; offset += 479)
        Feed((uint32_t)offset + 1, 0, Chunk(data, offset, std::min<size_t>(479, 1200 - offset)), &answer);
    Feed(1, 1200, {1}, &answer);
    EXPECT_EQ((Bytes{0}), answer);
    ASSERT_EQ(1u, collector.got.size());
    EXPECT_EQ(data, collector.got[0]);
    EXPECT_EQ(ComMessage_Type_UnAck, collector.types[0]);
    // The receiver stays in Done for a while instead of vanishing, so a confirm whose answer was
    // lost can be answered again without a second delivery.
    EXPECT_EQ(wComSegmentReceiver_State_Done, Receiver()->state);
    Feed(1, 1200, {1}, &answer);
    EXPECT_EQ((Bytes{0}), answer) << "a repeated confirm is answered";
    EXPECT_EQ(1u, collector.got.size()) << "and not handed up again";
}

// The bound is offset plus length against the announced 500, with the offset one below the
// address. Address 22 with 480 bytes ends at 21 + 480 = 501 and fails, while address 500 with one
// byte ends at 500 and fits. For address 0xFFFFFFFF a 32-bit sum would wrap to 8 and seem to fit,
// so that row checks the arithmetic as well.
TEST_F(wComSegmentReceiverTest, ChunksOutsideTheAnnouncedSizeAreRefused) {
    Bytes data = Pattern(600);
    Bytes answer;
    Feed(0, 500, Request(ComMessage_Type_Request), &answer);
    struct Row {
        const char* name;
        uint32_t address;
        Bytes body;
        Bytes answer;
    } rows[] = {
        {"passes the end by one", 22, Chunk(data, 0, 480), {3}},
        {"starts past the end", 501, Chunk(data, 0, 1), {3}},
        {"offset near 2^32", 0xFFFFFFFFu, Chunk(data, 0, 10), {3}},
        {"empty chunk", 1, {1}, {3}},
        {"no version byte", 1, {}, {1}},
        {"version 2", 1, {2, 9, 9}, {2}},
        {"the last byte fits", 500, Chunk(data, 0, 1), Written(1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(1, Feed(row.address, 0, row.body, &answer));
        EXPECT_EQ(row.answer, answer);
    }
    EXPECT_EQ(500u, Receiver()->message->body.length);
    // Refused chunks count for nothing and do not end the transfer: after six of them the last row
    // was still accepted, and its single byte is all that is covered.
    EXPECT_EQ(1u, Receiver()->covered);
}

TEST_F(wComSegmentReceiverTest, SegmentsWithoutATransferAreHandledSafely) {
    Bytes answer;
    // A chunk or confirm for a transfer nobody announced makes no receiver; it
    // falls through to the device's own hook like any unclaimed message.
    EXPECT_EQ(1, Feed(1, 0, {1, 2, 3}, &answer));
    EXPECT_TRUE(answer.empty());
    EXPECT_EQ(0, device->receivers.count);
    EXPECT_EQ(1u, collector.got.size());
}

TEST_F(wComSegmentReceiverTest, ASegmentedResponseKeepsItsRequestAlive) {
    EventLog log;
    ComMessage* request = nullptr;
    uint16_t requestId = 0;
    ASSERT_NO_FATAL_FAILURE(SendRequest(&log, &request, &requestId));

    Bytes data = Pattern(900);
    Bytes answer;
    // At 800 the request has 200 ms left of its 1000. Each segment renews it: the work at 1500,
    // 2400 and 3300 comes 700, 800 and 800 ms after the latest segment, so none of them finds it
    // expired.
    Feed(0, 900, Request(ComMessage_Type_Response, requestId, 4000), &answer, 800);
    EXPECT_EQ((Bytes{0, 0}), answer);
    EXPECT_EQ(request, Receiver()->request);
    wComTransport_Work(&t, 1500);
    Feed(1, 0, Chunk(data, 0, 479), &answer, 1600);
    wComTransport_Work(&t, 2400);
    Feed(480, 0, Chunk(data, 479, 421), &answer, 2500);
    wComTransport_Work(&t, 3300);
    Feed(1, 900, {1}, &answer, 3400);
    EXPECT_EQ((Bytes{0}), answer);
    EXPECT_EQ((Strings{"SEGMENTEDRESPONSE", "SEGMENTEDRESPONSE", "SEGMENTEDRESPONSE", "RESPONSE"}),
              log.names())
        << "alive past its own 1000 ms while segments come";
    EXPECT_EQ(data, log.entries.back().answerBody);
    EXPECT_TRUE(collector.got.empty()) << "the rebuilt Response went to its Request, not to the device";
}

TEST_F(wComSegmentReceiverTest, APeerSendingChunksHoldsARequestOnlySoLong) {
    EventLog log;
    ComMessage* request = nullptr;
    uint16_t requestId = 0;
    ASSERT_NO_FATAL_FAILURE(SendRequest(&log, &request, &requestId));
    Bytes data = Pattern(900);
    Bytes answer;
    Feed(0, 900, Request(ComMessage_Type_Response, requestId, 600000), &answer, 0);
    ASSERT_EQ(request, Receiver()->request);
    // The same byte again and again, each within the request's own time-out.
    uint64_t now = 0;
    // The factor 3 only bounds the loop, so that a request held without end fails the checks below
    // instead of hanging the test.
    while (now < 3 * wComSegmentReceiver_REQUEST_HOLD_MS && log.count(ComMessage_Event_TIMEOUT) == 0) {
        now += 900;
        Feed(1, 0, Chunk(data, 0, 1), &answer, now);
        wComTransport_Work(&t, now);
    }
    EXPECT_EQ(1, log.count(ComMessage_Event_TIMEOUT));
    // The last renewal can come just before the hold limit. The request then has its own 1000 ms
    // to run, and the loop notices the time-out up to one 900 ms step later.
    EXPECT_LE(now, wComSegmentReceiver_REQUEST_HOLD_MS + 1000 + 900);
    EXPECT_GE(now, wComSegmentReceiver_REQUEST_HOLD_MS);
}
