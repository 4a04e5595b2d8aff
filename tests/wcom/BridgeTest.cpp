// Tests of the bus bridge: the handler and its "MainBus", flooding between a
// cloud interface, a second interface and the bus transport, the hop limit,
// fresh sequences on the bus transport's messages, the whole-queue clear at
// 512 copies, the maximum size over all interfaces, and the route table.
#include "TransportRig.h"

#include "core/StateMachineWorker.h"
#include "wcom/Bridge.h"
#include "wcom/BridgeHandler.h"

#include <string>
#include <vector>

using namespace rig;
using Bytes = std::vector<uint8_t>;

namespace {

// The hook's context is the Collector itself. It stores just the unread bytes of each message, so
// a test compares payloads without the part already read.
struct Collector {
    std::vector<Bytes> got;
    static int Received(void* context, ComMessage* m, uint64_t) {
        ((Collector*)context)->got.push_back(UnreadOf(m));
        return 1;
    }
};

// Each test gets a new handler, bus, two network interfaces and one device on the bus transport.
// Messages enter through cloud. They can be seen in collector, which hears the device, and in
// local's queue, which nothing drains unless a test does.
class BridgeTest : public ::testing::Test {
  protected:
    SchedTestClock clock{0, 1700000000000ull};
    Bridge* bus = nullptr;
    BridgeInterface* cloud = nullptr;
    BridgeInterface* local = nullptr;
    // The two limits differ and 450 lies below the cap of 500, so the starting maximum shows which
    // interface decided it.
    FixedMax cloudMax{450}, localMax{600};
    wComDevice* device = nullptr;
    Collector collector;
    ComValue deviceId = V("STRING(dev)");
    ComValue network = V("STRING(net)");

    void SetUp() override {
        ASSERT_EQ(0, BridgeHandler_Initialize());
        // A second call answers 1 and takes no further reference: the single Dispose in TearDown
        // is enough to leave g_BusHandler null.
        EXPECT_EQ(1, BridgeHandler_Initialize());
        bus = g_BusHandler->mainBus;
        ASSERT_NE(nullptr, bus);
        ASSERT_EQ(0, Bridge_CreateInterface(bus, "Cloud", BridgeInterface_Kind_NETWORK, &cloud));
        ASSERT_EQ(0, Bridge_CreateInterface(bus, "Local", BridgeInterface_Kind_NETWORK, &local));
        // The hook gets the address of the fixture's FixedMax, so a test can change value later
        // and the next size query sees it.
        ComMessage_FuncIn_Set(&cloud->lower, &cloudMax, FixedMax::Get);
        ComMessage_FuncIn_Set(&local->lower, &localMax, FixedMax::Get);
        ASSERT_EQ(0, wComTransport_CreateDevice(bus->transport, &deviceId, &network, &device));
        ComMessage_FuncOut_Set(&device->hooks, &collector, nullptr, Collector::Received, nullptr);
    }
    void TearDown() override {
        // The interfaces go first, while the bus they belong to still exists; disposing the
        // handler ends the bus as well.
        Bridge_DestroyInterface(bus, &cloud);
        Bridge_DestroyInterface(bus, &local);
        EXPECT_EQ(0, BridgeHandler_Dispose());
        EXPECT_EQ(nullptr, g_BusHandler);
    }

    // A message as the cloud's network layer hands it up: header already read.
    int FromCloud(uint8_t hops, const char* dst = "STRING(dev)", const char* net = "STRING(net)",
                  const char* text = "HELLO") {
        ComMessage m;
        ComMessage_Initialize(&m, ComMessage_Type_UnAck, 64);
        m.proto = ComMessage_ProtoType_WCOM;
        m.hops = hops;
        m.src = V("STRING(cloudside)");
        // A null argument leaves the field as ComMessage_Initialize set it, which is how the tests
        // send a message without destination or network.
        if (dst) m.dst = V(dst);
        if (net) m.network = V(net);
        // Strings are stored with their NUL, so "hdr" takes 4 bytes and the ForwardRead of 4 below
        // stops exactly at the first byte of text.
        Buffer_AddString(&m.body, "hdr");
        Buffer_AddString(&m.body, text);
        Buffer_ForwardRead(&m.body, 4);
        int rc = BridgeInterface_MessageReceived(cloud, &m, clock.mono);
        EXPECT_EQ(4u, Buffer_GetReadAddress(&m.body)) << "the read position is restored";
        ComMessage_Dispose(&m);
        return rc;
    }
    // The extra byte is the terminating NUL, which travels in the body too: "HELLO" compares as 6
    // bytes.
    static Bytes Text(const char* text) { return Bytes(text, text + strlen(text) + 1); }
};

} // namespace

TEST_F(BridgeTest, HandlerCreatesTheMainBusAndWorksItFromItsTask) {
    ComValue main = V("STRING(MainBus)");
    EXPECT_EQ("STRING(MainBus)", Str(bus->name));
    Bridge* found = nullptr;
    EXPECT_EQ(0, BridgeHandler_GetBus(&main, &found));
    EXPECT_EQ(bus, found);
    // 1 means the bus was already there, 0 that it was created. The second name below therefore
    // brings the list to 2, while this call adds nothing.
    EXPECT_EQ(1, BridgeHandler_GetOrCreateBus(&main, &found));
    ComValue otherName = V("STRING(Second)");
    Bridge* other = nullptr;
    EXPECT_EQ(0, BridgeHandler_GetOrCreateBus(&otherName, &other));
    EXPECT_EQ(2, BridgeHandler_GetList()->count);
    EXPECT_EQ(bus->busInterface, LinkedList_GetFirst(&bus->interfaces))
        << "\"BUS\" is the bus's first interface";
    EXPECT_STREQ("BUS", bus->busInterface->name);
    EXPECT_EQ(BridgeInterface_Kind_BUS, bus->busInterface->kind);
    BridgeHandler_DestroyBus(other);
    EXPECT_EQ(1, BridgeHandler_GetList()->count);

    ASSERT_NE(nullptr, g_BusHandler->task);
    EXPECT_STREQ("BridgeHandler", g_BusHandler->task->name.buffer);
    ComMessage* m = nullptr;
    ASSERT_EQ(0, wComDevice_CreateMessage(device, ComMessage_Type_UnAck, 8, &m));
    ASSERT_EQ(0, wComDevice_SendMessage(device, m, 1000, 0));
    // The task's step is called directly, so the test needs no running worker and controls when
    // the bus does its work.
    g_BusHandler->task->step(g_BusHandler->task, 0);
    EXPECT_EQ(1, cloud->queue.count) << "the task pulled the bus transport";
}

TEST_F(BridgeTest, MaximumSizeIsTheLeastOverAllInterfacesAndNeverAbove500) {
    EXPECT_EQ(450, Bridge_GetMaxSize(bus, nullptr));
    EXPECT_EQ(450, wComTransport_GetMaxSize(bus->transport, nullptr)) << "the bus transport's lower hook";
    cloudMax.value = 700;
    // The limits are now 700 and 600. The least is 600, which the cap brings down to 500.
    EXPECT_EQ(500, Bridge_GetMaxSize(bus, nullptr));
    localMax.value = 120;
    // With 700 and 120 the least is already below the cap and is returned as it is.
    EXPECT_EQ(120, Bridge_GetMaxSize(bus, nullptr));
}

TEST_F(BridgeTest, MessagesFromTheCloudFloodToTheBusAndTheOtherInterface) {
    EXPECT_EQ(1, FromCloud(0));
    ASSERT_EQ(1u, collector.got.size());
    EXPECT_EQ(Text("HELLO"), collector.got[0]);
    EXPECT_EQ(0, cloud->queue.count) << "never back to the source";
    ASSERT_EQ(1, local->queue.count);

    uint8_t area[500];
    ComMessage out;
    // The output message borrows this stack array as its body, so the array must outlive every use
    // of out. Its 500 bytes match the largest size the bridge allows.
    Buffer_Set(&out.body, area, sizeof area);
    ASSERT_EQ(1, BridgeInterface_NextMessage(local, &out, 0));
    EXPECT_EQ(Text("HELLO"), BodyOf(&out)) << "only the unread part travels on";
    EXPECT_EQ("STRING(dev)", Str(out.dst));
    EXPECT_EQ(ComMessage_Type_UnAck, out.type);
    EXPECT_EQ(0, local->queue.count);
    // An empty queue answers 0, where a fetched message answers 1; the loops in other tests end on
    // this.
    EXPECT_EQ(0, BridgeInterface_NextMessage(local, &out, 0));

    collector.got.clear();
    EXPECT_EQ(0, FromCloud(0, nullptr, nullptr)) << "neither network nor dst: not forwarded";
    EXPECT_EQ(1, FromCloud(0, nullptr, "STRING(net)")) << "a network alone is enough";
    // Collector was cleared and local's queue drained beforehand, so one entry in each comes from
    // the second call alone and proves the first left nothing.
    EXPECT_EQ(1u, collector.got.size());
    EXPECT_EQ(1, local->queue.count);
}

TEST_F(BridgeTest, HopLimitOfFour) {
    struct Row {
        uint8_t hops;
        int result;
        size_t delivered;
        int queued;
    } rows[] = {{3, 1, 1, 1}, {4, 0, 0, 0}, {255, 0, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE((int)row.hops);
        collector.got.clear();
        // Emptied for each row, so the expected counts don't include copies from the row before.
        BridgeInterface_ClearQueue(local);
        EXPECT_EQ(row.result, FromCloud(row.hops));
        EXPECT_EQ(row.delivered, collector.got.size());
        EXPECT_EQ(row.queued, local->queue.count);
    }
    uint8_t area[500];
    ComMessage out;
    Buffer_Set(&out.body, area, sizeof area);
    FromCloud(3);
    ASSERT_EQ(1, BridgeInterface_NextMessage(local, &out, 0));
    EXPECT_EQ(3, out.hops) << "the copy keeps its count; the next network layer adds one";
}

TEST_F(BridgeTest, DisabledInterfacesIgnoreMessages) {
    Test_LogCapture capture;
    BridgeInterface_SetEnabled(local, 0);
    EXPECT_TRUE(capture.contains("BridgeInterface \"Local\" disabled"));
    // Still 1 although local is off: the bus interface remains enabled and takes the message.
    EXPECT_EQ(1, FromCloud(0));
    EXPECT_EQ(0, local->queue.count);
    BridgeInterface_SetEnabled(cloud, 0);
    // A disabled source stops the message on entry, before any other interface is considered.
    EXPECT_EQ(0, FromCloud(0));
    EXPECT_TRUE(capture.contains("BridgeInterface \"Cloud\" message ignored! Interface disabled."));
    BridgeInterface_SetEnabled(local, 1);
    EXPECT_TRUE(capture.contains("BridgeInterface \"Local\" enabled"));
}

TEST_F(BridgeTest, BusTransportMessagesLeaveWithFreshUi64Sequences) {
    for (int i = 0; i < 2; ++i) {
        ComMessage* m = nullptr;
        ASSERT_EQ(0, wComDevice_CreateMessage(device, ComMessage_Type_UnAck, 8, &m));
        m->dst = V("STRING(far)");
        m->sequence = V("UI8(77)"); // replaced on the way out
        ASSERT_EQ(0, wComDevice_SendMessage(device, m, 1000, 0));
    }
    // Both messages wait in the transport until the handler works; the passes at 0, 10 and 20 must
    // move both into the queues before these are counted.
    BridgeHandler_Work(0);
    BridgeHandler_Work(10);
    BridgeHandler_Work(20);
    for (BridgeInterface* interface : {cloud, local}) {
        SCOPED_TRACE(interface->name);
        ASSERT_EQ(2, interface->queue.count);
        std::vector<std::string> sequences;
        uint8_t area[500];
        ComMessage out;
        Buffer_Set(&out.body, area, sizeof area);
        while (BridgeInterface_NextMessage(interface, &out, 0) == 1)
            sequences.push_back(Str(out.sequence));
        // Both interfaces show the same pair. Had every copy drawn a number from one shared
        // counter, an interface would see a gap, such as 0 and 2.
        EXPECT_EQ((std::vector<std::string>{"UI64(0)", "UI64(1)"}), sequences);
    }
    EXPECT_TRUE(collector.got.empty()) << "the bus transport does not hear its own messages";
}

TEST_F(BridgeTest, The513thCopyClearsTheQueueFirst) {
    Test_LogCapture capture;
    // Nothing takes messages from local here, so its queue reaches the limit exactly, and filling
    // the last place must not count as overflow.
    for (int i = 0; i < BridgeInterface_QUEUE_LIMIT; ++i)
        ASSERT_EQ(1, FromCloud(0));
    EXPECT_EQ(512, local->queue.count);
    EXPECT_FALSE(capture.contains("Queue buffer full"));
    // The limit is tested before the copy is added: at 512 waiting, all are dropped and then this
    // one is queued, leaving 1.
    FromCloud(0, "STRING(dev)", "STRING(net)", "LAST");
    EXPECT_TRUE(capture.contains("BridgeInterface \"Local\" message lost! Queue buffer full! (512 >= 512). "
                                 "Clearing queue..."));
    ASSERT_EQ(1, local->queue.count);
    uint8_t area[500];
    ComMessage out;
    Buffer_Set(&out.body, area, sizeof area);
    ASSERT_EQ(1, BridgeInterface_NextMessage(local, &out, 0));
    EXPECT_EQ(Text("LAST"), BodyOf(&out));
}

TEST_F(BridgeTest, RoutesAreLearntAndTheBestInterfaceFound) {
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_UnAck, 0);
    m.network = V("STRING(net)");
    m.src = V("STRING(peer)");
    m.hops = 3;
    wComTransport_SetUI64(&m.sequence, 10);
    BridgeRoute* route = nullptr;
    // A route is learnt from the message's network and src. The result is 0 for a new route, 1 for
    // an updated one, 2 when the sequence is older than the stored one, and -1 without a src.
    EXPECT_EQ(0, BridgeInterface_SetRoute(cloud, &m, &route));
    m.hops = 1;
    EXPECT_EQ(1, BridgeInterface_SetRoute(cloud, &m, &route));
    EXPECT_EQ(1, route->hops);
    wComTransport_SetUI64(&m.sequence, 9);
    EXPECT_EQ(2, BridgeInterface_SetRoute(cloud, &m, &route)) << "an older sequence";
    m.hops = 2;
    wComTransport_SetUI64(&m.sequence, 10);
    // Routes are kept per interface: the same peer is new to local although cloud knows it. Cloud
    // now has it at 1 hop, local at 2.
    EXPECT_EQ(0, BridgeInterface_SetRoute(local, &m, &route));
    ComValue_Clear(&m.src);
    EXPECT_EQ(-1, BridgeInterface_SetRoute(local, &m, &route));

    ComMessage toPeer;
    ComMessage_Initialize(&toPeer, ComMessage_Type_UnAck, 0);
    toPeer.network = V("STRING(net)");
    // The lookup goes the other way round: the src learnt above is matched against this message's
    // dst.
    toPeer.dst = V("STRING(peer)");
    BridgeInterface* best = nullptr;
    EXPECT_EQ(0, Bridge_GetBestInterface(bus, &toPeer, &best));
    EXPECT_EQ(cloud, best) << "fewest hops";
    ComValue peer = V("STRING(peer)");
    // route was last filled in for local, so cloud's own entry is fetched before it is removed.
    ASSERT_EQ(0, BridgeInterface_GetRoute(cloud, &toPeer.network, &peer, &route));
    BridgeInterface_RemoveRoute(cloud, route);
    EXPECT_EQ(0, Bridge_GetBestInterface(bus, &toPeer, &best));
    EXPECT_EQ(local, best);
    toPeer.dst = V("STRING(nobody)");
    // No interface has a route to this destination, which gives 1 instead of 0.
    EXPECT_EQ(1, Bridge_GetBestInterface(bus, &toPeer, &best));
    ComMessage_Dispose(&m);
    ComMessage_Dispose(&toPeer);
}
