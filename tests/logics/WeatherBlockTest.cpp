// The weather block (type 1601): the poll schedule and the URL against the
// scriptable server over TLS on injected clocks, the answers handed to the
// completion routine (interval floor, missing temperature, unparsable time,
// the time read as UTC in any zone), staleness, the stored values over a
// restart, a location of 0, a certificate for another host, disposal while
// the request is out, the printed texts, and nginx serving the fixture.
#include "FakeHttpServer.h"
#include "FileTestHelpers.h"
#include "LogicBlockRig.h"
#include "NginxPeer.h"
#include "SchedTestClock.h"
#include "TestCerts.h"
#include "TestPeer.h"
#include "TestTimeZone.h"

#include "Libs/jansson.h"
#include "core/OrmuCore.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "logics/Logics_Weather.h"
#include "net/SimpleHTTPClient.h"

#include <poll.h>
#include <sys/stat.h>

#include <cmath>
#include <string>

namespace {

constexpr uint64_t WALL = 1767225600000ull; // 2026-01-01 00:00 UTC
constexpr double NOW = WALL / 1000.0;
const char PATH[] = "/v1/forecast?latitude=59.3000&longitude=18.1000&current=temperature_2m";

std::string Fixture() {
    return FileTest_Read(std::string(ORMU_SOURCE_DIR) + "/tests/logics/data/weather/forecast.json");
}

int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

std::string Answer(const char* time, int interval, const char* temperature) {
    std::string current = std::string("\"time\": \"") + time + "\", \"interval\": " + std::to_string(interval);
    if (temperature) current += std::string(", \"temperature_2m\": ") + temperature;
    return "{\"latitude\": 59.3, \"current\": {" + current + "}}";
}

struct WeatherTest : ::testing::Test {
    SchedTestClock clock{100000, WALL};
    json_t* savedConfig = nullptr;
    std::string certDir;
    TestCerts certs;
    FakeHttpServer server;
    LogicBlockRig rig;
    int32_t tick = 0;

    void SetUp() override {
        savedConfig = g_OrmuCore.config;
        g_OrmuCore.config = jansson_pack("{s:{s:f, s:f}}", "location", "lat", 59.3, "lon", 18.1);
    }
    void TearDown() override {
        rig.Unload();
        for (int i = 0; i < 20; i++)
            StateMachineWorker_Work(&clock.mono);
        jansson_decref(g_OrmuCore.config);
        g_OrmuCore.config = savedConfig;
        if (!certDir.empty()) Test_RemoveTree(certDir);
    }
    // A TLS server with the good certificate (or another) and the client trusting its CA.
    void StartServer(bool wrongHost = false) {
        certDir = Test_MakeTempDir("weather-certs");
        ASSERT_TRUE(TestCerts_Make(certDir, &certs)) << certs.log;
        ASSERT_TRUE(server.Start(wrongHost ? certs.wrongHostCert : certs.serverCert, certs.serverKey));
        Setting("weather", jansson_pack("{s:s}", "host", ("localhost:" + std::to_string(server.port)).c_str()));
        Setting("tls", jansson_pack("{s:s}", "ca_bundle", certs.caCert.c_str()));
    }
    void Setting(const char* key, json_t* value) { jansson_object_set_new(g_OrmuCore.config, key, value); }
    Logics_Weather* Weather() { return (Logics_Weather*)rig.block->instance; }
    // The block times its polls in monotonic seconds.
    double Mono() const { return clock.mono / 1000.0; }
    // The monotonic seconds at which the wall clock (as it runs now) reads wallS.
    double MonoOf(double wallS) const { return wallS - clock.wall / 1000.0 + Mono(); }
    // One tick pass a second, with the request's task and the server between.
    void Second() {
        clock.mono += 1000;
        clock.wall += 1000;
        rig.Work(++tick, clock.mono / 1000.0);
        Settle(rig.block && Weather()->request ? 6 : 1);
    }
    void Settle(int rounds) {
        for (int i = 0; i < rounds; i++) {
            StateMachineWorker_Work(&clock.mono);
            if (server.listenFd < 0)
                poll(nullptr, 0, rounds > 1 ? 1 : 0);
            else if (!server.Step()) {
                std::vector<pollfd> p;
                for (int fd : server.Descriptors())
                    p.push_back({fd, POLLIN, 0});
                poll(p.data(), p.size(), rounds > 1 ? 1 : 0);
            }
        }
    }
    // Steps until the block's request has completed (or about 5 s of real time).
    bool AwaitCompletion() {
        for (int i = 0; i < 2500 && Weather()->request; i++)
            Settle(2);
        return !Weather()->request;
    }
    // The completion routine with `body` as a finished response.
    void Done(const std::string& body) {
        SimpleHTTPClient client;
        ASSERT_EQ(Buffer_Allocate(&client.response, (uint32_t)body.size() + 1, 1), 0);
        ASSERT_EQ(Buffer_AddString(&client.response, body.c_str()), 0);
        Logics_Weather_Callback(Logics_Weather_NewRequest(Weather()), SimpleHTTPClient_Event_Done, &client);
        Buffer_Free(&client.response);
    }
};

// Stops nginx however the test ends.
struct NginxGuard {
    NginxPeer* peer;
    ~NginxGuard() { NginxPeer_Stop(peer); }
};

} // namespace

// First poll 60-120 s after load; then one interval after the reported time;
// the URL; a failure every 60 s.
TEST_F(WeatherTest, PollScheduleAndUrlOverTls) {
    ORMU_REQUIRE_NETNS();
    StartServer();
    std::string first = Answer("2026-01-01T00:00", 900, "-3.5");
    server.Script().Send(FakeHttp_Response(200, "OK", {{"Content-Type", "application/json"}}, first));
    server.Script().Reset();
    ASSERT_EQ(rig.Load(R"({"type": 1601})"), 0);
    EXPECT_EQ(rig.block->divider, 1);
    const double due = Weather()->nextPoll;
    EXPECT_GE(due, Mono() + 60);
    EXPECT_LT(due, Mono() + 120);
    while (Mono() + 1 < due)
        Second();
    EXPECT_EQ(server.connections.size(), 0u);
    Second();
    ASSERT_NE(Weather()->request, nullptr);
    ASSERT_TRUE(AwaitCompletion());
    ASSERT_EQ(server.connections.size(), 1u);
    EXPECT_EQ(server.Request(0).rfind(std::string("GET ") + PATH + " HTTP/1.1\r\n", 0), 0u) << server.Request(0);
    EXPECT_TRUE(rig.log.contains((std::string("{DBG}{Weather} Weather url: https://localhost:") +
                                  std::to_string(server.port) + PATH)
                                     .c_str()));
    EXPECT_EQ(rig.OutDec("Output"), -3.5);
    EXPECT_EQ(rig.OutDec("Time"), NOW);
    EXPECT_EQ(rig.OutDec("Interval"), 900);
    EXPECT_EQ(rig.OutBool("Valid"), 1);
    EXPECT_EQ(rig.OutBool("Error"), 0);
    // Due at the reported time + 900 s.
    EXPECT_EQ(Weather()->nextPoll, MonoOf(NOW + 900));

    // That poll fails (reset): Error, the value kept, and the next try 60 s on.
    while (clock.wall / 1000.0 < NOW + 900)
        Second();
    ASSERT_TRUE(AwaitCompletion());
    EXPECT_EQ(server.connections.size(), 2u);
    EXPECT_EQ(rig.OutBool("Error"), 1);
    EXPECT_EQ(rig.OutDec("Output"), -3.5);
    EXPECT_NEAR(Weather()->nextPoll, MonoOf(NOW + 900 + 60), 1.0);
}

TEST_F(WeatherTest, AnswersAndTheirOutputs) {
    ASSERT_EQ(rig.Load(R"({"type": 1601})"), 0);
    rig.ExpectPortsExactly({}, {{"DEC", "Output"}, {"DEC", "Time"}, {"DEC", "Interval"}, {"DEC", "Probability"},
                                {"BOOL", "Valid"}, {"BOOL", "Error"}});
    // Both inputs take any kind.
    void** slot = nullptr;
    for (const char* kind : {"DEC", "BOOL", "STRING"}) {
        EXPECT_TRUE(LogicBlock_GetInput(rig.block, kind, "Time", &slot));
        EXPECT_TRUE(LogicBlock_GetInput(rig.block, kind, "TimeDisplacement", &slot));
    }
    EXPECT_FALSE(LogicBlock_GetInput(rig.block, "DEC", "time", &slot));

    // "interval" 30 gives 60; the next poll is never sooner than now + 60.
    Done(Answer("2025-12-31T23:59", 30, "4.25"));
    EXPECT_EQ(rig.OutDec("Interval"), 60);
    EXPECT_EQ(rig.OutDec("Time"), NOW - 60);
    EXPECT_EQ(rig.OutDec("Output"), 4.25);
    EXPECT_EQ(Weather()->nextPoll, MonoOf(NOW + 60));

    // No "temperature_2m": Error, the last Output kept.
    Done(Answer("2026-01-01T00:00", 900, nullptr));
    EXPECT_EQ(rig.OutBool("Error"), 1);
    EXPECT_EQ(rig.OutDec("Output"), 4.25);
    EXPECT_EQ(rig.OutDec("Interval"), 900);

    struct Bad {
        const char* body;
        const char* line;
    } bad[] = {
        {"not json", "Logics_Weather_Callback: Failed to parse JSON response"},
        {R"({"hourly": {}})", "Logics_Weather_Callback: Failed to get 'current' object from JSON response"},
        {R"({"current": {"time": "yesterday"}})", "Logics_Weather_Callback: Failed to parse time string: yesterday"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.body);
        Done(Answer("2026-01-01T00:00", 900, "1"));
        ASSERT_EQ(rig.OutBool("Error"), 0);
        Done(b.body);
        EXPECT_EQ(rig.OutBool("Error"), 1);
        EXPECT_TRUE(rig.log.contains((std::string("{ERR}{Weather} ") + b.line).c_str()));
    }
}

// The reported time is UTC whatever the zone says.
TEST_F(WeatherTest, TimeIsUtcInAnyZone) {
    for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "NZST-12NZDT,M9.5.0,M4.1.0/3", "HST10"}) {
        SCOPED_TRACE(zone);
        TestTimeZone tz{zone};
        ASSERT_EQ(rig.Load(R"({"type": 1601})"), 0);
        Done(Answer("2026-07-01T12:30", 900, "20"));
        EXPECT_EQ(rig.OutDec("Time"), 1782909000.0);
    }
}

// Stale: one warning and Valid false until a good answer; the six values
// come back from storage after a restart, before any answer.
TEST_F(WeatherTest, StaleOnceAndRestoredAfterRestart) {
    ASSERT_EQ(rig.Load(R"({"type": 1601})"), 0);
    Done(R"({"current": {"time": "2026-01-01T00:00", "interval": 120, "temperature_2m": 7.5}})");
    Weather()->nextPoll = Mono() + 100000; // no poll here
    Weather()->probability = 0;
    for (int i = 0; i < 200; i++)
        Second();
    EXPECT_EQ(rig.OutBool("Valid"), 0);
    EXPECT_EQ(Count(rig.log.text, "{WRN}{Weather} Logics_Weather_Work: Data is stale, setting Valid to false. "
                                  "Time since last update: 121.000000 seconds"),
              1)
        << rig.log.text;
    EXPECT_EQ(Count(rig.log.text, "Data is stale"), 1);

    rig.block->flushNow = 1;
    rig.Work(++tick, clock.mono / 1000.0);
    std::string stored = rig.StorageText();
    ASSERT_NE(stored, "");
    ASSERT_EQ(rig.Restart(), 0);
    EXPECT_EQ(rig.OutDec("Output"), 7.5);
    EXPECT_EQ(rig.OutDec("Time"), NOW);
    EXPECT_EQ(rig.OutDec("Interval"), 120);
    EXPECT_EQ(rig.OutDec("Probability"), 0);
    EXPECT_EQ(rig.OutBool("Valid"), 0);
    EXPECT_EQ(rig.OutBool("Error"), 0);
    EXPECT_GE(Weather()->nextPoll, Mono() + 60);
    EXPECT_LT(Weather()->nextPoll, Mono() + 120);
}

// A latitude or longitude of 0 never polls and says so every 60 s; an empty
// host says so once at INF.
TEST_F(WeatherTest, NoLocationNoHost) {
    Setting("weather", jansson_pack("{s:s}", "host", "127.0.0.1:1"));
    Setting("location", jansson_pack("{s:f, s:f}", "lat", 0.0, "lon", 18.1));
    ASSERT_EQ(rig.Load(R"({"type": 1601})"), 0);
    const double first = Weather()->nextPoll - Mono();
    for (int i = 0; i < 300; i++)
        Second();
    int polls = 0;
    for (double at = first; at <= 300; at = std::ceil(at) + 60)
        polls++;
    EXPECT_EQ(Count(rig.log.text, "{ERR}{Weather} Logics_Weather_Work: Failed to get valid lat/lon from config"),
              polls);
    EXPECT_GE(polls, 3);
    EXPECT_FALSE(rig.log.contains("Weather url"));

    Setting("location", jansson_pack("{s:f, s:f}", "lat", 59.3, "lon", 18.1));
    Setting("weather", jansson_pack("{s:s}", "host", ""));
    rig.log.clear();
    for (int i = 0; i < 200; i++)
        Second();
    EXPECT_LE(Count(rig.log.text, "{INF}{Weather} No weather host set (\"weather/host\"): no weather is fetched"), 1);
    EXPECT_FALSE(rig.log.contains("Weather url"));
    EXPECT_FALSE(rig.log.contains("{ERR}"));
}

// The wall clock set back or forward (an RTC that ran ahead, corrected by NTP
// or the cloud) moves no poll: the next one comes one interval after the
// answer either way. A location of 0 makes every poll a logged refusal
// without a request.
TEST_F(WeatherTest, AWallClockStepMovesNoPoll) {
    Setting("weather", jansson_pack("{s:s}", "host", "127.0.0.1:1"));
    Setting("location", jansson_pack("{s:f, s:f}", "lat", 0.0, "lon", 18.1));
    const char refused[] = "Logics_Weather_Work: Failed to get valid lat/lon from config";
    struct Row {
        const char* what;
        int64_t stepS;
    } rows[] = {
        {"control: no step", 0},
        {"set back an hour", -3600},
        {"set back a day", -86400},
        {"set forward an hour", 3600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        clock.wall = WALL;
        ASSERT_EQ(rig.Load(R"({"type": 1601})"), 0);
        Done(Answer("2026-01-01T00:00", 900, "3"));
        clock.wall = (uint64_t)((int64_t)clock.wall + row.stepS * 1000);
        rig.log.clear();
        for (int i = 0; i < 895; i++)
            Second();
        EXPECT_EQ(Count(rig.log.text, refused), 0);
        for (int i = 0; i < 10; i++)
            Second();
        EXPECT_EQ(Count(rig.log.text, refused), 1) << "one poll, one interval after the answer";
        rig.Unload();
    }
}

// A certificate for another host name fails the request: Error.
TEST_F(WeatherTest, WrongHostCertificateIsAnError) {
    ORMU_REQUIRE_NETNS();
    StartServer(true);
    server.Script().Send(FakeHttp_Response(200, "OK", {}, Answer("2026-01-01T00:00", 900, "1")));
    ASSERT_EQ(rig.Load(R"({"type": 1601})"), 0);
    Weather()->nextPoll = Mono();
    Second();
    ASSERT_TRUE(AwaitCompletion());
    EXPECT_EQ(rig.OutBool("Error"), 1);
    EXPECT_EQ(rig.OutBool("Valid"), 0);
}

// The block goes while its request is out: the late answer frees only the
// request word (ASan checks that nothing else is touched).
TEST_F(WeatherTest, DisposedWhileTheRequestIsOut) {
    ORMU_REQUIRE_NETNS();
    StartServer();
    server.Script().Send(FakeHttp_Response(200, "OK", {}, Answer("2026-01-01T00:00", 900, "1")));
    ASSERT_EQ(rig.Load(R"({"type": 1601})"), 0);
    Weather()->nextPoll = Mono();
    rig.Work(++tick, clock.mono / 1000.0);
    ASSERT_NE(Weather()->request, nullptr);
    rig.Unload();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 2500 && (server.connections.empty() || !server.connections[0].clientClosed); i++)
        Settle(2);
    Settle(20);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Response: {"), std::string::npos) << printed;

    // And the words of requests that are refused or fail are freed (the leak
    // check at exit would see them).
    ASSERT_EQ(rig.Load(R"({"type": 1601})"), 0);
    Logics_Weather_Callback(Logics_Weather_NewRequest(Weather()), SimpleHTTPClient_Event_Error, nullptr);
    EXPECT_EQ(Weather()->request, nullptr);
    EXPECT_EQ(rig.OutBool("Error"), 1);
}

TEST(WeatherPrint, ControlCharactersEscapedAndCut) {
    EXPECT_EQ(Logics_Weather_Printable("a\x1b[2Jb\r\n\\"), "a\\x1B[2Jb\\x0D\\x0A\\\\");
    std::string longText(5000, 'x');
    EXPECT_EQ(Logics_Weather_Printable(longText.c_str()).size(), 1024u);
    EXPECT_EQ(Logics_Weather_Printable(nullptr), "");
}

// nginx serves the fixture at www/v1/forecast over HTTPS.
TEST_F(WeatherTest, AgainstNginx) {
    ORMU_REQUIRE_NETNS();
    if (TestPeer_FindProgram("nginx").empty()) GTEST_SKIP() << "nginx is not installed";
    certDir = Test_MakeTempDir("nginx-weather");
    ASSERT_TRUE(TestCerts_Make(certDir, &certs)) << certs.log;
    NginxPeer peer;
    NginxGuard guard{&peer};
    if (!NginxPeer_Start(&peer, certDir, certs.serverCert, certs.serverKey)) GTEST_SKIP() << peer.error;
    mkdir((peer.www + "/v1").c_str(), 0755);
    TestPeer_WriteFile(peer.www + "/v1/forecast", Fixture());
    Setting("weather", jansson_pack("{s:s}", "host", ("localhost:" + std::to_string(peer.httpsPort)).c_str()));
    Setting("tls", jansson_pack("{s:s}", "ca_bundle", certs.caCert.c_str()));
    ASSERT_EQ(rig.Load(R"({"type": 1601})"), 0);
    Weather()->nextPoll = Mono();
    Second();
    ASSERT_TRUE(AwaitCompletion());
    EXPECT_EQ(rig.OutBool("Valid"), 1);
    EXPECT_EQ(rig.OutDec("Output"), -2.7);
    EXPECT_EQ(rig.OutDec("Interval"), 900);
    NginxPeer_Stop(&peer);
    EXPECT_EQ(Count(FileTest_Read(peer.dir + "/access.log"), std::string("\"GET ") + PATH + " HTTP/1.1\" 200"), 1);
}
