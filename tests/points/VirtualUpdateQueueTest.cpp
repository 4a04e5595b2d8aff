// The cloud point-update queue and its pump, against a cloud party on the
// other end of the device's wCom stack: one message per pump, 10 ms apart,
// at most four in flight until "REMOVED" frees a place, one waiting entry per
// address holding the newest value, a full ring, messages that cannot be made
// or sent, value texts and addresses at their longest, and the points'
// mirrors and remote pushes as they reach the cloud.
#include "VirtualTestRig.h"

#include "points/VirtualManagerCloud.h"
#include "wcom/wComDevice.h"
#include "wcom/wComPeer.h"
#include "wcom/wComSession.h"

#include <cfloat>

using namespace vrig;

namespace {

// The cloud's end of the link: a wCom party that records every message it gets.
struct CloudEnd {
    struct Got {
        uint32_t type;
        std::string method, json;
    };
    wComPeer peer;
    std::vector<Got> got;
    CloudEnd() {
        ComValue id = corerig::Value(corerig::CLOUD_ID);
        EXPECT_EQ(wComPeer_Initialize(&peer, &id, nullptr), 0);
        ComMessage_FuncOut_Set(&peer.device->hooks, this, nullptr, Received, nullptr);
    }
    ~CloudEnd() { wComPeer_Dispose(&peer); }
    static int Received(void* context, ComMessage* message, uint64_t) {
        json_t* json = message->content == ComMessage_Content_JSON ? ComMessage_ReadJSON(message) : nullptr;
        std::string method = message->method.type == COMVALUE_STRING ? (const char*)message->method.content : "";
        ((CloudEnd*)context)->got.push_back({message->type, method, C(json)});
        jansson_decref(json);
        return 1;
    }
};

class VirtualUpdateQueueTest : public VirtualTest {
  protected:
    VirtualUpdateQueueTest() {
        withCloud = true;
        recordCloud = false;
    }
    void SetUp() override {
        VirtualTest::SetUp();
        ASSERT_NE(g_VirtualManager->session, nullptr);
        q = &g_VirtualManager->updates;
    }
    void TearDown() override {
        g_VirtualManagerCloud_Platform = {};
        delete cloud;
        cloud = nullptr;
        VirtualManager_Dispose();
        VirtualTest::TearDown();
    }
    // Moves the frames both ways until the link is quiet (the transport frees
    // what left and raises "REMOVED"), for `ms` more in 10 ms steps when
    // asked; what the cloud got meanwhile.
    std::vector<CloudEnd::Got> Deliver(uint64_t ms = 0) {
        if (!cloud) cloud = new CloudEnd;
        size_t before = cloud->got.size();
        for (uint64_t t = 0;; t += 10) {
            for (int i = 0; i < 20; i++)
                if (wComPeer_Exchange(&rig->peer, &cloud->peer, clock.mono) == 0 && i > 2) break;
            if (t >= ms) break;
            clock.mono += 10;
        }
        return std::vector<CloudEnd::Got>(cloud->got.begin() + (long)before, cloud->got.end());
    }
    static std::string Address(int i) { return Addr(DEV_A, ("p" + std::to_string(i)).c_str()); }
    static std::string Mirror(const std::string& address, const std::string& value) {
        return R"J({"src":")J" + address + R"J(","value":")J" + value + R"J("})J";
    }

    VirtualManager_UpdateQueue* q = nullptr;
    CloudEnd* cloud = nullptr;
};

// A send that fails after the session hooked the callback on, as the session's own failures do.
int FailingSend(wComSession*, ComMessage* message, uint64_t, int32_t, ComMessage_EventCallback_t callback,
                void* context) {
    ComMessage_SetCallback(message, callback, context);
    return -7;
}
int FailingCreate(wComSession*, const ComValue*, uint32_t, const char*, const json_t*, ComMessage**) {
    return -1;
}

} // namespace

TEST_F(VirtualUpdateQueueTest, OneMessageLeavesPerPumpTenMsApartAndAtMostFourAreInFlight) {
    for (int i = 1; i <= 6; i++)
        ASSERT_EQ(VirtualManager_EnqueueUpdate(Address(i).c_str(), ("UI8(" + std::to_string(i) + ")").c_str(), i == 6), 0);
    EXPECT_EQ(q->count, 6u);
    uint64_t t0 = clock.mono;
    const struct {
        uint64_t at;
        uint64_t sent;
    } pumps[] = {{0, 1}, {0, 1}, {9, 1}, {10, 2}, {15, 2}, {20, 3}, {30, 4}, {40, 4}, {500, 4}};
    for (const auto& p : pumps) {
        clock.mono = t0 + p.at;
        VirtualManager_PumpUpdates();
        EXPECT_EQ(q->sent, p.sent) << "at +" << p.at;
    }
    EXPECT_EQ(q->inFlight, 4u);
    EXPECT_EQ(q->count, 2u);

    // The link takes them; their "REMOVED" frees the places and pumps the next.
    clock.mono = t0 + 41;
    std::vector<CloudEnd::Got> got = Deliver();
    ASSERT_EQ(got.size(), 5u);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(got[i].type, (uint32_t)ComMessage_Type_UnAck);
        EXPECT_EQ(got[i].method, "value");
        EXPECT_EQ(got[i].json, Mirror(Address(i + 1), "UI8(" + std::to_string(i + 1) + ")"));
    }
    EXPECT_EQ(q->sent, 5u);
    EXPECT_EQ(q->inFlight, 0u);

    // The last entry waits out the spacing; the pump task sends it then, with
    // no pass of the manager in between.
    StateMachineWorker_SuspendTask(g_VirtualManager->task, 0);
    clock.mono = t0 + 50;
    StateMachineWorker_Work(&clock.mono);
    EXPECT_EQ(q->sent, 5u);
    clock.mono = t0 + 51;
    StateMachineWorker_Work(&clock.mono);
    EXPECT_EQ(q->sent, 6u);
    got = Deliver();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "point");
    EXPECT_EQ(got[0].json, R"J({"cmd":"set","id":")J" + Address(6) + R"J(","value":"UI8(6)"})J");
    EXPECT_EQ(q->count, 0u);
}

TEST_F(VirtualUpdateQueueTest, OneEntryPerAddressWaitsWithTheNewestValueAndAFullRingDropsNewAddresses) {
    FakeOwner owner;
    owner.Register();
    VirtualDevice* device = Create("FAKE", DEV_A, "A", R"J([{"name":"p","direction":1,"type":7}])J");
    VirtualPoint* point = Point(device, "p");
    // Five changes within 10 ms: the first leaves, one entry holds the last.
    uint64_t t0 = clock.mono;
    for (int i = 1; i <= 5; i++) {
        clock.mono = t0 + 2 * (uint64_t)(i - 1);
        ComValue value = V(("I32(" + std::to_string(i) + ")").c_str());
        ASSERT_EQ(VirtualManager_PointUpdate(point, 0, &value), 0);
    }
    EXPECT_EQ(q->sent, 1u);
    ASSERT_EQ(q->count, 1u);
    EXPECT_STREQ(q->entries[q->head].value, "I32(5)");
    clock.mono = t0 + 10;
    VirtualManager_PumpUpdates();
    std::vector<CloudEnd::Got> got = Deliver();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].json, Mirror(Addr(DEV_A, "p"), "I32(1)"));
    EXPECT_EQ(got[1].json, Mirror(Addr(DEV_A, "p"), "I32(5)"));

    // A merge keeps the entry's kind.
    ASSERT_EQ(VirtualManager_EnqueueUpdate("x.y", "UI8(1)", 1), 0);
    ASSERT_EQ(VirtualManager_EnqueueUpdate("x.y", "UI8(2)", 0), 0);
    EXPECT_EQ(q->entries[q->head].remoteSet, 1);
    EXPECT_STREQ(q->entries[q->head].value, "UI8(2)");

    // While nothing can leave, the ring grows and keeps the line's order;
    // the index finds every waiting address after each growth.
    q->inFlight = VIRTUALMANAGER_MAX_IN_FLIGHT;
    std::vector<std::string> line = {"x.y"};
    for (uint32_t i = 1; i < VIRTUALMANAGER_QUEUE_MAX; i++) {
        line.push_back(Address((int)i));
        ASSERT_EQ(VirtualManager_EnqueueUpdate(line.back().c_str(), "UI8(0)", 0), 0) << i;
    }
    EXPECT_EQ(q->capacity, VIRTUALMANAGER_QUEUE_MAX);
    ASSERT_EQ(q->count, VIRTUALMANAGER_QUEUE_MAX);
    for (uint32_t i = 0; i < q->count; i++)
        ASSERT_STREQ(q->entries[(q->head + i) % q->capacity].address, line[i].c_str()) << i;
    // Full: a new address is dropped (logged), a waiting one still takes its value.
    Test_LogCapture log;
    EXPECT_EQ(VirtualManager_EnqueueUpdate("new.one", "UI8(0)", 0), -2);
    EXPECT_TRUE(log.contains("VirtualManager_EnqueueUpdate: queue full, dropping update for new.one"));
    EXPECT_EQ(VirtualManager_EnqueueUpdate(Address(100).c_str(), "UI8(100)", 0), 0);
    EXPECT_STREQ(q->entries[(q->head + 100) % q->capacity].value, "UI8(100)");
    EXPECT_EQ(q->count, VIRTUALMANAGER_QUEUE_MAX);
    EXPECT_EQ(q->dropped, 1u);
    // Sent, an address leaves the index: the next update for it waits at the end.
    q->inFlight = 0;
    clock.mono += 10;
    VirtualManager_PumpUpdates();
    q->inFlight = VIRTUALMANAGER_MAX_IN_FLIGHT;
    ASSERT_EQ(VirtualManager_EnqueueUpdate("x.y", "UI8(9)", 0), 0);
    EXPECT_STREQ(q->entries[(q->head + q->count - 1) % q->capacity].address, "x.y");
    // A point whose mirror was dropped tries again at the next pass.
    ComValue value = V("I32(9)");
    ASSERT_EQ(VirtualPoint_SetValue(point, &value), 0);
    g_VirtualManager->heartbeat = clock.mono;
    Pass(1000);
    EXPECT_TRUE(point->cloudUpdate);
    q->inFlight = 0;
}

TEST_F(VirtualUpdateQueueTest, AnUpdateThatCannotBeMadeOrSentStaysAtTheHeadAndTheNextPumpSendsIt) {
    for (int i = 1; i <= 3; i++)
        ASSERT_EQ(VirtualManager_EnqueueUpdate(Address(i).c_str(), "UI8(1)", 0), 0);
    uint64_t t0 = clock.mono;
    VirtualManager_PumpUpdates();
    clock.mono = t0 + 10;
    VirtualManager_PumpUpdates();
    ASSERT_EQ(q->inFlight, 2u);

    Test_LogCapture log;
    g_VirtualManagerCloud_Platform.createJSONMessage = FailingCreate;
    clock.mono = t0 + 20;
    VirtualManager_PumpUpdates();
    EXPECT_TRUE(log.contains(("VirtualManager_PumpUpdates: wComSession_CreateJSONMessage failed for " + Address(3)).c_str()));
    g_VirtualManagerCloud_Platform.createJSONMessage = nullptr;
    g_VirtualManagerCloud_Platform.sendMessage = FailingSend;
    clock.mono = t0 + 30;
    VirtualManager_PumpUpdates();
    EXPECT_TRUE(log.contains("VirtualManager_PumpUpdates: wComSession_SendMessage failed with error code: -7"));
    g_VirtualManagerCloud_Platform.sendMessage = nullptr;
    EXPECT_EQ(q->count, 1u);
    EXPECT_STREQ(q->entries[q->head].address, Address(3).c_str());
    EXPECT_EQ(q->failed, 2u);
    // The message given up is freed without taking a place it never had.
    wComPeer_Work(&rig->peer, clock.mono);
    EXPECT_EQ(q->inFlight, 2u);

    clock.mono = t0 + 40;
    VirtualManager_PumpUpdates();
    std::vector<CloudEnd::Got> got = Deliver();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].json, Mirror(Address(3), "UI8(1)"));
    EXPECT_EQ(q->inFlight, 0u);
}

TEST_F(VirtualUpdateQueueTest, TheLongestValueTextsAndAddressesReachTheCloudWholeLongerOnesAreRefused) {
    std::string address = Addr(DEV_A, std::string(VIRTUALPOINT_NAME_MAX, 'n').c_str());
    ASSERT_EQ(address.size(), VIRTUAL_ADDRESS_MAX);
    ComValue text, buffer, number;
    ASSERT_EQ(ComValue_SetString(&text, std::string(COMVALUE_STRING_MAX, 's').c_str(), 0), 0);
    std::string hex;
    for (uint32_t i = 0; i < COMVALUE_BUFFER_MAX; i++)
        hex += "a5";
    ASSERT_GT(ComValue_Parse(("BUFFER(" + hex + ")").c_str(), &buffer), 0);
    ComValue_SetDouble(&number, 1, -DBL_MAX);
    std::vector<std::string> values;
    for (const ComValue* v : {&text, &buffer, &number})
        values.push_back(ComValue_ToString(v));
    EXPECT_EQ(values[0].size(), COMVALUE_STRING_MAX + 8);
    EXPECT_EQ(values[1].size(), 2 * COMVALUE_BUFFER_MAX + 8);
    EXPECT_EQ(values[2].size(), COMVALUE_TEXT_MAX); // the longest text form there is

    uint64_t t0 = clock.mono;
    for (size_t i = 0; i < values.size(); i++) {
        std::string a = address.substr(0, address.size() - 1) + std::to_string(i);
        ASSERT_EQ(VirtualManager_EnqueueUpdate(a.c_str(), values[i].c_str(), (int)i % 2), 0);
        clock.mono = t0 + 10 * i;
        VirtualManager_PumpUpdates();
    }
    std::vector<CloudEnd::Got> got = Deliver(1000); // segmented: they take a few turns
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < values.size(); i++) {
        std::string a = address.substr(0, address.size() - 1) + std::to_string(i);
        EXPECT_EQ(got[i].json, i % 2 ? R"J({"cmd":"set","id":")J" + a + R"J(","value":")J" + values[i] + R"J("})J"
                                     : Mirror(a, values[i]));
    }
    EXPECT_EQ(q->inFlight, 0u);

    Test_LogCapture log;
    EXPECT_EQ(VirtualManager_EnqueueUpdate((address + "x").c_str(), "UI8(1)", 0), -1);
    EXPECT_TRUE(log.contains("VirtualManager_EnqueueUpdate: address longer than 127 characters refused"));
    EXPECT_EQ(VirtualManager_EnqueueUpdate(address.c_str(), (values[2] + " ").c_str(), 0), -1);
    EXPECT_EQ(VirtualManager_EnqueueUpdate(nullptr, "UI8(1)", 0), -1);
    EXPECT_EQ(VirtualManager_EnqueueUpdate(address.c_str(), nullptr, 0), -1);
    EXPECT_EQ(q->count, 0u);
}

TEST_F(VirtualUpdateQueueTest, PointsMirrorToAViewerAndPushToPointsOnOtherControllers) {
    FakeOwner owner;
    owner.Register();
    VirtualDevice* device = Create("FAKE", DEV_A, "A", R"J([{"name":"p","direction":1,"type":7}])J");
    VirtualPoint* point = Point(device, "p");
    ASSERT_EQ(VirtualPoint_Connect(point, Addr(DEV_B, "q").c_str()), 0);
    Deliver();
    g_VirtualManager->heartbeat = clock.mono;
    ComValue value = V("I32(42)");
    ASSERT_EQ(VirtualPoint_SetValue(point, &value), 0);
    std::vector<CloudEnd::Got> got;
    for (int i = 0; i < 100 && got.size() < 2; i++) {
        Pass(10);
        for (const CloudEnd::Got& g : Deliver())
            got.push_back(g);
    }
    ASSERT_EQ(got.size(), 2u);
    std::sort(got.begin(), got.end(), [](const CloudEnd::Got& a, const CloudEnd::Got& b) { return a.method < b.method; });
    EXPECT_EQ(got[0].method, "point");
    EXPECT_EQ(got[0].json, R"J({"cmd":"set","id":")J" + Addr(DEV_B, "q") + R"J(","value":"I32(42)"})J");
    EXPECT_EQ(got[1].method, "value");
    EXPECT_EQ(got[1].json, Mirror(Addr(DEV_A, "p"), "I32(42)"));

    // Without a cloud sub-session nothing is queued and nothing waits.
    VirtualManager_Dispose();
    g_CloudNetwork = nullptr;
    g_OrmuCore.session = nullptr;
    ASSERT_EQ(VirtualManager_Initialize(), 0);
    ASSERT_EQ(g_VirtualManager->session, nullptr);
    EXPECT_EQ(VirtualManager_EnqueueUpdate("a.b", "UI8(1)", 0), 0);
    EXPECT_EQ(g_VirtualManager->updates.count, 0u);
    EXPECT_EQ(g_VirtualManager->pumpTask, nullptr);
}
