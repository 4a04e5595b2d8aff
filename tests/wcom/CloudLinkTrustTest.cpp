// The running controller program against the cloud stand-in program over
// TCP on 127.0.0.1, probed as someone on the cloud's plain-TCP path could:
// a settings write sent as the cloud but signed with the authentication
// server's key, one whose body the device was asked to sign through "Sign",
// and a replayed "Encrypt". Each is refused, the settings file keeps the
// cloud's own write, and the cloud's encrypted session goes on.
#include "AuthRig.h"
#include "CloudSimDevice.h"

#include "CloudsimAuth.h"

#include <sys/stat.h>

using namespace cloudrig;

namespace {

// The device's folder: its keys, the cloud's and the authentication server's public keys, the cloud's address.
void PrepareDevice(const std::string& dir, const std::string& cloudDir, uint16_t cloudPort) {
    FileTest_Write(dir + "/config.json", "{\"cloud\":{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(cloudPort) +
                                             "},\"name\":\"Start\"}");
    authrig::InstallControllerKeys(dir, cloudDir);
}

std::string Hex(const std::string& bytes) {
    return authrig::Hex((const uint8_t*)bytes.data(), bytes.size());
}

std::string Text(const json_t* json) {
    char* text = json ? jansson_dumps(json, JSON_COMPACT) : nullptr;
    std::string s = text ? text : "null";
    jansson_free_text(text);
    return s;
}

std::string SavedName(const std::string& dir) {
    json_t* config = jansson_load_file((dir + "/config.json").c_str(), 0, nullptr);
    std::string name = JSON_getString(config, "name", "", nullptr);
    jansson_decref(config);
    return name;
}

} // namespace

TEST(CloudLinkTrust, TheRunningControllerRefusesWhatOnlyLooksLikeTheCloud) {
    ORMU_REQUIRE_NETNS();
    if (!BothProgramsBuilt()) GTEST_SKIP() << "the controller or the cloud stand-in is not built";
    ProgramFolders dirs("cloudtrust");
    const std::string &cloudDir = dirs.cloudDir, &deviceDir = dirs.deviceDir;
    {
        StandIn cloud;
        ASSERT_TRUE(cloud.Start(cloudDir, 0));
        PrepareDevice(deviceDir, cloudDir, cloud.port);
        ControllerProcess controller;
        ASSERT_TRUE(controller.Start(deviceDir));
        auto log = [&] {
            std::string text = FileTest_Read(deviceDir + "/controller.log");
            return (text.size() > 12000 ? text.substr(text.size() - 12000) : text) + "\n--- stand-in:\n" +
                   cloud.LogTail(4000);
        };
        json_t* answer = Ask(cloud, "wait encrypted 60000", 62000);
        ASSERT_NE(answer, nullptr) << log();
        ASSERT_TRUE(JSON_getBool(answer, "ok", false, nullptr)) << log();

        // Controls: the cloud's own write through its encrypted session, and
        // one in the clear signed with the cloud's own key.
        answer = Ask(cloud, "call STRING(Core) Write {\"name\":\"Genuine\"}");
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(JSON_getInt(answer, "code", 1, nullptr), 0);
        answer = Ask(cloud, std::string("signed ") + CloudSim_CENTRAL_ID + " STRING(Core) Write {\"name\":\"Signed\"}", 20000);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(JSON_getInt(answer, "code", 1, nullptr), 0) << Text(answer) << log();
        EXPECT_EQ(SavedName(deviceDir), "Signed");

        // Sent as the cloud, signed with the authentication server's key: refused as a clear call.
        answer = Ask(cloud, std::string("signed ") + CloudsimAuth_AUTH_ID + " STRING(Core) Write {\"name\":\"AuthKey\"}", 20000);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(JSON_getInt(answer, "code", 0, nullptr), -1);

        // "Sign" signs a random challenge, never one that reads as a call's body.
        answer = Ask(cloud, "sign 8c1f5a7e03d2b96e4f0a1c7d2e9b3f60", 20000);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(std::string(JSON_getString(answer, "body", "", nullptr)).substr(0, 4), "0080") << Text(answer);
        const std::string body = std::string("{\"name\":\"x\"}") + std::string(4, '\0'); // 16 bytes
        answer = Ask(cloud, "sign " + Hex(body), 20000);
        ASSERT_NE(answer, nullptr);
        std::string signedBody = JSON_getString(answer, "body", "", nullptr);
        EXPECT_EQ(signedBody, "") << "the device signed a call's body";
        if (signedBody.size() == 4 + 256) {
            // Were it signed, the call sent back with it must still be refused.
            answer = Ask(cloud, std::string("presigned ") + DEVICE_ID + " " + signedBody.substr(4) +
                                    " STRING(Core) Write " + Hex(body), 20000);
            ASSERT_NE(answer, nullptr);
            EXPECT_NE(JSON_getInt(answer, "code", 0, nullptr), 0);
        }
        EXPECT_EQ(SavedName(deviceDir), "Signed");

        // A copy of the cloud's own "Encrypt": nothing released, its session goes on.
        answer = Ask(cloud, "replay encrypt");
        ASSERT_NE(answer, nullptr);
        EXPECT_TRUE(JSON_getBool(answer, "ok", false, nullptr));
        Pump(cloud, 1500, [] { return false; });
        answer = Ask(cloud, "call STRING(Core) Write {\"name\":\"After\"}");
        ASSERT_NE(answer, nullptr) << log();
        EXPECT_EQ(JSON_getInt(answer, "code", 1, nullptr), 0) << log();
        EXPECT_EQ(SavedName(deviceDir), "After");
        answer = Ask(cloud, "status");
        ASSERT_NE(answer, nullptr);
        EXPECT_TRUE(JSON_getBool(answer, "encrypted", false, nullptr));
        cloud.Send("quit");
        Pump(cloud, 500, [] { return false; });
    }
}
