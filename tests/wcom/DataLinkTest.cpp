// The cloud stream link: receive rules over an in-memory carrier, slicing,
// heartbeats and the time-out / reconnect cycle with injected time, and one
// run over a real TCP connection on 127.0.0.1.
#include "wcom/DataLink.h"

#include "LinkTestFrames.h"
#include "TestSupport.h"
#include "wcom/wComFrame.h"
#include "wcom/wComNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

namespace {

using Bytes = LinkTest_Bytes;
using Upper = LinkTest_Upper;

// In-memory byte stream: each read hands out the next queued chunk (cut to
// the capacity asked for), each write takes up to takePerWrite bytes.
struct MemCarrier {
    // Result that Connect hands back: the tests use 0 for connected, 1 for closed, 2 for still
    // pending and 3 for an error.
    int connectResult = 0;
    int connects = 0;
    int disconnects = 0;
    int ticks = 0;
    std::deque<Bytes> chunks;
    Bytes written;
    std::vector<uint32_t> offered; // count offered per write call
    // Limits how much Write accepts: 0 refuses the bytes, 4 makes a 10-byte frame leave as 4, 4
    // and 2, and the default takes whatever is offered.
    int takePerWrite = INT_MAX;

    static int Connect(void* c) {
        auto* self = static_cast<MemCarrier*>(c);
        ++self->connects;
        return self->connectResult;
    }
    static int Read(void* c, void* buffer, uint32_t capacity) {
        auto* self = static_cast<MemCarrier*>(c);
        // 0 means that nothing has arrived. The link stays Connected on it, but its receive
        // deadline does not move, so long silence ends in a time-out.
        if (self->chunks.empty()) return 0;
        Bytes& front = self->chunks.front();
        uint32_t n = std::min<uint32_t>(capacity, static_cast<uint32_t>(front.size()));
        std::memcpy(buffer, front.data(), n);
        front.erase(front.begin(), front.begin() + n);
        // A chunk larger than the capacity stays at the front with its rest, so no bytes are lost
        // between reads.
        if (front.empty()) self->chunks.pop_front();
        return static_cast<int>(n);
    }
    static int Write(void* c, const void* bytes, uint32_t count) {
        auto* self = static_cast<MemCarrier*>(c);
        // Recorded before the limit is applied, so a refused write still shows up here with the
        // size the link tried to send.
        self->offered.push_back(count);
        uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(self->takePerWrite));
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        self->written.insert(self->written.end(), p, p + n);
        return static_cast<int>(n);
    }
    static void Tick(void* c, uint64_t) { ++static_cast<MemCarrier*>(c)->ticks; }
    static int Disconnect(void* c) {
        ++static_cast<MemCarrier*>(c)->disconnects;
        return 1;
    }
    // The record points back at this object, so the carrier has to outlive the link's use of it.
    // The fixture's carrier does, because TearDown disposes of the link before the members are
    // destroyed.
    DataLink_Carrier Record(bool withConnect = true) {
        DataLink_Carrier carrier;
        carrier.context = this;
        carrier.connect = withConnect ? Connect : nullptr;
        carrier.read = Read;
        carrier.write = Write;
        carrier.tick = Tick;
        carrier.disconnect = Disconnect;
        return carrier;
    }
    // Splits a stream into chunks of n bytes.
    void Queue(const Bytes& stream, size_t n) {
        for (size_t at = 0; at < stream.size(); at += n)
            chunks.emplace_back(stream.begin() + at, stream.begin() + std::min(stream.size(), at + n));
    }
};

class DataLinkTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(DataLink_InitializePtr(&link), 0); }
    // Also runs after a test has disposed of the link itself; the holder is then null and nothing
    // happens.
    void TearDown() override { DataLink_DisposePtr(&link); }

    // Setup with the carrier, hooks to `upper`, and steps until Connected.
    void Connect(bool withConnect = true) {
        // With a connect result of 0 this takes two steps: Idle to Connecting at 1000, then
        // Connected at 1010. It leaves now at 1020 and the receive deadline at 7010. Without a
        // connect function Setup already gives Connected, so no step runs and now stays at 1000.
        // The loop has no bound, so the carrier must be one that connects.
        DataLink_Carrier record = carrier.Record(withConnect);
        ASSERT_EQ(DataLink_Setup(link, &record), 0);
        upper.Attach(&link->funcOut);
        while (link->state != DataLink_State_Connected)
            Step();
    }
    // Works at the current time and then advances it by 10 ms, so after the call the time the link
    // saw is now - 10. Tests that need the exact time either save now beforehand or subtract 10.
    void Step() {
        DataLink_Work(link, now);
        now += 10;
    }
    // Steps until the carrier has no queued input left, then once more.
    void Drain() {
        // The cap ends the loop if the link has stopped reading and chunks stay queued.
        for (int i = 0; i < 100000 && !carrier.chunks.empty(); ++i)
            Step();
    }

    DataLink* link = nullptr;
    MemCarrier carrier;
    Upper upper;
    uint64_t now = 1000;
};

} // namespace

TEST_F(DataLinkTest, SetupAndNames) {
    EXPECT_EQ(DataLink_Setup(nullptr, nullptr), -1);
    // A null carrier is accepted, but the link then stays Idle.
    EXPECT_EQ(DataLink_Setup(link, nullptr), 0);
    EXPECT_EQ(link->state, DataLink_State_Idle);
    EXPECT_EQ(DataLink_InitializePtr(nullptr), -1);
    EXPECT_EQ(DataLink_GetMaxSize(), 500);
    EXPECT_STREQ(DataLink_StateToString(DataLink_State_NothingToDo), "NothingToDo");
    EXPECT_STREQ(DataLink_StateToString(8), "Unknown");
    EXPECT_STREQ(DataLink_StateToString(-1), "Unknown");
    EXPECT_STREQ(DataLink_ReadStateToString(wComFrame_Read_CRCFailed), "CRCFailed");
    EXPECT_STREQ(DataLink_ReadStateToString(6), "Unknown");
    DataLink_Work(nullptr, 0); // ignored

    // Without connect the link is Connected from Setup on.
    DataLink_Carrier record = carrier.Record(false);
    EXPECT_EQ(DataLink_Setup(link, &record), 0);
    EXPECT_EQ(link->state, DataLink_State_Connected);

    DataLink_DisposePtr(&link);
    EXPECT_EQ(link, nullptr);
    // Disposing of a Connected link calls the carrier's disconnect once, so the carrier must still
    // exist at that moment.
    EXPECT_EQ(carrier.disconnects, 1);
    DataLink_DisposePtr(&link); // clear holder: nothing
}

TEST_F(DataLinkTest, FramesSurviveAnyChunkingAndGarbage) {
    Bytes body(480);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(0xA0 + i); // type bytes inside the body are not special
    // The stray bytes 0x00, 0x12, 0x7F and 0x55 match none of the frame types used here, so the
    // reader has to skip them while it looks for a frame start.
    const Bytes stream = LinkTest_Concat({{0x00, 0x12, 0x7F},
                                          LinkTest_Frame(0xFF, {0x61, 0x62, 0x63}),
                                          {0x55},
                                          LinkTest_Frame(0xAA),
                                          LinkTest_Frame(0xFF, body),
                                          LinkTest_Frame(0xAB),
                                          LinkTest_Frame(0xAC),
                                          LinkTest_Frame(0xFF, {0x01})});
    // The sizes put the cuts in different places. With 507, for example, the first chunk holds the
    // 506 bytes up to the end of the 480-byte body's frame (3 + 10 + 1 + 5 + 487) and one byte of
    // the 0xAB frame, so that header is completed by the second read.
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{5}, size_t{6}, size_t{200}, size_t{507}}) {
        SCOPED_TRACE(chunk);
        // Each size needs a fresh link, because the counters checked below must be 1 after one
        // pass and a half-read frame must not carry over.
        DataLink_Dispose(link);
        DataLink_Initialize(link);
        upper = Upper{};
        carrier.chunks.clear();
        Connect();
        carrier.Queue(stream, chunk);
        Drain();
        ASSERT_EQ(upper.received.size(), 3u);
        EXPECT_EQ(upper.received[0], (Bytes{0x61, 0x62, 0x63}));
        EXPECT_EQ(upper.received[1], body);
        EXPECT_EQ(upper.received[2], Bytes{0x01});
        EXPECT_EQ(link->rtsReceived, 1);
        EXPECT_EQ(link->dtrReceived, 1);
    }
}

TEST_F(DataLinkTest, EmptyDataFrameIsTrafficOnly) {
    Connect();
    const uint64_t first = link->rxDeadline;
    // Moves time on so that a renewed deadline differs from the old one: the link connected with
    // deadline 7010, and the frame read at 4020 must move it to 10020.
    now += 3000;
    // One stray byte, then a data frame of length 0 with header check 0x003F. The five header
    // bytes are the whole frame; no body check follows, and nothing is handed to the layer above.
    carrier.chunks.push_back({0x00, 0xFF, 0x00, 0x00, 0x00, 0x3F});
    uint64_t at = now;
    Step();
    EXPECT_TRUE(upper.received.empty());
    EXPECT_EQ(link->rxDeadline, at + 6000);
    EXPECT_GT(link->rxDeadline, first);
}

TEST_F(DataLinkTest, HeartbeatSplitOverFiveReadsCompletesOnTheFifth) {
    Connect();
    // A heartbeat is a bare five-byte header, so one-byte chunks need five steps. Single bytes do
    // not count as traffic: the deadline moves only when the frame is complete, so line noise
    // cannot keep a dead link alive.
    carrier.Queue(LinkTest_Frame(0xAA), 1);
    const uint64_t before = link->rxDeadline;
    for (int i = 0; i < 4; ++i) {
        Step();
        EXPECT_EQ(link->rxDeadline, before) << i;
    }
    uint64_t at = now;
    Step();
    EXPECT_EQ(link->rxDeadline, at + 6000);
}

TEST_F(DataLinkTest, BadChecksAreLoggedDroppedAndResynced) {
    Connect();
    Test_LogCapture log;
    // Header check wrong (0x0000 against 0x32A4); the next byte 0xAA starts a heartbeat.
    Bytes badBody = LinkTest_Frame(0xFF, {0x10, 0x20});
    // Flips the last byte of the frame, which belongs to the body check; the header stays valid,
    // so the reader gets as far as the body before it rejects the frame.
    badBody.back() ^= 0xFF;
    carrier.chunks.push_back(LinkTest_Concat(
        {{0xFF, 0x00, 0x03, 0x00, 0x00}, LinkTest_Frame(0xAA), badBody, LinkTest_Frame(0xFF, {0x42})}));
    // One step has to parse the whole chunk. After the bad header the reader must not skip the 3
    // body bytes it announced, or it would eat into the heartbeat that follows directly.
    Step();
    EXPECT_TRUE(log.contains("{ERR}{DataLink} DataLink Header CRC Failed! crc_in: 0x0000 crc_calc: 0x32A4"))
        << log.text;
    EXPECT_TRUE(log.contains("{ERR}{DataLink} DataLink Body CRC Failed")) << log.text;
    ASSERT_EQ(upper.received.size(), 1u);
    EXPECT_EQ(upper.received[0], Bytes{0x42});
    // A failed check costs only the frame concerned; the link is not torn down for it.
    EXPECT_EQ(link->state, DataLink_State_Connected);
}

TEST_F(DataLinkTest, LengthAbove500IsDroppedWith500Accepted) {
    Connect();
    Test_LogCapture log;
    Bytes big(500, 0x77);
    // The oversized header has no body behind it. A reader that skipped the announced 501 bytes
    // would swallow most of the 507-byte frame that follows, so receiving that frame shows that
    // the search restarts right after the header.
    carrier.chunks.push_back(LinkTest_Concat({LinkTest_Header(501), LinkTest_Frame(0xFF, big)}));
    Drain();
    EXPECT_TRUE(
        log.contains("{WRN}{DataLink} Warning! wComLink RX exceeded ComMessage_MAX_SIZE (500)! > 501"))
        << log.text;
    ASSERT_EQ(upper.received.size(), 1u);
    EXPECT_EQ(upper.received[0], big);
}

TEST_F(DataLinkTest, LargestFrameLeavesIn200ByteSlices) {
    carrier.connectResult = 0;
    Connect();
    // Sending takes two steps, one to build the frame and one to write it. Getting the heartbeat
    // out first keeps it from mixing with the slices counted below, since the next one is due only
    // 2000 ms later.
    Step(); // the first idle moment sends a heartbeat
    Step();
    ASSERT_EQ(carrier.written, LinkTest_Frame(0xAA));
    carrier.written.clear();
    carrier.offered.clear();

    Bytes body(500, 0x3C);
    upper.outgoing.push_back(body);
    upper.outgoing.push_back({0x01});
    // 500 body bytes plus a 5-byte header and a 2-byte body check make 507. Building and writing
    // are separate steps, so the carrier has been offered nothing yet.
    Step(); // builds the 507-byte frame
    EXPECT_TRUE(carrier.offered.empty());
    Step();
    Step();
    Step();
    // One slice of at most 200 bytes leaves per step: 200 + 200 + 107 = 507.
    EXPECT_EQ(carrier.offered, (std::vector<uint32_t>{200, 200, 107}));
    EXPECT_EQ(carrier.written, LinkTest_Frame(0xFF, body));
    EXPECT_EQ(upper.outgoing.size(), 1u); // the next frame is built only on the step after
    Step();
    EXPECT_TRUE(upper.outgoing.empty());
    Step();
    // One body byte plus 7 bytes of framing gives the 8 bytes compared here.
    EXPECT_EQ(Bytes(carrier.written.end() - 8, carrier.written.end()), LinkTest_Frame(0xFF, {0x01}));
}

TEST_F(DataLinkTest, RefusedWritesStayPendingAndTheBodyViewStopsAt500) {
    Connect();
    carrier.takePerWrite = 0;
    upper.outgoing.push_back({0x61, 0x62, 0x63});
    // Without this the heartbeat due right after connecting could take the place of the data frame
    // whose writes are counted.
    link->heartbeatDue = UINT64_MAX;
    Step(); // built
    for (int i = 0; i < 5; ++i)
        Step();
    EXPECT_TRUE(carrier.written.empty());
    // A write that takes 0 bytes is no error: the same 10 bytes (3 of body, 7 of framing) are
    // offered again on the next step.
    EXPECT_EQ(carrier.offered, std::vector<uint32_t>(5, 10));
    // The frame now leaves in three steps of 4, 4 and 2 bytes, which shows that the link goes on
    // from the count the carrier took and not from the count it offered.
    carrier.takePerWrite = 4;
    Step();
    Step();
    Step();
    EXPECT_EQ(carrier.written, LinkTest_Frame(0xFF, {0x61, 0x62, 0x63}));

    // A layer above that tries to write 501 body bytes is refused by the view.
    upper.outgoing.push_back(Bytes(501, 0x01));
    Step();
    // No frame was built at all, not even a shortened one. A heartbeat cannot hide this: the data
    // frame built at 1020 moved the next one to 3020, and this step runs at 1110.
    EXPECT_EQ(link->txSize, 0);
}

TEST_F(DataLinkTest, HeartbeatsEvery2000msAndAfterDataFrames) {
    Connect();
    // With no source above, a change in the written size can only come from heartbeats.
    link->funcOut.next = nullptr; // nothing above: heartbeats only
    std::vector<uint64_t> sentAt;
    size_t seen = 0;
    const uint64_t end = now + 7000;
    while (now < end) {
        uint64_t at = now;
        Step();
        if (carrier.written.size() != seen) {
            seen = carrier.written.size();
            sentAt.push_back(at);
        }
        // The loop runs to 8020, beyond the first deadline of 7010, so without incoming frames the
        // link would time out before the end.
        carrier.chunks.push_back(LinkTest_Frame(0xAA)); // keep the link alive
    }
    ASSERT_GE(sentAt.size(), 3u);
    EXPECT_EQ(sentAt[1] - sentAt[0], 2000u);
    EXPECT_EQ(sentAt[2] - sentAt[1], 2000u);

    // After a data frame built at t, the next heartbeat is due at t + 2000.
    link->funcOut.next = Upper::Next;
    upper.outgoing.push_back({0x09});
    // tx.type shows the kind of frame built last, so the loop stops right after the step that
    // built the data frame, and that step's time is now - 10.
    while (link->tx.type != wComFrame_Type_DATA)
        Step();
    const uint64_t builtAt = now - 10;
    // A data frame tells the peer as much as a heartbeat does, so building one restarts the 2000
    // ms interval.
    EXPECT_EQ(link->heartbeatDue, builtAt + 2000);
}

TEST_F(DataLinkTest, SilenceTimesOutDisconnectsAndReconnectsAbout1100msLater) {
    Connect();
    ASSERT_EQ(carrier.connects, 1);
    const uint64_t deadline = link->rxDeadline;
    std::vector<std::pair<uint64_t, int>> changes; // (time, new state)
    uint64_t reconnectAt = 0;
    // With the connect at 1010 the cycle reads: Timeout at 7010, Disconnect at 7020, Disconnected
    // at 7120, Idle at 7130, Connecting at 8130 and Connected again at 8140. The upper bound only
    // ends the loop if no reconnect happens.
    while (carrier.connects < 2 && now < deadline + 5000) {
        int before = link->state;
        uint64_t at = now;
        Step();
        // Compares the state before and after a whole step, so the list holds one entry per step
        // that changed it, with the time the link was given.
        if (link->state != before) changes.emplace_back(at, link->state);
        if (carrier.connects == 2) reconnectAt = at;
    }
    using Change = std::pair<uint64_t, int>;
    // Must stop the test when entries are missing, because the checks below index the list
    // directly.
    ASSERT_GE(changes.size(), 6u);
    EXPECT_EQ(changes[0], Change(deadline, DataLink_State_Timeout));
    EXPECT_EQ(changes[1], Change(deadline + 10, DataLink_State_Disconnect));
    EXPECT_EQ(changes[2],
              Change(deadline + 110, DataLink_State_Disconnected)); // 100 ms after the time-out step
    EXPECT_EQ(carrier.disconnects, 1);
    EXPECT_EQ(changes[3], Change(deadline + 120, DataLink_State_Idle));
    EXPECT_EQ(changes[4], Change(deadline + 1120, DataLink_State_Connecting)); // 1000 ms later
    EXPECT_EQ(reconnectAt, deadline + 1130);
    EXPECT_EQ(link->state, DataLink_State_Connected);
    EXPECT_EQ(link->rxDeadline, reconnectAt + 6000);
}

TEST_F(DataLinkTest, ConnectResults) {
    // 2: polled every 100 ms; then 0: Connected.
    carrier.connectResult = 2;
    DataLink_Carrier record = carrier.Record();
    DataLink_Setup(link, &record);
    for (int i = 0; i < 60; ++i) // 600 ms
        Step();
    EXPECT_EQ(link->state, DataLink_State_Connecting);
    // The first call comes at 1010 and the next ones 100 ms apart, which makes six by 1510; the
    // range leaves room for one more or less.
    EXPECT_GE(carrier.connects, 5);
    EXPECT_LE(carrier.connects, 7);
    carrier.connectResult = 0;
    // Ten steps cover the 100 ms until the next poll, and the eleventh makes sure it has run.
    for (int i = 0; i < 11; ++i)
        Step();
    EXPECT_EQ(link->state, DataLink_State_Connected);

    // 1: closed, straight to Disconnect; 3: Error, then Disconnect after 100 ms.
    for (int result : {1, 3}) {
        SCOPED_TRACE(result);
        DataLink_Initialize(link);
        DataLink_Setup(link, &record);
        carrier.connectResult = result;
        // The loop below stops at the first disconnect, so the count from the previous round has
        // to be cleared.
        carrier.disconnects = 0;
        Step(); // Idle -> Connecting
        Step();
        EXPECT_EQ(link->state, result == 1 ? DataLink_State_Disconnect : DataLink_State_Error);
        int steps = 0;
        while (carrier.disconnects == 0 && steps < 50) {
            Step();
            ++steps;
        }
        EXPECT_EQ(steps, result == 1 ? 1 : 11); // an Error first waits 100 ms
        EXPECT_EQ(link->state, DataLink_State_Disconnected);
        Step();
        EXPECT_EQ(link->state, DataLink_State_Idle);
        // The step into Idle ran at now - 10 and set the pause of 1000 ms that keeps a failing
        // carrier from being connected again at once.
        EXPECT_EQ(link->waitUntil, now - 10 + 1000);
    }
}

TEST_F(DataLinkTest, CarrierWithoutConnectRecoversAfterATimeout) {
    Connect(false);
    Step(); // the first Connected step sets the deadline
    const uint64_t deadline = link->rxDeadline;
    // The deadline is 7000 here. The way back through Disconnect and Idle takes about 1130 ms, so
    // 1200 ms covers it.
    while (now <= deadline + 1200)
        Step();
    // Back in Connected with a fresh deadline: a heartbeat keeps it there.
    EXPECT_EQ(link->state, DataLink_State_Connected);
    EXPECT_GT(link->rxDeadline, now);
    for (int i = 0; i < 300; ++i) {
        carrier.chunks.push_back(LinkTest_Frame(0xAA));
        Step();
        ASSERT_EQ(link->state, DataLink_State_Connected) << i;
    }
}

TEST_F(DataLinkTest, InvalidStatesEndInError) {
    Connect();
    link->state = 42;
    // Cleared first so that the EINTR found below must come from this step.
    errno = 0;
    Step();
    EXPECT_EQ(link->state, DataLink_State_Error);
    EXPECT_EQ(errno, EINTR);

    link->state = DataLink_State_Connected;
    link->reader.state = 9;
    // The reader runs only when there is input, so one byte is needed for its invalid state to be
    // noticed.
    carrier.chunks.push_back({0xAA});
    Step();
    EXPECT_EQ(link->state, DataLink_State_Error);
    // The reader is put back to its start as well, otherwise the bad state would meet the link
    // again after a reconnect.
    EXPECT_EQ(link->reader.state, wComFrame_Read_Idle);

    link->state = DataLink_State_NothingToDo;
    // Clears a wait that earlier steps may have set, so that this step acts at once.
    link->waitUntil = 0;
    Step();
    EXPECT_EQ(link->state, DataLink_State_Connected);
}

TEST_F(DataLinkTest, WaitsSkipTheTick) {
    Connect();
    const int ticks = carrier.ticks;
    // The wait ends at 1070. The steps at 1020 and 1030 fall inside it; of the four that follow,
    // the one at 1070 is the first to tick again, because a wait is over as soon as now reaches
    // waitUntil.
    link->waitUntil = now + 50;
    Step();
    Step();
    EXPECT_EQ(carrier.ticks, ticks);
    for (int i = 0; i < 4; ++i)
        Step();
    EXPECT_GT(carrier.ticks, ticks);
}

TEST_F(DataLinkTest, CarriesNetworkLayerMessagesBetweenTwoLinks) {
    // Link A writes into the carrier; its bytes are then read by link B.
    // Each link has the network header layer above it, as on the cloud stack.
    DataLink* b = nullptr;
    ASSERT_EQ(DataLink_InitializePtr(&b), 0);
    MemCarrier pipeB;
    DataLink_Carrier recordA = carrier.Record(false), recordB = pipeB.Record(false);
    DataLink_Setup(link, &recordA);
    DataLink_Setup(b, &recordB);
    wComNetwork netA, netB;
    wComNetwork_Initialize(&netA);
    wComNetwork_Initialize(&netB);
    Upper upperA, upperB;
    upperA.Attach(&netA.upper);
    upperB.Attach(&netB.upper);
    ComMessage_FuncOut_Set(&link->funcOut, &netA, wComNetwork_NextMessage, wComNetwork_MessageReceived,
                           nullptr);
    ComMessage_FuncOut_Set(&b->funcOut, &netB, wComNetwork_NextMessage, wComNetwork_MessageReceived, nullptr);
    // Gives the network layer a way to ask the link below for its limit; the size measured at the
    // end of the test depends on it.
    ComMessage_FuncIn_Set(&netA.lower, link, DataLink_GetMaxSize);

    upperA.outgoing.push_back({0x61, 0x62, 0x63});
    for (int i = 0; i < 10 && upperB.received.empty(); ++i) {
        DataLink_Work(link, now);
        // Moves what A wrote to B as one chunk and clears it, so that no byte is delivered twice.
        // Nothing is carried from B to A, which does no harm in at most 10 steps, far below the
        // 6000 ms time-out.
        if (!carrier.written.empty()) {
            pipeB.chunks.push_back(carrier.written);
            carrier.written.clear();
        }
        DataLink_Work(b, now);
        now += 10;
    }
    ASSERT_EQ(upperB.received.size(), 1u);
    EXPECT_EQ(upperB.received[0], (Bytes{0x61, 0x62, 0x63})); // header parsed, cursor at the payload
    // The loop advances now after the delivery, so the time handed up through both layers is that
    // of the last pass.
    EXPECT_EQ(upperB.times[0], now - 10);
    ComMessage measured;
    measured.type = ComMessage_Type_UnAck;
    EXPECT_EQ(wComNetwork_GetMaxSize(&netA, &measured), 500 - 16); // the link's 500 less a bare header
    // Must happen before the test returns, because disposing calls disconnect on pipeB, which is a
    // local of this test.
    DataLink_DisposePtr(&b);
}

// ---- a real TCP stream on 127.0.0.1 ----

namespace {

// Carrier over a non-blocking socket. The link calls Connect repeatedly until the result is no
// longer 2, and Disconnect resets fd so that the next Connect starts a new attempt.
struct TcpCarrier {
    uint16_t port = 0;
    int fd = -1;
    int connects = 0;

    static int Connect(void* c) {
        auto* self = static_cast<TcpCarrier*>(c);
        ++self->connects;
        // A negative fd means that no attempt is running. Later calls skip this block and only ask
        // how the pending attempt went.
        if (self->fd < 0) {
            self->fd = socket(AF_INET, SOCK_STREAM, 0);
            // Set before connect, which could otherwise block the link's step until the connection
            // is made.
            fcntl(self->fd, F_SETFL, fcntl(self->fd, F_GETFL) | O_NONBLOCK);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(self->port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(self->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return 0;
            return errno == EINPROGRESS ? 2 : 3;
        }
        pollfd p{self->fd, POLLOUT, 0};
        // Zero time-out: the socket is not writable yet, so the attempt is still open and the link
        // has to ask again.
        if (poll(&p, 1, 0) == 0) return 2;
        int error = 0;
        socklen_t length = sizeof error;
        // A socket also becomes writable when the connect has failed, so only SO_ERROR tells
        // success from failure.
        getsockopt(self->fd, SOL_SOCKET, SO_ERROR, &error, &length);
        return error == 0 ? 0 : 3;
    }
    static int Read(void* c, void* buffer, uint32_t capacity) {
        ssize_t n = recv(static_cast<TcpCarrier*>(c)->fd, buffer, capacity, 0);
        // An empty socket gives -1 (EAGAIN) and a closed peer gives 0. Neither is reported as a
        // broken connection, so the loss of the peer shows only when the link's receive deadline
        // passes.
        return n > 0 ? static_cast<int>(n) : (n == 0 ? 0 : -1);
    }
    static int Write(void* c, const void* bytes, uint32_t count) {
        // MSG_NOSIGNAL matters once the peer has closed: the link still sends heartbeats until its
        // time-out, and without the flag SIGPIPE would end the test program.
        return static_cast<int>(send(static_cast<TcpCarrier*>(c)->fd, bytes, count, MSG_NOSIGNAL));
    }
    static int Disconnect(void* c) {
        auto* self = static_cast<TcpCarrier*>(c);
        if (self->fd >= 0) close(self->fd);
        // Marks the socket as gone, so that a second call closes nothing and the next Connect
        // opens a new one.
        self->fd = -1;
        return 1;
    }
};

} // namespace

TEST_F(DataLinkTest, RunsOverARealTcpConnection) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0, so the system picks a free one; getsockname below reads it back for the
    // carrier.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);

    TcpCarrier tcp;
    tcp.port = ntohs(a.sin_port);
    DataLink_Carrier record;
    record.context = &tcp;
    record.connect = TcpCarrier::Connect;
    record.read = TcpCarrier::Read;
    record.write = TcpCarrier::Write;
    record.disconnect = TcpCarrier::Disconnect;
    ASSERT_EQ(DataLink_Setup(link, &record), 0);
    upper.Attach(&link->funcOut);
    upper.outgoing.push_back(Bytes(300, 0x5A)); // two slices on the wire

    int peer = -1;
    Bytes fromLink;
    // The data frame comes first because it is already queued when the link connects; the
    // heartbeat follows at the first idle moment.
    const Bytes expect = LinkTest_Concat({LinkTest_Frame(0xFF, Bytes(300, 0x5A)), LinkTest_Frame(0xAA)});
    bool sent = false;
    // Steps with injected time; poll() only waits for the socket, never for time.
    for (int i = 0; i < 2000 && (fromLink.size() < expect.size() || upper.received.size() < 1); ++i) {
        Step();
        if (peer < 0) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 5) > 0) peer = accept(listener, nullptr, nullptr);
            // Until the connection is accepted there is no peer to read from. Bytes the link
            // writes meanwhile wait in the socket buffers.
            continue;
        }
        if (!sent && link->state == DataLink_State_Connected) {
            Bytes out =
                LinkTest_Concat({{0x00}, LinkTest_Frame(0xFF, {0x61, 0x62, 0x63}), LinkTest_Frame(0xAA)});
            ASSERT_EQ(send(peer, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
            // The loop passes here many times, and a second copy would break the check for exactly
            // one received message.
            sent = true;
        }
        pollfd p{peer, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
            uint8_t buffer[1024];
            ssize_t n = recv(peer, buffer, sizeof buffer, 0);
            if (n > 0) fromLink.insert(fromLink.end(), buffer, buffer + n);
        }
        // The link's output is complete but the message has not come up yet, so this waits on the
        // link's own socket to let the next step find the bytes.
        if (fromLink.size() >= expect.size() && upper.received.empty()) {
            pollfd q{tcp.fd, POLLIN, 0};
            poll(&q, 1, 5);
        }
    }
    EXPECT_EQ(tcp.connects >= 1, true);
    ASSERT_EQ(upper.received.size(), 1u);
    EXPECT_EQ(upper.received[0], (Bytes{0x61, 0x62, 0x63}));
    ASSERT_GE(fromLink.size(), expect.size());
    // Compares only the beginning, because further heartbeats may already have followed.
    EXPECT_EQ(Bytes(fromLink.begin(), fromLink.begin() + expect.size()), expect);
    EXPECT_EQ(link->state, DataLink_State_Connected);

    // The peer going away ends in a time-out and a new connect.
    close(peer);
    const uint64_t deadline = link->rxDeadline;
    // The first connection may have taken more than one call, since a pending connect is polled,
    // so the test waits for the count to grow past this value. The listener stays open, and its
    // backlog lets the new connect succeed without an accept.
    int connects = tcp.connects;
    while (now < deadline + 1200 && tcp.connects == connects)
        Step();
    EXPECT_GT(tcp.connects, connects);
    // Done here and not left to TearDown, because tcp is a local and would be gone by then. The
    // disconnect it triggers closes the socket, which the fd of -1 confirms.
    DataLink_DisposePtr(&link);
    EXPECT_EQ(tcp.fd, -1);
    close(listener);
}
