// Service registry and service records: the settings files under "apps/"
// (new, repaired, kept), dynamic apps found on disk, the "Services" task's
// start / work / stop by the enabled flag with retries, a walk during which
// callbacks unregister services, and the cloud methods of "STRING(Services)"
// and of each service's sub-session, sent through the session layer with
// clear, decrypted-only and authenticated marks.
#include "core/Services.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CloudTestRig.h"
#include "CoreSessionRig.h"
#include "FileTestHelpers.h"
#include "SchedTestClock.h"
#include "TestSupport.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "core/OrmuCore.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"

using corerig::Answer;
using corerig::Trust;

namespace {

constexpr char ID_A[] = "11111111-2222-4333-8444-555555555555";
constexpr char ID_B[] = "22222222-2222-4333-8444-555555555555";
constexpr char ID_C[] = "33333333-2222-4333-8444-555555555555";

std::string SettingsPath(const char* id) {
    return std::string("apps/") + id + "/config.json";
}

// The settings file as compact JSON with sorted members ("" when it does not parse).
std::string SettingsOf(const char* id) {
    json_t* json = jansson_loads(FileTest_Read(SettingsPath(id)).c_str(), 0, nullptr);
    std::string s = corerig::Compact(json);
    jansson_decref(json);
    return s;
}

void WriteSettings(const char* id, const std::string& text) {
    Folder_Create("apps");
    Folder_Create((std::string("apps/") + id).c_str());
    FileTest_Write(SettingsPath(id), text);
}

// A service owner that records what the registry does to it.
struct Owner {
    std::vector<std::string> calls;
    int startResult = 0;
    int stopResult = 0;
    json_t* lastOffered = nullptr; // what Configure was offered last (one reference)
    bool refuse = false;
    // On Stop: services to unregister (the controller's Stop takes features down).
    std::vector<Service*> unregisterOnStop;
    Service* self = nullptr;
    // Its record goes first: the registry must not call into a gone owner.
    ~Owner() {
        unregisterOnStop.clear();
        if (self) Services_Unregister(self);
        jansson_decref(lastOffered);
    }

    static int Start(void* c) {
        Owner* o = (Owner*)c;
        o->calls.push_back("start");
        return o->startResult;
    }
    static int Stop(void* c) {
        Owner* o = (Owner*)c;
        o->calls.push_back("stop");
        for (Service* s : o->unregisterOnStop)
            Services_Unregister(s);
        o->unregisterOnStop.clear();
        return o->stopResult;
    }
    static void Work(void* c, uint64_t) { ((Owner*)c)->calls.push_back("work"); }
    static json_t* Configure(void* c, json_t* proposed) {
        Owner* o = (Owner*)c;
        o->calls.push_back("configure");
        jansson_decref(o->lastOffered);
        o->lastOffered = jansson_deep_copy(proposed);
        return o->refuse ? nullptr : jansson_incref(proposed);
    }
    static int Message(void* c, ComMessage*, json_t*, json_t** reply, void*) {
        ((Owner*)c)->calls.push_back("message");
        *reply = jansson_string("mine");
        return 7;
    }
    int Count(const char* what) const {
        int n = 0;
        for (const std::string& s : calls)
            n += s == what;
        return n;
    }
};

Service* Register(const char* id, const char* name, uint8_t enabled, Owner* owner) {
    Service* s = nullptr;
    EXPECT_EQ(Services_Register(id, name, "icon", enabled, &s), 0);
    if (s && owner) {
        s->context = owner;
        s->Start = Owner::Start;
        s->Stop = Owner::Stop;
        s->Work = Owner::Work;
        s->Configure = Owner::Configure;
        s->MessageReceived = Owner::Message;
        owner->self = s;
    }
    return s;
}

class ServicesTest : public FileTest_InScratchDir {
  protected:
    ServicesTest() : FileTest_InScratchDir("Services") {}
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        rig = new corerig::CoreRig();
    }
    void TearDown() override {
        Services_DisposeGlobal();
        delete rig;
        StateMachineWorker_Dispose();
        g_File_Platform = {};
        FileTest_InScratchDir::TearDown();
    }
    void Pass() {
        rig->now += 20;
        Services_Work(nullptr, rig->now);
    }
    std::string UuidChannel(const char* id) { return std::string("UUID(") + id + ")"; }
    Answer Registry(const char* method, const char* params, Trust trust) {
        return rig->Call("STRING(Services)", method, params, trust);
    }
    Answer OfService(const char* id, const char* method, const char* params, Trust trust) {
        return rig->Call(UuidChannel(id).c_str(), method, params, trust);
    }
    corerig::CoreRig* rig = nullptr;
    SchedTestClock clock{1000000, 1700000000000ULL};
};

TEST_F(ServicesTest, RegistryComesUpOnceWithItsFolderTaskAndSubSession) {
    WAllocator_FailAfter(1);
    EXPECT_EQ(Services_InitializeGlobal(), -1);
    WAllocator_FailAfter(2); // the registry, then its task
    EXPECT_EQ(Services_InitializeGlobal(), -2);
    WAllocator_FailAfter(0);
    EXPECT_EQ(g_Services, nullptr);
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    EXPECT_EQ(Services_InitializeGlobal(), 1);
    EXPECT_EQ(Folder_Exists("apps"), 1);
    ASSERT_NE(g_Services->task, nullptr);
    EXPECT_STREQ(g_Services->task->name.buffer, "Services");
    ASSERT_NE(rig->Sub("STRING(Services)"), nullptr);
    EXPECT_STREQ(rig->Sub("STRING(Services)")->sessionId.text, "ad12608c-d1be-4e02-bdfc-3ba71151f3c6");
    Services_DisposeGlobal();
    EXPECT_EQ(rig->Sub("STRING(Services)"), nullptr);             // removed from the Core session
    EXPECT_EQ(Services_Register(ID_A, "A", "i", 1, nullptr), -1); // no registry
}

TEST_F(ServicesTest, NewServiceGetsDefaultSettingsAndASubSession) {
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    Test_LogCapture log;
    Service* on = Register(ID_A, "Alpha", 1, nullptr);
    Service* off = Register(ID_B, std::string(80, 'n').c_str(), 0, nullptr);
    ASSERT_TRUE(on && off);
    EXPECT_EQ(SettingsOf(ID_A), R"({"app":{},"enabled":true,"version":1})");
    EXPECT_EQ(SettingsOf(ID_B), R"({"app":{},"enabled":false,"version":1})");
    EXPECT_EQ(FileTest_Read(SettingsPath(ID_A)),
              "{\n\t\"version\": 1,\n\t\"enabled\": true,\n\t\"app\": {}\n}");
    EXPECT_EQ(strlen(off->name), 64u); // names are cut
    EXPECT_TRUE(
        log.contains("Service_Initialize(11111111-2222-4333-8444-555555555555): Alpha (started: False)"));
    EXPECT_TRUE(log.contains("{Services} Registered service: Alpha"));
    wComSession* sub = rig->Sub(UuidChannel(ID_A).c_str());
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(sub->sessionId.text, "2e52ee94-b3e4-409e-9985-c25f4537de63");
    EXPECT_EQ(Services_Register("not-a-uuid", "x", "i", 1, nullptr), -1);
    EXPECT_TRUE(log.contains("{Services} Services_Register: Failed to initialize Service. Errorocode: -2"));

    Service* found = nullptr;
    EXPECT_EQ(Services_Get(ID_B, &found), 0);
    EXPECT_EQ(found, off);
    EXPECT_EQ(Services_Get("22222222-2222-4333-8444-55555555555A", &found), 1); // exact lower-case text
}

TEST_F(ServicesTest, SettingsFilesAreRepairedOrKept) {
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    struct Row {
        const char* name;
        const char* file;
        uint8_t defaultFlag;
        const char* after; // compact, sorted
        uint8_t enabled;
        const char* keptAs = nullptr; // the file's old content is there
    } rows[] = {
        {"unreadable", "{\"version\": 1, \"enabled\": tr", 1, R"({"app":{},"enabled":true,"version":1})", 1,
         "config.json.bad"},
        {"version 2", R"({"version":2,"enabled":false,"app":{"x":1}})", 1,
         R"({"app":{},"enabled":true,"version":1})", 1, "config.json.v2"},
        {"version 0", R"({"version":0,"enabled":true,"app":{"x":1}})", 0,
         R"({"app":{},"enabled":false,"version":1})", 0, "config.json.v0"},
        {"version text", R"({"version":"2","enabled":true,"app":{"x":1}})", 0,
         R"({"app":{},"enabled":false,"version":1})", 0, "config.json.bad"},
        {"no enabled", R"({"version":1,"app":{"x":1}})", 0, R"({"app":{},"enabled":false,"version":1})", 0},
        {"enabled text", R"({"version":1,"enabled":"yes","app":{"x":1}})", 0,
         R"({"app":{},"enabled":false,"version":1})", 0},
        {"not an object", "[1,2]", 1, R"({"app":{},"enabled":true,"version":1})", 1, "config.json.bad"},
        {"enabled 1", R"({"version":1,"enabled":1,"app":{"x":1}})", 0,
         R"({"app":{"x":1},"enabled":1,"version":1})", 1},
        {"enabled 0.5", R"({"enabled":0.5,"app":{"x":1}})", 0, R"({"app":{"x":1},"enabled":0.5})", 1},
        {"enabled 0", R"({"version":1,"enabled":0,"app":{"x":1}})", 1,
         R"({"app":{"x":1},"enabled":0,"version":1})", 0},
        {"kept false", R"({"version":1,"enabled":false,"app":{"k":"v"}})", 1,
         R"({"app":{"k":"v"},"enabled":false,"version":1})", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteSettings(ID_C, row.file);
        Service* s = nullptr;
        Test_LogCapture log;
        ASSERT_EQ(Services_Register(ID_C, "C", "i", row.defaultFlag, &s), 0);
        EXPECT_EQ(SettingsOf(ID_C), row.after);
        EXPECT_EQ(s->enabled, row.enabled);
        Services_Unregister(s);
        std::string folder = std::string("apps/") + ID_C + "/";
        std::vector<std::string> names = {"config.json"};
        if (row.keptAs) {
            EXPECT_EQ(FileTest_Read(folder + row.keptAs), row.file);
            EXPECT_TRUE(log.contains((std::string("config.json kept as ") + folder + row.keptAs).c_str()))
                << log.text;
            names.push_back(row.keptAs);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(FileTest_Names(folder), names);
        if (row.keptAs) unlink((folder + row.keptAs).c_str());
    }
}

TEST_F(ServicesTest, SettingsWithoutAppStartFromAnEmptyObject) {
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    WriteSettings(ID_A, R"({"version":1,"enabled":true})");
    Owner owner;
    Register(ID_A, "A", 0, &owner);
    Answer a = OfService(ID_A, "read_config", nullptr, Trust::DecryptedOnly);
    EXPECT_TRUE(a.sent);
    EXPECT_EQ(a.json, R"({"code":0,"data":{}})");
    a = OfService(ID_A, "write_config", R"({"n":1})", Trust::Authenticated);
    EXPECT_EQ(a.json, R"({"code":0,"data":{"n":1}})");
    EXPECT_EQ(SettingsOf(ID_A), R"({"app":{"n":1},"enabled":true,"version":1})");
}

TEST_F(ServicesTest, DynamicAppsOnDiskBecomeListedServices) {
    WriteSettings("aaaaaaaa-0000-4000-8000-000000000001",
                  R"({"version":1,"dynamic":true,"enabled":true,"app":{"name":"Pump app"}})");
    WriteSettings("aaaaaaaa-0000-4000-8000-000000000002",
                  R"({"version":1,"dynamic":true,"enabled":1})"); // no name
    WriteSettings("aaaaaaaa-0000-4000-8000-000000000003",
                  R"({"version":1,"enabled":true,"app":{"name":"static"}})");
    WriteSettings("aaaaaaaa-0000-4000-8000-000000000004", R"({"version":1,"dynamic":true,"enabled":false})");
    WriteSettings("AAAAAAAA-0000-4000-8000-000000000005", R"({"version":1,"dynamic":true,"enabled":true})");
    WriteSettings("not-a-uuid", R"({"version":1,"dynamic":true,"enabled":true})");
    WriteSettings("aaaaaaaa-0000-4000-8000-000000000006", "{broken");
    FileTest_Write("apps/aaaaaaaa-0000-4000-8000-000000000007", "a file, not a folder");
    ASSERT_EQ(symlink("aaaaaaaa-0000-4000-8000-000000000001", "apps/aaaaaaaa-0000-4000-8000-000000000008"),
              0);

    ASSERT_EQ(Services_InitializeGlobal(), 0);
    Owner owner;
    Register(ID_A, "Regular", 1, &owner);
    Answer list = Registry("list", nullptr, Trust::Clear);
    ASSERT_TRUE(list.sent);
    json_t* data = jansson_loads(list.data.c_str(), 0, nullptr);
    ASSERT_TRUE(jansson_is_array(data));
    std::vector<std::string> names;
    for (size_t i = 0; i < jansson_array_size(data); i++)
        names.push_back(jansson_readString(jansson_array_get(data, i), "name"));
    // Folder order is the file system's; the regular service comes after them all.
    std::sort(names.begin(), names.end() - 1);
    EXPECT_EQ(names, (std::vector<std::string>{"No Name", "Pump app", "Regular"}));
    Service* app = nullptr;
    ASSERT_EQ(Services_Get("aaaaaaaa-0000-4000-8000-000000000001", &app), 0);
    EXPECT_STREQ(app->icon, "@");
    EXPECT_EQ(SettingsOf("aaaaaaaa-0000-4000-8000-000000000001"),
              R"({"app":{"name":"Pump app"},"dynamic":true,"enabled":true,"version":1})"); // left as it was
    EXPECT_FALSE(FileTest_Exists("apps/aaaaaaaa-0000-4000-8000-000000000005")); // no lower-case twin made
    jansson_decref(data);

    // No callbacks: started at the first pass; read_config answers, write_config cannot.
    Pass();
    EXPECT_EQ(app->started, 1);
    EXPECT_EQ(OfService(app->uuid.text, "read_config", nullptr, Trust::DecryptedOnly).json,
              R"({"code":0,"data":{"name":"Pump app"}})");
    EXPECT_EQ(OfService(app->uuid.text, "write_config", R"({"name":"x"})", Trust::Authenticated).json,
              R"({"code":-1})");
}

TEST_F(ServicesTest, RegistryMethodsThroughTheSessionLayer) {
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    Owner a, b;
    Register(ID_B, "Bravo", 0, &b); // registration order, not id order
    Register(ID_A, "Alpha", 1, &a);

    EXPECT_EQ(Registry("Discover", nullptr, Trust::Clear).json, R"({"code":0,"data":{}})");
    const char* listed =
        R"({"code":0,"data":[{"enabled":false,"icon":"icon","id":"22222222-2222-4333-8444-555555555555","name":"Bravo"},{"enabled":true,"icon":"icon","id":"11111111-2222-4333-8444-555555555555","name":"Alpha"}]})";
    EXPECT_EQ(Registry("list", nullptr, Trust::Clear).json, listed); // reading methods answer clear messages
    EXPECT_FALSE(Registry("other", nullptr, Trust::Authenticated).sent);
    EXPECT_FALSE(rig->Call("STRING(Services)", nullptr, nullptr, Trust::Authenticated, true).sent);

    struct Row {
        const char* name;
        const char* method;
        const char* params;
        Trust trust;
        const char* answer;
    } rows[] = {
        // Not authenticated: answered as a clear message is.
        {"clear enable", "enable", R"({"id":"22222222-2222-4333-8444-555555555555"})", Trust::Clear,
         R"({"code":-1})"},
        {"decrypted-only enable", "enable", R"({"id":"22222222-2222-4333-8444-555555555555"})",
         Trust::DecryptedOnly, R"({"code":-1})"},
        {"decrypted-only disable", "disable", R"({"id":"11111111-2222-4333-8444-555555555555"})",
         Trust::DecryptedOnly, R"({"code":-1})"},
        {"no id", "enable", "{}", Trust::Authenticated, R"({"code":-1})"},
        {"id not text", "enable", R"({"id":5})", Trust::Authenticated, R"({"code":-1})"},
        {"unknown id", "enable", R"({"id":"99999999-2222-4333-8444-555555555555"})", Trust::Authenticated,
         R"({"code":-2})"},
        {"upper case", "disable", R"({"id":"11111111-2222-4333-8444-55555555555A"})", Trust::Authenticated,
         R"({"code":-2})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Answer answer = Registry(row.method, row.params, row.trust);
        EXPECT_EQ(answer.json, row.answer);
    }
    // Nothing above changed a flag or a file.
    EXPECT_EQ(Registry("list", nullptr, Trust::Clear).json, listed);
    EXPECT_EQ(SettingsOf(ID_B), R"({"app":{},"enabled":false,"version":1})");
}

TEST_F(ServicesTest, EnableAndDisableTakeEffectOnePassLater) {
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    Owner owner;
    Service* s = Register(ID_A, "Alpha", 0, &owner);
    Pass();
    EXPECT_EQ(owner.calls.size(), 0u);

    Answer answer =
        Registry("enable", R"({"id":"11111111-2222-4333-8444-555555555555"})", Trust::Authenticated);
    EXPECT_EQ(answer.json,
              R"({"code":0,"data":{"enabled":true,"id":"11111111-2222-4333-8444-555555555555"}})");
    EXPECT_EQ(SettingsOf(ID_A), R"({"app":{},"enabled":true,"version":1})");
    EXPECT_EQ(s->started, 0); // not before the task's pass
    Pass();
    // Settings first, then Start, then Work in the same pass.
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"configure", "start", "work"}));
    EXPECT_EQ(s->started, 1);
    Pass();
    EXPECT_EQ(owner.Count("work"), 2);

    EXPECT_EQ(
        Registry("enable", R"({"id":"11111111-2222-4333-8444-555555555555"})", Trust::Authenticated).code, 0);
    answer = Registry("disable", R"({"id":"11111111-2222-4333-8444-555555555555"})", Trust::Authenticated);
    EXPECT_EQ(answer.json,
              R"({"code":0,"data":{"enabled":false,"id":"11111111-2222-4333-8444-555555555555"}})");
    EXPECT_EQ(SettingsOf(ID_A), R"({"app":{},"enabled":false,"version":1})");
    EXPECT_EQ(s->started, 1);
    Pass();
    EXPECT_EQ(s->started, 0);
    EXPECT_EQ(owner.Count("stop"), 1);
    EXPECT_EQ(owner.Count("work"), 2);
}

TEST_F(ServicesTest, FailingStartAndStopAreRetriedEveryPass) {
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    Owner owner;
    owner.startResult = 5;
    Service* s = Register(ID_A, "Alpha", 1, &owner);
    Test_LogCapture log;
    Pass();
    Pass();
    EXPECT_EQ(owner.Count("start"), 2);
    EXPECT_EQ(owner.Count("work"), 0);
    EXPECT_EQ(s->started, 0);
    EXPECT_TRUE(
        log.contains("Service_Work(11111111-2222-4333-8444-555555555555): Failed to start > Errorcode = 5"));
    owner.startResult = 0;
    Pass();
    EXPECT_EQ(s->started, 1);
    EXPECT_EQ(owner.Count("start"), 3);

    owner.stopResult = -9;
    EXPECT_EQ(Service_Disable(s), 0);
    Pass();
    Pass();
    EXPECT_EQ(owner.Count("stop"), 2);
    EXPECT_EQ(s->started, 1);
    EXPECT_TRUE(
        log.contains("Service_Work(11111111-2222-4333-8444-555555555555): Failed to stop > Errorcode = -9"));
    owner.stopResult = 0;
    Pass();
    EXPECT_EQ(s->started, 0);
    EXPECT_EQ(Service_Stop(s), 1);
    EXPECT_EQ(Service_Disable(s), 0); // already so
    EXPECT_EQ(Service_Enable(nullptr), -1);
}

TEST_F(ServicesTest, CallbacksMayUnregisterServicesDuringTheWalk) {
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    Owner first, controller, later1, later2, last;
    Service* s1 = Register("10000000-0000-4000-8000-000000000000", "first", 1, &first);
    Service* sc = Register("20000000-0000-4000-8000-000000000000", "controller", 1, &controller);
    Service* l1 = Register("30000000-0000-4000-8000-000000000000", "later1", 1, &later1);
    Service* l2 = Register("40000000-0000-4000-8000-000000000000", "later2", 1, &later2);
    Register("50000000-0000-4000-8000-000000000000", "last", 1, &last);
    Pass();
    ASSERT_EQ(sc->started, 1);

    // The controller's Stop takes down the services behind it, one before it and itself.
    controller.unregisterOnStop = {l1, l2, s1, sc};
    Service_Disable(sc);
    Pass(); // ASan sees any use of a freed record
    EXPECT_EQ(controller.Count("stop"), 1);
    EXPECT_EQ(later1.Count("stop"), 1); // each one stopped by its own disposal
    EXPECT_EQ(first.Count("stop"), 1);
    EXPECT_EQ(g_Services->list.count, 1);
    EXPECT_EQ(last.Count("work"), 2);      // the walk went on to the last one
    EXPECT_EQ(Services_Unregister(l1), 1); // gone already
}

TEST_F(ServicesTest, DisposeWithAStopThatUnregistersLaterServices) {
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    Owner controller, feature;
    Service* sc = Register(ID_A, "controller", 1, &controller);
    Service* sf = Register(ID_B, "feature", 1, &feature);
    Pass();
    controller.unregisterOnStop = {sf, sc};
    Services_DisposeGlobal();
    EXPECT_EQ(g_Services, nullptr);
    EXPECT_EQ(controller.Count("stop"), 1);
    EXPECT_EQ(feature.Count("stop"), 1);
    EXPECT_EQ(rig->core->spawned.count, 0); // every sub-session removed
}

TEST_F(ServicesTest, ServiceSubSessionMethods) {
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    WriteSettings(ID_A, R"({"version":1,"enabled":true,"app":{"a":{"c":2},"d":3}})");
    Owner owner;
    Register(ID_A, "Alpha", 1, &owner);
    Service* bare = nullptr;
    ASSERT_EQ(Services_Register(ID_B, "no callbacks", "i", 1, &bare), 0);

    // Only decrypted messages are answered at all; writes only for authenticated senders.
    struct Row {
        const char* name;
        const char* id;
        const char* method;
        const char* params;
        Trust trust;
        const char* answer;
    } rows[] = {
        {"clear read", ID_A, "read_config", nullptr, Trust::Clear, R"({"code":-1})"},
        {"clear other", ID_A, "custom", nullptr, Trust::Clear, R"({"code":-1})"},
        {"read", ID_A, "read_config", nullptr, Trust::DecryptedOnly,
         R"({"code":0,"data":{"a":{"c":2},"d":3}})"},
        {"decrypted-only write", ID_A, "write_config", R"({"d":4})", Trust::DecryptedOnly, R"({"code":-1})"},
        {"unchanged write", ID_A, "write_config", R"({"d":3})", Trust::Authenticated, R"({"code":-1})"},
        {"not an object", ID_A, "write_config", "[1]", Trust::Authenticated, R"({"code":-1})"},
        {"merge", ID_A, "write_config", R"({"a":{"b":1}})", Trust::Authenticated,
         R"({"code":0,"data":{"a":{"b":1,"c":2},"d":3}})"},
        {"other method", ID_A, "custom", R"({"x":1})", Trust::DecryptedOnly, R"({"code":7,"data":"mine"})"},
        {"no Configure", ID_B, "write_config", R"({"x":1})", Trust::Authenticated, R"({"code":-1})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(OfService(row.id, row.method, row.params, row.trust).json, row.answer);
    }
    EXPECT_EQ(corerig::Compact(owner.lastOffered), R"({"a":{"b":1,"c":2},"d":3})");
    EXPECT_EQ(SettingsOf(ID_A), R"({"app":{"a":{"b":1,"c":2},"d":3},"enabled":true,"version":1})");
    EXPECT_EQ(owner.Count("message"), 1);
    // No MessageReceived callback: no answer at all.
    EXPECT_FALSE(OfService(ID_B, "custom", nullptr, Trust::Authenticated).sent);

    owner.refuse = true;
    Test_LogCapture log;
    EXPECT_EQ(OfService(ID_A, "write_config", R"({"d":9})", Trust::Authenticated).json, R"({"code":-1})");
    EXPECT_TRUE(log.contains("Failed to configure service Alpha!"));
    EXPECT_TRUE(log.contains("Service_UpdateConfig: -2"));
    EXPECT_EQ(SettingsOf(ID_A), R"({"app":{"a":{"b":1,"c":2},"d":3},"enabled":true,"version":1})");
}

// Every settings rewrite replaces the file whole: a failed rename keeps the old one.
TEST_F(ServicesTest, FailedRewritesKeepTheOldFile) {
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    Owner owner;
    Service* s = Register(ID_A, "Alpha", 0, &owner);
    std::string before = FileTest_Read(SettingsPath(ID_A));
    g_File_Platform.rename = [](const char*, const char*) { return -1; };
    EXPECT_EQ(
        Registry("enable", R"({"id":"11111111-2222-4333-8444-555555555555"})", Trust::Authenticated).json,
        R"({"code":-3})");
    EXPECT_EQ(s->enabled, 1); // changed in memory, reported as not saved
    EXPECT_EQ(OfService(ID_A, "write_config", R"({"n":1})", Trust::Authenticated).json, R"({"code":-1})");
    EXPECT_EQ(FileTest_Read(SettingsPath(ID_A)), before);
    EXPECT_EQ(Service_SetConfig(s, nullptr), -3); // {} differs from the held {"n":1}, and is not saved
    g_File_Platform = {};
    EXPECT_FALSE(FileTest_Exists(SettingsPath(ID_A) + ".tmp"));
    std::vector<std::string> leftovers;
    FolderListing listing;
    ASSERT_EQ(Folder_Open(&listing, "apps/11111111-2222-4333-8444-555555555555"), 0);
    for (; Folder_HasNext(&listing); Folder_Next(&listing)) {
        FolderItem item;
        if (Folder_ReadItem(&listing, &item) == 0 && item.name[0] != '.') leftovers.push_back(item.name);
    }
    Folder_Close(&listing);
    EXPECT_EQ(leftovers, (std::vector<std::string>{"config.json"}));

    // A settings file that cannot be written at registration: -2, nothing registered.
    g_File_Platform.rename = [](const char*, const char*) { return -1; };
    Test_LogCapture log;
    EXPECT_EQ(Services_Register(ID_B, "Bravo", "i", 1, nullptr), -1);
    EXPECT_TRUE(log.contains("Service_Initialize(22222222-2222-4333-8444-555555555555): Failed to save "
                             "config.json > Errorcode = -2"));
    EXPECT_EQ(Services_Get(ID_B, nullptr), 1);
}

} // namespace

// ---- through the cloud stand-in: the whole road from the cloud link ----

namespace {

// The registry on a core whose cloud session the stand-in reaches; disposed
// before the cloud goes.
struct CloudServices {
    cloudrig::Rig rig;
    Owner owner;
    Service* service = nullptr;
    explicit CloudServices(bool encrypted) : rig(cloudrig::Rig::Core, true, encrypted) {
        EXPECT_EQ(Services_InitializeGlobal(), 0);
        service = Register(ID_A, "Alpha", 0, &owner);
    }
    ~CloudServices() {
        owner.self = nullptr;
        Services_DisposeGlobal();
    }
};

TEST(ServicesCloud, AuthenticatedRoadSwitchesAndConfiguresServices) {
    CloudServices cloud(true);
    ASSERT_TRUE(cloud.rig.WaitEncrypted());
    cloudrig::Reply r = cloud.rig.CallAndWait("STRING(Services)", "list", "{}");
    EXPECT_EQ(
        r.json,
        R"({"code":0,"data":[{"id":"11111111-2222-4333-8444-555555555555","name":"Alpha","icon":"icon","enabled":false}]})");
    EXPECT_EQ(r.crypto.AES_Decrypted, 1);

    r = cloud.rig.CallAndWait("STRING(Services)", "enable",
                              R"({"id":"11111111-2222-4333-8444-555555555555"})");
    EXPECT_EQ(r.json, R"({"code":0,"data":{"id":"11111111-2222-4333-8444-555555555555","enabled":true}})");
    EXPECT_TRUE(cloud.rig.RunUntil([&] { return cloud.service->started == 1; }, 1000));
    EXPECT_EQ(cloud.owner.Count("start"), 1);

    r = cloud.rig.CallAndWait("UUID(11111111-2222-4333-8444-555555555555)", "write_config", R"({"level":3})");
    EXPECT_EQ(r.json, R"({"code":0,"data":{"level":3}})");
    r = cloud.rig.CallAndWait("UUID(11111111-2222-4333-8444-555555555555)", "read_config", "{}");
    EXPECT_EQ(r.json, R"({"code":0,"data":{"level":3}})");
    EXPECT_EQ(SettingsOf(ID_A), R"({"app":{"level":3},"enabled":true,"version":1})");
}

TEST(ServicesCloud, ClearRoadReadsTheListButChangesNothing) {
    CloudServices cloud(false); // the stand-in cannot encrypt: everything arrives in the clear
    cloud.rig.Run(2000);
    cloudrig::Reply r = cloud.rig.CallAndWait("STRING(Services)", "Discover", "{}");
    EXPECT_EQ(r.json, R"({"code":0,"data":{}})");
    r = cloud.rig.CallAndWait("STRING(Services)", "enable",
                              R"({"id":"11111111-2222-4333-8444-555555555555"})");
    EXPECT_EQ(r.json, R"({"code":-1})");
    r = cloud.rig.CallAndWait("UUID(11111111-2222-4333-8444-555555555555)", "read_config", "{}");
    EXPECT_EQ(r.json, R"({"code":-1})");
    cloud.rig.Run(200);
    EXPECT_EQ(cloud.service->enabled, 0);
    EXPECT_EQ(cloud.owner.Count("start"), 0);
}

} // namespace
