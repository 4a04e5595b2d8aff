// Small HTTP client against the scriptable server on 127.0.0.1: request
// bytes, status lines, bodies by length and by end of connection, the
// callback sequence, time-outs on injected time, reuse, disposal from the
// callback, header rules, TLS for https hosts and for credentials.
#include "TestSupport.h"

#include <string>
#include <vector>

#include "FakeHttpServer.h"
#include "TestCerts.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "net/wHTTPClient.h"

namespace {

// Steps the HTTP client's task by hand against a scripted server. A test scripts the answer,
// starts a GET or POST and steps until OnEvent has stored a final status in a Record, then
// compares the record, the client's state and the bytes the server received. The fixture's steps
// see the monotonic clock plus `skew`, so a deadline can be reached without waiting for it.
// Dispose leaves the freeing to a later step, which is why a step follows it and the task pointer
// is held apart from the client.
struct Record {
    std::vector<int> statuses;
    int statusCode = 0;
    std::string body;
    std::string contentType;
    float progress = 0;
    int answer = 0; // returned for statuses 2 and 3
};

// Copies the code, body and content type at the final callback, so that the checks do not depend
// on what the client keeps afterwards. For statuses below RESPONSE it returns 0 whatever `answer`
// holds, so a test can ask for disposal only at the end.
int OnEvent(wHTTPClient* client, int status, void* user) {
    auto* r = static_cast<Record*>(user);
    r->statuses.push_back(status);
    r->progress = client->progress;
    if (status == wHTTPClient_STATUS_RESPONSE) {
        r->statusCode = client->statusCode;
        r->body.assign(client->body.buffer, client->body.length);
        const char* type = wHTTPClient_GetResponseHeader(client, "content-type");
        r->contentType = type ? type : "";
    }
    return status >= wHTTPClient_STATUS_RESPONSE ? r->answer : 0;
}

// Looks at the last status only. With sent as 0, progress as 1, response as 2 and time-out as 3, a
// record of {0, 1, 1} is still running and {0, 1, 1, 2} has ended.
bool Ended(const Record& r) {
    return !r.statuses.empty() && r.statuses.back() >= wHTTPClient_STATUS_RESPONSE;
}

struct WHTTPClient : ::testing::Test {
    FakeHttpServer server;
    wHTTPClient* client = nullptr;
    StateMachineTask* task = nullptr;
    uint64_t skew = 0; // ms added to the clock the task step sees
    Record record;

    void SetUp() override {
        ORMU_REQUIRE_NETNS();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_TRUE(server.Start());
        ASSERT_EQ(wHTTPClient_Initialize("127.0.0.1", server.port, &client), 0);
        // Step reads the task after the client may have been freed, so the pointer cannot be
        // fetched through the client each time.
        task = client->task;
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a skipped or failed SetUp too, so the client may never
        // have been made. It is also null when a step has already freed it.
        if (client) {
            wHTTPClient_Dispose(client);
            // This step does the freeing and has to run before the worker is disposed.
            Step();
        }
        StateMachineWorker_Dispose();
    }
    // `skew` is unsigned. If a target time lies before the clock, the difference wraps, and adding
    // the clock here wraps it back to the target.
    uint64_t Now() const { return SystemMonotonicMS() + skew; }
    void Step() {
        wHTTPClient_Work(task, Now());
        // An empty context is the sign that the step freed the client. Clearing the pointer keeps
        // TearDown from disposing it a second time.
        if (task->context == nullptr) client = nullptr; // freed
    }
    bool Run(const std::function<bool()>& done, int timeoutMs = 5000) {
        return FakeHttp_Run(
            server, [&] { Step(); }, done, timeoutMs);
    }
    bool RunToEnd() {
        return Run([&] { return Ended(record); });
    }
};

TEST_F(WHTTPClient, GetSendsItsHeadersInOrderAndDeliversTheResponse) {
    server.Script().Send(FakeHttp_Response(200, "OK", {{"Content-Type", "application/json"}}, "{\"a\":1}"));
    ASSERT_EQ(wHTTPClient_GET(client, "/api/v1/x?y=1", OnEvent, 5, &record), 0);
    // The call only starts the request; connecting, sending and receiving happen in the steps that
    // follow.
    EXPECT_EQ(client->state, wHTTPClient_STATE_CONNECTING);
    EXPECT_EQ(wHTTPClient_GET(client, "/other", OnEvent, 5, &record), 1); // under way: nothing changes
    EXPECT_EQ(wHTTPClient_POST(client, "/other", "x", OnEvent, 5, &record), 1);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(server.Request(0), "GET /api/v1/x?y=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "User-Agent: OrmuCore wHTTPClient\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(record.statuses.front(), wHTTPClient_STATUS_SENT);
    EXPECT_EQ(record.statuses.back(), wHTTPClient_STATUS_RESPONSE);
    EXPECT_EQ(record.statusCode, 200);
    EXPECT_EQ(record.body, "{\"a\":1}");
    EXPECT_EQ(record.contentType, "application/json");
    EXPECT_EQ(client->state, wHTTPClient_STATE_IDLE);
    EXPECT_EQ(client->tcp->socket, nullptr); // the connection is closed after the response
}

// Each row: what the server sends (then it stays silent unless it closes),
// the callback's last status, status code and body.
TEST_F(WHTTPClient, ResponseForms) {
    // 20000 bytes with no line end, above the 16384 that the row for an oversized head has to
    // pass.
    const std::string big(20000, 'h');
    // A status of 2 is a delivered response and 3 a failed one. -1 is no client status but marks
    // the row that must not end by itself. Code and body are compared only for status 2, so the
    // other rows hold 0 and "". The row with the zero byte gives its length, 47, because a string
    // built from the bare literal would stop at that byte. 4194305 is 4 MiB plus one.
    struct Row {
        const char* what;
        std::string response;
        bool close;
        int status;
        int code;
        std::string body;
    } rows[] = {
        {"Content-Length 0, head ends the bytes", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, 2,
         200, ""},
        {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", false, 2, 0, "ok"},
        {"code not a number", "HTTP/1.1 abc Bad\r\nContent-Length: 1\r\n\r\nx", false, 2, -100, "x"},
        {"error status delivered", FakeHttp_Response(404, "Not Found", {}, "gone"), false, 2, 404, "gone"},
        {"extra bytes beyond the length are kept", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcd", false,
         2, 200, "abcd"},
        {"length in lower case", "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabc", false, 2, 200, "abc"},
        {"no length: read to the end", "HTTP/1.1 200 OK\r\n\r\nhello world", true, 2, 200, "hello world"},
        {"no length and no end", "HTTP/1.1 200 OK\r\n\r\nhello", false, -1, 0, ""},
        {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", false, 2, 204, ""},
        {"interim 100 first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nhi", false, 2, 201,
         "hi"},
        {"closed short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n123456", true, 3, 0, ""},
        {"closed inside the head", "HTTP/1.1 200 OK\r\nContent-Le", true, 3, 0, ""},
        {"chunked is not decoded",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", false, 3, 0, ""},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false, 3, 0, ""},
        {"length above the body limit", "HTTP/1.1 200 OK\r\nContent-Length: 4194305\r\n\r\n", false, 3, 0,
         ""},
        {"head above 16 KiB", "HTTP/1.1 200 OK\r\nX: " + big, false, 3, 0, ""},
        // A zero byte once stopped the line walk on itself: the process hung.
        {"zero byte in the head", std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\nContent-Length: 1\r\n\r\nx", 47),
         false, 3, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The record is new for each row but the client is the same, so each row also shows that
        // the client can be used again after the outcome before it.
        record = Record{};
        auto& script = server.Script().Send(row.response);
        // With Stall the connection stays open, so the client must find the end from the bytes
        // alone. With Close the end of the connection is part of the case: it completes a body
        // without a length, but fails one that got 6 of its 10 bytes.
        if (row.close)
            script.Close();
        else
            script.Stall();
        ASSERT_EQ(wHTTPClient_GET(client, "/", OnEvent, 30, &record), 0);
        // The row marked -1 is expected to use up its whole wait, so it gets 300 ms instead of 5
        // seconds.
        bool ended = Run([&] { return Ended(record); }, row.status < 0 ? 300 : 5000);
        if (row.status < 0) {
            EXPECT_FALSE(ended); // waits for more until its deadline
            EXPECT_EQ(client->state, wHTTPClient_STATE_RECEIVING_BODY);
            // The deadline is in seconds and the clock in milliseconds. This puts Now() at the
            // deadline: the first step moves the client to its time-out state and the second calls
            // back.
            skew = (uint64_t)client->deadline * 1000 - SystemMonotonicMS();
            Step();
            Step();
            // Back to real time, or the next row's request would start on a shifted clock.
            skew = 0;
            ASSERT_FALSE(record.statuses.empty());
            EXPECT_EQ(record.statuses.back(), wHTTPClient_STATUS_TIMEOUT);
            continue;
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(record.statuses.back(), row.status);
        if (row.status == 2) {
            EXPECT_EQ(record.statusCode, row.code);
            EXPECT_EQ(record.body, row.body);
        }
    }
}

// The body limit holds for bytes that arrive together with the head too.
TEST_F(WHTTPClient, BodyLimitCountsTheBytesThatCameWithTheHead) {
    // The body has 16 bytes against a limit of 8 and the head gives no length, so only counting
    // the received bytes can stop it. Without the limit the close would complete the body and give
    // status 2.
    client->maxBody = 8;
    server.Script().Send("HTTP/1.1 200 OK\r\n\r\n0123456789abcdef").Close();
    ASSERT_EQ(wHTTPClient_GET(client, "/", OnEvent, 30, &record), 0);
    ASSERT_TRUE(Run([&] { return Ended(record); }, 5000));
    // The same status covers failures that have nothing to do with time, as here.
    EXPECT_EQ(record.statuses.back(), wHTTPClient_STATUS_TIMEOUT);
}

TEST_F(WHTTPClient, BodyInPiecesGivesProgressForEach) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    // The head goes as one piece and the 10 body bytes as 4, 4 and 2. That gives one sent status,
    // three progress statuses and the response, with progress ending at 10/10.
    server.Script().Trickle(head, head.size()).Trickle("0123456789", 4).Stall();
    ASSERT_EQ(wHTTPClient_GET(client, "/", OnEvent, 5, &record), 0);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(record.statuses, (std::vector<int>{0, 1, 1, 1, 2}));
    EXPECT_FLOAT_EQ(record.progress, 1.0f);
    EXPECT_EQ(record.body, "0123456789");
}

TEST_F(WHTTPClient, TimeoutCountsFromTheLastByte) {
    server.Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n123456").Stall();
    ASSERT_EQ(wHTTPClient_GET(client, "/", OnEvent, 5, &record), 0);
    // Waits until the 6 bytes of the promised 10 are in, so that the deadline read below is the
    // one set after the last byte.
    ASSERT_TRUE(Run([&] { return client->body.length == 6; }));
    Step(); // nothing more
    uint64_t deadlineMs = (uint64_t)client->deadline * 1000;
    // One millisecond before the deadline two steps change nothing. At the deadline one step
    // reaches the time-out state, and only the next one calls back and returns the client to idle.
    skew = deadlineMs - 1 - SystemMonotonicMS();
    Step();
    Step();
    EXPECT_EQ(client->state, wHTTPClient_STATE_RECEIVING_BODY);
    skew = deadlineMs - SystemMonotonicMS();
    Step();
    EXPECT_EQ(client->state, wHTTPClient_STATE_TIMEOUT);
    Step();
    EXPECT_EQ(record.statuses.back(), wHTTPClient_STATUS_TIMEOUT);
    EXPECT_EQ(client->state, wHTTPClient_STATE_IDLE);
}

TEST_F(WHTTPClient, NothingListeningEndsAtOnce) {
    uint16_t port = server.port;
    // Stopping the server frees a port that was in use a moment ago, so the connection is refused.
    // The request allows 30 seconds, so the status comes from the refusal and not from the clock.
    server.Stop();
    wHTTPClient* other = nullptr;
    ASSERT_EQ(wHTTPClient_Initialize("127.0.0.1", port, &other), 0);
    Record r;
    ASSERT_EQ(wHTTPClient_GET(other, "/", OnEvent, 30, &r), 0);
    // Bounded by steps rather than time. The single status checked below shows that no "sent" was
    // reported for a connection that was never made.
    for (int i = 0; i < 200 && !Ended(r); i++)
        wHTTPClient_Work(other->task, SystemMonotonicMS());
    EXPECT_EQ(r.statuses, (std::vector<int>{wHTTPClient_STATUS_TIMEOUT}));
    wHTTPClient_Dispose(other);
    // Dispose has not freed the record yet, so its task can still be read here; this step frees
    // it.
    wHTTPClient_Work(other->task, SystemMonotonicMS());
}

TEST_F(WHTTPClient, PostThenGetOnTheSameClient) {
    server.Script().Send(FakeHttp_Response(200, "OK", {{"Set-Cookie", "a=1"}}, "posted")).Close();
    server.Script().Send(FakeHttp_Response(200, "OK", {}, "got")).Close();
    ASSERT_EQ(wHTTPClient_POST(client, "/book", "{\"q\":1}", OnEvent, 5, &record), 0);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(server.Request(0),
              "POST /book HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: OrmuCore wHTTPClient\r\n"
              "Connection: close\r\nContent-Length: 7\r\n\r\n{\"q\":1}");
    EXPECT_EQ(record.body, "posted");
    ASSERT_NE(wHTTPClient_GetResponseHeader(client, "Set-Cookie"), nullptr);

    record = Record{};
    ASSERT_EQ(wHTTPClient_GET(client, "/list", OnEvent, 5, &record), 0);
    // Checked before any step has run: starting the request is what drops the old response
    // headers.
    EXPECT_EQ(wHTTPClient_GetResponseHeader(client, "Set-Cookie"),
              nullptr); // not carried into the next response
    ASSERT_TRUE(RunToEnd());
    // No Content-Length left over from the POST: the server would wait for a body.
    EXPECT_EQ(server.Request(1),
              "GET /list HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: OrmuCore wHTTPClient\r\n"
              "Connection: close\r\n\r\n");
    EXPECT_EQ(record.body, "got");
}

TEST_F(WHTTPClient, CallbackMayAskForDisposal) {
    server.Script().Send(FakeHttp_Response(200, "OK", {}, "x")).Close();
    // OnEvent returns this value with the final status, and a non-zero answer asks the client to
    // dispose itself.
    record.answer = 1;
    ASSERT_EQ(wHTTPClient_GET(client, "/", OnEvent, 5, &record), 0);
    ASSERT_TRUE(RunToEnd());
    // The request for disposal is only noted during the callback. The client stays readable until
    // the next step, so the code that called back does not lose it midway.
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->disposeRequested, 1);
    Step(); // frees it; the owner does not call Dispose
    EXPECT_EQ(client, nullptr);
    // The task record is still readable after its client is gone, and is marked as deleted.
    EXPECT_EQ(task->deleted, 1);
}

TEST_F(WHTTPClient, HeaderRules) {
    wHTTPClient_Header* h = nullptr;
    ASSERT_EQ(wHTTPClient_SetHeader(client, "X-Key", "1", &h), 0);
    ASSERT_EQ(wHTTPClient_SetHeader(client, "X-Key", "2", nullptr), 0);
    ASSERT_EQ(wHTTPClient_GetHeader(client, "X-Key", &h), 0);
    EXPECT_STREQ(h->value.buffer, "2");
    // Host, User-Agent and Connection are there from the start. X-Key was set twice but counts
    // once, as the second call replaced the value.
    EXPECT_EQ(client->requestHeaders.count, 4);
    EXPECT_EQ(wHTTPClient_GetHeader(client, "x-key", &h), 1); // names compared exactly
    // A line break in a name or value would add a header line of its own to the request, and a
    // colon would move the end of the name. Such input is refused with -2 instead of being cleaned
    // up.
    for (auto [name, value] : std::vector<std::pair<const char*, const char*>>{
             {"X-Bad", "1\r\nHost: evil"}, {"X-Bad\r\nX", "1"}, {"X:Bad", "1"}, {"", "1"}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(wHTTPClient_SetHeader(client, name, value, nullptr), -2);
    }
    // The path goes straight into the request line, where a blank or line break would end it
    // early. The refusal comes before anything starts, so the client stays idle.
    for (const char* path : {"/a b", "/a\r\nX: 1", "", "/\x7f"})
        EXPECT_EQ(wHTTPClient_GET(client, path, OnEvent, 1, &record), -2);
    EXPECT_EQ(client->state, wHTTPClient_STATE_IDLE);

    // RemoveHeader takes the header record and not its name, so the record is looked up first.
    ASSERT_EQ(wHTTPClient_GetHeader(client, "X-Key", &h), 0);
    wHTTPClient_RemoveHeader(client, h);
    EXPECT_EQ(wHTTPClient_GetHeader(client, "X-Key", &h), 1);
    wHTTPClient_ClearHeaders(client);
    EXPECT_EQ(client->requestHeaders.count, 0);

    wHTTPClient* bad = nullptr;
    // The host is written into the Host line, so a path, a line break, a user part or a scheme
    // with nothing behind it is refused. `bad` stays null throughout, so there is nothing to
    // dispose.
    for (const char* host : {"", "h/x", "h\r\nX: 1", "u@h", "https://"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(wHTTPClient_Initialize(host, 80, &bad), -2);
    }
    EXPECT_EQ(bad, nullptr);

    // ParseHeader takes a writable line. The three blanks after the colon do not become part of
    // the value.
    char line[] = "Content-Type:   text/plain";
    char *name = nullptr, *value = nullptr;
    ASSERT_EQ(wHTTPClient_ParseHeader(line, &name, &value), 0);
    EXPECT_STREQ(name, "Content-Type");
    EXPECT_STREQ(value, "text/plain");
    char none[] = "no colon";
    EXPECT_EQ(wHTTPClient_ParseHeader(none, &name, &value), -1);
}

// Moves the injected allocation failure one place further on each round. Each failing round must
// return a negative value and leave the pointer null. The loop ends when n lies beyond the
// allocations Initialize makes and the call succeeds.
TEST_F(WHTTPClient, InitializeFailsCleanlyAtEveryAllocation) {
    for (uint32_t n = 1;; n++) {
        SCOPED_TRACE(n);
        wHTTPClient* c = nullptr;
        WAllocator_FailAfter(n);
        int r = wHTTPClient_Initialize("127.0.0.1", 80, &c);
        // Switched off before the checks and the disposal, so that the failure cannot strike
        // outside Initialize.
        WAllocator_FailAfter(0);
        if (r == 0) {
            wHTTPClient_Internal_Dispose(c);
            break;
        }
        EXPECT_LT(r, 0);
        EXPECT_EQ(c, nullptr);
        // Ends the loop if Initialize never succeeds.
        ASSERT_LT(n, 100u);
    }
}

// TLS: for a host given as https, and for any request that carries credentials.
struct WHTTPClientTls : WHTTPClient {
    TestCerts certs;
    std::string dir;
    FakeHttpServer tlsServer;
    void SetUp() override {
        WHTTPClient::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be asked for here before more is set up.
        if (IsSkipped() || HasFatalFailure()) return;
        dir = Test_MakeTempDir("whttp-tls");
        ASSERT_TRUE(TestCerts_Make(dir, &certs)) << certs.log;
        ASSERT_TRUE(tlsServer.Start(certs.serverCert, certs.serverKey));
    }
    void TearDown() override {
        WHTTPClient::TearDown();
        tlsServer.Stop();
        // The name is empty when SetUp stopped early, and then there is no directory to remove.
        if (!dir.empty()) Test_RemoveTree(dir);
    }
    // Steps a client that the test made itself, on the real clock without `skew`. The task is
    // fetched once, so the steps do not go through the client.
    bool RunTls(wHTTPClient* c, Record& r) {
        StateMachineTask* t = c->task;
        return FakeHttp_Run(
            tlsServer, [&] { wHTTPClient_Work(t, SystemMonotonicMS()); }, [&] { return Ended(r); });
    }
};

TEST_F(WHTTPClientTls, HttpsHostUsesTls) {
    tlsServer.Script().Send(FakeHttp_Response(200, "OK", {}, "secure")).Close();
    wHTTPClient* c = nullptr;
    ASSERT_EQ(wHTTPClient_Initialize("https://localhost", tlsServer.port, &c), 0);
    // The server's certificate comes from the test's own authority, so the client has to be given
    // that authority to accept it.
    wHTTPClient_SetCABundle(c, certs.caCert.c_str());
    Record r;
    ASSERT_EQ(wHTTPClient_GET(c, "/s", OnEvent, 5, &r), 0);
    ASSERT_TRUE(RunTls(c, r));
    EXPECT_EQ(r.statuses.back(), wHTTPClient_STATUS_RESPONSE);
    EXPECT_EQ(r.body, "secure");
    // The scheme selects TLS and is not part of the name sent to the server.
    EXPECT_EQ(FakeHttp_Header(tlsServer.Request(0), "Host"), "localhost");
    wHTTPClient_Dispose(c);
    wHTTPClient_Work(c->task, SystemMonotonicMS());
}

TEST_F(WHTTPClientTls, CredentialsNeverGoInTheClear) {
    // The empty password is accepted, and the second call replaces this header rather than adding
    // another. That leaves the three initial headers plus one.
    ASSERT_EQ(wHTTPClient_SetAuthorization(client, "user", ""), 0);
    ASSERT_EQ(wHTTPClient_SetAuthorization(client, "booker", "s3cret"), 0);
    wHTTPClient_Header* h = nullptr;
    ASSERT_EQ(wHTTPClient_GetHeader(client, "Authorization", &h), 0);
    EXPECT_STREQ(h->value.buffer, "Basic Ym9va2VyOnMzY3JldA=="); // one header, the second value
    EXPECT_EQ(client->requestHeaders.count, 4);

    // Against the plain server the client speaks TLS and sends no byte of the
    // request in the clear; the request ends at its deadline.
    server.Script().Send(FakeHttp_Response(200, "OK", {}, "plain")).Close();
    ASSERT_EQ(wHTTPClient_GET(client, "/", OnEvent, 5, &record), 0);
    // The TLS hello (on a loaded machine the connection may take a while),
    // then time for any byte that would follow it in the clear.
    EXPECT_TRUE(Run([&] { return Ended(record) || !server.Request(0).empty(); }));
    // The plain server cannot answer a TLS hello, so the request must still be open after another
    // 300 ms.
    EXPECT_FALSE(Run([&] { return Ended(record); }, 300));
    EXPECT_TRUE(client->tls);
    EXPECT_FALSE(server.Request(0).empty());
    EXPECT_EQ(server.Request(0).find("Authorization"), std::string::npos);
    EXPECT_EQ(server.Request(0).find("GET"), std::string::npos);
    skew = (uint64_t)client->deadline * 1000 - SystemMonotonicMS();
    Step();
    Step();
    // No "sent" status comes before the time-out, because without a finished handshake the request
    // never went out.
    EXPECT_EQ(record.statuses, (std::vector<int>{wHTTPClient_STATUS_TIMEOUT}));

    // The same client against a TLS server on that port number.
    wHTTPClient* c = nullptr;
    // The host has no https prefix, so it is the Authorization header that makes this client use
    // TLS.
    ASSERT_EQ(wHTTPClient_Initialize("127.0.0.1", tlsServer.port, &c), 0);
    wHTTPClient_SetCABundle(c, certs.caCert.c_str());
    ASSERT_EQ(wHTTPClient_SetAuthorization(c, "user", ""), 0);
    tlsServer.Script().Send(FakeHttp_Response(200, "OK", {}, "welcome")).Close();
    Record r;
    ASSERT_EQ(wHTTPClient_POST(c, "/p", "{}", OnEvent, 5, &r), 0);
    ASSERT_TRUE(RunTls(c, r));
    EXPECT_EQ(r.body, "welcome");
    EXPECT_EQ(FakeHttp_Header(tlsServer.Request(0), "Authorization"), "Basic dXNlcjo="); // "user:"
    wHTTPClient_Dispose(c);
    wHTTPClient_Work(c->task, SystemMonotonicMS());
}

} // namespace
