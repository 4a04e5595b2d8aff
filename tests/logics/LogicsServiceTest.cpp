// The Logics service: its registration, applications arriving from bundles
// as "LOGIC" devices and leaving with them, the model, "Commit" on the
// session, and a stop after which nothing reaches the freed manager.
#include "core/BundleTestRig.h"
#include "logics/LogicsTestRig.h"

#include "core/BundleManager.h"
#include "core/Bundles.h"
#include "points/VirtualManagerCloud.h"

#include <sys/stat.h>

using namespace lrig;
namespace bm = bundlemaker;

namespace {

constexpr char BUNDLE_UUID[] = "c1c1c1c1-2222-4333-8444-555555555555";

class LogicsServiceTest : public LogicsTest {
  protected:
    void SetUp() override {
        LogicsTest::SetUp();
        if (HasFatalFailure()) return;
        if (start) {
            ASSERT_EQ(LogicsService_Initialize(), 0);
        }
    }
    // A signed bundle in "bundles" with these logic documents as its assets.
    void PutBundle(const std::vector<std::string>& logics, const char* uuid = BUNDLE_UUID) {
        brig::K();
        ASSERT_TRUE(bm::InstallPublicKey(brig::K().master));
        mkdir("bundles", 0755);
        bm::Package p = brig::Good(uuid);
        for (size_t i = 0; i < logics.size(); i++) p.Asset("app" + std::to_string(i) + ".logic", logics[i]);
        ASSERT_TRUE(bm::Write(std::string("bundles/") + uuid + ".bundle", p, brig::K().publisher));
    }
    void Write(const char* id, const char* name, const char* value) {
        ComValue v = V(value);
        ASSERT_EQ(VirtualPoint_WriteValue(PointOf(id, name), &v), 0);
    }
    bool Logged(const std::string& text) const { return log.contains(text.c_str()); }
    bool start = true;
    Test_LogCapture log;
};

class LogicsServiceCloud : public LogicsServiceTest {
  protected:
    LogicsServiceCloud() { withCloud = true; }
    corerig::Answer Commit(const std::string& params, corerig::Trust trust = corerig::Trust::Authenticated,
                           const char* method = "Commit") {
        return rig->Call("STRING(Logics)", method, params.c_str(), trust);
    }
};

class LogicsServiceLate : public LogicsServiceTest {
  protected:
    LogicsServiceLate() { start = false; }
};

} // namespace

TEST_F(LogicsServiceTest, RegistersTheServiceAndMakesTheManagerAtOnce) {
    ASSERT_NE(g_LogicsService, nullptr);
    Service* service = g_LogicsService->service;
    ASSERT_NE(service, nullptr);
    EXPECT_STREQ(service->uuid.text, "b999e320-d113-4907-9ba5-3da944334b15");
    EXPECT_STREQ(service->name, "Logics");
    EXPECT_STREQ(service->icon, "3132438");
    EXPECT_EQ(service->enabled, 1);
    EXPECT_EQ(service->Start, LogicsService_Start);
    EXPECT_EQ(service->Stop, LogicsService_Stop);
    EXPECT_EQ(service->Configure, nullptr);
    EXPECT_EQ(service->MessageReceived, nullptr);
    EXPECT_EQ(service->Work, nullptr);
    EXPECT_TRUE(log.contains("{INF}{Logics} LogicsService_Initialize"));
    ASSERT_NE(Manager(), nullptr); // before the registry ever started the service
    EXPECT_EQ(service->started, 0);
    EXPECT_TRUE(Folder_Exists("storage"));
    EXPECT_TRUE(HasTask("Logics/Logics"));
    EXPECT_EQ(Manager()->session, nullptr); // no cloud device here
    EXPECT_EQ(LogicsService_Initialize(), 1);

    // The model: a "process" model of its own name, never loaded from files.
    VirtualDeviceModel* model = VirtualManager_GetModel("LOGIC");
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(model->type, "process");
    EXPECT_STREQ(model->name, "Logic application");
    EXPECT_EQ(model->dataHeld, 1);
    ASSERT_NE(model->get, nullptr);
    json_t* data = model->get(model->context);
    EXPECT_EQ(C(data), R"({"version":6})");
    jansson_decref(data);
    EXPECT_EQ(model->reset, nullptr);
    EXPECT_EQ(model->scan, nullptr);
}

TEST_F(LogicsServiceLate, ItsFailuresAreLoggedAsSpelled) {
    // Without a registry the service cannot be registered.
    Services_DisposeGlobal();
    EXPECT_EQ(LogicsService_Initialize(), -2);
    EXPECT_TRUE(log.contains("{ERR}{Logics} Services_Register: Failed to initialize Service for Logics. Errorocode: -1"));
    EXPECT_EQ(g_LogicsService, nullptr);
    ASSERT_EQ(Services_InitializeGlobal(), 0);

    // A file where the storage folder belongs: the service stays, without a
    // manager, a model or a registration.
    FileTest_Write("storage", "x");
    EXPECT_EQ(LogicsService_Initialize(), -3);
    EXPECT_TRUE(log.contains("{ERR}{Logics} Failed to initialize Logics! Errorcode: -4"));
    ASSERT_NE(g_LogicsService, nullptr);
    EXPECT_EQ(Manager(), nullptr);
    EXPECT_EQ(VirtualManager_GetModel("LOGIC"), nullptr);
    EXPECT_EQ(Register(APP_A, Inverter(APP_A)), -4);
    log.clear();
    EXPECT_EQ(LogicsService_Start(g_LogicsService), 0);
    EXPECT_TRUE(log.contains("{WRN}{Logics} LogicsService_Start: no logic manager"));
}

// A bundle's BooleanInput -> NOT -> BooleanOutput runs on its device's points.
TEST_F(LogicsServiceTest, ABundlesLogicRunsOnItsPointsUntilTheBundleGoes) {
    PutBundle({Inverter(APP_A, "Heating")});
    ASSERT_EQ(Bundles_Initialize(), 0);
    EXPECT_TRUE(Logged(std::string("{INF}{Logics} Registered logic \"Heating\" (") + APP_A + ")"));
    ASSERT_NE(Device(APP_A), nullptr);
    EXPECT_TRUE(HasTask(std::string("Logic/") + APP_A));
    Steps(3);
    EXPECT_EQ(ValueOf(APP_A, "In"), "BOOL(False)");
    EXPECT_EQ(ValueOf(APP_A, "Out"), "BOOL(True)");
    Write(APP_A, "In", "BOOL(True)");
    Steps(2);
    EXPECT_EQ(ValueOf(APP_A, "Out"), "BOOL(False)");

    // The same id again: refused, and the first runs on.
    log.clear();
    EXPECT_EQ(Register(APP_A, Inverter(APP_A, "Again")), -4);
    EXPECT_TRUE(Logged(std::string("{ERR}{Logics} VirtualManager_CreateDevice(LOGIC/") + APP_A + "): 1"));
    ASSERT_EQ(Manager()->applications.count, 1u);
    Write(APP_A, "In", "BOOL(False)");
    Steps(2);
    EXPECT_EQ(ValueOf(APP_A, "Out"), "BOOL(True)");

    // Removed with its bundle: its points, its device and its task go.
    Bundles_UnregisterLogicsAndRemove(Bundles_FindByID(BUNDLE_UUID));
    EXPECT_TRUE(Logged(std::string("{INF}{Logics} Unregistered logic (") + APP_A + ")"));
    EXPECT_EQ(Device(APP_A), nullptr);
    EXPECT_EQ(Manager()->applications.count, 0u);
    EXPECT_FALSE(HasTask(std::string("Logic/") + APP_A));
    Steps(2);
    Bundles_Dispose();
}

TEST_F(LogicsServiceTest, RefusedRegistrationsLeaveNothingBehind) {
    json_t* doc = J(Inverter(APP_A).c_str());
    EXPECT_EQ(LogicsService_RegisterLogic(APP_A, nullptr, doc), -1);
    EXPECT_EQ(LogicsService_RegisterLogic(nullptr, "x", doc), -1);
    EXPECT_EQ(LogicsService_RegisterLogic(APP_A, "x", nullptr), -1);
    EXPECT_EQ(LogicsService_RegisterLogic("heating", "x", doc), -1); // an id that is no UUID names no device
    jansson_decref(doc);
    EXPECT_EQ(Device(APP_A), nullptr);

    log.clear();
    EXPECT_EQ(Register(APP_B, Doc(APP_B, "Old", {}, 2)), -4);
    EXPECT_TRUE(log.contains("{DBG}{Logics} Logic_Initialize: -3"));
    EXPECT_TRUE(log.contains("{DBG}{Logics} Logics_CreateHandle: Logics_LoadApplication result: -1"));
    EXPECT_EQ(Device(APP_B), nullptr);
    EXPECT_EQ(Manager()->applications.count, 0u);

    EXPECT_EQ(LogicsService_UnregisterLogic(nullptr), -1);
    EXPECT_EQ(LogicsService_UnregisterLogic(APP_A), -2);
    // Another model's device is not the logic registration's to remove.
    vrig::FakeOwner other;
    ASSERT_NE(other.Register(), nullptr);
    ASSERT_NE(Create("FAKE", vrig::DEV_A, "fake"), nullptr);
    EXPECT_EQ(LogicsService_UnregisterLogic(vrig::DEV_A), -2);
    EXPECT_NE(Device(vrig::DEV_A), nullptr);
}

TEST_F(LogicsServiceTest, DevicesOfTheModelAreNeverLoadedFromTheirFiles) {
    // What a device of the model leaves in the folder.
    ASSERT_EQ(Register(APP_A, Inverter(APP_A)), 0);
    ASSERT_EQ(LogicsService_UnregisterLogic(APP_A), 0);
    std::string file = std::string("virtual/") + APP_A + ".LOGIC";
    ASSERT_TRUE(File_Exist(file.c_str()));
    EXPECT_EQ(FileTest_Read(file).find("\"data\""), std::string::npos); // data-held: the bundle has it
    FileTest_Write(file, std::string(R"({"id":")") + APP_A + R"(","name":"A","model":"LOGIC","data":)" +
                             Inverter(APP_A) + "}");

    LogicsService_Dispose();
    ASSERT_EQ(LogicsService_Initialize(), 0);
    Steps(100, 20); // past the model's folder load
    EXPECT_EQ(Device(APP_A), nullptr);
    EXPECT_EQ(Manager()->applications.count, 0u);
    // Registered again, it takes the values its file kept.
    ASSERT_EQ(Register(APP_A, Inverter(APP_A)), 0);
    EXPECT_NE(Device(APP_A), nullptr);
}

// "Commit": the five results, no answer to another method, and -1 without
// an authenticated sender.
TEST_F(LogicsServiceCloud, CommitRebuildsTheApplicationFromItsStagedEdit) {
    ASSERT_NE(Manager()->session, nullptr);
    ASSERT_EQ(Register(APP_A, Inverter(APP_A)), 0);
    Steps(3);
    ASSERT_EQ(ValueOf(APP_A, "Out"), "BOOL(True)");
    std::string staged = std::string("virtual/") + APP_A + ".save";
    std::string a = std::string("\"uuid\": \"") + APP_A + "\"";
    struct Row {
        std::string params;
        int code;
        const char* data;
    } rows[] = {
        {"{\"version\": 2, " + a + "}", -1, "\"Unknown request version!\""},
        {"{" + a + "}", -1, "\"Unknown request version!\""},
        {"{\"version\": \"1\", " + a + "}", -1, "\"Unknown request version!\""},
        {"[1]", -1, "\"Unknown request version!\""},
        {R"({"version": 1})", -2, "\"No uuid in request!\""},
        {R"({"version": 1, "uuid": 7})", -2, "\"No uuid in request!\""},
        {std::string(R"({"version": 1, "uuid": ")") + APP_B + "\"}", -3, "\"Failed to find app!\""},
        {R"({"version": 1, "uuid": "no app"})", -3, "\"Failed to find app!\""},
        {"{\"version\": 1, " + a + "}", -4, "\"Failed to commit .save file!\""}, // nothing staged
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.params);
        corerig::Answer answer = Commit(row.params);
        EXPECT_TRUE(answer.sent);
        EXPECT_EQ(answer.code, row.code);
        EXPECT_EQ(answer.data, row.data);
    }
    EXPECT_TRUE(log.contains("{DBG}{Logics} Logic_Commit: -1"));
    EXPECT_EQ(ValueOf(APP_A, "Out"), "BOOL(True)"); // still running

    // A staged edit that follows its input instead of inverting it.
    json_t* follower = J(Doc(APP_A, "Follower",
                             {Block(1, 2, R"("constant": {"Scope": 3, "Name": "In"})"),
                              Block(3, 3, R"("constant": {"Scope": 3, "Name": "Out"}, )" +
                                              Inputs({Wire("BOOL", "Input", "Output", 1)}))})
                             .c_str());
    ASSERT_EQ(VirtualDevice_SetData(Device(APP_A), follower), 0);
    jansson_decref(follower);
    for (auto trust : {corerig::Trust::Clear, corerig::Trust::DecryptedOnly}) {
        corerig::Answer refused = Commit("{\"version\": 1, " + a + "}", trust);
        EXPECT_TRUE(refused.sent);
        EXPECT_EQ(refused.code, -1);
        EXPECT_EQ(refused.data, "");
    }
    EXPECT_TRUE(File_Exist(staged.c_str()));
    EXPECT_FALSE(Commit("{\"version\": 1, " + a + "}", corerig::Trust::Authenticated, "commit").sent);
    EXPECT_FALSE(Commit("{}", corerig::Trust::Authenticated, "Discover").sent);

    corerig::Answer done = Commit("{\"version\": 1, " + a + "}");
    EXPECT_EQ(done.json, R"({"code":0,"data":"OK"})");
    EXPECT_FALSE(File_Exist(staged.c_str()));
    ASSERT_EQ(Manager()->applications.count, 1u);
    EXPECT_STREQ(((Logic*)Manager()->applications.head->item)->name.buffer, "Follower");
    Write(APP_A, "In", "BOOL(True)");
    Steps(3);
    EXPECT_EQ(ValueOf(APP_A, "Out"), "BOOL(True)");
    Write(APP_A, "In", "BOOL(False)");
    Steps(3);
    EXPECT_EQ(ValueOf(APP_A, "Out"), "BOOL(False)");

    // A refused edit: the old document runs on and the staged file stays.
    json_t* old = J(Doc(APP_A, "Old", {}, 2).c_str());
    ASSERT_EQ(VirtualDevice_SetData(Device(APP_A), old), 0);
    jansson_decref(old);
    EXPECT_EQ(Commit("{\"version\": 1, " + a + "}").json, R"({"code":-4,"data":"Failed to commit .save file!"})");
    EXPECT_TRUE(log.contains("{DBG}{Logics} Logic_Commit: -4"));
    EXPECT_TRUE(File_Exist(staged.c_str()));
    ASSERT_EQ(Manager()->applications.count, 1u);
    EXPECT_STREQ(((Logic*)Manager()->applications.head->item)->name.buffer, "Follower");
    Write(APP_A, "In", "BOOL(True)");
    Steps(3);
    EXPECT_EQ(ValueOf(APP_A, "Out"), "BOOL(True)");
}

// Switched off, the service disposes its manager; no cloud create of a
// "LOGIC" device and no bundle install reaches it afterwards, and a start
// says that the applications come back only with the next process start.
TEST_F(LogicsServiceCloud, AfterAStopNothingReachesTheFreedManager) {
    vrig::CloudRecorder::Remove(); // the real cloud methods of the virtual manager
    VirtualManager_Dispose();
    ASSERT_EQ(VirtualManager_Initialize(), 0);
    LogicsService_Dispose();
    ASSERT_EQ(LogicsService_Initialize(), 0);
    ASSERT_EQ(Register(APP_A, Inverter(APP_A)), 0);
    Steps(5);
    ASSERT_EQ(g_LogicsService->service->started, 1);

    ASSERT_EQ(Service_Disable(g_LogicsService->service), 0);
    Steps(5);
    EXPECT_EQ(g_LogicsService->service->started, 0);
    EXPECT_TRUE(log.contains("{DBG}{Logics} LogicsService_Stop();"));
    EXPECT_EQ(Manager(), nullptr);
    EXPECT_EQ(Device(APP_A), nullptr);
    EXPECT_FALSE(HasTask(std::string("Logic/") + APP_A));
    EXPECT_FALSE(HasTask("Logics/Logics"));
    EXPECT_EQ(VirtualManager_GetModel("LOGIC"), nullptr);

    std::string create = std::string(R"({"model": "LOGIC", "id": ")") + APP_B + R"(", "name": "B", "data": )" +
                         Inverter(APP_B) + "}";
    corerig::Answer created = rig->Call("STRING(VirtualDevice)", "create", create.c_str(), corerig::Trust::Authenticated);
    EXPECT_TRUE(created.sent);
    EXPECT_NE(created.code, 0);
    EXPECT_EQ(Device(APP_B), nullptr);
    PutBundle({Inverter(APP_B)});
    ASSERT_EQ(Bundles_Initialize(), 0);
    EXPECT_EQ(Device(APP_B), nullptr);
    EXPECT_TRUE(log.contains("failed to register"));
    EXPECT_FALSE(Commit(std::string(R"({"version": 1, "uuid": ")") + APP_A + "\"}").sent);
    Bundles_Dispose();

    log.clear();
    ASSERT_EQ(Service_Enable(g_LogicsService->service), 0);
    Steps(5);
    EXPECT_EQ(g_LogicsService->service->started, 1);
    EXPECT_TRUE(log.contains("{DBG}{Logics} LogicsService_Start();"));
    EXPECT_TRUE(log.contains("{WRN}{Logics} LogicsService_Start: no logic manager since the last stop"));
    EXPECT_EQ(Manager(), nullptr);
    EXPECT_EQ(Register(APP_A, Inverter(APP_A)), -4);
}

// The virtual manager going first: the model's detach ends every application
// while their devices are whole; nothing is left pointing into them.
TEST_F(LogicsServiceTest, WhenTheVirtualManagerGoesFirstTheApplicationsEnd) {
    ASSERT_EQ(Register(APP_A, Inverter(APP_A)), 0);
    ASSERT_EQ(Register(APP_B, Inverter(APP_B)), 0);
    Steps(3);
    VirtualManager_Dispose();
    EXPECT_EQ(Manager()->applications.count, 0u);
    EXPECT_EQ(Manager()->model, nullptr);
    EXPECT_FALSE(HasTask(std::string("Logic/") + APP_A));
    Steps(3);
    EXPECT_EQ(Register(APP_A, Inverter(APP_A)), -4);
    LogicsService_Dispose();
    EXPECT_EQ(g_LogicsService, nullptr);
}
