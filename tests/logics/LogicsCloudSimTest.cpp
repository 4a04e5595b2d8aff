// "Commit" end to end: the cloud stand-in (tools/cloudsim) stages an edit of a
// logic application's device on "STRING(VirtualDevice)" and commits it on
// "STRING(Logics)", over TCP on 127.0.0.1 with the real clock, the device's
// cloud start-up, virtual manager and Logics service in this process.
#include "CloudSimDevice.h"
#include "logics/LogicsTestRig.h"

#include "Libs/JSON.h"
#include "core/Scheduler.h"

using namespace cloudrig;

TEST(LogicsCloudSim, CommitThroughTheCloudRebuildsTheApplication) {
    if (access(CloudSimProgram().c_str(), X_OK) != 0) GTEST_SKIP() << CloudSimProgram() << " is not built";
    std::string home = Test_MakeTempDir("logicscloud");
    std::string standInDir = home + "/cloud", deviceDir = home + "/device";
    mkdir(standInDir.c_str(), 0700);
    mkdir(deviceDir.c_str(), 0755);
    {
        KeyPair& own = Pair(DEVICE_ID);
        ASSERT_EQ(ComPublicKey_SaveToFile(own.publicKey, (standInDir + "/" + DEVICE_ID + ".public").c_str()), 0);
        StandIn cloud;
        ASSERT_TRUE(cloud.Start(standInDir, 0));
        Device device(deviceDir);
        device.Trust(standInDir);
        device.Start(cloud.port);
        ASSERT_EQ(Scheduler_Initialize(), 0);
        ASSERT_EQ(VirtualManager_Initialize(), 0);
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(LogicsService_Initialize(), 0);
        // The manager has a session because the device was started before the Logics service;
        // without a cloud device it stays null and "Commit" would have no channel.
        ASSERT_NE(g_LogicsService->manager->session, nullptr);
        json_t* doc = lrig::J(lrig::Inverter(lrig::APP_A).c_str());
        ASSERT_EQ(LogicsService_RegisterLogic(lrig::APP_A, "Inverter", doc), 0);
        jansson_decref(doc);

        // The stand-in answers by its own 15 s deadline; the longer read leaves
        // its answer room on a loaded machine.
        json_t* answer = Ask(cloud, "wait encrypted 15000", 30000);
        ASSERT_NE(answer, nullptr);
        ASSERT_TRUE(JSON_getBool(answer, "ok", false, nullptr));
        // A missing answer becomes "(none)", so it shows up as a failed comparison and not as a
        // null dereference.
        auto call = [&](const char* channel, const char* method, const std::string& params) {
            json_t* a = Ask(cloud, std::string("call ") + channel + " " + method + " " + params);
            return a ? corerig::Compact(a) : std::string("(none)");
        };
        // The edit drops the NOT block: "Out" is wired straight to block 1, where the registered
        // Inverter goes through block 2 of type 204.
        std::string follower = lrig::Doc(lrig::APP_A, "Follower",
                                         {lrig::Block(1, 2, R"("constant": {"Scope": 3, "Name": "In"})"),
                                          lrig::Block(2, 3, R"("constant": {"Scope": 3, "Name": "Out"}, )" +
                                                                lrig::Inputs({lrig::Wire("BOOL", "Input", "Output", 1)}))});
        std::string id = std::string("\"") + lrig::APP_A + "\"";
        EXPECT_EQ(call("STRING(VirtualDevice)", "set", "{\"id\": " + id + ", \"data\": " + follower + "}"),
                  R"({"code":0,"data":{}})");
        EXPECT_EQ(call("STRING(Logics)", "Commit", "{\"version\": 1, \"uuid\": " + id + "}"),
                  R"({"code":0,"data":"OK"})");
        // A commit replaces the application and adds none, so the count stays 1 and only the name
        // tells the new document from the old.
        ASSERT_EQ(g_LogicsService->manager->applications.count, 1u);
        EXPECT_STREQ(((Logic*)g_LogicsService->manager->applications.head->item)->name.buffer, "Follower");
        EXPECT_EQ(call("STRING(Logics)", "Commit", "{\"version\": 1, \"uuid\": " + id + "}"),
                  R"({"code":-4,"data":"Failed to commit .save file!"})"); // nothing staged any more
        // With nothing staged, version 1 just gave -4; version 2 gives -1, so the version is
        // checked before the staged file is looked for.
        EXPECT_EQ(call("STRING(Logics)", "Commit", "{\"version\": 2, \"uuid\": " + id + "}"),
                  R"({"code":-1,"data":"Unknown request version!"})");

        // Disposal runs in the reverse order of the initialization above.
        LogicsService_Dispose();
        Services_DisposeGlobal();
        VirtualManager_Dispose();
        Scheduler_Dispose();
        cloud.Send("quit");
        // The condition never holds, so it cannot end the pumping early after "quit".
        Pump(cloud, 300, [] { return false; });
    }
    Test_RemoveTree(home);
}
