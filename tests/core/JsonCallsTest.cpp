// Every cloud-facing JSON method of the core's handlers (Core session,
// service registry, a service's own sub-session, OTA, bundles, remote shell,
// and the file-transfer session), called through the session layer with
// parameters of every JSON kind: an object that asks for nothing, an array,
// a string, a number, true, null, no body at all, and an object nested
// 10,000 deep. Each call gets the answer its handler gives for parameters
// that are not an object (or, for the empty object, for missing members),
// none crashes, and none changes a file or the state held in memory. The
// replies the device reads from the authentication server and the
// file-transfer service are given the same bodies.
#include "CoreSessionRig.h"
#include "FileTestHelpers.h"

#include <dirent.h>

#include <map>
#include <string>
#include <vector>

#include "Libs/ComPrivateKey.h"
#include "Libs/jansson.h"
#include "core/Bash.h"
#include "core/BundleManager.h"
#include "core/Bundles.h"
#include "core/OTA.h"
#include "core/OrmuCoreConfig.h"
#include "core/OrmuCoreSession.h"
#include "core/Services.h"
#include "core/StateMachineWorker.h"
#include "wcom/Auth_Client.h"
#include "wcom/Auth_ClientKey.h"
#include "wcom/veskClient.h"
#include "wcom/veskClientFile.h"

using corerig::Answer;
using corerig::Trust;

namespace {

constexpr char kService[] = "0d0d0d0d-1111-4222-8333-444455556666";
constexpr char kServiceChannel[] = "UUID(0d0d0d0d-1111-4222-8333-444455556666)";

struct Shape {
    const char* name;
    bool hasBody;
    std::string body;
};

std::vector<Shape> Shapes() {
    std::string deep;
    for (int i = 0; i < 10000; i++)
        deep += "{\"a\":";
    deep += "1";
    deep += std::string(10000, '}');
    return {
        {"object", true, "{}"}, {"array", true, "[1,2]"}, {"string", true, "\"text\""}, {"number", true, "5"},
        {"true", true, "true"}, {"null", true, "null"},   {"missing", false, ""},       {"deep", true, deep},
    };
}

// What a call must answer: not sent, or code and data (exact compact JSON
// with sorted members; "" for no data; a leading '~' asks only that the data
// holds the rest).
struct Expect {
    bool sent;
    int code;
    const char* data;
};
constexpr Expect kSilent = {false, 0, ""};

struct Row {
    const char* channel; // null: the Core session's own methods
    const char* method;
    Expect forEmptyObject;
    Expect forOthers; // every other kind but the deep object, which no reader takes
};

const Row kRows[] = {
    {nullptr,
     "Discover",
     {true, 0, R"({"location":"","name":"KTR01"})"},
     {true, 0, R"({"location":"","name":"KTR01"})"}},
    {nullptr, "Hardware", {true, 0, "~\"hardware\":"}, {true, 0, "~\"hardware\":"}},
    {nullptr, "Read", {true, 0, "~\"rights\":"}, {true, 0, "~\"rights\":"}},
    {nullptr, "Write", {true, 0, "~\"rights\":"}, {true, 0, "~\"rights\":"}},
    {nullptr, "Nope", {true, -1, "\"Unknown method\""}, {true, -1, "\"Unknown method\""}},
    {"STRING(Services)", "Discover", {true, 0, "{}"}, {true, 0, "{}"}},
    {"STRING(Services)", "list", {true, 0, "~\"name\":\"Table\""}, {true, 0, "~\"name\":\"Table\""}},
    {"STRING(Services)", "enable", {true, -1, ""}, {true, -1, ""}},
    {"STRING(Services)", "disable", {true, -1, ""}, {true, -1, ""}},
    {"STRING(Services)", "Nope", kSilent, kSilent},
    {kServiceChannel, "read_config", {true, 0, "{}"}, {true, 0, "{}"}},
    {kServiceChannel, "write_config", {true, -1, ""}, {true, -1, ""}},
    {kServiceChannel, "Nope", kSilent, kSilent},
    {"STRING(OTA)",
     "status",
     {true, 0, R"({"progress":0,"state":-1,"version":0})"},
     {true, 0, R"({"progress":0,"state":-1,"version":0})"}},
    {"STRING(OTA)", "start", {true, -1, "\"Invalid version\""}, {true, -1, "\"Invalid version\""}},
    {"STRING(OTA)", "stop", {true, 1, "\"OTA_Stop failed\""}, {true, 1, "\"OTA_Stop failed\""}},
    {"STRING(OTA)", "pause", {true, -1, "\"OTA_Pause failed\""}, {true, -1, "\"OTA_Pause failed\""}},
    {"STRING(OTA)", "resume", {true, -1, "\"OTA_Resume failed\""}, {true, -1, "\"OTA_Resume failed\""}},
    {"STRING(OTA)", "Nope", {true, -1, "\"Unknown method\""}, {true, -1, "\"Unknown method\""}},
    {"STRING(Bundles)", "list", {true, 0, "[]"}, {true, 0, "[]"}},
    {"STRING(Bundles)",
     "setOrder",
     {true, -1, "\"Missing or invalid order array\""},
     {true, -1, "\"Missing or invalid order array\""}},
    {"STRING(Bundles)", "read", {true, -1, "\"Missing id\""}, {true, -1, "\"Missing id\""}},
    {"STRING(Bundles)", "create", {true, -1, "\"Missing url\""}, {true, -1, "\"Missing url\""}},
    {"STRING(Bundles)", "update", {true, -1, "\"Missing id or url\""}, {true, -1, "\"Missing id or url\""}},
    {"STRING(Bundles)", "getIcon", {true, -1, "\"Missing id\""}, {true, -1, "\"Missing id\""}},
    {"STRING(Bundles)", "getBundle", {true, -1, "\"Missing id\""}, {true, -1, "\"Missing id\""}},
    {"STRING(Bundles)", "delete", {true, -1, "\"Missing id\""}, {true, -1, "\"Missing id\""}},
    {"STRING(Bundles)", "Nope", kSilent, kSilent},
    {"STRING(BASH)", "status", {true, 1, R"({"status":"ok"})"}, {true, 1, R"({"status":"ok"})"}},
    {"STRING(BASH)",
     "run",
     {true, 1, R"({"error":"Missing 'cmd' parameter"})"},
     {true, 1, R"({"error":"Missing 'cmd' parameter"})"}},
    {"STRING(BASH)", "Nope", kSilent, kSilent},
    {"STRING(Vesk)", "anything", kSilent, kSilent},
};

// Every file under the working folder with its content.
void Walk(const std::string& folder, std::map<std::string, std::string>* out) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = folder + "/" + name;
        if (e->d_type == DT_DIR)
            Walk(path, out);
        else
            (*out)[path] = FileTest_Read(path);
    }
    closedir(dir);
}

json_t* Accept(void*, json_t* proposed) {
    return jansson_incref(proposed);
}

class JsonCallsTest : public FileTest_InScratchDir {
  protected:
    JsonCallsTest() : FileTest_InScratchDir("JsonCalls") {}
    corerig::CoreRig* rig = nullptr;
    Service* service = nullptr;
    wComSession* vesk = nullptr;

    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        rig = new corerig::CoreRig();
        ComMessage_FuncOut_Set(&rig->core->upper, &g_OrmuCore, nullptr, nullptr,
                               OrmuCore_JSONMessageReceived);
        ASSERT_EQ(OrmuCore_ReadConfig(nullptr), 0);
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(Services_Register(kService, "Table", "@", 1, &service), 0);
        service->Configure = Accept;
        ASSERT_EQ(OTA_Initialize(), 0);
        ASSERT_EQ(Bash_Init(), 0);
        ASSERT_EQ(Bundles_Initialize(), 0);
        ComValue channel = corerig::Value("STRING(Vesk)");
        ASSERT_EQ(OrmuCore_SpawnSession(&channel, nullptr, &vesk), 0);
        ComMessage_FuncOut_Set(&vesk->upper, nullptr, nullptr, veskClient_MessageReceived,
                               veskClient_JSONMessageReceived);
    }
    void TearDown() override {
        if (vesk) OrmuCore_UnSpawnSession(vesk);
        Bundles_Dispose();
        Bash_Dispose();
        OTA_Dispose();
        Services_DisposeGlobal();
        delete rig;
        jansson_decrefp(&g_OrmuCore.config);
        StateMachineWorker_Dispose();
        FileTest_InScratchDir::TearDown();
    }

    // Files, the held settings, the service's record, the OTA manager, the bundles, TZ.
    std::string State() {
        std::map<std::string, std::string> files;
        Walk(".", &files);
        std::string s;
        for (auto& [path, content] : files)
            s += path + "=" + content + "\n";
        s += "config=" + corerig::Compact(g_OrmuCore.config) + "\n";
        s += "service=" + std::to_string(service->enabled) + corerig::Compact(service->config) + "\n";
        s += "ota=" + std::to_string(g_OTA->targetVersion) + "/" + std::to_string(g_OTA->running) + "\n";
        s += "bundles=" + std::to_string(g_Bundles->bundles.count) + "/" +
             std::to_string(g_Bundles->uploads.count);
        const char* tz = getenv("TZ");
        s += std::string("\ntz=") + (tz ? tz : "(none)");
        return s;
    }
};

TEST_F(JsonCallsTest, EveryMethodAnswersEveryKindOfParametersAndChangesNothing) {
    for (const Shape& shape : Shapes()) {
        for (const Row& row : kRows) {
            SCOPED_TRACE(std::string(row.channel ? row.channel : "Core") + " " + row.method + " with " +
                         shape.name);
            std::string before = State();
            Answer answer = rig->CallBody(row.channel, row.method, shape.hasBody ? &shape.body : nullptr,
                                          Trust::Authenticated);
            // Nesting beyond the parser's bound does not read: nothing is answered.
            Expect want = std::string(shape.name) == "deep"     ? kSilent
                          : std::string(shape.name) == "object" ? row.forEmptyObject
                                                                : row.forOthers;
            ASSERT_EQ(answer.sent, want.sent) << answer.json;
            if (want.sent) {
                EXPECT_EQ(answer.code, want.code) << answer.json;
                if (want.data[0] == '~')
                    EXPECT_NE(answer.data.find(want.data + 1), std::string::npos) << answer.json;
                else
                    EXPECT_EQ(answer.data, want.data) << answer.json;
            }
            EXPECT_EQ(State(), before);
        }
    }
}

// The replies the device reads, given JSON bodies of every kind instead of
// the binary bodies they should be: no key file is written and the transfer
// waits for another attempt.
TEST_F(JsonCallsTest, RepliesWithJsonBodiesOfAnyKindChangeNoKeyAndFailTheTransfer) {
    constexpr char kId[] = "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9";
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        ComMessage reply;
        ASSERT_EQ(ComMessage_Initialize(&reply, ComMessage_Type_Response, -1), 0);
        if (shape.hasBody) {
            ASSERT_EQ(Buffer_AddString(&reply.body, shape.body.c_str()), 0);
        }
        reply.content = ComMessage_Content_JSON;
        reply.cryptography.AES_Decrypted = 1;

        for (int remote = 0; remote < 2; remote++) {
            std::string before = State();
            Auth_ClientKey* key = nullptr;
            ASSERT_EQ(Auth_ClientKey_InitializePtr(nullptr, kId, remote, &key), 0);
            key->requestState = Auth_ClientKey_State_GetKey;
            Auth_ClientKet_GetKey_Callback(key, ComMessage_Event_RESPONSE, nullptr, &reply, nullptr);
            EXPECT_EQ(key->requestState, Auth_ClientKey_State_GetKey);
            Auth_ClientKey_DisposePtr(&key);
            Buffer_SetReadAddress(&reply.body, 0);
            EXPECT_EQ(State(), before);
        }
        Auth_Client_SendNotification_Callback(nullptr, ComMessage_Event_RESPONSE, nullptr, &reply, nullptr);
        Buffer_SetReadAddress(&reply.body, 0);

        veskClientFile item;
        item.state = veskClientFile_State_SendRequested;
        EXPECT_EQ(veskClientFile_req_callback(&item, ComMessage_Event_RESPONSE, nullptr, &reply, nullptr), 1);
        EXPECT_EQ(veskClientFile_GetState(&item), veskClientFile_State_Failed);
        EXPECT_EQ(item.remoteURL.length, 0u);
        wString_Dispose(&item.remoteURL);
        wString_Dispose(&item.localPath);
        ComMessage_Dispose(&reply);
    }
}

} // namespace
