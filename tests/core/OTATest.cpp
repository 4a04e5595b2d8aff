// OTA manager against local HTTPS download servers with a CA made at test
// time (the scriptable fake for the version-list rules and failures, a real
// nginx for the program download): when a check asks at all, its timing, the
// choice of the version to start, the MD5-checked download into the download
// path with its hand-over and reboot request, the failed download whose file
// the checks try again less and less often, and the "STRING(OTA)" methods
// through the session layer with clear, decrypted-only and authenticated marks.
#include "core/OTA.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "CloudTestRig.h"
#include "CoreSessionRig.h"
#include "FakeHttpServer.h"
#include "FileTestHelpers.h"
#include "NginxPeer.h"
#include "SchedTestClock.h"
#include "TestCerts.h"
#include "TestPeer.h"
#include "TestSupport.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/JSON.h"
#include "Libs/hex.h"
#include "Libs/jansson.h"
#include "Libs/md5.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreConfig.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "net/SimpleHTTPClient.h"

using corerig::Trust;

namespace {

constexpr char LIST_PATH[] = "/devices/50469327-b707-45bf-b54c-c5d8fd31c66c/hw1/software/stable/";
const std::string HASH_A = "0123456789abcdef0123456789abcdef";
const std::string HASH_B = "fedcba9876543210fedcba9876543210";
const std::string ZERO_HASH(32, '0');

const TestCerts* Certs() {
    static struct Made {
        TestCerts certs;
        bool ok = TestCerts_Make(Test_MakeTempDir("otacerts"), &certs);
        ~Made() { Test_RemoveTree(certs.dir); }
    } made;
    return made.ok ? &made.certs : nullptr;
}

// What the back end was asked to do.
struct Backend {
    static inline std::vector<std::string> urls;
    static inline std::vector<std::string> digests;
    static inline int startResult = 0;
    static inline std::vector<std::string> installed; // paths handed to the installer
    static inline std::string installedContent;
    static inline int installResult = 0;
    static void Reset() {
        urls.clear();
        digests.clear();
        installed.clear();
        installedContent.clear();
        startResult = 0;
        installResult = 0;
    }
    static int Start(const char* url, const uint8_t digest[16]) {
        urls.push_back(url);
        digests.push_back(hex_toString(digest, 16));
        return startResult;
    }
    static int Install(const char* path) {
        installed.push_back(path);
        installedContent = FileTest_Read(path);
        return installResult;
    }
};

std::string ListBody(const std::vector<std::pair<std::string, std::string>>& entries, bool withHash = true) {
    json_t* list = jansson_array();
    for (const auto& [name, hash] : entries) {
        json_t* e = jansson_pack("{s:s}", "name", name.c_str());
        if (withHash && hash != "-") jansson_object_set_new(e, "hash", jansson_string(hash.c_str()));
        jansson_array_append_new(list, e);
    }
    json_t* body = jansson_pack("{s:o,s:s}", "list", list, "other", "ignored");
    std::string s = corerig::Compact(body);
    jansson_decref(body);
    return s;
}

std::string JsonOk(const std::string& body) {
    return FakeHttp_Response(200, "OK", {{"Content-Type", "application/json"}}, body);
}

class OTATest : public FileTest_InScratchDir {
  protected:
    OTATest() : FileTest_InScratchDir("OTA") {}
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        Backend::Reset();
        saved = g_OrmuCore.config;
        g_OrmuCore.config = nullptr;
        savedReboot = g_OrmuCore.rebootDue;
        rig = new corerig::CoreRig();
        ASSERT_EQ(OTA_Initialize(), 0);
    }
    void TearDown() override {
        OTA_Dispose();
        // Requests still running are ended by their time-outs.
        for (int i = 0; i < 100 && g_StateMachineWorker.tasks.count > 0; i++) {
            now += 100000;
            Work();
        }
        EXPECT_EQ(g_StateMachineWorker.tasks.count, 0);
        delete rig;
        StateMachineWorker_Dispose();
        server.Stop();
        jansson_decref(g_OrmuCore.config);
        g_OrmuCore.config = saved;
        g_OrmuCore.rebootDue = savedReboot;
        g_OrmuCore.rebootReason = 0;
        g_File_Platform = {};
        FileTest_InScratchDir::TearDown();
    }

    // The held settings: the test CA, the given "software" and "ota" objects (null: none).
    void Settings(const char* software, const char* ota = nullptr, bool trustTheCA = true) {
        jansson_decref(g_OrmuCore.config);
        g_OrmuCore.config = jansson_object();
        const TestCerts* certs = Certs();
        if (trustTheCA && certs)
            jansson_object_set_new(g_OrmuCore.config, "tls",
                                   jansson_pack("{s:s}", "ca_bundle", certs->caCert.c_str()));
        for (auto [name, text] : {std::pair{"software", software}, std::pair{"ota", ota}}) {
            if (!text) continue;
            json_t* value = jansson_loads(text, 0, nullptr);
            ASSERT_TRUE(jansson_is_object(value)) << text;
            jansson_object_set_new(g_OrmuCore.config, name, value);
        }
    }
    std::string Server(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
    std::string OtaWith(uint16_t port) { return "{\"server\":\"" + Server(port) + "\"}"; }
    // Settings with the fake server as download server and these "software" members.
    void SettingsWith(const std::string& softwareMembers) {
        Settings(("{" + softwareMembers + "}").c_str(), OtaWith(server.port).c_str());
    }
    bool StartTls() {
        const TestCerts* certs = Certs();
        return certs && server.Start(certs->serverCert, certs->serverKey);
    }

    // One full round over the tasks (each scheduler step runs the next one).
    void Work() {
        for (int i = g_StateMachineWorker.tasks.count + 1; i > 0; i--)
            StateMachineWorker_Work(&now);
    }
    // Tasks other than "OTA": requests under way.
    static int Requests() {
        int n = 0;
        for (LinkedList_Node* node = g_StateMachineWorker.tasks.head; node; node = node->next) {
            StateMachineTask* t = (StateMachineTask*)node->item;
            n += !t->deleted && strcmp(t->name.buffer ? t->name.buffer : "", "OTA") != 0;
        }
        return n;
    }
    // Runs the fake server and the scheduler (time standing still) until no request is left.
    bool Settle(int timeoutMs = 5000) {
        return FakeHttp_Run(
            server, [&] { Work(); }, [&] { return Requests() == 0; }, timeoutMs);
    }
    // The same against a peer that runs on its own (nginx).
    bool SettleAlone(int rounds = 200000) {
        for (int i = 0; i < rounds && Requests() > 0; i++) {
            Work();
            if (i % 64 == 63) usleep(200);
        }
        return Requests() == 0;
    }

    corerig::Answer Call(const char* method, const char* params, Trust trust = Trust::Authenticated) {
        return rig->Call("STRING(OTA)", method, params, trust);
    }

    SchedTestClock clock{1000000, 1700000000000ULL};
    uint64_t& now = SchedTestClock::mono; // the rig's time too
    corerig::CoreRig* rig = nullptr;
    FakeHttpServer server;
    json_t* saved = nullptr;
    uint64_t savedReboot = 0;
};

TEST(OTARetry, DelayDoublesFromAMinuteUpToSixHours) {
    struct Row {
        uint32_t failures;
        uint64_t seconds;
    } rows[] = {{0, 60}, {1, 60}, {2, 120}, {3, 240}, {9, 15360}, {10, 21600}, {64, 21600}, {UINT32_MAX, 21600}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failures);
        EXPECT_EQ(OTA_RetryDelay(row.failures), row.seconds * 1000);
    }
}

TEST_F(OTATest, ManagerComesUpOnceWithTaskAndSubSession) {
    EXPECT_EQ(OTA_Initialize(), 1);
    ASSERT_NE(g_OTA, nullptr);
    EXPECT_TRUE(OTA_Present());
    EXPECT_EQ(g_OTA->Start, nullptr); // the controller fills the operations
    EXPECT_EQ(g_OTA->nextCheck, 0u);
    EXPECT_STREQ(g_OTA->task->name.buffer, "OTA");
    wComSession* sub = rig->Sub("STRING(OTA)");
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(sub->sessionId.text, "0b02c2fc-309c-41fe-aa13-7ca7e3bd1e0a");
    OTA_Dispose();
    EXPECT_FALSE(OTA_Present());
    EXPECT_EQ(rig->Sub("STRING(OTA)"), nullptr);
    WAllocator_FailAfter(1);
    EXPECT_EQ(OTA_Initialize(), -1);
    WAllocator_FailAfter(2); // the record, then its task
    EXPECT_EQ(OTA_Initialize(), -2);
    WAllocator_FailAfter(0);
    EXPECT_EQ(g_OTA, nullptr);
    EXPECT_EQ(OTA_Start(5, nullptr), -1);
    EXPECT_EQ(OTA_Stop(), -1);
}

TEST_F(OTATest, NoRequestUnlessAnotherVersionIsWanted) {
    ORMU_REQUIRE_NETNS();
    ASSERT_TRUE(StartTls());
    struct Row {
        const char* name;
        std::string software; // members of "software" besides the server; "none": no "software" at all
    } rows[] = {
        {"no software settings", "none"},
        {"no version", "\"channel\":\"stable\""},
        {"the running version", "\"version\":132327"},
        {"the running version as text", "\"version\":\"132327\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.software == "none")
            Settings(nullptr, OtaWith(server.port).c_str());
        else
            SettingsWith(row.software);
        g_OTA->nextCheck = 0;
        for (int i = 0; i < 3; i++, now += OTA_CHECK_INTERVAL_MS)
            Work();
        EXPECT_EQ(Requests(), 0);
    }
    EXPECT_TRUE(server.connections.empty());
}

TEST_F(OTATest, EmptyDownloadServerKeepsItIdleAndSaysSoOnce) {
    Settings(R"({"version":0})");
    Test_LogCapture log;
    for (int i = 0; i < 3; i++, now += OTA_CHECK_INTERVAL_MS)
        Work();
    EXPECT_EQ(Requests(), 0);
    size_t first = log.text.find("no download server set");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.text.find("no download server set", first + 1), std::string::npos);
    EXPECT_TRUE(log.contains("{INF}{ota} OTA: no download server set"));

    // A server text that is not a host gives no request either.
    Settings(R"({"version":0})", R"({"server":"evil.example/x?y=@z"})");
    Work();
    now += OTA_CHECK_INTERVAL_MS;
    Work();
    EXPECT_EQ(Requests(), 0);
}

TEST_F(OTATest, ChecksAtTheFirstStepThenEverySixtySeconds) {
    ORMU_REQUIRE_NETNS();
    ASSERT_TRUE(StartTls());
    SettingsWith(R"("version":0,"channel":"beta")");
    server.Script().Send(FakeHttp_Response(404, "Not Found", {}, "no list"));
    server.Script().Send(JsonOk(ListBody({})));
    Test_LogCapture log;
    Work();
    ASSERT_TRUE(Settle());
    ASSERT_EQ(server.connections.size(), 1u);
    std::string request = server.Request(0);
    EXPECT_EQ(request.substr(0, request.find("\r\n")),
              "GET /devices/50469327-b707-45bf-b54c-c5d8fd31c66c/hw1/software/beta/?json=true HTTP/1.1");
    EXPECT_TRUE(log.contains("OTA_CheckLatestCallback error:"));

    now += OTA_CHECK_INTERVAL_MS - 1;
    Work();
    EXPECT_EQ(Requests(), 0);
    now += 1; // a failed list only logs: the next check comes on time
    Work();
    EXPECT_EQ(Requests(), 1);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(server.connections.size(), 2u);
    EXPECT_TRUE(Backend::urls.empty());
}

TEST_F(OTATest, VersionListChoiceRules) {
    ORMU_REQUIRE_NETNS();
    ASSERT_TRUE(StartTls());
    const std::string hash31 = HASH_A.substr(0, 31);
    struct Row {
        const char* name;
        int version; // "software/version"
        std::string list;
        int started; // 0: none
        std::string digest;
        std::vector<const char*> logs;
    } rows[] = {
        {"newest of two above",
         0,
         ListBody({{"132328.bin", HASH_A}, {"132330.bin", HASH_B}, {"132000.bin", HASH_A}}),
         132330,
         HASH_B,
         {"New software version available: 132330"}},
        {"nothing above the running one",
         0,
         ListBody({{"132327.bin", HASH_A}, {"132000.bin", HASH_B}}),
         0,
         "",
         {}},
        {"newest with a bad hash is passed over",
         0,
         ListBody({{"132330.bin", ZERO_HASH}, {"132328.bin", HASH_A}}),
         132328,
         HASH_A,
         {"Invalid hash for version 132330"}},
        {"downgrade",
         132100,
         ListBody({{"132400.bin", HASH_A}, {"132100.bin", HASH_B}}),
         132100,
         HASH_B,
         {"Target software version 132100 available for downgrade."}},
        {"update",
         132400,
         ListBody({{"132400.bin", HASH_A}}),
         132400,
         HASH_A,
         {"Target software version 132400 available for update."}},
        {"31-character hash",
         132400,
         ListBody({{"132400.bin", hash31}}),
         0,
         "",
         {"Invalid hash for version 132400", "Target software version 132400 not found on server."}},
        {"all-zero hash",
         132400,
         ListBody({{"132400.bin", ZERO_HASH}}),
         0,
         "",
         {"Invalid hash for version 132400"}},
        {"no hash", 132400, ListBody({{"132400.bin", "-"}}), 0, "", {"Invalid hash for version 132400"}},
        {"not hex", 132400, ListBody({{"132400.bin", std::string(32, 'g')}}), 0, "", {"Invalid hash"}},
        {"names: leading number only",
         132400,
         ListBody({{"latest.bin", HASH_B},
                   {"-132400.bin", HASH_B},
                   {"+132400.bin", HASH_B},
                   {"132400-rc1.bin", HASH_A}}),
         132400,
         HASH_A,
         {}},
        {"names without a number",
         132400,
         ListBody({{"latest.bin", HASH_A}, {" 132400.bin", HASH_A}}),
         0,
         "",
         {"not found on server."}},
        {"version above 32 bits", 0, ListBody({{"99999999999.bin", HASH_A}}), 0, "", {}},
        {"not JSON", 0, "{\"list\": [", 0, "", {"OTA_CheckLatestCallback: Failed to parse JSON"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OTA_Dispose();
        ASSERT_EQ(OTA_Initialize(), 0);
        g_OTA->Start = Backend::Start;
        Backend::Reset();
        SettingsWith("\"version\":" + std::to_string(row.version));
        server.Script().Send(JsonOk(row.list));
        Test_LogCapture log;
        Work();
        ASSERT_TRUE(Settle());
        if (row.started) {
            ASSERT_EQ(Backend::urls.size(), 1u);
            EXPECT_EQ(Backend::urls[0],
                      "https://" + Server(server.port) + LIST_PATH + std::to_string(row.started) + ".bin");
            EXPECT_EQ(Backend::digests[0], row.digest);
            EXPECT_EQ(g_OTA->running, 1);
            EXPECT_EQ(g_OTA->targetVersion, row.started);
        } else {
            EXPECT_TRUE(Backend::urls.empty());
            EXPECT_EQ(g_OTA->running, 0);
        }
        for (const char* line : row.logs)
            EXPECT_TRUE(log.contains(line)) << line;
    }
}

TEST_F(OTATest, UntrustedServerCertificateFailsTheCheck) {
    ORMU_REQUIRE_NETNS();
    ASSERT_TRUE(StartTls());
    Settings(R"({"version":0})", OtaWith(server.port).c_str(), false); // the system bundle lacks the test CA
    g_OTA->Start = Backend::Start;
    server.Script().Send(JsonOk(ListBody({{"132400.bin", HASH_A}})));
    Test_LogCapture log;
    Work();
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(log.contains("OTA_CheckLatestCallback error:"));
    EXPECT_TRUE(Backend::urls.empty());
}

TEST_F(OTATest, CloudMethodsThroughTheSessionLayer) {
    Settings(R"({"channel":"stable"})", R"({"server":"dl.local"})");
    ASSERT_EQ(OrmuCore_WriteConfig(nullptr), 0);
    const std::string good = "\"hash\":\"" + HASH_A + "\"";
    struct Row {
        const char* name;
        const char* method;
        std::string params;
        Trust trust;
        const char* answer;
    } rows[] = {
        {"clear status", "status", "{}", Trust::Clear, R"({"code":-1})"},
        {"decrypted-only status", "status", "{}", Trust::DecryptedOnly,
         R"({"code":0,"data":{"progress":0,"state":-1,"version":0}})"},
        {"decrypted-only start", "start", "{\"version\":132400," + good + "}", Trust::DecryptedOnly,
         R"({"code":-1})"},
        {"decrypted-only stop", "stop", "{}", Trust::DecryptedOnly, R"({"code":-1})"},
        {"no version", "start", "{" + good + "}", Trust::Authenticated,
         R"({"code":-1,"data":"Invalid version"})"},
        {"negative version", "start", "{\"version\":-5," + good + "}", Trust::Authenticated,
         R"({"code":-1,"data":"Invalid version"})"},
        {"version zero", "start", "{\"version\":0," + good + "}", Trust::Authenticated,
         R"({"code":-1,"data":"Invalid version"})"},
        {"version as text", "start", "{\"version\":\"132400\"," + good + "}", Trust::Authenticated,
         R"({"code":-1,"data":"Invalid version"})"},
        {"no hash", "start", R"({"version":132400})", Trust::Authenticated,
         R"({"code":-1,"data":"Invalid hash"})"},
        {"40-character hash", "start", "{\"version\":132400,\"hash\":\"" + HASH_A + "01234567\"}",
         Trust::Authenticated, R"({"code":-1,"data":"Invalid hash"})"},
        {"31-character hash", "start", "{\"version\":132400,\"hash\":\"" + HASH_A.substr(1) + "\"}",
         Trust::Authenticated, R"({"code":-1,"data":"Invalid hash"})"},
        {"all-zero hash", "start", "{\"version\":132400,\"hash\":\"" + ZERO_HASH + "\"}",
         Trust::Authenticated, R"({"code":-1,"data":"Invalid hash"})"},
        {"not hex", "start", "{\"version\":132400,\"hash\":\"" + std::string(32, 'x') + "\"}",
         Trust::Authenticated, R"({"code":-1,"data":"Invalid hash"})"},
        {"installed", "start", "{\"version\":132327," + good + "}", Trust::Authenticated,
         R"({"code":-1,"data":"Version is already installed"})"},
        {"pause", "pause", "{}", Trust::Authenticated, R"({"code":-1,"data":"OTA_Pause failed"})"},
        {"resume", "resume", "{}", Trust::Authenticated, R"({"code":-1,"data":"OTA_Resume failed"})"},
        {"stop while idle", "stop", "{}", Trust::Authenticated, R"({"code":1,"data":"OTA_Stop failed"})"},
        {"unknown", "Start", "{}", Trust::Authenticated, R"({"code":-1,"data":"Unknown method"})"},
    };
    std::string before = FileTest_Read("config.json");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Call(row.method, row.params.c_str(), row.trust).json, row.answer);
    }
    EXPECT_EQ(rig->Call("STRING(OTA)", nullptr, nullptr, Trust::Authenticated, true).json, R"({"code":-1})");
    EXPECT_EQ(FileTest_Read("config.json"), before); // nothing above changed the settings
    EXPECT_EQ(g_OTA->targetVersion, 0);

    // Without a Start operation the target is stored all the same.
    std::string start = "{\"version\":132400," + good + "}";
    EXPECT_EQ(Call("start", start.c_str()).json, R"({"code":-3,"data":"OTA_Start failed"})");
    EXPECT_EQ(Call("status", "{}").json, R"({"code":0,"data":{"progress":0,"state":-1,"version":132400}})");
    g_OTA->Start = Backend::Start;
    Backend::startResult = 9;
    EXPECT_EQ(Call("start", start.c_str()).json, R"({"code":-4,"data":"OTA_Start failed"})");
    EXPECT_EQ(FileTest_Read("config.json"), before);

    Backend::startResult = 0;
    EXPECT_EQ(Call("start", start.c_str()).json,
              R"({"code":0,"data":{"progress":0,"state":-1,"version":132400}})");
    EXPECT_EQ(Backend::urls.back(), std::string("https://dl.local") + LIST_PATH + "132400.bin");
    EXPECT_EQ(Backend::digests.back(), HASH_A);
    EXPECT_EQ(g_OTA->running, 1);
    json_t* file = jansson_loads(FileTest_Read("config.json").c_str(), 0, nullptr);
    EXPECT_EQ(corerig::Compact(jansson_object_get(file, "software")),
              R"({"channel":"stable","version":132400})");
    jansson_decref(file);
    // While it runs, the check asks nothing.
    now += OTA_CHECK_INTERVAL_MS;
    Work();
    EXPECT_EQ(Requests(), 0);

    EXPECT_EQ(Call("stop", "{}").json, R"({"code":0,"data":{"progress":0,"state":-1,"version":132400}})");
    EXPECT_EQ(g_OTA->running, 0);
    EXPECT_EQ(JSON_getInt(g_OrmuCore.config, "software/version", 0, nullptr), 132327);
    file = jansson_loads(FileTest_Read("config.json").c_str(), 0, nullptr);
    EXPECT_EQ(JSON_getInt(file, "software/version", 0, nullptr), 132327);
    jansson_decref(file);
}

TEST_F(OTATest, StartCreatesTheSoftwareSettingsAndRewritesThemAtomically) {
    Settings(nullptr);
    jansson_object_set_new(g_OrmuCore.config, "name", jansson_string("dev"));
    ASSERT_EQ(OrmuCore_WriteConfig(nullptr), 0);
    g_OTA->Start = Backend::Start;
    std::string start = "{\"version\":132400,\"hash\":\"" + HASH_A + "\"}";
    // No download server: nothing can start.
    EXPECT_EQ(Call("start", start.c_str()).json, R"({"code":-6,"data":"OTA_Start failed"})");
    EXPECT_TRUE(Backend::urls.empty());

    jansson_object_set_new(g_OrmuCore.config, "ota", jansson_pack("{s:s}", "server", "dl.local"));
    EXPECT_EQ(Call("start", start.c_str()).code, 0);
    json_t* file = jansson_loads(FileTest_Read("config.json").c_str(), 0, nullptr);
    EXPECT_EQ(corerig::Compact(jansson_object_get(file, "software")),
              R"({"channel":"stable","version":132400})");
    EXPECT_STREQ(jansson_readString(file, "name"), "dev");
    jansson_decref(file);

    std::string before = FileTest_Read("config.json");
    g_File_Platform.rename = [](const char*, const char*) { return -1; };
    EXPECT_EQ(Call("stop", "{}").code, 0);
    EXPECT_EQ(FileTest_Read("config.json"), before); // the failed rewrite left the old file whole
    g_File_Platform = {};
}

TEST_F(OTATest, DownloadRefusesUnsafeForms) {
    Settings(nullptr, R"({"server":"127.0.0.1:1"})");
    const uint8_t zero[16] = {};
    const uint8_t digest[16] = {1, 2, 3};
    EXPECT_EQ(OTA_Download("http://127.0.0.1:1/a.bin", digest), -1);
    EXPECT_EQ(OTA_Download("https://127.0.0.1:1/a.bin", zero), -1);
    EXPECT_EQ(OTA_Download("https://127.0.0.1:1/a.bin", nullptr), -1);
    EXPECT_EQ(OTA_Download(("https://127.0.0.1:1/" + std::string(1100, 'a')).c_str(), digest), -1);
    EXPECT_EQ(Requests(), 0);
    EXPECT_EQ(OTA_Start(132400, zero), -5);

    // The default download path.
    ASSERT_EQ(OTA_Download("https://127.0.0.1:1/a.bin", digest), 0);
    ASSERT_EQ(Requests(), 1);
    for (LinkedList_Node* n = g_StateMachineWorker.tasks.head; n; n = n->next) {
        StateMachineTask* t = (StateMachineTask*)n->item;
        if (t == g_OTA->task) continue;
        SimpleHTTPClient* c = (SimpleHTTPClient*)t->context;
        EXPECT_STREQ(c->filePath, "/tmp/software.bin");
        EXPECT_EQ(memcmp(c->md5, digest, 16), 0);
        EXPECT_EQ(c->timeout, 30000u);
    }
}

// A real nginx serves the list and the program over HTTPS.
class OTANginxTest : public OTATest {
  protected:
    static void SetUpTestSuite() {
        if (!std::getenv("ORMU_NETNS") || TestPeer_FindProgram("nginx").empty() || !Certs()) return;
        dir = Test_MakeTempDir("nginx-ota");
        if (!NginxPeer_Start(&peer, dir, Certs()->serverCert, Certs()->serverKey)) return;
        program = std::string(300000, '\0');
        for (size_t i = 0; i < program.size(); i++)
            program[i] = char(i * 2654435761u >> 11);
        uint8_t digest[16];
        MD5_Hash(program.data(), program.size(), digest);
        programHash = hex_toString(digest, 16);
        std::string folder = peer.www + LIST_PATH;
        TestPeer_Run("mkdir -p '" + folder + "'");
        TestPeer_WriteFile(folder + "132400.bin", program);
        TestPeer_WriteFile(folder + "132500.bin", program + "tampered");
        // The list: 132400 with its true digest, 132500 with the digest of another file.
        TestPeer_WriteFile(folder + "index.html",
                           ListBody({{"132400.bin", programHash}, {"132500.bin", programHash}}));
        ready = true;
    }
    static void TearDownTestSuite() {
        NginxPeer_Stop(&peer);
        if (!dir.empty()) Test_RemoveTree(dir);
    }
    void SetUp() override {
        OTATest::SetUp();
        ORMU_REQUIRE_NETNS();
        if (!ready) GTEST_SKIP() << "nginx could not be started here: " << peer.error;
        g_OTA->Start = OTA_Download;
        OTA_SetInstaller(Backend::Install);
        Test_RemoveTree(dir + "/dl");
    }
    void Use(int version) {
        std::string software = "{\"version\":" + std::to_string(version) + "}";
        std::string ota = "{\"server\":\"" + Server(peer.httpsPort) + "\",\"download_path\":\"" + dir +
                          "/dl/software.bin\"}";
        Settings(software.c_str(), ota.c_str());
        Folder_Create((dir + "/dl").c_str());
    }
    static inline std::string dir;
    static inline NginxPeer peer;
    static inline bool ready = false;
    static inline std::string program;
    static inline std::string programHash;
};

TEST_F(OTANginxTest, VerifiedDownloadIsHandedOverAndRebootRequested) {
    Use(132400);
    Test_LogCapture log;
    Work();                     // the check
    ASSERT_TRUE(SettleAlone()); // list, then the program
    ASSERT_EQ(Backend::installed.size(), 1u);
    EXPECT_EQ(Backend::installed[0], dir + "/dl/software.bin");
    EXPECT_TRUE(Backend::installedContent == program);
    EXPECT_FALSE(FileTest_Exists(dir + "/dl/software.bin.part"));
    EXPECT_NE(g_OrmuCore.rebootDue, 0u);
    EXPECT_EQ(g_OrmuCore.rebootReason, 3);
    EXPECT_TRUE(log.contains("Target software version 132400 available for update."));
    EXPECT_TRUE(log.contains("OTA_Start: Starting OTA for version 132400, URL: https://127.0.0.1:"));
    EXPECT_EQ(g_OTA->running, 1);
}

TEST_F(OTANginxTest, DigestMismatchLeavesNothingAndTheSameFileIsTriedAgainLessAndLessOften) {
    Use(132500);
    Test_LogCapture log;
    Work();
    ASSERT_TRUE(SettleAlone());
    EXPECT_TRUE(Backend::installed.empty());
    EXPECT_FALSE(FileTest_Exists(dir + "/dl/software.bin"));
    EXPECT_FALSE(FileTest_Exists(dir + "/dl/software.bin.part"));
    EXPECT_EQ(g_OrmuCore.rebootDue, savedReboot);
    EXPECT_TRUE(log.contains("OTA_CheckLatestCallback: HTTP error"));
    EXPECT_TRUE(log.contains("OTA: download failed:"));
    EXPECT_EQ(g_OTA->running, 0);

    EXPECT_TRUE(log.contains("OTA: version 132500 failed 1 time(s) in a row; the checks try it again in 60 s"));

    // The same file is tried again after 60 s, then only after twice as long
    // each time; the version list is still read at every check.
    for (uint64_t wait : {1u, 2u, 4u}) {
        SCOPED_TRACE(wait);
        for (uint64_t minute = 1; minute < wait; minute++) {
            log.clear();
            now += OTA_CHECK_INTERVAL_MS;
            Work();
            EXPECT_EQ(Requests(), 1); // the list
            ASSERT_TRUE(SettleAlone());
            EXPECT_FALSE(log.contains("OTA_Start: Starting OTA")) << "minute " << minute;
            EXPECT_EQ(g_OTA->running, 0);
        }
        log.clear();
        now += OTA_CHECK_INTERVAL_MS;
        Work();
        EXPECT_EQ(Requests(), 1); // the list again
        ASSERT_TRUE(SettleAlone());
        EXPECT_TRUE(log.contains("OTA_Start: Starting OTA for version 132500"));
        EXPECT_TRUE(log.contains("OTA: download failed:"));
    }
    EXPECT_EQ(g_OTA->failures, 4u);

    // Another file for the version (the list now gives its true digest) is not held back.
    std::string index = peer.www + LIST_PATH + "index.html";
    uint8_t digest[16];
    std::string tampered = program + "tampered";
    MD5_Hash(tampered.data(), tampered.size(), digest);
    TestPeer_WriteFile(index, ListBody({{"132400.bin", programHash}, {"132500.bin", hex_toString(digest, 16)}}));
    log.clear();
    now += OTA_CHECK_INTERVAL_MS;
    Work();
    bool settled = SettleAlone();
    TestPeer_WriteFile(index, ListBody({{"132400.bin", programHash}, {"132500.bin", programHash}}));
    ASSERT_TRUE(settled);
    EXPECT_TRUE(log.contains("OTA_Start: Starting OTA for version 132500"));
    ASSERT_EQ(Backend::installed.size(), 1u);
    EXPECT_TRUE(Backend::installedContent == tampered);
}

TEST_F(OTANginxTest, InstallerFailureOrStopMeansNoReboot) {
    Use(132400);
    Backend::installResult = -1;
    Work();
    ASSERT_TRUE(SettleAlone());
    EXPECT_EQ(Backend::installed.size(), 1u);
    EXPECT_EQ(g_OrmuCore.rebootDue, savedReboot);
    EXPECT_EQ(g_OTA->running, 0);

    // A download whose update was stopped meanwhile is not installed.
    Backend::Reset();
    uint8_t digest[16];
    ASSERT_EQ(hex_parse_string(programHash.c_str(), digest, 16), 16);
    ASSERT_EQ(OTA_Start(132400, digest), 0);
    ASSERT_EQ(OTA_Stop(), 0);
    ASSERT_TRUE(SettleAlone());
    EXPECT_TRUE(Backend::installed.empty());
    EXPECT_EQ(g_OrmuCore.rebootDue, savedReboot);
}

} // namespace

// ---- through the cloud stand-in ----

namespace {

struct CloudOTA {
    cloudrig::Rig rig;
    explicit CloudOTA(bool encrypted) : rig(cloudrig::Rig::Core, true, encrypted) {
        Backend::Reset();
        EXPECT_EQ(OTA_Initialize(), 0);
        g_OTA->Start = Backend::Start;
        jansson_object_set_new(g_OrmuCore.config, "ota", jansson_pack("{s:s}", "server", "dl.local"));
    }
    ~CloudOTA() { OTA_Dispose(); }
};

TEST(OTACloud, StartAndStopOnTheAuthenticatedRoad) {
    CloudOTA cloud(true);
    ASSERT_TRUE(cloud.rig.WaitEncrypted());
    std::string start = "{\"version\":132400,\"hash\":\"" + HASH_B + "\"}";
    cloudrig::Reply r = cloud.rig.CallAndWait("STRING(OTA)", "start", start.c_str());
    EXPECT_EQ(r.json, R"({"code":0,"data":{"state":-1,"progress":0,"version":132400}})");
    EXPECT_EQ(r.crypto.AES_Decrypted, 1);
    ASSERT_EQ(Backend::urls.size(), 1u);
    EXPECT_EQ(Backend::digests[0], HASH_B);
    EXPECT_EQ(JSON_getInt(g_OrmuCore.config, "software/version", 0, nullptr), 132400);
    r = cloud.rig.CallAndWait("STRING(OTA)", "stop", "{}");
    EXPECT_EQ(r.json, R"({"code":0,"data":{"state":-1,"progress":0,"version":132400}})");
    EXPECT_EQ(JSON_getInt(g_OrmuCore.config, "software/version", 0, nullptr), 132327);
}

TEST(OTACloud, ClearRoadIsRefused) {
    CloudOTA cloud(false);
    cloud.rig.Run(2000);
    std::string start = "{\"version\":132400,\"hash\":\"" + HASH_B + "\"}";
    EXPECT_EQ(cloud.rig.CallAndWait("STRING(OTA)", "start", start.c_str()).json, R"({"code":-1})");
    EXPECT_EQ(cloud.rig.CallAndWait("STRING(OTA)", "status", "{}").json, R"({"code":-1})");
    EXPECT_TRUE(Backend::urls.empty());
}

} // namespace
