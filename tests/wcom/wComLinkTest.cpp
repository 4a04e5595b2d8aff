// Tests of the carrier link: frame buffers, the receive machine over an
// in-memory carrier, heartbeat and RTS/DTR timing with injected time,
// supervision, and one run over a real pseudo-terminal pair.
#include "TestSupport.h"

#include "wcom/wComFrame.h"
#include "wcom/wComLink.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

Bytes Frame(uint8_t type, const Bytes& body) {
    Bytes out(wComFrame_MAX_SIZE);
    uint32_t n = wComFrame_Build(out.data(), type, body.data(), (uint32_t)body.size());
    out.resize(n);
    return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
const Bytes kHeartbeat = {0xAA, 0x00, 0x00, 0xBA, 0x61};
const Bytes kRTS = {0xAB, 0x00, 0x00, 0xE0, 0xBD};
const Bytes kDTR = {0xAC, 0x00, 0x00, 0x6C, 0xB8};

// In-memory carrier: reads come from queued chunks, writes are recorded.
struct MemCarrier {
    std::deque<Bytes> chunks; // each read returns (at most 512 bytes of) the next chunk
    Bytes written;
    std::vector<Bytes> writes; // one entry per Write call that took bytes
    int writeLimit = 0;        // bytes taken per Write; 0: all
    int writeResult = -1;      // used while writeBlocked
    bool writeBlocked = false;
    int connectResult = 0;
    int connectCalls = 0;
    int disconnectCalls = 0;

    static int Connect(void* c) {
        auto* self = static_cast<MemCarrier*>(c);
        self->connectCalls++;
        return self->connectResult;
    }
    static int Read(void* c, uint8_t* area, int size) {
        auto* self = static_cast<MemCarrier*>(c);
        if (self->chunks.empty()) return 0;
        Bytes& chunk = self->chunks.front();
        int n = std::min<int>(size, (int)chunk.size());
        std::copy(chunk.begin(), chunk.begin() + n, area);
        chunk.erase(chunk.begin(), chunk.begin() + n);
        if (chunk.empty()) self->chunks.pop_front();
        return n;
    }
    static int Write(void* c, const uint8_t* data, int length) {
        auto* self = static_cast<MemCarrier*>(c);
        if (self->writeBlocked) return self->writeResult;
        int n = self->writeLimit > 0 ? std::min(length, self->writeLimit) : length;
        self->written.insert(self->written.end(), data, data + n);
        self->writes.emplace_back(data, data + n);
        return n;
    }
    static int Disconnect(void* c) {
        static_cast<MemCarrier*>(c)->disconnectCalls++;
        return 1;
    }
    // Splits everything written so far into frames (all sent frames are well formed).
    std::vector<Bytes> TakeFrames() {
        std::vector<Bytes> frames;
        size_t i = 0;
        while (i + 5 <= written.size()) {
            uint32_t size = wComFrame_SizeFor(wComFrame_BodyLength(&written[i]));
            frames.emplace_back(written.begin() + i, written.begin() + i + size);
            i += size;
        }
        written.erase(written.begin(), written.begin() + i);
        return frames;
    }
};

// Upper layer: records delivered bodies and hands out queued bodies to send.
struct Upper {
    std::vector<Bytes> received;
    std::vector<uint64_t> receivedAt;
    std::deque<Bytes> toSend;
    int nextCalls = 0;
    static int Next(void* c, ComMessage* message, uint64_t) {
        auto* self = static_cast<Upper*>(c);
        self->nextCalls++;
        if (self->toSend.empty()) return 0;
        Bytes b = self->toSend.front();
        self->toSend.pop_front();
        EXPECT_EQ(message->proto, (uint32_t)ComMessage_ProtoType_WCOM);
        EXPECT_EQ(message->body.size, 500u);
        EXPECT_EQ(Buffer_AddBuffer(&message->body, b.data(), (uint32_t)b.size()), 0);
        return 1;
    }
    static int Received(void* c, ComMessage* message, uint64_t now) {
        auto* self = static_cast<Upper*>(c);
        EXPECT_EQ(message->state, (uint32_t)ComMessage_State_RECEIVED);
        EXPECT_EQ(message->body.unread, message->body.length);
        self->received.emplace_back(message->body.data, message->body.data + message->body.length);
        self->receivedAt.push_back(now);
        return 1;
    }
};

struct Events {
    std::vector<int> seen;
    static void Cb(void* c, int event, uint64_t) { static_cast<Events*>(c)->seen.push_back(event); }
};

constexpr uint64_t T0 = 1'000'000;

class wComLinkTest : public ::testing::Test {
  protected:
    MemCarrier carrier;
    Upper upper;
    Events events;
    wComLink link;

    void Init(bool withConnect) {
        ASSERT_EQ(wComLink_Initialize(&link, &carrier, withConnect ? MemCarrier::Connect : nullptr,
                                      MemCarrier::Read, MemCarrier::Write, MemCarrier::Disconnect, T0),
                  0);
        ComMessage_FuncOut_Set(&link.upper, &upper, Upper::Next, Upper::Received, nullptr);
        link.stateContext = &events;
        link.stateCallback = Events::Cb;
        link.debug = 1;
    }
    void SetUp() override { Init(false); }
    void Feed(const Bytes& b) { carrier.chunks.push_back(b); }
};

} // namespace

TEST_F(wComLinkTest, PrepareBufferBuildsTheFixedFramesByteExact) {
    struct Row {
        const char* name;
        uint8_t type;
        Bytes body;
        Bytes frame;
    } rows[] = {
        {"heartbeat", 0xAA, {}, kHeartbeat},
        {"RTS", 0xAB, {}, kRTS},
        {"DTR", 0xAC, {}, kDTR},
        {"empty data", 0xFF, {}, {0xFF, 0x00, 0x00, 0x00, 0x3F}},
        {"abc", 0xFF, {0x61, 0x62, 0x63}, {0xFF, 0x00, 0x03, 0x32, 0xA4, 0x61, 0x62, 0x63, 0x9E, 0x25}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        wComLink_Buffer buffer;
        wComLink_ResetBuffer(&buffer);
        std::copy(row.body.begin(), row.body.end(), wComLink_Body(&buffer));
        buffer.length = (uint16_t)row.body.size();
        ASSERT_EQ(wComLink_PrepareBuffer(&buffer, row.type), 0);
        EXPECT_EQ(buffer.ready, 1);
        EXPECT_EQ(buffer.position, 0);
        EXPECT_EQ(buffer.type, row.type);
        EXPECT_EQ(Bytes(buffer.data, buffer.data + buffer.length), row.frame);
    }
}

TEST_F(wComLinkTest, PrepareBufferTakes500BodyBytesAndRefuses501) {
    wComLink_Buffer buffer;
    buffer.length = 500;
    ASSERT_EQ(wComLink_PrepareBuffer(&buffer, 0xFF), 0);
    EXPECT_EQ(buffer.length, 507);
    wComLink_ResetBuffer(&buffer);
    EXPECT_EQ(buffer.ready, 0);
    EXPECT_EQ(buffer.length, 0);
    buffer.length = 501;
    EXPECT_EQ(wComLink_PrepareBuffer(&buffer, 0xFF), -1);
    EXPECT_EQ(buffer.ready, 0);
}

TEST_F(wComLinkTest, FramesArriveWhateverTheReadBoundaries) {
    const Bytes abc = {0x61, 0x62, 0x63};
    Bytes big(500);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (uint8_t)(i * 7);
    const Bytes stream = Cat({{0x00, 0x13, 0x37},
                              Frame(0xFF, abc),
                              kHeartbeat,
                              {0x55},
                              Frame(0xFF, {}),
                              Frame(0xFF, big),
                              Frame(0xFF, {0xFF, 0xAA})});
    const std::vector<Bytes> expected = {abc, {}, big, {0xFF, 0xAA}};

    // One read with everything, one byte per read, and uneven slices.
    std::vector<std::vector<size_t>> cuttings = {{stream.size()}, {}, {3, 1, 9, 200, 7, 511, 2}};
    for (size_t k = 0; k < cuttings.size(); ++k) {
        SCOPED_TRACE(k);
        Init(false);
        upper.received.clear();
        auto sizes = cuttings[k];
        if (sizes.empty()) sizes.assign(stream.size(), 1);
        size_t at = 0, s = 0;
        while (at < stream.size()) {
            size_t n = std::min(sizes[s % sizes.size()], stream.size() - at);
            Feed(Bytes(stream.begin() + at, stream.begin() + at + n));
            at += n;
            ++s;
        }
        uint64_t now = T0 + 1;
        while (!carrier.chunks.empty())
            wComLink_ProcessRead(&link, now++);
        EXPECT_EQ(upper.received, expected);
        EXPECT_EQ(link.rx.stats.frames, 4u);
        EXPECT_EQ(link.rx.stats.crcErrors, 0u);
        EXPECT_EQ(link.rx.stats.bytes, stream.size());
    }
}

TEST_F(wComLinkTest, ReceivedFrameMovesTheReceiveDeadline) {
    Feed(kHeartbeat);
    wComLink_ProcessRead(&link, T0 + 2500);
    EXPECT_EQ(link.rxDeadline, T0 + 2500 + 6000);
    EXPECT_TRUE(upper.received.empty());
    Feed(Frame(0xFF, {}));
    wComLink_ProcessRead(&link, T0 + 3000);
    ASSERT_EQ(upper.received.size(), 1u); // an empty data frame is delivered with an empty body
    EXPECT_TRUE(upper.received[0].empty());
    EXPECT_EQ(upper.receivedAt[0], T0 + 3000);
}

TEST_F(wComLinkTest, CrcFailuresAreCountedLoggedAndResyncAfterTheFailedBytes) {
    Test_LogCapture log;
    Bytes badBody = Frame(0xFF, {1, 2, 3});
    badBody.back() ^= 1;
    Bytes badHeader = kHeartbeat;
    badHeader[4] ^= 1;
    // A type byte inside a failed header's five bytes is not scanned again:
    // FF AA 00 00 BA is a (bad) header, so the heartbeat hidden in it is lost.
    const Bytes hidden = Cat({{0xFF}, kHeartbeat});
    Feed(Cat({badHeader, kHeartbeat, badBody, Frame(0xFF, {9}), hidden, Frame(0xFF, {8})}));
    wComLink_ProcessRead(&link, T0 + 1);
    EXPECT_EQ(link.rx.stats.crcErrors, 3u);
    EXPECT_EQ(upper.received, (std::vector<Bytes>{{9}, {8}}));
    EXPECT_TRUE(log.contains("CRCERR"));
    EXPECT_TRUE(log.contains("RX: HEARTBEAT"));
}

TEST_F(wComLinkTest, OversizedLengthIsDroppedWithoutCounting) {
    // Header announcing 501 bytes with a correct header check; its "body"
    // bytes are then scanned as noise, so the frame behind them still arrives.
    Bytes over = {0xFF, 0x01, 0xF5, 0, 0};
    uint16_t check = wComFrame_HeaderCheck(over.data());
    over[3] = (uint8_t)(check >> 8);
    over[4] = (uint8_t)check;
    Feed(Cat({over, Bytes(501, 0x00), {0, 0}, Frame(0xFF, {5})}));
    wComLink_ProcessRead(&link, T0 + 1); // 512 bytes per read: two reads
    EXPECT_TRUE(upper.received.empty());
    wComLink_ProcessRead(&link, T0 + 2);
    EXPECT_EQ(link.rx.stats.crcErrors, 0u);
    EXPECT_EQ(upper.received, (std::vector<Bytes>{{5}}));
}

TEST_F(wComLinkTest, FullDuplexHeartbeatsOnlyWhenIdle) {
    Test_LogCapture log;
    wComLink_Work(&link, T0); // the idle deadline starts at set-up time
    EXPECT_EQ(carrier.TakeFrames(), std::vector<Bytes>{kHeartbeat});
    EXPECT_TRUE(log.contains("TX: HEARTBEAT"));
    wComLink_Work(&link, T0 + 999);
    EXPECT_TRUE(carrier.TakeFrames().empty());
    wComLink_Work(&link, T0 + 1000);
    EXPECT_EQ(carrier.TakeFrames(), std::vector<Bytes>{kHeartbeat});

    // Data resets the idle time: the next heartbeat is 1000 ms after it.
    upper.toSend.push_back({0x61, 0x62, 0x63});
    wComLink_Work(&link, T0 + 1500);
    const std::vector<Bytes> abcFrame = {{0xFF, 0x00, 0x03, 0x32, 0xA4, 0x61, 0x62, 0x63, 0x9E, 0x25}};
    EXPECT_EQ(carrier.TakeFrames(), abcFrame);
    EXPECT_TRUE(log.contains("SEDNING"));
    wComLink_Work(&link, T0 + 2499);
    EXPECT_TRUE(carrier.TakeFrames().empty());
    wComLink_Work(&link, T0 + 2500);
    EXPECT_EQ(carrier.TakeFrames(), std::vector<Bytes>{kHeartbeat});
}

TEST_F(wComLinkTest, PartialWritesFinishBeforeTheNextFrameIsBuilt) {
    carrier.writeLimit = 200;
    upper.toSend.push_back(Bytes(500, 0x42));
    upper.toSend.push_back({1});
    wComLink_Work(&link, T0); // heartbeat turn
    carrier.TakeFrames();
    carrier.writes.clear();
    for (uint64_t t = T0 + 1; t <= T0 + 4; ++t)
        wComLink_Work(&link, t);
    ASSERT_EQ(carrier.writes.size(), 4u);
    EXPECT_EQ(carrier.writes[0].size(), 200u);
    EXPECT_EQ(carrier.writes[1].size(), 200u);
    EXPECT_EQ(carrier.writes[2].size(), 107u);
    EXPECT_EQ(carrier.writes[3], Frame(0xFF, {1}));
    EXPECT_EQ(link.tx.stats.frames, 3u); // heartbeat and the two data frames

    // A carrier that takes nothing keeps the frame pending.
    carrier.writeBlocked = true;
    upper.toSend.push_back({2});
    wComLink_Work(&link, T0 + 5);
    wComLink_Work(&link, T0 + 6);
    EXPECT_EQ(upper.toSend.size(), 0u);
    EXPECT_EQ(upper.nextCalls, 3);
    EXPECT_EQ(link.tx.ready, 1);
    carrier.writeBlocked = false;
    wComLink_Work(&link, T0 + 7);
    EXPECT_EQ(carrier.writes.back(), Frame(0xFF, {2}));
}

// Half-duplex turn-taking: one row per turn, with what arrives before it and
// what the link must have written in it.
TEST_F(wComLinkTest, HalfDuplexTakesTurnsThroughRtsAndDtr) {
    Test_LogCapture log;
    struct Turn {
        uint64_t at;
        Bytes arrives;
        std::vector<Bytes> sent;
    } turns[] = {
        {0, {}, {kHeartbeat}},           // full duplex still
        {100, kRTS, {kDTR}},             // the peer asks: DTR before anything else
        {150, {}, {kRTS}},               // our data waits: ask for the token
        {300, {}, {}},                   // waiting for the DTR
        {400, kDTR, {Frame(0xFF, {7})}}, // token: the data goes
        {500, {}, {kRTS}},               // no token any more: ask again
        {700, kRTS, {kDTR}},             // a peer's RTS is answered while ours is out
        {1499, {}, {}},                  // still waiting for our token
        {1500, {}, {}},                  // token wait over: RTS-sent cleared, nothing sent
        {1510, {}, {kRTS}},              // and asks again
        {2510, {}, {}},                  // idle deadline: no heartbeat in half duplex
        {2520, {}, {kRTS}},
    };
    upper.toSend.push_back({7});
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.at);
        if (!turn.arrives.empty()) Feed(turn.arrives);
        wComLink_Work(&link, T0 + turn.at);
        EXPECT_EQ(carrier.TakeFrames(), turn.sent);
    }
    EXPECT_EQ(link.halfDuplex, 1);
    EXPECT_TRUE(log.contains("TX: DTR"));
    EXPECT_TRUE(log.contains("TX: RTS"));
    EXPECT_TRUE(log.contains("RX: DTR"));
}

TEST_F(wComLinkTest, HalfDuplexTokenIsGivenUpAtItsDeadline) {
    // A held token lets the link ask the layer above at every turn until the
    // token deadline; then it is given up and the link asks for a new one.
    wComLink_Work(&link, T0);
    carrier.TakeFrames();
    Feed(kRTS);
    wComLink_Work(&link, T0 + 10);
    EXPECT_EQ(carrier.TakeFrames(), std::vector<Bytes>{kDTR});
    wComLink_Work(&link, T0 + 20);
    EXPECT_EQ(carrier.TakeFrames(), std::vector<Bytes>{kRTS});
    Feed(kDTR);
    wComLink_Work(&link, T0 + 30); // token until T0 + 1030
    EXPECT_EQ(upper.nextCalls, 1);
    wComLink_Work(&link, T0 + 400);
    EXPECT_EQ(upper.nextCalls, 2);
    Feed(kRTS); // answering it pushes the idle deadline past the token deadline
    wComLink_Work(&link, T0 + 500);
    EXPECT_EQ(carrier.TakeFrames(), std::vector<Bytes>{kDTR});
    EXPECT_EQ(upper.nextCalls, 2);
    wComLink_Work(&link, T0 + 1029);
    EXPECT_EQ(upper.nextCalls, 3);
    EXPECT_EQ(link.dtrReceived, 1);
    wComLink_Work(&link, T0 + 1030);
    EXPECT_EQ(upper.nextCalls, 4); // the frame may still go in this turn
    EXPECT_EQ(link.dtrReceived, 0);
    EXPECT_TRUE(carrier.TakeFrames().empty());
    wComLink_Work(&link, T0 + 1040);
    EXPECT_EQ(carrier.TakeFrames(), std::vector<Bytes>{kRTS});
}

TEST_F(wComLinkTest, SupervisionDropsAndReconnectsInOneTurn) {
    Test_LogCapture log;
    Init(true);
    EXPECT_EQ(link.connected, 0);
    wComLink_Work(&link, T0);
    EXPECT_EQ(carrier.connectCalls, 1);
    EXPECT_EQ(link.connected, 1);
    EXPECT_TRUE(log.contains("ComCarrier_State_Connected"));
    EXPECT_EQ(events.seen, std::vector<int>{0});

    Feed(kHeartbeat);
    wComLink_Work(&link, T0 + 3000); // moves the deadline to T0 + 9000
    wComLink_Work(&link, T0 + 8999);
    EXPECT_FALSE(log.contains("WCTO!"));
    wComLink_Work(&link, T0 + 9000);
    EXPECT_TRUE(log.contains("WCTO!"));
    EXPECT_EQ(carrier.disconnectCalls, 1);
    EXPECT_EQ(carrier.connectCalls, 2);
    EXPECT_EQ(link.connected, 1);
    EXPECT_EQ(events.seen, (std::vector<int>{0, 1, 0}));
}

TEST_F(wComLinkTest, ConnectInProgressIsPolledAndFailureWaitsSixSeconds) {
    Test_LogCapture log;
    Init(true);
    carrier.connectResult = 2;
    wComLink_Work(&link, T0);
    wComLink_Work(&link, T0 + 1);
    wComLink_Work(&link, T0 + 2);
    EXPECT_EQ(carrier.connectCalls, 3);
    EXPECT_EQ(link.connected, 0);
    carrier.connectResult = 3;
    wComLink_Work(&link, T0 + 3);
    EXPECT_TRUE(log.contains("_wComLink->m_Connect: 3"));
    EXPECT_EQ(carrier.disconnectCalls, 1);
    wComLink_Work(&link, T0 + 6002);
    EXPECT_EQ(carrier.connectCalls, 4);
    carrier.connectResult = 0;
    wComLink_Work(&link, T0 + 6003);
    EXPECT_EQ(carrier.connectCalls, 5);
    EXPECT_EQ(link.connected, 1);
    EXPECT_TRUE(carrier.written.size() >= 5); // heartbeat in the connecting turn
}

TEST_F(wComLinkTest, LinkWithoutConnectReportsDownAndUpAfterSixSeconds) {
    EXPECT_EQ(link.connected, 1);
    wComLink_Work(&link, T0 + 5999);
    EXPECT_TRUE(events.seen.empty());
    wComLink_Work(&link, T0 + 6000);
    EXPECT_EQ(events.seen, (std::vector<int>{1, 0}));
    EXPECT_EQ(link.connected, 1);
}

TEST_F(wComLinkTest, SendOnlyLinkStaysUpWhileWritingAndBothOffDisconnects) {
    link.rx.enabled = 0;
    for (uint64_t t = T0; t <= T0 + 20000; t += 500)
        wComLink_Work(&link, t); // heartbeats keep it alive
    EXPECT_TRUE(events.seen.empty());
    EXPECT_EQ(link.connected, 1);

    // A frame held while sending is switched off is dropped.
    carrier.writeBlocked = true;
    upper.toSend.push_back({1});
    wComLink_Work(&link, T0 + 20100);
    link.tx.enabled = 0;
    link.rx.enabled = 1;
    wComLink_ProcessWrite(&link, T0 + 20101);
    EXPECT_EQ(link.tx.ready, 0);

    link.rx.enabled = 0;
    wComLink_Work(&link, T0 + 20200);
    EXPECT_EQ(link.connected, 0);
    EXPECT_EQ(carrier.disconnectCalls, 1);
    EXPECT_EQ(events.seen, std::vector<int>{1});
}

TEST_F(wComLinkTest, StatisticsAreCopiedOncePerSecond) {
    Feed(kHeartbeat);
    wComLink_Work(&link, T0); // stats time 1 is due at once: copies zeros, next at T0 + 1000
    EXPECT_EQ(link.nextStatsTime, T0 + 1000);
    Feed(Frame(0xFF, {1}));
    wComLink_Work(&link, T0 + 10);
    wComLink_Work(&link, T0 + 1000);
    EXPECT_EQ(link.rx.lastStats.calls, 2u);
    EXPECT_EQ(link.rx.lastStats.frames, 1u);
    EXPECT_EQ(link.rx.lastStats.bytes, 13u);
    EXPECT_EQ(link.tx.lastStats.frames, 1u); // the heartbeat
    EXPECT_EQ(link.rx.stats.calls, 1u);      // this turn's read
}

TEST_F(wComLinkTest, GetMaxSizeAsksTheLowerHookWhenSet) {
    EXPECT_EQ(wComLink_GetMaxSize(&link, nullptr), 500);
    ComMessage_FuncIn_Set(&link.lower, nullptr, [](void*, ComMessage*) { return 200; });
    EXPECT_EQ(wComLink_GetMaxSize(&link, nullptr), 200);
}

TEST_F(wComLinkTest, InitializePtrAndDisposePtr) {
    wComLink* made = nullptr;
    ASSERT_EQ(wComLink_InitializePtr(&carrier, nullptr, MemCarrier::Read, MemCarrier::Write, nullptr, &made),
              0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->connected, 1);
    EXPECT_EQ(made->maxSize, 500u);
    EXPECT_EQ(made->rx.enabled, 1);
    wComLink_DisposePtr(&made);
    EXPECT_EQ(made, nullptr);
    wComLink_DisposePtr(&made);
}

// ---- a real pseudo-terminal pair ----

namespace {
struct FdCarrier {
    int fd = -1;
    static int Read(void* c, uint8_t* area, int size) {
        ssize_t n = read(static_cast<FdCarrier*>(c)->fd, area, (size_t)size);
        return n < 0 ? 0 : (int)n;
    }
    static int Write(void* c, const uint8_t* data, int length) {
        ssize_t n = write(static_cast<FdCarrier*>(c)->fd, data, (size_t)length);
        return n < 0 ? 0 : (int)n;
    }
};
bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 2000) == 1;
}
Bytes ReadAvailable(int fd, size_t want) {
    Bytes out;
    uint8_t buf[600];
    while (out.size() < want && WaitReadable(fd)) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}
} // namespace

TEST(wComLinkPty, FramesCrossARawPseudoTerminal) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    for (int fd : {master, slave}) {
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        cfmakeraw(&t);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    FdCarrier carrier{slave};
    Upper upper;
    wComLink link;
    wComLink_Initialize(&link, &carrier, nullptr, FdCarrier::Read, FdCarrier::Write, nullptr, T0);
    ComMessage_FuncOut_Set(&link.upper, &upper, Upper::Next, Upper::Received, nullptr);

    // Link to peer: the heartbeat of the first turn, then a data frame.
    wComLink_Work(&link, T0);
    EXPECT_EQ(ReadAvailable(master, 5), kHeartbeat);
    upper.toSend.push_back({0x61, 0x62, 0x63});
    wComLink_Work(&link, T0 + 10);
    EXPECT_EQ(ReadAvailable(master, 10), Bytes({0xFF, 0x00, 0x03, 0x32, 0xA4, 0x61, 0x62, 0x63, 0x9E, 0x25}));

    // Peer to link: noise and two frames in one write.
    Bytes big(500, 0x5A);
    const Bytes stream = Cat({{0x01, 0x02}, Frame(0xFF, big), Frame(0xFF, {0x10, 0x20})});
    ASSERT_EQ(write(master, stream.data(), stream.size()), (ssize_t)stream.size());
    uint64_t now = T0 + 20;
    for (int i = 0; i < 200 && upper.received.size() < 2; ++i) {
        WaitReadable(slave);
        wComLink_Work(&link, now++);
    }
    EXPECT_EQ(upper.received, (std::vector<Bytes>{big, {0x10, 0x20}}));
    EXPECT_EQ(link.rx.stats.crcErrors, 0u);
    close(slave);
    close(master);
}
