// Cloud client: the connection chain, the heartbeat and central-data
// exchange against the cloud stand-in (in-memory stream, injected time),
// reconnection after the link times out, and the networks and sessions.
#include "CloudTestRig.h"

#include "Libs/md5.h"
#include "core/LeakTracker.h"
#include "wcom/Bridge.h"
#include "wcom/wComDevice.h"
#include "wcom/wComTransport.h"

using namespace cloudrig;

namespace {

std::vector<uint8_t> Md5Of(const std::string& text) {
    uint8_t digest[16];
    MD5_Hash(text.data(), text.size(), digest);
    return std::vector<uint8_t>(digest, digest + 16);
}

std::string CentralText() {
    char* text = jansson_dumps(g_CloudClient->centralData, JSON_COMPACT);
    std::string s = text ? text : "";
    jansson_free_text(text);
    return s;
}

} // namespace

TEST(CloudClient, FirstHeartbeatAfterOneSecondThenEveryTenWithLinkUpkeep) {
    Rig rig;
    rig.Run(31500);
    ASSERT_GE(rig.beats.size(), 4u);
    // The first network turn is the first step; the heartbeat leaves 1000 ms
    // later and needs a few steps to cross the bus and the link.
    EXPECT_GE(rig.beats[0].now, T0 + 1000);
    EXPECT_LE(rig.beats[0].now, T0 + 1100);
    for (size_t i = 1; i < rig.beats.size(); i++)
        EXPECT_EQ(rig.beats[i].now - rig.beats[i - 1].now, 10000u) << i;
    // 17 bytes: version 1 and the digest, all zero before any central data.
    std::vector<uint8_t> expected(17, 0);
    expected[0] = 1;
    EXPECT_EQ(rig.beats[0].body, expected);

    // The link never stays silent for more than its heartbeat interval.
    std::vector<uint64_t> linkBeats = rig.pipe.FrameTimes(wComFrame_Type_HEARTBEAT);
    ASSERT_FALSE(linkBeats.empty());
    uint64_t previous = rig.pipe.deviceFrames.front().now;
    for (const Pipe::Sent& s : rig.pipe.deviceFrames) {
        EXPECT_LE(s.now - previous, DataLink_HEARTBEAT_MS + 10);
        previous = s.now;
    }
    EXPECT_GE(rig.now - previous, 0u);
    EXPECT_LE(rig.now - previous, DataLink_HEARTBEAT_MS + 10);
}

TEST(CloudClient, HeartbeatReplyDecidesAboutData) {
    struct Row {
        const char* name;
        std::vector<uint8_t> reply;
        size_t data;
    };
    const Row rows[] = {
        {"01 00 01", {1, 0, 1}, 1},          {"01 7f 01", {1, 0x7f, 1}, 1},
        {"01 00 01 ff", {1, 0, 1, 0xff}, 1}, {"01 00 00", {1, 0, 0}, 0},
        {"02 00 01", {2, 0, 1}, 0},          {"01 00", {1, 0}, 0},
        {"01 00 02", {1, 0, 2}, 0},          {"empty", {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        jansson_object_set_new(g_CloudClient->centralData, "name", jansson_string("x"));
        ASSERT_EQ(CloudClient_CentralData_Updated(nullptr), 0);
        static const uint8_t none = 0;
        CloudSim_SetHeartbeatReply(&rig.sim, row.reply.empty() ? &none : row.reply.data(),
                                   (uint32_t)row.reply.size());
        // The first heartbeat and its answer, well before the second.
        rig.Run(5000);
        ASSERT_EQ(rig.beats.size(), 1u);
        EXPECT_EQ(std::vector<uint8_t>(rig.beats[0].body.begin() + 1, rig.beats[0].body.end()),
                  Md5Of("{\"name\":\"x\"}"));
        ASSERT_EQ(rig.data.size(), row.data);
        if (row.data) {
            // 01, the digest, the compact JSON text and its NUL.
            std::vector<uint8_t> expected = {1};
            std::vector<uint8_t> digest = Md5Of(CentralText());
            expected.insert(expected.end(), digest.begin(), digest.end());
            std::string text = CentralText();
            expected.insert(expected.end(), text.begin(), text.end());
            expected.push_back(0);
            EXPECT_EQ(rig.data[0].body, expected);
            EXPECT_EQ(rig.data[0].json, "{\"name\":\"x\"}");
            EXPECT_LE(rig.data[0].now - rig.beats[0].now, 200u); // the next network turn
            EXPECT_EQ(g_CloudClient->sendData, 0);
        }
        // Heartbeats go on 10 s after the first.
        rig.Run(6500);
        ASSERT_EQ(rig.beats.size(), 2u);
        EXPECT_EQ(rig.beats[1].now - rig.beats[0].now, 10000u);
    }
}

TEST(CloudClient, StandInAsksForDataOnlyWhenTheDigestIsNew) {
    Rig rig;
    jansson_object_set_new(g_CloudClient->centralData, "firmware", jansson_integer(132327));
    CloudClient_CentralData_Updated(g_CloudClient);
    rig.Run(21500); // heartbeats at 1 s, 11 s and 21 s
    ASSERT_EQ(rig.beats.size(), 3u);
    ASSERT_EQ(rig.data.size(), 1u);
    EXPECT_EQ(rig.data[0].json, "{\"firmware\":132327}");

    jansson_object_set_new(g_CloudClient->centralData, "name", jansson_string("changed"));
    CloudClient_CentralData_Updated(g_CloudClient);
    rig.Run(10000);
    ASSERT_EQ(rig.data.size(), 2u);
    EXPECT_EQ(rig.data[1].json, "{\"firmware\":132327,\"name\":\"changed\"}");
}

TEST(CloudClient, DataThatCannotBeQueuedIsRetriedAndHoldsBackHeartbeats) {
    Rig rig;
    rig.Run(1500);
    ASSERT_EQ(rig.beats.size(), 1u);
    ASSERT_EQ(rig.data.size(), 1u);
    // The central session cannot make messages while it has lost its device.
    wComSession* central = g_CloudClient->centralSession->session;
    wComDevice* device = central->device;
    central->device = nullptr;
    g_CloudClient->sendData = 1;
    rig.Run(15000);
    EXPECT_EQ(rig.data.size(), 1u);
    EXPECT_EQ(rig.beats.size(), 1u); // no heartbeat while the data waits
    EXPECT_EQ(g_CloudClient->sendData, 1);
    central->device = device;
    uint64_t restored = rig.now;
    ASSERT_TRUE(rig.RunUntil([&] { return rig.data.size() == 2; }, 1000));
    EXPECT_LE(rig.now - restored, 200u);
    EXPECT_EQ(g_CloudClient->sendData, 0);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.beats.size() == 2; }, 1000)); // overdue: at the next turn
}

TEST(CloudClient, ReconnectsAboutElevenHundredMsAfterTheLinkTimesOut) {
    Rig rig;
    rig.Run(3000);
    ASSERT_EQ(rig.pipe.connects.size(), 1u);
    ASSERT_EQ(rig.beats.size(), 1u);

    uint64_t firstBeat = rig.beats[0].now;
    rig.StopServer(); // killed: nothing arrives any more, connects are refused
    rig.Run(10000);
    uint64_t lastFrame = rig.pipe.lastDeviceRead;
    ASSERT_GE(rig.pipe.connects.size(), 2u);
    uint64_t firstRetry = rig.pipe.connects[1];
    EXPECT_GE(firstRetry, lastFrame + DataLink_RX_TIMEOUT_MS + 1100);
    EXPECT_LE(firstRetry, lastFrame + DataLink_RX_TIMEOUT_MS + 1100 + 30);
    // Refused connects are retried about every 1100 ms.
    for (size_t i = 2; i < rig.pipe.connects.size(); i++) {
        EXPECT_GE(rig.pipe.connects[i] - rig.pipe.connects[i - 1], 1100u);
        EXPECT_LE(rig.pipe.connects[i] - rig.pipe.connects[i - 1], 1130u);
    }

    // Restarted: the next attempt connects, and the heartbeats have kept
    // their 10 s rhythm through the outage. (Copies queued for the link while
    // it was down may arrive first.)
    rig.StartServer();
    rig.beats.clear();
    size_t attempts = rig.pipe.connects.size();
    auto onGrid = [&] {
        for (const Beat& b : rig.beats) {
            uint64_t phase = (b.now - firstBeat) % 10000;
            if (phase <= 50) return true;
        }
        return false;
    };
    ASSERT_TRUE(rig.RunUntil(onGrid, 12000));
    EXPECT_EQ(rig.pipe.connects.size(), attempts + 1);
}

TEST(CloudClient, NetworksAndSessions) {
    ComValue network, other, function, channel;
    ComValue_Parse("UUID(11111111-2222-3333-4444-555555555555)", &network);
    ComValue_Parse("UUID(66666666-2222-3333-4444-555555555555)", &other);
    ComValue_Parse("STRING(Test)", &function);
    ComValue_Parse("UI8(3)", &channel);

    // Without a client.
    EXPECT_EQ(CloudClientNetwork_InitializeGlobal(&network), -1);
    EXPECT_EQ(CloudClient_NewNetwork(nullptr, &network, nullptr), -1);
    EXPECT_EQ(CloudClient_GetNetwork(nullptr, &network, nullptr), -1);

    Rig rig;
    EXPECT_EQ(CloudClientNetwork_InitializeGlobal(&network), 0);
    EXPECT_EQ(CloudClientNetwork_InitializeGlobal(&other), 1);
    ASSERT_NE(g_CloudNetwork, nullptr);
    EXPECT_EQ(ComValue_Compare(&g_CloudNetwork->device->network, &network), 0);
    EXPECT_EQ(ComValue_Compare(&g_CloudNetwork->device->id, &g_CloudClient->deviceId), 0);
    EXPECT_EQ(CloudClient_GetNetwork(nullptr, &network, nullptr), 1); // the default network is not listed

    // The central network and its session are there.
    CloudClientNetwork* central = nullptr;
    ComValue centralId;
    ComValue_Parse(CloudClient_CENTRAL_NETWORK, &centralId);
    ASSERT_EQ(CloudClient_GetNetwork(nullptr, &centralId, &central), 0);
    EXPECT_EQ(central, g_CloudClient->centralNetwork);
    CloudClientSession* found = nullptr;
    ComValue centralFunction;
    ComValue_Parse(CloudClient_CENTRAL_FUNCTION, &centralFunction);
    ASSERT_EQ(CloudClientNetwork_GetSession(central, &centralFunction, &found), 0);
    EXPECT_EQ(found, g_CloudClient->centralSession);

    // Open, find, retag and close a session; closing takes it off the device.
    wComDevice* device = g_CloudNetwork->device;
    int before = device->sessions.count;
    CloudClientSession* session = nullptr;
    ASSERT_EQ(CloudClientNetwork_OpenSession(g_CloudNetwork, &function, &channel, nullptr, &session), 0);
    EXPECT_EQ(device->sessions.count, before + 1);
    EXPECT_TRUE(uuid_IsEmpty(&session->session->sessionId));
    EXPECT_EQ(CloudClientNetwork_GetSession(g_CloudNetwork, &function, &found), 0);
    EXPECT_EQ(found, session);
    EXPECT_EQ(CloudClientNetwork_GetSession(g_CloudNetwork, &centralFunction, &found), 1);
    EXPECT_EQ(CloudClientNetwork_GetSession(g_CloudNetwork, nullptr, &found), 0);
    EXPECT_EQ(CloudClientSession_SetUtilizer(session, "2e52ee94-b3e4-409e-9985-c25f4537de63"), 0);
    EXPECT_STREQ(session->session->sessionId.text, "2e52ee94-b3e4-409e-9985-c25f4537de63");
    EXPECT_EQ(CloudClientSession_SetUtilizer(session, "not-a-uuid"), -1);
    CloudClientSession empty;
    EXPECT_EQ(CloudClientSession_SetUtilizer(&empty, "2e52ee94-b3e4-409e-9985-c25f4537de63"), 1);
    CloudClientNetwork_CloseSession(g_CloudNetwork, session);
    EXPECT_EQ(device->sessions.count, before);
    EXPECT_EQ(g_CloudNetwork->sessions.count, 0);
    wComSession* left = nullptr;
    EXPECT_EQ(wComDevice_GetSession(device, nullptr, &function, &channel, nullptr, &left), 1);

    // A listed network of its own, removed again (its device goes at the bus's next pass).
    CloudClientNetwork* extra = nullptr;
    ASSERT_EQ(CloudClient_NewNetwork(nullptr, &other, &extra), 0);
    EXPECT_EQ(CloudClient_GetNetwork(nullptr, &other, nullptr), 0);
    int devices = g_BusHandler->mainBus->transport->devices.count;
    CloudClient_RemoveNetwork(nullptr, &extra);
    EXPECT_EQ(extra, nullptr);
    EXPECT_EQ(CloudClient_GetNetwork(nullptr, &other, nullptr), 1);
    rig.Step();
    EXPECT_EQ(g_BusHandler->mainBus->transport->devices.count, devices - 1);
}

TEST(CloudClient, WithoutHostStaysIdleAndSaysSoOnce) {
    Test_LogCapture log;
    SchedTestClock clock{T0, 1700000000000ULL};
    StateMachineWorker_Initialize();
    BridgeHandler_Initialize();
    ComValue id;
    ComValue_Parse("UUID(50469327-0000-0000-0000-0200004f524d)", &id);
    ASSERT_EQ(CloudClient_InitializeGlobal("", 8080, &id), 0);
    EXPECT_EQ(CloudClient_InitializeGlobal("", 8080, &id), 1);
    EXPECT_EQ(g_CloudClient->tcp, nullptr);
    EXPECT_EQ(g_CloudClient->link, nullptr);
    EXPECT_NE(g_CloudClient->centralSession, nullptr); // networks and sessions still exist
    for (uint64_t now = T0; now < T0 + 15000; now += 10) {
        SchedTestClock::mono = now;
        StateMachineWorker_Work(&now);
    }
    size_t lines = 0;
    for (size_t at = log.text.find("No cloud host set"); at != std::string::npos;
         at = log.text.find("No cloud host set", at + 1))
        lines++;
    EXPECT_EQ(lines, 1u);
    EXPECT_TRUE(log.contains("{INF}{CloudClient} No cloud host set"));
    CloudClient_DisposeGlobal();
    EXPECT_EQ(g_CloudClient, nullptr);
    EXPECT_EQ(g_BusHandler, nullptr);
    StateMachineWorker_Dispose();
}

TEST(CloudClient, DisposeTakesTheDefaultNetworkAndTheCoreSessionAlong) {
    Rig rig(Rig::Core);
    ASSERT_NE(g_CloudNetwork, nullptr);
    ASSERT_NE(g_OrmuCore.session, nullptr);
    rig.Run(2000);
    CloudClient_DisposeGlobal();
    EXPECT_EQ(g_CloudClient, nullptr);
    EXPECT_EQ(g_CloudNetwork, nullptr);
    EXPECT_EQ(g_OrmuCore.session, nullptr);
    EXPECT_EQ(g_BusHandler, nullptr);
}

// Every block the client, its networks, sessions and the Core session took is
// given back, also after an encrypted session and calls (counted by the leak
// tracker, which the address sanitizer cannot see past).
TEST(CloudClient, TearDownGivesBackEveryBlock) {
    auto cycle = [] {
        Rig rig(Rig::Core, true, true);
        EXPECT_TRUE(rig.WaitEncrypted());
        EXPECT_TRUE(rig.CallAndWait(nullptr, "Read", "{}").answered);
        rig.Run(2000);
    };
    cycle(); // first use: key pairs, one-time tables
    LeakTracker_Counters before = LeakTracker_GetCounters();
    cycle();
    LeakTracker_Counters after = LeakTracker_GetCounters();
    EXPECT_GT(after.totalAllocs, before.totalAllocs);
    EXPECT_EQ(after.totalAllocs - after.totalFrees, before.totalAllocs - before.totalFrees);
}
