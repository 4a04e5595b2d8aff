// "STRING(ALARMS)" through the cloud stand-in: the device's cloud client and
// Core session joined over an in-memory stream to CloudSim, which calls the
// alarm service as the cloud does (an encrypted, signed spawn), and over the
// clear road, which is answered {"code": -1}. Every method with its replies
// and failure texts; the service's end takes its sub-session with it.
#include "CloudTestRig.h"
#include "FileTestHelpers.h"

#include "Libs/jansson.h"
#include "points/AlarmDefinition.h"
#include "points/Alarms.h"

#include <sys/stat.h>

namespace {

constexpr char CHANNEL[] = "STRING(ALARMS)";

struct CloudAlarms {
    cloudrig::Rig rig;
    explicit CloudAlarms(bool encrypted) : rig(cloudrig::Rig::Core, true, encrypted) {
        EXPECT_EQ(mkdir(ALARMS_FOLDER, 0700), 0);
        FileTest_Write("alarms/a.alarm", R"({"id": "a", "title": "A", "priority": 2, "aid": 1, "delay": 10})");
        EXPECT_EQ(Alarms_Initialize(), 0);
        EXPECT_NE(g_Alarms->session, nullptr);
        json_t* dynamic = jansson_pack("{s:s, s:b, s:s}", "id", "d", "dynamic", 1, "title", "D");
        EXPECT_EQ(Alarms_CreateDefinition(dynamic), 0);
        jansson_decref(dynamic);
    }
    ~CloudAlarms() { Alarms_Dispose(); }
    // The reply {"code", "data"} as the stand-in got it, "(none)" when none came.
    std::string Answer(const char* method, const char* params = "{}") {
        cloudrig::Reply r = rig.CallAndWait(CHANNEL, method, params);
        return r.answered ? r.json : "(none)";
    }
};

const char kA[] = R"({"id":"a","dynamic":false,"priority":2,"aid":1,"title":"A","description":"","delay":10,)"
                  R"("eval_interval":1000,"state":false,"alarming":false,"signed":false,"blocked":false,"counter":0})";

TEST(AlarmsCloud, EveryMethodWithItsRepliesAndFailureTexts) {
    CloudAlarms cloud(true);
    ASSERT_TRUE(cloud.rig.WaitEncrypted());

    EXPECT_EQ(cloud.Answer("list"),
              R"({"code":0,"data":[{"id":"a","priority":2,"aid":1,"title":"A","alarming":false,"signed":false,)"
              R"("blocked":false,"counter":0},{"id":"d","priority":0,"aid":0,"title":"D","alarming":false,)"
              R"("signed":false,"blocked":false,"counter":0}]})");
    EXPECT_EQ(cloud.Answer("read", R"({"id": "a"})"), std::string(R"({"code":0,"data":)") + kA + "}");

    // write: members of the wrong type are left alone, the full form comes back.
    EXPECT_EQ(cloud.Answer("write", R"({"id": "a", "title": "A2", "delay": "5000", "id2": 1})"),
              R"({"code":0,"data":{"id":"a","dynamic":false,"priority":2,"aid":1,"title":"A2","description":"",)"
              R"("delay":10,"eval_interval":1000,"state":false,"alarming":false,"signed":false,"blocked":false,)"
              R"("counter":0}})");
    EXPECT_EQ(cloud.Answer("write", R"({"id": "d", "title": "x"})"),
              R"({"code":-1,"data":"Dynamic definitions are read-only"})");
    EXPECT_EQ(cloud.Answer("sign", R"({"id": "a"})"), R"({"code":-1,"data":"Cannot sign: alarm is not active"})");
    for (const char* method : {"block", "unblock", "unsign", "block"})
        EXPECT_EQ(cloud.Answer(method, R"({"id": "a"})"), R"({"code":0,"data":{"ok":true}})") << method;
    EXPECT_EQ(cloud.Answer("write", R"({"id": "a", "alarming": true, "state": true, "counter": 2})").find(R"("counter":2)") !=
                  std::string::npos,
              true);
    EXPECT_EQ(cloud.Answer("sign", R"({"id": "a"})"), R"({"code":0,"data":{"ok":true}})");
    // (no tree: the state stays true as written, so the acknowledged alarm stays)
    EXPECT_EQ(cloud.Answer("list").find(R"({"id":"a","priority":2,"aid":1,"title":"A2","alarming":true,)"
                                        R"("signed":true,"blocked":true,"counter":0})"),
              std::string(R"({"code":0,"data":[)").size());

    // The changes reach the file.
    cloud.rig.Run(6000, 50);
    json_t* stored = jansson_load_file("alarms/a.alarm", 0, nullptr);
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(jansson_readString(stored, "title"), "A2");
    EXPECT_TRUE(jansson_is_true(jansson_object_get(stored, "signed")));
    jansson_decref(stored);

    // Failures of the methods that take an id.
    for (const char* method : {"read", "write", "delete", "sign", "unsign", "block", "unblock"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(cloud.Answer(method, "{}"), R"({"code":-1,"data":"Missing id"})");
        EXPECT_EQ(cloud.Answer(method, R"({"id": 5})"), R"({"code":-1,"data":"Missing id"})");
        EXPECT_EQ(cloud.Answer(method, R"({"id": "zz"})"), R"({"code":-1,"data":"Definition not found"})");
    }
    EXPECT_EQ(cloud.Answer("delete", R"({"id": "d"})"),
              R"({"code":-1,"data":"Dynamic definitions cannot be deleted"})");
    EXPECT_EQ(cloud.Answer("create", R"({"id": "n"})"), R"({"code":-1})"); // no method creates an alarm
    EXPECT_EQ(cloud.Answer("List"), R"({"code":-1})");

    EXPECT_EQ(cloud.Answer("delete", R"({"id": "a"})"), R"({"code":0,"data":{"ok":true}})");
    EXPECT_FALSE(FileTest_Exists("alarms/a.alarm"));
    EXPECT_EQ(cloud.Answer("list"),
              R"({"code":0,"data":[{"id":"d","priority":0,"aid":0,"title":"D","alarming":false,)"
              R"("signed":false,"blocked":false,"counter":0}]})");
}

TEST(AlarmsCloud, AClearCallIsAnsweredMinusOneAndChangesNothing) {
    CloudAlarms cloud(false); // the stand-in does not know the device's key: no encryption
    cloud.rig.Run(2000);
    ASSERT_FALSE(CloudSim_IsEncrypted(&cloud.rig.sim));
    EXPECT_EQ(cloud.Answer("list"), R"({"code":-1})");
    EXPECT_EQ(cloud.Answer("read", R"({"id": "a"})"), R"({"code":-1})");
    EXPECT_EQ(cloud.Answer("block", R"({"id": "a"})"), R"({"code":-1})");
    EXPECT_EQ(cloud.Answer("delete", R"({"id": "a"})"), R"({"code":-1})");
    EXPECT_FALSE(Alarms_FindDefinition("a")->blocked);
    EXPECT_TRUE(FileTest_Exists("alarms/a.alarm"));
}

TEST(AlarmsCloud, TheServicesEndTakesItsSubSessionAndANewStartAnswersAgain) {
    CloudAlarms cloud(true);
    ASSERT_TRUE(cloud.rig.WaitEncrypted());
    ASSERT_EQ(cloud.Answer("block", R"({"id": "a"})"), R"({"code":0,"data":{"ok":true}})");
    Alarms_Dispose(); // within the save window: saved now
    EXPECT_EQ(Alarms_Block("a"), -1);
    EXPECT_EQ(cloud.Answer("block", R"({"id": "a"})").find(R"("ok")"), std::string::npos);
    json_t* stored = jansson_load_file("alarms/a.alarm", 0, nullptr);
    EXPECT_TRUE(jansson_is_true(jansson_object_get(stored, "blocked")));
    jansson_decref(stored);

    ASSERT_EQ(Alarms_Initialize(), 0);
    EXPECT_EQ(cloud.Answer("read", R"({"id": "a"})").find(R"("blocked":true)") != std::string::npos, true);
}

} // namespace
