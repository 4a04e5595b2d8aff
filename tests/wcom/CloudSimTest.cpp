// The cloud stand-in program (tools/cloudsim) against the device's cloud
// client and Core session in this process, over TCP on 127.0.0.1 with the
// real clock: heartbeats and data, calls through the encrypted spawn, a
// killed stand-in reconnected after the link's time-out, and a restarted one
// with the same keys getting its session back. Bounds are generous; the
// exact timing is covered with injected time in CloudClientTest.
#include "CloudSimDevice.h"

#include "Libs/JSON.h"
#include "core/portability.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

using namespace cloudrig;

namespace {

uint64_t T(json_t* event) {
    return JSON_getUInt64(event, "t", 0, nullptr);
}

} // namespace

TEST(CloudSim, AgainstTheDeviceOverLoopbackTcp) {
    if (access(CloudSimProgram().c_str(), X_OK) != 0) GTEST_SKIP() << CloudSimProgram() << " is not built";
    std::string home = Test_MakeTempDir("cloudsim");
    std::string standInDir = home + "/cloud", deviceDir = home + "/device";
    mkdir(standInDir.c_str(), 0700);
    mkdir(deviceDir.c_str(), 0755);
    {
        // The stand-in learns the device's public key as the authentication server would hold it.
        KeyPair& own = Pair(DEVICE_ID);
        ASSERT_EQ(ComPublicKey_SaveToFile(own.publicKey, (standInDir + "/" + DEVICE_ID + ".public").c_str()),
                  0);

        auto s = std::make_unique<StandIn>();
        ASSERT_TRUE(s->Start(standInDir, 0));
        uint16_t port = s->port;
        std::string privateKey = FileTest_Read(standInDir + "/" + CloudSim_CENTRAL_ID + ".private");
        Device device(deviceDir);
        device.Trust(standInDir);
        uint64_t start = SystemMonotonicMS();
        device.Start(port);

        // The first heartbeat about 1 s after start: 17 bytes, then the one "Data" it asks for.
        ASSERT_TRUE(Pump(*s, 5000, [&] { return !s->Events("heartbeat").empty(); }));
        json_t* beat = s->Events("heartbeat")[0];
        EXPECT_GE(T(beat) - start, 900u);
        EXPECT_LE(T(beat) - start, 1800u);
        EXPECT_EQ(JSON_getInt(beat, "length", 0, nullptr), 17);
        EXPECT_EQ(std::string(JSON_getString(beat, "body", "", nullptr)).substr(0, 2), "01");
        ASSERT_TRUE(Pump(*s, 3000, [&] { return !s->Events("data").empty(); }));
        json_t* data = s->Events("data")[0];
        EXPECT_EQ(JSON_getInt(data, "json/firmware", 0, nullptr), 132327);
        EXPECT_EQ(JSON_getString(data, "json/name", "", nullptr), std::string("KTR01"));

        // Calls through the encrypted spawn.
        json_t* answer = Ask(*s, "wait encrypted 15000", 30000);
        ASSERT_NE(answer, nullptr);
        ASSERT_TRUE(JSON_getBool(answer, "ok", false, nullptr));
        answer = Ask(*s, "call STRING(Core) Discover {}");
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(JSON_getInt(answer, "code", 1, nullptr), 0);
        EXPECT_EQ(JSON_getString(answer, "data/name", "", nullptr), std::string("KTR01"));
        answer = Ask(*s, "call STRING(Core) Write {\"name\": \"E2E\"}");
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(JSON_getInt(answer, "code", 1, nullptr), 0);
        EXPECT_EQ(JSON_getString(answer, "data/name", "", nullptr), std::string("E2E"));
        answer = Ask(*s, "call STRING(Core) discover {}");
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(JSON_getString(answer, "data", "", nullptr), std::string("Unknown method"));

        // The second heartbeat 10 s after the first; the digest is known, so no more data.
        ASSERT_TRUE(Pump(*s, 12000, [&] { return s->Events("heartbeat").size() >= 2; }));
        uint64_t first = T(s->Events("heartbeat")[0]), second = T(s->Events("heartbeat")[1]);
        EXPECT_GE(second - first, 9800u);
        EXPECT_LE(second - first, 10400u);
        Pump(*s, 300, [] { return false; });
        EXPECT_EQ(s->Events("data").size(), 1u);

        // Killed: the device reconnects about 1100 ms after its link times out
        // (6000 ms after the last frame it got, at most 2 s before the kill).
        s->Kill();
        uint64_t killed = SystemMonotonicMS();
        auto again = std::make_unique<StandIn>();
        ASSERT_TRUE(again->Start(standInDir, port));
        EXPECT_EQ(FileTest_Read(standInDir + "/" + CloudSim_CENTRAL_ID + ".private"), privateKey);
        ASSERT_TRUE(Pump(*again, 12000, [&] { return !again->Events("connected").empty(); }));
        uint64_t reconnected = T(again->Events("connected")[0]);
        EXPECT_GE(reconnected - killed, 4500u);
        EXPECT_LE(reconnected - killed, 8500u);

        // Same keys: it learns the device from the next heartbeat and gets its
        // encrypted session back.
        answer = Ask(*again, "wait encrypted 25000", 40000);
        ASSERT_NE(answer, nullptr);
        ASSERT_TRUE(JSON_getBool(answer, "ok", false, nullptr));
        answer = Ask(*again, "call STRING(Core) Write {\"name\": \"Again\"}");
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(JSON_getInt(answer, "code", 1, nullptr), 0);
        EXPECT_EQ(JSON_getString(g_OrmuCore.config, "name", "", nullptr), std::string("Again"));
        json_t* status = Ask(*again, "status");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(JSON_getString(status, "device", "", nullptr), std::string(DEVICE_ID));
        again->Send("quit");
        Pump(*again, 500, [] { return false; });
    }
    Test_RemoveTree(home);
}
