// HTTP client against a real nginx on 127.0.0.1, over HTTP and over HTTPS
// with a CA made at test time: GET of static and chunked bodies, downloads
// checked by MD5, PUT and POST. The fake server shares the client's reading
// of the protocol; this peer does not.
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "Libs/jansson.h"
#include "Libs/md5.h"
#include "NginxPeer.h"
#include "TestCerts.h"
#include "TestPeer.h"
#include "TestSupport.h"
#include "core/OrmuCore.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "net/SimpleHTTPClient.h"

namespace {

struct Result {
    int events = 0;
    int event = -1;
    int code = 0;
    std::string body;
    std::string contentType;
    std::string transferEncoding;
};

void OnEvent(void* user, int event, SimpleHTTPClient* c) {
    if (event == SimpleHTTPClient_Event_Progress) return;
    auto* r = static_cast<Result*>(user);
    r->events++;
    r->event = event;
    r->code = c->resultCode;
    r->body = SimpleHTTPClient_GetResponse(c);
    const char* type = SimpleHTTPClient_GetHeader(c, "Content-Type");
    r->contentType = type ? type : "";
    const char* te = SimpleHTTPClient_GetHeader(c, "transfer-encoding");
    r->transferEncoding = te ? te : "";
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SimpleHTTPClientNginx : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!std::getenv("ORMU_NETNS") || TestPeer_FindProgram("nginx").empty()) return;
        dir = Test_MakeTempDir("nginx-http");
        static TestCerts certs;
        if (!TestCerts_Make(dir, &certs)) return;
        caCert = certs.caCert;
        if (!NginxPeer_Start(&peer, dir, certs.serverCert, certs.serverKey)) return;
        std::string text;
        for (int i = 0; text.size() < 133000; i++)
            text += "line " + std::to_string(i) + " of a text that nginx sends in chunks\n";
        TestPeer_WriteFile(peer.www + "/index.html", "hello static\n");
        TestPeer_WriteFile(peer.www + "/big.txt", text);
        std::string blob(1 << 20, 0);
        for (size_t i = 0; i < blob.size(); i++)
            blob[i] = char(i * 2654435761u >> 13);
        TestPeer_WriteFile(peer.www + "/blob.bin", blob);
        ready = true;
    }
    static void TearDownTestSuite() {
        NginxPeer_Stop(&peer);
        if (!dir.empty()) Test_RemoveTree(dir);
    }

    void SetUp() override {
        ORMU_REQUIRE_NETNS();
        if (!ready) GTEST_SKIP() << "nginx could not be started here: " << peer.error;
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        saved = g_OrmuCore.config;
        g_OrmuCore.config = jansson_pack("{s:{s:s}}", "tls", "ca_bundle", caCert.c_str());
        started = true;
    }
    void TearDown() override {
        if (!started) return;
        for (int i = 0; i < 5; i++)
            StateMachineWorker_Work(nullptr);
        EXPECT_EQ(g_StateMachineWorker.tasks.count, 0);
        StateMachineWorker_Dispose();
        jansson_decref(g_OrmuCore.config);
        g_OrmuCore.config = saved;
    }

    static std::string Url(bool tls, const std::string& path) {
        return (tls ? "https://localhost:" + std::to_string(peer.httpsPort)
                    : "http://127.0.0.1:" + std::to_string(peer.httpPort)) +
               path;
    }

    // Steps the scheduler on the real clock until the final event (or 10 s).
    void Run() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (result.events == 0 && std::chrono::steady_clock::now() < end)
            StateMachineWorker_Work(nullptr);
        for (int i = 0; i < 3; i++)
            StateMachineWorker_Work(nullptr);
        EXPECT_EQ(result.events, 1);
    }

    SimpleHTTPClient_Config Config(const std::string& url) {
        SimpleHTTPClient_Config c{};
        snprintf(c.url, sizeof c.url, "%s", url.c_str());
        c.callback = OnEvent;
        c.user = &result;
        return c;
    }

    static inline NginxPeer peer;
    static inline std::string dir, caCert;
    static inline bool ready = false;
    json_t* saved = nullptr;
    bool started = false;
    Result result;
};

TEST_F(SimpleHTTPClientNginx, GetStaticAndChunked) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        result = Result{};
        SimpleHTTPClient_Config c = Config(Url(tls, "/index.html"));
        ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
        Run();
        EXPECT_EQ(result.code, 200);
        EXPECT_EQ(result.body, "hello static\n");
        EXPECT_EQ(result.contentType, "text/html");

        result = Result{};
        c = Config(Url(tls, "/chunked/big.txt"));
        ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
        Run();
        EXPECT_EQ(result.code, 200);
        EXPECT_EQ(result.transferEncoding, "chunked");
        EXPECT_TRUE(result.body == ReadAll(peer.www + "/big.txt")) << result.body.size();

        result = Result{};
        c = Config(Url(tls, "/missing.txt"));
        ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
        Run();
        EXPECT_EQ(result.event, SimpleHTTPClient_Event_Error);
        EXPECT_EQ(result.code, 404);
    }
}

TEST_F(SimpleHTTPClientNginx, DownloadsWithDigestChecks) {
    std::string blob = ReadAll(peer.www + "/blob.bin");
    uint8_t md5[16];
    MD5_Hash(blob.data(), blob.size(), md5);
    std::string target = dir + "/download.bin";
    for (const char* path : {"/blob.bin", "/chunked/blob.bin"})
        for (bool tls : {false, true}) {
            SCOPED_TRACE(std::string(path) + (tls ? " https" : " http"));
            result = Result{};
            unlink(target.c_str());
            SimpleHTTPClient_Config c = Config(Url(tls, path));
            snprintf(c.file, sizeof c.file, "%s", target.c_str());
            memcpy(c.md5, md5, 16);
            ASSERT_EQ(SimpleHTTPClient_DOWNLOAD(&c), 0);
            Run();
            EXPECT_EQ(result.code, 200);
            EXPECT_TRUE(ReadAll(target) == blob);

            result = Result{};
            c.md5[0] ^= 1; // a file that is not the one expected never reaches the target
            TestPeer_WriteFile(target, "previous");
            ASSERT_EQ(SimpleHTTPClient_DOWNLOAD(&c), 0);
            Run();
            EXPECT_EQ(result.code, SIMPLEHTTPCLIENT_SAVE_FAILED);
            EXPECT_EQ(ReadAll(target), "previous");
            EXPECT_NE(access((target + ".part").c_str(), F_OK), 0);
        }
}

TEST_F(SimpleHTTPClientNginx, PutAndPost) {
    std::string source = dir + "/upload.bin";
    std::string data = ReadAll(peer.www + "/blob.bin").substr(0, 300000);
    TestPeer_WriteFile(source, data);
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        std::string name = tls ? "s.bin" : "p.bin";
        result = Result{};
        ASSERT_EQ(
            SimpleHTTPClient_PUT(Url(tls, "/put/a/" + name).c_str(), source.c_str(), 10000, OnEvent, &result),
            0);
        Run();
        EXPECT_EQ(result.code, 201);
        EXPECT_TRUE(ReadAll(peer.put + "/a/" + name) == data);

        result = Result{};
        ASSERT_EQ(
            SimpleHTTPClient_PUT(Url(tls, "/put/a/" + name).c_str(), source.c_str(), 10000, OnEvent, &result),
            0);
        Run();
        EXPECT_EQ(result.code, 204); // overwritten

        result = Result{};
        SimpleHTTPClient_Config c = Config(Url(tls, "/post/form"));
        ASSERT_EQ(SimpleHTTPClient_Config_AddHeader(&c, "Content-Type", "application/json"), 0);
        ASSERT_EQ(SimpleHTTPClient_POST(&c, "{\"value\":42}", 12), 0);
        Run();
        EXPECT_EQ(result.code, 200);
        EXPECT_EQ(result.body, "posted\n");
        SimpleHTTPClient_Config_Dispose(&c);

        result = Result{};
        ASSERT_EQ(
            SimpleHTTPClient_UPLOAD(Url(tls, "/post/file").c_str(), source.c_str(), 10000, OnEvent, &result),
            0);
        Run();
        EXPECT_EQ(result.code, 200);
    }
}

} // namespace
