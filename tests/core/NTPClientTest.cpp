/*
 * Tests the SNTP client in three ways: the reply parser on hand-made packets, the settings without
 * a network, and whole queries over loopback UDP against a fake server or a real chronyd. The
 * client is one global state machine, and the tests step it themselves with a clock they control.
 * A query goes from idle through connecting, sending, awaiting and finished back to idle, and its
 * outcome reaches a Calls record through the callback. The state machine worker has to be
 * initialised before the client and disposed after it.
 */
#include "core/NTPClient.h"

#include "FakeSntpServer.h"
#include "TestPeer.h"
#include "TestSupport.h"

#include "Libs/TZD_Random.h"
#include "Libs/jansson.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "net/UDPClient.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace {

// What the callback was given. The error starts at -1, which is neither success (0) nor the
// failure code (1), so a callback that never ran can be told apart.
struct Calls {
    int count = 0;
    int error = -1;
    uint64_t now = 0;
    uint64_t unixMs = 0;
    bool dispose = false; // the callback disposes the client
};

// The user pointer must be a Calls that outlives the query. The results are stored before the
// optional dispose, which runs while the client is still inside its own step.
int Record(NTPClient* client, uint64_t now, int error, void* user, uint64_t unixMs) {
    Calls* c = (Calls*)user;
    c->count++;
    c->error = error;
    c->now = now;
    c->unixMs = unixMs;
    if (c->dispose) NTPClient_Dispose(client);
    return 7; // ignored
}

// Stands in for the random source and yields 1, 2, 3 and so on, so the nonce in a request is known
// in advance.
int FixedNonce(void* buffer, size_t length) {
    for (size_t i = 0; i < length; i++)
        ((uint8_t*)buffer)[i] = (uint8_t)(i + 1);
    return 0;
}

// A valid reply's bytes with one field changed by the row.
std::vector<uint8_t> Reply(const uint8_t nonce[8], void (*change)(std::vector<uint8_t>&)) {
    // The nonce goes in bytes 40 to 47, the transmit time of a request. A server echoes it as the
    // originate time, bytes 24 to 31 of the reply.
    FakeSntpRequest request;
    request.bytes.assign(48, 0);
    memcpy(&request.bytes[40], nonce, 8);
    FakeSntpReplyFields f;
    // NTP counts seconds from 1900 and Unix from 1970, 2208988800 seconds later: 3913056000 -
    // 2208988800 = 1704067200, the start of 2024 in UTC.
    f.transmitSeconds = 3913056000u;
    auto m = FakeSntp_Reply(request, f);
    // Applied to the finished bytes, so a row can spoil one field and leave the rest valid.
    if (change) change(m);
    return m;
}

TEST(NTPClient, ParseReplyChecksAndConverts) {
    const uint8_t nonce[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The first byte holds the leap indicator in its top two bits and the mode in its low three,
    // where a server reply has mode 4. Each kind of refusal has its own code: -1 mode, -2 leap
    // indicator 3, -3 stratum outside 1 to 15, -4 empty transmit time, -5 wrong originate time.
    struct Row {
        const char* why;
        void (*change)(std::vector<uint8_t>&);
        int result;
    } rows[] = {
        {"valid", nullptr, 0},
        {"client mode", [](std::vector<uint8_t>& m) { m[0] = (uint8_t)((m[0] & ~7) | 3); }, -1},
        {"broadcast mode", [](std::vector<uint8_t>& m) { m[0] = (uint8_t)((m[0] & ~7) | 5); }, -1},
        {"leap indicator 3", [](std::vector<uint8_t>& m) { m[0] |= 0xC0; }, -2},
        {"leap indicator 1", [](std::vector<uint8_t>& m) { m[0] |= 0x40; }, 0},
        {"stratum 0 (kiss)", [](std::vector<uint8_t>& m) { m[1] = 0; }, -3},
        {"stratum 16", [](std::vector<uint8_t>& m) { m[1] = 16; }, -3},
        {"stratum 15", [](std::vector<uint8_t>& m) { m[1] = 15; }, 0},
        {"transmit zero", [](std::vector<uint8_t>& m) { memset(&m[40], 0, 8); }, -4},
        {"originate not the nonce", [](std::vector<uint8_t>& m) { m[31] ^= 1; }, -5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        auto m = Reply(nonce, row.change);
        uint64_t ms = 0;
        // The parser is given no length, so the buffer has to hold a whole 48-byte packet.
        EXPECT_EQ(NTPClient_ParseReply(m.data(), nonce, &ms), row.result);
        if (row.result == 0) {
            EXPECT_EQ(ms, 1704067200000u);
        }
    }
    // Transmit seconds 0 (with a fraction, so the field is not empty) wraps in 32 bits.
    auto m = Reply(nonce, [](std::vector<uint8_t>& r) {
        memset(&r[40], 0, 4);
        r[47] = 1;
    });
    uint64_t ms = 0;
    EXPECT_EQ(NTPClient_ParseReply(m.data(), nonce, &ms), 0);
    // 0 - 2208988800 modulo 2^32 is 2085978496 seconds, a date in 2036 when the NTP counter starts
    // again. The fraction of 1 / 2^32 second adds no millisecond.
    EXPECT_EQ(ms, 2085978496000u);
}

TEST(NTPClient, SettingsAndIdleServer) {
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(NTPClient_InitializeGlobal(), 0);
    EXPECT_EQ(NTPClient_InitializeGlobal(), 1);
    NTPClient_SetServer("", NTPCLIENT_DEFAULT_PORT);
    {
        Test_LogCapture log;
        Calls calls;
        // Without a server the query is refused at once with -2, and no callback is made.
        EXPECT_EQ(NTPClient_Get(nullptr, &calls, Record), -2);
        EXPECT_EQ(NTPClient_Get(nullptr, &calls, Record), -2);
        size_t first = log.text.find("{INF}{ntp} No time server set");
        ASSERT_NE(first, std::string::npos) << log.text;
        // The search resumes past the start of the first match, so it can only find a second
        // message. Two refused calls must log the hint once.
        EXPECT_EQ(log.text.find("No time server set", first + 20), std::string::npos);
        EXPECT_EQ(g_NTPClient->state, NTPCLIENT_IDLE);
        EXPECT_EQ(g_NTPClient->task, nullptr);
    }
    std::string longName(300, 'n');
    // Configure returns 0 when the settings are applied, 1 when there is no ntp section and -2 for
    // a bad value. In the last two cases the server becomes empty: the rows after "time.example"
    // would show the old name if it were kept.
    struct Row {
        std::string json;
        int result;
        const char* server;
        uint16_t port;
    } rows[] = {
        {R"({"ntp":{"server":"127.0.0.1","port":11123}})", 0, "127.0.0.1", 11123},
        {R"({"ntp":{"server":"time.example"}})", 0, "time.example", 123},
        {R"({})", 1, "", 123},
        {R"({"ntp":{"server":"time.example","port":0}})", -2, "", 123},
        {R"({"ntp":{"server":")" + longName + R"("}})", -2, "", 123},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        json_t* settings = jansson_loads(row.json.c_str(), 0, nullptr);
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(NTPClient_Configure(settings), row.result);
        EXPECT_STREQ(NTPClient_GetServer(), row.server);
        jansson_decref(settings);
    }
    NTPClient_SetServer("", NTPCLIENT_DEFAULT_PORT);
    NTPClient_DisposeGlobal();
    EXPECT_EQ(g_NTPClient, nullptr);
    StateMachineWorker_Dispose();
}

// Runs each query against a fake server on loopback. The helpers share one Calls and one clock,
// and both carry on across several queries within a test.
class NTPClientNet : public ::testing::Test {
  protected:
    FakeSntpServer sntp;
    Calls calls;
    // The client's time. It does not run by itself, so timeouts can be hit to the millisecond
    // without waiting.
    uint64_t t = 9000000;

    void SetUp() override {
        ORMU_REQUIRE_NETNS();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_TRUE(sntp.Start());
        // The port is known only once the server has started. The server setting is kept outside
        // the client, so it can be set before the client exists.
        ASSERT_EQ(NTPClient_SetServer("127.0.0.1", sntp.port), 0);
        ASSERT_EQ(NTPClient_InitializeGlobal(), 0);
    }
    // The server name, the random source and the allocation failure counter are global and would
    // otherwise reach the next test. Some tests have already disposed the client, so disposing has
    // to accept that there is none.
    void TearDown() override {
        NTPClient_DisposeGlobal();
        NTPClient_SetServer("", NTPCLIENT_DEFAULT_PORT);
        StateMachineWorker_Dispose();
        g_TZD_Random_Source = nullptr;
        WAllocator_FailAfter(0);
    }
    // Moves the clock, then runs the client's work function once. A task exists only while a query
    // runs or is being wound up, so stepping an idle client fails here.
    void Step(uint64_t ms) {
        t += ms;
        ASSERT_NE(g_NTPClient->task, nullptr);
        NTPClient_Work(g_NTPClient->task, t);
    }
    // Get, connect and send; the request as the server got it.
    void Begin(FakeSntpRequest* request) {
        // Get only starts the query. Each step then makes one state change, and the request is
        // sent during the second one.
        ASSERT_EQ(NTPClient_Get(nullptr, &calls, Record), 0);
        ASSERT_EQ(g_NTPClient->state, NTPCLIENT_CONNECTING);
        Step(10);
        ASSERT_EQ(g_NTPClient->state, NTPCLIENT_SENDING);
        Step(10);
        ASSERT_EQ(g_NTPClient->state, NTPCLIENT_AWAITING);
        ASSERT_TRUE(sntp.WaitRequest(request));
    }
    // Waits in real time, up to 2 seconds, until the client's own socket has something to read,
    // without reading it. A step taken earlier could find the socket still empty.
    void AwaitDatagram() {
        pollfd p{g_NTPClient->udp->socket->descriptor, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
    }
    // Sends a valid reply with the given NTP seconds and takes the one step that reads it.
    void Answer(const FakeSntpRequest& request, uint32_t seconds) {
        FakeSntpReplyFields f;
        f.transmitSeconds = seconds;
        ASSERT_TRUE(sntp.Send(request.from, FakeSntp_Reply(request, f)));
        AwaitDatagram();
        Step(10);
    }
};

TEST_F(NTPClientNet, RequestAndReplyTime) {
    g_TZD_Random_Source = FixedNonce;
    FakeSntpRequest request;
    Begin(&request);
    std::vector<uint8_t> expected(48, 0);
    // 0x1B is binary 00 011 011: leap indicator 0, version 3, mode 3 (client). Apart from the
    // nonce, the rest of the request stays zero.
    expected[0] = 0x1B;
    for (int i = 0; i < 8; i++)
        expected[40 + i] = (uint8_t)(i + 1);
    EXPECT_EQ(request.bytes, expected);
    EXPECT_EQ(calls.count, 0);

    Answer(request, 3913056000u);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.error, 0);
    EXPECT_EQ(calls.unixMs, 1704067200000u);
    EXPECT_EQ(calls.now, t);
    // The callback runs in the step that accepts the reply. The task, UDP client and callback are
    // released one step later, and that step must not call back again.
    EXPECT_EQ(g_NTPClient->state, NTPCLIENT_FINISHED);
    Step(10);
    EXPECT_EQ(g_NTPClient->state, NTPCLIENT_IDLE);
    EXPECT_EQ(g_NTPClient->task, nullptr);
    EXPECT_EQ(g_NTPClient->udp, nullptr);
    EXPECT_EQ(g_NTPClient->callback, nullptr);
    EXPECT_EQ(calls.count, 1);

    // The next query starts afresh.
    Begin(&request);
    Answer(request, 3913056001u);
    EXPECT_EQ(calls.count, 2);
    EXPECT_EQ(calls.unixMs, 1704067201000u);
}

TEST_F(NTPClientNet, GetWhileRunningKeepsTheQuery) {
    FakeSntpRequest request;
    Begin(&request);
    Calls other;
    // The result is 1 for a query already under way. The second caller's callback is not kept, so
    // only the first gets the answer.
    EXPECT_EQ(NTPClient_Get(nullptr, &other, Record), 1);
    Answer(request, 3913056000u);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(other.count, 0);
}

// Replies the client must not take; the server's right reply afterwards is.
TEST_F(NTPClientNet, RefusedRepliesAreIgnored) {
    struct Row {
        const char* why;
        void (*change)(FakeSntpReplyFields&);
        bool foreignPort = false;
    } rows[] = {
        {"originate not echoed",
         [](FakeSntpReplyFields& f) {
             f.echoOriginate = false;
             f.originate = 0x1122334455667788ull;
         }},
        {"client mode", [](FakeSntpReplyFields& f) { f.mode = 3; }},
        {"not synchronised", [](FakeSntpReplyFields& f) { f.leap = 3; }},
        {"stratum 0", [](FakeSntpReplyFields& f) { f.stratum = 0; }},
        {"stratum 16", [](FakeSntpReplyFields& f) { f.stratum = 16; }},
        {"no transmit time",
         [](FakeSntpReplyFields& f) {
             f.transmitSeconds = 0;
             f.transmitFraction = 0;
         }},
        {"47 bytes", [](FakeSntpReplyFields& f) { f.length = 47; }},
        {"from another port", nullptr, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // All rows share the fixture, so the counts start again for each.
        calls = Calls{};
        FakeSntpRequest request;
        Begin(&request);
        FakeSntpReplyFields bad;
        // A different time from the right reply (791011200000 ms), so a wrongly accepted reply
        // would also show in unixMs.
        bad.transmitSeconds = 3000000000u;
        if (row.change) row.change(bad);
        auto bytes = FakeSntp_Reply(request, bad);
        if (row.foreignPort) {
            // A connected UDP socket only hears its peer: this never arrives.
            FakeSntpServer other;
            ASSERT_TRUE(other.Start());
            ASSERT_TRUE(other.Send(request.from, bytes));
        } else {
            ASSERT_TRUE(sntp.Send(request.from, bytes));
            // Only this branch waits: in the other one nothing reaches the client's socket, and
            // the poll would run out and fail the test.
            AwaitDatagram();
        }
        Step(10);
        EXPECT_EQ(calls.count, 0);
        // A refused reply neither ends the query nor reports an error. The client goes on waiting,
        // and the same request can still be answered.
        EXPECT_EQ(g_NTPClient->state, NTPCLIENT_AWAITING);
        Answer(request, 3913056000u);
        EXPECT_EQ(calls.count, 1);
        EXPECT_EQ(calls.error, 0);
        EXPECT_EQ(calls.unixMs, 1704067200000u);
        // The winding-up step. Without it the next row's Get would return 1, not 0.
        Step(10);
        ASSERT_EQ(g_NTPClient->state, NTPCLIENT_IDLE);
    }
}

TEST_F(NTPClientNet, SilentServerTimesOutAndTheNextQueryWorks) {
    FakeSntpRequest request;
    Begin(&request);
    uint64_t sent = t;
    // The timeout counts from the step that sent the request. One millisecond before it nothing
    // happens, and at exactly sent + timeout the query fails with error 1 and time 0.
    t = sent + NTPCLIENT_REPLY_TIMEOUT_MS - 1;
    Step(0);
    EXPECT_EQ(calls.count, 0);
    Step(1);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.error, 1);
    EXPECT_EQ(calls.unixMs, 0u);
    Step(10);
    EXPECT_EQ(g_NTPClient->state, NTPCLIENT_IDLE);
    EXPECT_EQ(g_NTPClient->task, nullptr);

    Begin(&request);
    Answer(request, 3913056000u);
    EXPECT_EQ(calls.count, 2);
    EXPECT_EQ(calls.error, 0);
    EXPECT_EQ(calls.unixMs, 1704067200000u);
}

TEST_F(NTPClientNet, UnresolvedServerReportsError) {
    // No DNS client runs here, so the name cannot be looked up.
    ASSERT_EQ(NTPClient_SetServer("time.test", 123), 0);
    // Get still succeeds: the failed lookup is reported through the callback in the first step,
    // not by the return value.
    ASSERT_EQ(NTPClient_Get(nullptr, &calls, Record), 0);
    Step(10);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.error, 1);
    EXPECT_EQ(calls.unixMs, 0u);
    Step(10);
    EXPECT_EQ(g_NTPClient->state, NTPCLIENT_IDLE);
}

TEST_F(NTPClientNet, CallbackMayDisposeTheClient) {
    calls.dispose = true;
    FakeSntpRequest request;
    Begin(&request);
    Answer(request, 3913056000u);
    EXPECT_EQ(calls.count, 1);
    // The client's work function is still using the record when the callback disposes it, so the
    // record is only marked here and stays valid until the next step.
    EXPECT_EQ(g_NTPClient->state, NTPCLIENT_DISPOSING);
    Step(10); // frees the record and clears the global
    EXPECT_EQ(g_NTPClient, nullptr);
}

TEST_F(NTPClientNet, DisposeDuringAQueryAndWhenIdle) {
    FakeSntpRequest request;
    Begin(&request);
    NTPClient_DisposeGlobal(); // task marked, UDP client and record freed at once
    EXPECT_EQ(g_NTPClient, nullptr);
    // Disposing drops the query without calling back.
    EXPECT_EQ(calls.count, 0);

    ASSERT_EQ(NTPClient_InitializeGlobal(), 0);
    NTPClient_Dispose(g_NTPClient); // idle: no task would ever step it
    EXPECT_EQ(g_NTPClient, nullptr);
}

TEST_F(NTPClientNet, AllocationFailuresLeaveTheClientIdle) {
    bool sawNoTask = false;
    // Fails the first allocation, then the second and so on, until n is past the number Get makes
    // and the call succeeds. After each failure the client must be fully idle again, or the next
    // round would start from leftovers.
    for (uint32_t n = 1; n < 50; n++) {
        SCOPED_TRACE(n);
        WAllocator_FailAfter(n);
        int r = NTPClient_Get(nullptr, &calls, Record);
        // Switched off straight after the call, so the failure can't hit an allocation made
        // elsewhere.
        WAllocator_FailAfter(0);
        if (r == 0) break;
        ASSERT_TRUE(r == -1 || r == -3) << r;
        sawNoTask |= r == -3;
        EXPECT_EQ(g_NTPClient->state, NTPCLIENT_IDLE);
        EXPECT_EQ(g_NTPClient->udp, nullptr);
        EXPECT_EQ(g_NTPClient->task, nullptr);
        EXPECT_EQ(g_NTPClient->callback, nullptr);
    }
    // Shows that the sweep got as far as -3, the task that could not be made, and not only the
    // earlier failures.
    EXPECT_TRUE(sawNoTask);
    // Also proves that the loop ended by a successful Get: had it run out at 50, the client would
    // be idle.
    EXPECT_EQ(g_NTPClient->state, NTPCLIENT_CONNECTING);
}

// The real thing: chronyd serving its own clock on loopback, never touching it.
TEST(NTPClientChrony, TimeFromARealServer) {
    ORMU_REQUIRE_NETNS();
    if (getuid() != 0) GTEST_SKIP() << "chronyd is started with -u root";
    std::string program = TestPeer_FindProgram("chronyd");
    if (program.empty()) GTEST_SKIP() << "chronyd (chrony) is not installed";
    uint16_t port = 0;
    {
        FakeSntpServer probe; // a free port: other peers may run beside this test
        ASSERT_TRUE(probe.Start());
        port = probe.port;
    }
    std::string dir = Test_MakeTempDir("chronyd");
    // "local stratum 8" lets chronyd serve its own clock although it is synchronised to nothing.
    // Without it the client would refuse the replies as unsynchronised. The command port and
    // socket are turned off.
    TestPeer_WriteFile(dir + "/chrony.conf", "port " + std::to_string(port) +
                                                 "\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\n"
                                                 "cmdport 0\nbindcmdaddress /\npidfile " +
                                                 dir + "/chronyd.pid\n");
    // -d keeps chronyd in the foreground, so this pid is the daemon itself and can be stopped
    // later. -x keeps it from adjusting the system clock.
    pid_t pid =
        TestPeer_Start({program, "-f", dir + "/chrony.conf", "-d", "-x", "-u", "root"}, dir + "/chronyd.log");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(FakeSntp_WaitServer(port, 3000)) << TestPeer_ReadFile(dir + "/chronyd.log");

    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(NTPClient_InitializeGlobal(), 0);
    ASSERT_EQ(NTPClient_SetServer("127.0.0.1", port), 0);
    Calls calls;
    ASSERT_EQ(NTPClient_Get(nullptr, &calls, Record), 0);
    uint64_t now = SystemMonotonicMS();
    // Three steps are enough: connect, send and read the reply. The wait applies only before the
    // third, when a datagram is due.
    for (int i = 0; i < 3 && calls.count == 0; i++) {
        if (g_NTPClient->state == NTPCLIENT_AWAITING) {
            pollfd p{g_NTPClient->udp->socket->descriptor, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 2000), 1);
        }
        NTPClient_Work(g_NTPClient->task, ++now);
    }
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.error, 0);
    // Signed, because either time may be the later one. Both come from the same machine's clock,
    // so 5 seconds only allows for delays.
    int64_t off = (int64_t)calls.unixMs - (int64_t)SystemTimeMS();
    EXPECT_LT(off < 0 ? -off : off, 5000) << calls.unixMs;
    NTPClient_Work(g_NTPClient->task, ++now);
    EXPECT_EQ(g_NTPClient->state, NTPCLIENT_IDLE);

    NTPClient_DisposeGlobal();
    NTPClient_SetServer("", NTPCLIENT_DEFAULT_PORT);
    StateMachineWorker_Dispose();
    // Stopped before the directory goes, since the daemon's log and pid file are in it.
    EXPECT_EQ(TestPeer_Stop(pid), 0);
    Test_RemoveTree(dir);
}

} // namespace
