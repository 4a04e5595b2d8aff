// vesk client: items and their life time, the service's replies, the upload
// URL, uploads and downloads against a local HTTP(S) server, bounded retries,
// and keys kept out of log lines and task names.
#include "AuthRig.h"

#include "Libs/md5.h"
#include "core/NLog.h"
#include "net/yuarel.h"
#include "wcom/veskClient.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace authrig;

namespace {

std::string Key(uint8_t first) {
    std::string key(16, 0);
    for (int i = 0; i < 16; i++)
        key[i] = (char)(first + i);
    return key;
}

std::string ReplyBody(int8_t status, const char* url, const std::string& readKey,
                      const std::string& writeKey) {
    std::string body = {1, (char)status};
    if (url) body += std::string(url) + '\0';
    body += readKey + writeKey;
    return body;
}

bool AnyTaskNameHas(const std::string& needle) {
    for (LinkedList* list : {&g_StateMachineWorker.tasks, &g_StateMachineWorker.prio})
        for (LinkedList_Node* n = list->head; n; n = n->next) {
            auto* task = (StateMachineTask*)n->item;
            if (task->name.buffer && std::string(task->name.buffer).find(needle) != std::string::npos)
                return true;
        }
    return false;
}

int HttpTasks() {
    int n = 0;
    for (LinkedList_Node* node = g_StateMachineWorker.tasks.head; node; node = node->next) {
        auto* task = (StateMachineTask*)node->item;
        if (!task->deleted && task->name.buffer && strncmp(task->name.buffer, "SimpleHTTPClient", 16) == 0)
            n++;
    }
    return n;
}

Options NoCloud() {
    Options options;
    options.cloud = false;
    return options;
}

// ---- items ----

TEST(veskClient, SizeLimitAndQueueBound) {
    Rig rig(NoCloud());
    FileTest_Write(rig.Path("exact"), "");
    ASSERT_EQ(truncate(rig.Path("exact").c_str(), veskClientFile_MAX_SIZE), 0);
    FileTest_Write(rig.Path("over"), "");
    ASSERT_EQ(truncate(rig.Path("over").c_str(), veskClientFile_MAX_SIZE + 1), 0);
    veskClientFile* exact = nullptr;
    veskClientFile* over = nullptr;
    ASSERT_EQ(veskClient_OpenFile("exact", &exact), 0);
    EXPECT_EQ(exact->size, veskClientFile_MAX_SIZE);
    EXPECT_EQ(veskClientFile_GetState(exact), veskClientFile_State_Send);
    EXPECT_EQ(veskClient_OpenFile("over", &over), -1);
    EXPECT_EQ(over, nullptr);
    EXPECT_EQ(g_VeskClient->queue.count, 1);
    EXPECT_EQ(veskClient_GetFile("over", nullptr), 1) << "nothing of it stays queued";

    std::vector<veskClientFile*> handles(1001, nullptr);
    for (int i = 1; i < 1001; i++)
        ASSERT_EQ(veskClient_OpenFileForReceive(("f" + std::to_string(i)).c_str(), "http://127.0.0.1/x",
                                                &handles[i]),
                  0);
    EXPECT_EQ(g_VeskClient->queue.count, 1001);
    veskClientFile* refused = nullptr;
    EXPECT_EQ(veskClient_OpenFileForReceive("one-more", "http://127.0.0.1/x", &refused), -1);
    EXPECT_EQ(veskClient_OpenFileForReceive(nullptr, "http://127.0.0.1/x", &refused), -2);
    EXPECT_EQ(g_VeskClient->queue.count, 1001);
    for (int i = 1; i < 1001; i++) {
        veskClientFile* item = handles[i];
        veskClient_CloseFile(&handles[i]);
        veskClient_DequeueFile(item);
        veskClientFile_DisposePtr(&item);
    }
    veskClient_CloseFile(&exact);
}

TEST(veskClient, SharedItemLivesTenSecondsAfterItsLastHolderUnlessATransferRuns) {
    Test_LogCapture log;
    Rig rig(NoCloud());
    FileTest_Write(rig.Path("file"), "content");
    veskClientFile* a = nullptr;
    veskClientFile* b = nullptr;
    ASSERT_EQ(veskClient_OpenFile("file", &a), 0);
    ASSERT_EQ(veskClient_OpenFile("file", &b), 0);
    EXPECT_EQ(a, b);
    veskClient_CloseFile(&a);
    EXPECT_EQ(a, nullptr);
    rig.Run(30000, 100);
    ASSERT_EQ(g_VeskClient->queue.count, 1) << "one holder keeps it";
    veskClientFile* item = b;
    veskClient_CloseFile(&b);
    rig.Run(9000, 100);
    EXPECT_EQ(g_VeskClient->queue.count, 1);
    rig.Run(2000, 100);
    EXPECT_EQ(g_VeskClient->queue.count, 0);

    // Running: pushed forward 10 s at a time, never freed.
    ASSERT_EQ(veskClient_OpenFile("file", &a), 0);
    item = a;
    veskClient_CloseFile(&a);
    item->state = veskClientFile_State_Sending;
    rig.Run(35000, 100);
    EXPECT_EQ(g_VeskClient->queue.count, 1);
    size_t pushes = 0;
    for (size_t at = 0;
         (at = log.text.find("Pushed veskFile timeout 10 seconds forward!", at)) != std::string::npos; at++)
        pushes++;
    EXPECT_EQ(pushes, 3u);
    item->state = veskClientFile_State_Done;
    rig.Run(11000, 100);
    EXPECT_EQ(g_VeskClient->queue.count, 0);
}

TEST(veskClient, RepliesOfTheService) {
    Test_LogCapture log;
    Rig rig(NoCloud());
    FileTest_Write(rig.Path("file"), "content");
    veskClientFile* item = nullptr;
    ASSERT_EQ(veskClient_OpenFile("file", &item), 0);
    const std::string readKey = Key(0x10), writeKey = Key(0x40);
    auto answer = [&](const std::string& body, bool encrypted = true) {
        item->state = veskClientFile_State_SendRequested;
        Reply reply(body, encrypted);
        return veskClientFile_req_callback(item, ComMessage_Event_RESPONSE, nullptr, &reply.m, nullptr);
    };

    // 01 01: held already; done without any HTTP request; GetURL gives the read key.
    EXPECT_EQ(answer(ReplyBody(1, "http://store.test/f/abc", readKey, "")), 1);
    EXPECT_EQ(item->state, veskClientFile_State_SendNotNeeded);
    rig.Run(100);
    EXPECT_EQ(item->state, veskClientFile_State_Done);
    EXPECT_EQ(HttpTasks(), 0);
    EXPECT_EQ(std::string(veskClientFile_GetURL(item, 0)),
              "http://store.test/f/abc?key=" + Hex((const uint8_t*)readKey.data(), 16));

    // 01 00 with both keys: accepted.
    EXPECT_EQ(answer(ReplyBody(0, "http://store.test/f/abc", readKey, writeKey)), 1);
    EXPECT_EQ(item->state, veskClientFile_State_SendAccepted);

    struct Row {
        const char* name;
        std::string body;
        bool encrypted;
        const char* logLine;
    };
    std::vector<Row> rows = {
        {"error code 5", ReplyBody(5, "u", "", ""), true,
         "Failed to request a veskTransfer! Server returned errorcode: 5"},
        {"no URL", std::string("\1\0", 2), true, "Failed to read url from veskServer response!"},
        {"no read key", ReplyBody(0, "http://s/x", readKey.substr(0, 5), ""), true,
         "Failed to read readKey from veskServer response!"},
        {"no write key", ReplyBody(0, "http://s/x", readKey, ""), true,
         "Failed to read writeKey from veskServer response!"},
        {"version 2", std::string("\2\0", 2), true, nullptr},
        {"in the clear", ReplyBody(0, "http://evil.test/x", readKey, writeKey), false,
         "did not arrive encrypted"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        item->failures = 0;
        EXPECT_EQ(answer(row.body, row.encrypted), 1);
        EXPECT_EQ(item->state, veskClientFile_State_Failed);
        if (row.logLine) {
            EXPECT_TRUE(log.contains(row.logLine));
        }
    }
    EXPECT_NE(std::string(item->remoteURL.buffer), "http://evil.test/x");

    // A failure waits 5000 ms, then asks again.
    item->failures = 0;
    answer(ReplyBody(5, "u", "", ""));
    rig.Run(200);
    EXPECT_EQ(item->state, veskClientFile_State_Restart);
    rig.Run(4700);
    EXPECT_EQ(item->state, veskClientFile_State_Restart);
    rig.Run(300);
    EXPECT_EQ(item->state, veskClientFile_State_Send);

    // Retries are bounded: after the last one the item ends in "Error".
    item->failures = 0;
    for (uint32_t i = 0; i < veskClientFile_RETRIES; i++) {
        answer(ReplyBody(5, "u", "", ""));
        EXPECT_EQ(item->state, veskClientFile_State_Failed);
    }
    answer(ReplyBody(5, "u", "", ""));
    EXPECT_EQ(item->state, veskClientFile_State_Error);
    EXPECT_TRUE(log.contains("giving up after 4 attempts"));

    // No reply at all: a new request, also bounded.
    veskClientFile_Send(item);
    for (uint32_t i = 0; i <= veskClientFile_RETRIES; i++) {
        item->state = veskClientFile_State_SendRequested;
        veskClientFile_req_callback(item, ComMessage_Event_TIMEOUT, nullptr, nullptr, nullptr);
        rig.Run(20);
    }
    EXPECT_EQ(item->state, veskClientFile_State_Error);
    veskClient_CloseFile(&item);
}

TEST(veskClient, UploadURLKeepsSchemeHostPortAndPath) {
    const std::string key = Key(0xA0);
    const std::string hex = Hex((const uint8_t*)key.data(), 16);
    struct Row {
        const char* given;
        const char* expected; // null: refused
    };
    const Row rows[] = {
        {"http://store.test/put/abc", "http://store.test/put/abc"},
        {"https://store.test/put/abc", "https://store.test/put/abc"},
        {"https://store.test:8443/put/abc?x=1&key=old", "https://store.test:8443/put/abc"},
        {"http://store.test:8080/a", "http://store.test:8080/a"},
        {"http://store.test:80/a", "http://store.test/a"},
        {"https://store.test:443/a", "https://store.test/a"},
        {"https://store.test", "https://store.test/"},
        {"ftp://store.test/a", nullptr},
        {"store.test/a", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        char out[veskClientFile_URL_MAX];
        int rc = veskClientFile_UploadURL(row.given, (const uint8_t*)key.data(), out, sizeof out);
        if (!row.expected) {
            EXPECT_LT(rc, 0);
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(std::string(out), std::string(row.expected) + "?key=" + hex);
    }
    std::string longUrl = "http://store.test/" + std::string(2100, 'a');
    char out[veskClientFile_URL_MAX];
    EXPECT_EQ(veskClientFile_UploadURL(longUrl.c_str(), (const uint8_t*)key.data(), out, sizeof out), -2);
}

// ---- against the stand-in and a local HTTP(S) server ----

class veskClientTransfer : public ::testing::Test {
  protected:
    void Start(bool tls) {
        if (tls) {
            certs = Certs();
            ASSERT_NE(certs, nullptr);
            ASSERT_TRUE(http.Start(certs->serverCert, certs->serverKey));
        } else {
            ASSERT_TRUE(http.Start());
        }
        storage = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(http.port) + "/put/";
        rig = std::make_unique<Rig>(Options{}, storage.c_str());
        rig->http = &http;
        if (tls)
            jansson_object_set_new(g_OrmuCore.config, "tls",
                                   jansson_pack("{s:s}", "ca_bundle", certs->caCert.c_str()));
        content = std::string(3000, 'v') + "end";
        FileTest_Write(rig->Path("bundle.bin"), content);
        MD5_Hash(content.data(), content.size(), digest);
    }
    void SetUp() override { ORMU_REQUIRE_NETNS(); }
    void TearDown() override {
        if (rig) rig->Run(25000, 100);
        rig.reset();
    }
    bool WaitState(veskClientFile* item, int32_t state, uint64_t ms = 20000) {
        return rig->RunUntil([&] { return item->state == state; }, ms);
    }
    const TestCerts* certs = nullptr;
    FakeHttpServer http;
    std::unique_ptr<Rig> rig;
    std::string storage, content;
    uint8_t digest[16];
};

TEST_F(veskClientTransfer, UploadAnnouncesThenPutsWithTheWriteKeyAndKeepsItOutOfTheLog) {
    Start(false);
    Test_LogCapture log;
    http.Script().Send(FakeHttp_Response(201, "Created", {}, ""));
    veskClientFile* item = nullptr;
    ASSERT_EQ(veskClient_OpenFile("bundle.bin", &item), 0);
    ASSERT_TRUE(rig->RunUntil([&] { return item->state == veskClientFile_State_Sending; }, 30000));
    std::string writeHex = Hex(item->writeKey, 16), readHex = Hex(item->readKey, 16);
    EXPECT_FALSE(AnyTaskNameHas(writeHex)) << "the PUT's task name";
    ASSERT_TRUE(WaitState(item, veskClientFile_State_Done));

    // "req": 1, size, 1, MD5, path; through the encrypted session.
    auto reqs = rig->Of("req");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(reqs[0].encrypted);
    std::string expected = std::string("\1", 1) + std::string("\0\0\x0b\xbb", 4) + "\1" +
                           std::string((const char*)digest, 16) + "bundle.bin" + std::string(1, '\0');
    EXPECT_EQ(std::string(reqs[0].body.begin(), reqs[0].body.end()), expected);

    // The PUT: to the storage's path with ?key=<write key>, the file as its body.
    ASSERT_EQ(http.connections.size(), 1u);
    std::string request = http.Request(0);
    EXPECT_EQ(request.rfind("PUT /put/" + Hex(digest, 16) + "?key=" + writeHex + " HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(request.substr(request.size() - content.size()), content);
    EXPECT_FLOAT_EQ(item->progress, 100.0f);

    EXPECT_EQ(log.text.find(writeHex), std::string::npos);
    EXPECT_EQ(log.text.find(readHex), std::string::npos);
    EXPECT_TRUE(log.contains("key=***"));

    // The same file once the storage holds it: status 1, no HTTP at all.
    CloudsimAuth_MarkStored(&rig->server, digest);
    veskClientFile* again = item;
    veskClientFile_Send(again);
    ASSERT_TRUE(WaitState(again, veskClientFile_State_Done, 10000));
    EXPECT_EQ(rig->Of("req").size(), 2u);
    EXPECT_EQ(http.connections.size(), 1u);
    veskClient_CloseFile(&item);
}

TEST_F(veskClientTransfer, UploadRunsWithDebugLoggingOff) {
    // The controller logs from INF up: nothing the client does may hang on a debug line.
    struct Level {
        Level() { NLog_SetGlobalLevel(NLOG_INF); }
        ~Level() { NLog_SetGlobalLevel(0); }
    } level;
    Start(false);
    http.Script().Send(FakeHttp_Response(201, "Created", {}, ""));
    veskClientFile* item = nullptr;
    ASSERT_EQ(veskClient_OpenFile("bundle.bin", &item), 0);
    EXPECT_EQ(item->state, veskClientFile_State_Send);
    ASSERT_TRUE(WaitState(item, veskClientFile_State_Done, 30000));
    EXPECT_EQ(rig->Of("req").size(), 1u);
    EXPECT_TRUE(rig->Of("req")[0].encrypted);
    veskClient_CloseFile(&item);
}

TEST_F(veskClientTransfer, HttpsStaysHttpsWithCertificateChecks) {
    Start(true);
    http.Script().Send(FakeHttp_Response(200, "OK", {}, ""));
    veskClientFile* item = nullptr;
    ASSERT_EQ(veskClient_OpenFile("bundle.bin", &item), 0);
    ASSERT_TRUE(WaitState(item, veskClientFile_State_Done, 30000));
    ASSERT_EQ(http.connections.size(), 1u);
    EXPECT_EQ(http.Request(0).rfind("PUT /put/" + Hex(digest, 16) + "?key=", 0), 0u)
        << "read by the TLS server";

    // A CA that does not vouch for the server: no transfer; the item ends in "Error".
    jansson_object_set_new(g_OrmuCore.config, "tls",
                           jansson_pack("{s:s}", "ca_bundle", certs->unknownCaCert.c_str()));
    veskClientFile_Send(item);
    ASSERT_TRUE(WaitState(item, veskClientFile_State_Error, 200000));
    EXPECT_EQ(rig->Of("req").size(), 2u + veskClientFile_RETRIES);
    for (size_t i = 1; i < http.connections.size(); i++)
        EXPECT_EQ(http.Request(i).find("PUT"), std::string::npos);
    veskClient_CloseFile(&item);
}

TEST_F(veskClientTransfer, ServerErrorsAreRetriedABoundedNumberOfTimesClientErrorsNever) {
    Start(false);
    for (uint32_t i = 0; i <= veskClientFile_RETRIES; i++)
        http.Script().Send(FakeHttp_Response(500, "Internal Server Error", {}, "later"));
    veskClientFile* item = nullptr;
    ASSERT_EQ(veskClient_OpenFile("bundle.bin", &item), 0);
    ASSERT_TRUE(WaitState(item, veskClientFile_State_Error, 120000));
    EXPECT_EQ(http.connections.size(), 1u + veskClientFile_RETRIES);
    EXPECT_EQ(rig->Of("req").size(), 1u + veskClientFile_RETRIES);

    http.Script().Send(FakeHttp_Response(403, "Forbidden", {}, "spent key"));
    veskClientFile_Send(item);
    ASSERT_TRUE(WaitState(item, veskClientFile_State_Error, 30000));
    rig->Run(20000, 100);
    EXPECT_EQ(http.connections.size(), 2u + veskClientFile_RETRIES) << "no retry after a 4xx";
    veskClient_CloseFile(&item);
}

TEST_F(veskClientTransfer, DownloadsLandWholeOrNotAtAll) {
    Start(false);
    Test_LogCapture log;
    const std::string body(5000, 'd');
    std::string url = "http://127.0.0.1:" + std::to_string(http.port) + "/get/file?key=0123456789abcdef";
    http.Script().Send(FakeHttp_Response(200, "OK", {}, body));
    veskClientFile* item = nullptr;
    ASSERT_EQ(veskClient_OpenFileForReceive("incoming.bin", url.c_str(), &item), 0);
    ASSERT_TRUE(WaitState(item, veskClientFile_State_Done));
    EXPECT_EQ(FileTest_Read(rig->Path("incoming.bin")), body);
    EXPECT_EQ(http.Request(0).rfind("GET /get/file?key=0123456789abcdef HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(log.text.find("0123456789abcdef"), std::string::npos);
    veskClient_CloseFile(&item);

    // Cut off in the middle of the body, every time: nothing lands, and the item gives up.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n";
    for (uint32_t i = 0; i <= veskClientFile_RETRIES; i++)
        http.Script().Send(head + body.substr(0, 2000)).Close();
    ASSERT_EQ(veskClient_OpenFileForReceive("broken.bin", url.c_str(), &item), 0);
    ASSERT_TRUE(WaitState(item, veskClientFile_State_Error, 120000));
    EXPECT_FALSE(FileTest_Exists(rig->Path("broken.bin")));
    EXPECT_FALSE(FileTest_Exists(rig->Path("broken.bin.part")));
    EXPECT_EQ(http.connections.size(), 2u + veskClientFile_RETRIES);
    veskClient_CloseFile(&item);
}

} // namespace
