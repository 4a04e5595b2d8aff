// "STRING(Bundles)" through the cloud stand-in: the device's cloud client and
// Core session joined over an in-memory stream to CloudSim, which calls the
// bundle manager's methods as the cloud does (through an encrypted, signed
// spawn), and over the clear road, where the manager answers nothing.
#include "BundleTestRig.h"
#include "CloudTestRig.h"

#include "Libs/JSON.h"

#include <cstring>

using namespace brig;

namespace {

constexpr char CHANNEL[] = "STRING(Bundles)";

// The cloud rig (which has its own scratch working directory), the stand-ins
// of the bundle manager's neighbours, and the manager started on the Core session.
struct CloudBundles {
    cloudrig::Rig rig;
    FakeBundleServices services;
    FakeVesk vesk;
    explicit CloudBundles(bool encrypted) : rig(cloudrig::Rig::Core, true, encrypted) {
        K();
        EXPECT_TRUE(bm::InstallPublicKey(K().master));
        mkdir("bundles", 0777);
        bm::Package p = Good(UUID_P, "P");
        p.Asset("icon.svg", "<svg/>").Asset("p.logic", Logic("aaaaaaaa-0000-4000-8000-00000000000a"));
        EXPECT_TRUE(bm::Write("bundles/p.bundle", p, K().publisher));
        EXPECT_EQ(Bundles_Initialize(), 0);
    }
    ~CloudBundles() { Bundles_Dispose(); }
    json_t* Answer(const char* method, const std::string& params) {
        return rig.Answer(CHANNEL, method, params.c_str());
    }
    // The call repeated while it answers "working", as the cloud follows an upload.
    json_t* Follow(const char* method, const std::string& params) {
        json_t* a = Answer(method, params);
        for (int i = 0; i < 100 && a && strcmp(JSON_getString(a, "data/state", "", nullptr), "working") == 0; i++) {
            rig.Run(50);
            a = Answer(method, params);
        }
        return a;
    }
    void Free() { rig.FreeAnswers(); }
};

TEST(BundleCloud, MethodsThroughTheCloudStandIn) {
    CloudBundles cloud(true);
    ASSERT_NE(g_Bundles->session, nullptr);
    ASSERT_TRUE(cloud.rig.WaitEncrypted());
    const std::string id = std::string("{\"id\": \"") + UUID_P + "\"}";

    json_t* a = cloud.Answer("list", "{}");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(JSON_getInt(a, "code", 1, nullptr), 0);
    EXPECT_EQ(jansson_array_size(jansson_object_get(a, "data")), 1u);
    EXPECT_STREQ(
        jansson_string_value(jansson_object_get(jansson_array_get(jansson_object_get(a, "data"), 0), "id")),
        UUID_P);

    a = cloud.Answer("setOrder", std::string("{\"order\": [\"") + UUID_P + "\"]}");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(JSON_getBool(a, "data/ok", false, nullptr));
    EXPECT_TRUE(FileTest_Exists("bundles/_order.json"));

    a = cloud.Answer("read", id);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(JSON_getString(a, "data/path", "", nullptr), "bundles/p.bundle");
    a = cloud.Answer("read", R"({"id": "none"})");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(JSON_getInt(a, "code", 0, nullptr), -1);
    EXPECT_STREQ(JSON_getString(a, "data", "", nullptr), "Bundle not found");

    a = cloud.Answer("getIcon", id);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(JSON_getString(a, "data/state", "", nullptr), "working");
    a = cloud.Answer("getBundle", id);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(JSON_getString(a, "data/state", "", nullptr), "working");

    // A new bundle through create, the download completed in between.
    const std::string create = R"({"url": "http://vesk.test/new", "size": 10})";
    a = cloud.Answer("create", create);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(JSON_getString(a, "data/state", "", nullptr), "working");
    char staging[256];
    ASSERT_EQ(Bundles_DeriveUploadStagingPath("http://vesk.test/new", staging, sizeof staging), 0);
    ASSERT_NE(cloud.vesk.Find(staging), nullptr);
    ASSERT_TRUE(bm::Write(staging, Good(UUID_Q, "Q", "3"), K().publisher));
    cloud.vesk.Find(staging)->state = veskClientFile_State_Received;
    a = cloud.Follow("create", create);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(JSON_getString(a, "data/state", "", nullptr), "ready");
    EXPECT_STREQ(JSON_getString(a, "data/id", "", nullptr), UUID_Q);
    EXPECT_STREQ(JSON_getString(a, "data/version", "", nullptr), "3");

    // And its replacement through update.
    const std::string update = std::string("{\"id\": \"") + UUID_Q + "\", \"url\": \"http://vesk.test/q4\"}";
    cloud.Answer("update", update);
    ASSERT_EQ(Bundles_DeriveUploadStagingPath("http://vesk.test/q4", staging, sizeof staging), 0);
    ASSERT_TRUE(bm::Write(staging, Good(UUID_Q, "Q", "4"), K().publisher));
    cloud.vesk.Find(staging)->state = veskClientFile_State_Done;
    a = cloud.Follow("update", update);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(JSON_getString(a, "data/version", "", nullptr), "4");

    a = cloud.Answer("delete", id);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(JSON_getString(a, "data/id", "", nullptr), UUID_P);
    EXPECT_EQ(Bundles_FindByID(UUID_P), nullptr);
    EXPECT_FALSE(FileTest_Exists("bundles/p.bundle"));
    EXPECT_EQ(cloud.Answer("getIcon", id) != nullptr, true);
    EXPECT_EQ(cloud.Answer("nosuchmethod", "{}"), nullptr); // nothing comes back
    cloud.Free();
}

TEST(BundleCloud, TheClearRoadGetsNoAnswerAndChangesNothing) {
    CloudBundles cloud(false); // the stand-in does not know the device's key: no encryption
    cloud.rig.Run(2000);
    ASSERT_FALSE(CloudSim_IsEncrypted(&cloud.rig.sim));
    EXPECT_EQ(cloud.Answer("list", "{}"), nullptr);
    EXPECT_EQ(cloud.Answer("setOrder", R"({"order": []})"), nullptr);
    EXPECT_EQ(cloud.Answer("delete", std::string("{\"id\": \"") + UUID_P + "\"}"), nullptr);
    EXPECT_FALSE(FileTest_Exists("bundles/_order.json"));
    EXPECT_NE(Bundles_FindByID(UUID_P), nullptr);
    cloud.Free();
}

} // namespace
