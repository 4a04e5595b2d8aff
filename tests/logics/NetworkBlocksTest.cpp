// Carrier and network blocks: the carriers' constants, a failed TCP carrier
// under a wComDataLink, the stack TCPCarrier -> wComDataLink -> wComNetwork
// against a listener on 127.0.0.1 with a peer stack on the accepted socket,
// the same over a pty pair with SerialCarrier and the two Disable inputs, the
// UDP link block, and disposal of a running stack. Monotonic time is
// injected; only the sockets move in real time.
#include "LinkTestFrames.h"
#include "LogicBlockRig.h"
#include "SchedTestClock.h"
#include "../net/TransportPeers.h"

#include "core/StateMachineWorker.h"
#include "logics/Logics_SerialCarrier.h"
#include "logics/Logics_TCPCarrier.h"
#include "logics/Logics_UDPDataLink.h"
#include "logics/Logics_wComDataLink.h"
#include "logics/Logics_wComNetwork.h"
#include "wcom/wComLink.h"
#include "wcom/wComNetwork.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>

namespace {

// Null when the block does not exist. The cast is unchecked: T has to match the type number that
// the document gives this id.
template <typename T> T* Instance(LogicBlockRig& rig, uint32_t id) {
    LogicBlock* b = Logic_GetBlock(rig.logic, id);
    return b ? (T*)b->instance : nullptr;
}

// The caller joins the blocks with commas itself; they go into the array as they are.
std::string Doc(const std::string& blocks) {
    return std::string("{\"version\": 3, \"id\": \"") + RIG_LOGIC_ID + "\", \"block\": [" + blocks + "]}";
}

// The constants are bare members without braces, and "input" is left out when there are no wires.
// The id also ends the UUID, so id 7 gives "...b007"; ids need to be unique and below 1000 to keep
// the UUID's length.
std::string Block(int id, int type, const std::string& constants, const std::string& inputs = "") {
    char uuid[64];
    snprintf(uuid, sizeof uuid, "1a2b3c4d-0000-4000-8000-00000000b%03d", id);
    std::string s = "{\"id\": " + std::to_string(id) + ", \"type\": " + std::to_string(type) + ", \"uuid\": \"" +
                    uuid + "\", \"constant\": {" + constants + "}";
    if (!inputs.empty()) s += ", \"input\": [" + inputs + "]";
    return s + "}";
}

// An input of the block that carries the wire: `name` is the input there, while `from` and
// `output` name the source block and its port.
std::string Wire(const char* kind, const char* name, int from, const char* output) {
    return std::string("{\"type\": \"") + kind + "\", \"name\": \"" + name + "\", \"output\": \"" + output +
           "\", \"block\": " + std::to_string(from) + "}";
}

// The search resumes one byte after each match, so overlapping matches would count too. The
// heartbeat cannot overlap itself, since its first byte does not recur in it.
int Count(const LinkTest_Bytes& bytes, const LinkTest_Bytes& needle) {
    int n = 0;
    for (auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()); at != bytes.end();
         at = std::search(at + 1, bytes.end(), needle.begin(), needle.end()))
        n++;
    return n;
}

const LinkTest_Bytes HEARTBEAT = {0xAA, 0x00, 0x00, 0xBA, 0x61};

// The far end of a carrier: a wComLink and a network layer on a descriptor,
// with a recording upper layer on top.
struct PeerStack {
    int fd = -1;
    wComLink link;
    wComNetwork network;
    LinkTest_Upper upper;
    LinkTest_Bytes raw; // every byte read, when recording instead of running the link

    // Would-block, an error and end of stream all become 0, so the link sees only "nothing read"
    // and a lost connection looks like a silent one.
    static int Read(void* c, uint8_t* area, int size) {
        ssize_t n = ::read(((PeerStack*)c)->fd, area, (size_t)size);
        return n > 0 ? (int)n : 0;
    }
    // A short write returns the number of bytes taken; a failed one returns 0.
    static int Write(void* c, const uint8_t* data, int length) {
        ssize_t n = ::write(((PeerStack*)c)->fd, data, (size_t)length);
        return n > 0 ? (int)n : 0;
    }
    // Puts the peer's layers together from the bottom up. The link keeps `this` as the context for
    // Read and Write, and the layers hold pointers to each other, so the struct must not move
    // afterwards. `now` has to come from the injected clock, because Step later runs the link with
    // that same clock.
    void Start(int descriptor, uint64_t now) {
        fd = descriptor;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        wComLink_Initialize(&link, this, nullptr, Read, Write, nullptr, now);
        wComNetwork_Initialize(&network);
        // Upwards, the link asks the network layer for the next message and hands it the received
        // ones; downwards, the network layer asks the link for its maximum size.
        ComMessage_FuncOut_Set(&link.upper, &network, wComNetwork_NextMessage, wComNetwork_MessageReceived,
                               nullptr);
        ComMessage_FuncIn_Set(&network.lower, &link, wComLink_GetMaxSize);
        upper.Attach(&network.upper);
    }
    // Reads until nothing is left. The descriptor must already be non-blocking, or the last read
    // would hang the test; tests that drain before Start set the flag themselves.
    void Drain() {
        uint8_t buffer[1024];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            raw.insert(raw.end(), buffer, buffer + n);
    }
};

// Both clocks injected; one step moves the monotonic clock, runs the
// application's pass and one scheduler pass (the link's priority task).
struct StackTest : ::testing::Test {
    // Declared ahead of the rig, so the clock is set up before the rig is built and outlives it.
    SchedTestClock clock{100000, 1700000000000ull};
    LogicBlockRig rig;

    // With peerRuns false the peer only records raw bytes and sends nothing, which is how the
    // tests play a silent far end.
    void Step(uint64_t ms, PeerStack* peer = nullptr, bool peerRuns = true) {
        clock.mono += ms;
        // The application's pass takes seconds and the scheduler milliseconds: a clock at 100010
        // is passed as 100.01 here and as 100010 below.
        rig.Work(-1, clock.mono / 1000.0);
        StateMachineWorker_Work(&clock.mono);
        if (peer && peer->fd >= 0) {
            if (peerRuns)
                wComLink_Work(&peer->link, clock.mono);
            else
                peer->Drain();
        }
    }
    // Steps (10 ms each, up to `limit` of them) until done() holds, giving
    // the sockets a moment of real time between steps.
    template <typename Done> bool StepUntil(Done done, PeerStack* peer, int limit = 2000) {
        // The default limit of 2000 steps is 20 s of injected time. The condition is tested after
        // each step, so at least one step runs even if it already held.
        for (int i = 0; i < limit; i++) {
            Step(10, peer);
            if (done()) return true;
            // Waits at most 1 ms and returns sooner when bytes are there. Without a peer there is
            // no wait, so a condition that depends on a socket has to do its own, as AcceptNow
            // does.
            if (peer && peer->fd >= 0) {
                pollfd p{peer->fd, POLLIN, 0};
                poll(&p, 1, 1);
            }
        }
        return false;
    }
};

// Returns -1 when no connection is pending within 1 ms, so the blocking accept is only reached
// when there is something to accept.
int AcceptNow(int listenFd) {
    pollfd p{listenFd, POLLIN, 0};
    return poll(&p, 1, 1) > 0 ? accept(listenFd, nullptr, nullptr) : -1;
}

} // namespace

// Each row loads one carrier block alone and reads the converted constants from its instance,
// covering defaults, fractions and values out of range.
TEST(CarrierBlocks, ConstantsBecomeThePortAndTheClient) {
    struct Case {
        const char* constants;
        const char* path;
        int32_t baud;
        uint8_t parity, dataBits, stopBits;
    } cases[] = {
        {"", "", 115200, 'n', 8, 1},
        {R"("Port": "/dev/ttyS9", "Baud": 9600.7, "DataBits": 7.9, "StopBits": 2, "Parity": true)", "/dev/ttyS9",
         9600, 'y', 7, 2},
        {R"("Baud": 1e30, "DataBits": -3, "StopBits": 1e12)", "", INT32_MAX, 'n', 0xFD, 0xFF},
    };
    // Fractions are cut off: 9600.7 gives 9600 and 7.9 gives 7. 1e30 is held at INT32_MAX. The
    // byte fields keep the low byte of the integer: -3 gives 0xFD, and 1e12, held at INT32_MAX
    // first, gives 0xFF.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.constants);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(std::string("{\"type\": 1101, \"constant\": {") + c.constants + "}}"), 0);
        auto* s = (Logics_SerialCarrier*)rig.block->instance;
        EXPECT_STREQ(s->port.path.buffer, c.path);
        EXPECT_EQ(s->port.baud, c.baud);
        EXPECT_EQ(s->port.parity, c.parity);
        EXPECT_EQ(s->port.dataBits, c.dataBits);
        EXPECT_EQ(s->port.stopBits, c.stopBits);
        EXPECT_EQ(s->port.fd, -1); // not opened by the block
        // The line's functions work on the port inside the block's instance, so the line is valid
        // only as long as the block is.
        EXPECT_EQ(s->line.context, &s->port);
        EXPECT_TRUE(s->line.open && s->line.read && s->line.write && s->line.close && s->line.flushRX &&
                    s->line.flushTX && s->line.getBaudRate);
        EXPECT_EQ(s->line.getBaudRate(s->line.context), c.baud);
        rig.ExpectPortsExactly({}, {{"CARRIER_LINE", "Carrier"}});
    }

    struct TcpCase {
        const char* constants;
        uint16_t port;
    } tcp[] = {{R"("Address": "127.0.0.1")", 80}, {R"("Address": "127.0.0.1", "Port": 70000)", 4464},
               {R"("Port": 1e20)", 65535}};
    // No "Port" gives 80. 70000 does not fit 16 bits and wraps to 70000 - 65536 = 4464, while 1e20
    // is held at INT32_MAX, whose low 16 bits are 65535. The last row has no "Address" either and
    // still gets a client without Error.
    for (const TcpCase& c : tcp) {
        SCOPED_TRACE(c.constants);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(std::string("{\"type\": 1102, \"constant\": {") + c.constants + "}}"), 0);
        auto* t = (Logics_TCPCarrier*)rig.block->instance;
        ASSERT_NE(t->client, nullptr);
        EXPECT_EQ(t->client->port, c.port);
        EXPECT_EQ(rig.OutBool("Error"), 0);
        EXPECT_EQ(t->line.context, t->client);
        EXPECT_TRUE(t->line.open && t->line.read && t->line.write && t->line.close);
        // A TCP line leaves these three null where a serial line sets them, so code that takes any
        // carrier has to test them before a call.
        EXPECT_FALSE(t->line.flushRX || t->line.flushTX || t->line.getBaudRate);
        rig.ExpectPortsExactly({}, {{"CARRIER_LINE", "Carrier"}, {"BOOL", "Error"}});
    }
}

// A TCP client that cannot be made: Error, an empty line, and a data link on
// it that does not start (Error too) however often it is passed.
TEST(CarrierBlocks, FailedTcpClientLeavesTheLineEmptyAndTheLinkUnstarted) {
    // The link comes first in the document although its carrier is block 2, which makes it the
    // rig's own block: OutBool("Error") below reads the link's output, and the carrier's error is
    // read from its instance.
    const std::string doc = Doc(Block(1, 1112, "", Wire("CARRIER_LINE", "Carrier", 2, "Carrier")) + "," +
                                Block(2, 1102, R"("Address": "127.0.0.1", "Port": 9)"));
    // Find the allocation that is the client's: the block still loads, with Error.
    bool seen = false;
    // Fails the first allocation, then the second and so on, each with a fresh rig. Rounds in
    // which the load fails, or the carrier reports no error, hit some other allocation and are
    // passed over.
    for (uint32_t n = 1; n < 40 && !seen; n++) {
        LogicBlockRig rig;
        WAllocator_FailAfter(n);
        int rc = rig.LoadDocument(doc);
        // Switched off before anything else is done, so that the failure stays within the load.
        WAllocator_FailAfter(0);
        if (rc != 0 || !rig.logic) continue;
        auto* t = Instance<Logics_TCPCarrier>(rig, 2);
        auto* d = Instance<Logics_wComDataLink>(rig, 1);
        if (!t || !d || !t->error) continue;
        seen = true;
        EXPECT_EQ(t->client, nullptr);
        EXPECT_FALSE(t->line.context || t->line.open || t->line.read || t->line.write || t->line.close);
        // Five passes 20 ms apart, given in seconds. The link must not retry the start or repeat
        // its message on any of them.
        for (int pass = 0; pass < 5; pass++)
            rig.Work(-1, 10.0 + pass * 0.02);
        EXPECT_EQ(rig.OutBool("Error"), 1);
        EXPECT_EQ(d->started, 0);
        EXPECT_EQ(d->task, nullptr);
        const std::string& text = rig.log.text;
        // The first and last positions are equal when the text occurs once, but also when it is
        // absent and both are npos; the next check rules that out.
        EXPECT_EQ(text.find("not started"), text.rfind("not started")) << "said once";
        EXPECT_NE(text.find("not started"), std::string::npos);
    }
    // Without this the test would pass even if no round had hit the client's allocation.
    EXPECT_TRUE(seen);
}

TEST_F(StackTest, TcpCarrierLinkAndNetworkAgainstALoopbackListener) {
    ORMU_REQUIRE_NETNS();
    uint16_t port = 0;
    // The listener's port is filled in here and goes into the document, so listening has to come
    // before the load.
    int listenFd = transport_test::Listen(&port);
    ASSERT_GE(listenFd, 0);
    ASSERT_EQ(rig.LoadDocument(Doc(Block(1, 1102, "\"Address\": \"127.0.0.1\", \"Port\": " + std::to_string(port)) +
                                   "," + Block(2, 1112, "", Wire("CARRIER_LINE", "Carrier", 1, "Carrier")) + "," +
                                   Block(3, 1121, "", Wire("NETWORK_LINE", "Network", 2, "Network")))),
              0);
    auto* net = Instance<Logics_wComNetwork>(rig, 3);
    ASSERT_NE(net, nullptr);
    LinkTest_Upper upper;
    // Takes the place of whatever would use the network block's output: frames queued in
    // `outgoing` go down, and arriving ones collect in `received`.
    upper.Attach(&net->line.up);

    PeerStack peer;
    int fd = -1;
    // The carrier connects only while the application is being stepped, so accepting is part of
    // the condition. 500 steps allow 5 s of injected time.
    ASSERT_TRUE(StepUntil([&] { return (fd = AcceptNow(listenFd)) >= 0; }, nullptr, 500));
    peer.fd = fd;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    EXPECT_EQ(Instance<Logics_wComDataLink>(rig, 2)->error, 0);

    // Idle: one heartbeat about every second, nothing else.
    for (int i = 0; i < 350; i++) {
        // 350 steps of 10 ms make 3.5 s, enough for three or four heartbeats and well short of the
        // 6 s after which a silent peer is given up.
        Step(10, &peer, false);
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 0);
    }
    // The injected clock does not move the kernel's sockets; this real pause lets the last bytes
    // arrive before they are counted.
    usleep(20000);
    peer.Drain();
    EXPECT_GE(Count(peer.raw, HEARTBEAT), 3);
    EXPECT_LE(Count(peer.raw, HEARTBEAT), 4);
    // Every heartbeat is 5 bytes long, so a cut frame or a single stray byte would leave a
    // remainder.
    EXPECT_EQ(peer.raw.size() % HEARTBEAT.size(), 0u);

    // Frames pass both ways through the two network layers.
    peer.Start(fd, clock.mono);
    peer.upper.outgoing.push_back({0x01, 0x02, 0x03});
    ASSERT_TRUE(StepUntil([&] { return !upper.received.empty(); }, &peer));
    EXPECT_EQ(upper.received[0], (LinkTest_Bytes{0x01, 0x02, 0x03}));
    upper.outgoing.push_back({0x04, 0x05});
    ASSERT_TRUE(StepUntil([&] { return !peer.upper.received.empty(); }, &peer));
    EXPECT_EQ(peer.upper.received[0], (LinkTest_Bytes{0x04, 0x05}));

    // A silent peer: "WCTO!" after 6 s, and the carrier connects again.
    rig.log.clear();
    int again = -1;
    // 700 steps are 7 s, one more than the timeout. The peer goes on reading but no longer sends,
    // so only the lack of incoming data can trip it. A second connection on the listener shows
    // that the carrier has started over.
    for (int i = 0; i < 700 && again < 0; i++) {
        Step(10, &peer, false);
        again = AcceptNow(listenFd);
    }
    EXPECT_TRUE(rig.log.contains("WCTO!"));
    EXPECT_GE(again, 0);
    EXPECT_GE(clock.mono, 100000u + 6000u);
    close(fd);
    if (again >= 0) close(again);
    rig.Unload();
    close(listenFd);
}

// SerialCarrier over a pty pair; the link block is the rig's own block, so
// its two Disable inputs are the rig's fakes.
TEST_F(StackTest, SerialCarrierOverAPtyAndTheDisableInputs) {
    // The test keeps the master as the far end and the block opens the slave by its path. The
    // slave descriptor here stays open as well, because on Linux reading a master with no open
    // slave fails.
    int master = -1, slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) GTEST_SKIP() << "no pty here";
    ASSERT_EQ(rig.LoadDocument(Doc(Block(1, 1112, "", Wire("CARRIER_LINE", "Carrier", 2, "Carrier")) + "," +
                                   Block(2, 1101, std::string("\"Port\": \"") + name + "\"") + "," +
                                   Block(3, 1121, "", Wire("NETWORK_LINE", "Network", 1, "Network")))),
              0);
    auto* net = Instance<Logics_wComNetwork>(rig, 3);
    auto* link = Instance<Logics_wComDataLink>(rig, 1);
    ASSERT_TRUE(net && link);
    LinkTest_Upper upper;
    upper.Attach(&net->line.up);
    // References to the fakes' values: an assignment below is seen by the link block on its next
    // pass.
    uint8_t& disableRX = rig.Bool("DisableRX");
    uint8_t& disableTX = rig.Bool("DisableTX");

    PeerStack peer;
    peer.fd = master;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // 2.5 s of injected time, enough for at least two heartbeats.
    for (int i = 0; i < 250; i++)
        Step(10, &peer, false);
    usleep(20000);
    peer.Drain();
    EXPECT_TRUE(link->started);
    EXPECT_GE(Count(peer.raw, HEARTBEAT), 2);

    peer.Start(master, clock.mono);
    peer.upper.outgoing.push_back({0x11, 0x22});
    ASSERT_TRUE(StepUntil([&] { return !upper.received.empty(); }, &peer));
    EXPECT_EQ(upper.received[0], (LinkTest_Bytes{0x11, 0x22}));
    upper.outgoing.push_back({0x33});
    ASSERT_TRUE(StepUntil([&] { return !peer.upper.received.empty(); }, &peer));
    EXPECT_EQ(peer.upper.received[0], (LinkTest_Bytes{0x33}));

    // DisableRX: nothing arrives above, while the link keeps sending.
    disableRX = 1;
    upper.received.clear();
    peer.upper.received.clear();
    // One frame is queued each way. 0x55 reaching the peer proves that sending still works, and
    // the 50 further steps give 0x44 another 500 ms to turn up wrongly.
    peer.upper.outgoing.push_back({0x44});
    upper.outgoing.push_back({0x55});
    ASSERT_TRUE(StepUntil([&] { return !peer.upper.received.empty(); }, &peer, 300));
    EXPECT_EQ(peer.upper.received[0], (LinkTest_Bytes{0x55}));
    for (int i = 0; i < 50; i++)
        Step(10, &peer);
    EXPECT_TRUE(upper.received.empty());

    // DisableTX instead: reception again, and no byte leaves the block's side.
    disableRX = 0;
    disableTX = 1;
    // One pass with the new inputs before the next frame is queued, so the block has taken over
    // both changes by then.
    Step(10, &peer);
    peer.upper.outgoing.push_back({0x66});
    // What came while reception was off waited in the carrier.
    ASSERT_TRUE(StepUntil([&] { return upper.received.size() == 2; }, &peer, 300));
    EXPECT_EQ(upper.received[0], (LinkTest_Bytes{0x44}));
    EXPECT_EQ(upper.received[1], (LinkTest_Bytes{0x66}));
    // Bytes sent before DisableTX took effect may still be in the pty. They are drained and thrown
    // away, so that `raw` holds only what comes afterwards.
    usleep(10000);
    peer.Drain();
    peer.raw.clear();
    // The same 2.5 s that gave at least two heartbeats earlier; an empty record therefore means
    // that heartbeats are held back too, and not just frames.
    for (int i = 0; i < 250; i++)
        Step(10, &peer, false);
    usleep(10000);
    peer.Drain();
    EXPECT_TRUE(peer.raw.empty()) << peer.raw.size() << " bytes";
    rig.Unload();
    close(slave);
    close(master);
}

// Disposing the application deletes the link's task first: a scheduler pass
// afterwards steps nothing that is gone (ASan would see it).
TEST_F(StackTest, DisposeWhileRunningLeavesNoPass) {
    int master = -1, slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) GTEST_SKIP() << "no pty here";
    ASSERT_EQ(rig.LoadDocument(Doc(Block(1, 1101, std::string("\"Port\": \"") + name + "\"") + "," +
                                   Block(2, 1112, "", Wire("CARRIER_LINE", "Carrier", 1, "Carrier")))),
              0);
    // 200 ms of passes, in which the link starts and creates its task; there is no peer here, so
    // nobody reads the master.
    for (int i = 0; i < 20; i++)
        Step(10);
    StateMachineTask* task = Instance<Logics_wComDataLink>(rig, 2)->task;
    ASSERT_NE(task, nullptr);
    // The task's context is the block's instance, which goes with the application. A task that
    // outlived it would step freed memory.
    EXPECT_EQ(task->context, Instance<Logics_wComDataLink>(rig, 2));
    rig.Unload();
    // Advances the clock in the argument itself, so each of the five passes has a later time and a
    // leftover task would come due.
    for (int i = 0; i < 5; i++)
        StateMachineWorker_Work(&(clock.mono += 10));
    close(slave);
    close(master);
}

// Three set-ups of the same block type: without "GroupIP" it makes a broadcast link, with a valid
// one a multicast link, and with an invalid one neither.
TEST_F(StackTest, UdpDataLinkBroadcastMulticastAndAFailedSetUp) {
    ORMU_REQUIRE_NETNS();
    ASSERT_EQ(rig.LoadDocument(Doc(Block(1, 1114, "") + "," +
                                   Block(2, 1121, "", Wire("NETWORK_LINE", "Network", 1, "Network")))),
              0);
    auto* u = Instance<Logics_UDPDataLink>(rig, 1);
    auto* net = Instance<Logics_wComNetwork>(rig, 2);
    ASSERT_TRUE(u && net);
    ASSERT_NE(u->broadcast, nullptr);
    EXPECT_EQ(u->multicast, nullptr);
    // The port used when the document gives none.
    EXPECT_EQ(u->broadcast->port, 47241);
    EXPECT_EQ(rig.OutBool("Error"), 0);
    LinkTest_Upper upper;
    upper.Attach(&net->line.up);
    // Sending has to wait for the link to have its sockets up; either state will do, since it may
    // already be transmitting. On a timeout the state, the error kind and the log are printed.
    ASSERT_TRUE(StepUntil(
                    [&] {
                        return u->broadcast->state == UDPLink_State_Receive ||
                               u->broadcast->state == UDPLink_State_Transmit;
                    },
                    nullptr, 400))
        << "state " << u->broadcast->state << " kind " << u->broadcast->errorKind << " " << rig.log.text;
    // What goes down comes back from the broadcast address through both layers.
    upper.outgoing.push_back({0x61, 0x62});
    bool back = false;
    // The host receives its own broadcast, so one stack serves as sender and receiver. The 2 ms
    // poll on the input socket gives the datagram real time to come round.
    for (int i = 0; i < 400 && !back; i++) {
        Step(10);
        back = !upper.received.empty();
        pollfd p{u->broadcast->inputSocket, POLLIN, 0};
        poll(&p, 1, 2);
    }
    ASSERT_TRUE(back);
    EXPECT_EQ(upper.received[0], (LinkTest_Bytes{0x61, 0x62}));
    rig.Unload();

    ASSERT_EQ(rig.Load(R"({"type": 1114, "constant": {"GroupIP": "239.255.71.42", "Port": 47242}})"), 0);
    // Fetched again after each load, since unloading disposed of the instance that `u` pointed to.
    u = (Logics_UDPDataLink*)rig.block->instance;
    ASSERT_NE(u->multicast, nullptr);
    EXPECT_EQ(u->broadcast, nullptr);
    EXPECT_EQ(u->multicast->port, 47242);
    rig.Unload();

    ASSERT_EQ(rig.Load(R"({"type": 1114, "constant": {"GroupIP": "not an address"}})"), 0);
    u = (Logics_UDPDataLink*)rig.block->instance;
    EXPECT_EQ(rig.OutBool("Error"), 1);
    // The load itself succeeds with a bad address: the block exists without a link and reports
    // that through Error alone.
    EXPECT_FALSE(u->multicast || u->broadcast);
    EXPECT_TRUE(rig.log.contains("{ERR}{UDPDataLink} LogicsUDPDataLink: Failed to initialize UDPMulticast client! "
                                 "Errorcode: -2"))
        << rig.log.text;
    rig.Work(-1, 1.0); // does nothing
    // The ports are there even after the failed set-up, so blocks wired to them still find them.
    rig.ExpectPortsExactly({}, {{"NETWORK_LINE", "Network"}, {"BOOL", "Error"}});
}
