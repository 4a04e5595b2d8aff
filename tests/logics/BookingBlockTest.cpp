// The booking block (type 608): the poll schedule and the request against
// the scriptable server on 127.0.0.1 on injected clocks, the outputs and set
// points for each state of a booking (answers handed to the completion
// routine directly), the request body for odd UUIDs, disposal mid-request,
// and one exchange with a real nginx.
#include "FakeHttpServer.h"
#include "FileTestHelpers.h"
#include "LogicBlockRig.h"
#include "NginxPeer.h"
#include "SchedTestClock.h"
#include "TestCerts.h"
#include "TestPeer.h"

#include "Libs/jansson.h"
#include "core/StateMachineWorker.h"
#include "logics/Logics_KVDBokning.h"
#include "net/wHTTPClient.h"

#include <poll.h>

#include <map>

#include <string>
#include <vector>

namespace {

constexpr uint64_t WALL = 1700000000000ull; // epoch ms at the start of each test
constexpr uint32_t NOW = 1700000000;        // the same in seconds
const char GOOD[] = R"({"success": 1})";

int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

std::string Body(const std::string& request) {
    size_t at = request.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : request.substr(at + 4);
}

struct BookingTest : ::testing::Test {
    SchedTestClock clock{100000, WALL};
    LogicBlockRig rig;
    FakeHttpServer server;
    int32_t tick = 0;

    Logics_KVDBokning* Booking() { return (Logics_KVDBokning*)rig.block->instance; }
    std::string Block(const std::string& extra, const char* uuid = "5f0c7a52-1111-4222-8333-444455556666") {
        return std::string(R"({"type": 608, "constant": {"Address": "127.0.0.1", "Port": )") +
               std::to_string(server.port) + R"(, "URL": "/kvd/api", "UUID": ")" + uuid + "\"" + extra + "}}";
    }
    // One second: the tick pass, then the client's task and the server in
    // turns for a few ms of real time so the bytes can move.
    void Second() {
        clock.mono += 1000;
        clock.wall += 1000;
        rig.Work(++tick, clock.mono / 1000.0);
        for (int i = 0; i < 6; i++) {
            StateMachineWorker_Work(&clock.mono);
            if (server.listenFd >= 0 && !server.Step()) {
                std::vector<int> fds = server.Descriptors();
                std::vector<pollfd> p;
                for (int fd : fds)
                    p.push_back({fd, POLLIN, 0});
                poll(p.data(), p.size(), 1);
            }
        }
    }
    // Steps the client and the server until the request is over (about 5 s of real time at most).
    bool AwaitIdle() {
        for (int i = 0; i < 5000 && Booking()->running; i++) {
            StateMachineWorker_Work(&clock.mono);
            if (!server.Step()) poll(nullptr, 0, 1);
        }
        return !Booking()->running;
    }
    void Seconds(int n) {
        for (int i = 0; i < n; i++)
            Second();
    }
    // The completion routine with `body` as the answer.
    void Answer(const char* body) {
        wHTTPClient client;
        ASSERT_EQ(wString_Initialize(&client.body, 64), 0);
        wString_Set(&client.body, body);
        Logics_KVDBokning_PostStatus(&client, wHTTPClient_STATUS_RESPONSE, Booking());
        wString_Dispose(&client.body);
    }
};

// Stops nginx however the test ends.
struct NginxGuard {
    NginxPeer* peer;
    ~NginxGuard() { NginxPeer_Stop(peer); }
};

} // namespace

// First request 2 s after load, one per interval, 10 s steps while a stalled
// request runs (never a second one), the stalled one failing after 20 s;
// the request line and body; a 500 whose body is good counts.
TEST_F(BookingTest, PollScheduleAndRequest) {
    ORMU_REQUIRE_NETNS();
    ASSERT_TRUE(server.Start());
    server.Script().Stall();
    server.Script().Send(FakeHttp_Response(
        500, "Internal Server Error", {},
        R"({"success": 0, "title": "Styrelsemöte", "start": 1700000100, "end": 1700003600})"));
    server.Script().Send(FakeHttp_Response(200, "OK", {}, GOOD));
    ASSERT_EQ(rig.Load(Block(R"(, "UpdateInterval": 5)")), 0);
    rig.ExpectPortsExactly({{"DEC", "SetpHigh"}, {"DEC", "SetpLow"}, {"DEC", "SetpClean"}, {"DEC", "Setpoint1"},
                            {"DEC", "Setpoint2"}, {"DEC", "Setpoint3"}, {"DEC", "Setpoint4"},
                            {"DEC", "Setpoint5"}, {"DEC", "SetpMax"}},
                           {{"BOOL", "HasBooking"}, {"BOOL", "Active"}, {"DEC", "TimeToStart"},
                            {"DEC", "TimeToEnd"}, {"STRING", "NextTitle"}, {"DEC", "NextSetpoint"},
                            {"STRING", "InfoText"}});
    EXPECT_EQ(rig.block->divider, 1);
    Second(); // +1
    EXPECT_EQ(server.connections.size(), 0u);
    Second(); // +2
    ASSERT_EQ(server.connections.size(), 1u);
    std::string request = server.Request(0);
    EXPECT_EQ(request.rfind("POST /kvd/api HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_EQ(Body(request), R"({"method":"getNext","uuid":"5f0c7a52-1111-4222-8333-444455556666"})");
    EXPECT_EQ(FakeHttp_Header(request, "Content-Length"), std::to_string(Body(request).size()));
    EXPECT_TRUE(rig.log.contains(
        "Logics_KVDBokning_Post: \"{\"method\":\"getNext\",\"uuid\":\"5f0c7a52-1111-4222-8333-444455556666\"}\""));

    // The stall: polls due at +7, +17 find the request running; it fails at
    // +22; the next poll (+27) sends again.
    Seconds(19); // +21
    EXPECT_EQ(server.connections.size(), 1u);
    EXPECT_FALSE(rig.log.contains("wHTTPClient_STATUS_TIMEOUT"));
    Seconds(2); // +23
    EXPECT_TRUE(rig.log.contains("{DBG}{KVDBokning} Logics_KVDBokning_PostStatus: wHTTPClient_STATUS_TIMEOUT"));
    EXPECT_EQ(Booking()->running, 0);
    EXPECT_EQ(Booking()->client, nullptr); // disposed on the tick after
    Seconds(3); // +26
    EXPECT_EQ(server.connections.size(), 1u);
    Second(); // +27
    ASSERT_TRUE(AwaitIdle());
    ASSERT_EQ(server.connections.size(), 2u);
    Second();
    // The 500's body was taken.
    EXPECT_EQ(rig.OutBool("HasBooking"), 1);
    EXPECT_EQ(rig.OutStr("NextTitle"), "Styrelsemöte");
    EXPECT_EQ(Booking()->start, 1700000100u);
    Seconds(3); // +31
    EXPECT_EQ(server.connections.size(), 2u);
    Second(); // +32
    ASSERT_TRUE(AwaitIdle());
    EXPECT_EQ(server.connections.size(), 3u);
    Second();
    EXPECT_EQ(rig.OutBool("HasBooking"), 0); // "success" 1
}

// Without a UUID (or an address) nothing is sent and the warning comes once
// per interval; a refused start (no path) is tried again 10 s later.
TEST_F(BookingTest, NoUuidNoAddressAndARefusedStart) {
    ORMU_REQUIRE_NETNS();
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(rig.Load(Block(R"(, "UpdateInterval": 5)", "")), 0);
    Seconds(13); // polls at +2, +7, +12
    EXPECT_EQ(Count(rig.log.text, "{WRN}{KVDBokning} Warning! No Schedule-UUID set for Logics_KVDBokning!"), 3);
    EXPECT_EQ(server.connections.size(), 0u);

    ASSERT_EQ(rig.Load(R"({"type": 608, "constant": {"UUID": "x", "UpdateInterval": 5}})"), 0);
    rig.log.clear();
    Seconds(13);
    EXPECT_EQ(Count(rig.log.text, "Warning! No Address set for Logics_KVDBokning!"), 3);

    ASSERT_EQ(rig.Load(std::string(R"({"type": 608, "constant": {"Address": "127.0.0.1", "Port": )") +
                       std::to_string(server.port) + R"(, "UUID": "x"}})"),
              0);
    rig.log.clear();
    Seconds(23); // +2, +12, +22 (interval 300)
    EXPECT_EQ(Count(rig.log.text, "Logics_KVDBokning_Post: "), 3);
    EXPECT_EQ(server.connections.size(), 0u);
}

TEST_F(BookingTest, OutputsForEachStateOfABooking) {
    ASSERT_EQ(rig.Load(R"({"type": 608})"), 0);
    rig.Work(1, 1.0);
    // No answer yet.
    EXPECT_EQ(rig.OutBool("HasBooking"), 0);
    EXPECT_EQ(rig.OutBool("Active"), 0);
    EXPECT_EQ(rig.OutDec("TimeToStart"), 4294967295.0);
    EXPECT_EQ(rig.OutDec("TimeToEnd"), 4294967295.0);
    EXPECT_EQ(rig.OutStr("NextTitle"), "");
    EXPECT_EQ(rig.OutStr("InfoText"), "");
    double& high = rig.Dec("SetpHigh");
    high = 21;

    std::string coming = R"({"success": 0, "start": )" + std::to_string(NOW + 90) + R"(, "end": )" +
                         std::to_string(NOW + 3690) + "}";
    Answer(coming.c_str());
    rig.Work(2, 2.0);
    EXPECT_EQ(rig.OutBool("HasBooking"), 1);
    EXPECT_EQ(rig.OutBool("Active"), 0);
    EXPECT_EQ(rig.OutDec("TimeToStart"), 90);
    EXPECT_EQ(rig.OutDec("TimeToEnd"), 3690);
    EXPECT_EQ(rig.OutStr("NextTitle"), "Extern bokning");
    EXPECT_EQ(rig.OutStr("InfoText"), "Bokad om: 1m 30s");
    EXPECT_EQ(rig.OutDec("NextSetpoint"), 21); // heat 0

    clock.wall += 155 * 1000; // 65 s into it
    rig.Work(3, 3.0);
    EXPECT_EQ(rig.OutBool("Active"), 1);
    EXPECT_EQ(rig.OutDec("TimeToStart"), 0);
    EXPECT_EQ(rig.OutDec("TimeToEnd"), 3690 - 155);
    EXPECT_EQ(rig.OutStr("InfoText"), "Avslutas om 58m 55s");

    high = 19;
    clock.wall += 3600 * 1000; // ended
    rig.Work(4, 4.0);
    EXPECT_EQ(rig.OutBool("HasBooking"), 0);
    EXPECT_EQ(rig.OutBool("Active"), 0);
    EXPECT_EQ(rig.OutDec("TimeToStart"), 4294967295.0);
    EXPECT_EQ(rig.OutStr("InfoText"), "");
    EXPECT_EQ(rig.OutDec("NextSetpoint"), 19);
    EXPECT_EQ(rig.OutStr("NextTitle"), "Extern bokning"); // kept

    // An error code, an answer without "success" and one that does not parse
    // change nothing.
    uint32_t now = NOW + 3755;
    std::string titled = R"({"success": 0, "title": "Kör", "start": )" + std::to_string(now + 10) +
                         R"(, "end": )" + std::to_string(now + 20) + "}";
    Answer(titled.c_str());
    Answer(R"({"success": 7, "start": 1, "end": 2})");
    EXPECT_TRUE(rig.log.contains(
        "{ERR}{KVDBokning} Logics_KVDBokning: Failed to fetch data. Server responded with error: 7"));
    Answer(R"({"start": 1, "end": 2})");
    Answer("{\"success\": 0, \"start\": ");
    EXPECT_TRUE(rig.log.contains("{ERR}{KVDBokning} JSON error: ")) << rig.log.text;
    Answer(R"({"success": 0, "title": "Ny"})"); // no start or end: title only
    EXPECT_TRUE(rig.log.contains("Server responded with no \"start\"-node or no \"end\"-node!"));
    rig.Work(5, 5.0);
    EXPECT_EQ(rig.OutStr("NextTitle"), "Ny");
    EXPECT_EQ(rig.OutDec("TimeToStart"), 10);

    // "success" 1: no booking; the last texts stay.
    Answer(GOOD);
    rig.Work(6, 6.0);
    EXPECT_EQ(rig.OutBool("HasBooking"), 0);
    EXPECT_EQ(rig.OutStr("NextTitle"), "Ny");
    EXPECT_EQ(rig.OutStr("InfoText"), "Bokad om: 10s");
}

TEST_F(BookingTest, SetpointForTheHeatCode) {
    struct Case {
        int heat;
        std::vector<const char*> connected;
        double expected;
    } cases[] = {
        {0, {}, 21},
        {-1, {"SetpLow"}, 15},
        {-1, {}, 21},
        {-2, {"SetpLow"}, 21},
        {-3, {"SetpClean"}, 17},
        {-4, {"Setpoint1"}, 1},
        {-8, {"Setpoint5"}, 5},
        {-6, {"Setpoint1"}, 21},
        {-9, {"SetpLow"}, 21},
        {25, {"SetpMax"}, 22},
        {25, {}, 25},
        {20, {"SetpMax"}, 20},
    };
    const std::map<std::string, double> values = {{"SetpLow", 15},   {"SetpClean", 17}, {"Setpoint1", 1},
                                                  {"Setpoint5", 5},  {"SetpMax", 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.heat) + " " + (c.connected.empty() ? "" : c.connected[0]));
        ASSERT_EQ(rig.Load(R"({"type": 608})"), 0);
        rig.Dec("SetpHigh") = 21;
        for (const char* name : c.connected)
            rig.Dec(name) = values.at(name);
        std::string answer = R"({"success": 0, "heat": )" + std::to_string(c.heat) + R"(, "start": )" +
                             std::to_string(NOW + 600) + R"(, "end": )" + std::to_string(NOW + 1200) + "}";
        Answer(answer.c_str());
        rig.Work(1, 1.0);
        EXPECT_EQ(rig.OutDec("NextSetpoint"), c.expected);
        for (const char* name : c.connected)
            rig.Unwire(name);
    }
    // Without SetpHigh the set point is left alone.
    rig.Unwire("SetpHigh");
    ASSERT_EQ(rig.Load(R"({"type": 608})"), 0);
    Answer((R"({"success": 0, "heat": 25, "start": )" + std::to_string(NOW + 600) + R"(, "end": )" +
            std::to_string(NOW + 1200) + "}")
               .c_str());
    rig.Work(1, 1.0);
    EXPECT_EQ(rig.OutDec("NextSetpoint"), 0);
}

// The body is JSON made by a JSON writer: an ordinary UUID gives the bytes of
// the documented form, and one holding '"' or '\' stays one string member.
TEST_F(BookingTest, RequestBodyStaysOneJsonObject) {
    wString body{};
    ASSERT_EQ(wString_Initialize(&body, 16), 0);
    const char* plain[] = {"method", "getNext", "uuid", "5f0c7a52-1111-4222-8333-444455556666"};
    ASSERT_EQ(wString_AppendJSONObject(&body, plain, 2), 0);
    char expected[128];
    snprintf(expected, sizeof expected, "{\"method\":\"getNext\",\"uuid\":\"%s\"}", plain[3]);
    EXPECT_STREQ(body.buffer, expected);

    for (const char* uuid : {"a\",\"method\":\"drop", "back\\slash\\", "line\nbreak"}) {
        wString_Clear(&body);
        const char* odd[] = {"method", "getNext", "uuid", uuid};
        ASSERT_EQ(wString_AppendJSONObject(&body, odd, 2), 0);
        json_t* doc = jansson_loads(body.buffer, 0, nullptr);
        ASSERT_NE(doc, nullptr) << body.buffer;
        EXPECT_EQ(jansson_object_size(doc), 2u);
        EXPECT_STREQ(jansson_string_value(jansson_object_get(doc, "method")), "getNext");
        EXPECT_STREQ(jansson_string_value(jansson_object_get(doc, "uuid")), uuid);
        jansson_decref(doc);
    }
    const char* bad[] = {"uuid", "\xff\xfe"};
    EXPECT_EQ(wString_AppendJSONObject(&body, bad, 1), -1);
    wString_Dispose(&body);
}

// The block (and its application) goes while its request is out: the client
// is freed at its next step without calling back, and the server's late
// answer reaches nothing.
TEST_F(BookingTest, DisposedMidRequest) {
    ORMU_REQUIRE_NETNS();
    ASSERT_TRUE(server.Start());
    server.Script().WaitMore(1000000); // answers only after the client is gone
    ASSERT_EQ(rig.Load(Block("")), 0);
    Seconds(2);
    ASSERT_TRUE(FakeHttp_Run(
        server, [&] { StateMachineWorker_Work(&clock.mono); },
        [&] { return !Body(server.Request(0)).empty(); }));
    ASSERT_EQ(Booking()->running, 1);
    rig.Unload();
    for (int i = 0; i < 5; i++) {
        StateMachineWorker_Work(&clock.mono);
        server.Step();
    }
    clock.mono += 30000; // past the client's time-out
    for (int i = 0; i < 5; i++)
        StateMachineWorker_Work(&clock.mono);
    EXPECT_FALSE(rig.log.contains("wHTTPClient_STATUS_TIMEOUT"));
}

// One exchange with nginx: the POST reaches it, and its plain-text answer is
// reported as unparsable with the booking left as it was.
TEST_F(BookingTest, AgainstNginx) {
    ORMU_REQUIRE_NETNS();
    if (TestPeer_FindProgram("nginx").empty()) GTEST_SKIP() << "nginx is not installed";
    std::string dir = Test_MakeTempDir("nginx-booking");
    TestCerts certs;
    ASSERT_TRUE(TestCerts_Make(dir, &certs)) << certs.log;
    NginxPeer peer;
    NginxGuard guard{&peer};
    if (!NginxPeer_Start(&peer, dir, certs.serverCert, certs.serverKey)) GTEST_SKIP() << peer.error;
    ASSERT_EQ(rig.Load(std::string(R"({"type": 608, "constant": {"Address": "127.0.0.1", "Port": )") +
                       std::to_string(peer.httpPort) + R"(, "URL": "/post/kvd", "UUID": "abc"}})"),
              0);
    Seconds(2);
    for (int i = 0; i < 5000 && !rig.log.contains("JSON error: "); i++) {
        StateMachineWorker_Work(&clock.mono);
        poll(nullptr, 0, 1);
    }
    ASSERT_TRUE(rig.log.contains("{ERR}{KVDBokning} JSON error: ")) << rig.log.text;
    EXPECT_TRUE(rig.log.contains("{DBG}{KVDBokning} posted"));
    Second();
    EXPECT_EQ(Booking()->client, nullptr);
    EXPECT_EQ(rig.OutBool("HasBooking"), 0);
    NginxPeer_Stop(&peer);
    EXPECT_EQ(Count(FileTest_Read(peer.dir + "/access.log"), "\"POST /post/kvd HTTP/1.1\" 200"), 1);
    Test_RemoveTree(dir);
}
