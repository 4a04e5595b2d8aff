// HTTP client against the scriptable server on 127.0.0.1: the request bytes
// of every kind, accepted and refused statuses, one final event per request,
// the time-out counted from the last byte (injected time), body framing by
// length, chunks and end of stream, the caps on head and body, the one
// authorization retry (Digest checked against an independent computation),
// downloads through "<target>.part" with their digest check, uploads, and
// URLs with keys kept out of logs and task names.
#include "net/SimpleHTTPClient.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DigestOracle.h"
#include "FakeHttpServer.h"
#include "Libs/File.h"
#include "Libs/TZD_Random.h"
#include "Libs/jansson.h"
#include "Libs/md5.h"
#include "SchedTestClock.h"
#include "TestCerts.h"
#include "TestPeer.h"
#include "TestSupport.h"
#include "core/OrmuCore.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "net/SimpleHTTPAuth.h"
#include "net/TCPClient.h"
#include "net/TLSClient.h"

namespace {

struct Outcome {
    int event = -1;
    int result = 0;
    int status = 0;
    std::string error;
    std::string body;
    std::string reason;
    int64_t moved = 0;
    int64_t length = 0;
    std::string header; // the header named in Recorder::header, or "<none>"
};

struct Recorder {
    std::vector<Outcome> finals;
    int progress = 0;
    int64_t lastMoved = 0;
    std::string header = "x-test";
};

void OnEvent(void* user, int event, SimpleHTTPClient* c) {
    auto* r = static_cast<Recorder*>(user);
    if (event == SimpleHTTPClient_Event_Progress) {
        r->progress++;
        r->lastMoved = c->bytesMoved;
        return;
    }
    const char* h = SimpleHTTPClient_GetHeader(c, r->header.c_str());
    r->finals.push_back({event, c->resultCode, SimpleHTTPClient_GetCode(c),
                         SimpleHTTPClient_GetErrorString(c), SimpleHTTPClient_GetResponse(c),
                         c->reason ? c->reason : "", c->bytesMoved, c->contentLength, h ? h : "<none>"});
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string Md5Of(const std::string& data, uint8_t out[16]) {
    MD5_Hash(data.data(), data.size(), out);
    return data;
}

// The test CA and certificates, made on first use (once per process).
const TestCerts* Certs() {
    static struct Made {
        TestCerts certs;
        bool ok = TestCerts_Make(Test_MakeTempDir("httpcerts"), &certs);
        ~Made() { Test_RemoveTree(certs.dir); }
    } made;
    return made.ok ? &made.certs : nullptr;
}

class SimpleHTTPClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ORMU_REQUIRE_NETNS();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_TRUE(server.Start());
        dir = Test_MakeTempDir("http");
        savedConfig = g_OrmuCore.config;
        started = true;
    }

    void TearDown() override {
        if (!started) return;
        // Any request still running is finished off by its time-out.
        for (int i = 0; i < 200 && g_StateMachineWorker.tasks.count > 0; i++) {
            now += 100000;
            StateMachineWorker_Work(&now);
        }
        EXPECT_EQ(g_StateMachineWorker.tasks.count, 0);
        StateMachineWorker_Dispose();
        server.Stop();
        if (g_OrmuCore.config != savedConfig) jansson_decref(g_OrmuCore.config);
        g_OrmuCore.config = savedConfig;
        Test_RemoveTree(dir);
        g_TZD_Random_Source = nullptr;
        g_File_Platform = {};
    }

    // The test CA as the client's CA file; null when it could not be made.
    const TestCerts* UseCerts() {
        const TestCerts* certs = Certs();
        if (certs && g_OrmuCore.config == savedConfig)
            g_OrmuCore.config = jansson_pack("{s:{s:s}}", "tls", "ca_bundle", certs->caCert.c_str());
        return certs;
    }

    std::string Url(const std::string& path, const char* host = "127.0.0.1", const char* scheme = "http") {
        return std::string(scheme) + "://" + host + ":" + std::to_string(server.port) + path;
    }

    void Work() {
        StateMachineWorker_Work(&now);
    }

    // The one request still running, or null.
    static SimpleHTTPClient* Client() {
        for (LinkedList_Node* n = g_StateMachineWorker.tasks.head; n; n = n->next) {
            auto* task = static_cast<StateMachineTask*>(n->item);
            if (!task->deleted) return static_cast<SimpleHTTPClient*>(task->context);
        }
        return nullptr;
    }

    // Runs server and client until the one final event, then lets the client free itself.
    bool Finish(int timeoutMs = 5000) {
        bool ok = FakeHttp_Run(
            server, [&] { Work(); }, [&] { return !rec.finals.empty(); }, timeoutMs);
        for (int i = 0; i < 3; i++)
            Work();
        return ok;
    }

    // Runs until the condition holds, with time standing still.
    bool RunUntil(const std::function<bool()>& done) {
        return FakeHttp_Run(
            server, [&] { Work(); }, done);
    }

    SimpleHTTPClient_Config Config(const std::string& url) {
        SimpleHTTPClient_Config c{};
        snprintf(c.url, sizeof c.url, "%s", url.c_str());
        c.callback = OnEvent;
        c.user = &rec;
        return c;
    }

    const Outcome& Final() {
        EXPECT_EQ(rec.finals.size(), 1u);
        static Outcome none;
        return rec.finals.empty() ? none : rec.finals.back();
    }

    SchedTestClock clock{1000, 1700000000000ull};
    uint64_t& now = SchedTestClock::mono; // requests start their time-outs at it
    FakeHttpServer server;
    Recorder rec;
    std::string dir;
    json_t* savedConfig = nullptr;
    bool started = false;
};

// ---- tables without a peer ---------------------------------------------------

TEST(SimpleHTTPClient, TablesHoldThe62StatusesAndTheOwnCodes) {
    int statuses = 0;
    for (const auto& e : g_SimpleHTTPClient_ErrorStrings) {
        if (e.code >= 100) {
            EXPECT_EQ(SimpleHTTPClient_HTTPStatusCodes[statuses], e.code);
            statuses++;
        }
        EXPECT_TRUE(e.code < 100 || SimpleHTTPClient_HTTPStatusValidateCode(e.code)) << e.code;
    }
    EXPECT_EQ(statuses, 62);
    for (int code : {0, 8, 99, 199, 209, 299, 306, 309, 419, 430, 509, 512, 600, 999})
        EXPECT_FALSE(SimpleHTTPClient_HTTPStatusValidateCode(code)) << code;
    SimpleHTTPClient c;
    struct {
        int code;
        const char* text;
    } texts[] = {{1, "Timeout"},         {2, "Connection failed"}, {6, "Invalid code"},
                 {11, "Failed on save"}, {418, "I'm a teapot"},    {511, "Network Authentication Required"},
                 {8, "Unknown error"},   {0, "Unknown error"}};
    for (const auto& t : texts) {
        c.resultCode = t.code;
        EXPECT_STREQ(SimpleHTTPClient_GetErrorString(&c), t.text);
    }
}

TEST(SimpleHTTPClient, SchemePicksTransportAndDefaultPort) {
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    struct {
        const char* url;
        bool tls;
        int port;
    } cases[] = {
        {"https://H.example/a/b?x=1", true, 443}, {"HTTPS://h.example/", true, 443},
        {"http://H.example:8080", false, 8080},   {"http://h.example/", false, 80},
        {"https://h.example:0/", true, 443},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        SimpleHTTPClient* client = SimpleHTTPClient_Initiate(0, c.url);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->transport.DisposePtr == TLSClient_Interface_DisposePtr, c.tls);
        EXPECT_EQ(client->url.port, c.port);
        if (c.tls) {
            auto* tls = static_cast<TLSClient*>(client->transport.client);
            EXPECT_EQ(tls->port, c.port);
            EXPECT_STREQ(tls->caBundle, TLSClient_DefaultCABundle()); // always verified
        } else {
            EXPECT_EQ(static_cast<TCPClient*>(client->transport.client)->port, c.port);
        }
        SimpleHTTPClient_Dispose(client);
    }
    for (int i = 0; i < 10; i++) // unlinks the deleted tasks
        StateMachineWorker_Work(nullptr);
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 0);
    Test_LogCapture log;
    SimpleHTTPClient_Config config{};
    for (const char* bad : {"ftp://h.example/x", "httpx://h.example/", "http://h.example/a b",
                            "http://h.example:99999/", "/relative/only", "http://h.example/\r\nX: y"}) {
        SCOPED_TRACE(bad);
        snprintf(config.url, sizeof config.url, "%s", bad);
        EXPECT_EQ(SimpleHTTPClient_GET(&config), -1);
        EXPECT_EQ(SimpleHTTPClient_DOWNLOAD(&config), -1);
    }
    EXPECT_TRUE(log.contains("SimpleHTTPClient: Failed to initialize URL ("));
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 0);
    StateMachineWorker_Dispose();
}

TEST(SimpleHTTPClient, ConfigHeadersAreOwnedBoundedAndChecked) {
    SimpleHTTPClient_Config c{};
    for (int i = 0; i < SIMPLEHTTPCLIENT_HEADERS; i++)
        ASSERT_EQ(SimpleHTTPClient_Config_AddHeader(&c, ("X-" + std::to_string(i)).c_str(), "v"), 0);
    EXPECT_EQ(SimpleHTTPClient_Config_AddHeader(&c, "X-33", "v"), -2);
    SimpleHTTPClient_Config_Dispose(&c);
    EXPECT_EQ(c.headers[0].name, nullptr);
    EXPECT_EQ(SimpleHTTPClient_Config_AddHeader(&c, "X-A", "1\r\nInjected: yes"), -3);
    EXPECT_EQ(SimpleHTTPClient_Config_AddHeader(&c, "Bad\nName", "1"), -3);
    EXPECT_EQ(SimpleHTTPClient_Config_AddHeader(&c, "", "1"), -3);
    WAllocator_FailAfter(2);
    EXPECT_EQ(SimpleHTTPClient_Config_AddHeader(&c, "X-A", "1"), -1);
    WAllocator_FailAfter(0);
    EXPECT_EQ(c.headers[0].name, nullptr);
}

// ---- request bytes -------------------------------------------------------------

TEST_F(SimpleHTTPClientTest, RequestBytesOfEveryKind) {
    std::string upload(25000, 0);
    for (size_t i = 0; i < upload.size(); i++)
        upload[i] = char('a' + i % 26);
    std::string uploadPath = dir + "/up.bin";
    TestPeer_WriteFile(uploadPath, upload);
    auto ok = FakeHttp_Response(200, "OK", {}, "ok");
    std::string host = "127.0.0.1";

    struct Case {
        const char* name;
        std::function<int()> start;
        std::string expected;
    };
    SimpleHTTPClient_Config get = Config(Url("/a/b?x=1#frag"));
    ASSERT_EQ(SimpleHTTPClient_Config_AddHeader(&get, "Accept", "application/json"), 0);
    SimpleHTTPClient_Config bare = Config(Url(""));
    SimpleHTTPClient_Config basic = Config(Url("/secure"));
    basic.authMode = 1;
    snprintf(basic.username, sizeof basic.username, "Aladdin");
    snprintf(basic.password, sizeof basic.password, "open sesame");
    SimpleHTTPClient_Config download = Config(Url("/f.bin?v=2"));
    snprintf(download.file, sizeof download.file, "%s/f.bin", dir.c_str());
    ASSERT_EQ(SimpleHTTPClient_Config_AddHeader(&download, "Accept", "x"), 0); // not sent
    SimpleHTTPClient_Config post = Config(Url("/p"));
    ASSERT_EQ(SimpleHTTPClient_Config_AddHeader(&post, "Content-Type", "application/json"), 0);

    std::vector<Case> cases = {
        {"GET", [&] { return SimpleHTTPClient_GET(&get); },
         "GET /a/b?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/json\r\n\r\n"},
        {"GET without path", [&] { return SimpleHTTPClient_GET(&bare); },
         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        {"GET with Basic", [&] { return SimpleHTTPClient_GET(&basic); },
         "GET /secure HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic "
         "QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"},
        {"DOWNLOAD", [&] { return SimpleHTTPClient_DOWNLOAD(&download); },
         "GET /f.bin?v=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        {"POST", [&] { return SimpleHTTPClient_POST(&post, "{\"a\":1}", 7); },
         "POST /p HTTP/1.1\r\nContent-Type: application/json\r\nHost: 127.0.0.1\r\nContent-Length: 7\r\n\r\n"
         "{\"a\":1}"},
        {"POST again with the same record", [&] { return SimpleHTTPClient_POST(&post, "{\"a\":1}", 7); },
         "POST /p HTTP/1.1\r\nContent-Type: application/json\r\nHost: 127.0.0.1\r\nContent-Length: 7\r\n\r\n"
         "{\"a\":1}"},
        {"UPLOAD",
         [&] { return SimpleHTTPClient_UPLOAD(Url("/u").c_str(), uploadPath.c_str(), 5000, OnEvent, &rec); },
         "POST /u HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 25000\r\n\r\n" + upload},
        {"PUT",
         [&] { return SimpleHTTPClient_PUT(Url("/put/x").c_str(), uploadPath.c_str(), 5000, OnEvent, &rec); },
         "PUT /put/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 25000\r\n\r\n" + upload},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        rec = Recorder{};
        server.Script().Send(ok);
        ASSERT_EQ(cases[i].start(), 0);
        ASSERT_TRUE(Finish());
        EXPECT_EQ(Final().event, SimpleHTTPClient_Event_Done);
        EXPECT_EQ(server.Request(i), cases[i].expected);
    }
    EXPECT_GE(rec.progress, 2); // the PUT's chunks
    EXPECT_EQ(rec.lastMoved, 25000);
    SimpleHTTPClient_Config_Dispose(&get);
    SimpleHTTPClient_Config_Dispose(&download);
    SimpleHTTPClient_Config_Dispose(&post);
}

TEST_F(SimpleHTTPClientTest, HttpsGetSendsHostWithoutPortOverVerifiedTls) {
    const TestCerts* certs = UseCerts();
    if (!certs) GTEST_SKIP() << "openssl could not make the test certificates";
    FakeHttpServer tls;
    ASSERT_TRUE(tls.Start(certs->serverCert, certs->serverKey));
    tls.Script().Send(FakeHttp_Response(200, "OK", {{"X-Test", "tls"}}, "secure body"));
    SimpleHTTPClient_Config c = Config("https://localhost:" + std::to_string(tls.port) + "/a/b?x=1#f");
    ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
    ASSERT_TRUE(FakeHttp_Run(
        tls, [&] { Work(); }, [&] { return !rec.finals.empty(); }));
    Work();
    EXPECT_EQ(tls.Request(0), "GET /a/b?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(Final().event, SimpleHTTPClient_Event_Done);
    EXPECT_EQ(Final().body, "secure body");
    EXPECT_EQ(Final().header, "tls");
}

TEST_F(SimpleHTTPClientTest, LoopbackPeerTakesEveryRequestInTheClearWhileSet) {
    // Any scheme, host and port: the stand-in on the loopback port answers, the Host header stays.
    server.Script().Send(FakeHttp_Response(200, "OK", {}, "from the stand-in"));
    SimpleHTTPClient_SetLoopbackPeer(server.port);
    SimpleHTTPClient_Config c = Config("https://store.invalid:8443/f?key=1");
    int rc = SimpleHTTPClient_GET(&c);
    SimpleHTTPClient_SetLoopbackPeer(0);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(server.Request(0), "GET /f?key=1 HTTP/1.1\r\nHost: store.invalid\r\n\r\n");
    EXPECT_EQ(Final().event, SimpleHTTPClient_Event_Done);
    EXPECT_EQ(Final().body, "from the stand-in");

    // Cleared again: the URL's own address is used (port 1 refuses), the stand-in hears nothing more.
    SimpleHTTPClient_Config again = Config("http://127.0.0.1:1/f");
    ASSERT_EQ(SimpleHTTPClient_GET(&again), 0);
    ASSERT_TRUE(RunUntil([&] { return rec.finals.size() == 2; }));
    EXPECT_EQ(rec.finals.back().event, SimpleHTTPClient_Event_Error);
    EXPECT_EQ(server.connections.size(), 1u);
}

TEST_F(SimpleHTTPClientTest, TlsPeerThatDoesNotVerifyFailsAtOnce) {
    const TestCerts* certs = UseCerts();
    if (!certs) GTEST_SKIP() << "openssl could not make the test certificates";
    for (const std::string* cert : {&certs->unknownCaCert, &certs->wrongHostCert}) {
        rec = Recorder{};
        FakeHttpServer tls;
        ASSERT_TRUE(tls.Start(*cert, certs->serverKey));
        SimpleHTTPClient_Config c = Config("https://localhost:" + std::to_string(tls.port) + "/");
        ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
        ASSERT_TRUE(FakeHttp_Run(
            tls, [&] { Work(); }, [&] { return !rec.finals.empty(); }));
        Work();
        EXPECT_EQ(Final().result, SIMPLEHTTPCLIENT_CONNECT_FAILED); // no time passed: not a time-out
        EXPECT_EQ(tls.Request(0), "");                              // nothing readable reached the peer
    }
}

TEST_F(SimpleHTTPClientTest, RefusedConnectionFailsAtOnce) {
    uint16_t port = server.port;
    server.Stop(); // nothing listens there now
    SimpleHTTPClient_Config c = Config("http://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
    for (int i = 0; i < 200 && rec.finals.empty(); i++)
        Work();
    Work();
    EXPECT_EQ(Final().result, SIMPLEHTTPCLIENT_CONNECT_FAILED);
    EXPECT_EQ(Final().error, "Connection failed");
}

// ---- statuses and final events ---------------------------------------------------

TEST_F(SimpleHTTPClientTest, StatusesGiveOneDoneOrOneError) {
    struct {
        std::string reply;
        int event;
        int result;
        const char* error;
        const char* reason;
    } cases[] = {
        {FakeHttp_Response(200, "OK", {}, "fine"), SimpleHTTPClient_Event_Done, 200, "OK", "OK"},
        {FakeHttp_Response(206, "Partial Content", {}, "x"), SimpleHTTPClient_Event_Done, 206,
         "Partial Content", "Partial Content"},
        {FakeHttp_Response(404, "Not Found", {}, "missing"), SimpleHTTPClient_Event_Error, 404, "Not Found",
         "Not Found"},
        {FakeHttp_Response(302, "Found", {{"Location", "/x"}}, ""), SimpleHTTPClient_Event_Error, 302,
         "Found", "Found"},
        {FakeHttp_Response(503, "Busy", {}, ""), SimpleHTTPClient_Event_Error, 503, "Service Unavailable",
         "Busy"},
        {FakeHttp_Response(299, "Odd", {}, ""), SimpleHTTPClient_Event_Error, 6, "Invalid code", "Odd"},
        {FakeHttp_Response(600, "Odd", {}, ""), SimpleHTTPClient_Event_Error, 6, "Invalid code", "Odd"},
        {"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", SimpleHTTPClient_Event_Done, 200, "OK", ""},
        {"HTTP/1.1\r\n\r\n", SimpleHTTPClient_Event_Error, 7, "Invalid header", ""},
        {"HTTP/1.1 2x0 OK\r\n\r\n", SimpleHTTPClient_Event_Error, 7, "Invalid header", ""},
        {"SMTP/1.1 200 OK\r\n\r\n", SimpleHTTPClient_Event_Error, 7, "Invalid header", ""},
        {std::string("HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 2\r\n\r\nok", 50),
         SimpleHTTPClient_Event_Error, 7, "Invalid header", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", SimpleHTTPClient_Event_Error, 7, "Invalid header",
         "OK"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", SimpleHTTPClient_Event_Error,
         7, "Invalid header", "OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        rec = Recorder{};
        server.Script().Send(c.reply);
        SimpleHTTPClient_Config config = Config(Url("/s"));
        ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
        ASSERT_TRUE(Finish());
        ASSERT_EQ(rec.finals.size(), 1u);
        EXPECT_EQ(Final().event, c.event);
        EXPECT_EQ(Final().result, c.result);
        EXPECT_EQ(Final().error, c.error);
        if (c.result >= 100) {
            EXPECT_EQ(Final().reason, c.reason);
        }
    }
}

TEST_F(SimpleHTTPClientTest, ErrorIsLoggedWithItsText) {
    Test_LogCapture log;
    server.Script().Send(FakeHttp_Response(404, "Not Found", {}, "gone"));
    SimpleHTTPClient_Config config = Config(Url("/missing"));
    ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Final().body, "gone"); // the error body stays readable
    EXPECT_TRUE(log.contains("{ERR}{SimpleHTTPClient} SimpleHTTPClient: Error occurred: 404 (Not Found)"))
        << log.text;
}

TEST_F(SimpleHTTPClientTest, HeadersBeyond32AreDroppedButFramingStillCounts) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int i = 1; i <= 33; i++)
        head += "H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
    head += "Transfer-Encoding: chunked\r\n\r\n"; // the 34th line
    server.Script().Send(head + FakeHttp_Chunked({"abcd"}));
    Test_LogCapture log;
    rec.header = "h32";
    SimpleHTTPClient_Config config = Config(Url("/"));
    ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Final().header, "v32");
    EXPECT_EQ(Final().body, "abcd");
    EXPECT_TRUE(log.contains("SimpleHTTPClient: Too many headers, ignoring: h33: v33")) << log.text;
}

// ---- time-outs (injected time) -----------------------------------------------------

TEST_F(SimpleHTTPClientTest, TimeOutCountsFromTheLastByte) {
    server.Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc").Stall();
    SimpleHTTPClient_Config config = Config(Url("/stall"));
    config.timeout = 5000;
    ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
    now = 4000; // the connection and the head take a while
    ASSERT_TRUE(RunUntil([&] {
        SimpleHTTPClient* c = Client();
        return c && c->state == SIMPLEHTTPCLIENT_STATE_BODY && c->bytesMoved == 3;
    }));
    EXPECT_EQ(Client()->lastActivity, 4000u);
    EXPECT_TRUE(rec.finals.empty());
    now = 4000 + 4999;
    for (int i = 0; i < 5; i++)
        Work();
    EXPECT_TRUE(rec.finals.empty());
    now = 4000 + 5000;
    Work();
    EXPECT_EQ(Final().result, SIMPLEHTTPCLIENT_TIMEOUT);
    EXPECT_EQ(Final().error, "Timeout");
}

TEST_F(SimpleHTTPClientTest, SilentPeerTimesOutFromCreationAndZeroMeans10000) {
    server.Script().Stall();
    SimpleHTTPClient_Config config = Config(Url("/silent"));
    ASSERT_EQ(SimpleHTTPClient_GET(&config), 0); // created at 1000
    ASSERT_TRUE(RunUntil([&] { return !server.Request(0).empty(); }));
    now = 1000 + 9999;
    Work();
    EXPECT_TRUE(rec.finals.empty());
    now = 1000 + 10000;
    Work();
    EXPECT_EQ(Final().result, SIMPLEHTTPCLIENT_TIMEOUT);
}

TEST_F(SimpleHTTPClientTest, TrickleKeepsTheRequestAlive) {
    std::string body(40, 'z');
    server.Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n").Trickle(body, 4);
    SimpleHTTPClient_Config config = Config(Url("/slow"));
    ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
    int lastProgress = 0;
    ASSERT_TRUE(FakeHttp_Run(
        server,
        [&] {
            Work();
            if (rec.progress != lastProgress) { // each arrival moves the clock by 9 s of a 10 s time-out
                lastProgress = rec.progress;
                now += 9000;
            }
        },
        [&] { return !rec.finals.empty(); }));
    EXPECT_GE(rec.progress, 3);
    EXPECT_GT(now, 1000u + 2 * 10000);
    EXPECT_EQ(Final().event, SimpleHTTPClient_Event_Done);
    EXPECT_EQ(Final().body, body);
}

TEST_F(SimpleHTTPClientTest, UploadAndPutWithTimeOutZeroOrMissingFileFailAtTheFirstStep) {
    std::string path = dir + "/file.bin";
    TestPeer_WriteFile(path, "data");
    ASSERT_EQ(SimpleHTTPClient_PUT(Url("/x").c_str(), path.c_str(), 0, OnEvent, &rec), 0);
    Work();
    EXPECT_EQ(Final().result, SIMPLEHTTPCLIENT_TIMEOUT);
    for (int i = 0; i < 3; i++)
        Work();

    rec = Recorder{};
    Test_LogCapture log;
    ASSERT_EQ(SimpleHTTPClient_UPLOAD(Url("/x").c_str(), (dir + "/missing").c_str(), 5000, OnEvent, &rec), 0);
    EXPECT_TRUE(log.contains("SimpleHTTPClient: Failed to open file (")) << log.text;
    for (int i = 0; i < 3 && rec.finals.empty(); i++) // the first step of its task
        Work();
    EXPECT_EQ(Final().result, SIMPLEHTTPCLIENT_READ_FAILED);
    EXPECT_EQ(Final().error, "Read failed");
    Work();
    EXPECT_EQ(server.connections.size(), 0u);
}

// ---- body framing --------------------------------------------------------------------

TEST_F(SimpleHTTPClientTest, ChunkedBodies) {
    struct {
        const char* name;
        std::function<void(FakeHttpScript&)> play;
        int result;
        const char* body;
    } cases[] = {
        {"one chunk",
         [](FakeHttpScript& s) {
             s.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n");
         },
         200, "abcd"},
        {"trickled, split everywhere",
         [](FakeHttpScript& s) {
             s.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                 .Trickle(FakeHttp_Chunked({"hello ", std::string(300, 'w'), "!"}), 3);
         },
         200, nullptr},
        {"extension and a long size line",
         [](FakeHttpScript& s) {
             s.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                    "chunked\r\n\r\n4;name=aaaaaaaaaaaaaaaaaaaaaaaaa\r\nabcd\r\n"
                    "A  \r\n0123456789\r\n0\r\n\r\n");
         },
         200, "abcd0123456789"},
        {"19 characters count",
         [](FakeHttpScript& s) {
             s.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                    "chunked\r\n\r\n0000000000000000004\r\nabcd\r\n0\r\n\r\n");
         },
         200, "abcd"},
        {"bad size line",
         [](FakeHttpScript& s) {
             s.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabcd\r\n0\r\n\r\n");
         },
         4, nullptr},
        {"size above 32 bits",
         [](FakeHttpScript& s) {
             s.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\nab").Stall();
         },
         4, nullptr},
        {"no CR LF after the data",
         [](FakeHttpScript& s) {
             s.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabcd\r\n0\r\n\r\n");
         },
         4, nullptr},
        {"closed before the last chunk",
         [](FakeHttpScript& s) {
             s.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n").Close();
         },
         4, nullptr},
        {"endless size line",
         [](FakeHttpScript& s) {
             s.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n").Endless("0000000000");
         },
         4, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec = Recorder{};
        c.play(server.Script());
        SimpleHTTPClient_Config config = Config(Url("/c"));
        ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
        ASSERT_TRUE(Finish());
        EXPECT_EQ(Final().result, c.result);
        std::string expected = c.body ? c.body : "hello " + std::string(300, 'w') + "!";
        if (c.result == 200) {
            EXPECT_EQ(Final().body, expected);
        }
    }
}

TEST_F(SimpleHTTPClientTest, BodyWithoutLengthRunsUntilThePeerCloses) {
    // Sent in pieces with a pause between them: the first piece alone is not the body.
    server.Script().Send("HTTP/1.1 200 OK\r\nX-Test: close\r\n\r\nfirst ").Trickle("second third", 5).Close();
    SimpleHTTPClient_Config config = Config(Url("/close"));
    ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Final().event, SimpleHTTPClient_Event_Done);
    EXPECT_EQ(Final().body, "first second third");

    for (bool reset : {false, true}) { // a reset, or a time-out, is not an end
        rec = Recorder{};
        if (reset)
            server.Script().Send("HTTP/1.1 200 OK\r\n\r\npart").Reset();
        else
            server.Script().Send("HTTP/1.1 200 OK\r\n\r\npart").Stall();
        ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
        if (!reset) {
            ASSERT_TRUE(
                RunUntil([&] { return server.connections.size() == 2 && !server.Request(1).empty(); }));
            for (int i = 0; i < 20; i++)
                Work();
            EXPECT_TRUE(rec.finals.empty()); // still waiting for the end
            now += 10000;
        }
        ASSERT_TRUE(Finish());
        EXPECT_EQ(Final().event, SimpleHTTPClient_Event_Error);
        EXPECT_EQ(Final().result, reset ? SIMPLEHTTPCLIENT_READ_FAILED : SIMPLEHTTPCLIENT_TIMEOUT);
    }
}

TEST_F(SimpleHTTPClientTest, TlsBodyWithoutLengthNeedsACleanClose) {
    const TestCerts* certs = UseCerts();
    if (!certs) GTEST_SKIP() << "openssl could not make the test certificates";
    for (bool clean : {true, false}) {
        rec = Recorder{};
        FakeHttpServer tls;
        ASSERT_TRUE(tls.Start(certs->serverCert, certs->serverKey));
        auto& s = tls.Script().Send("HTTP/1.1 200 OK\r\n\r\nall of it");
        clean ? s.Close() : s.Truncate();
        SimpleHTTPClient_Config c = Config("https://localhost:" + std::to_string(tls.port) + "/");
        ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
        ASSERT_TRUE(FakeHttp_Run(
            tls, [&] { Work(); }, [&] { return !rec.finals.empty(); }));
        Work();
        EXPECT_EQ(Final().result, clean ? 200 : SIMPLEHTTPCLIENT_READ_FAILED);
        if (clean) {
            EXPECT_EQ(Final().body, "all of it");
        }
    }
}

TEST_F(SimpleHTTPClientTest, LengthBodyEndsAtItsLengthOrFailsWhenCut) {
    server.Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA").Stall();
    SimpleHTTPClient_Config config = Config(Url("/l"));
    ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Final().body, "hello");
    EXPECT_EQ(Final().length, 5);

    rec = Recorder{};
    server.Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nonly this").Close();
    ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Final().result, SIMPLEHTTPCLIENT_READ_FAILED);

    rec = Recorder{};
    server.Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 4").Close(); // head never completes
    ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Final().result, SIMPLEHTTPCLIENT_READ_FAILED);
}

TEST_F(SimpleHTTPClientTest, BodylessStatusesAndInterimHeadsDoNotWait) {
    struct {
        std::string reply;
        int result;
        const char* body;
    } cases[] = {
        {"HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
        {"HTTP/1.1 304 Not Modified\r\nX-Test: 1\r\n\r\n", 304, ""},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: "
         "2\r\n\r\nok",
         200, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        rec = Recorder{};
        server.Script().Send(c.reply).Stall(); // the connection stays open
        SimpleHTTPClient_Config config = Config(Url("/n"));
        ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
        ASSERT_TRUE(Finish());
        EXPECT_EQ(Final().result, c.result);
        EXPECT_EQ(Final().body, c.body);
    }
    rec = Recorder{};
    std::string many;
    for (int i = 0; i < 10; i++)
        many += "HTTP/1.1 100 Continue\r\n\r\n";
    server.Script().Send(many).Stall();
    SimpleHTTPClient_Config config = Config(Url("/n"));
    ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Final().result, SIMPLEHTTPCLIENT_INVALID_HEADER);
}

TEST_F(SimpleHTTPClientTest, PostAnsweredWithoutLengthDoesNotWaitForTheRequestSize) {
    // 201 with no length and an open connection would be close-delimited; these
    // answers frame themselves, and none waits for the 11 bytes that were posted.
    struct {
        std::function<void(FakeHttpScript&)> play;
        int result;
        const char* body;
    } cases[] = {
        {[](FakeHttpScript& s) { s.Send("HTTP/1.1 204 No Content\r\n\r\n").Stall(); }, 204, ""},
        {[](FakeHttpScript& s) { s.Send("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n").Stall(); }, 201,
         ""},
        {[](FakeHttpScript& s) { s.Send("HTTP/1.1 200 OK\r\n\r\nok").Close(); }, 200, "ok"},
    };
    for (const auto& c : cases) {
        rec = Recorder{};
        c.play(server.Script());
        SimpleHTTPClient_Config config = Config(Url("/post"));
        ASSERT_EQ(SimpleHTTPClient_POST(&config, "hello world", 11), 0);
        ASSERT_TRUE(Finish());
        EXPECT_EQ(Final().result, c.result);
        EXPECT_EQ(Final().body, c.body);
    }
}

TEST_F(SimpleHTTPClientTest, HeadAndBodyAreCapped) {
    struct {
        const char* name;
        std::function<void(FakeHttpScript&)> play;
        uint64_t maxBody;
        int result;
    } cases[] = {
        {"endless head",
         [](FakeHttpScript& s) { s.Send("HTTP/1.1 200 OK\r\n").Endless("X-Fill: aaaaaaaaaaaaaaaaaaaa\r\n"); },
         0, SIMPLEHTTPCLIENT_INVALID_HEADER},
        {"length above the default",
         [](FakeHttpScript& s) { s.Send("HTTP/1.1 200 OK\r\nContent-Length: 8388609\r\n\r\n").Stall(); }, 0,
         SIMPLEHTTPCLIENT_OUT_OF_MEMORY},
        {"length above the caller's limit",
         [](FakeHttpScript& s) { s.Send(FakeHttp_Response(200, "OK", {}, std::string(101, 'b'))); }, 100,
         SIMPLEHTTPCLIENT_OUT_OF_MEMORY},
        {"length at the caller's limit",
         [](FakeHttpScript& s) { s.Send(FakeHttp_Response(200, "OK", {}, std::string(100, 'b'))); }, 100,
         200},
        {"chunks above the limit",
         [](FakeHttpScript& s) {
             s.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                    FakeHttp_Chunked({std::string(60, 'c'), std::string(60, 'c')}));
         },
         100, SIMPLEHTTPCLIENT_OUT_OF_MEMORY},
        {"close-delimited above the limit, all with the head",
         [](FakeHttpScript& s) { s.Send("HTTP/1.1 200 OK\r\n\r\n" + std::string(20, 'd')).Close(); }, 10,
         SIMPLEHTTPCLIENT_OUT_OF_MEMORY},
        {"close-delimited above the limit",
         [](FakeHttpScript& s) { s.Send("HTTP/1.1 200 OK\r\n\r\n" + std::string(150, 'd')).Close(); }, 100,
         SIMPLEHTTPCLIENT_OUT_OF_MEMORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec = Recorder{};
        c.play(server.Script());
        SimpleHTTPClient_Config config = Config(Url("/cap"));
        config.maxBody = c.maxBody;
        ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
        ASSERT_TRUE(Finish());
        EXPECT_EQ(Final().result, c.result);
    }
}

// ---- authorization retry ------------------------------------------------------------

TEST_F(SimpleHTTPClientTest, DigestRetryMatchesAnIndependentComputation) {
    struct {
        const char* algorithm;
        int mode;
    } cases[] = {{"", 3}, {"MD5", 2}, {"SHA-256", 3}, {"SHA-256-sess", 2}, {"MD5-sess", 3}};
    size_t connection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm);
        rec = Recorder{};
        std::string challenge =
            "Digest realm=\"ormu@test\", qop=\"auth\", nonce=\"n0nce42\", opaque=\"0paque\"";
        if (*c.algorithm) challenge += std::string(", algorithm=") + c.algorithm;
        server.Script().Send(
            FakeHttp_Response(401, "Unauthorized", {{"WWW-Authenticate", challenge}}, "denied"));
        server.Script().Send(FakeHttp_Response(200, "OK", {}, "welcome"));
        SimpleHTTPClient_Config config = Config(Url("/dir/index.html?q=1"));
        config.authMode = c.mode;
        snprintf(config.username, sizeof config.username, "Mufasa");
        snprintf(config.password, sizeof config.password, "Circle Of Life");
        ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
        ASSERT_TRUE(Finish());
        EXPECT_EQ(Final().event, SimpleHTTPClient_Event_Done);
        EXPECT_EQ(Final().body, "welcome");
        EXPECT_EQ(server.Request(connection), "GET /dir/index.html?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::string retry = server.Request(connection + 1);
        std::string auth = FakeHttp_Header(retry, "Authorization");
        EXPECT_EQ(retry, "GET /dir/index.html?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + auth +
                             "\r\n\r\n");
        char cnonce[64] = "", response[80] = "";
        ASSERT_EQ(SimpleHTTPAuth_DigestParam(auth.c_str() + 7, "cnonce", cnonce, sizeof cnonce), 0);
        ASSERT_EQ(SimpleHTTPAuth_DigestParam(auth.c_str() + 7, "response", response, sizeof response), 0);
        EXPECT_EQ(strlen(cnonce), 16u);
        EXPECT_EQ(std::string(response),
                  digest_oracle::Response(*c.algorithm ? c.algorithm : "MD5", "Mufasa", "ormu@test",
                                          "Circle Of Life", "n0nce42", cnonce, "GET", "/dir/index.html?q=1"));
        EXPECT_NE(auth.find("opaque=\"0paque\""), std::string::npos);
        connection += 2;
    }
}

TEST_F(SimpleHTTPClientTest, DigestRetryWithAFixedCnonceIsExact) {
    g_TZD_Random_Source = [](void* buffer, size_t length) {
        memset(buffer, 0x0a, length);
        return 0;
    };
    const char* challenge = "Digest realm=\"r\", qop=\"auth\", nonce=\"abc\"";
    server.Script().Send(FakeHttp_Response(401, "Unauthorized", {{"WWW-Authenticate", challenge}}, ""));
    server.Script().Send(FakeHttp_Response(401, "Unauthorized", {{"WWW-Authenticate", challenge}}, "again"));
    SimpleHTTPClient_Config config = Config(Url("/x"));
    config.authMode = 3;
    snprintf(config.username, sizeof config.username, "u");
    snprintf(config.password, sizeof config.password, "p");
    ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Final().result, 401); // the second 401 is final: one retry only
    EXPECT_EQ(Final().body, "again");
    EXPECT_EQ(server.connections.size(), 2u);
    char expected[700];
    ASSERT_EQ(SimpleHTTPAuth_BuildDigestEx("u", "p", "GET", "/x", challenge, 1, "0a0a0a0a0a0a0a0a", expected,
                                           sizeof expected),
              0);
    EXPECT_EQ(FakeHttp_Header(server.Request(1), "Authorization"), expected);
}

TEST_F(SimpleHTTPClientTest, BasicIsSentAtOnceAndOnceMoreOn401) {
    server.Script().Send(
        FakeHttp_Response(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"x\""}}, ""));
    server.Script().Send(FakeHttp_Response(200, "OK", {}, "in"));
    SimpleHTTPClient_Config config = Config(Url("/b"));
    config.authMode = 1;
    snprintf(config.username, sizeof config.username, "user");
    snprintf(config.password, sizeof config.password, "pass");
    ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Final().body, "in");
    EXPECT_EQ(FakeHttp_Header(server.Request(0), "Authorization"), "Basic dXNlcjpwYXNz");
    EXPECT_EQ(FakeHttp_Header(server.Request(1), "Authorization"), "Basic dXNlcjpwYXNz");

    // mode 3 with a Basic challenge answers Basic; without credentials a 401 is final
    rec = Recorder{};
    server.Script().Send(
        FakeHttp_Response(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"x\""}}, ""));
    server.Script().Send(FakeHttp_Response(200, "OK", {}, "in"));
    config.authMode = 3;
    ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Final().result, 200);
    EXPECT_EQ(FakeHttp_Header(server.Request(2), "Authorization"), "");
    EXPECT_EQ(FakeHttp_Header(server.Request(3), "Authorization"), "Basic dXNlcjpwYXNz");

    rec = Recorder{};
    server.Script().Send(
        FakeHttp_Response(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"x\""}}, ""));
    config.username[0] = 0;
    ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Final().result, 401);
    EXPECT_EQ(server.connections.size(), 5u);
}

TEST_F(SimpleHTTPClientTest, UnsupportedDigestAlgorithmEndsWithInvalidHeader) {
    server.Script().Send(FakeHttp_Response(
        401, "Unauthorized",
        {{"WWW-Authenticate", "Digest realm=\"r\", qop=auth, nonce=\"n\", algorithm=SHA-512-256"}}, ""));
    SimpleHTTPClient_Config config = Config(Url("/x"));
    config.authMode = 2;
    snprintf(config.username, sizeof config.username, "u");
    ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Final().result, SIMPLEHTTPCLIENT_INVALID_HEADER);
    EXPECT_EQ(server.connections.size(), 1u); // no retry with a wrong hash
}

// ---- downloads --------------------------------------------------------------------

TEST_F(SimpleHTTPClientTest, DownloadsReachTheTargetOnlyWhenComplete) {
    std::string body(30000, 0);
    for (size_t i = 0; i < body.size(); i++)
        body[i] = char(i * 7);
    uint8_t good[16], bad[16] = {1};
    Md5Of(body, good);
    std::string target = dir + "/fw.bin";

    struct {
        const char* name;
        std::function<void(FakeHttpScript&)> play;
        const uint8_t* md5;
        int result;
    } cases[] = {
        {"2xx and a matching digest",
         [&](FakeHttpScript& s) { s.Send(FakeHttp_Response(200, "OK", {}, body)); }, good, 200},
        {"chunked and a matching digest",
         [&](FakeHttpScript& s) {
             s.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                    FakeHttp_Chunked({body.substr(0, 12345), body.substr(12345)}));
         },
         good, 200},
        {"digest mismatch", [&](FakeHttpScript& s) { s.Send(FakeHttp_Response(200, "OK", {}, body)); }, bad,
         11},
        {"not found", [&](FakeHttpScript& s) { s.Send(FakeHttp_Response(404, "Not Found", {}, "nope")); },
         good, 404},
        {"cut short",
         [&](FakeHttpScript& s) {
             s.Send("HTTP/1.1 200 OK\r\nContent-Length: 30000\r\n\r\n" + body.substr(0, 20000)).Close();
         },
         nullptr, 4},
        {"stalled",
         [&](FakeHttpScript& s) {
             s.Send("HTTP/1.1 200 OK\r\nContent-Length: 30000\r\n\r\n" + body.substr(0, 20000)).Stall();
         },
         nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec = Recorder{};
        TestPeer_WriteFile(target, "old firmware");
        c.play(server.Script());
        SimpleHTTPClient_Config config = Config(Url("/fw.bin"));
        snprintf(config.file, sizeof config.file, "%s", target.c_str());
        if (c.md5) memcpy(config.md5, c.md5, 16);
        ASSERT_EQ(SimpleHTTPClient_DOWNLOAD(&config), 0);
        if (c.result == 1) {
            ASSERT_TRUE(RunUntil([&] { return rec.lastMoved == 20000; }));
            EXPECT_TRUE(Exists(target + ".part"));
            now += 10000;
        }
        ASSERT_TRUE(Finish());
        EXPECT_EQ(Final().result, c.result);
        EXPECT_FALSE(Exists(target + ".part"));
        EXPECT_EQ(ReadAll(target), c.result == 200 ? body : "old firmware");
    }
}

TEST_F(SimpleHTTPClientTest, DownloadWithoutDigestAndWithLimits) {
    std::string target = dir + "/list.json";
    server.Script().Send(FakeHttp_Response(200, "OK", {}, "[1,2,3]"));
    SimpleHTTPClient_Config config = Config(Url("/list.json"));
    snprintf(config.file, sizeof config.file, "%s", target.c_str());
    ASSERT_EQ(SimpleHTTPClient_DOWNLOAD(&config), 0); // all-zero digest: no check
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Final().result, 200);
    EXPECT_EQ(Final().body, "");
    EXPECT_EQ(ReadAll(target), "[1,2,3]");

    rec = Recorder{};
    server.Script().Send(FakeHttp_Response(200, "OK", {}, std::string(64, 'x'))).Stall();
    config.maxBody = 63;
    ASSERT_EQ(SimpleHTTPClient_DOWNLOAD(&config), 0);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Final().result, SIMPLEHTTPCLIENT_SAVE_FAILED);
    EXPECT_EQ(ReadAll(target), "[1,2,3]");

    rec = Recorder{};
    server.Script().Send(FakeHttp_Response(200, "OK", {}, "x"));
    config.maxBody = 0;
    snprintf(config.file, sizeof config.file, "%s/no/such/folder/f", dir.c_str());
    ASSERT_EQ(SimpleHTTPClient_DOWNLOAD(&config), 0);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Final().result, SIMPLEHTTPCLIENT_SAVE_FAILED);
}

TEST_F(SimpleHTTPClientTest, FailedFileWriteRemovesThePart) {
    std::string target = dir + "/w.bin";
    server.Script().Send(FakeHttp_Response(200, "OK", {}, std::string(25000, 'q')));
    static int writes;
    writes = 0;
    g_File_Platform.fwrite = [](const void* d, size_t s, size_t n, FILE* f) -> size_t {
        if (++writes == 2) return 0;
        return fwrite(d, s, n, f);
    };
    SimpleHTTPClient_Config config = Config(Url("/w.bin"));
    snprintf(config.file, sizeof config.file, "%s", target.c_str());
    ASSERT_EQ(SimpleHTTPClient_DOWNLOAD(&config), 0);
    ASSERT_TRUE(Finish());
    g_File_Platform = {};
    EXPECT_EQ(Final().result, SIMPLEHTTPCLIENT_SAVE_FAILED);
    EXPECT_FALSE(Exists(target));
    EXPECT_FALSE(Exists(target + ".part"));
}

TEST_F(SimpleHTTPClientTest, FailedDownloadOfTheServerKeyLeavesNoPart) {
    std::string target = dir + "/" + FILE_PROTECTED_KEY_PREFIX + ".public";
    server.Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n-----BEGIN").Close();
    SimpleHTTPClient_Config config = Config(Url("/certs/key.public"));
    snprintf(config.file, sizeof config.file, "%s", target.c_str());
    ASSERT_EQ(SimpleHTTPClient_DOWNLOAD(&config), 0);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Final().result, SIMPLEHTTPCLIENT_READ_FAILED);
    EXPECT_FALSE(Exists(target + ".part"));
    EXPECT_FALSE(Exists(target));
}

// ---- uploads ------------------------------------------------------------------------

TEST_F(SimpleHTTPClientTest, UploadOfAFileThatShrinksFails) {
    std::string path = dir + "/big.bin";
    TestPeer_WriteFile(path, std::string(30000, 'u'));
    server.Script().Stall();
    ASSERT_EQ(SimpleHTTPClient_UPLOAD(Url("/u").c_str(), path.c_str(), 5000, OnEvent, &rec), 0);
    ASSERT_TRUE(RunUntil([&] { return rec.progress > 0; })); // the first chunk went out
    truncate(path.c_str(), 100);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Final().result, SIMPLEHTTPCLIENT_WRITE_FAILED);
}

// ---- secrets in URLs ---------------------------------------------------------------

TEST_F(SimpleHTTPClientTest, KeysInUrlsStayOutOfLogsAndTaskNames) {
    Test_LogCapture log;
    server.Script().Send(FakeHttp_Response(500, "Internal Server Error", {}, ""));
    SimpleHTTPClient_Config config = Config(Url("/file?id=7&key=0123456789abcdef"));
    ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
    auto* task = static_cast<StateMachineTask*>(g_StateMachineWorker.tasks.head->item);
    EXPECT_EQ(std::string(task->name.buffer), "SimpleHTTPClient/" + Url("/file?id=7&key=***"));
    ASSERT_TRUE(Finish());
    config.authMode = 1;
    snprintf(config.username, sizeof config.username, "u");
    snprintf(config.password, sizeof config.password, "hunter2");
    snprintf(config.url, sizeof config.url, "http://u:hunter2@127.0.0.1:1/?key=0123456789abcdef");
    rec = Recorder{};
    ASSERT_EQ(SimpleHTTPClient_GET(&config), 0);
    ASSERT_TRUE(Finish());
    EXPECT_NE(log.text.find("key=***"), std::string::npos) << log.text;
    EXPECT_EQ(log.text.find("0123456789abcdef"), std::string::npos) << log.text;
    EXPECT_EQ(log.text.find("hunter2"), std::string::npos) << log.text;
}

} // namespace
